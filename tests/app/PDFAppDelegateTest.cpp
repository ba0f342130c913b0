/*
 * Drives PDFAppDelegate against fake services that record each call as a line of text such as
 * "open:" plus a path, then compares the recorded list with the expected one, order included. Some
 * work is put off to a later turn of the event loop or to a launch timer, so tests process events
 * or wait before they look. Requests that wait for a file's window live in the settings, which the
 * tests read directly. The combine tests put a fake builder in place of the PDF layer and check
 * the files that land on disk.
 */
#include "app/CombineIntoPDF.h"
#include "app/PDFAppDelegate.h"
#include "pdf/Error.h"
#include "platform/NotificationCenter.h"
#include "platform/Settings.h"
#include "support/TestEnvironment.h"
#include "FakeAppServices.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace parvel;

namespace {

class PDFAppDelegateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets a folder named after itself, so settings and output such as Combined.pdf
        // from one test can't change the names or flags another one sees.
        const QString name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        m_dir = test::homeDir() + "/delegate-" + name;
        QDir().mkpath(m_dir);
        m_settings = std::make_unique<Settings>(m_dir + "/settings.json");
        m_delegate = std::make_unique<PDFAppDelegate>(m_services, *m_settings);
    }
    QString path(const QString& name) const { return m_dir + "/" + name; }
    QStringList paths(const QStringList& names) const
    {
        QStringList out;
        for (const QString& n : names)
            out << path(n);
        return out;
    }

    QString m_dir;
    test::FakeAppServices m_services;
    std::unique_ptr<Settings> m_settings;
    // Declared last so that it is destroyed first, while the services and settings it was built
    // with still exist.
    std::unique_ptr<PDFAppDelegate> m_delegate;
};

} // namespace

TEST_F(PDFAppDelegateTest, OpenDocumentsRoutesOnePdfManyPdfsPicturesAndTheRest)
{
    struct Case {
        QStringList files;
        QStringList calls;
    };
    // One PDF opens directly, several are offered as a choice with their paths joined by a bar,
    // and the ending is matched whatever its case, as c.PDF shows. In a mixed list the PDF comes
    // first even when it was named later: clip.mp4 then a.pdf gives the open before the video.
    const Case cases[] = {
        {{"a.pdf"}, {"open:" + path("a.pdf")}},
        {{"a.pdf", "b.pdf", "c.PDF"}, {"choice:" + paths({"a.pdf", "b.pdf", "c.PDF"}).join('|')}},
        {{"a.pdf", "x.jpg"}, {"open:" + path("a.pdf"), "pictures:" + path("x.jpg")}},
        // A video opens its tools; anything else says why nothing opened.
        {{"clip.mp4", "a.pdf"}, {"open:" + path("a.pdf"), "video:" + path("clip.mp4")}},
        {{"notes.txt", "report"},
         {"message:Parvel can't open these files:Parvel opens PDFs, makes PDFs from pictures and "
          "has tools for videos; this is none of those: notes.txt, report"}},
    };
    for (const Case& c : cases) {
        m_services.calls.clear();
        m_delegate->openDocuments(paths(c.files));
        QCoreApplication::processEvents(); // the pictures flow starts on the next turn
        EXPECT_EQ(m_services.calls, c.calls) << c.files.join(' ').toStdString();
    }
}

// The PDF is named last but opens first, and the pictures keep the order given, b.png before
// a.webp, rather than being sorted.
TEST_F(PDFAppDelegateTest, TwoPicturesMakeOnePicturesFlowInTheirOrder)
{
    m_delegate->openURLs({QUrl::fromLocalFile(path("b.png")), QUrl::fromLocalFile(path("a.webp")),
                          QUrl::fromLocalFile(path("c.pdf"))});
    QCoreApplication::processEvents();
    EXPECT_EQ(m_services.calls,
              QStringList({"open:" + path("c.pdf"), "pictures:" + paths({"b.png", "a.webp"}).join('|')}));
}

