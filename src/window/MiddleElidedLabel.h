#pragma once

#include <QLabel>
#include <QResizeEvent>

namespace parvel {

// A one-line plain-text label that shortens its text in the middle to the width it gets (a file
// name or a path keeps its start and its end).
class MiddleElidedLabel : public QLabel {
public:
    MiddleElidedLabel(const QString& text, QWidget* parent) : QLabel(parent), m_full(text)
    {
        setTextFormat(Qt::PlainText);
        setMinimumWidth(40);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        setText(text);
    }
    const QString& fullText() const { return m_full; }
    void setFullText(const QString& text)
    {
        m_full = text;
        // Before it is laid out its width says nothing; the first resize shortens it.
        setText(isVisible() ? fontMetrics().elidedText(m_full, Qt::ElideMiddle, width()) : text);
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        setText(fontMetrics().elidedText(m_full, Qt::ElideMiddle, width()));
    }

private:
    QString m_full;
};

} // namespace parvel
