// The floating bars of the canvas: the context actions offered after a Select-tool click or
// selection (words, contacts, form fields, pictures) and the link bar.

#include "canvas/CanvasServices.h"
#include "canvas/CanvasView.h"
#include "canvas/SelectionGeometry.h"
#include "document/DocState.h"
#include "pdf/Render.h"
#include "pdf/TextPage.h"
#include "platform/Failure.h"

#include <QClipboard>
#include <QCoroTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageWriter>
#include <QMimeData>
#include <QMouseEvent>
#include <QSaveFile>

#include <chrono>
#include <cmath>

using namespace std::chrono_literals;

namespace parvel {
namespace {

// Holds the override for the file dialog, shared by every canvas. It stays empty until
// setFileChooser fills it, and chooseFile tests for that.
CanvasView::FileChooser& chooser()
{
    static CanvasView::FileChooser c;
    return c;
}

// Builds one button of a bar. The copy actions in this file pass true for stays and all others
// false. A disabled action is still listed, so an offer that can't run here stays visible.
PillAction act(QString title, const char* symbol, std::optional<QString> help, bool stays,
               std::function<void()> run, bool enabled = true)
{
    PillAction a;
    a.title = std::move(title);
    a.symbol = QString::fromLatin1(symbol);
    a.help = std::move(help);
    a.stays = stays;
    a.run = std::move(run);
    a.enabled = enabled;
    return a;
}

// The picture's place in page coordinates, used alike for the hit test, the render region and the
// anchor of the bar, so the three always agree.
QRectF pictureRect(const PageImage& p)
{
    return QRectF(p.x, p.y, p.width, p.height);
}

// A window-modal file dialog that answers once it is closed; no nested event loop.
void chooseFile(QWidget* parent, bool save, const QString& proposed,
                std::function<void(std::optional<QString>)> done)
{
    // An installed chooser takes over the whole request, including the duty to call done, and no
    // dialog is created.
    if (chooser()) {
        chooser()(parent, save, proposed, std::move(done));
        return;
    }
    auto* dialog = new QFileDialog(parent);
    // Nobody keeps a pointer to the dialog, so it has to delete itself once closed.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    if (save) {
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setNameFilter(QFileDialog::tr("PNG images (*.png)"));
        dialog->setDefaultSuffix(QStringLiteral("png"));
        dialog->selectFile(proposed);
    } else {
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::ExistingFile);
        QStringList patterns;
        for (const QByteArray& format : QImageWriter::supportedImageFormats())
            patterns << QStringLiteral("*.") + QString::fromLatin1(format);
        dialog->setNameFilter(QFileDialog::tr("Images (%1)").arg(patterns.join(u' ')));
    }
    // The finished signal comes for accepting and cancelling alike, so done is called either way,
    // with no value on cancel. The dialog still exists at this point, which is why its selected
    // files can be read here.
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, done](int result) {
        const QStringList files = dialog->selectedFiles();
        if (result == QDialog::Accepted && !files.isEmpty())
            done(files.first());
        else
            done(std::nullopt);
    });
    // Returns at once, before anything is chosen. Whatever done needs must therefore be captured
    // by value or guarded by a QPointer.
    dialog->open();
}

} // namespace

void CanvasView::setFileChooser(FileChooser c)
{
    // Affects all canvases from the next request on. Passing an empty function brings the real
    // dialog back.
    chooser() = std::move(c);
}

// ---- hosting

void CanvasView::showPill(QList<PillAction> actions, int pageIndex, const QRectF& rect)
{
    // The bar's closing callback may run after the canvas is gone, so it holds a guarded pointer
    // instead of a bare this.
    QPointer<CanvasView> self = this;
    auto* bar = new ActionPill(std::move(actions), [self] {
        if (self)
            self->closePill();
    });
    hostPill(bar, pageIndex, rect);
}

