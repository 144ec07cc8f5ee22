// publish_repo, checkout_repo and delete_repo end to end: the real AppState and dispatcher in
// vantorel-ipc, the token in a private Secret Service, the fake GitHub on loopback keeping its
// repositories as bare repositories, and a loopback sshd serving them under the product's own
// github.com URLs.
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <future>
#include <iostream>
#include <list>
#include <map>
#include <random>
#include <optional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/fake_github.hpp"
#include "fakes/fake_oauth.hpp"
#include "github/oauth.hpp"
#include "git/runner.hpp"
#include "support/ipc_client.hpp"
#include "support/processes.hpp"
#include "support/secret_service.hpp"
#include "support/ssh_host.hpp"
#include "support/fake_programs.hpp"
#include "support/temp_dir.hpp"
#include "surface/lib.hpp"
#include "unit/publish/folder_state.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeGithub;
using testing::FakeOAuth;
using testing::FakeResponse;
using testing::IpcClient;
using testing::put_file;
using testing::read_file;

constexpr const char* pasted_token = "ghp_repository_commands_token";

std::string upper_case(std::string text) {
    for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return text;
}

// A listening socket on loopback that never accepts: a connection to it is made by the kernel and
// then never answered, as by a host that has stopped answering.
class SilentHost {
public:
    SilentHost() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        listening_ = fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     ::listen(fd_, 8) == 0 &&
                     ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0;
        port_ = ntohs(address.sin_port);
    }
    ~SilentHost() {
        if (fd_ >= 0) ::close(fd_);
    }
    SilentHost(const SilentHost&) = delete;
    SilentHost& operator=(const SilentHost&) = delete;
    bool listening() const { return listening_; }
    // An `ssh` for PATH that connects there and waits for the host's first word for good.
    void write_ssh(const fs::path& program) const {
        put_file(program, "#!/bin/sh\nexec /usr/bin/ssh -F /dev/null -o BatchMode=yes "
                          "-o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -p " +
                              std::to_string(port_) + " 127.0.0.1 true\n");
        fs::permissions(program, fs::perms::owner_all);
    }

private:
    int fd_ = -1;
    bool listening_ = false;
    int port_ = 0;
};

class UnheardEvents : public EventSink {
public:
    void emit(std::string_view, const nlohmann::ordered_json&) override {}
};

// The app's host in this process, as the window holds it: dropping it is the app's quit, which
// ends the Git runs its tasks wait on while they run.
class RunningApp {
public:
    explicit RunningApp(const fs::path& home) : data_("XDG_DATA_HOME", (home / "data").string()) {
        host_ = std::make_unique<AppHost>(events_);
        setup_ = host_->app_setup();
    }
    bool ready() const { return static_cast<bool>(setup_); }

    // The command's answer, from whichever thread gives it.
    std::future<Answer> invoke(const std::string& name, json args) {
        auto answer = std::make_shared<std::promise<Answer>>();
        std::future<Answer> future = answer->get_future();
        Invocation invocation{name, std::move(args),
                              Responder(name, [answer](Answer given) { answer->set_value(std::move(given)); })};
        EXPECT_TRUE(host_->invoke(std::move(invocation))) << name;
        return future;
    }
    void quit() { host_.reset(); }
    // Begins the quit on a thread of its own and returns that thread once the runtime refuses
    // new steps (a job it takes before that does nothing), the quit then waiting for what the app
    // still runs.
    std::thread begin_quit() {
        Runtime& runtime = host_->runtime();
        // A step of the test's own keeps the runtime's stop waiting until the refusal was seen, so
        // the runtime is still there to ask even when the app's task ends at once.
        auto running = std::make_shared<std::promise<void>>();
        auto go = std::make_shared<std::promise<void>>();
        std::shared_future<void> going = go->get_future().share();
        std::future<void> started = running->get_future();
        EXPECT_TRUE(runtime.blocking_pool().post([running, going] {
            running->set_value();
            going.wait();
        }));
        started.wait();
        std::thread quitting([this] { host_.reset(); });
        while (runtime.blocking_pool().post([] {})) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        go->set_value();
        return quitting;
    }
    // The whole quit, with `meanwhile` run once it has begun; how long the quit took.
    std::chrono::milliseconds quit_while(const std::function<void()>& meanwhile) {
        const auto began = std::chrono::steady_clock::now();
        std::thread quitting = begin_quit();
        meanwhile();
        quitting.join();
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
    }

private:
    testing::ScopedEnv data_;
    UnheardEvents events_;
    std::unique_ptr<AppHost> host_;
    Status setup_;
};

class RepositoryCommands : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"PATH", "HOME", "VANTOREL_GITHUB_API_URL", "VANTOREL_GITHUB_WEB_URL",
                                 "GIT_CONFIG_GLOBAL", "XDG_CONFIG_HOME"}) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        fs::create_directories(home / "data" / "com.tessary.vantorel");
        fs::create_directories(root);
        root_path = fs::canonical(root).string();
        put_file(home / "data" / "com.tessary.vantorel" / "workspace.json",
                 "{\"schemaVersion\":2,\"defaultRootId\":\"r1\",\"roots\":[{\"id\":\"r1\","
                 "\"label\":\"Work\",\"path\":\"" + root_path + "\"}]}");
        put_file(home / ".gitconfig", "[user]\n\tname = Vantorel Test\n\temail = test@example.invalid\n"
                                      "[init]\n\tdefaultBranch = main\n");
        setenv("HOME", home.path().c_str(), 1);
        unsetenv("GIT_CONFIG_GLOBAL");
        setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
        ssh.emplace(work / "ssh");
        setenv("PATH", (ssh->client_bin().string() + ":" + saved_[0].second.value_or("/usr/bin:/bin")).c_str(), 1);
        session.emplace(home / "keyring");
        session->export_environment();
        fake.emplace(pasted_token);
        setenv("VANTOREL_GITHUB_API_URL", fake->base_url().c_str(), 1);
        setenv("VANTOREL_GITHUB_WEB_URL", "https://github.com", 1);
        fake->respond("GET", "/user", FakeResponse{200, R"({"login":"octo"})"});
        fake->keep_repositories("octo", ssh->repositories());
        IpcClient client(home.path());
        auto saved = call(client, "save_github_token", {{"token", pasted_token}});
        ASSERT_EQ(saved["ok"], true) << saved.dump();
        ASSERT_EQ(client.finish(), 0);
        fake->forget_requests();
    }

    void TearDown() override {
        const auto problems = fake->problems();
        EXPECT_TRUE(problems.empty()) << problems.front();
        fake.reset();
        session.reset();
        ssh.reset();
        for (const auto& [name, value] : saved_) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }

    static json call(IpcClient& client, const std::string& command, const json& args = json::object()) {
        return client.wait_for(client.send(command, args));
    }

    static std::string git(const fs::path& dir, std::initializer_list<std::string> args) {
        GitCommand command = git_command(dir);
        for (const std::string& arg : args) command.arg(arg);
        auto out = run_git_output(command, "fixture git");
        if (!out) ADD_FAILURE() << out.error().message;
        return out ? git_stdout_text(*out) : std::string();
    }

    fs::path bare(const std::string& name) const { return ssh->repositories() / "octo" / (name + ".git"); }

    // A repository of the account whose main holds one commit with one file.
    void seed_repository(const std::string& name, const std::string& file, const std::string& content) {
        const fs::path source = work / ("seed-" + name);
        put_file(source / file, content);
        git(source, {"init", "-q", "-b", "main"});
        git(source, {"add", "-A"});
        git(source, {"commit", "-q", "-m", "seed"});
        fake->add_repository(name);
        git(source, {"push", "-q", bare(name).string(), "main"});
    }

    std::string scan(IpcClient& client, const std::string& folder) {
        auto report = call(client, "scan_publish", {{"request", {{"rootId", "r1"}, {"folder", folder}}}});
        EXPECT_EQ(report["ok"], true) << report.dump();
        return report["value"].value("snapshot", "");
    }

    static json publish_args(const std::string& folder, const std::string& name, const std::string& snapshot,
                             bool existing = false) {
        return {{"request", {{"rootId", "r1"}, {"folder", folder}, {"name", name}, {"description", "An app"},
                             {"isPrivate", true}, {"useExistingRepository", existing},
                             {"overrideRisks", false}, {"scanSnapshot", snapshot}}}};
    }

    // GitHub's answer to the branch check: main at `sha`.
    static FakeResponse branch_at(const std::string& sha) {
        return FakeResponse{200, json({{"ref", "refs/heads/main"}, {"object", {{"sha", sha}}}}).dump()};
    }

    // catalog.json can no longer be replaced: a non-empty folder stands in its place.
    void make_catalog_unwritable() const {
        const fs::path catalog = home / "data" / "com.tessary.vantorel" / "catalog.json";
        fs::remove(catalog);
        fs::create_directory(catalog);
        put_file(catalog / "keep", "x");
    }

    // A configuration file named like the Windows null device, which sends the account's URLs
    // elsewhere; a Git that read it would fetch and push the wrong repository.
    static void write_null_device_trap(const fs::path& file) {
        put_file(file, "[url \"ssh://git@github.com/elsewhere/\"]\n\tinsteadOf = ssh://git@github.com/octo/\n"
                       "[url \"ssh://git@github.com/elsewhere/\"]\n\tpushInsteadOf = ssh://git@github.com/octo/\n");
        GitCommand command = git_command(file.parent_path());
        command.arg("-c").arg("include.path=" + file.string());
        command.arg("ls-remote").arg("--get-url").arg("ssh://git@github.com/octo/tool.git");
        auto url = run_git_output(command, "fixture git");
        ASSERT_TRUE(url) << url.error().message;
        ASSERT_EQ(git_stdout_text(*url), "ssh://git@github.com/elsewhere/tool.git") << "the trap works when read";
    }

    std::set<std::string> root_listing() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(root)) names.insert(entry.path().filename().string());
        return names;
    }

    testing::TempDir home;
    testing::TempDir work;
    fs::path root = work / "root";
    std::string root_path;
    std::optional<testing::LoopbackSshHost> ssh;
    std::optional<testing::SecretServiceSession> session;
    std::optional<FakeGithub> fake;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(RepositoryCommands, PublishesAFolderWithoutGitToANewPrivateRepository) {
    const fs::path project = root / "my app";
    put_file(project / "main.c", "int main(void) { return 0; }\n");
    // A file named like the Windows null device must never be read as Git configuration.
    write_null_device_trap(project / "NUL");
    IpcClient client(home.path());
    const std::string snapshot = scan(client, "my app");
    auto answer = call(client, "publish_repo", publish_args("my app", " my-app ", snapshot));
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    const std::string commit = git(project, {"rev-parse", "HEAD"});
    EXPECT_EQ(answer["value"]["url"], "https://github.com/octo/my-app");
    EXPECT_EQ(answer["value"]["steps"],
              json({"Initialized Git repository (branch main)", "Created a default .gitignore",
                    "Created initial commit", "Created private repo octo/my-app",
                    "Pushed and verified branch main at " + commit,
                    "Added remote origin git@github.com:octo/my-app.git"}));
    EXPECT_EQ(git(bare("my-app"), {"rev-parse", "refs/heads/main"}), commit);
    EXPECT_EQ(git(bare("my-app"), {"for-each-ref", "--format=%(refname)"}), "refs/heads/main");
    EXPECT_EQ(git(project, {"config", "branch.main.remote"}), "origin");
    EXPECT_EQ(git(project, {"config", "branch.main.merge"}), "refs/heads/main");
    EXPECT_EQ(git(project, {"remote"}), "origin");
    for (const auto& request : fake->requests()) {
        if (request.method != "POST") continue;
        EXPECT_EQ(request.json_body(), json({{"name", "my-app"}, {"description", "An app"}, {"private", true}}));
    }
    auto catalog = call(client, "load_project_catalog");
    const auto& activity = catalog["value"]["activity"];
    ASSERT_FALSE(activity.empty());
    EXPECT_EQ(activity.back()["action"], "publish");
    EXPECT_EQ(activity.back()["target"], "r1:my app");
    EXPECT_EQ(activity.back()["message"], "Published the reviewed project snapshot to GitHub");
    EXPECT_EQ(client.finish(), 0);
}

TEST_F(RepositoryCommands, AFailedPublishKeepsOrUndoesAsGitHubReports) {
    struct Case {
        const char* name;
        std::function<void(FakeGithub&)> arrange;
        std::string error;
        bool commit_kept;
    };
    const std::string created_anyway =
        "GitHub repository creation failed (500 Internal Server Error): boom. GitHub now reports "
        "https://github.com/octo/c2 exists, so Vantorel preserved the reviewed local commit for recovery";
    const std::vector<Case> cases = {
        {"c1", [](FakeGithub& f) { f.add_repository("c1"); }, "The repository octo/c1 already exists", false},
        {"c2", [](FakeGithub& f) { f.fail_next_creation(FakeResponse{500, R"({"message":"boom"})"}, true); },
         created_anyway, true},
        {"c3", [](FakeGithub& f) { f.fail_next_creation(FakeResponse{500, R"({"message":"boom"})"}, false); },
         "GitHub repository creation failed (500 Internal Server Error): boom", false},
    };
    IpcClient client(home.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path project = root / c.name;
        put_file(project / "a.txt", "a\n");
        c.arrange(*fake);
        const std::string snapshot = scan(client, c.name);
        auto answer = call(client, "publish_repo", publish_args(c.name, c.name, snapshot));
        EXPECT_EQ(answer["error"], c.error);
        const bool has_git = fs::exists(project / ".git");
        EXPECT_EQ(has_git && !git(project, {"for-each-ref"}).empty(), c.commit_kept);
        if (!c.commit_kept) {
            EXPECT_FALSE(fs::exists(project / ".gitignore"));
        }
    }
    auto changed = call(client, "publish_repo", publish_args("c3", "c3", "tree:" + std::string(40, 'a')));
    EXPECT_EQ(changed["error"], "The local Git content changed after the reviewed scan. Run the safety scan again");
    auto catalog = call(client, "load_project_catalog");
    for (const auto& entry : catalog["value"]["activity"]) EXPECT_NE(entry["action"], "publish");
    EXPECT_EQ(client.finish(), 0);
}

