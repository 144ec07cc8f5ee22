/*
 * Scans a local project for secrets and publishes a reviewed one to GitHub. The scan decodes the
 * target on the worker, then resolves the folder and scans it within one blocking step. Publishing
 * leaves its checks, steps and guard to publish_to_github and adds the activity entry after that
 * has returned.
 */
#include "commands/publish_commands.hpp"

#include "app/state.hpp"
#include "commands/frame.hpp"
#include "base/log.hpp"
#include "commands/project_steps.hpp"
#include "commands/publish_sequence.hpp"
#include "secrets/scan.hpp"

namespace vantorel {

void scan_publish_command(std::shared_ptr<AppState> state, Runtime& runtime,
                          Invocation&& invocation) {
    spawn_command(runtime, std::move(invocation),
                  [state, &runtime](const Invocation& call) -> Result<OrderedJson> {
        auto target = decode_local_project_target(*state, call);
        if (!target) return tl::unexpected(target.error());
        auto report = run_blocking_step(
            runtime, "secret scanner",
            [root = target->root, name = target->request.folder]() -> Result<SecretScanReport> {
                auto folder = resolve_project_folder(root, name);
                if (!folder) return tl::unexpected(folder.error());
                return scan_repository_for_publish(*folder);
            });
        if (!report) return tl::unexpected(report.error());
        return to_json(*report);
    });
}

void publish_repo_command(std::shared_ptr<AppState> state, Runtime& runtime,
                          Invocation&& invocation) {
    spawn_command(runtime, std::move(invocation),
                  [state, &runtime](const Invocation& call) -> Result<OrderedJson> {
        auto request = decode_argument<PublishRequest>(call.args, call.name, "request",
                                                       read_publish_request);
        if (!request) return tl::unexpected(request.error());
        // The target text is built first because the next line moves the request away. Root id
        // "work" and folder "site" give "work:site".
        const std::string target = request->root_id + ":" + request->folder;
        auto result = publish_to_github(*state, runtime, std::move(*request));
        if (!result) return tl::unexpected(result.error());
        auto recorded = state->record_catalog_activity(
            "publish", target, "success", "Published the reviewed project snapshot to GitHub");
        // The publish cannot be taken back here, so a failed entry is logged and also shown to the
        // user as a further step of a successful result.
        if (!recorded) {
            logger("vantorel_lib::commands")
                ->warn("The project was published, but its activity could not be recorded: {}",
                       recorded.error().message);
            result->steps.emplace_back(
                "Warning: publishing succeeded, but Vantorel could not update its activity log");
        }
        return to_json(*result);
    });
}

}  // namespace vantorel
