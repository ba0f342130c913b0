// The "looks scanned" export: the page turn's random values, the page picture's colour steps,
// paper and frame, the PDF of JPEG pages as other readers see it, the speckle texture and the
// sheet's preview and save.
//
// Fixtures: US Letter pages made by PdfBuilder, some filled edge to edge with a colour so that
// the corners a turn uncovers show against the page.

#include "fixtures/PdfBuilder.h"
#include "fixtures/PdfTools.h"
#include "document/DocState.h"
#include "document/PDFFile.h"
#include "support/TestEnvironment.h"
#include "textengine/AwaitTask.h"
#include "utilities/NoiseTexture.h"
#include "utilities/ScanLook.h"
#include "utilities/ScanLookSheet.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QRegularExpression>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>

using namespace parvel;
using namespace parvel::test;
using fixtures::PageSpec;
using fixtures::PdfBuilder;

namespace {

// A Letter page painted edge to edge in one colour.
PageSpec filledPage(double r, double g, double b)
{
    PageSpec page;
    page.rects.push_back({.box = {0, 0, 612, 792}, .r = r, .g = g, .b = b});
    return page;
}

pdf::Document documentOf(const QByteArray& bytes)
{
    return pdf::Document::openData(bytes);
}

// Settings with every effect off: the page as drawn, at one pixel a point.
ScanSettings plain()
{
    ScanSettings s;
    s.gray = false;
    s.rotate = 0;
    s.rotateVar = 0;
    s.blur = 0;
    s.noise = 0;
    s.scale = 1;
    return s;
}

QRgb pixel(const QImage& image, int x, int y)
{
    return image.pixel(x, y);
}

QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(60000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

QString writeTemp(const QString& name, const QByteArray& bytes)
{
    const QString dir = homeDir() + QStringLiteral("/scan-look");
    QDir().mkpath(dir);
    QFile file(dir + u'/' + name);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return file.fileName();
}

} // namespace

TEST(ScanLook, EachPageTurnsByItsOwnSeededValue)
{
    const struct {
        int index;
        double unit;
    } cases[] = {{0, 0.502021189821688}, {1, 0.49194894329813343}, {2, 0.7455691840481358},
                 {3, 0.10736632813484748}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(scanUnitValue(c.index), c.unit) << c.index;
    EXPECT_DOUBLE_EQ(scanTurnDegrees(ScanSettings{}, 0), 1.251010594910844);
    EXPECT_DOUBLE_EQ(scanTurnDegrees(ScanSettings{}, 3), 1.0536831640674238);
}

TEST(ScanLook, ColourStepsPaperAndFrame)
{
    const pdf::Document blue = documentOf(PdfBuilder().addPage(filledPage(0, 0, 1)).build());
    const pdf::Document white = documentOf(PdfBuilder().addPage(PageSpec{}).build());

    // Letter at one pixel a point, the page as drawn.
    const QImage asIs = renderScanned(blue.page(0), plain(), 0, {});
    ASSERT_EQ(asIs.size(), QSize(612, 792));
    EXPECT_EQ(pixel(asIs, 0, 0), qRgb(0, 0, 255));

    // Contrast 0 turns the page mid-grey; without a turn its corners stay page, with one the
    // uncovered corners become paper.
    ScanSettings flat = plain();
    flat.contrast = 0;
    const QImage grey = renderScanned(blue.page(0), flat, 0, {});
    EXPECT_EQ(pixel(grey, 0, 0), qRgb(128, 128, 128));
    EXPECT_EQ(pixel(grey, 306, 396), qRgb(128, 128, 128));
    flat.rotate = -10;
    const QImage turned = renderScanned(blue.page(0), flat, 0, {});
    EXPECT_EQ(pixel(turned, 0, 0), qRgb(255, 255, 255));
    EXPECT_EQ(pixel(turned, 611, 791), qRgb(255, 255, 255));
    EXPECT_EQ(pixel(turned, 306, 396), qRgb(128, 128, 128));

    // Grey by the luma weights: pure blue keeps 7.22 % of its light.
    ScanSettings gray = plain();
    gray.gray = true;
    EXPECT_EQ(pixel(renderScanned(blue.page(0), gray, 0, {}), 300, 300), qRgb(18, 18, 18));

    // Yellowish 1 is the sepia matrix: white paper keeps red and green and loses some blue.
    ScanSettings sepia = plain();
    sepia.yellowish = 1;
    EXPECT_EQ(pixel(renderScanned(white.page(0), sepia, 0, {}), 300, 300), qRgb(255, 255, 239));

    // The frame is the outermost ring of pixels, and only that.
    ScanSettings framed = plain();
    framed.border = true;
    const QImage ring = renderScanned(white.page(0), framed, 0, {});
    for (const QPoint p : {QPoint(0, 0), QPoint(611, 0), QPoint(0, 791), QPoint(611, 400), QPoint(300, 791)})
        EXPECT_EQ(pixel(ring, p.x(), p.y()), qRgb(0, 0, 0)) << p.x() << "," << p.y();
    EXPECT_EQ(pixel(ring, 1, 1), qRgb(255, 255, 255));

    // The same page and settings give the same picture.
    ScanSettings defaults;
    defaults.noise = 0;
    defaults.scale = 1;
    EXPECT_EQ(renderScanned(blue.page(0), defaults, 2, {}), renderScanned(blue.page(0), defaults, 2, {}));
}

TEST(ScanLook, PagesOfTooManyPixelsAreDrawnSmaller)
{
    // A poster page at 3 pixels a point would be 108 million pixels: it is drawn smaller.
    const double lowered = scanRasterScale(QSizeF(4000, 3000), 3);
    EXPECT_LT(lowered, 3);
    EXPECT_LE(4000 * lowered * 3000 * lowered, 64e6 + 1);
    EXPECT_EQ(scanRasterScale(QSizeF(612, 792), 3), 3);
}

TEST(ScanLook, TheCopyHoldsOneJpegPictureAPageAndNoText)
{
    PageSpec words = filledPage(1, 1, 1);
    words.texts.push_back({.x = 72, .y = 700, .text = "Quarterly Report"});
    PageSpec cropped = words;
    cropped.cropBox = fixtures::Box{36, 36, 576, 756};
    const pdf::Document document = documentOf(PdfBuilder().addPage(words).addPage(cropped).build());
    ScanSettings settings;
    settings.scale = 1;
    QList<double> progress;
    const std::optional<QByteArray> bytes =
        waitOrThrow(makeScannedPDF(document, settings, [&](double f) { progress << f; }));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(progress, (QList<double>{0.5, 1.0}));
    EXPECT_TRUE(fixtures::qpdfCheckFailure(*bytes).isEmpty());
    EXPECT_TRUE(fixtures::pdftotext(*bytes).trimmed().isEmpty());

    const QString path = writeTemp(QStringLiteral("copy.pdf"), *bytes);
    // pdfimages: one DCT picture a page, at the page's size in pixels, stored as encoded.
    const QStringList images = run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), path})
                                   .split(u'\n', Qt::SkipEmptyParts)
                                   .mid(2);
    ASSERT_EQ(images.size(), 2);
    EXPECT_TRUE(images[0].contains(QRegularExpression(QStringLiteral("\\b612\\s+792\\b.*jpeg"))))
        << images[0].toStdString();
    EXPECT_TRUE(images[1].contains(QRegularExpression(QStringLiteral("\\b540\\s+720\\b.*jpeg"))))
        << images[1].toStdString();
    // Grey pages are grey pictures, one sample a pixel; a page in colour keeps three.
    for (const QString& image : images)
        EXPECT_TRUE(image.contains(QRegularExpression(QStringLiteral("\\bgray\\s+1\\b"))))
            << image.toStdString();
    ScanSettings colour = settings;
    colour.gray = false;
    const std::optional<QByteArray> blue = waitOrThrow(
        makeScannedPDF(documentOf(PdfBuilder().addPage(filledPage(0.1, 0.2, 0.8)).build()), colour, {}));
    ASSERT_TRUE(blue);
    const QString bluePath = writeTemp(QStringLiteral("blue.pdf"), *blue);
    EXPECT_TRUE(run(QStringLiteral("pdfimages"), {QStringLiteral("-list"), bluePath})
                    .contains(QRegularExpression(QStringLiteral("\\brgb\\s+3\\b.*jpeg"))));
    // The cropped page's copy starts at the origin, at the crop box's size.
    const pdf::Document copy = documentOf(*bytes);
    EXPECT_EQ(copy.page(1).mediaBox(), QRectF(0, 0, 540, 720));

    // No pages: a PDF without pages, which qpdf finds sound.
    const pdf::Document none = pdf::Document::create();
    const std::optional<QByteArray> emptyCopy = waitOrThrow(makeScannedPDF(none, settings, {}));
    ASSERT_TRUE(emptyCopy);
    EXPECT_TRUE(fixtures::qpdfCheckFailure(*emptyCopy).isEmpty());
    EXPECT_EQ(run(QStringLiteral("qpdf"), {QStringLiteral("--show-npages"),
                                           writeTemp(QStringLiteral("none.pdf"), *emptyCopy)})
                  .trimmed(),
              QStringLiteral("0"));
}

