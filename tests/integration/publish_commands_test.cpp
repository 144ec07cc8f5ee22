// scan_publish end to end through vantorel-ipc, on real folders with the real git. The planted
// tokens are assembled at run time and never printed: answers are checked with contains_none.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "git/default_gitignore.hpp"
#include "git/runner.hpp"
#include "platform/process.hpp"
#include "support/ipc_client.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"
#include "unit/secrets/fixture.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using testing::contains_none;
using testing::IpcClient;
using testing::read_file;
using testing::token;
using testing::write_file;

class ScanPublishCommand : public testing::ScanEnvironment {
protected:
    void SetUp() override {
        ScanEnvironment::SetUp();
        fs::create_directories(home_ / "data" / "com.tessary.vantorel");
        root_ = fs::canonical(work_.path()).string();
        write_file(home_ / "data" / "com.tessary.vantorel" / "workspace.json",
                   "{\"schemaVersion\":2,\"defaultRootId\":\"w\",\"roots\":[{\"id\":\"w\","
                   "\"label\":\"Work\",\"path\":\"" + root_ + "\"}]}");
    }

    static nlohmann::json local(const std::string& folder, const std::string& root = "w") {
        return {{"request", {{"rootId", root}, {"folder", folder}}}};
    }

    std::string root_;
};

TEST_F(ScanPublishCommand, AnswersTheReportInItsKeyOrderWithoutTheSecrets) {
    const std::string ghp = token(std::string("gh") + "p_", 40);
    const std::string aws = std::string("AK") + "IA" + "QWERTYUIOPASDFGH";
    auto dir = repo("history");
    put(dir / "config.py", "TOKEN = '" + ghp + "'\n");
    put(dir / ".env", "AWS=" + aws + "\n");
    commit_all(dir, "add config\n\nkey " + aws + "\n");
    auto plain = project("plain");
    put(plain / "notes.txt", "password = \"" + token("", 12) + "\"\n");
    const std::vector<std::string> planted = {ghp, aws, token("", 12)};

    const fs::path errors = home_ / "driver-errors.txt";
    IpcClient client(home_.path(), errors);
    int history_id = client.send("scan_publish", local("history"));
    auto history = client.wait_for(history_id);
    const std::string raw = client.raw_answer(history_id);
    EXPECT_TRUE(contains_none(raw, planted));
    ASSERT_EQ(history["ok"], true);
    const std::string commit = git_line(dir, {"rev-parse", "HEAD"});
    const auto& value = history["value"];
    EXPECT_EQ(value["snapshot"], "commit:" + commit);
    EXPECT_EQ(value["historyScanned"], true);
    EXPECT_EQ(value["files"], 2);
    EXPECT_EQ(value["skipped"], 0);
    // The keys in the report's order, each finding's keys in theirs.
    const std::size_t files = raw.find("\"files\":");
    const std::size_t skipped = raw.find("\"skipped\":");
    const std::size_t skipped_files = raw.find("\"skippedFiles\":");
    const std::size_t scanned = raw.find("\"historyScanned\":");
    const std::size_t findings = raw.find("\"findings\":");
    const std::size_t snapshot = raw.find("\"snapshot\":");
    EXPECT_TRUE(files < skipped && skipped < skipped_files && skipped_files < scanned &&
                scanned < findings && findings < snapshot);
    EXPECT_NE(raw.find("{\"file\":\".env\",\"line\":null,\"rule\":\"Environment file appears in "
                       "Git history\",\"match\":\"[filename redacted]\",\"severity\":\"critical\","
                       "\"where\":\"history\",\"canOverride\":true}"),
              std::string::npos);
    std::set<std::string> rules;
    for (const auto& finding : value["findings"]) {
        rules.insert(finding["file"].get<std::string>() + " | " + finding["rule"].get<std::string>());
    }
    const std::string message = "commit " + commit.substr(0, 12) + " message";
    EXPECT_EQ(rules, (std::set<std::string>{".env | Environment file appears in Git history",
                                            ".env | AWS access key ID", "config.py | GitHub token",
                                            message + " | AWS access key ID"}));

    int plain_id = client.send("scan_publish", local("plain"));
    auto snapshot_answer = client.wait_for(plain_id);
    EXPECT_TRUE(contains_none(client.raw_answer(plain_id), planted));
    ASSERT_EQ(snapshot_answer["ok"], true);
    EXPECT_EQ(snapshot_answer["value"]["historyScanned"], false);
    ASSERT_EQ(snapshot_answer["value"]["findings"].size(), 1u);
    const auto& generic = snapshot_answer["value"]["findings"][0];
    EXPECT_EQ(generic["file"], "notes.txt");
    EXPECT_EQ(generic["line"], 1);
    EXPECT_EQ(generic["severity"], "warning");
    EXPECT_EQ(generic["match"], "[redacted: 25 characters]");
    EXPECT_FALSE(fs::exists(plain / ".git"));

    auto unknown = client.wait_for(client.send("scan_publish", local("history", "nope")));
    EXPECT_EQ(unknown["error"], "Unknown workspace root: nope");
    auto missing = client.wait_for(client.send("scan_publish", local("absent")));
    EXPECT_EQ(missing["error"], "No such local project folder: absent");
    auto bad = client.wait_for(client.send("scan_publish", local("..")));
    EXPECT_EQ(bad["error"], "Invalid folder name");
    EXPECT_EQ(client.finish(), 0);
    const std::string error_text = fs::exists(errors) ? read_file(errors) : std::string();
    EXPECT_TRUE(contains_none(error_text, planted));
    EXPECT_TRUE(tmp_is_empty());
}

