// The request records of the GitHub commands and the results they answer.
#include <gtest/gtest.h>

#include "github/requests.hpp"

namespace vantorel {
namespace {

// Builds the reader's input from literal JSON. Malformed text makes nlohmann::json::parse throw,
// so the cases differ in shape, not in syntax.
JsonNode parsed_node(const std::string& text) { return json_node_from_value(nlohmann::json::parse(text)); }

// Each record can be read from an object by key or from an array by position. The unknown key x is
// ignored.
TEST(GithubRequests, ReadObjectAndArrayForms) {
    auto visibility = read_visibility_request(parsed_node(R"({"owner":"o","name":"n","isPrivate":true,"x":1})"));
    ASSERT_TRUE(visibility.has_value());
    EXPECT_EQ(visibility->owner, "o");
    EXPECT_TRUE(visibility->is_private);
    auto archive = read_archive_request(parsed_node(R"(["o","n",false])"));
    ASSERT_TRUE(archive.has_value());
    EXPECT_EQ(archive->name, "n");
    EXPECT_FALSE(archive->archived);
    // An empty body is present and stays an empty string; leaving the key out is an error, as the
    // refusal table below shows.
    auto issue = read_create_issue_request(parsed_node(R"({"owner":"o","name":"n","title":"t","body":""})"));
    ASSERT_TRUE(issue.has_value());
    EXPECT_EQ(issue->body, "");
    // In object form local may be left out and then reads as absent. The array form has to carry
    // all three elements.
    auto deletion = read_delete_repo_request(parsed_node(R"({"owner":"o","name":"n"})"));
    ASSERT_TRUE(deletion.has_value());
    EXPECT_EQ(deletion->local, std::nullopt);
    auto with_local = read_delete_repo_request(parsed_node(R"(["o","n",{"rootId":"w","folder":"f"}])"));
    ASSERT_TRUE(with_local.has_value());
    EXPECT_EQ(with_local->local, (LocalProjectRequest{"w", "f"}));
}

TEST(GithubRequests, RefuseWrongShapes) {
    struct Case {
        const char* text;
        // The readers return different record types, so each lambda below maps its value away to
        // fit this one pointer type. They capture nothing, which is what lets them convert to a
        // function pointer.
        Decoded<void> (*read)(const JsonNode&);
        std::string message;
    };
    auto visibility = [](const JsonNode& n) -> Decoded<void> { return read_visibility_request(n).map([](auto&&) {}); };
    auto archive = [](const JsonNode& n) -> Decoded<void> { return read_archive_request(n).map([](auto&&) {}); };
    auto issue = [](const JsonNode& n) -> Decoded<void> { return read_create_issue_request(n).map([](auto&&) {}); };
    auto deletion = [](const JsonNode& n) -> Decoded<void> { return read_delete_repo_request(n).map([](auto&&) {}); };
    // An empty message means that only the refusal is checked, not its wording. The last row is
    // the array counterpart of an object without local: two elements are refused although the
    // object form would pass.
    const Case cases[] = {
        {R"({"owner":"o","name":"n","isPrivate":"true"})", visibility,
         "invalid type: string \"true\", expected a boolean for field `isPrivate`"},
        {R"(["o","n"])", archive, "invalid length 2, expected struct ArchiveRequest with 3 elements"},
        {R"({"owner":"o","name":"n","title":"t"})", issue, "missing field `body`"},
        {R"({"owner":"o","name":"n","local":"w/f"})", deletion, ""},
        {R"(["o","n"])", deletion, "invalid length 2, expected struct DeleteRepoRequest with 3 elements"},
    };
    for (const Case& c : cases) {
        auto result = c.read(parsed_node(c.text));
        ASSERT_FALSE(result.has_value()) << c.text;
        if (!c.message.empty()) {
            EXPECT_EQ(result.error().message, c.message) << c.text;
        }
    }
}

TEST(GithubResults, AreWrittenWithEveryField) {
    EXPECT_EQ(to_json(CreatedIssue{7, "https://github.com/o/n/issues/7"}).dump(),
              R"({"number":7,"url":"https://github.com/o/n/issues/7"})");
    // Absent optionals are written as null and an empty list as [], so a consumer finds the same
    // keys in every result. A default result has the status deleted. Comparing dumped text also
    // fixes the order of the keys.
    EXPECT_EQ(to_json(RepositoryDeletionResult{}).dump(),
              R"({"status":"deleted","removedRemotes":[],"warning":null,"authorizationMessage":null})");
    // The status is written with a hyphen, unlike the enumerator's underscore.
    RepositoryDeletionResult again{RepositoryDeletionStatus::reauthorization_required, {}, std::nullopt, "m."};
    EXPECT_EQ(to_json(again).dump(),
              R"({"status":"reauthorization-required","removedRemotes":[],"warning":null,"authorizationMessage":"m."})");
}

}  // namespace
}  // namespace vantorel
