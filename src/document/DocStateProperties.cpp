/*
 * Changes the properties of annotations and keeps each change undoable. The setters check their
 * values and pass a small change to editAnnotation, which captures a Snapshot, applies the change,
 * registers the snapshot for undo and reports the page as changed. Undo puts the snapshot back
 * through editAnnotation too, which is how redo comes about. A signature whose bounds change is
 * replaced by a new annotation instead. The remaining code handles the colour of the current mark,
 * the review state and the list of fonts on offer.
 */
#include "document/DocState.h"
#include "document/UndoManager.h"

#include <QDateTime>
#include <QFontDatabase>
#include <QThread>

#include <algorithm>
#include <cmath>

namespace parvel {

// May hold an empty function; editAnnotation then makes the new signature from a rendering of the
// old one.
DocState::SignatureRedraw& signatureRedraw();

namespace {

// Far beyond any page (the largest PDF page is 14 400 points wide); anything larger is a
// fault of the caller, not a place on a page.
constexpr double kMaxCoordinate = 100000.0;
// Above this a width is refused outright, while 50, say, is accepted and brought down to
// kHighestLineWidth. kMaxFontSize relates to kHighestFontSize in the same way.
constexpr double kMaxLineWidth = 1000.0;
constexpr double kMaxFontSize = 1000.0;
// The least width or height a resize gives, so that zero or negative input can't collapse an
// annotation or turn it inside out.
constexpr double kMinSize = 4.0;
// What the inspector's steppers offer; a width or size from elsewhere is brought into range.
constexpr double kLowestLineWidth = 0.5;
constexpr double kHighestLineWidth = 20.0;
constexpr double kLowestFontSize = 6.0;
constexpr double kHighestFontSize = 96.0;
// Highlights get this opacity whatever alpha the chosen colour has, so the text under them stays
// readable.
constexpr double kHighlightAlpha = 0.55;

bool sane(double value)
{
    return std::isfinite(value) && std::abs(value) <= kMaxCoordinate;
}

// The far edges are checked as well as the parts: x = 90000 and width = 20000 each pass, but the
// right edge at 110000 doesn't. An empty rectangle passes, a negative size doesn't.
bool sane(const QRectF& rect)
{
    return sane(rect.x()) && sane(rect.y()) && sane(rect.width()) && sane(rect.height())
           && rect.width() >= 0 && rect.height() >= 0 && sane(rect.right())
           && sane(rect.bottom());
}

bool sane(const QPointF& point)
{
    return sane(point.x()) && sane(point.y());
}

// The marker decides, not the annotation type, so a replacement has to be given the marker again.
bool isSignature(const pdf::Annotation& annotation)
{
    return annotation.marker() == DocState::signatureMarker();
}

QFont makeFont(const QString& family, double size)
{
    QFont font(family);
    font.setPointSizeF(size);
    return font;
}

bool isType(const pdf::Annotation& annotation, pdf::AnnotationType type)
{
    return annotation.type() == type;
}

} // namespace

const QString& DocState::signatureMarker()
{
    static const QString marker = QStringLiteral("signature");
    return marker;
}

// Font fields are filled only for free text and line fields only for lines; for other types they
// keep their defaults, and putSnapshot skips them by the same type tests.
DocState::Snapshot DocState::Snapshot::capture(const pdf::Annotation& annotation)
{
    Snapshot snapshot;
    snapshot.bounds = annotation.bounds();
    snapshot.color = annotation.color();
    snapshot.contents = annotation.contents();
    snapshot.border = annotation.border();
    // A missing border counts as width 1 here, but the border field stays empty, and that is the
    // one putSnapshot restores.
    snapshot.width = snapshot.border ? snapshot.border->width : 1.0;
    if (isType(annotation, pdf::AnnotationType::FreeText)) {
        snapshot.font = makeFont(annotation.fontFamily(), annotation.fontSize());
        snapshot.fontColor = annotation.fontColor();
        snapshot.alignment = annotation.alignment();
    }
    snapshot.interiorColor = annotation.interiorColor();
    if (isType(annotation, pdf::AnnotationType::Line)) {
        snapshot.startLine = annotation.startLineStyle();
        snapshot.endLine = annotation.endLineStyle();
        snapshot.linePoints = annotation.linePoints();
    }
    // Kept as optional strings so that undo can tell a missing key from an empty value and remove
    // the key again.
    snapshot.state = annotation.stringValue("State");
    snapshot.stateModel = annotation.stringValue("StateModel");
    return snapshot;
}

namespace {

// Both value and presence must match before the key is left alone: a key that exists where the
// snapshot has none is removed.
void putRawString(pdf::Annotation& annotation, const QByteArray& key,
                  const std::optional<QString>& value)
{
    if (annotation.stringValue(key) == value && annotation.hasKey(key) == value.has_value())
        return;
    if (value)
        annotation.setString(key, *value);
    else
        annotation.removeKey(key);
}

// Puts every part of the snapshot on the annotation; parts that already match are left
// alone so that the annotation gains no keys it never had.
void putSnapshot(pdf::Annotation& annotation, const DocState::Snapshot& snapshot)
{
    // A line's rectangle follows from its points and ends, so those are put back instead.
    const bool line = annotation.type() == pdf::AnnotationType::Line && snapshot.linePoints;
    // For a line without recorded points the rectangle is all there is to restore, so it is
    // treated like any other shape.
    if (!line)
        annotation.setBounds(snapshot.bounds);
    if (annotation.color() != snapshot.color)
        annotation.setColor(snapshot.color);
    if (annotation.contents() != snapshot.contents)
        annotation.setContents(snapshot.contents);
    // A shape that had no border gets none back: a default one would draw a line the shape
    // never had.
    if (annotation.border() != snapshot.border)
        annotation.setBorder(snapshot.border);
    if (annotation.interiorColor() != snapshot.interiorColor)
        annotation.setInteriorColor(snapshot.interiorColor);
    if (annotation.type() == pdf::AnnotationType::FreeText) {
        if (snapshot.font)
            annotation.setFont(snapshot.font->family(), snapshot.font->pointSizeF());
        if (snapshot.fontColor)
            annotation.setFontColor(*snapshot.fontColor);
        if (annotation.alignment() != snapshot.alignment)
            annotation.setAlignment(snapshot.alignment);
    }
    if (annotation.type() == pdf::AnnotationType::Line) {
        if (annotation.startLineStyle() != snapshot.startLine
            || annotation.endLineStyle() != snapshot.endLine)
            annotation.setLineStyles(snapshot.startLine, snapshot.endLine);
        if (snapshot.linePoints && annotation.linePoints() != *snapshot.linePoints)
            annotation.setLinePoints(snapshot.linePoints->first, snapshot.linePoints->second);
    }
    putRawString(annotation, "State", snapshot.state);
    putRawString(annotation, "StateModel", snapshot.stateModel);
}

} // namespace

// Annotations are handles, so the change made through the local copy shows in the caller's
// annotation too. The bounds comparison below depends on this. An invalid annotation is ignored.
void DocState::editAnnotation(const pdf::Annotation& annotation,
                              const std::function<void(pdf::Annotation&)>& change)
{
    if (!annotation.isValid())
        return;
    // Has to come before the change, or undo would restore the new state.
    const Snapshot before = Snapshot::capture(annotation);
    pdf::Annotation target = annotation;
    change(target);

    const pdf::Page page = annotation.page();
    if (isSignature(annotation) && annotation.bounds() != before.bounds) {
        // A signature's picture cannot be resized in place: a new one takes its place.
        const QRectF bounds = target.bounds();
        // The old signature gets its former bounds back before it is drawn and removed, so its
        // picture is taken at the original size and undo brings it back where it was.
        target.setBounds(before.bounds);
        pdf::Annotation replacement;
        if (const SignatureRedraw& redraw = signatureRedraw()) {
            replacement = redraw(annotation, bounds);
        } else {
            replacement = pdf::addImageStamp(page, bounds, pdf::renderAnnotation(annotation, 4.0));
            replacement.setBounds(bounds);
        }
        // Without the marker the replacement would no longer count as a signature, and its next
        // resize would take the ordinary path.
        replacement.setMarker(signatureMarker());
        replacement.setContents(annotation.contents());
        // The group makes the removal and the addition a single undo step.
        auto group = UndoManager::group(m_undo, tr("Move"));
        removeAnnotation(annotation, page);
        addAnnotation(replacement, page, true);
        group.end();
        // The previous annotation has left the page, so the selection passes to its replacement.
        setSelected(replacement);
        return;
    }

    if (UndoManager* manager = m_undo) {
        // The snapshot is captured by value and outlives this call. Without an undo manager the
        // change still happens, but can't be undone.
        manager->registerUndo(this, [this, annotation, before] {
            if (QThread::currentThread() == thread())
                restoreSnapshot(annotation, before);
        });
    }
    annotationsChanged(page);
}

void DocState::restoreSnapshot(const pdf::Annotation& annotation, const Snapshot& snapshot)
{
    Q_ASSERT(QThread::currentThread() == thread());
    applyAnnotationState(annotation, snapshot);
}

// Goes through editAnnotation rather than calling putSnapshot directly, so the state being
// replaced is itself captured and registered.
void DocState::applyAnnotationState(const pdf::Annotation& annotation, const Snapshot& snapshot)
{
    editAnnotation(annotation, [&](pdf::Annotation& a) { putSnapshot(a, snapshot); });
}

// Text and bounds change in one edit, so one undo takes back both.
void DocState::setAnnotationText(const pdf::Annotation& annotation, const QString& text,
                                 const QRectF& bounds)
{
    if (!sane(bounds))
        return;
    editAnnotation(annotation, [&](pdf::Annotation& a) {
        a.setContents(text);
        a.setBounds(bounds);
    });
}

void DocState::setAnnotationContents(const pdf::Annotation& annotation, const QString& text)
{
    editAnnotation(annotation, [&](pdf::Annotation& a) { a.setContents(text); });
}

void DocState::setAnnotationColor(const pdf::Annotation& annotation, const QColor& color)
{
    editAnnotation(annotation, [&](pdf::Annotation& a) {
        // The type of the annotation decides about the opacity, not the mark chosen in the
        // toolbar.
        QColor applied = color;
        if (a.type() == pdf::AnnotationType::Highlight)
            applied.setAlphaF(kHighlightAlpha);
        a.setColor(applied);
    });
}

void DocState::setAnnotationLineWidth(const pdf::Annotation& annotation, qreal width)
{
    if (!std::isfinite(width) || width < 0 || width > kMaxLineWidth)
        return;
    editAnnotation(annotation, [&](pdf::Annotation& a) {
        // An annotation without a border gets a default one to carry the width. A width of 0
        // becomes 0.5 and 50 becomes 20.
        pdf::Border border = a.border().value_or(pdf::Border{});
        border.width = std::clamp(double(width), kLowestLineWidth, kHighestLineWidth);
        a.setBorder(border);
    });
}

// Only the end of the line changes; whatever style its start has is written back as it was.
void DocState::setArrowHead(const pdf::Annotation& annotation, bool on)
{
    editAnnotation(annotation, [&](pdf::Annotation& a) {
        a.setLineStyles(a.startLineStyle(),
                        on ? pdf::LineEnding::ClosedArrow : pdf::LineEnding::None);
    });
}

void DocState::setAnnotationFontSize(const pdf::Annotation& annotation, qreal size)
{
    if (!std::isfinite(size) || size <= 0 || size > kMaxFontSize)
        return;
    editAnnotation(annotation, [&](pdf::Annotation& a) {
        // Setting a size means setting the whole font, so the present family is passed along, or
        // Helvetica if there is none. Size 3 becomes 6 and 200 becomes 96, while 2000 was refused
        // above.
        const QString family = a.fontFamily();
        a.setFont(family.isEmpty() ? QStringLiteral("Helvetica") : family,
                  std::clamp(double(size), kLowestFontSize, kHighestFontSize));
    });
}

void DocState::setAnnotationFontStyle(const pdf::Annotation& annotation, const QString& family)
{
    editAnnotation(annotation, [&](pdf::Annotation& a) {
        if (!annotationFontFamilies().contains(family))
            return;
        // An annotation that reports no usable size gets 14 points with its new family.
        const double size = a.fontSize();
        a.setFont(family, size > 0 ? size : 14.0);
    });
}

void DocState::setAnnotationAlignment(const pdf::Annotation& annotation,
                                      pdf::TextAlignment alignment)
{
    editAnnotation(annotation, [&](pdf::Annotation& a) { a.setAlignment(alignment); });
}

void DocState::resizeAnnotation(const pdf::Annotation& annotation, qreal width)
{
    if (!sane(width))
        return;
    editAnnotation(annotation, [&](pdf::Annotation& a) {
        const QRectF old = a.bounds();
        const double newWidth = std::max(width, kMinSize);
        if (isSignature(a)) {
            // Keeps the picture's aspect ratio and the top edge (y grows upwards).
            const double height = newWidth * old.height() / std::max(1.0, old.width());
            a.setBounds(QRectF(old.x(), old.y() + old.height() - height, newWidth, height));
        } else {
            a.setBounds(QRectF(old.x(), old.y(), newWidth, old.height()));
        }
    });
}

void DocState::setAnnotationHeight(const pdf::Annotation& annotation, qreal height)
{
    if (!sane(height))
        return;
    editAnnotation(annotation, [&](pdf::Annotation& a) {
        const QRectF old = a.bounds();
        const double newHeight = std::max(height, kMinSize);
        // The lower edge moves and the top stays: y = 100 with height 40, set to 60, gives y = 80
        // and the top is still at 140.
        a.setBounds(QRectF(old.x(), old.y() + old.height() - newHeight, old.width(), newHeight));
    });
}

void DocState::setReviewState(const pdf::Annotation& annotation, bool done)
{
    if (!annotation.isValid())
        return;
    // Joins the edit of the annotation and the adding of the reply, which register separately,
    // into one undo step.
    auto group = UndoManager::group(m_undo);
    editAnnotation(annotation, [&](pdf::Annotation& a) { writeReviewState(a, done); });
    // Other readers read a review state from a hidden reply that carries it, so the state is
    // written that way too; undo takes both back at once.
    const pdf::Page page = annotation.page();
    pdf::Annotation mark = pdf::addAnnotation(page, pdf::AnnotationType::Text, annotation.bounds());
    mark.setInReplyTo(annotation);
    mark.setHidden(true);
    // The same function writes both states, so the annotation and its reply can't disagree.
    writeReviewState(mark, done);
    mark.setAuthor(authorName());
    mark.setModificationDate(QDateTime::currentDateTime());
    if (UndoManager* manager = m_undo) {
        // The reply is added to the page directly, so its removal is registered here by hand.
        manager->registerUndo(this, [this, mark, page] {
            if (QThread::currentThread() == thread())
                removeAnnotation(mark, page);
        });
    }
    group.end();
    // editAnnotation has already reported the page, but before the reply existed.
    annotationsChanged(page);
}

void DocState::setAnnotationBounds(const pdf::Annotation& annotation, const QRectF& bounds)
{
    if (!sane(bounds))
        return;
    editAnnotation(annotation, [&](pdf::Annotation& a) { a.setBounds(bounds); });
}

void DocState::setLineEnds(const pdf::Annotation& annotation, const QRectF& bounds,
                           const QPointF& start, const QPointF& end)
{
    if (!sane(bounds) || !sane(start) || !sane(end))
        return;
    editAnnotation(annotation, [&](pdf::Annotation& a) {
        a.setBounds(bounds);
        // The end points arrive relative to the corner (x, y) of the bounds and are stored in page
        // coordinates: with bounds at (100, 200), a start of (0, 10) becomes (100, 210).
        a.setLinePoints(bounds.topLeft() + start, bounds.topLeft() + end);
    });
}

void DocState::nudgeAnnotation(const pdf::Annotation& annotation, qreal dx, qreal dy)
{
    if (!sane(dx) || !sane(dy) || !annotation.isValid())
        return;
    // Two acceptable values can add up to one that isn't, so the moved rectangle is checked again.
    const QRectF moved = annotation.bounds().translated(dx, dy);
    if (!sane(moved))
        return;
    editAnnotation(annotation, [&](pdf::Annotation& a) { a.setBounds(moved); });
}

QColor DocState::colorForMark() const
{
    // A mark with no colour of its own yet is drawn in the system red.
    return m_colors.value(m_mark, systemRed());
}

void DocState::setColor(const QColor& color)
{
    QColor stored = color;
    if (m_mark == Mark::highlight)
        stored.setAlphaF(kHighlightAlpha);
    setColorEntry(m_mark, stored);
    // Passes on the colour as chosen, not the stored one: the selected annotation may be of
    // another type than the current mark, and setAnnotationColor sets the opacity by that type.
    if (m_selected)
        setAnnotationColor(*m_selected, color);
}

bool DocState::reviewState(const pdf::Annotation& annotation)
{
    // A missing state, or any other text, counts as not done.
    return annotation.stringValue("State") == QStringLiteral("Completed");
}

// Maps an installed family to the standard one it resembles, or to nothing if name and pitch don't
// agree. The fixed-pitch test comes first, so "DejaVu Sans Mono" becomes Courier, not Helvetica; a
// proportional font with "mono" in its name is turned down.
std::optional<QString> DocState::standardFamilyFor(const QString& family, bool fixedPitch)
{
    const QString f = family.toLower();
    const auto has = [&f](const char* word) { return f.contains(QLatin1String(word)); };
    if (has("courier") || has("mono"))
        return fixedPitch ? std::optional<QString>(QStringLiteral("Courier")) : std::nullopt;
    if (fixedPitch)
        return std::nullopt;
    // "Serif" counts only without "sans", so that a name such as "Microsoft Sans Serif" goes on to
    // Helvetica.
    if (has("times") || has("georgia") || has("garamond") || (has("serif") && !has("sans")))
        return QStringLiteral("Times");
    if (has("sans") || has("helvetica") || has("arial"))
        return QStringLiteral("Helvetica");
    return std::nullopt;
}

const QStringList& DocState::annotationFontFamilies()
{
    // Built on the first call and kept, so fonts installed later don't appear until the program
    // restarts. The three standard families lead the list, whatever is installed.
    static const QStringList families = [] {
        QStringList out = {QStringLiteral("Helvetica"), QStringLiteral("Times"),
                           QStringLiteral("Courier")};
        // On Linux the font database is fontconfig's catalogue of installed fonts.
        for (const QString& family : QFontDatabase::families(QFontDatabase::Latin)) {
            if (QFontDatabase::isPrivateFamily(family) || !QFontDatabase::isScalable(family) ||
                out.contains(family))
                continue;
            // The mapping serves only as a filter here: the list gets the family's own name, not
            // the standard one.
            if (standardFamilyFor(family, QFontDatabase::isFixedPitch(family)))
                out << family;
        }
        return out;
    }();
    return families;
}

} // namespace parvel
