#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

class QAbstractButton;
class QLabel;
class QLineEdit;

namespace parvel {

class DocState;
class StepRow;

// The redact tool's panel, in two steps: mark what must disappear (by dragging on the page, by
// finding a text, or by finding a category of personal data), then redact it for good after a
// confirmation.
class RedactPanel : public QWidget {
    Q_OBJECT
public:
    explicit RedactPanel(DocState& state, QWidget* parent = nullptr);

    StepRow* markStep() const { return m_markStep; }
    QLineEdit* queryField() const { return m_query; }
    QAbstractButton* markAllButton() const { return m_markAll; }
    QList<QAbstractButton*> categoryButtons() const { return m_categories; }
    QLabel* status() const { return m_status; }
    QAbstractButton* redactButton() const { return m_redact; }
    QAbstractButton* clearButton() const { return m_clear; }
    // The confirmation while it is shown.
    QMessageBox* confirmation() const { return m_confirm; }

private:
    void refresh();
    void confirm();

    DocState& m_state;
    StepRow* m_markStep = nullptr;
    QLineEdit* m_query;
    QAbstractButton* m_markAll;
    QList<QAbstractButton*> m_categories;
    QLabel* m_status;
    QAbstractButton* m_redact;
    QAbstractButton* m_clear;
    QWidget* m_busy;
    QPointer<QMessageBox> m_confirm;
};

} // namespace parvel
