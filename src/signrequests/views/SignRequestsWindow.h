#pragma once

#include "cloud/views/CloudListWindow.h"
#include "signrequests/SignRequest.h"

#include <QHash>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <optional>

namespace parvel {

class SignRequestCard;
class Segments;

// Every signature request of the signed-in person, as the service lists them, each as a full
// card, with a filter (all, waiting, finished). Shown as a sheet; it loads once as it opens, and
// again on Refresh and after a card's action.
class SignRequestsWindow : public CloudListWindow {
    Q_OBJECT
public:
    explicit SignRequestsWindow(QWidget* parent = nullptr);

    const std::optional<QList<SignRequest>>& items() const { return m_items; }
    QString filter() const { return m_filter; }
    void setFilter(const QString& filter);
    QCoro::Task<void> load() override;

    // What shows, for tests and the keyboard.
    QList<SignRequestCard*> cards() const;

signals:
    void loaded();

private:
    void refresh();

    std::optional<QList<SignRequest>> m_items;
    QString m_filter = QStringLiteral("all");
    quint64 m_loads = 0;

    Segments* m_segments = nullptr;
    QHash<QString, QPointer<QWidget>> m_cards; // request id → its card's background
};

} // namespace parvel
