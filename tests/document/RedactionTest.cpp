/*
 * Runs whole redactions on a three-page document and checks what is left in a saved copy, in the
 * marks, in the undo history and in the message. A test marks areas by searching or by hand,
 * applies them and waits for the asynchronous run to end before it looks at the outcome. Removal
 * is judged from a snapshot of the file, read through pdftotext and, in the first test, through
 * its uncompressed bytes as well. The later tests cover no marks, pages that fail and a page
 * edited during the run.
 */
#include "DocStateFixture.h"
#include "textengine/AwaitTask.h"

#include "fixtures/PdfTools.h"

#include <gtest/gtest.h>

#include <QCoroTask>
#include <QFile>
#include <QProcess>

#include <cmath>
#include <limits>

using namespace parvel;
using namespace parvel::test;

namespace {

using fixtures::PageSpec;
using fixtures::TextRun;

// Each page has a secret word of its own, so one page can be redacted and the others compared:
// ALPHA7 on page index 0, CHARLIE5 on 1, BRAVO9 on 2. The second line on the first and last pages
// shows that text outside a mark survives.
std::shared_ptr<PDFFile> secretsFile()
{
    fixtures::PdfBuilder builder;
    builder.addPage(pageWith({{.x = 72, .y = 720, .text = "Account ALPHA7 belongs here"},
                              {.x = 72, .y = 600, .text = "Page one stays readable"}}));
    builder.addPage(pageWith({{.x = 72, .y = 720, .text = "Middle page CHARLIE5"}}));
    builder.addPage(pageWith({{.x = 72, .y = 720, .text = "Top BRAVO9 word"},
                              {.x = 72, .y = 600, .text = "Page three stays readable"}}));
    return PDFFile::read(builder.build(), QStringLiteral("secrets.pdf"));
}

// The file qpdf writes with every stream uncompressed, so that its raw bytes show any text a
// content stream still carries.
QByteArray uncompressed(const QByteArray& pdf)
{
    const QString in = fixtures::writeScratch(pdf, QStringLiteral("redacted.pdf"));
    const QString out = in + QStringLiteral(".qdf");
    QProcess qpdf;
    // Object streams are turned off as well, so objects packed inside them are written out plainly
    // and can be searched too.
    qpdf.start(QStringLiteral("qpdf"), {QStringLiteral("--qdf"), QStringLiteral("--object-streams=disable"), in, out});
    EXPECT_TRUE(qpdf.waitForFinished(60000));
    QFile file(out);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return file.readAll();
}

class Redaction : public ::testing::Test {
protected:
    void SetUp() override
    {
        state.setView(&view);
        state.setUndo(&undo);
        // Taken before anything is redacted: tests compare against it to tell replaced pages from
        // untouched ones and to check that undo restores them all.
        original = state.allPages();
    }

    // The marks of every match, as the redaction panel makes them.
    void markMatches(const QString& text)
    {
        // Marking adds to the marks already there, so calls for different words can follow one
        // another.
        state.setRedactQuery(text);
        state.markRedactionMatches();
    }
    void apply() { waitOrThrow(state.applyRedactions()); }
    QString savedText() { return fixtures::pdftotext(state.file()->snapshot()); }

