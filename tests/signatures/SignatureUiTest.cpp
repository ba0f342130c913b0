// The signature sheet, the Sign tool's panel and placing a signature on the canvas.
//
// Fixture: a one-page US Letter PDF (612 x 792 pt) from PdfBuilder in a DocState with its own
// undo manager; the canvas shows it at scale 1. Saved signatures go to the process's private
// data folder, emptied before each test.

#include "canvas/CanvasView.h"
#include "document/DocState.h"
#include "document/PDFFile.h"
#include "document/UndoManager.h"
#include "fixtures/PdfBuilder.h"
#include "fixtures/PdfTools.h"
#include "inspector/Inspector.h"
#include "pdf/Annotation.h"
#include "platform/Settings.h"
#include "signatures/SavedSignatures.h"
#include "signatures/SignatureAnnotation.h"
#include "signatures/SignaturePicker.h"
#include "signatures/SignatureSheet.h"
#include "signatures/SignatureStore.h"
#include "signatures/SignLook.h"
#include "support/LayoutProbe.h"
#include "window/DocumentLayout.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

namespace parvel {
namespace {

QImage inkSample(int w, int h, QColor colour = QColor(0, 0, 150))
{
    QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    return image;
}

class SignatureUi : public ::testing::Test {
protected:
    void SetUp() override
    {
        installSavedSignatures();
        SignatureStore& store = SignatureStore::shared();
        const QStringList saved = store.items();
        for (const QString& path : saved)
            store.remove(path);
        Settings::shared().remove(QStringLiteral("signLook"));
        fixtures::PdfBuilder builder;
        builder.addPage(fixtures::PageSpec{});
        state = std::make_unique<DocState>(PDFFile::read(builder.build(), QStringLiteral("s.pdf")));
        state->setUndo(&undo);
    }
    void TearDown() override { Settings::shared().remove(QStringLiteral("signLook")); }

