/*
 * Turns a method, path and token into a GitHub request, sends it through one HttpClient, and
 * reduces a failed response to a sentence. On the way out, github_rest_request checks the token,
 * sets the headers and the reply bound, and GithubClient::send adds what is common to all traffic.
 * On the way back, ensure_github_success passes a 2xx through; for the rest, github_error_message
 * decodes the bytes to UTF-8 and reads them as an ErrorBody. Both of those steps have a fallback,
 * so an unknown charset or a body that is not the expected JSON still ends in a usable message.
 */
#include "github/client.hpp"

#include <chrono>
#include <memory>
#include <optional>

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include "base/text.hpp"
#include "ipc/json_record.hpp"

namespace vantorel {

namespace {

// Changes A to Z only, whatever the locale, and leaves bytes of multi-byte characters alone.
std::string lower_ascii_text(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The charset parameter of a content-type header, when the header is plain visible ASCII.
std::optional<std::string> charset_label(const HttpResponse& response) {
    // No answer here is not an error: decode_response_text then keeps its default label, utf-8.
    const std::string* type = response.header("content-type");
    if (type == nullptr) return std::nullopt;
    for (unsigned char c : *type) {
        if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
    }
    // The whole header is lowered, so the parameter name matches in any case and the returned
    // label is lower case too.
    const std::string lowered = lower_ascii_text(*type);
    std::size_t at = lowered.find(';');
    // Visits each parameter after a semicolon. For `application/json; charset="ISO-8859-1"`, the
    // first semicolon leads to `charset="iso-8859-1"`, and the result is iso-8859-1 without
    // quotes. When no further semicolon exists, `end` is npos and the loop stops after this
    // parameter.
    while (at != std::string::npos) {
        std::size_t start = at + 1;
        while (start < lowered.size() && (lowered[start] == ' ' || lowered[start] == '\t')) ++start;
        const std::size_t end = lowered.find(';', start);
        std::string_view parameter(lowered.data() + start,
                                   (end == std::string::npos ? lowered.size() : end) - start);
        if (parameter.starts_with("charset=")) {
            std::string value(parameter.substr(8));
            while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
            // The size test keeps a lone quote character from being taken as both the opening and
            // the closing one.
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
                value = value.substr(1, value.size() - 2);
            }
            return value;
        }
        at = end;
    }
    return std::nullopt;
}

// Converts with ICU; none when the label names no converter ICU knows.
std::optional<std::string> convert_to_utf8(std::string_view bytes, const std::string& label) {
    UErrorCode status = U_ZERO_ERROR;
    UConverter* converter = ucnv_open(label.c_str(), &status);
    if (U_FAILURE(status) || converter == nullptr) return std::nullopt;
    // Closes the converter on every return below, including the failure paths.
    std::unique_ptr<UConverter, decltype(&ucnv_close)> owned(converter, ucnv_close);
    // Room for two UTF-16 units per input byte plus 16. If a conversion needed more, ICU would
    // report an overflow as a failure, and the caller would fall back to reading the bytes as
    // UTF-8.
    std::u16string units(bytes.size() * 2 + 16, u'\0');
    const int32_t length = ucnv_toUChars(converter, units.data(), static_cast<int32_t>(units.size()),
                                         bytes.data(), static_cast<int32_t>(bytes.size()), &status);
    if (U_FAILURE(status)) return std::nullopt;
    units.resize(static_cast<std::size_t>(length));
    // One UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair needs four for its two
    // units, so 10 units fit in the 34 bytes reserved. The replacement character U+FFFD also takes
    // three.
    std::string out(units.size() * 3 + 4, '\0');
    int32_t written = 0;
    // Cleared so that a warning left by the first conversion is not carried into the second.
    status = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &written, units.data(),
                       static_cast<int32_t>(units.size()), 0xFFFD, nullptr, &status);
    if (U_FAILURE(status)) return std::nullopt;
    out.resize(static_cast<std::size_t>(written));
    return out;
}

struct ErrorBody {
    std::optional<std::string> message;
    std::vector<std::optional<std::string>> detail_messages;
};

// The position in a field table is the index the reader's callback receives: in error_fields, 0 is
// `message` and 1 is `errors`. Reordering the table means changing read_error_body with it.
constexpr RecordField detail_fields[] = {{"message", true}};
constexpr RecordShape detail_shape{"GitHubErrorDetail", detail_fields, 0};
constexpr RecordField error_fields[] = {{"message", true}, {"errors", true}};
constexpr RecordShape error_shape{"GitHubError", error_fields, 0};

Decoded<std::optional<std::string>> read_detail(const JsonNode& node) {
    std::optional<std::string> message;
    auto done = read_record(node, detail_shape, [&](std::size_t, const JsonNode& value) -> Decoded<void> {
        auto text = read_string(value);
        if (!text) return tl::unexpected(text.error());
        message = std::move(*text);
        return {};
    });
    if (!done) return tl::unexpected(done.error());
    return message;
}

// Fills the body field by field; a failure in one detail fails the whole decode, and
// github_error_message then shows the status text alone.
Decoded<ErrorBody> read_error_body(const JsonNode& node) {
    ErrorBody body;
    auto done = read_record(node, error_shape, [&](std::size_t index, const JsonNode& value) -> Decoded<void> {
        if (index == 0) {
            auto text = read_string(value);
            if (!text) return tl::unexpected(text.error());
            body.message = std::move(*text);
            return {};
        }
        auto details = read_list<std::optional<std::string>>(value, read_detail);
        if (!details) return tl::unexpected(details.error());
        body.detail_messages = std::move(*details);
        return {};
    });
    if (!done) return tl::unexpected(done.error());
    return body;
}

}  // namespace

