#pragma once

#include <QScrollArea>

class QLabel;
class QVBoxLayout;

namespace parvel {

// A form in the grouped style of the settings window: sections one under the other, each with
// an optional header above a card that holds its rows, scrolling when the window is too short.
class GroupedForm : public QScrollArea {
    Q_OBJECT
public:
    explicit GroupedForm(QWidget* parent = nullptr);

    // The new section's rows, below the sections already there. The rows bring their own
    // margins when `rowMargins` is false.
    QVBoxLayout* addSection(const QString& header, bool rowMargins = true);
    // A line under the last section, outside its card.
    void addFooter(QWidget* footer);

    // Texts in the secondary colour, and those in the smaller caption size too (wrapping).
    static QLabel* secondaryLabel(const QString& text, QWidget* parent);
    static QLabel* captionLabel(const QString& text, QWidget* parent);
    static QFont captionFont(const QWidget* widget);

private:
    QWidget* m_content;
    QVBoxLayout* m_column;
};

} // namespace parvel
