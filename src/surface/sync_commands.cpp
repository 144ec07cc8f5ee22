/*
 * Answers page commands on the calling thread, within the call that delivers them. A wrapper with
 * a parameter decodes it first and rejects with the decoder's message before the operation is
 * touched; the operation's Result then goes through answer_with, or, where there is no value to
 * return, straight to the responder. Each path answers exactly once, so an early return must
 * follow every rejection.
 */
#include "surface/sync_commands.hpp"

#include "surface/answer.hpp"
#include "app/state.hpp"
#include "catalog/links.hpp"
#include "app/catalog_transactions.hpp"
#include "ipc/json_record.hpp"
#include "github/credentials.hpp"
#include "github/oauth.hpp"
#include "app_icon/jobs.hpp"
#include "tools/agent_settings.hpp"
#include "tools/detection.hpp"
#include "tools/project_commands.hpp"
#include "workspace/moved_keys.hpp"
#include "workspace/onboarding.hpp"

namespace vantorel {

void load_onboarding_state_command(AppState& state, Invocation& invocation) {
    answer_with(invocation.responder, state.onboarding_state_snapshot(),
                [](const OnboardingState& value) { return to_json(value); });
}

void save_onboarding_state_command(AppState& state, Invocation& invocation) {
    auto next = decode_argument<OnboardingState>(invocation.args, invocation.name, "onboarding",
                                                 read_onboarding_state);
    if (!next) return invocation.responder.reject(next.error().message);
    // The reply is the state returned by the update, not an echo of what the page sent.
    answer_with(invocation.responder, state.update_onboarding_state(std::move(*next)),
                [](const OnboardingState& value) { return to_json(value); });
}

namespace {

OrderedJson root_ids_json(const std::vector<std::string>& root_ids) { return OrderedJson(root_ids); }

Decoded<std::vector<std::string>> read_root_ids(const JsonNode& node) {
    auto ids = read_list<std::string>(node, read_string);
    // The limit is tested only once the list has decoded; a decoding failure is passed on
    // unchanged. A list of exactly max_moved_key_roots ids is accepted, and repeated ids count
    // each time.
    if (ids && ids->size() > max_moved_key_roots) {
        return decode_fail("more than " + std::to_string(max_moved_key_roots) + " root ids");
    }
    return ids;
}

}  // namespace

void load_moved_key_roots_command(AppState& state, Invocation& invocation) {
    answer_with(invocation.responder, state.moved_key_roots(), root_ids_json);
}

void mark_moved_key_roots_command(AppState& state, Invocation& invocation) {
    auto root_ids = decode_argument<std::vector<std::string>>(invocation.args, invocation.name,
                                                              "rootIds", read_root_ids);
    if (!root_ids) return invocation.responder.reject(root_ids.error().message);
    // root_ids_json has no overloads and can be passed by name, unlike to_json, which needs a
    // lambda to select one.
    answer_with(invocation.responder, state.mark_moved_key_roots(*root_ids), root_ids_json);
}

void clear_project_link_command(AppState& state, Invocation& invocation) {
    auto request = decode_argument<ProjectLinkMutation>(invocation.args, invocation.name,
                                                        "request", read_project_link_mutation);
    if (!request) return invocation.responder.reject(request.error().message);
    // The page receives the whole catalog, not just the project whose link was cleared.
    answer_with(invocation.responder, clear_project_link_checked(state, *request),
                [](const ProjectCatalog& catalog) { return to_json(catalog); });
}

void has_github_token_command(Invocation& invocation) {
    // answer_with tests whether the Result holds a value, not the bool inside it. A stored value
    // of false therefore resolves as false, and only a failed lookup rejects.
    answer_with(invocation.responder, process_github_credentials().github_token_stored(),
                [](bool stored) { return OrderedJson(stored); });
}

void github_deletion_authorized_command(Invocation& invocation) {
    answer_with(invocation.responder,
                process_github_credentials().github_deletion_authorization_held(),
                [](bool held) { return OrderedJson(held); });
}

void clear_github_token_command(AppState& state, Invocation& invocation) {
    if (auto discarded = discard_device_flow_session(state.device_flow()); !discarded) {
        return invocation.responder.reject(discarded.error().message);
    }
    // When this step fails, the sign-in session has already been discarded and is not brought
    // back; the page sees only the credentials error.
    if (auto cleared = process_github_credentials().clear_github_credentials(); !cleared) {
        return invocation.responder.reject(cleared.error().message);
    }
    // resolve_json takes finished JSON text, so the four characters null are the encoded value for
    // an operation that returns nothing.
    invocation.responder.resolve_json("null");
}

void cancel_github_device_flow_command(AppState& state, Invocation& invocation) {
    // The argument is called "request", but its reader reduces it to the session id alone.
    auto session_id = decode_argument<std::string>(invocation.args, invocation.name, "request",
                                                   read_device_flow_session_request);
    if (!session_id) return invocation.responder.reject(session_id.error().message);
    if (auto cancelled = cancel_device_flow_session(state.device_flow(), *session_id); !cancelled) {
        return invocation.responder.reject(cancelled.error().message);
    }
    invocation.responder.resolve_json("null");
}

void save_agent_tool_settings_command(AppState& state, Invocation& invocation) {
    auto settings = decode_argument<AgentToolSettings>(invocation.args, invocation.name, "settings",
                                                       read_agent_tool_settings);
    if (!settings) return invocation.responder.reject(settings.error().message);
    answer_with(invocation.responder, state.update_agent_tool_settings(std::move(*settings)),
                [](const AgentToolSettings& stored) { return build_agent_tools_view(stored); });
}

void available_project_editors_command(Invocation& invocation) {
    // answer_with deduces its type from a Result, so the list is wrapped in one explicitly. An
    // empty list resolves as an empty answer and is not treated as an error.
    answer_with(invocation.responder, Result<std::vector<EditorOption>>(detect_project_editors()),
                [](const std::vector<EditorOption>& editors) { return to_json(editors); });
}

void cancel_project_command_command(AppState& state, Invocation& invocation) {
    auto job_id = decode_argument<std::string>(invocation.args, invocation.name, "request",
                                               read_project_command_cancel_request);
    if (!job_id) return invocation.responder.reject(job_id.error().message);
    // The bool is passed on as the answer, so false is a normal reply and only an error rejects.
    answer_with(invocation.responder, cancel_project_command_job(*state.project_commands(), *job_id),
                [](bool cancelled) { return OrderedJson(cancelled); });
}

void list_active_jobs_command(AppState& state, Invocation& invocation) {
    // Created as an array from the start, so that having no jobs gives [] and not null. With
    // nothing running the answer is {"projectCommands":[],"appIconJobs":[]}.
    OrderedJson commands = OrderedJson::array();
    for (const ActiveProjectCommand& job : list_project_command_jobs(*state.project_commands())) {
        commands.push_back(to_json(job));
    }
    // If this listing fails, the whole command rejects and the project commands gathered above are
    // dropped.
    answer_with(invocation.responder, list_app_icon_jobs(*state.app_icon_jobs()),
                [&](const std::vector<ActiveAppIconJob>& icons) {
                    OrderedJson out = OrderedJson::object();
                    // Moving out of the captured list is sound because answer_with calls the
                    // encoder at most once, and before this function returns.
                    out["projectCommands"] = std::move(commands);
                    out["appIconJobs"] = OrderedJson::array();
                    for (const ActiveAppIconJob& job : icons) out["appIconJobs"].push_back(to_json(job));
                    return out;
                });
}

}  // namespace vantorel
