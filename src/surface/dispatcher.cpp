/*
 * Maps the name of a page invocation to an enumerator and routes it to the code that serves it.
 * match_command finds the name in a table laid out in the order of the Command enum, and
 * Dispatcher::invoke switches on the result. Synchronous commands get a plain AppState reference
 * and answer before invoke returns. The others get the runtime and the moved invocation, with the
 * shared state pointer where they need it, so that a task can answer later. A true return means
 * the answer is taken care of; false means the caller still owes it.
 */
#include "surface/dispatcher.hpp"

#include <array>

#include "surface/answer.hpp"
#include "app/runtime.hpp"
#include "base/shell_interfaces.hpp"
#include "app/state.hpp"
#include "surface/sync_commands.hpp"
#include "commands/app_icon_commands.hpp"
#include "commands/catalog_commands.hpp"
#include "commands/git_commands.hpp"
#include "commands/github_auth_commands.hpp"
#include "commands/github_commands.hpp"
#include "commands/group_commands.hpp"
#include "commands/metadata_commands.hpp"
#include "commands/project_command_commands.hpp"
#include "commands/tool_commands.hpp"
#include "commands/publish_commands.hpp"
#include "commands/repository_commands.hpp"
#include "commands/workspace_commands.hpp"
#include "tools/agent_settings.hpp"
#include "commands/update_commands.hpp"
#include "app/updater_settings.hpp"
#include "workspace/settings.hpp"

namespace vantorel {

namespace {

// The position in this table is the enumerator's value: match_command casts an index to Command
// and command_name indexes with it. A name added, removed or moved here needs the same change in
// the enum and, for the size, in command_count. Too many names fail to compile, but too few leave
// empty entries at the end, and a swapped pair sends both commands to the wrong handler without
// any error.
constexpr std::array<std::string_view, command_count> names{
    "available_project_editors",
    "cancel_github_device_flow",
    "cancel_project_app_icon_jobs",
    "cancel_project_command",
    "check_app_update",
    "checkout_repo",
    "clear_github_token",
    "clear_project_link",
    "create_issue",
    "delete_repo",
    "fetch_all_repos",
    "fetch_readme_html",
    "generate_project_app_icon",
    "github_deletion_authorized",
    "has_github_token",
    "initialize_git_repo",
    "inspect_project_changes",
    "install_app_update",
    "launch_project_agent",
    "list_active_jobs",
    "load_agent_tool_settings",
    "load_moved_key_roots",
    "load_onboarding_state",
    "load_project_catalog",
    "load_project_metadata",
    "load_workspace_settings",
    "mark_moved_key_roots",
    "open_external_url",
    "open_local_folder",
    "open_project_editor",
    "open_project_terminal",
    "open_project_todo",
    "open_system_trash",
    "poll_github_device_flow",
    "preview_project_group",
    "project_metadata_storage_status",
    "publish_repo",
    "read_local_readme_html",
    "resolve_project_path",
    "run_project_command",
    "save_agent_tool_settings",
    "save_github_token",
    "save_onboarding_state",
    "save_project_metadata",
    "save_workspace_settings",
    "scan_builds",
    "scan_local_delta",
    "scan_publish",
    "set_archived",
    "set_private",
    "set_project_config_enabled",
    "set_project_group",
    "set_project_link",
    "set_project_protection",
    "start_github_device_flow",
    "trash_local_project",
    "workspace_revision",
};

// Both bounds follow from the table: "scan_builds" has 11 characters and
// "project_metadata_storage_status" has 31. A new name outside this range must widen them, or
// match_command turns it away before looking at the table.
constexpr std::size_t shortest_name = 11;
constexpr std::size_t longest_name = 31;

}  // namespace

// The length test refuses empty and overlong names without a scan. The rest is a linear search in
// which equal length is tested first, so characters are compared only for names that could match:
// "set_privat", with 10 characters, never reaches the loop.
std::optional<Command> match_command(std::string_view name) {
    if (name.size() < shortest_name || name.size() > longest_name) return std::nullopt;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i].size() == name.size() && names[i] == name) return static_cast<Command>(i);
    }
    return std::nullopt;
}

// The index is not checked, so the value must be one of the declared enumerators, not an arbitrary
// integer cast to Command.
std::string_view command_name(Command command) { return names[static_cast<std::size_t>(command)]; }

std::string not_found_message(std::string_view name) {
    return "command " + std::string(name) + " not found";
}

