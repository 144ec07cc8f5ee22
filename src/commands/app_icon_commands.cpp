/*
 * Takes one managed app icon job from a decoded request to a recorded outcome. An inner lambda
 * does the work as a chain of early returns, and the code after it turns the single outcome into
 * an activity entry plus either the result record or one error message. The slow work sits in
 * three blocking steps that check the folder, generate the icon bundle and install it, each
 * working on copies held in its closure. The directory identity sent with the request ties them
 * together: it is compared before generation and again before installation.
 */
#include "commands/app_icon_commands.hpp"

#include <chrono>
#include <limits>
#include <optional>

#include "app/runtime.hpp"
#include "app/state.hpp"
#include "app_icon/generation.hpp"
#include "app_icon/installation.hpp"
#include "catalog/catalog.hpp"
#include "catalog/links.hpp"
#include "commands/frame.hpp"
#include "tools/detection.hpp"
#include "workspace/folders.hpp"

namespace vantorel {

namespace fs = std::filesystem;

namespace {

// Feeds the activity text only; the label in a successful result comes from the resolved agent
// instead. An id not listed here still gets a usable phrase, so a job refused because of its agent
// can be recorded like the others.
std::string agent_label_of(const std::string& agent) {
    if (agent == "claude") return "Claude";
    if (agent == "copilot") return "GitHub Copilot";
    return "coding agent";
}

// The first blocking step: the folder the page reviewed, still the same folder.
Result<fs::path> app_icon_project_validation(const WorkspaceRoot& root, const std::string& folder,
                                             const std::string& expected_identity) {
    auto root_path = resolve_workspace_root_path(root);
    if (!root_path) return tl::unexpected(root_path.error());
    auto resolved = resolve_local_project_folder(*root_path, folder);
    if (!resolved) return tl::unexpected(resolved.error());
    std::optional<std::string> identity = directory_identity(*resolved);
    // An absent identity counts as a change, so a folder whose identity cannot be obtained is
    // refused rather than passed on unproven.
    if (!identity || *identity != expected_identity) {
        return fail("The project folder changed since the last scan; refresh Vantorel and try again");
    }
    return resolved;
}

// The third blocking step; a failure carries "cancelled" when the job was cancelled by the time
// the installer gave up.
AppIconJobResult<std::vector<std::string>> app_icon_installation(const fs::path& folder,
                                                                 const AppIconGenerateRequest& request,
                                                                 const ManagedIconBundle& bundle,
                                                                 const std::shared_ptr<AppIconJob>& job) {
    // Compared again because the agent has been running since the first check, and the folder at
    // this path may have been replaced meanwhile.
    std::optional<std::string> identity = directory_identity(folder);
    if (!identity || *identity != request.directory_identity) {
        return tl::unexpected(app_icon_failed_status(
            "The project folder changed before installation; refresh Vantorel and try again"));
    }
    auto installed = install_managed_app_icon(folder, request.directory_identity, request.expected_fingerprint,
                                              bundle, icon_job_cancelled(job));
    if (!installed) {
        // The installer's own message is kept in both cases; the flag only selects the status that
        // ends up in the activity entry.
        return tl::unexpected(AppIconJobFailure{installed.error().message,
                                                job->cancelled.load() ? "cancelled" : "failed"});
    }
    return std::move(*installed);
}

// The cast drops the fraction, so 1999.9 ms gives 1999. A negative count is caught before the
// conversion, since as an unsigned number it would wrap to a huge duration.
std::uint64_t whole_milliseconds(std::chrono::steady_clock::duration elapsed) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    if (ms < 0) return 0;
    return static_cast<std::uint64_t>(ms);
}

}  // namespace

