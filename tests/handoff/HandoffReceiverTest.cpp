/*
 * Checks what happens around the frame exchange: saving received bytes under a free name, building
 * the payload from an open document, and the whole path from a continued activity to a saved and
 * opened file. Files go to a temporary folder per test. In the last test PhoneContinuation hands a
 * PhoneEnd's streams to receiveHandoffPDF, whose callbacks record what was opened and which
 * failures were shown.
 */
#include "HandoffTestSupport.h"

#include "document/DocState.h"
#include "document/PDFFile.h"
#include "handoff/HandoffReceiver.h"
#include "pdf/Annotation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

using namespace parvel;
using namespace parvel::test;

namespace {

// Hidden files count too, so a leftover under a dotted name would show up in the comparisons. A
// folder that doesn't exist gives an empty list.
QStringList filesIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

// A file that can't be opened gives empty bytes, the same as an empty file.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(HandoffSave, TakenNamesGetNumbersAndTheSameBytesWriteNothing)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("Parvel from iPhone"); // made on first use
    // The order matters: each row needs the names taken by the rows before it.
    const std::pair<const char*, const char*> received[] = {
        {"Report.pdf", "Report.pdf"},
        {"Report.pdf", "Report 2.pdf"},
        {"Report.pdf", "Report 3.pdf"},
    };
    int version = 0;
    for (const auto& [name, savedAs] : received) {
        // The number makes the bytes differ each time; equal bytes would be found in the existing
        // file and take no new name.
        const QByteArray bytes = "%PDF version " + QByteArray::number(++version);
        const std::optional<QString> saved = saveHandoffPDF(bytes, name, folder);
        ASSERT_TRUE(saved);
        EXPECT_EQ(QFileInfo(*saved).fileName(), savedAs);
        EXPECT_EQ(contents(*saved), bytes);
    }
    // The second version once more: found where it is, nothing new written.
    EXPECT_EQ(saveHandoffPDF("%PDF version 2", "Report.pdf", folder), folder + "/Report 2.pdf");
    // The numbered names come first because a space sorts before a dot.
    EXPECT_EQ(filesIn(folder), (QStringList{"Report 2.pdf", "Report 3.pdf", "Report.pdf"}));

    EXPECT_EQ(QFileInfo(*saveHandoffPDF("%PDF", "Q3:final", folder)).fileName(), "Q3-final.pdf");
}

TEST(HandoffSave, AFolderThatCantBeWrittenSavesNothing)
{
    QTemporaryDir dir;
    // A plain file stands where the folder should be, so making the folder fails for root as well,
    // which permissions alone wouldn't stop.
    QFile blocker(dir.filePath("not a folder"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(saveHandoffPDF("%PDF", "a.pdf", blocker.fileName()));
}

TEST(HandoffPayload, TheCurrentBytesGoWithoutSavingTheDocument)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("Plan.pdf");
    PDFFile::makeUntitled()->save(path);
    // Read before the document is changed, to compare with the file after the payload is built.
    const QByteArray onDisk = contents(path);

    DocState state(PDFFile::readFile(path));
    state.setFileURL(QUrl::fromLocalFile(path));
    // The note exists only in memory, as nothing saves the document after this.
    pdf::Annotation note = pdf::addAnnotation(state.pdf().page(0), pdf::AnnotationType::Text,
                                              QRectF(100, 100, 20, 20));
    note.setContents(QStringLiteral("not saved yet"));

    const std::optional<HandoffPayload> payload = handoffPayload(state);
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->name, "Plan.pdf");
    // Reading the payload back as a PDF shows that the unsaved note went into the bytes.
    const auto sent = PDFFile::read(payload->data, payload->name);
    EXPECT_EQ(pdf::annotations(sent->pdf().page(0)).size(), 1);
    EXPECT_EQ(contents(path), onDisk); // the file itself is left as it was
    EXPECT_EQ(handoffDisplayName(state), "Plan.pdf");

    // A document without a file goes over as "Document.pdf" but is shown as "Untitled.pdf".
    DocState untitled(PDFFile::makeUntitled());
    EXPECT_EQ(handoffPayload(untitled)->name, "Document.pdf");
    EXPECT_EQ(handoffDisplayName(untitled), "Untitled.pdf");
}

namespace {

// Answers within the call itself and moves the streams out of the PhoneEnd, so it can deliver only
// once. The PhoneEnd must outlive it.
class PhoneContinuation : public HandoffContinuation {
public:
    explicit PhoneContinuation(PhoneEnd& phone) : m_phone(phone) {}
    void getContinuationStreams(Delivery deliver) override
    {
        deliver(std::move(m_phone.streams.input), std::move(m_phone.streams.output), std::nullopt);
    }

private:
    PhoneEnd& m_phone;
};

} // namespace

TEST(HandoffReceivePDF, ReceivedFilesAreSavedAndOpenedFailuresOnlyShown)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("Parvel from iPhone");
    struct Case {
        const char* what;
        QByteArray sent;
        QStringList opened;
        QStringList failures;
    };
    const Case cases[] = {
        {"a frame", rawFrame("Scan:1", 4, "%PDF"), {folder + "/Scan-1.pdf"}, {}},
        {"something else", "GET / HTTP/1.1\r\n", {}, {"What came over wasn't a PDF from Parvel."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts each case without the folder, so the file count at the end belongs to this case
        // alone.
        QDir(folder).removeRecursively();
        PhoneEnd phone;
        // Written before anyone reads: the socket holds the bytes until the receiver starts.
        phone.write(c.sent);
        HandoffReceiving receiving;
        receiving.folder = [&] { return folder; };
        QStringList opened, failures;
        receiving.open = [&](const QString& path) { opened << path; };
        receiving.showFailure = [&](const QString& text) { failures << text; };
        QCoro::waitFor(receiveHandoffPDF(std::make_shared<PhoneContinuation>(phone), receiving));
        EXPECT_EQ(opened, c.opened);
        EXPECT_EQ(failures, c.failures);
        // One file for the frame and none for the failure, where a folder that was never made also
        // counts as none.
        EXPECT_EQ(filesIn(folder).size(), c.opened.size());
    }
}