// The runtime and the event sink are kept as references and must outlive the dispatcher. AppHost
// keeps to this by resetting its dispatcher before its runtime. The state is shared, so tasks may
// go on holding it after the dispatcher is gone.
Dispatcher::Dispatcher(std::shared_ptr<AppState> state, Runtime& runtime, EventSink& events,
                       UpdaterSettings updater)
    : state_(std::move(state)), runtime_(runtime), events_(events), updater_(std::move(updater)) {}

bool Dispatcher::invoke(Invocation&& invocation) {
    // The name is matched before anything is moved, which is what lets a false return hand the
    // invocation back intact.
    std::optional<Command> command = match_command(invocation.name);
    if (!command) return false;
    // The pointer is not tested: a dispatcher needs a non-null state. AppHost creates one only
    // after AppState::create has succeeded.
    AppState& state = *state_;
    switch (*command) {
        case Command::load_workspace_settings:
            // A failed snapshot and a value that cannot be encoded both end as a rejection inside
            // answer_with, so the command counts as handled either way. The lambda is needed
            // because to_json is overloaded and its bare name could not be deduced as the Encode
            // parameter.
            answer_with(invocation.responder, state.workspace_settings_snapshot(),
                        [](const WorkspaceSettings& settings) { return to_json(settings); });
            return true;
        case Command::load_project_catalog:
            answer_with(invocation.responder, state.catalog_snapshot(),
                        [](const ProjectCatalog& catalog) { return to_json(catalog); });
            return true;
        case Command::load_onboarding_state:
            // A reference to the state is enough here, because the wrapper finishes with it and
            // with the invocation before this call returns.
            load_onboarding_state_command(state, invocation);
            return true;
        case Command::load_moved_key_roots:
            load_moved_key_roots_command(state, invocation);
            return true;
        case Command::mark_moved_key_roots:
            mark_moved_key_roots_command(state, invocation);
            return true;
        case Command::save_onboarding_state:
            save_onboarding_state_command(state, invocation);
            return true;
        case Command::initialize_git_repo:
            // The work can outlast this call, so the wrapper takes over the invocation, responder
            // included, and is handed the shared pointer in place of the reference. Nothing in
            // such a case may use the invocation after the move.
            initialize_git_repo_command(state_, runtime_, std::move(invocation));
            return true;
        case Command::inspect_project_changes:
            inspect_project_changes_command(state_, runtime_, std::move(invocation));
            return true;
        case Command::clear_project_link:
            clear_project_link_command(state, invocation);
            return true;
        case Command::set_project_link:
            set_project_link_command(state_, runtime_, std::move(invocation));
            return true;
        case Command::set_project_protection:
            set_project_protection_command(state_, runtime_, std::move(invocation));
            return true;
        case Command::set_project_config_enabled:
            set_project_config_enabled_command(state_, runtime_, std::move(invocation));
            return true;
        case Command::fetch_all_repos:
            fetch_all_repos_command(state_, runtime_, std::move(invocation));
            return true;
        case Command::fetch_readme_html:
            fetch_readme_html_command(state_, runtime_, std::move(invocation));
            return true;
        case Command::create_issue:
            create_issue_command(state_, runtime_, std::move(invocation));
            return true;
        case Command::set_private:
            set_private_command(state_, runtime_, std::move(invocation));
            return true;
        case Command::set_archived:
            set_archived_command(state_, runtime_, std::move(invocation));
            return true;
        case Command::open_external_url:
            open_external_url_command(runtime_, std::move(invocation));
            return true;
        case Command::scan_builds:
            scan_builds_command(state_, runtime_, std::move(invocation));
            return true;
        case Command::scan_local_delta:
            scan_local_delta_command(state_, runtime_, std::move(invocation));
            return true;
        case Command::workspace_revision:
            workspace_revision_command(state_, runtime_, std::move(invocation));
            return true;
        case Command::save_workspace_settings:
            save_workspace_settings_command(state_, runtime_, events_, std::move(invocation));
            return true;
        case Command::read_local_readme_html:
            read_local_readme_html_command(state_, runtime_, std::move(invocation));
            return true;
        case Command::resolve_project_path:
            resolve_project_path_command(state_, runtime_, std::move(invocation));
            return true;
        case Command::load_project_metadata:
            load_project_metadata_command(state_, runtime_, std::move(invocation));
            return true;
        case Command::save_project_metadata:
            save_project_metadata_command(state_, runtime_, std::move(invocation));
            return true;
        case Command::project_metadata_storage_status:
            project_metadata_storage_status_command(state_, runtime_, std::move(invocation));
            return true;
        case Command::has_github_token:
            // The GitHub credentials are reached through a process-wide object, not through
            // AppState, so no state is passed.
            has_github_token_command(invocation);
            return true;
        case Command::github_deletion_authorized:
            github_deletion_authorized_command(invocation);
            return true;
        case Command::clear_github_token:
            clear_github_token_command(state, invocation);
            return true;
        case Command::cancel_github_device_flow:
            cancel_github_device_flow_command(state, invocation);
            return true;
        case Command::save_github_token:
            save_github_token_command(state_, runtime_, std::move(invocation));
            return true;
        case Command::start_github_device_flow:
            start_github_device_flow_command(state_, runtime_, std::move(invocation));
            return true;
        case Command::poll_github_device_flow:
            poll_github_device_flow_command(state_, runtime_, std::move(invocation));
            return true;
        case Command::load_agent_tool_settings:
            answer_with(invocation.responder, state.agent_tool_settings_snapshot(),
                        [](const AgentToolSettings& settings) {
                            // The page gets a view built from the settings, not the settings
                            // themselves. save_agent_tool_settings answers with the same view, so
                            // both replies have one shape.
                            return build_agent_tools_view(settings);
                        });
            return true;
        case Command::save_agent_tool_settings:
            save_agent_tool_settings_command(state, invocation);
            return true;
        case Command::available_project_editors:
            available_project_editors_command(invocation);
            return true;
        case Command::launch_project_agent:
            launch_project_agent_command(state_, runtime_, std::move(invocation));
            return true;
        case Command::open_project_todo:
            open_project_todo_command(state_, runtime_, std::move(invocation));
            return true;
        case Command::open_project_editor:
            open_project_editor_command(state_, runtime_, std::move(invocation));
            return true;
        case Command::open_project_terminal:
            open_project_terminal_command(state_, runtime_, std::move(invocation));
            return true;
        case Command::open_local_folder:
            open_local_folder_command(state_, runtime_, std::move(invocation));
            return true;
        case Command::trash_local_project:
            trash_local_project_command(state_, runtime_, std::move(invocation));
            return true;
        case Command::open_system_trash:
            open_system_trash_command(runtime_, std::move(invocation));
            return true;
        case Command::run_project_command:
            run_project_command_command(state_, runtime_, std::move(invocation));
            return true;
        case Command::cancel_project_command:
            // Cancelling runs directly on the event-loop thread, so the request does not have to
            // wait for a task of the runtime while the command it is meant to stop is still
            // running.
            cancel_project_command_command(state, invocation);
            return true;
        case Command::list_active_jobs:
            list_active_jobs_command(state, invocation);
            return true;
        case Command::generate_project_app_icon:
            generate_project_app_icon_command(state_, runtime_, std::move(invocation));
            return true;
        // The braces give the decoded request a scope of its own; without them the later case
        // labels would jump past its initialisation, which C++ does not allow.
        case Command::cancel_project_app_icon_jobs: {
            auto request = decode_argument<AppIconCancelRequest>(invocation.args, invocation.name, "request",
                                                                 read_app_icon_cancel_request);
            if (!request) {
                invocation.responder.reject(request.error().message);
                // Still true: the rejection above is the answer, and false would make the caller
                // answer the same invocation a second time with the not-found message.
                return true;
            }
            // The count goes out as a bare JSON number, such as 2, and a count of 0 resolves like
            // any other.
            answer_with(invocation.responder, cancel_project_app_icon_jobs(*state.app_icon_jobs(), request->job_ids),
                        [](std::size_t cancelled) { return OrderedJson(cancelled); });
            return true;
        }
        case Command::preview_project_group:
            preview_project_group_command(state_, runtime_, std::move(invocation));
            return true;
        case Command::set_project_group:
            set_project_group_command(state_, runtime_, std::move(invocation));
            return true;
        case Command::check_app_update:
            // The update commands work from the settings given at construction, so a driver's own
            // feed reaches them without going through AppState.
            check_app_update_command(updater_, runtime_, std::move(invocation));
            return true;
        case Command::install_app_update:
            install_app_update_command(updater_, runtime_, events_, std::move(invocation));
            return true;
        case Command::scan_publish:
            scan_publish_command(state_, runtime_, std::move(invocation));
            return true;
        case Command::publish_repo:
            publish_repo_command(state_, runtime_, std::move(invocation));
            return true;
        case Command::checkout_repo:
            checkout_repo_command(state_, runtime_, std::move(invocation));
            return true;
        case Command::delete_repo:
            delete_repo_command(state_, runtime_, std::move(invocation));
            return true;
        // Each enumerator now in Command has its case above, so only one added without a case
        // would end here. Because a default label exists, the usual compiler warning about an
        // unhandled enumerator stays silent, and the command would be reported to the page as not
        // found.
        default:
            // Not served by this build: answered like an unknown name.
            return false;
    }
}

}  // namespace vantorel
