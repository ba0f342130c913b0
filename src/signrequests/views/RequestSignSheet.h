#pragma once

#include "signrequests/RequestSignForm.h"

#include <QDialog>
#include <QPointer>

#include "signrequests/views/SignRequestsWindow.h"

#include <qcoro/qcorotask.h>

#include <optional>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace parvel {

class DocState;

// The sheet in which the person asks others to sign the open PDF: one row per signer, the
// signing order, a code check and a message; then a done screen from which the requests window
// opens. A sent request is recorded in the history and announced (ParvelSignRequestsChanged).
class RequestSignSheet : public QDialog {
    Q_OBJECT
public:
    RequestSignSheet(DocState& state, QString name, QWidget* parent = nullptr);

    // The title a document's request is sent with: its file's name without extension, else
    // "Document".
    static QString requestName(const DocState& state);

    const RequestSignForm& form() const { return m_form; }
    bool sending() const { return m_sending; }
    const std::optional<QString>& error() const { return m_error; }
    const std::optional<int>& done() const { return m_done; }

    // The form's controls, for tests.
    QPushButton* sendButton() const { return m_send; }
    QAbstractButton* addButton() const { return m_add; }
    QCheckBox* orderToggle() const { return m_orderToggle; }
    QCheckBox* codeToggle() const { return m_codeToggle; }
    QLabel* duplicateWarning() const { return m_duplicate; }
    QLabel* errorLabel() const { return m_errorLabel; }
    QPlainTextEdit* messageEdit() const { return m_message; }
    QWidget* personRow(int index) const;
    SignRequestsWindow* requestsWindow() const { return m_list; }

    void setPerson(int index, const QString& name, const QString& email);
    void addPerson();
    void removePerson(int index);
    void movePerson(int index, int step);
    void setOrdered(bool ordered);
    void send();
    void followSignatures();

signals:
    void sendFinished();

private:
    QCoro::Task<> sendRequest(QByteArray pdf);
    void buildForm();
    void rebuildRows();
    void refreshForm();
    void showDone();

    QPointer<DocState> m_state;
    QString m_name;
    RequestSignForm m_form;
    bool m_sending = false;
    std::optional<QString> m_error;
    std::optional<int> m_done;

    QWidget* m_formPage = nullptr;
    QWidget* m_donePage = nullptr;
    QVBoxLayout* m_rows = nullptr;
    QList<QWidget*> m_rowWidgets;
    QAbstractButton* m_add = nullptr;
    QPlainTextEdit* m_message = nullptr;
    QCheckBox* m_orderToggle = nullptr;
    QCheckBox* m_codeToggle = nullptr;
    QLabel* m_duplicate = nullptr;
    QLabel* m_unfinished = nullptr;
    QLabel* m_errorLabel = nullptr;
    QPushButton* m_send = nullptr;
    QPointer<SignRequestsWindow> m_list;
};

} // namespace parvel
