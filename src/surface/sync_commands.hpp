// The synchronous command wrappers: each decodes its one parameter, calls one operation of
// AppState on the event-loop thread and answers at once with the compact JSON value or the
// operation's message unchanged. No wrapper adds text, records activity or touches a file itself.
#pragma once

#include "app/invocation.hpp"

namespace vantorel {

class AppState;

void load_onboarding_state_command(AppState& state, Invocation& invocation);
void save_onboarding_state_command(AppState& state, Invocation& invocation);
// The roots whose portfolio keys are settled on this machine; the mark takes `rootIds`. Both
// answer the settled ids of the configured roots.
void load_moved_key_roots_command(AppState& state, Invocation& invocation);
void mark_moved_key_roots_command(AppState& state, Invocation& invocation);
void clear_project_link_command(AppState& state, Invocation& invocation);
// The GitHub credential wrappers. clear_github_token first discards the browser sign-in session
// (only marking it cancelled while a poll is in flight), and clears the stored credentials only
// when that succeeded.
void has_github_token_command(Invocation& invocation);
void github_deletion_authorized_command(Invocation& invocation);
void clear_github_token_command(AppState& state, Invocation& invocation);
void cancel_github_device_flow_command(AppState& state, Invocation& invocation);
// The developer tool wrappers: the save answers the view of the settings as stored.
void save_agent_tool_settings_command(AppState& state, Invocation& invocation);
void available_project_editors_command(Invocation& invocation);
void cancel_project_command_command(AppState& state, Invocation& invocation);
// The project commands and app icon jobs that run now, whichever page started them:
// {projectCommands: [...], appIconJobs: [...]}, each oldest first.
void list_active_jobs_command(AppState& state, Invocation& invocation);

}  // namespace vantorel
