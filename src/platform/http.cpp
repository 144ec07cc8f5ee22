#include "platform/http.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <optional>
#include <mutex>

#include <curl/curl.h>

namespace vantorel {

namespace {

std::once_flag global_init_once;
CURLcode global_init_code = CURLE_OK;

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' ||
                             text.back() == '\n'))
        text.remove_suffix(1);
    return text;
}

// A URL read by libcurl's parser, for its parts.
class ParsedUrl {
public:
    explicit ParsedUrl(const std::string& url) : handle_(curl_url()) {
        parsed_ = handle_ != nullptr && curl_url_set(handle_, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
    }
    ~ParsedUrl() { curl_url_cleanup(handle_); }
    ParsedUrl(const ParsedUrl&) = delete;
    ParsedUrl& operator=(const ParsedUrl&) = delete;

    // None when the URL did not parse or has no such part.
    std::optional<std::string> part(CURLUPart which, unsigned int flags = 0) const {
        if (!parsed_) return std::nullopt;
        char* text = nullptr;
        std::optional<std::string> out;
        if (curl_url_get(handle_, which, &text, flags) == CURLUE_OK && text != nullptr) out = text;
        curl_free(text);
        return out;
    }

private:
    CURLU* handle_;
    bool parsed_ = false;
};

// The host of a URL for messages; never the user information, path or query.
std::string host_of(const std::string& url) {
    return ParsedUrl(url).part(CURLUPART_HOST).value_or("the server");
}

struct Origin {
    std::string scheme;
    std::string host;
    std::string port;
    bool operator==(const Origin&) const = default;
};

// Scheme, host and port (the scheme's default one when the URL names none).
std::optional<Origin> origin_of(const std::string& url) {
    const ParsedUrl parsed(url);
    auto scheme = parsed.part(CURLUPART_SCHEME);
    auto host = parsed.part(CURLUPART_HOST);
    auto port = parsed.part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!scheme || !host || !port) return std::nullopt;
    return Origin{lower(*scheme), lower(*host), *port};
}

struct Transfer {
    std::size_t limit = 0;
    bool too_large = false;
    HttpResponse response;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    if (transfer->response.body.size() + bytes > transfer->limit) {
        transfer->too_large = true;
        return 0;  // aborts the transfer with CURLE_WRITE_ERROR
    }
    transfer->response.body.append(data, bytes);
    return bytes;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    std::string_view line(data, bytes);
    // Each response of a redirect chain (and an interim 100) starts with its status line; only
    // the last one's headers belong to the answer.
    if (line.starts_with("HTTP/")) {
        transfer->response.headers.clear();
        return bytes;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return bytes;
    if (transfer->response.headers.size() >= 500) return bytes;
    transfer->response.headers.emplace_back(lower(trim(line.substr(0, colon))),
                                            std::string(trim(line.substr(colon + 1))));
    return bytes;
}

struct StreamTransfer {
    const HttpStreamRequest* request = nullptr;
    const HttpHeadHandler* on_head = nullptr;
    const HttpChunkHandler* on_chunk = nullptr;
    CURL* easy = nullptr;
    Transfer headers;  // only its header list is used
    std::optional<HttpStreamHead> head;
    std::uint64_t received = 0;
    std::optional<Error> stopped;  // the handler's or the limit's error
};

std::optional<std::uint64_t> read_content_length(const std::string* value) {
    if (value == nullptr) return std::nullopt;
    std::string_view text = *value;
    for (char c : text) {
        if (c < 0x21 || c > 0x7e) return std::nullopt;
    }
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::uint64_t length = 0;
    for (char c : text) {
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (length > (UINT64_MAX - digit) / 10) return std::nullopt;
        length = length * 10 + digit;
    }
    return length;
}

// Hands the final response's head to its handler, once; false when the transfer must stop.
bool deliver_head(StreamTransfer& transfer) {
    if (transfer.head) return !transfer.stopped;
    HttpStreamHead head;
    curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &head.status);
    head.content_length = read_content_length(transfer.headers.response.header("content-length"));
    transfer.head = head;
    if (auto accepted = (*transfer.on_head)(head); !accepted) {
        transfer.stopped = accepted.error();
        return false;
    }
    if (head.content_length && *head.content_length > transfer.request->byte_limit) {
        transfer.stopped = Error(std::string(http_response_too_large));
        return false;
    }
    return true;
}

