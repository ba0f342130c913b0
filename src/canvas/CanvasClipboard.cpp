// The canvas's context menu, tool letters, copy and paste, drops, and captured pages and photos.

#include "canvas/CanvasServices.h"
#include "canvas/CanvasView.h"
#include "canvas/SelectionGeometry.h"
#include "document/DocState.h"
#include "platform/AppPaths.h"
#include "platform/Failure.h"
#include "platform/Symbols.h"

#include <QBuffer>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QKeyEvent>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPushButton>
#include <QTemporaryFile>
#include <QUuid>

#include <cmath>

namespace parvel {
namespace {

// The marker that says the clipboard holds the annotation copied here; its value changes with
// every copy, so that only the latest copy's marker counts.
const QString& markerFormat()
{
    static const QString format = QStringLiteral("application/x-parvel-annotation");
    return format;
}

// One copy serves the whole program. The annotation lives on a page of holder, so the two are kept
// and replaced together. The token stays empty until the first successful copy.
struct AnnotationClipboard {
    pdf::Document holder; // a page of its own keeps the copy detached from every document
    pdf::Annotation annotation;
    QByteArray token;
    // Counts pastes since the last copy. copyAnnotation sets it back to 0 and pasteClipboard
    // raises it before use, so the first paste already works with 1.
    qint64 pasteCount = 0;
};

// Built on first use and shared by every CanvasView, which is why a mark copied in one view can be
// pasted in another.
AnnotationClipboard& clipboardCopy()
{
    static AnnotationClipboard c;
    return c;
}

// Holds the question given to setDropQuestion. While it is empty, dropEvent asks with its own
// message box.
CanvasView::DropQuestion& dropQuestion()
{
    static CanvasView::DropQuestion q;
    return q;
}

// The menu owns the action, so callers never delete it. A null before appends at the end and a
// null symbol means no icon. The action is returned so that a caller can go on to disable it.
QAction* addItem(QMenu* menu, const QString& title, const char* symbol, std::function<void()> go,
                 QAction* before = nullptr)
{
    auto* action = new QAction(title, menu);
    if (symbol)
        action->setIcon(Symbols::icon(QString::fromLatin1(symbol)));
    QObject::connect(action, &QAction::triggered, menu, [go = std::move(go)] {
        if (go)
            go();
    });
    menu->insertAction(before, action);
    return action;
}

// A picture's size in points, from its pixels and its resolution (72 per inch when it has none).
// Qt gives a picture whose file states no resolution the screen's (96 per inch), which would
// shrink it to three quarters: a resolution equal to that default counts as none.
QSizeF pointSize(const QImage& image)
{
    // A picture made in memory states no resolution, so it carries Qt's default, and pointSize
    // reads the value to compare against from it.
    static const QImage unstated(1, 1, QImage::Format_ARGB32);
    // QImage counts dots per metre, and 72 per inch is 72 / 0.0254, about 2835. A stated value of
    // zero or less also falls back to this.
    const auto perMeter = [](int stated, int fallback) {
        return stated > 0 && stated != fallback ? double(stated) : 72 / 0.0254;
    };
    const double dpmX = perMeter(image.dotsPerMeterX(), unstated.dotsPerMeterX());
    const double dpmY = perMeter(image.dotsPerMeterY(), unstated.dotsPerMeterY());
    // 600 pixels at 11811 dots per metre (300 per inch) come to about 144 points. With no
    // resolution stated, the same 600 pixels come to 600 points.
    return QSizeF(image.width() * 72 / (dpmX * 0.0254), image.height() * 72 / (dpmY * 0.0254));
}

// Gives imageFileMatches a form it can compare byte by byte. An empty result means that the
// picture was null or that writing it failed.
QByteArray tiffData(const QImage& image)
{
    if (image.isNull())
        return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Both sides of a comparison are brought to one pixel format first, so that the same picture
    // held in two formats doesn't count as different.
    if (!image.convertToFormat(QImage::Format_ARGB32).save(&buffer, "TIFF"))
        return {};
    return bytes;
}

} // namespace

// ---- context menu

const QList<std::pair<QString, QString>>& CanvasView::selectionRequests()
{
    // Each lead ends with an open «, and createContextMenu adds the passage and the closing ». The
    // list is built once, so the titles keep the language in use at the first call.
    static const QList<std::pair<QString, QString>> requests{
        {tr("Rewrite More Clearly"),
         tr("Rewrite this passage more clearly, in place, keeping its meaning: «")},
        {tr("Shorten"), tr("Shorten this passage in place, keeping what matters: «")},
        {tr("Translate to English"), tr("Translate this passage to English, in place: «")},
        {tr("Translate to French"), tr("Translate this passage to French, in place: «")},
        {tr("Explain"), tr("Explain this passage simply (don't change the document): «")},
    };
    return requests;
}

// Tries three cases in order: a mark under the pointer, then a text block while the editText tool
// is on, then the base class's menu with groups added on top. The first two also change the
// selection, so that the user sees what the menu will act on.
QMenu* CanvasView::createContextMenu(const QPoint& viewPoint)
{
    if (!m_state)
        return PageView::createContextMenu(viewPoint);
    const int index = pageIndexForPoint(viewPoint, true);
    if (index < 0)
        return PageView::createContextMenu(viewPoint);
    const pdf::Page page = this->page(index);
    const QPointF p = convertPointToPage(viewPoint, index);
    // The handlers run later, when an item is chosen. These guarded pointers turn null if the view
    // or the state is gone by then, so each handler that uses them tests them first.
    QPointer<CanvasView> self = this;
    QPointer<DocState> state = m_state;

    // The annotation under the pointer, the top-most first.
    std::optional<pdf::Annotation> hit;
    // If the annotations can't be read, hit stays empty and the menu is built as though no mark
    // were there.
    try {
        const QList<pdf::Annotation> all = pdf::annotations(page);
        // The list is walked from its end because the last annotation counts as the top one.
        // Links, form fields, popups and hidden marks are passed over, so a mark beneath one of
        // them can still be found.
        for (auto it = all.crbegin(); it != all.crend() && !hit; ++it) {
            const pdf::AnnotationType t = it->type();
            if (t == pdf::AnnotationType::Link || t == pdf::AnnotationType::Widget ||
                t == pdf::AnnotationType::Popup || it->isHidden())
                continue;
            // Four units of slack on every side make thin or small marks easier to hit: one that
            // spans x from 100 to 120 answers from 96 to 124.
            if (it->bounds().adjusted(-4, -4, 4, 4).contains(p))
                hit = *it;
        }
    } catch (const Failure&) {
    }
    if (hit) {
        const pdf::Annotation a = *hit;
        // This has to come before the menu is used: the Delete item removes whatever the state has
        // selected, not the mark found here.
        m_state->setSelected(a);
        viewport()->update();
        auto* menu = new QMenu(this);
        if (a.type() == pdf::AnnotationType::FreeText)
            addItem(menu, tr("Edit Text"), "character.cursor.ibeam", [self, a] {
                if (self && a.isValid())
                    self->editTextBox(a);
            });
        addItem(menu, tr("Duplicate"), "plus.square.on.square", [state, a] {
            if (state)
                state->duplicateAnnotation(a);
        });
        addItem(menu, tr("Copy"), "doc.on.doc", [self, a] {
            if (self)
                self->copyAnnotation(a);
        });
        // A missing hook greys its item out while the menu is built. The handlers look the hook up
        // again when they run, since it may have changed in between.
        const CanvasServices::Hooks& hooks = CanvasServices::hooks();
        addItem(menu, tr("Save as Snippet"), "square.and.arrow.down.on.square", [state, a] {
            if (!state || !CanvasServices::hooks().saveAsSnippet)
                return;
            state->setEditMessage(
                CanvasServices::hooks().saveAsSnippet(a)
                    ? tr("Saved with your stamps (Stamp tool, P): drag it onto any page.")
                    : tr("This mark couldn't be saved as a snippet: it is empty or too large "
                         "for a picture, or your stamps folder can't be written."));
        })->setEnabled(bool(hooks.saveAsSnippet));
        // The pictures that paste and dropPicture place, and those from Stamp Here, carry this
        // marker too, so they also get the item.
        if (a.marker() == DocState::signatureMarker())
            addItem(menu, tr("Repeat on Every Page"), "square.stack.3d.down.right", [state, a] {
                if (state && CanvasServices::hooks().repeatOnEveryPage)
                    CanvasServices::hooks().repeatOnEveryPage(*state, a);
            })->setEnabled(bool(hooks.repeatOnEveryPage));
        menu->addSeparator();
        addItem(menu, tr("Bring to Front"), "square.3.layers.3d.top.filled", [state, a] {
            if (state)
                state->arrangeAnnotation(a, true);
        });
        addItem(menu, tr("Send to Back"), "square.3.layers.3d.bottom.filled", [state, a] {
            if (state)
                state->arrangeAnnotation(a, false);
        });
        menu->addSeparator();
        addItem(menu, tr("Delete"), "trash", [state] {
            if (!state)
                return;
            // The selection is read at the moment of the click, and its validity is tested because
            // the mark may have been removed while the menu was open.
            const std::optional<pdf::Annotation> selected = state->selected();
            if (selected && selected->isValid())
                state->removeAnnotation(*selected, selected->page());
        });
        return menu;
    }

    // When the blocks can't be loaded, or none of them lies under the pointer, control falls
    // through to the general menu below.
    if (m_state->mark() == Mark::editText) {
        if (const std::optional<QList<TextBlock>> blocks = m_state->loadBlocks(index)) {
            for (const TextBlock& b : *blocks) {
                if (!blockFrame(b).contains(p))
                    continue;
                // The block replaces the whole block selection, even if several were selected
                // before.
                m_state->setSelectedBlocks({b});
                viewport()->update();
                auto* menu = new QMenu(this);
                addItem(menu, tr("Edit words"), "character.cursor.ibeam", [self, b, index] {
                    if (self)
                        self->beginBlockEdit(b, index);
                });
                addItem(menu, tr("Copy Text"), "doc.on.doc",
                        [b] { QGuiApplication::clipboard()->setText(b.text); });
                menu->addSeparator();
                addItem(menu, tr("Delete"), "trash", [state, b] {
                    if (!state)
                        return;
                    // Deletion is expressed as an edit that carries the block's id and an empty
                    // text. The handler holds its own copy of the block, so it doesn't depend on
                    // the list it was found in.
                    BlockEdit edit;
                    edit.id = b.id;
                    edit.text = QString();
                    state->editBlocks(b.page, {edit}, tr("Delete Text"));
                });
                return menu;
            }
        }
    }

    // The base class may return no menu. The groups below need one, so an empty one is made in
    // that case.
    QMenu* menu = PageView::createContextMenu(viewPoint);
    if (!menu)
        menu = new QMenu(this);
    // Each group goes on top, followed by a separator: the group put in last stands first.
    const auto group = [menu](const std::function<void(QAction * before)>& fill) {
        // On an empty menu value(0) is null, and insertAction then appends. The separator goes in
        // first and fill places its items before it, so they keep the order in which they are
        // written. As the groups are added below, Paste ends up above the passage requests, and
        // those above Add Note Here.
        QAction* first = menu->actions().value(0);
        QAction* separator = new QAction(menu);
        separator->setSeparator(true);
        menu->insertAction(first, separator);
        fill(separator);
    };
    // Read once for the enabled state of all the AI items. Their handlers ask again when clicked.
    const bool assistant = CanvasServices::available(CanvasServices::HandOff::askAI);
    // With no signedIn hook the user counts as not signed in and this group is left out. The
    // passage and Paste groups don't depend on it.
    if (CanvasServices::hooks().signedIn && CanvasServices::hooks().signedIn()) {
        group([&](QAction* before) {
            addItem(
                menu, tr("Add Note Here"), "note.text",
                [self, state, page, p] {
                    if (!self || !state)
                        return;
                    try {
                        // The note's 20 by 20 box is centred on the clicked point, hence the 10
                        // taken off each coordinate.
                        pdf::Annotation note =
                            pdf::addAnnotation(page, pdf::AnnotationType::Text,
                                               QRectF(p.x() - 10, p.y() - 10, 20, 20));
                        note.setColor(state->colorForMark());
                        note.setContents(QString());
                        note.setIconName(QStringLiteral("Comment"));
                        state->addAnnotation(note, page, true);
                    } catch (const Failure& e) {
                        state->setEditMessage(e.message());
                    }
                },
                before);
            addItem(
                menu, tr("Add Text Here"), "textformat",
                [self, index, p] {
                    if (self)
                        self->newTextBox(index, p);
                },
                before);
            addItem(
                menu, tr("Stamp Here"), "checkmark.seal",
                [self, state, page, p] {
                    if (!self || !state)
                        return;
                    // The user's signature comes first, then the first stamp in the list. With
                    // neither, the item does nothing.
                    QImage image = state->signature();
                    if (image.isNull()) {
                        const auto stamps = allStampImages();
                        if (!stamps.isEmpty())
                            image = stamps.first().second;
                    }
                    if (image.isNull())
                        return;
                    // The stamp is 150 wide and its height follows the picture's proportions: 300
                    // by 100 pixels give a height of 50. The max keeps a zero width from dividing
                    // by zero.
                    const double h = 150.0 * image.height() / std::max(1, image.width());
                    try {
                        pdf::Annotation a = pdf::addImageStamp(
                            page, QRectF(p.x() - 75, p.y() - h / 2, 150, h), image);
                        a.setMarker(DocState::signatureMarker());
                        a.setContents(tr("Signature"));
                        state->addAnnotation(a, page, true);
                    } catch (const Failure& e) {
                        state->setEditMessage(e.message());
                    }
                },
                before);
            addItem(
                menu, tr("Ask AI About This Page"), "sparkles",
                [state, index] {
                    if (!state || !CanvasServices::available(CanvasServices::HandOff::askAI))
                        return;
                    // index counts from zero and readers count from one, so index 0 is asked about
                    // as page 1.
                    state->setAiPrompt(
                        tr("Summarize page %1 in a few clear points.").arg(index + 1));
                    state->setShowAI(true);
                },
                before)
                ->setEnabled(assistant);
        });
    }
    // Trimming means that a selection of nothing but spaces or line breaks adds no requests.
    const QString passage = currentSelection().string().trimmed();
    if (!passage.isEmpty()) {
        // At most the first 600 characters go into the prompt, which keeps it short however much
        // text is selected.
        const QString shown = passage.left(600);
        group([&](QAction* before) {
            for (const auto& [title, lead] : selectionRequests()) {
                const QString prompt = lead + shown + QStringLiteral("»");
                addItem(
                    menu, title, "sparkles",
                    [state, prompt] {
                        if (!state || !CanvasServices::available(CanvasServices::HandOff::askAI))
                            return;
                        state->setAiPrompt(prompt);
                        state->setShowAI(true);
                    },
                    before)
                    ->setEnabled(assistant);
            }
        });
    }
    if (hasCopiedAnnotation()) {
        group([&](QAction* before) {
            // Passing the clicked point centres the copy there, whereas paste() passes none and
            // gets a shifted copy. Whether the clipboard still holds the mark is checked while the
            // menu is built, not on the click.
            addItem(
                menu, tr("Paste"), nullptr,
                [self, index, p] {
                    if (self)
                        self->pasteClipboard(index, p);
                },
                before);
        });
    }
    return menu;
}

// ---- tool letters

bool CanvasView::handleToolLetter(QKeyEvent* event)
{
    if (!m_state)
        return false;
    // Shift is left out of this test on purpose, so a capital letter picks the tool as well.
    // Combinations with the other modifiers stay free for shortcuts.
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return false;
    const QString typed = event->text().toLower();
    // Keys that type nothing, such as the arrows, give an empty text and stop here.
    if (typed.size() != 1)
        return false;
    // The first tool with a matching letter wins, so two tools sharing a letter would leave the
    // later one out of reach. True means the key was used, false that it is still free for others.
    for (Mark mark : allMarks()) {
        const std::optional<QString> letter = shortcut(mark);
        if (!letter || letter->toLower() != typed)
            continue;
        m_state->setMark(mark);
        // Stamps are chosen in the side panel, so the Stamp tool brings it along.
        if (mark == Mark::stamp && !m_state->showInspector())
            m_state->setShowInspector(true);
        m_state->setHud(label(mark) + QStringLiteral(" (") + letter->toUpper() + QLatin1Char(')'));
        return true;
    }
    return false;
}

// ---- copy and paste

bool CanvasView::hasCopiedAnnotation()
{
    // The copy kept here is worth pasting only while the system clipboard still carries its token.
    // Once another program replaces the clipboard's contents, the marker is gone and this turns
    // false.
    const AnnotationClipboard& c = clipboardCopy();
    // The empty token must be ruled out first: data() gives an empty array for a format that isn't
    // there, and the comparison below would then succeed.
    if (c.annotation.isNull() || c.token.isEmpty())
        return false;
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data && data->data(markerFormat()) == c.token;
}

// Order decides what is copied: selected text wins over a selected mark, then come selected blocks
// while the editText tool is on, and the base class handles the rest.
void CanvasView::copy()
{
    if (!m_state) {
        PageView::copy();
        return;
    }
    const QString words = currentSelection().string();
    if (const std::optional<pdf::Annotation> selected = m_state->selected();
        selected && selected->isValid() && words.isEmpty()) {
        copyAnnotation(*selected);
        return;
    }
    if (!m_state->selectedBlocks().isEmpty() && m_state->mark() == Mark::editText) {
        QStringList texts;
        for (const TextBlock& b : m_state->selectedBlocks())
            texts << b.text;
        // The blocks are joined with a blank line between them, so that they stay separate
        // paragraphs where they are pasted.
        QGuiApplication::clipboard()->setText(texts.join(QStringLiteral("\n\n")));
        return;
    }
    PageView::copy();
}

// Works in two halves: a detached copy of the mark goes into the shared AnnotationClipboard, then
// a new token goes onto the system clipboard. hasCopiedAnnotation later matches the two.
void CanvasView::copyAnnotation(const pdf::Annotation& annotation)
{
    if (!annotation.isValid())
        return;
    AnnotationClipboard& c = clipboardCopy();
    try {
        pdf::Document holder = pdf::Document::create();
        const QRectF box = annotation.page().mediaBox();
        // The page takes the size of the source page's media box but at least 1 by 1, so a box 0
        // wide and 792 high gives a page of 1 by 792.
        const pdf::Page page = holder.insertBlankPage(0, box.size().expandedTo(QSizeF(1, 1)));
        const pdf::Annotation copy = pdf::copyAnnotation(annotation, page);
        // Stored only after every step that can fail has succeeded. After a failure the earlier
        // copy, its token and the clipboard are all still intact.
        c.holder = holder;
        c.annotation = copy;
    } catch (const Failure&) {
        return;
    }
    c.pasteCount = 0;
    c.token = QUuid::createUuid().toByteArray(QUuid::WithoutBraces);
    // The clipboard keeps what it held (other programs still paste it), plus the marker and,
    // when the annotation has text, that text.
    auto* data = new QMimeData;
    // The old formats have to be read before setMimeData below, since the old data may not outlive
    // the change. The old marker is skipped because the new token takes its place.
    if (const QMimeData* old = QGuiApplication::clipboard()->mimeData())
        for (const QString& format : old->formats())
            if (format != markerFormat())
                data->setData(format, old->data(format));
    data->setData(markerFormat(), c.token);
    // This replaces any plain text carried over from the old contents, so other programs paste the
    // mark's own text.
    if (const std::optional<QString> contents = annotation.contents();
        contents && !contents->isEmpty())
        data->setText(*contents);
    // The clipboard takes ownership of data, so it must not be deleted or used after this call.
    QGuiApplication::clipboard()->setMimeData(data);
}

// Pastes the kept copy without looking at the system clipboard: callers ask hasCopiedAnnotation
// first. With a point the copy is centred on it, without one it is shifted from the original
// place.
void CanvasView::pasteClipboard(int pageIndex, std::optional<QPointF> point)
{
    AnnotationClipboard& c = clipboardCopy();
    const pdf::Page page = this->page(pageIndex);
    if (!m_state || !page || c.annotation.isNull() || !c.annotation.isValid())
        return;
    // Pastes at a point count too, so a paste without a point that follows one of them is shifted
    // by two steps, not one.
    const qint64 n = ++c.pasteCount;
    try {
        pdf::Annotation copy = pdf::copyAnnotation(c.annotation, page);
        const QRectF b = c.annotation.bounds();
        if (point) {
            QRectF r(QPointF(), b.size());
            r.moveCenter(*point);
            copy.setBounds(r);
        } else {
            // Measured from the original bounds each time, so that repeated pastes form a
            // staircase instead of hiding each other: the first is moved by 14 and -14, the third
            // by 42 and -42.
            copy.setBounds(b.translated(14.0 * double(n), -14.0 * double(n)));
        }
        m_state->addAnnotation(copy, page, true);
    } catch (const Failure& e) {
        m_state->setEditMessage(e.message());
    }
}

// Centres the picture on the page at no more than 40 percent of its width and never enlarges it.
// On a page 600 wide, a picture of 1000 by 500 becomes 240 by 120. The max guards the division
// when the width is zero.
QRectF CanvasView::pastedPictureRect(QSizeF picture, const QRectF& pageBox)
{
    const double w = std::min(picture.width(), 0.4 * pageBox.width());
    const double h = picture.height() * w / std::max(1.0, picture.width());
    return QRectF(pageBox.center().x() - w / 2, pageBox.center().y() - h / 2, w, h);
}

// Tries the richest contents first: a mark copied here, then PDF data, then a plain picture, which
// becomes a stamp on the current page.
void CanvasView::paste()
{
    if (!m_state || currentPageIndex() < 0)
        return;
    const int index = currentPageIndex();
    if (hasCopiedAnnotation()) {
        pasteClipboard(index, std::nullopt);
        return;
    }
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data)
        return;
    // When PDF data is offered but doesn't open, this call may still turn a picture that came with
    // it into a page of its own. Only if that fails too does the picture reach the stamp code
    // below.
    if (data->hasFormat(QStringLiteral("application/pdf")) && readSelectionFromPasteboard(data))
        return;
    const QImage image = qvariant_cast<QImage>(data->imageData());
    if (image.isNull())
        return;
    const pdf::Page page = this->page(index);
    // The picture is centred in the box that is on display, so on a cropped page it lands in the
    // part that can be seen.
    const QRectF box = displayBox() == DisplayBox::MediaBox ? page.mediaBox() : page.cropBox();
    try {
        pdf::Annotation a =
            pdf::addImageStamp(page, pastedPictureRect(pointSize(image), box), image);
        a.setMarker(DocState::signatureMarker());
        a.setContents(tr("Picture"));
        m_state->addAnnotation(a, page, true);
    } catch (const Failure& e) {
        m_state->setEditMessage(e.message());
    }
}

