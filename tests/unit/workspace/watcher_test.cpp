// The workspace watcher: how a batch of notifications becomes the folders of one
// "local-fs-changed" event, and the running watcher on real folders with real file changes —
// batching, recovery of roots that come and go, draining on drop, the newest generation winning.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <sys/inotify.h>

#include <span>

#include <gtest/gtest.h>

#include "app/state.hpp"
#include "support/temp_dir.hpp"
#include "workspace/source_walk.hpp"
#include "workspace/watcher.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using platform::FsEventKind;
using platform::FsNotification;
using testing::TempDir;
using testing::write_file;
using namespace std::chrono_literals;

// Builds a notification by hand, so the folder mapping can be tested without a kernel queue. The
// default kind is one that counts as a change.
FsNotification event(std::vector<std::string> paths, FsEventKind kind = FsEventKind::modify) {
    FsNotification note;
    note.kind = kind;
    for (auto& path : paths) note.paths.emplace_back(std::move(path));
    return note;
}

FsNotification error_note(std::string text) {
    FsNotification note;
    note.is_error = true;
    note.error = std::move(text);
    return note;
}

// Keeps the paths beside the rescan flag, so a case can show that known changes are still listed
// when others were lost.
FsNotification rescan_note(std::vector<std::string> paths) {
    auto note = event(std::move(paths));
    note.rescan = true;
    return note;
}

using Changes = std::vector<LocalProjectRequest>;

