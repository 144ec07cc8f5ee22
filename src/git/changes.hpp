// The Git change snapshot: a read-only, self-consistent picture of one project worktree's working
// state (branch, upstream, ahead/behind, and every changed, untracked or conflicted path with its
// staged and unstaged line statistics), with content-derived identifiers for the whole picture
// and for each change.
//
// Calling sequence: the caller resolves the project folder, then calls inspect_git_changes on a
// blocking thread and writes the result with to_json. The inspection runs three Git commands
// (porcelain v2 status, staged and unstaged numstat, all NUL-separated) up to three times until
// two consecutive passes agree byte for byte, so a worktree that is being edited never yields a
// torn picture. Every Git run is bounded (2 MiB per stream, 10 seconds).
//
// Failure contract: every failure is one sentence and no result; nothing on disk is changed.
// Paths are kept as the bytes Git printed (they may hold newlines or bytes that are not UTF-8);
// only their display form, with escapes, reaches the page.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "git/read_only.hpp"
#include "ipc/json_record.hpp"

namespace vantorel {

inline constexpr std::uint64_t git_change_output_limit = 2'097'152;  // bytes per stream
inline constexpr std::chrono::seconds git_change_timeout{10};
inline constexpr std::size_t git_change_entry_limit = 500;  // entries that reach the page
inline constexpr int git_change_max_passes = 3;

inline constexpr std::string_view git_changes_context = "Could not inspect local changes";
inline constexpr std::string_view git_staged_stats_context =
    "Could not inspect staged change statistics";
inline constexpr std::string_view git_unstaged_stats_context =
    "Could not inspect unstaged change statistics";

// The `request` argument of inspect_project_changes.
struct GitChangeInspectionRequest {
    std::string root_id;                            // "rootId"
    std::string folder;                             // "folder"
    std::optional<std::string> directory_identity;  // "directoryIdentity"

    bool operator==(const GitChangeInspectionRequest&) const = default;
};

Decoded<GitChangeInspectionRequest> read_git_change_inspection_request(const JsonNode& node);
OrderedJson to_json(const GitChangeInspectionRequest& request);

// One column of Git's two-letter status, by name ("added", "type changed", ...); an unchanged
// column (`.`) is no status at all.
enum class GitChangeStatus { added, copied, deleted, modified, renamed, type_changed, unmerged, unknown };

std::optional<GitChangeStatus> git_change_status_from_letter(char letter);
std::string_view git_change_status_name(GitChangeStatus status);

// One change as parsed from the status output.
struct GitStatusRecord {
    std::string path;                        // bytes as Git printed them, `/`-separated
    std::optional<std::string> source_path;  // rename or copy source
    std::optional<GitChangeStatus> index_status;
    std::optional<GitChangeStatus> worktree_status;
    bool conflict = false;
    bool untracked = false;
    bool submodule_commit_changed = false;
    bool submodule_modified = false;
    bool submodule_untracked = false;

    bool operator==(const GitStatusRecord&) const = default;
};

// The branch headers and the records of one status output, in output order.
struct GitStatusReport {
    std::optional<std::string> branch;
    std::optional<std::string> upstream;
    std::uint32_t ahead = 0;
    std::uint32_t behind = 0;
    bool detached = false;
    bool unborn = false;
    std::vector<GitStatusRecord> records;
};

// Line statistics of one path; a binary change has no counts.
struct GitLineStats {
    std::optional<std::uint64_t> additions;
    std::optional<std::uint64_t> deletions;
    bool binary = false;

    bool operator==(const GitLineStats&) const = default;
};

// Keyed by the path bytes; a later entry for the same path replaces an earlier one.
using GitLineStatsMap = std::unordered_map<std::string, GitLineStats>;

// The three standard outputs of one pass, unchanged.
struct GitStatusOutputs {
    std::string status;
    std::string staged;
    std::string unstaged;

