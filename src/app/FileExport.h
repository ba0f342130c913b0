#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace parvel {

// Writing an exported copy the person asked for: where it goes (a save panel with the
// suggested name), the write itself, and what follows (the new file shown in the file manager,
// or the failure told). Main thread.
struct FileExport {
    // The save panel: none when cancelled.
    std::function<std::optional<QString>(const QString& suggestedName)> chooseSavePath;
    std::function<void(const QString& path)> reveal;
    std::function<void(const QString& title, const QString& text)> report;

    // Answers the written path, none when cancelled or failed (a failure is reported).
    std::optional<QString> run(const QByteArray& bytes, const QString& suggestedName) const;

    // Writes the file whole or not at all. Answers the reason on failure.
    static std::optional<QString> write(const QByteArray& bytes, const QString& path);
};

} // namespace parvel
