// The catalog transactions the commands run: each applies one operation of links.hpp (or records
// one activity entry) through AppState::run_catalog_transaction, which changes a copy under the
// catalog write lock, saves it and only then makes it the shared catalog. The answer is the new
// catalog or one message; on any failure the shared catalog and catalog.json stay as they were.
// Transactions run on the calling command's thread and take only the catalog lock.
#pragma once

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "catalog/agent_sessions.hpp"
#include "catalog/catalog.hpp"
#include "catalog/links.hpp"
#include "ipc/requests.hpp"

namespace vantorel {

class AppState;

Result<ProjectCatalog> apply_project_link_mutation(AppState& state,
                                                   const ProjectLinkMutation& request);
Result<ProjectCatalog> restore_automatic_matching(AppState& state, std::string_view owner,
                                                  const LocalProjectRequest& local);
Result<ProjectCatalog> apply_project_protection_mutation(AppState& state,
                                                         const ProjectProtectionMutation& request);
Result<ProjectCatalog> apply_project_config_preference(AppState& state,
                                                       const LocalProjectRequest& local,
                                                       bool enabled);

// After GitHub deleted the repository: drops the links that point to it (ASCII case-insensitive)
// and records "delete-github"; unlinked records and protections stay.
Result<ProjectCatalog> record_repository_deletion(AppState& state, const RepoRequest& repository,
                                                  std::string message);

// Records "project-command" with the message: Project command "{name}" {outcome}{suffix}.
Result<ProjectCatalog> record_project_command_activity(AppState& state, std::string_view target,
                                                       std::string_view outcome,
                                                       std::string_view name,
                                                       std::string_view suffix);

// What a launch of a coding agent opened: a new or a resumed session (with its id and name), or
// the agent's own session picker.
struct AgentLaunchAction {
    enum class Kind { new_session, resumed_session, session_picker };
    Kind kind = Kind::session_picker;
    std::string id;
    std::string name;
};

// Before a new session starts: adds it (evicting to make room). On success of the operation the
// NewAgentSession is put into `created`, replacing what it held; a caller whose transaction failed
// throws it away.
Result<ProjectCatalog> create_agent_session(AppState& state, NewAgentSession& created,
                                            const LocalProjectRequest& local,
                                            std::string_view agent, std::string_view id,
                                            std::string_view name);

// After the agent started: marks a new or resumed session opened (the picker touches nothing) and
// records "open-agent".
Result<ProjectCatalog> open_agent_session(AppState& state, const AgentLaunchAction& action,
                                          const LocalProjectRequest& local, std::string_view agent,
                                          std::string_view agent_label,
                                          std::string_view terminal_label);

// After a new session failed to start: removes it and brings back what its creation evicted.
Result<ProjectCatalog> discard_unused_agent_session(AppState& state,
                                                    const NewAgentSession& created);

// The body of clear_project_link: an owner that fails its check changes nothing; otherwise the
// automatic matching is restored (the request's repository is not used).
Result<ProjectCatalog> clear_project_link_checked(AppState& state,
                                                  const ProjectLinkMutation& request);

}  // namespace vantorel
