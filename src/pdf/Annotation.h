#pragma once

#include "pdf/Geometry.h"
#include "pdf/Page.h"

#include <QColor>
#include <QDateTime>
#include <QHashFunctions>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QString>
#include <QUrl>

#include <optional>
#include <utility>

namespace parvel::pdf {

enum class AnnotationType {
    Other, // any subtype this layer has no name for; subtype() still tells it
    Text,
    Link,
    FreeText,
    Line,
    Square,
    Circle,
    Polygon,
    PolyLine,
    Highlight,
    Underline,
    Squiggly,
    StrikeOut,
    Stamp,
    Ink,
    Popup,
    Widget,
    Redact,
};

// The PDF subtype name ("Highlight", "FreeText", ...); empty for Other.
QString subtypeName(AnnotationType type);

enum class LineEnding { None, ClosedArrow, OpenArrow, Other };

enum class TextAlignment { Left, Center, Right }; // the /Q values 0, 1 and 2

struct Border {
    enum class Style { Solid, Dashed, Beveled, Inset, Underline };
    double width = 1;
    Style style = Style::Solid;
    QList<double> dash; // only meaningful with Style::Dashed
    bool operator==(const Border&) const = default;
};

// Where a link leads: a web address, or a page of the same document with an optional point.
struct LinkTarget {
    QUrl url;
    int pageIndex = -1;            // -1: no page (or the destination could not be resolved)
    std::optional<QPointF> point;  // user space of the target page
};

// A handle to one annotation of a page. It refers to the annotation by its object number and
// checks on every call that the annotation is still listed in its page's /Annots and that the
// page is still in its document, so a handle kept after a removal, an undo or a page swap
// never reaches freed MuPDF data: calls on a stale handle throw Error (Kind::Stale), and
// isValid() says so beforehand. A removed annotation put back with insertAnnotation() makes
// its old handles valid again (same object).
//
// Geometry is PDF user space of the page (lower-left origin, y up). Setters regenerate the
// appearance stream so that other readers draw the annotation as this program does.
class Annotation {
public:
    Annotation() = default;

    bool isNull() const { return m_page.isNull(); }
    bool isValid() const;
    bool operator==(const Annotation& other) const
    {
        return m_page == other.m_page && m_num == other.m_num;
    }

    const Page& page() const { return m_page; }
    int objectNumber() const { return m_num; }

    AnnotationType type() const;
    QString subtype() const;

    QRectF bounds() const;
    // Moving Line, Ink, polygon and text-markup annotations moves their points with the
    // bounds' origin, the way those points are kept relative to the bounds elsewhere.
    void setBounds(const QRectF& bounds);

    // The colour (/C) with the annotation's opacity (/CA) as alpha; none when /C is absent or
    // empty. For a FreeText annotation this is its background.
    std::optional<QColor> color() const;
    void setColor(const std::optional<QColor>& color);
    std::optional<QColor> interiorColor() const;
    void setInteriorColor(const std::optional<QColor>& color);

    std::optional<QString> contents() const;
    void setContents(const std::optional<QString>& text);

    std::optional<Border> border() const; // none when the annotation has neither /BS nor /Border
    void setBorder(const std::optional<Border>& border);

    std::optional<QString> author() const; // /T
    void setAuthor(const std::optional<QString>& author);
    std::optional<QDateTime> modificationDate() const; // /M
    void setModificationDate(const std::optional<QDateTime>& date);

    bool isHidden() const; // the Hidden flag of /F
    void setHidden(bool hidden);

    // Raw keys of the annotation dictionary. Keys are given without the slash.
    bool hasKey(const QByteArray& key) const;
    std::optional<QString> stringValue(const QByteArray& key) const; // a name or a string
    void setName(const QByteArray& key, const QString& value);
    void setString(const QByteArray& key, const QString& value);
    void removeKey(const QByteArray& key);
    // /IRT: the annotation this one replies to (a null handle when absent or not an annotation
    // of the same page list).
    Annotation inReplyTo() const;
    void setInReplyTo(const Annotation& parent);
    // The program's own kind of annotation (signatures, measurements...), kept in a private key.
    QString marker() const;
    void setMarker(const QString& marker);

    // Text markup (Highlight, Underline, StrikeOut, Squiggly): one rectangle per quadrilateral.
    QList<QRectF> quadRects() const;
    void setQuadRects(const QList<QRectF>& rects);

