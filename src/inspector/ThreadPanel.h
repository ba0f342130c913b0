#pragma once

#include "pdf/Annotation.h"

#include <QWidget>

class QAbstractButton;
class QCheckBox;
class QLineEdit;
class QVBoxLayout;

namespace parvel {

class DocState;

// The discussion of one note or text markup: its resolved state, the replies to it in page
// order, and a field to add one. Replies and the state are read from the document whenever it
// changes, never kept here.
class ThreadPanel : public QWidget {
    Q_OBJECT
public:
    ThreadPanel(DocState& state, const pdf::Annotation& note, QWidget* parent = nullptr);

    QCheckBox* resolvedSwitch() const { return m_resolved; }
    QLineEdit* replyField() const { return m_reply; }
    QAbstractButton* sendButton() const { return m_send; }
    // The rows shown, as "author|date|text" (for the window's tests).
    QStringList rowTexts() const;

private:
    void refresh();
    void send();

    DocState& m_state;
    pdf::Annotation m_note;
    QCheckBox* m_resolved;
    QVBoxLayout* m_rows;
    QLineEdit* m_reply;
    QAbstractButton* m_send;
};

} // namespace parvel
