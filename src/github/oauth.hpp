// The browser sign-in: GitHub's OAuth device flow (RFC 8628). start_github_device_flow asks the
// web host for a device code and opens the one sign-in session; the page then polls, each poll
// making at most one token request, until the answer is final; cancel abandons the session.
//
// The session lives only in memory, in the DeviceFlowState that AppState holds; nothing runs
// between polls (deadlines are compared with the monotonic clock when a command runs). The slot
// lock is held for bookkeeping only and released before every network request; the final store
// holds it while the credential lock is taken, so the order is always slot, then credentials.
// The device code, the user code and the token never reach a log or a message.
//
// A start may name the page that asks (`pageId`, a text the page draws when it loads). The window
// loads its page again when the web process ends, and nothing polls a session of the page that
// ended: a start from another page replaces such a session instead of being refused, while a
// start from the same page (or from a caller naming none) is refused as before.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/locked.hpp"
#include "base/result.hpp"
#include "github/client.hpp"
#include "github/credentials.hpp"
#include "ipc/json_record.hpp"
#include "platform/http.hpp"

namespace vantorel {

// The OAuth App client identifier, a build setting (20 ASCII letters and digits).
std::string_view github_oauth_client_id();

inline constexpr std::string_view sign_in_user_agent = "Vantorel/0.4";

enum class GitHubDeviceFlowPurpose { connect, delete_repositories };

std::string_view device_flow_purpose_name(GitHubDeviceFlowPurpose purpose);
// "repo" for connect, "delete_repo" for delete-repositories.
std::string_view device_flow_scope(GitHubDeviceFlowPurpose purpose);

// ---- The wire layer: the two form-encoded requests and their JSON replies.

struct DeviceCodeResponse {
    std::optional<std::string> device_code;
    std::optional<std::string> user_code;
    std::optional<std::string> verification_uri;
    std::optional<std::uint64_t> expires_in;
    std::optional<std::uint64_t> interval;
    std::optional<std::string> error;
    std::optional<std::string> error_description;
};

struct AccessTokenResponse {
    std::optional<std::string> access_token;
    std::optional<std::string> token_type;
    std::optional<std::string> scope;
    std::optional<std::string> error;
    std::optional<std::string> error_description;
    std::optional<std::uint64_t> interval;
};

// Strict readers: one JSON value (object with unique known keys, or an array of exactly 7 / 6
// elements in declaration order); the error is the reader's text with its position.
Result<DeviceCodeResponse> parse_device_code_response(std::string_view body);
Result<AccessTokenResponse> parse_access_token_response(std::string_view body);

// The application/x-www-form-urlencoded serializer of the WHATWG URL Standard.
std::string form_urlencode(std::string_view text);

// POST {web_base}/login/device/code and POST {web_base}/login/oauth/access_token, with the
// accept, content type and user-agent headers and the fields in their fixed order.
HttpRequest device_code_request(std::string_view web_base, GitHubDeviceFlowPurpose purpose);
HttpRequest access_token_request(std::string_view web_base, const std::string& device_code);

// ---- Checks of what GitHub sent.

// Present, 1..limit UTF-8 bytes, no control character; else "GitHub returned an invalid {label}".
Result<std::string> require_device_flow_text(const std::optional<std::string>& value,
                                             std::string_view label, std::size_t limit);
Result<std::uint64_t> require_device_flow_seconds(const std::optional<std::uint64_t>& value,
                                                  std::string_view label, std::uint64_t minimum,
                                                  std::uint64_t maximum);
// The verification page must be exactly https://{web host}/login/device once normalised.
Status check_verification_url(std::string_view url, std::string_view web_base);
Status validate_granted_token(const std::string& token, const std::optional<std::string>& token_type,
                              const std::optional<std::string>& scope,
                              GitHubDeviceFlowPurpose purpose);
std::string format_device_flow_error(std::string_view context,
                                     const std::optional<std::string>& error,
                                     const std::optional<std::string>& description);

// ---- The session slot.

struct DeviceFlowSession {
    std::string session_id;
    std::string device_code;
    std::chrono::steady_clock::time_point expires_at;
    std::uint64_t interval_seconds = 5;  // always 1..60
    std::chrono::steady_clock::time_point next_poll_at;
    std::uint64_t generation = 0;
    GitHubDeviceFlowPurpose purpose = GitHubDeviceFlowPurpose::connect;
    std::optional<std::string> page_id;  // the page that started it, when it said
    bool poll_in_flight = false;
    bool cancel_requested = false;
};

class DeviceFlowState {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // `clock` is the monotonic clock; tests give their own to step through deadlines.
    explicit DeviceFlowState(std::shared_ptr<HttpClient> http, Clock clock = nullptr);

    // Sends with the sign-in user agent and the 30-second time-out.
    Result<HttpResponse> send(HttpRequest request) const;
    std::chrono::steady_clock::time_point now() const;
    Locked<std::optional<DeviceFlowSession>>& slot() { return slot_; }

private:
    std::shared_ptr<HttpClient> http_;
    Clock clock_;
    Locked<std::optional<DeviceFlowSession>> slot_;
};

// "Could not initialize GitHub browser sign-in: {}" when the HTTP client cannot be made.
Result<std::shared_ptr<DeviceFlowState>> build_sign_in_client();

// ---- The three commands' bodies and the clear's discard.

struct DeviceFlowStartResult {
    std::string session_id;
    GitHubDeviceFlowPurpose purpose = GitHubDeviceFlowPurpose::connect;
    std::string user_code;
    std::string verification_uri;
    std::uint64_t expires_in = 0;
    std::uint64_t retry_after_seconds = 0;
};

struct DeviceFlowPollResult {
    std::string status;  // "pending", "completed", "denied", "expired", "cancelled"
    std::optional<std::string> login;
    std::optional<std::uint64_t> retry_after_seconds;
};

OrderedJson to_json(const DeviceFlowStartResult& result);
OrderedJson to_json(const DeviceFlowPollResult& result);

// The request records of the page. The start's object form may carry `pageId` beside `purpose`;
// its array form holds the purpose alone.
struct DeviceFlowStartRequest {
    GitHubDeviceFlowPurpose purpose = GitHubDeviceFlowPurpose::connect;
    std::optional<std::string> page_id;
};
Decoded<DeviceFlowStartRequest> read_device_flow_start_request(const JsonNode& node);
Decoded<std::string> read_device_flow_session_request(const JsonNode& node);

Result<DeviceFlowStartResult> start_github_device_flow(DeviceFlowState& state,
                                                       GitHubCredentials& credentials,
                                                       const GithubClient& client,
                                                       GitHubDeviceFlowPurpose purpose,
                                                       std::optional<std::string> page_id = std::nullopt);
Result<DeviceFlowPollResult> poll_github_device_flow(DeviceFlowState& state,
                                                     GitHubCredentials& credentials,
                                                     const GithubClient& client,
                                                     const std::string& session_id);
// Removes the session with that id, or marks it cancelled while a poll is in flight; another id
// changes nothing. Fails only with the slot lock's message.
Status cancel_device_flow_session(DeviceFlowState& state, const std::string& session_id);
// The same for whatever session exists (the clear command, before the credentials go).
Status discard_device_flow_session(DeviceFlowState& state);

}  // namespace vantorel
