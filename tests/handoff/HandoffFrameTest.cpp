/*
 * Drives both sides of a handoff over a local socket pair and checks what they make of good,
 * broken, cut-off and slow traffic. PhoneEnd plays the phone and rawFrame builds its bytes: four
 * of magic, one of version, two of name length, the name, eight of byte count, then the PDF, so a
 * header is 15 bytes plus the name. Receiving runs on a second thread through receiveOn, or as a
 * coroutine through receive, and failures are compared by kind. Tests move the FakeClock by hand
 * to try time limits; the 10 s waits are real time.
 */
#include "HandoffTestSupport.h"

#include "handoff/HandoffAdvertiser.h"
#include "handoff/HandoffFrame.h"
#include "handoff/HandoffTransfer.h"

#include <QTimer>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <future>
#include <thread>
#include <variant>

using namespace parvel;
using namespace parvel::test;
using namespace std::chrono_literals;
using Kind = Handoff::Failure::Kind;

namespace {

using Outcome = std::variant<ReceivedHandoff, Handoff::Failure>;

// The receiver's exchange on its own thread, as the program runs it.
std::future<Outcome> receiveOn(HandoffStreams& streams, const HandoffClock& clock)
{
    // The lambda holds references, so the streams and the clock must outlive the thread. A future
    // from std::async joins its thread when destroyed, and the tests declare it after the PhoneEnd
    // and the clock, so it goes first.
    return std::async(std::launch::async, [&streams, &clock]() -> Outcome {
        try {
            return receiveHandoffFrame(streams, clock);
        } catch (const Handoff::Failure& failure) {
            // A failure is an expected result here and becomes a value; another type of exception
            // would be kept in the future and thrown again by get().
            return failure;
        }
    });
}

// Gives nullopt for a success, so one comparison covers both the kind a case expects and the
// absence of a failure.
std::optional<Kind> failureOf(const Outcome& outcome)
{
    if (const auto* failure = std::get_if<Handoff::Failure>(&outcome))
        return failure->kind();
    return std::nullopt;
}

struct FrameCase {
    const char* what;
    QByteArray sent;
    // nullopt when the frame must be accepted; body and name are compared only then.
    std::optional<Kind> failure;
    QByteArray body = {};
    QString name = {};
};

} // namespace