// Takes over the given widget: it is either parented to the viewport and remembered in m_pill, or
// scheduled for deletion. Callers must not delete it or rely on it being shown.
void CanvasView::hostPill(QWidget* view, int pageIndex, const QRectF& rect)
{
    // Comes before the checks, so the old bar goes away even when the new one can't be hosted. At
    // most one bar is up at a time.
    closePill();
    const pdf::Page page = this->page(pageIndex);
    if (!view)
        return;
    // A null rectangle has neither width nor height and gives nothing to hang the bar on.
    // Non-finite numbers would make the position computed from them meaningless.
    if (rect.isNull() || !std::isfinite(rect.x()) || !std::isfinite(rect.y()) ||
        !std::isfinite(rect.width()) || !std::isfinite(rect.height()) || !page) {
        view->deleteLater();
        return;
    }
    // On the viewport, over everything painted there (the overlay included).
    view->setParent(viewport());
    // The size must be settled before placePill, which reads it to work out the position.
    view->adjustSize();
    view->resize(view->sizeHint());
    // Keeps the page itself and not its index, so the bar can follow its page when the order of
    // pages changes. It must be set before placePill, which works from m_pill alone.
    m_pill = HostedPill{view, page, rect};
    placePill();
    view->show();
    view->raise();
}

void CanvasView::placePill()
{
    // Can be called whenever the view changes: it recomputes everything from m_pill and does
    // nothing when no bar is up.
    if (!m_pill.view)
        return;
    // The index is looked up afresh each time. If the page has left the document, or the canvas
    // now shows another document, the bar has lost its anchor and closes.
    const int index = indexOfPage(m_pill.page);
    if (index < 0 || !(m_pill.page.document() == document())) {
        closePill();
        return;
    }
    const QRectF r = convertRectFromPage(m_pill.rect, index);
    const QSize size = m_pill.view->size();
    // With no usable position the bar stays where it was and is not closed.
    if (!std::isfinite(r.x()) || !std::isfinite(r.y()) || !std::isfinite(r.width()) ||
        !std::isfinite(r.height()))
        return;
    m_pill.view->move(pillPosition(r, size, viewport()->size()));
}

void CanvasView::closePill()
{
    // Harmless when no bar is up, so callers need not check first.
    if (QWidget* view = m_pill.view) {
        // Hidden right away, because the deletion below waits for the event loop and the bar would
        // stay visible until then.
        view->hide();
        // Later: the bar may be closing itself from one of its own buttons.
        view->deleteLater();
    }
    // Clearing the record matters beyond tidiness: offerActions and offerPictureActions offer
    // nothing while m_pill.view is set.
    m_pill = {};
}

// ---- contacts

std::optional<CanvasView::Contact> CanvasView::contactAt(int pageIndex, const QPointF& p)
{
    // Searches the text of the whole page for contacts and returns the first one whose area holds
    // the point, in page coordinates.
    const pdf::TextPage text = textPage(pageIndex);
    if (text.isNull())
        return std::nullopt;
    const QString all = text.text();
    if (all.isEmpty())
        return std::nullopt;
    for (const ContactMatch& m : contacts::find(all, contacts::defaultRegion())) {
        // Offsets of the page's text to its characters.
        int from = -1, to = -1;
        // An offset may have no character of its own, so the search moves inward from both ends to
        // the nearest that has one. For a match at offset 10 with length 5, from is tried at 10 up
        // to 14, and to at 14 down to 10.
        for (int i = m.from; i < m.from + m.length && from < 0; ++i)
            from = text.charAtOffset(i);
        for (int i = m.from + m.length - 1; i >= m.from && to < 0; --i)
            to = text.charAtOffset(i);
        // No character was found at one of the ends, or they came out in reverse order; such a
        // match has no usable area.
        if (from < 0 || to < from)
            continue;
        QRectF r;
        // lineRects gets an exclusive end, hence to + 1. A contact broken over two lines ends up
        // with one rectangle around both, which also covers the space between them.
        for (const QRectF& line : text.lineRects(from, to + 1))
            r = r.isNull() ? line : r.united(line);
        if (r.isNull())
            continue;
        // Two points of slack on each side make small text easier to hit.
        if (r.adjusted(-2, -2, 2, 2).contains(p))
            return Contact{all.mid(m.from, m.length), m.url, m.isPhone, r};
    }
    return std::nullopt;
}

// ---- what a release offers

