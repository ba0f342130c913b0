#include "document/DocState.h"

#include "document/DocumentController.h"
#include "pdf/Outline.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"
#include "platform/SystemUser.h"

#include <QThread>
#include <QTimer>

namespace parvel {

namespace {

std::function<std::optional<QString>()>& accountNameSource()
{
    static std::function<std::optional<QString>()> source;
    return source;
}


bool onMainThread(const QObject* object)
{
    return QThread::currentThread() == object->thread();
}

} // namespace

void DocState::setAccountNameSource(std::function<std::optional<QString>()> source)
{
    accountNameSource() = std::move(source);
}

QString DocState::authorName()
{
    if (const auto& source = accountNameSource()) {
        if (const std::optional<QString> name = source(); name && !name->isEmpty())
            return *name;
    }
    return SystemUser::fullName();
}

void DocState::addAnnotation(const pdf::Annotation& annotation, const pdf::Page& page, bool select)
{
    // An annotation is made on its page; one that was taken off (by a removal or its undo) is
    // put back on top, the very same object with its author and date.
    if (!annotation.isValid())
        pdf::insertAnnotation(annotation);
    pdf::Annotation target = annotation;
    if (!target.author())
        target.setAuthor(authorName());
    if (!target.modificationDate())
        target.setModificationDate(QDateTime::currentDateTime());

    if (UndoManager* undo = m_undo) {
        undo->registerUndo(this, [this, annotation, page] {
            if (onMainThread(this))
                removeAnnotation(annotation, page);
        });
        const std::optional<Mark> tool = markForAnnotation(annotation);
        undo->setActionName(tr("Add %1").arg(tool ? label(*tool) : tr("annotation")));
    }

    if (select) {
        setSelected(annotation);
        annotationsChanged(page);
        Settings& settings = Settings::shared();
        if (!settingBool(settings, SettingKeys::tipMoveResize)) {
            setSetting(settings, SettingKeys::tipMoveResize, true);
            setEditMessage(tr("Tip: drag it to move it, pull a corner to resize it, Backspace "
                              "deletes it. Right-click for more."));
        }
    } else {
        annotationsChanged(page);
    }
}

void DocState::removeAnnotation(const pdf::Annotation& annotation, const pdf::Page& page)
{
    if (annotation.isValid())
        pdf::removeAnnotation(annotation);
    if (UndoManager* undo = m_undo) {
        undo->registerUndo(this, [this, annotation, page] {
            if (onMainThread(this))
                addAnnotation(annotation, page, false);
        });
        undo->setActionName(tr("Delete"));
    }
    if (m_selected && *m_selected == annotation)
        setSelected(std::nullopt);
    annotationsChanged(page);
}

void DocState::annotationsChanged(const pdf::Page& page)
{
    if (DocStateView* v = view())
        v->annotationsChanged(page);
    bumpRevision();
}

OpenDocument* DocState::nsDocument(const DocumentController& controller) const
{
    if (!view())
        return nullptr;
    for (OpenDocument* document : controller.documents()) {
        if (document->file() == m_file)
            return document;
    }
    return nullptr;
}

// ---- toasts

void DocState::toast(const QString& message, std::function<void()> undoAction)
{
    setEditMessage(message);

    // The button belongs to the step the message announces: the newest one now. It must not
    // undo some later step, so it goes as soon as another step becomes the newest.
    const quint64 step = m_undo ? m_undo->undoStepId() : 0;
    if (!undoAction && step == 0) {
        m_toastStep = 0;
        setToastUndo(std::nullopt); // nothing to undo
        return;
    }
    if (!undoAction) {
        undoAction = [self = QPointer<DocState>(this)] {
            if (!self || !self->m_undo)
                return;
            self->m_undo->undo();
            self->setSelected(std::nullopt);
            self->bumpRevision();
        };
    }
    auto run = [self = QPointer<DocState>(this), step, action = std::move(undoAction)] {
        if (!self || !onMainThread(self))
            return;
        if (step != 0 && (!self->m_undo || self->m_undo->undoStepId() != step))
            return;
        // Undoing takes the button (this very closure) away: run from copies.
        const auto act = action;
        act();
    };
    m_toastStep = step;
    setToastUndo(ToastUndo{message, std::move(run)});
}

void DocState::undoStepsChanged()
{
    if (!m_toastUndo || m_toastStep == 0)
        return;
    if (m_undo && m_undo->undoStepId() == m_toastStep)
        return;
    m_toastStep = 0;
    setToastUndo(std::nullopt);
}

// ---- bookmarks

void DocState::addBookmark(const QString& label, int pageIndex)
{
    pdf::Document doc = pdf();
    if (pageIndex < 0 || pageIndex >= doc.pageCount())
        return;
    const pdf::Page page = doc.page(pageIndex);
    pdf::OutlineItem root = doc.ensureOutlineRoot();
    // The top-left corner of the visible page.
    const pdf::Destination destination{page, QPointF(0, pdf::maxY(page.cropBox()))};
    pdf::OutlineItem item = doc.createOutlineItem(label, destination);

    // Top-level bookmarks stay in page order; a new one goes after those of its page.
    int index = root.childCount();
    for (int i = 0; i < root.childCount(); ++i) {
        const std::optional<pdf::Destination> d = root.child(i).destination();
        if (d && d->pageIndex() > pageIndex) {
            index = i;
            break;
        }
    }
    root.insertChild(index, item);

    if (UndoManager* undo = m_undo) {
        // Removing registers nothing, so an added bookmark cannot be redone.
        undo->registerUndo(this, [this, item]() mutable {
            if (!onMainThread(this))
                return;
            item.removeFromParent();
            bumpRevision();
        });
        undo->setActionName(tr("Add Bookmark"));
    }
    bumpRevision();
}

// ---- selection commands

void DocState::deleteSelection()
{
    if (m_editsHeld)
        return;
    // In the page grid the selected pages go, even when an annotation is selected too.
    if (m_mode == Mode::pages) {
        if (!m_selectedPages.isEmpty())
            confirmDeletePages(m_selectedPages);
        return;
    }
    if (m_selected) {
        const pdf::Annotation annotation = *m_selected;
        if (annotation.isValid())
            removeAnnotation(annotation, annotation.page());
        return;
    }
    if (m_selectedImage) {
        // Runs on by itself; the edit reports its own failures.
        editPicture(*m_selectedImage, std::nullopt, true, std::nullopt);
        return;
    }
    if (!m_selectedBlocks.isEmpty()) {
        // Nobody awaits the deletion: the rewrite checks that this state still exists when the
        // engine answers.
        deleteBlocks(m_selectedBlocks.front(), m_selectedBlocks);
        return;
    }
}

bool DocState::canDeleteSelection() const
{
    if (m_editsHeld)
        return false;
    return m_selected || m_selectedImage || !m_selectedBlocks.isEmpty() ||
           (m_mode == Mode::pages && !m_selectedPages.isEmpty());
}

void DocState::backToSelectTool()
{
    setMark(Mark::select);
    // A placed signature or stamp may still switch its tool back on right after the click that
    // placed it; take the tool away again once that has passed.
    QTimer::singleShot(250, this, [this] {
        if (m_mark == Mark::sign || m_mark == Mark::stamp)
            setMark(Mark::select);
    });
}

void DocState::findNext(int step)
{
    const int count = int(m_results.size());
    if (count == 0)
        return;
    showResult(((m_resultIndex + step) % count + count) % count);
}

void DocState::showResult(int index)
{
    DocStateView* v = view();
    if (index < 0 || index >= m_results.size()) {
        if (v)
            v->showMatches({}, -1);
        return;
    }
    setResultIndex(index);
    if (!v)
        return;
    v->showMatches(m_results, index);
    const pdf::Selection& match = m_results.at(index);
    if (const QList<pdf::Page> pages = match.pages(); !pages.isEmpty())
        v->flashRect(pages.first(), match.bounds(pages.first()));
}

} // namespace parvel
