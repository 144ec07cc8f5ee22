// The recursive inotify layer on real folders with real file changes: what is reported, what is
// never reported (reads, skipped subtrees), folders that come and go, and the two paths that end
// in a full rescan (an overflowed queue, the watch limit).
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "platform/inotify.hpp"
#include "support/temp_dir.hpp"

namespace vantorel::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;
using namespace std::chrono_literals;

// Notifications gathered over several reads, in the order they were read. The queries look across
// all of them, because one change may be spread over more than one notification.
struct Collected {
    std::vector<FsNotification> notes;

    // Matches the path in a notification of any kind, errors included; a test that cares about the
    // kind has to look at the notes itself.
    bool has_path(const fs::path& path) const {
        return std::any_of(notes.begin(), notes.end(), [&](const FsNotification& note) {
            return std::find(note.paths.begin(), note.paths.end(), path) != note.paths.end();
        });
    }
    // A set, so repeated notifications for one file and their order do not matter. Comparing it
    // with a single marker path proves that nothing else was reported.
    std::set<fs::path> paths() const {
        std::set<fs::path> all;
        for (const auto& note : notes) all.insert(note.paths.begin(), note.paths.end());
        return all;
    }
    bool has_error() const {
        return std::any_of(notes.begin(), notes.end(),
                           [](const FsNotification& note) { return note.is_error; });
    }
};

// Reads notifications until `done` holds or 10 s pass; the deadline only bounds a broken run.
Collected collect_until(RecursiveInotify& watcher, const std::function<bool(const Collected&)>& done) {
    Collected collected;
    auto deadline = std::chrono::steady_clock::now() + 10s;
    // The condition is tested before the first wait, so one that already holds returns without
    // reading. It is tested again only after a whole batch, so the result may hold more than was
    // asked for.
    while (!done(collected) && std::chrono::steady_clock::now() < deadline) {
        // Short waits let the deadline be checked even when nothing happens. The outcome is not
        // needed: the read that follows may simply find nothing.
        watcher.wait(100ms);
        for (auto& note : watcher.read_available()) collected.notes.push_back(std::move(note));
    }
    // Also reached when the deadline passes, so callers must check the condition again on what
    // they get.
    return collected;
}

Collected collect_until_path(RecursiveInotify& watcher, const fs::path& path) {
    return collect_until(watcher, [&](const Collected& c) { return c.has_path(path); });
}

void put(const fs::path& path, const std::string& content) {
    // Lets a case name a file in folders that do not exist yet. On an existing file the call only
    // rewrites the contents.
    fs::create_directories(path.parent_path());
    write_file(path, content);
}

std::shared_ptr<RecursiveInotify> make_watcher(InotifyOptions options = {}) {
    auto watcher = RecursiveInotify::create(options);
    EXPECT_TRUE(watcher.has_value());
    return *watcher;
}

