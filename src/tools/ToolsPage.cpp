/*
 * Draws the tool catalogue as a scrolling column of cards and passes a click on to the document.
 * Static functions turn the catalogue, the query and the stored slug lists into sections; redraw()
 * builds a new widget tree from them and swaps it for the old one. Typing, a changed run history,
 * a finished load and a toggled favourite lead to redraw(), so cards are replaced and not updated
 * in place. Search text takes one path: the field's textChanged sets m_query, then redraws.
 * Showing the page starts the catalogue load, and the page draws again when that ends.
 */
#include "tools/ToolsPage.h"

#include "cloud/CloudEnvironment.h"
#include "document/DocState.h"
#include "platform/Palette.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"
#include "platform/Symbols.h"
#include "tools/Compressor.h"
#include "tools/PDFTools.h"
#include "tools/RecentTools.h"
#include "tools/RunHistory.h"
#include "tools/ToolFamilies.h"
#include "window/ColumnGrid.h"
#include "window/Looks.h"

#include <QAbstractButton>
#include <QContextMenuEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QVBoxLayout>

#include <QCoroTask>

#include <algorithm>

namespace parvel {
namespace {

constexpr int kGap = 12;
constexpr int kMaxRecentShown = 6;
constexpr int kMaxMostUsed = 12;

QStringList languages()
{
    return cloudEnvironment().preferredLanguages();
}

// Leading and trailing tabs and space separators go; line breaks stay, as typed.
QString trimBlanks(const QString& text)
{
    // A tab is a control character in Unicode, not a space separator, so it is tested by itself.
    // The category also takes in the no-break space.
    const auto blank = [](QChar c) {
        return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
    };
    qsizetype from = 0;
    qsizetype to = text.size();
    // The second loop stops at `from`, so a text of blanks alone ends with both equal and gives an
    // empty string. For "  a b " the bounds become 2 and 5, which leaves "a b".
    while (from < to && blank(text[from]))
        ++from;
    while (to > from && blank(text[to - 1]))
        --to;
    return text.mid(from, to - from);
}

// Points into `tools`, so the result is good only while that vector is unchanged. Null when the
// slug isn't in the catalogue.
const Tool* findSlug(const std::vector<Tool>& tools, const QString& slug)
{
    const auto it =
        std::find_if(tools.begin(), tools.end(), [&](const Tool& t) { return t.slug == slug; });
    return it == tools.end() ? nullptr : &*it;
}

// Gives copies in the order of the slugs, not of the catalogue. A slug the catalogue doesn't have
// is skipped, so a stored list may name tools that are gone.
std::vector<Tool> toolsFor(const std::vector<Tool>& tools, const QStringList& slugs)
{
    std::vector<Tool> out;
    for (const QString& slug : slugs)
        if (const Tool* tool = findSlug(tools, slug))
            out.push_back(*tool);
    return out;
}

// The colour is resolved once, against the widget's palette at the time of the call.
void setColor(QWidget* widget, QPalette::ColorRole role, const DynamicColor& color)
{
    QPalette palette = widget->palette();
    palette.setColor(role, color.resolve(palette));
    widget->setPalette(palette);
}

QLabel* textLabel(const QString& text, const QFont& font, const DynamicColor& color,
                  QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    setColor(label, QPalette::WindowText, color);
    return label;
}

// One tool's card: tile, name and description, and where the tool runs. The whole card takes
// the click; the menu and the star come from the page.
class ToolCard : public QAbstractButton {
public:
    ToolCard(const Tool& tool, bool large, bool favourite, QWidget* parent)
        : QAbstractButton(parent), m_minHeight(large ? 72 : 60)
    {
        const QStringList langs = languages();
        setCursor(Qt::PointingHandCursor);
        setToolTip(tool.localizedDesc(langs));
        setAccessibleName(tool.localizedName(langs));
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(kGap, kGap, kGap, kGap);
        row->setSpacing(kGap);
        row->addWidget(new ToolIcon(tool, large ? 40 : 32, this));
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto* name = textLabel(tool.localizedName(langs), systemFont(13, QFont::DemiBold),
                               AppColors::ink, this);
        name->setObjectName(QStringLiteral("name"));
        // One line: a name too long for the column ends in an ellipsis.
        name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        // The label's own text is overwritten with a shortened one on each resize, so the full
        // name is kept beside it.
        m_name = name;
        m_fullName = name->text();
        auto* desc = textLabel(tool.localizedDesc(langs), systemFont(11.5), AppColors::muted, this);
        // At most two lines; a longer text shows its beginning.
        desc->setWordWrap(true);
        desc->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        desc->setMaximumHeight(2 * desc->fontMetrics().lineSpacing());
        texts->addWidget(name);
        texts->addWidget(desc);
        row->addLayout(texts, 1);
        row->addWidget(new ModeMark(tool, this), 0, Qt::AlignVCenter);
        if (favourite) {
            // The star is in no layout: it floats over the card's corner, where resizeEvent() puts
            // it.
            m_star = new QLabel(this);
            m_star->setObjectName(QStringLiteral("star"));
            m_star->setPixmap(
                Symbols::icon(QStringLiteral("star.fill"), QColor(Qt::yellow)).pixmap(9, 9));
        }
        // Mouse events pass through the children to the card, so a press on the icon or a text
        // still counts as a click on the card. This runs last so that it takes in the star as
        // well.
        for (QWidget* child : findChildren<QWidget*>())
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    QSize sizeHint() const override
    {
        // The layout's height is raised to the card's minimum: a large card whose contents ask for
        // 64 becomes 72 high, and one that asks for 80 stays at 80.
        const QSize hint = layout()->sizeHint();
        return {hint.width(), std::max(hint.height(), m_minHeight)};
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QAbstractButton::resizeEvent(event);
        // A 9 by 9 square, 6 from the top and right edges: on a card 230 wide it starts at x =
        // 215.
        if (m_star)
            m_star->setGeometry(width() - 6 - 9, 6, 9, 9);
        // Cut from the full name each time, so a card that grows again gets back the letters it
        // had lost.
        m_name->setText(
            m_name->fontMetrics().elidedText(m_fullName, Qt::ElideRight, m_name->width()));
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The pen is 1 wide and centred on the path. Half a pixel of inset keeps the whole line
        // inside the widget and on one row of pixels.
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const QPainterPath shape = roundedRect(box, 12);
        p.fillPath(shape, AppColors::card.resolve(palette()));
        p.setPen(QPen(AppColors::border.resolve(palette()), 1));
        p.drawPath(shape);
        // A pressed card gets a half-transparent shade. Children are painted after their parent,
        // so the icon and texts stay on top of it.
        if (isDown()) {
            QColor shade = AppColors::border.resolve(palette());
            shade.setAlphaF(0.5);
            p.fillPath(shape, shade);
        }
    }

private:
    int m_minHeight;
    QLabel* m_name = nullptr;
    QString m_fullName;
    QLabel* m_star = nullptr;
};

// The page may be destroyed while the catalogue loads, hence the QPointer and the check after the
// await. The redraw doesn't depend on the outcome: it shows the tools or the load error, whichever
// there is.
QCoro::Task<void> loadCatalogue(QPointer<ToolsPage> page)
{
    auto loading = SharedTools::shared().load();
    co_await std::move(loading);
    if (page)
        page->redraw();
}

} // namespace

// The order carries meaning. A slug's position is its rank inside a family section, and the first
// 12 that the catalogue has make up "Most used", so moving a line changes both.
const QStringList& ToolsPage::popular()
{
    static const QStringList slugs{"pdf-to-word",
                                   "edit-pdf",
                                   "pdf-to-jpg",
                                   "sign-pdf",
                                   "split-pdf",
                                   "pdf-to-excel",
                                   "merge-pdf",
                                   "compress-pdf",
                                   "ocr-pdf",
                                   "protect-pdf",
                                   "translate-document",
                                   "chat-with-pdf",
                                   "unlock-pdf",
                                   "pdf-to-powerpoint",
                                   "rotate-pdf",
                                   "add-page-numbers",
                                   "watermark-pdf",
                                   "summarize-pdf",
                                   "compress-pdf-to-size",
                                   "pdf-to-png",
                                   "request-signatures",
                                   "compare-pdf",
                                   "redact-pdf",
                                   "pdf-to-text",
                                   "flatten-pdf",
                                   "pdf-to-pdfa",
                                   "header-footer-pdf",
                                   "grayscale-pdf",
                                   "repair-pdf"};
    return slugs;
}

int ToolsPage::popularRank(const Tool& tool)
{
    // "merge-pdf" stands seventh and gets 6. The fallback lies past the end of the list, so
    // unlisted tools come after the listed ones and tie with each other, which leaves their order
    // to the name.
    const qsizetype at = popular().indexOf(tool.slug);
    return at < 0 ? 999 : int(at);
}

// sections() walks these keys, so a tool whose group key isn't here gets no family section and
// can't be found by searching.
const QStringList& ToolsPage::familyOrder()
{
    static const QStringList keys{"organize", "edit",      "convert", "optimize", "protect",
                                  "ai",       "documents", "images",  "media"};
    return keys;
}

std::vector<Tool> ToolsPage::filtered(const std::vector<Tool>& tools, const QString& query,
                                      const QStringList& languages)
{
    // The query is matched as one piece, not word by word: "to word" finds "PDF to Word", but "pdf
    // word" doesn't. A query of blanks alone gives back the whole catalogue.
    const QString q = trimBlanks(query).toLower();
    if (q.isEmpty())
        return tools;
    std::vector<Tool> out;
    std::copy_if(tools.begin(), tools.end(), std::back_inserter(out), [&](const Tool& tool) {
        return tool.localizedName(languages).toLower().contains(q) ||
               tool.localizedDesc(languages).toLower().contains(q);
    });
    return out;
}

// Nothing is counted here: the list comes from the fixed popular order. When the catalogue lacks
// one of the slugs, the next one moves up to fill its place.
std::vector<Tool> ToolsPage::mostUsed(const std::vector<Tool>& tools)
{
    std::vector<Tool> out = toolsFor(tools, popular());
    if (out.size() > size_t(kMaxMostUsed))
        out.resize(kMaxMostUsed);
    return out;
}

bool ToolsPage::popularLess(const Tool& a, const Tool& b, const QStringList& languages)
{
    const int x = popularRank(a);
    const int y = popularRank(b);
    // Listed slugs have ranks of their own, so the names are compared just for tools that tie,
    // such as two unlisted ones at 999.
    if (x != y)
        return x < y;
    // Code point order of the composed names, so capitals lead and no locale reorders them.
    const auto scalars = [&](const Tool& tool) {
        return tool.localizedName(languages).normalized(QString::NormalizationForm_C).toUcs4();
    };
    const QList<uint> m = scalars(a);
    const QList<uint> n = scalars(b);
    // "Zip" goes before "apply", since Z is 90 and a is 97. A name that is the beginning of
    // another goes first.
    return std::lexicographical_compare(m.begin(), m.end(), n.begin(), n.end());
}

// While browsing, the favourites, recent and most used sections come first and the families
// follow. While searching, the families stand alone, filled from the matching tools. Works only
// from its arguments and the fixed orders, and stores nothing.
std::vector<ToolsPage::Section> ToolsPage::sections(const std::vector<Tool>& tools,
                                                    const QString& query,
                                                    const QStringList& favourites,
                                                    const QStringList& recent,
                                                    const QStringList& languages)
{
    std::vector<Section> out;
    // The query is taken as typed: even a lone space counts as searching and hides the top
    // sections, though filtered() then lets the whole catalogue through.
    const bool browsing = query.isEmpty();
    const std::vector<Tool> most = mostUsed(tools);
    const auto add = [&](const QString& key, const QString& title, bool large,
                         std::vector<Tool> list) {
        // A section without tools is left out, so no title stands over an empty space.
        if (!list.empty())
            out.push_back({key, title, large, std::move(list)});
    };
    if (browsing) {
        add(QStringLiteral("favourites"), tr("Favourites"), true, toolsFor(tools, favourites));
        std::vector<Tool> lately = toolsFor(tools, recent);
        // Favourites go before the list is cut. With nine recent tools of which three are
        // favourites, six are shown; cutting first could leave only three.
        std::erase_if(lately, [&](const Tool& t) { return favourites.contains(t.slug); });
        if (lately.size() > size_t(kMaxRecentShown))
            lately.resize(kMaxRecentShown);
        add(QStringLiteral("recent"), tr("Recently used"), false, std::move(lately));
        // Not checked against the two sections above, so a favourite can appear here a second
        // time.
        add(QStringLiteral("mostUsed"), tr("Most used"), true, most);
    }
    const std::vector<Tool> matching = filtered(tools, query, languages);
    for (const QString& key : familyOrder()) {
        std::vector<Tool> family;
        for (const Tool& tool : matching) {
            if (groupKey(tool) != key)
                continue;
            // While browsing, a most used tool already has a card above and isn't repeated in its
            // family. While searching that section is absent, so the tool must stay in its family
            // to be found.
            if (browsing && std::any_of(most.begin(), most.end(),
                                        [&](const Tool& m) { return m.slug == tool.slug; }))
                continue;
            family.push_back(tool);
        }
        // Stable, so tools equal in both rank and name keep their catalogue order.
        std::stable_sort(family.begin(), family.end(), [&](const Tool& a, const Tool& b) {
            return popularLess(a, b, languages);
        });
        // A key without a known group has no title to show, and its tools are left out.
        if (const std::optional<ToolGroup> group = ToolGroup::find(key))
            add(key, group->title, false, std::move(family));
    }
    return out;
}

// Builds the fixed header with the search field and an empty scroll area, connects the signals,
// then draws once. The scroll area must exist before that, since redraw() puts its content there.
ToolsPage::ToolsPage(DocState& state, Settings& settings, QWidget* parent)
    : QWidget(parent), m_state(&state), m_settings(settings)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget(this);
    header->setFixedHeight(60);
    header->setAutoFillBackground(true);
    setColor(header, QPalette::Window, AppColors::card);
    auto* bar = new QHBoxLayout(header);
    bar->setContentsMargins(24, 0, 24, 0);
    bar->setSpacing(10);
    bar->addWidget(
        textLabel(tr("PDF tools"), systemFont(20, QFont::Black), AppColors::ink, header));
    bar->addWidget(textLabel(tr("Run on this document"), systemFont(12), AppColors::muted, header));
    bar->addStretch(1);
    auto* box = new QFrame(header);
    box->setObjectName(QStringLiteral("searchBox"));
    box->setStyleSheet(QStringLiteral("QFrame#searchBox { background: %1; border-radius: 9px; }")
                           .arg(AppColors::field.resolve(palette()).name()));
    auto* boxRow = new QHBoxLayout(box);
    boxRow->setContentsMargins(8, 8, 8, 8);
    boxRow->setSpacing(6);
    auto* glass = new QLabel(box);
    glass->setPixmap(
        Symbols::icon(QStringLiteral("magnifyingglass"), AppColors::muted).pixmap(14, 14));
    boxRow->addWidget(glass);
    m_search = new QLineEdit(box);
    m_search->setFrame(false);
    m_search->setStyleSheet(QStringLiteral("background: transparent;"));
    m_search->setPlaceholderText(tr("Search PDF tools"));
    m_search->setFixedWidth(220);
    boxRow->addWidget(m_search);
    bar->addWidget(box);
    layout->addWidget(header);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    setColor(line, QPalette::WindowText, AppColors::border);
    layout->addWidget(line);

    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // A bar that is there all the time keeps the width for the cards the same when a search makes
    // the page shorter.
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(m_scroll, 1);

