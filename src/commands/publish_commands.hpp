// scan_publish: the secret scan of a local project before the page offers to publish it. It
// answers the scan report the user reviews; it takes no guard, changes nothing and records
// nothing (publishing scans again and compares the snapshot id).
//
// publish_repo: the publish sequence (publish_sequence.hpp) for the reviewed request, then the
// activity "publish"; a failure to record it becomes the result's last, warning, step.
#pragma once

#include <memory>

#include "app/invocation.hpp"

namespace vantorel {

class AppState;
class Runtime;

void scan_publish_command(std::shared_ptr<AppState> state, Runtime& runtime,
                          Invocation&& invocation);
void publish_repo_command(std::shared_ptr<AppState> state, Runtime& runtime,
                          Invocation&& invocation);

}  // namespace vantorel
