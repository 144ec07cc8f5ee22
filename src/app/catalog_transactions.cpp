/*
 * Each function here wraps one catalog edit in a lambda and hands it to run_catalog_transaction,
 * which passes in a working copy to change. An error returned by the lambda ends the transaction,
 * and success lets the copy be saved. An edit and its activity entry share one lambda, so the
 * history and the data change together or not at all. The lambdas capture arguments by reference,
 * which relies on them running before the enclosing call returns. For an agent session, creation
 * comes before the launch; afterwards the session is either opened or discarded.
 */
#include "app/catalog_transactions.hpp"

#include <algorithm>

#include "app/state.hpp"
#include "catalog/activity.hpp"
#include "workspace/repository_names.hpp"

namespace vantorel {

Result<ProjectCatalog> apply_project_link_mutation(AppState& state,
                                                   const ProjectLinkMutation& request) {
    return state.run_catalog_transaction([&](ProjectCatalog& working) {
        return set_link_record(working, request.owner, request.local, request.repository);
    });
}

Result<ProjectCatalog> restore_automatic_matching(AppState& state, std::string_view owner,
                                                  const LocalProjectRequest& local) {
    // The return type is spelled out because return {} gives the compiler nothing to deduce it
    // from. The lambda reports success whether or not there was a record to clear.
    return state.run_catalog_transaction([&](ProjectCatalog& working) -> Status {
        clear_project_link_record(working, owner, local);
        return {};
    });
}

Result<ProjectCatalog> apply_project_protection_mutation(AppState& state,
                                                         const ProjectProtectionMutation& request) {
    return state.run_catalog_transaction([&](ProjectCatalog& working) {
        return set_protection_record(working, request.local, request.github, request.is_protected,
                                     request.reason);
    });
}

Result<ProjectCatalog> apply_project_config_preference(AppState& state,
                                                       const LocalProjectRequest& local,
                                                       bool enabled) {
    return state.run_catalog_transaction(
        [&](ProjectCatalog& working) { return set_config_override(working, local, enabled); });
}

Result<ProjectCatalog> record_repository_deletion(AppState& state, const RepoRequest& repository,
                                                  std::string message) {
    return state.run_catalog_transaction([&](ProjectCatalog& working) -> Status {
        // The test of link.repository comes first because the optional is dereferenced below.
        // Owner and name must both match: deleting acme/tool drops a link to Acme/Tool but keeps
        // one to acme/other.
        std::erase_if(working.links, [&](const ProjectLinkRecord& link) {
            return link.repository && ascii_equal_ignore_case(link.owner, repository.owner) &&
                   ascii_equal_ignore_case(*link.repository, repository.name);
        });
        // The entry is written even when no link matched, since the deletion itself is what it
        // reports. The message is moved out here, so the lambda is good for one run only.
        new_activity_entry(working, "delete-github", repository.owner + "/" + repository.name,
                           "success", std::move(message));
        return {};
    });
}

Result<ProjectCatalog> record_project_command_activity(AppState& state, std::string_view target,
                                                       std::string_view outcome,
                                                       std::string_view name,
                                                       std::string_view suffix) {
    // The suffix must bring its own leading space or punctuation: name "build", outcome "failed"
    // and suffix " with code 2" give: Project command "build" failed with code 2. The outcome also
    // goes unchanged into the entry's own outcome argument below.
    std::string message = "Project command \"" + std::string(name) + "\" " + std::string(outcome) +
                          std::string(suffix);
    return state.run_catalog_transaction([&](ProjectCatalog& working) -> Status {
        new_activity_entry(working, "project-command", target, outcome, std::move(message));
        return {};
    });
}

Result<ProjectCatalog> create_agent_session(AppState& state, NewAgentSession& created,
                                            const LocalProjectRequest& local,
                                            std::string_view agent, std::string_view id,
                                            std::string_view name) {
    return state.run_catalog_transaction([&](ProjectCatalog& working) -> Status {
        auto added = add_agent_session(working, local, agent, id, name);
        if (!added) return tl::unexpected(added.error());
        // This assignment happens before the catalog is saved, so a filled created does not prove
        // that the transaction succeeded; only the returned result does.
        created = std::move(*added);
        return {};
    });
}

Result<ProjectCatalog> open_agent_session(AppState& state, const AgentLaunchAction& action,
                                          const LocalProjectRequest& local, std::string_view agent,
                                          std::string_view agent_label,
                                          std::string_view terminal_label) {
    using Kind = AgentLaunchAction::Kind;
    std::string agent_text(agent_label);
    std::string terminal(terminal_label);
    std::string message;
    // The switch has no default, so a compiler that checks enum switches can point out a new kind
    // without a message. The picker's text leaves out action.name because no particular session is
    // known yet.
    switch (action.kind) {
        case Kind::new_session:
            message = "Opened new " + agent_text + " session " + action.name + " in " + terminal;
            break;
        case Kind::resumed_session:
            message = "Resumed " + agent_text + " session " + action.name + " in " + terminal;
            break;
        case Kind::session_picker:
            message = "Opened the " + agent_text + " session picker in " + terminal;
            break;
    }
    return state.run_catalog_transaction([&](ProjectCatalog& working) -> Status {
        // The lookup uses agent and action.id, while agent_label serves only the message. If the
        // session cannot be touched, the error returns before the activity entry is added.
        if (action.kind != Kind::session_picker) {
            auto touched = touch_agent_session(working, local, agent, action.id);
            if (!touched) return tl::unexpected(touched.error());
        }
        // The target joins root and folder with a colon, so root_id "main" and folder "tool" are
        // recorded as "main:tool".
        new_activity_entry(working, "open-agent", local.root_id + ":" + local.folder, "success",
                           std::move(message));
        return {};
    });
}

// Expects the value that create_agent_session filled in, as it is what tells
// remove_unused_agent_session which session to undo.
Result<ProjectCatalog> discard_unused_agent_session(AppState& state,
                                                    const NewAgentSession& created) {
    return state.run_catalog_transaction(
        [&](ProjectCatalog& working) { return remove_unused_agent_session(working, created); });
}

Result<ProjectCatalog> clear_project_link_checked(AppState& state,
                                                  const ProjectLinkMutation& request) {
    // The check runs before any transaction starts, so a bad owner costs no lock and no save.
    // request.repository is not passed to it, so its content cannot stop a link from being
    // cleared.
    if (auto valid = validate_repository_coordinates(request.owner, "placeholder"); !valid) {
        return tl::unexpected(valid.error());
    }
    return restore_automatic_matching(state, request.owner, request.local);
}

}  // namespace vantorel
