// The popover that asks what to send, the buttons that open it, and the share menu.
#include "SendingTestSupport.h"

#include "sharing/send/SendChoice.h"
#include "sharing/send/ShareMenu.h"
#include "engine/Engine.h"
#include "platform/AppPaths.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

#include <qcoro/qcorotimer.h>

namespace parvel {
namespace {

using test::waitFor;

// Presses a send button over a document opened by the fixture and drives the popover that results.
// A pick ends later, in the event loop, so the tests wait on what the fixture records: the mailed
// and shared lists, and the counters localRuns and runnerRuns, which tell a run prepared for the
// popover from one made for the pick itself.
class Choice : public test::SendingFixture {
protected:
    // The e-mail or share button of a shown window, pressed.
    SendChoice* press(DocState& state, bool email)
    {
        button = std::make_unique<SendButton>(state, email, &window);
        window.show();
        button->press();
        // Null when the press opened no popover, so callers assert the pointer before using it.
        return button->choice();
    }

    // Declared before the button so that it outlives it: members are destroyed in reverse order,
    // and the button was given a pointer to this window.
    QWidget window;
    std::unique_ptr<SendButton> button;
};

TEST(SendChoiceTexts, TheMailboxWarningStartsPastTenMillionBytesAndOnlyForEmail)
{
    // The pair around the limit prints the same size, since 10'000'001 bytes still rounds to 10.0
    // MB. Only the exact byte count decides about the warning, not the rounded text.
    const struct {
        qint64 size;
        bool email;
        const char* text;
    } cases[] = {
        {0, true, "Zero KB"},
        {10'000'000, true, "10.0 MB"},
        {10'000'001, true, "10.0 MB: over 10 MB, many mailboxes refuse it"},
        {10'000'001, false, "10.0 MB"},
        {25'300'000, false, "25.3 MB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(asIsDetail(c.size, c.email), QString::fromUtf8(c.text)) << c.size;

    // The working-out flag comes first: a size of 1000 is passed as well and isn't shown. Without
    // a size, the last flag decides between "as small as it gets" and the server text.
    EXPECT_EQ(compressedDetail(true, 1000, false), "Working out its size…");
    EXPECT_EQ(compressedDetail(false, 412'000, false), "≈ 412 KB");
    EXPECT_EQ(compressedDetail(false, std::nullopt, false), "Already as small as it gets");
    EXPECT_EQ(compressedDetail(false, std::nullopt, true),
              "Made on our server if you pick it: the PDF is uploaded then");
}

TEST_F(Choice, TheCompressedRowWaitsForItsCopyThenSendsIt)
{
    const auto state = openSaved(QStringLiteral("Deck.pdf"), 3);
    SendChoice* choice = press(*state, true);
    ASSERT_TRUE(choice);
    EXPECT_TRUE(choice->isVisible());
    EXPECT_EQ(choice->title(), "What to send by email?");
    EXPECT_EQ(choice->width(), 330);
    QSignalSpy prepared(choice, &SendChoice::prepared);
    // A quick run may be over by now. Its signal would then have been missed, and waiting for it
    // would time out, so the wait happens only while the row is still being worked out.
    if (choice->squeezing()) {
        EXPECT_FALSE(choice->row(SendKind::compressed)->isEnabled());
        EXPECT_EQ(choice->row(SendKind::compressed)->detail(), "Working out its size…");
        ASSERT_TRUE(prepared.wait(20000));
    }
    // The one run was started by opening the popover; nothing has been picked yet.
    EXPECT_EQ(localRuns, 1);
    EXPECT_TRUE(runner->jobs().empty()); // the estimate is no job of the tool screens
    const qint64 size = fileSize(openDocument->filePath());
    EXPECT_EQ(choice->documentSize(), size);
    EXPECT_EQ(choice->row(SendKind::asIs)->detail(), byteText(size));
    ASSERT_TRUE(choice->squeezed());
    EXPECT_EQ(choice->row(SendKind::compressed)->detail(),
              QStringLiteral("≈ ") + byteText(fileSize(*choice->squeezed())));
    EXPECT_TRUE(choice->row(SendKind::compressed)->isEnabled());

    // The pick has to use the copy prepared above, which is why runnerRuns is still 0 afterwards.
    QTest::mouseClick(choice->row(SendKind::compressed), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return !mailed.isEmpty(); }));
    EXPECT_EQ(mailed.front().second, "Deck");
    EXPECT_EQ(QFileInfo(mailed.front().first).fileName(), "Deck.pdf");
    EXPECT_LT(fileSize(mailed.front().first), size);
    EXPECT_EQ(runnerRuns, 0);
    EXPECT_TRUE(waitFor([&] { return !button->choice(); }));
    // Asked again next time: nothing was remembered.
    EXPECT_FALSE(settings->contains(QStringLiteral("sendAsk")));
}

TEST_F(Choice, WhenOnlyTheServiceCanCompressTheRowSaysSoAndNothingIsUploaded)
{
    // The fakes look at this set when they are called, so emptying it before the press is enough
    // to make the local tool missing.
    engineTools.clear();
    const auto state = openSaved(QStringLiteral("Big.pdf"));
    SendChoice* choice = press(*state, false);
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->title(), "What to share?");
    ASSERT_TRUE(waitFor([&] { return !choice->squeezing(); }));
    EXPECT_TRUE(choice->cloudOnly());
    EXPECT_EQ(choice->row(SendKind::compressed)->detail(),
              "Made on our server if you pick it: the PDF is uploaded then");
    EXPECT_TRUE(runner->jobs().empty());

    // Picked: the tool runs as tool runs go (here the runner), and the copy is shared.
    engineTools = {QStringLiteral("compress-pdf")};
    // The runner's fake reads the same set, so the refilled tool is found there and the run is
    // counted in runnerRuns.
    choice->pick(SendKind::compressed);
    ASSERT_TRUE(waitFor([&] { return !shared.isEmpty(); }));
    EXPECT_EQ(runnerRuns, 1);
    EXPECT_EQ(QFileInfo(shared.front()).fileName(), "Big.pdf");
}

TEST_F(Choice, DontAskAgainStoresBothKeysAndTheNextPressSendsAtOnce)
{
    const auto state = openSaved(QStringLiteral("Memo.pdf"));
    SendChoice* choice = press(*state, true);
    ASSERT_TRUE(choice);
    // Ticked before the row is clicked, because the pick is what stores the two keys.
    choice->dontAskBox()->setChecked(true);
    QTest::mouseClick(choice->row(SendKind::flattened), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return mailed.size() == 1; }));
    EXPECT_EQ(settings->value(QStringLiteral("sendAsk")), QVariant(false));
    EXPECT_EQ(settings->value(QStringLiteral("sendWhat")), QVariant(QStringLiteral("flattened")));
    ASSERT_TRUE(waitFor([&] { return !button->choice(); }));

