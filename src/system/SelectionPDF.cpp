/*
 * Turns selected or copied data into PDF bytes and hands them on as a short-lived file.
 * openAsUntitled gets the bytes from makePDF, which decides between text and pictures: text goes
 * through a QTextDocument to printText, pictures go to makePDFFromImages. An empty byte array is
 * how failure travels between these steps, so callers must test for it. No state is kept between
 * calls, and currentSelection just chooses data that a caller may pass in.
 */
#include "system/SelectionPDF.h"

#include "document/PicturePages.h"
#include "platform/AppPaths.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QFontDatabase>
#include <QImage>
#include <QMimeData>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QTextDocument>
#include <QUrl>
#include <QUuid>

#include <exception>

namespace parvel::SelectionPDF {
namespace {

// The copied picture files, in the order they were copied; none unless every file is a picture.
QList<QImage> pictureFiles(const QMimeData& data)
{
    // One remote or unreadable entry empties the whole result, so a mixed copy doesn't give a PDF
    // with some of its files silently left out.
    QList<QImage> pictures;
    for (const QUrl& url : data.urls()) {
        if (!url.isLocalFile())
            return {};
        const QImage picture = readPicture(url.toLocalFile());
        if (picture.isNull())
            return {};
        pictures << picture;
    }
    return pictures;
}

// File managers put the copied files' names or URLs beside the list itself, one a line.
bool onlyNamesTheFiles(const QString& text, const QList<QUrl>& urls)
{
    if (urls.isEmpty())
        return false;
    QStringList names;
    for (const QUrl& url : urls)
        names << url.toString() << url.toLocalFile() << QString::fromUtf8(url.toEncoded());
    const QStringList lines = text.split(u'\n', Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        if (!names.contains(line.trimmed()))
            return false;
    }
    return true;
}

QFont plainTextFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPointSizeF(12);
    return font;
}

} // namespace

QByteArray printText(QTextDocument& text)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(72); // one device unit is one point
    writer.setCreator(QStringLiteral("Parvel"));
    writer.setTitle(QApplication::translate("SelectionPDF", "Selection"));
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(64, 60, 64, 60), QPageLayout::Point));
    // The text is laid out for the page's body: 467.28 points wide, as tall as it needs, cut
    // into pages between lines.
    const QSizeF body = writer.pageLayout().paintRectPoints().size();
    // The layout has to measure its fonts on the writer, at 72 units an inch, before the page
    // count is read; measured for the screen, line breaks and heights could differ from the
    // printed page. The zero margin stops the document adding its own inside the page's.
    text.documentLayout()->setPaintDevice(&writer);
    text.setDocumentMargin(0);
    text.setPageSize(body);
    QPainter painter;
    if (!painter.begin(&writer))
        return {};
    const int pages = text.pageCount();
    for (int page = 0; page < pages; ++page) {
        if (page > 0 && !writer.newPage())
            return {};
        // The document is one tall column, and a page shows a band of it one body high. With a
        // body 700 units high, page index 2 shows 1400 to 2100, and moving the painter up by 1400
        // brings that band to the top of the page.
        const QRectF shown(0, page * body.height(), body.width(), body.height());
        painter.save();
        painter.translate(0, -shown.top());
        text.drawContents(&painter, shown);
        painter.restore();
    }
    // Ending the painter completes the PDF in the buffer, so the bytes must not be used before
    // this.
    if (!painter.end())
        return {};
    return bytes;
}

QByteArray makePDF(const QMimeData* data)
{
    if (!data)
        return {};
    // Blank HTML or text counts as none, so pictures that come with it still get their turn.
    const bool hasHtml = data->hasHtml() && !data->html().trimmed().isEmpty();
    const QString plain = data->hasText() ? data->text() : QString();
    const bool hasPlain = !plain.trimmed().isEmpty() && !onlyNamesTheFiles(plain, data->urls());
    if (!hasHtml && !hasPlain) {
        QList<QImage> pictures;
        if (data->hasImage())
            pictures << qvariant_cast<QImage>(data->imageData());
        else if (data->hasUrls())
            pictures = pictureFiles(*data);
        return pictures.isEmpty() ? QByteArray() : makePDFFromImages(pictures);
    }
    QTextDocument text;
    // Set for rich text too: it applies wherever the HTML names no font of its own.
    text.setDefaultFont(plainTextFont());
    if (hasHtml)
        text.setHtml(data->html());
    else
        text.setPlainText(plain);
    return printText(text);
}

bool openAsUntitled(const QMimeData* data,
                    const std::function<void(const QString& path, const QString& name)>& openCopy)
{
    const QByteArray bytes = makePDF(data);
    if (bytes.isEmpty())
        return false;
    const QString name = QApplication::translate("SelectionPDF", "Selection");
    QString path;
    try {
        path = AppPaths::privateTempDir() + u'/' + name + u' ' +
               QUuid::createUuid().toString(QUuid::WithoutBraces).left(4).toUpper() + QStringLiteral(".pdf");
    } catch (const std::exception&) {
        return false;
    }
    {
        // The inner block closes the file before openCopy is given its path. A short write or a
        // failed flush removes the file, so a partial PDF is not handed on.
        const std::unique_ptr<QFile> file = AppPaths::createExclusive(path);
        if (!file)
            return false;
        if (file->write(bytes) != bytes.size() || !file->flush()) {
            file->remove();
            return false;
        }
    }
    // The copy holds the file open for as long as it needs it, so the name can go at once.
    openCopy(path, name);
    QFile::remove(path);
    return true;
}

const QMimeData* currentSelection()
{
    // The clipboard owns the data returned here, and it can become invalid once control returns to
    // the event loop: use it at once and don't delete it.
    QClipboard* clipboard = QApplication::clipboard();
    const auto holdsSomething = [](const QMimeData* data) {
        return data && (data->hasText() || data->hasHtml() || data->hasImage() || data->hasUrls());
    };
    if (clipboard->supportsSelection()) {
        const QMimeData* selection = clipboard->mimeData(QClipboard::Selection);
        if (holdsSomething(selection))
            return selection;
    }
    const QMimeData* copied = clipboard->mimeData(QClipboard::Clipboard);
    return holdsSomething(copied) ? copied : nullptr;
}

} // namespace parvel::SelectionPDF
