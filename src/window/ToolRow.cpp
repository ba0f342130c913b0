/*
 * Builds the tool row: chips in the order the settings give, a More menu for what is left over,
 * and the Ask AI button. `reload` reads the ids, rebuildChips makes a widget for each id it knows,
 * `arrange` decides which fit and puts the others into m_overflow, and `refresh` brings the look
 * in line with DocState. Clicks change DocState, whose signals lead back to `refresh`. `arrange`
 * ends in `refresh`, and `refresh` calls `arrange` only when Ask AI appears or goes, which keeps
 * the two from calling each other without end.
 */
#include "window/ToolRow.h"

#include "document/DocState.h"
#include "pdf/Error.h"
#include "platform/NotificationCenter.h"
#include "platform/Palette.h"
#include "platform/Settings.h"
#include "platform/Symbols.h"
#include "window/DocumentSheets.h"
#include "window/Looks.h"
#include "window/SideDocPicker.h"
#include "window/ToolChip.h"
#include "window/ToolRowConfig.h"
#include "window/TourAnchors.h"
#include "window/WindowParts.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QToolButton>

#include <vector>

namespace parvel {
namespace {

constexpr int rowHeight = 46;
constexpr int sideInset = 12;
constexpr int spacing = 4;
constexpr int minGap = 6;
// Together these let watchForPageText wait about 40 × 100 ms = 4 seconds for a page's blocks.
constexpr int pageTextChecks = 40;
constexpr int pageTextCheckMs = 100;

// The tools that carry a title when the row has room for titles; the other tools show just their
// symbol. Quick actions are not marks, and `arrange` gives them a title in that case too.
bool titledTool(Mark mark)
{
    return mark == Mark::editText || mark == Mark::sign || mark == Mark::stamp;
}

} // namespace

ToolRow::ToolRow(DocState& state, Settings& settings, QWidget* parent)
    : QWidget(parent), m_state(&state), m_settings(settings)
{
    setFixedHeight(rowHeight);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(sideInset, 0, sideInset, 0);
    row->setSpacing(spacing);
    m_chipsArea = new QWidget(this);
    m_chipsLayout = new QHBoxLayout(m_chipsArea);
    m_chipsLayout->setContentsMargins(0, 0, 0, 0);
    m_chipsLayout->setSpacing(spacing);
    // The row decides itself what fits; its chips never make the window wider.
    m_chipsLayout->setSizeConstraint(QLayout::SetNoConstraint);
    row->setSizeConstraint(QLayout::SetNoConstraint);
    row->addWidget(m_chipsArea);
    // The stretch takes the free width, which pushes More and Ask AI to the right end.
    row->addStretch(1);

    m_more = new QToolButton(this);
    m_more->setPopupMode(QToolButton::InstantPopup);
    m_more->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_more->setFont(systemFont(12.5, QFont::DemiBold));
    m_more->setAutoRaise(true);
    auto* menu = new QMenu(m_more);
    // The menu is filled anew at each opening, so it matches the overflow and the enabled commands
    // of that moment.
    connect(menu, &QMenu::aboutToShow, this, [this, menu] {
        menu->clear();
        QMenu* fresh = buildMoreMenu();
        // The actions belong to `fresh` and would be deleted with it. Making `menu` their parent
        // keeps them alive, and lets the next clear() delete them.
        for (QAction* action : fresh->actions())
            action->setParent(menu), menu->addAction(action);
        fresh->deleteLater();
    });
    m_more->setMenu(menu);
    row->addWidget(m_more);

    m_askAI = new QToolButton(this);
    m_askAI->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_askAI->setIcon(Symbols::icon(QStringLiteral("sparkles"), QColor(Qt::white)));
    m_askAI->setFont(systemFont(12.5, QFont::DemiBold));
    m_askAI->setToolTip(tr("Ask about this PDF or ask for changes"));
    m_askAI->setCursor(Qt::PointingHandCursor);
    const QColor accent = Palette::accent.resolve(palette());
    m_askAI->setStyleSheet(
        QStringLiteral("QToolButton { color: white; background: %1; border: none;"
                       " border-radius: 13px; padding: 4px 11px; }")
            .arg(accent.name()));
    connect(m_askAI, &QToolButton::clicked, this, [this] {
        if (m_state)
            m_state->setShowAI(!m_state->showAI());
    });
    row->addWidget(m_askAI);
    tourIf(state, m_chipsArea, QStringLiteral("tools"));
    tourIf(state, m_more, QStringLiteral("more"));
    tourIf(state, m_askAI, QStringLiteral("ai"));

    // `refresh` reads the mark, both panels and the selection, so a change in one of them has to
    // reach it.
    for (auto changed : {&DocState::markChanged, &DocState::showAIChanged,
                         &DocState::showInspectorChanged, &DocState::selectedChanged,
                         &DocState::selectedBlocksChanged, &DocState::selectedImageChanged})
        connect(&state, changed, this, &ToolRow::refresh);
    NotificationCenter::shared().observe(ToolRowConfig::changedNotification, this,
                                         [this](const QVariantMap&) { reload(); });
    // Comes last because it runs `refresh` and `arrange`, which use m_more and m_askAI.
    reload();
}

QSize ToolRow::sizeHint() const
{
    return {600, rowHeight};
}

// Far less than the chips need: a narrow window is allowed, and `arrange` moves what no longer
// fits into More.
QSize ToolRow::minimumSizeHint() const
{
    return {100, rowHeight};
}

void ToolRow::reload()
{
    m_items = ToolRowConfig::load(m_settings);
    rebuildChips();
}

void ToolRow::rebuildChips()
{
    // Deleting a view also takes it out of m_chipsLayout, so the new ones go into an empty layout.
    for (const auto& [id, view] : m_views)
        delete view;
    m_views.clear();
    for (const QString& id : m_items) {
        QWidget* view = nullptr;
        // A separator is a one pixel bar in a holder with 4 pixels on each side, 9 in all. It is
        // kept in m_views like a chip, so `arrange` counts its width too.
        if (id == QLatin1String("|")) {
            auto* holder = new QWidget(m_chipsArea);
            auto* pad = new QHBoxLayout(holder);
            pad->setContentsMargins(4, 0, 4, 0);
            auto* bar = new QFrame(holder);
            bar->setFixedSize(1, 22);
            bar->setAutoFillBackground(true);
            QPalette barPalette = bar->palette();
            barPalette.setColor(QPalette::Window, Palette::border.resolve(palette()));
            bar->setPalette(barPalette);
            pad->addWidget(bar);
            view = holder;
        } else if (const std::optional<Mark> mark = markFromRaw(id)) {
            auto* chip = new ToolChip(icon(*mark), label(*mark), m_chipsArea);
            chip->setToolTip(tooltip(*mark));
            chip->setAccessibleName(label(*mark));
            const Mark tool = *mark;
            connect(chip, &QAbstractButton::clicked, this, [this, tool] { chooseTool(tool); });
            if (m_state)
                tourIf(*m_state, chip,
                       tool == Mark::editText ? std::optional(QStringLiteral("editText"))
                                              : std::nullopt);
            view = chip;
        } else if (const ToolRowConfig::Quick* quick = ToolRowConfig::quick(id)) {
            auto* chip = new ToolChip(quick->symbol, quick->title, m_chipsArea);
            chip->setToolTip(quick->title + QStringLiteral(": ") + quick->help);
            connect(chip, &QAbstractButton::clicked, this, [this, quickId = quick->id] {
                if (m_state)
                    ToolRowConfig::runQuick(quickId, *m_state);
            });
            view = chip;
        }
        if (!view)
            continue; // an id that names nothing takes no room
        m_chipsLayout->addWidget(view);
        m_views.append({id, view});
    }
    // `refresh` goes first because it sets the text of More, whose width `arrange` then takes off
    // the room.
    refresh();
    arrange();
}

// Gives the chips that fit, in row order and without separators. isVisibleTo asks about the chip
// relative to the row, so the answer doesn't depend on the row itself being on screen.
QList<ToolChip*> ToolRow::chips() const
{
    QList<ToolChip*> out;
    for (const auto& [id, view] : m_views) {
        if (auto* chip = qobject_cast<ToolChip*>(view); chip && chip->isVisibleTo(this))
            out << chip;
    }
    return out;
}

// Shows as many chips as the width allows, from the first on, and lists the others in m_overflow.
// It tries the titled look first and drops the titles when that doesn't fit everything.
void ToolRow::arrange()
{
    // A row not on screen has no width to fit its chips in yet (a new child widget is 100 pixels
    // wide): it is fitted when it is shown. Fitting it before would hide chips that its real
    // width then shows again, and showing a chip of a shown row lays the whole window out again
    // at once, for each chip.
    if (!isVisible()) {
        // showEvent reads this flag and does the fitting then; the `refresh` below still keeps the
        // states of a hidden row current.
        m_arrangeWhenShown = true;
        refresh();
        return;
    }
    m_arrangeWhenShown = false;
    // The room the chips have: the row less its insets, the gap, More and Ask AI.
    int room = width() - 2 * sideInset - minGap - spacing - m_more->sizeHint().width();
    // The chip is measured in its full form even while compact, so that the inspector, which
    // makes it compact, never changes which chips fit.
    if (!m_askAI->isHidden())
        room -= std::max(m_askAIFullWidth, m_askAI->sizeHint().width()) + spacing;
    // In a row 800 wide with More at 80 and Ask AI at 120, the room is 800 - 24 - 6 - 4 - 80 =
    // 686, less 124 for Ask AI: 562. In a very narrow row it can fall below zero; then no chip
    // fits and all of them go to More.
    const int all = int(m_views.size());
    // Each chip's width is asked once per look (with titles, without): a chip measures its
    // text each time it is asked.
    const auto widthsWith = [&](bool titles) {
        std::vector<int> widths(size_t(std::max(all, 0)));
        for (int i = 0; i < all; ++i) {
            QWidget* view = m_views[i].second;
            if (auto* chip = qobject_cast<ToolChip*>(view)) {
                const std::optional<Mark> mark = markFromRaw(m_views[i].first);
                chip->setShowsTitle(titles && (!mark || titledTool(*mark)));
            }
            widths[size_t(i)] = view->sizeHint().width();
        }
        return widths;
    };
    // How many chips from the first fit in the room.
    const auto fitting = [&](const std::vector<int>& widths) {
        int total = 0;
        // Spacing counts only between chips. Widths of 80, 32 and 32 add up to 80, 116 and 152, so
        // a room of 120 gives 2.
        for (int i = 0; i < all; ++i) {
            total += widths[size_t(i)] + (i > 0 ? spacing : 0);
            if (total > room)
                return i;
        }
        return all;
    };
    // Measuring also sets the titles on the chips, so the last call made decides the look that
    // stays: titled when everything fits, otherwise bare symbols. The second measurement must
    // therefore not run when the first one fits.
    m_titles = fitting(widthsWith(true)) == all;
    int shown = all;
    if (!m_titles) {
        shown = fitting(widthsWith(false));
        // A separator never ends the row.
        while (shown > 0 && m_views[shown - 1].first == QLatin1String("|"))
            --shown;
    }
    m_overflow.clear();
    // Showing a widget lays out every layout above it at once, up to the window's. When chips
    // come back, their area is hidden meanwhile, so that the window is laid out once, when the
    // area is shown again, and not once for each chip.
    bool comingBack = false;
    // isHidden tells whether the chip itself is hidden, whatever its parents are; isVisible would
    // also be false for a chip that is merely inside a hidden area.
    for (int i = 0; i < shown; ++i)
        comingBack = comingBack || m_views[i].second->isHidden();
    const bool hideArea = comingBack && m_chipsArea->isVisible();
    QWidget* focus = QApplication::focusWidget();
    // Hiding the area takes the keyboard focus away from a chip in it, so the chip is remembered.
    // It gets the focus back below unless it has moved into More.
    const QPointer<QWidget> keptFocus = hideArea && m_chipsArea->isAncestorOf(focus) ? focus : nullptr;
    if (hideArea)
        m_chipsArea->hide();
    // Tools and quick actions that don't fit go to More in row order; a separator that doesn't fit
    // is dropped.
    for (int i = 0; i < all; ++i) {
        const bool fits = i < shown;
        m_views[i].second->setVisible(fits);
        if (!fits && m_views[i].first != QLatin1String("|"))
            m_overflow << m_views[i].first;
    }
    if (hideArea) {
        m_chipsArea->show();
        if (keptFocus && keptFocus->isVisible())
            keptFocus->setFocus(Qt::OtherFocusReason);
    }
    // Has to follow the new m_overflow, which decides whether More carries the current tool's
    // name.
    refresh();
}

// The tools the settings leave out of the row, except Select and Hand. Tools that are in the row
// but don't fit are still in m_items, so they come only from m_overflow and are not listed twice
// in the menu.
QList<Mark> ToolRow::moreTools() const
{
    QList<Mark> out;
    for (Mark mark : allMarks()) {
        if (mark == Mark::select || mark == Mark::hand || m_items.contains(rawValue(mark)))
            continue;
        out << mark;
    }
    return out;
}

// Builds a new menu at each call: chips that didn't fit, then tools not in the row, then the
// document commands. The caller has to dispose of it; until then it is a child of the row.
QMenu* ToolRow::buildMoreMenu()
{
    auto* menu = new QMenu(this);
    QPointer<ToolRow> self(this);
    const auto addTool = [&](Mark mark) {
        menu->addAction(Symbols::icon(icon(mark)), label(mark), this, [self, mark] {
            if (self)
                self->chooseTool(mark);
        });
    };
    for (const QString& id : m_overflow) {
        if (const std::optional<Mark> mark = markFromRaw(id)) {
            addTool(*mark);
        } else if (const ToolRowConfig::Quick* quick = ToolRowConfig::quick(id)) {
            menu->addAction(Symbols::icon(quick->symbol), quick->title, this,
                            [self, quickId = quick->id] {
                                if (self && self->m_state)
                                    ToolRowConfig::runQuick(quickId, *self->m_state);
                            });
        }
    }
    for (Mark mark : moreTools())
        addTool(mark);
    menu->addSeparator();
    // A command whose sheet is not part of the program yet stays disabled.
    const auto addFlag = [&](const QString& symbol, const QString& title, const QString& flag) {
        // `get` and `set` are member functions of DocState, so this one slot serves each command;
        // a sheet that is already showing is not set again.
        const SheetFlag* sheet = DocumentSheets::flag(flag);
        QAction* action = menu->addAction(Symbols::icon(symbol), title, this, [self, sheet] {
            if (self && self->m_state && !(self->m_state.data()->*sheet->get)())
                (self->m_state.data()->*sheet->set)(true);
        });
        action->setEnabled(DocumentSheets::has(flag));
    };
    addFlag(QStringLiteral("translate"), tr("Translate PDF…"), QStringLiteral("showTranslate"));
    addFlag(QStringLiteral("scanner"), tr("Looks Scanned…"), QStringLiteral("showScan"));
    // The second PDF needs a view to be shown in beside the canvas.
    menu->addAction(Symbols::icon(QStringLiteral("rectangle.split.2x1")),
                    tr("Compare Side by Side…"), this, [self] {
                        if (self)
                            self->compareSideBySide();
                    })
        ->setEnabled(WindowParts::has(WindowPart::sideBySide));
    addFlag(QStringLiteral("person.2.badge.plus"), tr("Ask Others to Sign…"),
            QStringLiteral("showRequestSign"));
    QAction* tools = menu->addAction(
        Symbols::icon(QStringLiteral("wand.and.stars")), tr("All PDF Tools"), this, [self] {
            if (self && self->m_state && self->m_state->mode() != DocState::Mode::tools)
                self->m_state->setMode(DocState::Mode::tools);
        });
    tools->setEnabled(WindowParts::has(WindowPart::toolsPage));
    menu->addSeparator();
    addFlag(QStringLiteral("slider.horizontal.3"), tr("Customize Toolbar…"),
            QStringLiteral("showCustomizeTools"));
    return menu;
}

// Choosing the current tool again turns it off: Stamp while Stamp is on goes back to Select. The
// inspector opens in both cases.
void ToolRow::chooseTool(Mark mark)
{
    if (!m_state)
        return;
    DocState& state = *m_state;
    // Without a picture to place, Sign takes the newest saved one or asks for a signature first.
    if (mark == Mark::sign && state.mark() != Mark::sign && !state.wantsSignature())
        state.takeSavedSignature();
    state.setMark(state.mark() == mark ? Mark::select : mark);
    if (!state.showInspector())
        state.setShowInspector(true);
    // Edit Text on a page without text says so once the page's blocks are known.
    const int page = state.pageIndex();
    // The mark is read again because the toggle above may just have turned Edit Text off.
    if (state.mark() == Mark::editText && state.view() && page >= 0 && page < state.pageCount())
        watchForPageText(page, pageTextChecks);
}

// Asks for the page's blocks now and, while there is no answer, again after each pause with one
// check less. It ends at the first answer, when the checks run out or when the document state is
// gone.
void ToolRow::watchForPageText(int page, int checksLeft)
{
    if (!m_state || checksLeft <= 0)
        return;
    if (const std::optional<QList<DocState::TextBlock>> blocks = m_state->loadBlocks(page)) {
        // The tool is tested again, since another one may have been chosen during the wait.
        if (blocks->isEmpty() && m_state->mark() == Mark::editText)
            m_state->setEditMessage(
                tr("This page has no text to edit: it's a picture or a scan. “Make this page's "
                   "text editable” in the side panel turns its words into real text."));
        return;
    }
    QPointer<ToolRow> self(this);
    QTimer::singleShot(pageTextCheckMs, this, [self, page, checksLeft] {
        if (self)
            self->watchForPageText(page, checksLeft - 1);
    });
}

void ToolRow::compareSideBySide()
{
    if (m_state)
        pickSideDoc(*m_state, window());
}

// Copies the state of DocState onto the chips, More and Ask AI. It can be called at any time and
// does nothing once the state is gone.
void ToolRow::refresh()
{
    if (!m_state)
        return;
    const DocState& state = *m_state;
    for (const auto& [id, view] : m_views) {
        // The id of a quick action is no mark and gives an empty optional, which equals no tool,
        // so such a chip is never on.
        if (auto* chip = qobject_cast<ToolChip*>(view))
            chip->setOn(markFromRaw(id) == state.mark());
    }
    // More names the current tool while that tool is one it offers.
    const bool inMore =
        moreTools().contains(state.mark()) || m_overflow.contains(rawValue(state.mark()));
    const DynamicColor& fg = inMore ? Palette::accent : Palette::ink2;
    m_more->setIcon(Symbols::icon(inMore ? icon(state.mark()) : QStringLiteral("ellipsis"), fg));
    m_more->setText(inMore ? label(state.mark()) : tr("More"));
    // The sheet holds the colours as plain values resolved now, so they stay the same until the
    // next `refresh` or until recolourWidgets turns them.
    m_more->setStyleSheet(
        QStringLiteral("QToolButton { color: %1; background: %2; border: none; border-radius: 8px;"
                       " padding: 4px 8px; }")
            .arg(fg.resolve(palette()).name(), inMore
                                                   ? Palette::accentSoft.resolve(palette()).name()
                                                   : QStringLiteral("transparent")));
    // The AI chip shows while the panel is closed and the program has one.
    const bool ai = !state.showAI() && WindowParts::has(WindowPart::aiPanel);
    // With the inspector open and something selected, Ask AI shrinks to its symbol.
    const bool compact = state.showInspector() && state.hasSelection();
    m_askAI->setText(compact ? QString() : tr("Ask AI") + QStringLiteral("  BETA"));
    m_askAI->setToolButtonStyle(compact ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
    // Only the full form is recorded; `arrange` reserves this width while the button is compact.
    if (!compact)
        m_askAIFullWidth = m_askAI->sizeHint().width();
    // True when the button's state differs from the wanted one: hidden though wanted, or shown
    // though not. The visibility must be set before `arrange`, because the `refresh` inside it
    // makes this same test and would otherwise call `arrange` again without end.
    if (m_askAI->isHidden() == ai) {
        m_askAI->setVisible(ai);
        arrange();
    }
}

void ToolRow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    arrange();
}

void ToolRow::showEvent(QShowEvent* event)
{
    // The row already counts as visible here, so `arrange` goes through with the real width. A row
    // shown again with nothing put off keeps its arrangement.
    QWidget::showEvent(event);
    if (m_arrangeWhenShown)
        arrange();
}

void ToolRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Palette::surface.resolve(palette()));
}

void ToolRow::contextMenuEvent(QContextMenuEvent* event)
{
    // The menu belongs to the chips; a right click on the rest of the row opens nothing.
    if (!m_chipsArea->geometry().contains(event->pos()))
        return;
    // exec waits until the menu is closed, so the local menu outlives its action; m_state is
    // tested only when the action is chosen, as it may go meanwhile.
    QMenu menu(this);
    menu.addAction(tr("Customize Toolbar…"), this, [this] {
        if (m_state && !m_state->showCustomizeTools())
            m_state->setShowCustomizeTools(true);
    });
    menu.exec(event->globalPos());
}

} // namespace parvel
