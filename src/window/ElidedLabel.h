#pragma once

#include <QLabel>
#include <QResizeEvent>

namespace parvel {

// One line of plain text shortened in the middle to the width it gets; the whole text is its
// tooltip.
class ElidedLabel : public QLabel {
public:
    explicit ElidedLabel(QWidget* parent = nullptr) : QLabel(parent)
    {
        setTextFormat(Qt::PlainText);
    }
    void setFullText(const QString& text)
    {
        m_full = text;
        setToolTip(text);
        refit();
    }
    QString fullText() const { return m_full; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        refit();
    }
    QSize minimumSizeHint() const override { return {20, QLabel::minimumSizeHint().height()}; }

private:
    void refit() { setText(fontMetrics().elidedText(m_full, Qt::ElideMiddle, width())); }
    QString m_full;
};

} // namespace parvel
