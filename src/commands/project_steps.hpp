// The resolution every blocking step of a local-project command starts with: the configured
// root's canonical path, then the project folder directly below it. Runs on the blocking pool.
#pragma once

#include <filesystem>
#include <string_view>

#include "app/result.hpp"
#include "workspace/settings.hpp"

namespace vantorel {

Result<std::filesystem::path> resolve_project_folder(const WorkspaceRoot& root,
                                                     std::string_view folder);

}  // namespace vantorel
