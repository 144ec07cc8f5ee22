// The three catalog mutation commands: set_project_link, set_project_protection and
// set_project_config_enabled. Each checks the request, proves on the blocking pool that the local
// project exists under its configured root (the resolved path is not used afterwards) and runs
// one catalog transaction, answering the whole updated catalog. They take no operation guard:
// only the catalog changes. The activity entry is part of the transaction, so a catalog that
// cannot be written fails the command.
#pragma once

#include <memory>

#include "app/invocation.hpp"

namespace vantorel {

class AppState;
class Runtime;

void set_project_link_command(std::shared_ptr<AppState> state, Runtime& runtime,
                              Invocation&& invocation);
void set_project_protection_command(std::shared_ptr<AppState> state, Runtime& runtime,
                                    Invocation&& invocation);
void set_project_config_enabled_command(std::shared_ptr<AppState> state, Runtime& runtime,
                                        Invocation&& invocation);

}  // namespace vantorel
