/*
 * Signs a user in through GitHub's OAuth device flow, keeping at most one session in the slot of
 * DeviceFlowState. Starting a sign-in obtains the codes from GitHub and installs a session; the
 * caller then polls with its id until the answer is no longer "pending". Network requests run
 * while the slot is not held, so each later step looks the session up again by id before relying
 * on it. A poll marks the session as in flight, and a cancel during that time leaves a mark for
 * the poll to act on. A granted token is checked and then handed to the credential store together
 * with the generation noted at the start.
 */
#include "github/oauth.hpp"

#include <curl/curl.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <limits>
#include <span>
#include <utility>

#include "base/log.hpp"
#include "base/text.hpp"
#include "github/repositories.hpp"

#ifndef VANTOREL_GITHUB_OAUTH_CLIENT_ID
#error "VANTOREL_GITHUB_OAUTH_CLIENT_ID must be set by the build"
#endif

namespace vantorel {
namespace {

constexpr std::string_view client_id_text = VANTOREL_GITHUB_OAUTH_CLIENT_ID;

// Runs at compile time for the assertion below, so a malformed identifier stops the build instead
// of failing at sign-in. The ranges are spelled out because the standard character tests are not
// constexpr and depend on the locale.
constexpr bool client_id_well_formed(std::string_view id) {
    if (id.size() != 20) return false;
    for (char c : id) {
        bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum) return false;
    }
    return true;
}
static_assert(client_id_well_formed(client_id_text),
              "the OAuth client identifier must be 20 ASCII letters and digits");

// Both replies are a handful of short fields; anything near this size is not GitHub's answer.
constexpr std::size_t device_flow_reply_limit = 64 * 1024;

// Answered when a caller's session id no longer matches the slot, either on claiming a poll or on
// scheduling the next one.
constexpr const char* no_longer_active = "The GitHub browser sign-in is no longer active";

// True when the text is not well-formed UTF-8 or holds a control character (C0, DEL or C1), judged
// by code point: the bytes 0x80 to 0x9F also continue ordinary characters such as "€" or "一".
bool has_control_or_invalid_text(std::string_view text) {
    // The UTF-8 test comes first, so the search for control characters sees only well-formed text.
    return !is_valid_utf8(text) || has_control_character(text);
}

// A negative number gets a message of its own, for example "invalid value: integer `-5`, expected
// u64", while a value that is not an integer is reported as a wrong type.
Decoded<std::uint64_t> read_u64(const JsonNode& node) {
    if (node.kind == JsonNode::Kind::unsigned_integer) return node.unsigned_integer;
    if (node.kind == JsonNode::Kind::integer) {
        if (node.integer >= 0) return static_cast<std::uint64_t>(node.integer);
        return decode_fail("invalid value: integer `" + std::to_string(node.integer) +
                               "`, expected u64",
                           node.end_offset);
    }
    return tl::unexpected(invalid_type(node, "u64"));
}

// Success and error fields share one table, so a single parse serves both kinds of reply. The
// order fixes the case numbers in parse_device_code_response: "expires_in" is the fourth entry and
// arrives as index 3.
constexpr std::array<RecordField, 7> device_code_fields{{
    {"device_code", true},
    {"user_code", true},
    {"verification_uri", true},
    {"expires_in", true},
    {"interval", true},
    {"error", true},
    {"error_description", true},
}};

// Here "interval" comes last and is taken by the default branch of its parser, unlike in the table
// above, where it has index 4.
constexpr std::array<RecordField, 6> access_token_fields{{
    {"access_token", true},
    {"token_type", true},
    {"scope", true},
    {"error", true},
    {"error_description", true},
    {"interval", true},
}};

// Changes A to Z only, whatever the locale, and leaves other bytes alone. It serves the
// comparisons of schemes, hosts and token types, which ignore case.
std::string lower_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The pieces of a URL that check_verification_url compares, in a form where equal addresses have
// equal strings.
struct UrlParts {
    std::string scheme;
    std::string authority;  // lower-case host, ":port" unless it is the scheme's default
    std::string path;
    bool extra = false;     // user, password, query or fragment present
};

std::optional<UrlParts> split_oauth_url(std::string_view text) {
    CURLU* handle = curl_url();
    if (handle == nullptr) return std::nullopt;
    std::string owned(text);
    std::optional<UrlParts> parts;
    // The flag lets schemes unknown to libcurl through the parser. Such a URL is then refused by
    // the scheme comparison in check_verification_url, as unexpected rather than invalid.
    if (curl_url_set(handle, CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
        // Fetches one part as an owned string. libcurl allocates the text, so it is copied and
        // then released with curl_free. A part the URL does not have comes back as no value, which
        // the lines below use as a presence test.
        auto get = [&](CURLUPart part, unsigned flags = 0) -> std::optional<std::string> {
            char* value = nullptr;
            if (curl_url_get(handle, part, &value, flags) != CURLUE_OK || value == nullptr) {
                return std::nullopt;
            }
            std::string out = value;
            curl_free(value);
            return out;
        };
        auto scheme = get(CURLUPART_SCHEME);
        auto host = get(CURLUPART_HOST);
        if (scheme && host) {
            UrlParts result;
            result.scheme = lower_ascii(*scheme);
            result.authority = lower_ascii(*host);
            auto port = get(CURLUPART_PORT);
            const char* default_port = result.scheme == "https" ? "443"
                                       : result.scheme == "http" ? "80"
                                                                 : "";
            if (port && *port != default_port) result.authority += ":" + *port;
            result.path = get(CURLUPART_PATH).value_or("/");
            result.extra = get(CURLUPART_USER) || get(CURLUPART_PASSWORD) ||
                           get(CURLUPART_QUERY) || get(CURLUPART_FRAGMENT);
            parts = std::move(result);
        }
    }
    curl_url_cleanup(handle);
    return parts;
}

// Makes a random version 4 UUID from 16 bytes of libsodium's generator. The id is what ties a poll
// or cancel to one session, so it must not repeat or be guessable.
std::string new_session_id() {
    std::array<unsigned char, 16> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    // Byte 6 gets the version in its high half and byte 8 the variant in its top two bits: 0xb7
    // becomes 0x47, and 0xff becomes 0xbf. The remaining 122 bits stay random.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    static constexpr char digits[] = "0123456789abcdef";
    std::string id;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens before these bytes give the usual 8-4-4-4-12 grouping, 36 characters in all.
        if (i == 4 || i == 6 || i == 8 || i == 10) id.push_back('-');
        id.push_back(digits[bytes[i] >> 4]);
        id.push_back(digits[bytes[i] & 0x0f]);
    }
    return id;
}

// Shorthand for poll answers. In this file a login accompanies only "completed", and seconds
// accompany only "pending".
DeviceFlowPollResult device_flow_poll_reply(std::string status,
                                            std::optional<std::string> login = std::nullopt,
                                            std::optional<std::uint64_t> seconds = std::nullopt) {
    return DeviceFlowPollResult{std::move(status), std::move(login), seconds};
}

using Slot = std::optional<DeviceFlowSession>;

// Tells whether the slot still belongs to the caller's session. Comparing the id matters because
// the slot may have been emptied, or filled by a newer sign-in, while a request was under way.
bool holds(const Slot& slot, const std::string& id) {
    return slot.has_value() && slot->session_id == id;
}

// Removes the session when it still has this id; the cancel mark does not matter.
Status end_device_flow_session(DeviceFlowState& state, const std::string& id) {
    return state.slot().write([&](Slot& slot) -> Status {
        // An empty slot or a different session is left alone and still counts as success.
        if (holds(slot, id)) slot.reset();
        return {};
    });
}

// Ends the session, then answers `outcome`; a slot lock that cannot be taken wins.
template <class T>
Result<T> end_with(DeviceFlowState& state, const std::string& id, Result<T> outcome) {
    if (auto ended = end_device_flow_session(state, id); !ended) {
        return tl::unexpected(ended.error());
    }
    return outcome;
}

// Settles a poll that GitHub answered with "not yet". The wait starts from the interval in the
// reply, or else from the session's own; slow_down adds 5 seconds, and the result is held between
// 1 and 60. With a session interval of 5, slow_down gives 10, while a reply interval of 58 gives
// 63 and is cut to 60. Without either, the interval stays unchanged.
Result<DeviceFlowPollResult> schedule_next_device_flow_poll(
    DeviceFlowState& state, const std::string& id, std::optional<std::uint64_t> reply_interval,
    bool slow_down) {
    return state.slot().write([&](Slot& slot) -> Result<DeviceFlowPollResult> {
        if (!holds(slot, id)) return fail(no_longer_active);
        // A cancel that arrived while the request was out left only this mark; the session is
        // removed here, on the poll's return.
        if (slot->cancel_requested) {
            slot.reset();
            return device_flow_poll_reply("cancelled");
        }
        if (reply_interval || slow_down) {
            std::uint64_t base = reply_interval.value_or(slot->interval_seconds);
            // Near the top of the range the addition would wrap around: the maximum minus 2, plus
            // 5, is 2. Saturating first makes such a value end at the 60-second cap instead of a
            // very short wait.
            if (slow_down) {
                base = base > std::numeric_limits<std::uint64_t>::max() - 5
                           ? std::numeric_limits<std::uint64_t>::max()
                           : base + 5;
            }
            slot->interval_seconds = std::clamp<std::uint64_t>(base, 1, 60);
        }
        // The claim is released in the same write that sets the next poll time, so another poll
        // cannot slip in between and see the old time.
        slot->poll_in_flight = false;
        slot->next_poll_at = state.now() + std::chrono::seconds(slot->interval_seconds);
        return device_flow_poll_reply("pending", std::nullopt, slot->interval_seconds);
    });
}

// Settles a poll that got no usable answer from the network. The interval is kept, since GitHub
// has not asked for a different pace. A session that is gone answers "cancelled" here, whereas
// schedule_next_device_flow_poll reports a failure for it.
Result<DeviceFlowPollResult> retry_device_flow_later(DeviceFlowState& state,
                                                     const std::string& id) {
    return state.slot().write([&](Slot& slot) -> Result<DeviceFlowPollResult> {
        if (!holds(slot, id)) return device_flow_poll_reply("cancelled");
        if (slot->cancel_requested) {
            slot.reset();
            return device_flow_poll_reply("cancelled");
        }
        slot->poll_in_flight = false;
        slot->next_poll_at = state.now() + std::chrono::seconds(slot->interval_seconds);
        return device_flow_poll_reply("pending", std::nullopt, slot->interval_seconds);
    });
}

}  // namespace