// ---- drops

void CanvasView::setDropQuestion(DropQuestion question)
{
    // Passing an empty question brings back the message box in dropEvent.
    dropQuestion() = std::move(question);
}

// The first URL ending in pdf settles the result, even if others follow. Only the name is looked
// at, so opening the file may still fail later.
std::optional<QString> CanvasView::droppedPDFPath(const QMimeData* data)
{
    if (!data)
        return std::nullopt;
    for (const QUrl& url : data->urls()) {
        // compare gives 0 for equal strings, so the negation means a match, and .PDF counts as
        // well.
        if (!QFileInfo(url.path()).suffix().compare(QStringLiteral("pdf"), Qt::CaseInsensitive)) {
            // Only a file on this computer: a web address is never fetched from a drop.
            if (!url.isLocalFile())
                return std::nullopt;
            return url.toLocalFile();
        }
    }
    return std::nullopt;
}

// Looks at local files first, then at picture data Qt can hand over directly, then at raw PNG or
// TIFF bytes. A null picture means there was nothing usable.
QImage CanvasView::droppedImage(const QMimeData* data)
{
    if (!data)
        return {};
    static const QMimeDatabase mimes;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        if (!mimes.mimeTypeForFile(path).name().startsWith(u"image/"))
            continue;
        // The first picture file decides; one that can't be read gives no picture.
        QImageReader reader(path);
        // Applies the orientation stored in the file, without which many camera photos would come
        // in sideways.
        reader.setAutoTransform(true);
        return reader.read();
    }
    if (data->hasImage())
        return qvariant_cast<QImage>(data->imageData());
    // A format that is present but can't be decoded doesn't end the search: the next one is still
    // tried.
    for (const char* format : {"image/png", "image/tiff"})
        if (data->hasFormat(QLatin1String(format))) {
            QImage image;
            if (image.loadFromData(data->data(QLatin1String(format))))
                return image;
        }
    return {};
}

