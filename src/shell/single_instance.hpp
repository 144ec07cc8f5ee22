// One running copy per data folder, with or without a D-Bus session bus.
//
// The running copy holds an OFD write lock on "instance.lock" in the data folder and listens on
// a Unix socket: in $XDG_RUNTIME_DIR (named after the data folder, so copies with different data
// folders stay apart) when that folder is ours and private, otherwise "instance.sock" in the data
// folder. A second start finds the lock taken, connects, sends "activate" and waits for "ok";
// the running copy then shows, restores and focuses its window.
//
// Calling sequence: acquire() before anything else starts. A null result means the call was
// handed over to the running copy and this process should exit 0. Otherwise call listen() once
// the GLib main context is about to run; the lock and the socket go away with the object (and,
// being close-on-exec, on a re-exec). Only connections from the same user are served.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace vantorel::shell {

class SingleInstance {
public:
    static Result<std::unique_ptr<SingleInstance>> acquire(const std::filesystem::path& data_dir);

    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // `on_activate` runs on the main thread for every second start that asked to be handed over.
    void listen(std::function<void()> on_activate);

    const std::string& socket_path() const { return socket_display_; }

private:
    struct Client;

    SingleInstance() = default;

    static int on_listener_ready(int fd, unsigned condition, void* self);
    static int on_client_ready(int fd, unsigned condition, void* client);
    static int on_client_timeout(void* client);
    void drop_client(Client* client);

    int lock_fd_ = -1;
    int socket_dir_fd_ = -1;
    std::string socket_name_;
    std::string socket_display_;  // for messages
    int listen_fd_ = -1;
    unsigned listen_source_ = 0;
    std::function<void()> on_activate_;
    std::vector<std::unique_ptr<Client>> clients_;
};

}  // namespace vantorel::shell
