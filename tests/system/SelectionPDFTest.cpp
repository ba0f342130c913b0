/*
 * Checks that a selection held in a QMimeData turns into a sound PDF, and that opening one as an
 * untitled document leaves no file behind. Most checks build the mime data, write the returned
 * bytes into the test home with writePDF, and read the file back through command-line tools such
 * as pdfinfo, pdftotext and qpdf. Those tools take a path, so the bytes must be on disk before
 * anything is asked of them. The last test instead goes through openAsUntitled and looks at the
 * file both during its callback and afterwards.
 */
#include "system/SelectionPDF.h"

#include "platform/AppPaths.h"
#include "support/TestEnvironment.h"

#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMimeData>
#include <QRegularExpression>
#include <QUrl>

#include <gtest/gtest.h>

namespace parvel {
namespace {

// Gives a null string if the file can't be opened or is written short. Empty bytes still yield a
// path, to a zero-byte file, so a conversion that returned nothing shows up only when a tool reads
// it. QFile closes the file on return, which flushes it for the tools.
QString writePDF(const QByteArray& bytes, const QString& name)
{
    const QString path = test::homeDir() + "/" + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

// A failing tool is recorded with EXPECT, since ASSERT can't be used in a function that returns a
// value; the caller goes on with whatever was printed.
QString tool(const QString& program, const QStringList& args)
{
    QByteArray out;
    EXPECT_EQ(test::runTool(program, args, &out), 0) << program.toStdString();
    return QString::fromUtf8(out);
}

// Without a "Pages:" line the capture is empty and toInt gives 0, so an unreadable file can't
// match an expected count of 1 or 2.
int pageCount(const QString& path)
{
    const QRegularExpression pages("Pages:\\s+(\\d+)");
    return pages.match(tool("pdfinfo", {path})).captured(1).toInt();
}

TEST(SelectionPDFTest, RichTextKeepsBoldAndColourOnA4WithItsMargins)
{
    QMimeData data;
    data.setHtml("<p>Plain words <b>bold words</b> <span style='color:#ff0000'>red words</span></p>");
    data.setText("Plain words bold words red words");
    const QString path = writePDF(SelectionPDF::makePDF(&data), "rich.pdf");
    ASSERT_FALSE(path.isEmpty());
    EXPECT_EQ(tool("qpdf", {"--check", path}).contains("No syntax or stream encoding errors"), true);
    const QString info = tool("pdfinfo", {path});
    // A4 in points; the width may carry a fraction because 210 mm is about 595.28 points.
    EXPECT_TRUE(info.contains(QRegularExpression("Page size:\\s+595(\\.\\d+)? x 842"))) << info.toStdString();
    EXPECT_TRUE(tool("pdftotext", {path, "-"}).contains("Plain words bold words red words"));
    EXPECT_TRUE(tool("pdffonts", {path}).contains(QRegularExpression("Bold", QRegularExpression::CaseInsensitiveOption)));

    // The first word begins at the margins: 64 points in, 60 points down (its line's top).
    const QString boxes = tool("pdftotext", {"-bbox", path, "-"});
    const QRegularExpression word("<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\"[^>]*>Plain</word>");
    const auto first = word.match(boxes);
    ASSERT_TRUE(first.hasMatch()) << boxes.toStdString();
    EXPECT_NEAR(first.captured(1).toDouble(), 64, 1.5);
    EXPECT_GE(first.captured(2).toDouble(), 60);
    EXPECT_LT(first.captured(2).toDouble(), 66);

    // Red is drawn: some pixels of the page are pure red.
    const QString prefix = test::homeDir() + "/rich";
    // At 72 dots per inch one pixel is one point. With -singlefile the tool adds no page number,
    // so the output is exactly the prefix plus ".png".
    tool("pdftoppm", {"-r", "72", "-png", "-singlefile", path, prefix});
    const QImage page(prefix + ".png");
    ASSERT_FALSE(page.isNull());
    int red = 0;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x) {
            const QColor c = page.pixelColor(x, y);
            // The bool adds 0 or 1. The limits leave room for smoothed glyph edges, which blend
            // red with the white page.
            red += c.red() > 200 && c.green() < 60 && c.blue() < 60;
        }
    EXPECT_GT(red, 10);
}

TEST(SelectionPDFTest, PlainTextIsSetAtTwelvePointsAndFlowsOntoMorePages)
{
    QMimeData data;
    QStringList lines;
    for (int i = 1; i <= 80; ++i)
        lines << QStringLiteral("Line %1 of the copied text").arg(i);
    data.setText(lines.join('\n'));
    const QString path = writePDF(SelectionPDF::makePDF(&data), "plain.pdf");
    ASSERT_FALSE(path.isEmpty());
    EXPECT_EQ(pageCount(path), 2); // about 50 lines of 12 points fit on a page
    const QString text = tool("pdftotext", {path, "-"});
    EXPECT_TRUE(text.contains("Line 1 of the copied text"));
    EXPECT_TRUE(text.contains("Line 80 of the copied text"));
    // Only page 1 is asked for, written to standard output; the first font element found there
    // gives the size.
    const QString stext = tool("mutool", {"draw", "-F", "stext", "-o", "-", path, "1"});
    const QRegularExpression size("<font name=\"[^\"]*\" size=\"([\\d.]+)\"");
    const auto found = size.match(stext);
    ASSERT_TRUE(found.hasMatch()) << stext.left(400).toStdString();
    EXPECT_DOUBLE_EQ(found.captured(1).toDouble(), 12);
}

// The fill matters: a QImage made from a size alone has uninitialised pixels.
QImage picture(Qt::GlobalColor colour, int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

TEST(SelectionPDFTest, PicturesBecomePagesUnlessTextComesWithThem)
{
    const QString a = test::homeDir() + "/a.png", b = test::homeDir() + "/b.png";
    ASSERT_TRUE(picture(Qt::red, 60, 40).save(a));
    ASSERT_TRUE(picture(Qt::blue, 40, 60).save(b));
    const QList<QUrl> files{QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)};

    // Two picture files copied in a file manager (which names them as text too): two pages.
    QMimeData copied;
    copied.setUrls(files);
    copied.setText(a + "\n" + b + "\n");
    const QString twoPages = writePDF(SelectionPDF::makePDF(&copied), "pictures.pdf");
    EXPECT_EQ(pageCount(twoPages), 2);
    // Had the text won, the two paths would be printed here. The trim removes the form feeds
    // pdftotext puts after pages.
    EXPECT_TRUE(tool("pdftotext", {twoPages, "-"}).trimmed().isEmpty());

    QMimeData image;
    image.setImageData(picture(Qt::green, 30, 30));
    EXPECT_EQ(pageCount(writePDF(SelectionPDF::makePDF(&image), "image.pdf")), 1);

    // A picture with a caption: the text wins.
    QMimeData withText;
    withText.setImageData(picture(Qt::green, 30, 30));
    withText.setText("A caption under the picture");
    const QString text = writePDF(SelectionPDF::makePDF(&withText), "caption.pdf");
    EXPECT_TRUE(tool("pdftotext", {text, "-"}).contains("A caption under the picture"));

    // A file that is no picture among them: nothing.
    QMimeData mixed;
    // The second address is the PDF made above, a file that does exist. One such file refuses the
    // whole selection, even though the first is a good picture.
    mixed.setUrls({files[0], QUrl::fromLocalFile(twoPages)});
    EXPECT_TRUE(SelectionPDF::makePDF(&mixed).isEmpty());
}

TEST(SelectionPDFTest, OpensAnUntitledCopyAndRemovesTheFileItWasMadeIn)
{
    QMimeData data;
    data.setText("Hello from the selection");
    QString opened, name;
    bool existed = false;
    ASSERT_TRUE(SelectionPDF::openAsUntitled(&data, [&](const QString& path, const QString& n) {
        opened = path;
        name = n;
        // Has to be asked inside the callback, because the file is gone once openAsUntitled
        // returns.
        existed = QFileInfo::exists(path);
    }));
    EXPECT_EQ(name, "Selection");
    EXPECT_TRUE(existed);
    EXPECT_EQ(QFileInfo(opened).absolutePath(), AppPaths::privateTempDir());
    // The file on disk carries four hex digits after the name, while the name handed to the
    // callback is plain "Selection".
    EXPECT_TRUE(QRegularExpression("^Selection [0-9A-F]{4}\\.pdf$").match(QFileInfo(opened).fileName()).hasMatch())
        << opened.toStdString();
    EXPECT_FALSE(QFileInfo::exists(opened));

    // Nothing selected: nothing opens.
    int calls = 0;
    const auto count = [&](const QString&, const QString&) { ++calls; };
    QMimeData empty;
    QMimeData blank;
    // Text made only of white space counts as nothing selected, the same as no data and a null
    // pointer.
    blank.setText("  \n ");
    EXPECT_FALSE(SelectionPDF::openAsUntitled(&empty, count));
    EXPECT_FALSE(SelectionPDF::openAsUntitled(&blank, count));
    EXPECT_FALSE(SelectionPDF::openAsUntitled(nullptr, count));
    EXPECT_EQ(calls, 0);
}

} // namespace
} // namespace parvel