// Centres the picture on the drop point, then pushes it back inside the page box. With a box of
// 600 by 800 from the origin, a 1000 by 500 file dropped at (50, 400) becomes 300 by 150, and its
// x of -100 is raised to 0, giving (0, 325).
QRectF CanvasView::droppedPictureRect(QSizeF picture, const QPointF& p, const QRectF& box,
                                      bool file)
{
    // A file may take half the page's width. Other pictures, such as a dragged signature, stay
    // within 170.
    const double most = file ? box.width() * 0.5 : 170;
    const double w = std::min(picture.width(), most);
    const double h = picture.height() * w / std::max(1.0, picture.width());
    double x = p.x() - w / 2, y = p.y() - h / 2;
    x = std::min(std::max(x, box.left()), box.right() - w);
    // The outer min has the last word: a picture taller than the box keeps to the bottom value and
    // sticks out past the top one. With a height of 1000 in a box from 0 to 800, y is -200.
    y = std::min(std::max(y, box.top()), box.bottom() - h);
    return QRectF(x, y, w, h);
}

// The match is exact: both pictures go through the same encoding and a single differing byte makes
// them different. A file that can't be read gives a null picture and so no match.
bool CanvasView::imageFileMatches(const QString& file, const QImage& image)
{
    const QByteArray saved = tiffData(QImage(file));
    const QByteArray given = tiffData(image);
    // Two pictures that give nothing to compare are not the same picture.
    if (saved.isEmpty() || given.isEmpty())
        return false;
    return saved == given;
}

