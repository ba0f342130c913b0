#pragma once

#include "ai/AIAssistant.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QPlainTextEdit;
class QScrollArea;
class QVBoxLayout;

namespace parvel {

class DocState;

// The assistant's side panel of a document window: the conversation of its assistant, the
// question field with its send button, and the empty state with the example prompts. Hiding the
// panel (DocState::showAI false) forgets the conversation; the document keeps its changes.
class AIPanel : public QWidget {
    Q_OBJECT
public:
    AIPanel(DocState& state, AIAssistant::Hooks hooks, QWidget* parent = nullptr);
    ~AIPanel() override;

    // Installs the panel as the window's assistant part, its assistant made with `hooks`.
    static void install(AIAssistant::Hooks hooks = {});

    // The example prompts for a document, in the order shown.
    static QStringList examplePrompts(const DocState& state);

    // The one way a question starts: the send button, Return, an example prompt and a handed
    // prompt all come here.
    void send();

    QString input() const;
    void setInput(const QString& text);
    AIAssistant& assistant() { return *m_assistant; }
    QAbstractButton* sendButton() const { return m_send; }
    // The empty state's buttons, while it shows: the example prompts in order.
    QList<QAbstractButton*> exampleButtons() const { return m_examples; }
    QAbstractButton* tablesButton() const { return m_tables; }
    QCheckBox* othersToggle() const { return m_others; }
    QPlainTextEdit* questionField() const { return m_field; }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void newConversation();
    void rebuild();
    QWidget* emptyState();
    QWidget* turnRow(const AIChat::Turn& turn);
    QWidget* busyRow();
    void updateSendButton();
    void fitField();
    void takePrompt();
    void takeDraft();
    void scrollToEnd();
    void updateSignInNote();

    QPointer<DocState> m_state;
    AIAssistant::Hooks m_hooks;
    QPointer<AIAssistant> m_assistant;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_rows = nullptr;
    QPlainTextEdit* m_field = nullptr;
    QAbstractButton* m_send = nullptr;
    QLabel* m_signInNote = nullptr;
    QAbstractButton* m_tables = nullptr;
    QCheckBox* m_others = nullptr;
    QList<QAbstractButton*> m_examples;
    int m_shownTurns = 0;
};

} // namespace parvel
