// Project groups: one parent project and its components carry the same `group` block in their
// `.vantorel.yaml`. The page edits every member at once: the preview computes each member's new
// text without writing, and the save plans again from the files on disk (refusing anything that
// changed since the preview), writes the members one after the other with the atomic replacement,
// and rolls every written member back, last first, when any step fails.
//
// Calling sequence: resolve_group_local_projects (every configured root must resolve, because the
// membership check reads them all), then preview_project_group_entries, or, with the operation
// guard of every member folder and root held by the caller, commit_project_group_update. Each runs
// on a blocking-pool thread and holds no lock of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "config/config_replace.hpp"
#include "config/project_config.hpp"
#include "config/project_files.hpp"
#include "ipc/json_record.hpp"
#include "ipc/requests.hpp"
#include "workspace/settings.hpp"

namespace vantorel {

inline constexpr std::size_t project_group_member_limit = 64;

// One member as the page asks for it; `group` is the record the member is to carry, unvalidated.
struct ProjectGroupConfigMutation {
    LocalProjectRequest local;
    std::optional<std::string> expected_fingerprint;       // "expectedFingerprint"
    std::optional<std::string> expected_project_identity;  // "expectedProjectIdentity"
    ProjectConfigGroup group;
};

struct ProjectGroupBatchMutation {
    std::vector<ProjectGroupConfigMutation> projects;
};

Decoded<ProjectConfigGroup> read_project_config_group(const JsonNode& node);
Decoded<ProjectGroupBatchMutation> read_project_group_batch_mutation(const JsonNode& node);

struct ProjectGroupPreviewEntry {
    LocalProjectRequest local;
    std::string project_identity;
    std::string action;  // "create" or "update"
    std::string contents;
};
OrderedJson to_json(const ProjectGroupPreviewEntry& entry);

struct ResolvedGroupMember {
    std::filesystem::path folder_path;
    ProjectGroupConfigMutation mutation;
};

struct ResolvedProjectGroupRequest {
    std::vector<std::filesystem::path> roots;  // canonical, each once, in configured order
    std::vector<ResolvedGroupMember> members;  // request order
};

struct ProjectGroupPlanEntry {
    LocalProjectRequest local;
    std::filesystem::path folder_path;
    std::string project_identity;
    std::string contents;
    std::optional<ProjectFileSnapshot> current_file;
    std::optional<ProjectConfigGroup> previous_group;
    FileIdentity folder_identity;
};

Result<ResolvedProjectGroupRequest> resolve_group_local_projects(
    const WorkspaceSettings& settings, const std::vector<ProjectGroupConfigMutation>& projects);

// The folder's identity as the preview hands it out: SipHash-1-3 (zero keys) over le32 of st_dev
// folded to 32 bits, le64 of st_ino and, where the file system records it, the birth time (le64
// seconds, le32 nanoseconds), because a deleted and re-created folder often gets the same inode.
// `identity` must still describe the folder, else the folder changed.
Result<std::string> project_identity_of(const std::filesystem::path& folder, const FileIdentity& identity);

// `commit` on: every member must carry the identity the preview gave it.
Result<std::vector<ProjectGroupPlanEntry>> plan_project_group_update(
    const std::vector<std::filesystem::path>& roots, const std::vector<ResolvedGroupMember>& members,
    bool commit);

// No workspace project that carries the edited group (or the group the members come from) may be
// left out of the selection.
Status check_group_membership(const std::vector<std::filesystem::path>& roots,
                              const std::vector<ProjectGroupPlanEntry>& entries);

Result<std::vector<ProjectGroupPreviewEntry>> preview_project_group_entries(
    const WorkspaceSettings& settings, const std::vector<ProjectGroupConfigMutation>& projects);

// One replacement made by a save, in the order made.
struct GroupReplacementRecord {
    std::size_t member_index = 0;
    ReplacedProjectConfig replaced;
};

// Test seam: called before each member is written, with its index. Production callers pass none.
struct GroupCommitSeams {
    std::function<void(std::size_t member)> before_write;
};

Status commit_project_group_update(const std::vector<std::filesystem::path>& roots,
                                   const std::vector<ResolvedGroupMember>& members,
                                   const GroupCommitSeams* seams = nullptr);

// The save's final message after undoing `records`, last made first.
std::string rollback_earlier_group_changes(const std::vector<ProjectGroupPlanEntry>& plan,
                                           const std::vector<GroupReplacementRecord>& records,
                                           const std::string& cause);

}  // namespace vantorel