TEST(RecursiveInotify, ReportsChangesAnywhereBelowTheRoot) {
    // One change and the notification it must cause. prepare runs before the watch is set, so its
    // own file operations are not reported; change runs after it.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> prepare;
        std::function<void(const fs::path&)> change;
        const char* expected;  // below the root
        FsEventKind kind;
    };
    // A rename is expected as a create under the new name, and a changed mode as a modify, so both
    // look like ordinary changes to the reader.
    std::vector<Case> cases = {
        {"new file deep down", [](const fs::path& r) { fs::create_directories(r / "app/src/lib"); },
         [](const fs::path& r) { put(r / "app/src/lib/main.c", "int x;\n"); },
         "app/src/lib/main.c", FsEventKind::create},
        {"rewritten file", [](const fs::path& r) { put(r / "app/notes.txt", "a"); },
         [](const fs::path& r) { put(r / "app/notes.txt", "b"); }, "app/notes.txt",
         FsEventKind::modify},
        {"deleted file", [](const fs::path& r) { put(r / "app/old.txt", "a"); },
         [](const fs::path& r) { fs::remove(r / "app/old.txt"); }, "app/old.txt",
         FsEventKind::remove},
        {"renamed file", [](const fs::path& r) { put(r / "app/a.txt", "a"); },
         [](const fs::path& r) { fs::rename(r / "app/a.txt", r / "app/b.txt"); }, "app/b.txt",
         FsEventKind::create},
        {"mode change", [](const fs::path& r) { put(r / "app/run.sh", "a"); },
         [](const fs::path& r) {
             fs::permissions(r / "app/run.sh", fs::perms::owner_exec, fs::perm_options::add);
         },
         "app/run.sh", FsEventKind::modify},
        {"removed folder", [](const fs::path& r) { fs::create_directories(r / "gone/inner"); },
         [](const fs::path& r) { fs::remove_all(r / "gone"); }, "gone", FsEventKind::remove},
        {"git refs are watched", [](const fs::path& r) { fs::create_directories(r / "app/.git/refs/heads"); },
         [](const fs::path& r) { put(r / "app/.git/refs/heads/main", "0123\n"); },
         "app/.git/refs/heads/main", FsEventKind::create},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh root and watcher for each case keep leftover events of one case out of the next.
        TempDir root;
        c.prepare(root.path());
        auto watcher = make_watcher();
        ASSERT_TRUE(watcher->watch_recursive(root.path()).has_value());
        c.change(root.path());
        auto expected = root.path() / c.expected;
        auto seen = collect_until_path(*watcher, expected);
        ASSERT_TRUE(seen.has_path(expected));
        // Path and kind must meet in the same notification. Collecting stopped at the first batch
        // that named the path, so the right kind has to be in that batch or an earlier one.
        auto match = std::find_if(seen.notes.begin(), seen.notes.end(), [&](const auto& note) {
            return note.kind == c.kind &&
                   std::find(note.paths.begin(), note.paths.end(), expected) != note.paths.end();
        });
        EXPECT_NE(match, seen.notes.end());
        EXPECT_FALSE(seen.has_error());
    }
}

TEST(RecursiveInotify, ReadingTheTreeCausesNoNotification) {
    TempDir root;
    fs::create_directories(root / "app/src");
    write_file(root / "app/src/a.txt", "alpha");
    write_file(root / "app/README.md", "# app");
    auto watcher = make_watcher();
    ASSERT_TRUE(watcher->watch_recursive(root.path()).has_value());

    // What a scan does: list folders, stat and read files.
    for (const auto& entry : fs::recursive_directory_iterator(root.path())) {
        if (entry.is_regular_file()) {
            (void)testing::read_file(entry.path());
            struct stat info {};
            ::stat(entry.path().c_str(), &info);
        }
    }
    // The marker is the last change, and inotify delivers events in order. Whatever the reads
    // above had caused would therefore be collected before it or with it, and no fixed sleep is
    // needed to show silence.
    write_file(root / "marker", "m");
    auto seen = collect_until_path(*watcher, root / "marker");
    EXPECT_EQ(seen.paths(), std::set<fs::path>{root / "marker"});
}

TEST(RecursiveInotify, SkipsDependencyFoldersAndTheGitObjectStore) {
    TempDir root;
    fs::create_directories(root / "app/node_modules/pkg");
    fs::create_directories(root / "app/target/debug");
    fs::create_directories(root / "app/.git/objects/ab");
    fs::create_directories(root / "app/src");
    InotifyOptions options;
    // The predicate sees the bare folder name. It does not mention .git or objects, so leaving out
    // the object store is the layer's own rule and holds without this option.
    options.skip_folder_name = [](std::string_view name) {
        return name == "node_modules" || name == "target";
    };
    auto watcher = make_watcher(options);
    ASSERT_TRUE(watcher->watch_recursive(root.path()).has_value());
    // root, app, src, .git: the three skipped trees hold no watch.
    EXPECT_EQ(watcher->watch_count(), 4u);

    // The writes into the skipped trees come before the marker, so a notification for one of them
    // would already be in the collected set.
    write_file(root / "app/node_modules/pkg/index.js", "x");
    write_file(root / "app/target/debug/out", "x");
    write_file(root / "app/.git/objects/ab/cdef", "x");
    write_file(root / "app/src/marker", "m");
    auto seen = collect_until_path(*watcher, root / "app/src/marker");
    EXPECT_EQ(seen.paths(), std::set<fs::path>{root / "app/src/marker"});
}

