/*
 * Runs one command of a local project and answers how it ended. The job id is registered first,
 * then the catalog, the workspace root and the folder's identity must each allow the run before
 * the operation guard is taken. The registered job is handed to the run, and the outcome goes to
 * the activity log while the guard is still held.
 */
#include "commands/project_command_commands.hpp"

#include "app/catalog_transactions.hpp"
#include "app/runtime.hpp"
#include "app/state.hpp"
#include "catalog/catalog.hpp"
#include "catalog/links.hpp"
#include "commands/frame.hpp"
#include "tools/project_commands.hpp"

namespace vantorel {

void run_project_command_command(std::shared_ptr<AppState> state, Runtime& runtime,
                                 Invocation&& invocation) {
    spawn_command(runtime, std::move(invocation),
                  [state, &runtime](const Invocation& call) -> Result<OrderedJson> {
        auto request = decode_argument<ProjectCommandRunRequest>(call.args, call.name, "request",
                                                                 read_project_command_run_request);
        if (!request) return tl::unexpected(request.error());
        // The registration is a local of the task, so it stays alive until the answer is built,
        // including through the run that uses its job.
        auto registration = register_project_command_job(
            state->project_commands(), request->job_id, CommandClock::now(),
            ProjectCommandJobInfo{request->local, request->command_index, current_time_millis()});
        if (!registration) return tl::unexpected(registration.error());
        auto catalog = state->catalog_snapshot();
        if (!catalog) return tl::unexpected(catalog.error());
        for (const ProjectConfigOverride& preference : catalog->project_config_overrides) {
            // Only an override for this same project with enabled off refuses the run; a project
            // without an override goes on.
            if (same_local_project(preference.local, request->local) && !preference.enabled) {
                return fail("Project-owned configuration is disabled for this project");
            }
        }
        auto root = state->configured_workspace_root(request->local.root_id);
        if (!root) return tl::unexpected(root.error());
        // The step yields the verified folder, and both the guard and the run use that path.
        auto folder = run_blocking_step(
            runtime, "project command validation",
            [root = *root, name = request->local.folder, identity = request->directory_identity] {
                return verify_project_identity_task(root, name, identity);
            });
        if (!folder) return tl::unexpected(folder.error());
        auto guard = ProjectOperationGuard::acquire(*state, *folder);
        if (!guard) return tl::unexpected(guard.error());
        auto result = run_blocking_step(
            runtime, "project command",
            [folder = *folder, request = *request, job = registration->job()] {
                return run_project_command_task(folder, request, *job);
            });
        if (!result) return tl::unexpected(result.error());
        // An exit code of 2 adds " with exit code 2" to the activity text; a run without a code
        // adds nothing.
        const std::string suffix =
            result->exit_code ? " with exit code " + std::to_string(*result->exit_code) : "";
        if (auto recorded = record_project_command_activity(
                *state, request->local.root_id + ":" + request->local.folder,
                project_command_outcome(*result), result->name, suffix);
            !recorded) {
            // The command has already run, so the page still gets its result, with the failure as
            // a warning.
            result->warning = "The command finished, but Vantorel could not record its activity: " +
                              recorded.error().message;
        }
        return to_json(*result);
    });
}

}  // namespace vantorel
