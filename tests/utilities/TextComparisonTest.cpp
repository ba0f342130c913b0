// The text comparison: lines read from a document, the comparison's entries and counts, and the
// sheet as the window shows it (the other version picked, a file that isn't a PDF, the other
// open documents it offers).
//
// Fixtures: PdfBuilder documents whose pages carry one text run per line, top to bottom.

#include "document/DocRegistry.h"
#include "document/DocState.h"
#include "document/PDFFile.h"
#include "fixtures/PdfBuilder.h"
#include "support/LayoutProbe.h"
#include "support/TestEnvironment.h"
#include "utilities/CompareTextSheet.h"
#include "utilities/InstallUtilities.h"
#include "utilities/TextComparison.h"
#include "window/DocumentSheets.h"

#include <gtest/gtest.h>

#include <QAbstractItemModel>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QToolButton>

using namespace parvel;
using fixtures::PageSpec;
using fixtures::PdfBuilder;

namespace {

// One page per entry of `pages`, each line a text run 14 points below the last.
PdfBuilder linesDocument(const std::vector<std::vector<std::string>>& pages)
{
    PdfBuilder builder;
    for (const auto& lines : pages) {
        PageSpec page;
        double y = 760;
        for (const std::string& line : lines) {
            page.texts.push_back({.x = 72, .y = y, .text = line, .size = 10});
            y -= 14;
        }
        builder.addPage(page);
    }
    return builder;
}

QString writeDocument(const QString& name, const std::vector<std::vector<std::string>>& pages)
{
    const QString dir = test::homeDir() + QStringLiteral("/compare");
    QDir().mkpath(dir);
    const QString path = dir + u'/' + name;
    linesDocument(pages).writeTo(path);
    return path;
}

std::shared_ptr<PDFFile> fileOf(const std::vector<std::vector<std::string>>& pages)
{
    return std::make_shared<PDFFile>(pdf::Document::openData(linesDocument(pages).build()));
}

QString shown(const QList<DiffLine>& diff)
{
    QStringList rows;
    for (const DiffLine& line : diff)
        rows << QString(QChar(line.mark)) + line.text;
    return rows.join(u'|');
}

struct CompareCase {
    const char* name;
    QStringList mine;
    QStringList theirs;
    const char* expected; // rows as mark + text, joined by "|"
};

class Comparison : public ::testing::TestWithParam<CompareCase> {};

TEST_P(Comparison, ListsEveryLineOnce)
{
    const CompareCase& c = GetParam();
    EXPECT_EQ(shown(compareLines(c.mine, c.theirs)), QString::fromUtf8(c.expected));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Comparison,
    ::testing::Values(
        CompareCase{"oneChanged", {"a", "b", "c"}, {"a", "x", "c"}, " a|-b|+x| c"},
        CompareCase{"identical", {"a", "b"}, {"a", "b"}, " a| b"},
        CompareCase{"thisEmpty", {}, {"p", "q"}, "+p|+q"},
        CompareCase{"otherEmpty", {"p", "q"}, {}, "-p|-q"},
        CompareCase{"bothEmpty", {}, {}, ""},
        // On a tie this one's run of removed lines comes before the other's added run.
        CompareCase{"runsAtMismatch", {"a", "b", "c", "z"}, {"a", "x", "y", "z"},
                    " a|-b|-c|+x|+y| z"},
        CompareCase{"insertedInMiddle", {"a", "c"}, {"a", "b", "c"}, " a|+b| c"},
        // "é" written as one code point and as "e" with a combining accent are the same line.
        CompareCase{"canonicalEquivalence", {QString::fromUtf8("caf\u00e9")},
                    {QString::fromUtf8("cafe\u0301")}, " caf\u00e9"}),
    [](const ::testing::TestParamInfo<CompareCase>& info) { return std::string(info.param.name); });

TEST(ComparedLines, SplitAtEveryLineBreakTrimmedAndWithoutBlanks)
{
    QStringList lines;
    appendTextLines(QString::fromUtf8("  one\t\r\ntwo\u2028three\u0085\n \n\u2029four\x0b" "five\x0c"
                                      "six\rseven\u3000"),
                    lines);
    EXPECT_EQ(lines, (QStringList{"one", "two", "three", "four", "five", "six", "seven"}));
}

TEST(ComparedLines, DocumentsGiveAtMost3000LinesInPageOrder)
{
    // 5000 lines over 100 pages: only the first 3000 count.
    std::vector<std::vector<std::string>> pages(100);
    for (int p = 0; p < 100; ++p)
        for (int l = 0; l < 50; ++l)
            pages[p].push_back("line " + std::to_string(p * 50 + l + 1));
    const QStringList lines = comparedLines(pdf::Document::openData(linesDocument(pages).build()));
    ASSERT_EQ(lines.size(), 3000);
    EXPECT_EQ(lines.first(), "line 1");
    EXPECT_EQ(lines.last(), "line 3000");

    // Only the first 3000 lines of each side are compared, whatever follows.
    QStringList longer = lines;
    longer << "extra";
    EXPECT_EQ(compareLines(lines, longer).size(), 3000);
}

TEST(ComparedLines, ScannedPagesGiveNone)
{
    PdfBuilder builder;
    PageSpec picture;
    picture.rects.push_back({.box = {72, 72, 300, 300}, .r = 0.5, .g = 0.5, .b = 0.5});
    builder.addPage(picture).addPage(picture);
    EXPECT_TRUE(comparedLines(pdf::Document::openData(builder.build())).isEmpty());
}

class CompareSheet : public ::testing::Test {
protected:
    void SetUp() override { installPageUtilities(); }
};

TEST_F(CompareSheet, InstalledForTheCompareFlag)
{
    EXPECT_TRUE(DocumentSheets::has(QStringLiteral("showCompare")));
}

TEST_F(CompareSheet, ShowsCountsOrSameAfterPickingTheOtherVersion)
{
    DocState state(fileOf({{"a", "b"}, {"c"}}));
    CompareTextSheet sheet(state);
    // Nothing picked yet: the menu asks for the other version and no outcome shows.
    EXPECT_EQ(sheet.otherButton()->text(), "Pick the other version…");
    EXPECT_FALSE(sheet.countLabel()->isVisibleTo(&sheet));
    EXPECT_FALSE(sheet.sameLabel()->isVisibleTo(&sheet));

    sheet.compare(QUrl::fromLocalFile(writeDocument("other.pdf", {{"a", "x", "c"}})));
    EXPECT_EQ(sheet.otherButton()->text(), "other.pdf");
    EXPECT_EQ(shown(sheet.diff()), " a|-b|+x| c");
    EXPECT_EQ(sheet.countLabel()->text(), QString::fromUtf8("1 added \u00b7 1 removed"));
    EXPECT_TRUE(sheet.countLabel()->isVisibleTo(&sheet));
    EXPECT_FALSE(sheet.sameLabel()->isVisibleTo(&sheet));
    EXPECT_EQ(sheet.listView()->model()->rowCount(), 4);
    EXPECT_EQ(sheet.listView()->model()->index(2, 0).data().toString(), "+ x");

    // The same lines, laid out on other pages and with other spacing, are the same text.
    sheet.compare(QUrl::fromLocalFile(writeDocument("same.pdf", {{"  a"}, {"b", "c  "}})));
    EXPECT_EQ(sheet.countLabel()->text(), QString::fromUtf8("0 added \u00b7 0 removed"));
    EXPECT_TRUE(sheet.sameLabel()->isVisibleTo(&sheet));

    // A long file name gives way to the counts: shortened, its whole name in the tip.
    const char* longName = "the second version of the quarterly report, with every appendix and "
                           "the corrections made in March.pdf";
    sheet.show();
    sheet.compare(QUrl::fromLocalFile(writeDocument(longName, {{"a", "y"}})));
    EXPECT_EQ(sheet.otherButton()->toolTip(), QString::fromUtf8(longName));
    EXPECT_EQ(test::clippedTexts(&sheet), QStringList());
}

TEST_F(CompareSheet, AFileThatIsNoPDFClearsTheComparisonAndSaysSo)
{
    DocState state(fileOf({{"a", "b"}}));
    CompareTextSheet sheet(state);
    const QString notPDF = test::homeDir() + QStringLiteral("/notes.pdf");
    QFile file(notPDF);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("just some words");
    file.close();

    for (const bool comparedBefore : {false, true}) {
        if (comparedBefore)
            sheet.compare(QUrl::fromLocalFile(writeDocument("earlier.pdf", {{"a", "z"}})));
        sheet.compare(QUrl::fromLocalFile(notPDF));
        EXPECT_EQ(sheet.otherButton()->text(), "notes.pdf");
        EXPECT_TRUE(sheet.diff().isEmpty());
        EXPECT_EQ(sheet.listView()->model()->rowCount(), 0);
        EXPECT_FALSE(sheet.countLabel()->isVisibleTo(&sheet));
        EXPECT_FALSE(sheet.sameLabel()->isVisibleTo(&sheet)) << comparedBefore;
        EXPECT_TRUE(sheet.failureLabel()->isVisibleTo(&sheet));
        EXPECT_EQ(sheet.failureLabel()->text(), "That file couldn't be opened as a PDF.");
    }
    // A good file afterwards clears the failure.
    sheet.compare(QUrl::fromLocalFile(writeDocument("good.pdf", {{"a", "b"}})));
    EXPECT_FALSE(sheet.failureLabel()->isVisibleTo(&sheet));
    EXPECT_TRUE(sheet.sameLabel()->isVisibleTo(&sheet));
}

TEST_F(CompareSheet, OffersTheOtherOpenDocumentsWithAFile)
{
    DocState mine(fileOf({{"a"}}));
    DocState other(fileOf({{"b"}}));
    DocState untitled(fileOf({{"c"}}));
    DocState third(fileOf({{"d"}}));
    const QUrl mineURL = QUrl::fromLocalFile(writeDocument("mine.pdf", {{"a"}}));
    const QUrl otherURL = QUrl::fromLocalFile(writeDocument("b.pdf", {{"b"}}));
    const QUrl thirdURL = QUrl::fromLocalFile(writeDocument("d.pdf", {{"d"}}));
    mine.setFileURL(mineURL);
    other.setFileURL(otherURL);
    third.setFileURL(thirdURL);
    for (DocState* state : {&mine, &other, &untitled, &third})
        DocRegistry::registerState(state);

    CompareTextSheet sheet(mine);
    EXPECT_EQ(sheet.otherOpenPDFs(), (QList<QUrl>{otherURL, thirdURL}));

    // The menu offers them by name before "Choose a File…"; choosing one compares with it.
    QMenu* menu = sheet.otherButton()->menu();
    emit menu->aboutToShow();
    QStringList titles;
    for (QAction* action : menu->actions())
        titles << (action->isSeparator() ? QStringLiteral("—") : action->text());
    EXPECT_EQ(titles, (QStringList{"b.pdf", "d.pdf", "—", "Choose a File…"}));
    menu->actions().first()->trigger();
    EXPECT_EQ(shown(sheet.diff()), "-a|+b");

    // An untitled document lists every open document with a file.
    CompareTextSheet fromUntitled(untitled);
    EXPECT_EQ(fromUntitled.otherOpenPDFs(), (QList<QUrl>{mineURL, otherURL, thirdURL}));
}

} // namespace