TEST_F(PDFAppDelegateTest, OwnSchemeURLsActOnlyForThePendingSignInWithItsState)
{
    struct Case {
        std::optional<QString> pending;
        QString url;
        bool acts;
    };
    // The callback needs a pending sign-in and a URL whose state equals it. An empty pending state
    // doesn't count as one, even though it equals the empty state in its URL. The upper-case
    // scheme still acts because QUrl lowers the case of schemes.
    const Case cases[] = {
        {QString("s3cret"), "parvel://signin?code=abc&state=s3cret", true},
        {QString("s3cret"), "PARVEL://signin?code=abc&state=s3cret", true},
        {QString("s3cret"), "parvel://signin?code=abc&state=other", false},
        {QString("s3cret"), "parvel://signin?code=abc", false},
        {std::nullopt, "parvel://signin?code=abc&state=s3cret", false},
        {QString(""), "parvel://signin?code=abc&state=", false},
        {QString("s3cret"), "https://evil.example/?state=s3cret", false},
    };
    for (const Case& c : cases) {
        m_services.calls.clear();
        m_services.signInState = c.pending;
        m_delegate->openURLs({QUrl(c.url), QUrl::fromLocalFile(path("a.pdf"))});
        QCoreApplication::processEvents();
        // The PDF sent along opens in each case, so a refused URL must not stop the rest of the
        // list. It is also recorded before the callback, though the URL comes first in the list.
        QStringList expected{"open:" + path("a.pdf")};
        if (c.acts)
            expected << "callback:" + QUrl(c.url).toString();
        EXPECT_EQ(m_services.calls, expected) << c.url.toStdString();
    }
}

TEST_F(PDFAppDelegateTest, CompressAndRunRequestsReachOnlyTheirOwnFilesWindow)
{
    // A window shown for a file takes what is waiting for it, as the document window does.
    QStringList taken;
    // Each entry reads file=tool/action, with a dash where nothing was waiting. The request is
    // taken during the open itself, so the delegate has to store it before it asks for the window.
    m_services.onOpen = [&](const QString& file) {
        const auto t = m_delegate->pendingRequests().take(file);
        taken << QFileInfo(file).fileName() + "=" + t.tool.value_or("-") + "/" + t.action.value_or("-");
    };
    // notes.txt is neither opened nor given a tool. Both PDFs get the tool, so b.pdf's request
    // must not be lost when a.pdf's window takes its own.
    m_delegate->compressWithParvel(paths({"a.pdf", "notes.txt", "b.pdf"}));
    EXPECT_EQ(taken, QStringList({"a.pdf=compress-pdf/-", "b.pdf=compress-pdf/-"}));
    EXPECT_EQ(m_services.calls, QStringList({"open:" + path("a.pdf"), "open:" + path("b.pdf")}));

    taken.clear();
    m_delegate->runInParvel(paths({"c.pdf"}), QString("sign"));
    m_delegate->runInParvel(paths({"x.pdf"}), QString("q:erase-everything")); // refused
    // Running without a named action stores an empty one for d.pdf. Its window is handed no
    // action, hence the dash, yet the setting stays until it is dropped for that file.
    m_delegate->runInParvel(paths({"d.pdf"}), std::nullopt);
    EXPECT_EQ(taken, QStringList({"c.pdf=-/sign", "x.pdf=-/-", "d.pdf=-/-"}));
    // The empty action stays, tied to d.pdf: another file's window never sees it ...
    EXPECT_EQ(m_settings->value("pendingAction"), QVariant(QString("")));
    EXPECT_FALSE(m_delegate->pendingRequests().take(path("e.pdf")).action);
    // ... and closing d.pdf's window (or d.pdf failing to open) drops it.
    m_delegate->pendingRequests().drop(path("d.pdf"));
    EXPECT_FALSE(m_settings->contains("pendingAction"));
}

TEST_F(PDFAppDelegateTest, APendingToolWaitsForItsFileAndGoesWithIt)
{
    PendingRequests& pending = m_delegate->pendingRequests();
    // Taking or dropping for another file leaves the tool where it is. Only a.pdf's own take
    // receives it, and a second take finds nothing.
    pending.setTool("compress-pdf", path("a.pdf"));
    EXPECT_FALSE(pending.take(path("other.pdf")).tool);
    pending.drop(path("other.pdf"));
    EXPECT_EQ(pending.take(path("a.pdf")).tool, QString("compress-pdf"));
    EXPECT_FALSE(pending.take(path("a.pdf")).tool); // taken once

    // Dropping has to clear both keys, the tool and the file it belongs to.
    pending.setTool("compress-pdf", path("a.pdf"));
    pending.drop(path("a.pdf"));
    EXPECT_FALSE(m_settings->contains("pendingTool"));
    EXPECT_FALSE(m_settings->contains("pendingToolFile"));
}

