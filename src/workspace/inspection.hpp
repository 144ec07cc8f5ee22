// Local project inspection: one project folder below a workspace root becomes one
// LocalProjectEntry, the record the page shows and matches to GitHub repositories.
//
// Calling sequence: a scan finds the folder and hands over a ProjectFolderCandidate; it calls
// inspect_local_project on a worker thread or the blocking pool. Inspection never fails and
// changes nothing on disk: every problem becomes part of the record (remoteError, the error of
// gitHealth, sizeIncomplete, the configuration state, projectIconWarning), so one broken project
// cannot fail a scan. Git runs forbid optional locks, lazy fetches and credential prompts and are
// bounded (remotes 3 s and 64 KiB per stream, status 5 s and 2 MiB per stream); folders without
// `.git` run no Git at all. The Git runs of a project go on a thread of their own while the calling
// thread walks the folder; the record is assembled once both are done. No lock, no shared state:
// any number of inspections may run at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/project_config.hpp"
#include "git/read_only.hpp"
#include "ipc/json_record.hpp"
#include "workspace/remotes.hpp"
#include "workspace/source_walk.hpp"

namespace vantorel {

// What a scan hands over for one project folder.
struct ProjectFolderCandidate {
    std::string root_id;
    std::string root_label;
    std::string folder;  // one component directly below the root
    std::filesystem::path path;
    bool is_git = false;  // `.git` exists, links followed
    std::optional<std::string> directory_identity;
    // The copy of the identity that discovery tracking reads; the incremental scan takes it on the
    // folder's listed name, which may differ from the requested one.
    std::optional<std::string> discovery_identity;
    std::optional<std::uint64_t> created_at_ms;  // folder creation, ms since 1970
};

// The summary of one `git status` run.
struct GitHealth {
    std::optional<std::string> branch;
    std::optional<std::string> upstream;
    std::uint32_t ahead = 0;
    std::uint32_t behind = 0;
    bool dirty = false;
    bool detached = false;
    bool unborn = false;
    std::optional<std::string> error;

    bool operator==(const GitHealth&) const = default;
};

struct LocalProjectEntry {
    std::string root_id;
    std::string root_label;
    std::string folder;
    bool is_git = false;
    std::optional<std::string> remote;
    std::vector<GitRemote> remotes;  // urls in display form
    std::optional<std::string> remote_error;
    std::optional<GitHealth> git_health;
    bool has_readme = false;
    std::optional<std::string> language;
    std::optional<std::string> language_color;
    std::uint64_t source_size_bytes = 0;
    bool size_incomplete = false;
    std::vector<ResourceSuggestion> resource_suggestions;
    std::optional<ProjectConfigState> project_config;  // none: the folder has no `.vantorel.yaml`
    std::optional<std::string> project_icon_data_url;
    std::optional<std::string> project_icon_warning;
    std::optional<std::uint64_t> discovered_at;     // filled by discovery tracking
    std::optional<std::string> discovery_source;    // filled by discovery tracking
    std::optional<std::string> directory_identity;

    // Never sent to the page: what discovery tracking reads.
    std::optional<std::uint64_t> folder_created_at;
    std::optional<std::string> discovery_identity;
};

// One workspace root the full scan could not read.
struct WorkspaceRootError {
    std::string root_id;
    std::string label;
    std::string message;

    bool operator==(const WorkspaceRootError&) const = default;
};

// The 8 keys branch, upstream, ahead, behind, dirty, detached, unborn, error in this order.
OrderedJson to_json(const GitHealth& health);
// The 20 page keys in their fixed order, every one present (null for an absent value).
OrderedJson to_json(const LocalProjectEntry& entry);
// {"rootId", "label", "message"}.
OrderedJson to_json(const WorkspaceRootError& error);

LocalProjectEntry inspect_local_project(const ProjectFolderCandidate& candidate);

// The status run of the Git health: `git status --porcelain=v2 --branch --ahead-behind
// --untracked-files=normal`, read-only, with the project's filter drivers off and without
// optional locks, lazy fetches or prompts.
GitCommand git_health_command(const std::filesystem::path& folder,
                              const ProjectFilterDrivers& filters);

// Reads the output of `git status --porcelain=v2 --branch` (bytes; invalid UTF-8 is replaced).
GitHealth parse_git_status_output(std::string_view output);

// The remoteError sentence for a failure text of the remote listing.
std::string remote_error_sentence(std::string_view failure);

// The remote shown for the project: the first one named exactly "origin", else the first one.
const GitRemote* primary_remote(const std::vector<GitRemote>& remotes);

}  // namespace vantorel
