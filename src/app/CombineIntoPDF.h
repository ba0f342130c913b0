#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace parvel {

// Builds the combined document; the PDF layer does the work, tests use a fake.
class CombineBuilder {
public:
    virtual ~CombineBuilder() = default;
    // Appends every page of the PDF. Throws pdf::Error (NeedsPassword for a protected file).
    virtual void appendPDF(const QString& path) = 0;
    // Appends one page per picture; false when the picture does not load.
    virtual bool appendPicture(const QString& path) = 0;
    virtual int pageCount() const = 0;
    // The finished PDF; throws Failure when it cannot be written.
    virtual QByteArray bytes() = 0;
};

struct CombineOutcome {
    QString writtenPath;   // empty when nothing was written
    QStringList problems;  // one sentence each: sources left out, a failed write
};

// Combines PDFs and pictures, in order, into "Combined.pdf" (then "Combined 2.pdf", ...) in the
// folder of the first path. The file is created exclusively: a file that appears meanwhile is
// never overwritten.
CombineOutcome combineIntoPDF(const QStringList& paths, CombineBuilder& builder);

} // namespace parvel
