#include "textengine/ScanText.h"

#include "textengine/OffThread.h"

#include <QCoreApplication>
#include <QThread>

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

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

    auto api = std::make_unique<tesseract::TessBaseAPI>();
    // Neural line recognizer, English, dictionaries on (they correct the words it reads).
    if (api->Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0)
        throw RecognitionFailure(tr("The English text recognition data could not be loaded."));
    api->SetPageSegMode(tesseract::PSM_AUTO);
    api->SetImage(image.constBits(), image.width(), image.height(), 1, int(image.bytesPerLine()));
    api->SetSourceResolution(300);
    if (api->Recognize(nullptr) != 0)
        throw RecognitionFailure(tr("The text recognizer stopped on this page."));

    QList<RecognizedLine> lines;
    std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
    if (!it)
        return lines;
    const double W = image.width(), H = image.height();
    do {
        if (it->Empty(tesseract::RIL_TEXTLINE))
            continue;
        std::unique_ptr<char[]> utf8(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
        if (!utf8)
            continue;
        QString text = QString::fromUtf8(utf8.get());
        // The engine ends every line with a line feed of its own.
        while (text.endsWith(QLatin1Char('\n')))
            text.chop(1);
        int left = 0, top = 0, right = 0, bottom = 0;
        if (!it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom))
            continue;
        const QRectF box(left / W, 1 - bottom / H, (right - left) / W, (bottom - top) / H);
        lines.push_back({text, box});
    } while (it->Next(tesseract::RIL_TEXTLINE));
    return lines;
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
        [image = std::move(image), once = std::move(once)] { return recognizeBlocking(image, once); });
}

} // namespace

QCoro::Task<QList<RecognizedLine>> recognize(QImage image, RecognizeOnce once)
{
    co_return co_await recognizeOnWorker(std::move(image), std::move(once));
}

} // namespace parvel::ScanText
