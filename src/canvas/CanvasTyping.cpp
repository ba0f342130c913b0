// The canvas's inline text editor, the area, placement and measuring tools, its keys and its
// zooming.

#include "canvas/CanvasView.h"
#include "canvas/Totals.h"
#include "document/StampChoice.h"

#include "document/DocState.h"
#include "document/UndoManager.h"
#include "platform/Failure.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

#include <QFontMetricsF>
#include <QKeyEvent>
#include <QNativeGestureEvent>
#include <QScrollBar>
#include <QTextDocument>
#include <QWheelEvent>

#include <cmath>

namespace parvel {

namespace {

// Text measured in page points: a paint device of 72 dots per inch makes a point one unit.
QFontMetricsF pointMetrics(const QFont& font)
{
    // The one-pixel image exists only for its resolution and is built once. 72 / 0.0254 is 2834.6,
    // rounded to 2835 dots per metre, which is 72 dots per inch again.
    static const QImage device = [] {
        QImage image(1, 1, QImage::Format_ARGB32);
        image.setDotsPerMeterX(qRound(72 / 0.0254));
        image.setDotsPerMeterY(qRound(72 / 0.0254));
        return image;
    }();
    return QFontMetricsF(font, &device);
}

QFont pointFont(const QString& family, double size)
{
    QFont font(family);
    font.setPointSizeF(size);
    return font;
}

CanvasView::StampImages& stampSource()
{
    static CanvasView::StampImages source;
    return source;
}

} // namespace

// ---- the inline editor

QRectF CanvasView::fitTextBox(const QRectF& bounds, const QString& text, const QString& family,
                              double size)
{
    // Wrapping uses at least 60 points less a 4 point inset, though the returned box keeps the
    // width it was given. The height is the measured one rounded up plus 0.6 of the font size: at
    // size 14, a measured 33.2 gives 34 + 8.4 = 42.4.
    const QFont font = pointFont(family, size);
    const double w = std::max(60.0, bounds.width()) - 4;
    const QRectF measured =
        pointMetrics(font).boundingRect(QRectF(0, 0, w, 10000), Qt::TextWordWrap, text);
    const double h = std::ceil(measured.height()) + size * 0.6;
    // Page space has y up: the top edge is the larger y and stays; the box grows downward.
    return QRectF(bounds.left(), bounds.bottom() - h, bounds.width(), h);
}

QFont CanvasView::editorFont(const QString& family, double size) const
{
    // The editor shows the text as large as the page does: `size` page points are
    // size × scale view pixels.
    QFont font(family);
    // At size 12, scale 1.5 and 96 dots per inch this gives 12 × 1.5 × 72 / 96 = 13.5 points,
    // which is 18 pixels. The floor of 1 is there because Qt rejects point sizes of zero or less.
    font.setPointSizeF(std::max(1.0, size * scaleFactor() * 72.0 / logicalDpiY()));
    return font;
}

// Overwrites m_editor and its anchor without closing an earlier editor, so newTextBox and
// editTextBox call finishEditor first. They also record what is being edited beforehand, because
// syncTyping at the end notifies listeners who may ask editorPending.
void CanvasView::openEditor(const QRectF& pageRect, int pageIndex, const QString& text,
                            const QString& family, double size, const QColor& color)
{
    auto* editor = new QTextEdit(viewport());
    editor->setObjectName(QStringLiteral("inlineEditor"));
    editor->setAcceptRichText(false);
    editor->setFrameShape(QFrame::NoFrame);
    editor->setLineWrapMode(QTextEdit::WidgetWidth);
    editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    editor->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    editor->document()->setDocumentMargin(1);
    editor->setUndoRedoEnabled(true);
    editor->setFont(editorFont(family, size));
    // The text is set before textChanged is connected, so filling the editor does not count as
    // typing.
    editor->setPlainText(text);
    const QColor accent = palette().color(QPalette::Highlight);
    editor->setStyleSheet(QStringLiteral("QTextEdit { background: white; color: %1; "
                                         "border: 1.5px solid %2; border-radius: 3px; }")
                              .arg(color.name(), accent.name()));
    // The filter is what turns Escape and a loss of focus into finishEditor.
    editor->installEventFilter(this);
    // The editor grows downward with what is typed, as the box will.
    connect(editor, &QTextEdit::textChanged, this, &CanvasView::followEditor);
    connect(editor, &QTextEdit::textChanged, this, [this] {
        if (m_state)
            PendingInput::of(*m_state).notify();
    });
    m_editor = editor;
    // The anchor keeps the rectangle in page points, so the frame can be worked out again after
    // scrolling or zooming, and the opening text, so a change can be recognised. It has to be set
    // before followEditor, which returns at once without it.
    m_editorAnchor = EditorAnchor{pageIndex, pageRect, scaleFactor(), family, size, text};
    followEditor();
    editor->show();
    editor->setFocus(Qt::OtherFocusReason);
    editor->moveCursor(QTextCursor::End);
    syncTyping();
}

// Places the editor over its page rectangle. It starts from the anchor each time and not from the
// current geometry, so the frame shrinks again when lines are deleted, but not below the page
// rectangle's own height.
void CanvasView::followEditor()
{
    if (!m_editor || !m_editorAnchor)
        return;
    EditorAnchor& anchor = *m_editorAnchor;
    // The font is set again only when the scale has changed by more than 0.1 percent: 1.0 to
    // 1.0005 leaves it alone, 1.0 to 1.01 does not. The 0.01 floor keeps the division away from
    // zero.
    if (std::abs(scaleFactor() / std::max(0.01, anchor.scale) - 1) > 0.001) {
        m_editor->setFont(editorFont(anchor.family, anchor.size));
        anchor.scale = scaleFactor();
    }
    // The frame is two pixels larger than the box on each side, in view pixels at any zoom.
    QRect frame =
        convertRectFromPage(anchor.rect, anchor.page).adjusted(-2, -2, 2, 2).toAlignedRect();
    // The document's size is already in view pixels, because its font was scaled by editorFont.
    const int needed = int(std::ceil(m_editor->document()->size().height())) + 4;
    if (needed > frame.height())
        frame.setHeight(needed);
    m_editor->setGeometry(frame);
}

// Derives the typing flag from m_editor, so it has to be called after that pointer has been set or
// cleared.
void CanvasView::syncTyping()
{
    if (m_state) {
        m_state->setTyping(m_editor != nullptr);
        PendingInput::of(*m_state).notify();
    }
}

bool CanvasView::editorPending() const
{
    if (!m_editor || !m_editorAnchor)
        return false;
    const QString text = m_editor->toPlainText();
    // A new box or new text with nothing in it would add nothing.
    if (m_newBox || m_newTextAt)
        return !text.trimmed().isEmpty();
    // For existing text any difference counts, so emptying a box that had text is pending too.
    return text != m_editorAnchor->opened;
}

// Returns the failure message when the text could not be kept. An empty result means there was no
// failure, which includes having no editor open and an autosave that left the editor alone.
std::optional<QString> CanvasView::commitEditor(PendingInput::Why why)
{
    if (!m_editor)
        return std::nullopt;
    // An autosave leaves the text the person is typing right now in its editor.
    if (why == PendingInput::Why::autosave && m_editor->hasFocus() && isActiveWindow())
        return std::nullopt;
    return finishEditor(false);
}

void CanvasView::newTextBox(int pageIndex, const QPointF& p)
{
    if (!m_state || !page(pageIndex))
        return;
    // This comes before m_newBox is set, because finishEditor clears that member.
    finishEditor(false);
    const double s = m_state->fontSize();
    // The box is set around the click so that the first line falls near it. At size 14 and a click
    // at y = 500 it runs from 477.6 to 502.8, so its top edge lies 2.8 points above the click.
    const QRectF bounds(p.x(), p.y() - 1.6 * s, 220, 1.8 * s);
    m_newBox = NewBox{pageIndex, bounds, m_state->colorForMark(), s};
    openEditor(bounds, pageIndex, QString(), QStringLiteral("Helvetica"), s, m_newBox->color);
}

void CanvasView::editTextBox(const pdf::Annotation& a)
{
    // An annotation that is no longer valid, or whose page this view does not find, opens nothing.
    const int index = a.isValid() ? indexOfPage(a.page()) : -1;
    if (index < 0)
        return;
    finishEditor(false);
    try {
        // finishEditor uses the same fallbacks, Helvetica and 14, so the box is measured with the
        // font the editor showed.
        const QString family =
            a.fontFamily().isEmpty() ? QStringLiteral("Helvetica") : a.fontFamily();
        const double size = a.fontSize() > 0 ? a.fontSize() : 14;
        m_editing = a;
        // Only the editor shows the text while it is typed; the document is not touched.
        setHiddenAnnotation(a);
        openEditor(a.bounds(), index, a.contents().value_or(QString()), family, size,
                   a.fontColor());
    } catch (const Failure& e) {
        // Reading the annotation may throw after it was hidden, so both steps are taken back and
        // the text shows on the page again.
        m_editing.reset();
        setHiddenAnnotation({});
        if (m_state)
            m_state->setEditMessage(e.message());
    }
}

// Closes the editor and, unless cancelled, writes its text to the document. All editing members
// are moved into locals and cleared first, so a call that comes back in during the write finds no
// edit in progress. The text then goes to the first target that is set: a paragraph, new text, a
// new box, or an existing annotation. Only failures caught here are returned.
std::optional<QString> CanvasView::finishEditor(bool cancel)
{
    if (!m_editor)
        return std::nullopt;
    // Cleared before the view goes, so that the focus it loses on the way finds no editor.
    QTextEdit* editor = m_editor;
    m_editor = nullptr;
    const std::optional<EditorAnchor> anchor = m_editorAnchor;
    m_editorAnchor.reset();
    syncTyping();
    const QString text = editor->toPlainText();
    editor->removeEventFilter(this);
    // Without its signals and filter the editor can no longer call back while it is hidden. It is
    // deleted later and not at once, because eventFilter calls this method while the editor's own
    // event is still being delivered.
    disconnect(editor, nullptr, this, nullptr);
    editor->hide();
    editor->deleteLater();
    // The canvas takes the focus only if it has it already, if nothing has it, or if the editor
    // still does. A field the person has just clicked keeps it.
    if (hasFocus() || !window()->focusWidget() || window()->focusWidget() == editor)
        setFocus(Qt::OtherFocusReason);

    const std::optional<NewBox> box = m_newBox;
    m_newBox.reset();
    const std::optional<pdf::Annotation> a = m_editing;
    m_editing.reset();
    const std::optional<TextBlock> block = m_editingBlock;
    m_editingBlock.reset();
    const std::optional<std::pair<int, QPointF>> newText = m_newTextAt;
    m_newTextAt.reset();
    if (a)
        setHiddenAnnotation({});
    viewport()->update();
    // Cancelling leaves only here, after the cleanup, so the hidden annotation is shown again in
    // that case too.
    if (!m_state || cancel || !anchor)
        return std::nullopt;
    if (block) {
        // Only a changed paragraph is rewritten; the engine reports its own failures. A changed
        // amount may offer the new total of its column afterwards.
        if (text != block->text)
            updateTotalOfBlock(*this, *block, text);
        return std::nullopt;
    }
    if (newText) {
        if (text.trimmed().isEmpty() || !page(newText->first))
            return std::nullopt;
        // The text's top edge is the point clicked; its size and width are the editor's own.
        NewText added;
        added.x = newText->second.x();
        added.top = newText->second.y();
        added.width = std::max(60.0, anchor->rect.width());
        added.text = text;
        // The anchor holds the size the editor was opened with, and 12 stands in when that is zero
        // or less.
        added.size = anchor->size > 0 ? anchor->size : 12;
        added.color = {0, 0, 0};
        added.family = QStringLiteral("sans");
        added.align = QStringLiteral("left");
        m_state->addText(newText->first, added);
        return std::nullopt;
    }
    try {
        if (box) {
            // A new box joins the document only with something in it: one step, no empty box.
            const pdf::Page page = this->page(box->page);
            if (text.trimmed().isEmpty() || !page)
                return std::nullopt;
            UndoManager::Group group = UndoManager::group(m_state->undo());
            // The box is measured again from the final text, because the editor grew only on
            // screen and box->bounds still has the height it was opened with.
            const QRectF bounds =
                fitTextBox(box->bounds, text, QStringLiteral("Helvetica"), box->size);
            pdf::Annotation made = pdf::addAnnotation(page, pdf::AnnotationType::FreeText, bounds);
            made.setFont(QStringLiteral("Helvetica"), box->size);
            made.setFontColor(box->color);
            made.setColor(std::nullopt);
            made.setBorder(pdf::Border{0, pdf::Border::Style::Solid, {}});
            made.setContents(text);
            m_state->addAnnotation(made, page, true);
            return std::nullopt;
        }
        // The annotation may have been removed while its editor was open.
        if (!a || !a->isValid())
            return std::nullopt;
        const std::optional<QString> contents = a->contents();
        // A box that held nothing and still holds nothing is removed. Clearing a box that had text
        // does not come in here: it goes on to setAnnotationText with the new, blank text.
        if (text.trimmed().isEmpty() && (!contents || contents->isEmpty())) {
            m_state->removeAnnotation(*a, a->page());
            return std::nullopt;
        }
        const QString family =
            a->fontFamily().isEmpty() ? QStringLiteral("Helvetica") : a->fontFamily();
        const double size = a->fontSize() > 0 ? a->fontSize() : 14;
        const QRectF bounds = fitTextBox(a->bounds(), text, family, size);
        // The file keeps coordinates as decimals: a box that already fits may differ in the
        // last digits.
        const QRectF old = a->bounds();
        // fitTextBox keeps the left edge, the width and the upper edge, so the top and height
        // values are enough to see a change. A height of 42.396 against 42.4 counts as equal,
        // while 42.4 against 59.4 does not.
        const bool moved = std::abs(bounds.top() - old.top()) > 0.01 ||
                           std::abs(bounds.height() - old.height()) > 0.01;
        if (contents != text || moved)
            m_state->setAnnotationText(*a, text, bounds);
    } catch (const Failure& e) {
        m_state->setEditMessage(e.message());
        return e.message();
    }
    return std::nullopt;
}

bool CanvasView::eventFilter(QObject* watched, QEvent* event)
{
    if (m_editor && watched == m_editor) {
        if (event->type() == QEvent::KeyPress &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            // Escape discards the text and is consumed here, so neither the editor nor the canvas
            // sees it.
            finishEditor(true);
            return true;
        }
        if (event->type() == QEvent::FocusOut) {
            // Focus moving to another window (a menu, a dialog) keeps the editor open.
            const auto reason = static_cast<QFocusEvent*>(event)->reason();
            // Any other loss of focus keeps the text. The event itself still goes on to the base
            // class.
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
                finishEditor(false);
        }
    }
    return PageView::eventFilter(watched, event);
}

// ---- area, placement and measuring tools

void CanvasView::commitArea(const MarkResult& result, int pageIndex)
{
    const pdf::Page page = this->page(pageIndex);
    if (!m_state || !page)
        return;
    // A drag too small for its tool is handled in one of two ways: links and fields treat it as a
    // click and use a default size, while crop and white-out ignore it. Being too small in one
    // direction is enough.
    const QRectF r = result.bounds;
    const QPointF start = result.start;
    switch (result.mark) {
    // The default link area is 80 by 16 points, centred on the start: a click at (100, 200) covers
    // x 60 to 140 and y 192 to 208. It is only stored as pending while the link sheet is
    // requested.
    case Mark::link: {
        const QRectF rect =
            r.width() < 6 || r.height() < 6 ? QRectF(start.x() - 40, start.y() - 8, 80, 16) : r;
        m_state->setPendingLink(DocState::PendingLink{page, rect});
        m_state->setShowLinkSheet(true);
        return;
    }
    case Mark::field: {
        // Below 8 points a checkbox becomes a 14 point square centred on the click. Other kinds
        // become 180 by 22, starting at the click and centred on its height.
        QRectF rect = r;
        if (r.width() < 8 || r.height() < 8)
            rect = m_state->fieldKind() == FieldKind::checkbox
                       ? QRectF(start.x() - 7, start.y() - 7, 14, 14)
                       : QRectF(start.x(), start.y() - 11, 180, 22);
        m_state->addFormField(page, std::nullopt, rect);
        return;
    }
    // The area is only recorded as pending here; the page is not changed.
    case Mark::crop:
        if (r.width() > 20 && r.height() > 20)
            m_state->setPendingCrop(DocState::PageArea{pageIndex, r});
        return;
    case Mark::whiteout:
        // The page is rewritten in the background; the state reports how it went.
        if (r.width() > 2 && r.height() > 2)
            m_state->whiteOutArea(pageIndex, r, tr("White-out"));
        return;
    default:
        return;
    }
}

// Here x is the middle of the label and y its lower edge. The label is made on the page but not
// yet handed to the state, which is left to the caller.
pdf::Annotation CanvasView::measureLabelAnnotation(const pdf::Page& page, const QString& text,
                                                   double x, double y)
{
    QFont font = pointFont(QStringLiteral("Helvetica"), 9);
    font.setWeight(QFont::DemiBold);
    // The extra 10 points leave 5 on either side of the text. An advance of 42 gives a width of
    // 52, so a label at x = 300 starts at 274.
    const double w = pointMetrics(font).horizontalAdvance(text) + 10;
    pdf::Annotation label =
        pdf::addAnnotation(page, pdf::AnnotationType::FreeText, QRectF(x - w / 2, y, w, 14));
    label.setFont(QStringLiteral("Helvetica"), 9);
    label.setFontColor(measureColor());
    QColor background(Qt::white);
    background.setAlphaF(0.9f);
    label.setColor(background);
    label.setAlignment(pdf::TextAlignment::Center);
    label.setBorder(pdf::Border{0, pdf::Border::Style::Solid, {}});
    label.setContents(text);
    return label;
}

void CanvasView::commitMeasure(const MarkResult& result, const pdf::Page& page)
{
    if (!m_state || !page)
        return;
    // The shape and its label share one group, so a single undo removes both.
    UndoManager::Group group = UndoManager::group(m_state->undo(), tr("Measure"));
    const ShapeLook& s = result.shape;
    pdf::Annotation shape = pdf::addAnnotation(
        page, s.kind == u"Line" ? pdf::AnnotationType::Line : pdf::AnnotationType::Square,
        s.bounds);
    shape.setBorder(s.border);
    if (s.kind == u"Line") {
        shape.setLinePoints(s.start, s.end);
        shape.setLineStyles(s.startStyle, s.endStyle);
    }
    shape.setInteriorColor(s.interior);
    shape.setColor(s.color);
    shape.setContents(result.contents);
    m_state->addAnnotation(shape, page, false);
    if (s.kind == u"Line") {
        // The label sits 4 points above the middle of the line: from (100, 100) to (200, 140) the
        // middle is (150, 120) and the label starts at y = 124.
        const QPointF mid = (s.start + s.end) / 2;
        m_state->addAnnotation(measureLabelAnnotation(page, result.contents, mid.x(), mid.y() + 4),
                               page, false);
    } else {
        const QRectF r = s.bounds;
        // The label takes the area in square page points, 5000 for a 100 by 50 rectangle, while
        // the shape's own contents stay as result.contents.
        const QString area = m_state->measureLabel(true, r.width() * r.height());
        m_state->addAnnotation(measureLabelAnnotation(page, area, r.center().x(), r.center().y()),
                               page, false);
    }
}

// The source is shared by every canvas, and a later call replaces it.
void CanvasView::setStampImages(StampImages source)
{
    stampSource() = std::move(source);
}

QList<std::pair<QString, QImage>> CanvasView::allStampImages()
{
    // The source is asked again on each call, so the list is not cached here.
    return stampSource() ? stampSource()() : QList<std::pair<QString, QImage>>();
}

CanvasView::SignaturePlacement& signaturePlacement()
{
    static CanvasView::SignaturePlacement placement;
    return placement;
}

void CanvasView::setSignaturePlacement(SignaturePlacement placement)
{
    signaturePlacement() = std::move(placement);
}

void CanvasView::placeImage(int pageIndex, const QPointF& p)
{
    const pdf::Page page = this->page(pageIndex);
    if (!m_state || !page)
        return;
    const bool stamp = currentMark() == Mark::stamp;
    QImage image = m_state->signature();
    // The Stamp tool places the stamp chosen last, never a signature picked for the Sign tool.
    if (stamp && !isChosenStamp(*m_state, image))
        image = QImage();
    // The Stamp tool with nothing chosen takes the first stamp; it is placed, never kept as
    // the person's signature.
    if (image.isNull() && stamp && stampSource()) {
        const QList<std::pair<QString, QImage>> stamps = stampSource()();
        if (!stamps.isEmpty())
            image = stamps.first().second;
    }
    // The Sign tool gets a second chance from the saved signature, which is why the state is read
    // again after takeSavedSignature. If there is still no picture, the request is raised in the
    // state and nothing is placed.
    if (image.isNull()) {
        if (!stamp)
            m_state->takeSavedSignature();
        image = stamp ? QImage() : m_state->signature();
        if (image.isNull()) {
            m_state->setWantsSignature(true);
            return;
        }
    }
    const SignaturePlacement& placement = signaturePlacement();
    double width = 150;
    if (!stamp) {
        const QString look = settingString(Settings::shared(), SettingKeys::signLook);
        width = look == u"hand" ? 170 : 220;
        // The look is applied before the height is worked out, because it may return a picture of
        // other proportions.
        if (placement.look)
            image = placement.look(image);
    }
    // The picture keeps its proportions at the width the tool places it at.
    const double height = image.height() * width / std::max(1, image.width());
    // The picture is centred on the click. One of 600 by 200 pixels placed at width 220 becomes
    // 73.3 points high.
    const QRectF bounds(p.x() - width / 2, p.y() - height / 2, width, height);
    try {
        UndoManager::Group group = UndoManager::group(m_state->undo());
        pdf::Annotation a = placement.make ? placement.make(page, bounds, image)
                                           : pdf::addImageStamp(page, bounds, image);
        if (!placement.make) {
            a.setMarker(DocState::signatureMarker());
            a.setContents(tr("Signature"));
        }
        m_state->addAnnotation(a, page, true);
        // The group is closed before the tool changes, so it covers only the placing. A failure
        // skips the tool change as well, leaving the same tool ready for another try.
        group.end();
        m_state->backToSelectTool();
    } catch (const Failure& e) {
        m_state->setEditMessage(e.message());
    }
}

// ---- keys

bool CanvasView::handleKey(QKeyEvent* event)
{
    // False means the key was not used here. While an editor is open, its keys are left to it.
    if (!m_state || m_editor)
        return false;
    const std::optional<pdf::Annotation> selected = m_state->selected();
    switch (event->key()) {
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        if (!selected)
            return false;
        // A selection that is no longer valid still uses up the key, but there is nothing to
        // remove.
        if (selected->isValid())
            m_state->removeAnnotation(*selected, selected->page());
        return true;
    case Qt::Key_Escape:
        // One press ends a running gesture, clears the selection and returns to the Select tool.
        if (m_engine)
            endGesture();
        if (selected)
            m_state->setSelected(std::nullopt);
        if (currentMark() != Mark::select)
            m_state->setMark(Mark::select);
        return true; // Escape never scrolls or selects anything else
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down: {
        if (!selected || !selected->isValid())
            return false;
        // Steps are in page points, so a nudge moves the same distance at any zoom. Page y points
        // up, so Shift with Down gives dy = -10.
        const double step = event->modifiers() & Qt::ShiftModifier ? 10 : 1;
        const int key = event->key();
        const double dx = key == Qt::Key_Left ? -step : key == Qt::Key_Right ? step : 0;
        const double dy = key == Qt::Key_Down ? -step : key == Qt::Key_Up ? step : 0;
        m_state->nudgeAnnotation(*selected, dx, dy);
        return true;
    }
    default:
        return false;
    }
}

// ---- zooming

bool CanvasView::zoomWith(QEvent* event)
{
    const auto zoomAt = [this](double scale, const QPointF& at) {
        // Typing in the editor is kept before the page moves under it.
        finishEditor(false);
        // Automatic scaling is turned off first, so that it does not replace the scale chosen
        // here.
        setAutoScales(false);
        zoomAroundPoint(std::clamp(scale, minScaleFactor(), maxScaleFactor()), at);
        // The state gets the scale read back from the view and not the requested one, which may
        // lie outside the limits.
        if (m_state)
            m_state->setZoom(scaleFactor());
    };
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        const QPointF at = viewport()->mapFromGlobal(gesture->globalPosition());
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            // The gesture reports a relative change: at scale 2.0 a value of 0.05 gives 2.1.
            zoomAt(scaleFactor() * (1 + gesture->value()), at);
            return true;
        }
        if (gesture->gestureType() == Qt::SmartZoomNativeGesture) {
            // The first smart zoom turns automatic scaling on; with it already on, the state is
            // asked to zoom to fit.
            if (autoScales() && m_state)
                m_state->zoomToFit();
            else
                setAutoScales(true);
            if (m_state)
                m_state->setZoom(scaleFactor());
            return true;
        }
        return false;
    }
    if (event->type() != QEvent::Wheel)
        return false;
    auto* wheel = static_cast<QWheelEvent*>(event);
    if (!(wheel->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
        return false;
    // Alt turns the wheel sideways on this desktop: whichever axis moved is the zoom.
    const QPoint pixels = wheel->pixelDelta();
    const QPoint angle = wheel->angleDelta();
    double step = 0;
    // Pixel deltas are preferred when the device sends them, at 0.01 a pixel. Otherwise one wheel
    // notch of 120 gives 0.1, the same as 10 pixels.
    if (!pixels.isNull())
        step = (pixels.y() != 0 ? pixels.y() : pixels.x()) * 0.01;
    else
        step = (angle.y() != 0 ? angle.y() : angle.x()) / 120.0 * 0.1;
    // With no movement there is nothing to zoom, and the event is left to the caller.
    if (step == 0)
        return false;
    // The exponential makes opposite steps cancel out: 0.1 multiplies the scale by 1.105 and -0.1
    // divides it by the same amount, as long as no limit is reached.
    zoomAt(scaleFactor() * std::exp(step), viewport()->mapFromGlobal(wheel->globalPosition()));
    return true;
}

bool CanvasView::routeZoomEvent(QObject* target, QEvent* event)
{
    if (event->type() != QEvent::Wheel && event->type() != QEvent::NativeGesture)
        return false;
    // Walks up from the target to the nearest canvas, so events on a child such as the inline
    // editor zoom the page too. A target that is not a widget ends the walk at once.
    for (auto* w = qobject_cast<QWidget*>(target); w; w = w->parentWidget())
        if (auto* canvas = qobject_cast<CanvasView*>(w))
            return canvas->zoomWith(event);
    return false;
}

void CanvasView::wheelEvent(QWheelEvent* event)
{
    // Zooming is tried first; a wheel event it does not use scrolls as usual.
    if (zoomWith(event)) {
        event->accept();
        return;
    }
    PageView::wheelEvent(event);
}

bool CanvasView::viewportEvent(QEvent* event)
{
    // Only native gestures are taken here. Wheel events go on to the base class, and their zooming
    // is done in wheelEvent.
    if (event->type() == QEvent::NativeGesture && zoomWith(event))
        return true;
    return PageView::viewportEvent(event);
}

} // namespace parvel
