/*
 * Builds the sidebar column of a document window and keeps the view under its tab strip in step
 * with the DocState. A click writes the tab into the state. The state's sidebarChanged signal
 * leads to tabChanged, which checks the right button and swaps the view, so a change made
 * elsewhere takes the same path. What the application supplies from outside (makers, settings
 * callback, icon) is held in function-local statics shared by all sidebars. Each is read at a
 * different moment, which decides how late it may be set.
 */
#include "sidebar/DocSidebar.h"

#include "cloud/card/AccountCard.h"
#include "document/DocState.h"
#include "platform/Palette.h"
#include "platform/Symbols.h"
#include "sidebar/NotesList.h"
#include "sidebar/OutlineList.h"
#include "sidebar/SearchPanel.h"
#include "sidebar/Thumbnails.h"
#include "window/RoundedFill.h"
#include "window/WindowParts.h"

#include <QAbstractButton>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <utility>
#include <vector>

namespace parvel {
namespace {

// The static lives inside the function, so it is created on first use and doesn't depend on the
// initialisation order of other source files. The setter assigns through the returned reference.
std::function<void()>& openSettings()
{
    static std::function<void()> open;
    return open;
}

struct AppIcon {
    QIcon icon;
    // Guarded pointers, because a window can close and take its label with it before the icon
    // arrives.
    std::vector<QPointer<QLabel>> labels; // the headers waiting for it
};

AppIcon& sharedAppIcon()
{
    static AppIcon shared;
    return shared;
}

void showAppIcon(QLabel* label, const QIcon& icon)
{
    label->setPixmap(icon.pixmap(20, 20));
}

DocSidebar::TopMaker& pagesTop()
{
    static DocSidebar::TopMaker make;
    return make;
}

DocSidebar::FootMaker& footBanner()
{
    static DocSidebar::FootMaker make;
    return make;
}

QString tabSymbol(SidebarTab tab)
{
    switch (tab) {
    case SidebarTab::pages:
        return QStringLiteral("square.grid.2x2");
    case SidebarTab::outline:
        return QStringLiteral("list.bullet.indent");
    case SidebarTab::search:
        return QStringLiteral("magnifyingglass");
    case SidebarTab::notes:
        return QStringLiteral("bubble.left.and.text.bubble.right");
    }
    return {};
}

// One tab of the strip: its symbol in the accent on a soft fill when it is the current tab.
class TabButton : public QAbstractButton {
public:
    TabButton(SidebarTab tab, QWidget* parent) : QAbstractButton(parent), m_tab(tab)
    {
        // A checkable button toggles itself on a click, before `clicked` is emitted. Nothing here
        // makes the buttons exclusive; tabChanged sets the checked state of each one.
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(28);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setToolTip(title(tab));
        setAccessibleName(title(tab));
        setFocusPolicy(Qt::TabFocus);
        // The same two colours that paintEvent chooses between; a further colour there belongs in
        // this list too.
        for (const DynamicColor& colour : {Palette::muted, Palette::accent})
            Symbols::readAhead(tabSymbol(tab), colour.resolve(palette()));
    }

    QSize sizeHint() const override { return {40, 28}; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QPalette& colours = palette();
        if (isChecked()) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(Palette::selected.resolve(colours));
            painter.drawRoundedRect(QRectF(rect()), 7, 7);
        }
        const DynamicColor& colour = isChecked() ? Palette::accent : Palette::muted;
        const QPixmap symbol = Symbols::icon(tabSymbol(m_tab), colour.resolve(colours))
                                   .pixmap(15, 15, QIcon::Normal, QIcon::On);
        // Centring needs logical pixels: on a 2x screen the pixmap can be 30 pixels wide yet
        // measure 15 here. In a button 40 wide and 28 high, a 15 by 15 symbol lands at (12, 6),
        // since the division drops the half.
        const QSize size = symbol.deviceIndependentSize().toSize();
        painter.drawPixmap(QPoint((width() - size.width()) / 2, (height() - size.height()) / 2),
                           symbol);
    }

private:
    SidebarTab m_tab;
};

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::NoFrame);
    line->setFixedHeight(1);
    // With NoFrame the frame draws no line of its own; the visible hairline is this background
    // fill, in the Window colour set below, over a height of 1.
    line->setAutoFillBackground(true);
    QPalette colours = line->palette();
    colours.setColor(QPalette::Window, Palette::hairline.resolve(parent->palette()));
    line->setPalette(colours);
    return line;
}

} // namespace

