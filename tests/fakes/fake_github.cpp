/*
 * Runs a loopback HTTP server whose single handler plays GitHub for a test. Each request is
 * copied, waits while its route is held, and is then either dropped or answered; both ways record
 * and check it once. An answer is looked for in a fixed order: one-time answers, queued answers,
 * kept repositories, then the served inventory, deletions and user, and last a 404 that is noted
 * as a problem. Server threads and the test share one mutex, and the private helpers that answer()
 * calls rely on it being held already. The checks only add to the problem list and leave the
 * answer as it is.
 */
#include "fakes/fake_github.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include <cctype>
#include <ctime>
#include <stdexcept>

#include <httplib.h>

namespace vantorel::testing {

// check() compares this byte for byte with what the client sent, including the line break at each
// end of the raw string, so a change of layout alone makes requests differ. serve_page() never
// reads it: new fields here also need to be in the nodes a test supplies.
const char* const expected_inventory_query = R"(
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

// "2026-03-02T09:30:00Z", as GitHub writes times.
std::string utc_now_text() {
    // gmtime_r fills the caller's own struct instead of a buffer shared by all threads. The text
    // takes 20 characters and a terminator, well within the 32 bytes.
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// The cast to unsigned char matters: std::tolower is undefined for negative values other than EOF,
// which a plain char above 127 can become.
std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Closes the server's end of the connection between these loopback ports without sending a
// byte. The socket is found among the process's descriptors and replaced by the null device, so
// the server's own answer, written afterwards, fails quietly instead of raising SIGPIPE.
void drop_fake_github_connection(int local_port, int remote_port) {
    // Opened for reading and writing, because the descriptor it replaces is used by the server in
    // both directions.
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) throw std::runtime_error("the fake GitHub could not open /dev/null");
    std::error_code error;
    // With the error code passed in, a /proc/self/fd that cannot be opened gives an empty loop
    // instead of an exception, and no connection is closed.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const int fd = std::stoi(name);
        sockaddr_in mine{};
        sockaddr_in peer{};
        socklen_t mine_size = sizeof mine;
        socklen_t peer_size = sizeof peer;
        // Both ports must match in this order. With the server on 40000 and a client on 51000, the
        // server's end reads (40000, 51000). If the client lives in the same process, its own
        // socket reads (51000, 40000) and is passed over.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &mine_size) != 0 ||
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0 ||
            mine.sin_family != AF_INET || ntohs(mine.sin_port) != local_port ||
            ntohs(peer.sin_port) != remote_port) {
            continue;
        }
        ::dup3(null, fd, O_CLOEXEC);
        break;
    }
    ::close(null);
}

}  // namespace

// The comparison is exact and record_request() stores names in lower case, so a name passed with
// capitals finds nothing. A repeated header gives several values, which is how check() tells
// exactly one from two.
std::vector<std::string> ReceivedRequest::header_values(const std::string& lower_name) const {
    std::vector<std::string> out;
    for (const auto& [name, value] : headers) {
        if (name == lower_name) out.push_back(value);
    }
    return out;
}

// The first parse runs with exceptions off and only tells whether the text is valid; invalid or
// empty text becomes null. A body that is the literal null gives the same result, so callers
// cannot tell the two apart.
nlohmann::json ReceivedRequest::json_body() const {
    return nlohmann::json::parse(body, nullptr, false).is_discarded()
               ? nlohmann::json()
               : nlohmann::json::parse(body);
}

// Copies all that is needed out of the server's request, so holding, checking and recording work
// on a value that outlives the handler.
ReceivedRequest record_request(const httplib::Request& req) {
    ReceivedRequest received;
    received.method = req.method;
    received.path = req.path;
    received.body = req.body;
    received.connection = req.remote_port;
    for (const auto& [name, value] : req.headers) {
        const std::string lowered = lower(name);
        // The server adds these itself; they are not what the client sent.
        if (lowered == "remote_addr" || lowered == "remote_port" || lowered == "local_addr" ||
            lowered == "local_port") {
            continue;
        }
        received.headers.emplace_back(lowered, value);
    }
    return received;
}

