// Folders that differ only in letter case ("App" and "app") are two folders on Linux: each has its
// own link, protection, discovery record and configuration override, through every command that
// keys, matches or removes one, in a full scan and in a delta alike; and two workspace roots whose
// paths differ only in case are two roots.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_programs.hpp"
#include "support/ipc_client.hpp"
#include "support/temp_dir.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::IpcClient;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

class CaseSiblings : public ::testing::Test {
protected:
    void SetUp() override {
        // The Trash is the freedesktop one under the temporary data folder, reached without a bus.
        env.emplace_back("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
        env.emplace_back("XDG_RUNTIME_DIR", std::nullopt);
        fs::create_directories(data);
        work = fs::canonical(home.path()) / "work";
        fs::create_directories(work / "App");
        fs::create_directories(work / "app");
        write_file(data / "workspace.json",
                   "{\"schemaVersion\":2,\"defaultRootId\":\"w\",\"roots\":[{\"id\":\"w\","
                   "\"label\":\"Work\",\"path\":\"" + work.string() + "\"}]}");
    }

    static json local(const std::string& folder) { return {{"rootId", "w"}, {"folder", folder}}; }
    static json call(IpcClient& client, const std::string& command,
                     const json& args = json::object()) {
        return client.wait_for(client.send(command, args));
    }
    static json request(const json& body) { return {{"request", body}}; }

    // The folders of a list of catalog records, in stored order.
    static std::vector<std::string> folders_of(const json& records) {
        std::vector<std::string> out;
        for (const json& record : records) out.push_back(record["local"]["folder"]);
        return out;
    }
    // A discovery record's time and source, or null for no record.
    static json dated(const json& record) {
        if (!record.is_object()) return nullptr;
        return {record["discoveredAt"], record["source"]};
    }
    // The record of exactly this folder, or null.
    static json record_of(const json& records, const std::string& folder) {
        for (const json& record : records) {
            if (record["local"]["folder"] == folder) return record;
        }
        return nullptr;
    }

    TempDir home;
    fs::path data = home.path() / "data" / "com.tessary.vantorel";
    fs::path work;
    std::list<ScopedEnv> env;
};

TEST_F(CaseSiblings, EachSiblingKeepsItsOwnProtectionUpToTheTrash) {
    IpcClient client(home.path());
    auto protect = [&](const std::string& folder, bool on, const std::string& reason) {
        return call(client, "set_project_protection",
                    request({{"local", local(folder)}, {"isProtected", on}, {"reason", reason}}));
    };
    struct Step {
        const char* name;
        std::function<json()> change;
        std::vector<std::string> protected_folders;
        std::vector<std::string> reasons;
    };
    const Step steps[] = {
        {"protect app", [&] { return protect("app", true, "keep lowercase"); }, {"app"},
         {"keep lowercase"}},
        {"protect App", [&] { return protect("App", true, "keep upper"); }, {"app", "App"},
         {"keep lowercase", "keep upper"}},
        {"protect App again", [&] { return protect("App", true, "keep upper still"); },
         {"app", "App"}, {"keep lowercase", "keep upper still"}},
        {"release App", [&] { return protect("App", false, ""); }, {"app"}, {"keep lowercase"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        auto answer = step.change();
        ASSERT_EQ(answer["ok"], true) << answer.dump();
        const json& protections = answer["value"]["protections"];
        EXPECT_EQ(folders_of(protections), step.protected_folders);
        std::vector<std::string> reasons;
        for (const json& protection : protections) reasons.push_back(protection["reason"]);
        EXPECT_EQ(reasons, step.reasons);
    }

    auto trash = [&](const std::string& folder) {
        return call(client, "trash_local_project", request(local(folder)));
    };
    EXPECT_EQ(trash("app")["error"], "This local project is protected: keep lowercase");
    EXPECT_TRUE(fs::is_directory(work / "app"));
    auto moved = trash("App");
    ASSERT_EQ(moved["ok"], true) << moved.dump();
    EXPECT_FALSE(fs::exists(work / "App"));
    EXPECT_TRUE(fs::is_directory(work / "app"));
    EXPECT_TRUE(fs::is_directory(home.path() / "data" / "Trash" / "files" / "App"));
    EXPECT_FALSE(fs::exists(home.path() / "data" / "Trash" / "files" / "app"));
    EXPECT_EQ(client.finish(), 0);

    // What was stored loads again as it was written.
    auto reloaded = testing::call_once(home.path(), "load_project_catalog");
    EXPECT_EQ(folders_of(reloaded["value"]["protections"]), std::vector<std::string>{"app"});
}

TEST_F(CaseSiblings, EachSiblingKeepsItsOwnLink) {
    IpcClient client(home.path());
    auto link = [&](const std::string& command, const std::string& folder, const json& repository) {
        return call(client, command,
                    request({{"owner", "octo"}, {"local", local(folder)}, {"repository", repository}}));
    };
    auto links_of = [](const json& answer) {
        std::map<std::string, json> out;
        for (const json& record : answer["value"]["links"]) {
            out[record["local"]["folder"]] = record["repository"];
        }
        return out;
    };
    struct Step {
        const char* name;
        std::function<json()> change;
        std::map<std::string, json> links;
    };
    const Step steps[] = {
        {"link App", [&] { return link("set_project_link", "App", "upper"); }, {{"App", "upper"}}},
        {"link app", [&] { return link("set_project_link", "app", "lower"); },
         {{"App", "upper"}, {"app", "lower"}}},
        {"unlink app", [&] { return link("set_project_link", "app", nullptr); },
         {{"App", "upper"}, {"app", nullptr}}},
        {"restore App", [&] { return link("clear_project_link", "App", nullptr); },
         {{"app", nullptr}}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        auto answer = step.change();
        ASSERT_EQ(answer["ok"], true) << answer.dump();
        EXPECT_EQ(links_of(answer), step.links);
    }
    // The repository rule is still GitHub's: one repository, whatever its case, has one folder.
    ASSERT_EQ(link("set_project_link", "App", "lower")["ok"], true);
    EXPECT_EQ(link("set_project_link", "app", "LOWER")["error"],
              "octo/LOWER is already linked to another local project");
    EXPECT_EQ(client.finish(), 0);
}

// After a first full scan has recorded both siblings and both have their configuration switched
// off, one of them is deleted or renamed, and the next scan is full or a delta naming the folders
// that changed. The other sibling keeps its discovery time and its override; a renamed sibling
// takes both along; the two scans leave the survivors the same.
TEST_F(CaseSiblings, DeletingOrRenamingOneSiblingLeavesTheOtherAloneInBothScans) {
    struct Case {
        std::string name;
        std::string changed;  // the sibling deleted or renamed
        std::string renamed;  // its new name, or empty for a deletion
    };
    const std::vector<Case> cases = {
        {"delete App", "App", ""},
        {"delete app", "app", ""},
        {"rename App", "App", "App-moved"},
        {"rename app", "app", "app-moved"},
    };
    struct Outcome {
        std::vector<std::string> overrides;
        std::map<std::string, json> survivors;  // folder -> discovery record
    };
    std::map<std::string, Outcome> by_mode[2];
    for (const Case& c : cases) {
        for (const bool delta : {false, true}) {
            SCOPED_TRACE(c.name + (delta ? " in a delta" : " in a full scan"));
            TempDir run_home;
            const fs::path run_data = run_home.path() / "data" / "com.tessary.vantorel";
            const fs::path root = fs::canonical(run_home.path()) / "work";
            fs::create_directories(run_data);
            fs::create_directories(root / "App");
            fs::create_directories(root / "app");
            write_file(run_data / "workspace.json",
                       "{\"schemaVersion\":2,\"defaultRootId\":\"w\",\"roots\":[{\"id\":\"w\","
                       "\"label\":\"Work\",\"path\":\"" + root.string() + "\"}]}");
            IpcClient client(run_home.path());
            auto first = call(client, "scan_builds");
            ASSERT_EQ(first["ok"], true) << first.dump();
            for (const std::string folder : {"App", "app"}) {
                auto off = call(client, "set_project_config_enabled",
                                request({{"local", local(folder)}, {"enabled", false}}));
                ASSERT_EQ(off["ok"], true) << off.dump();
            }
            const json before = call(client, "load_project_catalog")["value"];
            EXPECT_EQ(folders_of(before["discoveries"]), (std::vector<std::string>{"App", "app"}))
                << before.dump();
            ASSERT_EQ(folders_of(before["projectConfigOverrides"]),
                      (std::vector<std::string>{"App", "app"}));
            // What the first scan showed each folder.
            std::map<std::string, json> shown;
            for (const std::string folder : {"App", "app"}) {
                const json& entry = testing::entry_named(first["value"]["entries"], folder);
                shown[folder] = {entry["discoveredAt"], entry["discoverySource"]};
                EXPECT_EQ(dated(record_of(before["discoveries"], folder)), shown[folder]);
            }
            // The next scan's time is then a later one than the first scan's.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));

            const std::string survivor = c.changed == "App" ? "app" : "App";
            if (c.renamed.empty()) {
                fs::remove_all(root / c.changed);
            } else {
                fs::rename(root / c.changed, root / c.renamed);
            }
            json changes = json::array({local(c.changed)});
            if (!c.renamed.empty()) changes.push_back(local(c.renamed));
            auto scan = delta ? call(client, "scan_local_delta", request({{"changes", changes}}))
                              : call(client, "scan_builds");
            ASSERT_EQ(scan["ok"], true) << scan.dump();
            const json after = call(client, "load_project_catalog")["value"];

            Outcome outcome;
            outcome.overrides = folders_of(after["projectConfigOverrides"]);
            std::vector<std::string> expected_overrides{survivor};
            if (!c.renamed.empty()) expected_overrides.push_back(c.renamed);
            std::sort(outcome.overrides.begin(), outcome.overrides.end());
            std::sort(expected_overrides.begin(), expected_overrides.end());
            EXPECT_EQ(outcome.overrides, expected_overrides) << after.dump();

            // The survivor keeps the time and source it was shown; a renamed sibling's record
            // moves to its new name, time and all.
            const json kept = record_of(after["discoveries"], survivor);
            EXPECT_EQ(kept, record_of(before["discoveries"], survivor)) << after.dump();
            EXPECT_EQ(dated(kept), shown[survivor]) << after.dump();
            outcome.survivors[survivor] = kept;
            if (!c.renamed.empty()) {
                const json moved = record_of(after["discoveries"], c.renamed);
                EXPECT_EQ(dated(moved), shown[c.changed])
                    << after.dump();
                const json old = record_of(before["discoveries"], c.changed);
                EXPECT_TRUE(moved.is_object() && old.is_object() &&
                            moved["folderIdentity"] == old["folderIdentity"])
                    << after.dump();
                EXPECT_EQ(record_of(after["discoveries"], c.changed), nullptr);
                outcome.survivors[c.renamed] = moved;
            }
            // What the page is shown for the survivor in a full scan is its own record.
            if (!delta) {
                const json& entry = testing::entry_named(scan["value"]["entries"], survivor);
                EXPECT_EQ(json({entry["discoveredAt"], entry["discoverySource"]}), shown[survivor]);
            }
            // A full scan after the first finds nothing more to change for the survivors.
            auto settled = call(client, "scan_builds");
            ASSERT_EQ(settled["ok"], true) << settled.dump();
            const json last = call(client, "load_project_catalog")["value"];
            EXPECT_EQ(record_of(last["discoveries"], survivor), kept);
            EXPECT_EQ(last["projectConfigOverrides"], after["projectConfigOverrides"]);
            EXPECT_EQ(client.finish(), 0);
            by_mode[delta ? 1 : 0][c.name] = std::move(outcome);
        }
    }
    // The full scan and the delta agree on what the remaining folders carry; only the record of a
    // deleted folder differs (a full scan keeps it for the folder's return, a delta drops it).
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome& full = by_mode[0][c.name];
        const Outcome& delta = by_mode[1][c.name];
        EXPECT_EQ(full.overrides, delta.overrides);
        ASSERT_EQ(full.survivors.size(), delta.survivors.size());
        for (const auto& [folder, record] : full.survivors) {
            // Times differ from one run to the next; the sources and identities may not.
            ASSERT_TRUE(delta.survivors.contains(folder)) << folder;
            EXPECT_EQ(dated(record)[1], dated(delta.survivors.at(folder))[1]) << folder;
        }
    }
}

// Two roots whose paths differ only in letter case are two folders, so both may be configured.
TEST_F(CaseSiblings, RootsWhosePathsDifferOnlyInCaseAreTwoRoots) {
    IpcClient client(home.path());
    json settings = {{"schemaVersion", 2},
                     {"defaultRootId", "upper"},
                     {"roots",
                      {{{"id", "upper"}, {"label", "Upper"}, {"path", (work / "App").string()}},
                       {{"id", "lower"}, {"label", "Lower"}, {"path", (work / "app").string()}}}}};
    auto saved = call(client, "save_workspace_settings", {{"settings", settings}});
    ASSERT_EQ(saved["ok"], true) << saved.dump();
    ASSERT_EQ(saved["value"]["roots"].size(), 2u);
    EXPECT_EQ(saved["value"]["roots"][0]["path"], (work / "App").string());
    EXPECT_EQ(saved["value"]["roots"][1]["path"], (work / "app").string());
    // The same path twice is still one root given twice.
    settings["roots"][1]["path"] = (work / "App").string();
    EXPECT_EQ(call(client, "save_workspace_settings", {{"settings", settings}})["error"],
              "Duplicate workspace root path " + (work / "App").string());
    EXPECT_EQ(client.finish(), 0);
}

}  // namespace
}  // namespace vantorel
