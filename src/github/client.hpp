// The GitHub API client: the one HTTPS client through which every REST and GraphQL request of the
// process goes (user agent "Vantorel/0.1", 30 seconds per whole request), the addressing and
// common headers of a REST request, and the rule by which a failed GitHub response becomes the
// one sentence the page shows: "{context} failed ({status text}): {GitHub's message}".
//
// Calling sequence: build_github_client() once (AppState owns the result and shares it without a
// lock); then, per request, github_rest_request() (or apply_github_headers() on a request built
// another way), send(), and ensure_github_success(). A token holding a control character is
// refused before it reaches a header, so nothing is sent with it. Nothing here logs a token.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "github/hosts.hpp"
#include "platform/http.hpp"

namespace vantorel {

inline constexpr std::string_view github_user_agent = "Vantorel/0.1";

// The bound on a JSON reply or an error body of a REST request; larger replies are refused with
// the operation's "invalid response" sentence.
inline constexpr std::size_t github_reply_limit = 1024 * 1024;

class GithubClient {
public:
    GithubClient(GithubHosts hosts, std::shared_ptr<HttpClient> http);

    const GithubHosts& hosts() const { return hosts_; }

    // Adds the user agent and the time-out, then sends.
    Result<HttpResponse> send(HttpRequest request) const;

private:
    GithubHosts hosts_;
    std::shared_ptr<HttpClient> http_;
};

// The hosts come from github_hosts_from_environment(); any failure reads
// "Could not initialize the GitHub client: {}".
Result<std::shared_ptr<GithubClient>> build_github_client();

// "The GitHub token contains control characters" for a token that cannot go into a header.
Status check_github_token_text(std::string_view token);

// Appends authorization, accept and X-GitHub-Api-Version, in that order.
Status apply_github_headers(HttpRequest& request, const std::string& token);

// The API base followed directly by `path` (which starts with "/" and holds only checked names).
// `effect` says whether the request changes something on GitHub.
Result<HttpRequest> github_rest_request(const GithubClient& client, std::string method, HttpEffect effect,
                                        std::string_view path, const std::string& token);

// Attaches a compact JSON body with its content type.
void set_json_body(HttpRequest& request, std::string compact_json);

// "404 Not Found"; "599 <unknown status code>" for a code without a standard phrase.
std::string github_status_text(long status);

// The body as UTF-8 text: the response's charset (UTF-8 when absent or unknown), a byte-order
// mark overriding it, invalid sequences replaced by U+FFFD.
std::string decode_response_text(const HttpResponse& response);

// GitHub's own message of a failed response: the first detail with a message, else the top-level
// message, else the status text (also for a blank candidate or an unreadable body).
std::string github_error_message(const HttpResponse& response);

// The response itself for a 2xx status; otherwise "{context} failed ({status}): {message}".
Result<HttpResponse> ensure_github_success(HttpResponse response, std::string_view context);

// The description used inside an operation's "invalid response" sentence when a reply went past
// its bound: "the response is larger than N bytes".
std::string reply_too_large_description(std::size_t limit);

}  // namespace vantorel
