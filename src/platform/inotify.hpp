// A recursive file-system watcher over inotify: watch a folder and every folder below it, keep
// watching folders created or moved in later, and deliver what changed as notifications whose
// paths begin with the watched root exactly as it was given.
//
// Only changes are watched (close after write, create, delete, move, attributes), never reads, so
// a scan that only reads the tree causes no notification. Dependency, build and cache folders that
// the source walk skips are not entered, so large workspaces do not exhaust the watch limit;
// `.git` is watched (commits and checkouts matter) except for its object store, whose changes
// always come with a change of the refs or the index. Lost notifications (a kernel queue overflow)
// and folders that could not be watched (the watch limit) are reported as a notification with the
// rescan flag or as an error: either way the reader must look at the whole tree again.
//
// Threads: `wait` and `read_available` belong to one reading thread; `watch_recursive`, `unwatch`,
// `watched_roots` and `request_stop` may be called from any thread at the same time.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace vantorel::platform {

enum class FsEventKind { any, access, create, modify, remove, other };

// One notification: an event (a kind, absolute paths, the rescan flag) or an error text.
struct FsNotification {
    bool is_error = false;
    FsEventKind kind = FsEventKind::other;
    std::vector<std::filesystem::path> paths;
    bool rescan = false;  // notifications were lost; the watched trees must be looked at again
    std::string error;

    bool operator==(const FsNotification&) const = default;
};

struct InotifyOptions {
    // Watches this instance may hold; past it a folder counts as not watchable, like the kernel's
    // ENOSPC. Lowered by tests only; the kernel's own limit always applies.
    std::size_t watch_limit = std::numeric_limits<std::size_t>::max();
    // Names of folders that are not entered below a root's own children (dependency and build
    // folders, say); none when empty. The caller owns the rule because it knows what a project is.
    std::function<bool(std::string_view name)> skip_folder_name;
};

class RecursiveInotify {
public:
    // Fails with the system's error text when the inotify instance or the wake-up eventfd cannot
    // be made.
    static Result<std::shared_ptr<RecursiveInotify>> create(InotifyOptions options = {});

    RecursiveInotify(const RecursiveInotify&) = delete;
    RecursiveInotify& operator=(const RecursiveInotify&) = delete;
    ~RecursiveInotify();

    // Watches `root` and the folders below it. Fails (with the system's text) only when `root`
    // itself cannot be watched; a folder below it that cannot be watched becomes a queued error
    // notification. Watching a root already watched does nothing; a root holding a NUL is
    // refused as an invalid argument.
    Status watch_recursive(const std::filesystem::path& root);
    // Removes every watch of `root`. Fails with "... is not watched" when it is not a watched root.
    Status unwatch(const std::filesystem::path& root);
    // Roots whose top folder is watched now; a root whose folder was deleted, moved away or
    // unmounted drops out by itself.
    std::vector<std::filesystem::path> watched_roots() const;
    std::size_t watch_count() const;

    enum class Wait { ready, timeout, stopped };
    // Waits for notifications (no time limit when `timeout` is none). Answers stopped once
    // request_stop was called, whatever else is pending.
    Wait wait(std::optional<std::chrono::milliseconds> timeout);
    void request_stop();

    // Everything that can be read now, without blocking, in the order produced.
    std::vector<FsNotification> read_available();

    // Turns raw inotify event records (the bytes a read of the inotify descriptor returns) into
    // notifications, updating the watches as folders come and go. Public so the overflow record
    // and odd records can be fed in directly.
    std::vector<FsNotification> parse_event_records(std::span<const std::byte> records);

private:
    RecursiveInotify(int inotify_fd, int wake_fd, InotifyOptions options);

    struct Watch {
        std::filesystem::path root;
        std::filesystem::path path;
    };

    // Caller holds mutex_. Adds watches for `folder` and below; failures below go to `out`. Folders
    // in `known` are watched already: they are walked but not added again.
    Status add_tree_locked(const std::filesystem::path& root, const std::filesystem::path& folder,
                           bool is_root, std::vector<FsNotification>& out,
                           const std::set<std::filesystem::path>* known = nullptr);
    // The new watch, or the errno of the failure.
    tl::expected<int, int> add_one_locked(const std::filesystem::path& root,
                                          const std::filesystem::path& path, bool is_root);
    void drop_subtree_locked(const std::filesystem::path& path);
    void drop_root_locked(const std::filesystem::path& root);

    int inotify_fd_;
    int wake_fd_;
    InotifyOptions options_;
    mutable std::mutex mutex_;
    std::map<int, Watch> watches_;
    std::map<std::filesystem::path, int> roots_;  // root → watch of its top folder
    std::vector<FsNotification> pending_;  // errors met while watching, handed out first
};

}  // namespace vantorel::platform
