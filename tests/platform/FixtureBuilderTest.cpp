// The fixture builder writes PDFs without our PDF layer; these checks prove with independent
// tools that what it writes is sound, so later tests can trust it.
#include "fixtures/PdfBuilder.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace parvel::fixtures;
using parvel::test::runTool;

TEST(FixtureBuilder, WritesValidPdfWithTextInBothFonts)
{
    PageSpec page;
    // The media box does not start at 0, 0 and the crop box lies 10 units inside it on each side,
    // so the page also covers boxes with an offset, along with a rotation.
    page.mediaBox = {10, 20, 400, 500};
    page.cropBox = Box{20, 30, 390, 490};
    page.rotate = 90;
    page.texts.push_back({50, 400, "Base fourteen Café", 12, Font::Helvetica});
    page.texts.push_back({50, 300, "Embedded TrueType", 14, Font::DejaVuSans});
    page.images.push_back({});
    const QString path = PdfBuilder::tempPath("fixture.pdf");
    PdfBuilder().addPage(page).addNumberedPages(2).setTitle("Fixture").setOutline(
        {{"Chapter", 0, 400, {{"Section", 1, 700, {}}}}}).writeTo(path);

    QByteArray out;
    EXPECT_EQ(runTool("qpdf", {"--check", path}, &out), 0) << out.constData();
    ASSERT_EQ(runTool("pdftotext", {"-layout", path, "-"}, &out), 0);
    EXPECT_TRUE(out.contains("Base fourteen Café"));
    EXPECT_TRUE(out.contains("Embedded TrueType"));
    // The hand-made page comes first, so the two numbered pages must be labelled by their place in
    // the document, as 2 and 3.
    EXPECT_TRUE(out.contains("Page 3"));
}

TEST(FixtureBuilder, EncryptsWithAPassword)
{
    const QString path = PdfBuilder::tempPath("locked.pdf");
    PdfBuilder().addNumberedPages(1).writeTo(path, Encryption{"secret", "owner"});
    QByteArray out;
    // Without this check, a builder that ignored the password could still pass the test, since the
    // text would come out either way.
    EXPECT_NE(runTool("pdftotext", {path, "-"}, &out), 0);
    ASSERT_EQ(runTool("pdftotext", {"-upw", "secret", path, "-"}, &out), 0);
    EXPECT_TRUE(out.contains("Page 1"));
}