// Each row fails (or warns) at another step of the publish. Until the local preparation the folder
// is exactly as it was: work tree, .git with its index bytes, HEAD, refs and config. A creation that
// GitHub reports absent undoes the preparation; once a repository may exist the commit stays.
TEST_F(RepositoryCommands, APublishFailingAtEachStepLeavesTheFolderAsThatStepPromises) {
    enum class Kind { plain, staged, committed, detached };
    enum class After { unchanged, rolled_back, commit_kept, published };
    struct Case {
        const char* name;
        Kind kind;
        std::function<void(const fs::path&)> arrange;  // after the scan, before the publish
        After after;
        std::string outcome;  // the error, or the last step of a published result; {head} and
                              // {HEAD} stand for the commit id in lower and upper case
        bool prefix = false;
        std::function<void(const fs::path&)> while_branch_verification = {};
    };
    const std::string boom = R"({"message":"boom"})";
    const std::string creation_failed = "GitHub repository creation failed (500 Internal Server Error): boom";
    const std::vector<Case> cases = {
        {"s-user", Kind::plain,
         [&](const fs::path&) { fake->respond_next("GET", "/user", FakeResponse{500, boom}); },
         After::unchanged, "GitHub authentication failed (500 Internal Server Error): boom"},
        {"s-exists", Kind::staged, [&](const fs::path&) { fake->add_repository("s-exists"); },
         After::unchanged, "The repository octo/s-exists already exists"},
        {"s-changed", Kind::staged, [](const fs::path& p) { put_file(p / "b.txt", "b\n"); },
         After::unchanged, "The local Git content changed after the reviewed scan. Run the safety scan again"},
        {"s-blocked", Kind::plain, nullptr, After::unchanged,
         "Publish blocked by the safety scan: 1 critical finding(s), 0 unscanned text file(s)"},
        {"p-detached", Kind::detached, nullptr, After::unchanged, "Detached HEAD cannot be published automatically",
         true},
        {"r-plain", Kind::plain,
         [&](const fs::path&) { fake->fail_next_creation(FakeResponse{500, boom}, false); },
         After::rolled_back, creation_failed},
        {"r-staged", Kind::staged,
         [&](const fs::path&) { fake->fail_next_creation(FakeResponse{500, boom}, false); },
         After::rolled_back, creation_failed},
        {"k-unknown", Kind::plain,
         [&](const fs::path&) {
             fake->fail_next_creation(FakeResponse{500, boom}, false);
             fake->respond("GET", "/repos/octo/k-unknown", FakeResponse{404, R"({"message":"Not Found"})"});
             fake->respond("GET", "/repos/octo/k-unknown", FakeResponse{503, R"({"message":"later"})"});
         },
         After::commit_kept,
         creation_failed + ". Vantorel could not determine whether GitHub created the repository (Repository "
                           "availability check failed (503 Service Unavailable): later), so it preserved the "
                           "reviewed local commit for recovery"},
        // The reviewed id in other letter case is not the reviewed id.
        {"k-mismatch", Kind::committed,
         [&](const fs::path& p) {
             const std::string upper = upper_case(git(p, {"rev-parse", "HEAD"}));
             fake->respond("GET", "/repos/octo/k-mismatch/git/ref/heads/main",
                           FakeResponse{200, json({{"ref", "refs/heads/main"}, {"object", {{"sha", upper}}}}).dump()});
         },
         After::commit_kept,
         "GitHub branch verification returned {HEAD}, expected {head}. Vantorel preserved the repository at "
         "https://github.com/octo/k-mismatch and the reviewed local commit rather than risk deleting concurrent "
         "remote work. Local origin was configured for recovery"},
        {"w-origin", Kind::staged, nullptr, After::published,
         "Warning: the GitHub push succeeded, but local origin setup failed: Could not add the origin remote: ", true,
         // Another tool holds the project's configuration once the push is done.
         [](const fs::path& p) { put_file(p / ".git/config.lock", ""); }},
        {"w-catalog", Kind::plain,
         [&](const fs::path&) { make_catalog_unwritable(); },
         After::published, "Warning: publishing succeeded, but Vantorel could not update its activity log"},
    };
    IpcClient client(home.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path project = root / c.name;
        put_file(project / "a.txt", "a\n");
        if (c.kind != Kind::plain) {
            git(project, {"init", "-q", "-b", "main"});
            git(project, {"add", "a.txt"});
        }
        if (c.kind == Kind::committed || c.kind == Kind::detached) git(project, {"commit", "-q", "-m", "mine"});
        if (c.kind == Kind::detached) git(project, {"checkout", "-q", "--detach"});
        if (std::string(c.name) == "s-blocked") put_file(project / "key.txt", "ghp_" + std::string(36, 'x') + "\n");
        const std::string snapshot = scan(client, c.name);
        if (c.arrange) c.arrange(project);
        const auto before = testing::folder_state(project);
        fake->forget_requests();
        const std::string branch_ref = std::string("/repos/octo/") + c.name + "/git/ref/heads/main";
        if (c.while_branch_verification) fake->hold("GET", branch_ref);
        const int id = client.send("publish_repo", publish_args(c.name, c.name, snapshot));
        if (c.while_branch_verification) {
            ASSERT_TRUE(fake->wait_for_held());
            c.while_branch_verification(project);
            fake->release();
        }
        auto answer = client.wait_for(id);
        const bool has_head = fs::exists(project / ".git") && !git(project, {"for-each-ref"}).empty();
        std::string expected = c.outcome;
        if (has_head) {
            const std::string head = git(project, {"rev-parse", "HEAD"});
            for (auto [mark, value] : {std::pair{"{head}", head}, std::pair{"{HEAD}", upper_case(head)}}) {
                if (auto at = expected.find(mark); at != std::string::npos) expected.replace(at, 6, value);
            }
        }
        const std::string got = answer["ok"] == true ? answer["value"]["steps"].back().get<std::string>()
                                                     : answer.value("error", "");
        if (c.prefix) {
            EXPECT_TRUE(got.starts_with(expected)) << got;
        } else {
            EXPECT_EQ(got, expected);
        }

        bool created = false;
        for (const auto& request : fake->requests()) created |= request.method == "POST";
        switch (c.after) {
        case After::unchanged:
            EXPECT_EQ(testing::folder_state(project), before);
            if (c.kind == Kind::plain || c.kind == Kind::staged) {
                EXPECT_EQ(created, std::string(c.name).starts_with("r-")) << "a creation was asked only in the r- rows";
            }
            break;
        case After::rolled_back: {
            // Git's reflog of HEAD keeps the undone branch update; it names no ref. A repository
            // that the publish initialised stays, empty: no refs, no index.
            const bool had_git = before.count(".git/") != 0;
            auto after = testing::folder_state(project);
            std::erase_if(after, [&](const auto& entry) {
                return entry.first.starts_with(had_git ? ".git/logs/" : ".git");
            });
            EXPECT_EQ(after, before);
            EXPECT_FALSE(has_head);
            if (!had_git) {
                EXPECT_FALSE(fs::exists(project / ".git/index"));
            }
            break;
        }
        case After::commit_kept:
        case After::published:
            EXPECT_TRUE(has_head);
            if (c.kind == Kind::plain) {
                EXPECT_TRUE(fs::exists(project / ".gitignore"));
            }
            break;
        }
        if (c.after == After::published || std::string(c.name) == "k-mismatch") {
            EXPECT_EQ(git(bare(c.name), {"rev-parse", "refs/heads/main"}), git(project, {"rev-parse", "HEAD"}));
        }
        fs::remove(project / ".git/config.lock");
    }
    auto catalog = call(client, "load_project_catalog");
    std::vector<std::string> published;
    for (const auto& entry : catalog["value"]["activity"]) {
        if (entry["action"] == "publish") published.push_back(entry["target"]);
    }
    EXPECT_EQ(published, std::vector<std::string>{"r1:w-origin"});
    EXPECT_EQ(client.finish(), 0);
}

// The request must carry the reviewed snapshot; without one nothing is read, written or sent.
TEST_F(RepositoryCommands, APublishRequestWithoutItsSnapshotDoesNoWork) {
    const fs::path project = root / "quiet";
    put_file(project / "a.txt", "a\n");
    const auto before = testing::folder_state(project);
    const std::string decoding = "invalid args `request` for command `publish_repo`: ";
    struct Case {
        const char* name;
        std::optional<json> snapshot;  // none: the key is left out
        std::string error;
        bool prefix;
    };
    const std::vector<Case> cases = {
        {"left out", std::nullopt, decoding + "missing field `scanSnapshot`", true},
        {"null", json(nullptr), decoding, true},
        {"a number", json(7), decoding, true},
        {"empty", json(""), "The reviewed safety snapshot is missing or invalid", false},
    };
    IpcClient client(home.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        json args = publish_args("quiet", "quiet", "");
        if (c.snapshot) args["request"]["scanSnapshot"] = *c.snapshot;
        else args["request"].erase("scanSnapshot");
        auto answer = call(client, "publish_repo", args);
        const std::string error = answer.value("error", "");
        if (c.prefix) {
            EXPECT_TRUE(error.starts_with(c.error)) << error;
        } else {
            EXPECT_EQ(error, c.error);
        }
    }
    EXPECT_TRUE(fake->requests().empty());
    EXPECT_EQ(testing::folder_state(project), before);
    auto catalog = call(client, "load_project_catalog");
    EXPECT_TRUE(catalog["value"]["activity"].empty()) << catalog.dump();
    EXPECT_EQ(client.finish(), 0);
}

TEST_F(RepositoryCommands, APushRefusedByOtherHistoryKeepsTheCommitAndSetsUpOrigin) {
    // The existing repository already holds another history; the push is never forced.
    seed_repository("shared", "x.txt", "x\n");
    const fs::path project = root / "shared";
    put_file(project / "a.txt", "a\n");
    git(project, {"init", "-q", "-b", "main"});
    git(project, {"add", "-A"});
    git(project, {"commit", "-q", "-m", "mine"});
    IpcClient client(home.path());
    const std::string snapshot = scan(client, "shared");
    auto answer = call(client, "publish_repo", publish_args("shared", "shared", snapshot, true));
    const std::string error = answer.value("error", "");
    EXPECT_TRUE(error.starts_with("Could not push the repository: ")) << error;
    EXPECT_TRUE(error.ends_with(". Vantorel preserved the repository at https://github.com/octo/shared and the "
                                "reviewed local commit rather than risk deleting concurrent remote work. "
                                "Local origin was configured for recovery")) << error;
    EXPECT_EQ(git(project, {"remote", "get-url", "origin"}), "git@github.com:octo/shared.git");
    EXPECT_NE(git(bare("shared"), {"rev-parse", "main"}), git(project, {"rev-parse", "HEAD"}));
    EXPECT_EQ(client.finish(), 0);
}