void CanvasView::offerActions(QMouseEvent* event)
{
    // Tries the offers in a fixed order: selected text, then a contact under the pointer, then a
    // picture. A bar that is already up is left alone.
    if (!m_state || m_state->mark() != Mark::select || m_pill.view)
        return;
    const PageSelection selection = currentSelection();
    // A selection without usable text falls through to the click checks below. Otherwise the bar
    // hangs on the last page the selection reaches.
    if (!selection.isEmpty() && !selectionPassage(selection.string()).isEmpty() &&
        !selection.pages().isEmpty()) {
        showSelectionActions(selection, selection.pages().last());
        return;
    }
    // Only a plain click: one click, the pointer still within 4 points of the press.
    const QPointF pos = event->position();
    // The distance is measured diagonally: 3 right and 3 down is about 4.24, which already counts
    // as a drag.
    if (event->type() != QEvent::MouseButtonRelease ||
        std::hypot(pos.x() - m_downAt.x(), pos.y() - m_downAt.y()) >= 4)
        return;
    const int index = pageIndexForPoint(pos, false);
    if (index < 0)
        return;
    const QPointF p = convertPointToPage(pos, index);
    // The contact is looked up at once, while a picture may need a wait for the page's images, so
    // pictureOffer comes last and finishes on its own.
    if (const std::optional<Contact> contact = contactAt(index, p)) {
        showContactActions(*contact, index);
        return;
    }
    pictureOffer(index, p);
}

// The lambda captures nothing and takes the task as a parameter. A parameter is moved into the
// coroutine's own frame and lives until it ends, whereas a capture would die with the temporary
// lambda at the end of this statement.
void CanvasView::pictureOffer(int pageIndex, QPointF p)
{
    // Runs on by itself; it checks for the canvas after every wait.
    [](QCoro::Task<> task) -> QCoro::Task<> {
        co_await std::move(task);
    }(offerPictureActions(pageIndex, p));
}

// ---- the selection bar

void CanvasView::showSelectionActions(const PageSelection& selection, int pageIndex)
{
    // The buttons keep copies of the passage or the selection as it was when the bar appeared, so
    // a later change of selection doesn't alter what they act on.
    const QString passage = selectionPassage(selection.string());
    QPointer<CanvasView> self = this;
    using H = CanvasServices::HandOff;
    QList<PillAction> actions;
    actions << act(tr("Highlight"), "highlighter", std::nullopt, false, [self, selection] {
        if (self)
            self->highlightSelection(selection);
    });
    actions << act(tr("Copy"), "doc.on.doc", std::nullopt, true, [self, selection] {
        if (self)
            self->copySelection(selection);
    });
    actions << act(
        tr("Ask AI"), "sparkles", tr("Ask a question about these words"), false,
        [self, passage] {
            if (self)
                self->askAIAboutSelection(passage);
        },
        CanvasServices::available(H::askAI));
    actions << act(
        tr("Translate"), "translate", tr("Translate these words with Ask AI"), false,
        [self, passage] {
            if (self)
                self->translateSelection(passage);
        },
        CanvasServices::available(H::translate));
    actions << act(tr("Redact"), "rectangle.fill.badge.xmark", tr("Mark these words for redaction"),
                   false, [self, selection] {
                       if (self)
                           self->markSelectionForRedaction(selection);
                   });
    // Only the part of the selection on this page counts for the anchor, even when the selection
    // spans several pages.
    showPill(actions, pageIndex, selectionBounds(selection, pageIndex, page(pageIndex)));
}

void CanvasView::highlightSelection(const PageSelection& selection)
{
    // markupSelection is told only the mark, not the words, so the selection kept by the button
    // has to be made current first.
    setCurrentSelection(selection);
    markupSelection(Mark::highlight);
}

void CanvasView::copySelection(const PageSelection& selection)
{
    copyText(selection);
}

void CanvasView::askAIAboutSelection(const QString& passage)
{
    // Asked again on the click, since the button's enabled state dates from when the bar was
    // built.
    if (!m_state || !CanvasServices::available(CanvasServices::HandOff::askAI))
        return;
    // The draft ends with a colon and a space, so the question can be typed straight after the
    // quoted words.
    m_state->setAiDraft(tr("About “%1”: ").arg(passage));
    m_state->setShowAI(true);
}

void CanvasView::translateSelection(const QString& passage)
{
    if (!m_state || !CanvasServices::available(CanvasServices::HandOff::translate))
        return;
    // The target depends on the language of the passage, so the passage is examined first and its
    // language handed to the hook.
    const QString target = CanvasServices::hooks().targetLanguageName(passageLanguage(passage));
    m_state->setAiPrompt(tr("Translate into %1: “%2”").arg(target, passage));
    m_state->setShowAI(true);
}

