// generate_project_app_icon: registers the page's job id first (so a cancel can reach it from the
// start), refuses a project whose own configuration the catalog disables, proves the folder on the
// blocking pool, binds the job to it and holds its operation guard while the agent generates the
// artwork and the set is installed. Every ending records "app-icon" with "succeeded", "failed" or
// "cancelled"; the cancelled flag is looked at between the steps and read by the steps themselves.
#pragma once

#include <memory>

#include "app/invocation.hpp"

namespace vantorel {

class AppState;
class Runtime;

void generate_project_app_icon_command(std::shared_ptr<AppState> state, Runtime& runtime,
                                       Invocation&& invocation);

}  // namespace vantorel
