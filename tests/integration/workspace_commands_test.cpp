// scan_builds, scan_local_delta, workspace_revision, save_workspace_settings,
// read_local_readme_html and resolve_project_path end to end through vantorel-ipc, on real roots
// holding real repositories (a bare remote, clones, a linked worktree), plain folders and dirty
// trees.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "git/runner.hpp"
#include "support/fake_programs.hpp"
#include "support/ipc_client.hpp"
#include "support/temp_dir.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::entry_named;
using testing::IpcClient;
using testing::TempDir;
using testing::write_file;

// Gives each test a home folder of its own with two workspace folders and the helpers to fill
// them. Settings must be written before an IpcClient starts, and finish() must come before a test
// reads the stored files as final.
class WorkspaceCommands : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("HOME", home.path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home.path() / "xdg").c_str(), 1);
        // Git needs a name and an address to commit, and with HOME moved it no longer finds the
        // ones of the user running the tests.
        write_file(home.path() / ".gitconfig",
                   "[user]\n\tname = Fixture\n\temail = fixture@example.com\n");
        fs::create_directories(data);
        // Links in the temporary path are resolved once here, so that paths in answers can be
        // compared as plain text.
        base = fs::canonical(home.path());
        work = base / "work";
        side = base / "side";
        fs::create_directories(work);
        fs::create_directories(side);
    }

    // Takes id, label and path for each root and writes the file directly, without the save
    // command's checks.
    void write_settings(const std::vector<std::array<std::string, 3>>& roots) {
        json list = json::array();
        for (const auto& [id, label, path] : roots) {
            list.push_back({{"id", id}, {"label", label}, {"path", path}});
        }
        // The first root becomes the default; with no roots the default is null.
        json settings = {{"schemaVersion", 2}, {"defaultRootId", roots.empty() ? json(nullptr) : json(roots[0][0])},
                         {"roots", list}};
        write_file(data / "workspace.json", settings.dump());
    }

    // Runs git through the program's own runner. A failure is recorded against the test, which
    // then carries on, so look at the first message when several appear.
    static void git(const fs::path& folder, std::initializer_list<std::string_view> args) {
        auto run = git_output(folder, args, "fixture");
        if (!run) ADD_FAILURE() << run.error().message;
    }

    // Commits one file whose content is its own name, so different files differ in content. Only
    // that file is added; anything else untracked in the folder stays so.
    static void commit(const fs::path& folder, const std::string& file) {
        fs::create_directories((folder / file).parent_path());
        write_file(folder / file, file + "\n");
        git(folder, {"add", "--", file});
        git(folder, {"commit", "-q", "-m", file});
    }

    // work/: app (a clone two ahead and one behind its bare remote), app-wt (a linked worktree of
    // app), dirty (a repository with an untracked file), notes (no Git, a README); side/: Beta.
    void build_workspace() {
        fs::path remote = base / "remote.git";
        fs::create_directories(remote);
        git(remote, {"init", "-q", "--bare", "-b", "main"});
        fs::path app = work / "app";
        fs::create_directories(app);
        git(app, {"init", "-q", "-b", "main"});
        commit(app, "src/main.rs");
        // The origin address is there to be reported and is never contacted here. Pushes and
        // fetches go to the second remote, called local.
        git(app, {"remote", "add", "origin", "https://github.com/owner/app.git"});
        git(app, {"remote", "add", "local", remote.string()});
        // With -u the branch follows local/main, so the upstream and the remote shown for the
        // project come from different remotes.
        git(app, {"push", "-q", "-u", "local", "main"});
        fs::path other = base / "other-clone";
        git(base, {"clone", "-q", remote.string(), other.string()});
        // This commit reaches the bare remote without app knowing it and becomes the one that app
        // is behind.
        commit(other, "elsewhere.txt");
        git(other, {"push", "-q", "origin", "main"});
        commit(app, "src/two.rs");
        commit(app, "src/three.rs");
        // Git counts ahead and behind against its stored copy of the remote branch, which moves
        // only on a fetch. Without this line app would be two ahead and none behind.
        git(app, {"fetch", "-q", "local"});
        // Placed in the workspace folder so that the scan lists it. A linked worktree has a .git
        // file instead of a .git folder, so it covers the other way a project can be a repository.
        git(app, {"worktree", "add", "-q", "-b", "feature", (work / "app-wt").string()});
        fs::create_directories(work / "dirty");
        git(work / "dirty", {"init", "-q", "-b", "main"});
        commit(work / "dirty", "tracked.py");
        write_file(work / "dirty" / "untracked.py", "x = 1\n");
        fs::create_directories(work / "notes");
        write_file(work / "notes" / "README.md", "# Notes\n\n| a | b |\n|---|---|\n| 1 | 2 |\n");
        fs::create_directories(side / "Beta");
        // Left without a commit on purpose: the branch has a name but points to nothing yet, which
        // the scan reports as unborn.
        git(side / "Beta", {"init", "-q", "-b", "main"});
    }

    static json call(IpcClient& client, const std::string& command, const json& args = json::object()) {
        return client.wait_for(client.send(command, args));
    }

    // Keeps the order of the entries, so comparing the result with a list checks the sorting as
    // well.
    static std::vector<std::string> names(const json& entries) {
        std::vector<std::string> out;
        for (const auto& entry : entries) {
            out.push_back(entry["rootId"].get<std::string>() + "/" + entry["folder"].get<std::string>());
        }
        return out;
    }

    TempDir home;
    // Computed from home when the fixture is built, so home has to stay declared before it.
    fs::path data = home.path() / "data" / "com.tessary.vantorel";
    fs::path base, work, side;
};