// Each case passes one batch through collect_local_fs_changes and compares the resulting list
// exactly, so order and duplicates matter as well as content.
TEST(CollectLocalFsChanges, MapsPathsToTheProjectFoldersThatChanged) {
    // "/srv/a" is a textual prefix of "/srv/ab/", so matching by characters instead of path
    // components would assign the second root's files to the first. The trailing slash on "ab"
    // must make no difference.
    const std::vector<WorkspaceRoot> roots = {
        {"work", "Work", "/home/u/work"}, {"a", "A", "/srv/a"}, {"ab", "AB", "/srv/ab/"}};
    struct Case {
        const char* name;
        std::vector<FsNotification> batch;
        Changes changes;
        bool full_rescan;
    };
    // A hundred different files in one project, f0 to f99, which must collapse into a single
    // {"work", "app"} entry.
    std::vector<FsNotification> hundred;
    for (int i = 0; i < 100; ++i) hundred.push_back(event({"/home/u/work/app/f" + std::to_string(i)}));
    std::vector<Case> cases = {
        {"file inside a project", {event({"/home/u/work/app/docs/notes.txt"})}, {{"work", "app"}}, false},
        {"one change per folder", hundred, {{"work", "app"}}, false},
        {"dependency and cache folders inside a project",
         {event({"/home/u/work/app/node_modules/x/index.js", "/home/u/work/app/NODE_MODULES/y",
                 "/home/u/work/app/target/debug/out", "/home/u/work/app/src/.cache/z",
                 "/home/u/work/app/DerivedData/q", "/home/u/work/app/a/.Pytest_Cache/r"})},
         {}, false},
        {"a project folder named like a dependency folder",
         {event({"/home/u/work/node_modules/package.json", "/home/u/work/build"})},
         {{"work", "build"}, {"work", "node_modules"}}, false},
        {"the program's own folders",
         {event({"/home/u/work/.vantorel-trash/x", "/home/u/work/.vantorel-checkout-123/y"})}, {}, false},
        {"own folder names in another letter case are projects",
         {event({"/home/u/work/.Vantorel-Trash/x", "/home/u/work/.vantorel-CHECKOUT-1/y"})},
         {{"work", ".Vantorel-Trash"}, {"work", ".vantorel-CHECKOUT-1"}}, false},
        {"the root itself", {event({"/home/u/work"}), event({"/home/u/work/app/x"})},
         {{"work", "app"}}, true},
        {"a folder name that is not UTF-8",
         {event({"/home/u/work/bad\xff/x", "/home/u/work/ok/x"})}, {{"work", "ok"}}, true},
        // The listing may show another folder, whose name is not UTF-8, under the same text.
        {"a folder name holding U+FFFD",
         {event({"/home/u/work/bad\xef\xbf\xbd/x", "/home/u/work/ok/x"})}, {{"work", "ok"}}, true},
        {"a path outside every root", {event({"/home/u/other/app/x", "/srv/abc/x"})}, {}, false},
        {"roots compare by component, trailing separators aside",
         {event({"/srv/ab/p/x", "/srv/a/q", "/srv//a/r/s"})},
         {{"a", "q"}, {"a", "r"}, {"ab", "p"}}, false},
        {"a watcher error keeps the changes", {event({"/srv/a/q/x"}), error_note("queue broke")},
         {{"a", "q"}}, true},
        {"lost notifications", {rescan_note({"/srv/a/q/x"})}, {{"a", "q"}}, true},
        {"read access is not a change", {event({"/srv/a/q/x"}, FsEventKind::access)}, {}, false},
        {"sorted by root id then folder, bytes, prefix first",
         {event({"/srv/ab/z", "/srv/a/\xc3\xa9t\xc3\xa9", "/srv/a/b", "/srv/a/B", "/srv/a/bc",
                 "/home/u/work/m"})},
         {{"a", "B"}, {"a", "b"}, {"a", "bc"}, {"a", "\xc3\xa9t\xc3\xa9"}, {"ab", "z"}, {"work", "m"}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = collect_local_fs_changes(roots, c.batch, 7);
        // The generation is passed through unchanged, whatever the batch holds.
        EXPECT_EQ(result.generation, 7u);
        EXPECT_EQ(result.changes, c.changes);
        EXPECT_EQ(result.full_rescan, c.full_rescan);
    }
}

// Comparing the dumped text, not parsed values, is what pins the order of the keys.
TEST(CollectLocalFsChanges, PayloadCarriesTheThreeFieldsInOrder) {
    LocalFsChangedEvent changed{3, {{"work", "app"}, {"work", "lib"}}, true};
    EXPECT_EQ(local_fs_changed_payload(changed).dump(),
              R"({"generation":3,"changes":[{"rootId":"work","folder":"app"},)"
              R"({"rootId":"work","folder":"lib"}],"fullRescan":true})");
    // With no changes the field must still be an empty array, not null or absent, so a reader can
    // loop over it unconditionally.
    EXPECT_EQ(local_fs_changed_payload(LocalFsChangedEvent{1, {}, false})["changes"],
              nlohmann::ordered_json::array());
}

// Collects the events a worker emits; waits for one with a generous deadline that only bounds a
// broken run.
class RecordingSink : public EventSink {
public:
    // Runs on the watcher's worker thread while the test thread waits, hence the lock around the
    // list. Dumping and parsing again turns the ordered payload into plain json, in which key
    // order no longer affects comparisons.
    void emit(std::string_view name, const nlohmann::ordered_json& payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(name), nlohmann::json::parse(payload.dump())});
        changed_.notify_all();
    }

    // Returns a copy, so callers can walk the events without holding the lock while the worker
    // goes on adding more. It also checks that each event carries the one expected name.
    std::vector<nlohmann::json> payloads() const {
        std::lock_guard lock(mutex_);
        std::vector<nlohmann::json> all;
        for (const auto& [name, payload] : events_) {
            EXPECT_EQ(name, "local-fs-changed");
            all.push_back(payload);
        }
        return all;
    }

    // The first payload (from index `from`) for which `match` holds.
    std::optional<nlohmann::json> wait_for(const std::function<bool(const nlohmann::json&)>& match,
                                           std::size_t from = 0) {
        // The mutex stays held while `match` runs, so `match` must not call back into this sink;
        // the mutex is not recursive and would deadlock.
        std::unique_lock lock(mutex_);
        std::optional<nlohmann::json> found;
        // The predicate is tested before the first sleep and scans from `from` on each wake-up, so
        // an event that came in before the call is found too. After ten seconds without a match
        // the result is empty.
        changed_.wait_for(lock, 10s, [&] {
            for (std::size_t i = from; i < events_.size(); ++i) {
                if (match(events_[i].second)) {
                    found = events_[i].second;
                    return true;
                }
            }
            return false;
        });
        return found;
    }

    // Tests take this count as a mark and pass it to wait_for as `from`, so that older events
    // cannot satisfy a later wait.
    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return events_.size();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<std::string, nlohmann::json>> events_;
};

