/*
 * Builds a searchable list of commands for one document and runs the one picked. commands makes
 * the table of rows, each with the closure that carries it out, and leaves out what available
 * rejects; results narrows the table by the query and may put a page jump in front and an AI
 * question at the end. The widget redraws from results, keeps m_rowViews in step with m_rows, and
 * moves one highlight, m_index, by keyboard and pointer. Picking a row closes the palette first
 * and runs the closure from a timer, so closures hold the document through a QPointer and copy the
 * rest.
 */
#include "sidebar/CommandPalette.h"

#include "document/SearchText.h"
#include "document/DocState.h"
#include "document/EngineFieldDetector.h"
#include "document/Mark.h"
#include "platform/Palette.h"
#include "platform/Symbols.h"
#include "window/DocumentSheets.h"
#include "window/ToolRowConfig.h"
#include "window/WindowParts.h"

#include <QCoroTask>

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <utility>

namespace parvel {

// One row of the list: symbol, title and key hint; highlighted in the accent colour.
class PaletteRow : public QWidget {
public:
    PaletteRow(const CommandPalette::Cmd& cmd, QWidget* parent) : QWidget(parent), m_cmd(cmd)
    {
        setAttribute(Qt::WA_Hover);
        // Without tracking, move events arrive only while a button is held, and mouseMoveEvent
        // could not catch a row that slid under the pointer.
        setMouseTracking(true);
        setCursor(Qt::PointingHandCursor);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(12, 8, 12, 8);
        row->setSpacing(10);
        m_symbol = new QLabel(this);
        m_symbol->setFixedWidth(20);
        m_symbol->setAlignment(Qt::AlignCenter);
        m_title = new QLabel(cmd.title, this);
        m_title->setObjectName(QStringLiteral("title"));
        m_title->setTextFormat(Qt::PlainText);
        row->addWidget(m_symbol);
        row->addWidget(m_title);
        row->addStretch(1);
        // A row without a key hint gets no label at all, so m_keys stays null and setHighlighted
        // has to check it.
        if (!cmd.keys.isEmpty()) {
            m_keys = new QLabel(cmd.keys, this);
            QFont font = m_keys->font();
            font.setPixelSize(11);
            font.setWeight(QFont::Medium);
            m_keys->setFont(font);
            row->addWidget(m_keys);
        }
        // Gives the labels their first colours and the symbol its picture, which the constructor
        // leaves unset.
        setHighlighted(false);
    }

    void setHighlighted(bool on)
    {
        m_highlighted = on;
        const QPalette palette = this->palette();
        const QColor symbol = on ? QColor(Qt::white) : Palette::inkSoft.resolve(palette);
        const QColor title = on ? QColor(Qt::white) : Palette::ink.resolve(palette);
        // The hint stays slightly see-through on the accent colour, so it reads weaker than the
        // title. HexArgb below carries that alpha into the style sheet.
        QColor keys = on ? QColor(Qt::white) : Palette::muted.resolve(palette);
        if (on)
            keys.setAlphaF(0.8);
        // The picture is made again on each change because the tint is part of the pixmap.
        m_symbol->setPixmap(Symbols::icon(m_cmd.symbol, symbol).pixmap(16, 16));
        m_title->setStyleSheet(QStringLiteral("color: %1;").arg(title.name(QColor::HexArgb)));
        if (m_keys)
            m_keys->setStyleSheet(QStringLiteral("color: %1;").arg(keys.name(QColor::HexArgb)));
        update();
    }

    // Both are filled in by rebuild and emptied again before the row is deleted, so each use
    // checks for an empty function.
    std::function<void()> hovered;
    std::function<void()> clicked;

protected:
    void paintEvent(QPaintEvent*) override
    {
        // An unhighlighted row paints nothing and lets the palette's card show through.
        if (!m_highlighted)
            return;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Palette::accent.resolve(palette()));
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    void enterEvent(QEnterEvent*) override
    {
        if (hovered)
            hovered();
    }
    void mouseMoveEvent(QMouseEvent*) override
    {
        // The list can move under a still pointer; the row it rests on takes the highlight.
        if (hovered && !m_highlighted)
            hovered();
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // The release has to land inside the row, so pressing and then dragging off it cancels the
        // click.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) &&
            clicked)
            clicked();
    }

private:
    CommandPalette::Cmd m_cmd;
    QLabel* m_symbol = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_keys = nullptr;
    bool m_highlighted = false;
};

