// Protected and unlocked copies, judged by qpdf: its --show-encryption report (method, which
// password was given, the permissions) and --check with and without a password.
//
// Fixtures: small PDFs from PdfBuilder; protected sources are encrypted by qpdf itself, so the
// unlocking side reads files our own writer did not make.

#include "document/DocState.h"
#include "document/PDFFile.h"
#include "fixtures/PdfBuilder.h"
#include "fixtures/PdfTools.h"
#include "pdf/Encryption.h"
#include "support/LayoutProbe.h"
#include "support/TestEnvironment.h"
#include "utilities/ProtectSheet.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>

using namespace parvel;
using fixtures::PdfBuilder;

namespace {

// The tests fill in a ProtectSheet, call its save methods directly and then examine the written
// file with qpdf. Hooks stand in for the save panel and the reveal step, so a test chooses the
// target path and can see whether the sheet got as far as asking or revealing. The sheet works in
// one of two modes, protecting a plain document or unlocking an encrypted one, and the tests
// assert the mode before relying on it where it matters. This helper joins qpdf's output and error
// streams into one text, so a search finds a line whichever stream carried it.
QString qpdf(const QStringList& arguments)
{
    QProcess p;
    p.start(QStringLiteral("qpdf"), arguments);
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
}

// An empty password adds no option at all, so the report is what a reader without a password would
// get.
QString showEncryption(const QString& path, const QString& password = {})
{
    QStringList arguments{QStringLiteral("--show-encryption")};
    if (!password.isEmpty())
        arguments << QStringLiteral("--password=") + password;
    return qpdf(arguments << path);
}

class Protect : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The test's name goes into the folder's name, so tests don't meet each other's files.
        const QString name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        dir = test::homeDir() + QStringLiteral("/protect-") + name;
        // Files left by an earlier run must go first: several tests check that a refused save left
        // no file, and an old one would make them fail.
        QDir(dir).removeRecursively();
        QDir().mkpath(dir);
    }

    // A sheet that saves to `target` (when set) and records what it reveals.
    std::unique_ptr<ProtectSheet> sheetFor(DocState& state, const QString& target)
    {
        auto sheet = std::make_unique<ProtectSheet>(state);
        ProtectSheet::Hooks hooks;
        // The target is captured by value, but the fixture by pointer, so a sheet must not outlive
        // its test. An empty target is what a cancelled panel returns. The parameter hides the
        // member of the same name, hence this-> in the assignment.
        hooks.askSavePath = [this, target](QWidget*, const QString& suggested) {
            this->suggested = suggested;
            return target;
        };
        hooks.reveal = [this](const QString& path) { revealed << path; };
        sheet->setHooks(std::move(hooks));
        return sheet;
    }

    QString dir;
    // Stays empty until a sheet asks for a path, so it also shows whether the asking was reached.
    QString suggested;
    QStringList revealed;
};

} // namespace

TEST_F(Protect, ACopyCarriesAES256AndThePermissionsChosen)
{
    struct Case {
        bool print, copy;
        unsigned bits;
        const char* printLine;
        const char* copyLine;
    };
    // In these rows printing adds 4 and 2048, copying adds 16, and 256 and 512 are in all four.
    // Print without copy is therefore 4 + 256 + 512 + 2048 = 2820, and neither is 768.
    const Case cases[] = {
        {true, false, 4 | 256 | 512 | 2048, "print high resolution: allowed", "extract for any purpose: not allowed"},
        {false, false, 256 | 512, "print low resolution: not allowed", "extract for any purpose: not allowed"},
        {true, true, 4 | 16 | 256 | 512 | 2048, "print high resolution: allowed", "extract for any purpose: allowed"},
        {false, true, 16 | 256 | 512, "print high resolution: not allowed", "extract for any purpose: allowed"},
    };
    DocState state(std::make_shared<PDFFile>(pdf::Document::openData(PdfBuilder().addNumberedPages(2).build())));
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("print %1 copy %2").arg(c.print).arg(c.copy).toStdString());
        EXPECT_EQ(ProtectSheet::permissionsFor(c.print, c.copy), c.bits);
        // Both choices go into the name, so the four cases write four files and none reads
        // another's result.
        const QString target = dir + QStringLiteral("/copy-%1%2.pdf").arg(c.print).arg(c.copy);
        auto sheet = sheetFor(state, target);
        // The four sheets share one document. If a save encrypted that document instead of a copy,
        // the next sheet would come up in unlocking mode and stop the test here.
        ASSERT_FALSE(sheet->unlocking());
        sheet->openField()->setText(QStringLiteral("open sesame"));
        sheet->printBox()->setChecked(c.print);
        sheet->copyBox()->setChecked(c.copy);
        sheet->saveProtected();
        EXPECT_EQ(sheet->result(), QDialog::Accepted);
        // The list grows over the cases, so the last entry is the one this save added.
        EXPECT_EQ(revealed.last(), target);

        const QString report = showEncryption(target, QStringLiteral("open sesame"));
        // Revision 6 together with AESv3 is how a PDF states AES-256.
        EXPECT_TRUE(report.contains(QLatin1String("R = 6"))) << report.toStdString();
        EXPECT_TRUE(report.contains(QLatin1String("AESv3"))) << report.toStdString();
        EXPECT_TRUE(report.contains(QLatin1String("Supplied password is user password")));
        EXPECT_TRUE(report.contains(QLatin1String(c.printLine))) << report.toStdString();
        EXPECT_TRUE(report.contains(QLatin1String(c.copyLine))) << report.toStdString();
        // These four permissions don't depend on the two boxes, so the expected lines are the same
        // in every case.
        EXPECT_TRUE(report.contains(QLatin1String("modify forms: allowed")));
        EXPECT_TRUE(report.contains(QLatin1String("extract for accessibility: allowed")));
        EXPECT_TRUE(report.contains(QLatin1String("modify document assembly: not allowed")));
        EXPECT_TRUE(report.contains(QLatin1String("modify annotations: not allowed")));
        // The password opens it, and nothing else does.
        EXPECT_TRUE(fixtures::qpdfCheckFailure(target, QStringLiteral("open sesame")).isEmpty());
        // The helper returns qpdf's complaint, so a non-empty text means that the file could not
        // be checked without the password.
        EXPECT_FALSE(fixtures::qpdfCheckFailure(target).isEmpty());
    }
    // The document itself stays as it was.
    EXPECT_FALSE(pdf::isEncrypted(state.pdf()));
}