// One scan covers each kind of project in build_workspace() together with a root that is missing;
// a second scan then shows that looking again changes nothing.
TEST_F(WorkspaceCommands, FullScanOfSeveralRootsIsSortedStampedAndTracked) {
    build_workspace();
    fs::path gone = base / "gone";
    write_settings({{"w", "Work", work.string()}, {"s", "Side", side.string()},
                    {"g", "Gone", gone.string()}});
    IpcClient client(home.path());
    auto scan = call(client, "scan_builds");
    ASSERT_EQ(scan["ok"], true) << scan.dump();
    const json& value = scan["value"];
    // Roots come in the order of the settings, w before s, and names are sorted within each root.
    EXPECT_EQ(names(value["entries"]),
              (std::vector<std::string>{"w/app", "w/app-wt", "w/dirty", "w/notes", "s/Beta"}));
    EXPECT_EQ(value["roots"].size(), 3u);
    // A missing root does not fail the scan. It is still counted among the three roots and gets an
    // error entry of its own.
    ASSERT_EQ(value["rootErrors"].size(), 1u);
    EXPECT_EQ(value["rootErrors"][0]["rootId"], "g");
    EXPECT_EQ(value["rootErrors"][0]["label"], "Gone");
    EXPECT_TRUE(value["rootErrors"][0]["message"].is_string());
    EXPECT_EQ(value["catalogChanged"], true);

    auto revision = call(client, "workspace_revision");
    ASSERT_EQ(revision["ok"], true) << revision.dump();
    EXPECT_EQ(revision["value"], value["revision"]);

    const json& app = entry_named(value["entries"], "app");
    EXPECT_EQ(app["isGit"], true);
    // Origin is chosen as the project's remote although the branch follows the one called local.
    EXPECT_EQ(app["remote"], "https://github.com/owner/app.git");
    EXPECT_EQ(app["remotes"].size(), 2u);
    EXPECT_EQ(app["gitHealth"]["branch"], "main");
    EXPECT_EQ(app["gitHealth"]["upstream"], "local/main");
    // Two commits made in app after its push, against the single one pushed from the other clone.
    EXPECT_EQ(app["gitHealth"]["ahead"], 2);
    EXPECT_EQ(app["gitHealth"]["behind"], 1);
    EXPECT_EQ(app["gitHealth"]["dirty"], false);
    EXPECT_TRUE(app["gitHealth"]["error"].is_null());
    EXPECT_EQ(app["language"], "Rust");
    EXPECT_EQ(app["directoryIdentity"].get<std::string>().size(), 64u);
    // The first full scan with a healthy root dates folders by their creation.
    EXPECT_TRUE(app["discoveredAt"].is_number()) << app.dump();
    EXPECT_TRUE(app["discoverySource"] == "folder-created" || app["discoverySource"] == "first-seen");

    const json& worktree = entry_named(value["entries"], "app-wt");
    EXPECT_EQ(worktree["isGit"], true);
    EXPECT_EQ(worktree["gitHealth"]["branch"], "feature");
    EXPECT_EQ(entry_named(value["entries"], "dirty")["gitHealth"]["dirty"], true);
    const json& notes = entry_named(value["entries"], "notes");
    EXPECT_EQ(notes["isGit"], false);
    // Null says that there is no Git health to speak of, unlike a health object that carries an
    // error.
    EXPECT_TRUE(notes["gitHealth"].is_null());
    EXPECT_EQ(notes["hasReadme"], true);
    EXPECT_EQ(entry_named(value["entries"], "Beta")["rootLabel"], "Side");
    EXPECT_EQ(entry_named(value["entries"], "Beta")["gitHealth"]["unborn"], true);

    // A second scan of the unchanged workspace leaves the catalog alone and keeps the dates.
    auto again = call(client, "scan_builds");
    ASSERT_EQ(again["ok"], true) << again.dump();
    EXPECT_EQ(again["value"]["catalogChanged"], false);
    EXPECT_EQ(again["value"]["revision"], value["revision"]);
    EXPECT_EQ(entry_named(again["value"]["entries"], "app")["discoveredAt"], app["discoveredAt"]);
    auto catalog = call(client, "load_project_catalog");
    // Four projects in one root and one in the other; the missing root adds no record.
    EXPECT_EQ(catalog["value"]["discoveries"].size(), 5u) << catalog.dump();
    EXPECT_EQ(client.finish(), 0);
}

TEST_F(WorkspaceCommands, AFolderNameThatIsNotUtf8IsListedWithAReplacementCharacter) {
    // The byte e9 is an accented e in Latin-1 but starts an incomplete sequence in UTF-8. The
    // README holds it too, so both the name and the content have to get through the scan.
    fs::create_directories(work / "caf\xe9");
    write_file(work / "caf\xe9" / "README.md", "# Caf\xe9\n");
    fs::create_directories(work / "plain");
    write_settings({{"w", "Work", work.string()}});
    IpcClient client(home.path());
    auto scan = call(client, "scan_builds");
    ASSERT_EQ(scan["ok"], true) << scan.dump();
    // The single bad byte becomes the three bytes ef bf bd, which are U+FFFD in UTF-8, and the
    // answer remains valid JSON.
    EXPECT_EQ(names(scan["value"]["entries"]), (std::vector<std::string>{"w/caf\xef\xbf\xbd", "w/plain"}));
    EXPECT_EQ(client.finish(), 0);
}

// Makes one change of each kind after a full scan and names them all in one delta request, then
// checks that a bad request is refused with its reason.
TEST_F(WorkspaceCommands, DeltaScanReportsAddedRemovedAndChangedFolders) {
    build_workspace();
    write_settings({{"w", "Work", work.string()}});
    IpcClient client(home.path());
    ASSERT_EQ(call(client, "scan_builds")["ok"], true);

    fs::create_directories(work / "added");
    fs::remove_all(work / "notes");
    // This file was the only thing that made the repository dirty, so its state turns clean.
    fs::remove(work / "dirty" / "untracked.py");
    // The folder dirty is named twice, as a batch of events may do, and must come back once.
    auto delta = call(client, "scan_local_delta",
                      {{"request",
                        {{"changes",
                          {{{"rootId", "w"}, {"folder", "added"}},
                           {{"rootId", "w"}, {"folder", "notes"}},
                           {{"rootId", "w"}, {"folder", "dirty"}},
                           {{"rootId", "w"}, {"folder", "dirty"}}}}}}});
    ASSERT_EQ(delta["ok"], true) << delta.dump();
    const json& value = delta["value"];
    EXPECT_EQ(names(value["upserts"]), (std::vector<std::string>{"w/added", "w/dirty"}));
    EXPECT_EQ(value["upserts"][1]["gitHealth"]["dirty"], false);
    // A folder that no longer exists is reported as removed instead of failing the request.
    EXPECT_EQ(value["removed"], json::parse(R"([{"rootId":"w","folder":"notes"}])"));
    EXPECT_EQ(value["catalogChanged"], true);
    // A folder that turns up after the first full scan is dated by when it was noticed, not by its
    // creation.
    EXPECT_EQ(value["upserts"][0]["discoverySource"], "first-seen");

    auto catalog = call(client, "load_project_catalog");
    std::vector<std::string> tracked;
    for (const auto& discovery : catalog["value"]["discoveries"]) {
        tracked.push_back(discovery["local"]["folder"].get<std::string>());
    }
    // The delta updates the catalog as well: added is in, notes is out, and the folders it did not
    // name keep their records.
    EXPECT_EQ(tracked, (std::vector<std::string>{"added", "app", "app-wt", "dirty"}));

    auto unknown = call(client, "scan_local_delta",
                        {{"request", {{"changes", {{{"rootId", "x"}, {"folder", "a"}}}}}}});
    EXPECT_EQ(unknown["error"], "Unknown workspace root: x");
    auto bad = call(client, "scan_local_delta",
                    {{"request", {{"changes", {{{"rootId", "w"}, {"folder", "a/b"}}}}}}});
    // A folder is one name directly below its root, so a name with a slash is refused before it
    // can be used as a path.
    EXPECT_EQ(bad["error"], "Invalid folder name");
    auto missing = call(client, "scan_local_delta");
    EXPECT_EQ(missing["error"], "command scan_local_delta missing required key request");
    EXPECT_EQ(client.finish(), 0);
}