void CanvasView::markSelectionForRedaction(const PageSelection& selection)
{
    if (!m_state)
        return;
    QList<DocState::PageArea> marks;
    // One area for each line of text on each selected page, widened by a point on every side: a
    // line of 100 by 12 gives an area of 102 by 14.
    for (int index : selection.pages())
        for (const QRectF& r : selectionLineRects(selection, index, page(index)))
            marks << DocState::PageArea{index, r.adjusted(-1, -1, 1, 1)};
    m_state->setMark(Mark::redact);
    m_state->setShowInspector(true);
    // The list is set as a whole, so the existing areas are passed along; setting only the new
    // ones would drop the earlier marks.
    m_state->setRedactions(m_state->redactions() + marks);
    viewport()->update();
}

// ---- the contact bar

void CanvasView::showContactActions(const Contact& contact, int pageIndex)
{
    QPointer<CanvasView> self = this;
    QList<PillAction> actions;
    // Shared by the call and email buttons, since the contact's own URL decides what opens.
    const auto open = [self, contact] {
        if (self)
            self->openContact(contact);
    };
    if (contact.isPhone)
        // Greyed where nothing on this computer makes calls.
        actions << act(tr("Call"), "phone.fill", tr("Call %1").arg(contact.text), false, open,
                       CanvasServices::hasHandlerFor(contact.url));
    else
        actions << act(tr("Write an email"), "envelope.fill", contact.text, false, open);
    // Needs no guard for the canvas: copyContact uses nothing but the contact, which is captured
    // by value.
    actions << act(tr("Copy"), "doc.on.doc", contact.text, true,
                   [contact] { copyContact(contact); });
    showPill(actions, pageIndex, contact.rect);
}

void CanvasView::openContact(const Contact& contact)
{
    // Checked here for both kinds of contact. Without a handler nothing happens; otherwise the URL
    // takes the same path as a clicked link.
    if (CanvasServices::hasHandlerFor(contact.url)) {
        pdf::LinkTarget target;
        target.url = contact.url;
        followLink(target);
    }
}

void CanvasView::copyContact(const Contact& contact)
{
    QGuiApplication::clipboard()->setText(contact.text);
}

// ---- form fields

QString CanvasView::formFieldLabel(int pageIndex, const pdf::PageForms::Field& field)
{
    // Builds the text that is matched against the saved details when the field's name alone says
    // nothing: the name, a space, then the words found near the field.
    const pdf::TextPage text = textPage(pageIndex);
    const auto wordsIn = [&text](const QRectF& r) {
        if (text.isNull())
            return QString();
        const QList<int> chars = text.charsIn(r);
        if (chars.isEmpty())
            return QString();
        // Takes the whole run from the first to the last character found, so characters between
        // them in text order come along even if they lie outside the rectangle.
        return text.textOf(chars.first(), chars.last() + 1);
    };
    const QRectF b = field.rect;
    // The window keeps the field's width and moves 160 points left. A field at x 200 and 150 wide
    // is searched from 40 to 190, with 2 points more above and below.
    QString words = wordsIn(b.translated(-160, 0).adjusted(0, -2, 0, 2));
    // Nothing to the left: try a window of the field's size, shifted along y by its height and 2
    // points more.
    if (words.trimmed().isEmpty())
        words = wordsIn(b.translated(0, b.height() + 2));
    return field.name + QLatin1Char(' ') + words.trimmed();
}

void CanvasView::offerFillFromMyDetails(int pageIndex, const pdf::PageForms::Field& field)
{
    // Only an empty, writable text field gets the offer, so nothing already typed is put at risk.
    if (!m_state || field.kind != pdf::PageForms::FieldKind::Text || !field.value.isEmpty() ||
        field.readOnly)
        return;
    // The saved details belong to a part of the program that may not be there: then there is
    // nothing to offer.
    if (!CanvasServices::available(CanvasServices::HandOff::myDetails))
        return;
    // The pointer may be followed only because available answered yes just above; keep the two
    // together.
    const CanvasServices::Details& details = *CanvasServices::hooks().myDetails;
    if (!details.any())
        return;
    // The field's own name goes first. The page text is read only when that name matches nothing.
    std::optional<QString> value = details.valueForField(field.name);
    if (!value)
        value = details.valueForField(formFieldLabel(pageIndex, field));
    if (!value)
        return;
    QPointer<CanvasView> self = this;
    const QString v = *value;
    showPill({act(tr("Fill from my details"), "person.text.rectangle",
                  tr("Fills this form's empty fields with your details (Settings › My details), "
                     "starting with “%1”")
                      .arg(v),
                  false,
                  [self, pageIndex, field, v] {
                      // The value travels with the button, so the field that was clicked gets
                      // exactly the text the help promised.
                      if (self)
                          self->fillFormFromMyDetails(pageIndex, field, v);
                  })},
             pageIndex, field.rect);
}

