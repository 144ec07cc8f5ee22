/*
 * Helpers for tests about processes: they read process state from /proc, wait for process trees to
 * start or end, and fork children that run with fewer rights or hold a lock. A SeenProcess pairs
 * an id with its start time, because the kernel reuses ids; running_processes makes these pairs
 * and process_ended compares them again later. Zombies count as ended throughout. The usual path
 * is to take a tree with tree_once_running, stop it, then pass the same list to
 * all_end_eventually.
 */
#include "support/processes.hpp"

#include "app_icon/install.hpp"

#include <grp.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <signal.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace vantorel::testing {

// Applies `action` to one system call and allows the others. The filter can't be removed and
// passes to later children, so it belongs in a process that is about to end or exec.
int filter_system_call(long number, std::uint32_t action, unsigned flags) {
#if defined(__x86_64__)
    // Jump offsets count the instructions to skip. A matching architecture skips the first ALLOW;
    // a call from another one is allowed, as its numbers mean different calls. Then an equal
    // number falls through to `action`, and any other skips it to the last ALLOW.
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(number), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, action),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    // The kernel requires this before it takes a filter from a process without CAP_SYS_ADMIN.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
    // Some flags change the result: with SECCOMP_FILTER_FLAG_NEW_LISTENER it is a file descriptor,
    // not 0.
    return static_cast<int>(::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, flags, &program));
#else
    (void)number;
    (void)action;
    (void)flags;
    return -1;
#endif
}

std::vector<pid_t> recorded_pids(const std::filesystem::path& file) {
    std::vector<pid_t> pids;
    std::istringstream in(read_file(file));
    long pid = 0;
    while (in >> pid) pids.push_back(static_cast<pid_t>(pid));
    return pids;
}

namespace {

// A file of /proc/<pid>, empty when the process is gone. Read without a stream: a process that
// exits during the read fails it with ESRCH, which a file stream throws as an exception.
std::string proc_text(pid_t pid, const char* name) {
    auto text = platform::read_file_bounded("/proc/" + std::to_string(pid) + "/" + name, 1 << 20);
    return text ? std::move(*text) : std::string();
}

}  // namespace

bool process_ended(pid_t pid) {
    const std::string line = proc_text(pid, "stat");
    if (line.empty()) return true;
    // The command name stands in parentheses and may itself hold spaces or ")", so the last ")" is
    // the one to trust. In "12 (a) b) Z 1" the state is two characters after it.
    const auto paren = line.rfind(')');
    return paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z';
}

namespace {

// The state and the start time from /proc/<pid>/stat; none when the process is gone.
std::optional<std::pair<char, unsigned long long>> state_and_start(pid_t pid) {
    const std::string text = proc_text(pid, "stat");
    const std::string line = text.substr(0, text.find('\n'));
    if (line.empty()) return std::nullopt;
    const auto paren = line.rfind(')');
    if (paren == std::string::npos || paren + 2 >= line.size()) return std::nullopt;
    // After the command name: the state (field 3), then fields 4 and on; the start time is 22.
    std::istringstream fields(line.substr(paren + 2));
    char state = '?';
    fields >> state;
    std::string skipped;
    // Skips the 18 fields from 4 to 21, so the next value read is field 22.
    for (int field = 4; field < 22 && fields >> skipped; ++field) {
    }
    unsigned long long start = 0;
    if (!(fields >> start)) return std::nullopt;
    return std::make_pair(state, start);
}

}  // namespace

std::vector<SeenProcess> running_processes(const std::vector<pid_t>& pids) {
    std::vector<SeenProcess> running;
    for (pid_t pid : pids) {
        auto seen = state_and_start(pid);
        if (seen && seen->first != 'Z') running.push_back(SeenProcess{pid, seen->second});
    }
    return running;
}

bool process_ended(const SeenProcess& process) {
    auto seen = state_and_start(process.pid);
    // A different start time means the id now belongs to a new process, so the one seen before has
    // ended.
    return !seen || seen->first == 'Z' || seen->second != process.start_time;
}

std::string command_line(pid_t pid) {
    // The kernel ends each argument with a NUL: "sleep", NUL, "600", NUL becomes "sleep 600".
    std::string text = proc_text(pid, "cmdline");
    if (!text.empty() && text.back() == '\0') text.pop_back();
    for (char& c : text) {
        if (c == '\0') c = ' ';
    }
    return text;
}

