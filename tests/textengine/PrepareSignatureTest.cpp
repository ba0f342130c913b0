// A file prepared for signing leaves a signer exactly what it looks for: the last "<" followed by
// zeros opens the /Contents hex string of a /FT /Sig field on the requested page, the last
// /ByteRange has room for the real ranges, and filling both the way a signer does keeps the file
// sound. The text repair, with no repair defined, answers nothing.

#include "textengine/PageTextEngine.h"

#include "fixtures/PdfBuilder.h"
#include "fixtures/PdfTools.h"

#include <QFile>
#include <QJsonArray>

#include <gtest/gtest.h>

using namespace parvel;
using namespace parvel::fixtures;
using nlohmann::json;

namespace {

QByteArray twoPages()
{
    return PdfBuilder().addNumberedPages(2).build();
}

QByteArray prepare(PageTextEngine& engine, const QByteArray& pdf, const json& request)
{
    engine.run(QStringLiteral("open"), json::array({pdf.toBase64().toStdString()}));
    const QString answer =
        engine.run(QStringLiteral("prepareSignature"), json::array({request.dump()}));
    const auto decoded =
        QByteArray::fromBase64Encoding(answer.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    EXPECT_TRUE(decoded);
    return decoded.decoded;
}

// Where a signer puts its bytes, found as the signer finds them.
struct Placeholder {
    qsizetype a = -1;                          // the "<" of /Contents
    qsizetype b = -1;                          // just past its ">"
    qsizetype rangeOpen = -1, rangeClose = -1; // the brackets of the last /ByteRange
};

Placeholder locate(const QByteArray& pdf)
{
    Placeholder p;
    p.a = pdf.lastIndexOf("<" + QByteArray(64, '0'));
    if (p.a < 0)
        return p;
    qsizetype i = p.a + 1;
    while (i < pdf.size() && pdf[i] == '0')
        ++i;
    if (i < pdf.size() && pdf[i] == '>')
        p.b = i + 1;
    const qsizetype key = pdf.lastIndexOf("/ByteRange");
    p.rangeOpen = pdf.indexOf('[', key);
    p.rangeClose = pdf.indexOf(']', p.rangeOpen);
    return p;
}

// Fills the placeholders as the signer does, with made-up signature bytes.
QByteArray fill(QByteArray pdf, const Placeholder& p, int signatureBytes)
{
    QByteArray range = "0 " + QByteArray::number(p.a) + ' ' + QByteArray::number(p.b) + ' ' +
                       QByteArray::number(pdf.size() - p.b);
    const qsizetype width = p.rangeClose - p.rangeOpen - 1;
    EXPECT_LE(range.size(), width);
    range = range.leftJustified(width, ' ');
    pdf.replace(p.rangeOpen + 1, width, range);
    const QByteArray hex = QByteArray(signatureBytes, char(0xAB)).toHex().toUpper();
    pdf.replace(p.a + 1, hex.size(), hex);
    return pdf;
}

// The page's signature widget, read by qpdf.
QJsonObject signatureWidget(const QpdfObjects& objects, int page)
{
    const QJsonObject pageDict = objects.dict(objects.pages().value(page));
    for (const QString& ref : objects.refsOf(pageDict.value(QStringLiteral("/Annots")))) {
        const QJsonObject annot = objects.dict(ref);
        if (annot.value(QStringLiteral("/FT")) == QStringLiteral("/Sig"))
            return annot;
    }
    return {};
}

struct SignCase {
    const char* name;
    json request;
    bool visible;
};

class PrepareSignature : public ::testing::TestWithParam<SignCase> {};

TEST_P(PrepareSignature, LeavesTheSignerItsPlaceholders)
{
    PageTextEngine engine;
    const QByteArray original = twoPages();
    const QByteArray pdf = prepare(engine, original, GetParam().request);
    ASSERT_FALSE(pdf.isEmpty());
    EXPECT_EQ(qpdfCheckFailure(pdf), QString());
    // An update after the untouched original: signatures already in it keep their bytes.
    EXPECT_TRUE(pdf.startsWith(original));

    const Placeholder p = locate(pdf);
    ASSERT_GE(p.a, 0);
    ASSERT_GT(p.b, p.a);
    EXPECT_EQ(pdf[p.a], '<');
    EXPECT_EQ(pdf[p.b - 1], '>');
    EXPECT_TRUE(pdf.left(p.a).trimmed().endsWith("/Contents"));
    const qsizetype zeros = p.b - p.a - 2;
    EXPECT_EQ(zeros % 2, 0);
    EXPECT_GE(zeros / 2, 4096); // room for a CMS with a large certificate
    ASSERT_GT(p.rangeOpen, 0);
    ASSERT_GT(p.rangeClose, p.rangeOpen);
    const QByteArray range = pdf.mid(p.rangeOpen + 1, p.rangeClose - p.rangeOpen - 1);
    EXPECT_TRUE(range.contains('9'));
    EXPECT_EQ(range.simplified().split(' ').size(), 4);

    const QpdfObjects objects(pdf);
    const QJsonObject widget = signatureWidget(objects, GetParam().request["page"].get<int>());
    ASSERT_FALSE(widget.isEmpty());
    const QJsonObject value = objects.resolve(widget.value(QStringLiteral("/V"))).toObject();
    EXPECT_EQ(value.value(QStringLiteral("/Type")), QStringLiteral("/Sig"));
    EXPECT_EQ(value.value(QStringLiteral("/Filter")), QStringLiteral("/Adobe.PPKLite"));
    EXPECT_EQ(value.value(QStringLiteral("/SubFilter")), QStringLiteral("/adbe.pkcs7.detached"));
    EXPECT_EQ(value.value(QStringLiteral("/Name")), QStringLiteral("u:Ada Lovelace"));
    const QJsonArray rect = widget.value(QStringLiteral("/Rect")).toArray();
    ASSERT_EQ(rect.size(), 4);
    if (GetParam().visible) {
        EXPECT_EQ(value.value(QStringLiteral("/Reason")), QStringLiteral("u:I approve"));
        EXPECT_EQ(value.value(QStringLiteral("/Location")), QStringLiteral("u:Zürich"));
        EXPECT_EQ(rect[0].toDouble(), 300);
        EXPECT_EQ(rect[3].toDouble(), 150);
        EXPECT_TRUE(widget.value(QStringLiteral("/AP")).isObject());
    } else {
        EXPECT_FALSE(value.contains(QStringLiteral("/Reason")));
        EXPECT_EQ(rect[2].toDouble(), 0);
        EXPECT_EQ(rect[3].toDouble(), 0);
    }
    const QJsonObject form =
        objects.resolve(objects.root().value(QStringLiteral("/AcroForm"))).toObject();
    EXPECT_EQ(form.value(QStringLiteral("/SigFlags")).toInt(), 3);

    // Filled as a signer fills it: the same length, still a sound file.
    const QByteArray signedPdf = fill(pdf, p, 3000);
    EXPECT_EQ(signedPdf.size(), pdf.size());
    EXPECT_EQ(qpdfCheckFailure(signedPdf), QString());
}

INSTANTIATE_TEST_SUITE_P(
    Looks, PrepareSignature,
    ::testing::Values(SignCase{"Visible",
                               {{"page", 1},
                                {"rect", {{"x", 300}, {"y", 100}, {"width", 200}, {"height", 50}}},
                                {"name", "Ada Lovelace"},
                                {"reason", "I approve"},
                                {"location", "Zürich"}},
                               true},
                      SignCase{"Invisible", {{"page", 0}, {"name", "Ada Lovelace"}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PrepareSignatureRequests, BadRequestsAreRefusedWithAReason)
{
    PageTextEngine engine;
    const QByteArray pdf = twoPages();
    engine.run(QStringLiteral("open"), json::array({pdf.toBase64().toStdString()}));
    struct Case {
        const char* name;
        json args;
        const char* message;
    } cases[] = {
        {"NoArgument", json::array(), "The signature request can't be read."},
        {"NotJson", json::array({"page 1"}), "The signature request can't be read."},
        {"NoName", json::array({json{{"page", 0}}.dump()}), "The signature request can't be read."},
        {"RectWithoutHeight",
         json::array({json{{"page", 0}, {"name", "A"}, {"rect", {{"x", 1}, {"y", 1}, {"width", 9}}}}
                          .dump()}),
         "The signature request can't be read."},
        {"PageOutOfRange", json::array({json{{"page", 2}, {"name", "A"}}.dump()}),
         "Page 3 doesn't exist."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            engine.run(QStringLiteral("prepareSignature"), c.args);
            ADD_FAILURE() << "accepted";
        } catch (const EngineError& e) {
            EXPECT_EQ(e.message(), QString::fromUtf8(c.message));
        }
    }
}

TEST(PrepareSignatureRequests, SecondSignatureGoesAfterTheFirst)
{
    // A file that already carries a filled signature gets a second field after it; the
    // placeholders the signer finds are the new ones, and the first signature's bytes stay.
    PageTextEngine engine;
    const QByteArray first = prepare(engine, twoPages(), {{"page", 0}, {"name", "First"}});
    const QByteArray signedOnce = fill(first, locate(first), 2000);
    const QByteArray second = prepare(engine, signedOnce, {{"page", 1}, {"name", "Second"}});
    EXPECT_TRUE(second.startsWith(signedOnce));
    EXPECT_EQ(qpdfCheckFailure(second), QString());
    const Placeholder p = locate(second);
    EXPECT_GT(p.a, signedOnce.size());
    EXPECT_GT(p.rangeOpen, signedOnce.size());
    const QpdfObjects objects(second);
    EXPECT_FALSE(signatureWidget(objects, 0).isEmpty());
    EXPECT_FALSE(signatureWidget(objects, 1).isEmpty());
    EXPECT_NE(signatureWidget(objects, 0).value(QStringLiteral("/T")),
              signatureWidget(objects, 1).value(QStringLiteral("/T")));
}

TEST(PrepareSignatureRequests, ProtectedFileIsRefused)
{
    // Its strings would be encrypted on writing, the placeholder zeros with them.
    const QString path = PdfBuilder::tempPath(QStringLiteral("protected.pdf"));
    PdfBuilder().addNumberedPages(1).writeTo(path, Encryption{"", "owner"});
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    PageTextEngine engine;
    engine.run(QStringLiteral("open"), json::array({file.readAll().toBase64().toStdString()}));
    try {
        engine.run(QStringLiteral("prepareSignature"),
                   json::array({json{{"page", 0}, {"name", "A"}}.dump()}));
        ADD_FAILURE() << "accepted";
    } catch (const EngineError& e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("This PDF is password-protected, so it can't be prepared for "
                                 "signing. Remove its password first."));
    }
}

TEST(RepairText, AnswersNothingToRepair)
{
    PageTextEngine engine;
    EXPECT_THROW(engine.run(QStringLiteral("repairText"), json::array()), EngineError);
    engine.run(QStringLiteral("open"), json::array({twoPages().toBase64().toStdString()}));
    EXPECT_EQ(engine.run(QStringLiteral("repairText"), json::array()), QString());
}

} // namespace
