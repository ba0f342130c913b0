// Document info (its facts, the four attributes it edits, one undo step that can be redone) and
// the keyboard shortcuts card.

#include "document/DocState.h"
#include "document/PDFFile.h"
#include "document/UndoManager.h"
#include "fixtures/PdfBuilder.h"
#include "support/TestEnvironment.h"
#include "utilities/InfoSheet.h"
#include "utilities/ShortcutsSheet.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTest>

using namespace parvel;
using fixtures::PdfBuilder;

namespace {

// The document is opened from bytes and has no file on disk, which is why its size shows as 0
// until a test sets a file URL.
std::shared_ptr<PDFFile> file()
{
    return std::make_shared<PDFFile>(
        pdf::Document::openData(PdfBuilder().addNumberedPages(3).build()));
}

// Gives "(absent)" for a missing row, so that a fact left out is told apart from one shown with an
// empty value.
QString row(const InfoSheet& sheet, const QString& label)
{
    for (const auto& [l, value] : sheet.rows())
        if (l == label)
            return value;
    return QStringLiteral("(absent)");
}

} // namespace

TEST(Keywords, SplitAtCommasTrimmedInOrder)
{
    // The results are those of dropping empty pieces before trimming: "a,,b" loses its middle
    // piece, while the spaces in "a,   ,b" survive the dropping and are then trimmed to an empty
    // keyword.
    const std::pair<QString, QStringList> cases[] = {
        {"alpha, beta,gamma", {"alpha", "beta", "gamma"}},
        {"a,,b", {"a", "b"}},                  // the empty piece between two commas goes
        {"\ta \t, b", {"a", "b"}},             // spaces and tabs trimmed from both ends
        {"a,   ,b", {"a", "", "b"}},           // spaces alone stay, as an empty keyword
        {"one; two; three", {"one; two; three"}}, // semicolons don't split
        {"x\n, y", {"x\n", "y"}},              // line ends are not trimmed
        {"", {}},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(splitKeywords(text), expected) << text.toStdString();
}

TEST(InfoSheet, ShowsTheDocumentsFacts)
{
    DocState state(file());
    // This is a handle to the state's own document, not a copy: what is set through it below shows
    // up in the next sheet built from the state.
    pdf::Document pdf = state.pdf();
    {
        InfoSheet sheet(state);
        EXPECT_EQ(row(sheet, "Pages"), "3");
        EXPECT_EQ(row(sheet, "PDF version"), "1.7");
        EXPECT_EQ(row(sheet, "Made with"), "—");
        // Without a creation date the row is left out altogether, whereas "Made with" stays and
        // shows a dash.
        EXPECT_EQ(row(sheet, "Created"), "(absent)");
        EXPECT_EQ(row(sheet, "Protected"), "No");
        EXPECT_EQ(row(sheet, "Size"), QLocale().formattedDataSize(0, 1, QLocale::DataSizeSIFormat));
    }
    pdf.setInfo("Producer", "Press 2");
    pdf.setInfo("CreationDate", "D:20240305143000Z");
    {
        InfoSheet sheet(state);
        EXPECT_EQ(row(sheet, "Made with"), "Press 2");
        // Only the year is checked, as the rest of the text may depend on the locale and time
        // zone. A date in March falls in 2024 in every zone.
        EXPECT_TRUE(row(sheet, "Created").contains("2024")) << row(sheet, "Created").toStdString();
    }
    pdf.setInfo("Creator", "Writer");
    // The file written here has one page while the open document has three: the size shown is that
    // of the file at the URL, not of the document in memory.
    const QString path = test::homeDir() + "/info-size.pdf";
    PdfBuilder().addNumberedPages(1).writeTo(path);
    state.setFileURL(QUrl::fromLocalFile(path));
    InfoSheet sheet(state);
    EXPECT_EQ(row(sheet, "Made with"), "Writer · Press 2");
    EXPECT_EQ(row(sheet, "Size"),
              QLocale().formattedDataSize(QFileInfo(path).size(), 1, QLocale::DataSizeSIFormat));
}

TEST(InfoSheet, SavingIsOneStepThatUndoesAndRedoes)
{
    DocState state(file());
    UndoManager undo;
    state.setUndo(&undo);
    pdf::Document pdf = state.pdf();
    pdf.setInfo("Title", "Old title");
    pdf.setInfo("Keywords", "one; two");
    // An attribute the test never edits, set to show that undoing the save leaves it in place.
    pdf.setInfo("Creator", "Kept");

    InfoSheet sheet(state);
    EXPECT_EQ(sheet.field(0)->text(), "Old title");
    EXPECT_EQ(sheet.field(3)->text(), "one; two"); // shown as it is
    sheet.field(0)->setText("New title");
    sheet.field(1)->setText("Ann");
    // Splits into " tax ", "", " 2024 " and "". The empty pieces go, the others are trimmed, and
    // they are stored joined by a comma and a space as "tax, 2024".
    sheet.field(3)->setText(" tax ,, 2024 ,");
    const int revision = state.revision();
    sheet.save();
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    EXPECT_GT(state.revision(), revision);
    EXPECT_EQ(pdf.info("Title"), "New title");
    EXPECT_EQ(pdf.info("Author"), "Ann");
    EXPECT_EQ(pdf.info("Keywords"), "tax, 2024");
    EXPECT_EQ(undo.undoActionName(), "Document Info");

    undo.undo();
    // A single undo takes back all the fields together. The author, unset before, reads as empty
    // again, and the keywords return with their semicolon, exactly as they were stored.
    EXPECT_EQ(pdf.info("Title"), "Old title");
    EXPECT_EQ(pdf.info("Author"), "");
    EXPECT_EQ(pdf.info("Keywords"), "one; two");
    EXPECT_EQ(pdf.info("Creator"), "Kept");
    ASSERT_TRUE(undo.canRedo());
    undo.redo();
    EXPECT_EQ(pdf.info("Title"), "New title");
    EXPECT_EQ(pdf.info("Keywords"), "tax, 2024");
}

TEST(InfoSheet, CancelAndReturnChangeNothing)
{
    DocState state(file());
    InfoSheet sheet(state);
    sheet.show();
    sheet.field(0)->setText("Typed");
    // In a dialog, Return in a line edit presses the default button if there is one. Here it must
    // not save, so the typed title stays in the field only.
    QTest::keyClick(sheet.field(0), Qt::Key_Return); // no default button
    EXPECT_EQ(state.pdf().info("Title"), "");
    sheet.reject();
    EXPECT_EQ(state.pdf().info("Title"), "");
}

TEST(ShortcutsSheet, TwentyFiveRowsInThisDesktopsWords)
{
    const auto rows = ShortcutsSheet::rows();
    // Stops the test on a wrong count, because the checks below index rows up to 23.
    ASSERT_EQ(rows.size(), 25);
    QSet<QString> keys;
    for (const auto& [k, description] : rows) {
        keys.insert(k);
        // These four code points are the Mac key signs for Command, Shift, Option and Delete. The
        // card must spell its keys out instead, as in "Ctrl+C" and "Backspace".
        EXPECT_FALSE(k.contains(QChar(0x2318)) || k.contains(QChar(0x21E7)) ||
                     k.contains(QChar(0x2325)) || k.contains(QChar(0x232B)))
            << k.toStdString();
    }
    EXPECT_EQ(keys.size(), 25); // each row is told apart by its keys
    EXPECT_EQ(rows.first(), std::pair(QString("V"), QString("Select")));
    // The checks by index also pin the order of the rows, so adding or moving a shortcut means
    // changing them along with the count.
    EXPECT_EQ(rows[15].first, "Ctrl+C Ctrl+V Ctrl+D");
    EXPECT_EQ(rows[16], std::pair(QString("Backspace"), QString("Delete the selection")));
    EXPECT_EQ(rows[17], std::pair(QString("← → ↑ ↓"), QString("Nudge (Shift: 10 pt)")));
    EXPECT_EQ(rows[23], std::pair(QString("Ctrl+Alt+P"), QString("Presentation")));
    // The key the File menu's "Reopen Closed Tab" keeps; All PDF Tools has no key of its own.
    EXPECT_EQ(rows.last(), std::pair(QString("Ctrl+Shift+T"), QString("Reopen closed tab")));

    ShortcutsSheet sheet;
    sheet.show();
    // Unlike in the info sheet, Return closes this card as accepted.
    QTest::keyClick(&sheet, Qt::Key_Return);
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
}