std::size_t on_stream_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<StreamTransfer*>(user);
    const std::size_t bytes = size * count;
    if (!deliver_head(*transfer)) return 0;
    if (bytes > transfer->request->byte_limit - transfer->received) {
        transfer->stopped = Error(std::string(http_response_too_large));
        return 0;
    }
    transfer->received += bytes;
    if (auto taken = (*transfer->on_chunk)(std::string_view(data, bytes)); !taken) {
        transfer->stopped = taken.error();
        return 0;
    }
    return bytes;
}

// One easy handle with its header list and the settings both kinds of request share; released
// when it goes out of scope.
class EasyTransfer {
public:
    ~EasyTransfer() {
        curl_slist_free_all(header_list_);
        if (easy_ != nullptr) curl_easy_cleanup(easy_);
    }

    // False when the handle or the header list cannot be made.
    bool open(CURLSH* share, const std::string& url,
              const std::vector<std::pair<std::string, std::string>>& headers,
              const std::vector<std::string>& omitted = {}) {
        easy_ = curl_easy_init();
        if (easy_ == nullptr) return false;
        auto append = [&](const std::string& line) {
            curl_slist* next = curl_slist_append(header_list_, line.c_str());
            if (next == nullptr) return false;
            header_list_ = next;
            return true;
        };
        for (const auto& [name, value] : headers) {
            if (!append(value.empty() ? name + ";" : name + ": " + value)) return false;
        }
        // A name with a colon and nothing after it removes libcurl's own header of that name.
        for (const std::string& name : omitted) {
            if (!append(name + ":")) return false;
        }
        curl_easy_setopt(easy_, CURLOPT_SHARE, share);
        curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, 5L);
        // A redirect may only lead to https; libcurl keeps the authorization header to the
        // original host (CURLOPT_UNRESTRICTED_AUTH stays off).
        curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "https");
        curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
        curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, header_list_);
        return true;
    }

    CURL* get() const { return easy_; }

private:
    CURL* easy_ = nullptr;
    curl_slist* header_list_ = nullptr;
};

constexpr int max_redirects = 5;

// One request of a redirect chain: the first is the caller's own.
struct Hop {
    std::string method;
    std::string url;
};

struct HopAnswer {
    HttpResponse response;
    std::optional<std::string> location;  // where a redirect sends the request next
};

bool is_followed_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The method a redirect asks for, as browsers take it: 303 turns anything but a GET into a GET,
// 301 and 302 do so for a POST; 307 and 308 repeat the method, and with it the body.
std::string redirected_method(const std::string& method, long status) {
    if (method == "GET") return method;
    if (status == 303 || ((status == 301 || status == 302) && method == "POST")) return "GET";
    return method;
}

// Sends one hop and reads its answer, without following a redirect.
Result<HopAnswer> send_hop(CURLSH* share, const HttpRequest& request, const Hop& hop, bool credential,
                           std::chrono::milliseconds left, const std::string& what) {
    const bool with_body = hop.method != "GET";
    std::vector<std::pair<std::string, std::string>> headers;
    headers.reserve(request.headers.size());
    for (const auto& header : request.headers) {
        const std::string name = lower(header.first);
        if ((!credential && name == "authorization") || (!with_body && name == "content-type")) continue;
        headers.push_back(header);
    }
    EasyTransfer handle;
    if (!handle.open(share, hop.url, headers, request.omitted_headers)) return fail("Could not start the " + what);
    CURL* easy = handle.get();

    Transfer transfer;
    transfer.limit = request.response_limit;
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(left.count()));
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    if (request.effect == HttpEffect::changes) {
        // libcurl sends a request again, on a new connection, when a reused one dies before any
        // byte of the answer came, though the server may have acted on it all the same. It never
        // does so on a connection it opened for the request (an HTTP/2 stream the server refused
        // aside, which the server has by then said it never processed), so a change gets one
        // opened for it and closed after it. libcurl's own redirects would take a kept connection
        // for the next hop, which is why send() follows them itself.
        curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    }
    if (!with_body) {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
        if (!request.body.empty() || hop.method != "DELETE") {
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.c_str());
        }
    }

    const CURLcode code = curl_easy_perform(easy);
    if (transfer.too_large) return fail(std::string(http_response_too_large));
    if (code != CURLE_OK) return fail("The " + what + " failed: " + curl_easy_strerror(code));
    HopAnswer answer;
    answer.response = std::move(transfer.response);
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &answer.response.status);
    char* location = nullptr;
    if (is_followed_redirect(answer.response.status) &&
        curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location != nullptr) {
        answer.location = location;
    }
    return answer;
}

}  // namespace