std::string_view github_oauth_client_id() { return client_id_text; }

// These spellings must match the names list in read_device_flow_start_request, which reads them
// back.
std::string_view device_flow_purpose_name(GitHubDeviceFlowPurpose purpose) {
    return purpose == GitHubDeviceFlowPurpose::connect ? "connect" : "delete-repositories";
}

// Supplies both the scope asked for in device_code_request and the one demanded in
// validate_granted_token, so the request and the check cannot drift apart.
std::string_view device_flow_scope(GitHubDeviceFlowPurpose purpose) {
    return purpose == GitHubDeviceFlowPurpose::connect ? "repo" : "delete_repo";
}

// Decodes the reply without deciding whether it is a success. Fields may stay unset, since an
// error reply has no codes; start_github_device_flow looks at the error first and then requires
// the rest one by one.
Result<DeviceCodeResponse> parse_device_code_response(std::string_view body) {
    static constexpr RecordShape shape{"DeviceCodeResponse", device_code_fields, 7};
    return decode_text<DeviceCodeResponse>(body, [](const JsonNode& node) -> Decoded<DeviceCodeResponse> {
        DeviceCodeResponse reply;
        auto read = read_record(node, shape, [&](std::size_t index, const JsonNode& value) -> Decoded<void> {
            switch (index) {
                case 0: return store_decoded(read_string(value), reply.device_code);
                case 1: return store_decoded(read_string(value), reply.user_code);
                case 2: return store_decoded(read_string(value), reply.verification_uri);
                case 3: return store_decoded(read_u64(value), reply.expires_in);
                case 4: return store_decoded(read_u64(value), reply.interval);
                case 5: return store_decoded(read_string(value), reply.error);
                default: return store_decoded(read_string(value), reply.error_description);
            }
        });
        if (!read) return tl::unexpected(read.error());
        return reply;
    });
}

