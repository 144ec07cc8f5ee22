// Absolute URL parsing and serialisation as web browsers do it, for the URLs the workspace reads
// from outside: Git remote URLs, package homepages and CNAME addresses. The results match the
// `URL` class of JavaScript engines for the inputs these callers meet (checked by a table of cases
// produced with Node); relative references against a base URL are not needed here and are not
// parsed.
//
// What is covered: special schemes (http, https, ws, wss, ftp, file) and every other scheme, the
// removal of tabs, line breaks and surrounding control characters, user names and passwords, hosts
// (domains through IDNA with ICU's UTS #46, IPv4 in all its short and hexadecimal forms, IPv6,
// opaque hosts of non-special schemes), ports with default ports dropped, paths with dot segments
// and drive letters of file URLs, opaque paths, queries and fragments, each with its own set of
// percent-encoded characters.
//
// Parsing is pure and thread-safe; it never touches the disk or the network. Input is UTF-8; an
// ill-formed sequence counts as U+FFFD.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantorel {

// A parsed URL. Every text is in its serialised (percent-encoded, ASCII) form.
struct Url {
    std::string scheme;                  // lower case, without ":"
    std::string username;
    std::string password;
    std::optional<std::string> host;     // IPv6 in brackets; none for URLs without an authority
    std::optional<std::uint16_t> port;   // none when absent or the scheme's default
    bool has_opaque_path = false;        // "mailto:x": the path is one text, not segments
    std::string opaque_path;
    std::vector<std::string> path;       // segments, when the path is not opaque
    std::optional<std::string> query;    // without "?"
    std::optional<std::string> fragment; // without "#"

    // http, https, ws, wss, ftp and file.
    bool is_special() const;
    // The host, or the empty text when there is none.
    std::string hostname() const;
    // "/a/b", or the opaque path.
    std::string pathname() const;
    // The standard serialisation.
    std::string href() const;
};

// None when the text is not an absolute URL.
std::optional<Url> parse_url(std::string_view input);

// Whether a parsed host is the loopback: localhost, [::1] or an address in 127.0.0.0/8.
bool is_loopback_host(const std::string& host);

}  // namespace vantorel
