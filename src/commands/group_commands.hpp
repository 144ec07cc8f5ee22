// The two project group commands: preview_project_group (every member's new `.vantorel.yaml`,
// nothing written, no guard) and set_project_group (the same plan again from the files on disk,
// written under the operation guard of every member folder and every workspace root, so two group
// saves never overlap, and recorded as one activity entry).
#pragma once

#include <memory>

#include "app/invocation.hpp"

namespace vantorel {

class AppState;
class Runtime;

void preview_project_group_command(std::shared_ptr<AppState> state, Runtime& runtime, Invocation&& invocation);
void set_project_group_command(std::shared_ptr<AppState> state, Runtime& runtime, Invocation&& invocation);

}  // namespace vantorel
