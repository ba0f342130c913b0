// The company stamp sheet: its first state, when Save Stamp is enabled on each tab, the names
// stamps are saved under, and the sheet as the document window presents it.
//
// Fixture: the stamps' parts put in with installStamps() as the program does at start-up, an
// empty stamp folder, and pictures of a ring stamp written to a temporary folder.

#include "document/DocState.h"
#include "document/PDFFile.h"
#include "document/UndoManager.h"
#include "fixtures/PdfBuilder.h"
#include "inspector/Segments.h"
#include "signatures/SavedSignatures.h"
#include "stamps/CompanyStampSheet.h"
#include "stamps/InstallStamps.h"
#include "stamps/StampLibrary.h"
#include "window/DocumentSheets.h"
#include "support/QtWaits.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace parvel {
namespace {

// The stamps folder is the program's own and is shared between tests, while the pictures go to a
// temporary folder made for each test. Tests check what was saved by listing the stamps folder, so
// it has to start out empty.
class CompanyStamp : public ::testing::Test {
protected:
    void SetUp() override
    {
        installSavedSignatures();
        installStamps();
        // Without this, stamps saved by an earlier test would turn up in savedNames() and in the
        // checks that nothing was saved.
        QDir(stampsFolder()).removeRecursively();
    }

    // Draws a red ring on white and returns the path of the written file. The extension in the
    // name picks the picture format, so "scan.png" and "scan.jpeg" give different kinds of file.
    // The name is also what a stamp from a photo is saved under.
    QString stampPicture(const QString& name)
    {
        QImage image(400, 300, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(180, 30, 40), 10));
        p.drawEllipse(QPointF(200, 150), 90, 90);
        // The painter has to let go of the image before the image is saved.
        p.end();
        const QString path = dir.filePath(name);
        EXPECT_TRUE(image.save(path));
        return path;
    }

    // Drops the extension and then everything from the last space on, so "Harbour & Finch 7" would
    // give "Harbour & Finch". Spaces inside the name itself survive.
    QStringList savedNames() const
    {
        QStringList names;
        for (const QString& path : listStampImages())
            names.append(QFileInfo(path).completeBaseName().section(u' ', 0, -2));
        return names;
    }

    QTemporaryDir dir;
};

TEST_F(CompanyStamp, OpensOnTheDesignWithTheDefaultSeal)
{
    CompanyStampSheet sheet(nullptr);
    EXPECT_EQ(sheet.tab(), 0);
    EXPECT_EQ(sheet.spec(), InkStampSpec::defaultSpec());
    EXPECT_EQ(sheet.shapes()->selected(), 0);
    EXPECT_EQ(sheet.centerField()->text(), QStringLiteral("Approved"));
    EXPECT_FALSE(sheet.dateToggle()->isChecked());
    // The wear slider starts halfway, worked out from its own range so that the check doesn't
    // depend on the range.
    EXPECT_EQ(sheet.wearSlider()->value(), (sheet.wearSlider()->minimum() + sheet.wearSlider()->maximum()) / 2);
    EXPECT_EQ(sheet.swatches().size(), 5);
    EXPECT_EQ(sheet.swatches().first()->accessibleName(), QStringLiteral("blue"));
    EXPECT_TRUE(sheet.saveButton()->isEnabled());
    EXPECT_EQ(sheet.line2Label()->text(), QStringLiteral("Bottom line"));
    // Until the first rendering the box asks for a name; it then shows the seal.
    EXPECT_TRUE(sheet.previewBox()->image().isNull());
    EXPECT_EQ(sheet.previewBox()->hint(), QStringLiteral("Type your company's name"));
    QSignalSpy rendered(&sheet, &CompanyStampSheet::previewChanged);
    ASSERT_TRUE(rendered.wait(5000));
    EXPECT_EQ(sheet.previewBox()->image().size(), QSize(1000, 1000));

    // The rectangle changes more than the outline: the second text field gets another label, and
    // the rendering becomes 1400 by 720 instead of the square 1000 by 1000.
    sheet.shapes()->button(1)->click();
    EXPECT_EQ(sheet.spec().shape, QStringLiteral("rect"));
    EXPECT_EQ(sheet.line2Label()->text(), QStringLiteral("Second line"));
    ASSERT_TRUE(rendered.wait(5000));
    EXPECT_EQ(sheet.preview().size(), QSize(1400, 720));

    const InkStampSpec before = sheet.spec();
    sheet.anotherInkingButton()->click();
    EXPECT_NE(sheet.spec().seed, before.seed);
    // The new seed is at least 1 and fits a signed 64-bit number, although the field is unsigned.
    EXPECT_GE(sheet.spec().seed, 1u);
    EXPECT_LE(sheet.spec().seed, quint64(std::numeric_limits<qint64>::max()));
    // Puts the old seed back into a copy and compares the whole spec, which shows that new inking
    // changes the seed and nothing else.
    InkStampSpec same = sheet.spec();
    same.seed = before.seed;
    EXPECT_EQ(same, before);
}

