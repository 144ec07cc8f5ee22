// The workspace watcher: keeps the page's picture of the local projects current without polling.
// It watches every workspace root recursively (platform/inotify.hpp), turns the notifications into
// the project folders that changed and tells the page in one event, "local-fs-changed", with the
// payload {"generation", "changes": [{"rootId", "folder"}...], "fullRescan"}.
//
// Calling sequence: `watch_workspace_roots` builds a watcher for the roots of the settings and
// starts its worker (the thread "vantorel-workspace-events", "vantorel-wsevts" for the OS); the
// application state keeps it in its watcher slot, replacing the older one through
// `install_newer_workspace_watcher`; after every full scan `recover_workspace_watches` drops the
// watches of roots that became unavailable and watches those that came back. Dropping the watcher
// wakes its worker, which still reports what the kernel had already queued (with its own, older
// generation), and joins it.
//
// Failure contract: the start fails only when the inotify instance or the thread cannot be made;
// every other problem is a warning under "vantorel_lib::watcher" or an event asking for a full
// rescan (lost notifications, a watch that could not be added, a path that names no folder).
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "base/shell_interfaces.hpp"
#include "ipc/requests.hpp"
#include "platform/inotify.hpp"
#include "workspace/settings.hpp"

namespace vantorel {

// What one batch of notifications says: the changed folders, each (root id, folder) pair once,
// sorted by root id then folder byte by byte, and whether only a full rescan can be trusted.
struct LocalFsChangedEvent {
    std::uint64_t generation = 0;
    std::vector<LocalProjectRequest> changes;
    bool full_rescan = false;

    bool operator==(const LocalFsChangedEvent&) const = default;
};

// The payload of "local-fs-changed": {"generation", "changes", "fullRescan"}.
nlohmann::ordered_json local_fs_changed_payload(const LocalFsChangedEvent& event);

// Maps one batch, in arrival order, to its changes against the roots in settings order. Errors and
// the rescan flag set `full_rescan` (errors are logged); no file-system access.
LocalFsChangedEvent collect_local_fs_changes(const std::vector<WorkspaceRoot>& roots,
                                             const std::vector<platform::FsNotification>& batch,
                                             std::uint64_t generation);

class WorkspaceWatcher {
public:
    WorkspaceWatcher(std::shared_ptr<platform::RecursiveInotify> watcher, std::uint64_t generation)
        : watcher_(std::move(watcher)), generation_(generation) {}
    WorkspaceWatcher(const WorkspaceWatcher&) = delete;
    WorkspaceWatcher& operator=(const WorkspaceWatcher&) = delete;
    // Wakes the worker, which reports what is already queued, and waits for it to end.
    ~WorkspaceWatcher();

    std::uint64_t generation() const { return generation_; }
    // The root paths (as stored in the settings) whose top folder is watched at this moment; a
    // root whose folder was deleted or moved away drops out by itself.
    std::vector<std::string> watched_roots() const;

    platform::RecursiveInotify& platform_watcher() { return *watcher_; }

private:
    friend Result<std::unique_ptr<WorkspaceWatcher>> watch_workspace_roots(
        EventSink&, std::vector<WorkspaceRoot>, std::uint64_t, platform::InotifyOptions);

    std::shared_ptr<platform::RecursiveInotify> watcher_;
    std::uint64_t generation_;
    std::thread worker_;
};

// Creates the watcher, watches each root (a root that cannot be watched is a warning, not a
// failure) and starts the worker. Fails with "Could not initialize workspace watching: {}" or
// "Could not start the workspace event worker: {}". `events` must outlive the watcher. `options`
// lowers the watch limit for tests only.
Result<std::unique_ptr<WorkspaceWatcher>> watch_workspace_roots(
    EventSink& events, std::vector<WorkspaceRoot> roots, std::uint64_t generation,
    platform::InotifyOptions options = {});

// The body of the worker thread: batches notifications (a batch ends 500 ms after its last one,
// at the latest 5 s after its first), maps them and emits one event per batch with changes or a
// full-rescan request. Returns once the watcher asked it to stop and the queue is drained.
void run_workspace_event_worker(std::shared_ptr<platform::RecursiveInotify> watcher,
                                EventSink& events, std::vector<WorkspaceRoot> roots,
                                std::uint64_t generation);

// After a full scan: `available_root_ids` are the ids of the configured roots that the scan's
// result does not list in `rootErrors`. Unavailable roots lose their watch; available ones that
// are not watched are watched again. Every problem is logged.
void recover_workspace_watches(WorkspaceWatcher& watcher,
                               const std::vector<WorkspaceRoot>& configured_roots,
                               const std::set<std::string>& available_root_ids);

// Puts `candidate` in `slot` unless the slot already holds a watcher of a newer generation, so a
// start that finishes late never replaces a newer one. Answers the watcher to drop (the old one,
// or the candidate itself), which the caller drops outside its lock.
std::unique_ptr<WorkspaceWatcher> install_newer_workspace_watcher(
    std::unique_ptr<WorkspaceWatcher>& slot, std::unique_ptr<WorkspaceWatcher> candidate);

}  // namespace vantorel
