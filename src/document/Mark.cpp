/*
 * Holds the names, hints, icons and shortcut letters of the canvas tools in one table, and matches
 * PDF annotations to the tools that make them. The table's rows stand in the order of the enum, so
 * a tool's number is also its row, and the getters index straight into it; going back from a raw
 * name is a search. Labels and hints are stored in English and translated at each request. The
 * annotation functions work from PDF subtype names and don't use the table.
 */
#include "document/Mark.h"

#include "pdf/Annotation.h"

#include <QCoreApplication>

#include <array>

namespace parvel {

namespace {

// One row per tool. The texts are plain character pointers so that the whole table can be a
// compile-time constant; QString is made only when a getter is called.
struct MarkInfo {
    Mark mark;
    // An identifier, not a text for people: it stays out of translation, so it reads the same in
    // each language.
    const char* raw;
    // The English source text, which is also the key the translation is looked up by; the same
    // goes for the hint.
    const char* label;
    const char* hint;
    const char* icon;
    const char* shortcut; // empty: none
};

// Hints name keys the way this platform's keyboards label them.
constexpr std::array<MarkInfo, 22> kMarks{{
    {Mark::select, "select", QT_TRANSLATE_NOOP("Mark", "Select"),
     QT_TRANSLATE_NOOP(
         "Mark",
         "Pick, move and resize marks, pictures and paragraphs. Delete removes what's selected."),
     "cursorarrow", "V"},
    {Mark::hand, "hand", QT_TRANSLATE_NOOP("Mark", "Hand"),
     QT_TRANSLATE_NOOP("Mark", "Drag the page to scroll, without selecting anything."),
     "hand.raised", "H"},
    {Mark::editText, "editText", QT_TRANSLATE_NOOP("Mark", "Edit text"),
     QT_TRANSLATE_NOOP(
         "Mark",
         "Click a paragraph to change its words, drag it to move it, pull its edges to resize it."),
     "character.cursor.ibeam", "E"},
    {Mark::highlight, "highlight", QT_TRANSLATE_NOOP("Mark", "Highlight"),
     QT_TRANSLATE_NOOP("Mark", "Select words to highlight them."), "highlighter", "M"},
    {Mark::underline, "underline", QT_TRANSLATE_NOOP("Mark", "Underline"),
     QT_TRANSLATE_NOOP("Mark", "Select words to underline them."), "underline", "U"},
    {Mark::strike, "strike", QT_TRANSLATE_NOOP("Mark", "Strike through"),
     QT_TRANSLATE_NOOP("Mark", "Select words to cross them out."), "strikethrough", "K"},
    {Mark::note, "note", QT_TRANSLATE_NOOP("Mark", "Note"),
     QT_TRANSLATE_NOOP("Mark", "Click to pin a sticky note with a comment."), "note.text", "N"},
    {Mark::text, "text", QT_TRANSLATE_NOOP("Mark", "Text box"),
     QT_TRANSLATE_NOOP("Mark", "Click to type new text on the page."), "character.textbox", "T"},
    {Mark::ink, "ink", QT_TRANSLATE_NOOP("Mark", "Draw"),
     QT_TRANSLATE_NOOP("Mark", "Draw freehand with the mouse or trackpad."), "scribble.variable",
     "D"},
    {Mark::rect, "rect", QT_TRANSLATE_NOOP("Mark", "Rectangle"),
     QT_TRANSLATE_NOOP("Mark", "Drag to draw a rectangle (Shift: a square)."), "rectangle", "R"},
    {Mark::oval, "oval", QT_TRANSLATE_NOOP("Mark", "Oval"),
     QT_TRANSLATE_NOOP("Mark", "Drag to draw an oval (Shift: a circle)."), "circle", "O"},
    {Mark::line, "line", QT_TRANSLATE_NOOP("Mark", "Line"),
     QT_TRANSLATE_NOOP("Mark", "Drag to draw a straight line."), "line.diagonal", "L"},
    {Mark::arrow, "arrow", QT_TRANSLATE_NOOP("Mark", "Arrow"),
     QT_TRANSLATE_NOOP("Mark", "Drag to draw an arrow that points at something."), "arrow.up.right",
     "A"},
    {Mark::sign, "sign", QT_TRANSLATE_NOOP("Mark", "Sign"),
     QT_TRANSLATE_NOOP("Mark", "Place your signature, then drag and resize it."), "signature", "S"},
    {Mark::stamp, "stamp", QT_TRANSLATE_NOOP("Mark", "Stamp"),
     QT_TRANSLATE_NOOP("Mark", "Pick a stamp (Approved, Paid, your own…) and click where it goes."),
     "checkmark.seal", "P"},
    {Mark::link, "link", QT_TRANSLATE_NOOP("Mark", "Link"),
     QT_TRANSLATE_NOOP("Mark", "Drag over an area to make it a link to a website or a page."),
     "link", ""},
    {Mark::redact, "redact", QT_TRANSLATE_NOOP("Mark", "Redact"),
     QT_TRANSLATE_NOOP("Mark", "Mark text or areas to remove for good, then press Redact."),
     "rectangle.fill.badge.xmark", ""},
    {Mark::field, "field", QT_TRANSLATE_NOOP("Mark", "Form field"),
     QT_TRANSLATE_NOOP("Mark", "Drag to add a form field people can fill in."),
     "rectangle.and.pencil.and.ellipsis", ""},
    {Mark::crop, "crop", QT_TRANSLATE_NOOP("Mark", "Crop"),
     QT_TRANSLATE_NOOP("Mark", "Drag the area to keep on the page."), "crop", ""},
    {Mark::measure, "measure", QT_TRANSLATE_NOOP("Mark", "Measure"),
     QT_TRANSLATE_NOOP(
         "Mark",
         "Click two points to measure a distance. Hold Alt (or Alt+Shift) and drag for an area."),
     "ruler", ""},
    {Mark::eraser, "eraser", QT_TRANSLATE_NOOP("Mark", "Eraser"),
     QT_TRANSLATE_NOOP("Mark", "Click a mark or drawing to erase it."), "eraser", "X"},
    {Mark::whiteout, "whiteout", QT_TRANSLATE_NOOP("Mark", "White-out"),
     QT_TRANSLATE_NOOP("Mark", "Drag to cover an area in white."), "square.dashed.inset.filled",
     ""},
}};

// Uses the enum's number as the row: Mark::ink is 8, and row 8 is "Draw". A new tool therefore
// needs its row at the same position as its enumerator, and the array size raised with it; a row
// out of place would give two tools each other's texts without any error.
const MarkInfo& info(Mark mark)
{
    return kMarks[static_cast<size_t>(mark)];
}

// The context has to be the same "Mark" that the table's QT_TRANSLATE_NOOP entries carry, or no
// translation is found and the English text comes back.
QString tr(const char* text)
{
    return QCoreApplication::translate("Mark", text);
}

} // namespace

const QList<Mark>& allMarks()
{
    // Built on the first call and kept until the program ends, so callers may hold on to the
    // reference. The order is that of the table, and so of the enum.
    static const QList<Mark> marks = [] {
        QList<Mark> list;
        for (const MarkInfo& m : kMarks)
            list << m.mark;
        return list;
    }();
    return marks;
}

QString rawValue(Mark mark)
{
    return QString::fromLatin1(info(mark).raw);
}

// Undoes rawValue. The comparison is exact, case included: "ink" gives Mark::ink, while "Ink" or
// an empty text gives nothing.
std::optional<Mark> markFromRaw(const QString& raw)
{
    for (const MarkInfo& m : kMarks) {
        if (raw == QLatin1String(m.raw))
            return m.mark;
    }
    return std::nullopt;
}

QString label(Mark mark)
{
    return tr(info(mark).label);
}

QString hint(Mark mark)
{
    return tr(info(mark).hint);
}

QString icon(Mark mark)
{
    return QString::fromLatin1(info(mark).icon);
}

std::optional<QString> shortcut(Mark mark)
{
    // Rows without a letter hold an empty text rather than a null pointer, so reading the first
    // character is enough to tell. Link, redact and crop are such rows.
    const char* key = info(mark).shortcut;
    if (!*key)
        return std::nullopt;
    return QString::fromLatin1(key);
}

QString tooltip(Mark mark)
{
    // The bracketed part is left out for a tool without a letter, so Mark::crop gives "Crop: Drag
    // the area to keep on the page."
    QString text = label(mark);
    if (const auto key = shortcut(mark))
        text += QStringLiteral(" (") + *key + QLatin1Char(')');
    return text + QStringLiteral(": ") + hint(mark);
}

// The subtype names are those of the PDF format and don't always resemble the tool's name: "Text"
// is the sticky note, while "FreeText" is the text box. A subtype without a tool here, such as
// "Stamp", gives nothing.
std::optional<Mark> markForAnnotationType(const QString& subtype, bool lineHasEndStyle)
{
    static const QList<std::pair<QString, Mark>> table{
        {QStringLiteral("Highlight"), Mark::highlight},
        {QStringLiteral("Underline"), Mark::underline},
        {QStringLiteral("StrikeOut"), Mark::strike},
        {QStringLiteral("Text"), Mark::note},
        {QStringLiteral("FreeText"), Mark::text},
        {QStringLiteral("Ink"), Mark::ink},
        {QStringLiteral("Square"), Mark::rect},
        {QStringLiteral("Circle"), Mark::oval},
    };
    // Handled ahead of the table because one subtype stands for two tools. The flag is ignored for
    // the other subtypes.
    if (subtype == QLatin1String("Line"))
        return lineHasEndStyle ? Mark::arrow : Mark::line;
    for (const auto& [name, mark] : table) {
        if (name == subtype)
            return mark;
    }
    return std::nullopt;
}

std::optional<Mark> markForAnnotation(const pdf::Annotation& annotation)
{
    if (annotation.isNull() || !annotation.isValid())
        return std::nullopt;
    const QString subtype = annotation.subtype();
    // The end style is read only for a Line; for other subtypes the flag stays false.
    const bool endStyle =
        subtype == QLatin1String("Line") && annotation.endLineStyle() != pdf::LineEnding::None;
    return markForAnnotationType(subtype, endStyle);
}

bool isListedMark(const pdf::Annotation& annotation)
{
    // A reply is an annotation of an ordinary type that points at its parent through the "IRT"
    // key, so the type alone would let it through as a mark of its own. Types without a tool in
    // markForAnnotationType, such as stamps, still count as listed.
    const pdf::AnnotationType type = annotation.type();
    return type != pdf::AnnotationType::Link && type != pdf::AnnotationType::Widget &&
           type != pdf::AnnotationType::Popup && !annotation.hasKey("IRT");
}

} // namespace parvel