TEST(RecursiveInotify, WatchesFoldersCreatedOrMovedInLater) {
    TempDir root;
    TempDir outside;
    fs::create_directories(root / "app");
    fs::create_directories(outside / "incoming/inner");
    auto watcher = make_watcher();
    ASSERT_TRUE(watcher->watch_recursive(root.path()).has_value());

    // Both levels are made in one go, so deep may exist before new has a watch, and then no event
    // tells of it. The layer has to look inside a new folder to find it.
    fs::create_directories(root / "app/new/deep");
    // Reading the notification comes before the next write on purpose: the file then lands in a
    // folder that should already be watched, which tests the new watch rather than the first look
    // into the folder.
    auto created = collect_until_path(*watcher, root / "app/new");
    ASSERT_TRUE(created.has_path(root / "app/new"));
    write_file(root / "app/new/deep/file.txt", "x");
    EXPECT_TRUE(collect_until_path(*watcher, root / "app/new/deep/file.txt").has_path(
        root / "app/new/deep/file.txt"));

    // The folder arrives with inner already inside, and the move raises an event for incoming
    // only. The file below inner is reported only if the whole moved subtree got watches.
    fs::rename(outside / "incoming", root / "app/incoming");
    ASSERT_TRUE(collect_until_path(*watcher, root / "app/incoming").has_path(root / "app/incoming"));
    write_file(root / "app/incoming/inner/file.txt", "x");
    EXPECT_TRUE(collect_until_path(*watcher, root / "app/incoming/inner/file.txt")
                    .has_path(root / "app/incoming/inner/file.txt"));
}

TEST(RecursiveInotify, AFolderMovedWithinTheTreeIsReportedUnderItsNewPath) {
    TempDir root;
    fs::create_directories(root / "one/sub");
    fs::create_directories(root / "two");
    auto watcher = make_watcher();
    ASSERT_TRUE(watcher->watch_recursive(root.path()).has_value());
    // A kernel watch belongs to the folder itself and survives a rename, so sub may keep its old
    // watch. The path stored for it has to change, or later events would still be reported below
    // one/sub.
    fs::rename(root / "one/sub", root / "two/sub");
    ASSERT_TRUE(collect_until_path(*watcher, root / "two/sub").has_path(root / "two/sub"));

    write_file(root / "two/sub/file.txt", "x");
    auto seen = collect_until_path(*watcher, root / "two/sub/file.txt");
    EXPECT_TRUE(seen.has_path(root / "two/sub/file.txt"));
    EXPECT_FALSE(seen.has_path(root / "one/sub/file.txt"));
}

TEST(RecursiveInotify, RootsComeAndGo) {
    TempDir a;
    TempDir b;
    auto watcher = make_watcher();
    ASSERT_TRUE(watcher->watch_recursive(a.path()).has_value());
    ASSERT_TRUE(watcher->watch_recursive(b.path()).has_value());
    // Watching a root again changes nothing.
    ASSERT_TRUE(watcher->watch_recursive(a.path()).has_value());
    // Two roots after three calls: the repeated one is accepted but not listed twice.
    EXPECT_EQ(watcher->watched_roots().size(), 2u);

    ASSERT_TRUE(watcher->unwatch(a.path()).has_value());
    EXPECT_EQ(watcher->watched_roots(), std::vector<fs::path>{b.path()});
    // Written before the marker in the other root. Both roots share one watcher and its event
    // queue, so a leftover watch on the first root would show up ahead of the marker.
    write_file(a / "ignored.txt", "x");
    write_file(b / "marker", "m");
    auto seen = collect_until_path(*watcher, b / "marker");
    EXPECT_EQ(seen.paths(), std::set<fs::path>{b / "marker"});

    // Removing a root twice is an error that names the path, not a silent success.
    auto again = watcher->unwatch(a.path());
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().message, a.path().string() + " is not watched");

    auto missing = watcher->watch_recursive(a / "missing");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
}

