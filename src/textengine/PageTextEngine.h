#pragma once

#include "pdf/TextEngineDocument.h"
#include "platform/Failure.h"
#include "textengine/PageTextLayout.h"

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <optional>

namespace parvel {

// A command the engine refused or could not carry out; its message is what the bridge records
// as the engine's last error.
class EngineError : public Failure {
public:
    using Failure::Failure;
};

// The page-text engine: holds one PDF at a time and answers the commands by name, with
// positional arguments (numbers, strings, null) and text answers, exactly as the bridge sends
// them. Not thread-safe: the engine worker is its only user.
class PageTextEngine {
public:
    PageTextEngine();
    ~PageTextEngine();

    // Runs one command. Answers its text, or throws EngineError.
    QString run(const QString& command, const nlohmann::json& args);

    // Raised by every "open", whether or not the PDF could be opened; a command that expects
    // a given document checks it before running.
    quint64 generation() const { return m_generation; }
    bool hasDocument() const { return !m_doc.isNull(); }

    // The engine's document as a PDF file, base64 (standard alphabet, no line breaks): what every
    // writing command answers in `pdf`.
    QString documentBase64() const;

private:
    void open(const std::string& base64);
    const PageTextLayout& layout(int page);
    int pageArgument(const nlohmann::json& args, const QString& command) const;
    // "redact" and "editImages" (PageEdits.cpp): answers {"pdf": …}.
    QString editPage(const QString& command, int page, const nlohmann::json& args);

    pdf::TextEngineDocument m_doc;
    std::map<int, std::unique_ptr<PageTextLayout>> m_layouts;
    quint64 m_generation = 0;
    QString m_openFailure; // why the last "open" left no document
};

} // namespace parvel
