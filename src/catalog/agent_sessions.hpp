// The registry of named coding-agent sessions kept in the catalog. Room is bounded per local
// project and agent (20) and in the whole catalog (2000); creating a session makes room by
// evicting the least recently opened ones, never by refusing. A creation hands back what it
// evicted, so that a launch that fails can undo it exactly.
//
// Calling sequence of a launch: add_agent_session (keep the NewAgentSession), start the agent,
// then touch_agent_session on success or remove_unused_agent_session on failure. Other catalog
// transactions may run in between, so the later steps find the session again by its id.
//
// These work on the working copy of a catalog transaction and take no lock; a failure may leave
// the copy changed, and the transaction drops it then. The list is kept in its order after every
// change: lastOpenedAt descending, then createdAt descending, then id ascending by byte value.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "catalog/catalog.hpp"
#include "ipc/requests.hpp"

namespace vantorel {

struct NewAgentSession {
    AgentSessionRecord record;                // as stored
    std::vector<AgentSessionRecord> evicted;  // full copies, in the order they were removed

    bool operator==(const NewAgentSession&) const = default;
};

// Sorts the sessions into the list order (stable).
void sort_agent_sessions(std::vector<AgentSessionRecord>& sessions);

// Validates the reference and the record (a name with white space at either end is refused),
// refuses an id already stored with "The generated coding-agent session ID already exists", then
// evicts and appends. Fails only before anything is evicted.
Result<NewAgentSession> add_agent_session(ProjectCatalog& catalog, const LocalProjectRequest& local,
                                          std::string_view agent, std::string_view id,
                                          std::string_view name,
                                          std::uint64_t now = current_time_millis());

// Marks the session opened now; "The selected coding-agent session is no longer available" when
// it has gone.
Result<AgentSessionRecord> touch_agent_session(ProjectCatalog& catalog,
                                               const LocalProjectRequest& local,
                                               std::string_view agent, std::string_view id,
                                               std::uint64_t now = current_time_millis());

// Removes the new session and brings back what its creation evicted (unless a session with the
// same id is there again). "The unused coding-agent session record is no longer available" when
// the new session has already gone; then nothing is restored.
Status remove_unused_agent_session(ProjectCatalog& catalog, const NewAgentSession& session);

// Exact comparison of id, agent, root id and folder (no case folding).
std::optional<AgentSessionRecord> find_agent_session(const ProjectCatalog& catalog,
                                                     const LocalProjectRequest& local,
                                                     std::string_view agent, std::string_view id);

}  // namespace vantorel
