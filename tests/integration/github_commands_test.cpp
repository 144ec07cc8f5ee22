// The GitHub commands end to end: the real AppState and dispatcher in vantorel-ipc, the token in a
// private Secret Service, and the fake GitHub on loopback behind VANTOREL_GITHUB_API_URL.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>

#include <gtest/gtest.h>

#include "fakes/fake_github.hpp"
#include "support/ipc_client.hpp"
#include "support/secret_service.hpp"
#include "support/temp_dir.hpp"

namespace vantorel {
namespace {

using nlohmann::json;
using testing::FakeGithub;
using testing::FakeResponse;
using testing::IpcClient;
using testing::TempDir;

// These tests drive GitHub commands through a vantorel-ipc process and check two sides: the JSON
// reply the page would get, and the requests that reached the loopback fake. The fixture first
// prepares the home directory, a private keyring, the fake and the environment, then stores this
// token through the save command itself unless a test opts out. A test scripts the fake's replies,
// starts its own client, sends commands and ends by inspecting the recorded requests. The
// environment has to be set before a client starts, because the process takes its hosts and
// session bus from there.
constexpr const char* saved_token = "ghp_integration_token";

// Changes environment variables for the length of one test and puts the former values back on
// destruction, so a test that fails halfway still leaves the next one a clean environment.
class SavedEnv {
public:
    // The old value is copied into a string before setenv runs, since the pointer from getenv may
    // not survive the change. A variable that was not set is kept as nullopt, which is different
    // from one set to an empty string.
    void set(const char* name, const std::string& value) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        setenv(name, value.c_str(), 1);
    }
    ~SavedEnv() {
        // Restores newest first, so a name set twice ends at its first value: going from a to b to
        // c saves a, then b, and the walk back sets b, then a.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
            else unsetenv(it->first.c_str());
        }
    }

private:
    // One entry per call of set, in call order; a repeated name gets a second entry.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

class GithubCommands : public ::testing::Test {
protected:
    // The order matters: the keyring's environment and both host overrides must be in place before
    // the first client starts, as a running process does not see later changes.
    void SetUp() override {
        std::filesystem::create_directories(home / "data" / "com.tessary.vantorel");
        session.emplace(home / "keyring");
        session->export_environment();
        fake.emplace(saved_token);
        env.set("VANTOREL_GITHUB_API_URL", fake->base_url());
        env.set("VANTOREL_GITHUB_WEB_URL", fake->base_url());
        if (store) {
            // Stored the way the page stores a pasted token; GitHub names the account first.
            fake->respond("GET", "/user", FakeResponse{200, R"({"login":"octo"})"});
            // This client lives only for this block. The token stays in the keyring, so the client
            // each test starts afterwards finds it there.
            IpcClient client(home.path());
            auto saved = call(client, "save_github_token", {{"token", saved_token}});
            ASSERT_EQ(saved["ok"], true) << saved.dump();
            ASSERT_EQ(client.finish(), 0);
            // Drops the requests made while saving the token, so that tests can compare exact
            // request counts and lists.
            fake->forget_requests();
        }
    }

    void TearDown() override {
        const auto problems = fake->problems();
        // front() on an empty list would be undefined, but the streamed message is evaluated only
        // when the expectation fails, and then there is at least one problem.
        EXPECT_TRUE(problems.empty()) << problems.front();
    }

    // Sends one command and blocks until the reply with its id arrives, so consecutive calls reach
    // the driver strictly one after another.
    json call(IpcClient& client, const std::string& command, const json& args = json::object()) {
        return client.wait_for(client.send(command, args));
    }

    // Collects the variables of the GraphQL requests in the order the fake recorded them, which
    // lets a test compare the whole cursor sequence at once. Requests to other paths are skipped.
    std::vector<json> graphql_variables() const {
        std::vector<json> out;
        for (const auto& request : fake->requests()) {
            if (request.path == "/graphql") out.push_back(request.json_body()["variables"]);
        }
        return out;
    }

