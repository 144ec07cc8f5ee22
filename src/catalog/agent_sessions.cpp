/*
 * Keeps the catalog's vector of session records bounded and sorted. add_agent_session validates
 * first, then frees room in two passes, among the sessions of the same project and agent and then
 * in the whole list, and notes in its result what it removed. remove_unused_agent_session uses
 * that note to put the records back. Adding, touching and removing end with a sort, so callers can
 * rely on the order.
 */
#include "catalog/agent_sessions.hpp"

#include <algorithm>
#include <string>
#include <unordered_set>
#include <utility>

#include "base/text.hpp"

namespace vantorel {
namespace {

// This is the unit the per-project limit counts. Two agents in one folder have separate
// allowances.
bool same_key(const AgentSessionRecord& session, const LocalProjectRequest& local,
              std::string_view agent) {
    return session.local.root_id == local.root_id && session.local.folder == local.folder &&
           session.agent == agent;
}

}  // namespace

void sort_agent_sessions(std::vector<AgentSessionRecord>& sessions) {
    // std::string compares through char_traits<char>, which orders bytes as unsigned values and
    // puts a prefix before the longer text.
    std::stable_sort(sessions.begin(), sessions.end(),
                     [](const AgentSessionRecord& a, const AgentSessionRecord& b) {
                         if (a.last_opened_at != b.last_opened_at) {
                             return a.last_opened_at > b.last_opened_at;
                         }
                         if (a.created_at != b.created_at) return a.created_at > b.created_at;
                         // Ids are unique in a valid catalog, so this last key leaves no ties and
                         // the result does not depend on where a record stood before.
                         return a.id < b.id;
                     });
}

Result<NewAgentSession> add_agent_session(ProjectCatalog& catalog, const LocalProjectRequest& local,
                                          std::string_view agent, std::string_view id,
                                          std::string_view name, std::uint64_t now) {
    if (auto valid = validate_local_reference(local); !valid) return tl::unexpected(valid.error());
    // `now` serves as both times, so their order cannot fail here; the id, the agent, the name or
    // a time past the bound can.
    if (auto valid = validate_agent_session(id, agent, name, now, now); !valid) {
        return tl::unexpected(valid.error());
    }
    std::vector<AgentSessionRecord>& sessions = catalog.agent_sessions;
    if (std::any_of(sessions.begin(), sessions.end(),
                    [&](const AgentSessionRecord& s) { return s.id == id; })) {
        return fail("The generated coding-agent session ID already exists");
    }

    NewAgentSession result;
    // Copies the records out before erasing them, because the undo needs them whole. They are
    // appended in list order, not by age.
    auto evict = [&](const std::unordered_set<std::string>& ids) {
        for (const AgentSessionRecord& session : sessions) {
            if (ids.contains(session.id)) result.evicted.push_back(session);
        }
        std::erase_if(sessions, [&](const AgentSessionRecord& s) { return ids.contains(s.id); });
    };

    // Holds copies of ids and times, because evict shifts the elements of `sessions` and would
    // leave pointers into it stale.
    std::vector<std::pair<std::string, std::uint64_t>> same;
    for (const AgentSessionRecord& session : sessions) {
        if (same_key(session, local, agent)) same.emplace_back(session.id, session.last_opened_at);
    }
    if (same.size() >= max_agent_sessions_per_project) {
        std::stable_sort(same.begin(), same.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
        // Leaves one place free for the new session: with a limit of 20 and 20 stored, 20 - 19 = 1
        // goes; with 22 stored, 3 go.
        std::size_t excess = same.size() - (max_agent_sessions_per_project - 1);
        std::unordered_set<std::string> ids;
        for (std::size_t i = 0; i < excess; ++i) ids.insert(same[i].first);
        evict(ids);
    }

    // Measured after the first pass, which may already have freed a place; then nothing more is
    // evicted.
    if (sessions.size() >= max_catalog_agent_sessions) {
        // Only one goes: the catalog holds at most the limit, so one free place is enough.
        auto oldest =
            std::min_element(sessions.begin(), sessions.end(),
                             [](const AgentSessionRecord& a, const AgentSessionRecord& b) {
                                 if (a.last_opened_at != b.last_opened_at) {
                                     return a.last_opened_at < b.last_opened_at;
                                 }
                                 // On a full tie min_element keeps the first record it met, which
                                 // in a sorted list is the one with the smallest id.
                                 return a.created_at < b.created_at;
                             });
        result.evicted.push_back(*oldest);
        // erase_if moves elements while it runs, so the id must be copied rather than read through
        // the iterator.
        std::string oldest_id = oldest->id;
        std::erase_if(sessions, [&](const AgentSessionRecord& s) { return s.id == oldest_id; });
    }

    // Validation has refused a name that trimming would change, so the name is stored as given.
    result.record = AgentSessionRecord{
        std::string(id), local, std::string(agent), trim_unicode_whitespace(name), now, now};
    sessions.push_back(result.record);
    sort_agent_sessions(sessions);
    return result;
}

Result<AgentSessionRecord> touch_agent_session(ProjectCatalog& catalog,
                                               const LocalProjectRequest& local,
                                               std::string_view agent, std::string_view id,
                                               std::uint64_t now) {
    auto found = std::find_if(
        catalog.agent_sessions.begin(), catalog.agent_sessions.end(),
        [&](const AgentSessionRecord& s) { return s.id == id && same_key(s, local, agent); });
    if (found == catalog.agent_sessions.end()) {
        return fail("The selected coding-agent session is no longer available");
    }
    found->last_opened_at = now;
    // Copied before the sort, which moves records and would leave `found` pointing at a different
    // one.
    AgentSessionRecord touched = *found;
    sort_agent_sessions(catalog.agent_sessions);
    return touched;
}

Status remove_unused_agent_session(ProjectCatalog& catalog, const NewAgentSession& session) {
    std::vector<AgentSessionRecord>& sessions = catalog.agent_sessions;
    std::size_t removed = std::erase_if(
        sessions, [&](const AgentSessionRecord& s) { return s.id == session.record.id; });
    if (removed == 0) return fail("The unused coding-agent session record is no longer available");
    for (const AgentSessionRecord& evicted : session.evicted) {
        // A second record with the same id would make validate_project_catalog refuse the whole
        // catalog.
        bool present = std::any_of(sessions.begin(), sessions.end(),
                                   [&](const AgentSessionRecord& s) { return s.id == evicted.id; });
        if (!present) sessions.push_back(evicted);
    }
    sort_agent_sessions(sessions);
    return {};
}

std::optional<AgentSessionRecord> find_agent_session(const ProjectCatalog& catalog,
                                                     const LocalProjectRequest& local,
                                                     std::string_view agent, std::string_view id) {
    for (const AgentSessionRecord& session : catalog.agent_sessions) {
        // Returns a copy, which stays valid when the vector changes later.
        if (session.id == id && same_key(session, local, agent)) return session;
    }
    return std::nullopt;
}

}  // namespace vantorel
