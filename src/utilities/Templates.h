#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>

namespace parvel {

class DocState;

// Templates: PDFs kept as the starting points of new documents, one file each in the templates
// folder, named after the document they were saved from. Opening one opens an untitled copy, so
// the template itself never changes.
namespace Templates {

// Application Support/Parvel/Templates, made when missing (a failure shows in the write).
QString templatesFolder();

// Asked before a template of the same file name is replaced; false keeps the old one.
using ConfirmReplace = std::function<bool(const QString& templateName)>;

// Stores the document as it is now (unsaved edits included) as a template, written atomically,
// and says so in the document's message line. An existing template of that name is replaced
// only once `confirmReplace` agrees. False when nothing was written.
bool saveAsTemplate(DocState& state, const ConfirmReplace& confirmReplace);

// The template files (extension exactly "pdf"), by file name in code point order: capitals
// before small letters. Empty when the folder can't be read.
QList<QUrl> listTemplates();

// The name shown for a template and given to its copies: its file name without ".pdf".
QString templateName(const QUrl& url);

// Opens an untitled copy of the template as a new document, named after the template.
using CopyOpener = std::function<void(const QString& path, const QString& displayName)>;
void setCopyOpener(CopyOpener opener);
void openTemplateCopy(const QUrl& url);

} // namespace Templates
} // namespace parvel
