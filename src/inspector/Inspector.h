#pragma once

#include "document/Mark.h"
#include "pdf/Annotation.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace parvel {

class DocState;
class Swatches;

// The side panel at the right of a document window. With an annotation selected it shows that
// annotation's properties, in sections chosen by its subtype; otherwise the current tool's
// name, help and settings (or the tool's own panel). It keeps no state of its own: every value
// comes from the document state or the annotation each time the face is built, and every change
// goes through a document state operation.
class Inspector : public QWidget {
    Q_OBJECT
public:
    explicit Inspector(DocState& state, QWidget* parent = nullptr);

    // The section titles of the face on screen, in order, as written before upper-casing.
    QStringList sectionTitles() const { return m_sections; }
    QString headerTitle() const { return m_header; }
    // The widget of the face on screen (for the window's tests).
    QWidget* face() const { return m_face; }

    // Change functions run inside one undoable edit of the annotation.
    static void applyColor(pdf::Annotation& annotation, const QColor& color);
    static void applyFill(pdf::Annotation& annotation, const QColor& color);
    static void applyLineStyle(pdf::Annotation& annotation, int index);

    // The line width the panel shows: the border's, 1 without one, and always inside the range
    // the stepper offers.
    static double shownLineWidth(const pdf::Annotation& annotation);
    static QString toolHelp(Mark mark);
    // The families a text box can be set in (standard ones, then fitting installed ones).
    static const QStringList& fontFamilies();

    // A tool's own panel, shown below its help while the tool is current and nothing is selected.
    using ToolPanel = std::function<QWidget*(DocState& state, QWidget* parent)>;
    static void installToolPanel(Mark mark, ToolPanel maker);

private:
    void rebuild();
    void buildAnnotationFace(QVBoxLayout* column, const pdf::Annotation& annotation);
    void buildToolFace(QVBoxLayout* column);
    QVBoxLayout* section(QVBoxLayout* column, const QString& title);
    // A swatch row whose pick runs `apply`, which returns the colour to ring afterwards.
    Swatches* swatchRow(const QColor& color, bool allowNone,
                        std::function<QColor(const QColor&)> apply);

    DocState& m_state;
    QVBoxLayout* m_content;
    QPointer<QWidget> m_face;
    QStringList m_sections;
    QString m_header;
    pdf::Annotation m_lastSelected;
    QPointer<QWidget> m_typeInto;
    // A note just placed, until its editor has the keyboard: the face is built again for the
    // same note as the page's revision moves on, and the new face's editor takes the keys.
    pdf::Annotation m_newNote;
};

// Makes the window's right-hand panel slot show the inspector, and the search tab's find and
// replace bar available.
void installInspector();

} // namespace parvel
