// The request views over a fake service: the panel's list and its poll, the requests window, a
// card's actions and the request sheet; and their place in the program.
#include "document/DocState.h"
#include "fixtures/PdfBuilder.h"
#include "platform/NotificationCenter.h"
#include "platform/Settings.h"
#include "signatures/SignaturePicker.h"
#include "signatures/SignatureStore.h"
#include "signrequests/SentRequests.h"
#include "signrequests/views/RequestSignSheet.h"
#include "signrequests/views/SentRequestsList.h"
#include "signrequests/views/SignRequestCard.h"
#include "signrequests/views/SignRequestServices.h"
#include "signrequests/views/SignRequestsWindow.h"
#include "signrequests/views/StatusPill.h"
#include "window/DocumentSheets.h"
#include "support/QtWaits.h"
#include "platform/PlainToolTip.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <qcoro/qcorosignal.h>
#include <qcoro/qcorotimer.h>

#include <deque>

namespace parvel {
namespace {

using namespace std::chrono_literals;

// Lets a test decide when each fake reply comes back.
class Gate : public QObject {
    Q_OBJECT
public:
    // The number only labels the opening: the waiting list call below doesn't compare it, so one
    // open() resumes whichever calls are waiting at that moment. An emission nobody is waiting for
    // is lost, so a test first makes sure the held call has been made.
    void open(int number) { emit opened(number); }
signals:
    void opened(int number);
};

// The title carries tags so that a test can tell plain text from rich text. With the id "r" the
// title is "<b>r</b>" and the manage link ends in "/m/r?k=x".
SignRequest requestOf(const char* id, const char* status, QList<SignRequest::Signer> signers = {})
{
    SignRequest r;
    r.id = QString::fromLatin1(id);
    r.title = QStringLiteral("<b>%1</b>").arg(r.id);
    r.status = QString::fromLatin1(status);
    r.createdAt = QDateTime::currentDateTimeUtc();
    r.signers = std::move(signers);
    r.manage = QStringLiteral("https://ambrel.test/m/%1?k=x").arg(r.id);
    return r;
}

// A signer whose turn it is, with the caller choosing whether a reminder is allowed. The index is
// also how the card's remindButton() is asked for this signer, so each signer of a request needs a
// different one.
SignRequest::Signer turnSigner(int idx, bool canRemind)
{
    SignRequest::Signer s;
    s.idx = idx;
    s.name = QStringLiteral("Signer %1").arg(idx);
    s.email = QStringLiteral("s%1@example.com").arg(idx);
    s.status = QStringLiteral("sent");
    s.turn = true;
    s.canRemind = canRemind;
    return s;
}

// A fake service: list answers come from `answers` (the last one repeats); a call numbered in
// `held` waits for the gate.
class SignRequestViewsTest : public ::testing::Test {
protected:
    // Puts the fakes into the shared services. They capture this fixture, so TearDown has to take
    // them out again before the fixture goes away.
    void SetUp() override
    {
        SignRequestServices& services = SignRequestServices::shared();
        // Starting from the defaults drops whatever an earlier test put in; the members not
        // replaced below keep their default behaviour.
        services = SignRequestServices::defaults();
        services.signedIn = [this] { return signedIn; };
        services.bearer = [this]() -> QCoro::Task<std::optional<QString>> {
            // Like the real session, the token comes back from the event loop.
            ++bearersGoing;
            // signedIn is read after this wait, not before it. A test that signs out while the
            // token is on its way therefore gets no token.
            co_await QCoro::sleepFor(1ms);
            --bearersGoing;
            co_return signedIn ? std::optional<QString>(QStringLiteral("token")) : std::nullopt;
        };
        services.askSignIn = [this] { ++signInAsked; };
        // The order inside matters: the call is counted, its answer is taken, it may wait at the
        // gate, and only then is failure decided. A held call thus returns the answer that was
        // current when it was made, even if a later call has answered first.
        services.list = [this](std::optional<QString>) -> QCoro::Task<QList<SignRequest>> {
            // Counting comes first, so calls are numbered from 1, and a test can wait on listCalls
            // to know that a call has reached this point.
            const int number = ++listCalls;
            // Each call's answer is fixed when it is made, whenever it comes back.
            const QList<SignRequest> answer = answers.size() > 1 ? takeFirst() : answers.front();
            if (held.contains(number)) {
                auto opening = qCoro(&gate, &Gate::opened);
                co_await std::move(opening);
            }
            // Unlike the answer, this is read when the reply comes back. A failing call has
            // already used up its entry in the queue if there was more than one.
            if (failing)
                throw SignRequestError::failed();
            co_return answer;
        };
        // Links are only recorded, in the order they were opened, so no browser starts during a
        // test.
        services.openURL = [this](const QUrl& url) { opened << url; };
    }
    void TearDown() override
    {
        // A token still on its way reads this fixture when it comes: it comes before the end.
        EXPECT_TRUE(QTest::qWaitFor([this] { return bearersGoing == 0; }, 20000));
        SignRequestServices::shared() = SignRequestServices::defaults();
    }
    // Needs a non-empty queue. The list fake calls it only with two or more answers left, so one
    // remains for front() to repeat.
    QList<SignRequest> takeFirst()
    {
        QList<SignRequest> first = answers.front();
        answers.pop_front();
        return first;
    }

