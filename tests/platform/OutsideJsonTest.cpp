/*
 * Pins the depth limit on JSON that comes from outside: a counter that skips brackets inside
 * strings, and two parsers, one for nlohmann values and one for Qt documents, that answer too deep
 * a text with a discarded or null value instead of throwing. Both tests build their deep inputs
 * with nested().
 */
#include "platform/OutsideJson.h"

#include <gtest/gtest.h>

#include <string>

namespace parvel {
namespace {

std::string nested(int levels, char open = '[', char close = ']')
{
    return std::string(std::size_t(levels), open) + std::string(std::size_t(levels), close);
}

TEST(OutsideJson, NestingIsCountedOutsideStringsOnly)
{
    struct Case {
        std::string text;
        int limit;
        bool within;
    };
    // The two object cases differ by one array: object, object, array is 3 levels, one more array
    // makes 4. In the escaped backslash case the quote after it closes the string, so the three
    // arrays count and pass the limit of 2.
    const Case cases[] = {
        {nested(3), 3, true},
        {nested(4), 3, false},
        {R"({"a":{"b":[1]}})", 3, true},
        {R"({"a":{"b":[[1]]}})", 3, false},
        // Brackets in strings, escaped quotes included, are text.
        {R"({"a":"[[[[[[\"{{{{"})", 1, true},
        {R"(["\\",[[]]])", 2, false},
        // Closing more than was opened does not buy depth later on.
        {"]]]]" + nested(3), 3, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(jsonNestingWithin(c.text, c.limit), c.within) << c.text;
}

TEST(OutsideJson, TooDeepIsRefusedLikeMalformedTextByBothParsers)
{
    const std::string deep = "{\"x\":" + nested(100000) + "}";
    EXPECT_TRUE(parseOutsideJson(deep).is_discarded());
    EXPECT_TRUE(parseOutsideJson<nlohmann::ordered_json>(deep).is_discarded());
    EXPECT_TRUE(parseOutsideJson(std::string("{\"x\":")).is_discarded());
    // Dumped, n empty nested arrays are n opening and n closing brackets, so a size of twice the
    // limit shows that a text exactly at the limit was parsed whole. One level more is refused.
    EXPECT_EQ(parseOutsideJson(nested(kOutsideJsonDepth)).dump().size(),
              std::size_t(2 * kOutsideJsonDepth));
    EXPECT_TRUE(parseOutsideJson(nested(kOutsideJsonDepth + 1)).is_discarded());

    QJsonParseError error;
    EXPECT_TRUE(parseOutsideJsonDocument(QByteArray::fromStdString(deep), &error).isNull());
    EXPECT_EQ(error.error, QJsonParseError::DeepNesting);
    EXPECT_TRUE(parseOutsideJsonDocument(R"({"a":[1,{"b":2}]})", &error).isObject());
    EXPECT_EQ(error.error, QJsonParseError::NoError);
}

} // namespace
} // namespace parvel
