#pragma once

#include "platform/Palette.h"

#include <QAbstractButton>
#include <QString>
#include <QWidget>

class QLabel;
class QProgressBar;
class QVBoxLayout;

namespace parvel {

class DocState;

// Small pieces the edit panels share.

// Colours that stay the same in light and dark, for buttons with a fill of their own.
inline constexpr DynamicColor panelWhite = dynamicColor(0xFFFFFF, 0xFFFFFF);
inline constexpr DynamicColor panelBlack = dynamicColor(0x000000, 0x000000);

// A label in the interface font at `size`, coloured; wraps when asked.
QLabel* panelLabel(const QString& text, qreal size, const DynamicColor& colour, QWidget* parent,
                   bool wrap = true, QFont::Weight weight = QFont::Normal);

// A titled section: the upper-cased title over its control, 7 apart.
QVBoxLayout* panelSection(QVBoxLayout* column, const QString& title, QWidget* parent);

// The small busy indicator the panels show while an engine edit runs.
QProgressBar* busyIndicator(QWidget* parent);
// The same, shown whenever the document is busy.
QProgressBar* busyIndicator(DocState& state, QWidget* parent);

// A chromeless square toggle with a symbol: accent on accentSoft when on, ink2 on hoverFill
// when off.
class SymbolToggle : public QAbstractButton {
    Q_OBJECT
public:
    SymbolToggle(const QString& symbol, const QString& tip, bool on, QWidget* parent = nullptr);
    bool isOn() const { return m_on; }
    QSize sizeHint() const override { return {30, 26}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    bool m_on;
};

// A soft button for a narrow column: its title wraps onto more lines instead of being cut, on
// a rounded fill; it fills the width it is given.
class WrapButton : public QAbstractButton {
    Q_OBJECT
public:
    WrapButton(const QString& text, const DynamicColor& fill, const DynamicColor& fg,
               QWidget* parent = nullptr);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {10, heightForWidth(80)}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int textWidth(int width) const;

    DynamicColor m_fill;
    DynamicColor m_fg;
};

// A numbered step: a round badge (the number, or a check once done) beside the step's title
// and its content.
class StepRow : public QWidget {
    Q_OBJECT
public:
    StepRow(int n, const QString& title, bool done, QWidget* parent = nullptr);
    // Where the caller puts the step's content, under the title, 7 apart.
    QVBoxLayout* content() const { return m_content; }
    bool isDone() const { return m_done; }
    void setDone(bool done);
    int number() const { return m_n; }

private:
    int m_n;
    bool m_done;
    QWidget* m_badge;
    QVBoxLayout* m_content;
};

} // namespace parvel