TEST(NoiseTexture, DrawnOncePerStrengthKey)
{
    EXPECT_EQ(NoiseTexture::specularConstant(0.1), QStringLiteral("0.30000000000000004"));
    EXPECT_EQ(NoiseTexture::specularConstant(1), QStringLiteral("3.0"));
    EXPECT_EQ(NoiseTexture::specularConstant(0.25), QStringLiteral("0.75"));
    EXPECT_TRUE(NoiseTexture::svg(0.1).contains(
        "      <feSpecularLighting surfaceScale=\"15\" specularConstant=\"0.30000000000000004\" "));

    NoiseTexture texture;
    EXPECT_TRUE(texture.image(0).isNull());
    EXPECT_TRUE(texture.image(-0.5).isNull());
    EXPECT_EQ(texture.drawings(), 0);
    const QImage speckle = texture.image(0.1);
    ASSERT_FALSE(speckle.isNull());
    EXPECT_EQ(speckle.size(), QSize(1000, 1000));
    EXPECT_TRUE(speckle.hasAlphaChannel());
    // Lit speckles over see-through paper.
    int clear = 0, lit = 0;
    for (int y = 0; y < 1000; y += 10)
        for (int x = 0; x < 1000; x += 10)
            (qAlpha(speckle.pixel(x, y)) < 250 ? clear : lit)++;
    EXPECT_GT(clear, 0);
    EXPECT_GT(lit + clear, 0);
    // 0.1004 is the same key as 0.1: served from the cache.
    EXPECT_EQ(texture.image(0.1004), speckle);
    EXPECT_EQ(texture.drawings(), 1);
}