void CanvasView::dragEnterEvent(QDragEnterEvent* event)
{
    // Decided once per drag: reading a dropped picture file at every move would be wasteful.
    // Pages of this program come first: asking their drag for files would write one.
    m_dropWanted = m_state && (carriesPages(event->mimeData()) ||
                               droppedPDFPath(event->mimeData()) ||
                               !droppedImage(event->mimeData()).isNull());
    if (m_dropWanted) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    PageView::dragEnterEvent(event);
}

void CanvasView::dragMoveEvent(QDragMoveEvent* event)
{
    // The flag was set when the drag came in, so the state is tested again in case it has gone
    // since then.
    if (m_dropWanted && m_state) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        return;
    }
    PageView::dragMoveEvent(event);
}

// Without the hook no drag counts as carrying pages, and the drop is then judged by its files and
// pictures.
bool CanvasView::carriesPages(const QMimeData* data)
{
    const auto& carries = CanvasServices::hooks().carriesPages;
    return data && carries && carries(data);
}

// Works through the same order as dragEnterEvent: pages, then a PDF file, then a picture, and the
// base class last. It examines the data afresh and doesn't rely on m_dropWanted.
void CanvasView::dropEvent(QDropEvent* event)
{
    const QMimeData* data = event->mimeData();
    if (m_state && carriesPages(data)) {
        // Pages go in after the page they are dropped on, as a file's pages would.
        const int under = pageIndexForPoint(event->position(), true);
        // Page indexes count from zero, so adding one gives the place just after that page: a drop
        // on the third page (index 2) inserts at 3. Off every page, the current page is used.
        const int at = (under >= 0 ? under : m_state->pageIndex()) + 1;
        // A refused page drop ends here as ignored. It must not go on to the file checks, which
        // would ask the drag for its files.
        if (CanvasServices::hooks().dropPages && CanvasServices::hooks().dropPages(data, *m_state, at)) {
            event->setDropAction(Qt::CopyAction);
            event->accept();
        } else {
            event->ignore();
        }
        return;
    }
    if (m_state) {
        if (const std::optional<QString> path = droppedPDFPath(data)) {
            // The place is fixed now: turning pages while the question is open changes nothing.
            const int n = m_state->pageIndex() + 1;
            QPointer<CanvasView> self = this;
            const QString file = *path;
            // The answer can arrive long after this event is over, so the path and the number are
            // held by value and the view through a guarded pointer.
            const auto answer = [self, file, n](PDFDropAnswer a) {
                if (self)
                    self->finishPDFDrop(a, file, n);
            };
            const QString name = QFileInfo(file).completeBaseName();
            if (dropQuestion()) {
                dropQuestion()(window(), name, n, answer);
            } else {
                auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("Parvel"),
                                            tr("What should happen with “%1”?").arg(name),
                                            QMessageBox::NoButton, window());
                box->setInformativeText(tr("Its pages can go into this PDF after page %1, or it "
                                           "can open in a tab of its own.")
                                            .arg(n));
                QPushButton* insert =
                    box->addButton(tr("Insert Pages Here"), QMessageBox::AcceptRole);
                QPushButton* open =
                    box->addButton(tr("Open in a New Tab"), QMessageBox::ActionRole);
                box->addButton(tr("Cancel"), QMessageBox::RejectRole);
                box->setAttribute(Qt::WA_DeleteOnClose);
                box->setWindowModality(Qt::WindowModal);
                // Whatever closes the box other than the two named buttons counts as cancel, so an
                // answer is given in every case.
                connect(box, &QMessageBox::finished, box, [box, insert, open, answer] {
                    QAbstractButton* chosen = box->clickedButton();
                    answer(chosen == insert ? PDFDropAnswer::insert
                           : chosen == open ? PDFDropAnswer::openInTab
                                            : PDFDropAnswer::cancel);
                });
                // open() returns at once, so the drop is accepted below before the user has
                // answered. The box deletes itself when it closes.
                box->open();
            }
            event->setDropAction(Qt::CopyAction);
            event->accept();
            return;
        }
        if (dropPicture(data, event->position())) {
            event->setDropAction(Qt::CopyAction);
            event->accept();
            return;
        }
    }
    PageView::dropEvent(event);
}

