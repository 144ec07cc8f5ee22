/*
 * Turns the request of a local-project command into a configured root and then into a folder path,
 * stopping at the first error.
 */
#include "commands/project_steps.hpp"

#include "app/invocation.hpp"
#include "app/state.hpp"
#include "ipc/json_record.hpp"
#include "workspace/folders.hpp"

namespace vantorel {

Result<LocalProjectTarget> decode_local_project_target(const AppState& state, const Invocation& call) {
    auto request = decode_argument<LocalProjectRequest>(call.args, call.name, "request",
                                                        read_local_project_request);
    if (!request) return tl::unexpected(request.error());
    auto root = state.configured_workspace_root(request->root_id);
    if (!root) return tl::unexpected(root.error());
    // Request and root are moved out together, so a caller can copy both into a step without going
    // back to the state.
    return LocalProjectTarget{std::move(*request), std::move(*root)};
}

Result<std::filesystem::path> resolve_project_folder(const WorkspaceRoot& root,
                                                     std::string_view folder) {
    auto root_path = resolve_workspace_root_path(root);
    if (!root_path) return tl::unexpected(root_path.error());
    return resolve_local_project_folder(*root_path, folder);
}

}  // namespace vantorel
