// The REST calls on one repository or on the signed-in account: who a token belongs to, the
// visibility and archive switches, the README as HTML, a new issue, the deletion, and for the
// publisher the name check, the creation and the verification of a pushed branch.
//
// Each call is one request through the GitHub API client with the common headers and the success
// check; every failure is the one sentence the page shows. Owner and name are always a pair that
// passed validate_repository_coordinates; the branch of verify_pushed_branch is split at "/" and
// each segment escaped, and a segment "", "." or ".." is refused before any URL is built. Replies
// are bounded (github_reply_limit, readme_reply_limit); past the bound a call fails with its own
// "invalid response" sentence.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "github/client.hpp"

namespace vantorel {

class GitHubCredentials;
struct GitHubDeletionCredential;

inline constexpr std::size_t readme_reply_limit = 10 * 1024 * 1024;
inline constexpr std::size_t issue_title_limit = 256;
inline constexpr std::size_t issue_body_limit = 65536;

struct IssueText {
    std::string title;
    std::optional<std::string> body;  // none when the trimmed body is empty
};

// "Issue title cannot be empty", "Issue title must contain at most 256 characters on one line",
// "Issue body must contain at most 65,536 characters".
Result<IssueText> validate_issue_text(std::string_view title, std::string_view body);

struct CreatedIssueResponse {
    std::uint64_t number = 0;
    std::string html_url;
};

enum class RepositoryDeletionStatus { deleted, reauthorization_required };

struct RepositoryDeletion {
    RepositoryDeletionStatus status = RepositoryDeletionStatus::deleted;
    std::optional<std::string> authorization_message;
};

struct RepositoryAvailability {
    bool exists = false;
    bool archived = false;  // meaningful only when it exists
};

struct CreatedRepository {
    std::string html_url;
    std::string owner_login;
};

Result<std::string> fetch_github_login(const GithubClient& client, const std::string& token);

// `body` is the compact JSON of a one-member object ({"private":b} or {"archived":b}).
Status update_github_repository(const GithubClient& client, const std::string& token,
                                std::string_view owner, std::string_view name, std::string body);

// None when GitHub answers 404 (the repository has no README).
Result<std::optional<std::string>> fetch_repository_readme(const GithubClient& client,
                                                           const std::string& token,
                                                           std::string_view owner,
                                                           std::string_view name);

Result<CreatedIssueResponse> create_repository_issue(const GithubClient& client,
                                                     const std::string& token,
                                                     std::string_view owner, std::string_view name,
                                                     const IssueText& text);

// 401, or 403 whose readable x-oauth-scopes header lacks "delete_repo", calls for a new deletion
// authorization.
bool deletion_requires_reauthorization(long status, const std::string* scopes);

// Deletes with the credential; a rejected separate deletion token is removed from `credentials`
// and the outcome is reauthorization_required instead of a failure.
Result<RepositoryDeletion> delete_github_repository(const GithubClient& client,
                                                    GitHubCredentials& credentials,
                                                    const GitHubDeletionCredential& credential,
                                                    std::string_view owner, std::string_view name);

Result<RepositoryAvailability> check_repository_name(const GithubClient& client,
                                                     const std::string& token,
                                                     std::string_view owner, std::string_view name);

Result<CreatedRepository> create_github_repository(const GithubClient& client,
                                                   const std::string& token, std::string_view name,
                                                   std::string_view description, bool is_private);

// The URL of the branch reference: the API base with the segments repos, owner, name, git, ref,
// heads and the branch's own segments, each percent-escaped. "Invalid Git branch name for GitHub
// verification" for an empty, "." or ".." segment.
Result<std::string> branch_reference_url(const GithubClient& client, std::string_view owner,
                                         std::string_view name, std::string_view branch);

Status verify_pushed_branch(const GithubClient& client, const std::string& token,
                            std::string_view owner, std::string_view name, std::string_view branch,
                            std::string_view expected_commit);

}  // namespace vantorel