void CanvasView::fillFormFromMyDetails(int pageIndex, const pdf::PageForms::Field& field,
                                       const QString& value)
{
    // The bar may have stood for a while, so the state and the details are checked again before
    // use.
    if (!m_state || !CanvasServices::available(CanvasServices::HandOff::myDetails))
        return;
    const CanvasServices::Details& details = *CanvasServices::hooks().myDetails;
    setFocus(Qt::OtherFocusReason); // ends any field typing in progress
    const pdf::Page page = this->page(pageIndex);
    int filled = 0;
    {
        // Gathers all the values set below into one undo step.
        UndoManager::Group group = UndoManager::group(m_state->undo(), tr("Fill Form"));
        // The offer came from the label: the field's own name matches nothing, so the name
        // matching below would leave it out.
        bool stillEmpty = false;
        // The field is read again from the page, because the copy in the offer is old and the
        // focus change above may just have stored typed text. If reading fails, stillEmpty stays
        // false and this field is not written.
        try {
            for (const pdf::PageForms::Field& f : pdf::PageForms::read(page).fields)
                if (f.object == field.object)
                    stillEmpty = f.value.isEmpty();
        } catch (const Failure&) {
        }
        // A field whose name does match is left to fillFromMyDetails below. Both conditions
        // together keep the clicked field from being overwritten or counted twice.
        if (page && stillEmpty && !details.valueForField(field.name)) {
            details.setWidgetValue(*m_state, page, field.object, value);
            ++filled;
        }
        // Adds to the count: the clicked field plus three matched by name makes 4, which
        // filledMessage reports as the plural.
        filled += details.fillFromMyDetails(*m_state);
        group.end();
    }
    m_state->setEditMessage(filledMessage(filled));
}

QString CanvasView::filledMessage(int filled)
{
    if (filled > 1)
        return tr("%1 fields filled from your details.").arg(filled);
    if (filled == 1)
        return tr("Filled from your details.");
    return tr("No empty field matched your details.");
}

// ---- pictures

QCoro::Task<> CanvasView::offerPictureActions(int pageIndex, QPointF p)
{
    // Both the canvas and the document state can vanish during a wait, so each is held by a
    // guarded pointer and no member is touched without it. The point comes by value, since a
    // reference might not outlive the first wait.
    QPointer<CanvasView> self = this;
    QPointer<DocState> state = m_state;
    std::optional<QList<PageImage>> pictures;
    // Up to 40 tries, 50 ms apart, so about two seconds before giving up. An empty list is an
    // answer too and ends the wait; only a missing one leads to another try.
    for (int attempt = 0; attempt < 40; ++attempt) {
        if (!self || !state)
            co_return;
        pictures = state->loadImages(pageIndex);
        if (pictures)
            break;
        co_await QCoro::sleepFor(50ms);
    }
    // Needed after the loop as well: the last wait is not followed by another check inside it.
    if (!pictures || !self || !state)
        co_return;
    // The person moved on meanwhile: another bar, a selection or another tool wins.
    if (self->m_pill.view || !self->currentSelection().string().isEmpty() ||
        state->mark() != Mark::select)
        co_return;
    // Goes backwards, so where pictures overlap the one later in the list wins. Only one bar is
    // offered.
    for (auto it = pictures->crbegin(); it != pictures->crend(); ++it)
        if (pictureRect(*it).contains(p)) {
            self->showPictureActions(*it, pageIndex);
            co_return;
        }
}

