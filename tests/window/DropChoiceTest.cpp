// The panel for several PDFs opened at once, and merging them into one new PDF.

#include "window/DropChoice.h"
#include "platform/HomePath.h"
#include "fixtures/PdfBuilder.h"
#include "support/TestEnvironment.h"
#include "window/DropChoicePanel.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSet>
#include <QTest>
#include <QToolButton>

using namespace parvel;
using fixtures::PdfBuilder;

namespace {

// Merges small generated PDFs and checks the outcome at two levels: the free functions that load,
// order, name and merge files, and the DropChoiceView that runs them from clicks and keys. Fixture
// tests write their sources into a folder of their own, then read merged output back with
// pdftotext or qpdf, so the merging code doesn't vouch for itself. Page texts carry the source's
// tag, which turns page order into a plain string comparison. The tests that need no fixture work
// on literal paths and lists in memory.
class DropChoiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        m_dir = test::homeDir() + "/drop-" + name;
        // Leftovers from an earlier run must go first: an old merged file would push
        // uniqueMergePath to a higher number and spoil the exact listings from filesIn.
        QDir(m_dir).removeRecursively();
        QDir().mkpath(m_dir);
    }

    // A PDF whose pages read "<tag> 1", "<tag> 2", ...
    QString makePDF(const QString& tag, int pages, const QString& folder = {})
    {
        PdfBuilder builder;
        for (int i = 1; i <= pages; ++i) {
            fixtures::PageSpec page;
            page.texts.push_back({72, 720, QStringLiteral("%1 %2").arg(tag).arg(i).toStdString()});
            builder.addPage(page);
        }
        // The tag is both file name and page text, so makePDF("A", 2) writes A.pdf with pages "A
        // 1" and "A 2". The same tag in the same folder names the same file again.
        const QString path = (folder.isEmpty() ? m_dir : folder) + "/" + tag + ".pdf";
        builder.writeTo(path);
        return path;
    }
    // A file that can't be opened gives empty bytes, so a source that vanished during a merge
    // differs from its earlier content.
    QByteArray bytesOf(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Hidden and system entries count too, so a dot-named temporary file would show up. Sorting by
    // name keeps comparisons independent of the order on disk.
    QStringList filesIn(const QString& folder)
    {
        return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }
    QString pageTexts(const QString& pdf)
    {
        QByteArray out;
        // The "-" sends the text to standard output, which ends up in out. This is EXPECT because
        // ASSERT returns without a value and can't be used in a function that returns a string.
        EXPECT_EQ(test::runTool("pdftotext", {"-layout", pdf, "-"}, &out), 0);
        // simplified() turns line and page breaks into single spaces and the removal drops those,
        // so pages "A 1" and "B 1" become "A1B1".
        return QString::fromUtf8(out).simplified().remove(QLatin1Char(' '));
    }

    QString m_dir;
};

// Entries exist in memory only, with distinct paths and page counts: numbered(3) gives /f/1.pdf to
// /f/3.pdf with 1 to 3 pages.
QList<DroppedPDF> numbered(int count)
{
    QList<DroppedPDF> files;
    for (int i = 1; i <= count; ++i)
        files << DroppedPDF{QStringLiteral("/f/%1.pdf").arg(i), i, {}};
    return files;
}

QStringList namesOf(const QList<DroppedPDF>& files)
{
    QStringList names;
    for (const DroppedPDF& file : files)
        names << QFileInfo(file.path).completeBaseName();
    return names;
}

} // namespace

