#pragma once

#include "pdf/Geometry.h"
#include "pdf/Page.h"

#include <QList>
#include <QPointF>
#include <QString>

#include <memory>

namespace parvel::pdf {

// One character of a page's text (a code point; a ligature comes out as its letters).
struct TextChar {
    char32_t unicode = 0;
    QRectF rect;        // user space
    int line = 0;       // index into TextPage::lines()
    int offset = 0;     // position of the character in TextPage::text()
    QString text() const { return QString::fromUcs4(&unicode, 1); }
};

struct TextLine {
    QRectF rect;        // user space, the union of its characters
    int firstChar = 0;
    int charCount = 0;
    QPointF direction;  // the writing direction in user space (unit vector)
};

struct TextWord {
    QString text;
    QRectF rect;
    int firstChar = 0;
    int charCount = 0;
};

// The structured text of a page (its content, not its annotations) in reading order, with
// every rectangle in PDF user space: MuPDF's device space (y down, rotated) is converted when
// the page is read, here and nowhere else. A TextPage is an immutable snapshot; load() returns
// a cached one while the document is unchanged.
class TextPage {
public:
    TextPage() = default;
    static TextPage load(const Page& page);
    // The page's reading when one made since its last change is at hand (a worker read it);
    // null otherwise. Never decodes the page, so the window's thread may ask. Throws nothing.
    static TextPage ifRead(const Page& page);

    bool isNull() const { return !d; }
    Page page() const;

    // The text, lines separated by "\n".
    QString text() const;
    const QList<TextChar>& chars() const;
    const QList<TextLine>& lines() const;
    const QList<TextWord>& words() const;

    // The text of characters [from, to), with "\n" where a line ends inside the range.
    QString textOf(int from, int to) const;
    // One rectangle per line for characters [from, to), in line order; empty parts left out.
    QList<QRectF> lineRects(int from, int to) const;

    // The character under a point, or -1. With `nearest`, the closest character instead.
    int charAt(const QPointF& point, bool nearest = false) const;
    // The caret position (0..chars().size()) closest to a point: before or after the nearest
    // character, by which half of it the point lies in along its line.
    int caretAt(const QPointF& point) const;
    int wordAt(const QPointF& point) const; // index into words(), or -1
    int lineAt(const QPointF& point) const; // index into lines(), or -1
    // Indexes of the characters whose centre lies in the rectangle, ascending.
    QList<int> charsIn(const QRectF& rect) const;
    // The character whose text starts at or covers a text() offset (-1 for a line break).
    int charAtOffset(int offset) const;

    struct Data;
    explicit TextPage(std::shared_ptr<const Data> data) : d(std::move(data)) {}

private:
    std::shared_ptr<const Data> d;
};

} // namespace parvel::pdf