// A verified push leaves the branch tracking origin's ref of it at the pushed commit, as a push
// that sets the upstream does, so the next scan finds the upstream and reports no Git error. The
// ref is made with hooks off, and only where there was none: one an earlier fetch left stays.
// A publish that fails once the repository exists sets up origin for recovery and no such ref.
TEST_F(RepositoryCommands, APublishLeavesItsBranchTrackingTheCommitItPushed) {
    enum class Kind { plain, committed, fetched };
    struct Case {
        const char* name;
        Kind kind;
        bool mismatch;
        std::string last_step;  // empty: the publish fails with the recovery message
    };
    const std::string origin = "git@github.com:octo/";
    const std::vector<Case> cases = {
        {"t-new", Kind::plain, false, "Added remote origin " + origin + "t-new.git"},
        {"t-hooked", Kind::committed, false, "Added remote origin " + origin + "t-hooked.git"},
        {"t-kept", Kind::fetched, false,
         "Verified existing origin " + origin + "t-kept.git and configured branch tracking"},
        {"t-refused", Kind::plain, true, ""},
    };
    const fs::path hook_record = work / "reference-transaction.rec";
    IpcClient client(home.path());
    std::map<std::string, std::string> fetched;  // the ref an earlier fetch left, by folder
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path project = root / c.name;
        put_file(project / "a.txt", "a\n");
        if (c.kind != Kind::plain) {
            git(project, {"init", "-q", "-b", "main"});
            git(project, {"add", "-A"});
            git(project, {"commit", "-q", "-m", "mine"});
        }
        if (c.kind == Kind::committed) {
            put_file(project / ".git/hooks/reference-transaction",
                     "#!/bin/sh\necho \"$1\" >> " + hook_record.string() + "\n");
            fs::permissions(project / ".git/hooks/reference-transaction", fs::perms::owner_all);
        }
        if (c.kind == Kind::fetched) {
            fetched[c.name] = git(project, {"rev-parse", "HEAD"});
            git(project, {"update-ref", "refs/remotes/origin/main", fetched[c.name]});
            put_file(project / "b.txt", "b\n");
            git(project, {"add", "-A"});
            git(project, {"commit", "-q", "-m", "more"});
            git(project, {"remote", "add", "origin", origin + c.name + ".git"});
            fake->add_repository(c.name);
        }
        if (c.mismatch) {
            fake->respond("GET", std::string("/repos/octo/") + c.name + "/git/ref/heads/main",
                          branch_at(std::string(40, 'b')));
        }
        const std::string snapshot = scan(client, c.name);
        auto answer = call(client, "publish_repo", publish_args(c.name, c.name, snapshot, c.kind == Kind::fetched));
        const std::string head = git(project, {"rev-parse", "HEAD"});
        const std::string refs = git(project, {"for-each-ref", "--format=%(refname) %(objectname)", "refs/remotes"});
        EXPECT_EQ(git(project, {"remote", "get-url", "origin"}), origin + c.name + ".git");
        if (c.last_step.empty()) {
            EXPECT_TRUE(answer.value("error", "").ends_with("Local origin was configured for recovery")) << answer.dump();
            EXPECT_EQ(refs, "");
            continue;
        }
        ASSERT_EQ(answer["ok"], true) << answer.dump();
        EXPECT_EQ(answer["value"]["steps"].back(), c.last_step);
        EXPECT_EQ(git(bare(c.name), {"rev-parse", "refs/heads/main"}), head);
        if (c.kind == Kind::fetched) {
            EXPECT_EQ(refs, "refs/remotes/origin/main " + fetched[c.name]);
            EXPECT_EQ(git(project, {"status", "-sb"}), "## main...origin/main [ahead 1]");
        } else {
            EXPECT_EQ(refs, "refs/remotes/origin/main " + head);
            EXPECT_EQ(git(project, {"status", "-sb"}), "## main...origin/main");
        }
    }
    EXPECT_FALSE(fs::exists(hook_record)) << read_file(hook_record);
    auto scanned = call(client, "scan_builds");
    ASSERT_EQ(scanned["ok"], true) << scanned.dump();
    for (const char* name : {"t-new", "t-hooked", "t-kept"}) {
        SCOPED_TRACE(name);
        const json& health = testing::entry_named(scanned["value"]["entries"], name)["gitHealth"];
        EXPECT_TRUE(health["error"].is_null()) << health.dump();
        EXPECT_EQ(health["upstream"], "origin/main");
        EXPECT_EQ(health["ahead"], std::string(name) == "t-kept" ? 1 : 0);
        EXPECT_EQ(health["behind"], 0);
    }
    EXPECT_EQ(client.finish(), 0);
}

// Projects whose review once disagreed with what the publish prepares: a repository with a linked
// worktree, an unborn one with a file force-staged past its ignore rules, which the first commit
// carries, and a folder without Git whose files the user's ignore file, named by bytes that are
// not UTF-8, partly leaves out.
TEST_F(RepositoryCommands, PublishesALinkedWorktreeAForceStagedFileOrWhatTheUsersIgnoreFileLeaves) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> arrange;
        std::string files;  // the pushed main's tree
        std::vector<std::string> steps;
    };
    const std::string origin = "Added remote origin git@github.com:octo/";
    const std::vector<Case> cases = {
        {"linked",
         [&](const fs::path& project) {
             put_file(project / "a.txt", "a\n");
             git(project, {"init", "-q", "-b", "main"});
             git(project, {"add", "-A"});
             git(project, {"commit", "-q", "-m", "mine"});
             git(project, {"worktree", "add", "-q", "-b", "side", (work / "linked-side").string()});
         },
         "a.txt\n",
         {"Created private repo octo/linked", "Pushed and verified branch main at {head}",
          origin + "linked.git"}},
        {"forced",
         [&](const fs::path& project) {
             put_file(project / ".gitignore", "*.log\n");
             put_file(project / "keys.log", "no secret here\n");
             put_file(project / "other.log", "left out\n");
             git(project, {"init", "-q", "-b", "main"});
             git(project, {"add", "-f", "keys.log"});
         },
         ".gitignore\nkeys.log\n",
         {"Created initial commit", "Created private repo octo/forced",
          "Pushed and verified branch main at {head}", origin + "forced.git"}},
        // Last: the user's configuration stays for the rest of the session.
        {"ignored",
         [&](const fs::path& project) {
             put_file(project / "kept.txt", "kept\n");
             put_file(project / "private.txt", "left out\n");
             const fs::path excludes = home / "ign\xff";
             put_file(excludes, "private.txt\n");
             put_file(home / ".gitconfig", read_file(home / ".gitconfig") + "[core]\n\texcludesFile = " +
                                               excludes.string() + "\n");
         },
         ".gitignore\nkept.txt\n",
         {"Initialized Git repository (branch main)", "Created a default .gitignore",
          "Created initial commit", "Created private repo octo/ignored",
          "Pushed and verified branch main at {head}", origin + "ignored.git"}},
    };
    IpcClient client(home.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path project = root / c.name;
        c.arrange(project);
        const std::string snapshot = scan(client, c.name);
        auto answer = call(client, "publish_repo", publish_args(c.name, c.name, snapshot));
        ASSERT_EQ(answer["ok"], true) << answer.dump();
        const std::string head = git(project, {"rev-parse", "HEAD"});
        json steps = json::array();
        for (std::string step : c.steps) {
            if (const auto at = step.find("{head}"); at != std::string::npos) step.replace(at, 6, head);
            steps.push_back(step);
        }
        EXPECT_EQ(answer["value"]["steps"], steps);
        EXPECT_EQ(git(bare(c.name), {"rev-parse", "refs/heads/main"}), head);
        EXPECT_EQ(git(bare(c.name), {"ls-tree", "-r", "--name-only", "main"}) + "\n", c.files);
    }
    EXPECT_EQ(client.finish(), 0);
}

// A pipe that became the user's ignore file after the review: the publish answers with the
// sentence that names it and leaves the folder as it was, without a repository or a generated
// .gitignore, and GitHub holds nothing.
TEST_F(RepositoryCommands, APublishRefusesAUserIgnoreFileGitWouldWaitOnBeforeItMakesAnything) {
    const fs::path project = root / "waiting";
    put_file(project / "a.txt", "a\n");
    IpcClient client(home.path());
    const std::string snapshot = scan(client, "waiting");
    const fs::path fifo = home / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string config = read_file(home / ".gitconfig");
    put_file(home / ".gitconfig", config + "[core]\n\texcludesFile = " + fifo.string() + "\n");
    auto answer = call(client, "publish_repo", publish_args("waiting", "waiting", snapshot));
    EXPECT_EQ(answer["error"], "The user's Git ignore file " + fifo.string() +
                                   " (core.excludesFile) is not a regular file; Git opens a pipe or device there "
                                   "and waits on it, so Vantorel will not publish this folder");
    EXPECT_FALSE(fs::exists(project / ".git"));
    EXPECT_FALSE(fs::exists(project / ".gitignore"));
    EXPECT_FALSE(fs::exists(bare("waiting")));
    EXPECT_EQ(client.finish(), 0);
    put_file(home / ".gitconfig", config);
}

