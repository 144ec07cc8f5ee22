// The workspace and scan commands: scan_builds (full scan), scan_local_delta (re-inspection of the
// folders the page names), workspace_revision (the text the page polls to learn whether a rescan
// is due), save_workspace_settings (new roots, then watching restarted), read_local_readme_html
// and resolve_project_path. None takes an operation guard or records activity.
//
// The two scans take a new scan generation before they read anything and hand their records to
// the catalog's discovery tracking afterwards; a scan overtaken by a newer one of either kind
// fails there ("The local scan was superseded by a newer request") and its findings reach neither
// the catalog nor the page.
#pragma once

#include <memory>

#include "app/invocation.hpp"

namespace vantorel {

class AppState;
class EventSink;
class Runtime;

void scan_builds_command(std::shared_ptr<AppState> state, Runtime& runtime, Invocation&& invocation);
void scan_local_delta_command(std::shared_ptr<AppState> state, Runtime& runtime,
                              Invocation&& invocation);
void workspace_revision_command(std::shared_ptr<AppState> state, Runtime& runtime,
                                Invocation&& invocation);
// `events` receives what the restarted watcher reports; it lives as long as the dispatcher.
void save_workspace_settings_command(std::shared_ptr<AppState> state, Runtime& runtime,
                                     EventSink& events, Invocation&& invocation);
void read_local_readme_html_command(std::shared_ptr<AppState> state, Runtime& runtime,
                                    Invocation&& invocation);
void resolve_project_path_command(std::shared_ptr<AppState> state, Runtime& runtime,
                                  Invocation&& invocation);

}  // namespace vantorel
