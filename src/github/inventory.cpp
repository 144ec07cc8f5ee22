/*
 * Lists an account's repositories through one paged GraphQL query and turns the result into JSON.
 * The fetch loop asks for a page, which is built, sent and decoded by nested record readers; the
 * first field that cannot be read fails the whole reply. The loop carries three things from page
 * to page: the cursor, the set of cursors already seen, and whether issue counts are still
 * requested. Errors reported inside a well-formed reply are judged by the loop, not by the code
 * that sends the request.
 */
#include "github/inventory.hpp"

#include <unordered_set>

#include "base/text.hpp"

namespace vantorel {

// The two variables are filled in by repository_page_body, and the selected fields must stay in
// step with the record tables below. A new repository field needs an entry here, one in
// node_fields and a case in read_node. With $includeIssues false, the @include directive drops the
// issues field from the selection.
const std::string_view repository_inventory_query = R"(
query ($cursor: String, $includeIssues: Boolean!) {
  viewer {
    login
    repositories(
      first: 100
      after: $cursor
      ownerAffiliations: OWNER
      orderBy: { field: PUSHED_AT, direction: DESC }
    ) {
      pageInfo { hasNextPage endCursor }
      nodes {
        name
        description
        isPrivate
        isArchived
        isFork
        diskUsage
        stargazerCount
        issues(states: OPEN) @include(if: $includeIssues) { totalCount }
        pushedAt
        url
        homepageUrl
        primaryLanguage { name color }
      }
    }
  }
}
)";

