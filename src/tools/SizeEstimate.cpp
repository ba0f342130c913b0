/*
 * Works out output sizes by trying: it compresses a PDF or a sample of it, re-encodes an image in
 * memory, or computes a media size from what ffprobe reports. The asynchronous bytes looks in the
 * cache first, and on a miss runs measure on a pool thread and stores a result that succeeded.
 * measure picks the method by kind and shares probed media facts through the same cache. Pixel
 * sizes take a separate path, which reads the input once and makes one text for each value set. An
 * empty optional means no estimate; failures are not stored, so a later call tries again.
 */
#include "tools/SizeEstimate.h"

#include "engine/OneShotWorker.h"
#include "pdf/Document.h"
#include "pdf/Writer.h"
#include "tools/FileSize.h"
#include "platform/AppPaths.h"
#include "platform/OutsideJson.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QtConcurrent>
#include <QTemporaryDir>

#include <qcoro/qcorofuture.h>

#include <cmath>
#include <limits>

namespace parvel {

std::optional<qint64> EstimateCache::bytes(const QString& key) const
{
    QMutexLocker lock(&m_lock);
    const auto it = m_bytes.constFind(key);
    // The value is copied while the lock is held, so no iterator into the hash is used after
    // another thread may have changed it.
    return it == m_bytes.constEnd() ? std::nullopt : std::optional(*it);
}

void EstimateCache::storeBytes(const QString& key, qint64 value)
{
    QMutexLocker lock(&m_lock);
    // Two threads that miss on the same key may both measure it; the later store replaces the
    // earlier one.
    m_bytes.insert(key, value);
}

std::optional<Estimate::Media> EstimateCache::media(const QString& key) const
{
    QMutexLocker lock(&m_lock);
    const auto it = m_media.constFind(key);
    return it == m_media.constEnd() ? std::nullopt : std::optional(*it);
}

void EstimateCache::storeMedia(const QString& key, const Estimate::Media& value)
{
    QMutexLocker lock(&m_lock);
    m_media.insert(key, value);
}

namespace Estimate {
namespace {

// A missing key, text that isn't wholly a number, and an infinite or NaN value all read as none,
// so callers apply their default in one step with value_or.
std::optional<double> readDouble(const OptionValues& values, const QString& key)
{
    const auto it = values.constFind(key);
    if (it == values.constEnd())
        return std::nullopt;
    bool ok = false;
    const double x = it->toDouble(&ok); // C locale, whole text
    if (!ok || !std::isfinite(x))
        return std::nullopt;
    return x;
}

std::optional<qint64> readInteger(const OptionValues& values, const QString& key)
{
    const auto it = values.constFind(key);
    if (it == values.constEnd())
        return std::nullopt;
    // Only digits with an optional sign pass: "12.5" and " 12" are refused, though toLongLong
    // itself would ignore the space. Digits too large for qint64 match here and are caught by ok
    // below.
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    if (!integer.match(*it).hasMatch())
        return std::nullopt;
    bool ok = false;
    const qint64 x = it->toLongLong(&ok);
    return ok ? std::optional(x) : std::nullopt;
}

// A size that went out of range, or isn't a number, gives no estimate rather than a wrong one.
std::optional<qint64> toBytes(double x)
{
    // The limit lies just under the largest qint64, about 9.223e18, because converting a double
    // outside the integer's range is undefined.
    if (!std::isfinite(x) || x < 0 || x >= 9.2e18)
        return std::nullopt;
    return qint64(std::trunc(x));
}

qint64 roundHalfAway(double x)
{
    return qint64(std::round(x));
}

// Blocks the calling thread while ffprobe runs, waiting up to 30 seconds. A failed start, a
// timeout, a crash, a non-zero exit code or an unreadable duration gives none.
std::optional<Media> probeNow(const QString& file)
{
    // ffprobe reads what the video tools read; without it there are no media facts.
    const QString ffprobe = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
    if (ffprobe.isEmpty())
        return std::nullopt;
    QProcess process;
    // The "--" ends the options, so a path that starts with a dash is still taken as the input
    // file.
    process.start(ffprobe,
                  {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-print_format"),
                   QStringLiteral("json"), QStringLiteral("-show_format"),
                   QStringLiteral("-show_streams"), QStringLiteral("--"), file});
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return std::nullopt;
    const QJsonObject root = parseOutsideJsonDocument(process.readAllStandardOutput()).object();
    bool ok = false;
    const double duration = root.value(QStringLiteral("format"))
                                .toObject()
                                .value(QStringLiteral("duration"))
                                .toString()
                                .toDouble(&ok);
    if (!ok || !std::isfinite(duration))
        return std::nullopt;
    Media media;
    media.duration = duration;
    const QJsonArray streams = root.value(QStringLiteral("streams")).toArray();
    for (const QJsonValue& value : streams) {
        const QJsonObject stream = value.toObject();
        const QString type = stream.value(QStringLiteral("codec_type")).toString();
        if (type == QStringLiteral("audio"))
            media.hasAudio = true;
        // The first real video stream supplies the facts. Cover art in an audio file is listed as
        // video as well, marked attached_pic, and would otherwise make a song count as a film.
        if (type != QStringLiteral("video") || media.hasVideo ||
            stream.value(QStringLiteral("disposition"))
                    .toObject()
                    .value(QStringLiteral("attached_pic"))
                    .toInt() == 1)
            continue;
        media.hasVideo = true;
        media.natural = QSizeF(stream.value(QStringLiteral("width")).toDouble(),
                               stream.value(QStringLiteral("height")).toDouble());
        const QStringList rate =
            stream.value(QStringLiteral("avg_frame_rate")).toString().split('/');
        // The rate is a fraction: 30000/1001 gives about 29.97. A rate of 0/0 fails the test and
        // leaves fps at 0, which videoBytes replaces with 30.
        if (rate.size() == 2 && rate[1].toDouble() > 0)
            media.fps = float(rate[0].toDouble() / rate[1].toDouble());
        // A missing bit rate becomes 0, which videoBytes takes as no known rate and so no cap.
        media.videoRate = float(stream.value(QStringLiteral("bit_rate")).toString().toDouble());
        int rotation = stream.value(QStringLiteral("tags"))
                           .toObject()
                           .value(QStringLiteral("rotate"))
                           .toString()
                           .toInt();
        // The angle may be given as a tag or in the side data; the side data is read second and
        // wins.
        for (const QJsonValue& side : stream.value(QStringLiteral("side_data_list")).toArray())
            if (side.toObject().contains(QStringLiteral("rotation")))
                rotation = side.toObject().value(QStringLiteral("rotation")).toInt();
        // The sign of a quarter turn makes no difference to videoBytes and dimensions, which take
        // the absolute sides of the mapped rectangle.
        media.transform = QTransform().rotate(rotation);
    }
    return media;
}

// Documents up to this size are compressed whole for their estimate: the figure is then what
// the run itself makes. Larger ones are sampled, which keeps the estimate quick.
constexpr qint64 kWholeTrialBytes = 8 * 1024 * 1024;

// Runs the compressor of the tool engine, with the level's own settings, on `input`; the size
// of what it writes, or none.
std::optional<qint64> compressedSize(const QString& input, const OptionValues& values,
                                     const QString& outDir, int timeoutMs)
{
    QJsonObject options;
    // Option values are text and go to the worker as JSON strings, numbers included.
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        options.insert(it.key(), it.value());
    QDir().mkpath(outDir);
    // A worker of the tool engine of its own: the compressor and its libraries stay out of the
    // program.
    const QStringList outputs =
        runToolOnce(QStringLiteral("compress-pdf"), {input}, options, outDir, timeoutMs);
    if (outputs.isEmpty())
        return std::nullopt;
    // The first output alone is measured, and a size of 0 or less counts as a failed trial.
    const qint64 after = fileSize(outputs.first());
    return after > 0 ? std::optional(after) : std::nullopt;
}

// What the compressor makes of the document. A short or small document is compressed whole;
// of a larger one, up to three pages spread over it are, and the document's size is scaled by
// how much they shrank. None when the document can't be tried.
std::optional<qint64> trialCompression(const QString& file, const OptionValues& values)
{
    // The sample holds pages of the document, perhaps decrypted: it is made in this user's
    // private folder and goes, with the compressor's output, when the estimate is done.
    QString parent;
    try {
        parent = AppPaths::privateTempDir();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // The X's are replaced by random characters, so trials running at the same time get separate
    // folders.
    QTemporaryDir folder(parent + QStringLiteral("/estimate-XXXXXX"));
    if (!folder.isValid())
        return std::nullopt;
    const QString outDir = folder.filePath(QStringLiteral("out"));
    try {
        const pdf::Document source = pdf::Document::open(file);
        const int count = source.pageCount();
        if (count < 1)
            return std::nullopt;
        const qint64 whole = fileSize(file);
        // With three pages or fewer the sample would be the whole document anyway.
        if (count <= 3 || whole <= kWholeTrialBytes)
            return compressedSize(file, values, outDir, 120000);
        QList<pdf::Page> pages;
        // Takes the first, middle and last page: 10 pages give the indexes 0, 4 and 9. At least
        // four pages are left at this point, so the three indexes differ.
        for (int k = 0; k < 3; ++k)
            pages << source.page(k * (count - 1) / 2);
        pdf::Document sample = pdf::Document::create();
        sample.setPages(sample.copyPages(pages));
        const QString input = folder.filePath(QStringLiteral("sample.pdf"));
        // Packed as the compressor packs its output: what the sample then loses is what its
        // pictures and fonts lose, not the room a new file's plain layout takes.
        pdf::WriteOptions packed;
        packed.objectStreams = true;
        pdf::writeToFile(sample, input, packed);
        const auto after = compressedSize(input, values, outDir, 60000);
        const double before = double(fileSize(input));
        if (!after || !(before > 0))
            return std::nullopt;
        // Scales the whole file by the sample's ratio: a 40 MB document whose sample goes from 2
        // MB to 0.5 MB is put at 10 MB.
        return toBytes(double(whole) * double(*after) / before);
    } catch (...) {
        // An exception while opening, copying or writing pages ends as no figure, and measure then
        // falls back to the size per page.
        return std::nullopt;
    }
}

} // namespace

// A new size or modification time makes a new key, so figures measured on the old content are no
// longer found. A missing file gets the time 0.
QString fileKey(const QString& file)
{
    const QFileInfo info(file);
    const qint64 seconds = info.exists() ? info.lastModified().toSecsSinceEpoch() : 0;
    return file + QLatin1Char('#') + QString::number(fileSize(file)) + QLatin1Char('#') +
           QString::number(seconds);
}

QString measurementKey(const QString& kind, const QString& file, const OptionValues& values)
{
    QStringList parts; // QMap keeps its keys sorted
    for (auto it = values.constBegin(); it != values.constEnd(); ++it)
        parts << it.key() + QLatin1Char('=') + it.value();
    return kind + QLatin1Char('|') + fileKey(file) + QLatin1Char('|') +
           parts.join(QLatin1Char(','));
}

double pngFactor(double quality)
{
    // Compared as a whole percent: 0.746 becomes 75 and gives 0.23. The result is the share of the
    // written PNG's length that sampleImage reports, because its PNG is written without the
    // quality setting.
    const qint64 q = roundHalfAway(quality * 100);
    if (q >= 90)
        return 0.75;
    if (q >= 75)
        return 0.23;
    if (q >= 60)
        return 0.2;
    if (q >= 45)
        return 0.165;
    return 0.14;
}

std::optional<qint64> sampleImage(const QString& file, qint64 maxSide, double quality)
{
    QImageReader reader(file);
    reader.setAutoTransform(true);
    // This is the size before the orientation is applied. It makes no difference here: only the
    // longer side is used, and the box for scaling is square.
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        return std::nullopt;
    const qint64 longer = std::max(size.width(), size.height());
    // A limit of 0 or less, or one not below the longer side, keeps the full size, so nothing is
    // enlarged. A limit of 1600 turns 4000 × 3000 into 1600 × 1200.
    const qint64 target = maxSide > 0 && maxSide < longer ? maxSide : longer;
    if (target < longer) // decode straight at the target size, never at full size
        reader.setScaledSize(size.scaled(int(target), int(target), Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull())
        return std::nullopt;
    const bool png = QFileInfo(file).suffix().toLower() == QStringLiteral("png");
    if (!png) {
        // JPEG holds no transparency, so the picture is laid on white first; see-through areas
        // would otherwise take whatever color their pixels hold. If the canvas can't be allocated,
        // the image is encoded as it was read.
        QImage canvas(image.size(), QImage::Format_RGB32);
        if (!canvas.isNull()) {
            canvas.fill(Qt::white);
            QPainter painter(&canvas);
            painter.drawImage(0, 0, image);
            painter.end();
            image = canvas;
        }
    }
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, png ? "png" : "jpeg");
    if (!png)
        writer.setQuality(int(std::clamp(std::round(quality * 100), 0.0, 100.0)));
    if (!writer.write(image))
        return std::nullopt;
    const qint64 length = buffer.data().size();
    return png ? toBytes(double(length) * pngFactor(quality)) : std::optional(length);
}

qint64 videoBytes(const Media& media, const QString& quality, qint64 maxHeight)
{
    // The height as shown, after rotation: 1920 × 1080 turned by a quarter counts as 1920 high. w
    // and h below keep the stored orientation, which doesn't affect their product.
    const double shown =
        std::abs(media.transform.mapRect(QRectF(QPointF(), media.natural)).height());
    const double s = maxHeight > 0 && shown > double(maxHeight) ? double(maxHeight) / shown : 1.0;
    // Halving, rounding and doubling makes both sides even and at least 2: 1280 × 720 limited to
    // 480 gives 853.3 and so 854 × 480.
    const qint64 w = std::max<qint64>(2, 2 * roundHalfAway(media.natural.width() * s * 0.5));
    const qint64 h = std::max<qint64>(2, 2 * roundHalfAway(media.natural.height() * s * 0.5));
    double bpp = 0.07;
    if (quality == QStringLiteral("high"))
        bpp = 0.1;
    else if (quality == QStringLiteral("low"))
        bpp = 0.045;
    else if (quality == QStringLiteral("verylow"))
        bpp = 0.03;
    const double fps = media.fps > 0 ? media.fps : 30;
    // Bits per second from pixels and frames: 1280 × 720 at 30 frames and 0.07 bits per pixel
    // comes to about 1.94 million.
    qint64 v = qint64(std::trunc(fps * double(w * h) * bpp));
    // Holds the result to 80% of the source's own video rate: a source of 2,000,000 allows
    // 1,600,000 at most. High quality without a height limit is exempt.
    if (media.videoRate > 0 && !(quality == QStringLiteral("high") && maxHeight <= 0))
        v = std::min(v, qint64(std::trunc(double(media.videoRate) * 0.8)));
    const qint64 audio = media.hasAudio ? 128000 : 0;
    // Bits become bytes through 0.125, then 0.5% and 2000 bytes are added: 1,600,000 of video with
    // audio over 60 seconds makes about 13.03 million bytes.
    return qint64(std::trunc(double(v + audio) * media.duration * 0.125 * 1.005)) + 2000;
}

std::optional<qint64> measure(const QString& kind, const QString& file, const OptionValues& values,
                              EstimateCache& cache)
{
    if (kind == QStringLiteral("pages")) {
        // A real trial of the compressor beats a fixed size per page, which is far off for
        // pages full of pictures and for pages of plain text alike.
        if (cache.trials())
            if (const auto trial = trialCompression(file, values))
                return trial;
        // Reached when trials are off or the trial gave nothing. Ten pages at 50 make 512,000
        // bytes; without the option there is no estimate.
        const auto kb = readDouble(values, QStringLiteral("kbPerPage"));
        if (!kb)
            return std::nullopt;
        try {
            const pdf::Document document = pdf::Document::open(file);
            return toBytes(*kb * double(document.pageCount()) * 1024);
        } catch (...) {
            return std::nullopt;
        }
    }
    if (kind == QStringLiteral("image")) {
        // The option is a percentage, 75 if unreadable, while sampleImage expects a fraction such
        // as 0.75.
        const double quality = readDouble(values, QStringLiteral("quality")).value_or(75) / 100;
        return sampleImage(file, readInteger(values, QStringLiteral("maxSide")).value_or(0),
                           quality);
    }
    if (kind == QStringLiteral("video") || kind == QStringLiteral("audio")) {
        // The file key holds no option values, so one successful probe serves the other settings
        // tried on the same file.
        std::optional<Media> media = cache.media(fileKey(file));
        if (!media) {
            media = probeNow(file);
            if (media)
                cache.storeMedia(fileKey(file), *media);
        }
        if (!media || !(media->duration > 0))
            return std::nullopt;
        if (kind == QStringLiteral("audio")) {
            const double bitrate = readDouble(values, QStringLiteral("bitrate")).value_or(96);
            // Kilobits per second to bytes: 60 seconds at 96 make 720,000, to which the next line
            // adds 1000.
            const auto bytes = toBytes(media->duration * bitrate * 1000 * 0.125);
            return bytes ? std::optional(*bytes + 1000) : std::nullopt;
        }
        if (!media->hasVideo)
            return std::nullopt;
        // "medium" has no branch of its own in videoBytes and takes the starting 0.07 bits per
        // pixel.
        return videoBytes(*media,
                          values.value(QStringLiteral("vquality"), QStringLiteral("medium")),
                          readInteger(values, QStringLiteral("maxHeight")).value_or(720));
    }
    return std::nullopt;
}

// The parameters are taken by value because the coroutine goes on after the caller's arguments may
// be gone.
QCoro::Task<std::optional<qint64>> bytes(QString kind, QString file, OptionValues values,
                                         std::shared_ptr<EstimateCache> cache)
{
    // The key is made before measuring. If the file changes meanwhile, the result is stored under
    // the old size and time, where a later call for the changed file doesn't look.
    const QString key = measurementKey(kind, file, values);
    if (const auto known = cache->bytes(key))
        co_return known;
    // Named first: temporaries inside a co_await expression are destroyed twice by this compiler.
    QFuture<std::optional<qint64>> measuring = QtConcurrent::run(
        [kind, file, values, cache] { return measure(kind, file, values, *cache); });
    // The job on the pool thread holds its own shared pointer to the cache, so the cache outlives
    // the measurement even if its other owners are gone.
    const std::optional<qint64> result = co_await measuring;
    if (result)
        cache->storeBytes(key, *result);
    co_return result;
}

QCoro::Task<std::optional<Media>> probe(QString file, std::shared_ptr<EstimateCache> cache)
{
    // Uses the same entries as measure, so a probe made here spares a later video or audio
    // estimate its own.
    if (const auto known = cache->media(fileKey(file)))
        co_return known;
    QFuture<std::optional<Media>> probing = QtConcurrent::run([file] { return probeNow(file); });
    const std::optional<Media> media = co_await probing;
    if (media)
        cache->storeMedia(fileKey(file), *media);
    co_return media;
}

// A known mode uses just its own options and leaves the size alone if they are missing. With
// another or no mode, the first that applies wins: width and height together, then percent, then
// maxSide. Both w and h must be above zero, as the aspect ratio divides by h.
QString dimensionText(const OptionValues& values, double w, double h)
{
    const double a = w / h;
    const auto p = readDouble(values, QStringLiteral("percent"));
    const auto width = readDouble(values, QStringLiteral("width"));
    const auto height = readDouble(values, QStringLiteral("height"));
    const QString mode = values.value(QStringLiteral("mode"));
    double x = w;
    double y = h;
    if (mode == QStringLiteral("percent")) {
        if (p) {
            x = w * *p / 100;
            y = h * *p / 100;
        }
    } else if (mode == QStringLiteral("width")) {
        if (width) {
            // The other side follows the aspect ratio: width 800 turns 1600 × 1200 into 800 × 600.
            x = *width;
            y = *width / a;
        }
    } else if (mode == QStringLiteral("height")) {
        if (height) {
            x = *height * a;
            y = *height;
        }
    } else if (mode == QStringLiteral("exact")) {
        if (width && height) {
            x = *width;
            y = *height;
        }
    } else if (width && height) {
        x = *width;
        y = *height;
    } else if (p) {
        x = w * *p / 100;
        y = h * *p / 100;
    } else if (const auto m = readDouble(values, QStringLiteral("maxSide"));
               m && *m > 0 && *m < std::max(w, h)) {
        // The longer side becomes maxSide: 4000 × 3000 with 2000 gives 2000 × 1500.
        x = w * *m / std::max(w, h);
        y = h * *m / std::max(w, h);
    }
    const bool shrinkOnly =
        values.contains(QStringLiteral("shrinkOnly")) &&
        values.value(QStringLiteral("level"), QString()) != QStringLiteral("custom");
    // Both sides go back to the original together, which keeps the proportions.
    if (shrinkOnly && x > w) {
        x = w;
        y = h;
    }
    return QString::number(roundHalfAway(x)) + QStringLiteral(" × ") +
           QString::number(roundHalfAway(y));
}

QCoro::Task<QList<std::optional<QString>>> dimensions(QString file, QList<OptionValues> valueSets)
{
    QFuture<QList<std::optional<QString>>> measuring = QtConcurrent::run([file, valueSets] {
        // Starts with an empty entry for each value set, in the same order, because the caller
        // matches texts to its targets by index.
        QList<std::optional<QString>> texts(valueSets.size());
        QSizeF size;
        QImageReader reader(file);
        reader.setAutoTransform(true);
        if (reader.canRead()) {
            QSize pixels = reader.size();
            // The reader gives the size before orientation, so a quarter turn has to swap the
            // sides. The flag for 270 degrees contains the one for 90, so this test covers both.
            if (reader.transformation() & QImageIOHandler::TransformationRotate90)
                pixels.transpose();
            size = pixels.isValid() ? QSizeF(pixels) : QSizeF();
        } else if (const auto media = probeNow(file); media && media->hasVideo) {
            const QRectF shown = media->transform.mapRect(QRectF(QPointF(), media->natural));
            size = QSizeF(std::abs(shown.width()), std::abs(shown.height()));
        }
        // With no readable size the texts stay empty; the check also keeps a zero height from
        // reaching the division in dimensionText.
        if (size.width() > 0 && size.height() > 0)
            for (int i = 0; i < valueSets.size(); ++i)
                texts[i] = dimensionText(valueSets[i], size.width(), size.height());
        return texts;
    });
    co_return co_await measuring;
}

} // namespace Estimate
} // namespace parvel
