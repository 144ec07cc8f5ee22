/*
 * Turns workspace roots into project records in two ways: a full pass that lists every root and
 * inspects the folders on several threads, and a targeted pass that looks again at named folders
 * one by one. Both build a candidate per directory, apply the same rule to dot names and hand the
 * candidate to inspect_local_project. In the full pass a candidate carries its root's position
 * through the pool, because results arrive in completion order and are sorted afterwards. The
 * other functions decode the targeted request and write both results as JSON.
 */
#include "workspace/scanner.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>

#include "base/text.hpp"
#include "platform/fs.hpp"
#include "workspace/folders.hpp"
#include "workspace/revision.hpp"

namespace vantorel {

namespace {

// Each attempt costs two revisions and one scan of all roots, so a workspace that never settles
// costs six revisions and three scans before the call fails.
constexpr int kFullScanAttempts = 3;

// The root's index in the caller's list travels with the folder, since the final sort follows that
// order and a root id does not reveal it.
struct PositionedCandidate {
    std::size_t root_position = 0;
    ProjectFolderCandidate candidate;
};

// A finished record with the position copied from its candidate; its place in the results vector
// says nothing about its root.
struct PositionedEntry {
    std::size_t root_position = 0;
    LocalProjectEntry entry;
};

// Follows links and accepts an entry of whatever kind, so a `.git` file counts like a directory. A
// failing stat, be it for a dangling link or a denied permission, reads as no `.git`.
bool has_git_entry(const std::filesystem::path& folder) {
    struct stat st {};
    return ::stat((folder / ".git").c_str(), &st) == 0;
}

// The project folders of one root, or the root's error message.
Result<std::vector<ProjectFolderCandidate>> root_project_folders(const WorkspaceRoot& root) {
    auto root_path = resolve_workspace_root_path(root);
    if (!root_path) return tl::unexpected(root_path.error());
    auto listing = list_root_directories(*root_path);
    if (!listing) {
        std::string cause = platform::os_error_text(listing.error().error_number);
        if (listing.error().opening) return fail("Could not read " + root_path->string() + ": " + cause);
        return fail("Could not read an entry in workspace root " + root.label + ": " + cause);
    }
    std::vector<ProjectFolderCandidate> folders;
    folders.reserve(listing->size());
    for (RootDirectoryEntry& entry : *listing) {
        // Built from the bytes on disk: entry.name may hold replacement characters and would then
        // not lead back to this directory.
        std::filesystem::path path = *root_path / entry.raw_name;
        bool is_git = has_git_entry(path);
        // A folder such as ".cache" is dropped unless it holds `.git`. Testing this first spares
        // skipped folders the identity lookup.
        if (entry.name.starts_with(".") && !is_git) continue;
        ProjectFolderCandidate candidate;
        candidate.root_id = root.id;
        candidate.root_label = root.label;
        candidate.folder = std::move(entry.name);
        candidate.is_git = is_git;
        candidate.created_at_ms = creation_time_ms(entry.metadata);
        candidate.directory_identity = directory_identity(path);
        // Equal here because the folder was reached under its listed name; the incremental scan
        // takes the two from paths that may differ.
        candidate.discovery_identity = candidate.directory_identity;
        // Moved last, since directory_identity above still reads the path.
        candidate.path = std::move(path);
        folders.push_back(std::move(candidate));
    }
    return folders;
}

// Runs on each pool thread. The atomic fetch_add gives an index to one worker only, so no folder
// is inspected twice and a quick worker simply takes more. The lock covers the append, not the
// inspection, which would otherwise run one at a time.
void local_project_inspection_worker(std::atomic<std::size_t>& next,
                                     const std::vector<PositionedCandidate>& folders,
                                     std::mutex& results_lock,
                                     std::vector<PositionedEntry>& results) {
    for (;;) {
        std::size_t index = next.fetch_add(1);
        if (index >= folders.size()) return;
        LocalProjectEntry entry = inspect_local_project(folders[index].candidate);
        std::lock_guard lock(results_lock);
        results.push_back(PositionedEntry{folders[index].root_position, std::move(entry)});
    }
}

// Fills `results`; an inspection that throws, or a worker that cannot be started, is rethrown
// after every started worker has been joined, so the blocking step fails as a whole.
void inspect_local_projects_in_parallel(const std::vector<PositionedCandidate>& folders,
                                        std::size_t workers, std::vector<PositionedEntry>& results) {
    results.reserve(folders.size());
    std::atomic<std::size_t> next{0};
    std::mutex results_lock;
    std::mutex failure_lock;
    std::exception_ptr failure;
    std::vector<std::thread> threads;
    // With the room reserved, emplace_back can fail only in starting the thread, and the vector
    // then holds just the started ones, which the outer handler joins.
    threads.reserve(workers);
    try {
        for (std::size_t i = 0; i < workers; ++i) {
            threads.emplace_back([&] {
                // An exception leaving a thread's function would end the process through
                // std::terminate, so it is caught here and carried to the calling thread.
                try {
                    local_project_inspection_worker(next, folders, results_lock, results);
                } catch (...) {
                    // Stop the other workers from taking more folders; the scan fails anyway.
                    next.store(folders.size());
                    std::lock_guard lock(failure_lock);
                    // The first failure wins; later ones, from inspections already under way, are
                    // dropped.
                    if (!failure) failure = std::current_exception();
                }
            });
        }
    } catch (...) {
        // Workers already started hold references to this frame's locals, so they must be joined
        // before it unwinds. Destroying a joinable std::thread would also terminate the process.
        next.store(folders.size());
        for (std::thread& thread : threads) thread.join();
        throw;
    }
    for (std::thread& thread : threads) thread.join();
    // Read without failure_lock, because the joins put the workers' writes before this point.
    if (failure) std::rethrow_exception(failure);
}

struct ScanAttempt {
    std::vector<LocalProjectEntry> entries;
    std::vector<WorkspaceRootError> root_errors;
};

// Lists the roots in turn on the calling thread, then inspects the folders of all roots in one
// pool, so a large root and a small one share the same threads.
ScanAttempt scan_once(const std::vector<WorkspaceRoot>& roots) {
    ScanAttempt attempt;
    std::vector<PositionedCandidate> folders;
    for (std::size_t position = 0; position < roots.size(); ++position) {
        auto found = root_project_folders(roots[position]);
        if (!found) {
            // An unreadable root becomes an error record and the others go on. Positions are
            // indexes into roots, so a failed root leaves a gap and shifts nothing.
            attempt.root_errors.push_back(
                WorkspaceRootError{roots[position].id, roots[position].label, found.error().message});
            continue;
        }
        for (ProjectFolderCandidate& candidate : *found) {
            folders.push_back(PositionedCandidate{position, std::move(candidate)});
        }
    }
    std::vector<PositionedEntry> results;
    inspect_local_projects_in_parallel(folders, inspection_worker_count(folders.size()), results);

    // Folding each name once here saves doing it in every comparison, and the records stay put
    // until the order is known. Results [Beta, alpha] of one root give (beta, 0), (alpha, 1),
    // which sort to the indexes 1, 0.
    std::vector<std::pair<std::string, std::size_t>> keys;  // lower-cased name, index
    keys.reserve(results.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
        keys.emplace_back(lower_case_full(results[i].entry.folder), i);
    }
    // Case siblings fold to one key; their own bytes order them, so the list does not hang on
    // which worker finished first and the page can order its merged deltas the same way.
    std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
        std::size_t pa = results[a.second].root_position, pb = results[b.second].root_position;
        // Root position outranks the name: "zeta" of root 0 comes before "alpha" of root 1.
        if (pa != pb) return pa < pb;
        if (a.first != b.first) return a.first < b.first;
        return results[a.second].entry.folder < results[b.second].entry.folder;
    });
    attempt.entries.reserve(results.size());
    // An index occurs once in keys, so no record is moved from twice; results must not be read
    // after this.
    for (const auto& key : keys) attempt.entries.push_back(std::move(results[key.second].entry));
    return attempt;
}