namespace {

// Moves a decoded value into its slot, or passes the error on and leaves the slot as it was. This
// lets a reader handle a field in a single return.
template <class T>
Decoded<void> into(T& slot, Decoded<T> value) {
    if (!value) return tl::unexpected(value.error());
    slot = std::move(*value);
    return {};
}

// Accepts both integer kinds of the JSON node as long as the value is not negative. The sign is
// tested before the cast because -1 would otherwise turn into 18446744073709551615.
Decoded<std::uint64_t> read_whole(const JsonNode& node) {
    if (node.kind == JsonNode::Kind::unsigned_integer) return node.unsigned_integer;
    if (node.kind == JsonNode::Kind::integer && node.integer >= 0) {
        return static_cast<std::uint64_t>(node.integer);
    }
    return tl::unexpected(invalid_type(node, "u64"));
}

// In these tables, the position of a field is the index its reader callback receives, so
// reordering entries means renumbering the branches that handle them.
constexpr RecordField language_fields[] = {{"name", false}, {"color", true}};
constexpr RecordShape language_shape{"PrimaryLanguage", language_fields, 2};
constexpr RecordField issues_fields[] = {{"totalCount", false}};
constexpr RecordShape issues_shape{"IssueConnection", issues_fields, 1};
// The order here fixes the case numbers in read_node: "diskUsage" is the sixth entry and so
// arrives as case 5, while "primaryLanguage", the twelfth, falls to the default branch.
constexpr RecordField node_fields[] = {
    {"name", false},       {"description", true},    {"isPrivate", false}, {"isArchived", false},
    {"isFork", false},     {"diskUsage", true},      {"stargazerCount", false},
    {"issues", true},      {"pushedAt", true},       {"url", false},
    {"homepageUrl", true}, {"primaryLanguage", true}};
constexpr RecordShape node_shape{"RepositoryNode", node_fields, 12};
constexpr RecordField page_info_fields[] = {{"hasNextPage", false}, {"endCursor", true}};
constexpr RecordShape page_info_shape{"PageInfo", page_info_fields, 2};
constexpr RecordField connection_fields[] = {{"pageInfo", false}, {"nodes", false}};
constexpr RecordShape connection_shape{"RepositoryConnection", connection_fields, 2};
constexpr RecordField viewer_fields[] = {{"login", false}, {"repositories", false}};
constexpr RecordShape viewer_shape{"Viewer", viewer_fields, 2};
constexpr RecordField data_fields[] = {{"viewer", false}};
constexpr RecordShape data_shape{"RepositoriesData", data_fields, 1};
constexpr RecordField graphql_error_fields[] = {{"message", false}, {"path", true}};
constexpr RecordShape graphql_error_shape{"GraphQlError", graphql_error_fields, 1};
constexpr RecordField envelope_fields[] = {{"data", true}, {"errors", true}};
constexpr RecordShape envelope_shape{"GraphQlEnvelope", envelope_fields, 2};

Decoded<RepositorySummary> read_node(const JsonNode& node) {
    RepositorySummary out;
    auto done = read_record(node, node_shape, [&](std::size_t index, const JsonNode& value) -> Decoded<void> {
        switch (index) {
            case 0: return into(out.name, read_string(value));
            case 1: return into(out.description, read_optional_string(value));
            case 2: return into(out.is_private, read_bool(value));
            case 3: return into(out.is_archived, read_bool(value));
            case 4: return into(out.is_fork, read_bool(value));
            case 5: return into(out.disk_usage, read_whole(value));
            case 6: return into(out.stargazer_count, read_whole(value));
            case 7:
                return read_record(value, issues_shape, [&](std::size_t, const JsonNode& count) -> Decoded<void> {
                    // totalCount is required: a null count makes the page unreadable.
                    auto total = read_whole(count);
                    if (!total) return tl::unexpected(total.error());
                    out.open_issues_count = *total;
                    return {};
                });
            case 8: return into(out.pushed_at, read_string(value));
            case 9: return into(out.url, read_string(value));
            case 10: {
                auto home = read_string(value);
                if (!home) return tl::unexpected(home.error());
                // A homepage of blanks alone, such as "  ", is left unset. Trimming serves only
                // this test: a value with other text is stored as received, surrounding spaces
                // included.
                if (!trim_unicode_whitespace(*home).empty()) out.homepage_url = std::move(*home);
                return {};
            }
            default:
                return read_record(value, language_shape, [&](std::size_t field, const JsonNode& text) -> Decoded<void> {
                    if (field == 0) {
                        // The language name is required; only the colour may be null.
                        auto name = read_string(text);
                        if (!name) return tl::unexpected(name.error());
                        out.language = std::move(*name);
                        return {};
                    }
                    return into(out.language_color, read_optional_string(text));
                });
        }
    });
    if (!done) return tl::unexpected(done.error());
    return out;
}

// Walks data, viewer, repositories and then the page info and nodes, with nested callbacks that
// all fill the one page object captured by reference. The page is returned only when the outermost
// read succeeds, so a half-filled one never reaches the caller.
Decoded<RepositoryPage> read_data(const JsonNode& node) {
    RepositoryPage page;
    auto read_connection = [&](const JsonNode& connection) {
        return read_record(connection, connection_shape, [&](std::size_t index, const JsonNode& value) -> Decoded<void> {
            if (index == 0) {
                return read_record(value, page_info_shape, [&](std::size_t field, const JsonNode& info) -> Decoded<void> {
                    if (field == 0) return into(page.has_next_page, read_bool(info));
                    return into(page.end_cursor, read_optional_string(info));
                });
            }
            if (value.kind != JsonNode::Kind::array) return tl::unexpected(invalid_type(value, "a sequence"));
            for (const JsonNode& entry : value.items) {
                // A null entry is dropped and the page goes on, whereas an entry that is present
                // but malformed fails the page.
                if (entry.is_null()) continue;
                auto summary = read_node(entry);
                if (!summary) return tl::unexpected(summary.error());
                page.repos.push_back(std::move(*summary));
            }
            return {};
        });
    };
    auto done = read_record(node, data_shape, [&](std::size_t, const JsonNode& viewer) {
        return read_record(viewer, viewer_shape, [&](std::size_t index, const JsonNode& value) -> Decoded<void> {
            if (index == 0) return into(page.login, read_string(value));
            return read_connection(value);
        });
    });
    if (!done) return tl::unexpected(done.error());
    return page;
}

// `path` is optional only by absence: a null path is unreadable.
bool has_null_path(const JsonNode& node) {
    // A record can arrive as an object or as an array of its fields in table order. In the array
    // form the path is element 1, so an array with fewer than two elements has no path and passes.
    if (node.kind == JsonNode::Kind::object) {
        for (const auto& member : node.members) {
            if (member.key == "path" && member.value.is_null()) return true;
        }
    } else if (node.kind == JsonNode::Kind::array && node.items.size() >= 2) {
        return node.items[1].is_null();
    }
    return false;
}

// Reads one entry of the errors list. The null path is refused before the record is read, with a
// message of its own. Path elements are kept as raw nodes because GraphQL mixes field names and
// list positions in a path, as in ["nodes", 3, "issues"].
Decoded<GraphQlError> read_error(const JsonNode& node) {
    if (has_null_path(node)) return decode_fail("invalid type: null, expected a sequence", node.end_offset);
    GraphQlError error;
    auto done = read_record(node, graphql_error_shape, [&](std::size_t index, const JsonNode& value) -> Decoded<void> {
        if (index == 0) return into(error.message, read_string(value));
        if (value.kind != JsonNode::Kind::array) return tl::unexpected(invalid_type(value, "a sequence"));
        error.path = value.items;
        return {};
    });
    if (!done) return tl::unexpected(done.error());
    return error;
}

// Data and errors are read independently, since a GraphQL reply may carry both when only part of
// the query failed. Which of them counts is left to fetch_repository_inventory.
Decoded<GraphQlEnvelope> read_envelope(const JsonNode& node) {
    GraphQlEnvelope envelope;
    auto done = read_record(node, envelope_shape, [&](std::size_t index, const JsonNode& value) -> Decoded<void> {
        if (index == 0) {
            auto data = read_data(value);
            if (!data) return tl::unexpected(data.error());
            envelope.data = std::move(*data);
            return {};
        }
        return into(envelope.errors, read_list<GraphQlError>(value, read_error));
    });
    if (!done) return tl::unexpected(done.error());
    return envelope;
}

}  // namespace

