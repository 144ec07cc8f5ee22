// The repository inventory over GraphQL pages from the fake GitHub.
#include <gtest/gtest.h>

#include "fakes/fake_github.hpp"
#include "github/inventory.hpp"

namespace vantorel {
namespace {

using nlohmann::json;
using testing::FakeGithub;
using testing::FakeResponse;

// Gives every field a plain value, so a test changes just the field it is about. The default of 3
// issues is the number later assertions expect as open_issues_count.
json node(const std::string& name, std::uint64_t issues = 3) {
    return {{"name", name},          {"description", "d " + name}, {"isPrivate", false},
            {"isArchived", false},   {"isFork", false},            {"diskUsage", 10},
            {"stargazerCount", 1},   {"issues", {{"totalCount", issues}}},
            {"pushedAt", "2026-01-01T00:00:00Z"}, {"url", "https://github.com/octo/" + name},
            {"homepageUrl", nullptr}, {"primaryLanguage", {{"name", "C++"}, {"color", "#f34b7d"}}}};
}

// Takes base by value and returns that copy, so a case in a table can change one key of a fresh
// node inline. A key that is already there is overwritten, a new one is added.
json with(json base, const std::string& key, json value) {
    base[key] = std::move(value);
    return base;
}

// The cursor is a json value and not a string, so that nullptr can put a real null in endCursor.
// It is independent of has_next, which lets a test announce a further page and withhold the cursor
// for it.
std::string page(const std::string& login, json nodes, bool has_next, json cursor) {
    return json({{"data", {{"viewer", {{"login", login},
                                       {"repositories", {{"pageInfo", {{"hasNextPage", has_next},
                                                                       {"endCursor", cursor}}},
                                                         {"nodes", nodes}}}}}}}})
        .dump();
}

// The one kind of failure the listing recovers from: data is null and the path of each error holds
// the element "issues". The fetch then asks for the same page again with includeIssues false.
std::string issue_errors() {
    return json({{"data", nullptr},
                 {"errors", {{{"message", "no issues access"},
                              {"path", {"viewer", "repositories", "nodes", 0, "issues"}}},
                             {{"message", "no issues access"},
                              {"path", {"viewer", "repositories", "nodes", 1, "issues"}}}}}})
        .dump();
}

// Ties one fake GitHub to one client for each test. A test queues replies on the fake, runs the
// fetch, then reads back what was sent.
class Inventory : public ::testing::Test {
protected:
    Inventory() : client(GithubHosts{fake.base_url(), fake.base_url()}, *HttpClient::create()) {}

    // front() on an empty vector would be undefined, but gtest evaluates the streamed message only
    // when the expectation fails, and then there is at least one problem.
    void TearDown() override {
        const auto problems = fake.problems();
        EXPECT_TRUE(problems.empty()) << problems.front();
    }

    // Reduces each request to its GraphQL variables, so that one comparison checks the number of
    // requests, their cursors and the includeIssues flag together.
    std::vector<json> variables() const {
        std::vector<json> out;
        for (const auto& request : fake.requests()) out.push_back(request.json_body()["variables"]);
        return out;
    }

