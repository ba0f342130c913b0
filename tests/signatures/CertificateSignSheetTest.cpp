/*
 * Drives the certificate signing sheet the way a user would: pick a .p12 file, type its password,
 * press the button, then look at labels, files and the keychain. The fixture swaps in an in-memory
 * keychain and replaces the save dialog and the reveal step with hooks that record what they were
 * given. Signing runs asynchronously through the shared text engine, so tests spy on a signal
 * before the click, and some hold the engine to look at the sheet halfway. The finished PDF goes
 * to a file of its own and is judged by pdfsig and OpenSSL helpers.
 */
#include "TestIdentities.h"

#include "document/DocState.h"
#include "fixtures/DamagedPdfs.h"
#include "fixtures/MemoryKeychain.h"
#include "fixtures/PdfBuilder.h"
#include "pdf/Annotation.h"
#include "pdf/RenderGuard.h"
#include "pdf/RenderLimits.h"
#include "platform/Keychain.h"
#include "signatures/CertificateSignSheet.h"
#include "signatures/DigitalSignature.h"
#include "textengine/TextEngine.h"
#include "support/LimitsFor.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <map>
#include <optional>

#include <qcoro/qcorotask.h>

using namespace parvel;
using namespace parvel::test;
using nlohmann::json;

namespace {

// Two pages whose crop box starts at (30, 50).
std::shared_ptr<PDFFile> croppedPages()
{
    // The offset origin shows up later in the expected signature place: 40 points in from the
    // corner gives x 30 + 40 = 70 and y 50 + 40 = 90.
    fixtures::PdfBuilder builder;
    builder.addNumberedPages(2);
    builder.setInherited(fixtures::Box{30, 50, 580, 780});
    return PDFFile::read(builder.build(), QStringLiteral("Contract.pdf"));
}

// The sheet is a member, so it is built before SetUp runs; the keychain and the hooks are put in
// place before it is first shown. A new keychain per test means an identity kept by one test can't
// turn up in the next.
class CertificateSignSheetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto memory = std::make_unique<MemoryKeychain>();
        // Taken before the move, which hands ownership to the backend and leaves the unique_ptr
        // empty. The pointer is good until another backend is installed.
        keychain = memory.get();
        setKeychainBackend(std::move(memory));
        CertificateSignSheet::Hooks hooks;
        // Reads savePath when the sheet asks, not now, so a test may point it somewhere else after
        // SetUp. The recorded suggestions also tell whether the question was asked at all.
        hooks.askSavePath = [this](QWidget*, const QString& suggested) {
            suggestions << suggested;
            return savePath;
        };
        hooks.reveal = [this](const QString& path) { revealed << path; };
        sheet.setHooks(hooks);
        sheet.show();
    }

    // Holds the text engine, as another window's request would: signing waits until it is let go.
    static std::optional<TextEngine::Hold> holdEngine()
    {
        std::optional<TextEngine::Hold> hold;
        // The coroutine reaches its captures through a temporary lambda object. That works because
        // waitFor blocks within the same full expression, so the lambda and the local hold outlive
        // the coroutine.
        QCoro::waitFor([&]() -> QCoro::Task<> { hold = co_await TextEngine::shared().hold(); }());
        return hold;
    }

    // Matches the whole text exactly and finds hidden labels too, so visibility has to be checked
    // separately. Gives null when no label has that text at the moment of the call.
    QLabel* label(const QString& text) const
    {
        for (QLabel* l : sheet.findChildren<QLabel*>())
            if (l->text() == text)
                return l;
        return nullptr;
    }
    QLineEdit* field(const QString& placeholder) const
    {
        for (QLineEdit* f : sheet.findChildren<QLineEdit*>())
            if (f->placeholderText() == placeholder)
                return f;
        return nullptr;
    }
    QPushButton* signButton() const
    {
        for (QPushButton* b : sheet.findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("Sign and Save As…"))
                return b;
        return nullptr;
    }

    // Unlike signButton, which looks in the fixture's own sheet, this takes the widget to search,
    // for tests that open a second sheet.
    QPushButton* button(QWidget& in, const QString& text) const
    {
        for (QPushButton* b : in.findChildren<QPushButton*>())
            if (b->text() == text)
                return b;
        return nullptr;
    }

    // Signs with the test identity's file, ticking "Remember this identity" or not.
    void signFromFile(bool remember)
    {
        // RemembersTheIdentityOnlyWhenAskedAndForgetsIt calls this twice with the same path, so
        // the first run's output is cleared before the second.
        QFile::remove(savePath);
        sheet.chooseP12File(testIdentities().rsaP12);
        field(QStringLiteral("Its password"))->setText(QStringLiteral("secret"));
        QCheckBox* keep = nullptr;
        for (QCheckBox* box : sheet.findChildren<QCheckBox*>())
            if (box->text() == QStringLiteral("Remember this identity"))
                keep = box;
        // A failing ASSERT returns from this helper, not from the test that called it, and it
        // compiles here because the helper returns void.
        ASSERT_TRUE(keep && keep->isVisible());
        // Holds on the second call too: the box is clear again although the sheet is the same one.
        EXPECT_FALSE(keep->isChecked());
        keep->setChecked(remember);
        // Set up before the click, so that a signal sent during the click itself is counted.
        QSignalSpy finished(&sheet, &CertificateSignSheet::signingFinished);
        signButton()->click();
        // The spy is checked first because wait() reacts to new signals only; with the signal
        // already in, it would sit out the 20 seconds and fail.
        ASSERT_TRUE(!finished.isEmpty() || finished.wait(20000));
        EXPECT_EQ(sheet.error(), std::nullopt);
    }

    // Borrowed: the installed keychain backend owns the object.
    MemoryKeychain* keychain = nullptr;
    // Declared before the sheet, which is constructed from it and, members being destroyed in
    // reverse order, goes away first.
    DocState state{croppedPages()};
    CertificateSignSheet sheet{state, QStringLiteral("Contract")};
    QString savePath = fixtures::PdfBuilder::tempPath(QStringLiteral("Contract (signed).pdf"));
    QStringList suggestions;
    QStringList revealed;
};