// The routes are registered before the server starts, so the first connection already finds them.
// Every method shares one handler, and the choice by path is made later in answer().
FakeGithub::FakeGithub(std::string expected_token)
    : expected_token_(std::move(expected_token)) {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        ReceivedRequest received = record_request(req);
        // Holding comes before recording, so a held request is missing from requests() until it is
        // released. A route that is both held and to be dropped waits first and is dropped
        // afterwards.
        wait_while_held(received);
        if (take_drop(received)) {
            drop_fake_github_connection(req.local_port, req.remote_port);
            // The observer is called without mutex_ held, so it may call the fake's locking
            // methods, such as requests() or respond().
            if (observer_) observer_(received, 0);
            return;
        }
        FakeResponse response = answer(received);
        res.status = response.status;
        for (const auto& [name, value] : response.headers) res.set_header(name.c_str(), value);
        // A response with both body and type empty, such as the 204 of a deletion, skips
        // set_content and so gets no Content-Type from here.
        if (!response.body.empty() || !response.content_type.empty()) {
            res.set_content(response.body, response.content_type.c_str());
        }
        if (observer_) observer_(received, response.status);
    };
    const char* pattern = R"(/.*)";
    server_.routes().Get(pattern, handler);
    server_.routes().Post(pattern, handler);
    server_.routes().Patch(pattern, handler);
    server_.routes().Put(pattern, handler);
    server_.routes().Delete(pattern, handler);
    // A connection serves any number of requests, as GitHub's do, so a test knows which requests
    // the client sent on a connection it had used before.
    server_.routes().set_keep_alive_max_count(100000);
    server_.start("the fake GitHub");
}

// Holds are lifted before the server stops, because a handler still waiting in wait_while_held()
// would have nobody left to wake it.
FakeGithub::~FakeGithub() {
    release();
    server_.stop();
}

void FakeGithub::accept_token(std::string token) {
    std::lock_guard lock(mutex_);
    accepted_tokens_.push_back(std::move(token));
}

// The key "METHOD path" has to match what wait_while_held() builds from the request, with the path
// free of any query. Holding a route twice still takes a single release.
void FakeGithub::hold(const std::string& method, const std::string& path) {
    std::lock_guard lock(mutex_);
    held_routes_.insert(method + " " + path);
}

// The wait gives up mutex_ while it sleeps, which lets handlers get in to raise the count. The
// count covers all held routes together, and the result is false if it is still too low after ten
// seconds.
bool FakeGithub::wait_for_held(int count) {
    std::unique_lock lock(mutex_);
    return held_changed_.wait_for(lock, std::chrono::seconds(10), [&] { return held_count_ >= count; });
}

// Clearing the set and waking everyone is enough: each waiting handler looks up its own route
// again and goes on once it is gone.
void FakeGithub::release() {
    std::lock_guard lock(mutex_);
    held_routes_.clear();
    held_changed_.notify_all();
}

void FakeGithub::release(const std::string& method, const std::string& path) {
    std::lock_guard lock(mutex_);
    held_routes_.erase(method + " " + path);
    held_changed_.notify_all();
}

void FakeGithub::wait_until_held(int count) {
    std::unique_lock lock(mutex_);
    held_changed_.wait(lock, [&] { return held_count_ >= count; });
}

// Returns at once for a route that is not held. Otherwise the request is counted, and the
// handler's thread sleeps until its own route leaves held_routes_, whatever happens to other
// routes.
void FakeGithub::wait_while_held(const ReceivedRequest& request) {
    std::unique_lock lock(mutex_);
    const std::string route = request.method + " " + request.path;
    if (held_routes_.count(route) == 0) return;
    ++held_count_;
    // Tests waiting for a count and handlers waiting for a release sleep on the same condition
    // variable, so all are woken; waking just one could pick a thread whose condition is still
    // false.
    held_changed_.notify_all();
    held_changed_.wait(lock, [&] { return held_routes_.count(route) == 0; });
    // The count falls only when the handler itself has woken up, so right after a release it can
    // still include requests on their way out.
    --held_count_;
}

// Kept in a multiset: two calls for one route drop its next two requests.
void FakeGithub::drop_next(const std::string& method, const std::string& path) {
    std::lock_guard lock(mutex_);
    dropped_routes_.insert(method + " " + path);
}

// A dropped request never reaches answer(), so recording and checking happen here instead. Taking
// the route out under the same lock lets only one of two simultaneous requests use it up.
bool FakeGithub::take_drop(const ReceivedRequest& request) {
    std::lock_guard lock(mutex_);
    const auto found = dropped_routes_.find(request.method + " " + request.path);
    if (found == dropped_routes_.end()) return false;
    // Erasing by iterator removes one entry; erasing by key would remove every drop still pending
    // for the route.
    dropped_routes_.erase(found);
    requests_.push_back(request);
    check(request);
    return true;
}