// A socket file at `path`, as a program that listens there leaves it.
void make_socket_file(const fs::path& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    ASSERT_LT(text.size(), sizeof address.sun_path);
    std::copy(text.begin(), text.end(), address.sun_path);
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

// The user's own ignore or attributes file as something other than a regular file: the publish
// goes on where Git reads it (the null device as empty, links followed; any device as the ignore
// file, which Git takes by its size; a directory as attributes that say nothing; a socket as
// attributes with a warning) and is refused, from the scan on and with a sentence that says why,
// where Git would wait (a pipe, or a device without end as the attributes file, which Git reads
// to its end) or stop (a directory or a socket as the ignore file).
TEST_F(RepositoryCommands, AUserIgnoreOrAttributesFileStopsThePublishOnlyWhereGitWouldWaitOrStop) {
    const std::string config = read_file(home / ".gitconfig");
    enum class Git { none, unborn, committed };
    enum class Made { null_device, link_to_null, zero_device, random_device, link_to_zero, fifo, directory, socket };
    struct Case {
        const char* name;
        bool ignore;  // else the attributes file
        bool by_default;  // at its default place under XDG_CONFIG_HOME, not named by the setting
        Made made;
        Git git;
        std::string refusal;  // the end of the sentence; empty: the publish goes through
    };
    const std::string waits = " is not a regular file; Git opens a pipe or device there and waits on it, so "
                              "Vantorel will not publish this folder";
    const std::vector<Case> cases = {
        {"null-ignore", true, false, Made::null_device, Git::none, ""},
        {"null-ignore-commit", true, false, Made::null_device, Git::committed, ""},
        {"null-attributes", false, false, Made::null_device, Git::unborn, ""},
        {"linked-ignore", true, true, Made::link_to_null, Git::none, ""},
        {"linked-attributes", false, true, Made::link_to_null, Git::none, ""},
        {"zero-ignore", true, false, Made::zero_device, Git::none, ""},
        {"zero-attributes", false, false, Made::zero_device, Git::none, waits},
        {"random-attributes", false, false, Made::random_device, Git::committed, waits},
        {"linked-zero-attributes", false, true, Made::link_to_zero, Git::unborn, waits},
        {"fifo-ignore", true, false, Made::fifo, Git::none, waits},
        {"fifo-attributes", false, true, Made::fifo, Git::unborn, waits},
        {"folder-ignore", true, false, Made::directory, Git::none,
         " is a directory, not a file of ignore rules; Git stops there, so Vantorel will not publish this folder"},
        {"folder-attributes", false, false, Made::directory, Git::none, ""},
        {"socket-ignore", true, true, Made::socket, Git::committed,
         " is a socket, not a file of ignore rules; Git stops there, so Vantorel will not publish this folder"},
        {"socket-attributes", false, false, Made::socket, Git::none, ""},
    };
    IpcClient client(home.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made first, under the plain settings: the fixture's own Git reads the user's files too.
        put_file(home / ".gitconfig", config);
        const fs::path project = root / c.name;
        put_file(project / "a.txt", "a\n");
        if (c.git != Git::none) git(project, {"init", "-q", "-b", "main"});
        if (c.git == Git::committed) {
            git(project, {"add", "-A"});
            git(project, {"commit", "-q", "-m", "mine"});
        }
        const char* key = c.ignore ? "excludesFile" : "attributesFile";
        const fs::path special = c.by_default ? home / ".config" / "git" / (c.ignore ? "ignore" : "attributes")
                                              : home / (std::string("user-") + c.name);
        fs::create_directories(special.parent_path());
        fs::path named = special;
        switch (c.made) {
            case Made::null_device: named = "/dev/null"; break;
            case Made::link_to_null: fs::create_symlink("/dev/null", special); break;
            case Made::zero_device: named = "/dev/zero"; break;
            case Made::random_device: named = "/dev/urandom"; break;
            case Made::link_to_zero: fs::create_symlink("/dev/zero", special); break;
            case Made::fifo: ASSERT_EQ(::mkfifo(special.c_str(), 0600), 0); break;
            case Made::directory: fs::create_directory(special); break;
            case Made::socket: make_socket_file(special); break;
        }
        put_file(home / ".gitconfig",
                 c.by_default ? config : config + "[core]\n\t" + key + " = " + named.string() + "\n");
        if (c.refusal.empty()) {
            const std::string snapshot = scan(client, c.name);
            auto answer = call(client, "publish_repo", publish_args(c.name, c.name, snapshot));
            ASSERT_EQ(answer["ok"], true) << answer.dump();
            EXPECT_EQ(git(bare(c.name), {"rev-parse", "refs/heads/main"}), git(project, {"rev-parse", "HEAD"}));
        } else {
            const std::string sentence = std::string(c.ignore ? "The user's Git ignore file " : "The user's Git attributes file ") +
                                         named.string() + (c.ignore ? " (core.excludesFile)" : " (core.attributesFile)") +
                                         c.refusal;
            const auto before = testing::folder_state(project);
            auto scanned = call(client, "scan_publish", {{"request", {{"rootId", "r1"}, {"folder", c.name}}}});
            EXPECT_EQ(scanned["error"], sentence);
            auto answer = call(client, "publish_repo", publish_args(c.name, c.name, "tree:" + std::string(40, 'a')));
            EXPECT_EQ(answer["error"], sentence);
            EXPECT_EQ(testing::folder_state(project), before);
            EXPECT_FALSE(fs::exists(bare(c.name)));
        }
        fs::remove(special);
    }
    put_file(home / ".gitconfig", config);
    EXPECT_EQ(client.finish(), 0);
}

// Settings that Git includes only inside a repository (for the folder's own .git, or on its
// branch) apply to a folder without Git once the publish made its repository. A pipe they name
// is refused before anything stays in the folder; a regular ignore file they name shapes the
// reviewed snapshot as it shapes the first commit, so the first publish goes through.
TEST_F(RepositoryCommands, SettingsIncludedOnlyInsideARepositoryApplyBeforeItExists) {
    const std::string config = read_file(home / ".gitconfig");
    const fs::path fifo = home / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path rules = home / "work-ignore";
    put_file(rules, "private.txt\n");
    struct Case {
        const char* name;
        std::string condition;
        std::string included;   // the [core] line of the included file
        std::string refusal;    // empty: the publish goes through
        bool scan_refuses;      // Git can tell before the repository exists
    };
    const std::string waits = " is not a regular file; Git opens a pipe or device there and waits on it, so "
                              "Vantorel will not publish this folder";
    const std::vector<Case> cases = {
        {"gitdir-ignore", "gitdir:" + root_path + "/", "excludesFile = " + fifo.string(),
         "The user's Git ignore file " + fifo.string() + " (core.excludesFile)" + waits, false},
        {"gitdir-attributes", "gitdir:" + root_path + "/", "attributesFile = " + fifo.string(),
         "The user's Git attributes file " + fifo.string() + " (core.attributesFile)" + waits, false},
        {"onbranch-ignore", "onbranch:main", "excludesFile = " + fifo.string(),
         "The user's Git ignore file " + fifo.string() + " (core.excludesFile)" + waits, true},
        {"onbranch-rules", "onbranch:main", "excludesFile = " + rules.string(), "", false},
    };
    IpcClient client(home.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path included = home / (std::string(c.name) + ".inc");
        put_file(included, "[core]\n\t" + c.included + "\n");
        put_file(home / ".gitconfig",
                 config + "[includeIf \"" + c.condition + "\"]\n\tpath = " + included.string() + "\n");
        const fs::path project = root / c.name;
        put_file(project / "kept.txt", "kept\n");
        put_file(project / "private.txt", "left out\n");
        const auto before = testing::folder_state(project);
        auto scanned = call(client, "scan_publish", {{"request", {{"rootId", "r1"}, {"folder", c.name}}}});
        if (c.scan_refuses) {
            EXPECT_EQ(scanned["error"], c.refusal);
        } else {
            ASSERT_EQ(scanned["ok"], true) << scanned.dump();
        }
        const std::string snapshot =
            c.scan_refuses ? "tree:" + std::string(40, 'a') : scanned["value"].value("snapshot", "");
        auto answer = call(client, "publish_repo", publish_args(c.name, c.name, snapshot));
        if (c.refusal.empty()) {
            ASSERT_EQ(answer["ok"], true) << answer.dump();
            EXPECT_EQ(git(bare(c.name), {"ls-tree", "-r", "--name-only", "main"}), ".gitignore\nkept.txt");
        } else {
            EXPECT_EQ(answer["error"], c.refusal);
            EXPECT_EQ(testing::folder_state(project), before);
            EXPECT_FALSE(fs::exists(bare(c.name)));
        }
    }
    put_file(home / ".gitconfig", config);
    EXPECT_EQ(client.finish(), 0);
}

TEST_F(RepositoryCommands, ChecksOutThroughAHiddenFolderAndRefusesClashes) {
    seed_repository("tool", "readme.md", "tool\n");
    // Neither the user's template hook nor a NUL file in the root takes part.
    const fs::path templates = work / "templates";
    put_file(templates / "hooks/post-checkout", "#!/bin/sh\ntouch '" + (work / "hook-ran").string() + "'\n");
    fs::permissions(templates / "hooks/post-checkout", fs::perms::owner_all);
    put_file(home / ".gitconfig", read_file(home / ".gitconfig") + "[init]\n\ttemplateDir = " + templates.string() + "\n");
    write_null_device_trap(root / "NUL");

    // The user's set-up does run the hook for an ordinary clone; only the isolation keeps it out.
    git(work.path(), {"clone", "-q", bare("tool").string(), (work / "control").string()});
    ASSERT_TRUE(fs::exists(work / "hook-ran"));
    fs::remove(work / "hook-ran");

    IpcClient client(home.path());
    const json tool = {{"request", {{"owner", "octo"}, {"name", "tool"}}}};
    const auto before = root_listing();
    auto missing = call(client, "checkout_repo", {{"request", {{"owner", "octo"}, {"name", "absent"}}}});
    EXPECT_TRUE(missing.value("error", "").starts_with("Could not check out the repository: ")) << missing.dump();
    EXPECT_EQ(root_listing(), before);

    auto answer = call(client, "checkout_repo", tool);
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    EXPECT_EQ(answer["value"], "tool");
    EXPECT_EQ(read_file(root / "tool/readme.md"), "tool\n");
    EXPECT_EQ(git(root / "tool", {"remote"}), "origin");
    EXPECT_FALSE(fs::exists(work / "hook-ran"));
    EXPECT_FALSE(fs::exists(root / "tool/.git/hooks/post-checkout")) << "the user's templates were not read";
    for (const auto& name : root_listing()) EXPECT_FALSE(name.starts_with(".vantorel-checkout-")) << name;

    fs::rename(root / "tool", root / "renamed");
    fs::create_directory_symlink(root / "renamed", work / "link-target");
    auto clone_elsewhere = call(client, "checkout_repo", tool);
    EXPECT_EQ(clone_elsewhere["error"], "octo/tool is already available locally as renamed");
    fs::rename(root / "renamed", work / "away");
    fs::create_directory_symlink(work / "away", root / "linked");  // a link is not inspected
    // A folder or a file alike, in other letter case.
    for (const bool folder : {true, false}) {
        if (folder) fs::create_directories(root / "TOOL");
        else put_file(root / "TOOL", "x\n");
        auto clash = call(client, "checkout_repo", tool);
        EXPECT_EQ(clash["error"], "A local project named tool already exists") << folder;
        fs::remove(root / "TOOL");
    }
    auto again = call(client, "checkout_repo", tool);
    EXPECT_EQ(again["ok"], true) << again.dump();
    auto catalog = call(client, "load_project_catalog");
    EXPECT_EQ(catalog["value"]["activity"].back()["target"], "octo/tool");
    EXPECT_EQ(catalog["value"]["activity"].back()["message"], "Checked out into the configured workspace");
    EXPECT_EQ(client.finish(), 0);
}

// A killed core's Git dies by its death signal; what that Git started must not outlive it either:
// the push's ssh and pack-objects, here pushing through an ssh whose input is slowed so the push
// lasts. Nothing of the push reaches the host.
TEST_F(RepositoryCommands, AKilledCoreTakesThePushsSshAndPackObjectsWithIt) {
    const fs::path project = root / "big";
    std::mt19937 random(42);
    std::string noise(3 << 20, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    put_file(project / "noise.bin", noise);
    const fs::path slow = work / "slow-bin";
    put_file(slow / "ssh", "#!/bin/sh\n/usr/bin/python3 -c 'import os, time\n"
                           "while True:\n"
                           "    data = os.read(0, 512)\n"
                           "    if not data: break\n"
                           "    os.write(1, data)\n"
                           "    time.sleep(0.05)\n"
                           "' | '" + (ssh->client_bin() / "ssh").string() + "' \"$@\"\n");
    fs::permissions(slow / "ssh", fs::perms::owner_all);
    const std::string path = std::getenv("PATH");
    setenv("PATH", (slow.string() + ":" + path).c_str(), 1);
    IpcClient client(home.path());
    setenv("PATH", path.c_str(), 1);
    const std::string snapshot = scan(client, "big");
    client.send("publish_repo", publish_args("big", "big", snapshot));
    const auto tree = testing::tree_once_running(client.pid(), "pack-objects");
    ASSERT_FALSE(tree.empty()) << "no lasting pack-objects below the core";
    std::set<std::string> programs;
    for (const auto& process : tree) programs.insert(testing::command_line(process.pid));
    ::kill(client.pid(), SIGKILL);
    // A second or two; the bound leaves room for a loaded machine.
    EXPECT_TRUE(testing::all_end_eventually(tree, std::chrono::seconds(5)))
        << "of " << ::testing::PrintToString(programs);
    bool ssh_seen = false;
    for (const auto& program : programs) ssh_seen = ssh_seen || program.find("ssh") != std::string::npos;
    EXPECT_TRUE(ssh_seen) << ::testing::PrintToString(programs);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(git(bare("big"), {"for-each-ref"}), "") << "the push landed after the core died";
}

// A checkout's ssh waits on a host that accepts and never answers (ssh sets no connection time-out
// of its own). Killed with the core, it leaves the partial clone's hidden folder, which the next
// start removes; a folder of the user's named like it, and one a running checkout holds, stay.
// The next checkout of the root removes one left meanwhile.
TEST_F(RepositoryCommands, AKilledCheckoutEndsItsSshAndItsFolderGoesAtTheNextStartOrCheckout) {
    const int silent = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(silent, 8), 0);
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const fs::path hanging = work / "hanging-bin";
    put_file(hanging / "ssh", "#!/bin/sh\nexec /usr/bin/ssh -F /dev/null -o BatchMode=yes "
                              "-o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -p " +
                                  std::to_string(ntohs(address.sin_port)) + " 127.0.0.1 true\n");
    fs::permissions(hanging / "ssh", fs::perms::owner_all);

    put_file(root / ".vantorel-checkout-mine01" / "notes.txt", "mine\n");
    put_file(root / ".vantorel-checkout-busy01" / "checkout.lock", "");
    const int held = ::open((root / ".vantorel-checkout-busy01" / "checkout.lock").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    const auto before = root_listing();

    const std::string path = std::getenv("PATH");
    setenv("PATH", (hanging.string() + ":" + path).c_str(), 1);
    std::set<std::string> left;
    {
        IpcClient client(home.path());
        setenv("PATH", path.c_str(), 1);
        client.send("checkout_repo", {{"request", {{"owner", "octo"}, {"name", "tool"}}}});
        const auto tree = testing::tree_once_running(client.pid(), "/usr/bin/ssh");
        ASSERT_FALSE(tree.empty()) << "no waiting ssh below the core";
        ::kill(client.pid(), SIGKILL);
        EXPECT_TRUE(testing::all_end_eventually(tree, std::chrono::seconds(5)));
        for (const auto& name : root_listing()) {
            if (!before.count(name)) left.insert(name);
        }
    }
    ASSERT_EQ(left.size(), 1u) << "the killed checkout's folder";
    EXPECT_TRUE(left.begin()->starts_with(".vantorel-checkout-")) << *left.begin();

    IpcClient next(home.path());
    ASSERT_EQ(call(next, "load_project_catalog")["ok"], true);
    EXPECT_EQ(root_listing(), before);
    EXPECT_EQ(read_file(root / ".vantorel-checkout-mine01" / "notes.txt"), "mine\n");

    put_file(root / ".vantorel-checkout-left01" / "checkout.lock", "");
    put_file(root / ".vantorel-checkout-left01" / "repository" / "partial", "x");
    seed_repository("tool", "readme.md", "tool\n");
    auto answer = call(next, "checkout_repo", {{"request", {{"owner", "octo"}, {"name", "tool"}}}});
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    auto after = before;
    after.insert("tool");
    EXPECT_EQ(root_listing(), after);
    EXPECT_EQ(next.finish(), 0);
    ::close(held);
    ::close(silent);
}

// The app quits while a publish waits on Git, or between its steps, whose next one the quit's
// runtime refuses. In the staging, the user's clean filter holds `git add`, which holds the index
// lock: Git is let remove its lock, and the rollback leaves the folder as it promises (the
// generated .gitignore gone, the user's index as it was, a repository the publish made without an
// index) with nothing on GitHub. Between two Git runs of the preparation (its staging done and
// Git gone, but the run's error stream held open by a process of another session, which the quit
// leaves alone), the rest of the preparation runs in the quit's grace and is rolled back just so.
// In the push, ssh waits on a host that never answers: the push ends, and within the quit's grace
// the publish's own recovery sets up origin for the created repository, as after any push that
// failed; the same while GitHub creates the repository or answers the branch check, or, after a
// verified push, origin is set up for tracking. A deletion that GitHub makes while the app quits
// still removes the local remote that pointed at the repository. The rows share one app process's
// session bus, as the app does, so they are one test.
TEST_F(RepositoryCommands, AQuitAnywhereInAPublishOrADeletionLeavesWhatItPromises) {
    enum class Held { staging, push, staging_done, creation, verification };
    struct Case {
        const char* name;
        Held held;
        bool users_repository;
        std::string error;  // empty: published; {head} stands for the commit id
        bool mismatch = false;
    };
    const std::string staging_stopped =
        "Could not stage the initial commit: git was stopped because Vantorel is quitting";
    const std::string refused = "The Git remote validation task failed: the blocking pool has shut down";
    const std::string preserved = ". Vantorel preserved the repository at https://github.com/octo/";
    const std::string recovery = " and the reviewed local commit rather than risk deleting concurrent remote "
                                 "work. Local origin was configured for recovery";
    const std::vector<Case> cases = {
        {"q-plain", Held::staging, false, staging_stopped},
        {"q-mine", Held::staging, true, staging_stopped},
        {"q-push", Held::push, false,
         "Could not push the repository: git was stopped because Vantorel is quitting" + preserved + "q-push" +
             recovery},
        {"b-plain", Held::staging_done, false, refused},
        {"b-mine", Held::staging_done, true, refused},
        {"h-create", Held::creation, false, refused + preserved + "h-create" + recovery},
        {"h-verify", Held::verification, false, ""},
        {"h-mismatch", Held::verification, true,
         "GitHub branch verification returned " + std::string(40, 'b') + ", expected {head}" + preserved +
             "h-mismatch" + recovery,
         true},
    };
    // Only the publish's own staging waits: the scans stage into an index of their own, and the
    // publish asks a dry run first.
    const std::string publishs_own =
        "parent=$(tr '\\0' ' ' < /proc/$PPID/cmdline)\n"
        "if [ -z \"$GIT_INDEX_FILE\" ] && [ \"${parent#*--dry-run}\" = \"$parent\" ]";
    const fs::path filter = work / "hold-staging.sh";
    put_file(filter, "#!/bin/sh\n" + publishs_own + "; then\n"
                     "  exec sleep 300\n"
                     "fi\n"
                     "exec cat\n");
    fs::permissions(filter, fs::perms::owner_all);
    // Once: the holder says so when that Git has exited (its zombie waits for the core, which
    // reads the stream the holder keeps open).
    const fs::path holding = work / "holding";
    const fs::path held = work / "held";
    const fs::path release = work / "release";
    const fs::path after_filter = work / "hold-after-staging.sh";
    put_file(after_filter, "#!/bin/sh\n" + publishs_own + " && mkdir " + holding.string() + " 2>/dev/null; then\n"
                           "  setsid -f sh -c 'i=0; until grep -q \"^State:[[:space:]]*Z\" /proc/$1/status || "
                           "[ $i -ge 2400 ]; do sleep 0.05; i=$((i+1)); done; touch \"$2\"; i=0; "
                           "while [ ! -e \"$3\" ] && [ $i -lt 2400 ]; do sleep 0.05; i=$((i+1)); done' sh $PPID " +
                               held.string() + " " + release.string() + " </dev/null >/dev/null\n"
                           "fi\n"
                           "exec cat\n");
    fs::permissions(after_filter, fs::perms::owner_all);
    const std::string config = read_file(home / ".gitconfig");
    put_file(home / ".gitconfig", config + "[filter \"slow\"]\n\tclean = " + filter.string() + "\n" +
                                      "[filter \"held\"]\n\tclean = " + after_filter.string() + "\n");
    SilentHost silent;
    ASSERT_TRUE(silent.listening());
    const fs::path hanging = work / "hanging-bin";
    silent.write_ssh(hanging / "ssh");
    const std::string path = std::getenv("PATH");

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const fs::path& mark : {holding, held, release}) fs::remove_all(mark);
        const fs::path project = root / c.name;
        put_file(project / "a.txt", "a\n");
        if (c.users_repository) {
            git(project, {"init", "-q", "-b", "main"});
            git(project, {"add", "a.txt"});
        }
        if (c.held == Held::staging) put_file(project / ".gitattributes", "* filter=slow\n");
        if (c.held == Held::staging_done) put_file(project / ".gitattributes", "* filter=held\n");
        const bool on_github = c.held == Held::creation || c.held == Held::verification;
        const std::string method = c.held == Held::creation ? "POST" : "GET";
        const std::string route = c.held == Held::creation ? "/user/repos"
                                                           : std::string("/repos/octo/") + c.name + "/git/ref/heads/main";
        if (c.mismatch) fake->respond(method, route, branch_at(std::string(40, 'b')));
        testing::ScopedEnv ssh_path("PATH", c.held == Held::push ? hanging.string() + ":" + path : path);
        RunningApp app(home.path());
        ASSERT_TRUE(app.ready());
        Answer reviewed = app.invoke("scan_publish", {{"request", {{"rootId", "r1"}, {"folder", c.name}}}}).get();
        ASSERT_TRUE(reviewed.ok) << reviewed.error;
        const std::string snapshot = json::parse(reviewed.value_json)["snapshot"];
        const auto before = testing::folder_state(project);
        if (on_github) fake->hold(method, route);
        std::future<Answer> published = app.invoke("publish_repo", publish_args(c.name, c.name, snapshot));
        if (c.held == Held::staging || c.held == Held::push) {
            const std::string waiting = c.held == Held::staging ? "sleep 300" : "/usr/bin/ssh";
            if (testing::tree_once_running(::getpid(), waiting).empty()) {
                FAIL() << "no " << waiting << " below the app: " << published.get().error;
            }
            app.quit();
        } else {
            const bool holding_now = on_github ? fake->wait_for_held()
                                               : testing::wait_for_record(held, std::chrono::seconds(60));
            ASSERT_TRUE(holding_now) << published.get().error;
            std::thread quitting = app.begin_quit();
            put_file(release, "");
            fake->release();
            quitting.join();
        }
        const Answer answer = published.get();
        std::string expected = c.error;
        if (auto at = expected.find("{head}"); at != std::string::npos) {
            expected.replace(at, 6, git(project, {"rev-parse", "HEAD"}));
        }
        if (expected.empty()) {
            EXPECT_TRUE(answer.ok) << answer.error;
            if (answer.ok) {
                EXPECT_EQ(json::parse(answer.value_json)["steps"].back(),
                          "Added remote origin git@github.com:octo/" + std::string(c.name) + ".git");
            }
        } else {
            EXPECT_EQ(answer.error, expected);
        }
        EXPECT_FALSE(fs::exists(project / ".git/index.lock"));
        if (c.held == Held::push || on_github) {
            EXPECT_EQ(git(project, {"remote", "get-url", "origin"}), "git@github.com:octo/" + std::string(c.name) + ".git");
            EXPECT_EQ(git(project, {"config", "branch.main.remote"}), "origin");
            EXPECT_EQ(git(project, {"config", "branch.main.merge"}), "refs/heads/main");
            EXPECT_TRUE(fs::exists(project / ".gitignore"));
            const std::string head = git(project, {"rev-parse", "HEAD"});
            if (c.held == Held::verification) {
                EXPECT_EQ(git(bare(c.name), {"rev-parse", "refs/heads/main"}), head);
            } else {
                EXPECT_EQ(git(bare(c.name), {"for-each-ref"}), "") << "nothing was pushed";
            }
            // Only a verified push leaves origin's ref of the branch.
            EXPECT_EQ(git(project, {"for-each-ref", "--format=%(refname) %(objectname)"}),
                      expected.empty() ? "refs/heads/main " + head + "\nrefs/remotes/origin/main " + head
                                       : "refs/heads/main " + head);
            continue;
        }
        // The user's repository is exactly as it was, its index included (after a rolled-back
        // commit, Git's reflog of HEAD keeps the undone branch update; it names no ref); one that
        // the publish made stays, empty, as after any failed publish.
        auto after = testing::folder_state(project);
        std::erase_if(after, [&](const auto& entry) {
            if (!c.users_repository) return entry.first.starts_with(".git/");
            return c.held == Held::staging_done && entry.first.starts_with(".git/logs/");
        });
        if (!c.users_repository) EXPECT_FALSE(fs::exists(project / ".git/index"));
        EXPECT_EQ(git(project, {"for-each-ref"}), "");
        EXPECT_EQ(after, before);
        EXPECT_FALSE(fs::exists(project / ".gitignore"));
        EXPECT_FALSE(fs::exists(bare(c.name)));
    }
    put_file(home / ".gitconfig", config);

    fake->add_repository("q-gone");
    const fs::path project = root / "q-gone";
    fs::create_directories(project);
    git(project, {"init", "-q", "-b", "main"});
    git(project, {"remote", "add", "origin", "git@github.com:octo/q-gone.git"});
    git(project, {"remote", "add", "upstream", "git@github.com:someone/q-gone.git"});
    RunningApp app(home.path());
    ASSERT_TRUE(app.ready());
    fake->hold("DELETE", "/repos/octo/q-gone");
    std::future<Answer> deleted = app.invoke(
        "delete_repo",
        {{"request", {{"owner", "octo"}, {"name", "q-gone"}, {"local", {{"rootId", "r1"}, {"folder", "q-gone"}}}}}});
    ASSERT_TRUE(fake->wait_for_held()) << deleted.get().error;
    std::thread quitting = app.begin_quit();
    fake->release();
    quitting.join();
    const Answer answer = deleted.get();
    ASSERT_TRUE(answer.ok) << answer.error;
    EXPECT_EQ(json::parse(answer.value_json), json({{"status", "deleted"}, {"removedRemotes", {"origin"}},
                                                    {"warning", nullptr}, {"authorizationMessage", nullptr}}));
    EXPECT_FALSE(fake->has_repository("q-gone"));
    EXPECT_EQ(git(project, {"remote"}), "upstream");
}

