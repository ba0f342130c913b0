/*
 * Links boolean flags of DocState to dialogs. Makers are registered per flag name in a table
 * shared by the whole program, and each SheetPresenter listens to the flags of one window's state.
 * When a flag turns on, the presenter looks up the maker, opens the dialog and remembers it; when
 * the dialog finishes, it clears the flag. A flag that turns off first rejects the dialog, so both
 * directions end in the same finished handler.
 */
#include "window/DocumentSheets.h"

#include "document/DocState.h"
#include "document/StampChoice.h"
#include "platform/AppPaths.h"

#include <QDialog>
#include <QEvent>
#include <QImage>
#include <QTimer>

namespace parvel {
namespace {

QHash<QString, DocumentSheets::Maker>& makers()
{
    // A function-local static is built on first use, so makers can be installed during start-up
    // whatever the order of static initialisation.
    static QHash<QString, DocumentSheets::Maker> all;
    return all;
}

// Builds the name and member pointers from one token: showTools gives "showTools",
// &DocState::showTools and &DocState::showToolsChanged. The setter is passed separately because
// its capital letter can't be made by pasting.
#define PARVEL_SHEET(flag, setter)                                                                 \
    SheetFlag                                                                                      \
    {                                                                                              \
        QStringLiteral(#flag), &DocState::flag, &DocState::setter, &DocState::flag##Changed        \
    }

} // namespace

const QList<SheetFlag>& DocumentSheets::flags()
{
    // The list must live as long as the program and stay unchanged: flag() returns pointers into
    // it, and the presenter's connections capture its elements by reference.
    static const QList<SheetFlag> all = {
        PARVEL_SHEET(showTools, setShowTools),
        PARVEL_SHEET(showRequestSign, setShowRequestSign),
        PARVEL_SHEET(showShareLink, setShowShareLink),
        PARVEL_SHEET(showBatch, setShowBatch),
        PARVEL_SHEET(showFeedback, setShowFeedback),
        PARVEL_SHEET(showCustomizeTools, setShowCustomizeTools),
        PARVEL_SHEET(showHeaderFooter, setShowHeaderFooter),
        PARVEL_SHEET(showPageSize, setShowPageSize),
        PARVEL_SHEET(showCompare, setShowCompare),
        PARVEL_SHEET(showCompanyStamp, setShowCompanyStamp),
        PARVEL_SHEET(showNewStamp, setShowNewStamp),
        PARVEL_SHEET(showTranslate, setShowTranslate),
        PARVEL_SHEET(showProtect, setShowProtect),
        PARVEL_SHEET(showInfo, setShowInfo),
        PARVEL_SHEET(showShortcuts, setShowShortcuts),
        PARVEL_SHEET(showCertSign, setShowCertSign),
        PARVEL_SHEET(showMyFiles, setShowMyFiles),
        PARVEL_SHEET(showLinkSheet, setShowLinkSheet),
        PARVEL_SHEET(showScan, setShowScan),
        PARVEL_SHEET(wantsSignature, setWantsSignature),
    };
    return all;
}

#undef PARVEL_SHEET

const SheetFlag* DocumentSheets::flag(const QString& name)
{
    for (const SheetFlag& f : flags()) {
        if (f.name == name)
            return &f;
    }
    return nullptr;
}

void DocumentSheets::install(const QString& flag, Maker maker)
{
    // Unknown flag names and empty makers are ignored silently. Installing a second maker for a
    // flag replaces the first.
    if (!DocumentSheets::flag(flag) || !maker)
        return;
    makers().insert(flag, std::move(maker));
}

void DocumentSheets::uninstall(const QString& flag)
{
    makers().remove(flag);
}

bool DocumentSheets::has(const QString& flag)
{
    return makers().contains(flag);
}

DocumentSheets::Maker DocumentSheets::maker(const QString& flag)
{
    return makers().value(flag);
}

void DocumentSheets::signatureDone(DocState& state, const QImage& image)
{
    state.setSignature(image);
    state.setMark(Mark::sign);
}

void DocumentSheets::stampDone(DocState& state, const QImage& image)
{
    // The picture's cache key makes the identifier differ from one new picture to the next.
    chooseStampPicture(state, QStringLiteral("new:%1").arg(image.cacheKey()), image);
    state.setMark(Mark::stamp);
}

QString DocumentSheets::dialogFolder(const DocState& state)
{
    // A document without a file, or with one that isn't local, passes an empty path and leaves the
    // choice to folderForPanel().
    const std::optional<QUrl> file = state.fileURL();
    return AppPaths::folderForPanel(file && file->isLocalFile() ? file->toLocalFile() : QString());
}

void DocumentSheets::companyStampDone(DocState& state, const QImage& image)
{
    chooseStampPicture(state, QStringLiteral("company:%1").arg(image.cacheKey()), image);
    state.setMark(Mark::stamp);
    state.setShowInspector(true);
}

SheetPresenter::SheetPresenter(DocState& state, QWidget* window, std::function<QString()> name)
    : QObject(window), m_state(&state), m_window(window), m_name(std::move(name))
{
    for (const SheetFlag& f : DocumentSheets::flags())
        connect(&state, f.changed, this, [this, &f] { flagChanged(f); });
    // A sheet asked for while the window's tab was in the background opens when the tab comes
    // to the front; its flag stays set meanwhile, so asking again would change nothing.
    if (window)
        window->installEventFilter(this);
}

bool SheetPresenter::eventFilter(QObject* watched, QEvent* event)
{
    // Waits for the event loop, so the sheet opens after the show event has been handled.
    // Visibility is checked again because the window may be hidden or gone by then.
    if (watched == m_window && event->type() == QEvent::Show)
        QTimer::singleShot(0, this, [this] {
            if (m_window && m_window->isVisible())
                presentPending();
        });
    return QObject::eventFilter(watched, event);
}

void SheetPresenter::presentPending()
{
    for (const SheetFlag& f : DocumentSheets::flags()) {
        // Sheets already open are passed along too; flagChanged() leaves them alone.
        if (m_state && (m_state.data()->*f.get)())
            flagChanged(f);
    }
}

QDialog* SheetPresenter::sheet(const QString& flag) const
{
    return m_open.value(flag).data();
}

void SheetPresenter::flagChanged(const SheetFlag& f)
{
    if (!m_state)
        return;
    DocState& state = *m_state;
    const bool set = (state.*f.get)();
    QPointer<QDialog> open = m_open.value(f.name);
    if (!set) {
        // The flag went from elsewhere: the sheet goes with it.
        if (open)
            open->reject();
        return;
    }
    // A hidden window keeps its flag set without a dialog, and presentPending() picks it up on the
    // next show.
    if (open || !m_window || !m_window->isVisible())
        return;
    const DocumentSheets::Maker make = DocumentSheets::maker(f.name);
    if (!make)
        return; // not part of the program yet: the flag stays as it is and shows nothing
    QDialog* dialog = make(state, m_name ? m_name() : QString(), m_window);
    if (!dialog)
        return;
    m_open.insert(f.name, dialog);
    connect(dialog, &QDialog::finished, this, [this, &f, dialog] {
        // The entry goes before the flag is cleared. Clearing it can lead back into flagChanged(),
        // which then finds no open dialog to reject a second time. The flag is tested first
        // because it may have been cleared from elsewhere, which is what closed the dialog.
        if (m_open.value(f.name) == dialog)
            m_open.remove(f.name);
        dialog->deleteLater();
        if (m_state && (m_state.data()->*f.get)())
            (m_state.data()->*f.set)(false);
    });
    dialog->open();
}

} // namespace parvel
