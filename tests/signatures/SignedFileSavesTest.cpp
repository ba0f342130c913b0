// A signed PDF keeps its signatures through edits, saves and a second signature: the changes are
// appended to the file's own bytes, and pdfsig finds every earlier signature valid.
//
// Fixture: two numbered pages signed by "Ada Signer" (the test identity) with a visible
// signature at the bottom of page 1, made through the same preparation and CMS code the sheet
// uses. The redaction case signs a page carrying the word "SECRET42" the same way.

#include "TestIdentities.h"

#include "document/DocState.h"
#include "document/DocumentController.h"
#include "document/SignedSaves.h"
#include "fixtures/MemoryKeychain.h"
#include "fixtures/PdfBuilder.h"
#include "fixtures/PdfTools.h"
#include "pdf/Annotation.h"
#include "pdf/IncrementalUpdate.h"
#include "pdf/SignaturePlaceholder.h"
#include "pdf/TextEngineDocument.h"
#include "platform/Keychain.h"
#include "platform/Settings.h"
#include "signatures/CertificateSignSheet.h"
#include "signatures/DigitalSignature.h"
#include "support/TestEnvironment.h"
#include "textengine/AwaitTask.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

using namespace parvel;
using namespace parvel::test;

namespace {

QByteArray signedOnce(const QByteArray& plain = fixtures::PdfBuilder().addNumberedPages(2).build())
{
    pdf::SignatureRequest request;
    request.page = 0;
    request.rect = QRectF(72, 72, 200, 50);
    request.name = QStringLiteral("Ada Signer");
    request.signingTime = QDateTime::currentDateTimeUtc();
    const QByteArray prepared =
        pdf::prepareSignature(pdf::TextEngineDocument::openData(plain), request);
    const auto identity =
        DigitalSignature::importP12(testIdentities().rsaP12, QStringLiteral("secret"));
    return DigitalSignature::fillSignature(prepared, *identity);
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString writeFile(const QString& name, const QByteArray& bytes)
{
    const QString dir = homeDir() + QStringLiteral("/signed-saves");
    QDir().mkpath(dir);
    const QString path = dir + u'/' + name;
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

void addNote(PDFFile& file, const QString& text)
{
    pdf::Annotation note = pdf::addAnnotation(file.pdf().page(1), pdf::AnnotationType::Square,
                                              QRectF(100, 300, 120, 60));
    note.setContents(text);
}

// Whether the signing sheet warns, before anything is written, that the earlier signatures
// won't hold in the signed copy.
bool sheetWarnsOfLostSignatures(DocState& state)
{
    CertificateSignSheet sheet(state, QStringLiteral("warned"));
    for (const QLabel* label : sheet.findChildren<QLabel*>())
        if (label->text().contains(QStringLiteral("will no longer be valid")))
            return label->isVisibleTo(&sheet);
    return false;
}

} // namespace

TEST(SignedFileSaves, EditsAreAppendedAndEverySignatureStaysValid)
{
    const QByteArray original = signedOnce();
    ASSERT_TRUE(pdfsigReport(original).contains("Signature is Valid."));
    const QString path = writeFile(QStringLiteral("edited.pdf"), original);

    std::shared_ptr<PDFFile> file = PDFFile::readFile(path);
    EXPECT_TRUE(pdf::hasSignatures(file->pdf()));
    EXPECT_TRUE(canSaveInPlace(*file));
    // Saved twice in place: each save is the file as it was opened plus the changes.
    for (const QString& text : {QStringLiteral("first"), QStringLiteral("second")}) {
        addNote(*file, text);
        file->save(path);
        const QByteArray saved = readAll(path);
        EXPECT_TRUE(saved.startsWith(original)) << text.toStdString();
        const QString check = fixtures::qpdfCheckFailure(path);
        EXPECT_TRUE(check.isEmpty()) << check.toStdString();
        const QString report = pdfsigReport(saved);
        EXPECT_TRUE(report.contains("Signature is Valid.")) << report.toStdString();
    }
    // The edits are there for a reader.
    std::shared_ptr<PDFFile> reopened = PDFFile::readFile(path);
    EXPECT_EQ(pdf::annotations(reopened->pdf().page(1)).size(), 2);
}

TEST(SignedFileSaves, ASecondSignatureKeepsTheFirstValid)
{
    setKeychainBackend(std::make_unique<MemoryKeychain>());
    const QString path = writeFile(QStringLiteral("twice.pdf"), signedOnce());
    DocState state(PDFFile::readFile(path));
    // An unsaved edit goes along with the new signature, appended after the first one's bytes.
    addNote(*state.file(), QStringLiteral("before signing"));
    EXPECT_FALSE(sheetWarnsOfLostSignatures(state));

    CertificateSignSheet sheet(state, QStringLiteral("twice"));
    const QString out = writeFile(QStringLiteral("twice (signed).pdf"), {});
    CertificateSignSheet::Hooks hooks;
    hooks.askSavePath = [out](QWidget*, const QString&) { return out; };
    sheet.setHooks(hooks);
    sheet.show();
    sheet.chooseP12File(testIdentities().ecP12);
    for (QLineEdit* f : sheet.findChildren<QLineEdit*>())
        if (f->placeholderText() == QStringLiteral("Its password"))
            f->setText(QStringLiteral("secret"));
    QSignalSpy finished(&sheet, &CertificateSignSheet::signingFinished);
    for (QPushButton* b : sheet.findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Sign and Save As…"))
            b->click();
    ASSERT_TRUE(!finished.isEmpty() || finished.wait(20000));
    ASSERT_EQ(sheet.error(), std::nullopt);

    const QByteArray twice = readAll(out);
    EXPECT_TRUE(twice.startsWith(readAll(path)));
    const QString report = pdfsigReport(twice);
    EXPECT_TRUE(report.contains("Signature #2")) << report.toStdString();
    EXPECT_EQ(report.count("Signature is Valid."), 2) << report.toStdString();
    EXPECT_FALSE(report.contains("Digest Mismatch")) << report.toStdString();
}

TEST(SignedFileSaves, ASignedFileThatCantTakeAnUpdateIsNeverRewrittenOverItself)
{
    // A damaged cross-reference offset: MuPDF repairs the file to read it, and a repaired file
    // can't take an update.
    QByteArray damaged = signedOnce();
    const qsizetype at = damaged.lastIndexOf("startxref");
    damaged.replace(at, 9, "startxraf");
    const QString path = writeFile(QStringLiteral("damaged.pdf"), damaged);

    Settings settings(homeDir() + QStringLiteral("/signed-saves/settings.json"));
    DocumentController controller(&settings);
    QStringList asked;
    const QString copy = writeFile(QStringLiteral("damaged copy.pdf"), {});
    QFile::remove(copy);
    controller.setSaveLocationProvider([&](OpenDocument& d) -> std::optional<QString> {
        asked << d.displayName();
        return copy;
    });
    QSignalSpy failed(&controller, &DocumentController::failed);
    OpenDocument* document = controller.open(path);
    ASSERT_TRUE(document);
    ASSERT_TRUE(pdf::hasSignatures(document->file()->pdf()));
    EXPECT_FALSE(canSaveInPlace(*document->file()));
    EXPECT_TRUE(DocumentController::autosaveWaitsForPerson(*document));
    addNote(*document->file(), QStringLiteral("kept in a copy"));
    document->setChangeCount(1);

    // No autosave over it; a save says why and offers a copy, which gets the changes.
    EXPECT_FALSE(controller.autosave(document));
    EXPECT_TRUE(controller.save(document));
    ASSERT_EQ(failed.size(), 1);
    EXPECT_TRUE(failed.first().first().toString().contains("Save As")) << failed.first().first().toString().toStdString();
    EXPECT_EQ(asked, QStringList{QStringLiteral("damaged.pdf")});
    EXPECT_EQ(readAll(path), damaged);
    EXPECT_EQ(pdf::annotations(PDFFile::readFile(copy)->pdf().page(1)).size(), 1);
}

// What each revision of a file holds: the bytes up to each end-of-file marker, every stream of
// that revision uncompressed by qpdf.
static QList<QByteArray> revisions(const QByteArray& bytes)
{
    QList<QByteArray> found;
    for (qsizetype at = bytes.indexOf("%%EOF"); at >= 0; at = bytes.indexOf("%%EOF", at + 1))
        found << bytes.left(at + 5);
    return found;
}

TEST(SignedFileSaves, ARedactedSignedFileIsWrittenWholeOnceThePersonAgrees)
{
    fixtures::PageSpec page;
    page.texts.push_back({.x = 72, .y = 720, .text = "Account SECRET42 belongs here"});
    page.texts.push_back({.x = 72, .y = 600, .text = "This line stays"});
    const QByteArray original =
        signedOnce(fixtures::PdfBuilder().addPage(page).addNumberedPages(1).build());
    ASSERT_TRUE(fixtures::qpdfQdf(original).contains("SECRET42"));
    const QString path = writeFile(QStringLiteral("redacted.pdf"), original);

    Settings settings(homeDir() + QStringLiteral("/signed-saves/redacted-settings.json"));
    DocumentController controller(&settings);
    QStringList asked;
    bool agree = false;
    controller.setSignatureLossConfirm([&](OpenDocument& d, const QString&) {
        asked << d.displayName();
        return agree;
    });
    OpenDocument* document = controller.open(path);
    ASSERT_TRUE(document);
    DocState state(document->file());
    UndoManager undo;
    state.setUndo(&undo);
    state.setRedactQuery(QStringLiteral("SECRET42"));
    state.markRedactionMatches();
    ASSERT_FALSE(state.redactions().isEmpty());
    waitOrThrow(state.applyRedactions());
    ASSERT_TRUE(state.redactions().isEmpty()) << state.editMessage().value_or("").toStdString();
    document->setChangeCount(undo.changeCount());
    EXPECT_TRUE(saveBreaksSignatures(*document->file()));
    EXPECT_TRUE(sheetWarnsOfLostSignatures(state));
    EXPECT_TRUE(DocumentController::autosaveWaitsForPerson(*document));

    // Cancelled, and never by the autosave: the file stays as it was.
    EXPECT_FALSE(controller.autosave(document));
    EXPECT_FALSE(controller.save(document));
    EXPECT_EQ(asked, QStringList{QStringLiteral("redacted.pdf")});
    EXPECT_EQ(readAll(path), original);
    EXPECT_TRUE(document->isDocumentEdited());

    // Agreed: written whole, with the word in no revision; later saves don't ask again.
    agree = true;
    ASSERT_TRUE(controller.save(document));
    EXPECT_FALSE(DocumentController::autosaveWaitsForPerson(*document));
    addNote(*document->file(), QStringLiteral("after"));
    document->setChangeCount(undo.changeCount() + 1);
    ASSERT_TRUE(controller.save(document));
    EXPECT_EQ(asked.size(), 2);
    const QByteArray saved = readAll(path);
    EXPECT_FALSE(saved.startsWith(original.left(original.lastIndexOf("%%EOF"))));
    const QString check = fixtures::qpdfCheckFailure(path);
    EXPECT_TRUE(check.isEmpty()) << check.toStdString();
    const QList<QByteArray> kept = revisions(saved);
    ASSERT_FALSE(kept.isEmpty());
    for (const QByteArray& revision : kept) {
        EXPECT_FALSE(revision.contains("SECRET42"));
        EXPECT_FALSE(fixtures::qpdfQdf(revision).contains("SECRET42"));
    }
    const QString text = fixtures::pdftotext(saved);
    EXPECT_TRUE(text.contains("This line stays")) << text.toStdString();
    EXPECT_FALSE(text.contains("SECRET42"));
    // What the person was told: the signature no longer holds.
    EXPECT_FALSE(pdfsigReport(saved).contains("Signature is Valid."));
}