TEST_F(CertificateSignSheetTest, ChoosingAFileStandsInForAnEmptyKeychain)
{
    // The pointer is kept, so the later check looks at this very label being hidden rather than
    // searching for it again.
    QLabel* none =
        label(QStringLiteral("No remembered signing certificate. Use a .p12 / .pfx file."));
    ASSERT_TRUE(none && signButton() && field(QStringLiteral("Its password")));
    EXPECT_TRUE(none->isVisible());
    EXPECT_FALSE(signButton()->isEnabled());
    EXPECT_FALSE(field(QStringLiteral("Its password"))->isVisible());

    sheet.chooseP12File(testIdentities().rsaP12);
    EXPECT_FALSE(none->isVisible());
    EXPECT_TRUE(field(QStringLiteral("Its password"))->isVisible());
    // Choosing the file is enough to enable the button; the password field is still empty here.
    EXPECT_TRUE(signButton()->isEnabled());
    EXPECT_TRUE(label(QStringLiteral("ada.p12")));
    // The sheet says what kind of signature it makes, and never calls it PAdES.
    EXPECT_TRUE(
        label(QStringLiteral("The signature is a CMS detached signature (adbe.pkcs7.detached).")));
}

TEST_F(CertificateSignSheetTest, WrongPasswordSaysSoAndAsksForNoFile)
{
    sheet.chooseP12File(testIdentities().rsaP12);
    field(QStringLiteral("Its password"))->setText(QStringLiteral("wrong"));
    signButton()->click();
    // Read straight after the click with no waiting: a wrong password is reported before the click
    // returns. The empty suggestions list below shows that the password is tried before a save
    // path is asked for.
    EXPECT_EQ(sheet.error(), QStringLiteral("That file or its password didn't work."));
    EXPECT_TRUE(label(QStringLiteral("That file or its password didn't work."))->isVisible());
    EXPECT_TRUE(suggestions.isEmpty());
    EXPECT_FALSE(sheet.working());
}