// Names that are ordinary on Linux however they would read elsewhere: a backslash, a letter and a
// colon, a colon inside. Each is one project of its own, listed by both scans and kept in a catalog
// that loads again.
TEST_F(WorkspaceCommands, FolderNamesLegalOnLinuxAreScannedAndKeptInTheCatalog) {
    // In the full scan's order (lower-cased names, byte by byte).
    const std::vector<std::string> folders{"app", "D:data", "end\\", "my\\stuff", "notes:2024", "x:"};
    for (const std::string& folder : folders) fs::create_directories(work / folder);
    git(work / "my\\stuff", {"init", "-q", "-b", "main"});
    write_settings({{"w", "Work", work.string()}});

    // Carries the dates from the first client over to the second, to show that the stored values
    // survive a restart.
    std::map<std::string, json> first_seen;
    {
        // Lives in its own block so that this process has ended before the next one opens the same
        // catalog.
        IpcClient client(home.path());
        auto scan = call(client, "scan_builds");
        ASSERT_EQ(scan["ok"], true) << scan.dump();
        std::vector<std::string> expected;
        for (const std::string& folder : folders) expected.push_back("w/" + folder);
        EXPECT_EQ(names(scan["value"]["entries"]), expected);
        EXPECT_EQ(scan["value"]["catalogChanged"], true);
        for (const std::string& folder : folders) {
            const json& entry = entry_named(scan["value"]["entries"], folder);
            EXPECT_TRUE(entry["discoveredAt"].is_number()) << folder;
            first_seen[folder] = entry["discoveredAt"];
            // Asks about a folder that has not changed. The delta must find the record the full
            // scan made, since a name split or altered at its backslash or colon would get a new
            // date or count as removed.
            auto delta = call(client, "scan_local_delta",
                              {{"request", {{"changes", {{{"rootId", "w"}, {"folder", folder}}}}}}});
            ASSERT_EQ(delta["ok"], true) << folder << ": " << delta.dump();
            EXPECT_EQ(names(delta["value"]["upserts"]), std::vector<std::string>{"w/" + folder});
            EXPECT_EQ(delta["value"]["removed"], json::array()) << folder;
            EXPECT_EQ(delta["value"]["upserts"][0]["discoveredAt"], first_seen[folder]) << folder;
            EXPECT_EQ(delta["value"]["upserts"][0]["discoverySource"],
                      entry["discoverySource"]) << folder;
        }
        EXPECT_EQ(entry_named(scan["value"]["entries"], "my\\stuff")["isGit"], true);
        EXPECT_EQ(client.finish(), 0);
    }

    // A fresh start loads the stored catalog as it is: no recovery, every record still there.
    IpcClient client(home.path());
    auto catalog = call(client, "load_project_catalog");
    ASSERT_EQ(catalog["ok"], true) << catalog.dump();
    std::vector<std::string> tracked;
    for (const auto& discovery : catalog["value"]["discoveries"]) {
        tracked.push_back(discovery["local"]["folder"].get<std::string>());
        EXPECT_EQ(discovery["discoveredAt"], first_seen[tracked.back()]) << tracked.back();
    }
    // The stored records come back in the same order as the scan's entries.
    EXPECT_EQ(tracked, folders);
    EXPECT_EQ(catalog["value"]["activity"], json::array());
    for (const auto& file : fs::directory_iterator(data)) {
        // A file of this name would mean that the stored catalog had been refused and set aside.
        EXPECT_FALSE(file.path().filename().string().starts_with("catalog.invalid-"))
            << file.path();
    }
    auto again = call(client, "scan_builds");
    ASSERT_EQ(again["ok"], true) << again.dump();
    EXPECT_EQ(again["value"]["catalogChanged"], false);
    EXPECT_EQ(client.finish(), 0);
}

// "Newer" and "newer" are two folders, each with its own discovery record; each shows its own
// record's values, in the full scan and in a delta naming either.
TEST_F(WorkspaceCommands, CaseOnlySiblingsEachCarryTheirOwnDiscoveryRecord) {
    // Two folders whose names differ only in case, which needs a file system that tells them
    // apart. The file system must treat them as two directories for the rest to hold.
    fs::create_directories(work / "Newer");
    fs::create_directories(work / "newer");
    write_settings({{"w", "Work", work.string()}});
    IpcClient client(home.path());
    auto scan = call(client, "scan_builds");
    ASSERT_EQ(scan["ok"], true) << scan.dump();
    const json& entries = scan["value"]["entries"];
    ASSERT_EQ(entries.size(), 2u) << scan.dump();

    auto catalog = call(client, "load_project_catalog");
    const json records = catalog["value"]["discoveries"];
    ASSERT_EQ(records.size(), 2u) << catalog.dump();
    for (std::size_t i = 0; i < records.size(); ++i) {
        const json& record = records[i];
        const std::string folder = record["local"]["folder"];
        // Both names are equal once lower-cased, so their bytes decide: 'N' (0x4e) sorts before
        // 'n' (0x6e).
        EXPECT_EQ(folder, i == 0 ? "Newer" : "newer");
        ASSERT_TRUE(record["discoveredAt"].is_number()) << record.dump();
        // With exactly two records, 1 - i is the index of the other one. Their identities must
        // differ, or one folder could take over the other's record.
        EXPECT_NE(record["folderIdentity"], records[1 - i]["folderIdentity"]);
        const json& entry = entry_named(entries, folder);
        EXPECT_EQ(entry["discoveredAt"], record["discoveredAt"]) << folder;
        EXPECT_EQ(entry["discoverySource"], record["source"]) << folder;
        auto delta = call(client, "scan_local_delta",
                          {{"request", {{"changes", {{{"rootId", "w"}, {"folder", folder}}}}}}});
        ASSERT_EQ(delta["ok"], true) << delta.dump();
        ASSERT_EQ(delta["value"]["upserts"].size(), 1u) << delta.dump();
        EXPECT_EQ(delta["value"]["upserts"][0]["folder"], folder);
        EXPECT_EQ(delta["value"]["upserts"][0]["discoveredAt"], record["discoveredAt"]) << folder;
        EXPECT_EQ(delta["value"]["upserts"][0]["discoverySource"], record["source"]) << folder;
        // Asking for one sibling must not rewrite the record of the other, so the catalog counts
        // as unchanged each time.
        EXPECT_EQ(delta["value"]["catalogChanged"], false) << folder;
    }
    auto rescan = call(client, "scan_builds");
    EXPECT_EQ(rescan["value"]["catalogChanged"], false);
    // Whole records are compared, so a change in any field after the deltas and the second scan
    // would show.
    EXPECT_EQ(call(client, "load_project_catalog")["value"]["discoveries"], records);
    EXPECT_EQ(client.finish(), 0);
}

