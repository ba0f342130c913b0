// Templates: saving the open document as one (twice, untitled, with the person's answer before
// a replacement), the listing's order and what it leaves out, and opening a copy.
//
// Fixtures: numbered-page PDFs written under the test's private home.

#include "document/DocState.h"
#include "document/PDFFile.h"
#include "fixtures/PdfBuilder.h"
#include "support/TestEnvironment.h"
#include "utilities/Templates.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace parvel;
using fixtures::PdfBuilder;

namespace {

std::shared_ptr<PDFFile> pages(int count)
{
    return std::make_shared<PDFFile>(pdf::Document::openData(PdfBuilder().addNumberedPages(count).build()));
}

int pageCountOf(const QString& path)
{
    return pdf::Document::open(path).pageCount();
}

QStringList listedNames()
{
    QStringList names;
    for (const QUrl& url : Templates::listTemplates())
        names << QFileInfo(url.toLocalFile()).fileName();
    return names;
}

// The templates folder is the process's own: each test that reads it starts it empty.
void emptyTemplatesFolder()
{
    QDir(Templates::templatesFolder()).removeRecursively();
}

const Templates::ConfirmReplace agree = [](const QString&) { return true; };

TEST(Templates, SavingTwiceReplacesTheFirstOnceThePersonAgrees)
{
    emptyTemplatesFolder();
    DocState state(pages(2));
    state.setFileURL(QUrl::fromLocalFile(test::homeDir() + QStringLiteral("/Invoice.pdf")));
    QStringList asked;
    const auto answer = [&asked](bool yes) {
        return [&asked, yes](const QString& name) {
            asked << name;
            return yes;
        };
    };
    ASSERT_TRUE(Templates::saveAsTemplate(state, answer(false)));
    EXPECT_TRUE(asked.isEmpty()); // nothing to replace yet
    EXPECT_EQ(state.editMessage(),
              QStringLiteral("Saved as a template: start a new document from it with the + tab."));
    const QString path = Templates::templatesFolder() + QStringLiteral("/Invoice.pdf");
    EXPECT_EQ(pageCountOf(path), 2);

    // The document changes; the person keeps the old template, then agrees to replace it.
    state.insertBlankPage(2);
    state.setEditMessage(std::nullopt);
    EXPECT_FALSE(Templates::saveAsTemplate(state, answer(false)));
    EXPECT_EQ(asked, QStringList{"Invoice"});
    EXPECT_EQ(pageCountOf(path), 2);
    EXPECT_FALSE(state.editMessage());
    EXPECT_TRUE(Templates::saveAsTemplate(state, answer(true)));
    EXPECT_EQ(pageCountOf(path), 3); // unsaved edits included
    EXPECT_EQ(listedNames(), QStringList{"Invoice.pdf"});
    // Written by a rename: no scratch file is left beside it.
    EXPECT_EQ(QDir(Templates::templatesFolder()).entryList(QDir::Files | QDir::Hidden),
              QStringList{"Invoice.pdf"});
}

TEST(Templates, AnUntitledDocumentIsSavedAsTemplate)
{
    emptyTemplatesFolder();
    DocState first(pages(1));
    ASSERT_TRUE(Templates::saveAsTemplate(first, agree));
    DocState second(pages(4));
    ASSERT_TRUE(Templates::saveAsTemplate(second, agree));
    EXPECT_EQ(listedNames(), QStringList{"Template.pdf"});
    EXPECT_EQ(pageCountOf(Templates::templatesFolder() + QStringLiteral("/Template.pdf")), 4);
}

TEST(Templates, ListedByCodePointWithOnlyLowerCasePdfExtensions)
{
    emptyTemplatesFolder();
    const QString folder = Templates::templatesFolder();
    for (const char* name : {"b.pdf", "a.pdf", "A.pdf", "Z.PDF", "notes.txt", ".hidden.pdf",
                             "\xf0\x9f\x93\x84.pdf", "\xef\xbd\x81.pdf"}) {
        QFile file(folder + u'/' + QString::fromUtf8(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // U+FF41 comes before U+1F4C4 by code point, though not by UTF-16 unit.
    EXPECT_EQ(listedNames(), (QStringList{".hidden.pdf", "A.pdf", "a.pdf", "b.pdf",
                                          QString::fromUtf8("\xef\xbd\x81.pdf"),
                                          QString::fromUtf8("\xf0\x9f\x93\x84.pdf")}));
}

TEST(Templates, ACopyOpensUnderTheTemplatesName)
{
    QStringList opened;
    Templates::setCopyOpener([&opened](const QString& path, const QString& name) {
        opened << QFileInfo(path).fileName() + u'|' + name;
    });
    Templates::openTemplateCopy(QUrl::fromLocalFile(Templates::templatesFolder() + "/Offer 2.pdf"));
    EXPECT_EQ(opened, QStringList{"Offer 2.pdf|Offer 2"});
    Templates::setCopyOpener({});
}

} // namespace
