/*
 * Two repository commands run here, each as a closure given to spawn_command that ends in one JSON
 * answer or the first error met. Both check the owner and name before they touch the disk or
 * GitHub, and do their path work in blocking steps on copied values. A ProjectOperationGuard lives
 * in the closure, so it covers the main step and the catalog record that follows. In each command
 * there is a point of no return, the finished clone or the accepted deletion; errors before it are
 * returned, and errors after it are only logged or added to the answer as a warning.
 */
#include "commands/repository_commands.hpp"

#include "app/catalog_transactions.hpp"
#include "app/state.hpp"
#include "base/log.hpp"
#include "catalog/links.hpp"
#include "commands/frame.hpp"
#include "commands/project_steps.hpp"
#include "github/credentials.hpp"
#include "github/repositories.hpp"
#include "github/requests.hpp"
#include "publish/checkout.hpp"
#include "publish/remote_cleanup.hpp"
#include "workspace/folders.hpp"
#include "workspace/repository_names.hpp"

namespace vantorel {

namespace {

namespace fs = std::filesystem;

// Carries both resolved paths out of the validation step, so the guard and the clone use exactly
// the destination that was checked.
struct CheckoutPlace {
    fs::path root;
    fs::path destination;
};

// Builds the sentence stored with the deletion activity. A failed cleanup wins over the count, so
// removed is ignored then. A count of 3 gives "removed 3 matching local Git remotes", while 0
// falls through to the plain sentence, which covers both a request without a local project and one
// whose project had no matching remote.
std::string deletion_message(bool cleanup_failed, std::size_t removed) {
    if (cleanup_failed) return "GitHub repository permanently deleted; local remote cleanup needs attention";
    if (removed == 1) return "GitHub repository permanently deleted; removed one matching local Git remote";
    if (removed >= 2) {
        return "GitHub repository permanently deleted; removed " + std::to_string(removed) +
               " matching local Git remotes";
    }
    return "GitHub repository permanently deleted";
}

// Logs the sentence and hands it back, so one text serves both the log and the warning shown in
// the answer.
std::string warn(std::string sentence) {
    logger("vantorel_lib::commands")->warn("{}", sentence);
    return sentence;
}

}  // namespace

void checkout_repo_command(std::shared_ptr<AppState> state, Runtime& runtime,
                           Invocation&& invocation) {
    // The closure shares ownership of the state but holds the runtime by reference, so the runtime
    // must outlive the command.
    spawn_command(runtime, std::move(invocation),
                  [state, &runtime](const Invocation& call) -> Result<OrderedJson> {
        auto request = decode_argument<RepoRequest>(call.args, call.name, "request", read_repo_request);
        if (!request) return tl::unexpected(request.error());
        if (auto valid = validate_repository_coordinates(request->owner, request->name); !valid) {
            return tl::unexpected(valid.error());
        }
        auto root = state->checkout_destination_root();
        if (!root) return tl::unexpected(root.error());
        const std::string target = request->owner + "/" + request->name;
        // Root resolution and the destination check share one step and stop at the first error.
        // Nothing has been cloned or locked yet, so a failure here needs no undoing.
        auto place = run_blocking_step(
            runtime, "checkout validation", [root = *root, repository = *request]() -> Result<CheckoutPlace> {
                auto root_path = resolve_workspace_root_path(root);
                if (!root_path) return tl::unexpected(root_path.error());
                auto destination = check_checkout_destination(*root_path, repository);
                if (!destination) return tl::unexpected(destination.error());
                return CheckoutPlace{*root_path, *destination};
            });
        if (!place) return tl::unexpected(place.error());
        // The destination does not exist yet; the guard keys it by its path alone.
        auto guard = ProjectOperationGuard::acquire(*state, place->destination);
        if (!guard) return tl::unexpected(guard.error());
        auto name = run_blocking_step(runtime, "checkout", [place = *place, repository = *request] {
            return checkout_repository(place.root, place.destination, repository);
        });
        // Returning here comes before the activity record, so a failed clone never leaves a
        // "success" entry in the catalog.
        if (!name) return tl::unexpected(name.error());
        auto recorded = state->record_catalog_activity("checkout", target, "success",
                                                       "Checked out into the configured workspace");
        // The clone is already on disk, so an error returned here would report a finished checkout
        // as failed. The answer stays the same whether or not the activity was stored.
        if (!recorded) {
            logger("vantorel_lib::commands")
                ->warn("The repository was checked out, but its activity could not be recorded: {}",
                       recorded.error().message);
        }
        return OrderedJson(*name);
    });
}

void delete_repo_command(std::shared_ptr<AppState> state, Runtime& runtime,
                         Invocation&& invocation) {
    spawn_command(runtime, std::move(invocation),
                  [state, &runtime](const Invocation& call) -> Result<OrderedJson> {
        auto request = decode_argument<DeleteRepoRequest>(call.args, call.name, "request",
                                                          read_delete_repo_request);
        if (!request) return tl::unexpected(request.error());
        if (auto valid = validate_repository_coordinates(request->owner, request->name); !valid) {
            return tl::unexpected(valid.error());
        }
        auto protection = state->protection_for_repository(request->owner, request->name);
        if (!protection) return tl::unexpected(protection.error());
        // Two levels are tested: the result says whether the lookup worked, the value inside it
        // whether a protection exists. A failed lookup also stops the deletion, so an unreadable
        // protection is never taken for none.
        if (*protection) {
            return fail(protection_block_message("GitHub repository", (*protection)->reason));
        }

        // These stay empty when the request names no local project. They are declared outside the
        // block below because the cleanup after the deletion still needs the path, the list and
        // the held guard.
        std::optional<fs::path> folder;
        std::optional<ProjectOperationGuard> guard;
        std::vector<std::string> matching;
        // All local checks come before the GitHub call, so a bad root, a busy folder or a failed
        // listing ends the command while the repository still exists.
        if (request->local) {
            auto root = state->configured_workspace_root(request->local->root_id);
            if (!root) return tl::unexpected(root.error());
            auto resolved = run_blocking_step(runtime, "local remote validation",
                                              [root = *root, name = request->local->folder] {
                                                  return resolve_project_folder(root, name);
                                              });
            if (!resolved) return tl::unexpected(resolved.error());
            auto held = ProjectOperationGuard::acquire(*state, *resolved);
            if (!held) return tl::unexpected(held.error());
            // Moves the guard to the outer scope; left in held, it would be released at the end of
            // this block, before the remotes are removed.
            guard.emplace(std::move(*held));
            folder = *resolved;
            auto found = run_blocking_step(runtime, "local remote inspection",
                                           [path = *folder, owner = request->owner, name = request->name] {
                                               return find_matching_local_remotes(path, owner, name);
                                           });
            if (!found) return tl::unexpected(found.error());
            matching = std::move(*found);
        }

        GitHubCredentials& credentials = process_github_credentials();
        auto credential = credentials.load_github_deletion_credential();
        if (!credential) return tl::unexpected(credential.error());
        auto deletion = delete_github_repository(state->github_client(), credentials, *credential,
                                                 request->owner, request->name);
        if (!deletion) return tl::unexpected(deletion.error());
        RepositoryDeletionResult result;
        // A needed reauthorization is an ordinary answer with its own status and message, not an
        // error. It returns before the cleanup and the catalog update, so remotes, links and
        // activity stay as they were.
        if (deletion->status == RepositoryDeletionStatus::reauthorization_required) {
            result.status = RepositoryDeletionStatus::reauthorization_required;
            result.authorization_message = deletion->authorization_message;
            return to_json(result);
        }

        std::vector<std::string> warnings;
        if (folder) {
            // Names the step's own failure apart from the clean-up's, as the two warnings differ.
            // The repository is gone: a quit meanwhile does not keep its remotes from going too.
            auto removed = run_closing_step(
                runtime, "local remote cleanup",
                [path = *folder, owner = request->owner, name = request->name,
                 listed = matching]() -> Result<Result<std::vector<std::string>>> {
                    return remove_matching_local_remotes(path, owner, name, listed);
                });
            if (!removed) {
                // The step's own failure reads "The local remote cleanup task failed: {cause}".
                const std::string& failure = removed.error().message;
                // Drops the text up to the first ": " so the sentence does not name the failed
                // task twice. With "The local remote cleanup task failed: disk full" only "disk
                // full" is appended; later colons in the cause are kept.
                warnings.push_back(warn(
                    "The GitHub repository was deleted, but the local remote cleanup task failed: " +
                    failure.substr(failure.find(": ") + 2)));
            } else if (!*removed) {
                // Here the step itself ran and the removal inside it reported the error.
                // removed_remotes stays empty, as it does in the branch above.
                warnings.push_back(warn(
                    "The GitHub repository was deleted, but its matching local Git remote could not be removed: " +
                    removed->error().message));
            } else {
                result.removed_remotes = std::move(**removed);
            }
        }
        // At this point warnings can hold only the cleanup warning, so a non-empty list means that
        // the cleanup failed. Keep this call ahead of the push below, which would blur that
        // meaning.
        auto recorded = record_repository_deletion(
            *state, RepoRequest{request->owner, request->name},
            deletion_message(!warnings.empty(), result.removed_remotes.size()));
        if (!recorded) {
            logger("vantorel_lib::commands")
                ->warn("The GitHub repository was deleted, but its catalog cleanup could not be recorded: {}",
                       recorded.error().message);
            warnings.push_back(
                "The GitHub repository was deleted, but its saved project link and activity could not be updated: " +
                recorded.error().message);
        }
        // Up to two warnings can meet here, one from the cleanup and one from the catalog; they
        // are joined by a space in that order. Without any, the warning field is left untouched.
        if (!warnings.empty()) {
            std::string joined = warnings.front();
            for (std::size_t i = 1; i < warnings.size(); ++i) joined += " " + warnings[i];
            result.warning = std::move(joined);
        }
        return to_json(result);
    });
}

}  // namespace vantorel