// A folder whose name is not UTF-8 shows under the U+FFFD spelling of a folder really named so.
// While both are there, every full scan sees two folders under one name: the name's discovery
// record and its switched-off configuration stay as the lone folder left them, the catalog is not
// rewritten, and once the other folder is gone the lone one is still switched off.
TEST_F(WorkspaceCommands, TwoFoldersUnderOneNameLeaveThatNamesRecordAndOverrideAlone) {
    // The name really spelled with U+FFFD. The next one ends in the byte ff, which is never valid
    // in UTF-8, and is displayed with the same spelling.
    const std::string shown = "ov\xEF\xBF\xBD";
    const std::string invalid = "ov\xFF";
    fs::create_directories(work / shown);
    write_file(work / shown / ".vantorel.yaml", "schemaVersion: 3\ncommands: []\n");
    write_settings({{"w", "Work", work.string()}});
    const json local = {{"rootId", "w"}, {"folder", shown}};
    IpcClient client(home.path());
    auto scan = [&] {
        auto answer = call(client, "scan_builds");
        EXPECT_EQ(answer["ok"], true) << answer.dump();
        return answer["value"];
    };
    const json first = scan();
    // Stores an override under the shared name while only one folder has it, so there is something
    // for the second folder to disturb.
    auto off = call(client, "set_project_config_enabled", {{"request", {{"local", local}, {"enabled", false}}}});
    ASSERT_EQ(off["ok"], true) << off.dump();
    const json before = call(client, "load_project_catalog")["value"];
    ASSERT_EQ(before["discoveries"].size(), 1u) << before.dump();
    ASSERT_EQ(before["projectConfigOverrides"].size(), 1u) << before.dump();
    const json& record = before["discoveries"][0];
    const fs::path stored = data / "catalog.json";
    // Bytes and inode are both kept: a catalog written again with equal content would pass the
    // first comparison and fail the second if it was saved as a new file.
    const std::string stored_bytes = testing::read_file(stored);
    const auto stored_inode = testing::inode_of(stored);
    // A reset would date the record at a later scan's time.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    fs::create_directories(work / invalid);
    // The second round repeats the scan in the state the first one left, in case the first only
    // prepared a change.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const json both = scan();
        EXPECT_EQ(both["catalogChanged"], false) << both.dump();
        std::vector<json> rows;
        for (const json& entry : both["entries"]) {
            if (entry["folder"] == shown) rows.push_back(entry);
        }
        ASSERT_EQ(rows.size(), 2u) << both.dump();
        // The folder the record was made for shows its time; the newcomer has none yet.
        for (const json& row : rows) {
            // Both rows carry the same folder name, so the identity of the directory is the only
            // thing that tells which of them the record belongs to.
            const bool recorded = row["directoryIdentity"] == record["folderIdentity"];
            EXPECT_EQ(row["discoveredAt"], recorded ? record["discoveredAt"] : json(nullptr)) << row.dump();
            EXPECT_EQ(row["discoverySource"], recorded ? record["source"] : json(nullptr)) << row.dump();
        }
        EXPECT_EQ(testing::read_file(stored), stored_bytes);
        EXPECT_EQ(testing::inode_of(stored), stored_inode) << "catalog.json was rewritten";
    }
    // Which of the two to rename, in the refusal of a request that names the shared name.
    EXPECT_EQ(call(client, "set_project_config_enabled", {{"request", {{"local", local}, {"enabled", true}}}})["error"],
              "Two folders of workspace root " + work.string() + " show as " + shown +
                  ": rename a folder whose name is not valid UTF-8 and try again");

    // With the name belonging to one folder again, its old record and override must apply as if
    // the other had never been there.
    fs::remove_all(work / invalid);
    const json alone = scan();
    EXPECT_EQ(alone["catalogChanged"], false) << alone.dump();
    EXPECT_EQ(entry_named(alone["entries"], shown)["discoveredAt"], entry_named(first["entries"], shown)["discoveredAt"]);
    const json after = call(client, "load_project_catalog")["value"];
    EXPECT_EQ(after["discoveries"], before["discoveries"]) << after.dump();
    // Still present, so the configuration that was switched off has not come back on by itself.
    EXPECT_EQ(after["projectConfigOverrides"], before["projectConfigOverrides"]) << after.dump();
    EXPECT_EQ(testing::read_file(stored), stored_bytes);
    EXPECT_EQ(client.finish(), 0);
}

// Ties the cheap revision poll to the full scan: the value has to move for a change that a scan
// would show, and must stay for one it would not.
TEST_F(WorkspaceCommands, RevisionMovesExactlyWhenAScanWouldShowSomethingNew) {
    build_workspace();
    write_settings({{"w", "Work", work.string()}});
    struct Case {
        const char* name;
        std::function<void()> change;
        bool moves;
    };
    // The cases share one workspace and run in this order; the second removes the folder that the
    // first one makes.
    const Case cases[] = {
        {"new folder", [&] { fs::create_directories(work / "fresh"); }, true},
        {"removed folder", [&] { fs::remove_all(work / "fresh"); }, true},
        {"commit", [&] { commit(work / "dirty", "more.py"); }, true},
        {"untracked file", [&] { write_file(work / "app" / "scratch.txt", "x\n"); }, true},
        {"configuration file", [&] { write_file(work / "notes" / ".vantorel.yaml", "schemaVersion: 1\n"); }, true},
        {"icon", [&] {
             fs::create_directories(work / "app" / "public");
             write_file(work / "app" / "public" / "icon.png", "\x89PNG\r\n");
         }, true},
        {"loose object only", [&] {
             // A file among Git's objects that no branch refers to alters neither the commit, the
             // status nor the listing, so the revision must not follow it.
             fs::create_directories(work / "app" / ".git" / "objects" / "ee");
             write_file(work / "app" / ".git" / "objects" / "ee" / "loose", "x");
         }, false},
    };
    IpcClient client(home.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto scan = call(client, "scan_builds");
        ASSERT_EQ(scan["ok"], true) << scan.dump();
        auto before = call(client, "workspace_revision");
        // Scan and poll must agree before the change, otherwise a later difference would prove
        // nothing.
        ASSERT_EQ(before["value"], scan["value"]["revision"]);
        c.change();
        auto after = call(client, "workspace_revision");
        ASSERT_EQ(after["ok"], true) << after.dump();
        EXPECT_EQ(after["value"] != before["value"], c.moves);
        // A scan now reports the revision the poll saw.
        auto rescan = call(client, "scan_builds");
        // Also holds in the case that does not move: the poll and the next scan still give the
        // same value.
        EXPECT_EQ(rescan["value"]["revision"], after["value"]);
    }
    EXPECT_EQ(client.finish(), 0);
}