TEST_F(CompanyStamp, SaveIsEnabledPerTab)
{
    CompanyStampSheet sheet(nullptr);
    // Spaces and tabs count as no text. With the company still empty the seal has nothing to say,
    // so saving is off; a single letter in either field is enough to turn it on.
    sheet.centerField()->setText(QStringLiteral(" \t "));
    EXPECT_FALSE(sheet.saveButton()->isEnabled());
    QTest::keyClicks(sheet.companyField(), QStringLiteral("A"));
    EXPECT_TRUE(sheet.saveButton()->isEnabled());

    // Each tab decides for itself: the design could be saved at this point, but the photo tab has
    // no extracted stamp yet, so the same button goes off.
    sheet.tabs()->button(1)->click();
    EXPECT_EQ(sheet.tab(), 1);
    EXPECT_FALSE(sheet.saveButton()->isEnabled());
    EXPECT_TRUE(sheet.keepRow()->isHidden());
    EXPECT_TRUE(sheet.anotherInkingButton()->isHidden());
    EXPECT_EQ(sheet.previewBox()->hint(), QStringLiteral("Pick or drop a photo of your stamp"));

    QSignalSpy extracted(&sheet, &CompanyStampSheet::extractedChanged);
    sheet.usePhoto(stampPicture(QStringLiteral("scan.png")));
    // The extraction ends later, through the event loop, so its result can't be checked straight
    // after usePhoto().
    ASSERT_TRUE(extracted.wait(10000));
    EXPECT_FALSE(sheet.extracted().isNull());
    EXPECT_TRUE(sheet.saveButton()->isEnabled());
    EXPECT_FALSE(sheet.keepRow()->isHidden());

    // A file that isn't a picture empties the box again.
    QFile text(dir.filePath(QStringLiteral("notes.txt")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("no stamp here");
    text.close();
    sheet.usePhoto(text.fileName());
    // A failed extraction also emits extractedChanged, with a null image, and saving is disabled
    // again instead of keeping the earlier stamp.
    ASSERT_TRUE(extracted.wait(10000));
    EXPECT_TRUE(sheet.extracted().isNull());
    EXPECT_FALSE(sheet.saveButton()->isEnabled());

    // The design tab kept its state meanwhile.
    sheet.tabs()->button(0)->click();
    EXPECT_EQ(sheet.spec().company, QStringLiteral("A"));
    EXPECT_TRUE(sheet.saveButton()->isEnabled());
}

TEST_F(CompanyStamp, OnlyTheLatestExtractionIsKept)
{
    CompanyStampSheet sheet(nullptr);
    sheet.setTab(1);
    QSignalSpy extracted(&sheet, &CompanyStampSheet::extractedChanged);
    // A picture, then at once a file with no stamp: whatever order the runs end in, the box
    // shows the last request's result.
    sheet.usePhoto(stampPicture(QStringLiteral("scan.png")));
    // This file was never written, so the second request ends with no stamp.
    sheet.usePhoto(dir.filePath(QStringLiteral("missing.png")));
    ASSERT_TRUE(extracted.wait(10000));
    // Two requests, one signal: the overtaken run reports nothing, so its picture doesn't show up
    // even for a moment.
    EXPECT_EQ(extracted.count(), 1);
    EXPECT_TRUE(sheet.extracted().isNull());
    sheet.usePhoto(stampPicture(QStringLiteral("seal.png")));
    // Moving the slider right after choosing a photo replaces the run just started. The slider
    // counts in thousandths, so 900 is a sensitivity of 0.9.
    sheet.keepSlider()->setValue(900);
    EXPECT_DOUBLE_EQ(sheet.sensitivity(), 0.9);
    ASSERT_TRUE(extracted.wait(10000));
    EXPECT_FALSE(sheet.extracted().isNull());
    // One signal from the first pair of requests and one from this pair.
    EXPECT_EQ(extracted.count(), 2);
}

TEST_F(CompanyStamp, ADropUsesItsFirstFile)
{
    CompanyStampSheet sheet(nullptr);
    sheet.setTab(1);
    StampDropZone* zone = sheet.dropZone();
    QMimeData data;
    // The second file is only a name and doesn't exist. If the sheet took it instead of the first,
    // the extracted image would be null.
    data.setUrls({QUrl::fromLocalFile(stampPicture(QStringLiteral("first.png"))),
                  QUrl::fromLocalFile(dir.filePath(QStringLiteral("second.txt")))});
    const QPoint at = zone->rect().center();
    // The drag events are built and sent by hand, so no real drag is needed. They only point to
    // the data, which has to outlive them.
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(zone, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(zone->over());
    QSignalSpy extracted(&sheet, &CompanyStampSheet::extractedChanged);
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(zone, &drop);
    EXPECT_FALSE(zone->over());
    // The photo is set by the time the drop returns; only the extraction comes later.
    EXPECT_EQ(QFileInfo(sheet.photo()).fileName(), QStringLiteral("first.png"));
    ASSERT_TRUE(extracted.wait(10000));
    EXPECT_FALSE(sheet.extracted().isNull());
}

TEST_F(CompanyStamp, SavedUnderTheCompanyOrTheFileName)
{
    QList<QImage> handed;
    {
        CompanyStampSheet sheet([&handed](const QImage& image) { handed.append(image); });
        // Only the centre text is set and the company stays empty, so the stamp is saved as
        // "Stamp" and not as "Paid".
        sheet.centerField()->setText(QStringLiteral("Paid"));
        // Space clicks the button. The save comes without waiting for a preview, and the image
        // handed over must still have the full 1000 by 1000 size.
        QTest::keyClick(sheet.saveButton(), Qt::Key_Space);
        EXPECT_EQ(sheet.result(), QDialog::Accepted);
    }
    {
        CompanyStampSheet sheet([&handed](const QImage& image) { handed.append(image); });
        sheet.setTab(1);
        QSignalSpy extracted(&sheet, &CompanyStampSheet::extractedChanged);
        sheet.usePhoto(stampPicture(QStringLiteral("scan.jpeg")));
        ASSERT_TRUE(extracted.wait(10000));
        // With no company name on this tab, the photo's file name is used: "scan.jpeg" is saved as
        // "scan".
        sheet.save();
    }
    {
        // Cancelled: nothing saved, nothing handed back.
        CompanyStampSheet sheet([&handed](const QImage& image) { handed.append(image); });
        sheet.companyField()->setText(QStringLiteral("Harbour & Finch"));
        sheet.reject();
    }
    // Two images from three sheets: the cancelled one handed over nothing.
    ASSERT_EQ(handed.size(), 2);
    EXPECT_EQ(handed.first().size(), QSize(1000, 1000));
    QStringList names = savedNames();
    // Sorted so that the check doesn't depend on the order of the folder listing; capitals sort
    // before small letters, which puts "Stamp" before "scan".
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("Stamp"), QStringLiteral("scan")}));
}