void FakeGithub::observe(std::function<void(const ReceivedRequest&, int)> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

std::string FakeGithub::base_url() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }

// Answers join the end of the route's queue. After 500 and then 200 are queued, the first request
// gets 500 and all later ones 200, because answer() keeps the last entry.
void FakeGithub::respond(const std::string& method, const std::string& path, FakeResponse response) {
    std::lock_guard lock(mutex_);
    routes_[method + " " + path].push_back(std::move(response));
}

// These sit in a map of their own, so using one leaves the queue of respond() where it was.
void FakeGithub::respond_next(const std::string& method, const std::string& path, FakeResponse response) {
    std::lock_guard lock(mutex_);
    next_answers_[method + " " + path].push_back(std::move(response));
}

// Takes no lock itself, since respond_next() locks the non-recursive mutex. Empty body and type
// leave the redirect with just its status and Location.
void FakeGithub::redirect_next(const std::string& method, const std::string& path, int status,
                               const std::string& target) {
    respond_next(method, path, FakeResponse{status, "", "", {{"Location", base_url() + target}}});
}

// Replaces the whole inventory, including repositories that joined it through a creation. The page
// size must be at least 1, because serve_page() divides by it, and an empty login leaves POST
// /graphql without a page to serve.
void FakeGithub::serve_repositories(std::string login, std::vector<nlohmann::json> nodes,
                                    std::size_t page_size, bool refuse_issue_counts) {
    std::lock_guard lock(mutex_);
    login_ = std::move(login);
    nodes_ = std::move(nodes);
    page_size_ = page_size;
    refuse_issue_counts_ = refuse_issue_counts;
}

void FakeGithub::serve_user(std::string login) {
    std::lock_guard lock(mutex_);
    user_login_ = std::move(login);
}

void FakeGithub::serve_deletions() {
    std::lock_guard lock(mutex_);
    serve_deletions_ = true;
}

std::vector<ReceivedRequest> FakeGithub::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void FakeGithub::forget_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

std::vector<std::string> FakeGithub::problems() const {
    std::lock_guard lock(mutex_);
    return problems_;
}

// The lock is held from recording to the chosen answer, so simultaneous requests are served one
// after another and cannot take the same one-time answer.
FakeResponse FakeGithub::answer(const ReceivedRequest& request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
    check(request);
    auto next = next_answers_.find(request.method + " " + request.path);
    // A used-up queue stays in the map as an empty vector, so finding the route is not enough.
    if (next != next_answers_.end() && !next->second.empty()) {
        FakeResponse response = std::move(next->second.front());
        next->second.erase(next->second.begin());
        return response;
    }
    auto route = routes_.find(request.method + " " + request.path);
    if (route != routes_.end() && !route->second.empty()) {
        FakeResponse response = route->second.front();
        // Removed only while another answer follows, which is what makes the last one repeat.
        if (route->second.size() > 1) route->second.erase(route->second.begin());
        return response;
    }
    if (!state_owner_.empty()) {
        // No value means that the request is not about the kept repositories, and the search goes
        // on below.
        if (auto served = serve_state(request)) return *served;
    }
    if (request.method == "POST" && request.path == "/graphql" && !login_.empty()) {
        return serve_page(request);
    }
    if (serve_deletions_ && request.method == "DELETE" && !login_.empty() &&
        request.path.starts_with("/repos/" + login_ + "/")) {
        // Everything after the login is taken as the name, so a longer path such as "app/topics"
        // matches no node. It then falls through to the 404, as does a name that is not listed.
        const std::string name = request.path.substr(("/repos/" + login_ + "/").size());
        const auto node = std::find_if(nodes_.begin(), nodes_.end(), [&](const nlohmann::json& each) {
            return each.is_object() && each.contains("name") && each["name"] == name;
        });
        if (node != nodes_.end()) {
            nodes_.erase(node);
            return FakeResponse{204, "", ""};
        }
    }
    if (request.method == "GET" && request.path == "/user" && !user_login_.empty()) {
        const auto authorization = request.header_values("authorization");
        const auto bearer = [&](const std::string& token) { return authorization[0] == "Bearer " + token; };
        // The size test has to come first: bearer() reads authorization[0], which exists only if a
        // header was sent. A refused token was also noted as a problem by check() above.
        if (authorization.size() != 1 ||
            (!bearer(expected_token_) && std::none_of(accepted_tokens_.begin(), accepted_tokens_.end(), bearer))) {
            return FakeResponse{401, R"({"message":"Bad credentials"})"};
        }
        return FakeResponse{200, nlohmann::json({{"login", user_login_}, {"id", 1}}).dump()};
    }
    // A route nobody prepared gets more than a 404: it shows up in problems(), so a stray request
    // fails a test that expects that list to be empty.
    problems_.push_back("unexpected request " + request.method + " " + request.path);
    return FakeResponse{404, R"({"message":"Not Found"})"};
}

