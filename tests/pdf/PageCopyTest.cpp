#include "fixtures/PdfBuilder.h"
#include "fixtures/PdfTools.h"
#include "fixtures/DamagedPdfs.h"
#include "pdf/Document.h"
#include "pdf/Writer.h"

#include <gtest/gtest.h>

using namespace parvel;
using namespace parvel::fixtures;

namespace {

// Page 1 links to page 2 and to a web address, carries a note, a text field and a radio group;
// page 2 links back to page 1 and to page 3, which is never copied.
QByteArray formSource()
{
    PageSpec first;
    first.texts.push_back({72, 720, "Source one"});
    first.annotations = {Annotation::link({72, 600, 200, 620}, 1),
                         Annotation::webLink({72, 560, 200, 580}, "https://example.org/"),
                         Annotation::square({72, 300, 200, 350}, "a note"),
                         Annotation::textField({72, 500, 300, 520}, "name", "Ada"),
                         Annotation::radioGroup("choice", {{72, 400, 90, 418}, {100, 400, 118, 418}})};
    PageSpec second;
    second.texts.push_back({72, 720, "Source two"});
    second.annotations = {Annotation::link({72, 600, 200, 620}, 0), Annotation::link({72, 560, 200, 580}, 2)};
    PageSpec third;
    third.texts.push_back({72, 720, "Source three"});
    return PdfBuilder().addPage(first).addPage(second).addPage(third).build();
}

QStringList annotsOf(const QpdfObjects& o, const QString& page)
{
    return o.refsOf(o.dict(page).value("/Annots"));
}

QStringList fieldNames(const QpdfObjects& o)
{
    QStringList names;
    for (const QString& f : o.refsOf(o.root().value("/AcroForm").toObject().value("/Fields")))
        names << o.dict(f).value("/T").toString().mid(2); // "u:name"
    return names;
}

} // namespace

TEST(PageCopy, FromAnotherDocumentKeepsLinksNotesAndFieldsWorking)
{
    const pdf::Document source = pdf::Document::openData(formSource());
    PageSpec own;
    own.annotations = {Annotation::textField({72, 700, 300, 720}, "name")};
    pdf::Document doc = pdf::Document::openData(PdfBuilder().addPage(own).build());

    const QList<pdf::Page> copies = doc.copyPages({source.page(0), source.page(1)});
    ASSERT_EQ(copies.size(), 2);
    EXPECT_EQ(copies[0].index(), -1);
    doc.insertPage(1, copies[0]);
    doc.insertPage(2, copies[1]);
    EXPECT_EQ(doc.page(1).text(), "Source one");

    const QByteArray bytes = pdf::writeToBytes(doc);
    EXPECT_EQ(qpdfCheckFailure(bytes), "");
    // The copied text field shows its value.
    EXPECT_EQ(pdftotext(bytes).simplified().toStdString(), "Source one Ada Source two");
    const QpdfObjects o(bytes);
    const QStringList pages = o.pages();
    ASSERT_EQ(pages.size(), 3);

    const QStringList first = annotsOf(o, pages[1]);
    ASSERT_EQ(first.size(), 6); // two links, the note, the text field, two radio buttons
    EXPECT_EQ(o.dict(first[0]).value("/Dest").toArray().at(0).toString(), pages[2]);
    EXPECT_EQ(o.resolve(o.dict(first[1]).value("/A")).toObject().value("/URI").toString(),
              "u:https://example.org/");
    for (const QString& a : first)
        EXPECT_EQ(o.dict(a).value("/P").toString(), pages[1]) << a.toStdString();

    // The back link is retargeted; the link to the page that stayed behind is dropped.
    const QStringList second = annotsOf(o, pages[2]);
    ASSERT_EQ(second.size(), 1);
    EXPECT_EQ(o.dict(second[0]).value("/Dest").toArray().at(0).toString(), pages[1]);

    // Copied fields are registered; a taken name gets a suffix, the radio group stays one field.
    EXPECT_EQ(fieldNames(o), QStringList({"name", "name_2", "choice"}));
    const QStringList fields = o.refsOf(o.root().value("/AcroForm").toObject().value("/Fields"));
    EXPECT_EQ(o.dict(fields[1]).value("/V").toString(), "u:Ada");
    const QStringList kids = o.refsOf(o.dict(fields[2]).value("/Kids"));
    ASSERT_EQ(kids.size(), 2);
    EXPECT_EQ(kids[0], first[4]);
    EXPECT_EQ(o.dict(kids[1]).value("/Parent").toString(), fields[2]);
    EXPECT_TRUE(o.root().value("/AcroForm").toObject().contains("/DR"));
    EXPECT_FALSE(bytes.contains("Source three"));
}