bool names(const nlohmann::json& payload, const std::string& root_id, const std::string& folder) {
    for (const auto& change : payload["changes"]) {
        if (change["rootId"] == root_id && change["folder"] == folder) return true;
    }
    return false;
}

// Captures copies of both strings, because the returned predicate outlives this call's parameters.
auto naming(std::string root_id, std::string folder) {
    return [=](const nlohmann::json& payload) { return names(payload, root_id, folder); };
}

// Creating the parents first means that a write into a new project also produces the creation of
// its folder.
void put(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    write_file(path, content);
}

class RunningWatcher : public ::testing::Test {
protected:
    // The canonical path has symbolic links resolved, so tests can compare it as text with what
    // watched_roots() returns.
    std::string make_root(const std::string& name) {
        fs::create_directories(base / name);
        return fs::canonical(base / name).string();
    }

    // Uses EXPECT because a fatal assertion cannot return from a function with a result. On
    // failure the caller gets null and must assert on it before use.
    std::unique_ptr<WorkspaceWatcher> start(std::vector<WorkspaceRoot> roots, std::uint64_t generation,
                                            platform::InotifyOptions options = {}) {
        auto started = watch_workspace_roots(sink, std::move(roots), generation, options);
        EXPECT_TRUE(started.has_value()) << (started ? "" : started.error().message);
        return started ? std::move(*started) : nullptr;
    }

    TempDir base;
    // Watchers hold on to this sink and are locals of the test bodies, so they are destroyed, and
    // their workers finished, before the fixture's members go.
    RecordingSink sink;
};

TEST_F(RunningWatcher, ReportsTheChangedFoldersOfABatchOnce) {
    auto work = make_root("work");
    fs::create_directories(fs::path(work) / "app/docs");
    fs::create_directories(fs::path(work) / "lib/node_modules/dep");
    auto watcher = start({{"work", "Work", work}}, 1);
    ASSERT_TRUE(watcher);

    put(fs::path(work) / "app/docs/notes.txt", "hello");
    for (int i = 0; i < 50; ++i) put(fs::path(work) / ("app/src/f" + std::to_string(i)), "x");
    put(fs::path(work) / "lib/node_modules/dep/index.js", "ignored");
    auto payload = sink.wait_for(naming("work", "app"));
    ASSERT_TRUE(payload.has_value());
    EXPECT_EQ((*payload)["generation"], 1);
    EXPECT_EQ((*payload)["fullRescan"], false);
    // The 51 files written under app make one entry, and the write below lib/node_modules adds
    // none.
    EXPECT_EQ((*payload)["changes"].size(), 1u) << payload->dump();
    // No event ever names the folder whose only change was inside its dependencies.
    put(fs::path(work) / "marker/x", "m");
    // Absence cannot be waited for. The marker is written last and inotify keeps order, so once
    // its event is here, the earlier notifications have been read as well.
    ASSERT_TRUE(sink.wait_for(naming("work", "marker")).has_value());
    for (const auto& seen : sink.payloads()) EXPECT_FALSE(names(seen, "work", "lib")) << seen.dump();
}

TEST_F(RunningWatcher, ProjectFoldersWithDependencyNamesAreWatchedLikeAnyOther) {
    // Only folders inside a project are skipped; directly below a root every name is a project.
    auto work = make_root("work");
    fs::create_directories(fs::path(work) / "build/src");
    fs::create_directories(fs::path(work) / "app/build/out");
    auto watcher = start({{"work", "Work", work}}, 1);
    ASSERT_TRUE(watcher);
    fs::create_directories(fs::path(work) / "node_modules");
    // Let the new folder's watch come in with its creation's batch before writing inside it.
    ASSERT_TRUE(sink.wait_for(naming("work", "node_modules")).has_value());
    // The creation of node_modules has already produced an event naming it. Waiting from this
    // index makes the loop depend on the writes that follow.
    const std::size_t before = sink.size();

    struct Case {
        const char* file;
        const char* folder;
    };
    for (const Case& c : {Case{"build/src/main.c", "build"}, Case{"node_modules/index.js", "node_modules"}}) {
        put(fs::path(work) / c.file, "x");
        EXPECT_TRUE(sink.wait_for(naming("work", c.folder), before).has_value()) << c.file;
    }
    // Inside a project the same names stay unwatched.
    put(fs::path(work) / "app/build/out/a.o", "x");
    put(fs::path(work) / "marker/file", "m");
    // The marker again closes the sequence: app/build/out/a.o was written before it, so an event
    // for app would have been recorded by now or in the same batch.
    ASSERT_TRUE(sink.wait_for(naming("work", "marker"), before).has_value());
    for (const auto& seen : sink.payloads()) EXPECT_FALSE(names(seen, "work", "app")) << seen.dump();
}

