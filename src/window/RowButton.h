#pragma once

#include <QAbstractButton>
#include <QColor>

#include <optional>

namespace parvel {

// A list row that acts as a button: its content is laid out inside it, and the row's rounded
// background shows the pressed colour while pressed, else the hover colour while the pointer is
// over it, else nothing.
class RowButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit RowButton(QWidget* parent = nullptr);

    bool isHovered() const { return m_hover; }
    // The fill for a state, none for a clear background.
    static std::optional<QColor> fill(bool pressed, bool hover, bool dark);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    QSize sizeHint() const override;

private:
    bool m_hover = false;
};

} // namespace parvel