TEST_F(PDFAppDelegateTest, HandoffAcceptsOnlyItsOwnActivityAndReportsRealFailures)
{
    EXPECT_TRUE(m_delegate->willContinueUserActivity("com.ambrel.pdf.document"));
    EXPECT_FALSE(m_delegate->willContinueUserActivity("com.example.other"));
    EXPECT_FALSE(m_delegate->continueUserActivity({"com.example.other", {}}));
    // An activity with nothing attached is still accepted, since the name alone decides here.
    EXPECT_TRUE(m_delegate->continueUserActivity({"com.ambrel.pdf.document", nullptr}));
    m_delegate->didFailToContinueUserActivity("com.ambrel.pdf.document", 3072, "cancelled");
    m_delegate->didFailToContinueUserActivity("com.example.other", 1, "elsewhere");
    m_delegate->didFailToContinueUserActivity("com.ambrel.pdf.document", 4, "The phone left.");
    QCoreApplication::processEvents();
    // Only the last of the three failures is passed on: the cancelled one and the one of another
    // activity leave no call. The handoff was accepted before any failure was reported but is
    // recorded after it, because it is carried out on a later turn of the event loop.
    EXPECT_EQ(m_services.calls, QStringList({"handoffFailure:The phone left.",
                                             "handoff:com.ambrel.pdf.document"}));
}

// The launch steps that run at once, in their order.
static QStringList immediateLaunchSteps()
{
    // The launch test skips these eleven entries by number to reach the delayed ones, so a step
    // added or removed here means changing that number too.
    return {"startMCPListener",   "startPhoneInbox",      "applyAppearance:system",
            "purgeOldOriginals",  "registerGlobalHotKey", "startWatchFolder",
            "applyFinderActions", "installNewTabHandler", "installZoomMonitor",
            "createUpdater",      "registerServicesProvider"};
}

TEST_F(PDFAppDelegateTest, LaunchSequenceRunsInOrderWithItsDelays)
{
    m_delegate->applicationDidFinishLaunching();
    EXPECT_EQ(m_services.calls, immediateLaunchSteps());
    // The flag is already stored when the launch call returns, before the tour itself starts at
    // 600 ms.
    EXPECT_TRUE(m_settings->boolValue("tourOffered"));

    // Long enough for the last step, due at 2500 ms, with 300 ms to spare.
    QTest::qWait(2800);
    const QStringList later = m_services.calls.mid(11);
    EXPECT_EQ(later, QStringList({"restoreLastSession", "startTour", "showWhatsNewIfUpdated",
                                  "offerDefaultPDFApp"}));
    const struct {
        const char* call;
        qint64 at;
    } delays[] = {{"restoreLastSession", 500},
                  {"startTour", 600},
                  {"showWhatsNewIfUpdated", 1500},
                  {"offerDefaultPDFApp", 2500}};
    // No step may come early, and each may be up to 600 ms late to allow for a busy machine. The
    // session restore, for example, must fall from 500 ms up to but not including 1100 ms.
    for (const auto& d : delays) {
        EXPECT_GE(m_services.timeOf(d.call), d.at) << d.call;
        EXPECT_LT(m_services.timeOf(d.call), d.at + 600) << d.call;
    }

    // The tour is started again by its notification, whatever the flags say.
    m_services.calls.clear();
    NotificationCenter::shared().post("ParvelTour");
    QCoreApplication::processEvents();
    EXPECT_EQ(m_services.calls, QStringList{"startTour"});
}

// An AI app's bridge starts the program hidden: what the person had open, the prompts and the
// first-run tour all wait for a launch of the person's own.
TEST_F(PDFAppDelegateTest, AHiddenLaunchOpensAndShowsNothingByItself)
{
    // Gives the launch a session it could restore, so that its absence from the calls means
    // something.
    m_settings->setValue("lastSession", QStringList{path("tax.pdf")});
    m_delegate->applicationDidFinishLaunching(true);
    // Past the last of the launch's delays: a timer started now fires after all of theirs.
    QTest::qWait(2800);
    EXPECT_EQ(m_services.calls, immediateLaunchSteps());
    // The flag must stay unset, or the person's own first launch would skip the tour.
    EXPECT_FALSE(m_settings->boolValue("tourOffered"));

    LaunchRequest hidden;
    hidden.hidden = true;
    m_services.calls.clear();
    // Without files, a hidden request handed to the running program has nothing to do, not even
    // bring it forward.
    m_delegate->handle(hidden);
    EXPECT_TRUE(m_services.calls.isEmpty()) << m_services.calls.join(", ").toStdString();
}