// How long the slow GitHub of the tests below takes to answer: past the 3 s that a quit gives
// the Git runs that start after it began.
constexpr std::chrono::seconds kSlowAnswer{4};

void report_quit(const std::string& name, std::chrono::milliseconds taken) {
    std::cout << "[ quit     ] " << name << ": the quit took " << taken.count() << " ms\n";
}

// Git for the app that holds one run of the kind the test names, as a slow disk or a busy
// machine may: a file "KIND.before" in the control folder holds the next such run before Git
// runs, "KIND.after" once Git has run; the held run makes "KIND.held" and waits for
// "KIND.release". A number in the file lets that many runs of the kind pass first. "KIND.signal"
// has the next such run killed by SIGKILL instead of running Git, and "KIND.unstartable" makes
// the Git program unstartable once the next such run is over (the test makes it startable
// again). Kinds: the preparation's staging ("add"), its branch update ("update-ref"), a remote's
// removal ("remote-remove"), the question whether HEAD names a commit ("head-check"), the initial
// branch's name ("branch-name"), the listing of push URLs ("pushurl"), the staging's dry run
// ("dry-run") and the question for the user's ignore file ("excludes"). Every other run is Git's
// own; while a file "slow" is there, each run waits 0.3 s first.
class RepositoryCommandsWithHeldGit : public RepositoryCommands {
protected:
    void SetUp() override {
        fs::create_directories(control);
        fs::create_directories(bin);
        const fs::path wrapper = bin / "git";
        put_file(wrapper, "#!/bin/sh\n"
                          "control='" + control.string() + "'\n"
                          "[ -e \"$control/slow\" ] && sleep 0.3\n"
                          "kind=\n"
                          "case \" $* \" in\n"
                          "  *\" --dry-run\"*) kind=dry-run ;;\n"
                          "  *\" add -A \"*) [ -z \"$GIT_INDEX_FILE\" ] && kind=add ;;\n"
                          "  *\" update-ref refs/heads/\"*) kind=update-ref ;;\n"
                          "  *\" remote remove \"*) kind=remote-remove ;;\n"
                          "  *\" rev-parse --verify HEAD \"*) kind=head-check ;;\n"
                          "  *\" symbolic-ref HEAD \"*) kind=branch-name ;;\n"
                          "  *\" --get-regexp \"*pushurl*) kind=pushurl ;;\n"
                          "  *\" --get core.excludesFile \"*) kind=excludes ;;\n"
                          "esac\n"
                          "due() {\n"
                          "  [ -n \"$kind\" ] && [ -e \"$control/$kind.$1\" ] || return 1\n"
                          "  pass=$(cat \"$control/$kind.$1\")\n"
                          "  if [ -n \"$pass\" ] && [ \"$pass\" -gt 0 ]; then echo $((pass-1)) >\"$control/$kind.$1\"; return 1; fi\n"
                          "  rm -f \"$control/$kind.$1\"\n"
                          "}\n"
                          "hold() {\n"
                          "  due \"$1\" || return 0\n"
                          "  : >\"$control/$kind.held\"\n"
                          "  i=0\n"
                          "  while [ ! -e \"$control/$kind.release\" ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done\n"
                          "}\n"
                          "due signal && kill -KILL $$\n"
                          "hold before\n"
                          "/usr/bin/git \"$@\"\n"
                          "status=$?\n"
                          "due unstartable && chmod 0644 \"$0\"\n"
                          "hold after\n"
                          "exit $status\n");
        fs::permissions(wrapper, fs::perms::owner_all);
        // Before the fixture's own first Git run: a process finds its git once.
        const char* path = std::getenv("PATH");
        path_.emplace("PATH", bin.string() + ":" + (path ? path : "/usr/bin:/bin"));
        RepositoryCommands::SetUp();
    }
    void TearDown() override {
        RepositoryCommands::TearDown();
        path_.reset();
    }

