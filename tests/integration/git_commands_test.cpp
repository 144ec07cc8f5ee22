// initialize_git_repo and inspect_project_changes end to end through vantorel-ipc, on real
// folders with the real git.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vantorel
