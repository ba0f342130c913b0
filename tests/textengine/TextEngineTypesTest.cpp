// The records exchanged with the text engine: strict decoding, exact encoding.
#include "textengine/TextEngineTypes.h"

#include <gtest/gtest.h>

using namespace parvel;
using nlohmann::json;

namespace {

// Holds each key the decoder requires plus one it must ignore. The strictness test walks these
// keys, so a newly required key belongs here too; without it the plain decodes would fail. Some
// measures are written as integers, which must be accepted for fields of type double.
json blockJson()
{
    return json{{"id", "b0-9"},        {"page", 2},           {"text", "One\nTwo"},
                {"x", 72},             {"top", 700.5},        {"width", 200},
                {"height", 30},        {"firstBaseline", 690}, {"lineHeight", 14.4},
                {"size", 12},          {"base", "Helvetica"}, {"color", {0, 0, 1}},
                {"bold", false},       {"italic", true},      {"serif", false},
                {"mono", false},       {"editable", true},    {"lines", {"One", "Two"}},
                {"ownLetters", "OTenow"}, {"unknownKey", "ignored"}};
}

// The decoders take a list, so a single record is wrapped in an array of one.
QByteArray listOf(const json& record)
{
    return QByteArray::fromStdString(json::array({record}).dump());
}

} // namespace

TEST(TextEngineTypes, DecodesBlocksAndRoundTripsEveryRecord)
{
    const QList<TextBlock> blocks = engine_json::decodeBlocks(listOf(blockJson()));
    ASSERT_EQ(blocks.size(), 1);
    const TextBlock& b = blocks[0];
    EXPECT_EQ(b.id, "b0-9");
    EXPECT_EQ(b.page, 2);
    EXPECT_EQ(b.top, 700.5);
    EXPECT_EQ(b.lineHeight, 14.4);
    EXPECT_EQ(b.color, (QList<double>{0, 0, 1}));
    EXPECT_EQ(b.lines, (QList<QString>{"One", "Two"}));
    EXPECT_TRUE(b.italic);
    // Records are compared, not JSON text, because the input also has a key that no field keeps.
    EXPECT_EQ(engine_json::decodeBlocks(engine_json::encode(blocks)), blocks);

    // Fields are set by position, so a field inserted in the struct shifts the values after it.
    // The differing numbers 1, 2, 3, 4 would reveal two swapped coordinates.
    TextLine line{"t0-3", 1, "Café", 1, 2, 3, 4, 90, "Times-Roman", 9, {0.5}, true, false, true, false, false, "Caéf"};
    EXPECT_EQ(engine_json::decodeLines(engine_json::encode(QList<TextLine>{line})).value(0), line);
    PageImage image{"i3", 0, "image", 1, 2, 3, 4, 0, 640, 480, true};
    EXPECT_EQ(engine_json::decodeImages(engine_json::encode(QList<PageImage>{image})).value(0), image);
    FieldGuess field{{1, 2, 3, 4}, "checkbox", "agree"};
    EXPECT_EQ(engine_json::decodeFields(engine_json::encode(QList<FieldGuess>{field})).value(0), field);
}

// One bad key must fail the whole list; a partly filled record must never come back.
TEST(TextEngineTypes, DecodingFailsAsAWholeOnAnyMissingOrMistypedKey)
{
    const json good = blockJson();
    for (const auto& [key, value] : good.items()) {
        // The decoder ignores this key, so removing or changing it would not throw.
        if (key == "unknownKey")
            continue;
        SCOPED_TRACE(key);
        json missing = blockJson();
        missing.erase(key);
        EXPECT_THROW(engine_json::decodeBlocks(listOf(missing)), DecodeFailure);
        json mistyped = blockJson();
        // Strings become a number, and numbers, booleans and arrays become a string, so each key
        // gets a type it can't accept.
        mistyped[key] = value.is_string() ? json(7) : json("7");
        EXPECT_THROW(engine_json::decodeBlocks(listOf(mistyped)), DecodeFailure);
    }
    // Whole numbers are judged by value, not by how they are written: 1.5 is refused as a page,
    // while 3.0 is read as 3.
    json half = blockJson();
    half["page"] = 1.5;
    EXPECT_THROW(engine_json::decodeBlocks(listOf(half)), DecodeFailure);
    json whole = blockJson();
    whole["page"] = 3.0;
    EXPECT_EQ(engine_json::decodeBlocks(listOf(whole)).value(0).page, 3);

    // What a failed engine call turns into, and other text that isn't the list.
    EXPECT_THROW(engine_json::decodeBlocks("undefined"), DecodeFailure);
    // Valid JSON, but an object where a list is expected.
    EXPECT_THROW(engine_json::decodeBlocks("{}"), DecodeFailure);
    // The two answer decoders differ: decodeOut refuses an answer that has only the PDF, while
    // decodePDFOut takes its PDF from one that also names a plan.
    EXPECT_THROW(engine_json::decodeOut(R"({"pdf":"AAAA"})"), DecodeFailure);
    EXPECT_EQ(engine_json::decodePDFOut(R"({"pdf":"AAAA","plan":"own"})").pdf, "AAAA");
    // The rectangle lacks its height, so strictness reaches into nested records as well.
    EXPECT_THROW(engine_json::decodeFields(R"([{"rect":{"x":1,"y":2,"width":3},"kind":"text","name":"n"}])"),
                 DecodeFailure);
}