// Drives RecursiveInotify directly, without a worker thread, and hands it a made-up overflow
// record, since filling the real kernel queue would be slow and unreliable.
TEST(RecursiveWatchAfterOverflow, FoldersWhoseCreationWasLostAreWatchedAgain) {
    TempDir base;
    const fs::path root = fs::canonical(base.path());
    fs::create_directories(root / "app");
    platform::InotifyOptions options;
    options.skip_folder_name = is_skipped_walk_directory;
    auto watcher = platform::RecursiveInotify::create(options);
    ASSERT_TRUE(watcher.has_value());
    ASSERT_TRUE((*watcher)->watch_recursive(root).has_value());
    // Two watches: the root and app.
    ASSERT_EQ((*watcher)->watch_count(), 2u);
    // Made while the kernel queue is full: their creation never reaches the watcher.
    fs::create_directories(root / "app/src/deep");
    fs::create_directories(root / "lib/node_modules/dep");

    // inotify reports an overflow with descriptor -1, as it belongs to no single watch.
    // Zero-initialising leaves the name length at 0, so the record is just the fixed header with
    // no name after it.
    inotify_event overflow{};
    overflow.wd = -1;
    overflow.mask = IN_Q_OVERFLOW;
    auto bytes = std::as_bytes(std::span(&overflow, 1));
    auto notes = (*watcher)->parse_event_records(bytes);
    ASSERT_FALSE(notes.empty());
    EXPECT_TRUE(notes[0].rescan);
    // root, app, app/src, app/src/deep and lib; the dependency folder stays out.
    EXPECT_EQ((*watcher)->watch_count(), 5u);
    // A second overflow finds everything watched already.
    (*watcher)->parse_event_records(bytes);
    // The count staying at 5 shows that walking the tree again neither adds duplicates nor loses
    // watches.
    EXPECT_EQ((*watcher)->watch_count(), 5u);
}

// The id list given to recover_workspace_watches names the roots that are available. Passing both
// adds late, passing only late drops work, and an empty list drops both.
TEST_F(RunningWatcher, RootsThatComeAndGoAreRecoveredAfterAFullScan) {
    auto work = make_root("work");
    auto late = (base / "late").string();  // missing at start
    std::vector<WorkspaceRoot> roots = {{"work", "Work", work}, {"late", "Late", late}};
    auto watcher = start(roots, 1);
    ASSERT_TRUE(watcher);
    // A root missing at the start is left out without making the start fail.
    EXPECT_EQ(watcher->watched_roots(), std::vector<std::string>{work});

    // The scan found the missing root: it is watched from now on.
    fs::create_directories(fs::path(late) / "proj");
    recover_workspace_watches(*watcher, roots, {"work", "late"});
    EXPECT_EQ(watcher->watched_roots().size(), 2u);
    put(fs::path(late) / "proj/file", "x");
    ASSERT_TRUE(sink.wait_for(naming("late", "proj")).has_value());

    // The scan lists "work" in rootErrors: its watch goes; a second recovery does nothing.
    recover_workspace_watches(*watcher, roots, {"late"});
    EXPECT_EQ(watcher->watched_roots(), std::vector<std::string>{late});
    recover_workspace_watches(*watcher, roots, {"late"});
    EXPECT_EQ(watcher->watched_roots(), std::vector<std::string>{late});
    // Events before this point may rightly name late, so the wait for the marker starts here.
    auto before = sink.size();
    put(fs::path(work) / "unseen/file", "x");
    put(fs::path(late) / "marker/file", "x");
    ASSERT_TRUE(sink.wait_for(naming("late", "marker"), before).has_value());
    // The write to unseen came before the marker, so a watch left on work would have shown up by
    // now.
    for (const auto& seen : sink.payloads()) EXPECT_FALSE(names(seen, "work", "unseen"));

    // No root available: nothing stays watched.
    recover_workspace_watches(*watcher, roots, {});
    EXPECT_TRUE(watcher->watched_roots().empty());
}

