/*
 * Checks that a tool catalogue reply is decoded strictly, and that the decoded tools give the
 * right preset values, texts, names and hashes. Most cases start from one small valid reply,
 * change a part of it, serialise it and pass it to the real decoder, so they exercise the same
 * path as a reply from the network. The last two tests fetch the catalogue from the emulator
 * instead, and tie the decoder to the tools the application expects.
 */
#include "cloud/ToolCatalogue.h"
#include "cloud/APIClient.h"
#include "cloud/CloudTestSupport.h"
#include "cloud/JsonReader.h"

#include <QSet>

#include <gtest/gtest.h>

#include <functional>

using nlohmann::json;

namespace parvel {
namespace {

// A small, valid catalogue reply; each case below spoils or stretches one part of it.
json sampleReply()
{
    return json::parse(R"({
      "count": 2,
      "tools": [
        {"slug": "compress-pdf", "name": "Compress PDF", "nameFr": "Compresser un PDF",
         "desc": "Smaller", "descFr": "Plus léger", "family": "pdf", "categories": ["optimize"],
         "mode": "browser", "accept": [".pdf"], "minFiles": 1, "maxFiles": 20, "output": "pdf",
         "options": [
           {"key": "dpi", "type": "range", "label": "Resolution", "default": 150, "min": 36,
            "max": 300, "step": 1, "unit": "dpi"},
           {"key": "mode", "type": "select", "choices": ["a", "b"],
            "choiceLabels": {"a": "A", "b": "B"}, "choiceHints": {"a": "first"}, "default": "a"}],
         "presets": {"key": "level", "default": "recommended", "estimate": "pages",
           "items": [{"id": "recommended", "values": {"dpi": 150, "kbPerPage": 90}}],
           "custom": {"id": "custom", "values": {}}}},
        {"slug": "reverse-pdf", "name": "Reverse", "nameFr": "Inverser", "desc": "d",
         "descFr": "d", "family": "pdf", "categories": [], "mode": "browser", "accept": ["*"],
         "minFiles": 1, "maxFiles": 1, "output": "pdf", "options": []}
      ]})");
}

// Decoding takes raw bytes, so changed replies are written out as text again. This keeps the
// difference between 1 and 1.0, which some cases rely on.
QByteArray bytes(const json& value)
{
    return QByteArray::fromStdString(value.dump());
}

// Gives false only for a decoding error; another exception escapes and fails the test.
bool decodes(const json& reply)
{
    try {
        ToolList::decode(bytes(reply));
        return true;
    } catch (const CloudDecodingError&) {
        return false;
    }
}

TEST(ToolCatalogue, OneMalformedPartFailsTheWholeReply)
{
    using Change = std::function<void(json&)>;
    const json::json_pointer tool0("/tools/0"), tool1("/tools/1");
    // Each change breaks one place, at different depths: the reply, a tool, an option, a choice, a
    // preset item. The decoder must refuse the whole reply each time, not skip the broken part.
    const std::pair<const char*, Change> failing[] = {
        {"option without type", [](json& r) { r["tools"][0]["options"][1].erase("type"); }},
        {"presets without default", [](json& r) { r["tools"][0]["presets"].erase("default"); }},
        {"presets without items", [](json& r) { r["tools"][0]["presets"].erase("items"); }},
        {"null required field", [](json& r) { r["tools"][1]["name"] = nullptr; }},
        {"integer as text", [](json& r) { r["tools"][1]["minFiles"] = "1"; }},
        {"fractional integer", [](json& r) { r["tools"][1]["maxFiles"] = 1.5; }},
        {"optional of the wrong type", [](json& r) { r["tools"][1]["editor"] = "yes"; }},
        {"number option bound as text", [](json& r) { r["tools"][0]["options"][0]["min"] = "36"; }},
        {"default that is an object",
         [](json& r) { r["tools"][0]["options"][0]["default"] = json::object(); }},
        {"preset value that is an array",
         [](json& r) { r["tools"][0]["presets"]["items"][0]["values"]["dpi"] = json::array(); }},
        {"choice that is not text", [](json& r) { r["tools"][0]["options"][1]["choices"][1] = 2; }},
        {"choice label that is not text",
         [](json& r) { r["tools"][0]["options"][1]["choiceLabels"]["a"] = true; }},
        {"presets that are a list", [](json& r) { r["tools"][0]["presets"] = json::array(); }},
        {"tool that is not an object", [](json& r) { r["tools"][1] = "reverse-pdf"; }},
        {"missing count", [](json& r) { r.erase("count"); }},
        {"errors that are not text",
         [](json& r) {
             // The nested braces make the object {"x": 1}, not a list, so what is refused is the
             // number where text is needed.
             r["errors"] = {{"x", 1}};
         }},
    };
    for (const auto& [name, change] : failing) {
        // A fresh copy each time, so that one change cannot hide or cause the result of the next.
        json reply = sampleReply();
        change(reply);
        EXPECT_FALSE(decodes(reply)) << name;
    }
    // These replies are odd but must still decode. An unknown key, a null in an optional place or
    // a count that does not match the two tools is tolerated, and 1.0 passes as an integer because
    // it has no fraction, unlike the 1.5 above.
    const std::pair<const char*, Change> passing[] = {
        {"unknown keys",
         [](json& r) {
             r["tools"][0]["beta"] = {1, 2};
             r["extra"] = true;
         }},
        {"null optionals",
         [](json& r) {
             r["tools"][1]["editor"] = nullptr;
             r["tools"][0]["presets"]["custom"] = nullptr;
         }},
        {"count that disagrees", [](json& r) { r["count"] = 40; }},
        {"integer written 1.0", [](json& r) { r["tools"][1]["maxFiles"] = 1.0; }},
        {"errors",
         [](json& r) {
             r["errors"] = {{"ocr-pdf", "Down for maintenance"}};
         }},
    };
    for (const auto& [name, change] : passing) {
        json reply = sampleReply();
        change(reply);
        EXPECT_TRUE(decodes(reply)) << name;
    }
    // Valid JSON is not enough: the outermost value has to be an object.
    EXPECT_FALSE(decodes(json::array()));
    try {
        ToolList::decode("<html>");
        // Reached only when decoding did not throw, for instance if a web page served in place of
        // the reply were accepted.
        FAIL() << "HTML decoded";
    } catch (const CloudDecodingError& error) {
        EXPECT_EQ(error.detail(), "reply is not JSON");
    }
}

TEST(ToolCatalogue, DecodingKeepsEveryField)
{
    json reply = sampleReply();
    // Adds a third option with a null default, to tell it apart from the options that have a real
    // one.
    reply["tools"][0]["options"].push_back({{"key", "x"}, {"type", "text"}, {"default", nullptr}});
    const ToolList list = ToolList::decode(bytes(reply));
    EXPECT_EQ(list.count, 2);
    ASSERT_EQ(list.tools.size(), 2u);
    const Tool& compress = list.tools[0];
    EXPECT_EQ(compress.id(), "compress-pdf");
    EXPECT_EQ(compress.maxFiles, 20);
    // The size is asserted, not just expected, because the lines below index up to the third
    // option and would read past the end of a shorter list.
    ASSERT_EQ(compress.options.size(), 3u);
    const ToolOption& dpi = compress.options[0];
    EXPECT_EQ(dpi.defaultValue, JSONValue::number(150));
    EXPECT_EQ(dpi.min, 36.0);
    EXPECT_EQ(dpi.unit, "dpi");
    // The option does not mention "required", and that stays unknown rather than turning into
    // false.
    EXPECT_EQ(dpi.required, std::nullopt);
    EXPECT_EQ(compress.options[1].choices, (QStringList{"a", "b"}));
    EXPECT_EQ(compress.options[1].choiceHints->value("a"), "first");
    // A null default is no default.
    EXPECT_EQ(compress.options[2].defaultValue, std::nullopt);
    ASSERT_TRUE(compress.presets);
    EXPECT_EQ(compress.presets->defaultID, "recommended");
    EXPECT_EQ(compress.presets->estimate, "pages");
    EXPECT_EQ(compress.presets->items[0].values.value("kbPerPage"), JSONValue::number(90));
    EXPECT_EQ(compress.presets->custom->id, "custom");
    EXPECT_FALSE(list.tools[1].presets);
    EXPECT_FALSE(list.tools[1].editor);
}

TEST(ToolCatalogue, LooseValuesKeepTheirJSONKind)
{
    json reply = sampleReply();
    // Preset values have no fixed type, so each kind of JSON value is put under its own key to see
    // whether it survives decoding.
    reply["tools"][0]["presets"]["items"][0]["values"] = {
        {"one", 1}, {"oneFloat", 1.0}, {"yes", true}, {"yesText", "true"}, {"nothing", nullptr}};
    const auto values = ToolList::decode(bytes(reply)).tools[0].presets->items[0].values;
    EXPECT_EQ(values.value("one"), JSONValue::number(1));
    // JSON has a single number type, so 1 and 1.0 become equal values.
    EXPECT_EQ(values.value("oneFloat"), JSONValue::number(1));
    EXPECT_EQ(values.value("yes"), JSONValue::boolean(true));
    EXPECT_EQ(values.value("yesText"), JSONValue::string("true"));
    EXPECT_TRUE(values.value("nothing").isNull());
    // The kind is part of equality: true, 1 and "1" differ from one another even though looser
    // languages treat them as alike.
    EXPECT_NE(JSONValue::boolean(true), JSONValue::number(1));
    EXPECT_NE(JSONValue::string("1"), JSONValue::number(1));
}

TEST(ToolCatalogue, ValueTexts)
{
    // Whole numbers lose their decimal point, and negative zero loses its sign. 9007199254740993
    // is 2^53 + 1, which a double cannot hold, so the literal is already 9007199254740992 before
    // it is turned into text. Strings pass through untouched, spaces included, and null becomes
    // empty text.
    const std::pair<JSONValue, QString> cases[] = {
        {JSONValue::number(2.0), "2"},
        {JSONValue::number(-7.0), "-7"},
        {JSONValue::number(-0.0), "0"},
        {JSONValue::number(0.25), "0.25"},
        {JSONValue::number(12.75), "12.75"},
        {JSONValue::number(0.1), "0.1"},
        {JSONValue::number(1e300), "1e+300"},
        {JSONValue::number(9007199254740993.0), "9007199254740992"},
        {JSONValue::boolean(true), "true"},
        {JSONValue::boolean(false), "false"},
        {JSONValue::string("true"), "true"},
        {JSONValue::string(" as is "), " as is "},
        {JSONValue::null(), ""},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(jsonValueText(value), text);
}

// Replaces the sample's presets with three items, two of them sharing the id "small". The first
// carries a number, a fraction, a boolean, a null and a key that is no option of the tool, so one
// choice covers each way a value is written out.
Tool presetTool()
{
    json reply = sampleReply();
    reply["tools"][0]["presets"]["items"] = json::parse(R"([
        {"id": "small", "values": {"dpi": 72, "quality": 0.25, "gray": true, "note": null,
                                   "extra": "kept"}},
        {"id": "small", "values": {"dpi": 1}},
        {"id": "large", "values": {"dpi": 220}}])");
    return ToolList::decode(bytes(reply)).tools[0];
}

TEST(ToolCatalogue, TheChosenPresetWritesItsSettings)
{
    const Tool tool = presetTool();
    // The first of two items with the same id wins; a preset setting beats the person's value.
    const OptionValues chosen{{"level", "small"}, {"dpi", "300"}, {"mine", "x"}};
    // Choosing "small" turns the person's dpi of 300 into 72, not the 1 of the second item. The
    // null note is still written, as empty text, and "extra" is written although the tool has no
    // such option. The key "mine" is not in the preset and stays as it was.
    EXPECT_EQ(defaultOptionValues(tool, chosen), (OptionValues{{"level", "small"},
                                                               {"dpi", "72"},
                                                               {"quality", "0.25"},
                                                               {"gray", "true"},
                                                               {"note", ""},
                                                               {"extra", "kept"},
                                                               {"mine", "x"}}));

    // Unchanged: no preset key (even though the default names an item), the hand-set choice,
    // an unknown id, an id in another case, a tool without presets.
    const OptionValues unchanged[] = {
        {{"dpi", "300"}},
        {{"level", "custom"}, {"dpi", "300"}},
        {{"level", "huge"}},
        {{"level", "Small"}},
    };
    for (const OptionValues& values : unchanged)
        EXPECT_EQ(defaultOptionValues(tool, values), values);
    // Without presets, "level" is an ordinary value with no effect on the others, so even a known
    // id changes nothing.
    Tool plain = tool;
    plain.presets.reset();
    EXPECT_EQ(defaultOptionValues(plain, chosen), chosen);
}

TEST(ToolCatalogue, NamesFollowTheFirstPreferredLanguage)
{
    const Tool tool = ToolList::decode(bytes(sampleReply())).tools[0];
    // Only the first entry counts, and of that only the language part: "fr-CA" gives French, while
    // "en-FR" and the list "de", "fr" give English. An empty list gives English too.
    const std::pair<QStringList, QString> cases[] = {
        {{"fr"}, "Compresser un PDF"},    {{"fr-CA"}, "Compresser un PDF"},
        {{"fr-FR"}, "Compresser un PDF"}, {{"en-FR"}, "Compress PDF"},
        {{"de"}, "Compress PDF"},         {{}, "Compress PDF"},
        {{"de", "fr"}, "Compress PDF"},
    };
    for (const auto& [languages, name] : cases)
        EXPECT_EQ(tool.localizedName(languages), name) << languages.join(',').toStdString();
    EXPECT_EQ(tool.localizedDesc({"fr"}), "Plus léger");
    EXPECT_EQ(tool.localizedDesc({"en"}), "Smaller");
}

TEST(ToolCatalogue, EqualValuesHashAlike)
{
    // The two zeros compare equal but differ in their bits. A hash taken from the raw bits would
    // break the rule that equal values hash alike, and hashed containers would then miss entries.
    EXPECT_EQ(JSONValue::number(0.0), JSONValue::number(-0.0));
    EXPECT_EQ(qHash(JSONValue::number(0.0)), qHash(JSONValue::number(-0.0)));

    // The same tool with its maps written in another key order.
    json reordered = sampleReply();
    // Key order in a JSON object carries no meaning, so neither equality nor the hash may depend
    // on it.
    reordered["tools"][0]["options"][1]["choiceLabels"] = json::parse(R"({"b": "B", "a": "A"})");
    const Tool a = ToolList::decode(bytes(sampleReply())).tools[0];
    const Tool b = ToolList::decode(bytes(reordered)).tools[0];
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));

    // Removing one label deep inside an option is enough to make the tool different, so comparison
    // reaches into the nested parts.
    Tool labelled = a;
    labelled.options[0].label.reset();
    EXPECT_NE(a, labelled);
    // Three tools go in and two remain: the set merges the reordered copy with the first and keeps
    // the one without a label.
    EXPECT_EQ(QSet<Tool>({a, b, labelled}).size(), 2);
}

