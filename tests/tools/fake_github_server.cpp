// vantorel-fake-github: the fake GitHub of tests/fakes as a program of its own, for end-to-end
// tests that drive the core from outside (the page slice in Chromium). A test tool: never
// installed or shipped.
//
//   vantorel-fake-github FIXTURE.json
//
// The fixture names one account: {"login", "token", "repositories": [...], "pageSize"?,
// "sshFolder"?, "deletionToken"?, "refusedDeletions"?, "readmes"?, "requestLog"?}, where each repository is a
// node of the inventory query (GraphQL field names), `token` is the one access token the fake
// accepts and "readmes" maps a repository name to the HTML GitHub renders for its README. It
// serves, on 127.0.0.1 with ports the system picks:
//   - the API host: POST /graphql pages through the repositories, GET /user names the login for
//     the token (401 "Bad credentials" for any other), GET /repos/LOGIN/NAME/readme answers the
//     rendered README of a name in "readmes";
//   - the web host: the device-flow endpoints, which grant `token` (scope "repo") on the first
//     poll that follows a code.
// With "deletionToken" the account's repositories may be deleted too: the device flow that follows
// the one granting `token` grants that token with scope "delete_repo", the API host accepts it
// beside `token` (GET /user names the login for it too), and DELETE /repos/LOGIN/NAME of a listed
// repository answers 204 and takes it out of the inventory. "refusedDeletions" (with
// "deletionToken") lists repository names whose first DELETE GitHub refuses as it refuses an
// authorization that lost its delete_repo scope: 403 "Must have admin rights to Repository." with
// x-oauth-scopes "repo"; for each, one more device flow grants the deletion token again.
// With "sshFolder" (an empty folder the program may fill) it also keeps the login's repositories
// as state for publishing: POST /user/repos creates a bare repository that a loopback sshd, made
// in that folder, serves as GitHub's SSH side, and the new repository joins the inventory.
// Once all listen it prints one line, {"apiUrl":"http://127.0.0.1:P","webUrl":"http://127.0.0.1:Q"},
// for VANTOREL_GITHUB_API_URL and VANTOREL_GITHUB_WEB_URL; with "sshFolder" the line also names
// "sshBin", the folder whose `ssh` reaches that sshd (first on the core's PATH), and
// "repositories", below which the bare repositories live as OWNER/NAME.git. With "requestLog"
// (a file path) every request of the API host is appended to that file once it was answered, one
// JSON line {"method", "path", "status"} each, so a test can count what reached GitHub.
// Standard input takes one control line at a time: "hold METHOD PATH" makes the API host's
// requests of that route wait unanswered, "release" answers every held one and holds no route
// any more, "release METHOD PATH" does so for that route only, "held N" waits until N requests
// are held; each line is answered on standard output with "ok" once it holds. It runs until its
// standard input closes, then prints every departure of the core from what GitHub expects (and
// every control line it did not understand) to standard error, one per line, and exits 1 when
// there was any (0 otherwise; 2 for a bad fixture or an sshd that would not start).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fakes/fake_github.hpp"
#include "fakes/fake_oauth.hpp"
#include "github/oauth.hpp"
#include "support/ssh_host.hpp"

