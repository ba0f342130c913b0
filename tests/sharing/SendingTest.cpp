// What the e-mail and share buttons send: the file itself or a copy named after the document,
// the remembered choice, the mail app's arguments, and the copies gone once Parvel quits.
#include "SendingTestSupport.h"
#include "support/RecordingProgram.h"

#include "pdf/Annotation.h"
#include "pdf/Document.h"
#include "platform/AppPaths.h"
#include "platform/SettingsKeys.h"
#include "sharing/send/InstallSending.h"

#include <QFileDevice>
#include <QMetaObject>
#include <QRegularExpression>
#include <QStandardPaths>

#include <sys/stat.h>

namespace parvel {
namespace {

using test::await;
using test::awaitVoid;
using test::waitFor;

// Runs the shared fixture under a suite name of its own. The tests here call the sending functions
// directly, without a button or popover, and read the result from the returned path, from the
// fixture's mailed and shared lists or from the document's edit message.
class Sending : public test::SendingFixture {};

mode_t modeOf(const QString& path)
{
    // Zeroed first, so a path that can't be read gives mode 0 and fails the comparisons with 0700
    // and 0600. lstat looks at a link itself rather than its target, and the mask drops the file
    // type bits.
    struct stat st {};
    lstat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 0777;
}

// A copy for sending: "<name>.pdf" alone in a new private folder "Parvel-" + 8 hex digits.
void expectSendCopy(const QString& path, const QString& name)
{
    const QFileInfo file(path);
    EXPECT_EQ(file.fileName(), name);
    const QFileInfo folder(file.absolutePath());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Parvel-[0-9A-F]{8}$"))
                    .match(folder.fileName())
                    .hasMatch())
        << folder.fileName().toStdString();
    // The folder must sit directly in the private temporary folder, not deeper and not beside it.
    EXPECT_EQ(folder.absolutePath(), QFileInfo(AppPaths::privateTempDir()).absoluteFilePath());
    EXPECT_EQ(modeOf(folder.absoluteFilePath()), 0700u);
    EXPECT_EQ(modeOf(path), 0600u);
    // A second file in the folder would mean that copies share folders, and removing one would
    // take the other along.
    EXPECT_EQ(QDir(folder.absoluteFilePath()).entryList(QDir::Files).size(), 1);
}

TEST_F(Sending, ASavedUneditedFileGoesAsItselfAnEditedOrUntitledOneAsANamedCopy)
{
    const auto state = openSaved(QStringLiteral("Lease.pdf"));
    EXPECT_EQ(fileURLToSend(*state), std::optional<QString>(openDocument->filePath()));

    // The change count alone marks the document as edited; its bytes on disk are still the same.
    openDocument->setChangeCount(1); // an edit
    const std::optional<QString> edited = fileURLToSend(*state);
    ASSERT_TRUE(edited);
    expectSendCopy(*edited, QStringLiteral("Lease.pdf"));
    // Each send makes its own copy.
    EXPECT_NE(fileURLToSend(*state), edited);

    // A document without a file has no name to lend, so the copy gets the stock name.
    const auto untitled = openUntitled();
    const std::optional<QString> copy = fileURLToSend(*untitled);
    ASSERT_TRUE(copy);
    expectSendCopy(*copy, QStringLiteral("Document.pdf"));
    // Opening the copy shows that it is a complete PDF and not just a file with the right name.
    EXPECT_EQ(pdf::Document::open(*copy).pageCount(), 1);
}

TEST_F(Sending, AFlattenedCopyKeepsNoAnnotations)
{
    const auto state = openSaved(QStringLiteral("Marked.pdf"));
    pdf::Page page = state->pdf().page(0);
    pdf::addAnnotation(page, pdf::AnnotationType::Square, QRectF(100, 100, 120, 80));
    const std::optional<QString> flat = flattenedCopyURL(*state);
    ASSERT_TRUE(flat);
    expectSendCopy(*flat, QStringLiteral("Marked.pdf"));
    const pdf::Document copy = pdf::Document::open(*flat);
    // Both pages are still there, so the annotation didn't vanish along with its page.
    ASSERT_EQ(copy.pageCount(), 2);
    EXPECT_TRUE(pdf::annotations(copy.page(0)).isEmpty());
}

TEST_F(Sending, TheSettingsReadAsTheTableSays)
{
    // With neither key stored, Parvel asks, and the kind falls back to the file as it is.
    EXPECT_TRUE(readSendAsk(*settings)); // absent
    EXPECT_EQ(readSendWhat(*settings), SendKind::asIs);
    // Matching is exact: "Compressed" with a capital, an unknown word and a number all read as
    // asIs.
    const struct {
        QVariant stored;
        SendKind read;
    } cases[] = {
        {QStringLiteral("compressed"), SendKind::compressed},
        {QStringLiteral("flattened"), SendKind::flattened},
        {QStringLiteral("asIs"), SendKind::asIs},
        {QStringLiteral("Compressed"), SendKind::asIs},
        {QStringLiteral("zip"), SendKind::asIs},
        {3, SendKind::asIs},
    };
    for (const auto& c : cases) {
        settings->setValue(QStringLiteral("sendWhat"), c.stored);
        EXPECT_EQ(readSendWhat(*settings), c.read) << c.stored.toString().toStdString();
    }
    // Text that spells false isn't taken for the Boolean, so the person is still asked.
    settings->setValue(QStringLiteral("sendAsk"), QStringLiteral("false")); // not a Boolean
    EXPECT_TRUE(readSendAsk(*settings));

    // Replaces the text stored just above with a real false, along with the kind.
    rememberSendKind(*settings, SendKind::flattened);
    EXPECT_EQ(settings->value(QStringLiteral("sendAsk")), QVariant(false));
    EXPECT_EQ(settings->value(QStringLiteral("sendWhat")), QVariant(QStringLiteral("flattened")));
}

TEST_F(Sending, AnUnknownRememberedKindSendsTheFileAsIs)
{
    settings->setValue(QStringLiteral("sendAsk"), false);
    settings->setValue(QStringLiteral("sendWhat"), QStringLiteral("zipped"));
    const auto state = openSaved(QStringLiteral("Plan.pdf"));
    // The second argument picks the way out: true goes to mailed, false to shared.
    sendRemembered(*state, true);
    ASSERT_TRUE(waitFor([&] { return !mailed.isEmpty(); }));
    EXPECT_EQ(mailed.front().first, openDocument->filePath());
    EXPECT_EQ(mailed.front().second, QStringLiteral("Plan"));
    // Neither counter moved, so an unknown kind didn't start a compress run before falling back.
    EXPECT_EQ(localRuns + runnerRuns, 0);
}

TEST_F(Sending, ARememberedCompressedCopyIsMadeAtOnceAndSent)
{
    rememberSendKind(*settings, SendKind::compressed);
    const auto state = openSaved(QStringLiteral("Scan.pdf"));
    sendRemembered(*state, false);
    ASSERT_TRUE(waitFor([&] { return !shared.isEmpty(); }));
    // No copy was prepared beforehand, so the runner makes it at the moment of sending.
    EXPECT_EQ(runnerRuns, 1);
    expectSendCopy(shared.front(), QStringLiteral("Scan.pdf"));
    EXPECT_LT(fileSize(shared.front()), fileSize(openDocument->filePath()));
}

// Nothing is sent in place of a compressed copy that can't be had, and the window says why.
TEST_F(Sending, ACompressedCopyThatCantBeMadeOrGainsNothingSendsNothing)
{
    const auto state = openSaved(QStringLiteral("Tight.pdf"));
    // The fake now writes its 9-byte header plus as many bytes as the input has, so an input of
    // 1000 bytes comes out at 1009.
    gains = false;
    awaitVoid(sendDocument(SendKind::compressed, state.get(), true, std::nullopt));
    // The run did take place; its result was dropped because it wasn't smaller.
    EXPECT_EQ(runnerRuns, 1);
    EXPECT_TRUE(mailed.isEmpty());
    EXPECT_EQ(state->editMessage(),
              std::optional<QString>("This PDF is already as small as it gets. Nothing was sent."));

    catalogueHasCompress = false;
    // An empty catalogue leaves no compress tool to run, which ends in a message of its own.
    SharedTools::shared().setFetch([]() -> QCoro::Task<std::vector<Tool>> { co_return {}; });
    awaitVoid(sendDocument(SendKind::compressed, state.get(), false, std::nullopt));
    EXPECT_TRUE(shared.isEmpty());
    EXPECT_EQ(state->editMessage(),
              std::optional<QString>(
                  "The compress tool isn't available right now, so nothing was sent."));
}

TEST_F(Sending, ThePreparedCopyIsSentWithoutAnotherRun)
{
    const auto state = openSaved(QStringLiteral("Brochure.pdf"));
    // Makes the copy ahead of the send, through the local services and not the runner.
    const LocalSqueeze squeeze = await(compressHere(state.get(), test::compressTool(),
                                                    QStringLiteral("recommended"),
                                                    SendServices::shared().here, "job-1"));
    ASSERT_EQ(squeeze.result, LocalSqueeze::Result::compressed);
    ASSERT_TRUE(squeeze.file);
    expectSendCopy(*squeeze.file, QStringLiteral("Brochure.pdf"));
    // Read before sending, because the prepared file is gone afterwards.
    const qint64 prepared = fileSize(*squeeze.file);
    awaitVoid(sendDocument(SendKind::compressed, state.get(), true, squeeze.file));
    ASSERT_EQ(mailed.size(), 1);
    EXPECT_EQ(runnerRuns, 0);
    expectSendCopy(mailed.front().first, QStringLiteral("Brochure.pdf"));
    EXPECT_EQ(fileSize(mailed.front().first), prepared);
    EXPECT_FALSE(QFileInfo::exists(*squeeze.file)); // only the copy sent stays
}

TEST_F(Sending, CompressingHereNeverLeavesThisComputer)
{
    const auto state = openSaved(QStringLiteral("Report.pdf"));
    // Copies sent by earlier tests stay until the program quits: only new folders count.
    const auto exportFolders = [] {
        return QDir(AppPaths::privateTempDir()).entryList({QStringLiteral("Parvel-*")}, QDir::Dirs);
    };
    // Taken before the first run, so the comparison at the end sees only folders added by this
    // test.
    const QStringList before = exportFolders();
    // No compress tool here: the run says so and nothing runs anywhere.
    engineTools.clear();
    // This value means that the tool can't run here. The caller learns it without a run being
    // started or a job being queued.
    LocalSqueeze squeeze = await(compressHere(state.get(), test::compressTool(),
                                              QStringLiteral("recommended"),
                                              SendServices::shared().here, "job-2"));
    EXPECT_EQ(squeeze.result, LocalSqueeze::Result::cloudOnly);
    EXPECT_EQ(localRuns + runnerRuns, 0);
    EXPECT_TRUE(runner->jobs().empty());

    // A run that gains nothing leaves no file, and its work and export folders go.
    engineTools = {QStringLiteral("compress-pdf")};
    gains = false;
    squeeze = await(compressHere(state.get(), test::compressTool(), QStringLiteral("recommended"),
                                 SendServices::shared().here, "job-3"));
    EXPECT_EQ(squeeze.result, LocalSqueeze::Result::notSmaller);
    EXPECT_FALSE(squeeze.file);
    // One in total: the first attempt ended before the engine was asked to run.
    EXPECT_EQ(localRuns, 1);
    // The fake engine puts its output in a new "work-" folder, so the folder has to be removed and
    // not just the file in it.
    const QStringList left = QDir(dir.path()).entryList({QStringLiteral("work-*")}, QDir::Dirs);
    EXPECT_TRUE(left.isEmpty()) << left.join(u' ').toStdString();
    EXPECT_EQ(exportFolders(), before);
}

TEST_F(Sending, TheMailAppGetsTheSubjectAndTheFileAsSeparateArguments)
{
    // Control characters are dropped, not turned into spaces: "Q3", a line break and "report"
    // become "Q3report", while the ordinary space before "final" stays.
    EXPECT_EQ(mailSubject(QStringLiteral("Q3\nreport\t\x7f\u0085 final")),
              QStringLiteral("Q3report final"));

    // Takes the place of the desktop's mail command and keeps the arguments it was started with.
    test::RecordingProgram mail(QStringLiteral("xdg-email"));
    const QString file = dir.filePath(QStringLiteral("it's $(here) & there.pdf"));
    fixtures::PdfBuilder().addNumberedPages(1).writeTo(file);
    ASSERT_TRUE(
        composeMailWithAttachment(file, QStringLiteral("Offer; rm -rf ~\n\"$(id)\" `x`")));
    QStringList arguments = mail.arguments();
    // Five arguments: --utf8, --subject, the subject, --attach and the path. A subject split at
    // its spaces would give more.
    ASSERT_EQ(arguments.size(), 5);
    // The mail app gets a copy under a plain name, never the file's own path.
    EXPECT_EQ(QFileInfo(arguments.takeLast()).fileName(), QStringLiteral("it-s-here-there.pdf"));
    EXPECT_EQ(arguments, (QStringList{"--utf8", "--subject", "Offer; rm -rf ~\"$(id)\" `x`",
                                      "--attach"}));
}

TEST_F(Sending, NoCopyIsLeftOnceParvelQuits)
{
    installSending({});
    const auto state = openSaved(QStringLiteral("Quit.pdf"));
    // Without an edit the first call would return the person's own file, and there would be one
    // copy fewer to clean up.
    openDocument->setChangeCount(1);
    const std::optional<QString> asIs = fileURLToSend(*state);
    const std::optional<QString> flat = flattenedCopyURL(*state);
    ASSERT_TRUE(asIs && flat);
    // One folder for each of the two copies.
    ASSERT_EQ(SendCopies::folders().size(), 2);
    // What the application announces as it quits.
    ASSERT_TRUE(QMetaObject::invokeMethod(QCoreApplication::instance(), "aboutToQuit",
                                          Qt::DirectConnection));
    // The signal was called directly, so handlers connected directly have finished by this line
    // and no waiting is needed.
    EXPECT_FALSE(QFileInfo::exists(*asIs));
    // The folder is checked here, since an empty one left behind would be a leftover too.
    EXPECT_FALSE(QFileInfo::exists(QFileInfo(*flat).absolutePath()));
    EXPECT_TRUE(SendCopies::folders().isEmpty());
    // The person's own file stays.
    EXPECT_TRUE(QFileInfo::exists(openDocument->filePath()));
}

} // namespace
} // namespace parvel
