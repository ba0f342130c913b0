#pragma once

#include "textengine/TextEngineTypes.h"

#include <QWidget>

#include <functional>

class QAbstractButton;
class QComboBox;
class QLabel;

namespace parvel {

class DocState;
class Stepper2;
class Swatches;
class SymbolToggle;

// Restyles the paragraphs selected with the edit-text tool: size, colour, bold, italic, family,
// alignment and line spacing, each control sending one style field; it also opens the word
// editor on a single paragraph and deletes the selected paragraphs' text. Only a person's
// change of a control sends a style: a selection that merely shows a rounded size sends
// nothing.
class TextStylePanel : public QWidget {
    Q_OBJECT
public:
    // Where styles go; by default the document state's formatText.
    using StyleSink = std::function<void(const BlockStyle&)>;
    explicit TextStylePanel(DocState& state, QWidget* parent = nullptr, StyleSink sink = {});

    // The size the stepper shows for a paragraph size: rounded, halves away from zero.
    static double shownSize(double size);

    QLabel* header() const { return m_header; }
    Stepper2* sizeStepper() const { return m_size; }
    Swatches* colours() const { return m_colours; }
    SymbolToggle* boldToggle() const { return m_bold; }
    SymbolToggle* italicToggle() const { return m_italic; }
    QComboBox* familyPicker() const { return m_family; }
    QList<SymbolToggle*> alignToggles() const { return m_align; }
    QList<QAbstractButton*> spacingButtons() const { return m_spacing; }
    QAbstractButton* editWordsButton() const { return m_editWords; }
    QAbstractButton* deleteButton() const { return m_delete; }

private:
    void send(const BlockStyle& style);

    DocState& m_state;
    StyleSink m_sink;
    QLabel* m_header;
    Stepper2* m_size;
    Swatches* m_colours;
    SymbolToggle* m_bold;
    SymbolToggle* m_italic;
    QComboBox* m_family;
    QList<SymbolToggle*> m_align;
    QList<QAbstractButton*> m_spacing;
    QAbstractButton* m_editWords = nullptr;
    QAbstractButton* m_delete;
};

} // namespace parvel