void CanvasView::showPictureActions(const PageImage& picture, int pageIndex)
{
    // Used for the proposed file name. Only the last extension is dropped: "report.v2.pdf" gives
    // "report.v2". A document without a file falls back to the general word.
    QString baseName = tr("Document");
    if (m_state && m_state->fileURL())
        baseName = QFileInfo(m_state->fileURL()->toLocalFile()).completeBaseName();
    QPointer<CanvasView> self = this;
    QList<PillAction> actions;
    actions << act(tr("Copy image"), "doc.on.doc", std::nullopt, true, [self, picture, pageIndex] {
        if (self)
            self->copyPicture(picture, pageIndex);
    });
    actions << act(tr("Save image…"), "square.and.arrow.down", std::nullopt, false,
                   [self, picture, pageIndex, baseName] {
                       if (self)
                           self->savePicture(picture, pageIndex, baseName);
                   });
    // Replacing changes the document, so it is offered only for pictures marked editable; copying
    // and saving merely render.
    if (picture.editable)
        actions << act(tr("Replace…"), "photo.badge.arrow.down",
                       tr("Put another picture in its place, at the same size"), false,
                       [self, picture] {
                           if (self)
                               self->replacePicture(picture);
                       });
    showPill(actions, pageIndex, pictureRect(picture));
}

std::optional<CanvasView::PictureRender> CanvasView::pictureRenderSize(const PageImage& picture)
{
    const double w = picture.width, h = picture.height;
    // At least 2 pixels per point, more if the picture has them: 300 pixels across 100 points
    // gives 3. Widths under one point count as one, which avoids dividing by zero.
    double scale = std::max(2.0, picture.pixelWidth / std::max(1.0, w));
    const double longest = std::max(w, h);
    // Caps the longer side at 4000 pixels: a picture 1000 points wide with 6000 pixels would get 6
    // and is held to 4. Sides of a point or less are not divided by, so the scale itself is
    // capped.
    scale = longest <= 1 ? std::min(scale, 4000.0) : std::min(scale, 4000 / longest);
    const double pw = w * scale, ph = h * scale;
    // Must come before the conversion to int, which is undefined for infinite or NaN values.
    if (!std::isfinite(pw) || !std::isfinite(ph))
        return std::nullopt;
    // Fractions are cut off, so a side of 0.4 points at scale 2 becomes 0 pixels and the picture
    // counts as too small to render.
    const int W = int(pw), H = int(ph);
    if (W <= 0 || H <= 0)
        return std::nullopt;
    return PictureRender{scale, QSize(W, H)};
}

QImage CanvasView::renderPagePicture(const PageImage& picture, const pdf::Page& page)
{
    // Renders the picture's region of the page and not the stored image data. Page content that
    // overlaps it is therefore included, annotations are left out, and transparent parts come out
    // white. An empty image means failure.
    const std::optional<PictureRender> size = pictureRenderSize(picture);
    if (!size || !page)
        return {};
    pdf::RenderOptions options;
    options.scale = size->scale;
    options.region = pictureRect(picture);
    options.box = pdf::PageBox::Media;
    options.annotations = false;
    options.background = Qt::white;
    QImage image;
    try {
        image = pdf::render(page, options);
    } catch (const Failure&) {
        return {};
    }
    if (image.isNull())
        return {};
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // The renderer may round the size differently, so the result is brought to exactly the pixels
    // worked out beforehand.
    if (image.size() != size->pixels)
        image = image.scaled(size->pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return image;
}

void CanvasView::copyPicture(const PageImage& picture, int pageIndex)
{
    const QImage image = renderPagePicture(picture, page(pageIndex));
    // A failed render leaves the clipboard as it was.
    if (!image.isNull())
        QGuiApplication::clipboard()->setImage(image);
}

void CanvasView::savePicture(const PageImage& picture, int pageIndex, const QString& baseName)
{
    // Rendered before the dialog opens, so the file gets the picture as it was at the click, and
    // no name is asked for when there is nothing to save.
    const QImage image = renderPagePicture(picture, page(pageIndex));
    if (image.isNull())
        return;
    const QString proposed =
        baseName + QStringLiteral(" – ") + tr("picture") + QStringLiteral(".png");
    chooseFile(window(), true, proposed, [image](std::optional<QString> path) {
        if (!path)
            return;
        // QSaveFile writes to a temporary file and puts it in place on commit, so an existing file
        // survives a write that fails halfway. The tests run in order, and commit is reached only
        // after the image was written whole.
        QSaveFile file(*path);
        if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit())
            return; // a failed write shows nothing and reveals nothing
        CanvasServices::reveal(*path);
    });
}

