// The signing record: the flow against the shared cloud emulator (signed out, so the
// registration goes without a token as the service allows), and the record page judged by
// poppler's tools, qpdf and zbarimg.
//
// Fixtures: PDFs from PdfBuilder (numbered pages); a save hook that writes the document to a
// scratch file as the window's Save would, and can be told to cancel.

#include "signatures/SigningRecord.h"

#include "cloud/CloudEmulator.h"
#include "cloud/CloudTestSupport.h"
#include "document/DocState.h"
#include "document/PDFFile.h"
#include "document/UndoManager.h"
#include "fixtures/PdfBuilder.h"
#include "fixtures/PdfTools.h"
#include "pdf/Annotation.h"
#include "pdf/Writer.h"
#include "platform/Settings.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QUuid>

#include <gtest/gtest.h>

#include <cmath>

namespace parvel {
namespace {

using fixtures::PdfBuilder;

const QString fingerprint =
    QStringLiteral("0123456789abcdef0123456789abcdef fedcba9876543210fedcba9876543210").remove(u' ');

QString scratch(const QString& name)
{
    return PdfBuilder::tempPath(QUuid::createUuid().toString(QUuid::Id128) + u'-' + name);
}

QString hex(const QByteArray& bytes)
{
    return PDFFile::sha256Hex(PDFFile::sha256(bytes));
}

// Waits (running the event loop) until the record of `doc` has run its course.
void waitForRecord(const DocState& doc)
{
    QElapsedTimer clock;
    clock.start();
    while (SigningRecord::isRunning(doc) && clock.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    ASSERT_FALSE(SigningRecord::isRunning(doc));
}

class SigningRecordFlow : public test::EmulatorTest {
protected:
    void SetUp() override
    {
        EmulatorTest::SetUp();
        Settings::shared().remove(QStringLiteral("signLook"));
        opened = PdfBuilder().addNumberedPages(5).build();
        doc = std::make_unique<DocState>(PDFFile::read(opened, QStringLiteral("contract.pdf")));
        doc->setUndo(&undo);
        SigningRecord::Hooks hooks;
        hooks.save = [this](DocState& state) {
            ++saves;
            if (cancelSave)
                return false;
            savedTo = scratch(QStringLiteral("signed.pdf"));
            state.file()->save(savedTo);
            state.setFileURL(QUrl::fromLocalFile(savedTo));
            QFile file(savedTo);
            file.open(QIODevice::ReadOnly);
            written = file.readAll();
            return true;
        };
        hooks.windowDocumentName = [](const DocState&) { return std::optional(QStringLiteral("Untitled 3")); };
        SigningRecord::setHooks(std::move(hooks));
    }
    void TearDown() override
    {
        SigningRecord::setHooks({});
        EmulatorTest::TearDown();
    }

    // The requests to the record endpoints, oldest first.
    std::vector<nlohmann::json> recordRequests()
    {
        std::vector<nlohmann::json> found;
        for (const auto& r : emulator().requests())
            if (r["path"].get<std::string>().starts_with("/api/sign/records"))
                found.push_back(r);
        return found;
    }
    static nlohmann::json body(const nlohmann::json& request)
    {
        return nlohmann::json::parse(request["body"].get<std::string>());
    }
    void addSignature(int page)
    {
        pdf::Annotation a = pdf::addAnnotation(doc->pdf().page(page), pdf::AnnotationType::Stamp,
                                               QRectF(100, 100, 80, 30));
        a.setMarker(DocState::signatureMarker());
    }

    QByteArray opened;
    UndoManager undo;
    std::unique_ptr<DocState> doc;
    int saves = 0;
    bool cancelSave = false;
    QString savedTo;
    QByteArray written;
};

TEST_F(SigningRecordFlow, MarksAreThePlacedSignaturesOnEveryPage)
{
    addSignature(0);
    addSignature(0);
    addSignature(2);
    pdf::addAnnotation(doc->pdf().page(0), pdf::AnnotationType::Highlight, QRectF(72, 700, 100, 14));
    pdf::addAnnotation(doc->pdf().page(1), pdf::AnnotationType::Text, QRectF(72, 700, 20, 20));
    pdf::addAnnotation(doc->pdf().page(1), pdf::AnnotationType::Stamp, QRectF(72, 600, 60, 20));
    EXPECT_EQ(SigningRecord::countMarks(*doc), 3);
}

TEST_F(SigningRecordFlow, RegistersAppendsSavesThenSendsTheSignedFingerprint)
{
    addSignature(1);
    // Edited after opening: the fingerprint is still the file's as it was opened.
    pdf::addAnnotation(doc->pdf().page(0), pdf::AnnotationType::Highlight, QRectF(72, 700, 100, 14));
    SigningRecord::add(*doc);
    EXPECT_TRUE(doc->busy());
    waitForRecord(*doc);

    const auto requests = recordRequests();
    ASSERT_EQ(requests.size(), 2u);
    const nlohmann::json registration = body(requests[0]);
    EXPECT_EQ(requests[0]["method"], "POST");
    EXPECT_FALSE(requests[0]["headers"].contains("authorization")) << "signed out";
    EXPECT_EQ(requests[0]["headers"]["content-type"], "application/json");
    EXPECT_FALSE(requests[0]["headers"].contains("x-app-version"));
    EXPECT_EQ(registration["pages"], 5);
    EXPECT_EQ(registration["marks"], 1);
    EXPECT_EQ(registration["originalSha256"], hex(opened).toStdString());
    EXPECT_EQ(registration["look"], "hand");
    EXPECT_EQ(registration["app"], "mac");
    EXPECT_EQ(registration.size(), 6u);

    EXPECT_FALSE(doc->busy());
    EXPECT_EQ(doc->pageCount(), 6);
    EXPECT_TRUE(doc->pdf().page(5).text().contains(QStringLiteral("Signing record")));
    EXPECT_EQ(doc->editMessage(), QStringLiteral("Signing record added, with its QR code."));
    EXPECT_EQ(saves, 1);

    // The update: after the save, the fingerprint of the bytes written, without a token header.
    EXPECT_EQ(requests[1]["method"], "PUT");
    EXPECT_FALSE(requests[1]["headers"].contains("authorization"));
    const nlohmann::json update = body(requests[1]);
    EXPECT_EQ(update["signedSha256"], hex(written).toStdString());
    // The emulator keeps the records of earlier tests: this one is the record the update names.
    const std::string updated = requests[1]["path"];
    const std::string prefix = "/api/sign/records/";
    ASSERT_TRUE(updated.starts_with(prefix)) << updated;
    const std::string id = updated.substr(prefix.size());
    const nlohmann::json stored = emulator().stored()["signRecords"];
    ASSERT_TRUE(stored.contains(id)) << id;
    EXPECT_EQ(stored[id]["signedSha256"], hex(written).toStdString());
    EXPECT_EQ(update["token"], stored[id]["token"]);

    // One step back: the five pages as they were.
    undo.undo();
    EXPECT_EQ(doc->pageCount(), 5);
    EXPECT_EQ(doc->pdf().pageCount(), 5);
}

TEST_F(SigningRecordFlow, OfflineTheRecordComesWithoutQRCodeAndNothingMoreIsSent)
{
    // Dropped each time (the network layer tries a dropped reused connection once more).
    emulator().addFault({{"path", "/api/sign/records"}, {"drop", true}, {"times", 3}});
    SigningRecord::add(*doc);
    waitForRecord(*doc);
    EXPECT_EQ(doc->pageCount(), 6);
    EXPECT_EQ(doc->editMessage(),
              QStringLiteral("Signing record added. Offline: no QR code this time."));
    EXPECT_EQ(saves, 0);
    for (const auto& r : recordRequests())
        EXPECT_EQ(r["method"], "POST") << "nothing but the registration";
    EXPECT_TRUE(pdf::annotations(doc->pdf().page(5)).isEmpty()) << "no link without a record";
}

TEST_F(SigningRecordFlow, WhatTheServiceAnswersDecides)
{
    struct Case {
        const char* what;
        int status;
        nlohmann::json body;
        bool registered;
    };
    const Case cases[] = {
        {"201 with a record", 201, {{"id", "r-1"}, {"token", "t"}, {"url", "https://example.com/r"}}, true},
        {"a member missing", 200, {{"id", "r-1"}, {"url", "https://example.com/r"}}, false},
        {"an id that can't be a segment", 200, {{"id", ".."}, {"token", "t"}, {"url", "https://example.com/r"}}, false},
        {"a refusal", 400, {{"error", "badRequest"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        emulator().addFault({{"path", "/api/sign/records"}, {"status", c.status}, {"body", c.body}});
        const std::optional<SigningRecord::Out> out = QCoro::waitFor(SigningRecord::registerRecord(
            std::nullopt, QStringLiteral("Ada"), 1, 0, fingerprint, QStringLiteral("hand")));
        EXPECT_EQ(out.has_value(), c.registered);
    }
}

TEST_F(SigningRecordFlow, ACancelledSaveSendsNothing)
{
    cancelSave = true;
    SigningRecord::add(*doc);
    waitForRecord(*doc);
    EXPECT_EQ(doc->pageCount(), 6);
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(recordRequests().size(), 1u) << "registered, never updated";
}

TEST_F(SigningRecordFlow, ADocumentThatRefusesTheChangeSaysSoAndSendsNoUpdate)
{
    SigningRecord::add(*doc);
    // An assistant answer is being applied meanwhile: the document takes no other edit.
    doc->setEditsHeld(true);
    waitForRecord(*doc);
    EXPECT_EQ(doc->pageCount(), 5);
    EXPECT_FALSE(doc->busy());
    EXPECT_EQ(doc->editMessage(),
              QStringLiteral("The signing record couldn't be added: this document can't be "
                             "changed right now."));
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(recordRequests().size(), 1u);
}

TEST_F(SigningRecordFlow, ASecondCommandWhileOneRunsIsIgnored)
{
    SigningRecord::add(*doc);
    SigningRecord::add(*doc);
    waitForRecord(*doc);
    EXPECT_EQ(doc->pageCount(), 6);
    EXPECT_EQ(recordRequests().size(), 2u) << "one registration and its update";
}

TEST_F(SigningRecordFlow, ANewDocumentSendsTheFingerprintOfItsCurrentBytes)
{
    DocState fresh(std::make_shared<PDFFile>(pdf::Document::openData(PdfBuilder().addNumberedPages(1).build())));
    ASSERT_FALSE(fresh.file()->originalSha256());
    cancelSave = true;
    SigningRecord::add(fresh);
    waitForRecord(fresh);
    const auto requests = recordRequests();
    ASSERT_FALSE(requests.empty());
    // The writer gives each write a file identifier of its own, so the bytes hashed can't be
    // made again here: the fingerprint is of a complete PDF of the document, not of nothing.
    const QString sent = QString::fromStdString(body(requests[0])["originalSha256"]);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(sent).hasMatch());
    EXPECT_NE(sent, hex(QByteArray()));
}

// ---- the page

QByteArray pageBytes(const std::optional<pdf::Page>& page)
{
    return page ? pdf::writeToBytes(page->document()) : QByteArray();
}

// The words on the line whose box has its bottom at `y` (within 4 points), left to right.
QStringList wordsOnRow(const QList<fixtures::PdfWord>& words, double y)
{
    QStringList row;
    for (const fixtures::PdfWord& w : words)
        if (w.y0 > y - 1 && w.y0 < y + 5)
            row << w.text;
    return row;
}

const fixtures::PdfWord* findWord(const QList<fixtures::PdfWord>& words, const QString& text)
{
    for (const fixtures::PdfWord& w : words)
        if (w.text == text)
            return &w;
    return nullptr;
}

TEST(SigningRecordPage, RowsWithoutAnAddress)
{
    const QString longName = QStringLiteral("An agreement between several parties about a great many "
                                            "things that goes on and on and on.pdf");
    const QByteArray bytes = pageBytes(SigningRecord::drawPage(longName, 5, QString(), 3, fingerprint, std::nullopt));
    ASSERT_FALSE(bytes.isEmpty());
    EXPECT_EQ(fixtures::qpdfCheckFailure(bytes), QString());
    const QList<fixtures::PdfWord> words = fixtures::pdftotextWords(bytes);

    EXPECT_EQ(wordsOnRow(words, 720), (QStringList{"Signing", "record"}));
    // A long name stays one line from x 200, past the page's edge.
    const QStringList document = wordsOnRow(words, 684);
    ASSERT_GE(document.size(), 4);
    EXPECT_EQ(document.mid(0, 4), (QStringList{"Document", "An", "agreement", "between"}));
    EXPECT_NEAR(findWord(words, QStringLiteral("An"))->x0, 200, 1);
    for (const QString& word : {QStringLiteral("agreement"), QStringLiteral("parties"),
                                QStringLiteral("things"), QStringLiteral("goes")}) {
        const fixtures::PdfWord* w = findWord(words, word);
        ASSERT_TRUE(w) << word.toStdString();
        EXPECT_NEAR(w->y0, 684, 5) << word.toStdString() << " is on another line";
    }
    EXPECT_EQ(wordsOnRow(words, 664), (QStringList{"Pages", "5"}));
    EXPECT_EQ(wordsOnRow(words, 644), (QStringList{"Signed", "by", "-"}));
    EXPECT_EQ(wordsOnRow(words, 624).mid(0, 2), (QStringList{"Signed", "on"}));
    EXPECT_EQ(wordsOnRow(words, 604), (QStringList{"Marks", "placed", "3"}));
    EXPECT_EQ(wordsOnRow(words, 584), (QStringList{"Original", "SHA-256", fingerprint.left(32)}));
    EXPECT_EQ(wordsOnRow(words, 564), QStringList{fingerprint.mid(32)});
    const fixtures::PdfWord* value = findWord(words, fingerprint.mid(32));
    ASSERT_TRUE(value);
    EXPECT_NEAR(value->x0, 200, 1);
    // The explanation's first line starts just below 540, and nothing follows it.
    const fixtures::PdfWord* first = findWord(words, QStringLiteral("This"));
    ASSERT_TRUE(first);
    EXPECT_NEAR(first->x0, 56, 1);
    EXPECT_LT(first->y1, 541);
    EXPECT_GT(first->y1, 530);
    EXPECT_FALSE(findWord(words, QStringLiteral("Scan")));
    EXPECT_FALSE(fixtures::QpdfObjects(bytes).dict(fixtures::QpdfObjects(bytes).pages().front()).contains("/Annots"));
}

TEST(SigningRecordPage, ValuesOutsideTheStandardEncodingStillRead)
{
    const QString signer = QStringLiteral("Łukasz Żółć 東京 Ωμέγα");
    const QByteArray bytes = pageBytes(SigningRecord::drawPage(QStringLiteral("a.pdf"), 1, signer, 0, fingerprint, std::nullopt));
    EXPECT_EQ(fixtures::qpdfCheckFailure(bytes), QString());
    EXPECT_TRUE(fixtures::pdftotext(bytes).contains(signer)) << fixtures::pdftotext(bytes).toStdString();
    EXPECT_TRUE(fixtures::pdftotext(bytes).contains(QStringLiteral("Signed by")));
}

TEST(SigningRecordPage, TheQRCodeOpensTheRecord)
{
    const QString address = QStringLiteral("https://records.example.com/check/rec-0123456789abcdef");
    const std::optional<pdf::Page> page =
        SigningRecord::drawPage(QStringLiteral("a.pdf"), 2, QStringLiteral("Ada"), 1, fingerprint, address);
    const QByteArray bytes = pageBytes(page);
    ASSERT_FALSE(bytes.isEmpty());
    EXPECT_EQ(fixtures::qpdfCheckFailure(bytes), QString());

    // The link covers exactly the 110-point square 24 points below the explanation.
    const QList<pdf::Annotation> links = pdf::annotations(*page);
    ASSERT_EQ(links.size(), 1);
    EXPECT_EQ(links[0].linkTarget().url, QUrl(address));
    const QRectF square = links[0].bounds();
    EXPECT_NEAR(square.left(), 56, 0.01);
    EXPECT_NEAR(square.width(), 110, 0.01);
    EXPECT_NEAR(square.height(), 110, 0.01);
    const QList<fixtures::PdfWord> words = fixtures::pdftotextWords(bytes);
    const fixtures::PdfWord* scan = findWord(words, QStringLiteral("Scan"));
    ASSERT_TRUE(scan);
    EXPECT_NEAR(scan->x0, 184, 1);
    // The heading's box sits 30 points under the square's top.
    EXPECT_NEAR(scan->y0, square.bottom() - 30, 3);
    ASSERT_TRUE(findWord(words, address));
    EXPECT_NEAR(findWord(words, address)->x0, 184, 1);

    // The picture: one image, drawn pixel for pixel.
    const QByteArray qdf = fixtures::qpdfQdf(bytes);
    EXPECT_TRUE(qdf.contains("/Interpolate false"));
    EXPECT_TRUE(qdf.contains("110 0 0 110 56 "));

    // Read back by an independent decoder from the page as a reader draws it.
    const QString png = scratch(QStringLiteral("record"));
    QProcess render;
    render.start(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("150"),
                                              QStringLiteral("-png"), QStringLiteral("-singlefile"),
                                              fixtures::writeScratch(bytes), png});
    ASSERT_TRUE(render.waitForFinished(30000));
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), png + QStringLiteral(".png")});
    ASSERT_TRUE(zbar.waitForFinished(30000));
    EXPECT_EQ(QString::fromUtf8(zbar.readAllStandardOutput()).trimmed(), address);
}

TEST(SigningRecordPage, QRImageIsMadeAtLevelMWithABorder)
{
    const QImage image = SigningRecord::qrImage(QStringLiteral("https://example.com/r/1"));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), image.height());
    EXPECT_EQ(image.width() % 12, 0);
    // Version 2 at level M holds this address: 25 modules and a module of white each side.
    EXPECT_EQ(image.width(), (25 + 2) * 12);
    for (int i = 0; i < image.width(); ++i) {
        EXPECT_EQ(qGray(image.pixel(i, 5)), 255);
        EXPECT_EQ(qGray(image.pixel(5, i)), 255);
    }
    EXPECT_EQ(qGray(image.pixel(12, 12)), 0) << "the finder pattern's corner";
    // An address no code can hold leaves the QR block out.
    EXPECT_TRUE(SigningRecord::qrImage(QString(4000, u'x')).isNull());
}

} // namespace
} // namespace parvel
