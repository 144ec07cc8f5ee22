#include "surface/sync_commands.hpp"

#include "surface/answer.hpp"
#include "app/state.hpp"
#include "catalog/links.hpp"
#include "app/catalog_transactions.hpp"
#include "ipc/json_record.hpp"
#include "github/credentials.hpp"
#include "github/oauth.hpp"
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
    answer_with(invocation.responder, state.update_onboarding_state(std::move(*next)),
                [](const OnboardingState& value) { return to_json(value); });
}

void clear_project_link_command(AppState& state, Invocation& invocation) {
    auto request = decode_argument<ProjectLinkMutation>(invocation.args, invocation.name,
                                                        "request", read_project_link_mutation);
    if (!request) return invocation.responder.reject(request.error().message);
    answer_with(invocation.responder, clear_project_link_checked(state, *request),
                [](const ProjectCatalog& catalog) { return to_json(catalog); });
}

void has_github_token_command(Invocation& invocation) {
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
    if (auto cleared = process_github_credentials().clear_github_credentials(); !cleared) {
        return invocation.responder.reject(cleared.error().message);
    }
    invocation.responder.resolve_json("null");
}

void cancel_github_device_flow_command(AppState& state, Invocation& invocation) {
    auto session_id = decode_argument<std::string>(invocation.args, invocation.name, "request",
                                                   read_device_flow_session_request);
    if (!session_id) return invocation.responder.reject(session_id.error().message);
    if (auto cancelled = cancel_device_flow_session(state.device_flow(), *session_id); !cancelled) {
        return invocation.responder.reject(cancelled.error().message);
    }
    invocation.responder.resolve_json("null");
}

}  // namespace vantorel