// Compares raw bytes without folding case, so "Zeta" sorts before "alpha" here, unlike in the full
// scan.
bool request_less(const LocalProjectRequest& a, const LocalProjectRequest& b) {
    if (a.root_id != b.root_id) return a.root_id < b.root_id;
    return a.folder < b.folder;
}

OrderedJson root_json(const WorkspaceRoot& root) {
    OrderedJson out = OrderedJson::object();
    out["id"] = root.id;
    out["label"] = root.label;
    out["path"] = root.path;
    return out;
}

constexpr std::array<RecordField, 1> delta_fields{{{"changes"}}};

}  // namespace

std::optional<std::uint64_t> creation_time_ms(const struct ::statx& metadata) {
    // The mask must be tested before the time is read: statx also succeeds where no birth time is
    // available, and then leaves this bit unset.
    if ((metadata.stx_mask & STATX_BTIME) == 0) return std::nullopt;
    if (metadata.stx_btime.tv_sec < 0) return std::nullopt;
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t seconds = static_cast<std::uint64_t>(metadata.stx_btime.tv_sec);
    std::uint64_t sub = metadata.stx_btime.tv_nsec / 1'000'000;
    // This is seconds * 1000 + sub > max, rearranged so that the test itself cannot wrap. With
    // 1700000000 s and 250999999 ns, sub is 250 and the result 1700000000250.
    if (seconds > (max - sub) / 1000) return max;
    return seconds * 1000 + sub;
}