// Returns the descendants of `root` once one of them shows `part` in its command line, or an empty
// list after 60 seconds.
std::vector<SeenProcess> tree_once_running(pid_t root, const std::string& part) {
    auto showing = [&](const std::vector<SeenProcess>& processes) {
        for (const SeenProcess& process : processes) {
            if (!process_ended(process) &&
                command_line(process.pid).find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < limit) {
        const auto seen = running_processes(platform::descendant_pids(root));
        if (showing(seen)) {
            // The tree may still be growing when `part` first shows, so a second look after a
            // pause is the one returned. If `part` has gone by then, polling goes on.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const auto again = running_processes(platform::descendant_pids(root));
            if (showing(again)) return again;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
}

bool all_end_eventually(const std::vector<SeenProcess>& processes, std::chrono::seconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    auto all_ended = [&] {
        for (const SeenProcess& process : processes) {
            if (!process_ended(process)) return false;
        }
        return true;
    };
    while (!all_ended() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Checked once more after the deadline, so a process that ended during the last sleep still
    // counts.
    if (all_ended()) return true;
    for (const SeenProcess& process : processes) {
        // Kills what is left so that a failing test leaves no processes behind; the result is
        // still false.
        if (!process_ended(process)) ::kill(process.pid, SIGKILL);
    }
    return false;
}

// Runs `body` in a forked child and returns its text through a pipe. What `body` changes in memory
// is lost with the child.
std::string run_unprivileged(const std::function<std::string()>& body) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return "pipe failed";
    pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_fds[0]);
        // Groups go first and the user id last, since giving up root also gives up the right to
        // change the others. A run that isn't root skips this.
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                                 ::setresuid(65534, 65534, 65534) != 0)) {
            ::_exit(3);
        }
        std::string out = body();
        if (::write(pipe_fds[1], out.data(), out.size()) < 0) ::_exit(4);
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    // Read to the end before waiting: a child with more text than the pipe holds would block in
    // write and never exit. The loop ends only once every write end is closed, hence the close
    // above.
    std::string out;
    char buffer[512];
    ssize_t count;
    while ((count = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(count));
    ::close(pipe_fds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "child failed";
    return out;
}

InstallLockHolder::InstallLockHolder(const std::filesystem::path& project) {
    int ready[2];
    if (::pipe(ready) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
        ::close(ready[0]);
        // The lock lives in a child that never leaves this block, so it is held until the
        // destructor kills the child.
        auto lock = acquire_app_icon_install_lock(project);
        const char byte = lock ? 'y' : 'n';
        (void)!::write(ready[1], &byte, 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte = 0;
    // Waits until the child has tried for the lock, so holding_ is settled when the constructor
    // returns. A child that dies first closes the pipe, and the read gives 0.
    if (pid_ > 0 && ::read(ready[0], &byte, 1) == 1) holding_ = byte == 'y';
    ::close(ready[0]);
}

InstallLockHolder::~InstallLockHolder() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
}

// Ignoring a signal affects the whole process, while the mask is the calling thread's, so the
// object must be destroyed on the thread that made it.
ScopedSignalState::ScopedSignalState(std::initializer_list<int> ignored,
                                     std::initializer_list<int> blocked) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    for (int signal : ignored) {
        struct sigaction before {};
        ::sigaction(signal, &ignore, &before);
        saved_.emplace_back(signal, before);
    }
    sigset_t mask;
    sigemptyset(&mask);
    for (int signal : blocked) sigaddset(&mask, signal);
    ::pthread_sigmask(SIG_BLOCK, &mask, &saved_mask_);
}

// The mask goes back first: a pending signal that was both blocked and ignored is then dropped
// while still ignored, instead of reaching the restored handler.
ScopedSignalState::~ScopedSignalState() {
    ::pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
    for (const auto& [signal, before] : saved_) ::sigaction(signal, &before, nullptr);
}

// Reads a mask from the text of /proc/<pid>/status, where signal n is bit n - 1: 0000000000001000
// has bit 12 set, which is signal 13. A missing name gives all ones.
std::uint64_t status_signal_mask(const std::string& status, const std::string& name) {
    // The added newline lets the first line match like the rest, and a name match only at the
    // start of a line.
    const std::string text = "\n" + status;
    const std::size_t at = text.find("\n" + name + ":\t");
    if (at == std::string::npos) return ~std::uint64_t{0};
    // The 3 covers the newline, colon and tab around the name; 16 hex digits make the 64 bits.
    return std::stoull(text.substr(at + name.size() + 3, 16), nullptr, 16);
}

}  // namespace vantorel::testing
