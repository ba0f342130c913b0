/*
 * Checks the command palette at three levels: the full list of rows with its availability hook,
 * the matching of queries to rows and page numbers, and the live widget driven by key presses.
 * Each test builds a Window around a PDF made in memory and compares rows by id or title. Hooks
 * and installed window parts outlive the object that set them, so every test that changes them
 * also puts them back.
 */
#include "sidebar/CommandPalette.h"
#include "document/DocRegistry.h"
#include "document/DocState.h"
#include "document/Mark.h"
#include "document/PDFFile.h"
#include "document/UndoManager.h"
#include "fixtures/PdfBuilder.h"
#include "window/WindowParts.h"

#include <QLineEdit>
#include <QSet>
#include <QTest>

#include <gtest/gtest.h>

namespace parvel {
namespace {

struct Window {
    explicit Window(int pages)
        : state(PDFFile::read(fixtures::PdfBuilder().addNumberedPages(pages).build(),
                              QStringLiteral("numbered.pdf")))
    {
        state.setUndo(&undo);
        DocRegistry::registerState(&state);
    }
    // Declared before state, so it is built first and destroyed last; state holds a pointer to it
    // for its whole life.
    UndoManager undo;
    DocState state;
};

// The assistant's panel stands in for itself, so that the palette offers its rows.
struct WithAssistant {
    WithAssistant()
    {
        WindowParts::install(WindowPart::aiPanel, [](DocState&, const QString&, QWidget* parent) {
            return new QWidget(parent);
        });
    }
    ~WithAssistant() { WindowParts::uninstall(WindowPart::aiPanel); }
};

// Keeps the order of the rows, so comparing the result with a list checks the order too.
QStringList ids(const QList<CommandPalette::Cmd>& rows)
{
    QStringList out;
    for (const CommandPalette::Cmd& row : rows)
        out << row.id;
    return out;
}

QStringList titles(const QList<CommandPalette::Cmd>& rows)
{
    QStringList out;
    for (const CommandPalette::Cmd& row : rows)
        out << row.title;
    return out;
}

TEST(CommandPalette, idsAreUniqueAndUnbuiltFeaturesStayOut)
{
    Window window(3);
    const QStringList all = ids(CommandPalette::commands(window.state));
    // A set drops repeats, so the sizes agree only if no id occurs twice.
    EXPECT_EQ(QSet<QString>(all.begin(), all.end()).size(), all.size());
    // Page work that this program does is always offered; the assistant is not here yet,
    // nor are the operations nobody installed.
    for (const char* id :
         {"tool:select", "tool:highlight", "rotate", "blank", "dup", "del", "fields"})
        EXPECT_TRUE(all.contains(QString::fromLatin1(id))) << id;
    for (const char* id : {"ai", "settings", "initials", "headings", "redact-email", "hf"})
        EXPECT_FALSE(all.contains(QString::fromLatin1(id))) << id;

    CommandPalette::Hooks hooks;
    // The answer has three values: true puts the row in, as for "settings", which was absent
    // above; false keeps it out; nullopt leaves the palette's own rule in force.
    hooks.available = [](const QString& id) -> std::optional<bool> {
        if (id == QLatin1String("settings"))
            return true;
        if (id == QLatin1String("tool:ink"))
            return false;
        return std::nullopt;
    };
    CommandPalette::setHooks(hooks);
    const QStringList ruled = ids(CommandPalette::commands(window.state));
    // Reset before the checks, which need only the ids already collected, so that the hook does
    // not reach other tests.
    CommandPalette::setHooks({});
    EXPECT_TRUE(ruled.contains(QStringLiteral("settings"))) << "the menus' rule decides";
    EXPECT_FALSE(ruled.contains(QStringLiteral("tool:ink")));
}

TEST(CommandPalette, pageQueriesOfferOnlyPagesTheDocumentHas)
{
    struct Case {
        const char* query;
        int pageCount;
        std::optional<int> page;
    };
    // Numbers are one-based and must lie within the page count: 12 is found in 20 pages but not in
    // 10, and 0 never is. Spaces between digits are dropped, so "1 2" reads 12. The last query has
    // twenty digits, too many for any built-in integer, and must give nothing rather than a
    // wrapped value.
    const Case cases[] = {
        {"12", 20, 12},
        {"page 12", 20, 12},
        {"p12", 20, 12},
        {"pg 3", 20, 3},
        {"1 2", 20, 12},
        {"page 12", 10, std::nullopt},
        {"go 3", 20, std::nullopt},
        {"page 0", 20, std::nullopt},
        {"page", 20, std::nullopt},
        {"\u0663", 20, std::nullopt}, // a numeral that is not an ASCII digit
        {"99999999999999999999", 20, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CommandPalette::pageInQuery(QString::fromUtf8(c.query), c.pageCount), c.page)
            << c.query << " in " << c.pageCount;

    WithAssistant assistant;
    Window twenty(20);
    EXPECT_EQ(ids(CommandPalette::results(twenty.state, QStringLiteral("page 12"))),
              (QStringList{"go", "askai"}));
    EXPECT_EQ(titles(CommandPalette::results(twenty.state, QStringLiteral("page 12"))).first(),
              QStringLiteral("Go to page 12"));
    // Page 12 does not exist here, so the "go" row disappears and only the assistant's row is
    // left.
    Window ten(10);
    EXPECT_EQ(ids(CommandPalette::results(ten.state, QStringLiteral("page 12"))),
              (QStringList{"askai"}));
}

TEST(CommandPalette, queriesMatchEveryWordOfTheTitles)
{
    WithAssistant assistant;
    Window window(3);
    // Empty or blank: the first twelve rows that are not tools, nothing made from the query.
    const QList<CommandPalette::Cmd> opening = CommandPalette::results(window.state, QString());
    EXPECT_LE(opening.size(), 12);
    for (const CommandPalette::Cmd& row : opening)
        EXPECT_FALSE(row.id.startsWith(QLatin1String("tool:")) || row.id == QLatin1String("askai"));
    EXPECT_EQ(ids(CommandPalette::results(window.state, QStringLiteral("   "))), ids(opening));

    // Surrounding spaces do not count for the match, though the title of the assistant's row keeps
    // them.
    EXPECT_EQ(ids(CommandPalette::results(window.state, QStringLiteral("  Rotate  "))),
              (QStringList{"rotate", "askai"}));
    EXPECT_EQ(titles(CommandPalette::results(window.state, QStringLiteral("  Rotate  "))).last(),
              QStringLiteral("Ask AI: “  Rotate  ”"))
        << "the assistant gets the words as typed";
    EXPECT_EQ(ids(CommandPalette::results(window.state, QStringLiteral("page this dup"))),
              (QStringList{"dup", "askai"}))
        << "words in any order";
    const QStringList tools = ids(CommandPalette::results(window.state, QStringLiteral("tool")));
    // Stops one short of the end because the last row is the assistant's, which has none of the
    // accepted ids.
    for (const QString& id : tools.mid(0, tools.size() - 1))
        EXPECT_TRUE(id.startsWith(QLatin1String("tool:")) || id == QLatin1String("q:tools") ||
                    id == QLatin1String("toolbar"))
            << id.toStdString();
}

TEST(CommandPalette, aRowRunsOnlyAfterThePaletteHasClosed)
{
    Window window(3);
    window.state.setPageIndex(1);
    window.state.setShowPalette(true);
    bool closed = false;
    CommandPalette palette(window.state, [&] {
        closed = true;
        window.state.setShowPalette(false);
    });
    palette.show();
    palette.setQuery(QStringLiteral("rotate"));
    ASSERT_EQ(palette.shownRows().first().id, QStringLiteral("rotate"));
    // The page the row acts on is the one current when the list was made.
    const int before = window.state.pdf().page(1).rotation();
    // Return closes the palette at once but leaves the row's work to the event loop, so the checks
    // directly below still see the old rotation.
    QTest::keyClick(palette.findChild<QLineEdit*>("query"), Qt::Key_Return);
    EXPECT_TRUE(closed);
    EXPECT_FALSE(window.state.showPalette());
    EXPECT_EQ(window.state.pdf().page(1).rotation(), before) << "not yet: the palette goes first";
    // Moves the current page before the event loop runs. Page 1 must turn all the same, which
    // shows the row kept the page it was made for.
    window.state.setPageIndex(2);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return window.state.pdf().page(1).rotation() != before; }, 2000));
    EXPECT_EQ(window.state.pdf().page(1).rotation(), (before + 90) % 360);
    EXPECT_EQ(window.undo.undoActionName(), QStringLiteral("Rotate"));
}

TEST(CommandPalette, arrowsMoveTheHighlightWithinTheList)
{
    Window window(3);
    CommandPalette palette(window.state, [] {});
    palette.show();
    palette.setQuery(QStringLiteral("page"));
    QLineEdit* field = palette.findChild<QLineEdit*>("query");
    const int last = int(palette.shownRows().size()) - 1;
    // At least three rows are needed: the highlight ends on last - 1, which must differ from 0 for
    // the reset at the end to prove anything.
    ASSERT_GT(last, 1);
    QTest::keyClick(field, Qt::Key_Up);
    EXPECT_EQ(palette.index(), 0);
    // Three presses more than it takes to reach the end. With five rows, four presses arrive at
    // index 4 and the other three must leave it there instead of wrapping round.
    for (int i = 0; i < last + 3; ++i)
        QTest::keyClick(field, Qt::Key_Down);
    EXPECT_EQ(palette.index(), last);
    QTest::keyClick(field, Qt::Key_Up);
    EXPECT_EQ(palette.index(), last - 1);
    palette.setQuery(QStringLiteral("pages"));
    EXPECT_EQ(palette.index(), 0) << "typing highlights the first row again";
}

} // namespace
} // namespace parvel
