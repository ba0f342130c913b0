#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QDialog>
#include <QPointF>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QButtonGroup;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;

namespace parvel {

class DocState;

// The round button in the canvas's corner that opens the feedback sheet; it widens into a
// labelled pill while the pointer is over it.
class FeedbackButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit FeedbackButton(DocState& state, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    bool hovered() const { return m_hover; }

    // Its shadow.
    static inline const QColor shadowColor{0, 0, 0, int(0.18 * 255)};
    static constexpr qreal shadowBlur = 12;
    static inline const QPointF shadowOffset{0, 2};

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void setHover(bool hover);
    void paintButton(QPainter& painter) const;

    QPointer<DocState> m_state;
    bool m_hover = false;
};

// The sheet in which a person sends an idea, a problem or praise, under their account.
class FeedbackSheet : public QDialog {
    Q_OBJECT
public:
    // The account the sheet sends under; by default the application's.
    struct Account {
        std::function<bool()> signedIn;
        std::function<void()> signIn;
        std::function<QCoro::Task<std::optional<QString>>()> bearer;
    };
    static Account applicationAccount();

    explicit FeedbackSheet(QWidget* parent = nullptr, Account account = applicationAccount());

    // The window's button and sheet, installed once at start-up.
    static void install();

    QString kind() const { return m_kind; }
    void setKind(const QString& kind);
    QPlainTextEdit* editor() const { return m_editor; }
    QPushButton* sendButton() const { return m_send; }
    QPushButton* doneButton() const { return m_done; }
    std::optional<QString> error() const { return m_error; }
    bool sending() const { return m_sending; }
    bool sent() const { return m_sent; }
    // The request's body for the current kind and text.
    QByteArray requestBody() const;

    void startSending();

signals:
    // A sending ended, however it ended.
    void finishedSending();

private:
    QCoro::Task<void> send();
    void setError(const std::optional<QString>& error);
    void refresh();

    Account m_account;
    QString m_kind = QStringLiteral("idea");
    bool m_sending = false;
    bool m_sent = false;
    std::optional<QString> m_error;
    QStackedWidget* m_pages = nullptr;
    QButtonGroup* m_kinds = nullptr;
    QPlainTextEdit* m_editor = nullptr;
    QLabel* m_errorLabel = nullptr;
    QPushButton* m_send = nullptr;
    QPushButton* m_done = nullptr;
};

} // namespace parvel