// The output is compared as exact text, so key order and number form count too: a double of 500 is
// written as 500.0.
TEST(TextEngineTypes, EncodesOnlyPresentFields)
{
    struct Case {
        const char* what;
        QByteArray encoded;
        const char* expected;
    };
    BlockEdit bare;
    bare.id = "b0-3";
    bare.text = "Text";
    BlockEdit moved = bare;
    moved.id = "b1-4";
    moved.text = "New";
    // emplace() creates a box with nothing set, and only top is filled in, so the JSON box has
    // that one key.
    moved.box.emplace().top = 500.0;
    moved.keepLines = true;
    BlockStyle lineHeightOnly;
    lineHeightOnly.lineHeight = 1.15;
    // Italic is set to false here and is written, unlike an unset field, which is left out: false
    // is a request, absence is none.
    BlockStyle full{13.0, QList<double>{1, 0, 0}, true, false, QString("serif"), QString("justify"), 2.0};
    ImageEdit deleted;
    deleted.id = "i2";
    // The member is called remove but its JSON key is "delete". When it is false, as in the
    // replaced picture below, the key is left out.
    deleted.remove = true;
    ImageEdit replaced{"i0", EngineRect{1, 2, 3, 4}, false, QString("QUJD"), QString("png")};
    const Case cases[] = {
        {"bare edit", engine_json::encode(bare), R"({"id":"b0-3","text":"Text"})"},
        {"line height only", engine_json::encode(lineHeightOnly), R"({"lineHeight":1.15})"},
        {"moved edit", engine_json::encode(moved), R"({"id":"b1-4","text":"New","box":{"top":500.0},"keepLines":true})"},
        {"full style", engine_json::encode(full),
         R"({"size":13.0,"color":[1.0,0.0,0.0],"bold":true,"italic":false,"family":"serif","align":"justify","lineHeight":2.0})"},
        {"deleted picture", engine_json::encode(deleted), R"({"id":"i2","delete":true})"},
        {"replaced picture", engine_json::encode(replaced),
         R"({"id":"i0","rect":{"x":1.0,"y":2.0,"width":3.0,"height":4.0},"replace":"QUJD","replaceType":"png"})"},
        {"new text", engine_json::encode(NewText{10, 20, 30, "Hi", 14, {}, "sans", false, true, "left"}),
         R"({"x":10.0,"top":20.0,"width":30.0,"text":"Hi","size":14.0,"color":[],"family":"sans","bold":false,"italic":true,"align":"left"})"},
    };
    // New text has no optional parts, so its empty colour and its false bold are written out.
    for (const Case& c : cases)
        EXPECT_EQ(c.encoded.toStdString(), c.expected) << c.what;

    // The way back must leave the absent fields unset, or the records would not compare equal.
    const BlockEdit back = engine_json::blockEditFrom(json::parse(engine_json::encode(moved).toStdString()));
    EXPECT_EQ(back, moved);
    EXPECT_EQ(engine_json::imageEditFrom(json::parse(engine_json::encode(replaced).toStdString())), replaced);
}

// Bold has three states: unset, false and true. Equality must tell unset from false, as an edit
// that turns bold off is not one that leaves it alone.
TEST(TextEngineTypes, StyleEqualityAndBlockColour)
{
    BlockStyle plain, notBold, bold;
    notBold.bold = false;
    bold.bold = true;
    EXPECT_NE(notBold, plain);
    EXPECT_NE(notBold, bold);
    EXPECT_EQ(bold, BlockStyle(bold));

    TextBlock b;
    // Two components give no usable colour, so black is returned. With four, the first three are
    // taken and the last is not used as opacity: 0.5 still gives an opaque red.
    b.color = {0.2, 0.4};
    EXPECT_EQ(b.nsColor(), QColor(Qt::black));
    b.color = {1, 0, 0, 0.5};
    EXPECT_EQ(b.nsColor(), QColor::fromRgbF(1, 0, 0, 1));
}
