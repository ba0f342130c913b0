#include "system/MenuBarPanel.h"
#include "window/MiddleElidedLabel.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QDropEvent>
#include <QMimeData>
#include <QTest>

using namespace parvel;

namespace {

QList<QUrl> recentFiles(int count)
{
    QList<QUrl> urls;
    for (int i = 1; i <= count; ++i)
        urls << QUrl::fromLocalFile(QDir::homePath() + QStringLiteral("/Documents/report %1.pdf").arg(i));
    return urls;
}

QList<QAbstractButton*> rows(const MenuBarPanel& panel)
{
    return panel.findChildren<QAbstractButton*>(QStringLiteral("recentRow"));
}

// What the panel asks of the program, in the order it asks.
struct Requests {
    explicit Requests(MenuBarPanel& panel)
    {
        QObject::connect(&panel, &MenuBarPanel::activateRequested, [this] { log << "activate"; });
        QObject::connect(&panel, &MenuBarPanel::picturesDropped, [this](const QStringList& pictures) {
            QStringList names;
            for (const QString& p : pictures)
                names << QFileInfo(p).fileName();
            log << "pictures:" + names.join(',');
        });
        QObject::connect(&panel, &MenuBarPanel::openFileRequested,
                         [this](const QString& path) { log << "open:" + QFileInfo(path).fileName(); });
    }
    QStringList log;
};

// Drops the files on the drop zone as a file manager would.
void drop(MenuBarPanel& panel, const QStringList& names)
{
    QWidget* zone = panel.findChild<QWidget*>(QStringLiteral("dropZone"));
    ASSERT_NE(zone, nullptr);
    QMimeData data;
    QList<QUrl> urls;
    for (const QString& name : names)
        urls << QUrl::fromLocalFile("/tmp/dropped/" + name);
    data.setUrls(urls);
    const QPoint middle = zone->rect().center();
    QDragEnterEvent enter(middle, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(zone, &enter);
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent dropped(middle, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(zone, &dropped);
}

} // namespace

// The first 8 of the recent PDFs, each with its name and its folder under "~"; without recent
// PDFs, no heading and no rows.
TEST(MenuBarPanel, ShowsTheFirstEightRecentPDFsOrNoRecentSection)
{
    QList<QUrl> recent = recentFiles(12);
    MenuBarPanel panel([&recent] { return recent; });
    panel.popUp(QPoint(100, 100));
    const QList<QAbstractButton*> shown = rows(panel);
    ASSERT_EQ(shown.size(), 8);
    EXPECT_EQ(shown.first()->findChild<MiddleElidedLabel*>("name")->fullText(), "report 1");
    EXPECT_EQ(shown.last()->findChild<MiddleElidedLabel*>("name")->fullText(), "report 8");
    EXPECT_EQ(shown.first()->findChild<MiddleElidedLabel*>("folder")->fullText(), "~/Documents");
    EXPECT_TRUE(panel.findChild<QWidget*>("recentHeading")->isVisible());

    // Loaded afresh each time the panel is shown.
    panel.hide();
    recent.clear();
    panel.popUp(QPoint(100, 100));
    EXPECT_TRUE(rows(panel).isEmpty());
    EXPECT_FALSE(panel.findChild<QWidget*>("recentHeading")->isVisible());
}

TEST(MenuBarPanel, ARecentRowOpensItsFileAndPutsThePanelAway)
{
    MenuBarPanel panel([] { return recentFiles(2); });
    Requests requests(panel);
    panel.popUp(QPoint(100, 100));
    QTest::mouseClick(rows(panel).at(1), Qt::LeftButton);
    EXPECT_EQ(requests.log, QStringList({"activate", "open:report 2.pdf"}));
    EXPECT_FALSE(panel.isVisible());
}

// Pictures become one PDF, asked for once in drop order, before the PDFs open; the PDF test
// ignores case; other files are left alone.
TEST(MenuBarPanel, DroppedPicturesBecomeOnePDFThenEachPDFOpens)
{
    struct Case {
        QStringList dropped;
        QStringList expected;
    };
    const Case cases[] = {
        {{"b.png", "notes.pdf", "a.JPG"}, {"activate", "pictures:b.png,a.JPG", "open:notes.pdf"}},
        {{"scan.PDF"}, {"activate", "open:scan.PDF"}},
        {{"letter.txt"}, {"activate"}},
    };
    for (const Case& c : cases) {
        MenuBarPanel panel([] { return QList<QUrl>(); });
        Requests requests(panel);
        panel.popUp(QPoint(100, 100));
        drop(panel, c.dropped);
        EXPECT_EQ(requests.log, c.expected) << c.dropped.join(' ').toStdString();
    }
}
