#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

namespace parvel {

class DocState;

// The controls of one document window that the first-run tour can point at, by anchor id
// ("tools", "editText", "more", "ai", "language", "sidebar"). A control marks itself when it is
// made; a later mark under the same id replaces the earlier one, and a control that goes simply
// drops out.
class TourAnchors : public QObject {
    Q_OBJECT
public:
    // The anchors of the window that shows `state`, made on first use and kept with it.
    static TourAnchors& of(DocState& state);

    void mark(const QString& id, QWidget* control);
    // The control marked `id`, or null when there is none (any more).
    QWidget* anchor(const QString& id) const;

signals:
    void changed();

private:
    explicit TourAnchors(QObject* parent) : QObject(parent) {}

    QHash<QString, QPointer<QWidget>> m_controls;
};

// Marks `control` under `id` in its document's anchors; without an id, leaves it unmarked, so
// that a control can be marked on a condition.
void tourIf(DocState& state, QWidget* control, const std::optional<QString>& id);

} // namespace parvel