// The kernel takes a path up to its first NUL: such a root would watch the folder named by the
// bytes before it.
TEST(RecursiveInotify, ARootHoldingANulIsRefusedRatherThanCutShort) {
    TempDir parent;
    fs::create_directories(parent / "x");
    auto watcher = make_watcher();
    // The length of 2 is needed, since a plain literal would end at the NUL and add nothing. The
    // folder x exists, so a path cut short there could be watched and the refusal must come from
    // the NUL.
    auto refused = watcher->watch_recursive((parent / "x").string() + std::string("\0y", 2));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "Invalid argument (os error 22)");
    // The refusal leaves no half-added root and no watch behind.
    EXPECT_TRUE(watcher->watched_roots().empty());
    EXPECT_EQ(watcher->watch_count(), 0u);
}

TEST(RecursiveInotify, ARootWhoseFolderIsDeletedDropsOutOfTheWatchedRoots) {
    TempDir parent;
    auto root = parent / "root";
    fs::create_directories(root / "app");
    auto watcher = make_watcher();
    ASSERT_TRUE(watcher->watch_recursive(root).has_value());
    fs::remove_all(root);
    // The condition asks the watcher, not the notes: the root leaves the list as its deletion
    // events are read, so the loop has to go on reading until that has happened.
    auto seen = collect_until(*watcher, [&](const Collected&) { return watcher->watched_roots().empty(); });
    EXPECT_TRUE(watcher->watched_roots().empty());
    EXPECT_TRUE(seen.has_path(root));
    // The watch on app must go too, not only the one on the root.
    EXPECT_EQ(watcher->watch_count(), 0u);

    // Once it is back it can be watched again.
    fs::create_directories(root);
    ASSERT_TRUE(watcher->watch_recursive(root).has_value());
    write_file(root / "back.txt", "x");
    EXPECT_TRUE(collect_until_path(*watcher, root / "back.txt").has_path(root / "back.txt"));
}

TEST(RecursiveInotify, AnOverflowedQueueAsksForARescan) {
    TempDir root;
    auto watcher = make_watcher();
    ASSERT_TRUE(watcher->watch_recursive(root.path()).has_value());

    // Builds one record as the kernel lays it out, a fixed header followed by the padded name, so
    // the parser can be fed without real events.
    auto record = [](int wd, std::uint32_t mask, std::string name) {
        std::vector<std::byte> bytes(sizeof(inotify_event));
        inotify_event header{};
        header.wd = wd;
        header.mask = mask;
        // Names come NUL-padded to a multiple of the record alignment.
        if (!name.empty()) name.resize((name.size() / 16 + 1) * 16, '\0');
        header.len = static_cast<std::uint32_t>(name.size());
        std::memcpy(bytes.data(), &header, sizeof header);
        for (char ch : name) bytes.push_back(static_cast<std::byte>(ch));
        return bytes;
    };
    std::vector<std::byte> buffer;
    auto add = [&](std::vector<std::byte> bytes) { buffer.insert(buffer.end(), bytes.begin(), bytes.end()); };
    add(record(987654, IN_CREATE, "unknown-watch"));  // a watch that is not ours: dropped
    add(record(-1, IN_Q_OVERFLOW, ""));
    auto truncated = record(1, IN_CREATE, "cut");
    // The header still promises 16 name bytes but only 12 are left, so the parser has to compare
    // len with what remains in the buffer before it reads the name.
    truncated.resize(truncated.size() - 4);
    add(truncated);  // a record cut short: not read

    auto notes = watcher->parse_event_records(buffer);
    // Three records give one notification. The overflow names no path and is not an error; it only
    // says that events were lost.
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_TRUE(notes[0].rescan);
    EXPECT_FALSE(notes[0].is_error);
    EXPECT_TRUE(notes[0].paths.empty());
}

