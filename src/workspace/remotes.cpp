/*
 * Runs bounded, read-only Git commands to learn a repository's remotes, and interprets the URL
 * texts that come back. Listing is split into building the command, running it and parsing its
 * output, so a caller that already holds a listing can parse it again without another run. The
 * interpreting half first looks for "://": text with it goes through parse_url, other text through
 * parse_scp_style_remote, so GitHub matching and redaction agree on which form they have. Nothing
 * is cached and no state is shared between calls.
 */
#include "workspace/remotes.hpp"

#include <chrono>
#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/text.hpp"
#include "git/read_only.hpp"
#include "git/runner.hpp"
#include "workspace/url.hpp"

namespace vantorel {
namespace {

constexpr std::uint64_t kRemoteOutputLimit = 65536;
constexpr std::chrono::seconds kRemoteTimeout{3};

constexpr const char* kConfiguredContext = "Could not inspect configured Git remotes";
constexpr const char* kEffectiveContext = "Could not inspect effective Git remote URLs";

// Covers U+0000 to U+001F, DEL and U+0080 to U+009F. Tab and line feed therefore count as
// controls, while a space or U+00A0 does not.
bool is_control(UChar32 c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Calls `visit` with every scalar value of a text known to be valid UTF-8; stops at the first
// false answer and returns it.
template <class Visit>
bool all_scalars(std::string_view text, Visit visit) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::int64_t length = static_cast<std::int64_t>(text.size());
    std::int64_t index = 0;
    while (index < length) {
        UChar32 c = 0;
        // U8_NEXT moves index past the whole sequence, so the loop has no step of its own.
        // Ill-formed bytes would give a negative value, which is_control also counts as a control.
        U8_NEXT(bytes, index, length, c);
        if (!visit(c)) return false;
    }
    return true;
}

bool has_control_scalar_value(std::string_view text) {
    return !all_scalars(text, [](UChar32 c) { return !is_control(c); });
}

// Folds A to Z only and compares other bytes exactly, so a non-ASCII letter that resembles an
// ASCII one never matches a host name.
bool equals_ascii_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) {
            return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Used for the short form, which carries no scheme. The URL branch of parse_github_remote_url is
// stricter and takes the alternative host with ssh only.
bool is_github_host(std::string_view host) {
    return equals_ascii_ignoring_case(host, kGitHubWebHost) ||
           equals_ascii_ignoring_case(host, kGitHubAlternativeSshHost);
}

// Needs exactly two parts once the outer slashes are gone: "/octo/tool.git/" becomes
// "octo/tool.git" and gives owner "octo", repo "tool", while "octo/tool/tree" gives none. The
// character rules of validate_repository_coordinates are not applied here.
std::optional<GitHubRepoRef> owner_and_repo_from_path(std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view owner = path.substr(0, slash);
    std::string_view repo = path.substr(slash + 1);
    if (owner.empty() || repo.empty() || repo.find('/') != std::string_view::npos) {
        return std::nullopt;
    }
    // Removes one ending only, so "tool.git.git" keeps "tool.git". A name that is just ".git"
    // becomes empty, hence the second check for emptiness.
    if (repo.size() >= 4 && repo.substr(repo.size() - 4) == ".git") repo.remove_suffix(4);
    if (repo.empty()) return std::nullopt;
    return GitHubRepoRef{std::string(owner), std::string(repo)};
}

bool is_drive_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_separator(char c) { return c == '/' || c == '\\'; }

// Paths that name a repository on this machine or a mounted share. An absolute Linux path is one
// of them: Git clones from it like from any folder.
bool is_local_path_remote(std::string_view text) {
    if (!text.empty() && text.front() == '/') return true;
    if (text.size() >= 2 && text[0] == '\\' && text[1] == '\\') return true;  // UNC, \\?\, \\.\ .
    if (text.size() >= 3 && is_drive_letter(text[0]) && text[1] == ':' && is_separator(text[2])) {
        return true;
    }
    // A relative path counts only with its leading dots; a bare "repo" is not recognised as local.
    return text.starts_with("./") || text.starts_with("../");
}

}  // namespace

OrderedJson to_json(const GitRemote& remote) {
    OrderedJson out = OrderedJson::object();
    out["name"] = remote.name;
    out["url"] = remote.url;
    return out;
}

// For key "url" the first half is "^remote\..*\.url$". The ".*" admits remote names with dots, and
// the dot before the key keeps "remote.origin.pushurl" out. The key is inserted unescaped, so it
// has to be a plain word.
GitCommand configured_remotes_command(const std::filesystem::path& folder, std::string_view key) {
    const std::string pattern =
        "^remote\\..*\\." + std::string(key) + "$|" + std::string(filter_driver_key_pattern);
    GitCommand command = scoped_config_listing_command(folder, pattern);
    command.env("GIT_NO_LAZY_FETCH", "1");
    return command;
}

Result<std::string> list_configured_remotes(const std::filesystem::path& folder,
                                            std::string_view key) {
    // Git answers 1 when no key matches: a repository without remotes.
    return run_git_bounded(configured_remotes_command(folder, key),
                           BoundedRun{kRemoteOutputLimit, kRemoteTimeout, 1, kConfiguredContext});
}

// Keeps Git's order and does not merge duplicates: a remote with two URLs yields two entries of
// the same name. The key has to be the one the listing was made with, or the suffix check fails
// the call.
Result<std::vector<GitRemote>> parse_configured_remotes(std::string_view listing,
                                                        std::string_view key) {
    auto entries = parse_scoped_config_listing(listing);
    if (!entries) return fail("Git returned malformed remote configuration");
    const std::string suffix = "." + std::string(key);
    constexpr std::string_view prefix = "remote.";
    std::vector<GitRemote> remotes;
    for (const ScopedConfigEntry& entry : *entries) {
        // The filter drivers share the listing; they are read by parse_project_filter_drivers.
        if (entry.key.starts_with("filter.")) continue;
        // Runs after the filter entries are skipped, so a filter driver with odd bytes or no value
        // cannot make the remotes unreadable.
        if (!is_valid_utf8(entry.key) || (entry.value && !is_valid_utf8(*entry.value))) {
            return fail("Configured Git remotes are not valid UTF-8");
        }
        if (!entry.value) return fail("Git returned malformed remote configuration");
        const std::string_view config_key = entry.key;
        const std::string_view value = *entry.value;
        // The length test demands at least one character of name and must come before the
        // subtraction below. "remote.url" passes both the prefix and the suffix test by sharing
        // its dot, yet 10 - 7 - 4 would wrap around.
        if (config_key.size() <= prefix.size() + suffix.size() ||
            !config_key.starts_with(prefix) || !config_key.ends_with(suffix)) {
            return fail("Git returned an invalid remote configuration key");
        }
        // "remote.a.b.url" has 14 characters; less 7 for the prefix and 4 for the suffix, 3
        // remain: "a.b".
        const std::string_view name = config_key.substr(
            prefix.size(), config_key.size() - prefix.size() - suffix.size());
        if (has_control_scalar_value(name)) {
            return fail("Git returned an invalid remote configuration key");
        }
        std::string url = trim_unicode_whitespace(value);
        // The control check looks at the untrimmed value, so a trailing tab or line feed is an
        // error and not silently trimmed, whereas surrounding spaces are dropped.
        if (url.empty() || has_control_scalar_value(value)) {
            return fail("Configured Git remotes contain an empty or invalid URL");
        }
        remotes.push_back(GitRemote{std::string(name), std::move(url)});
    }
    return remotes;
}

Result<std::vector<GitRemote>> read_configured_remotes(const std::filesystem::path& folder,
                                                       std::string_view key) {
    auto listing = list_configured_remotes(folder, key);
    if (!listing) return tl::unexpected(listing.error());
    return parse_configured_remotes(*listing, key);
}

// Serves both directions despite its name: without the push flag Git prints the fetch URLs.
Result<std::vector<std::string>> read_effective_push_urls(const std::filesystem::path& folder,
                                                          std::string_view remote_name,
                                                          bool push) {
    GitCommand command = read_only_git_command(folder);
    command.env("GIT_TERMINAL_PROMPT", "0");
    command.arg("remote").arg("get-url").arg("--all");
    if (push) command.arg("--push");
    // The "--" ends the options, so a remote name that begins with a dash is still read as a name.
    command.arg("--").arg(std::string(remote_name));
    Result<std::string> output =
        run_git_bounded(std::move(command),
                        BoundedRun{kRemoteOutputLimit, kRemoteTimeout, std::nullopt,
                                   kEffectiveContext});
    if (!output) return tl::unexpected(output.error());
    if (!is_valid_utf8(*output)) return fail("Effective Git remote URLs are not valid UTF-8");

    // One URL per line, the last with or without its line feed. "a\nb\n" gives two URLs, and a
    // blank line in between fails the whole call.
    std::vector<std::string> urls;
    std::string_view rest = *output;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string url = trim_unicode_whitespace(rest.substr(0, end));
        if (url.empty()) return fail("Git did not resolve a usable remote URL");
        urls.push_back(std::move(url));
        rest = (end == std::string_view::npos) ? std::string_view() : rest.substr(end + 1);
    }
    if (urls.empty()) return fail("Git did not resolve a usable remote URL");
    return urls;
}

