// The three portfolio metadata commands. Each runs one blocking step against the application's
// metadata storage and encodes what it returns; every decision about files, cloud folders,
// revisions and conflicts belongs to the storage. No operation guard, no activity.
#pragma once

#include <memory>

#include "app/invocation.hpp"

namespace vantorel {

class AppState;
class Runtime;

void load_project_metadata_command(std::shared_ptr<AppState> state, Runtime& runtime,
                                   Invocation&& invocation);
void save_project_metadata_command(std::shared_ptr<AppState> state, Runtime& runtime,
                                   Invocation&& invocation);
void project_metadata_storage_status_command(std::shared_ptr<AppState> state, Runtime& runtime,
                                             Invocation&& invocation);

}  // namespace vantorel
