// A page made in code is drawn as a scan (text painted into pixels), wrapped as an image-only PDF,
// rendered back and read by the recognizer: the words must come back.

#include "textengine/ScanText.h"

#include "AwaitTask.h"
#include "QtPrinters.h"

#include "fixtures/PdfBuilder.h"
#include "pdf/Document.h"

#include <QFontDatabase>
#include <QPainter>
#include <QRegularExpression>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

using namespace parvel;
using parvel::fixtures::Box;
using parvel::fixtures::PageSpec;
using parvel::fixtures::PdfBuilder;

namespace {

const QStringList kLines = {QStringLiteral("Quarterly report on harbour traffic"),
                            QStringLiteral("Vessels arriving before noon were counted"),
                            QStringLiteral("and the totals checked against the ledger.")};

QString sansFamily()
{
    static const QString family = [] {
        const int id = QFontDatabase::addApplicationFont(fixtures::dejaVuSansPath());
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        return families.isEmpty() ? QStringLiteral("DejaVu Sans") : families.first();
    }();
    return family;
}

// The lines painted black on white at 300 dpi onto a page of `pagePt` points (upright).
QImage scannedText(QSizeF pagePt)
{
    const double s = 300.0 / 72;
    QImage image(qRound(pagePt.width() * s), qRound(pagePt.height() * s), QImage::Format_RGB888);
    image.fill(Qt::white);
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing);
    QFont font(sansFamily());
    font.setPixelSize(qRound(14 * s)); // 14 pt
    p.setFont(font);
    p.setPen(Qt::black);
    for (int i = 0; i < kLines.size(); ++i)
        p.drawText(QPointF(54 * s, (60 + 20 * i) * s), kLines[i]);
    return image;
}

// An image-only page: the picture fills the media box.
QByteArray scanPdf(const QImage& picture, Box mediaBox, int rotate)
{
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    fixtures::Image img;
    img.rect = mediaBox;
    img.pixelWidth = rgb.width();
    img.pixelHeight = rgb.height();
    for (int y = 0; y < rgb.height(); ++y)
        img.rgb.append(reinterpret_cast<const char*>(rgb.constScanLine(y)), size_t(rgb.width()) * 3);
    PageSpec page;
    page.mediaBox = mediaBox;
    page.rotate = rotate;
    page.images.push_back(std::move(img));
    return PdfBuilder().addPage(std::move(page)).build();
}

QStringList expectedWords()
{
    return kLines.join(QLatin1Char(' ')).split(QLatin1Char(' '));
}

struct RoundTripCase {
    const char* name;
    int rotate;
};

class ScanRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(ScanRoundTrip, RecognisedWordsMatchThePaintedText)
{
    const QSizeF upright(420, 160);
    QImage picture = scannedText(upright);
    Box media{0, 0, upright.width(), upright.height()};
    const int rotate = GetParam().rotate;
    if (rotate == 90 || rotate == 270) {
        // Stored sideways, shown upright by the page's rotation.
        picture = picture.transformed(QTransform().rotate(-rotate));
        media = Box{0, 0, upright.height(), upright.width()};
    } else if (rotate == 180) {
        picture = picture.transformed(QTransform().rotate(180));
    }
    const auto doc = pdf::Document::openData(scanPdf(picture, media, rotate));

    const auto bitmap = ScanText::bitmap(doc.page(0), 300);
    ASSERT_TRUE(bitmap);
    EXPECT_EQ(bitmap->width, 1750);
    EXPECT_EQ(bitmap->height, 667);
    EXPECT_EQ(bitmap->rotation, rotate);

    // Recognised and measured line by line, in the upright frame of the page.
    const auto plan = waitOrThrow(ScanText::plan(*bitmap));
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->covers.size(), 3u);
    for (size_t i = 0; i < 3; ++i) // covers in reading order, each around its line of ink
        EXPECT_NEAR(plan->covers[i].y + plan->covers[i].height / 2, upright.height() - 60 - 20 * double(i) + 5, 4);
    ASSERT_EQ(plan->texts.size(), 1u);
    const ScanText::Para& para = plan->texts[0];
    EXPECT_EQ(para.text.split(QRegularExpression(QStringLiteral("\\s+"))), expectedWords());
    EXPECT_EQ(para.family, QStringLiteral("sans"));
    EXPECT_FALSE(para.bold);
    EXPECT_NEAR(para.size, 14, 1.5);
    EXPECT_NEAR(para.lineHeight * para.size, 20, 0.5);
    EXPECT_NEAR(para.x, 54, 1.5);
    EXPECT_NEAR(para.top, upright.height() - 60 + 0.8 * para.size, 2);
    EXPECT_EQ(plan->rotation, rotate);

    // The frame maps back onto the page's media box.
    const QRectF onPage = bitmap->frameToPage().mapRect(bitmap->frame());
    EXPECT_NEAR(onPage.width(), media.width(), 1e-6);
    EXPECT_NEAR(onPage.height(), media.height(), 1e-6);
    EXPECT_NEAR(onPage.x(), 0, 1e-6);
    EXPECT_NEAR(onPage.y(), 0, 1e-6);

    const auto json = nlohmann::json::parse(ScanText::planJSON(*plan).toStdString());
    EXPECT_EQ(json["texts"].size(), 1u);
    EXPECT_EQ(json.contains("rotation"), rotate != 0);
}

INSTANTIATE_TEST_SUITE_P(Rotations, ScanRoundTrip,
                         ::testing::Values(RoundTripCase{"Upright", 0}, RoundTripCase{"Sideways", 90},
                                           RoundTripCase{"UpsideDown", 180}, RoundTripCase{"Turned270", 270}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