    // The share button now shares a flattened copy without a popover.
    SendButton share(*state, false, &window);
    // Both buttons read the same two keys, so the choice made in the e-mail popover decides for
    // sharing too.
    share.press();
    EXPECT_FALSE(share.choice());
    ASSERT_TRUE(waitFor([&] { return shared.size() == 1; }));
    EXPECT_EQ(QFileInfo(shared.front()).fileName(), "Memo.pdf");
    // The name matches the document's but the path doesn't: a flattened document is a copy in a
    // folder of its own.
    EXPECT_NE(shared.front(), openDocument->filePath());
}

TEST_F(Choice, ClosingThePopoverCallsOffItsRun)
{
    // A run that never ends by itself: like the engine's, it stops once called off, and the
    // export it was given goes then, before the next test looks for leftovers.
    SendServices::shared().here.runInEngine =
        [this](Tool, QStringList, OptionValues, QString, std::optional<QString>,
               std::function<void(double)>) -> QCoro::Task<QStringList> {
        ++localRuns;
        // The fixture's cancelInEngine fills this list, so the loop ends within a few milliseconds
        // of the run being called off.
        while (cancelled.isEmpty()) {
            auto wait = QCoro::sleepFor(std::chrono::milliseconds(5));
            // Suspending here lets the event loop run; a plain loop would block the test before it
            // could close the popover.
            co_await std::move(wait);
        }
        throw EngineCancelled();
    };
    const auto state = openSaved(QStringLiteral("Slow.pdf"));
    SendChoice* choice = press(*state, true);
    ASSERT_TRUE(choice);
    // Closing waits until the run has begun, so that there is something to call off.
    ASSERT_TRUE(waitFor([&] { return localRuns == 1; }));
    choice->close(); // a click elsewhere
    ASSERT_TRUE(waitFor([&] { return !button->choice(); }));
    ASSERT_EQ(cancelled.size(), 1);
    EXPECT_FALSE(cancelled.front().isEmpty());
    EXPECT_TRUE(mailed.isEmpty());
    // The export folder goes as the called-off run unwinds, which can be after the popover has
    // gone, so this is waited for too.
    EXPECT_TRUE(waitFor([] {
        return QDir(AppPaths::privateTempDir())
            .entryList({QStringLiteral("Parvel-*")}, QDir::Dirs)
            .isEmpty();
    }));
}

TEST_F(Choice, TheShareMenuHandsTheFileOn)
{
    // Declared before the menu because its hooks hold references to both lists.
    QStringList revealed;
    QList<std::pair<QString, QString>> composed;
    ShareMenu::Hooks hooks;
    hooks.composeMail = [&](const QString& file, const QString& subject) {
        composed << std::make_pair(file, subject);
    };
    hooks.reveal = [&](const QString& file) { revealed << file; };
    const QString file = dir.filePath(QStringLiteral("Hand out.pdf"));
    fixtures::PdfBuilder().addNumberedPages(1).writeTo(file);
    ShareMenu menu(file, QStringLiteral("Hand out"), hooks);
    QStringList titles;
    for (QAction* action : menu.actions())
        titles << action->text();
    // The order matters as well as the words: the actions are triggered by index below.
    EXPECT_EQ(titles, (QStringList{"Email…", "Open With…", "Show in Folder", "Copy File"}));

    menu.actions()[0]->trigger();
    ASSERT_EQ(composed.size(), 1);
    EXPECT_EQ(composed.front(), std::make_pair(file, QStringLiteral("Hand out")));
    menu.actions()[2]->trigger();
    EXPECT_EQ(revealed, QStringList{file});
    menu.actions()[3]->trigger();
    const QMimeData* data = QApplication::clipboard()->mimeData();
    ASSERT_TRUE(data);
    // The clipboard holds the file as a local URL, not its path as text or its contents.
    EXPECT_EQ(data->urls(), QList<QUrl>{QUrl::fromLocalFile(file)});
    EXPECT_TRUE(data->hasFormat(QStringLiteral("text/uri-list")));
}

} // namespace
} // namespace parvel