namespace {

// Lets the free functions here translate their texts, which have no class of their own to take a
// context from.
QString tr(const char* text)
{
    return QCoreApplication::translate("CommandPalette", text);
}

CommandPalette::Hooks& hooks()
{
    // Made on first use, so the hooks can be installed at any point of start-up; until then all of
    // them are empty.
    static CommandPalette::Hooks installed;
    return installed;
}

// The letters the canvas picks its tools by, shown beside the tool rows.
QString toolKeys(Mark mark)
{
    static const QHash<Mark, QString> letters = {
        {Mark::select, "V"},    {Mark::hand, "H"},   {Mark::editText, "E"}, {Mark::highlight, "M"},
        {Mark::underline, "U"}, {Mark::strike, "K"}, {Mark::note, "N"},     {Mark::text, "T"},
        {Mark::ink, "D"},       {Mark::rect, "R"},   {Mark::oval, "O"},     {Mark::line, "L"},
        {Mark::arrow, "A"},     {Mark::sign, "S"},   {Mark::stamp, "P"},    {Mark::eraser, "X"},
    };
    // A tool without an entry gives an empty string, and its row then shows no key hint.
    return letters.value(mark);
}

void setFlag(DocState& state, const QString& name)
{
    // flag->set is a pointer to a DocState member function, called here on this document. An
    // unknown name does nothing.
    if (const SheetFlag* flag = DocumentSheets::flag(name))
        (state.*flag->set)(true);
}

// The flag a fixed row sets, for the rows that open a sheet.
QString rowFlag(const QString& id)
{
    // Two rows may share a flag, as "translate" and "q:translate" do. An id missing here gives an
    // empty string, which tells available that the row opens no sheet.
    static const QHash<QString, QString> flags = {
        {QStringLiteral("hf"), QStringLiteral("showHeaderFooter")},
        {QStringLiteral("size"), QStringLiteral("showPageSize")},
        {QStringLiteral("compare"), QStringLiteral("showCompare")},
        {QStringLiteral("stamp"), QStringLiteral("showCompanyStamp")},
        {QStringLiteral("translate"), QStringLiteral("showTranslate")},
        {QStringLiteral("toolbar"), QStringLiteral("showCustomizeTools")},
        {QStringLiteral("q:translate"), QStringLiteral("showTranslate")},
        {QStringLiteral("q:scan"), QStringLiteral("showScan")},
        {QStringLiteral("q:requestSign"), QStringLiteral("showRequestSign")},
    };
    return flags.value(id);
}

// Rows the application carries out, and the rows whose operation is not in the program yet.
bool appRow(const QString& id)
{
    static const QStringList ids = {"signall", "initials", "headings", "redact-email", "template",
                                    "revert",  "shot",     "reopen",   "settings"};
    return ids.contains(id);
}

// Whether the row's feature is in the program. A row that is also a menu item follows the menus.
bool available(const QString& id)
{
    // The hook has the first word. An unset answer means it does not know the row, and the checks
    // below decide.
    if (hooks().available)
        if (const std::optional<bool> menu = hooks().available(id))
            return *menu;
    // Has to come before the general "q:" test: "q:scan" depends on its sheet, not on the tool
    // opener.
    if (const QString flag = rowFlag(id); !flag.isEmpty())
        return DocumentSheets::has(flag);
    if (appRow(id))
        return false; // without the application there is nobody to carry them out
    if (id == QLatin1String("pages"))
        return WindowParts::has(WindowPart::pagesView);
    if (id == QLatin1String("q:tools"))
        return WindowParts::has(WindowPart::toolsPage);
    if (id == QLatin1String("ai") || id == QLatin1String("askai"))
        return WindowParts::has(WindowPart::aiPanel);
    // Catches the quick buttons that neither a sheet flag nor the "q:tools" test has settled.
    if (id.startsWith(QLatin1String("q:")))
        return ToolRowConfig::hasToolOpener();
    // What is left, such as "tool:" rows, "rotate" or "blank", works on the document directly and
    // needs nothing installed.
    return true;
}

FieldDetector& fieldDetector()
{
    // One detector lives as long as the program, so the reference passed to detectFields stays
    // valid across the wait.
    static EngineFieldDetector detector;
    return detector;
}

QCoro::Task<> makeFillableForm(QPointer<DocState> state)
{
    // The state must not be null on entry; the "fields" row checks it before calling. All pages
    // are searched: three pages give 0, 1, 2.
    QList<int> pages;
    for (int i = 0; i < state->pageCount(); ++i)
        pages << i;
    const int added = co_await state->detectFields(pages, fieldDetector());
    // The document may have been closed during the detection, which leaves nobody to tell.
    if (state)
        state->setEditMessage(tr("%1 fields added.").arg(added));
}

} // namespace

