// Workspace watching end to end through vantorel-ipc: real file changes below the roots of
// workspace.json become "local-fs-changed" events; saving the settings restarts watching with the
// next generation; a full scan brings back the watch of a root that was missing.
#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "support/ipc_client.hpp"
#include "support/temp_dir.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using testing::IpcClient;
using testing::put_file;
using testing::TempDir;
using testing::write_file;
using namespace std::chrono_literals;

// True if one of the changes in the payload names this root and folder. Changes are batched, so
// others in the same event are ignored.
bool names(const nlohmann::json& payload, const std::string& root_id, const std::string& folder) {
    for (const auto& change : payload["changes"]) {
        if (change["rootId"] == root_id && change["folder"] == folder) return true;
    }
    return false;
}

// Events arrive between answers: keep the driver talking until a matching event shows up or the
// generous deadline (which only bounds a broken run) passes.
std::optional<nlohmann::json> wait_for_event(IpcClient& client,
                                             const std::function<bool(const nlohmann::json&)>& match,
                                             std::size_t from = 0) {
    // The limit is checked after the events have been searched, so those that came in during the
    // last wait are still looked at before giving up.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (true) {
        // The list holds all events since the client started, so an index such as from stays valid
        // while it grows. Callers pass the size taken just before their change, which keeps an
        // older matching event from being accepted.
        auto events = client.events();
        for (std::size_t i = from; i < events.size(); ++i) {
            if (events[i]["event"] == "local-fs-changed" && match(events[i]["payload"])) {
                return events[i]["payload"];
            }
        }
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(100ms);
        client.wait_for(client.send("load_workspace_settings"));
    }
}

// Holds one root that exists and the path of one that does not. A test writes the settings file
// first and starts its client afterwards, because the client reads the roots at start-up.
class Watching : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(home / "data" / "com.tessary.vantorel");
        fs::create_directories(home / "work" / "app");
        work = fs::canonical(home / "work").string();
        // canonical() fails on a path that does not exist, and this folder must not exist yet, so
        // the parent is resolved and the name appended.
        late = (fs::canonical(home.path()) / "late").string();
    }

    // Serves both as the content of workspace.json and as the argument of the save command, so
    // both describe the same roots.
    nlohmann::json settings(bool with_late) const {
        auto roots = nlohmann::json::array({{{"id", "w"}, {"label", "Work"}, {"path", work}}});
        if (with_late) roots.push_back({{"id", "l"}, {"label", "Late"}, {"path", late}});
        return {{"schemaVersion", 2}, {"defaultRootId", "w"}, {"roots", roots}};
    }

    void write_settings(bool with_late) {
        write_file(home / "data" / "com.tessary.vantorel" / "workspace.json",
                   settings(with_late).dump());
    }

    TempDir home;
    std::string work;
    std::string late;
};

// Follows the generation number through one client: 1 at the start, 3 after two saves, and still 3
// when the root disappears.
TEST_F(Watching, ChangesBelowARootBecomeBatchedEventsOfTheCurrentGeneration) {
    write_settings(false);
    IpcClient client(home.path());
    ASSERT_EQ(client.wait_for(client.send("load_workspace_settings"))["ok"], true);

    put_file(home / "work/app/docs/notes.txt", "hello");
    // Lies below the same project folder as the file before it, and the expected batch names app
    // just once. A change deep in the tree is reported by the first folder below the root.
    put_file(home / "work/app/node_modules/dep/index.js", "ignored");
    auto first = wait_for_event(client, [](const auto& p) { return names(p, "w", "app"); });
    ASSERT_TRUE(first.has_value()) << nlohmann::json(client.events()).dump();
    EXPECT_EQ(*first, nlohmann::json::parse(
                          R"({"generation":1,"changes":[{"rootId":"w","folder":"app"}],"fullRescan":false})"));

    // Two saves of the settings: watching restarts twice, the newest watcher reports.
    for (int i = 0; i < 2; ++i) {
        auto saved = client.wait_for(client.send("save_workspace_settings", {{"settings", settings(false)}}));
        ASSERT_EQ(saved["ok"], true) << saved.dump();
    }
    // Taken after the saves, so that only events caused by the next file can match. SetUp() made
    // no lib folder, so this is also a project that appears while the watcher runs.
    auto before = client.events().size();
    put_file(home / "work/lib/main.c", "int x;\n");
    auto third = wait_for_event(client, [](const auto& p) { return names(p, "w", "lib"); }, before);
    ASSERT_TRUE(third.has_value()) << nlohmann::json(client.events()).dump();
    EXPECT_EQ((*third)["generation"], 3);
    EXPECT_EQ((*third)["fullRescan"], false);

    // Deleting the root itself can only be answered by a full scan.
    before = client.events().size();
    fs::remove_all(home / "work");
    auto rescan = wait_for_event(client, [](const auto& p) { return p["fullRescan"] == true; }, before);
    ASSERT_TRUE(rescan.has_value()) << nlohmann::json(client.events()).dump();
    // Losing the root is reported by the running watcher; it does not start a new generation.
    EXPECT_EQ((*rescan)["generation"], 3);
    // Exit status 0 shows that the program also shuts down normally with its only root gone.
    EXPECT_EQ(client.finish(), 0);
}

// The second root is configured but absent when the client starts, so nothing can watch it then.
// It is created afterwards, and the scan has to pick it up.
TEST_F(Watching, AFullScanWatchesARootThatWasMissingAtStartUp) {
    write_settings(true);
    IpcClient client(home.path());
    ASSERT_EQ(client.wait_for(client.send("load_workspace_settings"))["ok"], true);

    fs::create_directories(fs::path(late) / "proj");
    auto scan = client.wait_for(client.send("scan_builds"));
    ASSERT_EQ(scan["ok"], true) << scan.dump();
    // An empty error list confirms that the scan found the late root, so a missing event below
    // would be the watcher's doing.
    ASSERT_EQ(scan["value"]["rootErrors"], nlohmann::json::array()) << scan.dump();

    // Counted after the scan, so that the creation of the folder itself cannot satisfy the wait.
    auto before = client.events().size();
    put_file(fs::path(late) / "proj/file.txt", "x");
    auto seen = wait_for_event(client, [](const auto& p) { return names(p, "l", "proj"); }, before);
    ASSERT_TRUE(seen.has_value()) << nlohmann::json(client.events()).dump();
    // The watch was added to the running generation; only saving the settings moves the number.
    EXPECT_EQ((*seen)["generation"], 1);
    EXPECT_EQ(client.finish(), 0);
}

}  // namespace
}  // namespace vantorel
