// A fake GitHub for the tests: a real HTTP server on 127.0.0.1 (random port) that answers the
// REST and GraphQL requests of the core and checks what it receives.
//
// Answers come from two sources. Scripted answers (respond()) are queued per "METHOD path" and
// used in order; the last one of a route keeps answering. Without a scripted answer, POST
// /graphql serves the repositories given to serve_repositories() page by page, honouring the
// cursor and includeIssues of the request (and, when asked, refusing the issue counts with
// GraphQL errors whose path names "issues", as GitHub does for tokens without issue access).
//
// A route can also be held (answered only once the test lets it) or dropped (its connection
// closed without a byte of answer, as a connection that dies under a request looks to the client).
//
// Every request is recorded, and checked against what GitHub expects of this client (user agent,
// one bearer authorization with the expected token, the REST accept and API version headers, the
// GraphQL body shape and its lack of any accept header); problems() lists every departure, so a test that ends with it empty has
// proved the headers and bodies too.
#pragma once

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/loopback_server.hpp"

namespace httplib {
class Server;
struct Request;
}

namespace vantorel::testing {

struct FakeResponse {
    FakeResponse() = default;
    FakeResponse(int status_code, std::string body_text,
                 std::string type = "application/json; charset=utf-8",
                 std::vector<std::pair<std::string, std::string>> extra_headers = {})
        : status(status_code), body(std::move(body_text)), content_type(std::move(type)),
          headers(std::move(extra_headers)) {}

    int status = 200;
    std::string body;
    std::string content_type = "application/json; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> headers;
};

struct ReceivedRequest {
    std::string method;
    std::string path;  // without the query
    std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, in order
    std::string body;
    // The client's port of the connection the request came on: equal for requests that share one.
    int connection = 0;

    std::vector<std::string> header_values(const std::string& lower_name) const;
    nlohmann::json json_body() const;  // null when the body is not JSON
};

// What the client sent, without the addresses the server adds to the headers itself.
ReceivedRequest record_request(const httplib::Request& request);

class FakeGithub {
public:
    explicit FakeGithub(std::string expected_token);
    ~FakeGithub();
    FakeGithub(const FakeGithub&) = delete;
    FakeGithub& operator=(const FakeGithub&) = delete;

    // "http://127.0.0.1:PORT"
    std::string base_url() const;

    void respond(const std::string& method, const std::string& path, FakeResponse response);
    // Answers only the next request of the route; the route then answers as before.
    void respond_next(const std::string& method, const std::string& path, FakeResponse response);
    // Answers the route's next request with `status` (301, 307, ...) and a Location naming
    // `target` (a path) on this fake, as GitHub sends a request for a renamed or transferred
    // repository along to where it now lives.
    void redirect_next(const std::string& method, const std::string& path, int status, const std::string& target);

    // The repository nodes of the account (GraphQL field names), served `page_size` to a page
    // with cursors "cursor-1", "cursor-2", ...; with `refuse_issue_counts`, a request that asks
    // for the counts gets one issue error per node and no data.
    void serve_repositories(std::string login, std::vector<nlohmann::json> nodes,
                            std::size_t page_size, bool refuse_issue_counts = false);

    // GET /user answers {"login": login} for the expected token and every accepted one, and
    // GitHub's 401 "Bad credentials" for any other, the way the check of a pasted token meets them.
    void serve_user(std::string login);

    // From now on DELETE /repos/LOGIN/NAME of a repository that serve_repositories() lists
    // answers 204 and takes it out of the inventory, as GitHub's deletion does.
    void serve_deletions();

    // Repositories of `owner` kept as state, each with a bare repository (HEAD main) at
    // {folder}/{owner}/{name}.git: POST /user/repos creates one, GET /repos/{owner}/{name} and
    // the branch references answer from it (the references from the bare repository's real
    // refs), DELETE removes it. Scripted answers (respond) still come first. When `owner` is the
    // login of serve_repositories, a created repository also joins the inventory, first.
    void keep_repositories(std::string owner, std::filesystem::path folder);
    void add_repository(const std::string& name, bool archived = false);
    bool has_repository(const std::string& name) const;
    // The next creation answers `response`; with `create_anyway` the repository is made first.
    void fail_next_creation(FakeResponse response, bool create_anyway);

    // A second bearer token the client may send, as the separate deletion authorization is.
    void accept_token(std::string token);

    // From now on requests of "METHOD path" (of every route held so far) wait before they are
    // answered until release(), so a test can act while the core awaits GitHub. wait_for_held()
    // blocks until `count` of them wait (false after ten seconds).
    void hold(const std::string& method, const std::string& path);
    bool wait_for_held(int count = 1);
    void release();
    // Answers the held requests of one route only and holds it no more.
    void release(const std::string& method, const std::string& path);
    // Returns once at least `count` requests are held, however long that takes.
    void wait_until_held(int count);

    // The next request of the route is recorded and its connection closed without an answer.
    void drop_next(const std::string& method, const std::string& path);

    // Called with every request once it was answered, with the status sent (0 for a dropped
    // one), on the server's thread; set before the first request.
    void observe(std::function<void(const ReceivedRequest&, int status)> observer);

    std::vector<ReceivedRequest> requests() const;
    // Drops the record of the requests so far (after a test's own set-up requests).
    void forget_requests();
    std::vector<std::string> problems() const;

private:
    FakeResponse answer(const ReceivedRequest& request);
    FakeResponse serve_page(const ReceivedRequest& request);
    std::optional<FakeResponse> serve_state(const ReceivedRequest& request);
    void create_locked(const std::string& name, bool archived);
    void check(const ReceivedRequest& request);
    void wait_while_held(const ReceivedRequest& request);
    bool take_drop(const ReceivedRequest& request);

    std::string expected_token_;
    LoopbackServer server_;

    mutable std::mutex mutex_;
    std::condition_variable held_changed_;
    std::set<std::string> held_routes_;
    int held_count_ = 0;
    std::multiset<std::string> dropped_routes_;
    std::function<void(const ReceivedRequest&, int)> observer_;
    std::vector<std::string> accepted_tokens_;
    std::map<std::string, std::vector<FakeResponse>> routes_;
    std::map<std::string, std::vector<FakeResponse>> next_answers_;
    std::vector<ReceivedRequest> requests_;
    std::vector<std::string> problems_;
    std::string login_;
    std::string user_login_;
    bool serve_deletions_ = false;
    std::vector<nlohmann::json> nodes_;
    std::size_t page_size_ = 100;
    bool refuse_issue_counts_ = false;
    std::string state_owner_;
    std::filesystem::path state_folder_;
    std::map<std::string, bool> repositories_;  // name -> archived
    std::optional<std::pair<FakeResponse, bool>> creation_failure_;
};

// The query text the core must send, for the fake's own check.
extern const char* const expected_inventory_query;

}  // namespace vantorel::testing