void CommandPalette::setHooks(Hooks installed)
{
    // Replaces the whole set. An open palette picks the new availability up the next time it
    // computes its rows.
    hooks() = std::move(installed);
}

QList<CommandPalette::Cmd> CommandPalette::commands(DocState& state)
{
    // The order of the add calls is the order on screen: tools, quick buttons, then the fixed
    // rows.
    QList<Cmd> rows;
    // The closures run after a delay, when the document may be gone, so each holds this QPointer
    // and checks it.
    const QPointer<DocState> doc(&state);
    // The one gate into the table: a row that is not available is dropped here, and so cannot be
    // found by typing either.
    const auto add = [&rows](Cmd cmd) {
        if (available(cmd.id))
            rows << std::move(cmd);
    };

    for (Mark mark : allMarks()) {
        // results recognises tools by the "tool:" prefix and hides them while nothing is typed.
        add({QStringLiteral("tool:") + rawValue(mark), tr("Tool: %1").arg(label(mark)), icon(mark),
             toolKeys(mark), [doc, mark] {
                 if (!doc)
                     return;
                 // Tools act on the document view, so the palette leaves another mode such as
                 // pages before it picks the tool.
                 if (doc->mode() != DocState::Mode::document)
                     doc->setMode(DocState::Mode::document);
                 doc->setMark(mark);
                 doc->setShowInspector(true);
             }});
    }
    for (const ToolRowConfig::Quick& quick : ToolRowConfig::quickButtons()) {
        // The id is copied into the closure, as quick is a reference that ends with the loop.
        add({quick.id, quick.title, quick.symbol, {}, [doc, id = quick.id] {
                 if (doc)
                     ToolRowConfig::runQuick(id, *doc);
             }});
    }

    // Read once, while the table is built, so the page rows act on the page that was current then.
    // That is why the palette rebuilds when the page index changes.
    const int p = state.pageIndex();
    // The hook is looked up when the row runs, not here, and a missing one makes the row do
    // nothing.
    const auto app = [doc](const QString& id) {
        return [doc, id] {
            if (doc && hooks().perform)
                hooks().perform(id, *doc);
        };
    };
    // Turns the row id into its flag name now, so the closure carries just the name and the
    // document.
    const auto flag = [doc](const QString& id) {
        return [doc, name = rowFlag(id)] {
            if (doc)
                setFlag(*doc, name);
        };
    };
    // Titles arrive translated, while ids and symbols are plain Latin-1. The key hints hold signs
    // such as ⌘ and must be read as UTF-8.
    const auto fixed = [&](const char* id, const QString& title, const char* symbol,
                           const char* keys, std::function<void()> run) {
        add({QString::fromLatin1(id), title, QString::fromLatin1(symbol), QString::fromUtf8(keys),
             std::move(run)});
    };
    fixed("signall", tr("Sign & date the signature lines"), "signature", "", app("signall"));
    fixed("initials", tr("Initial every page"), "character.textbox", "", app("initials"));
    fixed("rotate", tr("Rotate this page"), "rotate.right", "", [doc, p] {
        if (doc)
            doc->rotatePages({p}, 90);
    });
    // Page indexes start at 0: on the fifth page p is 4, and the blank page goes in at index 5.
    fixed("blank", tr("Insert a blank page after this one"), "doc.badge.plus", "", [doc, p] {
        if (doc)
            doc->insertBlankPage(p + 1);
    });
    fixed("dup", tr("Duplicate this page"), "plus.square.on.square", "", [doc, p] {
        if (doc)
            doc->duplicatePages({p});
    });
    // Goes through confirmDeletePages, unlike the page rows above, which change the pages
    // directly.
    fixed("del", tr("Delete this page"), "trash", "", [doc, p] {
        if (doc)
            doc->confirmDeletePages({p});
    });
    fixed("pages", tr("See all pages"), "square.grid.2x2", "⌘2", [doc] {
        if (doc && doc->mode() != DocState::Mode::pages)
            doc->setMode(DocState::Mode::pages);
    });
    fixed("hf", tr("Header & footer…"), "text.append", "", flag("hf"));
    fixed("size", tr("Page size…"), "arrow.up.left.and.arrow.down.right", "", flag("size"));
    fixed("compare", tr("Compare the text with another version…"), "doc.text.magnifyingglass", "",
          flag("compare"));
    fixed("headings", tr("Make bookmarks from the headings"), "list.bullet.indent", "",
          app("headings"));
    fixed("fields", tr("Make this PDF a fillable form"), "rectangle.and.pencil.and.ellipsis", "",
          [doc] {
              if (doc)
                  makeFillableForm(doc); // not awaited: the row does not wait for it
          });
    fixed("redact-email", tr("Redact every email address"), "rectangle.fill.badge.xmark", "",
          app("redact-email"));
    fixed("template", tr("Save as a template"), "square.on.square.dashed", "", app("template"));
    fixed("revert", tr("Revert to the original…"), "clock.arrow.circlepath", "", app("revert"));
    fixed("shot", tr("Add a screenshot as a page"), "camera.viewfinder", "", app("shot"));
    fixed("stamp", tr("Company stamp…"), "seal", "", flag("stamp"));
    fixed("translate", tr("Translate this PDF…"), "translate", "", flag("translate"));
    // Opens the panel without touching the prompt; the "askai" row that results adds fills the
    // prompt in first.
    fixed("ai", tr("Ask AI"), "sparkles", "⌘J", [doc] {
        if (doc)
            doc->setShowAI(true);
    });
    fixed("toolbar", tr("Customize Toolbar…"), "slider.horizontal.3", "", flag("toolbar"));
    fixed("reopen", tr("Reopen the last closed tab"), "arrow.uturn.backward.square", "⌘⇧T",
          app("reopen"));
    fixed("settings", tr("Settings"), "gearshape", "⌘,", app("settings"));
    return rows;
}

