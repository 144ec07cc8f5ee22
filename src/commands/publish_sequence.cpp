/*
 * Publishes a reviewed local project to a GitHub repository, new or existing. Control runs in one
 * line through publish_to_github: validate, resolve and guard the folder, check the repository
 * name, scan again, prepare the commit, create the repository if asked, push, verify the branch
 * and set up origin. What a failure does depends on how far this got: before creation the prepared
 * commit may be rolled back, while after it the work is kept and origin is set up for recovery.
 * Git and file work runs in steps on the runtime; GitHub requests run directly on the calling
 * task.
 */
#include "commands/publish_sequence.hpp"

#include <algorithm>

#include "app/runtime.hpp"
#include "app/state.hpp"
#include "base/text.hpp"
#include "commands/project_steps.hpp"
#include "github/client.hpp"
#include "github/credentials.hpp"
#include "github/repositories.hpp"
#include "platform/group_watch.hpp"
#include "publish/preparation.hpp"
#include "publish/push.hpp"
#include "publish/rollback.hpp"
#include "secrets/scan.hpp"

namespace vantorel {

namespace {

namespace fs = std::filesystem;

std::string web_url(const AppState& state, std::string_view owner, std::string_view name) {
    return state.github_client().hosts().web_base + "/" + std::string(owner) + "/" +
           std::string(name);
}

// An empty target stands for a new repository; otherwise it names the existing one the remotes are
// checked against.
Status run_remote_check(Runtime& runtime, const fs::path& folder,
                        std::optional<PublishTarget> target) {
    return run_blocking_step(runtime, "Git remote validation",
                             [folder, target = std::move(target)] {
                                 return validate_publish_remotes(folder, target);
                             });
}

// The origin set-up of the recovery and of the tracking step: the outer error is the step's own
// failure, the inner one the set-up's. After a verified push (`pushed`, its commit) the set-up
// also records that commit as origin's branch, as a push that sets the upstream leaves it. Each
// is how the publish promises to end at its point, so a quit does not keep it from running.
Result<Result<bool>> run_origin_setup(Runtime& runtime, const std::string& task, const fs::path& folder,
                                      const std::string& url, const std::string& owner,
                                      const std::string& name, const std::string& branch,
                                      const std::optional<std::string>& pushed) {
    // The capture copies the values behind the reference parameters, so the step does not depend
    // on the caller's variables.
    return run_closing_step(runtime, task, [=]() -> Result<Result<bool>> {
        auto added = configure_publish_origin(folder, url, owner, name, branch);
        // A failed set-up returns here too, so no upstream is recorded for an origin that could
        // not be configured.
        if (!added || !pushed) return added;
        if (auto recorded = record_pushed_upstream(folder, branch, *pushed); !recorded) {
            // The explicit Result<bool> puts this error into the inner result. A bare
            // tl::unexpected would become the outer error and read as a failure of the step
            // itself.
            return Result<bool>(tl::unexpected(recorded.error()));
        }
        return added;
    });
}

// The push, and the recovery's origin set-up after a push that failed.
struct PushOutcome {
    Status pushed;
    // Empty after a successful push, and otherwise the result of the origin set-up made in the
    // same step.
    std::optional<Result<bool>> recovery;
};

}  // namespace

Result<PublishResult> publish_to_github(AppState& state, Runtime& runtime, PublishRequest request) {
    // Trimming comes before validation, so the name that was checked is the one used in the
    // requests, the URLs and the messages.
    request.name = trim_unicode_whitespace(request.name);
    request.description = trim_unicode_whitespace(request.description);
    if (auto valid = validate_publish_request(request); !valid) return tl::unexpected(valid.error());
    const std::string& name = request.name;

    auto root = state.configured_workspace_root(request.root_id);
    if (!root) return tl::unexpected(root.error());
    auto folder = run_blocking_step(runtime, "workspace validation",
                                    [root = *root, folder = request.folder] {
                                        return resolve_project_folder(root, folder);
                                    });
    if (!folder) return tl::unexpected(folder.error());
    // The guard needs the resolved folder, so it comes after that step. It is held until this
    // function returns, across the scan, the commit, the push and the origin set-up.
    auto guard = ProjectOperationGuard::acquire(state, *folder);
    if (!guard) return tl::unexpected(guard.error());

    auto token = process_github_credentials().load_github_token();
    if (!token) return tl::unexpected(token.error());
    const GithubClient& client = state.github_client();
    auto login = fetch_github_login(client, *token);
    if (!login) return tl::unexpected(login.error());

    auto availability = check_repository_name(client, *token, *login, name);
    if (!availability) return tl::unexpected(availability.error());
    const std::string coordinates = *login + "/" + name;
    // The page's choice may be out of date, so it is checked against GitHub now. A new repository
    // must not exist yet; an existing one must still be there and must not be archived.
    if (!request.use_existing_repository && availability->exists) {
        return fail("The repository " + coordinates + " already exists");
    }
    if (request.use_existing_repository && !availability->exists) {
        return fail("The repository " + coordinates + " no longer exists");
    }
    if (request.use_existing_repository && availability->archived) {
        return fail("The repository " + coordinates + " is archived; unarchive it before publishing");
    }

    auto report = run_blocking_step(runtime, "secret scan", [path = *folder] {
        return scan_repository_for_publish(path);
    });
    if (!report) return tl::unexpected(report.error());
    // The findings below count only if they describe the content the user reviewed, so a different
    // snapshot id stops the publish before they are looked at.
    if (report->snapshot != request.scan_snapshot) {
        return fail("The local Git content changed after the reviewed scan. Run the safety scan again");
    }
    const auto pointers = std::count_if(report->findings.begin(), report->findings.end(),
                                        [](const SecretFinding& f) { return !f.can_override; });
    // This test does not look at override_risks, so one finding that cannot be overridden is
    // enough to stop the publish.
    if (pointers > 0) {
        return fail("Publish blocked by " + std::to_string(pointers) +
                    " Git LFS pointer(s). Vantorel cannot override LFS findings because the "
                    "referenced payloads were not scanned or uploaded");
    }
    const auto critical = std::count_if(report->findings.begin(), report->findings.end(), [](const SecretFinding& f) {
        return f.severity == FindingSeverity::critical;
    });
    // The override covers both critical findings and skipped files. Without it, no critical
    // findings and 2 skipped files still block; findings of lower severity alone do not.
    if (!request.override_risks && (critical > 0 || report->skipped > 0)) {
        return fail("Publish blocked by the safety scan: " + std::to_string(critical) +
                    " critical finding(s), " + std::to_string(report->skipped) +
                    " unscanned text file(s)");
    }

    // Stays empty for a new repository. The preparation and the remote check before the push both
    // receive it.
    std::optional<PublishTarget> existing;
    if (request.use_existing_repository) existing = PublishTarget{*login, name};
    auto prepared = run_blocking_step(
        runtime, "local Git preparation",
        [path = *folder, snapshot = request.scan_snapshot, existing] {
            return prepare_publish_commit(path, snapshot, existing);
        });
    if (!prepared) return tl::unexpected(prepared.error());

    std::string owner;
    std::string url;
    bool created = false;
    if (request.use_existing_repository) {
        owner = *login;
        url = web_url(state, *login, name);
    } else {
        // The remotes are checked before the creation request, so a folder that fails the check
        // leaves no new repository on GitHub.
        if (auto remotes = run_remote_check(runtime, *folder, std::nullopt); !remotes) {
            // A quit stops the publish before GitHub holds anything: its preparation goes, as
            // after a creation that did not happen.
            if (!runtime.stopping()) return tl::unexpected(remotes.error());
            return fail(append_cleanup_failure(remotes.error().message,
                                               rollback_generated_commit(*prepared, *folder)));
        }
        auto repository = create_github_repository(client, *token, name, request.description,
                                                   request.is_private);
        if (!repository) {
            const std::string& error = repository.error().message;
            // A failed request does not prove that nothing was created, since the answer may have
            // been lost on its way. The name is looked up again, and the local commit is rolled
            // back only if GitHub reports that the repository does not exist.
            auto after = check_repository_name(client, *token, *login, name);
            if (!after) {
                return fail(join_sentences(error, "Vantorel could not determine whether GitHub created the "
                                                  "repository (" +
                                                      after.error().message +
                                                      "), so it preserved the reviewed local commit for recovery"));
            }
            if (after->exists) {
                return fail(join_sentences(error, "GitHub now reports " + web_url(state, *login, name) +
                                                      " exists, so Vantorel preserved the reviewed local commit "
                                                      "for recovery"));
            }
            return fail(append_cleanup_failure(error, rollback_generated_commit(*prepared, *folder)));
        }
        // For a new repository the owner and the address come from GitHub's answer, not from the
        // login and name sent.
        owner = repository->owner_login;
        url = repository->html_url;
        created = true;
    }
    // Two forms of the same remote: the scp form is stored as origin and shown to the user, the
    // ssh form is used for the push itself.
    const std::string scp_url = scp_remote_url(owner, name);
    const std::string push_url = ssh_remote_url(owner, name);

    const std::string& branch = prepared->branch;
    const std::string& commit = prepared->commit;
    // Once the repository exists nothing is rolled back: `origin` is set up for recovery (or
    // the push's own step has done it already) and the message says what was kept.
    auto recover = [&](const std::string& error, std::optional<Result<bool>> recovery) -> Result<PublishResult> {
        if (!recovery) {
            auto set_up = run_origin_setup(runtime, "recovery setup", *folder, scp_url, owner, name, branch,
                                           std::nullopt);
            if (!set_up) return tl::unexpected(set_up.error());
            recovery = std::move(*set_up);
        }
        // This asks whether the set-up succeeded, not what its bool says: an origin that was added
        // and one that was already there both count as configured.
        const std::string origin = *recovery ? "Local origin was configured for recovery"
                                             : "Local origin setup also failed: " +
                                                   recovery->error().message;
        return fail(join_sentences(error, "Vantorel preserved the repository at " + url +
                                              " and the reviewed local commit rather than risk deleting "
                                              "concurrent remote work. " + origin));
    };

    // A quit that stops the publish at one of these two steps ends it as a push that failed.
    if (auto remotes = run_remote_check(runtime, *folder, existing); !remotes) {
        if (!runtime.stopping()) return tl::unexpected(remotes.error());
        return recover(remotes.error().message, std::nullopt);
    }
    // A failed push sets up the recovery's origin in the same step: a quit that ends the push
    // stops the runtime, which starts no new step on its pool. The set-up's Git runs are closing
    // runs, which the quit lets finish.
    auto pushed = run_blocking_step(runtime, "Git push", [=, path = *folder]() -> Result<PushOutcome> {
        PushOutcome outcome{push_isolated(path, push_url, branch, commit), std::nullopt};
        if (!outcome.pushed) {
            platform::ClosingRuns closing;
            outcome.recovery = configure_publish_origin(path, scp_url, owner, name, branch);
        }
        return outcome;
    });
    // An error here means the step itself failed. A push that Git refused arrives as a successful
    // step with an error in pushed.
    if (!pushed) {
        if (!runtime.stopping()) return tl::unexpected(pushed.error());
        return recover(pushed.error().message, std::nullopt);
    }
    Status delivered = pushed->pushed;
    // Only a push that succeeded is verified. If the verification fails, recovery is still empty,
    // because the push step fills it only after a failed push, and recover then runs the origin
    // set-up itself.
    if (delivered) delivered = verify_pushed_branch(client, *token, owner, name, branch, commit);
    if (!delivered) return recover(delivered.error().message, std::move(pushed->recovery));

    // Passing the commit makes this set-up record the upstream as well, which the recovery leaves
    // out because its push was not confirmed.
    auto tracking =
        run_origin_setup(runtime, "local tracking setup", *folder, scp_url, owner, name, branch, commit);
    if (!tracking) return tl::unexpected(tracking.error());
    PublishResult result;
    result.url = url;
    // Only the steps are moved out of prepared; branch and commit still refer to its other fields
    // and are read below.
    result.steps = std::move(prepared->steps);
    if (created) {
        result.steps.push_back(std::string("Created ") + (request.is_private ? "private" : "public") +
                               " repo " + owner + "/" + name);
    } else {
        result.steps.push_back("Published to existing repo " + owner + "/" + name + " without force");
    }
    result.steps.push_back("Pushed and verified branch " + branch + " at " + commit);
    // There are three endings: an error becomes a warning because the push has already been
    // verified, true means origin was added, and false means a matching origin was already there.
    if (!*tracking) {
        result.steps.push_back("Warning: the GitHub push succeeded, but local origin setup failed: " +
                               tracking->error().message);
    } else if (**tracking) {
        result.steps.push_back("Added remote origin " + scp_url);
    } else {
        result.steps.push_back("Verified existing origin " + scp_url + " and configured branch tracking");
    }
    return result;
}

}  // namespace vantorel