TEST_F(CertificateSignSheetTest, SpecFollowsTheInputs)
{
    state.setPageIndex(1);
    // Two spaces are not an empty reason: they reach the spec and the JSON untrimmed. The location
    // is left untouched, so it stays unset and has no key in the JSON.
    field(QStringLiteral("Reason (optional), e.g. I approve this document"))->setText("  ");
    CertificateSignSheet::Spec spec = sheet.makeSpec(QStringLiteral("Ada"));
    EXPECT_EQ(spec.page, 1);
    EXPECT_EQ(spec.reason, QStringLiteral("  "));
    EXPECT_FALSE(spec.location.has_value());
    ASSERT_TRUE(spec.rect.has_value());
    // With nothing selected the place is the corner of the crop box plus 40 points both ways, (30
    // + 40, 50 + 40), at the stamp's 220 by 56.
    EXPECT_EQ(*spec.rect, (CertificateSignSheet::Spec::R{70, 90, 220, 56}));
    EXPECT_EQ(json(spec), json::parse(R"({"page":1,"name":"Ada","reason":"  ",
        "rect":{"x":70,"y":90,"width":220,"height":56}})"));

    // A selected mark gives its place, on its own page.
    const pdf::Annotation mark = pdf::addAnnotation(
        state.file()->pdf().page(0), pdf::AnnotationType::Square, QRectF(100, 200, 150, 40));
    // The mark is on page 0 while the current page is 1, so the checks below tell the two apart:
    // page and rectangle both come from the mark.
    state.setSelected(mark);
    EXPECT_TRUE(label(QStringLiteral("It goes where the selected mark is."))->isVisible());
    spec = sheet.makeSpec(QStringLiteral("Ada"));
    EXPECT_EQ(spec.page, 0);
    EXPECT_EQ(*spec.rect, (CertificateSignSheet::Spec::R{100, 200, 150, 40}));

    // The mark stays selected. Unticking the box overrides it: the note disappears, the rectangle
    // is unset, and the JSON leaves the key out instead of writing null.
    for (QCheckBox* box : sheet.findChildren<QCheckBox*>())
        if (box->text() == QStringLiteral("Show the signature on the page"))
            box->setChecked(false);
    EXPECT_FALSE(label(QStringLiteral("It goes where the selected mark is."))->isVisible());
    EXPECT_FALSE(sheet.makeSpec(QStringLiteral("Ada")).rect.has_value());
    EXPECT_FALSE(json(sheet.makeSpec(QStringLiteral("Ada"))).contains("rect"));
}

// Tries three footers against freeSpotNearFoot. It is a static function that needs a page and
// nothing else, so there is no fixture, sheet or keychain here.
TEST(CertificateSignSheetPlace, AVisibleSignatureKeepsClearOfTheFootersText)
{
    // A body of text down to y 200 and a footer line at y 50 across the page's width; then a
    // footer only on the left, and one only on the right.
    struct Case {
        std::vector<fixtures::TextRun> footer;
        CertificateSignSheet::Spec::R expected;
    };
    // Ninety characters at 10 points leave neither corner free, so the place moves up from y 40 to
    // 68. Its top is then 68 + 56 = 124, still under the body text. With text on the left alone it
    // moves right instead: 352 + 220 = 572, which is 40 short of a Letter page's 612.
    const std::string wide(90, 'x');
    const Case cases[] = {
        {{{40, 50, wide, 10}}, {40, 68, 220, 56}},
        {{{40, 50, "Confidential", 10}}, {352, 40, 220, 56}},
        {{{450, 50, "Page 1 of 9", 10}}, {40, 40, 220, 56}},
    };
    for (const Case& c : cases) {
        fixtures::PageSpec page;
        page.texts = c.footer;
        // Twenty-six lines, from y 700 down to 200 in steps of 20, keep the space above the foot
        // occupied.
        for (double y = 700; y >= 200; y -= 20)
            page.texts.push_back({72, y, "Body text of the page", 12});
        fixtures::PdfBuilder builder;
        builder.addPage(page);
        const pdf::Document doc = pdf::Document::openData(builder.build());
        const QRectF spot = CertificateSignSheet::freeSpotNearFoot(doc.page(0));
        EXPECT_EQ(spot, QRectF(c.expected.x, c.expected.y, c.expected.width, c.expected.height))
            << spot.x() << "," << spot.y();
    }
}

