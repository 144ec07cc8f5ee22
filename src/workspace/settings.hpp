// The workspace settings: the folders under which local projects are found (roots, each with a
// stable id and a label) and the default root that receives checkouts. This module owns the
// records, their JSON forms and validate_workspace_settings, which every loaded file and every
// save from the page passes; settings_store.hpp keeps them on disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ipc/json_record.hpp"

namespace vantorel {

inline constexpr std::uint32_t workspace_settings_schema_version = 2;
inline constexpr std::size_t max_workspace_roots = 32;

struct WorkspaceRoot {
    std::string id;
    std::string label;
    std::string path;

    bool operator==(const WorkspaceRoot&) const = default;
};

struct WorkspaceSettings {
    std::uint32_t schema_version = workspace_settings_schema_version;
    std::optional<std::string> default_root_id;
    std::vector<WorkspaceRoot> roots;
    std::optional<std::string> warning;  // a load notice; never stored

    bool operator==(const WorkspaceSettings&) const = default;
};

Decoded<WorkspaceSettings> read_workspace_settings(const JsonNode& node);

// The object form with every key; `warning` as held (the compact result form).
OrderedJson to_json(const WorkspaceSettings& settings);
// The compact result of load_workspace_settings and save_workspace_settings.
Result<std::string> serialize_workspace_settings(const WorkspaceSettings& settings);

// Validates (labels trimmed, paths kept byte for byte and canonical where the folder resolves,
// warning cleared) against the settings now in force (`current`, absent when a stored file is
// loaded). The first failing rule's sentence is the error.
Result<WorkspaceSettings> validate_workspace_settings(WorkspaceSettings settings,
                                                      const WorkspaceSettings* current);

}  // namespace vantorel