// Must come before add_repository(), which builds its folder from both values. A non-empty owner
// is also what turns serve_state() on in answer().
void FakeGithub::keep_repositories(std::string owner, std::filesystem::path folder) {
    std::lock_guard lock(mutex_);
    state_owner_ = std::move(owner);
    state_folder_ = std::move(folder);
}

// The caller holds mutex_. serve_state() runs under the lock of answer() and calls this directly,
// since going through add_repository() would lock the same mutex twice.
void FakeGithub::create_locked(const std::string& name, bool archived) {
    // A bare repository by hand: what `git init --bare` lays out, with HEAD on main.
    const std::filesystem::path bare = state_folder_ / state_owner_ / (name + ".git");
    for (const char* sub : {"objects/info", "objects/pack", "refs/heads", "refs/tags"}) {
        std::filesystem::create_directories(bare / sub);
    }
    std::ofstream(bare / "HEAD") << "ref: refs/heads/main\n";
    std::ofstream(bare / "config") << "[core]\n\trepositoryformatversion = 0\n\tbare = true\n";
    // Entered last, so if creating a folder throws, the name is not listed as existing.
    repositories_[name] = archived;
}

void FakeGithub::add_repository(const std::string& name, bool archived) {
    std::lock_guard lock(mutex_);
    create_locked(name, archived);
}

bool FakeGithub::has_repository(const std::string& name) const {
    std::lock_guard lock(mutex_);
    return repositories_.count(name) != 0;
}

// Applies to a single creation, and a second call before that creation replaces the first.
void FakeGithub::fail_next_creation(FakeResponse response, bool create_anyway) {
    std::lock_guard lock(mutex_);
    creation_failure_.emplace(std::move(response), create_anyway);
}

