#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;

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

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<DocState> m_state;
    QLabel* m_icon = nullptr;
    QLabel* m_text = nullptr;
};

} // namespace parvel
