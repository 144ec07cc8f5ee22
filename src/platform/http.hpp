// The HTTPS client of the core: libcurl easy handles that share one CURLSH (connections, DNS
// answers, TLS sessions), so the GitHub API client and the sign-in client each keep their
// connections warm across requests. TLS verification is always on.
//
// Calling sequence: HttpClient::create() once, then send() from any thread; each send() takes its
// own easy handle. The caller says what a request does (HttpRequest::effect): one that changes
// nothing may reuse the shared connections (and libcurl may send it again when a reused one turns
// out dead); one that changes something goes out exactly once, it and each of its redirect hops
// on a connection of its own, so a connection that dies under it is a failure, never a second send.
// send() follows redirects itself, one hop at a time, at most five: only to https, or within the
// origin the redirect came from (a loopback host's own paths); 307 and 308 repeat the method and
// its body, 303 (and 301 or 302 for a POST) turn the request into a GET without one; the
// authorization header goes only to the origin of the first request. stream_get() lets libcurl
// follow, to https only, and drops the authorization header whenever a redirect leaves the host.
// A reply body larger than the request's response_limit is not kept: send() fails
// with an Error whose message is http_response_too_large, so the caller can word its own
// "invalid response" sentence (test with is_http_response_too_large). Every other failure is a
// sentence naming the method and the host, never the headers (they may carry a token).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace vantorel {

// What sending a request does on the server, as only its caller knows: a GraphQL query is a POST
// that changes nothing, a DELETE a request that must not reach the server twice.
enum class HttpEffect {
    reads,    // changes nothing: reads, queries, polls
    changes,  // creates, changes or removes something
};

struct HttpRequest {
    std::string method;  // "GET", "POST", "PATCH", "PUT", "DELETE"
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::size_t response_limit = 1024 * 1024;
    std::chrono::milliseconds timeout{30000};
    // Headers libcurl would add on its own that this request goes without ("Accept" for its
    // "*/*"). Content encoding is negotiated either way.
    std::vector<std::string> omitted_headers;
    // A request not said to change nothing is taken for a change: a forgotten setting costs a
    // connection, never a second send.
    HttpEffect effect = HttpEffect::changes;
};

struct HttpResponse {
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, in arrival order
    std::string body;

    // The first header of that (lower-case) name, or null.
    const std::string* header(std::string_view lower_name) const;
};

// A GET whose body is handed over as it arrives instead of being kept: for downloads.
struct HttpStreamRequest {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    // The most body bytes taken, whether a Content-Length states more or more arrive; past it the
    // transfer ends with the http_response_too_large error.
    std::uint64_t byte_limit = 0;
    std::chrono::milliseconds connect_timeout{30000};
    // No byte for this long ends the transfer (a large download has no overall deadline).
    std::chrono::milliseconds stall_timeout{30000};
};

struct HttpStreamHead {
    long status = 0;
    // Content-Length when it reads as an unsigned 64-bit decimal ("+" allowed, visible ASCII).
    std::optional<std::uint64_t> content_length;
};

using HttpHeadHandler = std::function<Status(const HttpStreamHead&)>;
using HttpChunkHandler = std::function<Status(std::string_view chunk)>;

// The kind carried by the Error of a reply body over its limit.
inline constexpr std::string_view http_response_too_large = "response_too_large";
bool is_http_response_too_large(const Error& error);

// The standard reason phrase of an HTTP status ("Not Found"), or "" for an unknown one.
std::string_view http_reason_phrase(long status);

class HttpClient {
public:
    static Result<std::shared_ptr<HttpClient>> create();

    Result<HttpResponse> send(const HttpRequest& request) const;
    // Calls on_head once with the final response's status and length, before any body byte (also
    // for an empty body), then on_chunk for every piece of the body in order. An error of either
    // handler ends the transfer and is returned unchanged; so is the byte limit's, after on_head
    // and before the first chunk that would pass it. No compression is asked for, so the chunks
    // are the bytes the length counts.
    Result<HttpStreamHead> stream_get(const HttpStreamRequest& request, const HttpHeadHandler& on_head,
                                      const HttpChunkHandler& on_chunk) const;

    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

private:
    struct Shared;
    explicit HttpClient(std::unique_ptr<Shared> shared);
    std::unique_ptr<Shared> shared_;
};

}  // namespace vantorel