// No folders still give 1 worker, which finds index 0 out of range and ends. 3 folders on 16
// processors give 3, 20 on 4 give 4, and 100 on 32 give 8.
std::size_t inspection_worker_count(std::size_t folders) {
    return std::min<std::size_t>(8, std::max<std::size_t>(1, std::min(folders, available_parallelism())));
}

Decoded<ScanDeltaRequest> read_scan_delta_request(const JsonNode& node) {
    ScanDeltaRequest request;
    auto done = read_record(node, RecordShape{"ScanDeltaRequest", delta_fields, 1},
                            [&](std::size_t, const JsonNode& value) -> Decoded<void> {
                                auto changes = read_list<LocalProjectRequest>(
                                    value, read_local_project_request);
                                if (!changes) return tl::unexpected(changes.error());
                                request.changes = std::move(*changes);
                                return {};
                            });
    if (!done) return tl::unexpected(done.error());
    return request;
}

OrderedJson to_json(const WorkspaceScanResult& result) {
    OrderedJson out = OrderedJson::object();
    OrderedJson roots = OrderedJson::array();
    for (const WorkspaceRoot& root : result.roots) roots.push_back(root_json(root));
    out["roots"] = std::move(roots);
    out["revision"] = result.revision;
    OrderedJson entries = OrderedJson::array();
    for (const LocalProjectEntry& entry : result.entries) entries.push_back(to_json(entry));
    out["entries"] = std::move(entries);
    OrderedJson errors = OrderedJson::array();
    for (const WorkspaceRootError& error : result.root_errors) errors.push_back(to_json(error));
    out["rootErrors"] = std::move(errors);
    out["catalogChanged"] = result.catalog_changed;
    return out;
}

OrderedJson to_json(const WorkspaceScanDelta& delta) {
    OrderedJson out = OrderedJson::object();
    OrderedJson upserts = OrderedJson::array();
    for (const LocalProjectEntry& entry : delta.upserts) upserts.push_back(to_json(entry));
    out["upserts"] = std::move(upserts);
    OrderedJson removed = OrderedJson::array();
    for (const LocalProjectRequest& request : delta.removed) removed.push_back(to_json(request));
    out["removed"] = std::move(removed);
    out["catalogChanged"] = delta.catalog_changed;
    return out;
}

// A retry throws the whole attempt away and lists the roots afresh. Roots that could not be listed
// do not fail the call; they come back in root_errors.
Result<WorkspaceScanResult> scan_workspace_roots(const std::vector<WorkspaceRoot>& roots) {
    for (int attempt = 0; attempt < kFullScanAttempts; ++attempt) {
        std::string before = compute_workspace_revision(roots);
        ScanAttempt scanned = scan_once(roots);
        // Must follow the inspections, so that a change made while they ran shows as a difference
        // from the earlier value.
        std::string after = compute_workspace_revision(roots);
        if (before == after) {
            return WorkspaceScanResult{roots, std::move(after), std::move(scanned.entries),
                                       std::move(scanned.root_errors), false};
        }
    }
    return fail(
        "The workspace kept changing during the local scan; try again after file operations settle");
}