struct HttpClient::Shared {
    CURLSH* share = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    ~Shared() {
        if (share != nullptr) curl_share_cleanup(share);
    }
};

namespace {

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<std::array<std::mutex, CURL_LOCK_DATA_LAST>*>(user)->at(data).lock();
}

void unlock_share(CURL*, curl_lock_data data, void* user) {
    static_cast<std::array<std::mutex, CURL_LOCK_DATA_LAST>*>(user)->at(data).unlock();
}

}  // namespace

const std::string* HttpResponse::header(std::string_view lower_name) const {
    for (const auto& [name, value] : headers) {
        if (name == lower_name) return &value;
    }
    return nullptr;
}

bool is_http_response_too_large(const Error& error) {
    return error.message == http_response_too_large;
}

std::string_view http_reason_phrase(long status) {
    // Every registered status code, so a real answer such as 408 or 501 is never "unknown".
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "";
    }
}

HttpClient::HttpClient(std::unique_ptr<Shared> shared) : shared_(std::move(shared)) {}

HttpClient::~HttpClient() = default;

Result<std::shared_ptr<HttpClient>> HttpClient::create() {
    std::call_once(global_init_once, [] { global_init_code = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (global_init_code != CURLE_OK) {
        return fail(std::string("Could not initialize the HTTPS client: ") +
                    curl_easy_strerror(global_init_code));
    }
    auto shared = std::make_unique<Shared>();
    shared->share = curl_share_init();
    if (shared->share == nullptr) return fail("Could not initialize the HTTPS client");
    curl_share_setopt(shared->share, CURLSHOPT_LOCKFUNC, lock_share);
    curl_share_setopt(shared->share, CURLSHOPT_UNLOCKFUNC, unlock_share);
    curl_share_setopt(shared->share, CURLSHOPT_USERDATA, &shared->locks);
    curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    return std::shared_ptr<HttpClient>(new HttpClient(std::move(shared)));
}

Result<HttpResponse> HttpClient::send(const HttpRequest& request) const {
    const std::string what = request.method + " request to " + host_of(request.url);
    const auto failed = [&](CURLcode code) { return fail("The " + what + " failed: " + curl_easy_strerror(code)); };
    // The time-out holds for the whole request, its redirects included.
    const auto deadline = std::chrono::steady_clock::now() + request.timeout;
    const std::optional<Origin> first = origin_of(request.url);
    Hop hop{request.method, request.url};
    for (int redirects = 0;; ++redirects) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return failed(CURLE_OPERATION_TIMEDOUT);
        const std::optional<Origin> here = origin_of(hop.url);
        // The token is for the host it was meant for, never for one a redirect names.
        const bool credential = redirects == 0 || (here && here == first);
        auto answer = send_hop(shared_->share, request, hop, credential, left, what);
        if (!answer) return tl::unexpected(answer.error());
        if (!answer->location) return std::move(answer->response);
        if (redirects == max_redirects) return failed(CURLE_TOO_MANY_REDIRECTS);
        // Never from https to plain http; a loopback host over http may only send us along its own paths.
        const std::optional<Origin> next = origin_of(*answer->location);
        if (!next || (next->scheme != "https" && next != here)) return failed(CURLE_UNSUPPORTED_PROTOCOL);
        hop = Hop{redirected_method(hop.method, answer->response.status), std::move(*answer->location)};
    }
}

Result<HttpStreamHead> HttpClient::stream_get(const HttpStreamRequest& request,
                                              const HttpHeadHandler& on_head,
                                              const HttpChunkHandler& on_chunk) const {
    const std::string what = "GET request to " + host_of(request.url);
    EasyTransfer handle;
    if (!handle.open(shared_->share, request.url, request.headers)) return fail("Could not start the " + what);
    CURL* easy = handle.get();
    StreamTransfer transfer;
    transfer.request = &request;
    transfer.on_head = &on_head;
    transfer.on_chunk = &on_chunk;
    transfer.easy = easy;
    const long stall_seconds = std::max<long>(1, static_cast<long>(request.stall_timeout.count() / 1000));
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connect_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, stall_seconds);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_stream_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer.headers);

    const CURLcode code = curl_easy_perform(easy);
    // An empty body never reaches the write callback: its head is delivered here.
    if (code == CURLE_OK && !transfer.head) deliver_head(transfer);

    if (transfer.stopped) return tl::unexpected(*transfer.stopped);
    if (code != CURLE_OK) return fail("The " + what + " failed: " + curl_easy_strerror(code));
    return *transfer.head;
}

}  // namespace vantorel