// A pipe as the user's own Git configuration holds every Git run in open() until a writer comes;
// none comes here. Killed, the core takes such a Git with it.
TEST_F(ScanPublishCommand, AGitWaitingOnAPipeEndsWithTheKilledCore) {
    put(project("waiting") / "a.txt", "a\n");
    fs::remove(home_ / ".gitconfig");
    ASSERT_EQ(::mkfifo((home_ / ".gitconfig").c_str(), 0600), 0);
    IpcClient client(home_.path());
    client.send("scan_publish", local("waiting"));
    // The Git that waits is one still there a moment after it was seen: the scan may run quick
    // Git steps before it.
    const auto git = testing::tree_once_running(client.pid(), "git");
    ASSERT_FALSE(git.empty()) << "no waiting Git of the core was seen";
    ::kill(client.pid(), SIGKILL);
    EXPECT_TRUE(testing::all_end_eventually(git));
}

// A user's clean filter runs below the scan's git add; killed with the core, it goes too.
TEST_F(ScanPublishCommand, AKilledCoreTakesTheScansCleanFilterWithIt) {
    put(project("filtered") / "a.txt", "a\n");
    put(project("filtered") / ".gitattributes", "* filter=slow\n");
    write_file(home_ / ".gitconfig", read_file(home_ / ".gitconfig") +
                                         "[filter \"slow\"]\n\tclean = sleep 40 && cat\n");
    IpcClient client(home_.path());
    client.send("scan_publish", local("filtered"));
    const auto tree = testing::tree_once_running(client.pid(), "sleep 40");
    ASSERT_FALSE(tree.empty()) << "no lasting clean filter below the core";
    ::kill(client.pid(), SIGKILL);
    // A second or two; the bound leaves room for a loaded machine.
    EXPECT_TRUE(testing::all_end_eventually(tree, std::chrono::seconds(5)));
}

TEST_F(ScanPublishCommand, ARefusalIsTheCommandsError) {
    auto dir = repo("hooked");
    put(dir / "f.txt", "f\n");
    commit_all(dir);
    git(dir, {"config", "core.hooksPath", ".githooks"});
    auto answer = testing::call_once(home_.path(), "scan_publish", local("hooked"));
    EXPECT_EQ(answer["error"],
              "Automatic publishing is disabled because this repository configures executable or "
              "redirecting Git settings: core.hookspath");
}