TEST_F(CompanyStamp, TheWindowPresentsItAndPlacesTheSavedStamp)
{
    fixtures::PdfBuilder builder;
    builder.addPage(fixtures::PageSpec{});
    DocState state(PDFFile::read(builder.build(), QStringLiteral("s.pdf")));
    UndoManager undo;
    state.setUndo(&undo);
    QWidget window;
    window.resize(800, 600);
    SheetPresenter presenter(state, &window, [] { return QStringLiteral("s.pdf"); });
    window.show();
    // The window has to be on screen before the sheet is shown over it and sent keys.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    state.setShowCompanyStamp(true);
    auto* sheet = qobject_cast<CompanyStampSheet*>(presenter.sheet(QStringLiteral("showCompanyStamp")));
    ASSERT_NE(sheet, nullptr);
    QTRY_VERIFY(sheet->isVisible());
    // Escape dismisses it and clears the flag.
    QTest::keyClick(sheet, Qt::Key_Escape);
    QTRY_VERIFY(!state.showCompanyStamp());
    EXPECT_TRUE(listStampImages().isEmpty());

    state.setShowCompanyStamp(true);
    // Asked for again, because the pointer from the first showing belongs to a sheet that has been
    // dismissed.
    sheet = qobject_cast<CompanyStampSheet*>(presenter.sheet(QStringLiteral("showCompanyStamp")));
    ASSERT_NE(sheet, nullptr);
    sheet->companyField()->setText(QStringLiteral("Harbour & Finch"));
    // Return in the text field is enough to save and close the sheet.
    QTest::keyClick(sheet->companyField(), Qt::Key_Return);
    QTRY_VERIFY(!state.showCompanyStamp());
    // Saving also gets the stamp ready for placing: the stamp tool is chosen, the inspector is
    // open, and the image to place is the full-size rendering.
    EXPECT_EQ(state.mark(), Mark::stamp);
    EXPECT_TRUE(state.showInspector());
    EXPECT_EQ(state.signature().size(), QSize(1000, 1000));
    EXPECT_EQ(savedNames(), QStringList{QStringLiteral("Harbour & Finch")});
}

} // namespace
} // namespace parvel
