#pragma once

#include "platform/Palette.h"

#include <QString>

#include <initializer_list>

class QBoxLayout;
class QDialog;
class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace parvel {

// The parts the small document sheets share: a column inset 22 points at a fixed width, a title,
// notes, and a closing row of buttons at the right.
namespace SheetLayout {

// The sheet's column, `spacing` points between items.
QVBoxLayout* column(QDialog* sheet, int width, int spacing);
// The title: 19 points, heavy.
QLabel* title(const QString& text, QWidget* parent);
// Plain text (never rich text: it may quote a file's name) in a colour at a size.
QLabel* note(const QString& text, double size, const DynamicColor& color, QWidget* parent);
// A spacer, then the buttons in order. None is a default button unless the caller makes it one,
// so Return in a field does nothing.
QHBoxLayout* buttonRow(std::initializer_list<QPushButton*> buttons);
QPushButton* button(const QString& text, QWidget* parent);

} // namespace SheetLayout
} // namespace parvel
