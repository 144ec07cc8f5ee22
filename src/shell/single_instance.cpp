/*
 * Decides which process serves a data folder and carries a later start's request to it over a Unix
 * socket. acquire() alternates between try_lock and hand_over: whoever gets the lock binds the
 * socket and returns an object owning both, and whoever finds it busy sends request_line and
 * returns null once reply_line comes back. After listen() the GLib main context drives the rest:
 * on_listener_ready turns a connection into a Client, and on_client_ready or on_client_timeout
 * ends it through drop_client. The callbacks share clients_ without a lock, so they must stay on
 * one thread.
 */
#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <glib-unix.h>
#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <system_error>
#include <thread>

#include "base/text.hpp"
#include "platform/paths.hpp"

namespace vantorel::shell {

namespace {

// The newline is part of the message: on_client_ready takes it as the end of a request and then
// compares the whole text.
constexpr std::string_view request_line = "activate\n";
constexpr std::string_view reply_line = "ok\n";
// Used twice: as the kernel's backlog of connections not yet accepted and as the cap on accepted
// ones in clients_.
constexpr std::size_t max_pending_clients = 8;
constexpr unsigned client_timeout_seconds = 5;
// A copy that holds the lock may not have bound its socket yet; ask again for a while.
constexpr int connect_attempts = 200;
// 200 attempts with 50 ms between them give about 10 seconds of pauses, plus the time spent inside
// hand_over.
constexpr auto connect_pause = std::chrono::milliseconds(50);

std::string os_error(int code) {
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

// The socket is addressed through the folder's descriptor, so a long data folder path never
// exceeds the 108 bytes of sun_path.
sockaddr_un socket_address(int dir_fd, const std::string& name) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = "/proc/self/fd/" + std::to_string(dir_fd) + "/" + name;
    // At most 107 bytes are copied, so the zeroed last byte still ends the string. With descriptor
    // 7 and a 42-character socket name the path takes 14 + 1 + 1 + 42 = 58 bytes.
    std::memcpy(address.sun_path, path.c_str(), std::min(path.size(), sizeof address.sun_path - 1));
    return address;
}

enum class LockOutcome { taken, busy };

// The braces zero l_start and l_len, which makes the lock cover the whole file, and l_pid, which
// F_OFD_SETLK requires to be 0. Only a lock held elsewhere counts as busy and is worth another
// try; other errors end acquire().
Result<LockOutcome> try_lock(int fd, const std::string& lock_path) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return LockOutcome::taken;
    int code = errno;
    if (code == EAGAIN || code == EACCES) return LockOutcome::busy;
    return fail("Could not lock " + lock_path + ": " + os_error(code));
}

// Eight bytes of the hash become 16 hex digits, so the name has the same length however long the
// data folder path is.
std::string runtime_socket_name(const std::filesystem::path& data_dir) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    const std::string& text = data_dir.native();
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    return "com.tessary.vantorel-" +
           hex_lower_string(std::string_view(reinterpret_cast<const char*>(digest), 8)) + ".sock";
}

