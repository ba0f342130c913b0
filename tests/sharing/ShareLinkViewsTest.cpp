// The share link sheet and the My Links window over a fake service, and their place in the
// program.
#include "cloud/PDFAccount.h"
#include "cloud/Session.h"
#include "document/DocState.h"
#include "fixtures/PdfBuilder.h"
#include "sharing/views/ShareLinkServices.h"
#include "sharing/views/ShareLinkSheet.h"
#include "sharing/views/ShareLinkWidgets.h"
#include "sharing/views/ShareLinksWindow.h"
#include "window/DocumentSheets.h"
#include "support/QtWaits.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <qcoro/qcorotimer.h>

namespace parvel {
namespace {

using namespace std::chrono_literals;
using Kind = ShareLinkError::Kind;

// A link that works: made yesterday, ending in six days, state "ok". Tests spoil one property at a
// time. Without a given address, one is formed from the id, so different ids also have different
// addresses.
ShareLinkItem link(const char* id, const char* url = nullptr)
{
    ShareLinkItem item;
    item.id = QString::fromLatin1(id);
    item.url = url ? QString::fromLatin1(url) : QStringLiteral("https://ambrel.test/s/%1").arg(item.id);
    item.title = QStringLiteral("Title %1").arg(item.id);
    item.fileName = item.title.value() + QStringLiteral(".pdf");
    item.createdAt = QDateTime::currentDateTimeUtc().addDays(-1);
    item.expiresAt = QDateTime::currentDateTimeUtc().addDays(6);
    item.state = QStringLiteral("ok");
    return item;
}

// A one-page PDF built in memory, so that an upload carries real PDF bytes and no test needs a
// file on disk.
std::shared_ptr<PDFFile> document()
{
    return std::make_shared<PDFFile>(
        pdf::Document::openData(fixtures::PdfBuilder().addNumberedPages(1).build()));
}

// Finds a button by its text or its accessible name, so one that shows no text can be found too.
// Gives null when nothing matches.
QAbstractButton* buttonNamed(QWidget* parent, const QString& text)
{
    for (QAbstractButton* button : parent->findChildren<QAbstractButton*>())
        if (button->text() == text || button->accessibleName() == text)
            return button;
    return nullptr;
}

// A fake service: its answers are set by the test, and every call is counted.
class ShareLinkViewsTest : public ::testing::Test {
protected:
    // Puts the fakes into the shared services before a test builds its sheet or window. They
    // capture this fixture, so TearDown() has to take them out again.
    void SetUp() override
    {
        ShareLinkServices& services = ShareLinkServices::shared();
        // Starting from the defaults keeps replacements made by an earlier test from leaking into
        // this one.
        services = ShareLinkServices::defaults();
        // The flag is read at each call, so a test can sign the person in or out while a sheet is
        // open.
        services.signedIn = [this] { return signedIn; };
        services.bearer = [this]() -> QCoro::Task<std::optional<QString>> {
            // Like the real session, the token comes back from the event loop.
            const Going going(callsGoing);
            co_await QCoro::sleepFor(1ms);
            co_return signedIn ? std::optional<QString>(QStringLiteral("token")) : std::nullopt;
        };
        services.signIn = [this] { ++signInAsked; };
        // The arguments are taken by value because the coroutine outlives the call that starts it;
        // references could dangle after the first wait.
        services.create = [this](QByteArray pdf, QString name, std::optional<QString> title,
                                 ShareLinkOptions o,
                                 std::optional<QString>) -> QCoro::Task<ShareLinkItem> {
            // Counting and recording come before the wait, so a test sees uploads that were
            // started, including those that fail.
            ++creates;
            uploaded = pdf;
            sentName = name;
            sentTitle = title;
            sentOptions = o;
            const Going going(callsGoing);
            co_await QCoro::sleepFor(1ms);
            // Thrown after the wait, the error reaches the caller through the awaited task, as a
            // late failure of the service would, and not straight from the call.
            if (createError)
                throw ShareLinkError(*createError);
            // A copy: this compiler moves a member named in co_return.
            ShareLinkItem answer = createAnswer;
            co_return answer;
        };
        services.list = [this](std::optional<QString>) -> QCoro::Task<QList<ShareLinkItem>> {
            // Counts requests for the list, which lets a test show that a row went away without a
            // reload.
            ++lists;
            const Going going(callsGoing);
            co_await QCoro::sleepFor(1ms);
            if (listError)
                throw ShareLinkError(*listError);
            // A local copy for the same reason as in the create fake: listAnswer must still be
            // whole for the next load.
            QList<ShareLinkItem> answer = listAnswer;
            co_return answer;
        };
        services.revoke = [this](QString id, std::optional<QString>) -> QCoro::Task<void> {
            // The id is noted before the outcome is known, so a failed revoke is in the list too.
            revokedIds << id;
            const Going going(callsGoing);
            co_await QCoro::sleepFor(1ms);
            if (revokeError)
                throw ShareLinkError(*revokeError);
        };
        // Records the address instead of starting a browser.
        services.openURL = [this](const QUrl& url) { opened << url; };
        // A host name of the test's own, so the texts that name the service are shown to use this
        // value and not a fixed one.
        services.serviceHost = [] { return QStringLiteral("cloud.example.org"); };
        // The clipboard belongs to the whole application; clearing it keeps text from an earlier
        // test from passing for a copy made in this one.
        QGuiApplication::clipboard()->clear();
    }
    void TearDown() override
    {
        // A call still on its way reads this fixture when it comes back: it comes before the end.
        EXPECT_TRUE(QTest::qWaitFor([this] { return callsGoing == 0; }, 20000));
        // This must follow the wait. The fakes' captures live in the stored callables, not in the
        // running coroutines, so replacing them under a suspended call would leave it reading a
        // destroyed lambda.
        ShareLinkServices::shared() = ShareLinkServices::defaults();
    }

