// initialize_git_repo and inspect_project_changes end to end through vantorel-ipc, on real
// folders with the real git.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "git/runner.hpp"
#include "support/fake_programs.hpp"
#include "support/ipc_client.hpp"
#include "support/temp_dir.hpp"

namespace vantorel {
namespace {

using testing::IpcClient;
using testing::TempDir;
using testing::write_file;

class GitCommands : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(home / "data" / "com.tessary.vantorel");
        std::filesystem::create_directories(home / "work" / "plain");
        root = std::filesystem::canonical(home / "work").string();
        write_file(home / "data" / "com.tessary.vantorel" / "workspace.json",
                   "{\"schemaVersion\":2,\"defaultRootId\":\"w\",\"roots\":[{\"id\":\"w\","
                   "\"label\":\"Work\",\"path\":\"" + root + "\"}]}");
        write_file(home / ".gitconfig", "[user]\n\tname = Test\n\temail = test@example.invalid\n");
    }

    static nlohmann::json local(const std::string& folder) {
        return {{"request", {{"rootId", "w"}, {"folder", folder}}}};
    }

    TempDir home;
    std::string root;
};

// The git that the driver would find on our PATH, for a wrapper that runs it.
std::filesystem::path real_git() {
    std::istringstream entries(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    for (std::string entry; std::getline(entries, entry, ':');) {
        const std::filesystem::path candidate = std::filesystem::path(entry) / "git";
        if (!entry.empty() && entry.front() == '/' && ::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    ADD_FAILURE() << "no git on PATH";
    return "/usr/bin/git";
}

// Readable names for the trace of a table row: white space spelled out.
std::string spelled_out(const std::string& name) {
    std::string out;
    for (unsigned char c : name) {
        if (c == ' ') out += "<space>";
        else if (c == '\t') out += "<tab>";
        else if (c >= 0x80) out += "\\x" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
        else out += static_cast<char>(c);
    }
    return out;
}

TEST_F(GitCommands, InitializesOnceThenReportsAnExistingRepository) {
    IpcClient client(home.path());
    auto first = client.wait_for(client.send("initialize_git_repo", local("plain")));
    ASSERT_EQ(first["ok"], true) << first.dump();
    EXPECT_EQ(first["value"], nlohmann::json({{"initialized", true}}));
    EXPECT_TRUE(std::filesystem::exists(home / "work" / "plain" / ".git" / "HEAD"));
    EXPECT_EQ(testing::read_file(home / "work" / "plain" / ".git" / "HEAD"), "ref: refs/heads/main\n");

    auto again = client.wait_for(client.send("initialize_git_repo", local("plain")));
    EXPECT_EQ(again["value"], nlohmann::json({{"initialized", false}}));

    // Only the initialization that created a repository is recorded.
    auto catalog = client.wait_for(client.send("load_project_catalog"));
    ASSERT_EQ(catalog["ok"], true) << catalog.dump();
    const auto& activity = catalog["value"]["activity"];
    ASSERT_EQ(activity.size(), 1u) << activity.dump();
    EXPECT_EQ(activity[0]["action"], "git-init");
    EXPECT_EQ(activity[0]["target"], "w:plain");
    EXPECT_EQ(activity[0]["outcome"], "success");
    EXPECT_EQ(activity[0]["message"],
              "Initialized a local Git repository on branch main without committing or pushing");
    EXPECT_EQ(client.finish(), 0);

    // The activity survives a restart.
    auto reloaded = testing::call_once(home.path(), "load_project_catalog");
    EXPECT_EQ(reloaded["value"]["activity"].size(), 1u);
}

TEST_F(GitCommands, AnActivityThatCannotBeRecordedDoesNotFailTheInitialization) {
    IpcClient client(home.path());
    ASSERT_EQ(client.wait_for(client.send("load_project_catalog"))["ok"], true);
    // The catalog can no longer be replaced: a folder stands where the file was.
    auto catalog = home / "data" / "com.tessary.vantorel" / "catalog.json";
    std::filesystem::remove(catalog);
    std::filesystem::create_directory(catalog);
    write_file(catalog / "keep", "x");
    auto answer = client.wait_for(client.send("initialize_git_repo", local("plain")));
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    EXPECT_EQ(answer["value"]["initialized"], true);
    auto after = client.wait_for(client.send("load_project_catalog"));
    EXPECT_EQ(after["value"]["activity"].size(), 0u);
    EXPECT_EQ(client.finish(), 0);
}

TEST_F(GitCommands, RefusesUnknownRootsBadFolderNamesAndMissingArguments) {
    IpcClient client(home.path());
    auto unknown = client.wait_for(
        client.send("initialize_git_repo", {{"request", {{"rootId", "W"}, {"folder", "plain"}}}}));
    EXPECT_EQ(unknown["error"], "Unknown workspace root: W");
    for (const char* bad : {"..", "a/b", ""}) {
        auto refused = client.wait_for(client.send("initialize_git_repo", local(bad)));
        EXPECT_EQ(refused["ok"], false) << bad;
        EXPECT_FALSE(std::filesystem::exists(home / "work" / ".git")) << bad;
    }
    auto missing = client.wait_for(client.send("inspect_project_changes"));
    EXPECT_EQ(missing["error"],
              "command inspect_project_changes missing required key request");
    EXPECT_EQ(client.finish(), 0);
}

TEST_F(GitCommands, InspectsChangesAndChecksTheReviewedIdentity) {
    IpcClient client(home.path());
    ASSERT_EQ(client.wait_for(client.send("initialize_git_repo", local("plain")))["ok"], true);
    write_file(home / "work" / "plain" / "notes.txt", "one\ntwo\n");

    auto scan = client.wait_for(client.send("scan_builds"));
    ASSERT_EQ(scan["ok"], true) << scan.dump();
    ASSERT_EQ(scan["value"]["entries"].size(), 1u) << scan.dump();
    const std::string identity = scan["value"]["entries"][0]["directoryIdentity"];
    EXPECT_EQ(identity.size(), 64u);

    // Without an identity the answer carries none: the folder's own is neither sent back nor
    // hashed into the snapshot id, so null and a left-out key give the same snapshot.
    nlohmann::json request = {{"request", {{"rootId", "w"}, {"folder", "plain"}, {"directoryIdentity", nullptr}}}};
    auto snapshot = client.wait_for(client.send("inspect_project_changes", request));
    ASSERT_EQ(snapshot["ok"], true) << snapshot.dump();
    const auto& value = snapshot["value"];
    EXPECT_EQ(value["branch"], "main");
    EXPECT_EQ(value["unborn"], true);
    EXPECT_EQ(value["untrackedCount"], 1);
    ASSERT_EQ(value["changes"].size(), 1u);
    EXPECT_EQ(value["directoryIdentity"], nullptr);
    auto absent = client.wait_for(client.send(
        "inspect_project_changes", {{"request", {{"rootId", "w"}, {"folder", "plain"}}}}));
    EXPECT_EQ(absent["value"]["directoryIdentity"], nullptr);
    EXPECT_EQ(absent["value"]["snapshotId"], value["snapshotId"]);

    // The identity the page saw passes and comes back; it is part of the snapshot id. Another
    // one fails before Git runs.
    request["request"]["directoryIdentity"] = identity;
    auto reviewed = client.wait_for(client.send("inspect_project_changes", request));
    ASSERT_EQ(reviewed["ok"], true) << reviewed.dump();
    EXPECT_EQ(reviewed["value"]["directoryIdentity"], identity);
    EXPECT_NE(reviewed["value"]["snapshotId"], value["snapshotId"]);
    auto again = client.wait_for(client.send("inspect_project_changes", request));
    EXPECT_EQ(again["value"]["snapshotId"], reviewed["value"]["snapshotId"]);
    request["request"]["directoryIdentity"] = std::string(64, '0');
    auto stale = client.wait_for(client.send("inspect_project_changes", request));
    EXPECT_EQ(stale["error"],
              "The project folder changed since the last scan; refresh Vantorel before inspecting it");

    // A folder deleted and made again under the same name is another folder.
    std::filesystem::remove_all(home / "work" / "plain");
    std::filesystem::create_directories(home / "work" / "plain");
    ASSERT_EQ(client.wait_for(client.send("initialize_git_repo", local("plain")))["ok"], true);
    request["request"]["directoryIdentity"] = identity;
    auto recreated = client.wait_for(client.send("inspect_project_changes", request));
    EXPECT_EQ(recreated["error"],
              "The project folder changed since the last scan; refresh Vantorel before inspecting it");
    EXPECT_EQ(client.finish(), 0);
}

// A launcher that ignores SIGCHLD passes that through execve. The core started by it still
// waits for its own Git runs: the initialization, the scan and the inspection all succeed.
TEST_F(GitCommands, GitStepsSucceedInACoreStartedWithChildExitsIgnored) {
    IpcClient client(home.path(), {}, {},
                     {"/usr/bin/python3", "-c",
                      "import os, signal, sys\n"
                      "signal.signal(signal.SIGCHLD, signal.SIG_IGN)\n"
                      "os.execv(sys.argv[1], sys.argv[1:])\n"});
    auto initialized = client.wait_for(client.send("initialize_git_repo", local("plain")));
    ASSERT_EQ(initialized["ok"], true) << initialized.dump();
    EXPECT_EQ(initialized["value"], nlohmann::json({{"initialized", true}}));
    write_file(home / "work" / "plain" / "notes.txt", "one\n");
    auto scan = client.wait_for(client.send("scan_builds"));
    ASSERT_EQ(scan["ok"], true) << scan.dump();
    const nlohmann::json& health = testing::entry_named(scan["value"]["entries"], "plain")["gitHealth"];
    EXPECT_EQ(health["dirty"], true) << scan.dump();
    EXPECT_TRUE(health["error"].is_null()) << scan.dump();
    auto changes = client.wait_for(client.send("inspect_project_changes", local("plain")));
    ASSERT_EQ(changes["ok"], true) << changes.dump();
    EXPECT_EQ(changes["value"]["untrackedCount"], 1);
    EXPECT_EQ(client.finish(), 0);
}

TEST_F(GitCommands, ConcurrentCommandsOnOneFolderExcludeEachOther) {
    IpcClient client(home.path());
    ASSERT_EQ(client.wait_for(client.send("initialize_git_repo", local("plain")))["ok"], true);
    for (int i = 0; i < 200; ++i) write_file(home / "work" / "plain" / ("f" + std::to_string(i)), "x");
    std::vector<int> ids;
    nlohmann::json request = {{"request", {{"rootId", "w"}, {"folder", "plain"}}}};
    for (int i = 0; i < 8; ++i) ids.push_back(client.send("inspect_project_changes", request));
    int succeeded = 0;
    for (int id : ids) {
        auto answer = client.wait_for(id);
        if (answer["ok"] == true) {
            ++succeeded;
        } else {
            EXPECT_EQ(answer["error"], "Another operation is already using this project folder");
        }
    }
    EXPECT_GE(succeeded, 1);
    // Every guard was released: the folder can be used again.
    EXPECT_EQ(client.wait_for(client.send("inspect_project_changes", request))["ok"], true);
    EXPECT_EQ(client.finish(), 0);
}

// A folder's name is all of it: one that ends in white space is a repository of its own, although
// the name without that white space is a folder too (a plain "app" stands beside them all, and
// " " is a name inside the root).
TEST_F(GitCommands, FolderNamesEndingInWhiteSpaceAreInitializedInspectedAndReviewed) {
    std::filesystem::create_directories(home / "work" / "app");
    const std::vector<std::string> names = {"app ", "app\t", "app\xc2\xa0", "app\xe3\x80\x80", " "};
    IpcClient client(home.path());
    auto fixture_git = [](const std::filesystem::path& folder, std::vector<std::string> args) {
        GitCommand command = git_command(folder);
        command.arg("-c").arg("user.name=Test").arg("-c").arg("user.email=test@example.invalid");
        for (const std::string& arg : args) command.arg(arg);
        auto out = run_git_output(command, "fixture git");
        EXPECT_TRUE(out) << out.error().message;
        return out ? git_stdout_text(*out) : std::string();
    };
    // Every command of a row is asked even when an earlier one failed, so each shows its own.
    for (const std::string& name : names) {
        SCOPED_TRACE(spelled_out(name));
        const std::filesystem::path folder = home / "work" / name;
        std::filesystem::create_directories(folder);
        write_file(folder / "notes.txt", "one\n");

        auto initialized = client.wait_for(client.send("initialize_git_repo", local(name)));
        EXPECT_EQ(initialized["value"], nlohmann::json({{"initialized", true}})) << initialized.dump();
        if (initialized["ok"] != true) fixture_git(folder, {"init", "-q", "-b", "main"});
        EXPECT_EQ(testing::read_file(folder / ".git" / "HEAD"), "ref: refs/heads/main\n");

        auto fresh = client.wait_for(client.send("inspect_project_changes", local(name)));
        EXPECT_EQ(fresh["ok"], true) << fresh.dump();
        if (fresh["ok"] == true) {
            EXPECT_EQ(fresh["value"]["branch"], "main");
            EXPECT_EQ(fresh["value"]["unborn"], true);
            EXPECT_EQ(fresh["value"]["untrackedCount"], 1);
        }
        auto snapshot = client.wait_for(client.send("scan_publish", local(name)));
        EXPECT_EQ(snapshot["ok"], true) << snapshot.dump();
        if (snapshot["ok"] == true) {
            EXPECT_EQ(snapshot["value"]["historyScanned"], false);
            EXPECT_EQ(snapshot["value"]["files"], 2) << "notes.txt and the generated .gitignore";
        }

        fixture_git(folder, {"add", "notes.txt"});
        fixture_git(folder, {"commit", "-q", "-m", "first"});
        const std::string head = fixture_git(folder, {"rev-parse", "HEAD"});
        auto history = client.wait_for(client.send("scan_publish", local(name)));
        EXPECT_EQ(history["ok"], true) << history.dump();
        if (history["ok"] == true) {
            EXPECT_EQ(history["value"]["historyScanned"], true);
            EXPECT_EQ(history["value"]["snapshot"], "commit:" + head);
        }
        auto committed = client.wait_for(client.send("inspect_project_changes", local(name)));
        EXPECT_EQ(committed["ok"], true) << committed.dump();
        if (committed["ok"] == true) {
            EXPECT_EQ(committed["value"]["unborn"], false);
            EXPECT_EQ(committed["value"]["changes"].size(), 0u);
        }

        auto again = client.wait_for(client.send("initialize_git_repo", local(name)));
        EXPECT_EQ(again["value"], nlohmann::json({{"initialized", false}})) << again.dump();
    }
    // Each folder's own initialisation is recorded under its own name; "app" was never touched.
    auto catalog = client.wait_for(client.send("load_project_catalog"));
    ASSERT_EQ(catalog["ok"], true) << catalog.dump();
    std::vector<std::string> targets;
    for (const auto& entry : catalog["value"]["activity"]) targets.push_back(entry["target"]);
    std::sort(targets.begin(), targets.end());
    std::vector<std::string> expected;
    for (const std::string& name : names) expected.push_back("w:" + name);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(targets, expected);
    EXPECT_FALSE(std::filesystem::exists(home / "work" / "app" / ".git"));
    EXPECT_FALSE(std::filesystem::exists(home / "work" / ".git"));
    EXPECT_EQ(client.finish(), 0);
}

// Git fails for real, through a wrapper the driver finds first on its PATH: in "git init" after
// the real one ran, or in the branch check after it. The folder is then as it was, and the next
// attempt initialises it; a .git that holds more than Git's empty repository stays, and so does
// one that was there before.
TEST_F(GitCommands, AFailedInitializationTakesBackTheGitDirectoryItCreated) {
    const std::filesystem::path bin = home / "bin";
    std::filesystem::create_directories(bin);
    const std::string git = "'" + real_git().string() + "'";
    const std::filesystem::path mode = bin / "mode";
    testing::write_program(
        bin / "git",
        "mode=$(cat '" + mode.string() + "')\n"
        "for a in \"$@\"; do\n"
        "  case \"$mode:$a\" in\n"
        "    init-fails:init) " + git + " \"$@\" >/dev/null; echo 'refused by the test wrapper' >&2; exit 1 ;;\n"
        "    init-writes-an-object:init) " + git + " \"$@\" >/dev/null\n"
        "      echo x | " + git + " hash-object -w --stdin >/dev/null\n"
        "      echo 'refused by the test wrapper' >&2; exit 1 ;;\n"
        "    branch-check-fails:symbolic-ref) echo 'refused by the test wrapper' >&2; exit 1 ;;\n"
        "  esac\n"
        "done\n"
        "exec " + git + " \"$@\"\n");
    std::filesystem::create_directories(home / "work" / "stale" / ".git");
    testing::ScopedEnv path("PATH", bin.string() + ":" + std::getenv("PATH"));
    IpcClient client(home.path());

    struct Case {
        const char* mode;
        std::string folder;
        std::string error;       // the whole message, or its beginning when `prefix`
        bool prefix = false;
        bool git_stays = false;  // the .git found afterwards
        bool retry_creates = true;
    };
    const std::string kept = root + "/kept/.git";
    const std::vector<Case> cases = {
        {"init-fails", "new ", "Could not initialize the local Git repository: refused by the test wrapper"},
        {"branch-check-fails", "new\t",
         "Could not verify the initialized Git branch: refused by the test wrapper"},
        {"init-writes-an-object", "kept",
         "Could not initialize the local Git repository: refused by the test wrapper. Vantorel "
         "left the .git metadata at " + kept + " in place because it holds more than a new empty "
         "repository",
         false, true, false},
        {"init-fails", "stale",
         "The folder already contains .git metadata but is not a valid Git worktree: ", true, true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(spelled_out(c.folder));
        const std::filesystem::path folder = home / "work" / c.folder;
        std::filesystem::create_directories(folder);
        write_file(mode, c.mode);
        auto failed = client.wait_for(client.send("initialize_git_repo", local(c.folder)));
        ASSERT_EQ(failed["ok"], false) << failed.dump();
        const std::string error = failed["error"];
        if (c.prefix) {
            EXPECT_EQ(error.substr(0, c.error.size()), c.error);
        } else {
            EXPECT_EQ(error, c.error);
        }
        EXPECT_EQ(std::filesystem::exists(folder / ".git"), c.git_stays);

        if (c.retry_creates) {
            write_file(mode, "pass");
            auto retried = client.wait_for(client.send("initialize_git_repo", local(c.folder)));
            EXPECT_EQ(retried["value"], nlohmann::json({{"initialized", true}})) << retried.dump();
        }
    }
    // Only the two initialisations that succeeded are recorded.
    auto catalog = client.wait_for(client.send("load_project_catalog"));
    ASSERT_EQ(catalog["ok"], true) << catalog.dump();
    EXPECT_EQ(catalog["value"]["activity"].size(), 2u) << catalog.dump();
    EXPECT_EQ(client.finish(), 0);
}

}  // namespace
}  // namespace vantorel
