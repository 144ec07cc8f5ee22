/*
 * Writes keys, scripts and two matching configurations into the work folder, then starts sshd on
 * them and returns from the constructor once the port accepts. A client's call goes through the
 * ssh wrapper and ssh_config to the loopback port, where the authorized key forces the serve
 * script, which runs the Git service below repositories(). Both configurations take the port and
 * key paths from the same variables and must keep agreeing. The files have to exist before sshd
 * starts.
 */
#include "support/ssh_host.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.hpp"

// POSIX leaves this declaration to the program; it hands the test's own environment to the child.
extern char** environ;

namespace vantorel::testing {

namespace fs = std::filesystem;

namespace {

// Binding to port 0 lets the kernel choose a port, and getsockname() reads the choice back. The
// socket is closed again so that sshd can bind the number.
int free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("no free loopback port");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

bool accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// Keeps spaces and shell characters literal; the path itself must hold no single quote.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

void write_script(const fs::path& path, const std::string& text) {
    write_file(path, text);
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

}  // namespace

LoopbackSshHost::LoopbackSshHost(const fs::path& work) : work_(work) {
    const fs::path keys = work_ / "sshd";
    fs::create_directories(keys);
    fs::create_directories(repositories());
    fs::create_directories(client_bin());
    fs::create_directories(work_ / "home");
    // The empty passphrase lets sshd and the BatchMode client load these keys without a prompt.
    run("ssh-keygen -q -t ed25519 -N '' -f " + quoted(keys / "host_key"));
    run("ssh-keygen -q -t ed25519 -N '' -f " + quoted(keys / "user_key"));
    const int port = free_port();

    // Only the two Git services, only below the repositories folder.
    write_script(keys / "serve",
                 "#!/bin/sh\nset -f\n"
                 "case \"$SSH_ORIGINAL_COMMAND\" in\n"
                 "  \"git-upload-pack '\"*\"'\"|\"git-receive-pack '\"*\"'\") ;;\n"
                 "  *) echo \"refused: $SSH_ORIGINAL_COMMAND\" >&2; exit 1 ;;\n"
                 "esac\n"
                 "service=${SSH_ORIGINAL_COMMAND%% *}\n"
                 "path=${SSH_ORIGINAL_COMMAND#* \\'}\npath=${path%\\'}\npath=${path#/}\n"
                 "case \"$path\" in *..*|*\\'*) exit 1 ;; esac\n"
                 "exec \"$service\" " + quoted(repositories()) + "/\"$path\"\n");
    const std::string user_key = read_file(keys / "user_key.pub");
    // sshd runs serve whatever the client asks for and puts the request in SSH_ORIGINAL_COMMAND.
    // For git-upload-pack '/ada/tool.git', serve cuts out the service name, strips the quotes and
    // the leading slash, and runs git-upload-pack on repos/ada/tool.git.
    write_file(keys / "authorized_keys", "command=" + std::string("\"") + (keys / "serve").string() +
                                             "\",no-pty,no-port-forwarding,no-agent-forwarding " +
                                             user_key);
    // The added account has uid 0, which is why sshd_config below needs PermitRootLogin yes as
    // well as AllowUsers git.
    write_file(keys / "passwd", read_file("/etc/passwd") + "git:x:0:0:git:" +
                                    (work_ / "home").string() + ":/bin/sh\n");
    write_file(keys / "sshd_config",
               "Port " + std::to_string(port) + "\nListenAddress 127.0.0.1\n"
               "HostKey " + (keys / "host_key").string() + "\nPidFile none\nUsePAM no\n"
               "PasswordAuthentication no\nKbdInteractiveAuthentication no\n"
               "PubkeyAuthentication yes\nAuthorizedKeysFile " + (keys / "authorized_keys").string() +
               "\nStrictModes no\nAllowUsers git\nPermitRootLogin yes\nAllowTcpForwarding no\n"
               "X11Forwarding no\nPermitTTY no\nLogLevel ERROR\n");
    write_file(work_ / "known_hosts", "github.com " + read_file(keys / "host_key.pub"));
    write_file(work_ / "ssh_config",
               "Host github.com\n  HostName 127.0.0.1\n  Port " + std::to_string(port) +
                   "\n  User git\n  IdentityFile " + (keys / "user_key").string() +
                   "\n  IdentitiesOnly yes\n  HostKeyAlias github.com\n  UserKnownHostsFile " +
                   (work_ / "known_hosts").string() +
                   "\n  GlobalKnownHostsFile /dev/null\n  StrictHostKeyChecking yes\n"
                   "  BatchMode yes\n  LogLevel ERROR\n");
    // The full path matters: with client_bin() first on PATH, a plain ssh would start this script
    // again without end.
    write_script(client_bin() / "ssh", "#!/bin/sh\nexec /usr/bin/ssh -F " + quoted(work_ / "ssh_config") +
                                           " \"$@\"\n");

    // The new /run is empty, so sshd's own folder is made before it starts. The exec and -D keep
    // sshd in the spawned process, so pid_ is the one the destructor must signal.
    const std::string inner = "mount -t tmpfs tmpfs /run && mkdir -m 0755 /run/sshd && mount --bind " +
                              quoted(keys / "passwd") + " /etc/passwd && exec /usr/sbin/sshd -D -e -f " +
                              quoted(keys / "sshd_config");
    // Private propagation keeps these mounts from reaching the rest of the system.
    const char* argv[] = {"/usr/bin/unshare", "--mount", "--propagation", "private",
                          "/bin/sh", "-c", inner.c_str(), nullptr};
    if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, const_cast<char**>(argv), environ) != 0) {
        throw std::runtime_error("could not start sshd");
    }
    // Readiness, not timing: wait until the listener accepts, or until sshd has ended.
    for (;;) {
        if (accepts(port)) break;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("sshd ended before it listened");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

LoopbackSshHost::~LoopbackSshHost() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

}  // namespace vantorel::testing
