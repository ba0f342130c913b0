/*
 * Small builders that give the document sheets a common look; the widgets they make belong to the
 * parent passed in.
 */
#include "utilities/SheetLayout.h"

#include "utilities/SheetText.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace parvel::SheetLayout {

QVBoxLayout* column(QDialog* sheet, int width, int spacing)
{
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(22, 22, 22, 22);
    layout->setSpacing(spacing);
    sheet->setFixedWidth(width);
    return layout;
}

QLabel* title(const QString& text, QWidget* parent)
{
    return sheetLabel(text, 19, Palette::ink, parent, QFont::Black);
}

QLabel* note(const QString& text, double size, const DynamicColor& color, QWidget* parent)
{
    return sheetLabel(text, size, color, parent);
}

QHBoxLayout* buttonRow(std::initializer_list<QPushButton*> buttons)
{
    // The row has no parent yet: the caller adds it to a layout, which then owns it.
    auto* row = new QHBoxLayout;
    // The stretch takes the spare width and pushes the buttons to the right.
    row->addStretch(1);
    for (QPushButton* b : buttons)
        row->addWidget(b);
    return row;
}

QPushButton* button(const QString& text, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    // QDialog would otherwise let Return press the button.
    b->setAutoDefault(false);
    return b;
}

} // namespace parvel::SheetLayout