    // Must stay declared before client: members are initialised in declaration order, and the
    // constructor reads fake.base_url() to build the client.
    FakeGithub fake{"tok"};
    GithubClient client;
};

TEST(InventoryQuery, IsTheExactTextOf584Characters) {
    EXPECT_EQ(repository_inventory_query.size(), 584u);
    EXPECT_EQ(std::string(repository_inventory_query), testing::expected_inventory_query);
    // The body is checked at both ends: the query key comes first and the variables last, with a
    // missing cursor written as null and not left out.
    EXPECT_EQ(repository_page_body(std::nullopt, true).substr(0, 10), R"({"query":")");
    EXPECT_TRUE(repository_page_body(std::nullopt, true).ends_with(
        R"("variables":{"cursor":null,"includeIssues":true}})"));
}

TEST_F(Inventory, WalksEveryPageInOrderWithCursorNullFirst) {
    std::vector<json> nodes;
    for (int i = 0; i < 5; ++i) nodes.push_back(node("r" + std::to_string(i)));
    // Five nodes served two at a time make pages of 2, 2 and 1, hence the three requests expected
    // below.
    fake.serve_repositories("octo", nodes, 2);
    auto inventory = fetch_repository_inventory(client, "tok");
    ASSERT_TRUE(inventory.has_value()) << inventory.error().message;
    EXPECT_EQ(inventory->login, "octo");
    ASSERT_EQ(inventory->repos.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(inventory->repos[i].name, "r" + std::to_string(i));
    // The first request has no cursor to send, and each later one sends the cursor that the page
    // before it returned.
    EXPECT_EQ(variables(), (std::vector<json>{{{"cursor", nullptr}, {"includeIssues", true}},
                                              {{"cursor", "cursor-1"}, {"includeIssues", true}},
                                              {{"cursor", "cursor-2"}, {"includeIssues", true}}}));
}

TEST_F(Inventory, AnEmptyAccountNeedsOneRequest) {
    // A null endCursor is fine here because has_next is false; the cursor is needed only when
    // another page is announced.
    fake.respond("POST", "/graphql", FakeResponse{200, page("octo", json::array(), false, nullptr)});
    auto inventory = fetch_repository_inventory(client, "tok");
    ASSERT_TRUE(inventory.has_value()) << inventory.error().message;
    EXPECT_EQ(to_json(*inventory).dump(), R"({"login":"octo","repos":[]})");
    EXPECT_EQ(fake.requests().size(), 1u);
}

TEST_F(Inventory, IssueFallbackOnTheThirdPageKeepsEarlierCounts) {
    fake.respond("POST", "/graphql", FakeResponse{200, page("octo", {node("a")}, true, "c1")});
    fake.respond("POST", "/graphql", FakeResponse{200, page("octo", {node("b")}, true, "c2")});
    // Answers the request for cursor c2. The listing sends c2 a second time without issues, so
    // five replies yield four repositories.
    fake.respond("POST", "/graphql", FakeResponse{200, issue_errors()});
    // The two pages after the fallback give the issue count in different shapes, first with the
    // key absent and then as null. Both must read as no count, not as zero.
    json without = node("c");
    without.erase("issues");
    fake.respond("POST", "/graphql", FakeResponse{200, page("octo", {without}, true, "c3")});
    json last = node("d");
    last["issues"] = nullptr;
    fake.respond("POST", "/graphql", FakeResponse{200, page("octo2", {last}, false, nullptr)});
    auto inventory = fetch_repository_inventory(client, "tok");
    ASSERT_TRUE(inventory.has_value()) << inventory.error().message;
    // The pages disagree about the login, and the one from the last page is kept.
    EXPECT_EQ(inventory->login, "octo2");
    ASSERT_EQ(inventory->repos.size(), 4u);
    EXPECT_EQ(inventory->repos[0].open_issues_count, 3u);
    EXPECT_EQ(inventory->repos[1].open_issues_count, 3u);
    EXPECT_EQ(inventory->repos[2].open_issues_count, std::nullopt);
    EXPECT_EQ(inventory->repos[3].open_issues_count, std::nullopt);
    // c2 appears twice, since the retry of a page must not count as a repeated cursor. The flag
    // then stays false for c3, so the refused field is not asked for again.
    EXPECT_EQ(variables(), (std::vector<json>{{{"cursor", nullptr}, {"includeIssues", true}},
                                              {{"cursor", "c1"}, {"includeIssues", true}},
                                              {{"cursor", "c2"}, {"includeIssues", true}},
                                              {{"cursor", "c2"}, {"includeIssues", false}},
                                              {{"cursor", "c3"}, {"includeIssues", false}}}));
}

// Each case queues its replies in order and states how many requests may go out. That count shows
// that a failure is not retried, except for the single fallback on issue errors. Where a good page
// came first, its repositories are dropped too and the result is an error.
TEST_F(Inventory, FailuresEndTheWholeListing) {
    struct Case {
        const char* name;
        std::vector<FakeResponse> replies;
        std::string message;
        std::size_t requests;
    };
    const json mixed = {{"data", nullptr},
                        {"errors", {{{"message", "first"}, {"path", {"viewer", "issues"}}},
                                    {{"message", "second"}, {"path", {"viewer", "Issues"}}}}}};
    // The data is a complete, valid page, yet the errors beside it still fail the listing.
    const json with_data = {{"data", json::parse(page("octo", json::array(), false, nullptr))["data"]},
                            {"errors", {{{"message", "boom"}}}}};
    // A path element must equal "issues" as a whole; "issues.totalCount" in one element does not
    // start the fallback.
    const json suffixed = {{"errors", {{{"message", "near"}, {"path", {"issues.totalCount"}}}}}};
    // In the repeated cursor case the pages return c1, c2 and c1 again. The third equals a cursor
    // from two pages back, so comparing with the previous one alone would miss it. The decoding
    // cases show that a null is refused inside issues and primaryLanguage, although either object
    // may itself be null.
    const std::vector<Case> cases = {
        {"one error without issues", {FakeResponse{200, mixed.dump()}}, "GitHub GraphQL: first", 1},
        {"errors with data", {FakeResponse{200, with_data.dump()}}, "GitHub GraphQL: boom", 1},
        {"word with a suffix", {FakeResponse{200, suffixed.dump()}}, "GitHub GraphQL: near", 1},
        {"issue errors twice", {FakeResponse{200, issue_errors()}, FakeResponse{200, issue_errors()}},
         "GitHub GraphQL: no issues access", 2},
        {"no data", {FakeResponse{200, R"({"errors":[]})"}}, "GitHub GraphQL returned no repository data", 1},
        {"no cursor after a good page",
         {FakeResponse{200, page("octo", {node("a")}, true, "c1")},
          FakeResponse{200, page("octo", {node("b")}, true, nullptr)}},
         "GitHub pagination did not provide a cursor", 2},
        {"repeated cursor",
         {FakeResponse{200, page("octo", {node("a")}, true, "c1")},
          FakeResponse{200, page("octo", {node("b")}, true, "c2")},
          FakeResponse{200, page("octo", {node("c")}, true, "c1")}},
         "GitHub pagination repeated a cursor", 3},
        {"status failure", {FakeResponse{502, "<html></html>", "text/html"}},
         "GitHub GraphQL failed (502 Bad Gateway): 502 Bad Gateway", 1},
        {"negative count", {FakeResponse{200, page("octo", {with(node("a"), "stargazerCount", -1)}, false, nullptr)}},
         "GitHub returned invalid GraphQL data: invalid type: integer `-1`, expected u64", 1},
        {"null issue count",
         {FakeResponse{200, page("octo", {with(node("a"), "issues", {{"totalCount", nullptr}})}, false, nullptr)}},
         "GitHub returned invalid GraphQL data: invalid type: null, expected u64", 1},
        {"null language name",
         {FakeResponse{200, page("octo", {with(node("a"), "primaryLanguage", {{"name", nullptr}, {"color", "#fff"}})},
                                 false, nullptr)}},
         "GitHub returned invalid GraphQL data: invalid type: null, expected a string", 1},
        {"null path", {FakeResponse{200, R"({"errors":[{"message":"m","path":null}]})"}},
         "GitHub returned invalid GraphQL data: invalid type: null, expected a sequence", 1},
    };
    for (const Case& c : cases) {
        // A fake and client for each case keep its queued replies and its request count apart from
        // those of the other cases.
        FakeGithub local("tok");
        for (const FakeResponse& reply : c.replies) local.respond("POST", "/graphql", reply);
        GithubClient scoped(GithubHosts{local.base_url(), local.base_url()}, *HttpClient::create());
        auto inventory = fetch_repository_inventory(scoped, "tok");
        ASSERT_FALSE(inventory.has_value()) << c.name;
        // Only the beginning is compared, so an error may carry further detail after the expected
        // text.
        EXPECT_TRUE(inventory.error().message.starts_with(c.message))
            << c.name << ": " << inventory.error().message;
        EXPECT_EQ(local.requests().size(), c.requests) << c.name;
    }
}

TEST_F(Inventory, StopsAtThePageCap) {
    // An endless but never repeating cursor chain: every answer announces one more page.
    for (std::size_t i = 1; i <= inventory_page_limit; ++i) {
        fake.respond("POST", "/graphql",
                     FakeResponse{200, page("octo", json::array(), true, "c" + std::to_string(i))});
    }
    auto inventory = fetch_repository_inventory(client, "tok");
    // The last queued page still announces another one, so the cap gives an error and not a
    // shortened list. The request count below shows that it strikes before one more request is
    // sent.
    ASSERT_FALSE(inventory.has_value());
    EXPECT_EQ(inventory.error().message, "GitHub pagination exceeded 1000 pages of repositories");
    EXPECT_EQ(fake.requests().size(), inventory_page_limit);
}

TEST_F(Inventory, MapsEachNodeToItsSummary) {
    json full = node("full");
    // Outer blanks are kept when the address has other characters, while the blank-only value in
    // sparse below becomes null.
    full["homepageUrl"] = " https://x.example ";
    // Has no issues key and a null for diskUsage and pushedAt. The count becomes null, but the
    // size becomes 0 and the date an empty string.
    json sparse = {{"name", "sparse"}, {"isPrivate", true}, {"isArchived", true}, {"isFork", true},
                   {"stargazerCount", 0}, {"url", "https://github.com/octo/sparse"},
                   {"diskUsage", nullptr}, {"pushedAt", nullptr}, {"homepageUrl", "   "},
                   {"description", ""}, {"primaryLanguage", {{"name", "Go"}, {"color", nullptr}}}};
    // A node may also come as an array, read by position: name, description, the three flags, disk
    // usage, stars, issues, push date, address, homepage, language. Swapping two fields in the
    // reader would break this form alone.
    json array_form = json::array({"arr", nullptr, false, false, false, 5, 2, nullptr, nullptr,
                                   "https://github.com/octo/arr", "", nullptr});
    // The null nodes before and between the others are skipped without an error, and the rest keep
    // their order.
    fake.respond("POST", "/graphql",
                 FakeResponse{200, page("octo", {nullptr, full, nullptr, sparse, array_form}, false, nullptr)});
    auto inventory = fetch_repository_inventory(client, "tok");
    ASSERT_TRUE(inventory.has_value()) << inventory.error().message;
    // Comparing the dumped text fixes the order of the keys as well as their values, which a
    // comparison of json objects would not.
    EXPECT_EQ(to_json(*inventory).dump(),
              R"({"login":"octo","repos":[)"
              R"({"name":"full","description":"d full","isPrivate":false,"isArchived":false,"isFork":false,"diskUsage":10,"stargazerCount":1,"openIssuesCount":3,"pushedAt":"2026-01-01T00:00:00Z","url":"https://github.com/octo/full","homepageUrl":" https://x.example ","language":"C++","languageColor":"#f34b7d"},)"
              R"({"name":"sparse","description":"","isPrivate":true,"isArchived":true,"isFork":true,"diskUsage":0,"stargazerCount":0,"openIssuesCount":null,"pushedAt":"","url":"https://github.com/octo/sparse","homepageUrl":null,"language":"Go","languageColor":null},)"
              R"({"name":"arr","description":null,"isPrivate":false,"isArchived":false,"isFork":false,"diskUsage":5,"stargazerCount":2,"openIssuesCount":null,"pushedAt":"","url":"https://github.com/octo/arr","homepageUrl":null,"language":null,"languageColor":null}]})");
}

TEST_F(Inventory, AnOversizedPageIsInvalidData) {
    // One byte over the limit. Blanks alone are not valid JSON either, so the message shows that
    // the size is judged before the content.
    fake.respond("POST", "/graphql", FakeResponse{200, std::string(graphql_reply_limit + 1, ' ')});
    auto inventory = fetch_repository_inventory(client, "tok");
    ASSERT_FALSE(inventory.has_value());
    EXPECT_EQ(inventory.error().message, "GitHub returned invalid GraphQL data: the response is larger than " +
                                             std::to_string(graphql_reply_limit) + " bytes");
}

}  // namespace
}  // namespace vantorel