    bool operator==(const GitStatusOutputs&) const = default;
};

struct GitChangeEntry {
    std::string id;                           // "id"
    std::string path;                         // "path" (display form)
    std::optional<std::string> original_path; // "originalPath"
    bool path_escaped = false;                // "pathEscaped"
    bool original_path_escaped = false;       // "originalPathEscaped"
    std::optional<GitChangeStatus> index_status;     // "indexStatus"
    std::optional<GitChangeStatus> worktree_status;  // "worktreeStatus"
    bool conflict = false;                    // "conflict"
    bool untracked = false;                   // "untracked"
    bool submodule_commit_changed = false;    // "submoduleCommitChanged"
    bool submodule_modified = false;          // "submoduleModified"
    bool submodule_untracked = false;         // "submoduleUntracked"
    std::optional<std::uint64_t> staged_additions;    // "stagedAdditions"
    std::optional<std::uint64_t> staged_deletions;    // "stagedDeletions"
    bool staged_binary = false;                       // "stagedBinary"
    std::optional<std::uint64_t> unstaged_additions;  // "unstagedAdditions"
    std::optional<std::uint64_t> unstaged_deletions;  // "unstagedDeletions"
    bool unstaged_binary = false;                     // "unstagedBinary"
};

struct GitChangeSnapshot {
    std::string snapshot_id;                        // "snapshotId"
    std::optional<std::string> directory_identity;  // "directoryIdentity"
    std::optional<std::string> branch;              // "branch"
    std::optional<std::string> upstream;            // "upstream"
    std::uint32_t ahead = 0;                        // "ahead"
    std::uint32_t behind = 0;                       // "behind"
    bool detached = false;                          // "detached"
    bool unborn = false;                            // "unborn"
    std::vector<GitChangeEntry> changes;            // "changes" (at most 500)
    std::uint64_t total_changes = 0;                // "totalChanges"
    std::uint64_t staged_count = 0;                 // "stagedCount"
    std::uint64_t unstaged_count = 0;               // "unstagedCount"
    std::uint64_t untracked_count = 0;              // "untrackedCount"
    std::uint64_t conflict_count = 0;               // "conflictCount"
    bool truncated = false;                         // "truncated"
};

// Takes the snapshot of a resolved project folder, which must be the root of its worktree.
Result<GitChangeSnapshot> inspect_git_changes(const std::filesystem::path& folder,
                                              const std::optional<std::string>& directory_identity);

// One pass: status, staged statistics, unstaged statistics, in that order; the first failure ends
// it. Every run is read-only with the project's filter drivers (listed once per inspection) off.
Result<GitStatusOutputs> read_git_status_snapshot(const std::filesystem::path& folder,
                                                  const ProjectFilterDrivers& filters);
// The index against HEAD when `cached`, otherwise the worktree against the index.
Result<std::string> read_git_numstat(const std::filesystem::path& folder,
                                     const ProjectFilterDrivers& filters, bool cached);

// Runs passes until one equals its predecessor, at most three in all.
Result<GitStatusOutputs> read_stable_git_outputs(
    const std::function<Result<GitStatusOutputs>()>& read_pass);

// Everything after the stable read: parsing, counting, identifiers and the cap on entries.
Result<GitChangeSnapshot> build_git_change_snapshot(
    const GitStatusOutputs& outputs, const std::optional<std::string>& directory_identity);

Result<GitStatusReport> parse_git_status(std::string_view output);
Result<GitLineStatsMap> parse_git_numstat(std::string_view output);

struct EscapedGitPath {
    std::string text;
    bool escaped = false;
};
// The display form of path bytes: controls and bidirectional marks escaped in a UTF-8 path,
// every byte outside printable ASCII escaped (always marked escaped) in any other.
EscapedGitPath escape_git_path(std::string_view bytes);

std::string git_change_id(const GitStatusRecord& record);
std::string git_snapshot_id(const std::optional<std::string>& directory_identity,
                            const GitStatusOutputs& outputs);

OrderedJson to_json(const GitChangeEntry& entry);
OrderedJson to_json(const GitChangeSnapshot& snapshot);

}  // namespace vantorel
