// The GitHub credentials of the account: the primary token, the separate deletion authorization
// and the credential type, kept in the system credential store (service "com.tessary.vantorel")
// and nowhere else. No token is cached between calls, logged or put into a message.
//
// One process-wide GitHubCredentials serialises every operation under its lock (which becomes
// unusable, "The GitHub credential state is unavailable", when a holder fails while holding it)
// and keeps the credential generation: every account change advances it, and a change that began
// under an older generation may no longer store, so the newest action always wins. No operation
// holds the lock across a network request; it is the innermost lock of the system.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/locked.hpp"
#include "base/result.hpp"
#include "platform/credentials.hpp"

namespace vantorel {

inline constexpr std::string_view github_credential_service = "com.tessary.vantorel";

// Who produced the primary token: pasted by the user, or granted by the browser sign-in.
enum class GitHubTokenSource { pat, oauth };

struct GitHubDeletionCredential {
    std::string token;
    // True when this is the primary token (a pasted token may delete); false for the separate
    // deletion authorization.
    bool primary_token = false;
};

class GitHubCredentials {
public:
    // The generation starts at `generation` (0 in the product: it is never stored).
    explicit GitHubCredentials(std::shared_ptr<CredentialStore> store,
                               std::uint64_t generation = 0);

    // Whether `github-token` exists.
    Result<bool> github_token_stored();
    // The primary token; "No GitHub access token is configured" when there is none.
    Result<std::string> load_github_token();
    // True with a separate deletion token, or with a primary token of type pat.
    Result<bool> github_deletion_authorization_held();
    Result<GitHubDeletionCredential> load_github_deletion_credential();
    Status remove_github_deletion_token();

    // Advances the generation (after the largest value comes 1, never 0) and returns it.
    Result<std::uint64_t> begin_github_credential_change();
    Result<std::uint64_t> github_credential_generation();

    // Writes the primary token and its type and removes any deletion token, restoring the earlier
    // entries when a step fails. Refused with "This GitHub credential change was superseded by a
    // newer action" when `generation` is no longer current; a refused store changes nothing.
    Status store_github_token(const std::string& token, GitHubTokenSource source,
                              std::uint64_t generation);
    // Writes only the deletion token; refused with "This GitHub deletion authorization was
    // superseded by an account change" when `generation` is no longer current.
    Status store_github_deletion_token(const std::string& token, std::uint64_t generation);
    // Advances the generation, then removes the deletion token, the primary token and its type,
    // putting the primary token back when the last removal fails.
    Status clear_github_credentials();

private:
    std::shared_ptr<CredentialStore> store_;
    Locked<std::uint64_t> generation_;
};

// The credentials of this process, in the Secret Service; made on first use (which does not
// contact the store yet) and alive until the process ends.
GitHubCredentials& process_github_credentials();

}  // namespace vantorel