namespace {

using nlohmann::json;

constexpr std::size_t fixture_limit = 4u << 20;  // 4 MiB
constexpr std::size_t repository_limit = 10000;

struct Fixture {
    std::string login;
    std::string token;
    std::vector<json> repositories;
    std::size_t page_size = 100;
    std::optional<std::string> ssh_folder;
    std::optional<std::string> deletion_token;
    std::vector<std::string> refused_deletions;
    std::map<std::string, std::string> readmes;  // repository name -> rendered HTML
    std::optional<std::string> request_log;
};

std::optional<Fixture> read_fixture(const char* path, std::string& problem) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        problem = std::string("cannot open ") + path;
        return std::nullopt;
    }
    std::string text;
    text.resize(fixture_limit + 1);
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(file.gcount()));
    if (text.size() > fixture_limit) {
        problem = std::string(path) + " is larger than 4 MiB";
        return std::nullopt;
    }
    const json document = json::parse(text, nullptr, /*allow_exceptions=*/false);
    auto text_field = [&](const char* name) -> std::optional<std::string> {
        auto found = document.find(name);
        if (found == document.end() || !found->is_string() || found->get_ref<const std::string&>().empty()) {
            problem = std::string(path) + ": \"" + name + "\" must be a non-empty text";
            return std::nullopt;
        }
        return found->get<std::string>();
    };
    if (!document.is_object()) {
        problem = std::string(path) + " is not a JSON object";
        return std::nullopt;
    }
    Fixture fixture;
    auto login = text_field("login");
    if (!login) return std::nullopt;
    auto token = text_field("token");
    if (!token) return std::nullopt;
    fixture.login = std::move(*login);
    fixture.token = std::move(*token);
    auto repositories = document.find("repositories");
    if (repositories == document.end() || !repositories->is_array() ||
        repositories->size() > repository_limit) {
        problem = std::string(path) + ": \"repositories\" must be a list of at most 10000 nodes";
        return std::nullopt;
    }
    for (const json& node : *repositories) {
        if (!node.is_object() || !node.contains("name")) {
            problem = std::string(path) + ": every repository must be an object with a name";
            return std::nullopt;
        }
        fixture.repositories.push_back(node);
    }
    if (auto size = document.find("pageSize"); size != document.end()) {
        if (!size->is_number_unsigned() || size->get<std::size_t>() == 0 || size->get<std::size_t>() > 100) {
            problem = std::string(path) + ": \"pageSize\" must be a whole number from 1 to 100";
            return std::nullopt;
        }
        fixture.page_size = size->get<std::size_t>();
    }
    if (document.contains("sshFolder")) {
        auto folder = text_field("sshFolder");
        if (!folder) return std::nullopt;
        fixture.ssh_folder = std::move(*folder);
    }
    if (document.contains("deletionToken")) {
        auto deletion = text_field("deletionToken");
        if (!deletion) return std::nullopt;
        fixture.deletion_token = std::move(*deletion);
    }
    if (auto refused = document.find("refusedDeletions"); refused != document.end()) {
        if (!fixture.deletion_token || !refused->is_array() || refused->size() > repository_limit) {
            problem = std::string(path) +
                      ": \"refusedDeletions\" must list at most 10000 repository names, beside \"deletionToken\"";
            return std::nullopt;
        }
        for (const json& name : *refused) {
            if (!name.is_string()) {
                problem = std::string(path) + ": every refused deletion must be a repository name";
                return std::nullopt;
            }
            fixture.refused_deletions.push_back(name.get<std::string>());
        }
    }
    if (document.contains("requestLog")) {
        auto log = text_field("requestLog");
        if (!log) return std::nullopt;
        fixture.request_log = std::move(*log);
    }
    if (auto readmes = document.find("readmes"); readmes != document.end()) {
        if (!readmes->is_object() || readmes->size() > repository_limit) {
            problem = std::string(path) + ": \"readmes\" must map at most 10000 repository names to HTML";
            return std::nullopt;
        }
        for (const auto& [name, html] : readmes->items()) {
            if (!html.is_string()) {
                problem = std::string(path) + ": the README of \"" + name + "\" must be a text";
                return std::nullopt;
            }
            fixture.readmes.emplace(name, html.get<std::string>());
        }
    }
    return fixture;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: vantorel-fake-github FIXTURE.json\n");
        return 2;
    }
    std::string problem;
    auto fixture = read_fixture(argv[1], problem);
    if (!fixture) {
        std::fprintf(stderr, "vantorel-fake-github: %s\n", problem.c_str());
        return 2;
    }

    std::vector<std::string> problems;
    std::mutex log_mutex;
    std::ofstream log;
    if (fixture->request_log) {
        log.open(*fixture->request_log, std::ios::binary | std::ios::app);
        if (!log) {
            std::fprintf(stderr, "vantorel-fake-github: cannot open %s\n", fixture->request_log->c_str());
            return 2;
        }
    }
    {
        vantorel::testing::FakeGithub api(fixture->token);
        if (fixture->request_log) {
            api.observe([&](const vantorel::testing::ReceivedRequest& request, int status) {
                const json line = {{"method", request.method}, {"path", request.path}, {"status", status}};
                std::lock_guard lock(log_mutex);
                log << line.dump() << std::endl;
            });
        }
        api.serve_repositories(fixture->login, fixture->repositories, fixture->page_size);
        api.serve_user(fixture->login);
        for (const auto& [name, html] : fixture->readmes) {
            api.respond("GET", "/repos/" + fixture->login + "/" + name + "/readme",
                        vantorel::testing::FakeResponse(200, html, "text/html; charset=utf-8"));
        }
        vantorel::testing::FakeOAuth web{std::string(vantorel::github_oauth_client_id())};
        web.push_token_reply(vantorel::testing::FakeOAuth::granted(fixture->token, "repo"));
        if (fixture->deletion_token) {
            api.accept_token(*fixture->deletion_token);
            api.serve_deletions();
            web.push_token_reply(vantorel::testing::FakeOAuth::granted(*fixture->deletion_token, "delete_repo"));
        }
        for (const auto& name : fixture->refused_deletions) {
            api.respond_next("DELETE", "/repos/" + fixture->login + "/" + name,
                             vantorel::testing::FakeResponse(403, R"({"message":"Must have admin rights to Repository."})",
                                                             "application/json; charset=utf-8",
                                                             {{"x-oauth-scopes", "repo"}}));
            web.push_token_reply(vantorel::testing::FakeOAuth::granted(*fixture->deletion_token, "delete_repo"));
        }

        json urls = {{"apiUrl", api.base_url()}, {"webUrl", web.base_url()}};
        std::optional<vantorel::testing::LoopbackSshHost> ssh;
        if (fixture->ssh_folder) {
            // Standard error is kept for the core's departures: sshd, which inherits it, logs to
            // sshd.log in the folder instead (its readiness probe alone makes it complain).
            std::filesystem::create_directories(*fixture->ssh_folder);
            const std::string log = (std::filesystem::path(*fixture->ssh_folder) / "sshd.log").string();
            const int saved = ::dup(STDERR_FILENO);
            const int sink = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (saved < 0 || sink < 0 || ::dup2(sink, STDERR_FILENO) < 0) {
                std::fprintf(stderr, "vantorel-fake-github: cannot open %s\n", log.c_str());
                return 2;
            }
            ::close(sink);
            std::string failure;
            try {
                ssh.emplace(*fixture->ssh_folder);
            } catch (const std::exception& error) {
                failure = error.what();
            }
            ::dup2(saved, STDERR_FILENO);
            ::close(saved);
            if (!failure.empty()) {
                std::fprintf(stderr, "vantorel-fake-github: the loopback sshd: %s (see %s)\n", failure.c_str(),
                             log.c_str());
                return 2;
            }
            api.keep_repositories(fixture->login, ssh->repositories());
            urls["sshBin"] = ssh->client_bin().string();
            urls["repositories"] = ssh->repositories().string();
        }
        std::cout << urls.dump() << std::endl;

        // The control lines; the end of standard input is the signal to stop.
        for (std::string line; std::getline(std::cin, line);) {
            std::istringstream words(line);
            std::string verb, method, path, rest;
            words >> verb >> method >> path >> rest;
            if (verb == "hold" && !method.empty() && !path.empty() && rest.empty()) {
                api.hold(method, path);
            } else if (verb == "release" && method.empty()) {
                api.release();
            } else if (verb == "release" && !path.empty() && rest.empty()) {
                api.release(method, path);
            } else if (verb == "held" && !method.empty() && path.empty() &&
                       method.find_first_not_of("0123456789") == std::string::npos && method.size() < 4) {
                api.wait_until_held(std::stoi(method));
            } else {
                problems.push_back("control: a line it does not understand: " + line);
                std::cout << "not understood" << std::endl;
                continue;
            }
            std::cout << "ok" << std::endl;
        }

        for (auto& text : api.problems()) problems.push_back("API host: " + text);
        for (auto& text : web.problems()) problems.push_back("web host: " + text);
    }
    for (const auto& text : problems) std::fprintf(stderr, "vantorel-fake-github: %s\n", text.c_str());
    return problems.empty() ? 0 : 1;
}