    DocState state{secretsFile()};
    FakeView view;
    UndoManager undo;
    QList<pdf::Page> original;
};

TEST_F(Redaction, MarkedTextIsGoneFromTheSavedFileAndOneUndoBringsEveryPageBack)
{
    markMatches(QStringLiteral("BRAVO9"));
    state.setRedactions(state.redactions() + QList<DocState::PageArea>{
                                                 {2, QRectF(300, 300, 40, 20)},
                                                 {2, QRectF(300, 200, 40, 20)}});
    // One match for BRAVO9, two areas by hand and one match for ALPHA7 make 4, on page indexes 0
    // and 2.
    markMatches(QStringLiteral("ALPHA7"));
    ASSERT_EQ(state.redactions().size(), 4);
    state.setSelectedBlocks({textBlock("b1", "Top BRAVO9 word")});
    state.setSelectedImage(pageImage("i1"));

    apply();
    EXPECT_EQ(state.editMessage(),
              QStringLiteral("Redacted: the 4 marked areas are gone from the page."));
    EXPECT_TRUE(state.toastUndo().has_value());
    EXPECT_TRUE(state.redactions().isEmpty());
    EXPECT_TRUE(state.selectedBlocks().isEmpty());
    EXPECT_FALSE(state.selectedImage().has_value());
    EXPECT_FALSE(state.busy());
    const QList<pdf::Page> pages = state.allPages();
    EXPECT_NE(pages[0], original[0]);
    // The page without marks still compares equal to the one before the run; the two marked ones
    // were replaced.
    EXPECT_EQ(pages[1], original[1]);
    EXPECT_NE(pages[2], original[2]);
    EXPECT_EQ(undo.undoActionName(), QStringLiteral("Redact"));

    // A save writes the whole file: the removed words are in neither its text nor its bytes.
    const QByteArray saved = state.file()->snapshot();
    const QString text = fixtures::pdftotext(saved);
    EXPECT_TRUE(text.contains(QStringLiteral("Page one stays readable")));
    EXPECT_TRUE(text.contains(QStringLiteral("Page three stays readable")));
    EXPECT_TRUE(text.contains(QStringLiteral("CHARLIE5")));
    const QByteArray raw = uncompressed(saved);
    ASSERT_FALSE(raw.isEmpty());
    EXPECT_TRUE(raw.contains("CHARLIE5")); // the check would see text that is still there
    for (const QString& secret : {QStringLiteral("ALPHA7"), QStringLiteral("BRAVO9")}) {
        EXPECT_FALSE(text.contains(secret)) << secret.toStdString();
        EXPECT_FALSE(raw.contains(secret.toLatin1())) << secret.toStdString();
    }

    ASSERT_TRUE(undo.undo());
    EXPECT_EQ(state.allPages(), original);
    EXPECT_TRUE(savedText().contains(QStringLiteral("ALPHA7")));
    EXPECT_TRUE(savedText().contains(QStringLiteral("BRAVO9")));
    ASSERT_TRUE(undo.redo());
    EXPECT_FALSE(savedText().contains(QStringLiteral("ALPHA7")));
    EXPECT_FALSE(savedText().contains(QStringLiteral("BRAVO9")));
}

TEST_F(Redaction, OneMarkHasItsOwnMessageAndNoMarksDoNothing)
{
    // With no marks the run ends without a message or an undo step, so no empty entry lands in the
    // history.
    apply();
    EXPECT_FALSE(state.editMessage().has_value());
    EXPECT_FALSE(undo.canUndo());

    markMatches(QStringLiteral("CHARLIE5"));
    apply();
    EXPECT_EQ(state.editMessage(),
              QStringLiteral("Redacted: what was marked is gone from the page."));
    EXPECT_FALSE(savedText().contains(QStringLiteral("CHARLIE5")));
}

TEST_F(Redaction, AFailedPageKeepsItsMarksAndIsNamedWithoutASuccessToast)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A width that is not a number makes page index 0 fail, and index 7 lies past the three pages.
    // The message counts from 1, so it names pages 1 and 8.
    const DocState::PageArea unreadable{0, QRectF(72, 700, nan, 30)};
    const DocState::PageArea gone{7, QRectF(72, 700, 100, 30)};
    markMatches(QStringLiteral("CHARLIE5"));
    state.setRedactions(state.redactions() + QList<DocState::PageArea>{unreadable, gone});

    apply();
    ASSERT_TRUE(state.editMessage().has_value());
    const QString message = *state.editMessage();
    EXPECT_TRUE(message.startsWith(QStringLiteral("Pages 1, 8 couldn't be redacted. Page 1: ")))
        << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("Page 8: The page is no longer in the document.")))
        << message.toStdString();
    EXPECT_TRUE(message.endsWith(QStringLiteral("Their marks are kept, so you can try again. The "
                                                "other marked pages are redacted.")))
        << message.toStdString();
    EXPECT_FALSE(state.toastUndo().has_value());
    ASSERT_EQ(state.redactions().size(), 2);
    // Just the page is compared here, because a rectangle holding a NaN is not equal even to
    // itself.
    EXPECT_EQ(state.redactions()[0].page, 0);
    EXPECT_EQ(state.redactions()[1], gone);

    // The page that could be redacted is, as one step; the failed one is untouched.
    EXPECT_FALSE(savedText().contains(QStringLiteral("CHARLIE5")));
    EXPECT_TRUE(savedText().contains(QStringLiteral("ALPHA7")));
    EXPECT_EQ(state.allPages()[0], original[0]);
    EXPECT_EQ(undo.undoActionName(), QStringLiteral("Redact"));
    EXPECT_FALSE(state.busy());
}

TEST_F(Redaction, APageChangedDuringTheRunIsLeftAloneAndNewMarksStay)
{
    markMatches(QStringLiteral("ALPHA7"));
    // Once the engine is at work the person turns the page and marks another area.
    const DocState::PageArea later{1, QRectF(72, 700, 100, 30)};
    bool edited = false;
    // The signal fires when the run ends too, so the handler acts only while busy; the flag, set
    // before the edits, keeps it to one pass.
    QObject::connect(&state, &DocState::busyChanged, &state, [&] {
        if (!state.busy() || edited)
            return;
        edited = true;
        state.rotatePages({0}, 90);
        // setRedactions replaces the list, so the new mark is appended to the one being applied to
        // keep both.
        state.setRedactions(state.redactions() + QList<DocState::PageArea>{later});
    });
    apply();
    ASSERT_TRUE(edited);

    ASSERT_TRUE(state.editMessage().has_value());
    EXPECT_TRUE(state.editMessage()->startsWith(QStringLiteral("Page 1 couldn't be redacted: ")))
        << state.editMessage()->toStdString();
    EXPECT_FALSE(state.toastUndo().has_value());
    // The ALPHA7 mark is kept because its page changed, and the later mark was not part of the
    // run: 2 in all.
    EXPECT_EQ(state.redactions().size(), 2);
    EXPECT_EQ(state.redactions().last(), later);
    EXPECT_TRUE(savedText().contains(QStringLiteral("ALPHA7")));
    // The rotation is still the newest step: a run that redacted no page adds none of its own.
    EXPECT_EQ(undo.undoActionName(), QStringLiteral("Rotate"));
}

} // namespace