// A linked worktree leaves the repository without worktree-scoped configuration unless the
// extension is on; where it is on, a setting there is refused like one in the local file.
TEST_F(ScanPublishCommand, ALinkedWorktreeIsReviewedAndItsWorktreeSettingsAreSeen) {
    struct Case {
        const char* folder;
        std::optional<std::string> extension;  // extensions.worktreeConfig as written
        std::string error;                     // empty: the history is reviewed
    };
    const std::string refused =
        "Automatic publishing is disabled because this repository configures executable or "
        "redirecting Git settings: core.hookspath";
    const std::vector<Case> cases = {
        {"plain", std::nullopt, ""},
        {"off", "false", ""},
        {"on", "true", refused},
        {"yes", "yes", refused},
    };
    IpcClient client(home_.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        auto dir = repo(c.folder);
        put(dir / "f.txt", "f\n");
        commit_all(dir);
        git(dir, {"worktree", "add", "-q", (home_ / (std::string("linked-") + c.folder)).string()});
        if (c.extension) git(dir, {"config", "extensions.worktreeConfig", *c.extension});
        // Git reads this file only under the extension.
        write_file(dir / ".git" / "config.worktree", "[core]\n\thooksPath = .githooks\n");
        auto answer = client.wait_for(client.send("scan_publish", local(c.folder)));
        if (c.error.empty()) {
            ASSERT_EQ(answer["ok"], true) << answer.dump();
            EXPECT_EQ(answer["value"]["historyScanned"], true);
            EXPECT_EQ(answer["value"]["snapshot"], "commit:" + git_line(dir, {"rev-parse", "HEAD"}));
        } else {
            EXPECT_EQ(answer["error"], c.error);
        }
    }
    EXPECT_EQ(client.finish(), 0);
    EXPECT_TRUE(tmp_is_empty());
}

TEST_F(ScanPublishCommand, AFileForceStagedPastAnIgnoreRuleIsScannedBeforeTheFirstCommit) {
    const std::string ghp = token(std::string("gh") + "p_", 40);
    auto dir = repo("forced");
    put(dir / ".gitignore", "*.log\n");
    put(dir / "keys.log", "TOKEN=" + ghp + "\n");
    put(dir / "other.log", "TOKEN=" + ghp + "\n");
    git(dir, {"add", "-f", "keys.log"});
    IpcClient client(home_.path());
    int id = client.send("scan_publish", local("forced"));
    auto answer = client.wait_for(id);
    EXPECT_TRUE(contains_none(client.raw_answer(id), {ghp}));
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    EXPECT_EQ(answer["value"]["historyScanned"], false);
    EXPECT_EQ(answer["value"]["files"], 2);  // .gitignore and keys.log; other.log stays ignored
    ASSERT_EQ(answer["value"]["findings"].size(), 1u);
    EXPECT_EQ(answer["value"]["findings"][0]["file"], "keys.log");
    EXPECT_EQ(answer["value"]["findings"][0]["rule"], "GitHub token");
    EXPECT_EQ(answer["value"]["findings"][0]["line"], 1);
    EXPECT_EQ(client.finish(), 0);
    EXPECT_TRUE(tmp_is_empty());
}

// An unborn repository whose one file is a skip-worktree entry is reviewed as its index holds it.
TEST_F(ScanPublishCommand, AnUnbornRepositoryOfSkipWorktreeEntriesOnlyIsReviewed) {
    auto dir = project("r");
    git(dir, {"init", "-q", "-b", "main"});
    put(dir / "f.txt", "clean\n");
    git(dir, {"add", "f.txt"});
    git(dir, {"update-index", "--skip-worktree", "f.txt"});
    auto answer = testing::call_once(home_.path(), "scan_publish", local("r"));
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    EXPECT_EQ(answer["value"]["historyScanned"], false);
    EXPECT_EQ(answer["value"]["files"], 2);  // f.txt and the generated .gitignore
    EXPECT_EQ(answer["value"]["findings"], nlohmann::json::array());
    EXPECT_TRUE(tmp_is_empty());
    // The tree that the publish stages from this folder (its objects went with the scan's
    // temporary folder, so it is staged again here).
    put(dir / ".gitignore", std::string(DEFAULT_GITIGNORE));
    git(dir, {"-c", "core.autocrlf=false", "add", "-A"});
    const std::string tree = git_line(dir, {"write-tree"});
    EXPECT_EQ(answer["value"]["snapshot"], "tree:" + tree);
    EXPECT_EQ(git(dir, {"ls-tree", "--name-only", tree}), ".gitignore\nf.txt\n");
}

}  // namespace
}  // namespace vantorel
