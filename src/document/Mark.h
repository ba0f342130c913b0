#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace parvel {

namespace pdf {
class Annotation;
}

// The canvas tools, in the order of the tool lists.
enum class Mark {
    select,
    hand,
    editText,
    highlight,
    underline,
    strike,
    note,
    text,
    ink,
    rect,
    oval,
    line,
    arrow,
    sign,
    stamp,
    link,
    redact,
    field,
    crop,
    measure,
    eraser,
    whiteout,
};

const QList<Mark>& allMarks();
QString rawValue(Mark mark); // also the tool's identifier
std::optional<Mark> markFromRaw(const QString& raw);

QString label(Mark mark);
QString hint(Mark mark);
QString icon(Mark mark); // the symbol name shown in buttons and menus
// The letter that picks the tool on the canvas (typed without Ctrl, Alt or Meta), if any.
std::optional<QString> shortcut(Mark mark);
// "Highlight (M): Select words to highlight them."
QString tooltip(Mark mark);

// The tool that makes an annotation of this PDF subtype; a Line is an arrow when it has an end
// style. None for any other subtype.
std::optional<Mark> markForAnnotationType(const QString& subtype, bool lineHasEndStyle);
std::optional<Mark> markForAnnotation(const pdf::Annotation& annotation);
// Whether the annotation is one of the person's marks as the Notes list shows them: not a link,
// a form field, a pop-up or a reply.
bool isListedMark(const pdf::Annotation& annotation);

inline size_t qHash(Mark mark, size_t seed = 0) noexcept
{
    return ::qHash(static_cast<int>(mark), seed);
}

} // namespace parvel