// Carries out the answer to the drop question. The state is checked again because it may have been
// taken away while the question was open.
void CanvasView::finishPDFDrop(PDFDropAnswer answer, const QString& path, int pageNumber)
{
    if (!m_state)
        return;
    switch (answer) {
    case PDFDropAnswer::openInTab:
        if (CanvasServices::hooks().openDocument)
            CanvasServices::hooks().openDocument(path);
        return;
    case PDFDropAnswer::insert: {
        // The count before the insertion is the only sign of success used here: going from 10
        // pages to 12 shows the message, staying at 10 doesn't.
        const int before = m_state->pdf().pageCount();
        m_state->insertPagesFromFile(path, pageNumber);
        // The insertion reports its own failure; the success line only follows real pages.
        if (m_state->pdf().pageCount() > before)
            m_state->setEditMessage(
                tr("Pages added after page %1. Undo takes them out.").arg(pageNumber));
        return;
    }
    case PDFDropAnswer::cancel:
        return;
    }
}

// False means the drop held no picture or hit no page, and dropEvent then passes it to the base
// class.
bool CanvasView::dropPicture(const QMimeData* data, const QPointF& viewPoint)
{
    if (!m_state)
        return false;
    const QImage image = droppedImage(data);
    if (image.isNull())
        return false;
    const int index = pageIndexForPoint(viewPoint, true);
    if (index < 0)
        return false;
    const pdf::Page page = this->page(index);
    const QPointF p = convertPointToPage(viewPoint, index);
    const QRectF box = displayBox() == DisplayBox::MediaBox ? page.mediaBox() : page.cropBox();
    // Whether the data has URLs decides four things: the size limit, the look for saved
    // signatures, the label, and the offer to remove a white background.
    const bool file = data->hasUrls();
    const QRectF rect = droppedPictureRect(pointSize(image), p, box, file);
    // A picture that is one of the saved signatures is placed in the chosen signature look.
    QImage placed = image;
    if (!file && CanvasServices::hooks().savedSignatures && CanvasServices::hooks().applySignLook) {
        for (const QString& saved : CanvasServices::hooks().savedSignatures())
            if (imageFileMatches(saved, image)) {
                // Only the pixels change here. The rectangle was worked out from the picture as
                // dropped, so the new look keeps that size.
                placed = CanvasServices::hooks().applySignLook(image);
                break;
            }
    }
    try {
        pdf::Annotation a = pdf::addImageStamp(page, rect, placed);
        a.setMarker(DocState::signatureMarker());
        a.setContents(file ? tr("Picture") : tr("Signature"));
        m_state->addAnnotation(a, page, true);
        // Back to Select with the new picture still selected, ready to move.
        m_state->backToSelectTool();
        m_state->setSelected(a);
        setFocus(Qt::OtherFocusReason);
        if (file)
            offerRemoveWhiteBackground(a, index);
    } catch (const Failure& e) {
        m_state->setEditMessage(e.message());
    }
    // True even after a failure: the drop was a picture and the user has been told, so the base
    // class shouldn't handle it again.
    return true;
}

