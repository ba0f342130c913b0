/*
 * Tests the translation of a document from its single steps up to the whole job. A page's blocks
 * are filtered by keeps and grouped by batchesFor, the reply is read into texts by block id, and
 * editFor turns each text into an edit that tries to fit the old place. The later tests run
 * TranslationJob on small PDFs against the emulator and read the written file back. A job ends
 * with finished, with failed, or silently after a cancel, and a second one is refused while the
 * first runs, so each test waits for the end.
 */
#include "TranslateTestSupport.h"
#include "document/DocState.h"
#include "document/DocStateFixture.h"
#include "document/PDFFile.h"
#include "fixtures/PdfBuilder.h"
#include "fixtures/PdfTools.h"
#include "pdf/Document.h"
#include "translate/TranslateClient.h"
#include "translate/TranslationJob.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace parvel;
using namespace parvel::test;
using namespace parvel::translation;

namespace {

// Batching goes by the length of the text alone, so one repeated letter is enough.
TextBlock block(const QString& id, int characters, bool editable = true)
{
    TextBlock b;
    b.id = id;
    b.text = QString(characters, u'a');
    b.editable = editable;
    return b;
}

// An empty batch counts as 0, so one empty request, {0}, can be told from no request at all, {}.
QList<int> sizesOf(const QList<QList<TextBlock>>& batches)
{
    QList<int> sizes;
    for (const auto& batch : batches)
        sizes.append(int(batch.size()));
    return sizes;
}

TEST(TranslationBatches, ABatchClosesOnceItCrossesTheLimit)
{
    // Six blocks of 4,000 and one of 1,000: three, three, one.
    QList<TextBlock> page;
    for (int i = 0; i < 6; ++i)
        page.append(block(QString::number(i), 4000));
    page.append(block(QStringLiteral("last"), 1000));
    // Blocks of 4,000 add up to 4,000, 8,000 and then 12,000. The third crosses 10,000, stays in
    // the batch and closes it, and the next three do the same. The block of 1,000 is left over and
    // forms the last batch without reaching the limit.
    EXPECT_EQ(sizesOf(batchesFor(page, false)), (QList<int>{3, 3, 1}));

    // A long first block goes alone; a long block after a short one goes with it.
    EXPECT_EQ(sizesOf(batchesFor({block("a", 15000), block("b", 10)}, false)), (QList<int>{1, 1}));
    // 3,000 and 15,000 make 18,000: the block that crosses the limit is not moved to a batch of
    // its own, and the one after it starts afresh.
    EXPECT_EQ(sizesOf(batchesFor({block("a", 3000), block("b", 15000), block("c", 10)}, false)),
              (QList<int>{2, 1}));
    // Exactly 10,000 stays open; 10,001 closes.
    EXPECT_EQ(sizesOf(batchesFor({block("a", 10000), block("b", 1)}, false)), (QList<int>{2}));
    EXPECT_EQ(sizesOf(batchesFor({block("a", 10000), block("b", 1), block("c", 1)}, false)),
              (QList<int>{2, 1}));

    // A page that keeps nothing sends one empty request on page 1 only.
    EXPECT_EQ(sizesOf(batchesFor({}, true)), (QList<int>{0}));
    // On later pages nothing to translate means no request, so the list itself is empty.
    EXPECT_TRUE(batchesFor({}, false).isEmpty());
}

TEST(TranslationBatches, OnlyEditableBlocksOfTwoCharactersOrMoreAreSent)
{
    TextBlock b = block("a", 0);
    // White space at the ends is dropped before counting, and characters are counted, not code
    // units: the accented e takes two code units but is one character, so it isn't sent. A block
    // that can't be edited is left out however long its text is.
    const struct {
        const char* text;
        bool editable;
        bool kept;
    } cases[] = {{"ok", true, true}, {"  x \n", true, false}, {"", true, false},
                 {"Hello", false, false}, {" e\u0301 ", true, false}};
    for (const auto& c : cases) {
        b.text = QString::fromUtf8(c.text);
        b.editable = c.editable;
        EXPECT_EQ(keeps(b), c.kept) << c.text;
    }
}

TEST(TranslationEdits, LongerTextShrinksOrWidensItsBlock)
{
    TextBlock paragraph;
    paragraph.id = QStringLiteral("p");
    paragraph.text = QString(100, u'a');
    paragraph.size = 12;
    paragraph.lineHeight = 14;
    // A height of 60 against a line height of 14 is what marks this as a paragraph; the single
    // line below has the same value for both.
    paragraph.height = 60; // several lines
    paragraph.x = 72;
    paragraph.width = 300;

    // The size is multiplied by the square root of the old length over the new, because text fills
    // an area: 100/150 gives 0.8165, so 10 points become 8.16497. The factor goes no lower than
    // 0.78: 200 letters would give 0.707, but 12 points become 9.36, and 300 letters end at the
    // same size. At 112 letters the style is left alone, which the table writes as size 0.
    const struct {
        int translated;
        double size;
        double base;
    } sizes[] = {{200, 9.36, 12}, {150, 8.16497, 10}, {112, 0, 12}, {300, 9.36, 12}};
    for (const auto& c : sizes) {
        paragraph.size = c.base;
        const auto edit = editFor(paragraph, {{"p", QString(c.translated, u'b')}}, 612);
        ASSERT_TRUE(edit);
        // A paragraph adapts by its size only; its box is never changed here.
        EXPECT_FALSE(edit->box);
        EXPECT_EQ(edit->text, QString(c.translated, u'b'));
        if (c.size == 0) {
            EXPECT_FALSE(edit->style) << c.translated;
        } else {
            ASSERT_TRUE(edit->style && edit->style->size) << c.translated;
            EXPECT_NEAR(*edit->style->size, c.size, 1e-4) << c.translated;
        }
    }

    // A single line only grows to the right, never narrower, and keeps its size.
    TextBlock line = paragraph;
    // One line height tall, so the block counts as a single line and takes the other path: a wider
    // box in place of smaller letters.
    line.height = 14;
    line.x = 72;
    line.width = 200;
    auto edit = editFor(line, {{"p", QString(300, u'b')}}, 612);
    ASSERT_TRUE(edit && edit->box);
    // Three times the text would want about 600 points, but from x = 72 the box may only reach
    // 576, which is 36 short of the page's right edge at 612. That leaves 504.
    EXPECT_EQ(edit->box->width, 504);
    // No x and no top in the edit: the line stays where it starts and only its width changes.
    EXPECT_FALSE(edit->box->x);
    EXPECT_FALSE(edit->box->top);
    EXPECT_FALSE(edit->style);
    line.x = 500;
    line.width = 150;
    edit = editFor(line, {{"p", QString(300, u'b')}}, 612);
    // The line starts at 500 and already ends at 650, past 576. The room left would be 76 points,
    // so the old width of 150 is kept.
    EXPECT_EQ(edit->box->width, 150);

    // No translation, or the same text: no edit.
    EXPECT_FALSE(editFor(paragraph, {}, 612));
    // A reply that repeats the original must not leave an edit behind that changes nothing.
    EXPECT_FALSE(editFor(paragraph, {{"p", paragraph.text}}, 612));
}

TEST(TranslationOutput, NamesAreNumberedFromTwo)
{
    QTemporaryDir dir;
    const QString folder = dir.path();
    EXPECT_EQ(outputPath(folder, "Report", QStringLiteral("Français")), folder + QStringLiteral("/Report (Français).pdf"));
    // Opening for writing creates an empty file. Its existence is enough to make the name taken.
    QFile(folder + QStringLiteral("/Report (Français).pdf")).open(QIODevice::WriteOnly);
    EXPECT_EQ(outputPath(folder, "Report", QStringLiteral("Français")), folder + QStringLiteral("/Report (Français) 2.pdf"));
    QFile(folder + QStringLiteral("/Report (Français) 2.pdf")).open(QIODevice::WriteOnly);
    // The number goes up until a name is free, so an earlier translation is not overwritten.
    EXPECT_EQ(outputPath(folder, "Report", QStringLiteral("Français")), folder + QStringLiteral("/Report (Français) 3.pdf"));
}

TEST(TranslationOutput, KeysNameTheBytesAndFontsComeFromTheTable)
{
    // The key comes from the bytes alone: the same bytes give it again, and one more space at the
    // end changes it.
    const QString key = documentKey("%PDF-1.7 one");
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^doc-[0-9a-f]{32}$")).match(key).hasMatch());
    EXPECT_EQ(key, documentKey("%PDF-1.7 one"));
    EXPECT_NE(key, documentKey("%PDF-1.7 one "));

    // French has no font in the table and gives none, which callers must tell from a font that
    // could not be read.
    EXPECT_FALSE(fontBytes(QStringLiteral("fr")));
    // The table of paths is shared and can be changed, so the entry is saved here and put back
    // below for the tests that come later.
    const QString saved = fontPaths().value(QStringLiteral("ru"));
    fontPaths().insert(QStringLiteral("ru"), QStringLiteral("/nonexistent/font.ttf"));
    // A path that can't be read gives none and does not throw.
    EXPECT_FALSE(fontBytes(QStringLiteral("ru")));
    fontPaths().insert(QStringLiteral("ru"), saved);
    // Whether the font is there depends on the machine, so this check is made only when the file
    // exists.
    if (QFile::exists(saved)) {
        EXPECT_TRUE(fontBytes(QStringLiteral("ru")));
    }
}

TEST(TranslationReplies, OnlyAWellFormedSuccessCounts)
{
    using Map = QHash<QString, QString>;
    // When an id comes twice, the last text wins, so "a" gives "B". A missing or null list is a
    // success with no translations. A reply fails as a whole when it has an error member even with
    // status 200, when the status is 500 or 502, when an entry lacks its text or has an id that
    // isn't a string, or when the body isn't a JSON object.
    const struct {
        const char* body;
        int status;
        std::optional<Map> want; // none: fails
    } cases[] = {
        {R"({"translations":[{"id":"a","text":"A"},{"id":"a","text":"B"}]})", 200, Map{{"a", "B"}}},
        {R"({})", 200, Map{}},
        {R"({"translations":null,"other":1})", 200, Map{}},
        {R"({"error":"quota","translations":[{"id":"a","text":"A"}]})", 200, std::nullopt},
        {R"({"translations":[]})", 500, std::nullopt},
        {R"({"translations":[{"id":"a"}]})", 200, std::nullopt},
        {R"({"translations":[{"id":1,"text":"A"}]})", 200, std::nullopt},
        {"<html>Bad gateway</html>", 502, std::nullopt},
        {"[]", 200, std::nullopt},
    };
    for (const auto& c : cases) {
        // Both ways out are checked: a normal return needs an expected map, and a throw needs
        // there to be none.
        try {
            const Map got = readTranslateReply(QByteArray(c.body), c.status);
            ASSERT_TRUE(c.want) << c.body;
            EXPECT_EQ(got, *c.want) << c.body;
        } catch (const TranslateFailure&) {
            EXPECT_FALSE(c.want) << c.body;
        }
    }
}

// ---- the whole job, against the emulator and the real text engine

QByteArray pages(const QList<std::string>& texts)
{
    // One page for each string; an empty string gives a page without text, which has no block to
    // send.
    fixtures::PdfBuilder builder;
    for (const std::string& text : texts) {
        fixtures::PageSpec page;
        if (!text.empty())
            page.texts.push_back({72, 700, text, 12, fixtures::Font::DejaVuSans});
        builder.addPage(page);
    }
    return builder.build();
}

class TranslationJobRun : public TranslateServiceTest {
protected:
    // The page count is passed apart from the bytes, so a test can give a count that differs from
    // the PDF. The font stays unset, as French needs none.
    TranslationJob::Inputs inputs(const QByteArray& pdf, int pageCount)
    {
        TranslationJob::Inputs in;
        in.pdf = pdf;
        in.pageCount = pageCount;
        in.docKey = documentKey(pdf);
        in.target = *Lang::find(QStringLiteral("fr"));
        in.name = QStringLiteral("Report");
        in.folder = folder.path();
        return in;
    }

