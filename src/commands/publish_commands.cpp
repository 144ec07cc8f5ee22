#include "commands/publish_commands.hpp"

#include "app/state.hpp"
#include "commands/frame.hpp"
#include "commands/project_steps.hpp"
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

}  // namespace vantorel
