// The user's per-project decisions in the catalog: explicit links between a local project folder
// and a GitHub repository (or the statement that it has none), protections against destructive
// actions, and the switch that turns a project's .vantorel.yaml off; with the three request
// records the page sends for them.
//
// Every changing function works on a working copy that a catalog transaction hands it
// (transactions.hpp), records its own activity entry there, and may already have removed records
// when it fails: the transaction drops the copy then, so these are never applied to the shared
// catalog directly. Nothing here takes a lock or touches a file.
//
// Comparisons: a local project is its root id and its folder, both byte for byte
// (same_local_project), since "App" and "app" are two folders on Linux; links, protections,
// configuration overrides and discovery records all name their folder that way. Owners and
// repository names are compared ASCII case-insensitively, as GitHub compares them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "catalog/catalog.hpp"
#include "ipc/json_record.hpp"
#include "ipc/requests.hpp"

namespace vantorel {

inline constexpr std::size_t max_protection_reason_chars = 500;

struct ProjectLinkMutation {
    std::string owner;                      // "owner"
    LocalProjectRequest local;              // "local"
    std::optional<std::string> repository;  // "repository"; none asks for the unlinked state
};

struct ProjectProtectionMutation {
    std::optional<LocalProjectRequest> local;  // "local"
    std::optional<RepoRequest> github;         // "github"
    bool is_protected = false;                 // "isProtected"
    std::optional<std::string> reason;         // "reason"
};

struct ProjectConfigPreferenceMutation {
    LocalProjectRequest local;  // "local"
    bool enabled = false;       // "enabled"
};

// The array forms must hold every field (3, 4 and 2 elements).
Decoded<ProjectLinkMutation> read_project_link_mutation(const JsonNode& node);
Decoded<ProjectProtectionMutation> read_project_protection_mutation(const JsonNode& node);
Decoded<ProjectConfigPreferenceMutation> read_project_config_preference_mutation(
    const JsonNode& node);

// Only A-Z and a-z are folded; every other byte must be equal.
bool ascii_equal_ignore_case(std::string_view a, std::string_view b);
// The same root id and the same folder, byte for byte.
bool same_local_project(const LocalProjectRequest& a, const LocalProjectRequest& b);
// The root id, U+0000 and the folder: a text equal for exactly the references that
// same_local_project calls the same, for hash sets and maps of local projects.
std::string local_project_key(const LocalProjectRequest& local);

// Replaces the folder's link (under any owner) with one to owner/repository, or with the unlinked
// state when no repository is given. Fails with "Invalid GitHub repository coordinate" or
// "{owner}/{repository} is already linked to another local project".
Status set_link_record(ProjectCatalog& catalog, std::string_view owner,
                       const LocalProjectRequest& local,
                       const std::optional<std::string>& repository);

// Removes the folder's link under this owner; the entry is recorded even when none was there.
void clear_project_link_record(ProjectCatalog& catalog, std::string_view owner,
                               const LocalProjectRequest& local);

// Protects (replacing any protection naming either side) or releases. The reason is trimmed and
// checked against its 500-character limit in both cases.
Status set_protection_record(ProjectCatalog& catalog,
                             const std::optional<LocalProjectRequest>& local,
                             const std::optional<RepoRequest>& github, bool protect,
                             const std::optional<std::string>& reason);

// Switching to the state the project already has changes nothing and records nothing.
Status set_config_override(ProjectCatalog& catalog, const LocalProjectRequest& local, bool enabled);

bool project_config_enabled_for(const ProjectCatalog& catalog, const LocalProjectRequest& local);

std::optional<ProjectProtection> find_local_protection(const ProjectCatalog& catalog,
                                                       const LocalProjectRequest& local);
std::optional<ProjectProtection> find_repository_protection(const ProjectCatalog& catalog,
                                                            std::string_view owner,
                                                            std::string_view name);

// The refusal of a destructive action on a protected target; `kind` is "local project" or
// "GitHub repository".
std::string protection_block_message(std::string_view kind,
                                     const std::optional<std::string>& reason);

}  // namespace vantorel
