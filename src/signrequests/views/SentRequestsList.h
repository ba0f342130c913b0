#pragma once

#include "signrequests/SignRequest.h"

#include <QHash>
#include <QPointer>

#include "signrequests/views/SignRequestsWindow.h"
#include <QTimer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <chrono>

class QAbstractButton;
class QVBoxLayout;

namespace parvel {

class SignRequestCard;

// "Your requests" in the signature panel: up to three of the person's requests (open ones
// first) as compact cards, and "All requests…" for the requests window. It looks again after 2,
// 4, 8, 16 and then every 30 seconds while it has nothing to show, every 30 seconds while it
// shows requests, when a request is created, after a card's action and when the window closes.
// Signed out or without requests it takes no room at all.
class SentRequestsList : public QWidget {
    Q_OBJECT
public:
    explicit SentRequestsList(QWidget* parent = nullptr);

    const QList<SignRequest>& items() const { return m_items; }
    QList<SignRequest> rows() const;
    QList<SignRequestCard*> cards() const;
    QWidget* header() const { return m_header; }
    QAbstractButton* allButton() const { return m_all; }
    SignRequestsWindow* window() const { return m_window; }

    // The poll's timer and the delay it is at; tests fire it instead of waiting.
    QTimer* pollTimer() { return &m_poll; }
    std::chrono::seconds delay() const { return m_delay; }

    QCoro::Task<void> load();
    // The account's state changed: signing out empties the list at once; either way the poll
    // starts over at 2 seconds.
    void sessionChanged();
    void showAll();

signals:
    void loaded();

private:
    QCoro::Task<> pollStep(quint64 generation);
    void restartPoll();
    void setItems(QList<SignRequest> items);
    void rebuild();

    QList<SignRequest> m_items;
    QTimer m_poll;
    std::chrono::seconds m_delay{2};
    quint64 m_pollGeneration = 0;
    quint64 m_loads = 0;
    bool m_signedIn = false;

    QWidget* m_content = nullptr;
    QWidget* m_header = nullptr;
    QAbstractButton* m_all = nullptr;
    QVBoxLayout* m_rows = nullptr;
    QHash<QString, QPointer<QWidget>> m_cards; // request id → its card's background
    QPointer<SignRequestsWindow> m_window;
};

} // namespace parvel