void generate_project_app_icon_command(std::shared_ptr<AppState> state, Runtime& runtime,
                                       Invocation&& invocation) {
    // The task shares ownership of the state but only refers to the runtime, which therefore has
    // to outlive it.
    spawn_command(runtime, std::move(invocation), [state, &runtime](const Invocation& call) -> Result<OrderedJson> {
        auto request = decode_argument<AppIconGenerateRequest>(call.args, call.name, "request",
                                                               read_app_icon_generate_request);
        // A request that cannot be decoded leaves before the target and the job exist, so this
        // exit writes no activity entry.
        if (!request) return tl::unexpected(request.error());
        const auto start = std::chrono::steady_clock::now();
        // Root id "main" and folder "shop" give the activity target "main:shop".
        const std::string target = request->local.root_id + ":" + request->local.folder;
        const std::string label = agent_label_of(request->agent);

        // Both are declared outside the lambda so that they outlast its return and can be released
        // in a set order below. They start empty because an early exit may come before either is
        // filled; resetting an empty optional does nothing.
        std::optional<AppIconJobRegistration> registration;
        std::optional<ProjectOperationGuard> guard;
        AppIconGenerationResult result;
        // Captures by reference, which holds because it is called once, right below, in the same
        // scope. A return from here does not end the command: it goes on to the release and
        // recording code, so new steps should return failures rather than answer the page
        // themselves.
        auto generate = [&]() -> AppIconJobResult<void> {
            const auto failed = [](const Error& error) { return tl::unexpected(app_icon_failed_status(error.message)); };
            auto registered = register_app_icon_job(*state->app_icon_jobs(), request->job_id,
                                                    AppIconJobInfo{request->local, request->agent, current_time_millis()});
            if (!registered) return tl::unexpected(registered.error());
            registration.emplace(std::move(*registered));
            // Copies of this pointer go into the later blocking steps, so they read the same
            // cancelled flag and keep the job object alive.
            const std::shared_ptr<AppIconJob> job = registration->job();
            const auto cancelled = [&] { return job->cancelled.load(); };
            const auto stop_cancelled = [] { return tl::unexpected(app_icon_cancelled_status()); };
            if (cancelled()) return stop_cancelled();

            auto catalog = state->catalog_snapshot();
            // The flag is read before the step's error here and after most later steps, so a job
            // cancelled while a step was failing is reported as cancelled, not failed.
            if (cancelled()) return stop_cancelled();
            if (!catalog) return failed(catalog.error());
            for (const ProjectConfigOverride& preference : catalog->project_config_overrides) {
                // Only a stored override with enabled set to false refuses the job; a project
                // without an override passes.
                if (same_local_project(preference.local, request->local) && !preference.enabled) {
                    return tl::unexpected(app_icon_failed_status("Project-owned configuration is disabled for this project"));
                }
            }
            if (cancelled()) return stop_cancelled();
            auto agent = resolve_managed_agent(request->agent);
            if (cancelled()) return stop_cancelled();
            if (!agent) return failed(agent.error());
            auto root = state->configured_workspace_root(request->local.root_id);
            if (cancelled()) return stop_cancelled();
            if (!root) return failed(root.error());

            // Root, folder name and identity are copied into the closure, so the pool job holds no
            // reference to the request.
            auto folder = run_blocking_step(runtime, "app icon project validation",
                                            [root = *root, name = request->local.folder,
                                             identity = request->directory_identity] {
                                                return app_icon_project_validation(root, name, identity);
                                            });
            if (cancelled()) return stop_cancelled();
            if (!folder) return failed(folder.error());
            // Binding needs the resolved path, so it cannot happen at registration; until here the
            // job is known by its id alone.
            if (auto bound = bind_app_icon_job_to_project(*registration, *folder); !bound) {
                return tl::unexpected(bound.error());
            }
            if (cancelled()) return stop_cancelled();
            // Taken for the resolved path and kept through generation and installation. Moving it
            // into the outer optional stops it from being released when this lambda returns.
            auto held = ProjectOperationGuard::acquire(*state, *folder);
            if (!held) return failed(held.error());
            guard.emplace(std::move(*held));
            if (cancelled()) return stop_cancelled();

            // The result is nested: the outer level reports that the step itself could not run,
            // the inner one how the job ended, with its own status.
            auto bundle = run_blocking_step(
                runtime, "app icon generation",
                [folder = *folder, jobs_dir = state->app_icon_jobs_dir(), request = *request,
                 executable = agent->executable, job]() -> Result<AppIconJobResult<ManagedIconBundle>> {
                    return run_app_icon_job(folder, jobs_dir, request, executable, *job);
                });
            if (!bundle) return failed(bundle.error());
            // Passed on unchanged and ahead of the flag check, so the status chosen inside the job
            // stands; an outer error always becomes a plain failure.
            if (!*bundle) return tl::unexpected(bundle->error());
            if (cancelled()) return stop_cancelled();

            // A fresh snapshot, because the preference may have been switched off while the agent
            // worked; the one taken at the start would not show that.
            auto again = state->catalog_snapshot();
            if (!again) return failed(again.error());
            if (!project_config_enabled_for(*again, request->local)) {
                return tl::unexpected(app_icon_failed_status(
                    "Project-owned configuration was disabled before the generated icon could be installed"));
            }
            // The bundle is moved, not copied, out of both result levels, so it must not be read
            // here afterwards.
            auto installed = run_blocking_step(
                runtime, "app icon installation",
                [folder = *folder, request = *request, bundle = std::move(**bundle),
                 job]() -> Result<AppIconJobResult<std::vector<std::string>>> {
                    return app_icon_installation(folder, request, bundle, job);
                });
            if (!installed) return failed(installed.error());
            if (!*installed) return tl::unexpected(installed->error());
            // No flag check follows a successful installation: the files are in place, so a cancel
            // arriving this late still ends as a success.
            result.job_id = request->job_id;
            result.agent = request->agent;
            result.agent_label = agent->label;
            result.icon_path = ".vantorel/app-icon/icon.png";
            result.files = std::move(**installed);
            return {};
        };
        AppIconJobResult<void> outcome = generate();
        // The job registration goes first, then the time is taken, then the guard is released. All
        // of it precedes the catalog write, so recording runs with neither held.
        registration.reset();
        result.duration_ms = whole_milliseconds(std::chrono::steady_clock::now() - start);
        guard.reset();
        if (outcome) {
            auto recorded = state->record_catalog_activity("app-icon", target, "succeeded",
                                                           "Managed app icon generation succeeded with " + label);
            // The icon is already installed, so a failed recording becomes a warning inside a
            // successful answer instead of rejecting the command.
            if (!recorded) {
                result.warning = "The app icon was installed, but Vantorel could not record its activity: " +
                                 recorded.error().message;
            }
            return to_json(result);
        }
        const AppIconJobFailure& failure = outcome.error();
        // The status is used both as the entry's status and inside its sentence: "cancelled" with
        // agent "claude" reads "Managed app icon generation cancelled with Claude".
        auto recorded = state->record_catalog_activity(
            "app-icon", target, failure.status, "Managed app icon generation " + failure.status + " with " + label);
        // The job's own message comes first, so the page still learns the original cause when the
        // recording fails as well.
        if (!recorded) {
            return fail(failure.message + " Vantorel also could not record the app icon activity: " +
                        recorded.error().message);
        }
        return fail(failure.message);
    });
}

}  // namespace vantorel
