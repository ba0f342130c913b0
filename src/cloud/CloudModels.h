#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace parvel {

// The signed-in account, as the account endpoint describes it.
struct Me {
    struct User {
        QString id;
        std::optional<QString> email;
        std::optional<QString> name;
        std::optional<QString> image;
        std::optional<QString> role;
        bool operator==(const User&) const = default;
    };
    struct Links {
        QString account;
        QString support;
        bool operator==(const Links&) const = default;
    };
    // This computer as the account knows it.
    struct Device {
        QString id;
        std::optional<QString> name;
        bool operator==(const Device&) const = default;
    };

    User user;
    Links links;
    std::optional<Device> device;

    bool operator==(const Me&) const = default;

    static Me decode(const QByteArray& bytes);
};

struct CloudFolder {
    QString id;
    QString name;
    bool operator==(const CloudFolder&) const = default;
};

struct CloudFile {
    QString id;
    QString name;
    qint64 size = 0;
    QString type;
    std::optional<QString> createdAt; // ISO 8601 text; read with parseCloudDate
    std::optional<bool> starred;
    bool operator==(const CloudFile&) const = default;
};

// One listing of cloud files: a folder, search results or the recent files.
struct CloudPage {
    // One folder on the way to the listed one.
    struct Crumb {
        QString id;
        QString name;
        bool operator==(const Crumb&) const = default;
    };

    std::vector<CloudFolder> folders;
    std::vector<CloudFile> files;
    std::optional<std::vector<Crumb>> path;
    std::optional<bool> team;

    static CloudPage decode(const QByteArray& bytes);
};

struct JobFile {
    QString name;
    QString type;
    qint64 size = 0;
    QString path; // the server path of the output's bytes, resolved against the base URL
    bool operator==(const JobFile&) const = default;
};

// The status of a cloud job.
struct JobView {
    QString id;
    QString tool;
    QString status; // "queued" and "running" go on, "done" has outputs, anything else failed
    std::optional<double> progress;
    std::optional<QString> error;
    std::vector<JobFile> files;

    static JobView decode(const QByteArray& bytes);
};

// The point in time that an RFC 3339 date-time names ("2024-05-01T09:30:00.250Z",
// "2024-05-01T11:30:00+02:00"), with or without fractional seconds; nothing for anything else,
// a bare date included. The result is in UTC.
std::optional<QDateTime> parseCloudDate(const QString& text);

size_t qHash(const CloudFolder& folder, size_t seed = 0) noexcept;
size_t qHash(const CloudPage::Crumb& crumb, size_t seed = 0) noexcept;
size_t qHash(const CloudFile& file, size_t seed = 0) noexcept;
size_t qHash(const JobFile& file, size_t seed = 0) noexcept;

} // namespace parvel
