/*
 * Checks which reply bodies readAssistantReply accepts and what it makes of them. A table pairs a
 * body and a status with the expected outcome, a normal return or an AIDecodeError, and a separate
 * test reads the decoded actions one by one. One malformed action fails the whole reply, while
 * unknown keys, nulls and unknown kinds do not.
 */
#include "ai/Assist.h"

#include <gtest/gtest.h>

using namespace parvel;

namespace {

struct ReplyCase {
    const char* name;
    const char* body;
    // A failed status does not settle the outcome alone: with 500, a body holding an answer
    // decodes and one with only an empty action list throws.
    int status;
    bool decodes;
};

class ReplyDecoding : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyDecoding, DecodesOrFailsAsAWhole)
{
    const ReplyCase& c = GetParam();
    if (c.decodes)
        EXPECT_NO_THROW(readAssistantReply(QByteArray(c.body), c.status));
    else
        EXPECT_THROW(readAssistantReply(QByteArray(c.body), c.status), AIDecodeError);
}

// The row names become test names, so they must be unique and made of letters and digits. Even an
// empty "error" string fails the reply beside a valid answer. 1e20 is past the 64-bit integer
// range (about 9.2e18), and 1e999 past the largest double (about 1.8e308).
INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyDecoding,
    ::testing::Values(
        ReplyCase{"OnlyAnAnswer", R"({"answer":"Hi"})", 200, true},
        ReplyCase{"NullsAndUnknownKeys", R"({"answer":null,"actions":null,"extra":1})", 200, true},
        ReplyCase{"AnAnswerWithAFailedStatus", R"({"answer":"Hi"})", 500, true},
        ReplyCase{"AFailedStatusWithoutAnswer", R"({"actions":[]})", 500, false},
        ReplyCase{"AnErrorBesideAnAnswer", R"({"answer":"Hi","error":""})", 200, false},
        ReplyCase{"NotJSON", "<html>busy</html>", 200, false},
        ReplyCase{"ANumberAsAnswer", R"({"answer":3})", 200, false},
        ReplyCase{"APageAsText", R"({"actions":[{"kind":"rotatePage","page":"2"}]})", 200, false},
        ReplyCase{"AnActionWithoutKind", R"({"actions":[{"page":1}]})", 200, false},
        ReplyCase{"ABooleanAsNumber", R"({"actions":[{"kind":"moveText","dx":true}]})", 200, false},
        ReplyCase{"APageBeyondAnyInteger", R"({"actions":[{"kind":"deletePage","page":1e20}]})",
                  200, false},
        ReplyCase{"ANumberBeyondADouble", R"({"actions":[{"kind":"moveText","dx":1e999}]})", 200,
                  false},
        ReplyCase{"ActionsNotAList", R"({"actions":{"kind":"undo"}})", 200, false}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return info.param.name; });

TEST(ReplyDecoding, KeysAKindDoesNotReadAndNullsAreIgnored)
{
    const AssistantReply reply = readAssistantReply(R"({"answer":"Done","actions":[
        {"kind":"deleteText","id":"b1","color":"red"},
        {"kind":"rotatePage","page":2,"degrees":null},
        {"kind":"ReplaceText","id":"b1"},
        {"kind":"undo","somethingElse":[1,2]}]})");
    EXPECT_EQ(reply.answer, "Done");
    // Stops the test here on a wrong count, since the lines below index the list.
    ASSERT_EQ(reply.actions.size(), 4);
    EXPECT_EQ(reply.actions[0].kind, "deleteText");
    EXPECT_EQ(reply.actions[0].id, "b1");
    EXPECT_EQ(reply.actions[1].page, 2);
    EXPECT_EQ(reply.actions[1].degrees, std::nullopt);
    EXPECT_EQ(reply.actions[2].kind, "ReplaceText"); // decodes; the dispatcher knows no such kind
    EXPECT_EQ(reply.actions[3].kind, "undo");
}

} // namespace
