// Workspace settings on disk: workspace.json, the bytes it held before the last save in
// workspace.backup.json, and an unusable primary preserved as workspace.invalid.json.
//
// Start-up always yields usable settings (read, restored from the backup, or empty) and explains
// every recovery in `warning`; schema version 1 is upgraded. A save copies the old file to the
// backup first, then writes the new one. Only "not found" means a file is missing: a file that
// cannot be examined takes the unusable path and is never replaced without a preserved copy.
// Files are read with a 1 MiB limit. The caller (AppState) serialises saves.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "workspace/settings.hpp"

namespace vantorel {

inline constexpr std::size_t workspace_settings_read_limit = 1024 * 1024;

struct LoadedWorkspaceSettings {
    WorkspaceSettings settings;
    bool upgraded = false;
};

Status write_workspace_settings_atomically(const std::filesystem::path& target,
                                           std::string_view bytes);
Status write_workspace_settings_file(const std::filesystem::path& path,
                                     const WorkspaceSettings& settings);
Status save_workspace_settings_with_backup(const std::filesystem::path& path,
                                           const WorkspaceSettings& settings);
Result<LoadedWorkspaceSettings> read_workspace_settings_file(const std::filesystem::path& path);
std::optional<WorkspaceSettings> recover_workspace_settings_from_backup(
    const std::filesystem::path& path, const std::string& reason);
WorkspaceSettings load_or_recover_workspace_settings(const std::filesystem::path& path);

}  // namespace vantorel
