/*
 * Turns raw inotify notifications into a short list of changed project folders and emits at most
 * one JSON event per batch. A worker thread reads notifications, gathers more until the tree goes
 * quiet, and passes the batch to collect_local_fs_changes, where map_path places each path under a
 * root. The worker owns its copy of the roots and the generation; it shares the platform watcher
 * with the WorkspaceWatcher, whose destructor stops and joins it. Recovery changes the watches of
 * that shared object while the worker runs, but not the roots the worker maps against.
 */
#include "workspace/watcher.hpp"

#include <pthread.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <exception>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/log.hpp"
#include "workspace/folders.hpp"
#include "workspace/source_walk.hpp"
#include "base/text.hpp"

namespace vantorel {

namespace {

using namespace std::chrono_literals;

// The quiet time restarts with every new arrival, so the longest time is what guarantees an event
// while something keeps writing without a pause.
constexpr auto batch_quiet_time = 500ms;
constexpr auto batch_longest_time = 5000ms;

// Folders inside a project whose churn never matters to the page (compared in lower case).
constexpr std::array<std::string_view, 14> ignored_directory_names = {
    ".tox",  "dist",  "pods",   "venv",   ".next",   ".nuxt",       ".venv",
    "build", ".cache", "target", ".gradle", "deriveddata", "node_modules", ".pytest_cache"};

std::shared_ptr<spdlog::logger> watcher_log() { return logger("vantorel_lib::watcher"); }

// Components of a Linux path; doubled and trailing separators make no difference.
std::vector<std::string_view> components(std::string_view path) {
    // The parts are views into `path`, so the text must outlive them. "/home//me/" gives "home"
    // and "me"; "/" gives an empty list.
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    while (at < path.size()) {
        auto next = path.find('/', at);
        if (next == std::string_view::npos) next = path.size();
        if (next > at) parts.push_back(path.substr(at, next - at));
        at = next + 1;
    }
    return parts;
}

// Ill-formed bytes are replaced before lower-casing, so the comparison works on valid UTF-8 and
// "Node_Modules" matches "node_modules". New entries in the list must be lower case or they can
// never match.
bool is_ignored_directory(std::string_view component) {
    auto lower = lower_case_full(replace_invalid_utf8(component));
    return std::find(ignored_directory_names.begin(), ignored_directory_names.end(), lower) !=
           ignored_directory_names.end();
}

// The first name must match exactly, the second is only a prefix, so ".vantorel-checkout-7" counts
// and ".vantorel-trash2" does not.
bool is_own_folder(std::string_view folder) {
    return folder == ".vantorel-trash" || folder.starts_with(".vantorel-checkout-");
}

// Collects the result of one batch across calls of map_path. The rescan flag is only ever raised,
// and changes found before or after that are still kept.
struct BatchChanges {
    std::vector<LocalProjectRequest> changes;
    bool full_rescan = false;
};

// Finds the root a path lies under and records the folder directly below it. With the root "/w",
// "/w/app/src/a.c" records "app", while "/w/app/node_modules/x" records nothing. Comparing whole
// components keeps "/workspace" from matching the root "/work".
void map_path(const std::vector<WorkspaceRoot>& roots, const std::string& path,
              BatchChanges& batch) {
    bool absolute = path.starts_with('/');
    auto parts = components(path);
    for (const auto& root : roots) {
        // components() drops the leading slash, so without this test "/w/a" would match a relative
        // root "w".
        if (root.path.starts_with('/') != absolute) continue;
        auto root_parts = components(root.path);
        // The size test has to come first: std::equal reads as many parts of the path as the root
        // has.
        if (root_parts.size() > parts.size() ||
            !std::equal(root_parts.begin(), root_parts.end(), parts.begin())) {
            continue;
        }
        // Only the first matching root counts, whatever the rest decides.
        if (parts.size() == root_parts.size()) {
            // The event concerns the root folder itself, so there is no project name to report.
            batch.full_rescan = true;
            return;
        }
        auto folder = parts[root_parts.size()];
        // A name holding U+FFFD may be what the listing shows for another folder too; a delta
        // of that name would stand for both rows, so only the full scan tells them apart.
        if (!is_ordinary_folder_name(folder) || !is_valid_utf8(folder) ||
            may_name_several_listed_folders(folder)) {
            batch.full_rescan = true;
            return;
        }
        if (is_own_folder(folder)) return;
        // The search starts below the project folder, so a project that is itself called "build"
        // is still reported: under "/w", "/w/build/a.c" counts but "/w/app/build/a.o" does not.
        // The last component is tested too, so creating or deleting an ignored folder is also
        // silent.
        for (std::size_t i = root_parts.size() + 1; i < parts.size(); ++i) {
            if (is_ordinary_folder_name(parts[i]) && is_ignored_directory(parts[i])) return;
        }
        LocalProjectRequest change{root.id, std::string(folder)};
        if (std::find(batch.changes.begin(), batch.changes.end(), change) == batch.changes.end()) {
            batch.changes.push_back(std::move(change));
        }
        return;
    }
}

// The name is exactly 15 bytes; a longer one makes the call fail and leaves the thread name
// unchanged.
void set_thread_name() {
    // Linux keeps 15 bytes of a thread name; logs use the full name.
    pthread_setname_np(pthread_self(), "vantorel-wsevts");
}

// Exceptions from building or emitting the event stop here. If they reached the worker's outer
// handler, one failed event would end the whole loop.
void emit_batch(EventSink& events, const std::vector<WorkspaceRoot>& roots,
                const std::vector<platform::FsNotification>& batch, std::uint64_t generation) {
    auto event = collect_local_fs_changes(roots, batch, generation);
    if (!event.full_rescan && event.changes.empty()) return;
    try {
        events.emit("local-fs-changed", local_fs_changed_payload(event));
    } catch (const std::exception& error) {
        watcher_log()->warn("Could not emit a workspace change event: {}", error.what());
    }
}

void append(std::vector<platform::FsNotification>& batch,
            std::vector<platform::FsNotification> more) {
    for (auto& note : more) batch.push_back(std::move(note));
}

}  // namespace

// The ordered JSON type keeps the keys in the order they are inserted. Starting from array() makes
// an empty list serialise as [] and not as null.
nlohmann::ordered_json local_fs_changed_payload(const LocalFsChangedEvent& event) {
    auto changes = nlohmann::ordered_json::array();
    for (const auto& change : event.changes) {
        nlohmann::ordered_json item = nlohmann::ordered_json::object();
        item["rootId"] = change.root_id;
        item["folder"] = change.folder;
        changes.push_back(std::move(item));
    }
    nlohmann::ordered_json payload = nlohmann::ordered_json::object();
    payload["generation"] = event.generation;
    payload["changes"] = std::move(changes);
    payload["fullRescan"] = event.full_rescan;
    return payload;
}

LocalFsChangedEvent collect_local_fs_changes(const std::vector<WorkspaceRoot>& roots,
                                             const std::vector<platform::FsNotification>& batch,
                                             std::uint64_t generation) {
    BatchChanges found;
    for (const auto& note : batch) {
        if (note.is_error) {
            watcher_log()->warn("The workspace watcher reported an error: {}", note.error);
            found.full_rescan = true;
            continue;
        }
        if (note.rescan) found.full_rescan = true;
        // This comes after the rescan test, so an access notification that carries the rescan flag
        // still raises it.
        if (note.kind == platform::FsEventKind::access) continue;
        for (const auto& path : note.paths) map_path(roots, path.native(), found);
    }
    // std::string compares as unsigned bytes, so this is the byte order of the UTF-8 texts.
    std::sort(found.changes.begin(), found.changes.end(),
              [](const LocalProjectRequest& a, const LocalProjectRequest& b) {
                  return std::tie(a.root_id, a.folder) < std::tie(b.root_id, b.folder);
              });
    return LocalFsChangedEvent{generation, std::move(found.changes), found.full_rescan};
}

// The worker may be in a wait without a time limit, so the stop request must precede the join. A
// watcher whose thread never started is not joinable and skips both. The join blocks until the
// last batch is emitted.
WorkspaceWatcher::~WorkspaceWatcher() {
    if (worker_.joinable()) {
        watcher_->request_stop();
        worker_.join();
    }
}

std::vector<std::string> WorkspaceWatcher::watched_roots() const {
    std::vector<std::string> roots;
    for (const auto& root : watcher_->watched_roots()) roots.push_back(root.string());
    return roots;
}

Result<std::unique_ptr<WorkspaceWatcher>> watch_workspace_roots(EventSink& events,
                                                                std::vector<WorkspaceRoot> roots,
                                                                std::uint64_t generation,
                                                                platform::InotifyOptions options) {
    // Replaces whatever filter the caller put in the options, and must be set before they are
    // passed to create().
    options.skip_folder_name = is_skipped_walk_directory;
    auto platform_watcher = platform::RecursiveInotify::create(options);
    if (!platform_watcher) {
        return fail("Could not initialize workspace watching: " +
                    platform_watcher.error().message);
    }
    // Runs before the thread is started because the roots are moved into it there.
    for (const auto& root : roots) {
        auto watched = (*platform_watcher)->watch_recursive(root.path);
        if (!watched) {
            watcher_log()->warn("Could not watch workspace root {} at {}: {}", root.label,
                                root.path, watched.error().message);
        }
    }
    auto watcher = std::make_unique<WorkspaceWatcher>(*platform_watcher, generation);
    try {
        // std::thread copies its arguments, hence std::ref for the sink. The worker gets its own
        // shared pointer to the platform watcher.
        watcher->worker_ = std::thread(run_workspace_event_worker, *platform_watcher,
                                       std::ref(events), std::move(roots), generation);
    } catch (const std::system_error& error) {
        return fail("Could not start the workspace event worker: " + error.code().message());
    }
    return watcher;
}

void run_workspace_event_worker(std::shared_ptr<platform::RecursiveInotify> watcher,
                                EventSink& events, std::vector<WorkspaceRoot> roots,
                                std::uint64_t generation) {
    set_thread_name();
    watcher_log()->debug("vantorel-workspace-events started for generation {}", generation);
    try {
        bool stopping = false;
        while (!stopping) {
            // Reads without waiting first, so notifications that arrived while the previous batch
            // was being emitted are picked up at once.
            auto batch = watcher->read_available();
            if (batch.empty()) {
                auto woke = watcher->wait(std::nullopt);
                batch = watcher->read_available();
                if (woke == platform::RecursiveInotify::Wait::stopped) stopping = true;
                // With a stop pending, `continue` reaches the loop condition and ends the worker
                // without an event.
                if (batch.empty()) continue;
            }
            // Taken once per batch and never renewed, so later arrivals cannot push back the upper
            // limit.
            auto first_arrived = std::chrono::steady_clock::now();
            while (!stopping) {
                auto remaining = batch_longest_time - (std::chrono::steady_clock::now() - first_arrived);
                if (remaining <= 0ms) break;
                // Waits for the quiet time or what is left of the limit, whichever is shorter:
                // 4800 ms after the first arrival the step is 200 ms. Rounding up turns a
                // remainder of 0.4 ms into 1 ms instead of a zero wait.
                auto step = std::min<std::chrono::milliseconds>(
                    std::chrono::ceil<std::chrono::milliseconds>(remaining), batch_quiet_time);
                auto woke = watcher->wait(step);
                if (woke == platform::RecursiveInotify::Wait::timeout) break;
                // After a stop, what the kernel already queued still belongs to this batch.
                append(batch, watcher->read_available());
                if (woke == platform::RecursiveInotify::Wait::stopped) stopping = true;
            }
            emit_batch(events, roots, batch, generation);
        }
    } catch (const std::exception& error) {
        // An exception leaving a thread function would terminate the process, so it is logged and
        // only the worker ends.
        watcher_log()->warn("The workspace watcher reported an error: {}", error.what());
    }
    watcher_log()->debug("vantorel-workspace-events of generation {} ended", generation);
}

// Works in two passes over one set of watched paths, dropping before adding. If two roots share
// "/w" and only one is available, the first pass removes the watch and the second puts it back.
void recover_workspace_watches(WorkspaceWatcher& watcher,
                               const std::vector<WorkspaceRoot>& configured_roots,
                               const std::set<std::string>& available_root_ids) {
    auto& platform_watcher = watcher.platform_watcher();
    auto watched_list = watcher.watched_roots();
    std::set<std::string> watched(watched_list.begin(), watched_list.end());
    for (const auto& root : configured_roots) {
        if (available_root_ids.contains(root.id) || !watched.contains(root.path)) continue;
        // Erased before the result is known, so another unavailable root with the same path does
        // not try to remove the watch again.
        watched.erase(root.path);
        auto stopped = platform_watcher.unwatch(root.path);
        if (!stopped) {
            watcher_log()->warn("Could not remove the unavailable workspace watch {} at {}: {}",
                                root.label, root.path, stopped.error().message);
        }
    }
    for (const auto& root : configured_roots) {
        if (!available_root_ids.contains(root.id) || watched.contains(root.path)) continue;
        auto started = platform_watcher.watch_recursive(root.path);
        if (started) {
            watched.insert(root.path);
        } else {
            watcher_log()->warn("Could not watch recovered workspace root {} at {}: {}",
                                root.label, root.path, started.error().message);
        }
    }
}

// An equal generation also replaces: with 3 in the slot, a candidate of 3 goes in, while one of 2
// is handed back. The result is null when the candidate is null, which leaves the slot as it was,
// or when the slot was empty. Destroying the result can block, since it joins a worker.
std::unique_ptr<WorkspaceWatcher> install_newer_workspace_watcher(
    std::unique_ptr<WorkspaceWatcher>& slot, std::unique_ptr<WorkspaceWatcher> candidate) {
    if (!candidate) return nullptr;
    if (slot && slot->generation() > candidate->generation()) return candidate;
    std::swap(slot, candidate);
    return candidate;
}

}  // namespace vantorel
