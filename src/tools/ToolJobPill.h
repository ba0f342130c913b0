#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QToolButton;

namespace parvel {

class DocState;

// The toolbar's capsule for the tool job of the document window while the tools sheet is
// closed: its name and progress, then how it ended. A click brings the sheet back on the job.
class ToolJobPill : public QWidget {
    Q_OBJECT
public:
    explicit ToolJobPill(DocState& state, QWidget* parent = nullptr);

    QString text() const;
    void refresh();
    // Calls the running job off; shown only while the job runs.
    QToolButton* cancelButton() const { return m_cancel; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<DocState> m_state;
    QLabel* m_icon = nullptr;
    QLabel* m_text = nullptr;
    QToolButton* m_cancel = nullptr;
};

} // namespace parvel