// Works like the parser above; poll_github_device_flow decides from the fields that are set
// whether the reply is a token, a status or neither.
Result<AccessTokenResponse> parse_access_token_response(std::string_view body) {
    static constexpr RecordShape shape{"AccessTokenResponse", access_token_fields, 6};
    return decode_text<AccessTokenResponse>(body, [](const JsonNode& node) -> Decoded<AccessTokenResponse> {
        AccessTokenResponse reply;
        auto read = read_record(node, shape, [&](std::size_t index, const JsonNode& value) -> Decoded<void> {
            switch (index) {
                case 0: return store_decoded(read_string(value), reply.access_token);
                case 1: return store_decoded(read_string(value), reply.token_type);
                case 2: return store_decoded(read_string(value), reply.scope);
                case 3: return store_decoded(read_string(value), reply.error);
                case 4: return store_decoded(read_string(value), reply.error_description);
                default: return store_decoded(read_u64(value), reply.interval);
            }
        });
        if (!read) return tl::unexpected(read.error());
        return reply;
    });
}

// Encodes text for application/x-www-form-urlencoded bodies, byte by byte: "a b:c" becomes
// "a+b%3Ac". Text beyond ASCII comes out as one escape per UTF-8 byte.
std::string form_urlencode(std::string_view text) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        // Where char is signed, bytes from 0x80 up are negative, and shifting one would give a
        // negative index into the digit table.
        auto byte = static_cast<unsigned char>(c);
        bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                     (byte >= '0' && byte <= '9') || byte == '*' || byte == '-' || byte == '.' ||
                     byte == '_';
        if (plain) {
            out.push_back(c);
        } else if (byte == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 0x0f]);
        }
    }
    return out;
}