TEST_F(WorkspaceCommands, ReadmeRendersWithinTheTwoMebibyteLimit) {
    fs::create_directories(work / "notes");
    fs::create_directories(work / "exact");
    fs::create_directories(work / "large");
    fs::create_directories(work / "none");
    write_file(work / "notes" / "README.md", "# Notes\n\n- [x] done\n\n~~old~~\n");
    // Two mebibytes are 2 * 1024 * 1024 = 2097152 bytes. This size is still accepted; the folder
    // large has one byte more and is refused.
    std::string exact(2'097'152, 'a');
    write_file(work / "exact" / "README.md", exact);
    write_file(work / "large" / "README.md", exact + "a");
    write_settings({{"w", "Work", work.string()}});
    IpcClient client(home.path());
    auto local = [](const std::string& folder, const std::string& root = "w") {
        return json{{"request", {{"rootId", root}, {"folder", folder}}}};
    };
    auto notes = call(client, "read_local_readme_html", local("notes"));
    ASSERT_EQ(notes["ok"], true) << notes.dump();
    const std::string html = notes["value"];
    EXPECT_NE(html.find("<h1>Notes</h1>"), std::string::npos) << html;
    EXPECT_NE(html.find("checkbox"), std::string::npos) << html;
    EXPECT_NE(html.find("<del>old</del>"), std::string::npos) << html;
    auto at_limit = call(client, "read_local_readme_html", local("exact"));
    // Only the start of the answer is printed on failure, since the whole is over 2 MiB.
    ASSERT_EQ(at_limit["ok"], true) << at_limit.dump().substr(0, 200);
    // The limit applies to the README as stored. The rendered text is longer because tags are
    // added, and it must not be measured against the same limit.
    EXPECT_GT(at_limit["value"].get<std::string>().size(), 2'097'152u);
    EXPECT_EQ(call(client, "read_local_readme_html", local("large"))["error"],
              "The local README exceeds the 2 MiB display limit");
    auto none = call(client, "read_local_readme_html", local("none"));
    ASSERT_EQ(none["ok"], true);
    // A project without a README is no error: the value is null, unlike an unknown root or folder,
    // which are refused below.
    EXPECT_TRUE(none["value"].is_null());
    EXPECT_EQ(call(client, "read_local_readme_html", local("notes", "zz"))["error"],
              "Unknown workspace root: zz");
    EXPECT_EQ(call(client, "read_local_readme_html", local("missing"))["error"],
              "No such local project folder: missing");
    EXPECT_EQ(client.finish(), 0);
}

// Compares the complete output, so it shows both what is passed through and what is altered.
TEST_F(WorkspaceCommands, ReadmeKeepsItsHtmlForThePageToSanitise) {
    fs::create_directories(work / "logo");
    const std::string html_block =
        "<p align=\"center\">\n"
        "  <picture><source srcset=\"logo-dark.png\"><img src=\"logo.png\" width=\"96\"></picture>\n"
        "</p>\n";
    // The blank lines inside details matter: in Markdown they end the HTML block, so the line
    // between them is rendered as Markdown and *make* becomes emphasis.
    write_file(work / "logo" / "README.md",
               html_block +
                   "\n<details>\n<summary>Install</summary>\n\nRun *make*.\n\n</details>\n\n"
                   "Status <a href=\"https://ci.example/b\"><img src=\"badge.svg\"></a> and "
                   "[a script](javascript:alert(1)).\n");
    write_settings({{"w", "Work", work.string()}});
    IpcClient client(home.path());
    auto readme = call(client, "read_local_readme_html",
                       json{{"request", {{"rootId", "w"}, {"folder", "logo"}}}});
    ASSERT_EQ(readme["ok"], true) << readme.dump();
    // The raw HTML comes out as written, image sources included, while the javascript: address of
    // the Markdown link is emptied and its text kept.
    EXPECT_EQ(readme["value"],
              html_block +
                  "<details>\n<summary>Install</summary>\n<p>Run <em>make</em>.</p>\n</details>\n"
                  "<p>Status <a href=\"https://ci.example/b\"><img src=\"badge.svg\"></a> and "
                  "<a href=\"\">a script</a>.</p>\n");
    EXPECT_EQ(client.finish(), 0);
}

// Covers the one good answer and then each way a folder can be refused, down to a request without
// its argument.
TEST_F(WorkspaceCommands, ResolvesProjectPaths) {
    fs::create_directories(work / "app");
    fs::create_directories(work / ".hidden");
    write_settings({{"w", "Work", work.string()}});
    IpcClient client(home.path());
    auto local = [](const std::string& folder, const std::string& root = "w") {
        return json{{"request", {{"rootId", root}, {"folder", folder}}}};
    };
    auto path = call(client, "resolve_project_path", local("app"));
    ASSERT_EQ(path["ok"], true) << path.dump();
    EXPECT_EQ(path["value"], (work / "app").string());
    EXPECT_EQ(call(client, "resolve_project_path", local("app", "nope"))["error"],
              "Unknown workspace root: nope");
    // As a path this would lead back to the root itself, which exists. It is refused as a name all
    // the same, not looked up.
    EXPECT_EQ(call(client, "resolve_project_path", local("../work"))["error"], "Invalid folder name");
    EXPECT_EQ(call(client, "resolve_project_path", local("missing"))["error"],
              "No such local project folder: missing");
    // The hidden folder does exist, so this refusal is not about a missing directory.
    EXPECT_FALSE(call(client, "resolve_project_path", local(".hidden"))["ok"]);
    EXPECT_EQ(call(client, "resolve_project_path", json::object())["error"],
              "command resolve_project_path missing required key request");
    EXPECT_EQ(client.finish(), 0);
}

