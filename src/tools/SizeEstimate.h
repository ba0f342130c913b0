#pragma once

#include "cloud/ToolCatalogue.h"

#include <QHash>
#include <QMutex>
#include <QSizeF>
#include <QTransform>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <optional>

namespace parvel {

namespace Estimate {
// The probed facts of a media file.
struct Media {
    double duration = 0;
    QSizeF natural;
    QTransform transform;
    float fps = 0;
    float videoRate = 0;
    bool hasVideo = false;
    bool hasAudio = false;
};
} // namespace Estimate

// Measurements of one estimator, kept for its whole life. Every operation takes the lock, so
// measurements running on pool threads can share it.
class EstimateCache {
public:
    std::optional<qint64> bytes(const QString& key) const;
    void storeBytes(const QString& key, qint64 value);
    std::optional<Estimate::Media> media(const QString& key) const;
    void storeMedia(const QString& key, const Estimate::Media& value);
    // Whether page estimates may try the compressor on sample pages (else: size per page).
    bool trials() const { return m_trials; }
    void setTrials(bool on) { m_trials = on; }

private:
    mutable QMutex m_lock;
    QHash<QString, qint64> m_bytes;
    QHash<QString, Estimate::Media> m_media;
    std::atomic<bool> m_trials = true;
};

// Expected output sizes of one input file under one set of option values. The asynchronous
// operations do their file work on the shared thread pool.
namespace Estimate {

// Path "#" size "#" modification time in whole seconds.
QString fileKey(const QString& file);
// Kind "|" file key "|" the values sorted by key as key=value, joined with ",".
QString measurementKey(const QString& kind, const QString& file, const OptionValues& values);

QCoro::Task<std::optional<qint64>> bytes(QString kind, QString file, OptionValues values,
                                         std::shared_ptr<EstimateCache> cache);
QCoro::Task<QList<std::optional<QString>>> dimensions(QString file, QList<OptionValues> valueSets);
QString dimensionText(const OptionValues& values, double width, double height);
QCoro::Task<std::optional<Media>> probe(QString file, std::shared_ptr<EstimateCache> cache);
qint64 videoBytes(const Media& media, const QString& quality, qint64 maxHeight);
// Re-encodes the image at the settings and measures it; blocking.
std::optional<qint64> sampleImage(const QString& file, qint64 maxSide, double quality);
double pngFactor(double quality);

// The measurement itself, without the cache; blocking. Exposed for tests.
std::optional<qint64> measure(const QString& kind, const QString& file, const OptionValues& values,
                              EstimateCache& cache);

} // namespace Estimate
} // namespace parvel