// Runs with mutex_ held. Creation and the plain GET and DELETE of a repository are always answered
// here, the branch lookup only for a known repository; the rest is handed back as no value.
std::optional<FakeResponse> FakeGithub::serve_state(const ReceivedRequest& request) {
    const std::string web = "https://github.com/" + state_owner_ + "/";
    if (request.method == "POST" && request.path == "/user/repos") {
        const nlohmann::json body = request.json_body();
        if (!body.is_object() || !body.contains("name") || !body["name"].is_string()) {
            return FakeResponse{400, R"({"message":"Problems parsing JSON"})"};
        }
        const std::string name = body["name"].get<std::string>();
        // Looked at before the test for a taken name, so the scripted failure wins even when the
        // name exists. It is cleared at once, and a retry then meets the normal rules.
        if (creation_failure_) {
            auto [response, create] = std::move(*creation_failure_);
            creation_failure_.reset();
            if (create) create_locked(name, false);
            return response;
        }
        if (repositories_.count(name) != 0) {
            return FakeResponse{422, R"({"message":"Repository creation failed.","errors":[{"message":"name already exists on this account"}]})"};
        }
        create_locked(name, false);
        // The inventory behind GraphQL is a list separate from repositories_, so it is extended
        // only if both belong to the same account.
        if (state_owner_ == login_) {
            // GitHub lists a new repository first: it was pushed last.
            nodes_.insert(nodes_.begin(), nlohmann::json({{"name", name},
                                                          {"description", body.value("description", "")},
                                                          {"isPrivate", body.value("private", false)},
                                                          {"isArchived", false},
                                                          {"isFork", false},
                                                          {"diskUsage", 0},
                                                          {"stargazerCount", 0},
                                                          {"issues", {{"totalCount", 0}}},
                                                          {"pushedAt", utc_now_text()},
                                                          {"url", web + name},
                                                          {"homepageUrl", nullptr},
                                                          {"primaryLanguage", nullptr}}));
        }
        return FakeResponse{201, nlohmann::json({{"name", name}, {"html_url", web + name},
                                                 {"private", body.value("private", false)},
                                                 {"owner", {{"login", state_owner_}}}}).dump()};
    }
    const std::string prefix = "/repos/" + state_owner_ + "/";
    if (!request.path.starts_with(prefix)) return std::nullopt;
    const std::string rest = request.path.substr(prefix.size());
    // For "app/git/ref/heads/main" the slash is at 3 and the name is "app". Without a slash, find
    // gives npos and substr takes the whole rest as the name.
    const std::size_t slash = rest.find('/');
    const std::string name = rest.substr(0, slash);
    const auto found = repositories_.find(name);
    const std::filesystem::path bare = state_folder_ / state_owner_ / (name + ".git");
    if (slash == std::string::npos && request.method == "GET") {
        if (found == repositories_.end()) return FakeResponse{404, R"({"message":"Not Found"})"};
        return FakeResponse{200, nlohmann::json({{"name", name}, {"archived", found->second}}).dump()};
    }
    if (slash == std::string::npos && request.method == "DELETE") {
        if (found == repositories_.end()) return FakeResponse{404, R"({"message":"Not Found"})"};
        repositories_.erase(found);
        std::filesystem::remove_all(bare);
        return FakeResponse{204, "", ""};
    }
    const std::string ref_prefix = "git/ref/heads/";
    // The 14 characters of the prefix start after the slash, so in "app/git/ref/heads/main" the
    // branch begins at 3 + 1 + 14 = 18. A branch may contain slashes itself, which become folders
    // below refs/heads. For an unknown repository the request falls through and is noted as
    // unexpected.
    if (slash != std::string::npos && request.method == "GET" &&
        rest.compare(slash + 1, ref_prefix.size(), ref_prefix) == 0 && found != repositories_.end()) {
        const std::string branch = rest.substr(slash + 1 + ref_prefix.size());
        std::ifstream loose(bare / "refs/heads" / branch);
        std::string sha;
        // The extraction drops the line break after the hash. It fails for a missing or empty
        // file, so a new repository, whose main has no commit yet, answers 404.
        if (!(loose >> sha)) return FakeResponse{404, R"({"message":"Not Found"})"};
        return FakeResponse{200, nlohmann::json({{"ref", "refs/heads/" + branch},
                                                 {"object", {{"sha", sha}, {"type", "commit"}}}}).dump()};
    }
    return std::nullopt;
}

// Cuts one page out of nodes_. With 5 nodes and a page size of 2, no cursor gives nodes 0 and 1
// with "cursor-1"; that cursor starts at 1 * 2 and gives 2 and 3 with "cursor-2"; the last page
// holds node 4 and a null cursor.
FakeResponse FakeGithub::serve_page(const ReceivedRequest& request) {
    const nlohmann::json body = request.json_body();
    if (!body.is_object() || !body.contains("variables")) {
        return FakeResponse{400, R"({"message":"Problems parsing JSON"})"};
    }
    const nlohmann::json& variables = body["variables"];
    std::size_t start = 0;
    if (!variables["cursor"].is_null()) {
        const std::string cursor = variables["cursor"].get<std::string>();
        if (!cursor.starts_with("cursor-")) {
            return FakeResponse{200, R"({"errors":[{"message":"Invalid cursor","path":["viewer"]}]})"};
        }
        start = std::stoul(cursor.substr(7)) * page_size_;
    }
    const bool include_issues = variables["includeIssues"].get<bool>();
    // A cursor beyond the inventory makes end smaller than start, so the loops below do not run
    // and the page is empty.
    const std::size_t end = std::min(nodes_.size(), start + page_size_);
    if (include_issues && refuse_issue_counts_) {
        nlohmann::json errors = nlohmann::json::array();
        for (std::size_t i = start; i < end; ++i) {
            // The index in the path counts within the page, not the inventory: on a page starting
            // at node 2, node 3 is reported as 1.
            errors.push_back({{"message", "Resource not accessible by integration"},
                              {"path", {"viewer", "repositories", "nodes", i - start, "issues"}}});
        }
        // An empty page still needs one error, or the refusal would arrive with an empty error
        // list.
        if (errors.empty()) errors.push_back({{"message", "Resource not accessible by integration"},
                                              {"path", {"viewer", "repositories", "nodes", 0, "issues"}}});
        return FakeResponse{200, nlohmann::json({{"data", nullptr}, {"errors", errors}}).dump()};
    }
    nlohmann::json page_nodes = nlohmann::json::array();
    for (std::size_t i = start; i < end; ++i) {
        // Works on a copy, so leaving out the issues for this request keeps them in the inventory
        // for a later one that asks for them.
        nlohmann::json node = nodes_[i];
        if (!include_issues) {
            node.erase("issues");
        }
        page_nodes.push_back(std::move(node));
    }
    const bool has_next = end < nodes_.size();
    // Another page exists only when this one is full, so end is then a multiple of the page size
    // and the division is exact.
    nlohmann::json page_info = {{"hasNextPage", has_next},
                                {"endCursor", has_next ? nlohmann::json("cursor-" + std::to_string(end / page_size_))
                                                       : nlohmann::json(nullptr)}};
    nlohmann::json data = {{"viewer", {{"login", login_},
                                       {"repositories", {{"pageInfo", page_info}, {"nodes", page_nodes}}}}}};
    return FakeResponse{200, nlohmann::json({{"data", data}}).dump()};
}