    // The emulator keeps a request's body as a string that holds JSON, so it is parsed once more
    // here. Requests to other paths are skipped.
    QList<nlohmann::json> translateBodies()
    {
        QList<nlohmann::json> bodies;
        for (const nlohmann::json& r : emulator().requests())
            if (r["path"] == "/api/app/translate")
                bodies.append(nlohmann::json::parse(r["body"].get<std::string>()));
        return bodies;
    }

    // Every test gets its own folder, so an empty folder at the end means that this test's jobs
    // wrote nothing.
    QTemporaryDir folder;
};

TEST_F(TranslationJobRun, TranslatesEveryPageIntoANewFile)
{
    const QByteArray pdf = pages({"", "Hello there, this is the second page."});
    TranslationJob job(inputs(pdf, 2));
    // Both spies are attached before start, so that no signal can be missed.
    QSignalSpy finished(&job, &TranslationJob::finished);
    QSignalSpy failed(&job, &TranslationJob::failed);
    ASSERT_TRUE(job.start());
    // One job at a time.
    TranslationJob second(inputs(pdf, 2));
    // The refusal comes as a return value; the first job goes on undisturbed.
    EXPECT_FALSE(second.start());
    ASSERT_TRUE(finished.wait(60000)) << (failed.isEmpty() ? "" : failed[0][0].toString().toStdString());
    EXPECT_FALSE(TranslationJob::isRunning());

    const QString path = finished[0][0].toString();
    EXPECT_EQ(path, folder.path() + QStringLiteral("/Report (Français).pdf"));
    // The function inside uses EXPECT because gtest's ASSERT macros work only in functions that
    // return void.
    const pdf::Document copy = pdf::Document::openData([&] {
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        return file.readAll();
    }());
    ASSERT_EQ(copy.pageCount(), 2);
    // The emulator puts the target's id in brackets before its text, so finding it in the copy
    // shows that the reply was drawn on the second page.
    EXPECT_TRUE(copy.page(1).text().contains(QStringLiteral("[fr] Hello there"))) << copy.page(1).text().toStdString();
    EXPECT_EQ(job.progress(), 1.0);

    // The blank first page sent an empty request with first true; page 2's came with first false.
    const QList<nlohmann::json> bodies = translateBodies();
    ASSERT_EQ(bodies.size(), 2);
    EXPECT_EQ(bodies[0]["blocks"].size(), 0u);
    EXPECT_EQ(bodies[0]["first"], true);
    EXPECT_EQ(bodies[1]["first"], false);
    // The service is sent the English name of the target, while the file is named with the
    // language's own name.
    EXPECT_EQ(bodies[1]["target"], "French");
    // This is the page count of the whole document, not of the one request.
    EXPECT_EQ(bodies[1]["pages"], 2);
    EXPECT_EQ(bodies[1]["docKey"], documentKey(pdf).toStdString());
    // Nobody signed in: no authorization header at all.
    for (const nlohmann::json& r : emulator().requests())
        if (r["path"] == "/api/app/translate") {
            EXPECT_FALSE(r["headers"].contains("authorization"));
        }
}

// Every target written in its own script is drawn with the font the set-up installs (for
// Chinese, Japanese and Korean a face inside a font collection) and reads back as that script.
TEST_F(TranslationJobRun, EveryScriptOfferedIsDrawnAndReadsBack)
{
    const QByteArray pdf = pages({"Hello there, this is the page."});
    const struct {
        const char* id;
        const char* words; // how the emulator writes "Hello there" in the target's script
    } cases[] = {
        {"ru", "здлло уздсд"},     {"uk", "єґіік пєґнґ"},      {"el", "θεμμο υθεσε"},
        {"zh-Hans", "在了为为来 们在了中了"}, {"ja", "くおししそ とくおつお"}, {"ko", "아마타타거 버아마러마"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // A folder for each case keeps the files apart, so no name has to be numbered.
        QTemporaryDir out;
        TranslationJob::Inputs in = inputs(pdf, 1);
        in.target = *Lang::find(QString::fromLatin1(c.id));
        in.font = fontBytes(in.target.id);
        // A missing font fails the test and does not skip it, because without the font the script
        // could not be checked.
        ASSERT_TRUE(in.font) << "no font installed for " << c.id;
        in.folder = out.path();
        TranslationJob job(in);
        QSignalSpy finished(&job, &TranslationJob::finished);
        QSignalSpy failed(&job, &TranslationJob::failed);
        ASSERT_TRUE(job.start());
        ASSERT_TRUE(finished.wait(60000)) << (failed.isEmpty() ? "" : failed[0][0].toString().toStdString());

        QFile file(finished[0][0].toString());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        // A separate reader extracts the text, so this checks that the drawn letters can be mapped
        // back to characters as well as displayed.
        const QString text = fixtures::pdftotext(bytes);
        const QString marker = QStringLiteral("[%1]").arg(QString::fromLatin1(c.id));
        EXPECT_TRUE(text.contains(marker)) << text.toStdString();
        // Spaces and line breaks may be extracted differently from how the text was sent, so they
        // are removed from both sides before comparing.
        const QRegularExpression space(QStringLiteral("\\s+"));
        EXPECT_TRUE(QString(text).remove(space).contains(QString::fromUtf8(c.words).remove(space)))
            << text.toStdString();
        // Only the letters drawn are embedded, not a whole font of thousands of glyphs.
        EXPECT_LT(bytes.size(), pdf.size() + 150 * 1024);
    }
}

TEST_F(TranslationJobRun, AFailedReplyOrACancelWritesNothing)
{
    const QByteArray pdf = pages({"Some words to translate on the page."});
    // The status is 200, so only the error member of the body can make this job fail.
    emulator().addFault({{"path", "/api/app/translate"}, {"status", 200},
                         {"body", R"({"error":"quota","translations":[]})"}});
    TranslationJob job(inputs(pdf, 1));
    QSignalSpy failed(&job, &TranslationJob::failed);
    ASSERT_TRUE(job.start());
    ASSERT_TRUE(failed.wait(60000));
    // The reason in the reply, "quota", is not passed on; the signal carries the same fixed line
    // that the sheet shows.
    EXPECT_EQ(failed[0][0].toString(), "The translation stopped. Try again in a moment.");
    EXPECT_FALSE(job.progress());
    EXPECT_TRUE(QDir(folder.path()).isEmpty());

    emulator().addFault({{"path", "/api/app/translate"}, {"delay", 2}});
    TranslationJob cancelled(inputs(pdf, 1));
    QSignalSpy finished(&cancelled, &TranslationJob::finished);
    QSignalSpy failedToo(&cancelled, &TranslationJob::failed);
    ASSERT_TRUE(cancelled.start());
    ASSERT_TRUE(waitUntil([&] { return !translateBodies().isEmpty(); }));
    cancelled.cancel();
    // A cancelled job gives no signal to wait for, so its end is seen from the running state.
    ASSERT_TRUE(waitUntil([] { return !TranslationJob::isRunning(); }, 30000));
    // A cancel is neither a success nor a failure, so a listener gets no path and no error line.
    EXPECT_TRUE(finished.isEmpty());
    EXPECT_TRUE(failedToo.isEmpty());
    EXPECT_TRUE(QDir(folder.path()).isEmpty());
}

TEST_F(TranslationJobRun, ADocumentWithoutPagesIsCopiedAsItIs)
{
    // The PDF does hold one blank page. The count of 0 given to the job is what makes it treat the
    // document as having none.
    const QByteArray pdf = pages({""});
    TranslationJob job(inputs(pdf, 0));
    QSignalSpy finished(&job, &TranslationJob::finished);
    ASSERT_TRUE(job.start());
    // Nothing to send: the copy can be done before a wait for the next signal would begin.
    ASSERT_TRUE(waitUntil([&] { return !finished.isEmpty(); }, 60000));
    QFile file(finished[0][0].toString());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Equal byte for byte: with no page to edit, the file is not written anew by the text engine.
    EXPECT_EQ(file.readAll(), pdf);
    // Progress stays at 0.0, although the job has finished; the job with two pages ended at 1.0.
    EXPECT_EQ(job.progress(), 0.0);
    // Not even the empty request for a first page is sent, since there is no first page.
    EXPECT_TRUE(translateBodies().isEmpty());
}

TEST_F(TranslationJobRun, AnUntitledDocumentGoesToDownloads)
{
    DocState untitled(PDFFile::read(pages({"x"}), QStringLiteral("Untitled")));
    // A document without a file URL has no folder of its own, so the Downloads folder is used
    // until a URL is set.
    EXPECT_EQ(outputFolder(untitled), QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
    untitled.setFileURL(QUrl::fromLocalFile(folder.path() + QStringLiteral("/a.pdf")));
    EXPECT_EQ(outputFolder(untitled), folder.path());
}

} // namespace
