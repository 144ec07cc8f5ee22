// The command dispatcher: recognises the page's command names and answers each invocation on the
// spot (synchronous commands) or hands it to a task of the runtime.
//
// invoke() returns false for a name it does not handle and leaves the invocation to the caller,
// who answers not_found_message(). It runs on the event-loop thread, one invocation at a time.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/invocation.hpp"
#include "app/updater_settings.hpp"
#include "update/service.hpp"

namespace vantorel {

class AppState;
class Runtime;
class EventSink;

// Every command of the page, in alphabetical order.
enum class Command {
    available_project_editors,
    cancel_github_device_flow,
    cancel_project_app_icon_jobs,
    cancel_project_command,
    check_app_update,
    checkout_repo,
    clear_github_token,
    clear_project_link,
    create_issue,
    delete_repo,
    fetch_all_repos,
    fetch_readme_html,
    generate_project_app_icon,
    github_deletion_authorized,
    has_github_token,
    initialize_git_repo,
    inspect_project_changes,
    install_app_update,
    launch_project_agent,
    list_active_jobs,
    load_agent_tool_settings,
    load_moved_key_roots,
    load_onboarding_state,
    load_project_catalog,
    load_project_metadata,
    load_workspace_settings,
    mark_moved_key_roots,
    open_external_url,
    open_local_folder,
    open_project_editor,
    open_project_terminal,
    open_project_todo,
    open_system_trash,
    poll_github_device_flow,
    preview_project_group,
    project_metadata_storage_status,
    publish_repo,
    read_local_readme_html,
    resolve_project_path,
    run_project_command,
    save_agent_tool_settings,
    save_github_token,
    save_onboarding_state,
    save_project_metadata,
    save_workspace_settings,
    scan_builds,
    scan_local_delta,
    scan_publish,
    set_archived,
    set_private,
    set_project_config_enabled,
    set_project_group,
    set_project_link,
    set_project_protection,
    start_github_device_flow,
    trash_local_project,
    workspace_revision,
};

inline constexpr std::size_t command_count = 57;

// Exact, case-sensitive match of a whole name; allocates nothing.
std::optional<Command> match_command(std::string_view name);
std::string_view command_name(Command command);

// The answer to a name that no handler serves.
std::string not_found_message(std::string_view name);

class Dispatcher {
public:
    // The updater settings are the build's own unless a test driver hands in a loopback feed.
    Dispatcher(std::shared_ptr<AppState> state, Runtime& runtime, EventSink& events,
               UpdaterSettings updater = builtin_updater_settings());

    // Handled: the invocation is moved from and will be answered. Not handled (false): it is left
    // untouched for the caller to answer.
    bool invoke(Invocation&& invocation);

private:
    std::shared_ptr<AppState> state_;
    Runtime& runtime_;
    EventSink& events_;
    UpdaterSettings updater_;
};

}  // namespace vantorel