// Runs with mutex_ held. Most departures are noted and the checks go on, so one request can add
// several problems.
void FakeGithub::check(const ReceivedRequest& request) {
    const std::string what = request.method + " " + request.path + ": ";
    auto expect_one = [&](const std::string& name, const std::string& value) {
        const auto values = request.header_values(name);
        if (values.size() != 1 || values[0] != value) {
            problems_.push_back(what + name + " was not exactly one \"" + value + "\"");
        }
    };
    expect_one("user-agent", "Vantorel/0.1");
    const auto authorization = request.header_values("authorization");
    const bool accepted = authorization.size() == 1 &&
                          std::any_of(accepted_tokens_.begin(), accepted_tokens_.end(),
                                      [&](const std::string& token) { return authorization[0] == "Bearer " + token; });
    // An additional token passes silently; otherwise the expected token is demanded, and a
    // missing, repeated or wrong header is noted the usual way.
    if (!accepted) expect_one("authorization", "Bearer " + expected_token_);
    if (request.path == "/graphql") {
        expect_one("content-type", "application/json");
        if (!request.header_values("x-github-api-version").empty()) {
            problems_.push_back(what + "a GraphQL request carried X-GitHub-Api-Version");
        }
        // GitHub's GraphQL endpoint is asked without any Accept header, not even libcurl's
        // "*/*"; the content encoding is still negotiated.
        for (const std::string& accept : request.header_values("accept")) {
            problems_.push_back(what + "a GraphQL request carried the accept header \"" + accept + "\"");
        }
        const nlohmann::json body = request.json_body();
        // nlohmann::json sorts its keys, so "query" comes first in whatever order the client wrote
        // them. The early return protects the lookups below, which need both keys.
        if (!body.is_object() || body.size() != 2 || body.begin().key() != "query" ||
            !body.contains("variables")) {
            problems_.push_back(what + "the body is not {query, variables}");
            return;
        }
        if (!body["query"].is_string() || body["query"].get<std::string>() != expected_inventory_query) {
            problems_.push_back(what + "the query text differs");
        }
        const nlohmann::json& variables = body["variables"];
        // The cursor has to be present even on the first page, where its value is null; leaving it
        // out counts as a departure.
        if (!variables.is_object() || variables.size() != 2 || !variables.contains("cursor") ||
            !variables.contains("includeIssues") || !variables["includeIssues"].is_boolean() ||
            !(variables["cursor"].is_null() || variables["cursor"].is_string())) {
            problems_.push_back(what + "the variables are not {cursor, includeIssues}");
        }
        return;
    }
    const auto accepts = request.header_values("accept");
    // Only the first accept header is judged, so further ones after it are tolerated.
    if (accepts.empty() || accepts[0] != "application/vnd.github+json") {
        problems_.push_back(what + "the first accept header is not application/vnd.github+json");
    }
    expect_one("x-github-api-version", "2022-11-28");
    if (request.method == "POST" || request.method == "PATCH") {
        expect_one("content-type", "application/json");
        if (request.json_body().is_null()) problems_.push_back(what + "the body is not JSON");
    }
}

}  // namespace vantorel::testing