    // Counts a stand-in call from its start until its coroutine ends, thrown or not.
    struct Going {
        explicit Going(int& count) : count(count) { ++count; }
        ~Going() { --count; }
        // A reference to the fixture's counter, which therefore has to outlive each call.
        int& count;
    };
    // Calls that have started and not yet ended. TearDown() waits for it to reach zero.
    int callsGoing = 0;
    bool signedIn = true;
    int signInAsked = 0;
    int creates = 0;
    int lists = 0;
    QByteArray uploaded;
    QString sentName;
    std::optional<QString> sentTitle;
    ShareLinkOptions sentOptions;
    // Unset means success. Once set, it makes each later upload fail until the test changes it;
    // listError and revokeError work the same way.
    std::optional<Kind> createError;
    ShareLinkItem createAnswer = link("sl-new");
    std::optional<Kind> listError;
    QList<ShareLinkItem> listAnswer;
    QStringList revokedIds;
    std::optional<Kind> revokeError;
    QList<QUrl> opened;
    // The document the sheets are opened for. Each test gets a new fixture and so a fresh state.
    DocState state{document()};
};

// Follows one sheet from its folded form through the options. Nothing is uploaded; the summary
// line has to keep up with each change.
TEST_F(ShareLinkViewsTest, ANewSheetAndItsOptions)
{
    ShareLinkSheet sheet(state, QStringLiteral("Lease"));
    // isVisible() is false for a child of a hidden window, so the visibility checks mean something
    // only after show().
    sheet.show();
    EXPECT_EQ(sheet.summaryLabel()->text(),
              QStringLiteral("Private \u00B7 7 days \u00B7 download allowed"));
    EXPECT_FALSE(sheet.optionsForm()->isVisible());
    EXPECT_EQ(sheet.daysPicker()->currentText(), QStringLiteral("7 days"));
    QStringList offered;
    for (int i = 0; i < sheet.daysPicker()->count(); ++i)
        offered << sheet.daysPicker()->itemText(i);
    EXPECT_EQ(offered, QStringList({"1 day", "7 days", "30 days"}));
    EXPECT_TRUE(sheet.myLinksButton()->isEnabled());
    EXPECT_FALSE(sheet.signInPrompt()->isVisible());
    // The text naming where the PDF goes names the service the program talks to.
    bool named = false;
    for (QLabel* label : sheet.findChildren<QLabel*>())
        named = named || label->text().startsWith(
                             QStringLiteral("To make the link, the PDF is uploaded to "
                                            "cloud.example.org and stored encrypted."));
    EXPECT_TRUE(named);

    sheet.optionsToggle()->click();
    EXPECT_TRUE(sheet.optionsForm()->isVisible());
    EXPECT_FALSE(sheet.optionNote()->isVisible());
    EXPECT_FALSE(sheet.publicWarning()->isVisible());

    // Public, then a password: the switch is disabled but keeps its value, and the line says
    // private; the orange warning only shows without a password.
    sheet.publicSwitch()->click();
    EXPECT_TRUE(sheet.publicWarning()->isVisible());
    EXPECT_EQ(sheet.publicWarning()->text(),
              QStringLiteral("Anyone could find this PDF through a search engine without being "
                             "sent the link. Only for documents meant for everyone."));
    EXPECT_TRUE(sheet.summaryLabel()->text().startsWith(QStringLiteral("Public")));
    // Typed as key events, so the field reports the change as it would for a person.
    QTest::keyClicks(sheet.passwordField(), QStringLiteral("pw"));
    EXPECT_FALSE(sheet.publicSwitch()->isEnabled());
    EXPECT_TRUE(sheet.publicSwitch()->isChecked());
    EXPECT_TRUE(sheet.optionNote()->isVisible());
    EXPECT_EQ(sheet.optionNote()->text(), QStringLiteral("A public link can't have a password."));
    EXPECT_FALSE(sheet.publicWarning()->isVisible());
    // The public switch is still checked, yet the summary says "Private": the password decides, as
    // in shareLinkSummary().
    sheet.viewOnlySwitch()->click();
    EXPECT_EQ(sheet.summaryLabel()->text(),
              QStringLiteral("Private \u00B7 7 days \u00B7 view only \u00B7 password"));
    // The first entry is "1 day"; the picker must hand on the number of days, 1, and not its
    // index, 0.
    sheet.daysPicker()->setCurrentIndex(0);
    EXPECT_EQ(sheet.options().days, 1);

    // "Send to": a bad address shows the warning and holds the button back.
    const struct {
        const char* text;
        bool valid;
    } addresses[] = {{"  ", true},
                     {"ann@example.com, bob@example.org", true},
                     {"ann@example", false},
                     {"Ann ann@example.com", false}};
    for (const auto& a : addresses) {
        // The warning and the button are checked at once, with no event loop in between, so the
        // sheet has to test the text as it changes.
        sheet.sendToField()->setText(QString::fromLatin1(a.text));
        EXPECT_EQ(sheet.addressWarning()->isVisible(), !a.valid) << a.text;
        EXPECT_EQ(sheet.createButton()->isEnabled(), a.valid) << a.text;
    }
}

TEST_F(ShareLinkViewsTest, SignedOutFaceAndFollowingTheSession)
{
    // Set before the sheet is built, so that it opens with the sign-in prompt instead of the form.
    signedIn = false;
    ShareLinkSheet sheet(state, QStringLiteral("Lease"));
    sheet.show();
    EXPECT_TRUE(sheet.signInPrompt()->isVisible());
    EXPECT_FALSE(sheet.createButton()->isVisible());
    EXPECT_FALSE(sheet.optionsToggle()->isVisible());
    EXPECT_FALSE(sheet.myLinksButton()->isEnabled());
    bool why = false;
    for (QLabel* label : sheet.signInPrompt()->findChildren<QLabel*>())
        why = why || label->text() == QStringLiteral("Sign in to your Ambrel account to share "
                                                      "links. It's free.");
    EXPECT_TRUE(why);
    // The fake only counts the request and leaves signedIn false. Asking to sign in is not yet
    // being signed in.
    sheet.signInButton()->click();
    EXPECT_EQ(signInAsked, 1);

    // The browser signs the person in; the window may not come forward, but the session's
    // change is enough.
    signedIn = true;
    // No wait follows, so the sheet must look at signedIn() again while the signal is being
    // delivered.
    emit PDFAccount::shared().session().changed();
    EXPECT_TRUE(sheet.createButton()->isVisible());
    EXPECT_TRUE(sheet.myLinksButton()->isEnabled());

    // Signed out by the time "Create Link" is pressed: the prompt comes back, nothing goes up.
    signedIn = false;
    sheet.createLink();
    EXPECT_TRUE(sheet.signInPrompt()->isVisible());
    EXPECT_EQ(creates, 0);
    // Being signed out is shown by the prompt, not as an error.
    EXPECT_FALSE(sheet.error());
}

// The whole life of a link in one sheet: made, shown, copied, opened, revoked, and then the form
// again. The later steps depend on the link made in the first.
TEST_F(ShareLinkViewsTest, CreateShowsTheLinkCopiesItAndRevokeResetsTheOptions)
{
    ShareLinkSheet sheet(state, QStringLiteral("Lease"));
    sheet.show();
    ShareLinkOptions o = ShareLinkSheet::initialOptions();
    // The spaces are there to show that the text is passed on as typed: it must reach the service
    // unchanged and appear with them in the "emailed to" line.
    o.to = QStringLiteral(" ann@example.com ");
    o.listed = true;
    o.notifyMe = true;
    o.days = 30;
    sheet.setOptions(o);
    createAnswer.listed = true;
    // The options asked for allow downloading, the answer doesn't. The result must say "view
    // only", which shows that it is read from the link made and not from the options.
    createAnswer.allowDownload = false;
    // Connected before the key press, so the signal can't be missed.
    QSignalSpy finished(&sheet, &ShareLinkSheet::createFinished);
    QTest::keyClick(&sheet, Qt::Key_Return);
    // The upload is still under way here, because the fakes answer from the event loop. The
    // disabled button is what stops a second click from starting another.
    EXPECT_TRUE(sheet.working());
    EXPECT_FALSE(sheet.createButton()->isEnabled());
    ASSERT_TRUE(finished.wait(5000));

    EXPECT_EQ(creates, 1);
    EXPECT_TRUE(uploaded.startsWith("%PDF-"));
    // The name given to the sheet serves as both the file name and the title.
    EXPECT_EQ(sentName, QStringLiteral("Lease"));
    EXPECT_EQ(sentTitle, QStringLiteral("Lease"));
    EXPECT_EQ(sentOptions, o);
    ASSERT_TRUE(sheet.made());
    EXPECT_TRUE(sheet.resultFace()->isVisible());
    EXPECT_FALSE(sheet.formFace()->isVisible());
    EXPECT_EQ(sheet.linkText()->fullText(), createAnswer.url);
    ASSERT_TRUE(sheet.qrView());
    EXPECT_EQ(sheet.qrView()->size(), QSize(132, 132));
    // The date depends on the day the test runs, so only the words around it are compared.
    EXPECT_TRUE(sheet.resultSummary()->text().startsWith(QStringLiteral("Public \u00B7 until ")));
    EXPECT_TRUE(sheet.resultSummary()->text().endsWith(QStringLiteral("view only")));
    EXPECT_TRUE(sheet.resultPublicLabel()->isVisible());
    EXPECT_EQ(sheet.emailedLabel()->text(),
              QStringLiteral("The link was emailed to:  ann@example.com "));

    // The clipboard holds the address alone, and "Copied" goes back to "Copy" after a moment.
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(data);
    EXPECT_EQ(data->formats(), QStringList({"text/plain"}));
    EXPECT_EQ(data->text(), createAnswer.url);
    EXPECT_EQ(sheet.copyButton()->text(), QStringLiteral("Copied"));
    // Runs the event loop until the label changes back, for at most four seconds.
    QTRY_COMPARE_WITH_TIMEOUT(sheet.copyButton()->text(), QStringLiteral("Copy"), 4000);
    // The link was already copied when it was made. Emptying the clipboard shows that the shortcut
    // copies it again.
    QGuiApplication::clipboard()->clear();
    sheet.activateWindow();
    // A shortcut works only in the active window, so the key press has to wait for that.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    QTest::keyClick(&sheet, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), createAnswer.url);
    sheet.openButton()->click();
    EXPECT_EQ(opened, QList<QUrl>({QUrl(createAnswer.url)}));

    // Revoke: asked first, naming the service; then back to the form as it started.
    sheet.revokeButton()->click();
    // The question is open and click() has returned, so the dialog must not block. A blocking one
    // would leave the test stuck on the click.
    QMessageBox* question = sheet.revokeQuestion();
    ASSERT_TRUE(question);
    EXPECT_EQ(question->informativeText(),
              QStringLiteral("It stops working at once and the PDF is deleted from "
                             "cloud.example.org."));
    QSignalSpy revoked(&sheet, &ShareLinkSheet::revokeFinished);
    buttonNamed(question, QStringLiteral("Revoke"))->click();
    ASSERT_TRUE(revoked.wait(5000));
    EXPECT_EQ(revokedIds, QStringList({"sl-new"}));
    EXPECT_FALSE(sheet.made());
    EXPECT_TRUE(sheet.formFace()->isVisible());
    // Back to the initial options, not to those of the revoked link: 30 days become 7 and the
    // public switch is off. The widgets are checked as well, since they could keep old values
    // while options() is right.
    EXPECT_EQ(sheet.options(), ShareLinkSheet::initialOptions());
    EXPECT_EQ(sheet.sendToField()->text(), QString());
    EXPECT_EQ(sheet.daysPicker()->currentText(), QStringLiteral("7 days"));
    EXPECT_FALSE(sheet.publicSwitch()->isChecked());
    EXPECT_FALSE(sheet.notifySwitch()->isChecked());
}

TEST_F(ShareLinkViewsTest, FailuresOfCreateAndRevoke)
{
    ShareLinkSheet sheet(state, QStringLiteral("Lease"));
    sheet.show();
    QSignalSpy finished(&sheet, &ShareLinkSheet::createFinished);

    // A failure keeps the form and the options, with the error's message.
    ShareLinkOptions o = ShareLinkSheet::initialOptions();
    // A password is set so that losing the options after a failure would show.
    o.password = QStringLiteral("pw");
    sheet.setOptions(o);
    createError = Kind::paused;
    sheet.createLink();
    // createFinished comes after a failure too, so it means "the attempt is over" and not "there
    // is a link".
    ASSERT_TRUE(finished.wait(5000));
    EXPECT_TRUE(sheet.formFace()->isVisible());
    EXPECT_EQ(sheet.errorLabel()->text(),
              QStringLiteral("Sharing is paused for a moment. Try again shortly."));
    EXPECT_TRUE(sheet.errorLabel()->isVisible());
    EXPECT_EQ(sheet.options(), o);
    // The button comes back because trying again is sensible here, unlike in the next case.
    EXPECT_TRUE(sheet.createButton()->isEnabled());

    // Made, but not read back: the sheet says so, and no second upload can start.
    createError = Kind::madeNotShown;
    sheet.createLink();
    ASSERT_TRUE(finished.wait(5000));
    // Both attempts reached the service: the paused one and this one.
    EXPECT_EQ(creates, 2);
    EXPECT_EQ(sheet.errorLabel()->text(),
              QStringLiteral("Your link was made, but it couldn't be shown here. Find it in My "
                             "Links."));
    EXPECT_TRUE(sheet.madeUnseen());
    EXPECT_FALSE(sheet.createButton()->isEnabled());
    // The call and the Return key both go around the disabled button, so the sheet itself has to
    // refuse. The count stays at 2.
    sheet.createLink();
    QTest::keyClick(&sheet, Qt::Key_Return);
    EXPECT_EQ(creates, 2);
    // The message sends the person to My Links, so that button has to work.
    EXPECT_TRUE(sheet.myLinksButton()->isEnabled());
}

TEST_F(ShareLinkViewsTest, AFailedRevokeKeepsTheLinkAndTheNextOneClearsItsMessage)
{
    ShareLinkSheet sheet(state, QStringLiteral("Lease"));
    sheet.show();
    QSignalSpy created(&sheet, &ShareLinkSheet::createFinished);
    sheet.createLink();
    ASSERT_TRUE(created.wait(5000));
    QSignalSpy revoked(&sheet, &ShareLinkSheet::revokeFinished);
    revokeError = Kind::failed;
    // Called directly, revokeLink() sends the request without asking; the question belongs to the
    // button.
    sheet.revokeLink();
    ASSERT_TRUE(revoked.wait(5000));
    EXPECT_TRUE(sheet.resultFace()->isVisible());
    // The link still exists at the service, so the sheet must not forget it: its address and a
    // second attempt are still needed.
    EXPECT_TRUE(sheet.made());
    EXPECT_TRUE(sheet.errorLabel()->isVisible());
    EXPECT_EQ(sheet.errorLabel()->text(),
              QStringLiteral("The link couldn't be made. Check your connection and try again."));

    revokeError.reset();
    sheet.revokeLink();
    EXPECT_FALSE(sheet.error()); // cleared as the new attempt starts
    // Off while the request is under way, so the same link isn't revoked twice.
    EXPECT_FALSE(sheet.revokeButton()->isEnabled());
    // The spy already holds the first signal, but wait() looks for a new one, so this is the end
    // of the second attempt.
    ASSERT_TRUE(revoked.wait(5000));
    EXPECT_FALSE(sheet.made());
    EXPECT_FALSE(sheet.errorLabel()->isVisible());
}

// An unusual address doesn't make creation fail. The link is kept and shown; only the actions that
// would use the address are held back.
TEST_F(ShareLinkViewsTest, AnAddressThatIsntAWebPageIsNeitherCopiedOpenedNorDrawn)
{
    createAnswer = link("sl-odd", "file:///etc/passwd");
    ShareLinkSheet sheet(state, QStringLiteral("Lease"));
    sheet.show();
    QSignalSpy created(&sheet, &ShareLinkSheet::createFinished);
    sheet.createLink();
    ASSERT_TRUE(created.wait(5000));
    ASSERT_TRUE(sheet.made());
    EXPECT_FALSE(sheet.qrView());
    EXPECT_FALSE(sheet.copyButton()->isEnabled());
    EXPECT_FALSE(sheet.openButton()->isEnabled());
    // Making a link normally copies it. That automatic copy has to be left out as well.
    EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());
    // The buttons are disabled, so the functions behind them are called directly: each has to
    // check the address for itself.
    sheet.copyLink();
    EXPECT_TRUE(QGuiApplication::clipboard()->text().isEmpty());
    openShareLink(*sheet.made());
    EXPECT_TRUE(opened.isEmpty());
}

// Four links, one usable and three that are not, each for a different reason, to see which
// buttons, badges and texts their rows get.
TEST_F(ShareLinkViewsTest, MyLinksRowsAndTheirButtons)
{
    ShareLinkItem fresh = link("a");
    fresh.views = 1;
    fresh.listed = true;
    ShareLinkItem ended = link("b");
    // The end date is still ahead, so the state alone ends this one.
    ended.state = QStringLiteral("revoked");
    ended.hasPassword = true;
    ShareLinkItem late = link("c");
    // The opposite case: the state is "ok" and the end was a minute ago.
    late.expiresAt = QDateTime::currentDateTimeUtc().addSecs(-60);
    late.allowDownload = false;
    // This link is active, but its address is no web page, and that alone must cost it Copy and
    // Open.
    ShareLinkItem odd = link("d", "parvel://x");
    listAnswer = {fresh, ended, late, odd};

    ShareLinksWindow window;
    // Connected before show(), because showing the window starts the load.
    QSignalSpy loaded(&window, &ShareLinksWindow::loaded);
    window.show();
    EXPECT_TRUE(window.loadingShown());
    ASSERT_TRUE(loaded.wait(5000));
    EXPECT_FALSE(window.loadingShown());
    ASSERT_EQ(window.rows().size(), 4);
    EXPECT_FALSE(window.emptyLabel()->isVisible());

    // Looks for a button by object name. A button that exists but is hidden would still be found,
    // so these checks require that it isn't created at all.
    const auto has = [&](const char* id, const char* name) {
        return window.row(QString::fromLatin1(id))->findChild<QAbstractButton*>(
                   QString::fromLatin1(name)) != nullptr;
    };
    EXPECT_TRUE(has("a", "copy") && has("a", "open") && has("a", "revoke"));
    // Revoke stays on all three: a link that has ended or can't be opened can still be removed.
    for (const char* id : {"b", "c", "d"}) {
        EXPECT_FALSE(has(id, "copy")) << id;
        EXPECT_FALSE(has(id, "open")) << id;
        EXPECT_TRUE(has(id, "revoke")) << id;
    }
    // Reads the full text, since what is drawn may be shortened to fit the row.
    const auto meta = [&](const char* id) {
        return window.row(QString::fromLatin1(id))
            ->findChild<ElidedText*>(QStringLiteral("meta"))
            ->fullText();
    };
    EXPECT_TRUE(meta("a").startsWith(QStringLiteral("1 view \u00B7 0 downloads \u00B7 until ")));
    EXPECT_TRUE(meta("b").endsWith(QStringLiteral("Expired")));
    EXPECT_TRUE(meta("c").endsWith(QStringLiteral("Expired")));
    const auto badges = [&](const char* id) {
        QStringList words;
        for (LinkBadge* badge : window.row(QString::fromLatin1(id))->findChildren<LinkBadge*>())
            words << badge->text();
        return words;
    };
    EXPECT_EQ(badges("a"), QStringList({"Public"}));
    EXPECT_EQ(badges("b"), QStringList({"Password"}));
    EXPECT_EQ(badges("c"), QStringList({"View only"}));

    // Copy marks only the last row copied.
    listAnswer.append(link("e"));
    // Runs the event loop until the load has ended, so the new row is there for the next lines.
    QCoro::waitFor(window.load());
    window.copy(listAnswer[0]);
    // Both copies happen before the event loop runs again, so the mark leaves "a" because "e" was
    // copied and not because its time ran out.
    window.copy(listAnswer[4]);
    EXPECT_EQ(window.copied(), QStringLiteral("e"));
    EXPECT_EQ(qobject_cast<QAbstractButton*>(
                  window.row(QStringLiteral("e"))->findChild<QAbstractButton*>(QStringLiteral("copy")))
                  ->text(),
              QStringLiteral("Copied"));
    // The rows are looked up by id after the load instead of being kept from before it, as a load
    // may build them anew.
    EXPECT_EQ(window.row(QStringLiteral("a"))
                  ->findChild<QAbstractButton*>(QStringLiteral("copy"))
                  ->text(),
              QStringLiteral("Copy"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), listAnswer[4].url);
    window.row(QStringLiteral("a"))->findChild<QAbstractButton*>(QStringLiteral("open"))->click();
    EXPECT_EQ(opened, QList<QUrl>({QUrl(fresh.url)}));
}

// One window goes through a failed load, a refresh, a cancelled revoke, a failed one and one that
// works. The order matters: later checks count on the messages and ids left by earlier steps.
TEST_F(ShareLinkViewsTest, MyLinksRevokeErrorsAndRefresh)
{
    listAnswer = {link("a"), link("b")};
    // The fake throws before it reads listAnswer, so the two links stay unseen until the error is
    // lifted.
    listError = Kind::signIn;
    ShareLinksWindow window;
    QSignalSpy loaded(&window, &ShareLinksWindow::loaded);
    window.show();
    ASSERT_TRUE(loaded.wait(5000));
    // Signed out: the message, the empty text below it, no spinner.
    EXPECT_EQ(window.errorLabel()->text(), QStringLiteral("Sign in to share a PDF as a link."));
    EXPECT_TRUE(window.errorLabel()->isVisible());
    EXPECT_TRUE(window.emptyLabel()->isVisible());
    EXPECT_EQ(window.emptyLabel()->text(),
              QStringLiteral("No links yet. Use File \u203A Share Link\u2026 on any PDF."));
    EXPECT_FALSE(window.loadingShown());

    // Refresh succeeds: the error goes.
    listError.reset();
    buttonNamed(&window, QStringLiteral("Refresh"))->click();
    ASSERT_TRUE(loaded.wait(5000));
    EXPECT_FALSE(window.errorLabel()->isVisible());
    ASSERT_EQ(window.rows().size(), 2);

    // Cancelled: nothing sent.
    window.row(QStringLiteral("a"))->findChild<QAbstractButton*>(QStringLiteral("revoke"))->click();
    ASSERT_TRUE(window.revokeQuestion());
    // revoking() holds the link the question is about and is cleared when the question is turned
    // down.
    EXPECT_EQ(window.revoking()->id, QStringLiteral("a"));
    EXPECT_EQ(window.revokeQuestion()->informativeText(),
              QStringLiteral("It stops working at once and the PDF is deleted from "
                             "cloud.example.org."));
    window.revokeQuestion()->reject();
    EXPECT_FALSE(window.revoking());
    EXPECT_TRUE(revokedIds.isEmpty());

    // A failed revoke keeps the row and says why.
    QSignalSpy revoked(&window, &ShareLinksWindow::revokeFinished);
    // Even when the service says the link has ended, the row stays; only a revoke that succeeds
    // takes it away.
    revokeError = Kind::notFound;
    window.row(QStringLiteral("a"))->findChild<QAbstractButton*>(QStringLiteral("revoke"))->click();
    buttonNamed(window.revokeQuestion(), QStringLiteral("Revoke"))->click();
    ASSERT_TRUE(revoked.wait(5000));
    EXPECT_EQ(window.rows().size(), 2);
    EXPECT_EQ(window.errorLabel()->text(), QStringLiteral("This link has ended."));

    // A revoke that goes through removes the row without a reload; the message stays.
    revokeError.reset();
    // Taken before the last revoke, so a reload hidden in it would show as a higher number.
    const int listsBefore = lists;
    window.row(QStringLiteral("a"))->findChild<QAbstractButton*>(QStringLiteral("revoke"))->click();
    buttonNamed(window.revokeQuestion(), QStringLiteral("Revoke"))->click();
    ASSERT_TRUE(revoked.wait(5000));
    // One "a" from the failed attempt and one from this one. The cancelled question left none.
    EXPECT_EQ(revokedIds, QStringList({"a", "a"}));
    ASSERT_EQ(window.rows().size(), 1);
    // row() gives null for an id that has no row.
    EXPECT_FALSE(window.row(QStringLiteral("a")));
    EXPECT_EQ(lists, listsBefore);
    EXPECT_TRUE(window.errorLabel()->isVisible());
}

TEST_F(ShareLinkViewsTest, InstalledIntoTheProgram)
{
    // Taken out first, so the check after installShareLinks() proves that this call registers the
    // sheet and not something that ran before.
    DocumentSheets::uninstall(QStringLiteral("showShareLink"));
    installShareLinks();
    EXPECT_TRUE(DocumentSheets::has(QStringLiteral("showShareLink")));
    QWidget window;
    SheetPresenter presenter(state, &window, [] { return QStringLiteral("Document"); });
    window.show();
    // The flag in the state is what opens the sheet. The next line asks for it without a wait, so
    // the presenter has to build it at once.
    state.setShowShareLink(true);
    auto* sheet = qobject_cast<ShareLinkSheet*>(presenter.sheet(QStringLiteral("showShareLink")));
    ASSERT_TRUE(sheet);
    EXPECT_EQ(ShareLinkSheet::linkName(state), QStringLiteral("Document"));

    // "My Links" opens over the sheet and goes without changing it.
    sheet->showMine();
    ASSERT_TRUE(sheet->myLinksWindow());
    EXPECT_EQ(sheet->myLinksWindow()->parentWidget(), sheet);
    sheet->myLinksWindow()->accept();
    // Polled, because the window may go only when the event loop runs.
    QTRY_VERIFY(!sheet->myLinksWindow());
    EXPECT_TRUE(sheet->isVisible());

    // "Ask for Signatures Instead…" closes the sheet and asks for the request sheet, once that
    // sheet is part of the program.
    DocumentSheets::install(QStringLiteral("showRequestSign"),
                            [](DocState&, const QString&, QWidget* parent) -> QDialog* {
                                // A plain dialog stands in for the request sheet; the parent owns
                                // it.
                                return new QDialog(parent);
                            });
    sheet->askForSignatures();
    QTRY_VERIFY(!state.showShareLink());
    // Checked without a wait of its own: the request must already be there when the share sheet's
    // flag is seen to be off.
    EXPECT_TRUE(state.showRequestSign());
    // Closes the request sheet before its entry is removed. Installed sheets are shared by the
    // whole program, so both entries have to go or later tests would find them.
    state.setShowRequestSign(false);
    DocumentSheets::uninstall(QStringLiteral("showRequestSign"));
    DocumentSheets::uninstall(QStringLiteral("showShareLink"));
}

} // namespace
} // namespace parvel