// Adds nothing to the base fixture except a suite name of its own; the emulator reset and the
// environment pointing at it come from there, and the requests below depend on both.
class ServedCatalogue : public test::EmulatorTest {};

// The catalogue the stand-in serves is the one the team builds against: it must decode, and the
// tools the application runs must be in it with their options.
TEST_F(ServedCatalogue, DecodesWithTheToolsTheApplicationRuns)
{
    const auto reply =
        test::wait(sendAPIRequest(makeAPIRequest("/api/app/tools?lang=en", "GET", {})));
    // A failed request leaves the value empty, so this has to stop the test before the value is
    // read.
    ASSERT_FALSE(reply.error);
    // Declared outside the try block so that the decoded list is still there for the checks below.
    // A refusal is caught only to print its detail.
    ToolList list;
    try {
        list = ToolList::decode(*reply.value);
    } catch (const CloudDecodingError& error) {
        FAIL() << error.detail().toStdString();
    }
    QStringList slugs;
    for (const Tool& tool : list.tools)
        slugs << tool.slug;
    const QStringList served = {"compress-pdf",
                                "merge-pdf",
                                "split-pdf",
                                "extract-pdf-pages",
                                "delete-pdf-pages",
                                "rotate-pdf",
                                "reverse-pdf",
                                "protect-pdf",
                                "unlock-pdf",
                                "remove-pdf-metadata",
                                "pdf-to-jpg",
                                "pdf-to-png",
                                "ocr-pdf",
                                "flatten-pdf",
                                "grayscale-pdf",
                                "linearize-pdf",
                                "repair-pdf",
                                "remove-blank-pages",
                                "n-up-pdf",
                                "pdf-booklet",
                                "interleave-pdf",
                                "alternate-mix-pdf",
                                "watermark-pdf",
                                "add-image-to-pdf",
                                "crop-pdf",
                                "pdf-to-pdfa",
                                "auto-rotate-pdf",
                                "deskew-pdf",
                                "pdf-to-text",
                                "organize-pdf",
                                "pdf-permissions",
                                "sanitize-pdf",
                                "compress-pdf-to-size",
                                "split-pdf-by-size",
                                // The video tools, which the engine runs as well.
                                "compress-video",
                                "mov-to-mp4",
                                "mute-video",
                                "trim-video"};
    // Compares the whole list, so order matters as well: a tool that is added, removed or moved in
    // the served catalogue fails here and needs the same change above.
    EXPECT_EQ(slugs, served);
    // The 34 PDF tools and the 4 video tools. Decoding does not compare the count with the list,
    // so it is checked here.
    EXPECT_EQ(list.count, 38);

    const Tool& compress = list.tools[0];
    ASSERT_TRUE(compress.presets);
    EXPECT_EQ(compress.presets->key, "level");
    EXPECT_EQ(compress.presets->estimate, "pages");
    // Only the level is given. The preset fills in the rest, including kbPerPage, so both values
    // below come from the served "extreme" item.
    const OptionValues values = defaultOptionValues(compress, {{"level", "extreme"}});
    EXPECT_EQ(values.value("dpi"), "72");
    EXPECT_EQ(values.value("kbPerPage"), "35");
    for (const Tool& tool : list.tools) {
        for (const ToolOption& option : tool.options) {
            // A choice setting's default is one of its choices.
            if (option.choices && option.defaultValue) {
                // Choices are texts while a default may be a number or a boolean, so it is turned
                // into text first: a default of 2 matches the choice "2".
                EXPECT_TRUE(option.choices->contains(jsonValueText(*option.defaultValue)))
                    << tool.slug.toStdString() << " " << option.key.toStdString();
            }
        }
    }
}

TEST_F(ServedCatalogue, CaptionsComeInTheAskedLanguage)
{
    const auto french =
        test::wait(sendAPIRequest(makeAPIRequest("/api/app/tools?lang=fr", "GET", {})));
    ASSERT_FALSE(french.error);
    const Tool compress = ToolList::decode(*french.value).tools[0];
    // Option and preset labels arrive already translated in their one field. The tool's own name
    // stays English whatever language was asked for, with the French one beside it, which is why
    // picking the name is left to localizedName.
    EXPECT_EQ(compress.options[0].label, "Résolution des images");
    EXPECT_EQ(compress.presets->items[0].label, "Extrême");
    EXPECT_EQ(compress.name, "Compress PDF");
    EXPECT_EQ(compress.nameFr, "Compresser un PDF");
}

} // namespace
} // namespace parvel