TEST_F(RunningWatcher, ARootDeletedAndRecreatedIsWatchedAgain) {
    auto work = make_root("work");
    std::vector<WorkspaceRoot> roots = {{"work", "Work", work}};
    auto watcher = start(roots, 4);
    ASSERT_TRUE(watcher);
    fs::remove_all(work);
    // Deleting the root itself cannot be expressed as a changed project folder, so it has to
    // surface as a request for a full scan.
    auto rescan = sink.wait_for([](const nlohmann::json& p) { return p["fullRescan"] == true; });
    ASSERT_TRUE(rescan.has_value());
    EXPECT_EQ((*rescan)["generation"], 4);

    fs::create_directories(work);
    // An inotify watch follows the folder's inode, not its path. The folder made again under the
    // same name is a new one, so without this call the old watch would not cover it.
    recover_workspace_watches(*watcher, roots, {"work"});
    EXPECT_EQ(watcher->watched_roots(), std::vector<std::string>{work});
    put(fs::path(work) / "again/file", "x");
    EXPECT_TRUE(sink.wait_for(naming("work", "again")).has_value());
}

// The root and its three folders need four watches but the limit allows two. Starting still
// succeeds, and the gap is reported through an event.
TEST_F(RunningWatcher, FoldersThatCannotBeWatchedAskForAFullRescan) {
    auto work = make_root("work");
    for (const char* name : {"a", "b", "c"}) fs::create_directories(fs::path(work) / name);
    auto watcher = start({{"work", "Work", work}}, 2, platform::InotifyOptions{.watch_limit = 2, .skip_folder_name = {}});
    ASSERT_TRUE(watcher);
    auto rescan = sink.wait_for([](const nlohmann::json& p) { return p["fullRescan"] == true; });
    ASSERT_TRUE(rescan.has_value());
    // Nothing on disk has changed, so the event carries only the rescan request and no folders.
    EXPECT_EQ((*rescan)["changes"], nlohmann::json::array());
}

TEST_F(RunningWatcher, DroppingTheWatcherStillReportsWhatWasQueued) {
    auto work = make_root("work");
    auto watcher = start({{"work", "Work", work}}, 9);
    ASSERT_TRUE(watcher);
    // The kernel queues the notification before the write returns; the drop must not lose it.
    put(fs::path(work) / "last/file", "x");
    // The sink is read right after this with no wait, so destroying the watcher must not return
    // until the worker has delivered its last batch.
    watcher.reset();
    auto payloads = sink.payloads();
    // Creating the folder and writing the file are several notifications, yet exactly one event is
    // expected from the drain.
    ASSERT_EQ(payloads.size(), 1u);
    EXPECT_EQ(payloads[0]["generation"], 9);
    EXPECT_TRUE(names(payloads[0], "work", "last"));
}

// Linux keeps at most 15 characters of a thread name, and "vantorel-wsevts" is exactly 15; a
// longer one could not be set in full.
TEST_F(RunningWatcher, TheWorkerCarriesItsShortThreadName) {
    auto watcher = start({}, 1);
    ASSERT_TRUE(watcher);
    auto named = [] {
        for (const auto& task : fs::directory_iterator("/proc/self/task")) {
            // The kernel ends the comm file with a newline, so it is part of the comparison.
            if (testing::read_file(task.path() / "comm") == "vantorel-wsevts\n") return true;
        }
        return false;
    };
    // The new thread may not have its name yet when start returns, so the test polls, for ten
    // seconds at most.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!named() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(named());
    watcher.reset();
    // Checked once without polling, so the worker must be gone by the time the reset returns.
    EXPECT_FALSE(named());
}