TEST_F(PDFAppDelegateTest, ADelegateGoneBeforeItsLaunchDelaysCallsNothingLater)
{
    m_delegate->applicationDidFinishLaunching();
    m_delegate.reset();
    // Cleared after the delegate is gone, so the steps that ran at once don't count. The 700 ms
    // that follow cover the delays due at 500 and 600 ms.
    m_services.calls.clear();
    QTest::qWait(700);
    EXPECT_TRUE(m_services.calls.isEmpty()) << m_services.calls.join(", ").toStdString();
}

TEST_F(PDFAppDelegateTest, TheTourStartsByItselfOnlyOnTheFirstLaunch)
{
    m_settings->setValue("tourOffered", true);
    m_settings->setValue("appearance", "dark");
    m_delegate->applicationDidFinishLaunching();
    // Past the 600 ms at which the tour would start if the flag weren't set.
    QTest::qWait(800);
    EXPECT_FALSE(m_services.calls.contains("startTour"));
    EXPECT_TRUE(m_services.calls.contains("applyAppearance:dark"));
}

TEST_F(PDFAppDelegateTest, QuitRecordsTheSessionAndNewTabOpensTheStartPage)
{
    EXPECT_FALSE(m_delegate->applicationShouldOpenUntitledFile());
    EXPECT_FALSE(m_delegate->applicationShouldTerminateAfterLastWindowClosed());
    m_delegate->applicationShouldTerminate();
    EXPECT_EQ(m_services.calls, QStringList{"saveSession"});

    m_delegate->newWindowForTab();
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ(m_services.calls, (QStringList{"saveSession", "openNewTab"}));
}

// "parvel --new-tab", here or handed over by a later start, is the new-tab button's action.
TEST_F(PDFAppDelegateTest, TheNewTabRequestOpensANewTabAsTheButtonDoes)
{
    // Runs an action and returns what it caused: the service calls, followed by the name of each
    // notification posted. The spy lives only for one run, and events are processed before reading
    // so that delayed effects count too.
    const auto effects = [this](const std::function<void()>& act) {
        m_services.calls.clear();
        QSignalSpy posted(&NotificationCenter::shared(), &NotificationCenter::posted);
        act();
        QCoreApplication::processEvents();
        QStringList seen = m_services.calls;
        for (const QList<QVariant>& post : posted)
            seen << post.first().toString();
        return seen;
    };
    LaunchRequest request;
    request.verb = LaunchRequest::Verb::NewTab;
    // The request goes through JSON first, as it would when a later start hands it over.
    const QStringList fromRequest = effects([&] {
        m_delegate->handle(*LaunchRequest::fromJson(request.toJson()));
    });
    const QStringList fromButton = effects([&] { m_delegate->newWindowForTab(); });
    // Without this, two actions that both did nothing would compare equal and pass.
    EXPECT_FALSE(fromButton.isEmpty());
    EXPECT_EQ(fromRequest, fromButton);
}

TEST_F(PDFAppDelegateTest, ASecondPlainStartBringsTheProgramForwardButAHiddenOneDoesNot)
{
    LaunchRequest plain;
    m_delegate->handle(plain);
    LaunchRequest hidden;
    hidden.hidden = true;
    m_delegate->handle(hidden);
    // The single entry comes from the plain request; a hidden one that also acted would add a
    // second.
    EXPECT_EQ(m_services.calls, QStringList{"activate"});
}