// The client starts with one root and is given another in its place; the next scan must use the
// new one without a restart.
TEST_F(WorkspaceCommands, SavedSettingsAreStoredAndScannedNext) {
    fs::create_directories(work / "app");
    fs::create_directories(side / "lib");
    write_settings({{"w", "Work", work.string()}});
    IpcClient client(home.path());
    json settings = {{"schemaVersion", 2}, {"defaultRootId", "s"},
                     {"roots", {{{"id", "s"}, {"label", " Side "}, {"path", side.string()}}}}};
    auto saved = call(client, "save_workspace_settings", {{"settings", settings}});
    ASSERT_EQ(saved["ok"], true) << saved.dump();
    // Spaces around a label are trimmed on saving, and the answer shows the stored form, not the
    // one sent.
    EXPECT_EQ(saved["value"]["roots"][0]["label"], "Side");
    auto loaded = call(client, "load_workspace_settings");
    EXPECT_EQ(loaded["value"]["roots"], saved["value"]["roots"]);
    auto scan = call(client, "scan_builds");
    // Only the new root is listed, so the old one with its app folder is gone from the running
    // program too.
    EXPECT_EQ(names(scan["value"]["entries"]), (std::vector<std::string>{"s/lib"}));
    auto missing = call(client, "save_workspace_settings");
    EXPECT_EQ(missing["error"], "command save_workspace_settings missing required key settings");
    EXPECT_EQ(client.finish(), 0);
    // Read after the client has ended, to see what a later start would find.
    auto stored = json::parse(testing::read_file(data / "workspace.json"));
    EXPECT_EQ(stored["roots"][0]["id"], "s");
}

// The roots whose portfolio keys are settled live beside the settings on this machine: a mark
// names only configured roots, is written only when it changes, leaves with its root, and a
// marks file that cannot be read is an error for both commands, never an empty list nor
// overwritten.
TEST_F(WorkspaceCommands, SettledRootsAreKeptForConfiguredRootsOnly) {
    write_settings({{"w", "Work", work.string()}, {"s", "Side", side.string()}});
    fs::path marks = data / "workspace-moved-keys.json";
    IpcClient client(home.path());
    // For calls that are expected to succeed: it records a failure together with the command's
    // name and returns the value alone.
    auto value = [&](const std::string& command, const json& args = json::object()) {
        auto answer = call(client, command, args);
        EXPECT_EQ(answer["ok"], true) << command << ": " << answer.dump();
        return answer["value"];
    };
    EXPECT_EQ(value("load_moved_key_roots"), json::array());
    EXPECT_FALSE(fs::exists(marks)) << "a load writes nothing";

    // The id gone is not in the settings, so it is dropped without an error.
    EXPECT_EQ(value("mark_moved_key_roots", {{"rootIds", {"s", "gone"}}}), json({"s"}));
    // Marks add up over calls and come back in the order of the settings, w before s, although s
    // was marked first.
    EXPECT_EQ(value("mark_moved_key_roots", {{"rootIds", {"w"}}}), json({"w", "s"}));
    EXPECT_EQ(json::parse(testing::read_file(marks)), json({{"schemaVersion", 1}, {"roots", {"w", "s"}}}));
    auto written = fs::last_write_time(marks);
    struct stat before {};
    ASSERT_EQ(::stat(marks.c_str(), &before), 0);
    EXPECT_EQ(value("mark_moved_key_roots", {{"rootIds", {"s"}}}), json({"w", "s"}));
    struct stat after {};
    ASSERT_EQ(::stat(marks.c_str(), &after), 0);
    // The inode would reveal a file replaced by an equal one, the time below a file written over
    // in place.
    EXPECT_EQ(before.st_ino, after.st_ino) << "a mark that changes nothing writes nothing";
    EXPECT_EQ(fs::last_write_time(marks), written);

    // Removes root w and adds n with the very same path. Marks go by id, so n does not inherit the
    // one that w had.
    json settings = {{"schemaVersion", 2}, {"defaultRootId", "s"},
                     {"roots", {{{"id", "s"}, {"label", "Side"}, {"path", side.string()}},
                                {{"id", "n"}, {"label", "New"}, {"path", work.string()}}}}};
    ASSERT_EQ(call(client, "save_workspace_settings", {{"settings", settings}})["ok"], true);
    EXPECT_EQ(value("load_moved_key_roots"), json({"s"})) << "a removed root takes its mark";
    // An empty list marks nothing and still answers with the marks that hold, so w must be missing
    // here as well as in the file.
    EXPECT_EQ(value("mark_moved_key_roots", {{"rootIds", json::array()}}), json({"s"}));
    EXPECT_EQ(json::parse(testing::read_file(marks))["roots"], json({"s"}));

    json many = json::array();
    // Makes 33 ids, one more than a request may name.
    for (int i = 0; i < 33; ++i) many.push_back("r" + std::to_string(i));
    for (const auto& [args, error] : std::vector<std::pair<json, std::string>>{
             {json::object(), "command mark_moved_key_roots missing required key rootIds"},
             {{{"rootIds", many}}, "invalid args `rootIds` for command `mark_moved_key_roots`: more than 32 root ids"},
         }) {
        EXPECT_EQ(call(client, "mark_moved_key_roots", args)["error"], error) << args.dump();
    }

    for (const auto& [content, error] : std::vector<std::pair<std::string, std::string>>{
             {"{\"schemaVersion\": 1, \"roots\": [\"s\"", "Could not parse the settled workspace roots: "},
             {"{\"schemaVersion\": 7, \"roots\": []}", "Unsupported settled workspace roots schema version 7; expected 1"},
         }) {
        write_file(marks, content);
        // Load is given the ids as well and does not need them; the same arguments serve both
        // commands.
        for (const char* command : {"load_moved_key_roots", "mark_moved_key_roots"}) {
            auto answer = call(client, command, {{"rootIds", {"n"}}});
            EXPECT_EQ(answer["ok"], false) << command << " " << content;
            // rfind(error, 0) can match only at position 0, so this tests for a prefix. The
            // parser's own words may follow it.
            EXPECT_EQ(answer["error"].get<std::string>().rfind(error, 0), 0u) << answer.dump();
        }
        EXPECT_EQ(testing::read_file(marks), content) << "an unreadable marks file is never replaced";
    }
    EXPECT_EQ(client.finish(), 0);
}