// An empty root list is a valid start, and even the final drain must not emit an empty event.
TEST_F(RunningWatcher, NoRootsNeverEmit) {
    auto watcher = start({}, 1);
    ASSERT_TRUE(watcher);
    EXPECT_TRUE(watcher->watched_roots().empty());
    watcher.reset();
    EXPECT_EQ(sink.size(), 0u);
}

// install_newer_workspace_watcher returns the watcher that is not kept: null if the slot was
// empty, the candidate if it is older, or the previous holder if it was replaced. The caller thus
// decides when that one is destroyed, which matters because destruction drains and joins.
TEST_F(RunningWatcher, ANewerGenerationIsNeverReplacedByAnOlderOne) {
    auto work = make_root("work");
    std::unique_ptr<WorkspaceWatcher> slot;
    auto first = start({{"work", "Work", work}}, 1);
    auto second = start({{"work", "Work", work}}, 2);
    auto third = start({{"work", "Work", work}}, 3);

    EXPECT_EQ(install_newer_workspace_watcher(slot, std::move(second)), nullptr);
    ASSERT_TRUE(slot);
    EXPECT_EQ(slot->generation(), 2u);
    // The start of generation 1 finishing late is dropped, not installed.
    auto dropped = install_newer_workspace_watcher(slot, std::move(first));
    ASSERT_TRUE(dropped);
    EXPECT_EQ(dropped->generation(), 1u);
    EXPECT_EQ(slot->generation(), 2u);
    // Generation 3 beats 2, so this time the returned watcher is the old holder of the slot.
    auto replaced = install_newer_workspace_watcher(slot, std::move(third));
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->generation(), 2u);
    EXPECT_EQ(slot->generation(), 3u);
}

TEST(AppStateWatching, EveryStartTakesTheNextGenerationAndTheNewWatcherReports) {
    TempDir home;
    fs::create_directories(home / "work/app");
    auto work = fs::canonical(home / "work").string();
    auto data = home / "data";
    fs::create_directories(data);
    write_file(data / "workspace.json",
               R"({"schemaVersion":2,"defaultRootId":"w","roots":[{"id":"w","label":"Work","path":")" +
                   work + R"("}]})");
    // Declared outside the block so that it outlives the state, whose worker can still emit while
    // being shut down.
    RecordingSink sink;
    {
        auto state = AppState::create_in(data);
        ASSERT_TRUE(state.has_value()) << state.error().message;
        // No watcher yet: reconciling does nothing and succeeds.
        EXPECT_TRUE((*state)->reconcile_workspace_watches({}, {}).has_value());
        ASSERT_TRUE((*state)->start_workspace_watching(sink).has_value());
        ASSERT_TRUE((*state)->start_workspace_watching(sink).has_value());
        // Asking for the number also consumes it. The two starts above took 1 and 2, this call
        // takes 3, and the next start therefore runs as generation 4.
        EXPECT_EQ((*state)->next_watch_generation(), 3u);  // used up, as a failed start would
        ASSERT_TRUE((*state)->start_workspace_watching(sink).has_value());

        put(home / "work/app/file", "x");
        auto payload = sink.wait_for(naming("w", "app"));
        ASSERT_TRUE(payload.has_value());
        EXPECT_EQ((*payload)["generation"], 4);

        // The scan found the root missing: the running watcher stops watching it.
        EXPECT_TRUE((*state)->reconcile_workspace_watches({{"w", "Work", work}}, {}).has_value());
        auto before = sink.size();
        put(home / "work/app/other", "x");
        (*state).reset();  // drains and joins the worker
        // The worker has been joined, so the list no longer grows and the last events from the
        // drain are included.
        for (std::size_t i = before; i < sink.payloads().size(); ++i) {
            EXPECT_FALSE(names(sink.payloads()[i], "w", "app")) << sink.payloads()[i].dump();
        }
    }
    // Replaced watchers emit only their own, older generations.
    for (const auto& seen : sink.payloads()) {
        EXPECT_GE(seen["generation"].get<int>(), 1);
        EXPECT_LE(seen["generation"].get<int>(), 4);
    }
}

}  // namespace
}  // namespace vantorel