TEST_F(CertificateSignSheetTest, SignsIntoANewFileAndKeepsNoKeyUnasked)
{
    QFile::remove(savePath);
    // Compared again after signing: the open document must not be altered, as the signature
    // belongs to the new file alone.
    const quint64 changes = state.file()->pdf().changeCount();
    sheet.chooseP12File(testIdentities().rsaP12);
    field(QStringLiteral("Its password"))->setText(QStringLiteral("secret"));
    QSignalSpy finished(&sheet, &CertificateSignSheet::signingFinished);
    // Kept busy while the sheet is looked at during the signing, which a quick engine would
    // otherwise have finished already.
    std::optional<TextEngine::Hold> busy = holdEngine();
    signButton()->click();
    EXPECT_TRUE(sheet.working());
    EXPECT_FALSE(signButton()->isEnabled());
    // Letting go of the engine allows the signing to continue; its end is then picked up by the
    // event loop inside finished.wait.
    busy.reset();
    ASSERT_TRUE(!finished.isEmpty() || finished.wait(20000));
    EXPECT_EQ(sheet.error(), std::nullopt);
    ASSERT_EQ(suggestions.size(), 1);
    EXPECT_TRUE(suggestions[0].endsWith("/Contract (signed).pdf"));
    EXPECT_EQ(revealed, QStringList{savePath});
    EXPECT_EQ(sheet.result(), QDialog::Accepted);

    QFile file(savePath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray signedPdf = file.readAll();
    EXPECT_TRUE(pdfsigReport(signedPdf).contains("Signature is Valid."));
    EXPECT_EQ(opensslVerifyFailure(signedPdf), QString());
    EXPECT_EQ(state.file()->pdf().changeCount(), changes);

    // Not asked to remember it: the decrypted key went nowhere.
    EXPECT_FALSE(keychain->holds("PRIVATE KEY"));
    // A second sheet over the same keychain shows what a later signing would offer, which is
    // nothing here.
    CertificateSignSheet next(state, QStringLiteral("Contract"));
    next.show();
    EXPECT_TRUE(next.ids().isEmpty());
}

// Signs unasked first and asked second, so a key found after the second run can't have come from
// the first.
TEST_F(CertificateSignSheetTest, RemembersTheIdentityOnlyWhenAskedAndForgetsIt)
{
    signFromFile(false);
    EXPECT_FALSE(keychain->holds("PRIVATE KEY"));

    // A successful signing accepts the dialog and so hides it. It has to be shown again, since
    // signFromFile insists that the checkbox is visible.
    sheet.show();
    signFromFile(true);
    EXPECT_TRUE(keychain->holds("PRIVATE KEY"));
    CertificateSignSheet next(state, QStringLiteral("Contract"));
    next.show();
    ASSERT_EQ(next.ids().size(), 1);
    // The one remembered identity is also the one chosen, without a click.
    EXPECT_EQ(next.chosen(), next.ids().first());
    EXPECT_EQ(next.ids().first().name, "Ada Signer");

    // The remembered identity is listed with a Forget button that takes its key away.
    QPushButton* forget = button(next, QStringLiteral("Forget"));
    ASSERT_TRUE(forget && forget->isVisible());
    forget->click();
    EXPECT_TRUE(next.ids().isEmpty());
    EXPECT_FALSE(keychain->holds("PRIVATE KEY"));
    // Asks the keychain directly as well, since a sheet could drop the row from its own list and
    // leave the entry behind.
    EXPECT_TRUE(DigitalSignature::keychainIdentities().isEmpty());
}

TEST_F(CertificateSignSheetTest, EscapeWhileSigningStillShowsTheFailure)
{
    // The folder doesn't exist, so the signed file can't be written; this is the failure that has
    // to be shown.
    savePath = fixtures::PdfBuilder::tempPath(QStringLiteral("no such folder/out.pdf"));
    sheet.chooseP12File(testIdentities().ecP12);
    field(QStringLiteral("Its password"))->setText(QStringLiteral("secret"));
    // Watches the document state, not the sheet: the sheet is closed by the time the signing
    // fails, and the message has to appear where it can still be seen.
    QSignalSpy message(&state, &DocState::editMessageChanged);
    // The engine is kept busy until the sheet is gone: a quick engine would otherwise finish
    // the signing, and show its failure on the sheet, before the Escape arrives.
    std::optional<TextEngine::Hold> busy = holdEngine();
    signButton()->click();
    // The page is read for the signature's place first; Escape then, while the engine signs.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet.placing(); }, 20000));
    ASSERT_TRUE(sheet.working());
    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_FALSE(sheet.isVisible());
    busy.reset();
    ASSERT_TRUE(!message.isEmpty() || message.wait(20000));
    ASSERT_TRUE(state.editMessage().has_value());
    EXPECT_FALSE(state.editMessage()->isEmpty());
    EXPECT_FALSE(QFile::exists(savePath));
    EXPECT_TRUE(revealed.isEmpty());
}

// A page that takes as long to decode as its limits allow is read for the signature's place on
// a worker: the sheet says it is looking while the window goes on answering, and closing the
// sheet then ends the reading at once and signs nothing. Left to finish, the page's reading
// fails at its limit and the signature goes to the corner.
TEST_F(CertificateSignSheetTest, AHostilePageIsReadForThePlaceOffTheWindowThread)
{
    constexpr auto limit = std::chrono::seconds(60);
    const test::LimitsFor limits(limit);
    DocState bomb(PDFFile::read(fixtures::damaged::formBomb(9, 10), QStringLiteral("Bomb.pdf")));
    // The closing case goes first because it needs the 60-second limit. The second pass lowers the
    // time to 1.5 seconds so that the reading soon fails at its limit, and passes on the byte
    // limit from the saved settings.
    for (const bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "closed while placing" : "left to finish");
        if (!cancel)
            pdf::setRenderLimits({std::chrono::milliseconds(1500), limits.saved().bytes});
        QFile::remove(savePath);
        CertificateSignSheet hostile(bomb, QStringLiteral("Bomb"));
        // A sheet made here doesn't share the hooks given to the fixture's sheet, so it gets its
        // own answer for the save path and leaves the others empty.
        hostile.setHooks({[this](QWidget*, const QString&) { return savePath; }, {}, {}});
        hostile.show();
        hostile.chooseP12File(testIdentities().rsaP12);
        for (QLineEdit* f : hostile.findChildren<QLineEdit*>())
            if (f->placeholderText() == QStringLiteral("Its password"))
                f->setText(QStringLiteral("secret"));
        QSignalSpy finished(&hostile, &CertificateSignSheet::signingFinished);
        QElapsedTimer clock;
        clock.start();
        button(hostile, QStringLiteral("Sign and Save As…"))->click();
        // Already true when click() returns, before the event loop has turned.
        ASSERT_TRUE(hostile.placing());
        EXPECT_TRUE(hostile.working());
        QLabel* note = nullptr;
        for (QLabel* l : hostile.findChildren<QLabel*>())
            if (l->text() == QStringLiteral("Finding a free place on the page for the signature…"))
                note = l;
        ASSERT_TRUE(note);
        EXPECT_TRUE(note->isVisible());
        // A guard in use means the worker has really begun on the page, so what follows happens
        // during the reading and not before it.
        ASSERT_TRUE(QTest::qWaitFor([&] { return pdf::detail::activeGuards() > 0; }, 20000));
        // The event loop goes on while the page is read.
        QTimer tick;
        QSignalSpy ticked(&tick, &QTimer::timeout);
        // A timer of 0 ms fires as soon as the event loop gets a turn. If the page were read on
        // this thread, the tick would have to wait for it.
        tick.start(0);
        ASSERT_TRUE(ticked.wait(20000));
        tick.stop();
        if (cancel) {
            EXPECT_TRUE(hostile.placing());
            QTest::keyClick(&hostile, Qt::Key_Escape);
            EXPECT_FALSE(hostile.isVisible());
            EXPECT_FALSE(hostile.placing());
            EXPECT_FALSE(hostile.working());
            ASSERT_TRUE(QTest::qWaitFor([&] { return pdf::detail::activeGuards() == 0; }, 20000));
            // Half of the 60-second limit, 30,000 ms counted from before the click: the reading
            // was stopped, and didn't merely run out of time.
            EXPECT_LT(clock.elapsed(), std::chrono::milliseconds(limit).count() / 2);
            // Gives an already queued signal its turn to arrive, so that the empty spy below means
            // something.
            QTest::qWait(0);
            EXPECT_TRUE(finished.isEmpty());
            EXPECT_FALSE(QFile::exists(savePath));
        } else {
            ASSERT_TRUE(!finished.isEmpty() || finished.wait(120000));
            // Failing to read the page for a place isn't an error of the signing: the file is
            // still written and the sheet reports nothing.
            EXPECT_EQ(hostile.error(), std::nullopt);
            EXPECT_TRUE(QFile::exists(savePath));
        }
    }
}

} // namespace
