/*
 * Decodes small request records from JSON and writes them back, checking values and error wording
 * on both routes. Stored text goes through decode_text, which parses strictly, while a command
 * argument is already a parsed value and goes through decode_argument, which adds the command and
 * key to the error. Both take the same reader function, so the rules on fields, types and lengths
 * are shared, and the routes part over repeated keys.
 */
#include <gtest/gtest.h>

#include "ipc/requests.hpp"

namespace vantorel {
namespace {

struct DecodeCase {
    const char* name;
    const char* json;
    bool from_text;  // stored document (strict text) or command argument (parsed value)
    const char* expected_error;  // nullptr when it decodes
    const char* root_id;
    const char* folder;
};

class LocalProjectRequestDecoding : public ::testing::TestWithParam<DecodeCase> {};

// Runs one row through the route it names. On the argument route nlohmann parses the JSON first
// and keeps the last of two equal keys, so the reader cannot notice a repetition.
Result<LocalProjectRequest> decode(const DecodeCase& c) {
    if (c.from_text) return decode_text<LocalProjectRequest>(c.json, read_local_project_request);
    nlohmann::json args = {{"request", nlohmann::json::parse(c.json)}};
    return decode_argument<LocalProjectRequest>(args, "resolve_project_path", "request",
                                                read_local_project_request);
}

// root_id and folder are compared only in rows that must decode; in the others they are fillers.
TEST_P(LocalProjectRequestDecoding, AcceptsOrRefusesWithTheReadersWords) {
    const DecodeCase& c = GetParam();
    auto result = decode(c);
    if (c.expected_error == nullptr) {
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(result->root_id, c.root_id);
        EXPECT_EQ(result->folder, c.folder);
    } else {
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().message.find(c.expected_error), std::string::npos)
            << result.error().message;
    }
}

// Trailing separators and dot parts are dropped from folder only: app/./. becomes app, but the
// root id r/ is kept as it is. Something must remain, so / stays / and ./ becomes a single dot.
// Empty strings pass, since decoding does not judge values. In duplicate_in_text the second rootId
// is a number, yet the error is about the duplicate, so repetition is reported ahead of the wrong
// type.
INSTANTIATE_TEST_SUITE_P(
    Cases, LocalProjectRequestDecoding,
    ::testing::Values(
        DecodeCase{"folder_first", R"({"folder":"app","rootId":"r1"})", false, nullptr, "r1", "app"},
        DecodeCase{"array_form", R"(["r1","app"])", false, nullptr, "r1", "app"},
        DecodeCase{"extra_nested_key", R"({"rootId":"r1","x":{"y":[1]},"folder":"app"})", true,
                   nullptr, "r1", "app"},
        DecodeCase{"empty_values_carried", R"({"rootId":"","folder":""})", false, nullptr, "", ""},
        DecodeCase{"trailing_separators", R"({"rootId":"r/","folder":"app//"})", false, nullptr, "r/", "app"},
        DecodeCase{"trailing_dot_parts", R"(["r1","app/./."])", false, nullptr, "r1", "app"},
        DecodeCase{"inner_separator_kept", R"({"rootId":"r1","folder":"a/b/."})", false, nullptr, "r1", "a/b"},
        DecodeCase{"separator_alone_kept", R"({"rootId":"r1","folder":"/"})", false, nullptr, "r1", "/"},
        DecodeCase{"leading_dot_kept", R"({"rootId":"r1","folder":"./"})", false, nullptr, "r1", "."},
        DecodeCase{"only_root", R"({"rootId":"r1"})", false, "missing field `folder`", "", ""},
        DecodeCase{"empty_object", R"({})", false, "missing field `rootId`", "", ""},
        DecodeCase{"case_differs", R"({"RootId":"r1","folder":"a"})", false,
                   "missing field `rootId`", "", ""},
        DecodeCase{"duplicate_in_text", R"({"rootId":"a","rootId":7,"folder":"x"})", true,
                   "duplicate field `rootId` at line 1 column", "", ""},
        DecodeCase{"duplicate_in_argument_later_wins", R"({"rootId":"a","rootId":"b","folder":"x"})",
                   false, nullptr, "b", "x"},
        DecodeCase{"number_value", R"({"rootId":5,"folder":"x"})", false,
                   "invalid type: integer `5`, expected a string", "", ""},
        DecodeCase{"plain_string", R"("r1")", false,
                   "invalid type: string \"r1\", expected struct LocalProjectRequest", "", ""},
        DecodeCase{"one_element", R"(["r1"])", false,
                   "invalid length 1, expected struct LocalProjectRequest with 2 elements", "", ""},
        DecodeCase{"three_elements", R"(["a","b","c"])", false,
                   "invalid length 3, expected fewer elements in array", "", ""},
        DecodeCase{"array_element_not_string", R"(["a",1])", false,
                   "invalid type: integer `1`, expected a string", "", ""}),
    [](const auto& info) { return info.param.name; });

// A missing argument and a malformed one are worded differently. For the second, the reader's own
// message is appended after the command and key.
TEST(LocalProjectRequestDecoding, ArgumentErrorsNameTheCommandAndKey) {
    auto missing = decode_argument<LocalProjectRequest>(nlohmann::json::object(), "open_local_folder",
                                                        "request", read_local_project_request);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message,
              "command open_local_folder missing required key request");

    auto wrong = decode_argument<LocalProjectRequest>(nlohmann::json{{"request", {{"rootId", "a"}}}},
                                                      "open_local_folder", "request",
                                                      read_local_project_request);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().message,
              "invalid args `request` for command `open_local_folder`: missing field `folder`");
}

TEST(RequestRecords, WriteTheObjectFormWithFirstKeyFirst) {
    EXPECT_EQ(to_compact_text(to_json(LocalProjectRequest{"r\"1", "a\\b\n"})).value(),
              R"({"rootId":"r\"1","folder":"a\\b\n"})");
    EXPECT_EQ(to_compact_text(to_json(RepoRequest{"octo", "café"})).value(),
              "{\"owner\":\"octo\",\"name\":\"café\"}");
    EXPECT_EQ(to_compact_text(to_json(std::optional<RepoRequest>())).value(), "null");
    // The document form indents by two spaces and ends without a newline.
    EXPECT_EQ(to_document_text(to_json(LocalProjectRequest{"r", "f"})).value(),
              "{\n  \"rootId\": \"r\",\n  \"folder\": \"f\"\n}");
}

TEST(RequestRecords, RepoRequestUsesItsOwnNames) {
    auto missing = decode_text<RepoRequest>(R"({"name":"x"})", read_repo_request);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("missing field `owner`"), std::string::npos);
    // The record name and element count in the error belong to RepoRequest, although
    // LocalProjectRequest has two fields as well.
    auto short_list = decode_text<RepoRequest>(R"(["o"])", read_repo_request);
    ASSERT_FALSE(short_list);
    EXPECT_NE(short_list.error().message.find("struct RepoRequest with 2 elements"),
              std::string::npos);
    // Leading blanks are allowed, and null is a successful decode of an empty optional. The first
    // check is on the outer result, the second on the optional inside it.
    auto optional = decode_text<std::optional<RepoRequest>>("  null", read_optional_repo_request);
    ASSERT_TRUE(optional);
    EXPECT_FALSE(optional->has_value());
}

}  // namespace
}  // namespace vantorel
