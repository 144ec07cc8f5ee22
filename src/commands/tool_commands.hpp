// The developer tool commands: launch_project_agent (a coding agent in a terminal, with its
// session kept in the catalog and taken back when the launch fails), the openers
// (open_project_todo, open_project_editor, open_project_terminal, open_local_folder) and the
// Trash (trash_local_project, open_system_trash). Only launch_project_agent, open_project_todo and
// trash_local_project record activity; open_project_todo and trash_local_project hold the
// project's operation guard around their changing step.
#pragma once

#include <memory>

#include "app/invocation.hpp"

namespace vantorel {

class AppState;
class Runtime;

void launch_project_agent_command(std::shared_ptr<AppState> state, Runtime& runtime,
                                  Invocation&& invocation);
void open_project_todo_command(std::shared_ptr<AppState> state, Runtime& runtime,
                               Invocation&& invocation);
void open_project_editor_command(std::shared_ptr<AppState> state, Runtime& runtime,
                                 Invocation&& invocation);
void open_project_terminal_command(std::shared_ptr<AppState> state, Runtime& runtime,
                                   Invocation&& invocation);
void open_local_folder_command(std::shared_ptr<AppState> state, Runtime& runtime,
                               Invocation&& invocation);
void trash_local_project_command(std::shared_ptr<AppState> state, Runtime& runtime,
                                 Invocation&& invocation);
void open_system_trash_command(Runtime& runtime, Invocation&& invocation);

}  // namespace vantorel
