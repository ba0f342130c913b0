#include "textengine/ScanText.h"

#include "textengine/OffThread.h"

#include <QCoreApplication>
#include <QThread>

#include "platform/LoadableModule.h"
#include "textengine/ocr/OcrModule.h"

#include <memory>

namespace parvel::ScanText {

namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("ScanText", text);
}

bool blank(const QString& text)
{
    for (QChar ch : text) {
        // Spaces of every kind and tabs count as blank; line breaks do not.
        if (ch == QLatin1Char('\t') || ch.category() == QChar::Separator_Space)
            continue;
        return false;
    }
    return true;
}

} // namespace

QList<RecognizedLine> recognizeOnce(const QImage& source, bool /*cpuOnly*/)
{
    if (source.isNull() || source.width() < 1 || source.height() < 1)
        throw RecognitionFailure(tr("The page image is empty."));
    // The recognizer reads grey levels only; given colour it would keep a four-times larger copy
    // of a 300 dpi page while it works.
    const QImage image = source.format() == QImage::Format_Grayscale8
                             ? source
                             : source.convertToFormat(QImage::Format_Grayscale8);

    static const auto recognizeFn = reinterpret_cast<ParvelOcrRecognizeFn>(
        loadModuleSymbol(QStringLiteral(PARVEL_OCR_MODULE_NAME),
                         QStringLiteral(PARVEL_OCR_MODULE_BUILT), "parvel_ocr_recognize"));
    if (!recognizeFn)
        throw RecognitionFailure(tr("The text recognizer is missing."));

    struct Collect {
        QList<RecognizedLine> lines;
        double width, height;
    } collect{{}, double(image.width()), double(image.height())};
    const auto onLine = [](void* context, const char* utf8, int left, int top, int right,
                           int bottom) {
        auto* c = static_cast<Collect*>(context);
        QString text = QString::fromUtf8(utf8);
        // The engine ends every line with a line feed of its own.
        while (text.endsWith(QLatin1Char('\n')))
            text.chop(1);
        const QRectF box(left / c->width, 1 - bottom / c->height, (right - left) / c->width,
                         (bottom - top) / c->height);
        c->lines.push_back({text, box});
    };
    switch (recognizeFn(image.constBits(), image.width(), image.height(), int(image.bytesPerLine()),
                        300, onLine, &collect)) {
    case ParvelOcrDone:
        return collect.lines;
    case ParvelOcrNoLanguageData:
        throw RecognitionFailure(tr("The English text recognition data could not be loaded."));
    default:
        throw RecognitionFailure(tr("The text recognizer stopped on this page."));
    }
}

QList<RecognizedLine> recognizeBlocking(const QImage& image, const RecognizeOnce& once)
{
    QList<RecognizedLine> observed;
    try {
        observed = once(image, false);
    } catch (const RecognitionFailure&) {
        try {
            observed = once(image, true);
        } catch (const RecognitionFailure&) {
            QThread::usleep(500'000);
            observed = once(image, false); // this attempt's failure is the one reported
        }
    }
    QList<RecognizedLine> lines;
    for (RecognizedLine& line : observed) {
        if (!blank(line.text))
            lines.push_back(std::move(line));
    }
    return lines;
}

namespace {

// Built outside the coroutine so that the worker's captures live in an ordinary frame.
detail::OffThread<QList<RecognizedLine>> recognizeOnWorker(QImage image, RecognizeOnce once)
{
    return detail::OffThread<QList<RecognizedLine>>(
        [image = std::move(image), once = std::move(once)] {
            return recognizeBlocking(image, once);
        });
}

} // namespace

QCoro::Task<QList<RecognizedLine>> recognize(QImage image, RecognizeOnce once)
{
    co_return co_await recognizeOnWorker(std::move(image), std::move(once));
}

} // namespace parvel::ScanText
