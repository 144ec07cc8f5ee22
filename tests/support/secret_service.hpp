// A private Secret Service for one test fixture: a session bus of its own (dbus-daemon, with no
// service activation, so nothing but our keyring ever answers) and an unlocked gnome-keyring on
// it, both children of the test, with their data under a temporary folder. Destroying the
// session stops both. Programs the test starts after export_environment() (vantorel-ipc) talk to
// this keyring and to no other.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantorel::testing {

class SecretServiceSession {
public:
    // Starts the bus and the keyring; throws std::runtime_error when either does not come up.
    explicit SecretServiceSession(const std::filesystem::path& root);
    ~SecretServiceSession();
    SecretServiceSession(const SecretServiceSession&) = delete;
    SecretServiceSession& operator=(const SecretServiceSession&) = delete;

    // The variables a client of this keyring needs (DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR).
    std::vector<std::pair<std::string, std::string>> environment() const;
    // Sets environment() in this process, so children inherit it; the previous values come back
    // when the session is destroyed.
    void export_environment();

    // Stops the keyring daemon while the bus stays up: clients then get errors from the bus.
    void stop_keyring();
    // Starts it again on the same data and password, so what was stored before is there again.
    void start_keyring();
    bool keyring_running() const { return keyring_pid_ > 0; }

    const std::string& bus_address() const { return bus_address_; }

private:
    void start_bus();
    void wait_for_secrets_name(bool owned);

    std::filesystem::path root_;
    std::string bus_address_;
    pid_t bus_pid_ = -1;
    pid_t keyring_pid_ = -1;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_environment_;
};

}  // namespace vantorel::testing