TEST(DropChoiceNames, DefaultsTypedNamesAndPathsShown)
{
    EXPECT_EQ(defaultMergeName({DroppedPDF{"/docs/Report.pdf", 2, {}}}), "Report (merged)");
    EXPECT_EQ(defaultMergeName({}), "Merged");
    EXPECT_EQ(defaultMergeFolder({DroppedPDF{"/docs/Report.pdf", 2, {}}}), "/docs");
    EXPECT_EQ(defaultMergeFolder({}), "");

    // Outer whitespace goes and each slash becomes a hyphen, since a slash would otherwise split
    // the name into folders: "  Q3 / Q4  " gives "Q3 - Q4". A name of whitespace alone ends up
    // empty and can't be merged under.
    const struct {
        QString typed, base;
        bool canMerge;
    } names[] = {
        {"  Q3 / Q4  ", "Q3 - Q4", true},
        {"\ta/b/c\t ", "a-b-c", true},
        {"   \t ", "", false},
        {"Report (merged)", "Report (merged)", true},
    };
    for (const auto& c : names) {
        EXPECT_EQ(mergeBaseName(c.typed), c.base) << c.typed.toStdString();
        // The count stays at 2, so the name alone decides here; the check after the loop does the
        // reverse, with a good name and one file.
        EXPECT_EQ(canMerge(2, c.typed), c.canMerge) << c.typed.toStdString();
    }
    EXPECT_FALSE(canMerge(1, "Name"));

    // Only a leading home folder becomes "~".
    const struct {
        QString path, shown;
    } paths[] = {
        {"/home/ann", "~"},
        {"/home/ann/Docs", "~/Docs"},
        {"/mnt/home/ann/Docs", "/mnt/home/ann/Docs"},
        {"/home/annex/Docs", "/home/annex/Docs"},
        {"/home/ann/backup/home/ann", "~/backup/home/ann"},
    };
    // The match has to end at a folder boundary: "/home/annex" begins with the same characters as
    // "/home/ann" but lies outside it.
    for (const auto& c : paths)
        EXPECT_EQ(homeRelativePath(c.path, "/home/ann"), c.shown) << c.path.toStdString();
}

TEST(DropChoiceReorder, DraggingOntoARowPutsTheFileInItsPlace)
{
    // The dragged file takes the target's old position. Dragging 1 onto 3 first leaves 2, 3, 4,
    // and inserting at index 2 gives 2, 3, 1, 4, after the target. Dragging 4 onto 2 inserts at
    // index 1, before the target.
    const struct {
        int dragged, target; // one-based
        QStringList order;
        bool moved;
    } cases[] = {
        {1, 3, {"2", "3", "1", "4"}, true},
        {4, 2, {"1", "4", "2", "3"}, true},
        {2, 2, {"1", "2", "3", "4"}, false},
    };
    for (const auto& c : cases) {
        QList<DroppedPDF> files = numbered(4);
        // Both arguments come from this copy, because the call reorders files and positions in the
        // table refer to the starting order.
        const QList<DroppedPDF> original = files;
        EXPECT_EQ(moveDroppedPDF(files, original.at(c.dragged - 1), original.at(c.target - 1)),
                  c.moved);
        EXPECT_EQ(namesOf(files), c.order) << c.dragged << " onto " << c.target;
    }
    // A file that was left out meanwhile moves nothing.
    QList<DroppedPDF> files = numbered(3);
    // The target, "3", is still listed, so the absent dragged file is the only reason for the
    // refusal.
    const DroppedPDF gone = files.takeAt(0);
    EXPECT_FALSE(moveDroppedPDF(files, gone, files.at(1)));
    EXPECT_EQ(namesOf(files), QStringList({"2", "3"}));
}

TEST_F(DropChoiceTest, ListedFilesCarryPageCountsAndAPicture)
{
    const DroppedPDF three = loadDroppedPDF(makePDF("A", 3));
    EXPECT_EQ(three.pages, 3);
    EXPECT_FALSE(three.thumb.isNull());
    // Dividing by the device pixel ratio gives the size in logical units, so the limit holds on
    // high-density screens too. The extra half unit allows for rounding to whole pixels.
    EXPECT_LE(three.thumb.width() / three.thumb.devicePixelRatio(), 64.5);
    EXPECT_LE(three.thumb.height() / three.thumb.devicePixelRatio(), 84.5);

    QFile text(m_dir + "/notes.pdf");
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("just words");
    text.close();
    // Unreadable content and a missing file both still give an entry with its path and 0 pages;
    // the panel test relies on this to list such a file.
    for (const QString& path : {m_dir + "/notes.pdf", m_dir + "/missing.pdf"}) {
        const DroppedPDF unreadable = loadDroppedPDF(path);
        EXPECT_EQ(unreadable.path, path);
        EXPECT_EQ(unreadable.pages, 0);
        EXPECT_TRUE(unreadable.thumb.isNull());
    }
}

