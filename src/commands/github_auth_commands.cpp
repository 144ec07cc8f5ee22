/*
 * Signs in to GitHub with a pasted token or through the device flow. The three bodies work on the
 * same process-wide credentials and the client held by the app state, and the two device flow
 * commands also share its flow state, which links a start to its later polls. None of them uses
 * run_blocking_step; the calls run within the command's own task.
 */
#include "commands/github_auth_commands.hpp"

#include "app/state.hpp"
#include "base/text.hpp"
#include "commands/frame.hpp"
#include "github/client.hpp"
#include "github/credentials.hpp"
#include "github/oauth.hpp"
#include "github/repositories.hpp"

namespace vantorel {

void save_github_token_command(std::shared_ptr<AppState> state, Runtime& runtime,
                               Invocation&& invocation) {
    spawn_command(runtime, std::move(invocation),
                  [state](const Invocation& call) -> Result<OrderedJson> {
        auto pasted = decode_argument<std::string>(call.args, call.name, "token", read_string);
        if (!pasted) return tl::unexpected(pasted.error());
        // Pasted text often brings a space or line break along: " abc\n" becomes "abc", and
        // whitespace alone becomes empty and gets the message below.
        const std::string token = trim_unicode_whitespace(*pasted);
        if (token.empty()) return fail("Enter a GitHub access token");
        // Refused like an empty token: nothing is sent, and a sign-in in progress goes on.
        if (auto text = check_github_token_text(token); !text) return tl::unexpected(text.error());
        GitHubCredentials& credentials = process_github_credentials();
        // The text checks must stay above this line, because a credential change starts here. The
        // generation is obtained before the network call and handed back when storing, which ties
        // the store to this change.
        auto generation = credentials.begin_github_credential_change();
        if (!generation) return tl::unexpected(generation.error());
        // The token is stored only after a login was fetched with it; a failure here returns
        // without storing.
        auto login = fetch_github_login(state->github_client(), token);
        if (!login) return tl::unexpected(login.error());
        auto stored = credentials.store_github_token(token, GitHubTokenSource::pat, *generation);
        if (!stored) return tl::unexpected(stored.error());
        // Answers the login, not the token.
        return OrderedJson(*login);
    });
}

void start_github_device_flow_command(std::shared_ptr<AppState> state, Runtime& runtime,
                                      Invocation&& invocation) {
    spawn_command(runtime, std::move(invocation),
                  [state](const Invocation& call) -> Result<OrderedJson> {
        auto request = decode_argument<DeviceFlowStartRequest>(call.args, call.name, "request",
                                                               read_device_flow_start_request);
        if (!request) return tl::unexpected(request.error());
        // The page id is moved out of the request, so it must not be read from there after this
        // call.
        auto started = start_github_device_flow(state->device_flow(), process_github_credentials(),
                                                state->github_client(), request->purpose,
                                                std::move(request->page_id));
        if (!started) return tl::unexpected(started.error());
        return to_json(*started);
    });
}

void poll_github_device_flow_command(std::shared_ptr<AppState> state, Runtime& runtime,
                                     Invocation&& invocation) {
    spawn_command(runtime, std::move(invocation),
                  [state](const Invocation& call) -> Result<OrderedJson> {
        // The argument key is "request", yet the reader yields just the session id as a string.
        auto session_id = decode_argument<std::string>(call.args, call.name, "request",
                                                       read_device_flow_session_request);
        if (!session_id) return tl::unexpected(session_id.error());
        // Each command makes one poll call and returns its result; there is no waiting or
        // repeating here.
        auto polled = poll_github_device_flow(state->device_flow(), process_github_credentials(),
                                              state->github_client(), *session_id);
        if (!polled) return tl::unexpected(polled.error());
        return to_json(*polled);
    });
}

}  // namespace vantorel