DocSidebar::DocSidebar(DocState& state, QWidget* parent) : QWidget(parent), m_state(&state)
{
    setObjectName(QStringLiteral("docSidebar"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(14, 10, 14, 0);
    header->setSpacing(7);
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("appIcon"));
    // Before setAppIcon has delivered an icon the label joins the waiting list; afterwards it is
    // filled at once.
    if (!sharedAppIcon().icon.isNull())
        showAppIcon(icon, sharedAppIcon().icon);
    else
        sharedAppIcon().labels.emplace_back(icon);
    icon->setFixedSize(20, 20);
    auto* name = new QLabel(tr("Parvel"), this);
    name->setObjectName(QStringLiteral("appName"));
    QFont heavy = name->font();
    heavy.setPixelSize(15);
    heavy.setWeight(QFont::Black);
    name->setFont(heavy);
    QPalette ink = name->palette();
    ink.setColor(QPalette::WindowText, Palette::ink.resolve(palette()));
    name->setPalette(ink);
    header->addWidget(icon);
    header->addWidget(name);
    header->addStretch(1);
    column->addLayout(header);

    // The rounded track the four tab buttons sit on.
    auto* track = new RoundedFill(Palette::chip, 9, this);
    auto* strip = new QHBoxLayout(track);
    strip->setContentsMargins(4, 4, 4, 4);
    strip->setSpacing(2);
    for (SidebarTab tab : allSidebarTabs()) {
        auto* button = new TabButton(tab, track);
        button->setObjectName(QStringLiteral("tab.") + QString::number(int(tab)));
        connect(button, &QAbstractButton::clicked, this, [this, tab] {
            if (m_state)
                m_state->setSidebar(tab); // no change, no notice, when it is the current one
            tabChanged(); // a click must not leave the current tab's button unchecked
        });
        strip->addWidget(button);
        m_tabs << button;
    }
    auto* trackHolder = new QVBoxLayout;
    trackHolder->setContentsMargins(12, 10, 12, 8);
    trackHolder->addWidget(track);
    column->addLayout(trackHolder);
    column->addWidget(divider(this));

    m_contentHolder = new QVBoxLayout;
    m_contentHolder->setContentsMargins(0, 0, 0, 0);
    // The stretch of 1 gives the current view the height that the header, strip, banner and card
    // leave over.
    column->addLayout(m_contentHolder, 1);

    // Read once, during construction: a maker set later doesn't reach this sidebar. A maker may
    // also return null, and then there is no banner.
    if (footBanner()) {
        if (QWidget* banner = footBanner()(this))
            column->addWidget(banner);
    }
    column->addWidget(divider(this));
    m_card = new AccountCard(this);
    // The callback is looked up when it is called, not captured here, so it may be installed after
    // the sidebar exists.
    m_card->setOpenSettings([] {
        if (openSettings())
            openSettings()();
    });
    column->addWidget(m_card);

    connect(&state, &DocState::sidebarChanged, this, &DocSidebar::tabChanged);
    // m_content is still null, so tabChanged builds the first view even though m_shown already
    // equals the current tab.
    m_shown = state.sidebar();
    tabChanged();
}

void DocSidebar::setPagesTop(TopMaker maker)
{
    pagesTop() = std::move(maker);
}

void DocSidebar::setFootBanner(FootMaker maker)
{
    footBanner() = std::move(maker);
}

void DocSidebar::setAppIcon(const QIcon& icon)
{
    AppIcon& shared = sharedAppIcon();
    shared.icon = icon;
    // The exchange empties the waiting list before the loop, so each label is served once.
    // Sidebars built later take the icon from `shared.icon` instead.
    for (const QPointer<QLabel>& label : std::exchange(shared.labels, {}))
        if (label)
            showAppIcon(label, icon);
}

void DocSidebar::setOpenSettings(std::function<void()> open)
{
    openSettings() = std::move(open);
}

QAbstractButton* DocSidebar::tabButton(SidebarTab tab) const
{
    // Positions match because the constructor fills m_tabs in the order of allSidebarTabs(). An
    // unknown tab gives -1 and so null.
    const qsizetype at = allSidebarTabs().indexOf(tab);
    return at >= 0 && at < m_tabs.size() ? m_tabs.at(at) : nullptr;
}

void DocSidebar::tabChanged()
{
    if (!m_state)
        return;
    const SidebarTab tab = m_state->sidebar();
    for (SidebarTab each : allSidebarTabs())
        if (QAbstractButton* button = tabButton(each))
            button->setChecked(each == tab);
    // The buttons are set before this return, so clicking the current tab restores its check mark
    // while its view keeps its state.
    if (m_content && tab == m_shown)
        return;
    // Only the current tab's view exists; it starts afresh each time its tab comes back.
    delete m_content;
    // A QPointer, so it turns null on deletion and stays null on tabs without a top part.
    // m_content is a plain pointer, so every case below must assign it.
    delete m_pagesTop;
    m_shown = tab;
    switch (tab) {
    case SidebarTab::pages:
        // Added to the layout before the thumbnails, which places it above them.
        if (pagesTop()) {
            m_pagesTop = pagesTop()(*m_state, this);
            if (m_pagesTop)
                m_contentHolder->addWidget(m_pagesTop);
        }
        m_content = new Thumbnails(*m_state, this);
        break;
    case SidebarTab::outline:
        m_content = new OutlineList(*m_state, this);
        break;
    case SidebarTab::search:
        m_content = new SearchPanel(*m_state, this);
        break;
    case SidebarTab::notes:
        m_content = new NotesList(*m_state, this);
        break;
    }
    m_contentHolder->addWidget(m_content);
    // A child created under an already visible parent starts hidden. During construction the
    // sidebar isn't visible yet, and the view appears together with it.
    if (isVisible())
        m_content->show();
}

void DocSidebar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Resolved at each paint, so the background follows a palette change.
    painter.fillRect(rect(), Palette::card.resolve(palette()));
}

void DocSidebar::install()
{
    WindowParts::install(WindowPart::sidebar,
                         [](DocState& state, const QString&, QWidget* parent) -> QWidget* {
                             return new DocSidebar(state, parent);
                         });
}

} // namespace parvel
