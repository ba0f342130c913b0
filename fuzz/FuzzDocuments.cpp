/*
 * Builds in memory the PDFs that the fuzz targets start from. One hand-made page, rich in fonts,
 * shapes and form fields, is joined with a plain numbered page to make the engine's fixed
 * document. The seed list puts that document first and adds smaller ones for what it lacks, such
 * as a rotated and cropped page, an outline, a half-transparent picture and raw drawing operators.
 */
#include "FuzzDocuments.h"

#include "fixtures/PdfBuilder.h"

namespace parvel::fuzz {

using namespace parvel::fixtures;

namespace {

PageSpec richPage()
{
    PageSpec page;
    page.texts = {
        {72, 720, "The quick brown fox jumps", 14, Font::Helvetica},
        {72, 700, "over the lazy dog. Second line", 14, Font::Helvetica},
        {72, 650, "Bold heading", 18, Font::HelveticaBold},
        {72, 620, "Serif words in Times", 12, Font::TimesRoman},
        {72, 590, "Embedded DejaVu text", 12, Font::DejaVuSans},
        {72, 560, "Subset bold", 12, Font::DejaVuSansBoldSubset},
        {300, 400, "Turned", 12, Font::Helvetica, 0.2, 0.4, 0.6, 30},
    };
    page.images = {Image{}};
    page.rects = {Rect{{400, 600, 500, 650}, 1, 0, 0}};
    page.lines = {Line{50, 50, 500, 50, 2}};
    Form form;
    form.x = 300;
    form.y = 200;
    form.texts = {{10, 10, "Inside a form", 10, Font::TimesRoman}};
    page.forms = {form};
    page.annotations = {Annotation::textField({72, 100, 200, 120}, "name", "Ada"),
                        Annotation::checkBox({220, 100, 240, 120}, "agree", true),
                        Annotation::square({400, 100, 450, 150}, "note")};
    return page;
}

} // namespace

QByteArray engineDocument()
{
    PdfBuilder builder;
    builder.addPage(richPage());
    // Gives the document a page with index 1, which the "blocks" and "scanText" seeds of
    // fuzz_seeds.cpp name.
    builder.addNumberedPages(1);
    return builder.build();
}

QList<QByteArray> seedDocuments()
{
    QList<QByteArray> out;
    out.append(engineDocument());
    out.append(PdfBuilder().addNumberedPages(3).build());
    {
        PdfBuilder b;
        PageSpec p;
        p.mediaBox = {0, 0, 300, 200};
        // The crop box cuts 10 units from each side of the 300 by 200 page, leaving 280 by 180,
        // which the quarter turn shows as 180 by 280.
        p.cropBox = Box{10, 10, 290, 190};
        p.rotate = 90;
        p.texts = {{20, 100, "Rotated page", 12}};
        p.annotations = {Annotation::link({20, 20, 80, 40}, 1),
                         Annotation::radioGroup("pick", {{100, 20, 110, 30}, {120, 20, 130, 30}}),
                         Annotation::dropDown({150, 20, 250, 40}, "menu", {"a", "b"}, "b")};
        b.addPage(p);
        b.addNumberedPages(1);
        b.setOutline({{"First", 0, 792, {{"Child", 1, 792, {}}}}});
        b.setTitle("Seed");
        out.append(b.build());
    }
    {
        PageSpec p;
        Image img;
        img.pixelWidth = 4;
        img.pixelHeight = 4;
        // One byte for each pixel, 4 × 4 = 16; 0x80 is 128 of 255, about half opaque.
        img.alpha = std::string(16, '\x80');
        p.images = {img};
        p.content =
            "q 1 0 0 RG 5 w 10 10 m 200 200 l S Q BT /F1 20 Tf 3 Tr 50 50 Td (hidden) Tj ET";
        out.append(PdfBuilder().addPage(p).build());
    }
    return out;
}

} // namespace parvel::fuzz