    // The one place that sets m_query, for typed text and for setQuery() alike.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_query = text;
        redraw();
    });
    // A run that ends joins the history at the top of its list.
    observeSetting(m_settings, SettingKeys::recentRuns, this, [this] {
        // The stored bytes are compared with those last drawn, so a notification that changes
        // nothing doesn't rebuild the page.
        if (settingData(m_settings, SettingKeys::recentRuns) != m_history)
            redraw();
    });
    // The search belongs to one visit of Tools mode.
    connect(&state, &DocState::modeChanged, this, [this] {
        if (m_state && m_state->mode() != DocState::Mode::tools)
            setQuery(QString());
    });
    // Gives the page its first content before it is shown: the cards if the catalogue is already
    // there, else the error or the progress bar.
    redraw();
}

QString ToolsPage::noMatchText(const QString& query)
{
    return tr("No tool matches “%1”. Try another word, or clear the search to see every tool.")
        .arg(query.trimmed());
}

// Changes the field and leaves the rest to its textChanged handler. When the text is already the
// same nothing happens, so leaving Tools mode without a search costs no redraw.
void ToolsPage::setQuery(const QString& query)
{
    if (m_search->text() != query)
        m_search->setText(query);
}

bool ToolsPage::isFavourite(const QString& slug) const
{
    return favouriteTools(m_settings).contains(slug);
}

