/*
 * Keeps three entries of the credential store in step with one another: the primary token, its
 * type and the separate deletion token. Every public method does its work inside
 * generation_.write, so one lock covers both the generation and the entries; the free helpers take
 * no lock and can be combined within one such call. An account change gets a number from
 * begin_github_credential_change and hands it back when storing, where a number that is no longer
 * current is refused before the store is touched. Changes spanning several entries go one entry at
 * a time, so earlier values are read first and written back when a later step fails.
 */
#include "github/credentials.hpp"

#include "github/client.hpp"

#include <limits>
#include <utility>

namespace vantorel {
namespace {

// `account` is the key used to read, write and remove the entry; `label` goes to the store on a
// write and names the entry in error messages.
struct Entry {
    const char* account;
    const char* label;
};

constexpr Entry token_entry{"github-token", "GitHub token"};
constexpr Entry delete_token_entry{"github-delete-token", "GitHub deletion authorization"};
constexpr Entry source_entry{"github-token-source", "GitHub credential type"};

constexpr const char* unavailable_message = "The GitHub credential state is unavailable";
constexpr const char* no_token_message = "No GitHub access token is configured";

std::string access_message(const CredentialStoreError& error) {
    return "Could not access the system credential store: " + error.cause;
}

// Turns a store failure into a sentence. An unavailable store gives the general access message,
// since the fault does not concern one entry; other faults name the action and the entry, as in
// "Could not read the GitHub token from the system credential store: " plus the cause. `where`
// must bring its own leading space and closing colon.
template <class T>
Result<T> entry_result(CredentialResult<T> result, const std::string& what, const Entry& entry,
                       const std::string& where) {
    if (result) return std::move(*result);
    if (result.error().fault == CredentialFault::unavailable) {
        return fail(access_message(result.error()));
    }
    return fail("Could not " + what + " the " + entry.label + where + result.error().cause);
}

Status entry_status(CredentialResult<void> result, const std::string& what, const Entry& entry,
                    const std::string& where) {
    if (result) return {};
    if (result.error().fault == CredentialFault::unavailable) {
        return fail(access_message(result.error()));
    }
    return fail("Could not " + what + " the " + entry.label + where + result.error().cause);
}

// Success with an empty optional means the entry does not exist; an error means the store could
// not tell. Callers must keep the two apart, or a store failure would look like being signed out.
Result<std::optional<std::string>> read_credential_entry(CredentialStore& store,
                                                          const Entry& entry) {
    return entry_result(store.read(entry.account), "read", entry,
                        " from the system credential store: ");
}

Status write_credential_entry(CredentialStore& store, const Entry& entry, const std::string& text) {
    return entry_status(store.write(entry.account, entry.label, text), "save", entry,
                        " in the system credential store: ");
}

Status delete_credential_entry(CredentialStore& store, const Entry& entry) {
    return entry_status(store.remove(entry.account), "remove", entry,
                        " from the system credential store: ");
}

// An entry that did not exist before is deleted rather than written, so undoing a change also
// removes what that change created.
Status restore_credential_entry(CredentialStore& store, const Entry& entry,
                                const std::optional<std::string>& previous) {
    if (previous) return write_credential_entry(store, entry, *previous);
    return delete_credential_entry(store, entry);
}

// Without a primary token the answer is empty and the type entry is not even read, so a leftover
// type cannot suggest a connection. A token with no type entry counts as pat; text other than
// "pat" or "oauth" is an error, not a guess.
Result<std::optional<GitHubTokenSource>> read_github_token_source(CredentialStore& store) {
    auto token = read_credential_entry(store, token_entry);
    if (!token) return tl::unexpected(token.error());
    if (!*token) return std::optional<GitHubTokenSource>{};
    auto source = read_credential_entry(store, source_entry);
    if (!source) return tl::unexpected(source.error());
    if (!*source || **source == "pat") return std::optional{GitHubTokenSource::pat};
    if (**source == "oauth") return std::optional{GitHubTokenSource::oauth};
    return fail("The stored GitHub credential type is invalid");
}

// Skips 0 on wrap-around: 18446744073709551615 is followed by 1.
std::uint64_t advance(std::uint64_t value) {
    return value == std::numeric_limits<std::uint64_t>::max() ? 1 : value + 1;
}

}  // namespace

GitHubCredentials::GitHubCredentials(std::shared_ptr<CredentialStore> store,
                                     std::uint64_t generation)
    : store_(std::move(store)), generation_(generation, unavailable_message) {}

// Goes through the same exclusive lock as the changes although it only reads, so it cannot see the
// entries halfway through store_github_token or clear_github_credentials.
Result<bool> GitHubCredentials::github_token_stored() {
    return generation_.write([&](std::uint64_t&) -> Result<bool> {
        auto token = read_credential_entry(*store_, token_entry);
        if (!token) return tl::unexpected(token.error());
        return token->has_value();
    });
}

Result<std::string> GitHubCredentials::load_github_token() {
    return generation_.write([&](std::uint64_t&) -> Result<std::string> {
        auto token = read_credential_entry(*store_, token_entry);
        if (!token) return tl::unexpected(token.error());
        if (!*token) return fail(no_token_message);
        return std::move(**token);
    });
}

Result<bool> GitHubCredentials::github_deletion_authorization_held() {
    return generation_.write([&](std::uint64_t&) -> Result<bool> {
        auto deletion = read_credential_entry(*store_, delete_token_entry);
        if (!deletion) return tl::unexpected(deletion.error());
        // A separate deletion token settles the question, so the type entry is consulted only
        // without one.
        if (*deletion) return true;
        auto source = read_github_token_source(*store_);
        if (!source) return tl::unexpected(source.error());
        // With no primary token the source is an empty optional, which compares unequal to pat and
        // gives false.
        return *source == GitHubTokenSource::pat;
    });
}

// Requires the primary token first, then prefers the separate deletion token, and falls back to
// the primary token only when its type is pat. An oauth token never stands in; the caller gets the
// sentence asking for a separate approval.
Result<GitHubDeletionCredential> GitHubCredentials::load_github_deletion_credential() {
    return generation_.write([&](std::uint64_t&) -> Result<GitHubDeletionCredential> {
        auto token = read_credential_entry(*store_, token_entry);
        if (!token) return tl::unexpected(token.error());
        if (!*token) return fail(no_token_message);
        auto deletion = read_credential_entry(*store_, delete_token_entry);
        if (!deletion) return tl::unexpected(deletion.error());
        if (*deletion) return GitHubDeletionCredential{std::move(**deletion), false};
        auto source = read_github_token_source(*store_);
        if (!source) return tl::unexpected(source.error());
        if (*source == GitHubTokenSource::pat) {
            return GitHubDeletionCredential{std::move(**token), true};
        }
        return fail(
            "Repository deletion requires a separate GitHub authorization. Approve deletion "
            "access and try again.");
    });
}

// Leaves the generation as it is, so a number handed out earlier can still be used to store.
Status GitHubCredentials::remove_github_deletion_token() {
    return generation_.write(
        [&](std::uint64_t&) { return delete_credential_entry(*store_, delete_token_entry); });
}

// The returned number is the caller's claim to store later. If one sign-in gets 5 and a second
// then gets 6, the first is refused when it tries to store with 5, whichever finishes first.
Result<std::uint64_t> GitHubCredentials::begin_github_credential_change() {
    return generation_.write([](std::uint64_t& generation) {
        generation = advance(generation);
        return generation;
    });
}

Result<std::uint64_t> GitHubCredentials::github_credential_generation() {
    return generation_.write([](std::uint64_t& generation) { return generation; });
}

Status GitHubCredentials::store_github_token(const std::string& token, GitHubTokenSource source,
                                             std::uint64_t generation) {
    return generation_.write([&](std::uint64_t& current) -> Status {
        if (generation != current) {
            return fail("This GitHub credential change was superseded by a newer action");
        }
        // A token that could not go into a header is never stored either.
        if (auto text = check_github_token_text(token); !text) return text;
        CredentialStore& store = *store_;
        // All three entries are read before the first write: a failed read then leaves the store
        // unchanged, and the values for an undo are already in hand.
        auto previous_token = read_credential_entry(store, token_entry);
        if (!previous_token) return tl::unexpected(previous_token.error());
        auto previous_source = read_credential_entry(store, source_entry);
        if (!previous_source) return tl::unexpected(previous_source.error());
        auto previous_deletion = read_credential_entry(store, delete_token_entry);
        if (!previous_deletion) return tl::unexpected(previous_deletion.error());

        // No other entry has been written at this point, so the failure is returned without an
        // undo.
        if (auto written = write_credential_entry(store, token_entry, token); !written) {
            return written;
        }
        // These two texts are the ones read_github_token_source accepts; a new type must be added
        // in both places.
        const std::string source_text = source == GitHubTokenSource::oauth ? "oauth" : "pat";
        if (auto written = write_credential_entry(store, source_entry, source_text); !written) {
            const std::string& e = written.error().message;
            // Undoes the token and the type, stopping at the first entry that cannot be restored.
            // Even after a full undo the original failure is returned, because the new token was
            // not kept.
            for (const auto& [entry, previous] :
                 {std::pair{token_entry, *previous_token}, std::pair{source_entry, *previous_source}}) {
                if (auto restored = restore_credential_entry(store, entry, previous); !restored) {
                    return fail(e + ". The previous credential also could not be fully restored: " +
                                restored.error().message);
                }
            }
            return written;
        }
        // A deletion token granted under the earlier credential must not outlive it, so the change
        // succeeds only once it is gone. The undo covers the deletion entry too, which also
        // handles a removal that took effect but was reported as failed.
        if (auto removed = delete_credential_entry(store, delete_token_entry); !removed) {
            const std::string& e = removed.error().message;
            for (const auto& [entry, previous] :
                 {std::pair{token_entry, *previous_token}, std::pair{source_entry, *previous_source},
                  std::pair{delete_token_entry, *previous_deletion}}) {
                if (auto restored = restore_credential_entry(store, entry, previous); !restored) {
                    return fail(e +
                                ". The previous credentials also could not be fully restored: " +
                                restored.error().message);
                }
            }
            return removed;
        }
        return {};
    });
}

// Writes a single entry, so there is nothing to undo. The generation is compared but not advanced;
// it ties the token to the account that was current when the authorization began.
Status GitHubCredentials::store_github_deletion_token(const std::string& token,
                                                      std::uint64_t generation) {
    return generation_.write([&](std::uint64_t& current) -> Status {
        if (generation != current) {
            return fail("This GitHub deletion authorization was superseded by an account change");
        }
        // A token that could not go into a header is never stored either.
        if (auto text = check_github_token_text(token); !text) return text;
        return write_credential_entry(*store_, delete_token_entry, token);
    });
}

Status GitHubCredentials::clear_github_credentials() {
    return generation_.write([&](std::uint64_t& current) -> Status {
        // Advanced before the store is touched, so a pending sign-in is cut off even when the
        // clearing below fails: with 7 current, this makes it 8, and a store still holding 7 is
        // refused.
        current = advance(current);
        CredentialStore& store = *store_;
        auto previous_token = read_credential_entry(store, token_entry);
        if (!previous_token) return tl::unexpected(previous_token.error());
        // The deletion token goes first, so a later failure can leave the primary token behind but
        // not the separate right to delete. If this first step fails, the primary token and its
        // type have not been touched.
        if (auto removed = delete_credential_entry(store, delete_token_entry); !removed) {
            return removed;
        }
        if (auto removed = delete_credential_entry(store, token_entry); !removed) {
            return fail(removed.error().message +
                        ". Vantorel removed the separate deletion authorization but kept the "
                        "connection marked active; try disconnecting again.");
        }
        // The type goes last: were it removed while an oauth token remained,
        // read_github_token_source would take that token for a pat and treat it as allowed to
        // delete.
        auto removed = delete_credential_entry(store, source_entry);
        if (removed) return {};
        const std::string& e = removed.error().message;
        // When there was no primary token before, this restore is another removal, which is why
        // success here does not yet mean the app is connected.
        auto restored = restore_credential_entry(store, token_entry, *previous_token);
        if (!restored) {
            return fail(e + ". The deletion authorization was removed, but the primary credential "
                            "could not be restored: " +
                        restored.error().message +
                        ". GitHub connection state is partial; try disconnecting again before "
                        "closing this dialog.");
        }
        // Tells apart the two successful restores: a token was put back and the connection stands,
        // or there was none and only the type entry is left to clean up.
        if (*previous_token) {
            return fail(e + ". Vantorel restored the primary GitHub credential, so the app remains "
                            "connected without deletion authorization. Try disconnecting again.");
        }
        return fail(e + ". The privileged and primary credentials are absent, but credential "
                        "cleanup is incomplete. Try disconnecting again before closing this "
                        "dialog.");
    });
}

GitHubCredentials& process_github_credentials() {
    // A function-local static is initialised once even when several threads make the first call
    // together, so all callers share one lock and one generation, which starts at the default 0.
    static GitHubCredentials credentials(
        make_secret_service_store(std::string(github_credential_service)));
    return credentials;
}

}  // namespace vantorel
