/*
 * Checks the name proposed for a document and the rename that follows. The title comes from the
 * largest text block held for the first page, or from the page's own first line when there is
 * none, and is cleaned for use in a file name. The first date found in the page's text is added
 * after a dash. Most cases are tables of input and expected output; the rename runs on real files
 * in a temporary directory.
 */
#include "DocStateFixture.h"

#include "document/SuggestedFileName.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace parvel;
using namespace parvel::test;

namespace {

const QString dash(QChar(0x2013));

TEST(SuggestedFileName, TitleCleaning)
{
    struct Case {
        QString text;
        std::optional<QString> title;
    };
    // Characters such as ":" and "/" each turn into one space and runs are not merged, hence two
    // spaces in "Invoice  March April". Under three characters left means no title. The cut at 60
    // comes after trimming, so 59 x's and " tail" keep a final space, but dots are dropped after
    // it. It counts visible characters: "e" with its combining accent is one, so 61 code units
    // survive.
    const QList<Case> cases = {
        {"Invoice: March/April", "Invoice  March April"},
        {"  Annual\nReport\t 2023\r\n ", "Annual Report  2023"},
        {"Total   due", "Total   due"},
        {"Bad\x01\x7f name", "Bad name"},
        {"..hidden title", "hidden title"},
        {"test.", "test"},
        {"Report ... ", "Report"},
        {"ab.", std::nullopt},
        {QString(59, 'x') + ".tail", QString(59, 'x')},
        {"ab", std::nullopt},
        {" . ab ", std::nullopt},
        {"abc", "abc"},
        {QString(59, 'x') + " tail", QString(59, 'x') + " "},
        {QString(80, 'y'), QString(60, 'y')},
        {"e\u0301" + QString(59, 'z') + "!", "e\u0301" + QString(59, 'z')},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fileNameTitle(c.text), c.title) << c.text.toStdString();
}

TEST(SuggestedFileName, Dates)
{
    struct Case {
        QString text;
        QDate date;
    };
    // Dots mean day first and slashes month first, so "05.03.2024" and "3/5/2024" are the same
    // day. The earliest valid date in the text wins; month 13 is passed over and the search goes
    // on.
    const QList<Case> cases = {
        {"Due 2024-03-05 or later", QDate(2024, 3, 5)},
        {"Datum: 05.03.2024", QDate(2024, 3, 5)},
        {"on 3/5/2024", QDate(2024, 3, 5)},
        {"March 5, 2024", QDate(2024, 3, 5)},
        {"5th Mar 2024 then 2025-01-01", QDate(2024, 3, 5)},
        {"2024-13-40 is no date; 1 April 2020 is", QDate(2020, 4, 1)},
        {"Room 12.3 and version 1.2.3", QDate()},
    };
    for (const Case& c : cases) {
        const auto date = firstDate(c.text);
        EXPECT_EQ(date.value_or(QDate()), c.date) << c.text.toStdString();
    }
}

TEST(SuggestedFileName, BlocksFirstLineAndDate)
{
    fixtures::PdfBuilder builder;
    fixtures::PageSpec page;
    page.texts.push_back({72, 700, "Quarterly Review"});
    page.texts.push_back({72, 100, "Printed 2024-06-30"});
    builder.addPage(page);
    DocState state(PDFFile::read(builder.build(), QStringLiteral("x.pdf")));

    EXPECT_EQ(suggestedFileName(state), "Quarterly Review " + dash + " 2024-06-30");

    DocState::TextBlock small = textBlock("a", "Small");
    small.size = 10;
    DocState::TextBlock big = textBlock("b", "Big: Heading");
    big.size = 20;
    DocState::TextBlock tie = textBlock("c", "Other heading");
    tie.size = 20;
    // Equal sizes go to the earlier block, so "Big: Heading" beats the other one of size 20. The
    // date still comes from the page's text, as no block holds one.
    state.setTextBlocks({{0, {small, big, tie}}});
    EXPECT_EQ(suggestedFileName(state), "Big  Heading " + dash + " 2024-06-30");

    // An entry with no blocks must fall back to the page's text just as a missing entry does.
    state.setTextBlocks({{0, {}}});
    EXPECT_EQ(suggestedFileName(state), "Quarterly Review " + dash + " 2024-06-30");
}

TEST(SuggestedFileName, FirstLineDrawnInPiecesAndEndingInADot)
{
    struct Case {
        std::string first;
        std::string content; // drawn after it
        QString name;
    };
    // "BUTTO" is 82.656 points wide in 24-point Helvetica Bold, so an N at 72 + 82.656 = 154.656
    // touches it. The line has to be put together by position, not by drawing order.
    const QList<Case> cases = {
        // The heading's last letter is drawn after the next line.
        {"BUTTO", "BT /F1 12 Tf 72 650 Td (Applicant) Tj ET BT /F2 24 Tf 154.656 700 Td (N) Tj ET",
         "BUTTON"},
        {"Statement   of account.", "", "Statement   of account"},
    };
    for (const Case& c : cases) {
        fixtures::PageSpec page;
        page.texts.push_back({72, 700, c.first, 24, fixtures::Font::HelveticaBold});
        page.texts.push_back({72, 100, "", 12, fixtures::Font::Helvetica});
        page.content = c.content;
        DocState state(
            PDFFile::read(fixtures::PdfBuilder().addPage(page).build(), QStringLiteral("x.pdf")));
        EXPECT_EQ(suggestedFileName(state), c.name) << c.content;
    }
}

TEST(SuggestedFileName, PageWithoutTextGivesNone)
{
    fixtures::PdfBuilder builder;
    builder.addPage({});
    DocState state(PDFFile::read(builder.build(), QStringLiteral("x.pdf")));
    EXPECT_EQ(suggestedFileName(state), std::nullopt);
}

TEST(SuggestedFileName, RenameNeverReplaces)
{
    QTemporaryDir dir;
    // The file is closed, and so written out, when the lambda returns. A failed ASSERT leaves only
    // the lambda, not the test.
    auto make = [&](const QString& name, const QByteArray& content) {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    };
    make("a.pdf", "A");
    make("b.pdf", "B");
    QString error;
    EXPECT_FALSE(renameWithoutReplacing(dir.filePath("a.pdf"), dir.filePath("b.pdf"), &error));
    EXPECT_EQ(error, QStringLiteral("A file with that name already exists."));
    QFile b(dir.filePath("b.pdf"));
    ASSERT_TRUE(b.open(QIODevice::ReadOnly));
    EXPECT_EQ(b.readAll(), "B");

    EXPECT_FALSE(renameWithoutReplacing(dir.filePath("gone.pdf"), dir.filePath("c.pdf"), &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(renameWithoutReplacing(dir.filePath("a.pdf"), dir.filePath("c.pdf")));
    EXPECT_TRUE(QFile::exists(dir.filePath("c.pdf")));
    EXPECT_FALSE(QFile::exists(dir.filePath("a.pdf")));
}

} // namespace
