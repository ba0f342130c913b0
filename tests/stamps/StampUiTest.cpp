// The stamp picker, the new-stamp sheet and placing stamps with the Stamp tool.
//
// Fixture: a one-page US Letter PDF (612 x 792 pt) from PdfBuilder in a DocState with its own
// undo manager; the stamps' parts are put in with installStamps() as the program does at
// start-up. Custom stamps and stamp images are emptied before each test.

#include "canvas/CanvasView.h"
#include "document/DocState.h"
#include "document/PDFFile.h"
#include "document/StampChoice.h"
#include "document/UndoManager.h"
#include "fixtures/PdfBuilder.h"
#include "inspector/Inspector.h"
#include "inspector/Segments.h"
#include "pdf/Annotation.h"
#include "platform/Settings.h"
#include "signatures/SavedSignatures.h"
#include "stamps/InstallStamps.h"
#include "stamps/NewStampSheet.h"
#include "stamps/StampLibrary.h"
#include "stamps/StampPicker.h"
#include "stamps/Stamps.h"
#include "window/DocumentSheets.h"
#include "support/LayoutProbe.h"
#include "support/QtWaits.h"
#include "window/DocumentLayout.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace parvel {
namespace {

using Stamps::Custom;

// Drives the stamp widgets by clicks, keys and direct calls, then checks what they leave in the
// shared places: the DocState's mark, signature and sheet flags, the stored custom stamps, and the
// folder of stamp images. Choosing a tile puts its picture in the state's signature and settles
// the mark; a click on the canvas then places a stamp as an annotation. A picker draws its tiles
// from the store and the folder, so the tests fill these before building one. Store and folder
// outlive a fixture, so SetUp empties them before the state is built.
class StampUi : public ::testing::Test {
protected:
    void SetUp() override
    {
        installSavedSignatures();
        installStamps();
        Settings::shared().remove(QStringLiteral("customStamps"));
        QDir(stampsFolder()).removeRecursively();
        fixtures::PdfBuilder builder;
        builder.addPage(fixtures::PageSpec{});
        state = std::make_unique<DocState>(PDFFile::read(builder.build(), QStringLiteral("s.pdf")));
        state->setUndo(&undo);
    }