    // Holds the next run of `kind` but the first `passing`, at `when` ("before" or "after"), or
    // does to it what `when` names ("signal", "unstartable").
    void hold_git(const std::string& kind, const std::string& when, int passing = 0) const {
        for (const char* mark : {".held", ".release", ".before", ".after", ".signal", ".unstartable"}) {
            fs::remove(control / (kind + mark));
        }
        put_file(control / (kind + "." + when), passing > 0 ? std::to_string(passing) : "");
    }
    // The Git program startable again, after a run made it unstartable.
    void startable_git() const { fs::permissions(bin / "git", fs::perms::owner_all); }
    // Whether the run of `kind` is held, after a moment's wait.
    bool git_held(const std::string& kind) const {
        return testing::wait_for_record(control / (kind + ".held"), std::chrono::seconds(1));
    }
    // Whether `held` (a wait of a moment) comes true before the command answers: only the answer
    // ends the wait, however long a busy machine takes to get there.
    static bool held_before_answer(std::future<Answer>& answer, const std::function<bool()>& held) {
        for (;;) {
            if (held()) return true;
            if (answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return held();
        }
    }
    void release_git(const std::string& kind) const { put_file(control / (kind + ".release"), ""); }
    // A user's unborn repository with a staged selection (a.txt) beside a file it did not stage.
    static void make_users_unborn_repository(const fs::path& project) {
        git(project, {"init", "-q", "-b", "main"});
        git(project, {"add", "a.txt"});
        put_file(project / "b.txt", "b\n");
    }
    // A user's repository with history (a.txt committed) and a partial staging: a new line of
    // a.txt staged and another not, b.md staged and changed again, notes.md untracked.
    static void make_users_repository_with_history(const fs::path& project) {
        git(project, {"init", "-q", "-b", "main"});
        git(project, {"add", "a.txt"});
        git(project, {"commit", "-q", "-m", "First"});
        put_file(project / "a.txt", "a\nstaged\n");
        git(project, {"add", "a.txt"});
        put_file(project / "a.txt", "a\nstaged\nunstaged\n");
        put_file(project / "b.md", "b\n");
        git(project, {"add", "b.md"});
        put_file(project / "b.md", "b\nchanged\n");
        put_file(project / "notes.md", "notes\n");
    }
    // The snapshot of the app's safety scan of the folder, which a publish names.
    static std::string reviewed_snapshot(RunningApp& app, const std::string& folder) {
        Answer reviewed = app.invoke("scan_publish", {{"request", {{"rootId", "r1"}, {"folder", folder}}}}).get();
        if (!reviewed.ok) ADD_FAILURE() << reviewed.error;
        return reviewed.ok ? json::parse(reviewed.value_json)["snapshot"].get<std::string>() : std::string();
    }

    void slow_git(bool slow) const {
        if (slow) {
            put_file(control / "slow", "");
        } else {
            fs::remove(control / "slow");
        }
    }

    testing::TempDir held;
    fs::path control = held / "control";
    fs::path bin = held / "bin";

private:
    std::optional<testing::ScopedEnv> path_;
};

// GitHub answers the creation, a refusal of it, or the branch check 4 s after the request came,
// and the app is quit while it waits; every Git run then takes 0.3 s, as on a busy machine, so
// none of them would slip through between two looks of a quit that ends them. Once GitHub has answered, the publish ends as it promises,
// the quit waiting for its closing steps: origin set up for recovery with its tracking after a
// creation; the rollback after a refusal, which leaves a user's unborn repository with its staged
// selection byte for byte; origin with the pushed branch's ref after a verified push. The control
// publishes with the same slow creation and no quit.
TEST_F(RepositoryCommandsWithHeldGit, AQuitWhileGitHubAnswersSlowlyStillEndsThePublishAsPromised) {
    enum class Slow { creation, refusal, verification };
    struct Case {
        const char* name;
        Slow slow;
        bool users_repository;
        bool quit;
        std::string error;  // empty: published
    };
    const std::string refused = "The Git remote validation task failed: the blocking pool has shut down";
    const std::string boom = "GitHub repository creation failed (500 Internal Server Error): boom";
    const auto recovered = [&](const std::string& name) {
        return refused + ". Vantorel preserved the repository at https://github.com/octo/" + name +
               " and the reviewed local commit rather than risk deleting concurrent remote work. Local origin "
               "was configured for recovery";
    };
    const std::vector<Case> cases = {
        {"w-create", Slow::creation, false, true, recovered("w-create")},
        {"w-create-mine", Slow::creation, true, true, recovered("w-create-mine")},
        {"w-refused", Slow::refusal, false, true, boom},
        {"w-refused-mine", Slow::refusal, true, true, boom},
        {"w-verify", Slow::verification, false, true, ""},
        {"w-verify-mine", Slow::verification, true, true, ""},
        {"w-control", Slow::creation, true, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path project = root / c.name;
        put_file(project / "a.txt", "a\n");
        if (c.users_repository) make_users_unborn_repository(project);
        const std::string method = c.slow == Slow::verification ? "GET" : "POST";
        const std::string route = c.slow == Slow::verification
                                      ? std::string("/repos/octo/") + c.name + "/git/ref/heads/main"
                                      : "/user/repos";
        RunningApp app(home.path());
        ASSERT_TRUE(app.ready());
        const std::string snapshot = reviewed_snapshot(app, c.name);
        const auto before = testing::folder_state(project);
        if (c.slow == Slow::refusal) fake->fail_next_creation(FakeResponse{500, R"({"message":"boom"})"}, false);
        fake->hold(method, route);
        std::future<Answer> published = app.invoke("publish_repo", publish_args(c.name, c.name, snapshot));
        ASSERT_TRUE(held_before_answer(published, [&] { return fake->wait_for_held(); })) << published.get().error;
        const auto answer_due = std::chrono::steady_clock::now() + kSlowAnswer;
        slow_git(true);
        const auto answer_slowly = [&] {
            std::this_thread::sleep_until(answer_due);
            fake->release();
        };
        if (c.quit) {
            report_quit(c.name, app.quit_while(answer_slowly));
        } else {
            answer_slowly();
        }
        const Answer answer = published.get();
        slow_git(false);
        if (c.error.empty()) {
            EXPECT_TRUE(answer.ok) << answer.error;
        } else {
            EXPECT_EQ(answer.error, c.error);
        }
        EXPECT_FALSE(fs::exists(project / ".git/index.lock"));
        if (c.slow == Slow::refusal) {
            // The rollback ran whole: the folder is as it was, a user's index byte for byte (Git's
            // reflog of the branch update undone aside, which names no ref); a repository the
            // publish made stays, empty, as after any failed publish.
            auto after = testing::folder_state(project);
            std::erase_if(after, [&](const auto& entry) {
                return entry.first.starts_with(c.users_repository ? ".git/logs/" : ".git/");
            });
            if (!c.users_repository) EXPECT_FALSE(fs::exists(project / ".git/index"));
            EXPECT_EQ(after, before);
            EXPECT_EQ(git(project, {"for-each-ref"}), "");
            EXPECT_FALSE(fs::exists(project / ".gitignore"));
            EXPECT_FALSE(fs::exists(bare(c.name)));
            continue;
        }
        const std::string head = git(project, {"rev-parse", "HEAD"});
        EXPECT_EQ(git(project, {"remote", "get-url", "origin"}), "git@github.com:octo/" + std::string(c.name) + ".git");
        EXPECT_EQ(git(project, {"config", "branch.main.remote"}), "origin");
        EXPECT_EQ(git(project, {"config", "branch.main.merge"}), "refs/heads/main");
        if (c.error.empty()) {
            EXPECT_EQ(git(bare(c.name), {"rev-parse", "refs/heads/main"}), head);
            // Origin's ref of the pushed branch: the row's upstream, not a Git error.
            EXPECT_EQ(git(project, {"for-each-ref", "--format=%(refname) %(objectname)"}),
                      "refs/heads/main " + head + "\nrefs/remotes/origin/main " + head);
            EXPECT_EQ(git(project, {"rev-parse", "--abbrev-ref", "main@{upstream}"}), "origin/main");
        } else {
            EXPECT_EQ(git(bare(c.name), {"for-each-ref"}), "") << "nothing was pushed";
            EXPECT_EQ(git(project, {"for-each-ref", "--format=%(refname) %(objectname)"}), "refs/heads/main " + head);
        }
    }
}

// The app quits while a deletion waits for GitHub, which deletes the repository 4 s later (every
// Git run then taking 0.3 s), and while the deletion's own removal of the local remote runs,
// which takes 4 s. Either way the
// local origin that pointed at the deleted repository goes, and the remote of another owner
// stays.
TEST_F(RepositoryCommandsWithHeldGit, AQuitWhileADeletionIsSlowStillRemovesTheRemoteOfTheDeletedRepository) {
    enum class Slow { deletion, removal };
    for (Slow slow : {Slow::deletion, Slow::removal}) {
        const std::string name = slow == Slow::deletion ? "d-slow-github" : "d-slow-removal";
        SCOPED_TRACE(name);
        fake->add_repository(name);
        const fs::path project = root / name;
        fs::create_directories(project);
        git(project, {"init", "-q", "-b", "main"});
        git(project, {"remote", "add", "origin", "git@github.com:octo/" + name + ".git"});
        git(project, {"remote", "add", "upstream", "git@github.com:someone/" + name + ".git"});
        RunningApp app(home.path());
        ASSERT_TRUE(app.ready());
        if (slow == Slow::deletion) {
            fake->hold("DELETE", "/repos/octo/" + name);
        } else {
            hold_git("remote-remove", "before");
        }
        std::future<Answer> deleted = app.invoke(
            "delete_repo",
            {{"request", {{"owner", "octo"}, {"name", name}, {"local", {{"rootId", "r1"}, {"folder", name}}}}}});
        if (slow == Slow::deletion) {
            ASSERT_TRUE(held_before_answer(deleted, [&] { return fake->wait_for_held(); })) << deleted.get().error;
            slow_git(true);
        } else {
            ASSERT_TRUE(held_before_answer(deleted, [&] { return git_held("remote-remove"); })) << deleted.get().error;
        }
        const auto due = std::chrono::steady_clock::now() + kSlowAnswer;
        report_quit(name, app.quit_while([&] {
            std::this_thread::sleep_until(due);
            if (slow == Slow::deletion) {
                fake->release();
            } else {
                release_git("remote-remove");
            }
        }));
        const Answer answer = deleted.get();
        slow_git(false);
        ASSERT_TRUE(answer.ok) << answer.error;
        EXPECT_EQ(json::parse(answer.value_json), json({{"status", "deleted"}, {"removedRemotes", {"origin"}},
                                                        {"warning", nullptr}, {"authorizationMessage", nullptr}}));
        EXPECT_FALSE(fake->has_repository(name));
        EXPECT_EQ(git(project, {"remote"}), "upstream");
        EXPECT_FALSE(fs::exists(project / ".git/config.lock"));
    }
}

// A run of the preparation ends before it reports back: the quit cuts the staging once Git has
// staged, the branch update before Git ran or once it attached the commit, the question whether
// HEAD names a commit, or the initial branch's name; outside a quit, a signal ends that question
// or that name's run, or the question cannot start. A question without an answer is never a "no"
// (which would write the default .gitignore and stage everything over a history), and the
// rollback undoes what the preparation did before the cut, however far it got. The folder is as
// it was: the generated .gitignore gone, a user's repository with its staged selection byte for
// byte (Git's reflog of a branch update undone aside, which names no ref), a repository the
// publish made without an index; no ref, nothing on GitHub.
TEST_F(RepositoryCommandsWithHeldGit, ARunThatThePreparationCutShortIsNoAnswerAndItIsRolledBack) {
    enum class Folder { plain, unborn, commits };
    struct Case {
        const char* name;
        const char* kind;
        const char* when;
        int passing;  // runs of the kind before the preparation's own (the scan's)
        Folder folder;
        bool quit;
        std::string error;
    };
    const std::string quitting = ": git was stopped because Vantorel is quitting";
    const std::string killed = ": git exited with signal: 9 (SIGKILL)";
    const std::string attached = "Could not attach the initial commit to the local branch";
    const std::string staging = "Could not stage the initial commit";
    const std::string head = "Could not determine whether the local repository has a commit";
    const std::string branch = "Could not determine the initial Git branch";
    const std::vector<Case> cases = {
        {"p-ref-before-mine", "update-ref", "before", 0, Folder::unborn, true, attached + quitting},
        {"p-ref-after-mine", "update-ref", "after", 0, Folder::unborn, true, attached + quitting},
        {"p-ref-before", "update-ref", "before", 0, Folder::plain, true, attached + quitting},
        {"p-ref-after", "update-ref", "after", 0, Folder::plain, true, attached + quitting},
        {"p-staged-mine", "add", "after", 0, Folder::unborn, true, staging + quitting},
        {"p-staged", "add", "after", 0, Folder::plain, true, staging + quitting},
        {"p-head-history", "head-check", "before", 1, Folder::commits, true, head + quitting},
        {"p-head-mine", "head-check", "before", 1, Folder::unborn, true, head + quitting},
        {"p-head", "head-check", "before", 0, Folder::plain, true, head + quitting},
        {"p-branch-mine", "branch-name", "before", 0, Folder::unborn, true, branch + quitting},
        {"p-branch", "branch-name", "before", 0, Folder::plain, true, branch + quitting},
        {"p-head-killed-history", "head-check", "signal", 1, Folder::commits, false, head + killed},
        {"p-head-killed", "head-check", "signal", 0, Folder::plain, false, head + killed},
        {"p-branch-killed", "branch-name", "signal", 0, Folder::plain, false, branch + killed},
        {"p-dry-run-killed-mine", "dry-run", "signal", 0, Folder::unborn, false,
         "Could not check the staging against the sparse-checkout definition" + killed},
        {"p-head-unstartable-history", "pushurl", "unstartable", 0, Folder::commits, false,
         head + ": could not start git: Permission denied (os error 13)"},
        {"p-head-unstartable-mine", "pushurl", "unstartable", 0, Folder::unborn, false,
         head + ": could not start git: Permission denied (os error 13)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path project = root / c.name;
        put_file(project / "a.txt", "a\n");
        if (c.folder == Folder::unborn) make_users_unborn_repository(project);
        if (c.folder == Folder::commits) make_users_repository_with_history(project);
        // Git's reflog of a branch update undone names no ref; a repository the publish made
        // stays, as after any failed publish.
        const auto state = [&] {
            auto files = testing::folder_state(project);
            std::erase_if(files, [&](const auto& entry) {
                return entry.first.starts_with(c.folder == Folder::plain ? ".git/" : ".git/logs/");
            });
            return files;
        };
        RunningApp app(home.path());
        ASSERT_TRUE(app.ready());
        const std::string snapshot = reviewed_snapshot(app, c.name);
        const auto before = state();
        const std::string refs = c.folder == Folder::plain ? "" : git(project, {"for-each-ref"});
        hold_git(c.kind, c.when, c.passing);
        std::future<Answer> published = app.invoke("publish_repo", publish_args(c.name, c.name, snapshot));
        if (c.quit) {
            ASSERT_TRUE(held_before_answer(published, [&] { return git_held(c.kind); })) << published.get().error;
            report_quit(c.name, app.quit_while([] {}));
            release_git(c.kind);
        }
        const Answer answer = published.get();
        startable_git();
        EXPECT_EQ(answer.error, c.error);
        EXPECT_TRUE(state() == before) << "the folder changed";
        if (c.folder == Folder::plain) {
            EXPECT_FALSE(fs::exists(project / ".git/index"));
        }
        EXPECT_EQ(git(project, {"for-each-ref"}), refs);
        EXPECT_FALSE(fs::exists(project / ".git/index.lock"));
        EXPECT_FALSE(fs::exists(project / ".gitignore"));
        EXPECT_FALSE(fs::exists(bare(c.name)));
    }
}

// A question of the safety scan that a signal ends is no answer either: the scan fails rather
// than review a snapshot of the files as if a repository had no history, or a snapshot built
// with ignore rules other than the user's. The same scan then answers.
TEST_F(RepositoryCommandsWithHeldGit, AScanWhoseQuestionGotNoAnswerReportsNoSnapshot) {
    struct Case {
        const char* name;
        const char* kind;
        int passing;  // runs of the kind before the one cut (the refusal of a blocking ignore file)
        bool history;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"s-history", "head-check", 0, true,
         "Could not determine whether the repository has a commit to scan: git exited with signal: 9 (SIGKILL)"},
        {"s-ignore-rules", "excludes", 1, false,
         "Could not inspect global Git ignore rules: git exited with signal: 9 (SIGKILL)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path project = root / c.name;
        put_file(project / "a.txt", "a\n");
        if (c.history) make_users_repository_with_history(project);
        RunningApp app(home.path());
        ASSERT_TRUE(app.ready());
        hold_git(c.kind, "signal", c.passing);
        const json request = {{"request", {{"rootId", "r1"}, {"folder", c.name}}}};
        const Answer scanned = app.invoke("scan_publish", request).get();
        EXPECT_FALSE(scanned.ok) << scanned.value_json;
        EXPECT_EQ(scanned.error, c.error);
        const Answer again = app.invoke("scan_publish", request).get();
        ASSERT_TRUE(again.ok) << again.error;
        EXPECT_EQ(json::parse(again.value_json)["historyScanned"], c.history);
    }
}

TEST_F(RepositoryCommands, ADestinationCreatedDuringTheCloneSurvivesTheCheckout) {
    seed_repository("tool", "readme.md", "tool\n");
    // Another party creates the destination while Git is cloning: the ssh that Git starts does it
    // first, after the destination check and before the final rename.
    const fs::path racing = work / "racing-bin";
    fs::create_directories(racing);
    setenv("PATH", (racing.string() + ":" + std::getenv("PATH")).c_str(), 1);
    const fs::path destination = root / "tool";
    struct Case {
        const char* name;
        std::string create;  // shell commands run before the real ssh
        std::map<std::string, std::string> folder = {};  // what a created folder holds
    };
    const std::string quoted = "'" + destination.string() + "'";
    const std::vector<Case> cases = {
        {"an empty folder", "mkdir " + quoted},
        {"a folder with a file", "mkdir " + quoted + " && echo mine > " + quoted + "/notes.txt",
         {{"notes.txt", "mine\n"}}},
        {"a file", "echo mine > " + quoted},
        {"a dangling link", "ln -s '" + (work / "nowhere").string() + "' " + quoted},
    };
    IpcClient client(home.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put_file(racing / "ssh", "#!/bin/sh\n" + c.create + "\nexec '" + (ssh->client_bin() / "ssh").string() +
                                     "' \"$@\"\n");
        fs::permissions(racing / "ssh", fs::perms::owner_all);
        auto answer = call(client, "checkout_repo", {{"request", {{"owner", "octo"}, {"name", "tool"}}}});
        EXPECT_EQ(answer["error"], "Could not install the checked-out repository at " + root_path +
                                       "/tool: File exists (os error 17)");
        const fs::file_status status = fs::symlink_status(destination);
        if (fs::is_directory(status)) {
            EXPECT_EQ(testing::folder_state(destination), c.folder) << "nothing was moved into it";
        } else if (fs::is_regular_file(status)) {
            EXPECT_EQ(read_file(destination), "mine\n");
        } else {
            EXPECT_TRUE(fs::is_symlink(status));
        }
        EXPECT_EQ(root_listing(), std::set<std::string>{"tool"}) << "no temporary checkout folder stays";
        fs::remove_all(destination);
    }
    auto catalog = call(client, "load_project_catalog");
    for (const auto& entry : catalog["value"]["activity"]) EXPECT_NE(entry["action"], "checkout");
    EXPECT_EQ(client.finish(), 0);
}

TEST_F(RepositoryCommands, DeletesTheRepositoryWithTheRemotesThatPointedAtIt) {
    fake->add_repository("gone");
    const fs::path project = root / "gone";
    fs::create_directories(project);
    git(project, {"init", "-q", "-b", "main"});
    git(project, {"remote", "add", "origin", "git@github.com:octo/gone.git"});
    git(project, {"remote", "add", "mirror", "https://github.com/Octo/Gone"});
    git(project, {"remote", "add", "upstream", "git@github.com:someone/gone.git"});
    IpcClient client(home.path());
    const json args = {{"request", {{"owner", "octo"}, {"name", "gone"},
                                    {"local", {{"rootId", "r1"}, {"folder", "gone"}}}}}};
    auto answer = call(client, "delete_repo", args);
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    EXPECT_EQ(answer["value"], json({{"status", "deleted"}, {"removedRemotes", {"mirror", "origin"}},
                                     {"warning", nullptr}, {"authorizationMessage", nullptr}}));
    EXPECT_EQ(git(project, {"remote"}), "upstream");
    EXPECT_FALSE(fake->has_repository("gone"));
    auto catalog = call(client, "load_project_catalog");
    EXPECT_EQ(catalog["value"]["activity"].back()["message"],
              "GitHub repository permanently deleted; removed 2 matching local Git remotes");

    // A rejection of the pasted token is a failure, not a new authorization.
    fake->add_repository("kept");
    const std::vector<const char*> scope_table = {"repo, delete_repo", "delete_repo,repo", "repo"};
    fake->respond("DELETE", "/repos/octo/kept", FakeResponse{401, R"({"message":"Bad credentials"})"});
    for (const char* scopes : scope_table) {
        fake->respond("DELETE", "/repos/octo/kept",
                      FakeResponse{403, R"({"message":"Must have admin rights"})", "application/json",
                                   {{"x-oauth-scopes", scopes}}});
    }
    auto refused = call(client, "delete_repo", {{"request", {{"owner", "octo"}, {"name", "kept"}, {"local", nullptr}}}});
    EXPECT_EQ(refused["error"], "GitHub repository deletion failed (401 Unauthorized): Bad credentials");
    for (const char* scopes : scope_table) {
        auto forbidden = call(client, "delete_repo", {{"request", {{"owner", "octo"}, {"name", "kept"}}}});
        EXPECT_EQ(forbidden["error"], "GitHub repository deletion failed (403 Forbidden): Must have admin rights") << scopes;
    }
    EXPECT_TRUE(fake->has_repository("kept"));

    const std::vector<std::pair<std::string, std::string>> protections = {
        {"  ", "This GitHub repository is protected from destructive actions"},
        {" release branch\n", "This GitHub repository is protected: release branch"},
    };
    for (const auto& [reason, sentence] : protections) {
        auto protect = call(client, "set_project_protection",
                            {{"request", {{"local", nullptr}, {"github", {{"owner", "octo"}, {"name", "kept"}}},
                                          {"isProtected", true}, {"reason", reason}}}});
        ASSERT_EQ(protect["ok"], true) << protect.dump();
        const auto sent = fake->requests().size();
        auto blocked = call(client, "delete_repo", {{"request", {{"owner", "octo"}, {"name", "kept"},
                                                                 {"local", {{"rootId", "r1"}, {"folder", "gone"}}}}}});
        EXPECT_EQ(blocked["error"], sentence);
        EXPECT_EQ(fake->requests().size(), sent) << "nothing reached GitHub";
    }
    EXPECT_TRUE(fake->has_repository("kept"));
    EXPECT_EQ(client.finish(), 0);
}

// A folder whose name is not UTF-8 is listed under its U+FFFD spelling. While another folder of the
// root shows under the same spelling (a folder really named so, or a second name that is not UTF-8),
// both rows carry one name, and a request naming it touches neither folder; a folder alone under
// its name is reached, or not found, exactly as before.
TEST_F(RepositoryCommands, ANameTwoFoldersShowUnderReachesNeitherOfThem) {
    const std::string shown = "ff\xEF\xBF\xBDrepo";
    const std::string invalid = "ff\xFFrepo";
    seed_repository("ffrepo", "README.md", "# published\n");
    const std::string published = git(bare("ffrepo"), {"rev-parse", "refs/heads/main"});
    // The repository whose name is not UTF-8, with its origin at the fake GitHub.
    auto make_repository = [&](const std::string& name) {
        const fs::path project = root / name;
        put_file(project / "mine.txt", "the repository's own file\n");
        git(project, {"init", "-q", "-b", "main"});
        git(project, {"add", "-A"});
        git(project, {"commit", "-q", "-m", "own"});
        git(project, {"remote", "add", "origin", "git@github.com:octo/ffrepo.git"});
    };
    auto make_plain = [&](const std::string& name) { put_file(root / name / "notes.txt", "a plain folder\n"); };
    const struct {
        const char* name;
        std::string other;  // the folder beside `invalid` that shows as `shown` too
        std::function<void(const std::string&)> make_other;
    } pairs[] = {
        {"beside a plain folder named with the spelling", shown, make_plain},
        {"beside a repository named with the spelling", shown, make_repository},
        {"beside another name that is not UTF-8", "ff\xFErepo", make_plain},
    };

    const json local = {{"rootId", "r1"}, {"folder", shown}};
    // What a safety scan that reached a folder would have reviewed; publish_repo takes it.
    std::string snapshot;
    const struct {
        const char* command;
        std::function<json()> args;
    } commands[] = {
        {"initialize_git_repo", [&] { return json{{"request", local}}; }},
        {"inspect_project_changes",
         [&] { return json{{"request", {{"rootId", "r1"}, {"folder", shown}, {"directoryIdentity", nullptr}}}}; }},
        {"scan_publish", [&] { return json{{"request", local}}; }},
        {"publish_repo", [&] { return publish_args(shown, "ff-new", snapshot); }},
        {"delete_repo",
         [&] { return json{{"request", {{"owner", "octo"}, {"name", "ffrepo"}, {"local", local}}}}; }},
        {"resolve_project_path", [&] { return json{{"request", local}}; }},
        // Last, so that the commands before it meet both folders.
        {"trash_local_project", [&] { return json{{"request", local}}; }},
    };
    const std::string refusal = "Two folders of workspace root " + root_path + " show as " + shown +
                                ": rename a folder whose name is not valid UTF-8 and try again";
    const fs::path trash = home / "data" / "Trash" / "files";
    auto shown_rows = [&](IpcClient& client) {
        auto scan = call(client, "scan_builds");
        EXPECT_EQ(scan["ok"], true) << scan.dump();
        std::size_t rows = 0;
        for (const json& entry : scan["value"]["entries"]) rows += entry["folder"] == shown ? 1 : 0;
        return rows;
    };

    IpcClient client(home.path());
    for (const auto& pair : pairs) {
        SCOPED_TRACE(pair.name);
        make_repository(invalid);
        pair.make_other(pair.other);
        const auto before_invalid = testing::folder_state(root / invalid);
        const auto before_other = testing::folder_state(root / pair.other);
        // The listing still shows both rows.
        EXPECT_EQ(shown_rows(client), 2u);
        fake->forget_requests();
        snapshot = "tree:" + std::string(40, 'a');
        for (const auto& c : commands) {
            SCOPED_TRACE(c.command);
            auto answer = call(client, c.command, c.args());
            EXPECT_EQ(answer["error"], refusal) << answer.dump();
            if (answer["ok"] == true && answer["value"].contains("snapshot")) snapshot = answer["value"]["snapshot"];
        }
        EXPECT_EQ(testing::folder_state(root / invalid), before_invalid);
        EXPECT_EQ(testing::folder_state(root / pair.other), before_other);
        EXPECT_FALSE(fs::exists(trash)) << "nothing was moved to the Trash";
        EXPECT_TRUE(fake->requests().empty()) << fake->requests().front().method << " " << fake->requests().front().path;
        EXPECT_TRUE(fake->has_repository("ffrepo"));
        EXPECT_FALSE(fake->has_repository("ff-new"));
        EXPECT_EQ(git(bare("ffrepo"), {"for-each-ref", "--format=%(refname) %(objectname)"}),
                  "refs/heads/main " + published) << "nothing was pushed";
        fs::remove_all(root / invalid);
        fs::remove_all(root / pair.other);
    }
    EXPECT_EQ(call(client, "load_project_catalog")["value"]["activity"], json::array());

    // Alone under its name, a folder really named with the spelling works as any other ...
    make_plain(shown);
    EXPECT_EQ(shown_rows(client), 1u);
    auto initialized = call(client, "initialize_git_repo", {{"request", local}});
    ASSERT_EQ(initialized["ok"], true) << initialized.dump();
    EXPECT_TRUE(fs::is_directory(root / shown / ".git"));
    auto trashed = call(client, "trash_local_project", {{"request", local}});
    ASSERT_EQ(trashed["ok"], true) << trashed.dump();
    EXPECT_FALSE(fs::exists(root / shown));
    EXPECT_TRUE(fs::is_directory(trash / shown));

    // ... and a lone name that is not UTF-8 is still listed but not found under its spelling.
    make_repository(invalid);
    const auto before = testing::folder_state(root / invalid);
    EXPECT_EQ(shown_rows(client), 1u);
    for (const char* command : {"initialize_git_repo", "trash_local_project"}) {
        SCOPED_TRACE(command);
        EXPECT_EQ(call(client, command, {{"request", local}})["error"], "No such local project folder: " + shown);
    }
    EXPECT_EQ(testing::folder_state(root / invalid), before);
    EXPECT_EQ(client.finish(), 0);
}

// A change whose connection dies before any answer is not sent again, because GitHub may have
// made it: one request, and the command's transport failure. The two reads before it share one
// connection, so a change sent on that connection would meet it dead as a reused one. A change
// GitHub sends along (a renamed or transferred repository) follows each redirect once, on a
// connection of its own, and the hop whose connection dies is not sent again either.
TEST_F(RepositoryCommands, AChangeWhoseConnectionDropsIsSentOnceAndFailsAsUnreachable) {
    fake->add_repository("kept");
    fake->respond("GET", "/repos/octo/kept/readme", FakeResponse{200, "<p>kept</p>", "text/html; charset=utf-8"});
    const json deletion = {{"owner", "octo"}, {"name", "kept"}, {"local", nullptr}};
    const json archiving = {{"owner", "octo"}, {"name", "kept"}, {"archived", true}};
    struct Case {
        const char* command;
        std::string method;
        std::string path;
        json request;
        std::string sentence;
        // Where GitHub sends the request along, with the status that does; the last path is dropped.
        std::vector<std::pair<int, std::string>> redirects = {};
    };
    const std::vector<Case> cases = {
        {"delete_repo", "DELETE", "/repos/octo/kept", deletion, "Could not contact GitHub: "},
        {"set_archived", "PATCH", "/repos/octo/kept", archiving, "Could not contact GitHub: "},
        {"create_issue", "POST", "/repos/octo/kept/issues",
         {{"owner", "octo"}, {"name", "kept"}, {"title", "Lost answer"}, {"body", ""}},
         "Could not create the GitHub issue: "},
        {"delete_repo", "DELETE", "/repos/octo/kept", deletion, "Could not contact GitHub: ",
         {{307, "/repositories/42"}}},
        {"set_archived", "PATCH", "/repos/octo/kept", archiving, "Could not contact GitHub: ",
         {{307, "/repositories/42"}}},
        {"delete_repo", "DELETE", "/repos/octo/kept", deletion, "Could not contact GitHub: ",
         {{308, "/repos/octo/renamed"}, {307, "/repositories/42"}}},
        {"set_archived", "PATCH", "/repos/octo/kept", archiving, "Could not contact GitHub: ",
         {{307, "/repos/octo/renamed"}, {308, "/repositories/42"}}},
    };
    IpcClient client(home.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " after " + std::to_string(c.redirects.size()) + " redirects");
        fake->forget_requests();
        for (int read = 0; read < 2; ++read) {
            auto readme = call(client, "fetch_readme_html", {{"request", {{"owner", "octo"}, {"name", "kept"}}}});
            ASSERT_EQ(readme["ok"], true) << readme.dump();
        }
        std::vector<std::string> expected = {"GET /repos/octo/kept/readme", "GET /repos/octo/kept/readme",
                                             c.method + " " + c.path};
        std::string from = c.path;
        for (const auto& [status, target] : c.redirects) {
            fake->redirect_next(c.method, from, status, target);
            expected.push_back(c.method + " " + target);
            from = target;
        }
        fake->drop_next(c.method, from);
        auto answer = call(client, c.command, {{"request", c.request}});
        const std::string failure = c.sentence + "The " + c.method + " request to 127.0.0.1 failed: ";
        EXPECT_TRUE(answer.value("error", "").starts_with(failure)) << answer.dump();
        const auto requests = fake->requests();
        std::vector<std::string> sent;
        for (const auto& request : requests) sent.push_back(request.method + " " + request.path);
        EXPECT_EQ(sent, expected);
        ASSERT_EQ(requests.size(), expected.size());
        EXPECT_EQ(requests[0].connection, requests[1].connection) << "the reads kept their connection";
        std::set<int> connections = {requests[0].connection};
        for (std::size_t hop = 2; hop < requests.size(); ++hop) {
            EXPECT_TRUE(connections.insert(requests[hop].connection).second)
                << requests[hop].path << " went on a connection used before";
        }
    }
    EXPECT_TRUE(fake->has_repository("kept"));
    auto catalog = call(client, "load_project_catalog");
    for (const auto& entry : catalog["value"]["activity"]) EXPECT_NE(entry["action"], "delete-github");
    EXPECT_EQ(client.finish(), 0);
}

// The separate deletion authorization comes from the deletion sign-in against the fake device
// flow; the primary token stays the pasted one, which may delete too once the authorization is gone.
TEST_F(RepositoryCommands, ARejectedDeletionAuthorizationIsWithdrawnWhileAPastedTokenJustFails) {
    FakeOAuth oauth{std::string(github_oauth_client_id())};
    setenv("VANTOREL_GITHUB_WEB_URL", oauth.base_url().c_str(), 1);
    fake->add_repository("kept");
    const fs::path project = root / "kept";
    fs::create_directories(project);
    git(project, {"init", "-q", "-b", "main"});
    git(project, {"remote", "add", "origin", "git@github.com:octo/kept.git"});
    IpcClient client(home.path());
    int grants = 0;
    auto authorize = [&] {
        const std::string granted = "gho_deletion_" + std::to_string(++grants);
        fake->accept_token(granted);
        auto started = call(client, "start_github_device_flow", {{"request", {{"purpose", "delete-repositories"}}}});
        ASSERT_EQ(started["ok"], true) << started.dump();
        std::this_thread::sleep_for(std::chrono::milliseconds(1050));  // the flow's interval
        oauth.push_token_reply(FakeOAuth::granted(granted, "delete_repo"));
        auto polled = call(client, "poll_github_device_flow",
                           {{"request", {{"sessionId", started["value"]["sessionId"]}}}});
        ASSERT_EQ(polled["value"]["status"], "completed") << polled.dump();
    };

    using Headers = std::vector<std::pair<std::string, std::string>>;
    const std::string admin = R"({"message":"Must have admin rights"})";
    const std::string bad = R"({"message":"Bad credentials"})";
    const std::string forbidden = "GitHub repository deletion failed (403 Forbidden): Must have admin rights";
    const std::string unauthorized = "GitHub repository deletion failed (401 Unauthorized): Bad credentials";
    struct Case {
        const char* name;
        bool authorize_first;
        FakeResponse response;
        int grant;  // the deletion authorization sent, 0 for the pasted token
        bool reauthorize;
        std::string sentence;
    };
    const std::vector<Case> cases = {
        {"403 with delete_repo among the scopes", true,
         {403, admin, "application/json", Headers{{"x-oauth-scopes", "repo, delete_repo"}}}, 1, false, forbidden},
        {"403 with delete_repo first, no blank", false,
         {403, admin, "application/json", Headers{{"x-oauth-scopes", "delete_repo,repo"}}}, 1, false, forbidden},
        {"403 without the scopes header", false, {403, admin}, 1, false, forbidden},
        {"404", false, {404, R"({"message":"Not Found"})"}, 1, false,
         "GitHub repository deletion failed (404 Not Found): Not Found"},
        {"401 of the deletion authorization", false, {401, bad}, 1, true, unauthorized},
        {"401 of the pasted token", false, {401, bad}, 0, false, unauthorized},
        {"403 whose scopes lack delete_repo", true,
         {403, admin, "application/json", Headers{{"x-oauth-scopes", "repo"}}}, 2, true, forbidden},
        {"the same 403 of the pasted token", false,
         {403, admin, "application/json", Headers{{"x-oauth-scopes", "repo"}}}, 0, false, forbidden},
    };
    // Scripted answers of one route are used in order.
    for (const Case& c : cases) fake->respond("DELETE", "/repos/octo/kept", c.response);
    const json args = {{"request", {{"owner", "octo"}, {"name", "kept"},
                                    {"local", {{"rootId", "r1"}, {"folder", "kept"}}}}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.authorize_first) authorize();
        fake->forget_requests();
        auto answer = call(client, "delete_repo", args);
        std::vector<std::string> sent;
        for (const auto& request : fake->requests()) {
            if (request.method == "DELETE") sent = request.header_values("authorization");
        }
        EXPECT_EQ(sent, std::vector<std::string>{"Bearer " + (c.grant == 0 ? std::string(pasted_token)
                                                                           : "gho_deletion_" + std::to_string(c.grant))});
        if (c.reauthorize) {
            EXPECT_EQ(answer["value"], json({{"status", "reauthorization-required"}, {"removedRemotes", json::array()},
                                             {"warning", nullptr},
                                             {"authorizationMessage",
                                              c.sentence + ". Authorize repository deletion again to continue."}}));
        } else {
            EXPECT_EQ(answer["error"], c.sentence);
        }
        EXPECT_EQ(git(project, {"remote"}), "origin");
    }
    EXPECT_TRUE(fake->has_repository("kept"));
    auto catalog = call(client, "load_project_catalog");
    for (const auto& entry : catalog["value"]["activity"]) EXPECT_NE(entry["action"], "delete-github");
    EXPECT_TRUE(oauth.problems().empty()) << oauth.problems().front();
    EXPECT_EQ(client.finish(), 0);
}

// The deletion holds the project folder while it awaits GitHub; what changes meanwhile shows up
// as the warnings, in the order they arose.
TEST_F(RepositoryCommands, TheFolderStaysGuardedDuringTheDeletionAndLateFailuresAreWarnings) {
    const std::string cleanup = "The GitHub repository was deleted, but its matching local Git remote could not be "
                                "removed: The matching local Git remotes changed during deletion; refresh the "
                                "project before cleaning up the remaining remote";
    struct Case {
        const char* name;
        bool break_catalog;
    };
    IpcClient client(home.path());
    for (const Case& c : {Case{"busy", false}, Case{"stuck", true}}) {
        SCOPED_TRACE(c.name);
        const std::string name = c.name;
        fake->add_repository(name);
        const fs::path project = root / name;
        fs::create_directories(project);
        git(project, {"init", "-q", "-b", "main"});
        git(project, {"remote", "add", "origin", "git@github.com:octo/" + name + ".git"});
        fake->hold("DELETE", "/repos/octo/" + name);
        const int deletion = client.send("delete_repo", {{"request", {{"owner", "octo"}, {"name", name},
                                                                      {"local", {{"rootId", "r1"}, {"folder", name}}}}}});
        ASSERT_TRUE(fake->wait_for_held());
        auto publish = call(client, "publish_repo", publish_args(name, name, "tree:" + std::string(40, 'a')));
        EXPECT_EQ(publish["error"], "Another operation is already using this project folder");
        git(project, {"remote", "add", "late", "https://github.com/octo/" + name});
        if (c.break_catalog) make_catalog_unwritable();
        fake->release();
        auto answer = client.wait_for(deletion);
        ASSERT_EQ(answer["ok"], true) << answer.dump();
        EXPECT_FALSE(fake->has_repository(name));
        EXPECT_EQ(answer["value"]["status"], "deleted");
        EXPECT_EQ(answer["value"]["removedRemotes"], json::array());
        EXPECT_EQ(answer["value"]["authorizationMessage"], nullptr);
        EXPECT_EQ(git(project, {"remote"}), "late") << "the remote listed before the deletion is gone";
        const std::string warning = answer["value"].value("warning", "");
        auto catalog = call(client, "load_project_catalog");
        if (!c.break_catalog) {
            EXPECT_EQ(warning, cleanup);
            EXPECT_EQ(catalog["value"]["activity"].back()["message"],
                      "GitHub repository permanently deleted; local remote cleanup needs attention");
        } else {
            const std::string recorded = " The GitHub repository was deleted, but its saved project link and "
                                         "activity could not be updated: ";
            EXPECT_TRUE(warning.starts_with(cleanup + recorded)) << warning;
            EXPECT_GT(warning.size(), cleanup.size() + recorded.size());
            EXPECT_NE(catalog["value"]["activity"].back()["target"], "octo/" + name);
        }
    }
    EXPECT_EQ(client.finish(), 0);
}

}  // namespace
}  // namespace vantorel
