// The repository commands that act on the file system as well as on GitHub.
//
// checkout_repo clones a repository of the account into the root that receives checkouts, as a
// new project folder named after it, under the destination's operation guard, and records
// "checkout". delete_repo permanently deletes a repository with the deletion credential and, for
// the local project the page names, removes the remotes that pointed at it; it then forgets the
// catalog links and records "delete-github". After the deletion nothing fails the command: later
// problems become the answer's warning.
#pragma once

#include <memory>

#include "app/invocation.hpp"

namespace vantorel {

class AppState;
class Runtime;

void checkout_repo_command(std::shared_ptr<AppState> state, Runtime& runtime,
                           Invocation&& invocation);
void delete_repo_command(std::shared_ptr<AppState> state, Runtime& runtime,
                         Invocation&& invocation);

}  // namespace vantorel
