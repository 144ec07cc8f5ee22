/*
 * Runs two child daemons in a fixed order: the bus comes first, because the keyring, the readiness
 * check and the exported variables all need the address it prints. spawn() starts both,
 * stop_child() or child_exited() reaps them, and a pid of -1 means there is no such child. The
 * keyring can be stopped and started again on the running bus, and both steps wait until the bus
 * confirms the change.
 */
#include "support/secret_service.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gio/gio.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace vantorel::testing {
namespace {

constexpr const char* keyring_password = "vantorel-test-keyring";

// Spawns `argv` with `env`; stdin from `stdin_fd` (or /dev/null), stdout to `stdout_fd` (or the
// log), stderr to the log. Descriptors above 2 are closed in the child.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            int stdin_fd, int stdout_fd, const std::filesystem::path& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdin_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    // Opened before stdout is set, because stdout may become a copy of descriptor 2; the child
    // carries out these actions in the order they are added.
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    if (stdout_fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
    } else {
        posix_spawn_file_actions_adddup2(&actions, 2, 1);
    }
    // Comes last: the pipe ends duplicated above may themselves be numbered 3 or higher and must
    // still be open at that point.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::vector<char*> args;
    // posix_spawn wants null-terminated arrays of writable pointers. They are taken from full
    // copies that no longer grow, so they stay valid through the call.
    std::vector<std::string> arg_text = argv;
    for (auto& text : arg_text) args.push_back(text.data());
    args.push_back(nullptr);
    std::vector<std::string> env_text = env;
    std::vector<char*> envp;
    for (auto& text : env_text) envp.push_back(text.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] must be a path and not a bare name; it returns
    // the error number instead of setting errno.
    int rc = posix_spawn(&pid, arg_text[0].c_str(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("could not start " + argv[0]);
    return pid;
}

// Ends and reaps a child, then sets the caller's pid to -1, so a second call does nothing. The
// guard matters because kill() with 0 or -1 signals many processes instead of one.
void stop_child(pid_t& pid) {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    // A daemon that ignores SIGTERM for two seconds is killed.
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    pid = -1;
}

// True also means the child has been reaped, so the caller must forget the pid at once: the system
// may give the number to another process.
bool child_exited(pid_t pid) {
    int status = 0;
    return ::waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

SecretServiceSession::SecretServiceSession(const std::filesystem::path& root) : root_(root) {
    for (const char* name : {"home", "data", "config", "cache", "run"}) {
        std::filesystem::create_directories(root_ / name);
    }
    ::chmod((root_ / "run").c_str(), 0700);
    // A constructor that throws gets no destructor call, so whatever was already started has to be
    // stopped here.
    try {
        start_bus();
        start_keyring();
    } catch (...) {
        stop_child(keyring_pid_);
        stop_child(bus_pid_);
        throw;
    }
}

SecretServiceSession::~SecretServiceSession() {
    stop_child(keyring_pid_);
    stop_child(bus_pid_);
    for (const auto& [name, value] : saved_environment_) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
}

void SecretServiceSession::start_bus() {
    // Our own configuration: a session bus on a socket in the temporary folder and no service
    // directories, so a missing keyring is never replaced by an activated one.
    const auto config = root_ / "bus.conf";
    // The temporary stream is destroyed at the end of this statement, which writes the file out
    // before the daemon reads it.
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                             "Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig>\n  <type>session</type>\n"
                             "  <listen>unix:path="
                          << (root_ / "bus").string()
                          << "</listen>\n  <auth>EXTERNAL</auth>\n"
                             "  <policy context=\"default\">\n"
                             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                             "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n"
                             "  </policy>\n</busconfig>\n";
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> env{"PATH=/usr/bin:/bin", "HOME=" + (root_ / "home").string()};
    // The address goes to descriptor 1, which is the pipe. With --nofork the spawned pid stays the
    // daemon's own, so stop_child() reaches it.
    bus_pid_ = spawn({"/usr/bin/dbus-daemon", "--config-file=" + config.string(),
                      "--print-address=1", "--nofork"},
                     env, -1, out[1], root_ / "dbus.log");
    ::close(out[1]);
    // With the parent's write end closed, the read sees end of file if the daemon dies before
    // printing; otherwise it would wait forever.
    std::string line;
    char byte = 0;
    while (::read(out[0], &byte, 1) == 1 && byte != '\n') line.push_back(byte);
    ::close(out[0]);
    if (line.empty()) throw std::runtime_error("dbus-daemon printed no address");
    bus_address_ = line;
}

void SecretServiceSession::start_keyring() {
    if (keyring_pid_ > 0) return;
    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<std::string> env{
        "PATH=/usr/bin:/bin",
        "HOME=" + (root_ / "home").string(),
        "XDG_DATA_HOME=" + (root_ / "data").string(),
        "XDG_CONFIG_HOME=" + (root_ / "config").string(),
        "XDG_CACHE_HOME=" + (root_ / "cache").string(),
        "XDG_RUNTIME_DIR=" + (root_ / "run").string(),
        "DBUS_SESSION_BUS_ADDRESS=" + bus_address_,
    };
    keyring_pid_ = spawn({"/usr/bin/gnome-keyring-daemon", "--foreground", "--unlock",
                          "--components=secrets"},
                         env, in[0], -1, root_ / "keyring.log");
    ::close(in[0]);
    // Sent without a newline; closing the pipe afterwards marks its end. On failure keyring_pid_
    // stays set, so a later stop_child() still ends the daemon.
    const std::string password = keyring_password;
    if (::write(in[1], password.data(), password.size()) !=
        static_cast<ssize_t>(password.size())) {
        ::close(in[1]);
        throw std::runtime_error("could not hand the password to gnome-keyring-daemon");
    }
    ::close(in[1]);
    wait_for_secrets_name(true);
}

void SecretServiceSession::stop_keyring() {
    stop_child(keyring_pid_);
    wait_for_secrets_name(false);
}

// Waits until org.freedesktop.secrets is owned and its default collection exists (or, when
// `owned` is false, until the name is released). Bounded: a keyring that never comes up fails
// the fixture instead of hanging the test.
void SecretServiceSession::wait_for_secrets_name(bool owned) {
    GError* error = nullptr;
    // A connection of its own to this address, not GLib's shared session bus. The message bus flag
    // makes it register with the bus, which must come before other calls.
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        bus_address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (connection == nullptr) {
        std::string text = error != nullptr ? error->message : "unknown error";
        if (error != nullptr) g_error_free(error);
        throw std::runtime_error("could not connect to the test bus: " + text);
    }
    bool reached = false;
    // 1000 rounds with a 20 ms pause come to about 20 seconds, plus the time of the calls, each
    // cut off after 2 seconds.
    for (int attempt = 0; attempt < 1000 && !reached; ++attempt) {
        // A keyring that has ended will not take the name any more, so the wait stops early;
        // child_exited() has reaped it, so the pid is cleared.
        if (owned && keyring_pid_ > 0 && child_exited(keyring_pid_)) {
            keyring_pid_ = -1;
            break;
        }
        GVariant* reply = g_dbus_connection_call_sync(
            connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"),
            G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        bool has_owner = false;
        if (reply != nullptr) {
            // g_variant_get() writes a gboolean, which is an int and wider than a C++ bool.
            gboolean value = FALSE;
            g_variant_get(reply, "(b)", &value);
            has_owner = value != FALSE;
            g_variant_unref(reply);
        }
        if (!owned) {
            reached = !has_owner;
        } else if (has_owner) {
            // The name can be owned before the default collection is ready; ReadAlias answers "/"
            // while no collection has the alias.
            GVariant* alias = g_dbus_connection_call_sync(
                connection, "org.freedesktop.secrets", "/org/freedesktop/secrets",
                "org.freedesktop.Secret.Service", "ReadAlias", g_variant_new("(s)", "default"),
                G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
            if (alias != nullptr) {
                const gchar* path = nullptr;
                // The & lends a pointer into the reply, so the path is compared before the reply
                // is released.
                g_variant_get(alias, "(&o)", &path);
                reached = path != nullptr && std::string(path) != "/";
                g_variant_unref(alias);
            }
        }
        if (!reached) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    g_object_unref(connection);
    if (!reached) {
        throw std::runtime_error(owned ? "gnome-keyring-daemon did not come up (see " +
                                             (root_ / "keyring.log").string() + ")"
                                       : "gnome-keyring-daemon did not release its bus name");
    }
}

std::vector<std::pair<std::string, std::string>> SecretServiceSession::environment() const {
    return {{"DBUS_SESSION_BUS_ADDRESS", bus_address_},
            {"XDG_RUNTIME_DIR", (root_ / "run").string()}};
}

void SecretServiceSession::export_environment() {
    for (const auto& [name, value] : environment()) {
        // Only the first call records a value: if the bus address was A before, a second call
        // would read our own address, and the destructor would restore that instead of A.
        bool saved = false;
        for (const auto& entry : saved_environment_) saved = saved || entry.first == name;
        if (!saved) {
            const char* previous = std::getenv(name.c_str());
            saved_environment_.emplace_back(
                name, previous != nullptr ? std::optional<std::string>(previous) : std::nullopt);
        }
        ::setenv(name.c_str(), value.c_str(), 1);
    }
}

}  // namespace vantorel::testing
