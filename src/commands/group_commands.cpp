/*
 * Previews and saves the relationship between local projects that form a group. Both commands
 * decode the same batch request and take a snapshot of the workspace settings; the preview then
 * computes its entries in one blocking step and answers them as an array. A save first resolves
 * the request to folders, because those folders decide which guards to take, then writes in a
 * second step while holding them. The activity entry follows once the guards are gone.
 */
#include "commands/group_commands.hpp"

#include <algorithm>
#include <vector>

#include "app/state.hpp"
#include "base/log.hpp"
#include "commands/frame.hpp"
#include "config/project_groups.hpp"
#include "platform/path_text.hpp"

namespace vantorel {

namespace fs = std::filesystem;

namespace {

Result<ProjectGroupBatchMutation> decode_group_request(const Invocation& call) {
    return decode_argument<ProjectGroupBatchMutation>(call.args, call.name, "request",
                                                      read_project_group_batch_mutation);
}

// Sorted component by component, each path once: every save takes its guards in one order.
std::vector<fs::path> guarded_paths(const ResolvedProjectGroupRequest& resolved) {
    // The list starts from the workspace roots, so a save guards them as well as the member
    // folders.
    std::vector<fs::path> paths = resolved.roots;
    for (const ResolvedGroupMember& member : resolved.members) paths.push_back(member.folder_path);
    // Comparing components differs from comparing text: as text "/w/a-b" sorts before "/w/a/x",
    // because '-' is below '/', while by components "a" comes before "a-b" and the order is
    // reversed.
    auto components = [](const fs::path& path) { return platform::path_components(path.native()); };
    std::sort(paths.begin(), paths.end(),
              [&](const fs::path& a, const fs::path& b) { return components(a) < components(b); });
    // std::unique drops only neighbouring duplicates, so it depends on the sort above. Root /w
    // with members /w/b, /w/a and /w/b sorts to /w, /w/a, /w/b, /w/b and ends as three paths.
    paths.erase(std::unique(paths.begin(), paths.end(),
                            [](const fs::path& a, const fs::path& b) {
                                return platform::paths_equal(a.native(), b.native());
                            }),
                paths.end());
    return paths;
}

}  // namespace

void preview_project_group_command(std::shared_ptr<AppState> state, Runtime& runtime, Invocation&& invocation) {
    spawn_command(runtime, std::move(invocation), [state, &runtime](const Invocation& call) -> Result<OrderedJson> {
        auto request = decode_group_request(call);
        if (!request) return tl::unexpected(request.error());
        auto settings = state->workspace_settings_snapshot();
        if (!settings) return tl::unexpected(settings.error());
        auto entries = run_blocking_step(runtime, "project group preview",
                                         [settings = *settings, projects = request->projects] {
                                             return preview_project_group_entries(settings, projects);
                                         });
        if (!entries) return tl::unexpected(entries.error());
        OrderedJson out = OrderedJson::array();
        for (const ProjectGroupPreviewEntry& entry : *entries) out.push_back(to_json(entry));
        return out;
    });
}

void set_project_group_command(std::shared_ptr<AppState> state, Runtime& runtime, Invocation&& invocation) {
    spawn_command(runtime, std::move(invocation), [state, &runtime](const Invocation& call) -> Result<OrderedJson> {
        auto request = decode_group_request(call);
        if (!request) return tl::unexpected(request.error());
        // The answer is built from the request up front but is returned only after the save has
        // succeeded.
        OrderedJson changed = OrderedJson::array();
        for (const ProjectGroupConfigMutation& project : request->projects) changed.push_back(to_json(project.local));
        // An empty batch has no front() to read, so fixed texts stand in for the id and the label.
        // Otherwise the first project's group names the whole batch in the activity entry.
        const bool any = !request->projects.empty();
        const std::string group_id = any ? request->projects.front().group.id : "unknown";
        const std::string group_label = any ? request->projects.front().group.label : "project group";

        auto settings = state->workspace_settings_snapshot();
        if (!settings) return tl::unexpected(settings.error());
        auto resolved = run_blocking_step(runtime, "project group validation",
                                          [settings = *settings, projects = request->projects] {
                                              return resolve_group_local_projects(settings, projects);
                                          });
        if (!resolved) return tl::unexpected(resolved.error());
        {
            std::vector<ProjectOperationGuard> guards;
            for (const fs::path& path : guarded_paths(*resolved)) {
                auto guard = ProjectOperationGuard::acquire(*state, path);
                // Leaving here destroys the guards already collected, and nothing has been written
                // yet.
                if (!guard) return tl::unexpected(guard.error());
                guards.push_back(std::move(*guard));
            }
            auto saved = run_blocking_step(runtime, "project group save", [resolved = *resolved] {
                return commit_project_group_update(resolved.roots, resolved.members);
            });
            if (!saved) return tl::unexpected(saved.error());
        }
        auto recorded = state->record_catalog_activity(
            "group-projects", "group:" + group_id, "success",
            "Saved the " + group_label + " relationship across " + std::to_string(request->projects.size()) +
                " local projects");
        // The files are already saved at this point, so a failed entry is only logged and the page
        // still gets its success answer.
        if (!recorded) {
            logger("vantorel_lib::commands")
                ->warn("The project group was saved, but its activity could not be recorded: {}",
                       recorded.error().message);
        }
        return changed;
    });
}

}  // namespace vantorel
