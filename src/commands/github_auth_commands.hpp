// The commands that connect the GitHub account: save_github_token (a pasted personal access
// token, proved by asking GitHub whose it is, stored as the primary credential of type pat) and
// the two browser sign-in tasks, start_github_device_flow and poll_github_device_flow. All three
// run on the runtime's workers; none holds a lock across its network request.
#pragma once

#include <memory>

#include "app/invocation.hpp"

namespace vantorel {

class AppState;
class Runtime;

void save_github_token_command(std::shared_ptr<AppState> state, Runtime& runtime,
                               Invocation&& invocation);
void start_github_device_flow_command(std::shared_ptr<AppState> state, Runtime& runtime,
                                      Invocation&& invocation);
void poll_github_device_flow_command(std::shared_ptr<AppState> state, Runtime& runtime,
                                     Invocation&& invocation);

}  // namespace vantorel