// The other side keeps its end open throughout: each failure is decided from the bytes that
// came, and each success ends once the PDF is in, without waiting for more. The clock never
// moves, so no case can end by a time limit.
TEST(HandoffFrame, ReceiverDecidesFromTheBytesThatCame)
{
    // 1,020 letters and the four characters of ".pdf" make 1,024 bytes, the longest name accepted:
    // 1,025 is refused below.
    const QByteArray longName = QByteArray(1020, 'a') + ".pdf";
    // left(7) keeps the magic, the version and the name length, so those two cases must fail on
    // the length alone; 1,025 is sent as the bytes 0x04 0x01. A success must stop at the announced
    // count: "hello" fills the 5 bytes, and "EXTRA" stays out of the body.
    const FrameCase cases[] = {
        {"a wrong first byte", "X", Kind::notParvel},
        {"a wrong magic", "PVHX", Kind::notParvel},
        {"version 2", rawFrame("a.pdf", 3, "abc", 2), Kind::notParvel},
        {"name length 0, before any name byte", rawFrame("", 3, "").left(7), Kind::badName},
        {"name length 1,025, before any name byte", rawFrame("", 3, "", 1, 1025).left(7),
         Kind::badName},
        {"name bytes that aren't UTF-8", rawFrame("\xff\xfe.pdf", 3, "abc"), Kind::badName},
        {"a byte count of 0", rawFrame("a.pdf", 0, ""), Kind::tooLarge},
        {"a byte count of 10^9 + 1", rawFrame("a.pdf", 1'000'000'001, ""), Kind::tooLarge},
        {"a name of 1,024 bytes", rawFrame(longName, 3, "abc"), std::nullopt, "abc",
         QString::fromLatin1(longName)},
        {"bytes after the PDF", rawFrame("Report.pdf", 5, "hello") + "EXTRA", std::nullopt, "hello",
         "Report.pdf"},
        {"a name that needs cleaning", rawFrame("Q3:final", 2, "ok"), std::nullopt, "ok",
         "Q3-final.pdf"},
    };
    const FakeClock clock;
    for (const FrameCase& c : cases) {
        SCOPED_TRACE(c.what);
        PhoneEnd phone;
        auto result = receiveOn(phone.streams, clock);
        phone.write(c.sent);
        ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
        const Outcome outcome = result.get();
        EXPECT_EQ(failureOf(outcome), c.failure);
        if (const auto* received = std::get_if<ReceivedHandoff>(&outcome)) {
            EXPECT_EQ(received->bytes, c.body);
            EXPECT_EQ(received->name, c.name);
        }
        // Both streams are closed however it ended.
        EXPECT_TRUE(phone.sawEnd());
    }
}

TEST(HandoffFrame, ABillionBytesIsAcceptedWithoutReservingThem)
{
    HandoffParseState state;
    // false means the frame isn't complete: the header is in, but only 5 of the 10^9 body bytes.
    // This count is the largest accepted, one below the case refused above.
    EXPECT_FALSE(parseHandoffFrame(rawFrame("big.pdf", 1'000'000'000, "12345"), state));
    EXPECT_FALSE(state.headerPending);
    EXPECT_EQ(state.expectedCount, 1'000'000'000u);
    EXPECT_EQ(state.bodyBytes, "12345");
    // What a peer announces costs nothing until it sends it.
    EXPECT_LT(state.bodyBytes.capacity(), 1 << 20);
}

TEST(HandoffFrame, OneReadOrOneBytePerReadGiveTheSameFrame)
{
    // 15 fixed bytes, 8 of name and 7 of body end the frame at byte 30; the tail brings the input
    // to 34.
    const QByteArray frame = rawFrame("Scan.pdf", 7, "%PDF-1.") + "tail";
    HandoffParseState whole;
    EXPECT_TRUE(parseHandoffFrame(frame, whole));
    HandoffParseState bytewise;
    bool done = false;
    qsizetype fed = 0;
    // The state carries the parser's place from one call to the next. The loop stops at the first
    // true, so fed ends as the number of bytes needed, and the size check ends it if the frame
    // never completes.
    while (!done && fed < frame.size())
        done = parseHandoffFrame(frame.mid(fed++, 1), bytewise);
    EXPECT_TRUE(done);
    EXPECT_EQ(fed, frame.size() - 4); // done with the last PDF byte, before the tail
    for (const HandoffParseState* state : {&whole, &bytewise}) {
        EXPECT_EQ(state->frameName, "Scan.pdf");
        EXPECT_EQ(state->bodyBytes, "%PDF-1.");
    }
}

TEST(HandoffFrame, AStreamThatEndsEarlyFailsAsClosedEarly)
{
    const FakeClock clock;
    PhoneEnd phone;
    auto result = receiveOn(phone.streams, clock);
    // The header announces 100 bytes and 10 come. What was written before close() is still
    // delivered, so the stream ends inside the body and not inside the header.
    phone.write(rawFrame("a.pdf", 100, QByteArray(10, 'x')));
    phone.close();
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(failureOf(result.get()), Kind::closedEarly);
}

TEST(HandoffFrame, TwentySecondsWithoutProgressTimeOutEvenAfterProgress)
{
    FakeClock clock;
    PhoneEnd phone;
    auto result = receiveOn(phone.streams, clock);
    const QByteArray frame = rawFrame("slow.pdf", 10, "0123456789");
    // These 20 bytes are the 7 up to the name length, the 8 of the name and 5 of the 8 count
    // bytes, so the wait that times out is one in the middle of the header.
    phone.write(frame.left(20));
    // The clock moves on in steps while nothing more comes.
    while (result.wait_for(20ms) != std::future_status::ready)
        clock.advance(5s);
    EXPECT_EQ(failureOf(result.get()), Kind::timedOut);
}

TEST(HandoffFrame, ATransferThatKeepsMovingHasNoOverallLimit)
{
    FakeClock clock;
    PhoneEnd phone;
    auto result = receiveOn(phone.streams, clock);
    const QByteArray frame = rawFrame("slow.pdf", 10, "0123456789");
    // A byte comes after each 19 s pause: over five minutes in all.
    for (const char byte : frame) {
        // The frame has 33 bytes (15 fixed, 8 of name, 10 of body), so the clock moves 33 × 19 s =
        // 627 s in all, though no single step reaches twenty seconds.
        phone.write(QByteArray(1, byte));
        clock.advance(19s);
    }
    ASSERT_EQ(result.wait_for(10s), std::future_status::ready);
    const Outcome outcome = result.get();
    // Must stop the test on a failure, since std::get below throws when the variant holds one.
    ASSERT_FALSE(failureOf(outcome));
    EXPECT_EQ(std::get<ReceivedHandoff>(outcome).bytes, "0123456789");
}

TEST(HandoffFrame, NamesAreCleaned)
{
    // Pairs of a raw name and its cleaned form. Only the part after the last slash counts, leading
    // dots, outer blanks and control characters go, and a colon becomes a hyphen. ".pdf" is added
    // unless the name ends in it in either case, and a name with nothing left becomes
    // "Document.pdf".
    const std::pair<const char*, const char*> cases[] = {
        {"  ", "Document.pdf"},
        {"", "Document.pdf"},
        {"..report", "report.pdf"},
        {"a:b.pdf", "a-b.pdf"},
        {"scan.PDF", "scan.PDF"},
        {"notes.txt", "notes.txt.pdf"},
        {"Q3:final", "Q3-final.pdf"},
        {"../../etc/passwd", "passwd.pdf"},
        {"folder/inner.pdf", "inner.pdf"},
        {" .hidden.pdf\n", "hidden.pdf"},
        {"tab\there.pdf", "tabhere.pdf"},
    };
    for (const auto& [name, cleaned] : cases)
        EXPECT_EQ(cleanHandoffName(QString::fromUtf8(name)), QString::fromUtf8(cleaned)) << name;
}

TEST(HandoffFrame, ALongNameIsSentAsItsFirstTwoHundredCharacters)
{
    const QByteArray header = makeHandoffHeader(QString(1500, u'x'), 42);
    // 200 letters and ".pdf" give a name of 204 bytes after cutting. The size must be right before
    // the fixed positions below are read.
    ASSERT_EQ(header.size(), 15 + 204);
    EXPECT_EQ(header.left(5), QByteArray("PVHO\x01"));
    // The length is sent high byte first, here 0 and 204. Without the casts, 204 would read as -52
    // where char is signed.
    EXPECT_EQ(std::uint8_t(header[5]) * 256 + std::uint8_t(header[6]), 204);
    EXPECT_EQ(header.mid(7, 204), QByteArray(200, 'x') + ".pdf");
    // The byte count ends the header as eight bytes, highest first: 42 is 0x2a.
    EXPECT_EQ(header.right(8), QByteArray::fromHex("000000000000002a"));
    // Characters of four bytes each still fit the frame.
    const QByteArray emoji =
        makeHandoffHeader(QString::fromUtf8("\xF0\x9F\x93\x84").repeated(300), 1);
    // Uncut, 300 of these characters would take 1,200 bytes, over the 1,024 a receiver accepts.
    // Taking off the 15 fixed bytes leaves the length of the name.
    EXPECT_LE(emoji.size() - 15, 1024);
}

TEST(HandoffSend, TheDocumentGoesOverAsOneFrame)
{
    PhoneEnd phone;
    HandoffAdvertiser advertiser;
    const QByteArray pdf = "%PDF-1.7 pretend";
    // The name goes in with a colon and is expected with a hyphen: the sender cleans names too.
    advertiser.payload = [&] { return std::optional(HandoffPayload{"Q3:plan.pdf", pdf}); };
    QStringList errors;
    advertiser.onError = [&](const QString& text) { errors << text; };
    const QByteArray expected = rawFrame("Q3-plan.pdf", std::uint64_t(pdf.size()), pdf);
    // The phone reads the frame, then closes its side, which lets the sender finish.
    auto read = std::async(std::launch::async, [&] {
        // Stops after exactly the expected size, because waiting for the sender to close first
        // would leave each side waiting for the other.
        QByteArray got = phone.read(expected.size());
        phone.close();
        return got;
    });
    // waitFor runs the event loop on this thread until the send ends, which is why the phone reads
    // on another.
    QCoro::waitFor(advertiser.send(std::move(phone.streams)));
    EXPECT_EQ(read.get(), expected);
    EXPECT_TRUE(errors.isEmpty());
}

TEST(HandoffSend, FailuresReachTheMessageLine)
{
    struct Case {
        const char* what;
        // When false, the advertiser's payload callback stays unset.
        bool payload;
        bool phoneGone;
        QString message;
    };
    const Case cases[] = {
        {"nothing to send", false, false, "This PDF couldn't be read to send it."},
        {"the phone left", true, true,
         "The PDF couldn't be handed off: The connection closed before the whole PDF came over."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PhoneEnd phone;
        HandoffAdvertiser advertiser;
        if (c.payload)
            advertiser.payload = [] { return std::optional(HandoffPayload{"a.pdf", "%PDF"}); };
        QStringList errors;
        advertiser.onError = [&](const QString& text) { errors << text; };
        if (c.phoneGone)
            phone.close();
        QCoro::waitFor(advertiser.send(std::move(phone.streams)));
        EXPECT_EQ(errors, QStringList{c.message});
        // After phone.close() the descriptor is -1 and a read on it fails, so sawEnd() would be
        // false whatever the sender did.
        if (!c.phoneGone) {
            EXPECT_TRUE(phone.sawEnd());
        }
    }
}

namespace {

// A continued activity whose platform answers when the test says.
class HeldContinuation : public HandoffContinuation {
public:
    void getContinuationStreams(Delivery deliver) override { held = std::move(deliver); }
    // Empty until getContinuationStreams has been called. It stays callable after the wait has
    // ended, which lets a test deliver late.
    Delivery held;
};

// Turns the outcome of receive into a value that can be compared. The activity is taken by value
// and so lives in the coroutine, but the clock is a reference and must outlive the task.
QCoro::Task<std::optional<Kind>> receiveFailure(std::shared_ptr<HandoffContinuation> activity,
                                                const HandoffClock& clock)
{
    QCoro::Task<ReceivedHandoff> receiving = receive(std::move(activity), clock);
    try {
        co_await std::move(receiving);
    } catch (const Handoff::Failure& failure) {
        co_return failure.kind();
    }
    co_return std::nullopt;
}

} // namespace

TEST(HandoffReceive, StreamsThatNeverComeTimeOutAfterThirtySeconds)
{
    FakeClock clock;
    auto activity = std::make_shared<HeldContinuation>();
    QTimer ticking;
    // Fires only while waitFor runs the event loop. Each tick, 10 ms of real time, moves the clock
    // 5 s, so six ticks make the thirty seconds.
    QObject::connect(&ticking, &QTimer::timeout, [&clock] { clock.advance(5s); });
    ticking.start(10);
    const auto start = clock.now();
    EXPECT_EQ(QCoro::waitFor(receiveFailure(activity, clock)), Kind::timedOut);
    EXPECT_GE(clock.now() - start, 30s);
    ticking.stop();

    // The platform delivers after all: nothing happens, and the streams are closed.
    PhoneEnd late;
    ASSERT_TRUE(activity->held);
    activity->held(std::move(late.streams.input), std::move(late.streams.output), std::nullopt);
    EXPECT_TRUE(late.sawEnd());
}

TEST(HandoffReceive, WhatThePlatformAnswersInsteadOfStreams)
{
    const FakeClock clock;
    struct Case {
        const char* what;
        bool oneStream;
        // An empty string and nullopt differ: an empty error is still an error and gives
        // streamFailed, while nullopt with a stream missing gives noStreams.
        std::optional<QString> error;
        Kind failure;
        QString message;
    };
    const Case cases[] = {
        {"an error", false, QString("The phone is busy."), Kind::streamFailed,
         "The phone is busy."},
        {"an empty error", false, QString(), Kind::streamFailed,
         "The connection to the other device failed."},
        {"one stream, no error", true, std::nullopt, Kind::noStreams,
         "The other device couldn't be reached."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto activity = std::make_shared<HeldContinuation>();
        // A QCoro task runs at once up to its first suspension, so getContinuationStreams has been
        // called and held is set by the time this returns.
        auto task = receiveFailure(activity, clock);
        PhoneEnd phone;
        activity->held(c.oneStream ? std::move(phone.streams.input) : nullptr, nullptr, c.error);
        EXPECT_EQ(QCoro::waitFor(std::move(task)), c.failure);
        // The platform's own text is shown when there is one; an empty text falls back to the
        // general sentence for the kind.
        EXPECT_EQ(Handoff::Failure::messageFor(c.failure, c.error.value_or(QString())), c.message);
    }
}

TEST(HandoffReceive, StreamsThatComeCarryTheFrame)
{
    const FakeClock clock;
    auto activity = std::make_shared<HeldContinuation>();
    PhoneEnd phone;
    auto task = receive(activity, clock);
    // The streams are handed over before any byte is written, so the frame comes in after the
    // receiver has them.
    activity->held(std::move(phone.streams.input), std::move(phone.streams.output), std::nullopt);
    phone.write(rawFrame("Scan.pdf", 4, "%PDF"));
    const ReceivedHandoff received = QCoro::waitFor(std::move(task));
    EXPECT_EQ(received.name, "Scan.pdf");
    EXPECT_EQ(received.bytes, "%PDF");
}
