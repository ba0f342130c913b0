#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <qpdf/QPDFPageObjectHelper.hh>

#include <functional>
#include <memory>
#include <vector>

class QPDF;

namespace parvel {

// Opens a PDF with qpdf. A file that needs a password gives ToolFailure "encrypted" (none
// given) or "wrongPassword"; one that can't be read gives "corrupt".
std::unique_ptr<QPDF> openQpdf(const QString& path, const QString& password = {});

// A new document with no pages.
std::unique_ptr<QPDF> emptyQpdf();

struct QpdfWrite {
    // Keep the input's encryption (a file that only its owner may change stays that way).
    bool preserveEncryption = true;
    // Pack objects into compressed object streams and deflate every stream that can be.
    bool compact = true;
};

// Writes the document to `path`; qpdf only writes the objects that the document still reaches.
void writeQpdf(QPDF& pdf, const QString& path, const QpdfWrite& how = {});

// The reply entry of one output under its file name.
QJsonObject named(const QString& name);

std::vector<QPDFPageObjectHelper> pagesOf(QPDF& pdf);

// A new document made of `pages` (zero-based, in order) of `source`. The source must stay open
// until the new document is written: qpdf copies the pages' streams only then.
std::unique_ptr<QPDF> documentOfPages(QPDF& source, const std::vector<int>& pages);

// Keeps pages of the document itself, in the given order, so that forms, outlines and names
// that live outside the pages stay with it. A page named twice is copied.
void keepPages(QPDF& pdf, const std::vector<int>& pages);

struct ToolJob;

// Runs `change` on each input document (opened with the "password" option, if any) and writes
// it as output i, under the input's name.
QJsonArray eachInput(ToolJob& job, const std::function<void(QPDF&)>& change,
                     const QpdfWrite& how = {});

} // namespace parvel