void CanvasView::replacePicture(const PageImage& picture)
{
    QPointer<DocState> state = m_state;
    if (!state)
        return;
    // The callback needs the document state but not the canvas, so only the state is guarded.
    chooseFile(window(), false, {}, [state, picture](std::optional<QString> path) {
        if (!path || !state)
            return;
        state->editPicture(picture, std::nullopt, false, *path);
    });
}

QImage CanvasView::removeWhiteBackground(const QImage& image)
{
    // This format stores colours independent of alpha, so alpha can be lowered below without
    // recomputing red, green and blue.
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const QRgb c = row[x];
            const int sum = qRed(c) + qGreen(c) + qBlue(c);
            // Judged by brightness alone: the three channels add up to at most 765, and anything
            // up to 602 is left untouched.
            if (sum <= 602)
                continue;
            // Alpha falls linearly from full at 602 to none at pure white (765).
            const double k = (765.0 - sum) / (765.0 - 602.0);
            // Scales the existing alpha, so transparent pixels stay so. An opaque pixel of 230,
            // 230, 230 has the sum 690, k is 75 / 163 or about 0.46, and its alpha falls from 255
            // to 117.
            row[x] = qRgba(qRed(c), qGreen(c), qBlue(c), int(std::lround(qAlpha(c) * k)));
        }
    }
    return out;
}

void CanvasView::offerRemoveWhiteBackground(const pdf::Annotation& annotation, int pageIndex)
{
    if (!m_state)
        return;
    QPointer<CanvasView> self = this;
    // The page is kept by the button instead of its index, which could mean a different page by
    // the time of the click.
    const pdf::Page page = this->page(pageIndex);
    showPill({act(tr("Remove white background"), "wand.and.rays",
                  tr("The near-white parts of the picture become transparent"), false,
                  [self, annotation, page] {
                      if (self)
                          self->runRemoveWhiteBackground(annotation, page);
                  })},
             pageIndex, annotation.bounds());
}

void CanvasView::runRemoveWhiteBackground(const pdf::Annotation& annotation, const pdf::Page& page)
{
    // The annotation may have been deleted or moved since the offer; it must still be on the page
    // remembered then.
    if (!m_state || !annotation.isValid() || !(annotation.page() == page))
        return;
    try {
        const QRectF bounds = annotation.bounds();
        const QImage image = pdf::renderAnnotation(annotation, 4);
        // Leaves before the undo group opens, so a picture that can't be rendered changes nothing.
        if (image.isNull())
            return;
        UndoManager::Group group =
            UndoManager::group(m_state->undo(), tr("Remove white background"));
        // Bounds, image and contents are all read before the removal, because the replacement is
        // built from them.
        const QString contents = annotation.contents().value_or(QString());
        m_state->removeAnnotation(annotation, page);
        pdf::Annotation replacement =
            pdf::addImageStamp(page, bounds, removeWhiteBackground(image));
        replacement.setMarker(DocState::signatureMarker());
        replacement.setContents(contents);
        m_state->addAnnotation(replacement, page, true);
        group.end();
    } catch (const Failure& e) {
        // The edit functions report failure by throwing; the message is shown to the person and
        // goes no further.
        m_state->setEditMessage(e.message());
    }
}

// ---- links

void CanvasView::showLinkPill(const PageLink& link, int pageIndex)
{
    QPointer<CanvasView> self = this;
    // Copied because the bar stays up after this call and the link passed in may be gone by then.
    const pdf::LinkTarget target = link.target;
    std::optional<QUrl> url;
    if (!target.url.isEmpty())
        url = target.url;
    std::optional<int> pageNumber;
    // Pages count from 0 in the target and from 1 for the reader, so index 0 shows as page 1. A
    // negative index means the link has no page.
    if (target.pageIndex >= 0)
        pageNumber = target.pageIndex + 1;
    auto* bar = new LinkPill(
        url, pageNumber,
        [self, target] {
            if (!self)
                return;
            // Closing first is fine although the call comes from the bar's own button, since
            // closePill puts off the deletion. The target is captured by this callback and not
            // read from the bar's record.
            self->closePill();
            self->followLink(target);
        },
        [url] {
            if (url)
                QGuiApplication::clipboard()->setText(url->toString(QUrl::FullyEncoded));
        },
        !url || CanvasServices::hasHandlerFor(*url));
    // A link to a page is enabled regardless of handlers; only one with a URL depends on the
    // computer having a program for it.
    hostPill(bar, pageIndex, link.rect);
}

} // namespace parvel