// "wsp " and "wsp" are two folders on Linux: a root whose path ends in a space is stored, loaded,
// scanned and acted on as exactly that folder, never as its sibling of the shorter name.
TEST_F(WorkspaceCommands, ARootWhosePathEndsInASpaceIsThatFolderAndNotItsSibling) {
    // The Trash is the freedesktop one under the temporary data folder, reached without a bus.
    testing::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    // A session bus can also be found through the runtime folder, so removing the bus address
    // alone would not be enough.
    testing::ScopedEnv no_runtime("XDG_RUNTIME_DIR", std::nullopt);
    const fs::path spaced = base / "wsp ";
    const fs::path sibling = base / "wsp";
    // Both roots get plain2 and junk, so an action that reached the wrong one would succeed and is
    // noticed only by looking in both places. The folders own and other, made below, tell the two
    // listings apart.
    for (const fs::path& root : {spaced, sibling}) {
        fs::create_directories(root / "plain2");
        fs::create_directories(root / "junk");
    }
    fs::create_directories(spaced / "own");
    fs::create_directories(sibling / "other");
    const json roots = {{{"id", "t"}, {"label", " Trailing "}, {"path", spaced.string()}}};
    // The label loses its outer spaces, whereas the path keeps the one at its end.
    const json stored_roots = {{{"id", "t"}, {"label", "Trailing"}, {"path", spaced.string()}}};

    // A stored workspace.json naming the folder loads as that folder.
    write_settings({{"t", "Trailing", spaced.string()}});
    {
        IpcClient client(home.path());
        auto loaded = call(client, "load_workspace_settings");
        ASSERT_EQ(loaded["ok"], true) << loaded.dump();
        EXPECT_EQ(loaded["value"]["roots"], stored_roots);
        EXPECT_EQ(loaded["value"]["warning"], nullptr);
        EXPECT_EQ(client.finish(), 0);
    }

    // Saved from the page, it is stored byte for byte and loads back the same at the next start.
    write_settings({});
    {
        // The settings were emptied just before, so the root found from here on can come only from
        // this save.
        IpcClient client(home.path());
        auto saved = call(client, "save_workspace_settings",
                          {{"settings", {{"schemaVersion", 2}, {"defaultRootId", "t"}, {"roots", roots}}}});
        ASSERT_EQ(saved["ok"], true) << saved.dump();
        EXPECT_EQ(saved["value"]["roots"], stored_roots);
        EXPECT_EQ(client.finish(), 0);
    }
    // Looks at the file itself, since a path trimmed in storage might otherwise be hidden by how
    // it is loaded.
    EXPECT_EQ(json::parse(testing::read_file(data / "workspace.json"))["roots"], stored_roots);

    IpcClient client(home.path());
    auto loaded = call(client, "load_workspace_settings");
    EXPECT_EQ(loaded["value"]["roots"], stored_roots) << loaded.dump();
    auto scan = call(client, "scan_builds");
    ASSERT_EQ(scan["ok"], true) << scan.dump();
    // Own is listed and other is not, which identifies the folder that was scanned.
    EXPECT_EQ(names(scan["value"]["entries"]), (std::vector<std::string>{"t/junk", "t/own", "t/plain2"}));
    EXPECT_EQ(scan["value"]["roots"][0]["path"], spaced.string());
    EXPECT_EQ(scan["value"]["rootErrors"], json::array());

    auto local = [](const std::string& folder) { return json{{"request", {{"rootId", "t"}, {"folder", folder}}}}; };
    auto initialized = call(client, "initialize_git_repo", local("plain2"));
    ASSERT_EQ(initialized["ok"], true) << initialized.dump();
    EXPECT_TRUE(fs::is_directory(spaced / "plain2" / ".git"));
    // The sibling has a plain2 too; a repository there would mean that the space was lost on the
    // way.
    EXPECT_FALSE(fs::exists(sibling / "plain2" / ".git"));

    auto trashed = call(client, "trash_local_project", local("junk"));
    ASSERT_EQ(trashed["ok"], true) << trashed.dump();
    EXPECT_FALSE(fs::exists(spaced / "junk"));
    // The folder of the same name in the sibling must survive the move to the Trash.
    EXPECT_TRUE(fs::is_directory(sibling / "junk"));
    EXPECT_TRUE(fs::is_directory(home.path() / "data" / "Trash" / "files" / "junk"));
    EXPECT_EQ(client.finish(), 0);
}

// Two paths that differ only in a final space are two roots, and a path that does not exist is
// refused under exactly the name given.
TEST_F(WorkspaceCommands, RootPathsAreComparedAndRefusedByTheirExactBytes) {
    const fs::path r = base / "r";
    const fs::path solo = base / "solo";
    fs::create_directories(r);
    fs::create_directories(base / "r ");
    fs::create_directories(base / "beside");
    auto root = [](const std::string& id, const std::string& label, const fs::path& path) {
        return json{{"id", id}, {"label", label}, {"path", path.string()}};
    };
    auto settings = [](const json& roots) {
        // The first root is also the default, so the list passed in must not be empty.
        return json{{"settings", {{"schemaVersion", 2}, {"defaultRootId", roots[0]["id"]}, {"roots", roots}}}};
    };
    IpcClient client(home.path());
    const json two = {root("r", "R", r), root("r-space", "R space", base / "r ")};
    auto saved = call(client, "save_workspace_settings", settings(two));
    ASSERT_EQ(saved["ok"], true) << saved.dump();
    EXPECT_EQ(saved["value"]["roots"], two);

    // A folder that does not exist is refused by its exact name, whether or not a folder of the
    // name without the space does.
    const struct {
        const char* name;
        fs::path missing;
    } missing[] = {{"no sibling", base / "solo "}, {"beside a sibling", base / "beside "}};
    for (const auto& c : missing) {
        // json::array() makes a list of one root explicit, so that the braces cannot be taken for
        // the root object itself.
        auto refused = call(client, "save_workspace_settings", settings(json::array({root("m", "Missing", c.missing)})));
        // The space stays in front of the colon, so the message shows the very name that was
        // looked up.
        EXPECT_EQ(refused["error"], "Could not resolve workspace root Missing at " + c.missing.string() +
                                        ": No such file or directory (os error 2)")
            << c.name;
    }
    // A refused save must not create a folder, neither the named one nor its shorter neighbour.
    EXPECT_FALSE(fs::exists(solo));
    // Both refused saves leave the earlier two roots in force.
    EXPECT_EQ(call(client, "load_workspace_settings")["value"]["roots"], two);
    EXPECT_EQ(client.finish(), 0);
}

