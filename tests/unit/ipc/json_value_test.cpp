/*
 * Checks the strict JSON parser and the two helpers that word its findings for error messages.
 * Parsing yields a tree whose object members form a list, so repeated keys survive together with
 * the offset of each key. position_suffix turns such an offset into a line and column, and
 * describe_found names the kind and value of a node.
 */
#include <gtest/gtest.h>

#include "ipc/json_value.hpp"

namespace vantorel {
namespace {

struct DocumentCase {
    const char* name;
    std::string text;
    const char* expected_error;  // substring; nullptr when the document parses
};

class JsonDocumentRules : public ::testing::TestWithParam<DocumentCase> {};

// Errors are matched by substring, so a row can pin the position and leave the rest of the wording
// open.
TEST_P(JsonDocumentRules, RefusesWhatTheLibraryWouldAccept) {
    const DocumentCase& c = GetParam();
    auto parsed = parse_json_text(c.text);
    if (c.expected_error == nullptr) {
        EXPECT_TRUE(parsed) << parsed.error().message;
    } else {
        ASSERT_FALSE(parsed);
        EXPECT_NE(parsed.error().message.find(c.expected_error), std::string::npos)
            << parsed.error().message;
    }
}

// The two texts with a NUL pass an explicit length, because a string built from a plain literal
// would end at the NUL. In the first, the NUL is the ninth of 12 bytes, hence column 9. The
// generator turns each name into a test name, so names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonDocumentRules,
    ::testing::Values(
        DocumentCase{"plain_object", "{\"a\": 1}\n", nullptr},
        DocumentCase{"byte_order_mark", "\xEF\xBB\xBF{\"a\": 1}", "byte-order mark at line 1 column 1"},
        DocumentCase{"nul_in_string", std::string("{\"a\": \"x\0y\"}", 12), "NUL byte at line 1 column 9"},
        DocumentCase{"nul_after_value", std::string("{}\n\0", 4), "NUL byte at line 2 column 1"},
        DocumentCase{"trailing_text", "{} x", "at line 1 column"},
        DocumentCase{"syntax_on_line_three", "{\n  \"a\": 1,\n  \"b\" 2\n}", "at line 3 column"},
        DocumentCase{"invalid_utf8_in_string", "{\"a\": \"\xC3\x28\"}", "at line 1"}),
    [](const auto& info) { return info.param.name; });

TEST(JsonDocument, KeepsEveryOccurrenceOfARepeatedKeyWithItsPosition) {
    auto parsed = parse_json_text("{\"a\": 1,\n \"a\": 2}");
    ASSERT_TRUE(parsed);
    ASSERT_EQ(parsed->members.size(), 2u);
    EXPECT_EQ(parsed->members[1].value.unsigned_integer, 2u);
    EXPECT_EQ(position_suffix("{\"a\": 1,\n \"a\": 2}", parsed->members[1].key_offset),
              " at line 2 column 4");
}

TEST(JsonDocument, PositionsCountLinesFromOne) {
    EXPECT_EQ(position_suffix("abc", 1), " at line 1 column 1");
    EXPECT_EQ(position_suffix("a\nbc", 4), " at line 2 column 2");
    EXPECT_EQ(position_suffix("abc", no_offset), "");
}

TEST(JsonDocument, DescribesWhatItFound) {
    auto parsed = parse_json_text(R"([null, true, -3, 4, 1.5, "s", [], {}])");
    ASSERT_TRUE(parsed);
    std::vector<std::string> described;
    for (const auto& item : parsed->items) described.push_back(describe_found(item));
    EXPECT_EQ(described, (std::vector<std::string>{"null", "boolean `true`", "integer `-3`",
                                                   "integer `4`", "floating point `1.5`",
                                                   "string \"s\"", "sequence", "map"}));
}

}  // namespace
}  // namespace vantorel