namespace {

// Builds a form request whose names and values are both encoded, as in "client_id=...&scope=repo".
// A separator is written only when the body already has text, so none leads or trails. The views
// in the field list need to last only for this call, because their text is copied into the body.
HttpRequest form_post(std::string_view web_base, std::string_view path, HttpEffect effect,
                      std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
    HttpRequest request;
    request.method = "POST";
    request.effect = effect;
    request.url = std::string(web_base) + std::string(path);
    request.headers.emplace_back("Accept", "application/json");
    request.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    for (const auto& [name, value] : fields) {
        if (!request.body.empty()) request.body.push_back('&');
        request.body += form_urlencode(name) + "=" + form_urlencode(value);
    }
    request.response_limit = device_flow_reply_limit;
    return request;
}

}  // namespace

HttpRequest device_code_request(std::string_view web_base, GitHubDeviceFlowPurpose purpose) {
    // Each one opens a sign-in of its own on GitHub.
    return form_post(web_base, "/login/device/code", HttpEffect::changes,
                     {{"client_id", github_oauth_client_id()}, {"scope", device_flow_scope(purpose)}});
}

// The grant type is the identifier the device-flow standard defines; form_urlencode turns its
// colons into %3A. The device code comes from the session and is what links this poll to the
// sign-in the user approves.
HttpRequest access_token_request(std::string_view web_base, const std::string& device_code) {
    // A poll only asks how the sign-in stands: polls may share a connection.
    return form_post(web_base, "/login/oauth/access_token", HttpEffect::reads,
                     {{"client_id", github_oauth_client_id()},
                      {"device_code", device_code},
                      {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}});
}

// Requires a field to be present, not empty, at most limit bytes long and free of control
// characters. The label goes into the message, but the refused value does not.
Result<std::string> require_device_flow_text(const std::optional<std::string>& value,
                                             std::string_view label, std::size_t limit) {
    if (!value || value->empty() || value->size() > limit || has_control_or_invalid_text(*value)) {
        return fail("GitHub returned an invalid " + std::string(label));
    }
    return *value;
}

// Both bounds are inclusive, and a missing value is a failure rather than a reason to use a
// default.
Result<std::uint64_t> require_device_flow_seconds(const std::optional<std::uint64_t>& value,
                                                  std::string_view label, std::uint64_t minimum,
                                                  std::uint64_t maximum) {
    if (!value || *value < minimum || *value > maximum) {
        return fail("GitHub returned an invalid " + std::string(label));
    }
    return *value;
}

Status check_verification_url(std::string_view url, std::string_view web_base) {
    auto page = split_oauth_url(url);
    if (!page) return fail("GitHub returned an invalid verification URL");
    auto web = split_oauth_url(web_base);
    // The expected page is on the web host over https, whatever scheme the host setting uses;
    // an explicit port of the setting stays part of the host.
    if (!web || page->scheme != "https" || page->authority != web->authority ||
        page->path != "/login/device" || page->extra) {
        return fail("GitHub returned an unexpected verification URL");
    }
    return {};
}

// Checks a token before it is used or stored: its text, its type without regard to case, and that
// the scope this purpose needs was really granted. A user or GitHub can grant less than was asked,
// so a reply with a token is not enough. A missing scope field counts as not granted.
Status validate_granted_token(const std::string& token, const std::optional<std::string>& token_type,
                              const std::optional<std::string>& scope,
                              GitHubDeviceFlowPurpose purpose) {
    if (token.empty() || token.size() > 4096 || has_control_or_invalid_text(token)) {
        return fail("GitHub returned an invalid access token");
    }
    if (!token_type || lower_ascii(*token_type) != "bearer") {
        return fail("GitHub returned an unsupported access-token type");
    }
    const std::string_view required = device_flow_scope(purpose);
    bool granted = false;
    if (scope) {
        std::string_view rest = *scope;
        // Scopes may be separated by commas, spaces or both, and each is compared as a whole word,
        // so "public_repo" does not pass for "repo". For "gist, repo" the loop sees "gist", then
        // the empty piece between comma and space, then "repo", which matches.
        while (!granted) {
            auto cut = rest.find_first_of(", ");
            granted = rest.substr(0, cut) == required;
            if (cut == std::string_view::npos) break;
            rest.remove_prefix(cut + 1);
        }
    }
    if (!granted) {
        return fail("GitHub did not grant the required " + std::string(required) + " permission");
    }
    return {};
}

