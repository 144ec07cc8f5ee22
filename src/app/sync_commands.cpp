/*
 * Answers three app commands through the invocation's responder. The two that take an argument
 * decode it first and reject with the decoder's message when that fails, so the state is left
 * alone until the argument has been read. Results go back as JSON through answer_with.
 */
#include "app/sync_commands.hpp"

#include "app/answer.hpp"
#include "app/state.hpp"
#include "catalog/links.hpp"
#include "app/catalog_transactions.hpp"
#include "ipc/json_record.hpp"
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
    // The decoded state is moved into the update, and the caller gets back what the update
    // returns, not an echo of what it sent.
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

}  // namespace vantorel