std::optional<ScpStyleRemote> parse_scp_style_remote(std::string_view text) {
    // Outside text that is not UTF-8 is no remote we can show or match.
    if (!is_valid_utf8(text)) return std::nullopt;
    // White space is refused anywhere, also inside the path, and by its Unicode property, so
    // U+00A0 counts too.
    const bool clean = all_scalars(text, [](UChar32 c) {
        return !is_control(c) && !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
    });
    if (!clean) return std::nullopt;

    // The first colon divides host from path, and later ones belong to the path. A slash before it
    // means an ordinary path, such as "./a:b".
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view before = text.substr(0, colon);
    if (before.find_first_of("/\\") != std::string_view::npos) return std::nullopt;
    const std::string_view path = text.substr(colon + 1);
    if (path.empty()) return std::nullopt;

    ScpStyleRemote remote;
    // The last "@" ends the user: "a@b@host:p" gives user "a@b" and host "host".
    const std::size_t at = before.rfind('@');
    if (at == std::string_view::npos) {
        remote.host = std::string(before);
    } else {
        remote.user = std::string(before.substr(0, at));
        remote.host = std::string(before.substr(at + 1));
    }
    if (remote.host.empty()) return std::nullopt;
    // Only a separator after the colon makes a one-character host a drive; "C:repo" stays host "C"
    // with path "repo".
    if (scalar_count(remote.host) == 1 && is_separator(path.front())) {
        return std::nullopt;  // "C:\repo" or "C:/repo": a drive path
    }
    remote.path = std::string(path);
    return remote;
}

