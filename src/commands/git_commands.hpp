// The two commands that work on one local project's Git repository while holding the folder's
// operation guard: initialize_git_repo (a repository on branch main, nothing committed or pushed)
// and inspect_project_changes (a snapshot of the uncommitted changes; records nothing).
#pragma once

#include <memory>

#include "app/invocation.hpp"

namespace vantorel {

class AppState;
class Runtime;

void initialize_git_repo_command(std::shared_ptr<AppState> state, Runtime& runtime,
                                 Invocation&& invocation);
void inspect_project_changes_command(std::shared_ptr<AppState> state, Runtime& runtime,
                                     Invocation&& invocation);

}  // namespace vantorel