    bool signedIn = true;
    // Tokens asked for and not yet delivered; it goes up before the wait and down after it, and
    // TearDown waits for zero.
    int bearersGoing = 0;
    int signInAsked = 0;
    int listCalls = 0;
    bool failing = false;
    // Call numbers as listCalls counts them, so {2} holds the second list call of the test. It has
    // to be set before that call is made.
    QSet<int> held;
    Gate gate;
    // Holds one empty list rather than nothing, because the list fake calls front() even when a
    // test sets no answers.
    std::deque<QList<SignRequest>> answers{{}};
    QList<QUrl> opened;
};

TEST_F(SignRequestViewsTest, PanelPollsAfter2_4_8_16_30AndTakesNoRoomWhenEmpty)
{
    SentRequestsList list;
    QSignalSpy loaded(&list, &SentRequestsList::loaded);
    ASSERT_TRUE(loaded.wait());
    // Either way of taking no room is accepted: the header itself hidden, or a parent of it hidden
    // within the list.
    EXPECT_TRUE(list.header()->isHidden() || !list.header()->parentWidget()->isVisibleTo(&list));
    EXPECT_EQ(list.sizeHint().height(), 0);
    QList<int> intervals;
    for (int i = 0; i < 6; ++i) {
        ASSERT_TRUE(list.pollTimer()->isActive());
        intervals << list.pollTimer()->interval();
        // The real timer is stopped and its timeout is raised by hand, so the test goes through a
        // minute and a half of polling without waiting for it.
        list.pollTimer()->stop();
        QMetaObject::invokeMethod(list.pollTimer(), "timeout", Qt::DirectConnection);
        // The first load is already in the spy, so round i should bring the count to i + 2: two
        // after round 0, seven after round 5. Waiting without this check would time out if the
        // load had already ended inside the call above.
        if (loaded.size() < i + 2) {
            ASSERT_TRUE(loaded.wait());
        }
    }
    // The wait doubles while nothing is found: 2000, 4000, 8000, 16000. The next doubling would
    // give 32000, so it stops at 30000 and stays there.
    EXPECT_EQ(intervals, QList<int>({2000, 4000, 8000, 16000, 30000, 30000}));

    // Requests appear (a new one was announced): every 30 s from then on, open ones first.
    answers = {{requestOf("a", "completed"), requestOf("b", "sent"), requestOf("c", "expired"),
                requestOf("d", "sent"), requestOf("e", "canceled")}};
    NotificationCenter::shared().post(Notification::SignRequestsChanged);
    ASSERT_TRUE(loaded.wait());
    QStringList shown;
    for (SignRequestCard* card : list.cards())
        shown << card->request().id;
    // The two open requests come first in the service's order, then the completed one. The expired
    // "c" and the canceled "e" get no card.
    EXPECT_EQ(shown, QStringList({"b", "d", "a"}));
    EXPECT_GT(list.sizeHint().height(), 0);
    list.pollTimer()->stop();
    QMetaObject::invokeMethod(list.pollTimer(), "timeout", Qt::DirectConnection);
    ASSERT_TRUE(loaded.wait());
    // One more poll with requests present leaves the interval at 30 s.
    EXPECT_EQ(list.pollTimer()->interval(), 30000);

    // A failing look keeps the rows; signing out empties the block at once and starts over.
    failing = true;
    NotificationCenter::shared().post(Notification::SignRequestsChanged);
    // loaded is emitted for a failed load too, which is what lets the test wait for it.
    ASSERT_TRUE(loaded.wait());
    EXPECT_EQ(list.cards().size(), 3);
    signedIn = false;
    list.sessionChanged();
    // Checked before the event loop runs again, so the rows must be gone when sessionChanged()
    // returns and not when the next load ends.
    EXPECT_TRUE(list.items().isEmpty());
    EXPECT_TRUE(list.cards().isEmpty());
    ASSERT_TRUE(loaded.wait());
    // The back-off starts again from its first step, although the interval was 30000 just before
    // signing out.
    EXPECT_EQ(list.pollTimer()->interval(), 2000);
}

TEST_F(SignRequestViewsTest, PanelShowsOnlyTheNewestOfOverlappingLoads)
{
    SentRequestsList list;
    QSignalSpy loaded(&list, &SentRequestsList::loaded);
    ASSERT_TRUE(loaded.wait()); // the first poll, call 1
    // Stopped so that a poll can't slip in and shift the call numbers that held relies on.
    list.pollTimer()->stop();
    held = {2};
    // Call 2 takes "old" and leaves one entry, so call 3 and any later call get "new".
    answers = {{requestOf("old", "sent")}, {requestOf("new", "sent")}};
    list.load(); // call 2, held
    // The token comes through the event loop, so load() can return before the list call is made.
    // Without this wait the second load might become call 2 and be the one held.
    QTRY_COMPARE(listCalls, 2);
    list.load(); // call 3, answers at once
    ASSERT_TRUE(loaded.wait());
    ASSERT_EQ(list.items().size(), 1);
    EXPECT_EQ(list.items().first().id, QStringLiteral("new"));
    // Lets the older reply through after the newer one has been shown; the list must drop it
    // instead of going back to "old".
    gate.open(2);
    QCoreApplication::processEvents();
    EXPECT_EQ(list.items().first().id, QStringLiteral("new"));

    // A reply still on its way when the person signs out is dropped too.
    held = {4};
    answers = {{requestOf("late", "sent")}};
    list.load();
    // The call has to be under way before signing out, otherwise the test would cover a load that
    // never asked the service.
    QTRY_COMPARE(listCalls, 4);
    signedIn = false;
    list.sessionChanged();
    gate.open(4);
    QCoreApplication::processEvents();
    EXPECT_TRUE(list.items().isEmpty());
}

TEST_F(SignRequestViewsTest, WindowFiltersEmptyTextsAndErrors)
{
    // The third status is one the program doesn't know. The checks below expect it under "done"
    // and not under "open".
    answers = {{requestOf("a", "sent"), requestOf("b", "completed"), requestOf("c", "whatever")}};
    SignRequestsWindow window;
    // The loading state is there from construction, before the window is shown and before any
    // reply.
    EXPECT_TRUE(window.loadingShown());
    QSignalSpy loaded(&window, &SignRequestsWindow::loaded);
    window.show();
    ASSERT_TRUE(loaded.wait());
    EXPECT_FALSE(window.loadingShown());
    // Reads the ids from the cards, not from the loaded data, so it checks what the filter left on
    // screen, in order.
    const auto shownIds = [&window] {
        QStringList ids;
        for (SignRequestCard* card : window.cards())
            ids << card->request().id;
        return ids;
    };
    EXPECT_EQ(shownIds(), QStringList({"a", "b", "c"}));
    window.setFilter(QStringLiteral("open"));
    EXPECT_EQ(shownIds(), QStringList({"a"}));
    window.setFilter(QStringLiteral("done"));
    EXPECT_EQ(shownIds(), QStringList({"b", "c"}));
    EXPECT_EQ(listCalls, 1); // filtering never reloads
    // Titles from the service are plain text.
    EXPECT_EQ(window.cards().first()->findChild<QLabel*>(QStringLiteral("title"))->textFormat(),
              Qt::PlainText);

    answers = {{requestOf("d", "completed")}};
    // The filter is set before the reload, so the one request that arrives, a completed one, is
    // filtered out. The text is then "Nothing here.", which differs from the text for having no
    // requests at all.
    window.setFilter(QStringLiteral("open"));
    window.load();
    ASSERT_TRUE(loaded.wait());
    EXPECT_TRUE(window.cards().isEmpty());
    EXPECT_FALSE(window.emptyLabel()->isHidden());
    EXPECT_EQ(window.emptyLabel()->text(), QStringLiteral("Nothing here."));

    // A failed reload keeps the list under the error line.
    failing = true;
    window.setFilter(QStringLiteral("all"));
    window.load();
    ASSERT_TRUE(loaded.wait());
    EXPECT_EQ(shownIds(), QStringList({"d"}));
    // The label's parent is the row that is shown or hidden, so that is what is checked.
    EXPECT_FALSE(window.errorLabel()->parentWidget()->isHidden());
    EXPECT_EQ(window.errorLabel()->text(),
              QStringLiteral("The request couldn't be sent. Try again in a moment."));
}

TEST_F(SignRequestViewsTest, WindowSignedOutAndEmpty)
{
    // The fake bearer now gives no token, and that is what the real client is handed.
    signedIn = false;
    SignRequestServices::shared().list = SignRequests::list; // the real client refuses no token
    SignRequestsWindow window;
    QSignalSpy loaded(&window, &SignRequestsWindow::loaded);
    window.show();
    ASSERT_TRUE(loaded.wait());
    EXPECT_EQ(window.errorLabel()->text(), QStringLiteral("Sign in to send documents for signature."));
    // With no requests at all, every filter gives the same long text; "Nothing here." is for a
    // filter that hides existing requests.
    for (const char* filter : {"all", "open", "done"}) {
        window.setFilter(QString::fromLatin1(filter));
        EXPECT_EQ(window.emptyLabel()->text(),
                  QStringLiteral("No requests yet. Use Ask others to sign… on any PDF."));
        EXPECT_FALSE(window.emptyLabel()->isHidden());
    }
}

TEST_F(SignRequestViewsTest, CardNotesAfterReminders)
{
    // One count is taken per call: the click on "remind all" gets the first 0, the single reminder
    // after it the second.
    QList<int> answersOfRemind = {0, 0, 1};
    SignRequestServices::shared().remind = [&answersOfRemind](SignRequest, std::optional<int>)
        -> QCoro::Task<int> {
        co_await QCoro::sleepFor(1ms);
        co_return answersOfRemind.takeFirst();
    };
    int changes = 0;
    // The callback counts how often the card asks for a refresh: once after each reminder that
    // succeeds, and not after one that fails.
    SignRequestCard card(
        requestOf("r", "sent", {turnSigner(0, true), turnSigner(1, false)}), {},
        [&changes]() -> QCoro::Task<void> {
            ++changes;
            co_return;
        },
        true);
    QSignalSpy finished(&card, &SignRequestCard::actionFinished);
    ASSERT_TRUE(card.remindAllButton());
    // One signer who can be reminded is enough to enable the button for all; signer 1, who can't
    // be, has only their own button disabled, with the reason in its tooltip.
    EXPECT_TRUE(card.remindAllButton()->isEnabled());
    EXPECT_FALSE(card.remindButton(1)->isEnabled());
    EXPECT_EQ(card.remindButton(1)->toolTip(),
              plainToolTip(QStringLiteral("A reminder went out less than 10 minutes ago")));

    card.remindAllButton()->click();
    // The fake's short sleep keeps the action running here, so the busy state can be seen before
    // the event loop lets it finish.
    EXPECT_EQ(card.busy(), QStringLiteral("remindAll"));
    EXPECT_FALSE(card.remindAllButton()->isEnabled());
    ASSERT_TRUE(finished.wait());
    // Zero is still reported after reminding all, in the plural.
    EXPECT_EQ(card.note(), QStringLiteral("Reminders sent to 0 people."));
    EXPECT_FALSE(card.noteIsError());

    card.remindButton(0)->click();
    EXPECT_EQ(card.note(), std::nullopt); // starting clears the last note at once
    EXPECT_EQ(card.busy(), QStringLiteral("remind0"));
    ASSERT_TRUE(finished.wait());
    // A single reminder leaves no note when it succeeds, even though the service answered 0.
    EXPECT_EQ(card.note(), std::nullopt);
    EXPECT_EQ(changes, 2);

    SignRequestServices::shared().remind = [](SignRequest, std::optional<int>) -> QCoro::Task<int> {
        co_await QCoro::sleepFor(1ms);
        throw SignRequestError::tooSoon();
    };
    card.remindButton(0)->click();
    ASSERT_TRUE(finished.wait());
    EXPECT_TRUE(card.noteIsError());
    EXPECT_EQ(card.note(),
              QStringLiteral("A reminder went out less than 10 minutes ago. Try again a little later."));
    // Still two: the refused reminder didn't ask for a refresh. The busy state is cleared all the
    // same, so the card can be used again.
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(card.busy(), std::nullopt);
}

TEST_F(SignRequestViewsTest, CardMenuOpensOnlyWebPagesAndUnknownStatusHasNoActions)
{
    SignRequest request = requestOf("r", "sent", {turnSigner(0, true)});
    request.verify = QStringLiteral("https://ambrel.test/verify/r");
    SignRequestCard card(request, {}, {}, false);
    ASSERT_TRUE(card.trackingAction()->isVisible());
    card.trackingAction()->trigger();
    card.recordAction()->trigger();
    // Both links are ordinary https pages and are opened in the order of the two triggers, the
    // manage link with its query intact.
    EXPECT_EQ(opened, QList<QUrl>({QUrl("https://ambrel.test/m/r?k=x"),
                                   QUrl("https://ambrel.test/verify/r")}));
    EXPECT_TRUE(card.cancelAction()->isVisible());

    // The same card is given an unknown status and links that aren't web pages. The signer keeps
    // turn and canRemind, so it is the status that takes the reminder buttons away, and the scheme
    // that hides the two links, which aren't empty.
    request.status = QStringLiteral("paused");
    request.manage = QStringLiteral("parvel://cancel");
    request.verify = QStringLiteral("file:///etc/passwd");
    card.setRequest(request);
    EXPECT_FALSE(card.trackingAction()->isVisible());
    EXPECT_FALSE(card.recordAction()->isVisible());
    EXPECT_FALSE(card.cancelAction()->isVisible());
    EXPECT_EQ(card.remindButton(0), nullptr);
    EXPECT_EQ(card.remindAllButton(), nullptr);
    EXPECT_EQ(card.openSignedButton(), nullptr);
    // An unknown status is still shown, under the label "Waiting", rather than leaving the pill
    // blank.
    EXPECT_EQ(card.statusPill()->label(), QStringLiteral("Waiting"));
}

TEST_F(SignRequestViewsTest, PillLooks)
{
    // The last argument picks the size: 24 high when true, 32 when false.
    Pill compact(QStringLiteral("Remind"), Theme::accentSoft, Theme::accent, true);
    Pill full(QStringLiteral("Remind"), Theme::accentSoft, Theme::accent, false);
    EXPECT_EQ(compact.sizeHint().height(), 24);
    EXPECT_EQ(full.sizeHint().height(), 32);
    full.setEnabled(false);
    EXPECT_DOUBLE_EQ(full.drawnOpacity(), 0.45);
    full.show();
    // Qt doesn't hand mouse presses to a disabled widget, so scale and fill stay at 1.0 and only
    // the overall opacity of 0.45 marks the state.
    QTest::mousePress(&full, Qt::LeftButton);
    EXPECT_DOUBLE_EQ(full.drawnScale(), 1.0);
    EXPECT_DOUBLE_EQ(full.fillOpacity(), 1.0);
    compact.show();
    QTest::mousePress(&compact, Qt::LeftButton);
    // The scale takes a while to reach its value, so it is polled instead of compared once, here
    // and after the release.
    QTRY_COMPARE(compact.drawnScale(), 0.96);
    EXPECT_DOUBLE_EQ(compact.fillOpacity(), 0.75);
    QTest::mouseRelease(&compact, Qt::LeftButton);
    QTRY_COMPARE(compact.drawnScale(), 1.0);
}

class RequestSheetTest : public SignRequestViewsTest {
protected:
    void SetUp() override
    {
        // Has to come first: the base resets the services to their defaults, which would wipe out
        // a create fake set before it.
        SignRequestViewsTest::SetUp();
        // The history is kept in the settings, so an entry from an earlier run would break the
        // check that exactly one request was recorded.
        Settings::shared().remove(QStringLiteral("sentRequests"));
        SignRequestServices::shared().create =
            [this](QByteArray pdf, QString title, QList<SignPerson> people, QString message,
                   bool ordered, bool idCheck, int pages, int days,
                   std::optional<QString> token) -> QCoro::Task<SignRequests::Created> {
            // Recorded before the failure is thrown, so a refused send also fills sent, and the
            // next send overwrites it. Of the PDF only its first bytes are checked.
            sent = {pdf.startsWith("%PDF"), title, int(people.size()), message, ordered, idCheck,
                    pages, days, token.has_value()};
            if (createFails)
                throw SignRequestError::badSigners();
            // The manage link carries a key in its query so that a test can see whether the key
            // reaches the saved history.
            co_return SignRequests::Created{QStringLiteral("new1"),
                                            QStringLiteral("https://ambrel.test/m/new1?k=secret")};
        };
    }
    struct Sent {
        bool pdf = false;
        QString title;
        int people = 0;
        QString message;
        bool ordered = false, idCheck = false;
        int pages = 0, days = 0;
        bool token = false;
    };
    // Empty until create is called for the first time, which is how a test shows that a send was
    // stopped before the service.
    std::optional<Sent> sent;
    bool createFails = false;
    // One page, which is where the page count of 1 in the sent request comes from.
    DocState state{std::make_shared<PDFFile>(pdf::Document::openData(fixtures::PdfBuilder().addNumberedPages(1).build()))};
};

TEST_F(RequestSheetTest, FormRowsAndToggles)
{
    RequestSignSheet sheet(state, QStringLiteral("Lease"));
    sheet.show();
    // The sheet opens with one blank person: there is no order to choose yet, and nothing to send.
    EXPECT_TRUE(sheet.orderToggle()->isHidden());
    EXPECT_FALSE(sheet.sendButton()->isEnabled());
    sheet.setPerson(0, QStringLiteral("Ann"), QStringLiteral("ann@example.com"));
    EXPECT_TRUE(sheet.sendButton()->isEnabled());
    // A second row brings the order toggle, and since it is blank it also disables sending until
    // it is filled in.
    sheet.addPerson();
    EXPECT_FALSE(sheet.orderToggle()->isHidden());
    EXPECT_FALSE(sheet.sendButton()->isEnabled());
    sheet.setPerson(1, QStringLiteral("Bob"), QStringLiteral("  ANN@example.com"));
    EXPECT_FALSE(sheet.duplicateWarning()->parentWidget()->isHidden());
    EXPECT_FALSE(sheet.sendButton()->isEnabled());
    sheet.setPerson(1, QStringLiteral("Bob"), QStringLiteral("bob@example.com"));
    EXPECT_TRUE(sheet.duplicateWarning()->parentWidget()->isHidden());
    EXPECT_TRUE(sheet.sendButton()->isEnabled());
    // Lists a row's buttons by tooltip, to show which ones exist for the current ordering mode.
    const auto buttons = [&sheet](int row) {
        QStringList tips;
        for (QAbstractButton* b : sheet.personRow(row)->findChildren<QAbstractButton*>())
            tips << b->toolTip();
        return tips;
    };
    EXPECT_EQ(buttons(0), QStringList({"Remove"}));
    sheet.orderToggle()->click();
    EXPECT_EQ(buttons(0), QStringList({"Sign earlier", "Sign later", "Remove"}));
    // The loop ends only when the sheet disables its own add button, so the limit of 20 people is
    // the sheet's and not the test's.
    while (sheet.addButton()->isEnabled())
        sheet.addPerson();
    EXPECT_EQ(sheet.form().people.size(), 20);
}

TEST_F(RequestSheetTest, SendRecordsAnnouncesAndShowsDone)
{
    RequestSignSheet sheet(state, QStringLiteral("Lease"));
    sheet.show();
    sheet.setPerson(0, QStringLiteral("Ann"), QStringLiteral("ann@example.com"));
    sheet.addPerson();
    sheet.setPerson(1, QStringLiteral("Bob"), QStringLiteral("bob@example.com"));
    sheet.setOrdered(true);
    sheet.removePerson(1); // ordered stays on, but one person is never sent as ordered
    int announced = 0;
    QObject context;
    NotificationCenter::shared().observe(Notification::SignRequestsChanged, &context,
                                         [&announced](const QVariantMap&) { ++announced; });
    QSignalSpy finished(&sheet, &RequestSignSheet::sendFinished);

    // Signed out, the click asks for sign-in and goes no further: create isn't called.
    signedIn = false;
    sheet.sendButton()->click();
    EXPECT_EQ(signInAsked, 1);
    EXPECT_FALSE(sent);

    signedIn = true;
    createFails = true;
    sheet.sendButton()->click();
    // The button's text changes within the click, before any reply, since the event loop hasn't
    // run yet.
    EXPECT_EQ(sheet.sendButton()->text(), QStringLiteral("Sending…"));
    ASSERT_TRUE(finished.wait());
    EXPECT_EQ(sheet.errorLabel()->text(), QStringLiteral("Check each name and email address."));
    // A refused send keeps the form as it was typed and announces nothing, so the person can
    // correct it and send again.
    EXPECT_EQ(sheet.form().people.first().name, QStringLiteral("Ann"));
    EXPECT_EQ(announced, 0);

    createFails = false;
    sheet.messageEdit()->setPlainText(QStringLiteral("  Please sign \n"));
    sheet.sendButton()->click();
    // The old error goes away as soon as the second send starts, not when it succeeds.
    EXPECT_EQ(sheet.error(), std::nullopt);
    ASSERT_TRUE(finished.wait());
    ASSERT_TRUE(sent);
    EXPECT_TRUE(sent->pdf);
    EXPECT_EQ(sent->title, QStringLiteral("Lease"));
    EXPECT_EQ(sent->people, 1);
    // The message is trimmed at both ends: "  Please sign \n" goes out as "Please sign".
    EXPECT_EQ(sent->message, QStringLiteral("Please sign"));
    EXPECT_FALSE(sent->ordered);
    EXPECT_EQ(sent->pages, 1);
    EXPECT_EQ(sent->days, 14);
    // The done page is given the number of people, and 1 selects the singular in its title.
    EXPECT_EQ(sheet.done(), 1);
    EXPECT_EQ(sheet.findChild<QLabel*>(QStringLiteral("doneTitle"))->text(),
              QStringLiteral("Sent to 1 person"));
    EXPECT_TRUE(sheet.findChild<QLabel*>(QStringLiteral("doneText"))->text().startsWith("Each one"));
    EXPECT_EQ(announced, 1);
    const QList<SentRequest> history = loadSentRequests();
    ASSERT_EQ(history.size(), 1);
    EXPECT_EQ(history.first().id, QStringLiteral("new1"));
    // The link was returned with "?k=secret"; the history keeps it only up to the query, so the
    // key isn't written to the settings.
    EXPECT_EQ(history.first().manage, QStringLiteral("https://ambrel.test/m/new1"));

    sheet.findChild<QAbstractButton*>(QStringLiteral("follow"))->click();
    ASSERT_TRUE(sheet.requestsWindow());
    EXPECT_TRUE(sheet.requestsWindow()->isVisible());
}

TEST_F(SignRequestViewsTest, InstalledIntoTheProgram)
{
    // Removed first, so that finding it afterwards shows that installSignRequests() registered it
    // and not an earlier installation.
    DocumentSheets::uninstall(QStringLiteral("showRequestSign"));
    installSignRequests([](const QString&) {});
    EXPECT_TRUE(DocumentSheets::has(QStringLiteral("showRequestSign")));
    DocState state(std::make_shared<PDFFile>(pdf::Document::openData(fixtures::PdfBuilder().addNumberedPages(1).build())));
    QWidget window;
    SheetPresenter presenter(state, &window, [] { return QStringLiteral("Lease"); });
    window.show();
    // Setting the flag on the state is all it takes: the presenter answers by building the
    // installed sheet. Rejecting the sheet clears the flag again, which the wait below checks.
    state.setShowRequestSign(true);
    auto* sheet = qobject_cast<RequestSignSheet*>(presenter.sheet(QStringLiteral("showRequestSign")));
    ASSERT_TRUE(sheet);
    // This document was opened from data alone, so its request name falls back to "Document".
    EXPECT_EQ(RequestSignSheet::requestName(state), QStringLiteral("Document"));
    sheet->reject();
    QTRY_VERIFY(!state.showRequestSign());

    // The signature panel follows the requests sent under its "Ask others to sign…".
    QTemporaryDir dir;
    SignatureStore store(dir.path());
    SignaturePicker picker(state, store);
    ASSERT_TRUE(picker.findChild<SentRequestsList*>());
    // Stays false when no button has this text, so the one check covers a missing button as well
    // as a disabled one.
    bool askEnabled = false;
    for (QAbstractButton* b : picker.findChildren<QAbstractButton*>())
        if (b->text() == QStringLiteral("Ask others to sign…"))
            askEnabled = b->isEnabled();
    EXPECT_TRUE(askEnabled);
}

} // namespace
} // namespace parvel

#include "SignRequestViewsTest.moc"
