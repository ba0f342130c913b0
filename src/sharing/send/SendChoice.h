#pragma once

#include "sharing/send/Sending.h"

#include <QAbstractButton>
#include <QFrame>
#include <QPointer>
#include <QToolButton>

#include <functional>
#include <optional>

class QCheckBox;
class QLabel;

namespace parvel {

class DocState;
class DocumentSize;

// The second line of "This PDF as it is": the size, and for e-mail past 10,000,000 bytes the
// warning that many mailboxes refuse it.
QString asIsDetail(qint64 size, bool email);
// The second line of "A compressed copy" while it is being made and once it is known.
QString compressedDetail(bool squeezing, std::optional<qint64> squeezedSize, bool cloudOnly);

// One row of the choice: a symbol, a title and a line under it, on a soft rounded background.
// The whole row takes the click.
class SendRow : public QAbstractButton {
    Q_OBJECT
public:
    SendRow(const QString& symbol, const QString& title, QWidget* parent = nullptr);
    void setDetail(const QString& detail);
    QString detail() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QLabel* m_title = nullptr;
    QLabel* m_detail = nullptr;
};

// The popover that asks what to send: the PDF as it is, a compressed copy (made on this computer
// while the popover is open, to show its size) or a flattened copy, and "Don't ask again".
// Everything it started stops when it closes.
class SendChoice : public QFrame {
    Q_OBJECT
public:
    // `close` closes the popover; it is called once a row is picked.
    SendChoice(DocState& state, bool email, std::function<void()> close,
               QWidget* parent = nullptr);
    ~SendChoice() override;

    bool email() const { return m_email; }
    // The document's size as it is now (the view state `size`).
    qint64 documentSize() const { return m_size; }
    const std::optional<QString>& squeezed() const { return m_squeezed; }
    bool squeezing() const { return m_squeezing; }
    bool cloudOnly() const { return m_cloudOnly; }
    QString title() const;
    SendRow* row(SendKind kind) const;
    QCheckBox* dontAskBox() const { return m_dontAsk; }

    // The action of the three rows.
    void pick(SendKind kind);

signals:
    // The compressed copy is made, or known not to be.
    void prepared();

private:
    QCoro::Task<void> prepare();
    void setSize(qint64 bytes);
    void refreshCompressed();

    QPointer<DocState> m_state;
    bool m_email = false;
    std::function<void()> m_close;
    qint64 m_size = 0;
    std::optional<QString> m_squeezed;
    bool m_squeezing = true;
    bool m_cloudOnly = false;
    bool m_handedOn = false;
    QString m_jobId;
    QLabel* m_title = nullptr;
    QCheckBox* m_dontAsk = nullptr;
    SendRow* m_asIs = nullptr;
    SendRow* m_compressed = nullptr;
    SendRow* m_flattened = nullptr;
    DocumentSize* m_measure = nullptr;
};

// A toolbar button that sends the document: by e-mail ("envelope") or through the share menu
// ("square.and.arrow.up"). A press asks what to send unless the person said not to ask again.
class SendButton : public QToolButton {
    Q_OBJECT
public:
    SendButton(DocState& state, bool email, QWidget* parent = nullptr);

    bool email() const { return m_email; }
    // The popover while it is open.
    SendChoice* choice() const { return m_choice; }
    void press();

private:
    QPointer<DocState> m_state;
    bool m_email = false;
    QPointer<SendChoice> m_choice;
};

} // namespace parvel