// Takes the changes in request order; each is skipped as a repeat, put into removed or inspected
// into upserts. Unlike in the full scan, an unreadable root fails the whole call, and what was
// collected so far is lost.
Result<WorkspaceScanDelta> scan_changed_local_projects(const std::vector<WorkspaceRoot>& roots,
                                                       const std::vector<LocalProjectRequest>& changes) {
    std::unordered_map<std::string, const WorkspaceRoot*> roots_by_id;
    // The pointers refer into the caller's vector, which must stay unaltered during the call. For
    // a repeated id, emplace keeps the first root.
    for (const WorkspaceRoot& root : roots) roots_by_id.emplace(root.id, &root);

    std::set<std::pair<std::string, std::string>> taken;
    std::map<std::string, LocalProjectEntry> upserts;  // root id, NUL, identity or folder
    std::vector<LocalProjectRequest> removed;
    for (const LocalProjectRequest& change : changes) {
        // Compared byte for byte, so "App" and "app" both pass; if they are one directory with a
        // known identity, the upserts key merges them.
        if (!taken.emplace(change.root_id, change.folder).second) continue;
        auto found = roots_by_id.find(change.root_id);
        if (found == roots_by_id.end()) return fail("Unknown workspace root: " + change.root_id);
        const WorkspaceRoot& root = *found->second;
        // Must precede the join below: with std::filesystem an absolute right-hand side replaces
        // the root, and ".." would lead out of it.
        if (!is_ordinary_folder_name(change.folder)) return fail("Invalid folder name");
        auto root_path = resolve_workspace_root_path(root);
        if (!root_path) return tl::unexpected(root_path.error());

        const std::filesystem::path requested_path = *root_path / change.folder;
        struct ::statx metadata {};
        // A link reports itself instead of its target, so a folder replaced by a link fails the
        // directory test and counts as removed, just as the full scan leaves links out.
        if (::statx(AT_FDCWD, requested_path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT,
                    STATX_TYPE | STATX_MODE | STATX_INO | STATX_BTIME, &metadata) != 0) {
            int error = errno;
            // Only these two errors show that nothing is there under this name. Others, such as a
            // denied permission, leave that open, so they fail the call instead of dropping a
            // record.
            if (error == ENOENT || error == ENOTDIR) {
                removed.push_back(change);
                continue;
            }
            return fail("Could not inspect " + requested_path.string() + ": " +
                        platform::os_error_text(error));
        }
        if (!S_ISDIR(metadata.stx_mode)) {
            removed.push_back(change);
            continue;
        }

        // Settle the name the listing shows for this directory (another letter case, say).
        std::string name = change.folder;
        std::filesystem::path path = requested_path;
        std::optional<std::string> identity = directory_identity(requested_path);
        if (identity) {
            // A failed listing is no error here; the requested name and path then stand.
            if (auto listing = list_root_directories(*root_path)) {
                for (const RootDirectoryEntry& entry : *listing) {
                    if (!entry.valid_name) continue;
                    // Only an entry on the same inode can carry the same identity.
                    if (entry.metadata.stx_ino != metadata.stx_ino ||
                        entry.metadata.stx_dev_major != metadata.stx_dev_major ||
                        entry.metadata.stx_dev_minor != metadata.stx_dev_minor) {
                        continue;
                    }
                    std::filesystem::path entry_path = *root_path / entry.raw_name;
                    if (directory_identity(entry_path) == identity) {
                        // If "app" was asked for and the listing shows this directory as "App",
                        // the record is named "App", as in the full scan.
                        name = entry.name;
                        path = std::move(entry_path);
                        break;
                    }
                }
            }
        }
        bool is_git = has_git_entry(path);
        // Tests the settled name. A dot folder that has lost its `.git` is reported as removed, so
        // that its earlier record goes.
        if (name.starts_with(".") && !is_git) {
            removed.push_back(change);
            continue;
        }
        ProjectFolderCandidate candidate;
        candidate.root_id = root.id;
        candidate.root_label = root.label;
        candidate.folder = name;
        candidate.path = path;
        candidate.is_git = is_git;
        candidate.directory_identity = identity;
        candidate.discovery_identity = directory_identity(path);
        candidate.created_at_ms = creation_time_ms(metadata);
        LocalProjectEntry entry = inspect_local_project(candidate);
        // With the identity in the key, two spellings of one directory share a slot and the later
        // record wins. The NUL keeps root "ab" with "c" apart from root "a" with "bc".
        std::string key = entry.root_id;
        key.push_back('\0');
        key += entry.directory_identity ? *entry.directory_identity : entry.folder;
        upserts.insert_or_assign(std::move(key), std::move(entry));
    }

    WorkspaceScanDelta delta;
    delta.upserts.reserve(upserts.size());
    for (auto& [key, entry] : upserts) delta.upserts.push_back(std::move(entry));
    // The map runs in key order, which may follow identities, so the records are sorted again by
    // root id and folder bytes.
    std::stable_sort(delta.upserts.begin(), delta.upserts.end(),
                     [](const LocalProjectEntry& a, const LocalProjectEntry& b) {
                         if (a.root_id != b.root_id) return a.root_id < b.root_id;
                         return a.folder < b.folder;
                     });
    std::stable_sort(removed.begin(), removed.end(), request_less);
    delta.removed = std::move(removed);
    return delta;
}

}  // namespace vantorel