TEST_F(DropChoiceTest, MergeWritesThePagesInListOrderAndLeavesTheSourcesAlone)
{
    const QString a = makePDF("A", 2), b = makePDF("B", 3), c = makePDF("C", 1);
    const QByteArray before[] = {bytesOf(a), bytesOf(b), bytesOf(c)};
    // Taken names are never replaced: the next number goes.
    QFile::copy(a, m_dir + "/C (merged).pdf");
    QFile::copy(a, m_dir + "/C (merged) 2.pdf");
    const QByteArray taken = bytesOf(m_dir + "/C (merged).pdf");
    // The plain name counts as the first, so with it and number 2 taken, 3 is next. The merge
    // below lands on this same path, so asking for a name must not create the file.
    EXPECT_EQ(uniqueMergePath(m_dir, "C (merged)"), m_dir + "/C (merged) 3.pdf");

    // The order C, A, B is neither alphabetical nor the order of creation, so the expected text
    // can only come from following the list.
    const MergeResult result = mergeDroppedPDFs({c, a, b}, m_dir, "C (merged)");
    ASSERT_TRUE(result.error.isEmpty()) << result.error.toStdString();
    EXPECT_EQ(result.path, m_dir + "/C (merged) 3.pdf");
    EXPECT_EQ(test::runTool("qpdf", {"--check", result.path}), 0);
    EXPECT_EQ(pageTexts(result.path), "C1A1A2B1B2B3");

    EXPECT_EQ(bytesOf(a), before[0]);
    EXPECT_EQ(bytesOf(b), before[1]);
    EXPECT_EQ(bytesOf(c), before[2]);
    EXPECT_EQ(bytesOf(m_dir + "/C (merged).pdf"), taken);
    // Nothing is left over from writing aside.
    EXPECT_EQ(filesIn(m_dir), QStringList({"A.pdf", "B.pdf", "C (merged) 2.pdf", "C (merged) 3.pdf",
                                           "C (merged).pdf", "C.pdf"}));
    // Temporary files are commonly created readable by their owner alone; the finished PDF must
    // not keep such permissions.
    EXPECT_TRUE(QFileInfo(result.path).permissions() & QFileDevice::ReadOther);
}

TEST_F(DropChoiceTest, AFailedMergeSaysWhyAndWritesNothing)
{
    const QString good = makePDF("Good", 1);
    QFile text(m_dir + "/notes.pdf");
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("just words");
    text.close();
    const QString locked = m_dir + "/Locked.pdf";
    PdfBuilder().addNumberedPages(1).writeTo(locked, fixtures::Encryption{"secret", "owner"});
    // A field whose parent chain loops back on itself: its page can't be copied whole.
    const QString looped = m_dir + "/Looped.pdf";
    {
        // The inner scope closes the file, so its content is on disk before loadDroppedPDF opens
        // it.
        QFile file(looped);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(
            "%PDF-1.4\n1 0 obj <</Type/Catalog/Pages 2 0 R/AcroForm<</Fields[4 0 R]>>>> endobj\n"
            "2 0 obj <</Type/Pages/Count 1/Kids[3 0 R]>> endobj\n"
            "3 0 obj <</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Annots[4 0 R]>> endobj\n"
            "4 0 obj <</Type/Annot/Subtype/Widget/FT/Tx/T(a)/Rect[10 10 100 30]/P 3 0 R"
            "/Parent 5 0 R>> endobj\n"
            "5 0 obj <</T(b)/Kids[4 0 R]/Parent 4 0 R>> endobj\n"
            "trailer <</Root 1 0 R/Size 6>>\n%%EOF\n");
    }
    ASSERT_EQ(loadDroppedPDF(looped).pages, 1); // it opens; only copying its page fails
    // Good.pdf is a file, so no folder can exist beneath it. The "/proc/self" case covers the
    // other kind of failure: a folder that exists but accepts no new files.
    const QString notAFolder = m_dir + "/Good.pdf/inside";
    // Each bad source follows a good one, so the failure isn't at the first entry. The third case
    // holds two bad sources, and the message names the one listed first.
    const struct {
        QStringList sources;
        QString folder, message;
    } cases[] = {
        {{good, m_dir + "/notes.pdf"}, m_dir, "“notes.pdf” couldn't be read."},
        {{good, m_dir + "/gone.pdf"}, m_dir, "“gone.pdf” couldn't be read."},
        {{good, locked, m_dir + "/gone.pdf"},
         m_dir,
         "“Locked.pdf” is protected by a password: open it first, then merge."},
        {{good, looped}, m_dir, "“Looped.pdf” couldn't be read."},
        {{good, good}, notAFolder, "The merged PDF couldn't be saved there."},
        {{good, good}, "/proc/self", "The merged PDF couldn't be saved there."},
    };
    // Taken once all sources exist, so any difference later is something a failed merge left
    // behind or removed.
    const QStringList before = filesIn(m_dir);
    for (const auto& c : cases) {
        const MergeResult result = mergeDroppedPDFs(c.sources, c.folder, "Out");
        EXPECT_EQ(result.error, c.message);
        EXPECT_TRUE(result.path.isEmpty());
        EXPECT_EQ(filesIn(m_dir), before) << c.message.toStdString();
    }
}

