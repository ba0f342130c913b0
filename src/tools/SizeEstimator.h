#pragma once

#include "cloud/ToolCatalogue.h"
#include "tools/SizeEstimate.h"

#include <QMap>
#include <QObject>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace parvel {

// One estimate: what the inputs weigh now and what the output should weigh.
struct SizeFigure {
    qint64 before = 0;
    qint64 after = 0;
    std::optional<QString> text; // a finished text (pixel dimensions) in place of the sizes
    bool canGrow = false;        // false for compress tools

    QString label() const;
    bool operator==(const SizeFigure&) const = default;
};

// Estimates a tool's output size for each of its presets and the person's own settings. Lives on
// the main thread; the file work runs on the thread pool, one measurement at a time.
class SizeEstimator : public QObject {
    Q_OBJECT
public:
    explicit SizeEstimator(QObject* parent = nullptr);
    ~SizeEstimator() override;

    const QMap<QString, SizeFigure>& figures() const { return m_figures; }
    // Starts a new estimate after a short wait unless the request is the one in progress.
    void refresh(const Tool& tool, const QStringList& files, const OptionValues& values);

    const QString& signature() const { return m_signature; }
    // Page estimates from the size per page alone, without trying the compressor.
    void setTrialCompression(bool on) { m_cache->setTrials(on); }

    // Input files an image estimate measures: all of them, or six spread over nine or more.
    static QList<int> chosenFiles(const QString& kind, int count);
    // What the files not yet measured are expected to weigh: `after` plus the rest at the ratio
    // measured so far. None when it can't be worked out.
    static std::optional<qint64> extrapolate(qint64 measuredAfter, qint64 measuredBefore,
                                             qint64 total);

signals:
    void figuresChanged();

private:
    struct Target {
        QString id;
        OptionValues values;
    };
    QCoro::Task<> run(quint64 generation, Tool tool, QStringList files, QString kind,
                      QList<Target> targets);
    void setFigures(const QMap<QString, SizeFigure>& figures);

    QMap<QString, SizeFigure> m_figures;
    QString m_signature;
    QString m_fileSignature;
    quint64 m_generation = 0; // a new run, or a cleared estimator, cancels the one before
    std::shared_ptr<EstimateCache> m_cache = std::make_shared<EstimateCache>();
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace parvel
