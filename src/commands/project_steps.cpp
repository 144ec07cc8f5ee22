#include "commands/project_steps.hpp"

#include "workspace/folders.hpp"

namespace vantorel {

Result<std::filesystem::path> resolve_project_folder(const WorkspaceRoot& root,
                                                     std::string_view folder) {
    auto root_path = resolve_workspace_root_path(root);
    if (!root_path) return tl::unexpected(root_path.error());
    return resolve_local_project_folder(*root_path, folder);
}

}  // namespace vantorel