// The query text is the same for each page; only the variables change. Passing the cursor as a
// variable keeps it out of the query text, and the JSON writer takes care of its quoting.
std::string repository_page_body(const std::optional<std::string>& cursor, bool include_issues) {
    OrderedJson body = OrderedJson::object();
    body["query"] = std::string(repository_inventory_query);
    OrderedJson variables = OrderedJson::object();
    variables["cursor"] = optional_json(cursor);
    variables["includeIssues"] = include_issues;
    body["variables"] = std::move(variables);
    return body.dump();
}

Result<GraphQlEnvelope> read_graphql_envelope(std::string_view body) {
    return decode_text<GraphQlEnvelope>(body, read_envelope);
}

// Decides whether asking again without issue counts could help. A path such as ["viewer",
// "repositories", "nodes", 3, "issues"] qualifies, while ["viewer", "login"] or an empty path
// makes the answer false for the whole list. An empty list is false too, so a page without errors
// does not trigger a second request.
bool only_issue_errors(const std::vector<GraphQlError>& errors) {
    if (errors.empty()) return false;
    for (const GraphQlError& error : errors) {
        bool names_issues = false;
        for (const JsonNode& element : error.path) {
            if (element.kind == JsonNode::Kind::string && element.string == "issues") names_issues = true;
        }
        if (!names_issues) return false;
    }
    return true;
}

// Sends one page request and decodes the reply. Success means only that the reply was a readable
// envelope: it may still hold GraphQL errors or lack data, which the caller has to check.
Result<GraphQlEnvelope> query_repository_page(const GithubClient& client, const std::string& token,
                                              const std::optional<std::string>& cursor,
                                              bool include_issues) {
    // The token is joined into a header value below, so its text is checked before a request is
    // built.
    if (auto checked = check_github_token_text(token); !checked) return tl::unexpected(checked.error());
    HttpRequest request;
    request.method = "POST";
    // The listing only asks: its pages may share a connection.
    request.effect = HttpEffect::reads;
    request.url = client.hosts().api_base + "/graphql";
    request.response_limit = graphql_reply_limit;
    request.headers.emplace_back("authorization", "Bearer " + token);
    request.headers.emplace_back("content-type", "application/json");
    request.omitted_headers.emplace_back("Accept");
    request.body = repository_page_body(cursor, include_issues);
    auto response = client.send(std::move(request));
    if (!response) {
        // An oversized reply is reported as invalid data rather than as a contact failure, because
        // GitHub did answer.
        if (is_http_response_too_large(response.error())) {
            return fail("GitHub returned invalid GraphQL data: " +
                        reply_too_large_description(graphql_reply_limit));
        }
        return fail("Could not contact GitHub GraphQL: " + response.error().message);
    }
    auto success = ensure_github_success(std::move(*response), "GitHub GraphQL");
    if (!success) return tl::unexpected(success.error());
    auto envelope = read_graphql_envelope(success->body);
    if (!envelope) return fail("GitHub returned invalid GraphQL data: " + envelope.error().message);
    return envelope;
}