    // fetch_all_repos for an account of `count` repositories, served 100 to a page; null (and a
    // failure) when they were not all listed.
    json list_repositories(IpcClient& client, int count, bool refuse_issue_counts = false) {
        // A gtest ASSERT cannot be used in a function that returns a value, so a bad listing is
        // recorded with ADD_FAILURE and reported as null. Callers must check is_null() before they
        // index the result.
        std::vector<json> nodes;
        for (int i = 0; i < count; ++i) nodes.push_back(repo_node(i));
        fake->serve_repositories("octo", nodes, 100, refuse_issue_counts);
        auto answer = call(client, "fetch_all_repos");
        if (answer["ok"] != true || answer["value"]["repos"].size() != static_cast<std::size_t>(count)) {
            ADD_FAILURE() << "not a listing of " << count << ": " << answer.dump().substr(0, 500);
            return nullptr;
        }
        return answer["value"];
    }

    // The fields are derived from the index, so a test can compute what it expects: repo-229 is
    // public, has 458 stars and 229 % 5 = 4 open issues.
    static json repo_node(int i) {
        return {{"name", "repo-" + std::to_string(i)}, {"description", nullptr}, {"isPrivate", i % 2 == 0},
                {"isArchived", false}, {"isFork", false}, {"diskUsage", i},
                {"stargazerCount", 2 * i}, {"issues", {{"totalCount", i % 5}}},
                {"pushedAt", "2026-02-01T10:00:00Z"}, {"url", "https://github.com/octo/repo-" + std::to_string(i)},
                {"homepageUrl", nullptr}, {"primaryLanguage", nullptr}};
    }