// ---- captured pages and photos

bool CanvasView::readSelectionFromPasteboard(const QMimeData* data)
{
    // Inserts what another source put on the clipboard as whole pages after the current one: PDF
    // pages if the data opens, otherwise one page made from a picture. True means that pages went
    // in.
    if (!m_state || !data)
        return false;
    const int at = m_state->pageIndex() + 1;
    const QByteArray pdfData = data->data(QStringLiteral("application/pdf"));
    if (!pdfData.isEmpty()) {
        try {
            const pdf::Document scanned = pdf::Document::openData(pdfData);
            pdf::Document document = m_state->pdf();
            // The pages are copied into this document first, because scanned is closed at the end
            // of the block.
            const QList<pdf::Page> copies = document.copyPages(scanned.pages());
            QList<pdf::Page> pages = m_state->allPages();
            // Keeps the insertion place within the list: with 3 pages and the last one current, at
            // is 3 and the new pages go at the end. Adding k below keeps them in their own order.
            const int i = std::clamp(at, 0, int(pages.size()));
            for (int k = 0; k < copies.size(); ++k)
                pages.insert(i + k, copies[k]);
            // The whole new page list is handed over in one call, so several scanned pages arrive
            // as a single change.
            m_state->setPages(pages, tr("Scan"), {});
            return true;
        } catch (const Failure&) {
            // Data that doesn't open as a PDF may still carry a picture.
        }
    }
    // The ready-made picture is tried first, then the raw formats in turn until one decodes.
    QImage image = qvariant_cast<QImage>(data->imageData());
    if (image.isNull())
        for (const char* format : {"image/png", "image/jpeg", "image/tiff"})
            if (data->hasFormat(QLatin1String(format)) &&
                image.loadFromData(data->data(QLatin1String(format))))
                break;
    if (image.isNull())
        return false;
    // A private file, readable by us alone, that goes once the page is made.
    std::unique_ptr<QTemporaryFile> file;
    try {
        file = AppPaths::createTempFile(QStringLiteral("scan-XXXXXX.png"));
    } catch (const std::exception&) {
        return false;
    }
    // The flush matters because insertPictures opens the file by name, and bytes still in the
    // buffer wouldn't be there for it to read.
    if (!file || !image.save(file.get(), "PNG") || !file->flush())
        return false;
    const int before = m_state->pdf().pageCount();
    m_state->insertPictures({file->fileName()}, at);
    // An unchanged page count means the picture gave no page, so the caller is free to try
    // something else.
    if (m_state->pdf().pageCount() == before)
        return false;
    // at is one past the old current index, which is the new page's own index.
    m_state->goToPage(at);
    return true;
}

} // namespace parvel