// Joins whatever GitHub supplied to the context: "context: code (description)" with both,
// "context: code" or "context: description" with one, and the bare context with neither.
std::string format_device_flow_error(std::string_view context,
                                     const std::optional<std::string>& error,
                                     const std::optional<std::string>& description) {
    std::string out(context);
    if (error && description) return out + ": " + *error + " (" + *description + ")";
    if (error) return out + ": " + *error;
    if (description) return out + ": " + *description;
    return out;
}

// An empty clock is replaced by the steady clock, which does not jump when the system time is
// changed, so lifetimes and waits hold. Passing a clock lets the caller control when sessions
// expire and polls fall due.
DeviceFlowState::DeviceFlowState(std::shared_ptr<HttpClient> http, Clock clock)
    : http_(std::move(http)),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      slot_(std::nullopt, "The GitHub browser sign-in state is unavailable") {}

// Takes the request by value because it adds the user agent and the 30-second timeout that the
// request builders leave out. Both device-flow requests go out through here; the login lookups use
// the GithubClient instead.
Result<HttpResponse> DeviceFlowState::send(HttpRequest request) const {
    request.headers.emplace_back("User-Agent", std::string(sign_in_user_agent));
    request.timeout = std::chrono::seconds(30);
    return http_->send(request);
}

std::chrono::steady_clock::time_point DeviceFlowState::now() const { return clock_(); }

Result<std::shared_ptr<DeviceFlowState>> build_sign_in_client() {
    auto http = HttpClient::create();
    if (!http) return fail("Could not initialize GitHub browser sign-in: " + http.error().message);
    return std::make_shared<DeviceFlowState>(std::move(*http));
}

// The result holds the user code but not the device code, which stays in the session and is looked
// up by session id when polling.
OrderedJson to_json(const DeviceFlowStartResult& result) {
    OrderedJson out = OrderedJson::object();
    out["sessionId"] = result.session_id;
    out["purpose"] = std::string(device_flow_purpose_name(result.purpose));
    out["userCode"] = result.user_code;
    out["verificationUri"] = result.verification_uri;
    out["expiresIn"] = result.expires_in;
    out["retryAfterSeconds"] = result.retry_after_seconds;
    return out;
}

OrderedJson to_json(const DeviceFlowPollResult& result) {
    OrderedJson out = OrderedJson::object();
    out["status"] = result.status;
    out["login"] = optional_json(result.login);
    out["retryAfterSeconds"] = optional_json(result.retry_after_seconds);
    return out;
}

// Reads the start request in its object or array form; the shape is built per call because only
// the object form knows "pageId".
Decoded<DeviceFlowStartRequest> read_device_flow_start_request(const JsonNode& node) {
    static constexpr std::array<RecordField, 2> fields{{{"purpose", false}, {"pageId", true}}};
    // The array form stays the purpose alone.
    const std::size_t known = node.kind == JsonNode::Kind::array ? 1 : fields.size();
    const RecordShape shape{"GitHubDeviceFlowStartRequest", std::span(fields).first(known), 1};
    // The position in this list is what the callback compares: 0 means connect and anything else
    // means deletion, so the order matters.
    static constexpr std::array<std::string_view, 2> names{"connect", "delete-repositories"};
    std::optional<GitHubDeviceFlowPurpose> purpose;
    DeviceFlowStartRequest request;
    auto read = read_record(node, shape, [&](std::size_t index, const JsonNode& value) -> Decoded<void> {
        if (index == 1) return store_decoded(read_optional_string(value), request.page_id);
        auto found = read_variant(value, "GitHubDeviceFlowPurpose", names);
        if (!found) return tl::unexpected(found.error());
        purpose = *found == 0 ? GitHubDeviceFlowPurpose::connect
                              : GitHubDeviceFlowPurpose::delete_repositories;
        return {};
    });
    if (!read) return tl::unexpected(read.error());
    // The purpose is collected in an optional so that a request without one fails here instead of
    // passing with a default.
    if (!purpose) return decode_fail("missing field `purpose`");
    request.purpose = *purpose;
    return request;
}

