#pragma once

#include "sharing/ShareLinkItem.h"

#include "sharing/views/ShareLinksWindow.h"

#include <QDialog>
#include <QMessageBox>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <optional>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace parvel {

class BrandButton;
class DocState;
class ElidedText;
class QRCodeView;

// The sheet that turns the open PDF, as it is in memory, into a link: a form with the link's
// options (or a sign-in prompt while the account is signed out), then the made link with its QR
// code, Copy, Open and Revoke. Nothing of it is kept: each sheet starts from the same options.
class ShareLinkSheet : public QDialog {
    Q_OBJECT
public:
    ShareLinkSheet(DocState& state, QString name, QWidget* parent = nullptr);

    // The name a document's link is made with: its file's name without extension, else
    // "Document".
    static QString linkName(const DocState& state);
    // The lifetimes offered, in days.
    static const QList<int>& dayChoices();
    // The options a new sheet starts from, and a revoke puts back.
    static ShareLinkOptions initialOptions();

    const QString& name() const { return m_name; }
    const ShareLinkOptions& options() const { return m_o; }
    bool working() const { return m_working; }
    bool signedIn() const { return m_signedIn; }
    bool copied() const { return m_copied; }
    const std::optional<QString>& error() const { return m_error; }
    const std::optional<ShareLinkItem>& made() const { return m_made; }
    // An upload that went through but whose link couldn't be read back: no second upload.
    bool madeUnseen() const { return m_madeUnseen; }
    bool addressesValid() const;

    void setOptions(const ShareLinkOptions& options);
    void setShowOptions(bool shown);
    void createLink();
    void copyLink();
    // Asks whether to revoke; the answer's "Revoke" runs revokeLink.
    void confirmRevoke();
    void revokeLink();
    void refreshSignedIn();
    void showMine();
    void askForSignatures();

    // The controls, for tests and the keyboard.
    QAbstractButton* createButton() const;
    QAbstractButton* signInButton() const;
    QPushButton* myLinksButton() const { return m_myLinks; }
    QToolButton* optionsToggle() const { return m_optionsToggle; }
    QWidget* optionsForm() const { return m_optionsForm; }
    QComboBox* daysPicker() const { return m_days; }
    QLineEdit* passwordField() const { return m_password; }
    QLineEdit* sendToField() const { return m_to; }
    QCheckBox* viewOnlySwitch() const { return m_viewOnly; }
    QCheckBox* notifySwitch() const { return m_notify; }
    QCheckBox* publicSwitch() const { return m_public; }
    QLabel* summaryLabel() const { return m_summary; }
    QLabel* errorLabel() const;
    QLabel* addressWarning() const { return m_addressWarning; }
    QLabel* optionNote() const { return m_note; }
    QLabel* publicWarning() const { return m_publicWarning; }
    QWidget* formFace() const { return m_formFace; }
    QWidget* resultFace() const { return m_resultFace; }
    QWidget* signInPrompt() const { return m_signInPrompt; }
    QPushButton* copyButton() const { return m_copy; }
    QPushButton* openButton() const { return m_open; }
    QPushButton* revokeButton() const { return m_revoke; }
    QLabel* resultSummary() const { return m_resultSummary; }
    QLabel* emailedLabel() const { return m_emailed; }
    QLabel* resultPublicLabel() const { return m_resultPublic; }
    ElidedText* linkText() const { return m_linkText; }
    QRCodeView* qrView() const { return m_qr; }
    QMessageBox* revokeQuestion() const { return m_question; }
    ShareLinksWindow* myLinksWindow() const { return m_mine; }

signals:
    void createFinished();
    void revokeFinished();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QCoro::Task<> upload(QByteArray pdf);
    QCoro::Task<> revokeMade(QString id);
    QWidget* buildForm();
    QWidget* buildOptions(QWidget* parent);
    QWidget* buildResult();
    void fillResult();
    void refresh();

    QPointer<DocState> m_state;
    QString m_name;
    ShareLinkOptions m_o;
    bool m_showOptions = false;
    bool m_working = false;
    bool m_signedIn = false;
    bool m_copied = false;
    bool m_madeUnseen = false;
    std::optional<QString> m_error;
    std::optional<ShareLinkItem> m_made;

    QWidget* m_formFace = nullptr;
    QWidget* m_resultFace = nullptr;
    QPushButton* m_myLinks = nullptr;
    QWidget* m_signedInPart = nullptr;
    QWidget* m_signInPrompt = nullptr;
    BrandButton* m_create = nullptr;
    BrandButton* m_signIn = nullptr;
    QLabel* m_summary = nullptr;
    QWidget* m_formErrorRow = nullptr;
    QLabel* m_formError = nullptr;
    QToolButton* m_optionsToggle = nullptr;
    QWidget* m_optionsForm = nullptr;
    QComboBox* m_days = nullptr;
    QLineEdit* m_password = nullptr;
    QLineEdit* m_to = nullptr;
    QLabel* m_addressWarning = nullptr;
    QCheckBox* m_viewOnly = nullptr;
    QCheckBox* m_notify = nullptr;
    QCheckBox* m_public = nullptr;
    QLabel* m_note = nullptr;
    QWidget* m_publicWarningRow = nullptr;
    QLabel* m_publicWarning = nullptr;
    QAbstractButton* m_askSignatures = nullptr;

    ElidedText* m_linkText = nullptr;
    QPushButton* m_copy = nullptr;
    QPushButton* m_open = nullptr;
    QRCodeView* m_qr = nullptr;
    QWidget* m_qrSlot = nullptr;
    QLabel* m_resultSummary = nullptr;
    QLabel* m_resultPublic = nullptr;
    QLabel* m_emailed = nullptr;
    QWidget* m_resultErrorRow = nullptr;
    QLabel* m_resultError = nullptr;
    QPushButton* m_revoke = nullptr;
    QPointer<QMessageBox> m_question;
    QPointer<ShareLinksWindow> m_mine;
};

} // namespace parvel
