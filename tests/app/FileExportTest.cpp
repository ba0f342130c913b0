/*
 * Drives one FileExport through two failed writes, a cancelled choice and a successful save, with
 * its dialogs replaced by lambdas. The reports and revealed lists carry over from step to step, so
 * each check counts everything so far and the order of the steps matters.
 */
#include "app/FileExport.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

using namespace parvel;

TEST(FileExport, AWriteThatFailsIsReportedAndNothingIsShown)
{
    const QString dir = test::homeDir() + "/export";
    QDir().mkpath(dir);
    QStringList reports;
    QStringList revealed;
    FileExport flow;
    flow.reveal = [&](const QString& path) { revealed << path; };
    flow.report = [&](const QString& title, const QString& text) { reports << title + ": " + text; };

    // A folder where the file should go cannot be written as a file.
    QDir().mkpath(dir + "/taken.pdf");
    flow.chooseSavePath = [&](const QString&) { return std::optional<QString>(dir + "/taken.pdf"); };
    EXPECT_FALSE(flow.run("%PDF-1.7", "Report (flattened).pdf"));
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports.first().startsWith("The copy wasn't saved: “taken.pdf” couldn't be written"))
        << reports.first().toStdString();
    EXPECT_TRUE(revealed.isEmpty());

    // The test never creates the "missing" folder, so the write fails for want of a parent
    // directory.
    flow.chooseSavePath = [&](const QString&) { return std::optional<QString>(dir + "/missing/x.txt"); };
    EXPECT_FALSE(flow.run("notes", "x.txt"));
    // One report for each failed write: the first made 1, this one makes 2.
    EXPECT_EQ(reports.size(), 2);

    // Cancelled: nothing written, nothing said.
    flow.chooseSavePath = [](const QString&) { return std::nullopt; };
    EXPECT_FALSE(flow.run("notes", "x.txt"));
    // Still 2, so cancelling added no report.
    EXPECT_EQ(reports.size(), 2);

    QString offered;
    flow.chooseSavePath = [&](const QString& name) {
        offered = name;
        return std::optional<QString>(dir + "/" + name);
    };
    EXPECT_EQ(flow.run("notes", "Report \u2013 notes.txt"), dir + "/Report \u2013 notes.txt");
    EXPECT_EQ(offered, "Report \u2013 notes.txt");
    // Exactly one entry also proves that neither the second failure nor the cancelled run revealed
    // a path.
    EXPECT_EQ(revealed, QStringList{dir + "/Report \u2013 notes.txt"});
    QFile written(dir + "/Report \u2013 notes.txt");
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll(), "notes");
}
