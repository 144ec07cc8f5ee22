// The system credential store: short secret texts kept under a service name and an account name.
// On Linux this is the Secret Service (gnome-keyring, KeePassXC, ...) reached through libsecret.
// There is deliberately no fallback: when the Secret Service cannot be reached every call fails
// with `CredentialFault::unavailable`, and nothing is ever written to a file or kept in memory.
//
// Implementations are called from any thread; the caller serialises calls when it needs to.
// Causes are the store's own description of a failure; they never contain the secret itself.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <tl/expected.hpp>

namespace vantorel {

enum class CredentialFault {
    unavailable,  // the store could not be opened (no Secret Service, no session bus, locked)
    failed,       // the store was reached but refused or lost the operation
};

struct CredentialStoreError {
    CredentialFault fault = CredentialFault::failed;
    std::string cause;
};

template <class T>
using CredentialResult = tl::expected<T, CredentialStoreError>;

class CredentialStore {
public:
    virtual ~CredentialStore() = default;

    // The stored text exactly as written, or none when the entry does not exist.
    virtual CredentialResult<std::optional<std::string>> read(const std::string& account) = 0;
    // Creates or replaces the entry; `label` is what the user sees in the keyring manager.
    virtual CredentialResult<void> write(const std::string& account, const std::string& label,
                                         const std::string& text) = 0;
    // Removes the entry; an entry that does not exist counts as removed.
    virtual CredentialResult<void> remove(const std::string& account) = 0;
};

// The Secret Service store of the session bus named by DBUS_SESSION_BUS_ADDRESS. Entries carry
// the attributes `service` (the given service name) and `account`. The connection is made on
// first use, not here.
std::shared_ptr<CredentialStore> make_secret_service_store(std::string service);

}  // namespace vantorel
