// Pictures to PDF: what is asked, where the PDF goes and what is left out, and the clipboard's
// PDF name.
//
// Fixtures: small pictures, a PDF and a file that only claims to be a picture, written under the
// test's private home.

#include "fixtures/PdfBuilder.h"
#include "pdf/Document.h"
#include "support/TestEnvironment.h"
#include "utilities/PicturesToPDF.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>

using namespace parvel;
using fixtures::PdfBuilder;

TEST(PicturesToPDF, AsksAboutThePicturesOnlyAndSavesWhereTheyAre)
{
    const QString dir = test::homeDir() + "/pictures";
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    for (const char* name : {"b.png", "a.v1.png"}) {
        QImage image(30, 20, QImage::Format_RGB32);
        image.fill(Qt::green);
        image.save(dir + "/" + name);
    }
    PdfBuilder().addNumberedPages(1).writeTo(dir + "/doc.pdf");
    QFile broken(dir + "/broken.png");
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a picture");
    broken.close();

    QStringList asked, suggested, opened, messages;
    QString answer;
    bool create = true;
    PicturesToPDFSteps steps;
    steps.confirm = [&](const QString& message, const QString&) {
        asked << message;
        return create;
    };
    steps.savePath = [&](const QString& path) {
        suggested << path;
        return answer;
    };
    steps.open = [&](const QString& path) { opened << path; };
    steps.message = [&](const QString& title, const QString&) { messages << title; };

    // A PDF among pictures: two pictures asked about, "Pictures.pdf" beside the first, pages in
    // the order given.
    answer = dir + "/out.pdf";
    makePDFFromPictures({dir + "/b.png", dir + "/doc.pdf", dir + "/a.v1.png"}, steps);
    EXPECT_EQ(asked.last(), "Make a PDF from these 2 pictures?");
    EXPECT_EQ(suggested.last(), dir + "/Pictures.pdf");
    ASSERT_EQ(opened, QStringList{answer});
    EXPECT_EQ(pdf::Document::open(answer).pageCount(), 2);

    // One picture proposes its own name, only its last extension replaced.
    makePDFFromPictures({dir + "/a.v1.png"}, steps);
    EXPECT_EQ(asked.last(), "Make a PDF from this picture?");
    EXPECT_EQ(suggested.last(), dir + "/a.v1.pdf");

    // Cancelled at the question or at the save panel: nothing written.
    opened.clear();
    create = false;
    makePDFFromPictures({dir + "/b.png"}, steps);
    create = true;
    answer.clear();
    makePDFFromPictures({dir + "/b.png"}, steps);
    EXPECT_TRUE(opened.isEmpty());

    // Nothing readable: said so, and no empty PDF.
    const int panels = int(suggested.size());
    makePDFFromPictures({dir + "/broken.png"}, steps);
    EXPECT_EQ(messages, QStringList{"The PDF wasn't made"});
    EXPECT_EQ(suggested.size(), panels);

    // No picture at all: not even a question.
    const int questions = int(asked.size());
    makePDFFromPictures({dir + "/doc.pdf"}, steps);
    EXPECT_EQ(asked.size(), questions);
}

TEST(PicturesToPDF, TheClipboardsNameHoldsNoSlashOrColon)
{
    const QString name = clipboardPDFName(QDateTime(QDate(2026, 3, 4), QTime(9, 7)));
    EXPECT_TRUE(name.startsWith("Clipboard "));
    EXPECT_FALSE(name.contains(u'/'));
    EXPECT_FALSE(name.contains(u':'));
    EXPECT_TRUE(name.contains("07")) << name.toStdString();
}