TEST_F(DropChoiceTest, AMergedFormKeepsTheFieldsOfEverySource)
{
    // Both sources use the same field names, "name" and "agree", so the merge has to keep clashing
    // fields apart.
    const auto formWith = [this](const QString& name, const std::string& value) {
        fixtures::PageSpec page;
        page.annotations.push_back(
            fixtures::Annotation::textField({72, 600, 300, 630}, "name", value));
        page.annotations.push_back(
            fixtures::Annotation::checkBox({72, 550, 90, 568}, "agree", true));
        const QString path = m_dir + "/" + name;
        PdfBuilder().addPage(page).writeTo(path);
        return path;
    };
    const MergeResult result =
        mergeDroppedPDFs({formWith("one.pdf", "Ann"), formWith("two.pdf", "Bob")}, m_dir, "Forms");
    ASSERT_TRUE(result.error.isEmpty()) << result.error.toStdString();

    QByteArray json;
    ASSERT_EQ(test::runTool("qpdf", {"--json", "--json-key=acroform", result.path}, &json), 0);
    const QJsonObject form = QJsonDocument::fromJson(json).object().value("acroform").toObject();
    EXPECT_TRUE(form.value("hasacroform").toBool());
    QStringList fields;
    QStringList values;
    for (const QJsonValue& field : form.value("fields").toArray()) {
        fields << field.toObject().value("fullname").toString();
        values << field.toObject().value("value").toString();
        // A missing page position reads as 0, so a nonzero one shows that the field's widget sits
        // on a page of the merged file.
        EXPECT_NE(field.toObject().value("pageposfrom1").toInt(), 0);
    }
    fields.sort();
    // Both sources' fields are in the form, each still its own field.
    ASSERT_EQ(fields.size(), 4) << fields.join(", ").toStdString();
    // Two sources with two fields each make four. A set drops duplicates, so a size of 4 means no
    // two full names are equal.
    EXPECT_EQ(QSet<QString>(fields.begin(), fields.end()).size(), 4);
    // qpdf's JSON marks text strings with a "u:" prefix.
    EXPECT_TRUE(values.contains("u:Ann")) << json.toStdString();
    EXPECT_TRUE(values.contains("u:Bob"));

    // Another reader fills them in.
    const QString filled = m_dir + "/filled.pdf";
    ASSERT_EQ(test::runTool("qpdf", {"--generate-appearances", result.path, filled}), 0);
    EXPECT_EQ(test::runTool("qpdf", {"--check", filled}), 0);
}