std::optional<GitHubRepoRef> parse_github_remote_url(std::string_view text) {
    if (text.find("://") != std::string_view::npos) {
        const std::optional<Url> url = parse_url(text);
        if (!url) return std::nullopt;
        const std::string& scheme = url->scheme;
        if (scheme != "ssh" && scheme != "git" && scheme != "https" && scheme != "http") {
            return std::nullopt;
        }
        if (!url->host || url->host->empty()) return std::nullopt;
        const bool web_host = equals_ascii_ignoring_case(*url->host, kGitHubWebHost);
        const bool ssh_host =
            scheme == "ssh" && equals_ascii_ignoring_case(*url->host, kGitHubAlternativeSshHost);
        if (!web_host && !ssh_host) return std::nullopt;
        return owner_and_repo_from_path(url->pathname());
    }
    const std::optional<ScpStyleRemote> remote = parse_scp_style_remote(text);
    if (!remote || !is_github_host(remote->host)) return std::nullopt;
    return owner_and_repo_from_path(remote->path);
}

std::string redact_remote_url(std::string_view text) {
    if (text.find("://") != std::string_view::npos) {
        std::optional<Url> url = parse_url(text);
        // Text that cannot be parsed is replaced by a fixed label and never echoed, since its
        // private parts cannot be located.
        if (!url) return std::string(kUnrecognizedRemote);
        if (url->scheme == "file") return std::string(kLocalFilesystemRemote);
        if (url->scheme != "http" && url->scheme != "https" && url->scheme != "ssh" &&
            url->scheme != "git") {
            return std::string(kUnrecognizedRemote);
        }
        // Clears the parsed copy and rebuilds the text from it, so nothing has to be cut out of
        // the original string.
        url->username.clear();
        url->password.clear();
        url->query.reset();
        url->fragment.reset();
        return url->href();
    }
    if (const std::optional<ScpStyleRemote> remote = parse_scp_style_remote(text)) {
        // Cuts at the first "?" or "#", whichever comes earlier; with neither, the whole path is
        // kept.
        const std::string path = remote->path.substr(0, remote->path.find_first_of("?#"));
        if (!remote->user) return remote->host + ":" + path;
        // "GIT" is shown as "git". Every other user becomes the label, including the empty one of
        // "@host:path".
        const std::string user = equals_ascii_ignoring_case(*remote->user, "git")
                                     ? std::string("git")
                                     : std::string(kRedactedUser);
        return user + "@" + remote->host + ":" + path;
    }
    // Drive paths and paths with a slash before the colon arrive here because the short form
    // refuses them above.
    if (is_local_path_remote(text)) return std::string(kLocalFilesystemRemote);
    return std::string(kUnrecognizedRemote);
}

}  // namespace vantorel
