#pragma once

#include "signrequests/SignRequest.h"

#include <QDialog>
#include <QHash>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QProgressBar;
class QVBoxLayout;

namespace parvel {

class SignRequestCard;
class Segments;

// Every signature request of the signed-in person, as the service lists them, each as a full
// card, with a filter (all, waiting, finished). Shown as a sheet; it loads once as it opens, and
// again on Refresh and after a card's action.
class SignRequestsWindow : public QDialog {
    Q_OBJECT
public:
    explicit SignRequestsWindow(QWidget* parent = nullptr);

    const std::optional<QList<SignRequest>>& items() const { return m_items; }
    const std::optional<QString>& error() const { return m_error; }
    QString filter() const { return m_filter; }
    void setFilter(const QString& filter);
    QCoro::Task<void> load();

    // What shows, for tests and the keyboard.
    QList<SignRequestCard*> cards() const;
    QLabel* emptyLabel() const { return m_empty; }
    QLabel* errorLabel() const { return m_errorLabel; }
    bool loadingShown() const;

signals:
    void loaded();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();

    std::optional<QList<SignRequest>> m_items;
    std::optional<QString> m_error;
    QString m_filter = QStringLiteral("all");
    quint64 m_loads = 0;
    bool m_loadedOnShow = false;

    Segments* m_segments = nullptr;
    QWidget* m_errorRow = nullptr;
    QLabel* m_errorLabel = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_empty = nullptr;
    QVBoxLayout* m_cardsLayout = nullptr;
    QHash<QString, QPointer<QWidget>> m_cards; // request id → its card's background
};

} // namespace parvel