TEST_F(Protect, TheOwnerPasswordAloneRestrictsWithoutLocking)
{
    DocState state(std::make_shared<PDFFile>(pdf::Document::openData(PdfBuilder().addNumberedPages(1).build())));
    const QString target = dir + QStringLiteral("/owner.pdf");
    auto sheet = sheetFor(state, target);
    sheet->ownerField()->setText(QStringLiteral("boss"));
    sheet->saveProtected();
    EXPECT_TRUE(fixtures::qpdfCheckFailure(target).isEmpty()); // opens without a password
    EXPECT_TRUE(showEncryption(target, QStringLiteral("boss"))
                    .contains(QLatin1String("Supplied password is owner password")));
    // The copy box was left alone, so this also fixes the sheet's starting choice: copying is off
    // unless ticked.
    EXPECT_TRUE(showEncryption(target).contains(QLatin1String("extract for any purpose: not allowed")));
}

// The owner field stays empty here, and the save must still go through.
TEST_F(Protect, AnOpenPasswordAloneGetsAnOwnerPasswordNobodyKnows)
{
    DocState state(std::make_shared<PDFFile>(pdf::Document::openData(PdfBuilder().addNumberedPages(1).build())));
    const QString target = dir + QStringLiteral("/open.pdf");
    auto sheet = sheetFor(state, target);
    sheet->openField()->setText(QStringLiteral("user"));
    sheet->saveProtected();
    // The open password is not the owner's: it can't lift the restrictions.
    EXPECT_TRUE(showEncryption(target, QStringLiteral("user"))
                    .contains(QLatin1String("Supplied password is user password")));
}

TEST_F(Protect, TheSheetRefusesWhatItCannotSave)
{
    DocState state(std::make_shared<PDFFile>(pdf::Document::openData(PdfBuilder().addNumberedPages(1).build())));
    {
        auto sheet = sheetFor(state, dir + QStringLiteral("/never.pdf"));
        // Either password is enough to enable the button; the next lines fill in just the owner's.
        EXPECT_FALSE(sheet->mainButton()->isEnabled()); // both fields empty
        sheet->ownerField()->setText(QStringLiteral("x"));
        EXPECT_TRUE(sheet->mainButton()->isEnabled());
        // No default button: Return in a field saves nothing.
        sheet->show();
        QTest::keyClick(sheet->ownerField(), Qt::Key_Return);
        EXPECT_TRUE(revealed.isEmpty());
        // These are 128 characters of one byte each, one more than the 127 UTF-8 bytes a revision
        // 6 password can have. The sheet must refuse it rather than save with a shortened
        // password.
        sheet->ownerField()->setText(QString(128, u'a'));
        sheet->saveProtected();
        EXPECT_FALSE(sheet->error().isEmpty());
        EXPECT_EQ(test::clippedTexts(sheet.get()), QStringList()); // the message shows whole
        EXPECT_FALSE(QFile::exists(dir + QStringLiteral("/never.pdf")));
        // This check has to come in the first block, because the later ones do reach the panel and
        // set the suggestion.
        EXPECT_TRUE(suggested.isEmpty()); // refused before asking where
    }
    {
        // A folder that isn't there: the sheet says so and keeps what was typed.
        auto sheet = sheetFor(state, dir + QStringLiteral("/missing/copy.pdf"));
        sheet->openField()->setText(QStringLiteral("pw"));
        sheet->saveProtected();
        EXPECT_EQ(sheet->error(), QStringLiteral("The file couldn't be written."));
        EXPECT_EQ(sheet->openField()->text(), QStringLiteral("pw"));
        // The sheet isn't accepted, so the user can try again from the same fields.
        EXPECT_NE(sheet->result(), QDialog::Accepted);
    }
    {
        // Cancelling the save panel writes nothing and keeps the sheet.
        auto sheet = sheetFor(state, QString());
        sheet->openField()->setText(QStringLiteral("pw"));
        sheet->saveProtected();
        // Cancelling is a choice and not a failure, so no message appears.
        EXPECT_TRUE(sheet->error().isEmpty());
        EXPECT_TRUE(revealed.isEmpty());
    }
}

