#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace parvel {

// A failure a tool reports by its code ("encrypted", "wrongPassword", "corrupt"...): the engine
// turns the code into the text a person reads.
class ToolFailure : public std::exception {
public:
    explicit ToolFailure(QString code) : m_code(std::move(code)), m_utf8(m_code.toStdString()) {}
    const QString& code() const { return m_code; }
    const char* what() const noexcept override { return m_utf8.c_str(); }

private:
    QString m_code;
    std::string m_utf8;
};

// One job as a worker runs it: the inputs as paths, the option values, and the folder that
// receives output i under the decimal name i.
struct ToolJob {
    QString id;
    QString slug;
    QJsonObject options;
    QStringList inputs;
    QString outDir;
    std::function<void(int file, int files, double frac)> progress = [](int, int, double) {};

    QString outputPath(int index) const;
    // The input's file name without its extension, for naming outputs.
    QString baseName(int input) const;

    QString text(const QString& key, const QString& fallback = {}) const;
    double number(const QString& key, double fallback) const;
    bool flag(const QString& key, bool fallback) const;
};

using ToolRun = std::function<QJsonArray(ToolJob&)>;

// Every tool the worker runs, by slug.
const std::map<QString, ToolRun>& engineTools();

// The zero-based pages that a list such as "1, 3, 5-7" names, in its order, for a document of
// `pageCount` pages; all pages for an empty list when `emptyIsAll`. Throws ToolFailure
// "badPages" for words that are not pages or ranges, and for pages past the end.
std::vector<int> parsePageList(const QString& list, int pageCount, bool emptyIsAll);

// The tools, by family; each adds its entries to the registry.
void addPageTools(std::map<QString, ToolRun>& tools);
void addCompressTool(std::map<QString, ToolRun>& tools);
void addImageTools(std::map<QString, ToolRun>& tools);
void addOcrTool(std::map<QString, ToolRun>& tools);
void addDocumentTools(std::map<QString, ToolRun>& tools);
void addLayoutTools(std::map<QString, ToolRun>& tools);
void addStampTools(std::map<QString, ToolRun>& tools);
void addScanTools(std::map<QString, ToolRun>& tools);
void addGhostscriptTools(std::map<QString, ToolRun>& tools);
void addVideoTools(std::map<QString, ToolRun>& tools);

} // namespace parvel