TEST_F(DropChoiceTest, ThePanelCountsLeavesOutAndReportsAFailedMergeInPlace)
{
    const QString a = makePDF("Alpha", 3), b = makePDF("Beta", 1);
    QFile text(m_dir + "/notes.pdf");
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("just words");
    text.close();
    DropChoiceView view(
        {loadDroppedPDF(a), loadDroppedPDF(b), loadDroppedPDF(m_dir + "/notes.pdf")});
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));

    // Labels are searched afresh on each call, so the texts follow the panel's current state, and
    // hidden ones are skipped.
    const auto labelTexts = [&view] {
        QStringList texts;
        for (QLabel* label : view.findChildren<QLabel*>())
            if (label->isVisibleTo(&view))
                texts << label->text();
        return texts;
    };
    EXPECT_TRUE(labelTexts().contains("3 PDFs"));
    EXPECT_TRUE(labelTexts().contains("4 pages in all. What should happen with them?"));
    EXPECT_TRUE(labelTexts().contains("1 page"));
    EXPECT_TRUE(labelTexts().contains("0 pages"));
    EXPECT_EQ(view.name(), "Alpha (merged)");
    EXPECT_EQ(view.folder(), QFileInfo(a).absolutePath());

    QPushButton* merge = nullptr;
    for (QPushButton* button : view.findChildren<QPushButton*>())
        if (button->text() == "Merge")
            merge = button;
    ASSERT_NE(merge, nullptr);
    EXPECT_TRUE(merge->isEnabled());

    // The unreadable file stops the merge; the panel stays with its message.
    QStringList ready;
    QObject::connect(&view, &DropChoiceView::mergedFileReady,
                     [&ready](const QString& p) { ready << p; });
    // With three files and a usable name the button is enabled; the unreadable file is only
    // reported once the merge runs.
    QTest::mouseClick(merge, Qt::LeftButton);
    EXPECT_EQ(view.error(), "“notes.pdf” couldn't be read.");
    EXPECT_TRUE(view.isVisible());
    EXPECT_TRUE(labelTexts().contains("“notes.pdf” couldn't be read."));
    EXPECT_TRUE(ready.isEmpty());

    // Leaving it out, then the first file: the defaults stay, and one file can't be merged.
    view.leaveOut(view.files().at(2));
    EXPECT_TRUE(labelTexts().contains("2 PDFs"));
    view.leaveOut(view.files().at(0));
    // Alpha is no longer listed, yet its name stays: the default isn't worked out again from the
    // remaining files.
    EXPECT_EQ(view.name(), "Alpha (merged)");
    EXPECT_FALSE(merge->isEnabled());
    // Return must obey the same limit as the disabled button.
    QTest::keyClick(&view, Qt::Key_Return);
    EXPECT_TRUE(ready.isEmpty());
    EXPECT_TRUE(view.isVisible());

    QStringList opened;
    QObject::connect(&view, &DropChoiceView::openInWindowsRequested,
                     [&opened](const QStringList& p) { opened = p; });
    view.openInWindows();
    // Alpha and the notes were left out above, so only Beta is handed over.
    EXPECT_EQ(opened, QStringList({b}));
    EXPECT_FALSE(view.isVisible());
}

TEST_F(DropChoiceTest, ReturnMergesAndEscapeCancels)
{
    const QString a = makePDF("A", 1), b = makePDF("B", 2);
    {
        DropChoiceView view({loadDroppedPDF(a), loadDroppedPDF(b)});
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        view.findChild<QLineEdit*>()->setText("  Q3 / Q4  ");
        QString ready;
        QObject::connect(&view, &DropChoiceView::mergedFileReady,
                         [&ready](const QString& p) { ready = p; });
        QTest::keyClick(&view, Qt::Key_Return);
        // The path is read straight after the key press without waiting, so the merge and its
        // signal must finish within the key event.
        EXPECT_EQ(ready, m_dir + "/Q3 - Q4.pdf");
        EXPECT_EQ(pageTexts(ready), "A1B1B2");
        EXPECT_FALSE(view.isVisible());
    }
    DropChoiceView view({loadDroppedPDF(a), loadDroppedPDF(b)});
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // A cancelled folder chooser keeps the folder.
    view.setFolderChooser([](const QString&) { return std::nullopt; });
    // The replacement chooser returns no value, which stands for a cancelled dialog and keeps the
    // test from waiting on a real one.
    view.chooseFolder();
    EXPECT_EQ(view.folder(), m_dir);
    QTest::keyClick(&view, Qt::Key_Escape);
    EXPECT_FALSE(view.isVisible());
}