std::optional<int> CommandPalette::pageInQuery(const QString& lowered, int pageCount)
{
    // Accepts digits mixed with spaces and the letters p, a, g, e in any order. "page 12" leaves
    // "12", while "12 pages" fails on the s. The text must be lowercase already, since "P" is not
    // among the letters.
    QString digits;
    for (QChar c : lowered) {
        // isNumber is true for numerals of other scripts as well; they are collected here and
        // turned down by the check below.
        if (c.isNumber())
            digits += c;
        else if (c != QLatin1Char(' ') && !QStringLiteral("page").contains(c))
            return std::nullopt;
    }
    // Words such as "page" or "gap" pass the loop without giving a number.
    if (digits.isEmpty())
        return std::nullopt;
    for (QChar c : std::as_const(digits))
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt; // other numerals do not read
    bool ok = false;
    // A number too large for an int clears ok and is treated as no page.
    const int n = digits.toInt(&ok);
    // Pages count from 1 here: in a 10-page document 1 to 10 are taken, 0 and 11 are not.
    if (!ok || n < 1 || n > pageCount)
        return std::nullopt;
    return n;
}

QList<CommandPalette::Cmd> CommandPalette::results(DocState& state, const QString& query)
{
    // The cleaned-up text is used for matching; the AI row below keeps the query as it was typed.
    const QString q = trimSpacesAndTabs(query).toLower();
    QList<Cmd> table = commands(state);
    QList<Cmd> rows;
    if (q.isEmpty()) {
        for (Cmd& cmd : table) {
            if (cmd.id.startsWith(QLatin1String("tool:")))
                continue;
            rows << std::move(cmd);
            // With nothing typed the list is a short selection: the first 12 rows that are not
            // tools.
            if (rows.size() == 12)
                break;
        }
        return rows;
    }
    const QPointer<DocState> doc(&state);
    if (const std::optional<int> n = pageInQuery(q, state.pageCount())) {
        // Comes first, so after typing "12" the highlight is already on it and Return jumps there.
        rows << Cmd{QStringLiteral("go"),
                    tr("Go to page %1").arg(*n),
                    QStringLiteral("arrow.right.doc.on.clipboard"),
                    {},
                    [doc, n = *n] {
                        if (!doc)
                            return;
                        if (doc->mode() != DocState::Mode::document)
                            doc->setMode(DocState::Mode::document);
                        // Back to an index from 0: "page 12" goes to index 11.
                        doc->goToPage(n - 1);
                    }};
    }
    // Each word must occur somewhere in the title, in any order and also inside a word: "page rot"
    // finds "Rotate this page". Ids and key hints are not searched.
    const QStringList words = q.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (Cmd& cmd : table) {
        const QString title = cmd.title.toLower();
        if (std::all_of(words.begin(), words.end(),
                        [&title](const QString& word) { return title.contains(word); }))
            rows << std::move(cmd);
    }
    // Added whatever else matched, so a query that fits no command still has a row to run when the
    // AI panel is there.
    if (available(QStringLiteral("askai"))) {
        rows << Cmd{QStringLiteral("askai"),
                    tr("Ask AI: “%1”").arg(query),
                    QStringLiteral("sparkles"),
                    {},
                    [doc, query] {
                        if (!doc)
                            return;
                        // The prompt is set before the panel is asked to show, so it is in place
                        // by then.
                        doc->setAiPrompt(query);
                        doc->setShowAI(true);
                    }};
    }
    return rows;
}