    // Declared before the state that is given its address: members are destroyed in reverse order,
    // so the undo manager is still there while the state goes away.
    UndoManager undo;
    std::unique_ptr<DocState> state;
};

// Matches the whole tooltip and returns null when no tile has it, so callers assert before use.
// The tile belongs to the picker, which draws its tiles again after a choice; look it up afresh
// instead of keeping the pointer.
StampTile* tileNamed(const QList<StampTile*>& tiles, const QString& name)
{
    for (StampTile* tile : tiles)
        if (tile->toolTip() == name)
            return tile;
    return nullptr;
}

TEST_F(StampUi, ChoosingAStampKeepsTheStampToolOrSwitchesToSign)
{
    StampPicker picker(*state);
    picker.resize(260, 600);
    EXPECT_TRUE(picker.imageTiles().isEmpty());
    // Compared with the library's own count, since a name that yields initials adds one more
    // built-in stamp.
    ASSERT_EQ(picker.textTiles().size(), Stamps::builtInStamps().size());

    // Stamp and Sign can both place the picture and are kept; Highlight and Select give way to
    // Sign.
    const struct {
        Mark before;
        Mark after;
    } cases[] = {{Mark::stamp, Mark::stamp},
                 {Mark::sign, Mark::sign},
                 {Mark::highlight, Mark::sign},
                 {Mark::select, Mark::sign}};
    for (const auto& c : cases) {
        state->setMark(c.before);
        // Emptied on each pass, so the size check below can't be met by the picture the pass
        // before left behind.
        state->setSignature({});
        StampTile* paid = tileNamed(picker.textTiles(), QStringLiteral("Paid"));
        ASSERT_TRUE(paid);
        paid->click();
        EXPECT_EQ(state->mark(), c.after) << rawValue(c.before).toStdString();
        // The tile is read after its own click, so a picker that redraws must not destroy the old
        // tile within the click.
        EXPECT_EQ(state->signature().size(), paid->image().size());
    }
    // The picker drew its tiles again; the one clicked wears the accent, the others don't.
    QApplication::processEvents();
    for (StampTile* tile : picker.textTiles())
        EXPECT_EQ(tile->chosen(), tile->toolTip() == u"Paid") << tile->toolTip().toStdString();
    // A signature chosen elsewhere takes the accent away.
    QImage drawn(30, 10, QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::blue);
    // This picture came from no tile, so none may claim it.
    state->setSignature(drawn);
    QApplication::processEvents();
    for (StampTile* tile : picker.textTiles())
        EXPECT_FALSE(tile->chosen());
}

TEST_F(StampUi, PickerListsImagesAndCustomStampsAndDeletesByValue)
{
    QImage seal(200, 120, QImage::Format_ARGB32_Premultiplied);
    seal.fill(Qt::red);
    // Saved before the picker is built, so the tile is there from its first drawing.
    ASSERT_TRUE(saveStampImage(seal, QStringLiteral("Seal")));
    Stamps::saveCustomStamps(
        {{QStringLiteral("Two"), QStringLiteral("red"), QStringLiteral("frame"), false},
         {QStringLiteral("One"), QStringLiteral("blue"), QStringLiteral("plain"), false}});
    StampPicker picker(*state);
    ASSERT_EQ(picker.imageTiles().size(), 1);
    // What follows the name depends on when the file was saved, so just the beginning is compared.
    EXPECT_TRUE(picker.imageTiles().first()->toolTip().startsWith(QStringLiteral("Seal ")));
    // At four pixels a point, 200 x 120 pixels are 50 x 30 points.
    EXPECT_EQ(picker.imageTiles().first()->image().deviceIndependentSize(), QSizeF(50, 30));
    ASSERT_EQ(picker.textTiles().size(), 2 + Stamps::builtInStamps().size());
    // Custom stamps come before the built-ins in their stored order: "Two" at 0, "One" at 1, the
    // first built-in at 2.
    EXPECT_EQ(picker.textTiles().at(0)->toolTip(), QStringLiteral("Two"));
    EXPECT_TRUE(picker.textTiles().at(1)->deletable());
    EXPECT_FALSE(picker.textTiles().at(2)->deletable()); // built-ins have no menu item

    // Another window put a stamp in front meanwhile: deleting "One" (drawn at 1) still deletes
    // "One".
    Stamps::saveCustomStamps(
        {{QStringLiteral("Zero"), QStringLiteral("green"), QStringLiteral("frame"), false},
         {QStringLiteral("Two"), QStringLiteral("red"), QStringLiteral("frame"), false},
         {QStringLiteral("One"), QStringLiteral("blue"), QStringLiteral("plain"), false}});
    const int before = picker.version();
    // The picker still holds its old tiles, with "One" at 1, while the store now has "Two" there
    // and "One" at 2. Going by position alone would delete "Two".
    picker.textTiles().at(1)->deletePicture();
    EXPECT_GT(picker.version(), before);
    const QList<Custom> left = Stamps::loadCustomStamps();
    ASSERT_EQ(left.size(), 2);
    EXPECT_EQ(left.at(0).text, QStringLiteral("Zero"));
    EXPECT_EQ(left.at(1).text, QStringLiteral("Two"));

    // File and tile are both checked straight after the call, with no event loop in between, so
    // the deletion has to finish both before it returns.
    picker.imageTiles().first()->deletePicture();
    EXPECT_TRUE(listStampImages().isEmpty());
    EXPECT_TRUE(picker.imageTiles().isEmpty());
}

TEST_F(StampUi, NewStampSheetSavesTrimmedWordsFirstAndEveryPickerHearsIt)
{
    // Built before the sheet saves, so the extra tile at the end can come only from the picker
    // following the change.
    StampPicker picker(*state);
    const int tiles = int(picker.textTiles().size());
    // Stays empty until the sheet calls back, which tells "never called" from "called with an
    // empty stamp".
    std::optional<std::pair<Custom, QImage>> handed;
    NewStampSheet sheet(
        [&handed](const Custom& s, const QImage& i) {
            handed = {s, i};
        },
        NewStampSheet::defaultColors());
    sheet.show();
    EXPECT_FALSE(sheet.saveButton()->isEnabled());
    // Blanks alone leave nothing after trimming, so they don't enable saving.
    sheet.wordsField()->setText(QStringLiteral(" \t "));
    EXPECT_FALSE(sheet.saveButton()->isEnabled());
    ASSERT_FALSE(sheet.preview()->pixmap().isNull()); // the spaces are previewed as they are
    sheet.wordsField()->setText(QStringLiteral("  Received  "));
    EXPECT_TRUE(sheet.saveButton()->isEnabled());
    // Swatch and look are picked by position, and the expected stamp names them "red" and "round";
    // a new order in either row changes what is saved.
    sheet.swatches().at(1)->click();   // red
    sheet.looks()->button(1)->click(); // rounded
    sheet.dateToggle()->setChecked(true);
    QTest::keyClick(sheet.wordsField(), Qt::Key_Return);
    ASSERT_TRUE(handed);
    const Custom expected{QStringLiteral("Received"), QStringLiteral("red"),
                          QStringLiteral("round"), true};
    EXPECT_EQ(handed->first, expected);
    // The callback above just records its arguments, so a stamp found in the store was put there
    // by the sheet.
    EXPECT_EQ(Stamps::loadCustomStamps(), QList<Custom>{expected});
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    ASSERT_EQ(picker.textTiles().size(), tiles + 1);
    EXPECT_EQ(picker.textTiles().first()->toolTip(), QStringLiteral("Received"));
}

TEST_F(StampUi, TheWindowsSheetMakesTheNewStampTheCurrentOne)
{
    QWidget window;
    window.show();
    SheetPresenter presenter(*state, &window, [] { return QStringLiteral("s.pdf"); });
    // A click in the picker would go from Highlight to Sign; a stamp made in the sheet goes to
    // Stamp instead.
    state->setMark(Mark::highlight);
    state->setShowNewStamp(true);
    // The cast gives null both for a missing sheet and for one of another type, so the assertion
    // covers the two cases.
    auto* sheet = qobject_cast<NewStampSheet*>(presenter.sheet(QStringLiteral("showNewStamp")));
    ASSERT_TRUE(sheet);
    sheet->wordsField()->setText(QStringLiteral("Checked"));
    sheet->save();
    EXPECT_EQ(state->mark(), Mark::stamp);
    EXPECT_FALSE(state->signature().isNull());
    QTRY_VERIFY(!state->showNewStamp());
    // Built after the save, so its accent comes from the state's signature and not from a click.
    StampPicker picker(*state);
    EXPECT_TRUE(picker.textTiles().first()->chosen());
}

TEST_F(StampUi, StampToolPlacesTheChosenStampNeverTheSignature)
{
    CanvasView view;
    view.resize(800, 900);
    view.setState(state.get());
    view.setDocument(state->pdf());
    view.setScaleFactor(1.0);
    view.show();
    QApplication::processEvents();
    // Takes a point on the page and sends press and release to the viewport, which receives a
    // scroll area's mouse events. The release reports no button held, as Qt does for a real one.
    // sendEvent() delivers at once, so the annotation can be counted as soon as this returns.
    const auto click = [&view](QPointF pagePoint) {
        const QPointF pos = view.convertPointFromPage(pagePoint, 0);
        for (const QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent event(type, pos, view.viewport()->mapToGlobal(pos), Qt::LeftButton,
                              type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                              Qt::NoModifier);
            QApplication::sendEvent(view.viewport(), &event);
        }
    };
    // Compares shapes, so the scale at which a stamp goes onto the page doesn't matter.
    const auto ratio = [](const QSizeF& s) { return s.height() / s.width(); };

    // A signature picked for the Sign tool is not a stamp: the first stamp goes down, and no
    // signature sheet is asked for.
    QImage signature(300, 300, QImage::Format_ARGB32_Premultiplied);
    signature.fill(Qt::blue);
    // The signature is square, ratio 1, so placing it by mistake would show against the wide
    // "Approved" stamp.
    state->setSignature(signature);
    state->setMark(Mark::stamp);
    click({300, 600});
    EXPECT_FALSE(state->wantsSignature());
    QList<pdf::Annotation> all = pdf::annotations(state->pdf().page(0));
    ASSERT_EQ(all.size(), 1);
    // With the custom stamps emptied in SetUp, the first of the list is the built-in "Approved".
    const QImage approved = Stamps::allStampImages().first().second;
    EXPECT_NEAR(ratio(all.last().bounds().size()), ratio(approved.deviceIndependentSize()), 0.01);
    EXPECT_TRUE(undo.canUndo());

    // A stamp chosen in the picker is the one placed.
    StampPicker picker(*state);
    state->setMark(Mark::stamp);
    StampTile* check = tileNamed(picker.textTiles(), QStringLiteral("Check mark"));
    ASSERT_TRUE(check);
    check->click();
    click({300, 300});
    all = pdf::annotations(state->pdf().page(0));
    ASSERT_EQ(all.size(), 2);
    EXPECT_NEAR(ratio(all.last().bounds().size()), ratio(check->image().deviceIndependentSize()),
                0.01);
}

TEST_F(StampUi, TheStampLetterBringsThePanelAlong)
{
    CanvasView view;
    view.resize(600, 600);
    view.setState(state.get());
    view.setDocument(state->pdf());
    view.show();
    QApplication::processEvents();
    // Hidden first, so that the panel showing afterwards is the key's doing.
    state->setShowInspector(false);
    QTest::keyClick(&view, 'p');
    EXPECT_EQ(state->mark(), Mark::stamp);
    EXPECT_TRUE(state->showInspector());
}

TEST_F(StampUi, InspectorShowsThePickerForTheStampTool)
{
    Inspector inspector(*state);
    state->setMark(Mark::stamp);
    QApplication::processEvents();
    // Waits for the picker, which the inspector need not build within setMark().
    QTRY_VERIFY(inspector.findChild<StampPicker*>());
    StampPicker* picker = inspector.findChild<StampPicker*>();
    picker->newStampButton()->click();
    EXPECT_TRUE(state->showNewStamp());
    // isVisible() would be false here in any case, as the inspector isn't shown yet; isHidden()
    // tells whether the button itself was hidden.
    ASSERT_FALSE(picker->companyStampButton()->isHidden());
    // At the inspector's width every text shows whole.
    inspector.resize(DocumentLayout::inspectorWidth, 800);
    inspector.show();
    EXPECT_EQ(test::clippedTexts(&inspector), QStringList());
    picker->companyStampButton()->click();
    EXPECT_TRUE(state->showCompanyStamp());
}

} // namespace
} // namespace parvel
