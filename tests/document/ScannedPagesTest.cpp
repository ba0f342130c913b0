/*
 * Checks which pages are taken for scans. The ones that are have a picture over the whole or half
 * the sheet and no text; the same picture with text on top, a small picture beside a word, or no
 * picture at all gives the opposite answer. Each case is built as a PDF of one page, opened from
 * memory and judged on its own.
 */
#include "document/ScannedPages.h"
#include "fixtures/PdfBuilder.h"
#include "pdf/Document.h"
#include "pdf/Page.h"

#include <gtest/gtest.h>

namespace parvel {
namespace {

using fixtures::PageSpec;

// A photograph of a page: one picture over the whole sheet.
fixtures::Image wholeSheet()
{
    fixtures::Image picture;
    picture.rect = {0, 0, 612, 792};
    picture.pixelWidth = 32;
    picture.pixelHeight = 40;
    return picture;
}

TEST(ScannedPages, OnlyAPictureOfAPageWithoutItsTextLooksScanned)
{
    PageSpec text;
    text.texts = {{72, 700, "A letter with a few lines of real text on it."}};
    PageSpec note;
    note.texts = {{72, 700, "Hello"}};
    PageSpec form;
    form.annotations = {fixtures::Annotation::textField({100, 600, 300, 624}, "name")};
    form.texts = {{72, 630, "Name:"}};
    PageSpec blank;
    PageSpec logo;
    logo.images = {fixtures::Image{}}; // a small picture at the top
    logo.texts = {{72, 700, "ACME"}};
    PageSpec scanned;
    scanned.images = {wholeSheet()};
    // Copied from the scanned page, so the added text is the one difference between the two
    // answers.
    PageSpec recognised = scanned;
    recognised.texts = {{72, 700, "The recognised words of the scanned letter."}};
    PageSpec halfPage;
    halfPage.images = {wholeSheet()};
    // The rectangle is given by two corners: from 396 up to 792 it is 396 points high, half the
    // sheet.
    halfPage.images[0].rect = {0, 396, 612, 792};

    const struct {
        const char* what;
        PageSpec page;
        bool scanned;
    } cases[] = {
        {"a page of text", text, false},
        {"a short note", note, false},
        {"a form", form, false},
        {"a blank new page", blank, false},
        {"a small logo above a word", logo, false},
        {"a picture of the whole page", scanned, true},
        {"a scan with its recognised text", recognised, false},
        {"a picture over half the page", halfPage, true},
    };
    for (const auto& c : cases) {
        const pdf::Document doc =
            pdf::Document::openData(fixtures::PdfBuilder().addPage(c.page).build());
        EXPECT_EQ(pageLooksScanned(doc.page(0)), c.scanned) << c.what;
    }
}

} // namespace
} // namespace parvel