// ---- the view

CommandPalette::CommandPalette(DocState& state, std::function<void()> close, QWidget* parent)
    : QWidget(parent), m_state(&state), m_close(std::move(close))
{
    setObjectName(QStringLiteral("commandPalette"));
    // Keeps the corners outside the rounded card, which paintEvent draws, see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    auto* search = new QHBoxLayout;
    search->setContentsMargins(16, 16, 16, 16);
    search->setSpacing(10);
    auto* glass = new QLabel(this);
    glass->setPixmap(
        Symbols::icon(QStringLiteral("magnifyingglass"), Palette::muted).pixmap(16, 16));
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("query"));
    m_field->setFrame(false);
    m_field->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_field->setStyleSheet(QStringLiteral("background: transparent;"));
    QFont font = m_field->font();
    font.setPixelSize(16);
    m_field->setFont(font);
    m_field->setPlaceholderText(
        tr("What do you want to do? (a tool, “rotate”, “page 12”, “stamp”…)"));
    // The field holds the focus, so arrows, Return and Escape reach it first; the filter takes
    // them for the list.
    m_field->installEventFilter(this);
    search->addWidget(glass);
    search->addWidget(m_field, 1);
    stack->addLayout(search);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1; border: none;")
                               .arg(Palette::hairline.resolve(palette()).name()));
    stack->addWidget(divider);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("rows"));
    // A fixed height keeps the panel from jumping as the number of rows changes with each letter.
    m_scroll->setFixedHeight(listHeight);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget "
                                           "{ background: transparent; }"));
    auto* holder = new QWidget;
    m_list = new QVBoxLayout(holder);
    m_list->setContentsMargins(8, 8, 8, 8);
    m_list->setSpacing(2);
    // This stretch stays last and holds a short list at the top; rebuild inserts its rows in front
    // of it.
    m_list->addStretch(1);
    // The scroll area takes ownership of the holder, which is why it was made without a parent.
    m_scroll->setWidget(holder);
    stack->addWidget(m_scroll);

    connect(m_field, &QLineEdit::textChanged, this, [this] {
        m_index = 0; // typing always highlights the first row
        rebuild();
    });
    // The list follows the document's pages: "page 12" and the current-page rows change with it.
    connect(&state, &DocState::pageCountChanged, this, &CommandPalette::rebuild);
    // Unlike typing, a page change keeps m_index, so the highlight stays at its position while the
    // rows are renewed.
    connect(&state, &DocState::pageIndexChanged, this, &CommandPalette::rebuild);
    rebuild();
    setFocusProxy(m_field);
}

QSize CommandPalette::sizeHint() const
{
    return {panelWidth, QWidget::sizeHint().height()};
}

QString CommandPalette::query() const
{
    return m_field->text();
}

void CommandPalette::setQuery(const QString& text)
{
    // A text that differs emits textChanged, which resets the highlight and rebuilds the list,
    // just as typing does.
    m_field->setText(text);
}

