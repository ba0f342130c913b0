/*
 * Turns a screen capture into a page of the open document or into a new one-page PDF. Both
 * coroutines await the capture, hand its file to a guard that deletes it, and then tell a missing
 * capture tool from a cancelled capture.
 */
#include "utilities/ScreenshotPages.h"

#include "document/DocState.h"
#include "document/PicturePages.h"
#include "platform/AppPaths.h"
#include "platform/ScreenCapture.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>

namespace parvel {
namespace {

// Removes the capture however the command ends.
struct CaptureFile {
    QString path;
    ~CaptureFile()
    {
        // An empty path means there was no capture, so there is nothing to remove.
        if (!path.isEmpty())
            QFile::remove(path);
    }
};

QString unavailableText()
{
    return QCoreApplication::translate(
        "ScreenshotPages", "No way to take a screenshot was found on this computer. Install "
                           "gnome-screenshot, spectacle, scrot or maim.");
}

} // namespace

QCoro::Task<> addScreenshotPage(QPointer<DocState> state)
{
    auto capturing = ScreenCapture::captureScreenshot();
    const ScreenCapture::Shot shot = co_await capturing;
    // Created before the first early return, so the file is removed even when the window has
    // closed. It lives until the coroutine ends, after the picture has been read.
    const CaptureFile capture{shot.path};
    if (!state)
        co_return; // the window closed meanwhile
    if (shot.unavailable) {
        state->setEditMessage(unavailableText());
        co_return;
    }
    if (shot.path.isEmpty())
        co_return;
    // After the page shown now, when the capture is done: the person may have scrolled.
    const int before = state->pageCount();
    // With the page at index 2 shown, the picture goes in at index 3.
    const int at = state->pageIndex() + 1;
    state->insertPictures({shot.path}, at);
    // The page count shows whether the insertion worked; if it didn't grow, the view stays where
    // it was.
    if (state->pageCount() > before)
        state->goToPage(at);
}

QCoro::Task<> newPDFFromScreenshot(std::function<void(const QString& pdf)> open,
                                   std::function<void()> unavailable)
{
    auto capturing = ScreenCapture::captureScreenshot();
    const ScreenCapture::Shot shot = co_await capturing;
    const CaptureFile capture{shot.path};
    if (shot.unavailable) {
        if (unavailable)
            unavailable();
        co_return;
    }
    if (shot.path.isEmpty())
        co_return;
    const QImage picture = readPicture(shot.path);
    // An unreadable picture becomes empty bytes, so one test covers both a failed read and a
    // failed conversion.
    const QByteArray bytes = picture.isNull() ? QByteArray() : makePDFFromImages({picture});
    if (bytes.isEmpty())
        co_return;
    QString path;
    try {
        path = AppPaths::privateTempDir() + u'/' +
               QCoreApplication::translate("ScreenshotPages", "Screenshot") + QStringLiteral(".pdf");
    } catch (const std::exception&) {
        co_return;
    }
    QSaveFile out(path);
    // `open` is reached only after the commit, so it gets the path of a complete file.
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        co_return;
    if (open)
        open(path);
}

} // namespace parvel