// Gathers the pages in the order GitHub gives them. Each failure returns at once and drops what
// was collected, so a caller never mistakes part of the list for the whole.
Result<RepositoryInventory> fetch_repository_inventory(const GithubClient& client,
                                                       const std::string& token) {
    RepositoryInventory inventory;
    std::optional<std::string> cursor;
    std::unordered_set<std::string> seen_cursors;
    bool include_issues = true;
    for (std::size_t pages = 0;; ++pages) {
        // The limit is tested before the request, so after 1000 pages the next one is not asked
        // for. At 100 repositories a page that allows 100,000. The repeat request without issue
        // counts does not add to the count.
        if (pages == inventory_page_limit) {
            return fail("GitHub pagination exceeded " + std::to_string(inventory_page_limit) +
                        " pages of repositories");
        }
        auto page = query_repository_page(client, token, cursor, include_issues);
        if (!page) return tl::unexpected(page.error());
        // The same cursor is used again, so no repository is skipped or doubled. The flag is
        // cleared first and stays cleared for later pages, which is what limits the fallback to
        // one. The new reply replaces the old one, and errors still present in it are fatal just
        // below.
        if (include_issues && only_issue_errors(page->errors)) {
            include_issues = false;
            page = query_repository_page(client, token, cursor, include_issues);
            if (!page) return tl::unexpected(page.error());
        }
        // Errors take precedence over data: a page that carries both is refused, and only the
        // first message is reported.
        if (!page->errors.empty()) return fail("GitHub GraphQL: " + page->errors.front().message);
        if (!page->data) return fail("GitHub GraphQL returned no repository data");
        RepositoryPage& data = *page->data;
        for (RepositorySummary& summary : data.repos) {
            // Without issue counts the value must read as unknown rather than as a number. Pages
            // fetched before the fallback keep the counts they came with.
            if (!include_issues) summary.open_issues_count.reset();
            inventory.repos.push_back(std::move(summary));
        }
        if (!data.has_next_page) {
            inventory.login = std::move(data.login);
            return inventory;
        }
        // Carrying on without a cursor would ask for the first page again.
        if (!data.end_cursor) return fail("GitHub pagination did not provide a cursor");
        // The insertion reports false when the cursor is already in the set. Remembering all of
        // them catches longer cycles such as A, B, A, not just an immediate repeat. This has to
        // come before the cursor is moved out below.
        if (!seen_cursors.insert(*data.end_cursor).second) {
            return fail("GitHub pagination repeated a cursor");
        }
        cursor = std::move(data.end_cursor);
    }
}

// Each repository gets the same thirteen keys: absent values go through optional_json instead of
// being left out. The keys follow the GraphQL names except for the flattened ones,
// openIssuesCount, language and languageColor.
OrderedJson to_json(const RepositoryInventory& inventory) {
    OrderedJson out = OrderedJson::object();
    out["login"] = inventory.login;
    OrderedJson repos = OrderedJson::array();
    for (const RepositorySummary& repo : inventory.repos) {
        OrderedJson item = OrderedJson::object();
        item["name"] = repo.name;
        item["description"] = optional_json(repo.description);
        item["isPrivate"] = repo.is_private;
        item["isArchived"] = repo.is_archived;
        item["isFork"] = repo.is_fork;
        item["diskUsage"] = repo.disk_usage;
        item["stargazerCount"] = repo.stargazer_count;
        item["openIssuesCount"] = optional_json(repo.open_issues_count);
        item["pushedAt"] = repo.pushed_at;
        item["url"] = repo.url;
        item["homepageUrl"] = optional_json(repo.homepage_url);
        item["language"] = optional_json(repo.language);
        item["languageColor"] = optional_json(repo.language_color);
        repos.push_back(std::move(item));
    }
    out["repos"] = std::move(repos);
    return out;
}

}  // namespace vantorel
