// The repository inventory: every repository the signed-in account owns, listed through GitHub's
// GraphQL API 100 to a page, newest push first, until GitHub reports no further page.
//
// When every GraphQL error of a page concerns the open-issue counts, that page is requested once
// more without them and the rest of the listing goes on without them (the fallback happens at
// most once). The listing is all or nothing. It stops with a failure when GitHub hands back a
// cursor it already gave (which would loop forever) or after inventory_page_limit pages; a page
// reply is bounded by graphql_reply_limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "github/client.hpp"
#include "ipc/json_record.hpp"

namespace vantorel {

extern const std::string_view repository_inventory_query;

inline constexpr std::size_t inventory_page_limit = 1000;
inline constexpr std::size_t graphql_reply_limit = 8 * 1024 * 1024;

struct RepositorySummary {
    std::string name;
    std::optional<std::string> description;
    bool is_private = false;
    bool is_archived = false;
    bool is_fork = false;
    std::uint64_t disk_usage = 0;
    std::uint64_t stargazer_count = 0;
    std::optional<std::uint64_t> open_issues_count;
    std::string pushed_at;
    std::string url;
    std::optional<std::string> homepage_url;
    std::optional<std::string> language;
    std::optional<std::string> language_color;
};

struct RepositoryInventory {
    std::string login;
    std::vector<RepositorySummary> repos;
};

struct GraphQlError {
    std::string message;
    std::vector<JsonNode> path;
};

struct RepositoryPage {
    std::string login;
    bool has_next_page = false;
    std::optional<std::string> end_cursor;
    std::vector<RepositorySummary> repos;  // null nodes already skipped
};

struct GraphQlEnvelope {
    std::optional<RepositoryPage> data;
    std::vector<GraphQlError> errors;  // absent and null read as empty
};

// The request body: {"query":…,"variables":{"cursor":…,"includeIssues":…}}.
std::string repository_page_body(const std::optional<std::string>& cursor, bool include_issues);

// Reads the reply body; the error describes why it is not a GraphQlEnvelope.
Result<GraphQlEnvelope> read_graphql_envelope(std::string_view body);

// Every error names "issues" in its path (and there is at least one error).
bool only_issue_errors(const std::vector<GraphQlError>& errors);

Result<GraphQlEnvelope> query_repository_page(const GithubClient& client, const std::string& token,
                                              const std::optional<std::string>& cursor,
                                              bool include_issues);

Result<RepositoryInventory> fetch_repository_inventory(const GithubClient& client,
                                                       const std::string& token);

OrderedJson to_json(const RepositoryInventory& inventory);

}  // namespace vantorel