    UndoManager undo;
    std::unique_ptr<DocState> state;
};

TEST_F(SignatureUi, DrawnSignatureIsCroppedToItsInkPlusAMargin)
{
    using Stroke = SignatureSheet::Stroke;
    const QList<Stroke> strokes = {
        {{10, 20}, {30, 40}}, {{400, 150}, {410, 160}, {420, 170}}, {{250, 5}}};
    const std::optional<QImage> image = SignatureSheet::renderStrokes(strokes, Qt::black);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->size(), QSize((410 + 12) * 3, (150 + 12) * 3));
    // A click that never moved draws nothing.
    EXPECT_FALSE(SignatureSheet::renderStrokes({{{5, 5}}}, Qt::black));
    EXPECT_FALSE(SignatureSheet::renderStrokes({}, Qt::black));
    // Blank names give nothing; leading spaces are kept and widen the picture.
    EXPECT_FALSE(SignatureSheet::renderTyped(QStringLiteral(" \t "),
                                             SignatureSheet::fonts().first(), Qt::black));
    const auto plain = SignatureSheet::renderTyped(QStringLiteral("Ann"),
                                                   SignatureSheet::fonts().first(), Qt::black);
    const auto spaced = SignatureSheet::renderTyped(QStringLiteral("   Ann"),
                                                    SignatureSheet::fonts().first(), Qt::black);
    ASSERT_TRUE(plain && spaced);
    EXPECT_GT(spaced->width(), plain->width());
}

TEST_F(SignatureUi, SheetSavesTheWayShownAndHandsItBack)
{
    QImage handed;
    SignatureSheet sheet([&handed](const QImage& image) { handed = image; });
    EXPECT_FALSE(sheet.saveButton()->isEnabled());
    sheet.addStroke({{10, 10}, {100, 60}});
    EXPECT_TRUE(sheet.saveButton()->isEnabled());
    sheet.clear();
    EXPECT_FALSE(sheet.saveButton()->isEnabled());
    sheet.addStroke({{10, 10}, {100, 60}});
    sheet.setWay(SignatureSheet::Way::type);
    EXPECT_FALSE(sheet.saveButton()->isEnabled());
    sheet.setTyped(QStringLiteral("Ann Example"));
    EXPECT_TRUE(sheet.saveButton()->isEnabled());
    sheet.setWay(SignatureSheet::Way::draw);
    EXPECT_EQ(sheet.strokes().size(), 1); // switching ways keeps each one's content
    sheet.setWay(SignatureSheet::Way::type);
    sheet.save();
    const auto typed = SignatureSheet::renderTyped(QStringLiteral("Ann Example"),
                                                   SignatureSheet::fonts().first(), Qt::black);
    EXPECT_EQ(handed.size(), typed->size());
    ASSERT_EQ(SignatureStore::shared().items().size(), 1);
    EXPECT_EQ(QImage(SignatureStore::shared().items().first()).size(), handed.size());
    EXPECT_EQ(sheet.result(), QDialog::Accepted);

    // A picture's paper goes; Cancel saves nothing.
    SignatureSheet other([&handed](const QImage&) { handed = {}; });
    other.setWay(SignatureSheet::Way::image);
    EXPECT_FALSE(other.saveButton()->isEnabled());
    QImage scan = inkSample(20, 10, Qt::white);
    scan.setPixelColor(5, 5, Qt::black);
    other.setImported(scan);
    const std::optional<QImage> cleaned = other.render();
    ASSERT_TRUE(cleaned);
    EXPECT_EQ(cleaned->pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(cleaned->pixelColor(5, 5).alpha(), 255);
    other.reject();
    EXPECT_FALSE(handed.isNull());
    EXPECT_EQ(SignatureStore::shared().items().size(), 1);
}

TEST_F(SignatureUi, PanelGridPicksDeletesAndAsksForNew)
{
    SignatureStore& store = SignatureStore::shared();
    SignaturePicker empty(*state);
    ASSERT_EQ(empty.tiles().size(), 1); // "New signature" alone
    EXPECT_EQ(empty.tiles().first()->text(), QStringLiteral("New signature"));

    store.save(inkSample(30, 10, Qt::red));
    store.save(inkSample(30, 10, Qt::green));
    store.save(inkSample(30, 10, Qt::blue));
    SignaturePicker picker(*state);
    picker.resize(260, 600);
    picker.show();
    QApplication::processEvents();
    const QList<QAbstractButton*> tiles = picker.tiles();
    ASSERT_EQ(tiles.size(), 4);
    // Newest first, two to a row, "New signature" after the third.
    auto* newest = dynamic_cast<SignatureTile*>(tiles[0]);
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->image().pixelColor(0, 0), QColor(Qt::blue));
    EXPECT_EQ(tiles[0]->y(), tiles[1]->y());
    EXPECT_LT(tiles[1]->y(), tiles[2]->y());
    EXPECT_EQ(tiles[2]->y(), tiles[3]->y());
    EXPECT_LT(tiles[2]->x(), tiles[3]->x());

    tiles[1]->click();
    EXPECT_EQ(state->mark(), Mark::sign);
    EXPECT_EQ(state->signature().pixelColor(0, 0), QColor(Qt::green));
    QApplication::processEvents();
    auto* picked = dynamic_cast<SignatureTile*>(picker.tiles()[1]);
    ASSERT_TRUE(picked);
    EXPECT_TRUE(picked->picked());
    EXPECT_FALSE(dynamic_cast<SignatureTile*>(picker.tiles()[0])->picked());

    picked->deleteBadge()->click();
    EXPECT_EQ(store.items().size(), 2);
    QApplication::processEvents();
    EXPECT_EQ(picker.tiles().size(), 3);

    picker.tiles().last()->click();
    EXPECT_TRUE(state->wantsSignature());
}

TEST_F(SignatureUi, LookSegmentsWriteTheSettingAndShowThePreview)
{
    SignaturePicker picker(*state);
    picker.show();
    EXPECT_EQ(picker.look(), QStringLiteral("hand"));
    EXPECT_FALSE(picker.preview()->isVisible());
    picker.setLook(QStringLiteral("text"));
    EXPECT_EQ(Settings::shared().stringValue(QStringLiteral("signLook")), QStringLiteral("text"));
    EXPECT_TRUE(picker.preview()->isVisible());
    picker.setLook(QStringLiteral("both"));
    EXPECT_EQ(Settings::shared().stringValue(QStringLiteral("signLook")), QStringLiteral("both"));
    EXPECT_TRUE(picker.preview()->isVisible());
}

TEST_F(SignatureUi, TheSignToolShowsThePanelAndTakesTheNewestSaved)
{
    Inspector inspector(*state);
    state->setMark(Mark::sign);
    QApplication::processEvents();
    EXPECT_TRUE(inspector.findChild<SignaturePicker*>());

    // Nothing saved: the sheet is asked for. Saved: the newest becomes current.
    state->takeSavedSignature();
    EXPECT_TRUE(state->wantsSignature());
    state->setWantsSignature(false);
    SignatureStore::shared().save(inkSample(40, 10, Qt::darkBlue));
    state->takeSavedSignature();
    EXPECT_FALSE(state->wantsSignature());
    EXPECT_EQ(state->signature().size(), QSize(40, 10));
}

// The Sign panel at the inspector's width: its looks, signatures and rows fit the column, so
// nothing scrolls sideways and no word is lost.
TEST_F(SignatureUi, TheSignPanelFitsTheInspectorsWidth)
{
    SignatureStore::shared().save(inkSample(400, 100));
    SignatureStore::shared().save(inkSample(300, 60));
    Inspector inspector(*state);
    inspector.resize(DocumentLayout::inspectorWidth, 900);
    inspector.show();
    state->setMark(Mark::sign);
    QApplication::processEvents();
    ASSERT_TRUE(inspector.findChild<SignaturePicker*>());
    EXPECT_EQ(test::clippedTexts(&inspector), QStringList());
}

// The pictures of the saved file as pdfimages lists them: width and height of each.
QList<QSize> imagesOf(const QByteArray& pdf)
{
    const QString path = fixtures::writeScratch(pdf, QStringLiteral("signature-images.pdf"));
    QProcess list;
    list.start(QStringLiteral("pdfimages"), {QStringLiteral("-list"), path});
    list.waitForFinished(60000);
    QList<QSize> sizes;
    // page num type width height color comp bpc enc interp object ID ...: "image" rows only,
    // each picture's soft mask comes as an "smask" row of its own.
    for (const QString& line : QString::fromUtf8(list.readAllStandardOutput()).split(u'\n')) {
        const QStringList cells = line.simplified().split(u' ');
        if (cells.size() > 4 && cells[2] == QStringLiteral("image"))
            sizes << QSize(cells[3].toInt(), cells[4].toInt());
    }
    return sizes;
}

TEST_F(SignatureUi, AResizedSignatureIsRasterizedAgainFromItsOwnPicture)
{
    QImage drawing(900, 300, QImage::Format_ARGB32);
    drawing.fill(Qt::transparent);
    {
        QPainter ink(&drawing);
        ink.setPen(QPen(QColor(0, 0, 150), 6));
        ink.drawLine(20, 250, 880, 40);
    }
    SignatureAnnotation::forPicture(drawing)->add(state->pdf().page(0), QRectF(100, 100, 150, 50));
    pdf::Annotation placed = pdf::annotations(state->pdf().page(0)).last();
    ASSERT_EQ(imagesOf(state->file()->snapshot()), QList<QSize>{QSize(900, 300)});

    // Twice as wide, as the resize handle commits it: a fresh raster at four pixels a point.
    state->setAnnotationBounds(placed, QRectF(100, 100, 300, 100));
    placed = pdf::annotations(state->pdf().page(0)).last();
    EXPECT_EQ(placed.marker(), DocState::signatureMarker());
    EXPECT_EQ(placed.bounds(), QRectF(100, 100, 300, 100));
    EXPECT_EQ(imagesOf(state->file()->snapshot()), QList<QSize>{QSize(1200, 400)});

    // Back to its first size: no pixel is given up, so a later enlargement loses nothing.
    state->setAnnotationBounds(placed, QRectF(100, 100, 150, 50));
    EXPECT_EQ(imagesOf(state->file()->snapshot()), QList<QSize>{QSize(1200, 400)});
    // Its transparent background came through: the stamp still has its soft mask, and the
    // ink is where it was drawn (the middle of the line at x 450, y 145 of 900 × 300).
    const QImage picture = pdf::stampPicture(pdf::annotations(state->pdf().page(0)).last());
    ASSERT_EQ(picture.size(), QSize(1200, 400));
    EXPECT_EQ(qAlpha(picture.pixel(5, 5)), 0);
    EXPECT_GT(qAlpha(picture.pixel(600, 145 * 4 / 3)), 200);
}

TEST(SignatureRaster, PlacementsOfOnePictureShareItsRaster)
{
    QImage drawing(300, 100, QImage::Format_ARGB32_Premultiplied);
    drawing.fill(QColor(0, 0, 150));
    const auto first = SignatureAnnotation::forPicture(drawing);
    EXPECT_EQ(SignatureAnnotation::forPicture(drawing), first);
    const QImage raster = first->raster(QSizeF(170, 56.7));
    EXPECT_EQ(first->raster(QSizeF(170.2, 56.6)).cacheKey(), raster.cacheKey());
    EXPECT_NE(SignatureAnnotation::forPicture(drawing.copy()), first);
}

TEST_F(SignatureUi, PlacingKeepsTheSignaturesProportionsInEachLook)
{
    CanvasView view;
    view.resize(800, 900);
    view.setState(state.get());
    view.setDocument(state->pdf());
    view.setScaleFactor(1.0);
    view.show();
    QApplication::processEvents();
    const auto click = [&view](QPointF pagePoint) {
        const QPointF pos = view.convertPointFromPage(pagePoint, 0);
        for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent event(type, pos, view.viewport()->mapToGlobal(pos), Qt::LeftButton,
                              type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                              Qt::NoModifier);
            QApplication::sendEvent(view.viewport(), &event);
        }
    };
    struct Case {
        QString look;
        double width;
        double y; // each on its own spot, clear of the ones before
    };
    const QImage drawing = inkSample(300, 100);
    for (const Case& c : {Case{QString(), 170, 150}, Case{QStringLiteral("both"), 220, 400},
                          Case{QStringLiteral("text"), 220, 650}}) {
        if (!c.look.isEmpty())
            Settings::shared().setValue(QStringLiteral("signLook"), c.look);
        state->setSignature(drawing);
        state->setMark(Mark::sign);
        const int before = int(pdf::annotations(state->pdf().page(0)).size());
        click({300, c.y});
        const QList<pdf::Annotation> all = pdf::annotations(state->pdf().page(0));
        ASSERT_EQ(all.size(), before + 1) << c.look.toStdString();
        const pdf::Annotation placed = all.last();
        EXPECT_EQ(placed.marker(), DocState::signatureMarker());
        const QRectF r = placed.bounds();
        EXPECT_NEAR(r.width(), c.width, 0.01);
        EXPECT_NEAR(r.center().x(), 300, 0.01);
        EXPECT_NEAR(r.center().y(), c.y, 0.01);
        const QImage shown = applySignLook(drawing);
        EXPECT_NEAR(r.height() / r.width(), double(shown.height()) / shown.width(), 1e-3);
        if (c.look.isEmpty()) {
            EXPECT_NEAR(r.height(), 170.0 / 3, 0.01);
        }
    }
}

} // namespace
} // namespace parvel
