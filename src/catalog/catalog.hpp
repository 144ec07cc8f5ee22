// The project catalog document: the user's own decisions about projects (links to repositories,
// protections, per-project configuration switches), the activity log, discovery tracking and the
// coding-agent sessions. This header holds the records, their JSON forms and the validation every
// catalog passes after it is read and before it is written; storage.hpp reads and writes the file
// and activity.hpp makes log entries. Everything here works on values and takes no lock: the
// application state guards the one shared catalog.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "ipc/json_record.hpp"
#include "ipc/requests.hpp"

namespace vantorel {

inline constexpr std::uint32_t project_catalog_schema_version = 4;
// Upper bound of the timestamps that are checked (the largest date a JavaScript Date holds).
inline constexpr std::uint64_t catalog_timestamp_bound = 8640000000000000ULL;

inline constexpr std::size_t max_catalog_links = 5000;
inline constexpr std::size_t max_catalog_protections = 5000;
inline constexpr std::size_t max_catalog_activity = 500;
inline constexpr std::size_t max_catalog_discoveries = 20000;
inline constexpr std::size_t max_catalog_agent_sessions = 2000;
inline constexpr std::size_t max_agent_sessions_per_project = 20;
inline constexpr std::size_t max_catalog_config_overrides = 20000;

struct ProjectLinkRecord {
    std::string owner;                      // "owner"
    LocalProjectRequest local;              // "local"
    std::optional<std::string> repository;  // "repository"; none: the folder has no repository
    std::uint64_t updated_at = 0;           // "updatedAt"

    bool operator==(const ProjectLinkRecord&) const = default;
};

struct ProjectProtection {
    std::optional<LocalProjectRequest> local;  // "local"
    std::optional<RepoRequest> github;         // "github"
    std::optional<std::string> reason;         // "reason"
    std::uint64_t updated_at = 0;              // "updatedAt"

    bool operator==(const ProjectProtection&) const = default;
};

struct ActivityEntry {
    std::string id;               // "id"
    std::uint64_t timestamp = 0;  // "timestamp"
    std::string action;           // "action"
    std::string target;           // "target"
    std::string outcome;          // "outcome"
    std::string message;          // "message"

    bool operator==(const ActivityEntry&) const = default;
};

struct ProjectDiscovery {
    LocalProjectRequest local;                       // "local"
    std::uint64_t discovered_at = 0;                 // "discoveredAt"
    std::string source;                              // "source": "first-seen" or "folder-created"
    std::optional<std::uint64_t> folder_created_at;  // "folderCreatedAt"
    std::optional<std::string> folder_identity;      // "folderIdentity": 64 hexadecimal digits

    bool operator==(const ProjectDiscovery&) const = default;
};

struct AgentSessionRecord {
    std::string id;                    // "id"
    LocalProjectRequest local;         // "local"
    std::string agent;                 // "agent": "claude" or "copilot"
    std::string name;                  // "name"
    std::uint64_t created_at = 0;      // "createdAt"
    std::uint64_t last_opened_at = 0;  // "lastOpenedAt"

    bool operator==(const AgentSessionRecord&) const = default;
};

struct ProjectConfigOverride {
    LocalProjectRequest local;     // "local"
    bool enabled = false;          // "enabled"
    std::uint64_t updated_at = 0;  // "updatedAt"

    bool operator==(const ProjectConfigOverride&) const = default;
};

struct ProjectCatalog {
    std::uint32_t schema_version = project_catalog_schema_version;  // "schemaVersion"
    std::vector<ProjectLinkRecord> links;                           // "links"
    std::vector<ProjectProtection> protections;                     // "protections"
    std::vector<ActivityEntry> activity;                            // "activity", newest first
    std::vector<ProjectDiscovery> discoveries;                      // "discoveries"
    std::optional<std::uint64_t> discovery_tracking_started_at;     // "discoveryTrackingStartedAt"
    std::vector<AgentSessionRecord> agent_sessions;                 // "agentSessions"
    std::vector<ProjectConfigOverride> project_config_overrides;    // "projectConfigOverrides"

    bool operator==(const ProjectCatalog&) const = default;
};

// Milliseconds since the Unix epoch: 0 before it, the largest value when it does not fit.
std::uint64_t millis_since_epoch(std::chrono::system_clock::time_point time);
std::uint64_t current_time_millis();

// "The project catalog contains an invalid local project reference" unless the trimmed root id
// is 1 to 100 bytes without U+0000 and the folder, as stored, passes is_ordinary_folder_name (the
// rule every folder lookup uses) in at most 255 characters. The values are not changed.
Status validate_local_reference(const LocalProjectRequest& local);

// "The project catalog contains an invalid coding-agent session" unless the id is a UUID text,
// the agent is known, the name is trimmed, non-empty, at most 120 characters without control
// characters, and the timestamps are bounded and in order.
Status validate_agent_session(std::string_view id, std::string_view agent, std::string_view name,
                              std::uint64_t created_at, std::uint64_t last_opened_at);

// Every rule of the document, in a fixed order; the first failure is returned and nothing is
// repaired.
Status validate_project_catalog(const ProjectCatalog& catalog);

// Strict reading (objects or arrays of field values; repeated fields refused; text after the
// value refused). No validation.
Decoded<ProjectCatalog> read_project_catalog(const JsonNode& node);
Result<ProjectCatalog> decode_project_catalog_json(std::string_view text);

// Every field in declaration order, absent values as null.
OrderedJson to_json(const ProjectCatalog& catalog);
// The compact form answered to the page.
Result<std::string> serialize_project_catalog(const ProjectCatalog& catalog);

}  // namespace vantorel