void CommandPalette::rebuild()
{
    if (!m_state)
        return;
    m_rows = results(*m_state, m_field->text());
    // The old rows leave the list before they go: taking away the row under the pointer moves
    // the pointer onto the next one, whose hover must not reach rows that are being removed.
    const QList<PaletteRow*> old = std::exchange(m_rowViews, {});
    for (PaletteRow* row : old) {
        row->hovered = nullptr;
        row->clicked = nullptr;
    }
    // Deleting a widget also takes it out of m_list, so just the stretch is left for the inserts
    // below.
    for (PaletteRow* row : old)
        delete row;
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        auto* row = new PaletteRow(m_rows.at(i), m_scroll->widget());
        // The closures hold a position, not a row: m_rows and m_rowViews are filled in the same
        // order, so one number serves both.
        const int position = int(i);
        row->hovered = [this, position] { setIndex(position); };
        row->clicked = [this, position] {
            // runHighlighted replaces m_rows without new row widgets, so a position can lie past
            // the end of the shorter list.
            if (position < m_rows.size())
                run(m_rows.at(position));
        };
        m_list->insertWidget(int(i), row);
        m_rowViews << row;
    }
    // Highlights the new widgets and pulls the index back when the list has shrunk: 5 in a list of
    // 3 becomes 2.
    setIndex(m_index);
}

void CommandPalette::setIndex(int index)
{
    // The inner max keeps the upper bound from going to -1 on an empty list, which clamp does not
    // allow; the index is then 0.
    m_index = std::clamp(index, 0, std::max(0, int(m_rowViews.size()) - 1));
    for (qsizetype i = 0; i < m_rowViews.size(); ++i)
        m_rowViews.at(i)->setHighlighted(i == m_index);
    // Guards the empty list, where index 0 names no row. The 8 px keep a little space above or
    // below the row scrolled to.
    if (m_index >= 0 && m_index < m_rowViews.size())
        m_scroll->ensureWidgetVisible(m_rowViews.at(m_index), 0, 8);
}

void CommandPalette::run(const std::optional<Cmd>& row)
{
    // Callers pass a Cmd from m_rows, which is copied into a temporary optional, so closing the
    // palette below cannot pull the row away.
    if (!row)
        return;
    if (m_close)
        m_close();
    // The palette is gone by the time the row runs; the timer belongs to the application.
    QTimer::singleShot(runDelayMs, QCoreApplication::instance(), [run = row->run] {
        // This run is the closure's own copy, so it needs neither the palette nor its rows.
        if (run)
            run();
    });
}

void CommandPalette::runHighlighted()
{
    if (!m_state)
        return;
    // Computed afresh, so Return follows the state and availability of this moment rather than
    // those of the last rebuild.
    m_rows = results(*m_state, m_field->text());
    if (m_index >= 0 && m_index < m_rows.size())
        run(m_rows.at(m_index));
}

bool CommandPalette::eventFilter(QObject* watched, QEvent* event)
{
    // Returning true keeps a key from the field; other keys fall through and edit the text as
    // usual.
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
        case Qt::Key_Down:
            // Stops at the last row without wrapping: with 3 results and index 2, min(2, 3) stays
            // 2. No results give -1, which setIndex raises to 0.
            setIndex(std::min(int(results(*m_state, m_field->text()).size()) - 1, m_index + 1));
            return true;
        case Qt::Key_Up:
            setIndex(std::max(0, m_index - 1));
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            runHighlighted();
            return true;
        case Qt::Key_Escape:
            if (m_close)
                m_close();
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void CommandPalette::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inward puts the 1 px outline fully inside the widget; on the edge itself, half
    // of it would be cut off.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(Palette::hairline.resolve(palette()), 1));
    painter.setBrush(Palette::card.resolve(palette()));
    painter.drawRoundedRect(shape, 14, 14);
}

void CommandPalette::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Repeated on each show, so typing goes into the field at once, also when the palette is shown
    // again.
    m_field->setFocus(Qt::PopupFocusReason);
}

void CommandPalette::install()
{
    // Registers a factory, so no palette exists until the window asks for one for a document.
    WindowParts::install(WindowPart::commandPalette,
                         [](DocState& state, const QString&, QWidget* parent) -> QWidget* {
                             const QPointer<DocState> doc(&state);
                             return new CommandPalette(
                                 state,
                                 [doc] {
                                     // Closing just clears the document's flag; the palette does
                                     // not delete itself. The check avoids setting a flag that is
                                     // already off.
                                     if (doc && doc->showPalette())
                                         doc->setShowPalette(false);
                                 },
                                 parent);
                         });
}

} // namespace parvel