// The returned task is dropped on purpose: a QCoro task starts at once and runs on to its end
// without an owner.
void ToolsPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Each visit asks again, so a catalogue that failed to load is tried once more.
    loadCatalogue(this);
}

// Builds one of three contents: the sections when there are tools, the error when there are none
// and loading failed, else a progress bar. The new content is complete before it takes the old
// one's place.
void ToolsPage::redraw()
{
    const std::vector<Tool>& tools = SharedTools::shared().tools();
    auto* content = new QWidget;
    content->setAutoFillBackground(true);
    setColor(content, QPalette::Window, AppColors::background);
    auto* column = new QVBoxLayout(content);
    // Emptied first, so that the error and loading states report no sections and no runs.
    m_sections.clear();
    m_runs.clear();
    if (!tools.empty()) {
        column->setContentsMargins(24, 24, 24, 24);
        column->setSpacing(28);
        m_sections = sections(tools, m_query, favouriteTools(m_settings), recentTools(m_settings),
                              languages());
        for (const Section& section : m_sections)
            column->addWidget(makeSection(section, content));
        // Without a search the sections can be empty too, when no tool belongs to a known family;
        // the message would make no sense then.
        if (m_sections.empty() && !m_query.trimmed().isEmpty()) {
            // A search that finds nothing says so, and how to find more.
            auto* none =
                textLabel(noMatchText(m_query), systemFont(13), AppColors::muted, content);
            none->setObjectName(QStringLiteral("noMatch"));
            none->setAlignment(Qt::AlignCenter);
            none->setWordWrap(true);
            column->addWidget(none);
        }
        // Remembered in the same step as it is read, so the settings observer compares against
        // what this drawing used. It is kept up to date during a search too, although the runs are
        // hidden then.
        m_history = settingData(m_settings, SettingKeys::recentRuns);
        m_runs = m_query.isEmpty() ? readHistory(m_history) : std::vector<RunRecord>();
        if (!m_runs.empty()) {
            auto* holder = new QWidget(content);
            holder->setObjectName(QStringLiteral("runs"));
            auto* stack = new QVBoxLayout(holder);
            stack->setContentsMargins(0, 0, 0, 0);
            stack->setSpacing(kGap);
            auto* title = textLabel(tr("Recent runs").toUpper(), systemFont(13, QFont::DemiBold),
                                    AppColors::muted, holder);
            title->setObjectName(QStringLiteral("title"));
            stack->addWidget(title);
            stack->addWidget(new RunHistory(m_runs, tools, holder));
            column->addWidget(holder);
        }
    } else if (const std::optional<QString> error = SharedTools::shared().loadError()) {
        // Reached only with an empty catalogue. When there are tools they are shown, and the error
        // isn't looked at.
        auto* empty = new QWidget(content);
        empty->setObjectName(QStringLiteral("loadError"));
        empty->setFixedHeight(300);
        auto* stack = new QVBoxLayout(empty);
        stack->setContentsMargins(24, 24, 24, 24);
        stack->setSpacing(8);
        stack->addStretch(1);
        auto* symbol = new QLabel(empty);
        symbol->setPixmap(
            Symbols::icon(QStringLiteral("wifi.exclamationmark"), AppColors::ink).pixmap(26, 26));
        stack->addWidget(symbol, 0, Qt::AlignHCenter);
        stack->addWidget(textLabel(tr("The tools couldn't load"), systemFont(13, QFont::DemiBold),
                                   AppColors::ink, empty),
                         0, Qt::AlignHCenter);
        auto* text = textLabel(*error, systemFont(12), AppColors::muted, empty);
        text->setObjectName(QStringLiteral("message"));
        text->setAlignment(Qt::AlignCenter);
        text->setWordWrap(true);
        stack->addWidget(text);
        stack->addStretch(1);
        column->addWidget(empty);
    } else {
        column->setContentsMargins(60, 60, 60, 60);
        auto* spinner = new QProgressBar(content);
        spinner->setObjectName(QStringLiteral("loading"));
        // An empty range makes the bar show activity without a percentage, as the length of the
        // load isn't known.
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        column->addWidget(spinner);
    }
    // Takes up the spare height, so a short page stays at the top and its sections aren't pulled
    // apart.
    column->addStretch(1);
    // The old content goes with the event that may have come from one of its cards.
    if (QWidget* old = m_scroll->takeWidget())
        old->deleteLater();
    // setWidget() would delete a widget still in place at once, which is why the old one was taken
    // out beforehand. The new content had no parent until now and belongs to the scroll area from
    // here.
    m_scroll->setWidget(content);
}