Decoded<std::string> read_device_flow_session_request(const JsonNode& node) {
    static constexpr std::array<RecordField, 1> fields{{{"sessionId", false}}};
    static constexpr RecordShape shape{"GitHubDeviceFlowSessionRequest", fields, 1};
    std::optional<std::string> id;
    auto read = read_record(node, shape, [&](std::size_t, const JsonNode& value) -> Decoded<void> {
        return store_decoded(read_string(value), id);
    });
    if (!read) return tl::unexpected(read.error());
    if (!id) return decode_fail("missing field `sessionId`");
    return *id;
}

// Starts a sign-in in five steps: free the slot, ask GitHub for codes, check each part of the
// reply, note the credential generation, and install the session. The slot is not held during the
// request, which is why it is examined both before and after. A failure at any step installs
// nothing.
Result<DeviceFlowStartResult> start_github_device_flow(DeviceFlowState& state,
                                                       GitHubCredentials& credentials,
                                                       const GithubClient& client,
                                                       GitHubDeviceFlowPurpose purpose,
                                                       std::optional<std::string> page_id) {
    // Refusing here avoids opening a sign-in on GitHub that could not be installed. An expired
    // session is cleared even if a poll for it is still running; that poll later finds its id gone
    // from the slot.
    auto open = state.slot().write([&](Slot& slot) -> Status {
        if (slot) {
            // A page that ended polls its session no more; the page after it takes the slot.
            const bool left_by_another_page = page_id && slot->page_id && *slot->page_id != *page_id;
            // Another page takes over only when both page ids are known and differ. If either is
            // missing, an unexpired session keeps the slot.
            if (slot->expires_at > state.now() && !left_by_another_page) {
                return fail("A GitHub browser sign-in is already in progress");
            }
            slot.reset();
        }
        return {};
    });
    if (!open) return tl::unexpected(open.error());

    const std::string& web_base = client.hosts().web_base;
    auto response = state.send(device_code_request(web_base, purpose));
    if (!response) {
        if (is_http_response_too_large(response.error())) {
            return fail("GitHub returned an invalid device-code response: " +
                        reply_too_large_description(device_flow_reply_limit));
        }
        return fail("Could not start GitHub browser sign-in: " + response.error().message);
    }
    auto reply = parse_device_code_response(response->body);
    if (!reply) {
        return fail("GitHub returned an invalid device-code response: " + reply.error().message);
    }
    // The body was parsed before the status is judged, so that GitHub's own error and description
    // can go into the message. An error field fails the start even with a 2xx status.
    if (response->status < 200 || response->status > 299 || reply->error) {
        return fail(format_device_flow_error("GitHub could not start browser sign-in", reply->error,
                                             reply->error_description));
    }
    auto device_code = require_device_flow_text(reply->device_code, "device code", 512);
    if (!device_code) return tl::unexpected(device_code.error());
    auto user_code = require_device_flow_text(reply->user_code, "user code", 512);
    if (!user_code) return tl::unexpected(user_code.error());
    auto verification = require_device_flow_text(reply->verification_uri, "verification URL", 512);
    if (!verification) return tl::unexpected(verification.error());
    if (auto checked = check_verification_url(*verification, web_base); !checked) {
        return tl::unexpected(checked.error());
    }
    auto expires_in = require_device_flow_seconds(reply->expires_in, "device-code lifetime", 60, 3600);
    if (!expires_in) return tl::unexpected(expires_in.error());
    // The same range of 1 to 60 seconds is kept later by the clamp in
    // schedule_next_device_flow_poll.
    auto interval = require_device_flow_seconds(reply->interval, "polling interval", 1, 60);
    if (!interval) return tl::unexpected(interval.error());

    // Connecting begins a credential change, while a deletion sign-in only reads the current
    // generation. This waits until the whole reply has passed its checks, so a start that GitHub
    // refuses does not begin a change. The number is kept in the session and handed over with the
    // token.
    auto generation = purpose == GitHubDeviceFlowPurpose::connect
                          ? credentials.begin_github_credential_change()
                          : credentials.github_credential_generation();
    if (!generation) return tl::unexpected(generation.error());

    DeviceFlowSession session;
    session.session_id = new_session_id();
    session.device_code = std::move(*device_code);
    // One clock reading serves both deadlines, so the expiry and the first poll are measured from
    // the same moment.
    const auto now = state.now();
    session.expires_at = now + std::chrono::seconds(*expires_in);
    session.interval_seconds = *interval;
    session.next_poll_at = now + std::chrono::seconds(*interval);
    session.generation = *generation;
    session.purpose = purpose;
    session.page_id = std::move(page_id);
    // The id is copied first because the session is moved into the slot before the result is
    // built.
    const std::string session_id = session.session_id;
    // Another start may have filled the slot while this one waited for GitHub. The session already
    // there stays, and this one is given up.
    auto installed = state.slot().write([&](Slot& slot) -> Status {
        if (slot) return fail("Another GitHub browser sign-in started first");
        slot = std::move(session);
        return {};
    });
    if (!installed) return tl::unexpected(installed.error());
    return DeviceFlowStartResult{session_id,        purpose,   std::move(*user_code),
                                 std::move(*verification), *expires_in, *interval};
}