// Closes its descriptor on every way out of a scope, early error returns included; -1 means it
// holds none. Do not copy one, because both copies would close the same number.
struct Fd {
    int fd = -1;
    explicit Fd(int value) : fd(value) {}
    ~Fd() {
        if (fd >= 0) close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

// Asks the running copy to show its window. Fails when it cannot be reached now.
Status hand_over(int dir_fd, const std::string& name, const std::string& display) {
    Fd sock(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (sock.fd < 0) return fail("Could not create a socket: " + os_error(errno));
    sockaddr_un address = socket_address(dir_fd, name);
    if (connect(sock.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return fail("Could not reach the running Vantorel at " + display + ": " + os_error(errno));
    }
    // connect succeeds as soon as the kernel queues the connection, even if the running copy has
    // not reached listen() yet. Without these limits, a copy whose main loop is stuck would block
    // this process for good.
    timeval limit{10, 0};
    setsockopt(sock.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    setsockopt(sock.fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    // MSG_NOSIGNAL turns a connection closed by the other side into an error return; a SIGPIPE
    // would end this process.
    if (send(sock.fd, request_line.data(), request_line.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request_line.size())) {
        return fail("Could not write to the running Vantorel at " + display + ": " +
                    os_error(errno));
    }
    std::string reply;
    char buffer[16];
    // A stream may deliver the reply in pieces, such as "o" and then "k\n", so read until three
    // bytes are in, the other side closes, or an error or the time limit ends the wait.
    while (reply.size() < reply_line.size()) {
        ssize_t got = recv(sock.fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        reply.append(buffer, static_cast<std::size_t>(got));
    }
    if (reply != reply_line) {
        return fail("The running Vantorel at " + display + " did not confirm the hand-over");
    }
    return {};
}

}  // namespace

// One accepted connection. Its address is the data pointer of both GLib sources, so it lives on
// the heap and stays put when clients_ grows. A watch or timeout of 0 means that source is gone.
struct SingleInstance::Client {
    SingleInstance* owner = nullptr;
    int fd = -1;
    unsigned watch = 0;
    unsigned timeout = 0;
    std::string received;
};

// Early returns rely on the destructor to clean up the half-built instance. listen_fd_ is still -1
// then, so a start that loses the race never unlinks the running copy's socket.
Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(
    const std::filesystem::path& data_dir) {
    std::error_code error;
    std::filesystem::create_directories(data_dir, error);
    if (error) {
        return fail("Could not create the data folder " + data_dir.string() + ": " +
                    os_error(error.value()));
    }

    std::unique_ptr<SingleInstance> instance(new SingleInstance());
    std::string lock_path = (data_dir / "instance.lock").string();
    // The lock counts, not the file's existence, so the file stays behind on exit. Deleting it
    // would let two copies lock two different files under one name.
    instance->lock_fd_ = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (instance->lock_fd_ < 0) return fail("Could not open " + lock_path + ": " + os_error(errno));

    std::filesystem::path socket_dir = data_dir;
    instance->socket_name_ = "instance.sock";
    if (auto runtime = platform::private_runtime_dir()) {
        socket_dir = *runtime;
        instance->socket_name_ = runtime_socket_name(data_dir);
    }
    instance->socket_display_ = (socket_dir / instance->socket_name_).string();
    // O_PATH is enough because the descriptor only names the folder, for socket_address, unlinkat
    // and fchmodat.
    instance->socket_dir_fd_ = open(socket_dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (instance->socket_dir_fd_ < 0) {
        return fail("Could not open " + socket_dir.string() + ": " + os_error(errno));
    }

    std::string last_failure;
    // The lock is tried again on each turn before the hand-over, so if the holder exits in the
    // meantime this process takes its place.
    for (int attempt = 0; attempt < connect_attempts; ++attempt) {
        auto lock = try_lock(instance->lock_fd_, lock_path);
        if (!lock) return tl::unexpected(lock.error());
        if (*lock == LockOutcome::taken) {
            // We own the folder, so any socket left there belongs to a copy that ended.
            unlinkat(instance->socket_dir_fd_, instance->socket_name_.c_str(), 0);
            // Non-blocking, because on_listener_ready accepts until nothing is left and would
            // otherwise freeze the main thread on its last accept4.
            Fd sock(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            if (sock.fd < 0) return fail("Could not create a socket: " + os_error(errno));
            sockaddr_un address = socket_address(instance->socket_dir_fd_, instance->socket_name_);
            if (bind(sock.fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
                return fail("Could not listen at " + instance->socket_display_ + ": " +
                            os_error(errno));
            }
            // Set between bind and listen, while connection attempts are still refused.
            fchmodat(instance->socket_dir_fd_, instance->socket_name_.c_str(), 0600, 0);
            if (::listen(sock.fd, static_cast<int>(max_pending_clients)) != 0) {
                // Saved first, because unlinkat may overwrite errno.
                int code = errno;
                unlinkat(instance->socket_dir_fd_, instance->socket_name_.c_str(), 0);
                return fail("Could not listen at " + instance->socket_display_ + ": " +
                            os_error(code));
            }
            // From here the instance owns the socket, and a listen_fd_ of 0 or more tells the
            // destructor to remove the socket's name as well.
            instance->listen_fd_ = sock.release();
            return instance;
        }
        auto handed = hand_over(instance->socket_dir_fd_, instance->socket_name_,
                                instance->socket_display_);
        if (handed) return std::unique_ptr<SingleInstance>();
        last_failure = handed.error().message;
        std::this_thread::sleep_for(connect_pause);
    }
    return fail("Another Vantorel holds " + lock_path + " but does not answer: " + last_failure);
}

// The order matters. Sources go before the objects and descriptors they use, and the lock goes
// last: released earlier, it would let a new copy bind its socket just before this one unlinks
// that name.
SingleInstance::~SingleInstance() {
    while (!clients_.empty()) drop_client(clients_.back().get());
    if (listen_source_ != 0) g_source_remove(listen_source_);
    if (listen_fd_ >= 0) {
        close(listen_fd_);
        unlinkat(socket_dir_fd_, socket_name_.c_str(), 0);
    }
    if (socket_dir_fd_ >= 0) close(socket_dir_fd_);
    if (lock_fd_ >= 0) close(lock_fd_);
}

// A second call only replaces the handler, as the source is added once. acquire() must have
// returned this object, so that listen_fd_ is open.
void SingleInstance::listen(std::function<void()> on_activate) {
    on_activate_ = std::move(on_activate);
    if (listen_source_ == 0) {
        listen_source_ = g_unix_fd_add(listen_fd_, G_IO_IN,
                                       reinterpret_cast<GUnixFDSourceFunc>(on_listener_ready), this);
    }
}

int SingleInstance::on_listener_ready(int fd, unsigned, void* data) {
    auto* self = static_cast<SingleInstance*>(data);
    for (;;) {
        int client_fd = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (client_fd < 0) break;  // EAGAIN: nothing more waiting; other errors: try next time
        ucred peer{};
        socklen_t length = sizeof peer;
        // The kernel reports the peer's user, so the client cannot choose it. A ninth client at
        // the same time is closed without a reply, which hand_over reports as a failure and
        // acquire() retries.
        if (getsockopt(client_fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
            peer.uid != geteuid() || self->clients_.size() >= max_pending_clients) {
            close(client_fd);
            continue;
        }
        auto client = std::make_unique<Client>();
        client->owner = self;
        client->fd = client_fd;
        client->watch =
            g_unix_fd_add(client_fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                          reinterpret_cast<GUnixFDSourceFunc>(on_client_ready), client.get());
        // Without it, clients that connect and stay silent could hold all eight places for good.
        client->timeout =
            g_timeout_add_seconds(client_timeout_seconds, on_client_timeout, client.get());
        self->clients_.push_back(std::move(client));
    }
    return G_SOURCE_CONTINUE;
}

int SingleInstance::on_client_ready(int fd, unsigned, void* data) {
    auto* client = static_cast<Client*>(data);
    SingleInstance* self = client->owner;
    char buffer[64];
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
    if (got > 0) client->received.append(buffer, static_cast<std::size_t>(got));
    bool complete = client->received.find('\n') != std::string::npos;
    // Wait for more only while the text is short and unfinished: "acti" waits and "vate\n"
    // completes it. End of stream, a read error or nine bytes without a newline fall through and
    // end the client.
    if (!complete && got > 0 && client->received.size() < request_line.size()) {
        return G_SOURCE_CONTINUE;
    }
    bool activate = client->received == request_line;
    // The reply must go out before drop_client closes the descriptor. Extra text after the newline
    // fails the exact comparison and gets no reply.
    if (activate) send(fd, reply_line.data(), reply_line.size(), MSG_NOSIGNAL);
    // The watch ends by returning G_SOURCE_REMOVE; forget it before the client goes.
    client->watch = 0;
    self->drop_client(client);
    // `client` has been freed by now, so only `self` and the local flag may be used.
    if (activate && self->on_activate_) self->on_activate_();
    return G_SOURCE_REMOVE;
}

int SingleInstance::on_client_timeout(void* data) {
    auto* client = static_cast<Client*>(data);
    // Returning G_SOURCE_REMOVE ends this source, so drop_client must not remove it a second time.
    client->timeout = 0;
    client->owner->drop_client(client);
    return G_SOURCE_REMOVE;
}

// Erasing the entry frees the Client, so callers must not touch the pointer afterwards. A callback
// clears the id of its own source before calling this.
void SingleInstance::drop_client(Client* client) {
    if (client->watch != 0) g_source_remove(client->watch);
    if (client->timeout != 0) g_source_remove(client->timeout);
    if (client->fd >= 0) close(client->fd);
    auto it = std::find_if(clients_.begin(), clients_.end(),
                           [client](const auto& owned) { return owned.get() == client; });
    if (it != clients_.end()) clients_.erase(it);
}

}  // namespace vantorel::shell
