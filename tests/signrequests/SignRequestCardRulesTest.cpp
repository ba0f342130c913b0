// The request card's rules, apart from its widgets: what each request and signer status shows.
#include "signrequests/SignRequestCardRules.h"

#include <gtest/gtest.h>

namespace parvel {
namespace {

namespace Rules = SignRequestCardRules;
using Signer = SignRequest::Signer;

// The locale and time zone are fixed, so the expected texts don't depend on the machine's
// settings.
const Rules::Formatting en{QStringLiteral("en_US"), QStringLiteral("UTC")};
// 15:07 UTC, which the expected texts show as "Mar 4, 2025, 3:07 PM".
const QDateTime march4 = QDateTime(QDate(2025, 3, 4), QTime(15, 7), Qt::UTC);

Signer signer(int idx, const char* status, bool turn = false, bool canRemind = false)
{
    Signer s;
    s.idx = idx;
    s.name = QStringLiteral("Signer %1").arg(idx + 1);
    s.email = QStringLiteral("s%1@example.com").arg(idx + 1);
    s.status = QString::fromLatin1(status);
    s.turn = turn;
    s.canRemind = canRemind;
    return s;
}

// The request always has a creation date and a manage address; download and verify stay unset
// until a test fills them in.
SignRequest request(const char* status, QList<Signer> signers, bool ordered = false)
{
    SignRequest r;
    r.id = QStringLiteral("r1");
    r.title = QStringLiteral("Lease");
    r.status = QString::fromLatin1(status);
    r.createdAt = march4;
    r.ordered = ordered;
    r.signers = std::move(signers);
    r.manage = QStringLiteral("https://ambrel.test/sign/manage/r1?k=secret");
    return r;
}

// ICU puts a narrow no-break space before "PM"; the tests read it as a plain one.
QString plain(QString text)
{
    return text.replace(QChar(0x202F), u' ');
}

// The count of signatures is left out for a lone signer, and the kind of order is named from two
// signers on. So an ordered request with one signer shows just its date, and one with no signers
// shows "0 of 0 signed" without an order.
TEST(SignRequestCardRules, SummaryLine)
{
    EXPECT_EQ(Rules::summaryLine(request("sent", {signer(0, "sent")}, true), en),
              QStringLiteral("sent Mar 4, 2025"));
    EXPECT_EQ(Rules::summaryLine(request("sent", {signer(0, "signed"), signer(1, "sent"),
                                                  signer(2, "")},
                                         true),
                                 en),
              QStringLiteral("1 of 3 signed · in order · sent Mar 4, 2025"));
    EXPECT_EQ(Rules::summaryLine(request("sent", {signer(0, "sent"), signer(1, "sent")}), en),
              QStringLiteral("0 of 2 signed · any order · sent Mar 4, 2025"));
    EXPECT_EQ(Rules::summaryLine(request("sent", {}), en),
              QStringLiteral("0 of 0 signed · sent Mar 4, 2025"));
}

// The line starts with the signer's status and adds a time if there is one. The form that isn't
// compact puts the address in front. An empty status in an open request means an earlier signer is
// still to act, while "pending" in an expired one reads as not sent.
TEST(SignRequestCardRules, SignerLineByStatus)
{
    struct Case {
        const char* requestStatus;
        const char* status;
        bool dated;
        bool compact;
        const char* line;
    };
    const Case cases[] = {
        {"sent", "signed", true, true, "Signed Mar 4, 2025, 3:07 PM"},
        {"sent", "signed", false, true, "Signed"},
        {"sent", "declined", false, true, "Declined"},
        {"sent", "viewed", true, true, "Opened Mar 4, 2025, 3:07 PM"},
        {"sent", "sent", false, true, "Email sent"},
        {"sent", "sent", true, false, "s1@example.com · Email sent Mar 4, 2025, 3:07 PM"},
        {"sent", "", false, true, "Waits for the previous signer"},
        {"expired", "pending", false, true, "Not sent"},
    };
    for (const Case& c : cases) {
        Signer s = signer(0, c.status);
        // All four times are set whatever the status is, yet the line shows a single one: a viewed
        // signer doesn't also list when the email went out.
        if (c.dated)
            s.signedAt = s.viewedAt = s.sentAt = s.declinedAt = march4;
        const SignRequest r = request(c.requestStatus, {s, signer(1, "sent")});
        EXPECT_EQ(plain(Rules::signerLine(r, s, c.compact, en)), QString::fromUtf8(c.line))
            << c.status << " compact " << c.compact;
    }
}

// The parts are joined with a middle dot, and a part without content is left out along with its
// dot.
TEST(SignRequestCardRules, DeclineReasonAndReminderParts)
{
    Signer declined = signer(0, "declined");
    declined.declinedAt = march4;
    declined.declineReason = QString();
    const SignRequest r = request("declined", {declined});
    EXPECT_EQ(plain(Rules::signerLine(r, declined, true, en)),
              QStringLiteral("Declined Mar 4, 2025, 3:07 PM"));
    // The reason is put in curly quotes and otherwise unchanged: the rules return plain text with
    // the angle brackets as typed, so whatever shows the line must treat it as text.
    declined.declineReason = QStringLiteral("<b>Wrong name</b>");
    EXPECT_EQ(plain(Rules::signerLine(r, declined, true, en)),
              QStringLiteral("Declined Mar 4, 2025, 3:07 PM · \u201C<b>Wrong name</b>\u201D"));

    // viewedAt isn't set, so "Opened" has no time and the only date in the line is the reminder's.
    Signer reminded = signer(0, "viewed");
    reminded.remindedAt = march4;
    EXPECT_EQ(plain(Rules::signerLine(r, reminded, true, en)),
              QStringLiteral("Opened · reminded Mar 4, 2025, 3:07 PM"));
    // The reminder is dropped once the signer has signed, although remindedAt is still set.
    reminded.status = QStringLiteral("signed");
    EXPECT_EQ(Rules::signerLine(r, reminded, true, en), QStringLiteral("Signed"));
}

// The badge shows a signer's place when order matters and a status symbol otherwise. The tone
// follows the status, but the signer whose turn it is gets amber.
TEST(SignRequestCardRules, BadgesAndColours)
{
    // Ordered, three signers, the first signed, the second viewed, the third's turn.
    const QList<Signer> three = {signer(0, "signed"), signer(1, "viewed"),
                                 signer(2, "sent", true, true)};
    const SignRequest ordered = request("sent", three, true);
    // A signed signer shows the checkmark in place of a number.
    EXPECT_EQ(Rules::signerBadge(ordered, three[0]), (SignerBadge{std::nullopt, "checkmark"}));
    // Numbers are idx + 1, so the signer with idx 1 shows 2.
    EXPECT_EQ(Rules::signerBadge(ordered, three[1]), (SignerBadge{2, {}}));
    EXPECT_EQ(Rules::signerBadge(ordered, three[2]), (SignerBadge{3, {}}));
    EXPECT_EQ(Rules::signerTone(ordered, three[0]), CardTone::success);
    EXPECT_EQ(Rules::signerTone(ordered, three[1]), CardTone::accent);
    EXPECT_EQ(Rules::signerTone(ordered, three[2]), CardTone::turnAmber);
    // The amber turn only while the request is open.
    EXPECT_EQ(Rules::signerTone(request("expired", three, true), three[2]), CardTone::muted);

    // A lone signer of an ordered request, and every signer of an unordered one: symbols.
    const Signer lone = signer(0, "sent", true);
    // With nobody else to wait for, a place number would say nothing, so the ordered flag doesn't
    // count here.
    EXPECT_EQ(Rules::signerBadge(request("sent", {lone}, true), lone),
              (SignerBadge{std::nullopt, "envelope.fill"}));
    const QList<Signer> unordered = {signer(0, "declined"), signer(1, "viewed"), signer(2, "x")};
    const SignRequest any = request("sent", unordered);
    EXPECT_EQ(Rules::signerBadge(any, unordered[0]).symbol, "xmark");
    EXPECT_EQ(Rules::signerBadge(any, unordered[1]).symbol, "eye.fill");
    // A status the rules don't know gets the clock, and the muted tone below.
    EXPECT_EQ(Rules::signerBadge(any, unordered[2]).symbol, "clock");
    EXPECT_EQ(Rules::signerTone(any, unordered[0]), CardTone::danger);
    EXPECT_EQ(Rules::signerTone(any, unordered[2]), CardTone::muted);
}

// Which controls appear depends first on the request's status. The signed copy also needs a
// download address, reminders need an open request, and cancelling is offered for open and expired
// ones.
TEST(SignRequestCardRules, ControlsPerRequestStatus)
{
    struct Case {
        const char* status;
        bool download;
        bool openSigned, remindAll, cancel;
    };
    // It is both signers' turn in every case, so where Remind All is missing, the request's status
    // is the reason.
    const QList<Signer> turns = {signer(0, "sent", true, true), signer(1, "viewed", true, false)};
    // A completed request without a download address can't open its copy, and a download address
    // on a canceled or unknown status doesn't bring the control back.
    const Case cases[] = {
        {"sent", false, false, true, true},      {"completed", true, true, false, false},
        {"completed", false, false, false, false}, {"expired", false, false, false, true},
        {"canceled", true, false, false, false}, {"declined", false, false, false, false},
        {"archived", true, false, false, false},
    };
    for (const Case& c : cases) {
        SignRequest r = request(c.status, turns);
        if (c.download)
            r.download = QStringLiteral("https://ambrel.test/d");
        const CardControls shown = Rules::controls(r, false);
        EXPECT_EQ(shown.openSignedShown, c.openSigned) << c.status;
        EXPECT_EQ(shown.remindAllShown, c.remindAll) << c.status;
        EXPECT_EQ(shown.cancelItemShown, c.cancel) << c.status;
        EXPECT_EQ(Rules::remindShown(r, turns[0]), QLatin1String(c.status) == "sent") << c.status;
    }
}

// A signer's turn decides whether a reminder is shown, and canRemind whether it can be pressed.
// Passing true as the last argument disables the controls but doesn't hide them.
TEST(SignRequestCardRules, RemindEnablingAndTooltips)
{
    Signer a = signer(0, "sent", true, false);
    Signer b = signer(1, "viewed", true, false);
    // The request holds copies of a and b, so the later changes to r.signers leave a and b as they
    // are.
    SignRequest r = request("sent", {a, b});
    // Shown but disabled when nobody may be reminded yet.
    EXPECT_TRUE(Rules::controls(r, false).remindAllShown);
    EXPECT_FALSE(Rules::controls(r, false).remindAllEnabled);
    EXPECT_FALSE(Rules::remindEnabled(a, false));
    EXPECT_EQ(Rules::remindToolTip(a), QStringLiteral("A reminder went out less than 10 minutes ago"));

    r.signers[1].canRemind = true;
    // One signer who may be reminded is enough to enable Remind All.
    EXPECT_TRUE(Rules::controls(r, false).remindAllEnabled);
    EXPECT_FALSE(Rules::controls(r, true).remindAllEnabled);
    EXPECT_FALSE(Rules::controls(r, true).openSignedEnabled);
    EXPECT_TRUE(Rules::remindEnabled(r.signers[1], false));
    EXPECT_FALSE(Rules::remindEnabled(r.signers[1], true));
    EXPECT_EQ(Rules::remindToolTip(r.signers[1]), QStringLiteral("Email Signer 2 their link again"));

    // One signer whose turn it is: no Remind All.
    r.signers[0].turn = false;
    // Remind All takes at least two signers whose turn it is; for one, the signer's own reminder
    // does the same.
    EXPECT_FALSE(Rules::controls(r, false).remindAllShown);
}

// Exactly 1 takes the singular, so 0 reads "0 people". For one named signer a count of 0 gives no
// note at all.
TEST(SignRequestCardRules, Notes)
{
    EXPECT_EQ(Rules::remindAllNote(0), QStringLiteral("Reminders sent to 0 people."));
    EXPECT_EQ(Rules::remindAllNote(1), QStringLiteral("Reminder sent to 1 person."));
    EXPECT_EQ(Rules::remindAllNote(3), QStringLiteral("Reminders sent to 3 people."));
    EXPECT_EQ(Rules::remindNote(QStringLiteral("Ann"), 0), std::nullopt);
    EXPECT_EQ(Rules::remindNote(QStringLiteral("Ann"), 1), QStringLiteral("Reminder sent to Ann."));
}

// The two items are judged separately, tracking by the manage address and the record by verify. An
// address that is missing or has a scheme such as file or javascript hides its item.
TEST(SignRequestCardRules, PageItemsOnlyForWebAddresses)
{
    SignRequest r = request("completed", {signer(0, "signed")});
    r.verify = QStringLiteral("https://ambrel.test/verify/1");
    EXPECT_TRUE(Rules::controls(r, false).trackingItemShown);
    EXPECT_TRUE(Rules::controls(r, false).recordItemShown);
    r.manage = QStringLiteral("file:///etc/passwd");
    r.verify = QStringLiteral("javascript:alert(1)");
    EXPECT_FALSE(Rules::controls(r, false).trackingItemShown);
    EXPECT_FALSE(Rules::controls(r, false).recordItemShown);
    r.verify.reset();
    EXPECT_FALSE(Rules::controls(r, false).recordItemShown);
}

// Statuses are matched exactly, including case. Anything else, even "Completed" or an empty text,
// is shown as waiting, so an unknown status never looks finished.
TEST(SignRequestCardRules, StatusPillLabels)
{
    struct Case {
        const char* status;
        const char* label;
        CardTone tone;
    };
    const Case cases[] = {
        {"completed", "Completed", CardTone::success}, {"declined", "Declined", CardTone::danger},
        {"canceled", "Canceled", CardTone::muted},     {"expired", "Expired", CardTone::muted},
        {"sent", "Waiting", CardTone::waitingAmber},   {"", "Waiting", CardTone::waitingAmber},
        {"Completed", "Waiting", CardTone::waitingAmber},
        {"complete", "Waiting", CardTone::waitingAmber},
        {"EXPIRED", "Waiting", CardTone::waitingAmber},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Rules::statusLabel(QString::fromLatin1(c.status)), QString::fromLatin1(c.label))
            << c.status;
        EXPECT_EQ(Rules::statusTone(QString::fromLatin1(c.status)), c.tone) << c.status;
    }
}

} // namespace
} // namespace parvel