// Makes at most one request for a token and settles the session by the answer. It first claims the
// session inside the slot, then talks to GitHub without holding it, and finally goes back to
// reschedule, end or complete the session. Each path after the claim must pass through one of
// those helpers or the final write; otherwise poll_in_flight would stay set and later polls would
// get "pending" until the session expired.
Result<DeviceFlowPollResult> poll_github_device_flow(DeviceFlowState& state,
                                                     GitHubCredentials& credentials,
                                                     const GithubClient& client,
                                                     const std::string& session_id) {
    struct Claimed {
        std::string device_code;
        GitHubDeviceFlowPurpose purpose;
    };
    // When the claim succeeds, exactly one of these two is set: early holds an answer that needs
    // no request, and claimed holds what the request needs.
    std::optional<DeviceFlowPollResult> early;
    std::optional<Claimed> claimed;
    auto claim = state.slot().write([&](Slot& slot) -> Status {
        if (!holds(slot, session_id)) return fail(no_longer_active);
        const auto now = state.now();
        if (slot->cancel_requested) {
            slot.reset();
            early = device_flow_poll_reply("cancelled");
            return {};
        }
        if (slot->expires_at <= now) {
            slot.reset();
            early = device_flow_poll_reply("expired");
            return {};
        }
        // A poll that comes too soon, or while another is running, is told how long to wait
        // without GitHub being asked. The time left is cut to whole seconds and raised to at least
        // 1: 3.7 seconds answers 3, and 0.4 answers 1. If the poll is due but another is running,
        // the answer is 1.
        if (slot->poll_in_flight || now < slot->next_poll_at) {
            std::uint64_t seconds = 1;
            if (now < slot->next_poll_at) {
                auto left = std::chrono::duration_cast<std::chrono::seconds>(slot->next_poll_at - now);
                seconds = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(left.count()));
            }
            early = device_flow_poll_reply("pending", std::nullopt, seconds);
            return {};
        }
        // Setting the mark inside this write is what keeps a second caller from sending a request
        // of its own. The device code is copied because the slot may be emptied while the request
        // is out.
        slot->poll_in_flight = true;
        claimed = Claimed{slot->device_code, slot->purpose};
        return {};
    });
    if (!claim) return tl::unexpected(claim.error());
    if (early) return *early;

    auto response = state.send(access_token_request(client.hosts().web_base, claimed->device_code));
    // A transport error says nothing about the sign-in, so the session survives and is tried
    // again. An oversized reply did come from the server and ends the session below.
    if (!response && !is_http_response_too_large(response.error())) {
        logger("vantorel_lib::github_oauth")
            ->warn("GitHub browser sign-in polling will retry after a transport error: {}",
                   response.error().message);
        return retry_device_flow_later(state, session_id);
    }
    using Poll = Result<DeviceFlowPollResult>;
    if (!response) {
        return end_with<DeviceFlowPollResult>(
            state, session_id,
            fail("GitHub returned an invalid browser sign-in response: " +
                 reply_too_large_description(device_flow_reply_limit)));
    }
    auto reply = parse_access_token_response(response->body);
    if (!reply) {
        return end_with<DeviceFlowPollResult>(
            state, session_id,
            fail("GitHub returned an invalid browser sign-in response: " + reply.error().message));
    }
    const bool success_status = response->status >= 200 && response->status <= 299;
    // An unsuccessful status that carries an error field goes on to the handling of error codes;
    // only without one is the status itself the message.
    if (!success_status && !reply->error) {
        std::string phrase(http_reason_phrase(response->status));
        std::string status_text = std::to_string(response->status) + " " +
                                  (phrase.empty() ? std::string("<unknown status code>") : phrase);
        return end_with<DeviceFlowPollResult>(
            state, session_id, fail("GitHub browser sign-in failed with HTTP status " + status_text));
    }
    // Without a token the error code decides. The two waiting codes keep the session, expiry and
    // refusal end it with an ordinary status, and other codes end it with a failure.
    if (!reply->access_token) {
        if (!reply->error) {
            return end_with<DeviceFlowPollResult>(
                state, session_id, fail("GitHub browser sign-in returned neither a token nor a status"));
        }
        const std::string& code = *reply->error;
        if (code == "authorization_pending") {
            return schedule_next_device_flow_poll(state, session_id, std::nullopt, false);
        }
        // Only this code passes on an interval from the reply; authorization_pending leaves the
        // session's pace as it is.
        if (code == "slow_down") {
            return schedule_next_device_flow_poll(state, session_id, reply->interval, true);
        }
        if (code == "expired_token" || code == "token_expired") {
            return end_with(state, session_id, Poll(device_flow_poll_reply("expired")));
        }
        if (code == "access_denied") {
            return end_with(state, session_id, Poll(device_flow_poll_reply("denied")));
        }
        return end_with<DeviceFlowPollResult>(
            state, session_id,
            fail(format_device_flow_error("GitHub browser sign-in failed", reply->error,
                                          reply->error_description)));
    }

    const std::string& token = *reply->access_token;
    const auto purpose = claimed->purpose;
    if (auto valid = validate_granted_token(token, reply->token_type, reply->scope, purpose); !valid) {
        return end_with<DeviceFlowPollResult>(state, session_id, tl::unexpected(valid.error()));
    }
    // Looking up the login shows that the token works before it is stored, and supplies the name
    // for the final answer.
    auto login = fetch_github_login(client, token);
    if (!login) return end_with<DeviceFlowPollResult>(state, session_id, tl::unexpected(login.error()));
    // The browser may be signed in to a different account than the application. The account behind
    // the stored token is therefore looked up as well, and the two logins must match; GitHub
    // logins do not distinguish case. A stored token that cannot be loaded or used ends the
    // session too.
    if (purpose == GitHubDeviceFlowPurpose::delete_repositories) {
        auto stored = credentials.load_github_token();
        if (!stored) {
            return end_with<DeviceFlowPollResult>(state, session_id, tl::unexpected(stored.error()));
        }
        auto connected = fetch_github_login(client, *stored);
        if (!connected) {
            return end_with<DeviceFlowPollResult>(state, session_id,
                                                  tl::unexpected(connected.error()));
        }
        if (!ascii_equal_ignoring_case(*login, *connected)) {
            return end_with<DeviceFlowPollResult>(
                state, session_id,
                fail("Deletion authorization used GitHub account " + *login +
                     ", but Vantorel is connected as " + *connected));
        }
    }
    // The last look at the cancel mark and the storing of the token happen in one write. A cancel
    // therefore lands either before it, and the token is dropped, or after it, when no session is
    // left to cancel.
    return state.slot().write([&](Slot& slot) -> Poll {
        if (!holds(slot, session_id)) return device_flow_poll_reply("cancelled");
        if (slot->cancel_requested) {
            slot.reset();
            return device_flow_poll_reply("cancelled");
        }
        // Copied out because the reset destroys the session that holds it.
        const auto generation = slot->generation;
        // The session goes whatever the store answers.
        slot.reset();
        Status stored = purpose == GitHubDeviceFlowPurpose::delete_repositories
                            ? credentials.store_github_deletion_token(token, generation)
                            : credentials.store_github_token(token, GitHubTokenSource::oauth,
                                                             generation);
        if (!stored) return tl::unexpected(stored.error());
        return device_flow_poll_reply("completed", *login);
    });
}

// Cancelling an unknown or finished session succeeds, so repeating the call does no harm. While a
// poll is running the session is only marked: if it were removed, a poll that GitHub answers with
// "pending" would report a failure instead of "cancelled". The slot stays taken until that poll
// returns or a later call clears it.
Status cancel_device_flow_session(DeviceFlowState& state, const std::string& session_id) {
    return state.slot().write([&](Slot& slot) -> Status {
        if (!holds(slot, session_id)) return {};
        if (slot->poll_in_flight) {
            slot->cancel_requested = true;
        } else {
            slot.reset();
        }
        return {};
    });
}

// Does the same for whichever session holds the slot, for callers that have no session id. An
// empty slot is a success.
Status discard_device_flow_session(DeviceFlowState& state) {
    return state.slot().write([&](Slot& slot) -> Status {
        if (!slot) return {};
        if (slot->poll_in_flight) {
            slot->cancel_requested = true;
        } else {
            slot.reset();
        }
        return {};
    });
}

}  // namespace vantorel
