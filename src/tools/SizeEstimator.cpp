/*
 * Turns a tool's presets into size figures for a set of files and publishes them as they get
 * better. refresh builds one target per preset, returns early when files and values are unchanged,
 * and otherwise starts run under a new generation number. run pauses briefly, measures the chosen
 * files in turn and, after each one, scales the sums so far up to the total size. After waiting it
 * checks that the estimator still exists and that its generation is the latest before it touches a
 * member again.
 */
#include "tools/SizeEstimator.h"

#include "tools/FileSize.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <cmath>

namespace parvel {

QString SizeFigure::label() const
{
    if (text)
        return *text;
    // A saving of 3% or less isn't worth a number: 98 of 100 reads as already small, 96 of 100
    // shows its size. Results that may grow show their size regardless.
    if (canGrow || double(after) < 0.97 * double(before))
        return QStringLiteral("≈ ") + byteText(after);
    return QCoreApplication::translate("SizeEstimator", "Already small");
}

SizeEstimator::SizeEstimator(QObject* parent) : QObject(parent) {}

SizeEstimator::~SizeEstimator()
{
    *m_alive = false;
}

void SizeEstimator::setFigures(const QMap<QString, SizeFigure>& figures)
{
    if (figures == m_figures)
        return;
    m_figures = figures;
    emit figuresChanged();
}

QList<int> SizeEstimator::chosenFiles(const QString& kind, int count)
{
    QList<int> chosen;
    // From nine images on, six spread evenly stand for all: 11 files give 0, 2, 4, 6, 8 and 10.
    if (kind == QStringLiteral("image") && count >= 9) {
        for (int k = 0; k <= 5; ++k)
            chosen << k * (count - 1) / 5;
        return chosen;
    }
    for (int i = 0; i < count; ++i)
        chosen << i;
    return chosen;
}

std::optional<qint64> SizeEstimator::extrapolate(qint64 measuredAfter, qint64 measuredBefore,
                                                 qint64 total)
{
    // Assumes the rest shrinks like the measured part: 100 bytes that became 30, out of 300, give
    // 30 + 0.3 × 200 = 90. With nothing measured the ratio is 1.
    const double ratio = measuredBefore >= 1 ? double(measuredAfter) / double(measuredBefore) : 1.0;
    const double estimate = double(measuredAfter) + ratio * double(total - measuredBefore);
    if (!std::isfinite(estimate) || estimate < 0 || estimate >= 9.2e18)
        return std::nullopt;
    return qint64(std::trunc(estimate));
}

void SizeEstimator::refresh(const Tool& tool, const QStringList& files, const OptionValues& values)
{
    if (!tool.presets || !tool.presets->estimate || files.isEmpty()) {
        // The new generation stops a run still waiting, and the cleared signatures make the next
        // refresh measure again even for the same input.
        ++m_generation;
        setFigures({});
        m_signature.clear();
        m_fileSignature.clear();
        return;
    }
    const ToolPresets& presets = *tool.presets;
    QList<Target> targets;
    for (const ToolPresets::Item& item : presets.items) {
        OptionValues set = values;
        set.insert(presets.key, item.id);
        targets.append({item.id, defaultOptionValues(tool, set)});
    }
    if (presets.custom) {
        OptionValues set = values;
        set.insert(presets.key, QStringLiteral("custom"));
        targets.append({QStringLiteral("custom"), set});
    }
    QStringList fileParts;
    for (const QString& file : files)
        fileParts << file + QLatin1Char('#') + QString::number(fileSize(file));
    const QString fileSignature = fileParts.join(QLatin1Char('|'));
    QStringList targetParts;
    for (const Target& target : targets) {
        QStringList pairs;
        for (auto it = target.values.constBegin(); it != target.values.constEnd(); ++it)
            pairs << it.key() + QLatin1Char('=') + it.value();
        targetParts << target.id + QLatin1Char(':') + pairs.join(QLatin1Char(','));
    }
    const QString signature = fileSignature + QLatin1Char('@') + targetParts.join(QLatin1Char(';'));
    if (signature == m_signature)
        return;
    m_signature = signature;
    // Figures of other files would mislead, so they go at once; if only the values changed, the
    // old ones stay up until new ones replace them.
    if (fileSignature != m_fileSignature) {
        setFigures({});
        m_fileSignature = fileSignature;
    }
    // The returned task is dropped on purpose: a QCoro task starts at once and carries on without
    // its handle.
    run(++m_generation, tool, files, *presets.estimate, targets);
}

QCoro::Task<> SizeEstimator::run(quint64 generation, Tool tool, QStringList files, QString kind,
                                 QList<Target> targets)
{
    // Only the weak handle is kept across waits: the estimator may be gone when they end.
    const std::weak_ptr<bool> alive = m_alive;
    const std::shared_ptr<EstimateCache> cache = m_cache;
    auto cancelled = [this, alive, generation] {
        // The handle must be tested first, as m_generation can be read only while the estimator
        // exists.
        return alive.expired() || m_generation != generation;
    };
    {
        QTimer wait;
        wait.setSingleShot(true);
        // Quick changes in a row start a run each; those overtaken within 120 ms end at the check
        // below, before measuring.
        wait.start(120);
        co_await wait;
    }
    if (cancelled())
        co_return;
    const bool compress = tool.slug.startsWith(QStringLiteral("compress"));
    QList<qint64> sizes;
    qint64 total = 0;
    for (const QString& file : files) {
        sizes << fileSize(file);
        total += sizes.last();
    }
    const QList<int> chosen = chosenFiles(kind, int(files.size()));

    if (kind == QStringLiteral("dimensions")) {
        QList<OptionValues> sets;
        for (const Target& target : targets)
            sets << target.values;
        // Named first: temporaries inside a co_await expression are destroyed twice by this
        // compiler.
        auto measuring = Estimate::dimensions(files.first(), sets);
        const auto texts = co_await std::move(measuring);
        if (cancelled())
            co_return;
        QMap<QString, SizeFigure> figures = m_figures;
        // The first file alone gives the dimensions, and the total stands in for both sizes
        // because the label shows the text.
        for (int k = 0; k < targets.size() && k < texts.size(); ++k)
            if (texts[k])
                figures.insert(targets[k].id, SizeFigure{total, total, texts[k], false});
        setFigures(figures);
        co_return;
    }

    QList<qint64> measuredBefore(targets.size(), 0);
    QList<qint64> measuredAfter(targets.size(), 0);
    // Targets whose figure was given up; once in, a target stays without one for the rest of this
    // run.
    QSet<int> without;
    for (const int index : chosen) {
        const QString file = files[index];
        const qint64 size = sizes[index];
        QList<std::optional<qint64>> results;
        for (const Target& target : targets) {
            auto measuring = Estimate::bytes(kind, file, target.values, cache);
            results << co_await std::move(measuring);
        }
        if (cancelled())
            co_return;
        QMap<QString, SizeFigure> figures = m_figures;
        for (int k = 0; k < targets.size(); ++k) {
            const std::optional<qint64>& r = results[k];
            // An image that can't be measured counts at its own size, while a failure of another
            // kind withdraws the target's figure.
            if (!r && kind != QStringLiteral("image"))
                without.insert(k);
            qint64 a = r.value_or(size);
            // A compressor's gain of 2% or less counts as none: 99 of 100 bytes is entered as 100,
            // and so is a result larger than the input.
            if (r && compress && double(a) >= 0.98 * double(size))
                a = size;
            measuredAfter[k] += a;
            measuredBefore[k] += size;
            const auto estimate = extrapolate(measuredAfter[k], measuredBefore[k], total);
            if (!estimate)
                without.insert(k);
            if (without.contains(k))
                figures.remove(targets[k].id);
            else
                figures.insert(targets[k].id,
                               SizeFigure{total, *estimate, std::nullopt, !compress});
        }
        setFigures(figures);
    }
}

} // namespace parvel
