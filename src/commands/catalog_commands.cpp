/*
 * Changes links, protections and configuration preferences in the project catalog. The three
 * bodies share one shape: decode the request, check it, pass it to a single apply function and
 * answer with the catalog that function returns. The checks come before the transaction, so a
 * request refused here leaves the catalog untouched. Errors travel up unchanged, and spawn_command
 * delivers them to the page.
 */
#include "commands/catalog_commands.hpp"

#include "app/state.hpp"
#include "catalog/links.hpp"
#include "app/catalog_transactions.hpp"
#include "commands/frame.hpp"
#include "commands/project_steps.hpp"
#include "workspace/repository_names.hpp"

namespace vantorel {

namespace {

// The root lookup and the blocking step that proves the folder exists below it.
Status validate_local_project(AppState& state, Runtime& runtime, const std::string& task,
                              const LocalProjectRequest& local) {
    // A root that cannot be looked up ends the check before anything is queued. The closure below
    // copies the root and the folder name, so the pool job does not depend on the request.
    auto root = state.configured_workspace_root(local.root_id);
    if (!root) return tl::unexpected(root.error());
    auto folder = run_blocking_step(runtime, task, [root = *root, name = local.folder] {
        return resolve_project_folder(root, name);
    });
    if (!folder) return tl::unexpected(folder.error());
    return {};
}

// A failed transaction rejects the command with its own message; the page is not given an older
// catalog in its place.
Result<OrderedJson> catalog_answer(const Result<ProjectCatalog>& catalog) {
    if (!catalog) return tl::unexpected(catalog.error());
    return to_json(*catalog);
}

}  // namespace

// The coordinates are checked before the folder because that needs no blocking step.
void set_project_link_command(std::shared_ptr<AppState> state, Runtime& runtime,
                              Invocation&& invocation) {
    spawn_command(runtime, std::move(invocation),
                  [state, &runtime](const Invocation& call) -> Result<OrderedJson> {
        auto request = decode_argument<ProjectLinkMutation>(call.args, call.name, "request",
                                                            read_project_link_mutation);
        if (!request) return tl::unexpected(request.error());
        if (auto valid = validate_repository_coordinates(
                request->owner, request->repository ? *request->repository : "placeholder");
            !valid) {
            return tl::unexpected(valid.error());
        }
        if (auto exists = validate_local_project(*state, runtime, "project link validation",
                                                 request->local);
            !exists) {
            return tl::unexpected(exists.error());
        }
        return catalog_answer(apply_project_link_mutation(*state, *request));
    });
}

void set_project_protection_command(std::shared_ptr<AppState> state, Runtime& runtime,
                                    Invocation&& invocation) {
    spawn_command(runtime, std::move(invocation),
                  [state, &runtime](const Invocation& call) -> Result<OrderedJson> {
        auto request = decode_argument<ProjectProtectionMutation>(
            call.args, call.name, "request", read_project_protection_mutation);
        if (!request) return tl::unexpected(request.error());
        // A request may name a local project, a GitHub repository or both; naming neither leaves
        // nothing to act on.
        if (!request->local && !request->github) {
            return fail("Choose a local project or GitHub repository to protect");
        }
        // Checked when protecting and when releasing alike, unlike the folder check below.
        if (request->github) {
            if (auto valid =
                    validate_repository_coordinates(request->github->owner, request->github->name);
                !valid) {
                return tl::unexpected(valid.error());
            }
        }
        // Releasing never looks at the folder, so a protection can be lifted after its folder or
        // its workspace root has gone.
        if (request->is_protected && request->local) {
            if (auto exists = validate_local_project(*state, runtime,
                                                     "project protection validation",
                                                     *request->local);
                !exists) {
                return tl::unexpected(exists.error());
            }
        }
        return catalog_answer(apply_project_protection_mutation(*state, *request));
    });
}

// Unlike releasing a protection, this needs the folder in both directions: switching the
// configuration off also fails when the folder cannot be resolved.
void set_project_config_enabled_command(std::shared_ptr<AppState> state, Runtime& runtime,
                                        Invocation&& invocation) {
    spawn_command(runtime, std::move(invocation),
                  [state, &runtime](const Invocation& call) -> Result<OrderedJson> {
        auto request = decode_argument<ProjectConfigPreferenceMutation>(
            call.args, call.name, "request", read_project_config_preference_mutation);
        if (!request) return tl::unexpected(request.error());
        if (auto exists = validate_local_project(*state, runtime,
                                                 "project configuration validation",
                                                 request->local);
            !exists) {
            return tl::unexpected(exists.error());
        }
        return catalog_answer(
            apply_project_config_preference(*state, request->local, request->enabled));
    });
}

}  // namespace vantorel
