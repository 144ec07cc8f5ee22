/*
 * Keeps credentials in a map and makes chosen calls fail. read, write and remove each take the
 * mutex, then ask scripted_failure, which logs the call and decides whether it fails, and touch
 * the map only after that, so a failed call changes nothing. put, entry and entries go straight to
 * the map: they are neither logged nor made to fail, which lets a test prepare and inspect state
 * without disturbing the order it checks.
 */
#include "support/memory_credentials.hpp"

namespace vantorel::testing {

// The caller must already hold mutex_; it is not recursive, so locking here would deadlock.
std::optional<CredentialStoreError> MemoryCredentialStore::scripted_failure(
    const std::string& operation, const std::string& account) {
    // Logged before any failure is decided, so calls() lists failed attempts too.
    calls_.push_back(Call{operation, account});
    // Checked ahead of the planned failures, so calls made while unavailable don't count them
    // down.
    if (unavailable_) {
        return CredentialStoreError{CredentialFault::unavailable, "no Secret Service is running"};
    }
    for (auto it = planned_.begin(); it != planned_.end(); ++it) {
        // Only a call matching both names counts down. With occurrence 2, the first match takes
        // remaining from 2 to 1 and passes; the second takes it to 0, fails and removes the plan,
        // so a third passes.
        if (it->operation == operation && it->account == account && --it->remaining == 0) {
            planned_.erase(it);
            return CredentialStoreError{CredentialFault::failed,
                                        "injected " + operation + " failure of " + account};
        }
    }
    return std::nullopt;
}

CredentialResult<std::optional<std::string>> MemoryCredentialStore::read(
    const std::string& account) {
    std::lock_guard lock(mutex_);
    if (auto error = scripted_failure("read", account)) return tl::unexpected(*error);
    auto found = entries_.find(account);
    if (found == entries_.end()) return std::optional<std::string>{};
    return std::optional<std::string>{found->second};
}

// The label is ignored; an existing entry for the account is replaced.
CredentialResult<void> MemoryCredentialStore::write(const std::string& account,
                                                    const std::string&, const std::string& text) {
    std::lock_guard lock(mutex_);
    if (auto error = scripted_failure("write", account)) return tl::unexpected(*error);
    entries_[account] = text;
    return {};
}

CredentialResult<void> MemoryCredentialStore::remove(const std::string& account) {
    std::lock_guard lock(mutex_);
    if (auto error = scripted_failure("remove", account)) return tl::unexpected(*error);
    entries_.erase(account);
    return {};
}

void MemoryCredentialStore::fail_call(const std::string& operation, const std::string& account,
                                      int occurrence) {
    std::lock_guard lock(mutex_);
    // `occurrence` must be at least 1, since the countdown subtracts before it compares with 0.
    planned_.push_back(Planned{operation, account, occurrence});
}

void MemoryCredentialStore::set_unavailable(bool unavailable) {
    std::lock_guard lock(mutex_);
    unavailable_ = unavailable;
}

std::optional<std::string> MemoryCredentialStore::entry(const std::string& account) const {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(account);
    if (found == entries_.end()) return std::nullopt;
    return found->second;
}

void MemoryCredentialStore::put(const std::string& account, const std::string& text) {
    std::lock_guard lock(mutex_);
    entries_[account] = text;
}

std::map<std::string, std::string> MemoryCredentialStore::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

std::vector<MemoryCredentialStore::Call> MemoryCredentialStore::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

void MemoryCredentialStore::clear_calls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

}  // namespace vantorel::testing
