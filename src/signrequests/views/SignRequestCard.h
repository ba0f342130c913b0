#pragma once

#include "signrequests/SignRequest.h"

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QLabel;
class QMenu;
#include <QMessageBox>
class QToolButton;
class QVBoxLayout;

namespace parvel {

class Pill;
class StatusPill;

// One sent signature request with a row per signer and its follow-up actions: remind one signer
// or everyone whose turn it is, cancel, open the signed PDF, open the tracking and record pages.
// It draws no background: the view holding it does. Texts from the service show as plain text.
class SignRequestCard : public QWidget {
    Q_OBJECT
public:
    using OpenSigned = std::function<void(const QString& path)>;
    using Changed = std::function<QCoro::Task<void>()>;

    SignRequestCard(SignRequest request, OpenSigned openSigned, Changed changed, bool compact,
                    QWidget* parent = nullptr);

    const SignRequest& request() const { return m_request; }
    // A reload hands in the request's new state; the note stays until the next action.
    void setRequest(SignRequest request);

    std::optional<QString> busy() const { return m_busy; }
    std::optional<QString> note() const { return m_note; }
    bool noteIsError() const { return m_noteIsError; }

    // The controls, for the window's keyboard and for tests.
    StatusPill* statusPill() const { return m_pill; }
    Pill* remindButton(int idx) const;
    Pill* remindAllButton() const { return m_remindAll; }
    Pill* openSignedButton() const { return m_openSigned; }
    QMenu* moreMenu() const { return m_menu; }
    QAction* trackingAction() const { return m_tracking; }
    QAction* recordAction() const { return m_record; }
    QAction* cancelAction() const { return m_cancel; }
    QMessageBox* cancelConfirmation() const { return m_confirm; }

    void remind(const SignRequest::Signer& signer);
    void remindAll();
    void confirmCancel();
    void cancelRequest();
    void openSignedPDF();

signals:
    // An action ended (after `changed`, or with its failure shown).
    void actionFinished();

private:
    using Action = std::function<QCoro::Task<std::optional<QString>>()>;
    QCoro::Task<> run(QString key, Action action);
    void rebuild();
    QWidget* header();
    QWidget* signerRow(const SignRequest::Signer& signer);
    QWidget* actionRow();
    void refreshEnabled();

    SignRequest m_request;
    OpenSigned m_open;
    Changed m_changed;
    bool m_compact;
    std::optional<QString> m_busy;
    std::optional<QString> m_note;
    bool m_noteIsError = false;

    QVBoxLayout* m_layout = nullptr;
    QLabel* m_noteLabel = nullptr;
    QHash<int, Pill*> m_reminds;
    StatusPill* m_pill = nullptr;
    Pill* m_remindAll = nullptr;
    Pill* m_openSigned = nullptr;
    QToolButton* m_more = nullptr;
    QMenu* m_menu = nullptr;
    QAction* m_tracking = nullptr;
    QAction* m_record = nullptr;
    QAction* m_cancel = nullptr;
    QPointer<QMessageBox> m_confirm;
};

} // namespace parvel