GithubClient::GithubClient(GithubHosts hosts, std::shared_ptr<HttpClient> http)
    : hosts_(std::move(hosts)), http_(std::move(http)) {}

// The request is taken by value, so the additions stay out of the caller's copy. The time-out
// replaces one set earlier, while the user agent is appended to the headers already there.
Result<HttpResponse> GithubClient::send(HttpRequest request) const {
    request.headers.emplace_back("user-agent", std::string(github_user_agent));
    request.timeout = std::chrono::seconds(30);
    return http_->send(request);
}

Result<std::shared_ptr<GithubClient>> build_github_client() {
    auto hosts = github_hosts_from_environment();
    if (!hosts) return fail("Could not initialize the GitHub client: " + hosts.error().message);
    auto http = HttpClient::create();
    if (!http) return fail("Could not initialize the GitHub client: " + http.error().message);
    return std::make_shared<GithubClient>(std::move(*hosts), std::move(*http));
}

Status check_github_token_text(std::string_view token) {
    // Decoded as UTF-8 so C1 controls (U+0080-U+009F) are caught as well as bytes below 0x20.
    const std::string text = replace_invalid_utf8(token);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7f) return fail("The GitHub token contains control characters");
        // In UTF-8 the C1 controls are the byte 0xC2 followed by 0x80 to 0x9F: U+0085 is C2 85 and
        // is refused, while the no-break space U+00A0 is C2 A0 and passes this test.
        if (byte == 0xc2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9f) return fail("The GitHub token contains control characters");
        }
    }
    return {};
}

Status apply_github_headers(HttpRequest& request, const std::string& token) {
    // Checked before the first append, so a refused token leaves the request's headers as they
    // were.
    if (auto checked = check_github_token_text(token); !checked) return checked;
    request.headers.emplace_back("authorization", "Bearer " + token);
    request.headers.emplace_back("accept", "application/vnd.github+json");
    request.headers.emplace_back("X-GitHub-Api-Version", "2022-11-28");
    return {};
}

Result<HttpRequest> github_rest_request(const GithubClient& client, std::string method, HttpEffect effect,
                                        std::string_view path, const std::string& token) {
    HttpRequest request;
    request.method = std::move(method);
    request.effect = effect;
    request.url = client.hosts().api_base + std::string(path);
    request.response_limit = github_reply_limit;
    if (auto applied = apply_github_headers(request, token); !applied) {
        return tl::unexpected(applied.error());
    }
    return request;
}

void set_json_body(HttpRequest& request, std::string compact_json) {
    request.headers.emplace_back("content-type", "application/json");
    request.body = std::move(compact_json);
}

std::string github_status_text(long status) {
    std::string code = std::to_string(status);
    const std::string_view phrase = http_reason_phrase(status);
    return code + " " + (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase));
}

std::string decode_response_text(const HttpResponse& response) {
    std::string_view bytes = response.body;
    std::string label = "utf-8";
    // A byte-order mark wins over the declared charset and is cut off, so it never reaches the
    // JSON decoder. The bytes FF FE 4E 00 become "N" even if the header says iso-8859-1.
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        bytes.remove_prefix(3);
    } else if (bytes.starts_with("\xFF\xFE")) {
        bytes.remove_prefix(2);
        label = "UTF-16LE";
    } else if (bytes.starts_with("\xFE\xFF")) {
        bytes.remove_prefix(2);
        label = "UTF-16BE";
    } else if (auto declared = charset_label(response)) {
        label = *declared;
    }
    if (lower_ascii_text(label) == "utf-8" || lower_ascii_text(label) == "utf8") return replace_invalid_utf8(bytes);
    // An unknown label or a failed conversion is not reported; the bytes are then read as UTF-8
    // with replacements.
    if (auto converted = convert_to_utf8(bytes, label)) return std::move(*converted);
    return replace_invalid_utf8(bytes);
}

std::string github_error_message(const HttpResponse& response) {
    const std::string status_text = github_status_text(response.status);
    const std::string text = decode_response_text(response);
    auto body = decode_text<ErrorBody>(text, read_error_body);
    if (!body) return status_text;
    std::optional<std::string> candidate;
    // Takes the first detail that has a message, even a blank one. A blank detail therefore leads
    // to the status text below, not to the top-level message.
    for (const auto& detail : body->detail_messages) {
        if (detail) {
            candidate = detail;
            break;
        }
    }
    if (!candidate) candidate = body->message;
    if (!candidate || trim_unicode_whitespace(*candidate).empty()) return status_text;
    return *candidate;
}

Result<HttpResponse> ensure_github_success(HttpResponse response, std::string_view context) {
    // Redirects count as failures here as well: a 304 gives "{context} failed (304 Not Modified):
    // ..." like any 4xx.
    if (response.status >= 200 && response.status <= 299) return response;
    return fail(std::string(context) + " failed (" + github_status_text(response.status) +
                "): " + github_error_message(response));
}

std::string reply_too_large_description(std::size_t limit) {
    return "the response is larger than " + std::to_string(limit) + " bytes";
}

}  // namespace vantorel
