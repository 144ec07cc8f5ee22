// run_project_command: registers the page's job id first, refuses a project whose own
// configuration the catalog disables, proves the folder and the reviewed command, runs it under
// the folder's operation guard and records "project-command" with the run's outcome. A run that
// ends cancelled, timed out or failed is still an answered command; only a refused run fails.
#pragma once

#include <memory>

#include "app/invocation.hpp"

namespace vantorel {

class AppState;
class Runtime;

void run_project_command_command(std::shared_ptr<AppState> state, Runtime& runtime,
                                 Invocation&& invocation);

}  // namespace vantorel