TEST(PageCopy, WithinADocumentMakesAnIndependentPage)
{
    PageSpec page;
    page.texts.push_back({72, 720, "Original"});
    page.annotations = {Annotation::link({72, 600, 200, 620}, 1),
                        Annotation::textField({72, 500, 300, 520}, "total")};
    PageSpec target;
    target.texts.push_back({72, 720, "Target"});
    pdf::Document doc = pdf::Document::openData(PdfBuilder().addPage(page).addPage(target).build());
    const pdf::Page original = doc.page(0);
    pdf::Page copy = doc.copyPage(original);
    EXPECT_NE(copy, original);
    doc.insertPage(1, copy);
    copy.setRotation(90);
    EXPECT_EQ(original.rotation(), 0);

    const QByteArray bytes = pdf::writeToBytes(doc);
    EXPECT_EQ(qpdfCheckFailure(bytes), "");
    EXPECT_EQ(pdftotext(bytes).simplified().toStdString(), "Original Original Target");
    const QpdfObjects o(bytes);
    const QStringList pages = o.pages();
    ASSERT_EQ(pages.size(), 3);
    EXPECT_NE(o.dict(pages[0]).value("/Contents"), o.dict(pages[1]).value("/Contents"));
    const QStringList copied = annotsOf(o, pages[1]);
    ASSERT_EQ(copied.size(), 2);
    // A link to a page that was not copied still leads to it.
    EXPECT_EQ(o.dict(copied[0]).value("/Dest").toArray().at(0).toString(), pages[2]);
    EXPECT_EQ(fieldNames(o), QStringList({"total", "total_2"}));
}

TEST(PageCopy, OnePageAsAPdfOfItsOwn)
{
    const pdf::Document source = pdf::Document::openData(formSource());
    const QByteArray bytes = pdf::writePageToBytes(source.page(1));
    EXPECT_EQ(qpdfCheckFailure(bytes), "");
    EXPECT_EQ(pdftotext(bytes).simplified().toStdString(), "Source two");
    const QpdfObjects o(bytes);
    ASSERT_EQ(o.pages().size(), 1);
    // Its links led to pages that are not in it.
    EXPECT_TRUE(annotsOf(o, o.pages()[0]).isEmpty());
}

// A copied note keeps its popup and its reply, and they are the copy's own: none of them points
// back at the page the copy came from, which would tie the two pages' notes together.
TEST(PageCopy, NotesPopupsAndRepliesPointAtTheirCopies)
{
    for (const bool sameDocument : {true, false}) {
        SCOPED_TRACE(sameDocument ? "within the document" : "from another document");
        const pdf::Document source = pdf::Document::openData(noteWithPopupAndReply());
        pdf::Document doc = sameDocument ? source : pdf::Document::openData(PdfBuilder().addNumberedPages(1).build());
        doc.insertPage(1, doc.copyPage(source.page(0)));

        const QByteArray bytes = pdf::writeToBytes(doc);
        EXPECT_EQ(qpdfCheckFailure(bytes), "");
        const QpdfObjects o(bytes);
        const QStringList pages = o.pages();
        ASSERT_EQ(pages.size(), 2);
        const QStringList copied = annotsOf(o, pages[1]);
        ASSERT_EQ(copied.size(), 3);
        const QJsonObject note = o.dict(copied[0]), popup = o.dict(copied[1]), reply = o.dict(copied[2]);
        EXPECT_EQ(note.value("/Popup").toString(), copied[1]);
        EXPECT_EQ(popup.value("/Parent").toString(), copied[0]);
        EXPECT_EQ(reply.value("/IRT").toString(), copied[0]);
        for (const QString& a : copied)
            EXPECT_EQ(o.dict(a).value("/P").toString(), pages[1]) << a.toStdString();
        if (sameDocument) {
            // The original's own stay as they were.
            const QStringList originals = annotsOf(o, pages[0]);
            ASSERT_EQ(originals.size(), 3);
            EXPECT_EQ(o.dict(originals[0]).value("/Popup").toString(), originals[1]);
            EXPECT_EQ(o.dict(originals[2]).value("/IRT").toString(), originals[0]);
        }
    }
}