// Opened, a root path holding a NUL ends at the NUL and leads to the folder named by the bytes
// before it. The page cannot save one; a stored file holding one keeps its bytes and its settings,
// and the root is refused wherever it is resolved, never scanned or acted on as that other folder.
TEST_F(WorkspaceCommands, ARootPathHoldingANulNeverReachesTheFolderBeforeIt) {
    const fs::path cut = base / "x";
    fs::create_directories(cut / "proj");
    fs::create_directories(work / "app");
    // The length is given because a string made from a plain character pointer would end at the
    // NUL. The path is that of x, then a NUL, then y; a system call would read it as x alone.
    const std::string nul_path = cut.string() + std::string("\0y", 2);
    auto root = [](const std::string& id, const std::string& label, const std::string& path) {
        return json{{"id", id}, {"label", label}, {"path", path}};
    };
    auto settings = [](const json& roots) {
        return json{{"settings", {{"schemaVersion", 2}, {"defaultRootId", "w"}, {"roots", roots}}}};
    };
    const json saved_roots = {root("w", "Work", work.string())};

    write_settings({{"w", "Work", work.string()}});
    const std::string stored = testing::read_file(data / "workspace.json");
    {
        IpcClient client(home.path());
        const struct {
            const char* name;
            // The first case adds a root, the second changes the path of one already stored, so a
            // check made only for new ids would let the second through. Both expect the same
            // message, as the label is trimmed first.
            json roots;
        } saves[] = {
            {"a new root", {root("w", "Work", work.string()), root("n", " Nul ", nul_path)}},
            {"a root whose path changed", {root("w", "Nul", work.string() + std::string("\0", 1))}},
        };
        for (const auto& save : saves) {
            SCOPED_TRACE(save.name);
            EXPECT_EQ(call(client, "save_workspace_settings", settings(save.roots))["error"],
                      "Workspace root Nul must not contain a NUL character");
        }
        EXPECT_EQ(call(client, "load_workspace_settings")["value"]["roots"], saved_roots);
        EXPECT_EQ(client.finish(), 0);
    }
    // Neither refused save touched the file, and the missing backup below shows that no
    // replacement was begun.
    EXPECT_EQ(testing::read_file(data / "workspace.json"), stored);
    EXPECT_FALSE(fs::exists(data / "workspace.backup.json"));

    const json hand_roots = {root("w", "Work", work.string()), root("n", "Nul", nul_path)};
    // Written straight to the file, around the save command's check. JSON holds the NUL as an
    // escape, so the file itself is ordinary text and loads.
    write_file(data / "workspace.json",
               json{{"schemaVersion", 2}, {"defaultRootId", "w"}, {"roots", hand_roots}}.dump());
    const std::string hand_edited = testing::read_file(data / "workspace.json");
    const std::string refused = "Workspace Nul has a path holding a NUL character; reselect it in workspace settings";
    {
        IpcClient client(home.path());
        auto loaded = call(client, "load_workspace_settings");
        EXPECT_EQ(loaded["value"]["roots"], hand_roots) << loaded.dump();
        // The file is accepted as it is, without a warning; the bad root is reported where it is
        // used.
        EXPECT_EQ(loaded["value"]["warning"], nullptr);
        auto scan = call(client, "scan_builds");
        ASSERT_EQ(scan["ok"], true) << scan.dump();
        // The folder x has a proj in it, so its absence here shows that the shortened path was not
        // scanned. The good root beside it still is.
        EXPECT_EQ(names(scan["value"]["entries"]), (std::vector<std::string>{"w/app"}));
        EXPECT_EQ(scan["value"]["rootErrors"], json::array({{{"rootId", "n"}, {"label", "Nul"}, {"message", refused}}}));
        const json proj = {{"request", {{"rootId", "n"}, {"folder", "proj"}}}};
        EXPECT_EQ(call(client, "initialize_git_repo", proj)["error"], refused);
        EXPECT_EQ(call(client, "resolve_project_path", proj)["error"], refused);
        // The refusal has to come before git runs, because proj exists in the folder that the cut
        // path leads to.
        EXPECT_FALSE(fs::exists(cut / "proj" / ".git"));
        // Saving it back unchanged keeps it, like a root whose folder is away.
        auto kept = call(client, "save_workspace_settings", settings(hand_roots));
        // The same path was refused above as a new root and is kept here because it is already
        // stored. Otherwise one bad root would block every change to the others.
        EXPECT_EQ(kept["value"]["roots"], hand_roots) << kept.dump();
        EXPECT_EQ(client.finish(), 0);
    }
    // The successful save keeps the previous file as the backup, byte for byte.
    EXPECT_EQ(testing::read_file(data / "workspace.backup.json"), hand_edited);
    EXPECT_EQ(json::parse(testing::read_file(data / "workspace.json"))["roots"], hand_roots);
    // Holding a NUL in a path does not make the stored settings count as damaged.
    EXPECT_FALSE(fs::exists(data / "workspace.invalid.json"));
}

TEST_F(WorkspaceCommands, AFailedConfigurationListingIsWhatTheGitHealthReports) {
    // A git that stalls or floods the configuration listing (remotes and filter drivers) in the
    // folder so named and is the real git everywhere else.
    const fs::path bin = base / "bin";
    fs::create_directories(bin);
    // The script looks through its arguments for --get-regexp and misbehaves only in the two
    // folders named here. exec puts sleep or head in the shell's place, so stopping the process
    // stops the work itself. The 60 seconds and 200000 bytes lie well beyond the 3 seconds and
    // 65536 bytes in the expected messages. The real git is called by its full path, since a
    // search would find this script again.
    write_file(bin / "git",
               "#!/bin/sh\n"
               "for a in \"$@\"; do\n"
               "  if [ \"$a\" = --get-regexp ]; then\n"
               "    case \"$PWD\" in\n"
               "      */stalls) exec sleep 60 ;;\n"
               "      */floods) exec head -c 200000 /dev/zero ;;\n"
               "    esac\n"
               "  fi\n"
               "done\n"
               "exec /usr/bin/git \"$@\"\n");
    fs::permissions(bin / "git", fs::perms::owner_all);
    for (const char* name : {"stalls", "floods"}) {
        fs::create_directories(work / name);
        // The repositories are made before PATH changes, so the fixture's own commands do not go
        // through the script.
        git(work / name, {"init", "-q", "-b", "main"});
    }
    write_settings({{"w", "Work", work.string()}});
    // Set before the client starts so that it inherits the path, with the script's folder searched
    // first.
    testing::ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
    IpcClient client(home.path());
    auto scan = call(client, "scan_builds");
    ASSERT_EQ(scan["ok"], true) << scan.dump();
    const struct {
        const char* folder;
        const char* remote_error;
        std::string health_error;
    } cases[] = {
        {"stalls", "Inspecting configured Git remotes timed out",
         "Could not inspect local Git health: could not list the Git configuration: git exceeded "
         "the 3 second timeout"},
        {"floods", "Configured Git remotes exceed the inspection size limit",
         "Could not inspect local Git health: could not list the Git configuration: output "
         "exceeded the 65536-byte safety limit"},
    };
    // One failed listing shows up in two fields, each in its own words: the remotes could not be
    // read, and the health check could not start without the filter drivers.
    for (const auto& c : cases) {
        const json& entry = entry_named(scan["value"]["entries"], c.folder);
        EXPECT_EQ(entry["remoteError"], c.remote_error) << c.folder;
        // The list is empty, not partial: what arrived before the limit is not used.
        EXPECT_EQ(entry["remotes"], json::array()) << c.folder;
        // Without the filter drivers the status never ran: no branch is shown.
        EXPECT_EQ(entry["gitHealth"]["error"], c.health_error) << c.folder;
        EXPECT_EQ(entry["gitHealth"]["branch"], nullptr) << c.folder;
    }
    // A stalled and a flooding git leave the program able to answer and to end normally.
    EXPECT_EQ(client.finish(), 0);
}

}  // namespace
}  // namespace vantorel