// The kernel's own overflow: the queue length is fixed when an instance is made, so the limit is
// lowered only around the creation and restored at once.
TEST(RecursiveInotify, AQueueThatOverflowsInTheKernelAsksForARescan) {
    const fs::path limit_file = "/proc/sys/fs/inotify/max_queued_events";
    std::string saved;
    // Lowering the limit needs rights that many machines do not give, so a file that cannot be
    // read or written skips the test instead of failing it.
    try {
        saved = testing::read_file(limit_file);
    } catch (...) {
        GTEST_SKIP() << "skipped: " << limit_file << " is not readable";
    }
    int fd = ::open(limit_file.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) GTEST_SKIP() << "skipped: " << limit_file << " is not writable";
    auto write_limit = [&](const std::string& value) {
        // Writing at offset 0 each time lets the same descriptor lower the limit and later restore
        // it.
        return ::pwrite(fd, value.data(), value.size(), 0) == static_cast<ssize_t>(value.size());
    };
    if (!write_limit("16\n")) {
        ::close(fd);
        GTEST_SKIP() << "skipped: " << limit_file << " is not writable";
    }
    auto small = RecursiveInotify::create();
    // Restored before any assertion: a failed ASSERT returns from the test at once and would leave
    // the lowered limit in place for the whole system.
    bool restored = write_limit(saved);
    ::close(fd);
    ASSERT_TRUE(restored) << "could not restore " << limit_file;
    ASSERT_TRUE(small.has_value());

    TempDir root;
    ASSERT_TRUE((*small)->watch_recursive(root.path()).has_value());
    // Nothing is read while the files are made. A hundred creations alone are far more than the 16
    // events the queue holds.
    for (int i = 0; i < 100; ++i) write_file(root / ("f" + std::to_string(i)), "x");
    auto seen = collect_until(**small, [](const Collected& c) {
        return std::any_of(c.notes.begin(), c.notes.end(), [](const auto& n) { return n.rescan; });
    });
    EXPECT_TRUE(std::any_of(seen.notes.begin(), seen.notes.end(),
                            [](const auto& n) { return n.rescan; }));
    // At most 16 queued events and the overflow record itself, so 17 notifications if each event
    // gives no more than one.
    EXPECT_LE(seen.notes.size(), 17u);
}

TEST(RecursiveInotify, FoldersPastTheWatchLimitAreReportedAsErrors) {
    TempDir root;
    for (const char* name : {"a", "b", "c", "d"}) fs::create_directories(root / name);
    // The root and its four subfolders would need five watches. Three are allowed, so the root and
    // two subfolders get theirs and the next one is refused.
    auto limited = make_watcher(InotifyOptions{.watch_limit = 3, .skip_folder_name = {}});
    // Still a success, because the root itself is watched. The folders left out are reported
    // through read_available(), although no file has changed.
    ASSERT_TRUE(limited->watch_recursive(root.path()).has_value());
    EXPECT_EQ(limited->watch_count(), 3u);
    auto notes = limited->read_available();
    ASSERT_EQ(notes.size(), 1u);  // one error: the walk stops at the first refusal
    EXPECT_TRUE(notes[0].is_error);
    EXPECT_NE(notes[0].error.find("No space left on device (os error 28); the limit of "
                                  "file-system watches is reached"),
              std::string::npos)
        << notes[0].error;

    // A folder created later that cannot be watched is reported the same way.
    auto full = make_watcher(InotifyOptions{.watch_limit = 1, .skip_folder_name = {}});
    TempDir second;
    ASSERT_TRUE(full->watch_recursive(second.path()).has_value());
    // The root has used up the only watch, so late is seen being created but cannot be watched
    // itself.
    fs::create_directories(second / "late");
    auto seen = collect_until(*full, [](const Collected& c) { return c.has_error(); });
    EXPECT_TRUE(seen.has_error());
    EXPECT_TRUE(seen.has_path(second / "late"));

    auto none = make_watcher(InotifyOptions{.watch_limit = 0, .skip_folder_name = {}});
    // With no watch even for the root there is nothing to report on later, so the call itself
    // fails with the same message instead of queuing a notification.
    auto refused = none->watch_recursive(root.path());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message,
              "No space left on device (os error 28); the limit of file-system watches is reached");
}

TEST(RecursiveInotify, AStopRequestWakesTheWaiter) {
    auto watcher = make_watcher();
    EXPECT_EQ(watcher->wait(0ms), RecursiveInotify::Wait::timeout);
    watcher->request_stop();
    // The request was made before this wait and has to be remembered; otherwise a wait without a
    // time limit would never return.
    EXPECT_EQ(watcher->wait(std::nullopt), RecursiveInotify::Wait::stopped);
    // The stop is not used up by the first wait: later ones return at once as well.
    EXPECT_EQ(watcher->wait(std::nullopt), RecursiveInotify::Wait::stopped);
}

}  // namespace
}  // namespace vantorel::platform
