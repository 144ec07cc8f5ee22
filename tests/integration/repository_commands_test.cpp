// publish_repo, checkout_repo and delete_repo end to end: the real AppState and dispatcher in
// vantorel-ipc, the token in a private Secret Service, the fake GitHub on loopback keeping its
// repositories as bare repositories, and a loopback sshd serving them under the product's own
// github.com URLs.
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <set>

#include <gtest/gtest.h>

#include "fakes/fake_github.hpp"
#include "git/runner.hpp"
#include "support/ipc_client.hpp"
#include "support/secret_service.hpp"
#include "support/ssh_host.hpp"
#include "support/temp_dir.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::FakeGithub;
using testing::FakeResponse;
using testing::IpcClient;
using testing::read_file;

void write_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    testing::write_file(path, content);
}

constexpr const char* token = "ghp_repository_commands_token";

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
        write_file(home / "data" / "com.tessary.vantorel" / "workspace.json",
                   "{\"schemaVersion\":2,\"defaultRootId\":\"r1\",\"roots\":[{\"id\":\"r1\","
                   "\"label\":\"Work\",\"path\":\"" + root_path + "\"}]}");
        write_file(home / ".gitconfig", "[user]\n\tname = Vantorel Test\n\temail = test@example.invalid\n"
                                        "[init]\n\tdefaultBranch = main\n");
        setenv("HOME", home.path().c_str(), 1);
        unsetenv("GIT_CONFIG_GLOBAL");
        setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
        ssh.emplace(work / "ssh");
        setenv("PATH", (ssh->client_bin().string() + ":" + saved_[0].second.value_or("/usr/bin:/bin")).c_str(), 1);
        session.emplace(home / "keyring");
        session->export_environment();
        fake.emplace(token);
        setenv("VANTOREL_GITHUB_API_URL", fake->base_url().c_str(), 1);
        setenv("VANTOREL_GITHUB_WEB_URL", "https://github.com", 1);
        fake->respond("GET", "/user", FakeResponse{200, R"({"login":"octo"})"});
        fake->keep_repositories("octo", ssh->repositories());
        IpcClient client(home.path());
        auto saved = call(client, "save_github_token", {{"token", token}});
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
        write_file(source / file, content);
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
    write_file(project / "main.c", "int main(void) { return 0; }\n");
    // A file named like the Windows null device must never be read as Git configuration.
    write_file(project / "NUL", "[url \"ssh://git@github.com/elsewhere/\"]\n\tinsteadOf = ssh://git@github.com/octo/\n"
                                "[url \"ssh://git@github.com/elsewhere/\"]\n\tpushInsteadOf = ssh://git@github.com/octo/\n");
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
        write_file(project / "a.txt", "a\n");
        c.arrange(*fake);
        const std::string snapshot = scan(client, c.name);
        auto answer = call(client, "publish_repo", publish_args(c.name, c.name, snapshot));
        EXPECT_EQ(answer["error"], c.error);
        const bool has_git = fs::exists(project / ".git");
        EXPECT_EQ(has_git && !git(project, {"for-each-ref"}).empty(), c.commit_kept);
        if (!c.commit_kept) EXPECT_FALSE(fs::exists(project / ".gitignore"));
    }
    auto changed = call(client, "publish_repo", publish_args("c3", "c3", "tree:" + std::string(40, 'a')));
    EXPECT_EQ(changed["error"], "The local Git content changed after the reviewed scan. Run the safety scan again");
    auto catalog = call(client, "load_project_catalog");
    for (const auto& entry : catalog["value"]["activity"]) EXPECT_NE(entry["action"], "publish");
    EXPECT_EQ(client.finish(), 0);
}

TEST_F(RepositoryCommands, APushRefusedByOtherHistoryKeepsTheCommitAndSetsUpOrigin) {
    // The existing repository already holds another history; the push is never forced.
    seed_repository("shared", "x.txt", "x\n");
    const fs::path project = root / "shared";
    write_file(project / "a.txt", "a\n");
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

TEST_F(RepositoryCommands, ChecksOutThroughAHiddenFolderAndRefusesClashes) {
    seed_repository("tool", "readme.md", "tool\n");
    // Neither the user's template hook nor a NUL file in the root takes part.
    const fs::path templates = work / "templates";
    write_file(templates / "hooks/post-checkout", "#!/bin/sh\ntouch '" + (work / "hook-ran").string() + "'\n");
    fs::permissions(templates / "hooks/post-checkout", fs::perms::owner_all);
    write_file(home / ".gitconfig", read_file(home / ".gitconfig") + "[init]\n\ttemplateDir = " + templates.string() + "\n");
    write_file(root / "NUL", "[url \"ssh://git@github.com/elsewhere/\"]\n\tinsteadOf = ssh://git@github.com/octo/\n");

    IpcClient client(home.path());
    const json tool = {{"request", {{"owner", "octo"}, {"name", "tool"}}}};
    auto missing = call(client, "checkout_repo", {{"request", {{"owner", "octo"}, {"name", "absent"}}}});
    const auto before = root_listing();
    EXPECT_TRUE(missing.value("error", "").starts_with("Could not check out the repository: ")) << missing.dump();
    EXPECT_EQ(root_listing(), before);

    auto answer = call(client, "checkout_repo", tool);
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    EXPECT_EQ(answer["value"], "tool");
    EXPECT_EQ(read_file(root / "tool/readme.md"), "tool\n");
    EXPECT_EQ(git(root / "tool", {"remote"}), "origin");
    EXPECT_FALSE(fs::exists(work / "hook-ran"));
    for (const auto& name : root_listing()) EXPECT_FALSE(name.starts_with(".vantorel-checkout-")) << name;

    fs::rename(root / "tool", root / "renamed");
    fs::create_directory_symlink(root / "renamed", work / "link-target");
    auto clone_elsewhere = call(client, "checkout_repo", tool);
    EXPECT_EQ(clone_elsewhere["error"], "octo/tool is already available locally as renamed");
    fs::rename(root / "renamed", work / "away");
    fs::create_directory_symlink(work / "away", root / "linked");  // a link is not inspected
    fs::create_directories(root / "TOOL");
    auto clash = call(client, "checkout_repo", tool);
    EXPECT_EQ(clash["error"], "A local project named tool already exists");
    fs::remove(root / "TOOL");
    auto again = call(client, "checkout_repo", tool);
    EXPECT_EQ(again["ok"], true) << again.dump();
    auto catalog = call(client, "load_project_catalog");
    EXPECT_EQ(catalog["value"]["activity"].back()["target"], "octo/tool");
    EXPECT_EQ(catalog["value"]["activity"].back()["message"], "Checked out into the configured workspace");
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

    auto protect = call(client, "set_project_protection",
                        {{"request", {{"local", nullptr}, {"github", {{"owner", "octo"}, {"name", "kept"}}},
                                      {"isProtected", true}, {"reason", "  "}}}});
    ASSERT_EQ(protect["ok"], true) << protect.dump();
    const auto sent = fake->requests().size();
    auto blocked = call(client, "delete_repo", {{"request", {{"owner", "octo"}, {"name", "kept"}}}});
    EXPECT_EQ(blocked["error"], "This GitHub repository is protected from destructive actions");
    EXPECT_EQ(fake->requests().size(), sent);
    EXPECT_EQ(client.finish(), 0);
}

}  // namespace
}  // namespace vantorel