TEST_F(Protect, TheProposedNameKeepsAllButTheLastExtension)
{
    // A document without a file has no name to build on, so the proposal falls back to "Document".
    DocState untitled(std::make_shared<PDFFile>(pdf::Document::openData(PdfBuilder().addNumberedPages(1).build())));
    EXPECT_TRUE(ProtectSheet::suggestedPath(untitled, QStringLiteral("protected"))
                    .endsWith(QStringLiteral("/Document (protected).pdf")));
    // Only the final ".pdf" is dropped: "report.v2.pdf" becomes "report.v2 (unlocked).pdf", in the
    // same folder.
    const QString path = dir + QStringLiteral("/report.v2.pdf");
    PdfBuilder().addNumberedPages(1).writeTo(path);
    DocState saved(PDFFile::readFile(path));
    saved.setFileURL(QUrl::fromLocalFile(path));
    EXPECT_EQ(ProtectSheet::suggestedPath(saved, QStringLiteral("unlocked")),
              dir + QStringLiteral("/report.v2 (unlocked).pdf"));
}

TEST_F(Protect, AnUnlockedCopyNeedsThePasswordThatOpensIt)
{
    const QString source = dir + QStringLiteral("/locked.pdf");
    PdfBuilder().addNumberedPages(2).writeTo(source, fixtures::Encryption{"user", "owner"});
    // Opening the document with its password is not enough for the sheet: it asks again, and a
    // wrong answer is refused although the document is already open.
    DocState state(PDFFile::readFile(source, QStringLiteral("user")));
    state.setFileURL(QUrl::fromLocalFile(source));
    const QString target = dir + QStringLiteral("/locked (unlocked).pdf");
    auto sheet = sheetFor(state, target);
    ASSERT_TRUE(sheet->unlocking());
    sheet->currentField()->setText(QStringLiteral("wrong"));
    sheet->saveUnlocked();
    EXPECT_EQ(sheet->error(), QStringLiteral("That password didn't work."));
    EXPECT_FALSE(QFile::exists(target));
    // The same sheet is used again, so a failed attempt must leave it ready for the next one.
    sheet->currentField()->setText(QStringLiteral("user"));
    sheet->saveUnlocked();
    EXPECT_EQ(suggested, target);
    EXPECT_TRUE(showEncryption(target).contains(QLatin1String("File is not encrypted")));
    EXPECT_TRUE(fixtures::qpdfCheckFailure(target).isEmpty());
    // The text of the second page shows that the content was decrypted too, beyond the structure
    // that qpdf checks.
    EXPECT_TRUE(fixtures::pdftotext(target).contains(QLatin1String("Page 2")));
}

TEST_F(Protect, LiftingRestrictionsTakesTheOwnerPassword)
{
    const QString plain = dir + QStringLiteral("/plain.pdf");
    PdfBuilder().addNumberedPages(1).writeTo(plain);
    const QString source = dir + QStringLiteral("/restricted.pdf");
    // The arguments go by position: user password, owner password, key length, restrictions up to
    // the "--", then input and output. The user password is passed as an empty argument, because
    // leaving it out would shift the others.
    qpdf({QStringLiteral("--encrypt"), QString(), QStringLiteral("boss"), QStringLiteral("256"),
          QStringLiteral("--print=none"), QStringLiteral("--extract=n"), QStringLiteral("--"), plain,
          source});
    // The helper doesn't return qpdf's exit status, so the file's existence is the proof that the
    // encryption worked.
    ASSERT_TRUE(QFile::exists(source));
    DocState state(PDFFile::readFile(source)); // opens without asking
    const QString target = dir + QStringLiteral("/free.pdf");
    auto sheet = sheetFor(state, target);
    // No password was needed to read the file, yet the sheet unlocks: the mode follows from the
    // encryption, not from having been asked for a password.
    ASSERT_TRUE(sheet->unlocking());
    sheet->saveUnlocked(); // the empty password anybody has: it opens, and lifts nothing
    EXPECT_EQ(sheet->error(),
              QStringLiteral("That password opens the file but can't remove its protection. "
                             "Enter the owner password, the one that sets what readers may do."));
    EXPECT_FALSE(QFile::exists(target));
    // Three answers on one sheet give three outcomes: one opens without owner rights, one doesn't
    // open at all, and the owner's saves. The first two have different messages and write nothing.
    sheet->currentField()->setText(QStringLiteral("wrong"));
    sheet->saveUnlocked();
    EXPECT_EQ(sheet->error(), QStringLiteral("That password didn't work."));
    EXPECT_FALSE(QFile::exists(target));
    sheet->currentField()->setText(QStringLiteral("boss"));
    sheet->saveUnlocked();
    EXPECT_TRUE(showEncryption(target).contains(QLatin1String("File is not encrypted")));
}