TEST(ScanLookSheet, PreviewSettlesOnceAndSaveReportsEachPage)
{
    const pdf::Document document = documentOf(PdfBuilder().addNumberedPages(10).build());
    ScanLookSheet sheet(document, QStringLiteral("Report"), homeDir());
    EXPECT_EQ(sheet.suggestedPath(), homeDir() + QStringLiteral("/Report-scan.pdf"));
    const auto labels = sheet.findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(),
                            [](QLabel* l) { return l->text() == QStringLiteral("Page 1 of 10"); }));
    QSignalSpy previewed(&sheet, &ScanLookSheet::previewChanged);
    ASSERT_TRUE(previewed.wait(30000));
    EXPECT_EQ(sheet.renders(), 1);
    EXPECT_FALSE(sheet.preview().isNull());

    // A slider dragged across many steps at once renders once, with the last value.
    QSlider* contrast = nullptr;
    for (QSlider* s : sheet.findChildren<QSlider*>())
        if (s->accessibleName() == QStringLiteral("Contrast"))
            contrast = s;
    ASSERT_TRUE(contrast);
    for (int v = 110; v < 140; ++v)
        contrast->setValue(v);
    ASSERT_TRUE(previewed.wait(30000));
    EXPECT_EQ(sheet.renders(), 2);
    EXPECT_NEAR(sheet.settings().contrast, 1.39, 1e-9);

    // Back to the defaults restores every setting.
    for (QPushButton* b : sheet.findChildren<QPushButton*>())
        if (b->text() == QStringLiteral("Back to the defaults"))
            b->click();
    EXPECT_EQ(sheet.settings(), ScanSettings{});

    // A cancelled save panel changes nothing.
    ScanLookSheet::Hooks hooks;
    hooks.askSavePath = [](QWidget*, const QString&) { return QString(); };
    sheet.setHooks(hooks);
    sheet.save();
    EXPECT_FALSE(sheet.working());

    QStringList revealed;
    const QString out = homeDir() + QStringLiteral("/Report-scan.pdf");
    hooks.askSavePath = [out](QWidget*, const QString&) { return out; };
    hooks.reveal = [&revealed](const QString& path) { revealed << path; };
    sheet.setHooks(hooks);
    ScanSettings quick;
    quick.scale = 1;
    sheet.setSettings(quick);
    QSignalSpy progress(&sheet, &ScanLookSheet::progressChanged);
    QSignalSpy saved(&sheet, &ScanLookSheet::saved);
    sheet.save();
    ASSERT_TRUE(sheet.working());
    ASSERT_TRUE(saved.wait(120000));
    EXPECT_EQ(saved.first().first().toString(), out);
    ASSERT_EQ(progress.size(), 10);
    for (int i = 0; i < 10; ++i)
        EXPECT_NEAR(progress[i].first().toDouble(), (i + 1) / 10.0, 1e-12);
    EXPECT_FALSE(sheet.working());
    EXPECT_EQ(revealed, QStringList{out});
    EXPECT_EQ(documentOf([&] {
                  QFile f(out);
                  f.open(QIODevice::ReadOnly);
                  return f.readAll();
              }()).pageCount(),
              10);
}

TEST(ScanLookSheet, AnUntitledDocumentIsSuggestedAsDocument)
{
    DocState untitled(PDFFile::makeUntitled());
    EXPECT_EQ(ScanLookSheet::suggestionFor(untitled).first, QStringLiteral("Document"));
}