    // Read by SetUp, so it has to be decided by the time the fixture is constructed; changing it
    // in a test body has no effect.
    bool store = true;
    // Members are destroyed in reverse order: the environment is restored first, then the fake and
    // the keyring session go, and the directory that holds the keyring's files goes last.
    TempDir home;
    std::optional<testing::SecretServiceSession> session;
    std::optional<FakeGithub> fake;
    SavedEnv env;
};

class GithubCommandsWithoutToken : public GithubCommands {
protected:
    // gtest runs the constructor before SetUp, so the flag is already false when SetUp decides
    // whether to save a token.
    GithubCommandsWithoutToken() { store = false; }
};

TEST_F(GithubCommands, ListsTheInventoryAcrossSeveralGraphqlPages) {
    IpcClient client(home.path());
    // 230 repositories at 100 to a page make three pages of 100, 100 and 30, hence the three
    // cursors expected below: null, cursor-1 and cursor-2.
    const json listed = list_repositories(client, 230);
    ASSERT_FALSE(listed.is_null());
    EXPECT_EQ(listed["login"], "octo");
    const json& repos = listed["repos"];
    // Member order is the unit tests' concern; the driver's client reads the answer as a map.
    EXPECT_EQ(repos[0], json::parse(
              R"({"name":"repo-0","description":null,"isPrivate":true,"isArchived":false,"isFork":false,)"
              R"("diskUsage":0,"stargazerCount":0,"openIssuesCount":0,"pushedAt":"2026-02-01T10:00:00Z",)"
              R"("url":"https://github.com/octo/repo-0","homepageUrl":null,"language":null,"languageColor":null})"));
    EXPECT_EQ(repos[229]["name"], "repo-229");
    // The nested issues.totalCount of the GraphQL node comes out as the flat openIssuesCount, here
    // 4.
    EXPECT_EQ(repos[229]["openIssuesCount"], 229 % 5);
    // The fake checked the exact query text and the body shape of each request.
    EXPECT_EQ(graphql_variables(), (std::vector<json>{{{"cursor", nullptr}, {"includeIssues", true}},
                                                      {{"cursor", "cursor-1"}, {"includeIssues", true}},
                                                      {{"cursor", "cursor-2"}, {"includeIssues", true}}}));
    // The query goes without an Accept header (the fake refuses one too); the content encoding
    // is still offered.
    for (const auto& request : fake->requests()) {
        if (request.path != "/graphql") continue;
        EXPECT_TRUE(request.header_values("accept").empty());
        EXPECT_EQ(request.header_values("accept-encoding").size(), 1u);
    }
    EXPECT_EQ(client.finish(), 0);
}

// The listing only asks, so its pages share one connection; against GitHub each connection
// more would pay a TCP and a TLS handshake.
TEST_F(GithubCommands, AListingOf5000RepositoriesGoesOverOneConnection) {
    IpcClient client(home.path());
    const json listed = list_repositories(client, 5000);
    ASSERT_FALSE(listed.is_null());
    EXPECT_EQ(listed["repos"][4999]["name"], "repo-4999");
    // A set of connection ids: however many pages arrive, its size is the number of distinct
    // connections used.
    std::set<int> connections;
    int pages = 0;
    for (const auto& request : fake->requests()) {
        ASSERT_EQ(request.path, "/graphql");
        connections.insert(request.connection);
        ++pages;
    }
    // 5000 repositories at 100 to a page. Without this count, a single connection would prove
    // little, as one lone request would satisfy it too.
    EXPECT_EQ(pages, 50);
    EXPECT_EQ(connections.size(), 1u) << "the pages came on " << connections.size() << " connections";
    EXPECT_EQ(client.finish(), 0);
}

TEST_F(GithubCommands, FallsBackToNoIssueCountsWhenOnlyIssueErrorsCome) {
    IpcClient client(home.path());
    const json listed = list_repositories(client, 150, /*refuse_issue_counts=*/true);
    ASSERT_FALSE(listed.is_null());
    // Unknown counts must be null, not 0, which would read as a repository without open issues.
    for (const json& repo : listed["repos"]) EXPECT_TRUE(repo["openIssuesCount"].is_null());
    // The refused first page is asked again from the null cursor without issue counts, and the
    // choice holds for the next page. So 150 repositories take three requests: one refused and two
    // answered.
    EXPECT_EQ(graphql_variables(), (std::vector<json>{{{"cursor", nullptr}, {"includeIssues", true}},
                                                      {{"cursor", nullptr}, {"includeIssues", false}},
                                                      {{"cursor", "cursor-1"}, {"includeIssues", false}}}));
    EXPECT_EQ(client.finish(), 0);
}

TEST_F(GithubCommands, VisibilityAndArchiveSendOneMemberBodies) {
    fake->respond("PATCH", "/repos/octo/tool", FakeResponse{200, R"({"name":"tool"})"});
    fake->respond("PATCH", "/repos/octo/gone", FakeResponse{404, R"({"message":"Not Found"})"});
    IpcClient client(home.path());
    auto made_public = call(client, "set_private",
                            {{"request", {{"owner", "octo"}, {"name", "tool"}, {"isPrivate", false}}}});
    ASSERT_EQ(made_public["ok"], true) << made_public.dump();
    EXPECT_TRUE(made_public["value"].is_null());
    // The request is given here as an array, whose members are taken by position: owner, name,
    // archived.
    auto archived = call(client, "set_archived", {{"request", json::array({"octo", "tool", true})}});
    ASSERT_EQ(archived["ok"], true) << archived.dump();
    auto missing = call(client, "set_archived",
                        {{"request", {{"owner", "octo"}, {"name", "gone"}, {"archived", false}}}});
    EXPECT_EQ(missing["error"], "GitHub repository update failed (404 Not Found): Not Found");
    auto bad = call(client, "set_private",
                    {{"request", {{"owner", "-octo"}, {"name", "tool"}, {"isPrivate", true}}}});
    EXPECT_EQ(bad["error"], "Invalid GitHub repository coordinate");
    auto wrong_type = call(client, "set_private",
                           {{"request", {{"owner", "octo"}, {"name", "tool"}, {"isPrivate", "true"}}}});
    EXPECT_EQ(wrong_type["ok"], false);
    const auto requests = fake->requests();
    // Five commands but three requests: the owner with a leading hyphen and the string "true" in
    // place of a boolean are refused before anything is sent. The 404 still counts, since GitHub
    // had to be asked.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].body, R"({"private":false})");
    EXPECT_EQ(requests[1].body, R"({"archived":true})");
    EXPECT_EQ(requests[2].body, R"({"archived":false})");
    EXPECT_EQ(client.finish(), 0);
}

TEST_F(GithubCommands, CreatesAnIssueWithinThe256ScalarTitleLimit) {
    fake->respond("POST", "/repos/octo/tool/issues",
                  FakeResponse{201, R"({"number":12,"html_url":"https://github.com/octo/tool/issues/12"})"});
    std::string title;
    for (int i = 0; i < 256; ++i) title += "\xC3\xA9";  // 256 scalars, 512 bytes
    IpcClient client(home.path());
    // The title is trimmed before its length is judged: with the two spaces and the newline it has
    // 259 characters, without them exactly 256.
    auto created = call(client, "create_issue",
                        {{"request", {{"owner", "octo"}, {"name", "tool"}, {"title", "  " + title + "\n"},
                                      {"body", " \n "}}}});
    ASSERT_EQ(created["ok"], true) << created.dump();
    EXPECT_EQ(created["value"].dump(), R"({"number":12,"url":"https://github.com/octo/tool/issues/12"})");
    // One character more, 257, is over the limit. The refusal comes before any request, so the
    // fake sees only the first issue.
    auto too_long = call(client, "create_issue",
                         {{"request", {{"owner", "octo"}, {"name", "tool"}, {"title", title + "e"},
                                       {"body", "x"}}}});
    EXPECT_EQ(too_long["error"], "Issue title must contain at most 256 characters on one line");
    const auto requests = fake->requests();
    ASSERT_EQ(requests.size(), 1u);
    // The whitespace-only body is left out of the JSON altogether instead of being sent as an
    // empty string.
    EXPECT_EQ(requests[0].json_body(), json({{"title", title}}));
    EXPECT_EQ(client.finish(), 0);
}

TEST_F(GithubCommands, ReadmeIsHtmlOrNullOn404) {
    fake->respond("GET", "/repos/octo/tool/readme",
                  FakeResponse{200, "<article><h1>Tool</h1></article>", "text/html; charset=utf-8"});
    fake->respond("GET", "/repos/octo/bare/readme", FakeResponse{404, R"({"message":"Not Found"})"});
    IpcClient client(home.path());
    auto readme = call(client, "fetch_readme_html", {{"request", {{"owner", "octo"}, {"name", "tool"}}}});
    ASSERT_EQ(readme["ok"], true) << readme.dump();
    EXPECT_EQ(readme["value"], "<article><h1>Tool</h1></article>");
    auto none = call(client, "fetch_readme_html", {{"request", {{"owner", "octo"}, {"name", "bare"}}}});
    ASSERT_EQ(none["ok"], true) << none.dump();
    // A repository without a readme is a successful answer with a null value, so callers can tell
    // it from a failed command.
    EXPECT_TRUE(none["value"].is_null());
    auto dots = call(client, "fetch_readme_html", {{"request", {{"owner", "octo"}, {"name", ".."}}}});
    EXPECT_EQ(dots["error"], "Invalid GitHub repository coordinate");
    // The name ".." is refused locally; only the two valid coordinates reached the fake.
    EXPECT_EQ(fake->requests().size(), 2u);
    EXPECT_EQ(client.finish(), 0);
}

TEST_F(GithubCommandsWithoutToken, EveryCommandNeedsTheStoredToken) {
    IpcClient client(home.path());
    EXPECT_EQ(call(client, "fetch_all_repos")["error"], "No GitHub access token is configured");
    EXPECT_EQ(call(client, "fetch_readme_html", {{"request", {{"owner", "o"}, {"name", "n"}}}})["error"],
              "No GitHub access token is configured");
    // Validation comes before the token: an empty title is named even without one.
    EXPECT_EQ(call(client, "create_issue",
                   {{"request", {{"owner", "o"}, {"name", "n"}, {"title", " "}, {"body", ""}}}})["error"],
              "Issue title cannot be empty");
    EXPECT_TRUE(fake->requests().empty());
    EXPECT_EQ(client.finish(), 0);
}

TEST_F(GithubCommandsWithoutToken, OpensOnlyCredentialFreeWebUrlsWithTheDefaultHandler) {
    // A default handler for https made of a desktop file whose program records its arguments.
    const auto record = home.path() / "opened.txt";
    const auto script = home.path() / "fake-browser";
    // The script writes each argument on a line of its own, so a URL split into several arguments
    // would show up as several lines in the record.
    testing::write_file(script, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" +
                                    record.string() + "'\n");
    // The file has to be executable, or the desktop entry's Exec line could not start it.
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    std::filesystem::create_directories(home.path() / "data" / "applications");
    testing::write_file(home.path() / "data" / "applications" / "fake-browser.desktop",
                        "[Desktop Entry]\nType=Application\nName=Fake Browser\nExec=" + script.string() +
                            " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;\n");
    std::filesystem::create_directories(home.path() / "config");
    testing::write_file(home.path() / "config" / "mimeapps.list",
                        "[Default Applications]\nx-scheme-handler/https=fake-browser.desktop\n"
                        "x-scheme-handler/http=fake-browser.desktop\n");
    // Must come before the client starts, so that the driver looks up its default handlers in the
    // mimeapps.list written above. SavedEnv restores the variable after the test.
    env.set("XDG_CONFIG_HOME", (home.path() / "config").string());

    IpcClient client(home.path());
    struct Refused {
        const char* url;
        const char* message;
    };
    // The first four are refused for credentials or scheme, including a password with an empty
    // user name; the last does not parse as a URL and gets a message of its own.
    const Refused refused[] = {
        {"https://user@github.com/octo", "Only credential-free HTTP and HTTPS URLs can be opened"},
        {"https://:pw@github.com/octo", "Only credential-free HTTP and HTTPS URLs can be opened"},
        {"mailto:someone@example.com", "Only credential-free HTTP and HTTPS URLs can be opened"},
        {"file:///etc/passwd", "Only credential-free HTTP and HTTPS URLs can be opened"},
        {"not a url", "The external URL is invalid"},
    };
    for (const Refused& r : refused) {
        EXPECT_EQ(call(client, "open_external_url", {{"request", {{"url", r.url}}}})["error"], r.message)
            << r.url;
    }
    // Re-serialised: the host lower-cased, the space escaped, and the text stays one argument.
    auto opened = call(client, "open_external_url",
                       {{"request", {{"url", "HTTPS://GitHub.COM/octo/a b?x=1;touch /tmp/pwned"}}}});
    ASSERT_EQ(opened["ok"], true) << opened.dump();
    EXPECT_TRUE(opened["value"].is_null());
    EXPECT_EQ(client.finish(), 0);
    // The handler runs detached from the command; wait for its record.
    for (int i = 0; i < 200 && !std::filesystem::exists(record); ++i) usleep(50 * 1000);
    // The shell creates the record when it opens the redirection, before printf writes to it, so
    // an existing file may still be empty. This waits up to one more second (20 times 50 ms) for a
    // complete line.
    for (int i = 0; i < 20 && testing::read_file(record).find('\n') == std::string::npos; ++i) usleep(50 * 1000);
    EXPECT_EQ(testing::read_file(record), "https://github.com/octo/a%20b?x=1;touch%20/tmp/pwned\n");
}

}  // namespace
}  // namespace vantorel