// Combining, with a builder that stands in for the PDF layer.
namespace {

// Picks its failure from the path, so a test gets a protected or damaged PDF just by naming it.
// The whole path is searched, folder included, and the folder carries the test's name: a test with
// "locked" or "broken" in its own name would see all its PDFs fail.
class FakeBuilder : public CombineBuilder {
public:
    QStringList appended;
    bool failBytes = false;
    void appendPDF(const QString& p) override
    {
        if (p.contains("locked"))
            throw pdf::Error(pdf::Error::Kind::NeedsPassword, "needs a password");
        if (p.contains("broken"))
            throw pdf::Error(pdf::Error::Kind::Damaged, "damaged");
        appended << QFileInfo(p).fileName();
    }
    bool appendPicture(const QString& p) override
    {
        appended << QFileInfo(p).fileName();
        return true;
    }
    // Counts one page for each file taken, so it stays zero when each file was refused.
    int pageCount() const override { return static_cast<int>(appended.size()); }
    QByteArray bytes() override
    {
        if (failBytes)
            throw Failure("The combined PDF couldn't be made.");
        // The names stand in for the content, so reading the output back shows which files went in
        // and in what order.
        return "%PDF-combined " + appended.join(',').toUtf8();
    }
};

QByteArray readFile(const QString& p)
{
    QFile f(p);
    // The marker keeps a file that can't be opened from looking like an empty one.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

} // namespace

TEST_F(PDFAppDelegateTest, CombineNeverOverwritesAndNamesTheNextFreeFile)
{
    m_delegate->setCombineBuilderFactory([] { return std::make_unique<FakeBuilder>(); });
    // A file that is already there, and a link planted where the next name would go.
    QFile existing(path("Combined.pdf"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("keep me");
    existing.close();
    // The link's target doesn't exist, so QFile::exists reports the link's name as free. Writing
    // there would follow the link and create victim.txt, so the name must be passed over.
    ASSERT_TRUE(QFile::link(path("victim.txt"), path("Combined 2.pdf")));

    // The text file and the damaged PDF are left out and the other three keep their order. The
    // result takes the first free name, Combined 3.pdf, and is the one thing opened.
    m_delegate->combineIntoPDF(paths({"a.pdf", "b.png", "notes.txt", "broken.pdf", "c.pdf"}));
    EXPECT_EQ(readFile(path("Combined.pdf")), "keep me");
    EXPECT_FALSE(QFile::exists(path("victim.txt")));
    EXPECT_EQ(readFile(path("Combined 3.pdf")), "%PDF-combined a.pdf,b.png,c.pdf");
    EXPECT_EQ(m_services.calls, QStringList{"open:" + path("Combined 3.pdf")});

    m_services.calls.clear();
    m_delegate->combineIntoPDF(paths({"a.pdf"}));
    EXPECT_EQ(m_services.calls, QStringList{"open:" + path("Combined 4.pdf")});
}

TEST_F(PDFAppDelegateTest, CombineSkipsProtectedFilesWithAMessageAndWritesNothingForNothing)
{
    m_delegate->setCombineBuilderFactory([] { return std::make_unique<FakeBuilder>(); });
    // The protected file costs only itself: the message names it, and a.pdf is still combined and
    // opened.
    m_delegate->combineIntoPDF(paths({"locked.pdf", "a.pdf"}));
    EXPECT_EQ(m_services.calls,
              QStringList({"message:Some files were left out:“locked.pdf” is protected with a "
                           "password, so it was left out.",
                           "open:" + path("Combined.pdf")}));

    m_services.calls.clear();
    // With nothing to combine there is neither a file nor a message. Combined.pdf exists from the
    // first run, so a stray result would be called Combined 2.pdf.
    m_delegate->combineIntoPDF(paths({"notes.txt"}));
    m_delegate->combineIntoPDF({});
    EXPECT_TRUE(m_services.calls.isEmpty());
    EXPECT_FALSE(QFile::exists(path("Combined 2.pdf")));
}

TEST_F(PDFAppDelegateTest, CombineReportsAFailedWriteAndOpensNothing)
{
    const QString folder = path("readonly");
    QDir().mkpath(folder);
    m_delegate->setCombineBuilderFactory([] {
        auto b = std::make_unique<FakeBuilder>();
        return b;
    });
    // The result goes beside the files it is made from, so taking write permission from their
    // folder makes the save fail. The fake builder never reads a.pdf, which therefore needn't
    // exist.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    if (::geteuid() == 0) {
        // root writes anywhere; make the builder fail instead.
        m_delegate->setCombineBuilderFactory([] {
            auto b = std::make_unique<FakeBuilder>();
            b->failBytes = true;
            return b;
        });
    }
    m_delegate->combineIntoPDF({folder + "/a.pdf"});
    // Stops the test here if nothing was recorded, because first() must not be called on an empty
    // list. One call also means that no open followed the message.
    ASSERT_EQ(m_services.calls.size(), 1);
    EXPECT_TRUE(m_services.calls.first().startsWith("message:The PDFs weren't combined:"))
        << m_services.calls.first().toStdString();
    // Makes the folder writable again, so that it can be emptied or used by a later run.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                      QFileDevice::ExeOwner);
}
