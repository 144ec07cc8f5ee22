/*
 * Creates a Git repository in a project folder or takes a snapshot of its changes. Both bodies
 * resolve the folder in one blocking step, take the operation guard for the resolved path and do
 * the Git work in a second step. The guard is a local of the body, so it is released when the body
 * returns, on errors too. Inspection also carries the directory's identity from the first step to
 * the second, to notice a folder that was replaced in between.
 */
#include "commands/git_commands.hpp"

#include "base/log.hpp"
#include "app/state.hpp"
#include "commands/frame.hpp"
#include "commands/project_steps.hpp"
#include "git/changes.hpp"
#include "git/init.hpp"
#include "ipc/requests.hpp"
#include "workspace/folders.hpp"

namespace vantorel {

namespace {

// Hands what the validation step found to the inspection step, which works on its own copy.
struct IdentifiedFolder {
    std::filesystem::path path;
    std::optional<std::string> identity;  // computed now, compared again after the inspection
    std::optional<std::string> requested;  // what the page sent, answered back unchanged
};

}  // namespace

void initialize_git_repo_command(std::shared_ptr<AppState> state, Runtime& runtime,
                                 Invocation&& invocation) {
    spawn_command(runtime, std::move(invocation),
                  [state, &runtime](const Invocation& call) -> Result<OrderedJson> {
        auto target = decode_local_project_target(*state, call);
        if (!target) return tl::unexpected(target.error());
        auto folder = run_blocking_step(runtime, "Git initialization validation",
                                        [root = target->root, name = target->request.folder] {
                                            return resolve_project_folder(root, name);
                                        });
        if (!folder) return tl::unexpected(folder.error());
        // The guard is taken for the resolved path, so it has to follow the validation step and
        // come before anything touches the repository.
        auto guard = ProjectOperationGuard::acquire(*state, *folder);
        if (!guard) return tl::unexpected(guard.error());
        auto initialized = run_blocking_step(runtime, "Git initialization", [path = *folder] {
            return initialize_git_repository(path);
        });
        if (!initialized) return tl::unexpected(initialized.error());
        // False is an answer, not an error: no activity is recorded and the page receives
        // initialized as false.
        if (*initialized) {
            // Recorded while the guard is held; a failed recording does not undo the repository.
            auto recorded = state->record_catalog_activity(
                "git-init", target->request.root_id + ":" + target->request.folder, "success",
                "Initialized a local Git repository on branch main without committing or pushing");
            // The repository exists by now, so a failed recording is only logged and the command
            // still answers success.
            if (!recorded) {
                logger("vantorel_lib::commands")
                    ->warn("The Git repository was initialized, but its activity could not be "
                           "recorded: {}",
                           recorded.error().message);
            }
        }
        OrderedJson result = OrderedJson::object();
        result["initialized"] = *initialized;
        return result;
    });
}

void inspect_project_changes_command(std::shared_ptr<AppState> state, Runtime& runtime,
                                     Invocation&& invocation) {
    spawn_command(runtime, std::move(invocation),
                  [state, &runtime](const Invocation& call) -> Result<OrderedJson> {
        auto request = decode_argument<GitChangeInspectionRequest>(
            call.args, call.name, "request", read_git_change_inspection_request);
        if (!request) return tl::unexpected(request.error());
        auto root = state->configured_workspace_root(request->root_id);
        if (!root) return tl::unexpected(root.error());
        auto identified = run_blocking_step(
            runtime, "local-change validation",
            [root = *root, name = request->folder,
             expected = request->directory_identity]() -> Result<IdentifiedFolder> {
                auto folder = resolve_project_folder(root, name);
                if (!folder) return tl::unexpected(folder.error());
                std::optional<std::string> identity = directory_identity(*folder);
                // The comparison is skipped when the page sent no identity. When it did, a folder
                // whose identity cannot be obtained is refused as well, because an empty optional
                // does not equal a filled one.
                if (expected && identity != expected) {
                    return fail("The project folder changed since the last scan; refresh Vantorel "
                                "before inspecting it");
                }
                // Keeps the computed identity apart from the one sent: the first is for the later
                // comparison, the second, possibly empty, is for the answer.
                return IdentifiedFolder{std::move(*folder), std::move(identity), expected};
            });
        if (!identified) return tl::unexpected(identified.error());
        auto guard = ProjectOperationGuard::acquire(*state, identified->path);
        if (!guard) return tl::unexpected(guard.error());
        auto snapshot = run_blocking_step(
            runtime, "local-change inspection",
            [folder = *identified]() -> Result<GitChangeSnapshot> {
                auto taken = inspect_git_changes(folder.path, folder.requested);
                if (!taken) return tl::unexpected(taken.error());
                // Compared with the identity computed during validation, not the one sent, so the
                // check also works for a request without one. On a difference the finished
                // snapshot is dropped, as it may describe another folder than the one validated.
                if (directory_identity(folder.path) != folder.identity) {
                    return fail("The project folder changed during inspection; refresh Vantorel "
                                "and try again");
                }
                return taken;
            });
        if (!snapshot) return tl::unexpected(snapshot.error());
        return to_json(*snapshot);
    });
}

}  // namespace vantorel
