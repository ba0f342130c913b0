/*
 * Drives the translate sheet and the status bar's language pill against an emulated cloud service.
 * Opening a sheet starts detection, whose result removes that language from the cells and sets the
 * suggested target; starting a job then ends in a path handed to the installed handler, in an
 * error line, or in silence after a cancel. Detection and jobs finish later than the calls that
 * start them, so the tests wait for a state before they check it. A test that starts a job also
 * waits for its outcome, since jobs share one running state.
 */
#include "TranslateTestSupport.h"
#include "document/DocState.h"
#include "document/DocStateFixture.h"
#include "document/PDFFile.h"
#include "fixtures/DamagedPdfs.h"
#include "fixtures/PdfBuilder.h"
#include "pdf/RenderGuard.h"
#include "pdf/RenderLimits.h"
#include "translate/TranslateSheet.h"
#include "translate/TranslationJob.h"
#include "window/DocumentSheets.h"
#include "window/StatusBar.h"
#include "support/LimitsFor.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QPushButton>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

using namespace parvel;
using namespace parvel::test;

namespace {

// Far longer than 40 characters, so detection has enough text to recognise it as English.
const char* const kEnglish = "The annual report shows that the company grew a great deal during the "
                             "last year, thanks to the work of everyone and the trust of our customers.";

// Empty text gives one page with no text on it, which the pill test uses as a document without a
// language.
QByteArray textPDF(const std::string& text)
{
    fixtures::PdfBuilder builder;
    fixtures::PageSpec page;
    if (!text.empty())
        page.texts.push_back({72, 700, text, 10, fixtures::Font::DejaVuSans});
    builder.addPage(page);
    return builder.build();
}

QStringList names(const QList<Lang>& list)
{
    QStringList out;
    for (const Lang& lang : list)
        out.append(lang.name);
    return out;
}

TEST(TranslateSheetSearch, MatchesEnglishAndOwnNames)
{
    const std::optional<Lang> none;
    // The query is trimmed of spaces and tabs and looked for anywhere in either name, whatever its
    // case. So "ch" finds French, Dutch and Chinese by their English names and German by Deutsch.
    // A name in a third language, such as "anglais", finds nothing. The results keep one fixed
    // order, which the comparison checks too.
    const struct {
        const char* query;
        QStringList want;
    } cases[] = {
        {" FRAN ", {"French"}},
        {"ch", {"French", "German", "Dutch", "Chinese (Simplified)"}},
        {"deu", {"German"}},
        {"anglais", {}},
        {"\tru\t", {"Russian"}},
        {"zz", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(names(TranslateSheet::filteredLanguages(QString::fromUtf8(c.query), none)), c.want) << c.query;
    EXPECT_EQ(TranslateSheet::filteredLanguages(QString(), none).size(), 17);
    // The detected language is left out.
    const QList<Lang> without = TranslateSheet::filteredLanguages(QString(), Lang::find(QStringLiteral("fr")));
    EXPECT_EQ(without.size(), 16);
    EXPECT_FALSE(without.contains(*Lang::find(QStringLiteral("fr"))));
}

class TranslateSheetTest : public TranslateServiceTest {
protected:
    void SetUp() override
    {
        // The base class goes first, so that requests go to the emulator and English is the
        // preferred language before a sheet exists.
        TranslateServiceTest::SetUp();
        // The handler holds this fixture, so it must not outlive the test; TearDown uninstalls the
        // sheet before the environment is put back.
        TranslateSheet::install([this](const QString& path) { opened.append(path); });
    }
    void TearDown() override
    {
        DocumentSheets::uninstall(QStringLiteral("showTranslate"));
        TranslateServiceTest::TearDown();
    }
    // Paths of finished translations in the order they were reported. Empty means that no job has
    // succeeded.
    QStringList opened;
};

TEST_F(TranslateSheetTest, DetectsSuggestsAndTranslatesIntoTheFolder)
{
    QTemporaryDir folder;
    DocState state(PDFFile::read(textPDF(kEnglish), QStringLiteral("Report.pdf")));
    // Report.pdf is never written here. The URL alone supplies the sheet's name and the folder for
    // the translation.
    state.setFileURL(QUrl::fromLocalFile(folder.path() + QStringLiteral("/Report.pdf")));
    TranslateSheet sheet(state, TranslateSheet::nameFor(state));
    EXPECT_EQ(sheet.name(), "Report");
    ASSERT_TRUE(waitUntil([&] { return sheet.detected(); }));
    ASSERT_TRUE(sheet.source());
    EXPECT_EQ(sheet.source()->id, "en");
    // English is detected, so it isn't offered, and French is suggested.
    EXPECT_EQ(sheet.cells().size(), 16);
    EXPECT_EQ(sheet.target().id, "fr");
    EXPECT_EQ(sheet.mainButton()->text(), QStringLiteral("Translate to Français"));
    int checked = 0;
    for (QWidget* cell : sheet.cells())
        checked += static_cast<QAbstractButton*>(cell)->isChecked();
    EXPECT_EQ(checked, 1);
    sheet.cells()[2]->setFocus();
    // The index counts cells after English has been taken out, so this line relies on detection
    // having finished above.
    static_cast<QAbstractButton*>(sheet.cells()[2])->click(); // German
    EXPECT_EQ(sheet.target().id, "de");
    EXPECT_EQ(sheet.mainButton()->text(), QStringLiteral("Translate to Deutsch"));

    // The late answer keeps the job in progress while the checks after the click look at its
    // running state.
    CloudEmulator::shared().addFault({{"path", "/api/app/translate"}, {"delay", 1}});
    sheet.show();
    sheet.mainButton()->click();
    EXPECT_FALSE(sheet.mainButton()->isEnabled());
    // Progress is optional: 0.0 is a running job with nothing done yet, while none means that no
    // job is under way, as after a failure.
    EXPECT_EQ(sheet.progress(), 0.0);
    // The job reads the document first; when the engine answers at once, it is translating by
    // the time the click returns.
    EXPECT_TRUE(sheet.status() == QStringLiteral("Reading the document…") ||
                sheet.status().startsWith(QStringLiteral("Translating page 1 of")))
        << sheet.status().toStdString();
    ASSERT_TRUE(waitUntil([&] { return !opened.isEmpty(); }, 60000));
    EXPECT_EQ(opened.front(), folder.path() + QStringLiteral("/Report (Deutsch).pdf"));
    EXPECT_FALSE(sheet.isVisible());
}

TEST_F(TranslateSheetTest, AFailureShowsTheLineAndEscapeStopsTheJob)
{
    QTemporaryDir folder;
    DocState state(PDFFile::read(textPDF(kEnglish), QStringLiteral("Report.pdf")));
    state.setFileURL(QUrl::fromLocalFile(folder.path() + QStringLiteral("/Report.pdf")));
    {
        // The block destroys this sheet before the next one is made from the same state, so the
        // second starts with no error of its own.
        TranslateSheet sheet(state, QStringLiteral("Report"));
        CloudEmulator::shared().addFault({{"path", "/api/app/translate"}, {"status", 503}, {"body", "{}"}});
        sheet.show();
        sheet.start();
        ASSERT_TRUE(waitUntil([&] { return sheet.error().has_value(); }, 60000));
        // The user sees a fixed line and not the status or body of the reply.
        EXPECT_EQ(*sheet.error(), "The translation stopped. Try again in a moment.");
        EXPECT_FALSE(sheet.progress());
        EXPECT_TRUE(sheet.mainButton()->isEnabled());
    }
    TranslateSheet sheet(state, QStringLiteral("Report"));
    CloudEmulator::shared().addFault({{"path", "/api/app/translate"}, {"delay", 2}});
    sheet.show();
    sheet.start();
    EXPECT_FALSE(sheet.error());
    EXPECT_EQ(sheet.progress(), 0.0);
    sheet.reject(); // what Escape does
    // Rejecting only asks the job to stop. Waiting here lets it end before the folder is checked,
    // and before the folder and the state are destroyed.
    ASSERT_TRUE(waitUntil([] { return !TranslationJob::isRunning(); }, 30000));
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(QDir(folder.path()).isEmpty());
}

// A first page that takes as long to decode as its limits allow is read for the language on a
// worker: the window goes on answering, and the pill going with its window ends the reading.
TEST_F(TranslateSheetTest, ThePillReadsAHostilePageOffTheWindowThread)
{
    constexpr auto limit = std::chrono::seconds(60);
    // The limits hold for as long as this object lives, so it is made before the document and
    // outlasts the reading.
    const test::LimitsFor limits(limit);
    DocState state(PDFFile::read(fixtures::damaged::formBomb(9, 10), QStringLiteral("Bomb.pdf")));
    auto bar = std::make_unique<StatusBar>(state);
    auto* pill = bar->findChild<LanguagePill*>();
    ASSERT_TRUE(pill);
    // An active guard shows that the page is being decoded. Without this wait, the timer below
    // could fire before the reading had begun and prove nothing.
    ASSERT_TRUE(QTest::qWaitFor([] { return pdf::detail::activeGuards() > 0; }, 20000));
    QTimer tick;
    QSignalSpy ticked(&tick, &QTimer::timeout);
    // A timer of 0 fires as soon as the event loop turns, so one timeout shows that the window's
    // thread is not blocked.
    tick.start(0);
    ASSERT_TRUE(ticked.wait(20000));
    tick.stop();
    // Still 0, so the page was being read while the timer fired.
    EXPECT_EQ(pill->detections(), 0);
    QElapsedTimer clock;
    clock.start();
    bar.reset();
    ASSERT_TRUE(QTest::qWaitFor([] { return pdf::detail::activeGuards() == 0; }, 20000));
    // Half the limit is 30 seconds. Ending sooner shows that destroying the bar stopped the
    // reading, not that its time ran out.
    EXPECT_LT(clock.elapsed(), std::chrono::milliseconds(limit).count() / 2);
}

TEST_F(TranslateSheetTest, ThePillShowsTheLanguageAndOpensTheSheet)
{
    // A blank document: nothing to show.
    DocState blank(PDFFile::read(textPDF(""), QStringLiteral("Blank.pdf")));
    StatusBar blankBar(blank);
    auto* blankPill = blankBar.findChild<LanguagePill*>();
    ASSERT_TRUE(blankPill);
    // A reading that finds no language still counts as a detection, which gives the test something
    // to wait for on a blank page.
    ASSERT_TRUE(waitUntil([&] { return blankPill->detections() == 1; }));
    EXPECT_FALSE(blankPill->language());
    EXPECT_TRUE(blankPill->button()->isHidden());

    // Held until the window's first page is shown, as a document's window holds it, the pill
    // reads nothing; then it reads the document once.
    DocState state(PDFFile::read(textPDF(kEnglish), QStringLiteral("Report.pdf")));
    StatusBar bar(state);
    bar.holdUntilFirstPage();
    auto* pill = bar.findChild<LanguagePill*>();
    // Two rounds of events give a reading that was queued by mistake the chance to start before
    // the count is checked.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(pill->detections(), 0);
    EXPECT_TRUE(pill->button()->isHidden());
    bar.firstPageShown();
    ASSERT_TRUE(waitUntil([&] { return pill->detections() == 1; }));
    ASSERT_TRUE(pill->language());
    EXPECT_EQ(pill->language()->id, "en");
    EXPECT_FALSE(pill->button()->isHidden());

    // Read again only when the revision crosses a multiple of 5.
    for (int i = 0; i < 4; ++i)
        state.bumpRevision();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(pill->detections(), 1);
    // This takes the revision from 4 to 5. The four steps before it, 1 to 4, crossed no multiple
    // of 5 and caused no reading.
    state.bumpRevision();
    ASSERT_TRUE(waitUntil([&] { return pill->detections() == 2; }));

    // The button only sets a flag on the document's state, so the click can be checked without a
    // sheet on the screen.
    pill->button()->click();
    EXPECT_TRUE(state.showTranslate());
}

} // namespace
