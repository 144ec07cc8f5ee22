// An in-memory credential store behind the same interface as the Secret Service, for unit tests
// only (the product has no memory store). It records every call in order and can be told to fail
// chosen calls, so the tests can check the exact order of writes and rollbacks.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/credentials.hpp"

namespace vantorel::testing {

class MemoryCredentialStore final : public CredentialStore {
public:
    struct Call {
        std::string operation;  // "read", "write" or "remove"
        std::string account;
        bool operator==(const Call&) const = default;
    };

    CredentialResult<std::optional<std::string>> read(const std::string& account) override;
    CredentialResult<void> write(const std::string& account, const std::string& label,
                                 const std::string& text) override;
    CredentialResult<void> remove(const std::string& account) override;

    // The `occurrence`-th future call (1 = the next one) of `operation` on `account` fails with
    // the cause "injected <operation> failure of <account>".
    void fail_call(const std::string& operation, const std::string& account, int occurrence = 1);
    // Every call fails as if no Secret Service were running.
    void set_unavailable(bool unavailable);

    std::optional<std::string> entry(const std::string& account) const;
    void put(const std::string& account, const std::string& text);
    std::map<std::string, std::string> entries() const;
    std::vector<Call> calls() const;
    void clear_calls();

private:
    std::optional<CredentialStoreError> scripted_failure(const std::string& operation,
                                                         const std::string& account);

    struct Planned {
        std::string operation;
        std::string account;
        int remaining;
    };

    mutable std::mutex mutex_;
    std::map<std::string, std::string> entries_;
    std::vector<Call> calls_;
    std::vector<Planned> planned_;
    bool unavailable_ = false;
};

}  // namespace vantorel::testing
