// The remotes of a local Git repository and what their URLs point at.
//
// Reading: `read_configured_remotes` lists the configured remotes of one URL key ("url" or
// "pushurl") as Git reads its configuration (every level, includes followed);
// `read_effective_push_urls` asks Git for the URLs it would really use for one remote, after its
// insteadOf/pushInsteadOf rewriting. Both run Git through the runner (so GIT_CONFIG and every other
// redirecting variable of our environment is ignored), bounded to 64 KiB per stream and 3 seconds,
// and fail with one sentence; a single bad record fails the whole call, never a partial list.
//
// Interpreting (pure, never failing, touching neither disk nor network): `parse_github_remote_url`
// names the GitHub owner and repository of a URL or of the short "user@host:path" form;
// `redact_remote_url` gives the only form in which a remote URL may reach the page: no password,
// no URL user name, no query or fragment, and of the short form's users only "git".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "git/runner.hpp"
#include "ipc/json_record.hpp"

namespace vantorel {

// GitHub's web host (also that of its HTTPS clone URLs) and the host under which it serves SSH on
// port 443. Both are compared without regard to ASCII letter case.
inline constexpr std::string_view kGitHubWebHost = "github.com";
inline constexpr std::string_view kGitHubAlternativeSshHost = "ssh.github.com";

// The display texts of remotes that are not shown as URLs.
inline constexpr std::string_view kLocalFilesystemRemote = "[local filesystem remote]";
inline constexpr std::string_view kUnrecognizedRemote = "[unrecognized remote]";
inline constexpr std::string_view kRedactedUser = "[redacted]";

struct GitRemote {
    std::string name;  // exactly as configured (case kept; may contain dots)
    std::string url;   // the configured value without surrounding white space
};

// JSON {"name", "url"} in this order.
OrderedJson to_json(const GitRemote& remote);

struct GitHubRepoRef {
    std::string owner;  // non-empty, no "/"
    std::string repo;   // non-empty, no "/", without a final ".git"
};

// The short form of a remote: an optional user and "@", a host, ":", a path.
struct ScpStyleRemote {
    std::string host;                 // non-empty
    std::optional<std::string> user;  // may be empty when present ("@host:path")
    std::string path;                 // non-empty
};

// The read-only Git run that lists the configured remotes of `key` (lazy fetches and prompts
// off) with their scopes. The same listing names the project's filter drivers
// (parse_project_filter_drivers), so a status run after it needs no listing of its own.
GitCommand configured_remotes_command(const std::filesystem::path& folder, std::string_view key);
Result<std::string> list_configured_remotes(const std::filesystem::path& folder,
                                            std::string_view key);
Result<std::vector<GitRemote>> parse_configured_remotes(std::string_view listing,
                                                        std::string_view key);

// `key` is "url" or "pushurl". The list is in Git's order; empty when nothing is configured.
Result<std::vector<GitRemote>> read_configured_remotes(const std::filesystem::path& folder,
                                                       std::string_view key);

// The fetch URLs (push = false) or push URLs (push = true) of one remote, in Git's order; never
// empty on success.
Result<std::vector<std::string>> read_effective_push_urls(const std::filesystem::path& folder,
                                                          std::string_view remote_name, bool push);

// The owner and repository as written (letter case kept), or none when the URL does not point at
// a GitHub repository.
std::optional<GitHubRepoRef> parse_github_remote_url(std::string_view url);

// The display form of a remote URL.
std::string redact_remote_url(std::string_view url);

// None unless the text is the short form (and not a drive path such as "C:/repo").
std::optional<ScpStyleRemote> parse_scp_style_remote(std::string_view text);

}  // namespace vantorel
