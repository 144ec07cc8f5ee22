// The resolution every blocking step of a local-project command starts with: the configured
// root's canonical path, then the project folder directly below it. Runs on the blocking pool.
#pragma once

#include <filesystem>
#include <string_view>

#include "base/result.hpp"
#include "ipc/requests.hpp"
#include "workspace/settings.hpp"

namespace vantorel {

class AppState;
struct Invocation;

// The `request` argument of a local-project command with the configured root it names; the
// decoding error or the unknown-root message otherwise. Runs before any step.
struct LocalProjectTarget {
    LocalProjectRequest request;
    WorkspaceRoot root;
};
Result<LocalProjectTarget> decode_local_project_target(const AppState& state, const Invocation& call);

Result<std::filesystem::path> resolve_project_folder(const WorkspaceRoot& root,
                                                     std::string_view folder);

}  // namespace vantorel