QWidget* ToolsPage::makeSection(const Section& section, QWidget* parent)
{
    auto* holder = new QWidget(parent);
    // The section's key names its widget, so a section can be found again among the children.
    holder->setObjectName(section.key);
    auto* stack = new QVBoxLayout(holder);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(kGap);
    auto* title = textLabel(section.title.toUpper(), systemFont(13, QFont::DemiBold),
                            AppColors::muted, holder);
    title->setObjectName(QStringLiteral("title"));
    stack->addWidget(title);
    auto* cards = new QWidget(holder);
    auto* grid = new ColumnGrid(section.large ? 230 : 210, 0, kGap, cards);
    for (const Tool& tool : section.tools)
        grid->addWidget(makeCard(tool, section.large, cards));
    stack->addWidget(cards);
    return holder;
}

QWidget* ToolsPage::makeCard(const Tool& tool, bool large, QWidget* parent)
{
    auto* card = new ToolCard(tool, large, isFavourite(tool.slug), parent);
    // The slug isn't unique on the page, since a tool can have cards in two sections. To find one
    // card, search inside its section's widget.
    card->setObjectName(tool.slug);
    // The lambdas hold their own copy of the tool. A reference would point into m_sections, which
    // redraw() empties while the old cards still exist.
    connect(card, &QAbstractButton::clicked, this, [this, tool] { open(tool); });
    card->setContextMenuPolicy(Qt::CustomContextMenu);
    // Whether the tool is a favourite is asked when the menu opens, so the wording fits the stored
    // list at that moment. The card serves only to place the menu, before the choice can lead to a
    // redraw that replaces the card.
    connect(card, &QWidget::customContextMenuRequested, this, [this, card, tool](QPoint at) {
        QMenu menu;
        menu.addAction(isFavourite(tool.slug) ? tr("Remove from Favourites")
                                              : tr("Add to Favourites"),
                       this, [this, tool] { toggleFavourite(tool); });
        menu.exec(card->mapToGlobal(at));
    });
    return card;
}

// Does nothing once the document is gone. The recent list isn't observed, so the tool joins
// "Recently used" at the next redraw and the cards don't move under the click.
void ToolsPage::open(const Tool& tool)
{
    if (!m_state)
        return;
    noteRecentTool(m_settings, tool.slug);
    // True means the tool has been opened without the sheet, so the sheet must not be asked for as
    // well.
    if (PDFTools::openDirectly(tool, *m_state, Compressor::baseName(*m_state)))
        return;
    // The slug is set before the flag, so it is already in the state when the sheet is asked for.
    m_state->setToolToOpen(tool.slug);
    m_state->setShowTools(true);
}

// The page observes only the run history, so it has to redraw itself here for the star and the
// favourites section to follow the stored list.
void ToolsPage::toggleFavourite(const Tool& tool)
{
    toggleFavouriteTool(m_settings, tool.slug);
    redraw();
}

} // namespace parvel