    // Ink: strokes of points.
    QList<QList<QPointF>> inkPaths() const;
    void setInkPaths(const QList<QList<QPointF>>& paths);

    // Line: its end points and end styles.
    std::pair<QPointF, QPointF> linePoints() const;
    void setLinePoints(const QPointF& start, const QPointF& end);
    LineEnding startLineStyle() const;
    LineEnding endLineStyle() const;
    void setLineStyles(LineEnding start, LineEnding end);

    // FreeText: the font (family and size in points), its colour (through /DA) and /Q.
    // MuPDF draws free text only with the standard fonts, so the appearance uses Helvetica,
    // Times or Courier, whichever is closest to the family; the family asked for is kept.
    QString fontFamily() const;
    double fontSize() const;
    QColor fontColor() const;
    void setFont(const QString& family, double size);
    void setFontColor(const QColor& color);
    TextAlignment alignment() const;
    void setAlignment(TextAlignment alignment);

    // Text notes: the icon (/Name), e.g. "Comment" or "Note".
    QString iconName() const;
    void setIconName(const QString& name);

    // Link annotations.
    LinkTarget linkTarget() const;

    // Popup annotations: the annotation they belong to.
    Annotation popupParent() const;

    // For the other files of this layer.
    Annotation(Page page, int num) : m_page(std::move(page)), m_num(num) {}

private:
    Page m_page;
    int m_num = 0;
};

// For QHash and QSet: annotations are equal when they are the same object of the same page.
size_t qHash(const Annotation& a, size_t seed = 0);

// While one lives on a thread, the annotations written on that thread get their appearance once,
// when the outermost batch finishes, instead of after every write: making a mark takes several
// writes, and each appearance loads the page with all its annotations anew.
class AppearanceBatch {
public:
    AppearanceBatch();
    // Makes what is still owed, dropping errors; call finish() to see them.
    ~AppearanceBatch();
    AppearanceBatch(const AppearanceBatch&) = delete;
    AppearanceBatch& operator=(const AppearanceBatch&) = delete;
    // Makes the appearances owed now (the outermost batch only). Throws Error.
    void finish();

private:
    bool m_finished = false;
};

// The page's annotations in drawing order (the last one is drawn on top), all kinds included.
QList<Annotation> annotations(const Page& page);

// Adds a new annotation on top of the page. Markup annotations get the bounds as their one
// quadrilateral, lines run from the lower-left to the upper-right corner of the bounds; set
// the rest with the setters.
Annotation addAnnotation(const Page& page, AnnotationType type, const QRectF& bounds);
// A stamp that shows the picture scaled into the bounds.
Annotation addImageStamp(const Page& page, const QRectF& bounds, const QImage& image);
// Links with no visible border.
Annotation addLink(const Page& page, const QRectF& bounds, const QUrl& url);
Annotation addLink(const Page& page, const QRectF& bounds, const Page& target,
                   std::optional<QPointF> point = {});

// Takes the annotation (and its popup) off its page. The annotation object stays in the
// document, so insertAnnotation() can put the very same annotation back (undo).
void removeAnnotation(const Annotation& annotation);
// Puts a removed annotation back on its page at `index` of the drawing order (-1: on top).
void insertAnnotation(const Annotation& annotation, int index = -1);
// Moves the annotation to `index` of its page's drawing order (-1 or past the end: on top).
void moveAnnotation(const Annotation& annotation, int index);

// A picture of the annotation's appearance alone, `scale` pixels per point, upright as its
// page shows it (rotation included), on a transparent background. A hidden annotation is
// drawn too. The picture covers the annotation's bounds on the page as displayed.
QImage renderAnnotation(const Annotation& annotation, double scale);

// The picture a stamp shows, at the pixels stored in the file (its soft mask as alpha): the
// first image of its appearance. A null image when the appearance draws no picture.
QImage stampPicture(const Annotation& annotation);

// A full copy (dictionary and appearance) added on top of `target`, which may belong to
// another document. The copy replies to nobody across documents and has no popup. A copy
// that must outlive its source (a clipboard) can be kept on a page of a document of its own.
Annotation copyAnnotation(const Annotation& source, const Page& target);

} // namespace parvel::pdf
