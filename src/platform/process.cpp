#include "platform/process.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
// This C library's header lacks the C++ linkage wrapper.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "platform/fs.hpp"

extern char** environ;

namespace vantorel::platform {

void close_fd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

void restore_default_child_signal() {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGCHLD, &action, nullptr);
}

bool contains_nul(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

namespace {

// A tree is killed in rounds: every round lists what is left and signals it, so a process forked
// while the previous round ran is caught by the next. A process that keeps forking faster than
// this cannot hold the caller forever.
constexpr int kKillRounds = 32;
constexpr int kKillSettleMs = 200;

// The helpers from here to read_process_entry make system calls only (no allocation, no locale),
// so a forked child of this multi-threaded process may use them too.

// "/proc/<pid>/<leaf>" into `path`, which holds at least 64 bytes.
void proc_file_path(pid_t pid, const char* leaf, char* path) {
    char digits[16];
    int count = 0;
    auto value = static_cast<unsigned>(pid);
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    char* out = path;
    for (const char* c = "/proc/"; *c != '\0'; ++c) *out++ = *c;
    while (count > 0) *out++ = digits[--count];
    *out++ = '/';
    for (const char* c = leaf; *c != '\0'; ++c) *out++ = *c;
    *out = '\0';
}

// The leading decimal digits of `text`; a field that does not start with a digit reads as 0.
unsigned long long leading_decimal(const char* text) {
    unsigned long long value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) value = value * 10 + static_cast<unsigned>(*text - '0');
    return value;
}

// A process id named by a /proc entry, or 0 for any other name.
pid_t pid_of_proc_name(const char* name) {
    if (*name < '1' || *name > '9') return 0;
    unsigned long long value = 0;
    for (; *name != '\0'; ++name) {
        if (*name < '0' || *name > '9' || value > INT_MAX / 10) return 0;
        value = value * 10 + static_cast<unsigned>(*name - '0');
    }
    return value > INT_MAX ? 0 : static_cast<pid_t>(value);
}

// Reads /proc/<pid>/stat without following anything but the kernel's own files.
std::optional<ProcessEntry> read_process_entry(pid_t pid) {
    char path[64];
    proc_file_path(pid, "stat", path);
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buffer[2048];
    ssize_t length = 0;
    for (;;) {
        length = ::read(fd, buffer, sizeof buffer - 1);
        if (length < 0 && errno == EINTR) continue;
        break;
    }
    ::close(fd);
    if (length <= 0) return std::nullopt;
    buffer[length] = '\0';
    // The command name is in parentheses and may itself hold spaces and ')'.
    char* close_paren = std::strrchr(buffer, ')');
    if (close_paren == nullptr || close_paren[1] != ' ') return std::nullopt;
    char* cursor = close_paren + 2;
    ProcessEntry entry;
    entry.pid = pid;
    entry.state = *cursor;
    // Fields after the state, numbered from 4 (ppid) as in proc(5); starttime is field 22.
    int field = 3;
    unsigned long long values[23] = {};
    char* token = cursor;
    while (field < 22 && token != nullptr) {
        token = std::strchr(token, ' ');
        if (token == nullptr) break;
        ++token;
        ++field;
        values[field] = leading_decimal(token);
    }
    if (field < 22) return std::nullopt;
    entry.ppid = static_cast<pid_t>(values[4]);
    entry.pgrp = static_cast<pid_t>(values[5]);
    entry.session = static_cast<pid_t>(values[6]);
    entry.start_time = values[22];
    return entry;
}

struct TreeScope {
    pid_t root = -1;
    bool include_root = false;
    // Also every process whose process group or session is the root's id: those that were
    // orphaned (their parent chain broken) but stayed in the group or session.
    bool include_group_and_session = false;
};

// The living members of a tree: everything reached from the root (and, when asked, from the
// members of its group and session) through parent links. Zombies have ended and are left out.
std::vector<ProcessEntry> tree_members(const std::vector<ProcessEntry>& all,
                                       const TreeScope& scope) {
    std::unordered_map<pid_t, std::vector<std::size_t>> children;
    for (std::size_t i = 0; i < all.size(); ++i) children[all[i].ppid].push_back(i);

    std::vector<pid_t> queue{scope.root};
    std::unordered_set<pid_t> seen{scope.root};
    if (scope.include_group_and_session) {
        for (const auto& entry : all) {
            if ((entry.pgrp == scope.root || entry.session == scope.root) &&
                seen.insert(entry.pid).second) {
                queue.push_back(entry.pid);
            }
        }
    }
    for (std::size_t next = 0; next < queue.size(); ++next) {
        auto found = children.find(queue[next]);
        if (found == children.end()) continue;
        for (std::size_t index : found->second) {
            if (seen.insert(all[index].pid).second) queue.push_back(all[index].pid);
        }
    }

    const pid_t self = ::getpid();
    std::vector<ProcessEntry> members;
    for (const auto& entry : all) {
        if (!seen.count(entry.pid) || entry.state == 'Z' || entry.pid <= 1 || entry.pid == self) {
            continue;
        }
        if (entry.pid == scope.root && !scope.include_root) continue;
        members.push_back(entry);
    }
    return members;
}

// Waits (bounded) until the signalled processes have exited, so the next round does not list
// them again while the kernel is still tearing them down.
void wait_for_exits(std::vector<int>& pidfds, std::chrono::milliseconds budget) {
    const auto deadline = std::chrono::steady_clock::now() + budget;
    std::vector<pollfd> pending;
    for (int fd : pidfds) pending.push_back(pollfd{fd, POLLIN, 0});
    while (!pending.empty()) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        int ready = ::poll(pending.data(), pending.size(), static_cast<int>(left.count()));
        if (ready < 0 && errno != EINTR) break;
        std::erase_if(pending, [](const pollfd& p) { return p.revents != 0; });
        for (auto& p : pending) p.revents = 0;
    }
    for (int& fd : pidfds) close_fd(fd);
    pidfds.clear();
}

void kill_tree_members(const TreeScope& scope) {
    for (int round = 0; round < kKillRounds; ++round) {
        auto all = list_processes();
        if (!all) return;
        auto members = tree_members(*all, scope);
        if (members.empty()) return;
        bool group_alive = false;
        std::vector<int> signalled;
        for (const auto& member : members) {
            if (member.pgrp == scope.root) group_alive = true;
            // The pidfd pins the process we mean: if the id was reused since the listing, the
            // start time no longer matches and nothing is sent.
            int fd = static_cast<int>(::pidfd_open(member.pid, 0));
            if (fd < 0) continue;
            auto again = read_process_entry(member.pid);
            if (!again || again->start_time != member.start_time ||
                ::pidfd_send_signal(fd, SIGKILL, nullptr, 0) != 0) {
                ::close(fd);
                continue;
            }
            signalled.push_back(fd);
        }
        // The group signal also reaches members forked after the listing.
        if (scope.include_group_and_session && group_alive) ::kill(-scope.root, SIGKILL);
        wait_for_exits(signalled, std::chrono::milliseconds(kKillSettleMs));
    }
}

// A bounded capture looks at a killed tree again at this pace while a pipe stays open, and at a
// child without a pidfd while it runs.
constexpr std::chrono::milliseconds kCapturePass{10};
constexpr std::size_t kCaptureChunk = 65536;

// One piped stream of a bounded capture; closed once it has ended (its end of output, the limit,
// or a failure) and never read again.
struct CaptureStream {
    int fd = -1;
    CapturedStream* sink = nullptr;

    // Reads once what the pipe has, never past `keep` bytes in all. True when the stream passed
    // the limit or failed, which stops the child.
    bool read_once(std::uint64_t keep, std::uint64_t limit, char* buffer) {
        const std::uint64_t room = keep - sink->data.size();
        const std::size_t ask =
            room < kCaptureChunk ? static_cast<std::size_t>(room) : kCaptureChunk;
        const ssize_t n = ::read(fd, buffer, ask);
        if (n > 0) {
            try {
                sink->data.append(buffer, static_cast<std::size_t>(n));
            } catch (...) {
                sink->faulted = true;
                close_fd(fd);
                return true;
            }
            if (sink->data.size() < keep) return false;
            close_fd(fd);
            return sink->data.size() > limit;
        }
        if (n == 0) {
            close_fd(fd);
            return false;
        }
        if (errno == EAGAIN || errno == EINTR) return false;
        return fail_with(errno);
    }

    bool fail_with(int error) {
        sink->error = os_error_text(error);
        close_fd(fd);
        return true;
    }
};

// The poll's wait in milliseconds: until the deadline while the tree lives (never a busy wait:
// the elapsed time is rounded down, so the wake comes at the deadline or after it), the pass
// pace after a kill or while an exit can only be asked for.
int capture_wait_ms(std::chrono::milliseconds elapsed, const BoundedCaptureSettings& settings,
                    bool killed, bool pace) {
    if (killed) return static_cast<int>(kCapturePass.count());
    long long wait = elapsed >= settings.timeout ? 0 : (settings.timeout - elapsed).count();
    if (pace && wait > kCapturePass.count()) wait = kCapturePass.count();
    return wait > INT_MAX ? INT_MAX : static_cast<int>(wait);
}

std::string spawn_error_text(int error, const std::filesystem::path& program) {
    if (error == ENOENT) {
        struct stat info {};
        // ENOENT also comes from a missing working folder or script interpreter; only a
        // missing program reads as such.
        if (::stat(program.c_str(), &info) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
            return "program not found";
        }
    }
    return os_error_text(error);
}

// Owns the spawn attribute objects so every exit path releases them.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    bool actions_ready = false;
    bool attributes_ready = false;
    std::vector<int> child_ends;

    ~SpawnSetup() {
        if (actions_ready) posix_spawn_file_actions_destroy(&actions);
        if (attributes_ready) posix_spawnattr_destroy(&attributes);
        for (int& fd : child_ends) close_fd(fd);
    }
};

// A start that asks for a death signal, which posix_spawn cannot do, starts the child the way
// posix_spawn does: clone with CLONE_VM | CLONE_VFORK, so the child runs in our own memory on a
// stack of its own while the starting thread waits in clone until the child has executed the
// program or given up. Nothing of this process is copied (fork would copy the page tables of the
// whole core under its memory lock, stalling every other thread of it, and each Git start would
// cost in proportion to the core's size).
//
// Sharing our memory, the child may write nothing but its own stack and the failure it reports,
// and may take no lock: it makes raw system calls only (no allocation, no C library wrapper that
// keeps state, no sanitizer interceptor). The one exception is errno, which the syscall wrapper
// sets: it belongs to the starting thread, which does not look at it until clone returns.
// Everything it reads is prepared beforehand.
struct SharedStart {
    const char* program = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* working_dir = nullptr;  // null: the starting process's own
    SpawnRequest::Stream in = SpawnRequest::Stream::null;
    SpawnRequest::Stream out = SpawnRequest::Stream::null;
    SpawnRequest::Stream err = SpawnRequest::Stream::null;
    int stdin_fd = -1;
    int stdout_fd = -1;
    int out_end = -1;
    int err_end = -1;
    pid_t parent = -1;
    GroupSlot group_slot;
    // Written by the child alone before it gives up; read once clone has returned.
    int error = 0;
};

// The kernel's own signal action record (not the C library's), for the raw system call.
struct KernelSignalAction {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)();
    std::uint64_t mask;
};
constexpr long kKernelSignalSetBytes = sizeof(std::uint64_t);
constexpr int kHighestSignal = 64;

// A raw system call's outcome: 0, or the error it failed with.
[[gnu::no_sanitize_address]] int outcome(long result) {
    return result < 0 ? errno : 0;
}

// Makes the stream's descriptor `target`, the way a spawn file action would.
[[gnu::no_sanitize_address]] int place_stream(SpawnRequest::Stream stream, int target,
                                              int pipe_end, int given_fd) {
    int source = given_fd;
    if (source < 0) {
        switch (stream) {
            case SpawnRequest::Stream::inherit:
                return 0;
            case SpawnRequest::Stream::pipe:
                source = pipe_end;
                break;
            case SpawnRequest::Stream::null: {
                const long opened = ::syscall(SYS_openat, AT_FDCWD, "/dev/null",
                                              target == 0 ? O_RDONLY : O_WRONLY);
                if (opened < 0) return errno;
                if (opened == target) return 0;
                const int error = outcome(::syscall(SYS_dup3, opened, target, 0));
                ::syscall(SYS_close, opened);
                return error;
            }
        }
    }
    if (source == target) {
        // dup3 refuses to copy onto itself; the descriptor only loses close-on-exec.
        return outcome(::syscall(SYS_fcntl, target, F_SETFD, 0));
    }
    return outcome(::syscall(SYS_dup3, source, target, 0));
}

[[noreturn, gnu::no_sanitize_address]] void give_up(SharedStart& start, int error) {
    start.error = error;
    ::syscall(SYS_exit_group, 127);
    __builtin_unreachable();
}

// The child's own id, which is its group's since setsid, into its slot of the group watch's
// table, before it runs anything: whatever it starts is then ended with the core, however soon
// the core dies. Written by the child because only the child knows its id before it runs.
[[gnu::no_sanitize_address]] void write_own_group(const GroupSlot& slot) {
    char line[group_slot_bytes];
    auto value = static_cast<unsigned long>(::syscall(SYS_getpid));
    std::size_t at = group_slot_bytes - 1;
    line[at] = '\n';
    do {
        line[--at] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0 && at > 0);
    while (at > 0) line[--at] = ' ';
    ::syscall(SYS_pwrite64, slot.table, line, group_slot_bytes, slot.offset);
}

[[gnu::no_sanitize_address]] int run_shared_child(void* argument) {
    SharedStart& start = *static_cast<SharedStart*>(argument);
    // Every signal to its default, also the two the C library keeps for itself (its wrapper
    // refuses to touch them), before anything could unblock one: no handler of ours may run here.
    const KernelSignalAction fallback{SIG_DFL, 0, nullptr, 0};
    for (int signal = 1; signal <= kHighestSignal; ++signal) {
        if (signal == SIGKILL || signal == SIGSTOP) continue;
        ::syscall(SYS_rt_sigaction, signal, &fallback, nullptr, kKernelSignalSetBytes);
    }
    if (::syscall(SYS_setsid) < 0) give_up(start, errno);
    if (::syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0) give_up(start, errno);
    // The starting thread cannot have ended, for it waits in clone; a changed parent means the
    // whole process has gone since, and nobody is left to report to.
    if (::syscall(SYS_getppid) != start.parent) ::syscall(SYS_exit_group, 127);
    // Before the descriptors close, which closes our copy of the table too.
    if (start.group_slot.table >= 0) write_own_group(start.group_slot);
    int error = place_stream(start.in, 0, -1, start.stdin_fd);
    if (error == 0) error = place_stream(start.out, 1, start.out_end, start.stdout_fd);
    if (error == 0) error = place_stream(start.err, 2, start.err_end, -1);
    if (error != 0) give_up(start, error);
    // Our descriptor table is the child's own copy: closing here closes nothing of ours.
    ::syscall(SYS_close_range, 3U, ~0U, 0U);
    if (start.working_dir != nullptr && ::syscall(SYS_chdir, start.working_dir) != 0) {
        give_up(start, errno);
    }
    const std::uint64_t none = 0;
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &none, nullptr, kKernelSignalSetBytes);
    ::syscall(SYS_execve, start.program, start.argv, start.envp);
    give_up(start, errno);
}

// The child's stack: generous for the few calls above, with an inaccessible page below it so an
// overflow faults rather than write over whatever lies there.
constexpr std::size_t kChildStackBytes = 64 * 1024;

}  // namespace

ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      stdout_fd_(std::exchange(other.stdout_fd_, -1)),
      stderr_fd_(std::exchange(other.stderr_fd_, -1)),
      status_(std::exchange(other.status_, std::nullopt)),
      group_(std::move(other.group_)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        ChildProcess dropped(std::move(*this));
        pid_ = std::exchange(other.pid_, -1);
        pidfd_ = std::exchange(other.pidfd_, -1);
        stdout_fd_ = std::exchange(other.stdout_fd_, -1);
        stderr_fd_ = std::exchange(other.stderr_fd_, -1);
        status_ = std::exchange(other.status_, std::nullopt);
        group_ = std::move(other.group_);
    }
    return *this;
}

ChildProcess::~ChildProcess() {
    if (pid_ > 0 && !status_) {
        kill_tree();
        (void)wait();
    }
    close_fd(stdout_fd_);
    close_fd(stderr_fd_);
    close_fd(pidfd_);
}

int ChildProcess::release_stdout() {
    return std::exchange(stdout_fd_, -1);
}
int ChildProcess::release_stderr() {
    return std::exchange(stderr_fd_, -1);
}

Result<std::optional<int>> ChildProcess::try_wait() { return collect(false); }

Result<int> ChildProcess::wait() {
    auto collected = collect(true);
    if (!collected) return tl::unexpected(collected.error());
    return **collected;
}

Result<std::optional<int>> ChildProcess::collect(bool block) {
    if (status_) return status_;
    if (pid_ <= 0) return fail(os_error_text(ECHILD));
    // Asked without reaping: until it is reaped, the exited child stays a zombie that keeps its
    // id, so no other process can be given that id, nor lead a group of it, while the group
    // watch still names it. The group leaves the watch first; only then does the zombie go.
    for (;;) {
        siginfo_t exited{};
        const int options = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
        if (::waitid(P_PID, static_cast<id_t>(pid_), &exited, options) == 0) {
            if (exited.si_pid == 0) return std::optional<int>();
            break;
        }
        if (errno != EINTR) return fail(os_error_text(errno));
    }
    group_.withdraw();
    int status = 0;
    for (;;) {
        const pid_t result = ::waitpid(pid_, &status, 0);
        if (result == pid_) {
            status_ = status;
            return status_;
        }
        if (errno != EINTR) return fail(os_error_text(errno));
    }
}

void ChildProcess::abandon() {
    group_.withdraw();
    pid_ = -1;
    close_fd(pidfd_);
}

void ChildProcess::kill_tree() {
    if (pid_ <= 0) return;
    // The child made its own session, so its id is also its group's and session's id; after it
    // has been reaped that id still names the group for as long as a member lives.
    kill_tree_members(TreeScope{pid_, !status_.has_value(), true});
}

// A start with a death signal (SpawnRequest::end_with_spawning_thread).
struct ClonedStart {
    static Result<ChildProcess> run(const SpawnRequest& request, const std::string& program,
                                    std::vector<char*>& argv, std::vector<char*>& envp);
};

Result<ChildProcess> ClonedStart::run(const SpawnRequest& request, const std::string& program,
                                      std::vector<char*>& argv, std::vector<char*>& envp) {
    ChildProcess child;
    std::vector<int> child_ends;
    struct Ends {
        std::vector<int>& fds;
        ~Ends() {
            for (int& fd : fds) close_fd(fd);
        }
    } ends_closer{child_ends};
    auto make_pipe = [&](SpawnRequest::Stream stream, int* parent_end, int* child_end) -> int {
        if (stream != SpawnRequest::Stream::pipe) return 0;
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return errno;
        *parent_end = ends[0];
        *child_end = ends[1];
        child_ends.push_back(ends[1]);
        // Only our end is non-blocking; the child writes with ordinary blocking writes.
        const int flags = ::fcntl(ends[1], F_GETFL);
        if (flags < 0 || ::fcntl(ends[1], F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
        return 0;
    };
    SharedStart start;
    start.program = program.c_str();
    start.argv = argv.data();
    start.envp = envp.data();
    start.working_dir = request.working_dir.empty() ? nullptr : request.working_dir.c_str();
    start.in = request.in;
    start.out = request.out;
    start.err = request.err;
    start.stdin_fd = request.stdin_fd;
    start.stdout_fd = request.stdout_fd;
    start.parent = ::getpid();
    // Before the child exists, so that it can write its group itself (write_own_group).
    WatchedGroup group = reserve_watched_group();
    start.group_slot = group.slot();
    const auto out = request.stdout_fd >= 0 ? SpawnRequest::Stream::inherit : request.out;
    int rc = make_pipe(out, &child.stdout_fd_, &start.out_end);
    if (rc == 0) rc = make_pipe(request.err, &child.stderr_fd_, &start.err_end);
    if (rc != 0) return fail(os_error_text(rc));

    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    void* stack = ::mmap(nullptr, page + kChildStackBytes, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
    if (stack == MAP_FAILED) return fail(os_error_text(errno));
    if (::mprotect(stack, page, PROT_NONE) != 0) {
        const int error = errno;
        ::munmap(stack, page + kChildStackBytes);
        return fail(os_error_text(error));
    }
    char* stack_top = static_cast<char*>(stack) + page + kChildStackBytes;

    // Every signal blocked, with the raw call: the C library's own mask call leaves its two
    // internal signals open, and no handler may run in the child before it has reset them all.
    std::uint64_t all = ~std::uint64_t{0};
    std::uint64_t previous = 0;
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &all, &previous, kKernelSignalSetBytes);
    const pid_t pid = ::clone(run_shared_child, stack_top, CLONE_VM | CLONE_VFORK | SIGCHLD, &start);
    const int clone_error = errno;
    ::syscall(SYS_rt_sigprocmask, SIG_SETMASK, &previous, nullptr, kKernelSignalSetBytes);
    // The child has executed the program or ended: its stack is ours again.
    ::munmap(stack, page + kChildStackBytes);
    for (int& fd : child_ends) close_fd(fd);
    if (pid < 0) return fail(os_error_text(clone_error));
    child.pid_ = pid;
    child.pidfd_ = static_cast<int>(::pidfd_open(pid, 0));
    if (start.error != 0) {
        // The child has not run the program, but may have written its id into the slot; it is
        // reaped as the failed start, once the slot is blank.
        child.group_ = std::move(group);
        (void)child.wait();
        return fail(spawn_error_text(start.error, request.program));
    }
    // In a session of its own, the child leads the group of that id.
    group.started(pid);
    child.group_ = std::move(group);
    return child;
}

Result<ChildProcess> spawn_process(const SpawnRequest& request) {
    if (!request.program.is_absolute()) return fail("program not found");
    if (request.in == SpawnRequest::Stream::pipe && request.stdin_fd < 0) {
        // Nothing here writes to a child's standard input; a caller that needs to hands a
        // descriptor in.
        return fail(os_error_text(EINVAL));
    }
    bool bad = contains_nul(request.program.native()) || contains_nul(request.working_dir.native());
    for (const auto& arg : request.args) bad = bad || contains_nul(arg);
    for (const auto& [name, value] : request.environment) {
        bad = bad || contains_nul(name) || contains_nul(value) || name.empty();
    }
    if (bad) return fail(os_error_text(EINVAL));

    // Every array is ready before the spawn; the child only reads them.
    const std::string program = request.program.native();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : request.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_lines;
    env_lines.reserve(request.environment.size());
    for (const auto& [name, value] : request.environment) env_lines.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& line : env_lines) envp.push_back(line.data());
    envp.push_back(nullptr);

    if (request.end_with_spawning_thread) return ClonedStart::run(request, program, argv, envp);

    SpawnSetup setup;
    int rc = posix_spawn_file_actions_init(&setup.actions);
    if (rc != 0) return fail(os_error_text(rc));
    setup.actions_ready = true;
    rc = posix_spawnattr_init(&setup.attributes);
    if (rc != 0) return fail(os_error_text(rc));
    setup.attributes_ready = true;

    ChildProcess child;
    auto add_stream = [&](SpawnRequest::Stream stream, int target, int* parent_end) -> int {
        switch (stream) {
            case SpawnRequest::Stream::inherit:
                return 0;
            case SpawnRequest::Stream::null:
                return posix_spawn_file_actions_addopen(&setup.actions, target, "/dev/null",
                                                        target == 0 ? O_RDONLY : O_WRONLY, 0);
            case SpawnRequest::Stream::pipe: {
                int ends[2];
                if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return errno;
                *parent_end = ends[0];
                setup.child_ends.push_back(ends[1]);
                // Only our end is non-blocking; the child writes with ordinary blocking writes.
                int flags = ::fcntl(ends[1], F_GETFL);
                if (flags < 0 || ::fcntl(ends[1], F_SETFL, flags & ~O_NONBLOCK) != 0) return errno;
                return posix_spawn_file_actions_adddup2(&setup.actions, ends[1], target);
            }
        }
        return EINVAL;
    };

    if (request.stdin_fd >= 0) {
        rc = posix_spawn_file_actions_adddup2(&setup.actions, request.stdin_fd, 0);
    } else {
        rc = add_stream(request.in, 0, nullptr);
    }
    if (rc == 0) {
        rc = request.stdout_fd >= 0
                 ? posix_spawn_file_actions_adddup2(&setup.actions, request.stdout_fd, 1)
                 : add_stream(request.out, 1, &child.stdout_fd_);
    }
    if (rc == 0) rc = add_stream(request.err, 2, &child.stderr_fd_);
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
    if (rc == 0 && !request.working_dir.empty()) {
        rc = posix_spawn_file_actions_addchdir_np(&setup.actions, request.working_dir.c_str());
    }
    sigset_t empty_mask;
    sigset_t default_signals;
    sigemptyset(&empty_mask);
    sigfillset(&default_signals);
    sigdelset(&default_signals, SIGKILL);
    sigdelset(&default_signals, SIGSTOP);
    if (rc == 0) {
        rc = posix_spawnattr_setflags(
            &setup.attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }
    if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.attributes, &empty_mask);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.attributes, &default_signals);
    if (rc != 0) return fail(os_error_text(rc));

    pid_t pid = -1;
    rc = posix_spawn(&pid, program.c_str(), &setup.actions, &setup.attributes, argv.data(),
                     envp.data());
    if (rc != 0) return fail(spawn_error_text(rc, request.program));
    child.pid_ = pid;
    // Not reaped yet, so the id still names our child; without pidfds the wait falls back to
    // the id alone.
    child.pidfd_ = static_cast<int>(::pidfd_open(pid, 0));
    return child;
}

namespace {

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
};

std::optional<FileIdentity> identity_of(const std::filesystem::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return std::nullopt;
    return FileIdentity{info.st_dev, info.st_ino};
}

// The lock file, when `pid` holds it open now: one of its descriptors names that very file.
std::optional<FileIdentity> lock_held_by(pid_t pid, const std::filesystem::path& lock) {
    const auto wanted = identity_of(lock);
    if (!wanted) return std::nullopt;
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(fds.c_str());
    if (dir == nullptr) return std::nullopt;
    std::optional<FileIdentity> held;
    while (dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        struct stat info {};
        if (::stat((fds + "/" + entry->d_name).c_str(), &info) != 0) continue;
        if (info.st_dev == wanted->device && info.st_ino == wanted->inode) {
            held = wanted;
            break;
        }
    }
    ::closedir(dir);
    return held;
}

}  // namespace

BoundedCapture capture_bounded(ChildProcess& child, const BoundedCaptureSettings& settings) {
    using Clock = std::chrono::steady_clock;
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    BoundedCapture capture;
    const std::uint64_t keep = settings.limit == UINT64_MAX ? settings.limit : settings.limit + 1;
    CaptureStream streams[2] = {{child.release_stdout(), &capture.out},
                                {child.release_stderr(), &capture.err}};
    auto close_streams = [&] {
        for (auto& stream : streams) close_fd(stream.fd);
    };
    auto failed = [&](BoundedCapture::Failure failure, std::string error) {
        close_streams();
        capture.failure = failure;
        capture.failure_error = std::move(error);
        return std::move(capture);
    };

    const auto start = Clock::now();
    bool stop = false;
    bool killed = false;
    std::optional<int> status;
    Clock::time_point killed_at;
    std::optional<Clock::time_point> last_sweep;
    char buffer[kCaptureChunk];
    for (;;) {
        pollfd waits[3];
        nfds_t count = 0;
        int slots[2] = {-1, -1};
        for (int i = 0; i < 2; ++i) {
            if (streams[i].fd < 0) continue;
            slots[i] = static_cast<int>(count);
            waits[count++] = pollfd{streams[i].fd, POLLIN, 0};
        }
        const bool watch_exit = !status && child.pidfd() >= 0;
        const int exit_slot = watch_exit ? static_cast<int>(count) : -1;
        if (watch_exit) waits[count++] = pollfd{child.pidfd(), POLLIN, 0};
        const int wait_ms =
            capture_wait_ms(duration_cast<milliseconds>(Clock::now() - start), settings, killed,
                            !status && child.pidfd() < 0);

        const int ready = ::poll(waits, count, wait_ms);
        bool exit_news = !status && child.pidfd() < 0;
        if (ready < 0 && errno != EINTR) {
            // Nothing can be read any more; every stream still open fails alike.
            const int error = errno;
            for (auto& stream : streams) {
                if (stream.fd >= 0) stop = stream.fail_with(error) || stop;
            }
        } else if (ready > 0) {
            for (int i = 0; i < 2; ++i) {
                if (slots[i] >= 0 && waits[slots[i]].revents != 0)
                    stop = streams[i].read_once(keep, settings.limit, buffer) || stop;
            }
            exit_news = exit_news || (exit_slot >= 0 && waits[exit_slot].revents != 0);
        }

        if (!killed &&
            (stop || duration_cast<milliseconds>(Clock::now() - start) >= settings.timeout)) {
            const bool at_deadline = !stop;
            const auto held = settings.held_lock ? lock_held_by(child.pid(), *settings.held_lock)
                                                 : std::nullopt;
            child.kill_tree();
            auto waited = child.wait();
            if (held && waited) {
                // Reaped, so nothing of the child writes it any more; the same file still there
                // is the one it left.
                const auto now = identity_of(*settings.held_lock);
                if (now && now->device == held->device && now->inode == held->inode) {
                    ::unlink(settings.held_lock->c_str());
                }
            }
            if (!waited) {
                return failed(at_deadline ? BoundedCapture::Failure::stop_after_timeout
                                          : BoundedCapture::Failure::stop,
                              waited.error().message);
            }
            status = *waited;
            killed = true;
            capture.timed_out = at_deadline;
            killed_at = Clock::now();
        }
        if (!status && exit_news) {
            auto polled = child.try_wait();
            if (!polled) {
                child.kill_tree();
                (void)child.wait();
                return failed(BoundedCapture::Failure::inspect_status, polled.error().message);
            }
            status = *polled;
        }
        if (status && streams[0].fd < 0 && streams[1].fd < 0) break;
        if (killed) {
            // Whatever still holds a pipe after the kill is a straggler of the tree (forked while
            // it was being killed) or a process that left it; the first kind is caught here.
            const auto now = Clock::now();
            if (!last_sweep || now - *last_sweep >= kCapturePass) {
                child.kill_tree();
                last_sweep = Clock::now();
            }
            if (Clock::now() - killed_at >= settings.drain_after_kill) {
                close_streams();
                break;
            }
        }
    }
    capture.wait_status = *status;
    return capture;
}

std::optional<std::filesystem::path> find_program(std::string_view name) {
    if (name.empty() || name.find('/') != std::string_view::npos || contains_nul(name)) {
        return std::nullopt;
    }
    const char* path_value = std::getenv("PATH");
    if (path_value == nullptr) return std::nullopt;
    std::string_view rest(path_value);
    while (true) {
        const std::size_t colon = rest.find(':');
        std::string_view entry = rest.substr(0, colon);
        if (!entry.empty() && entry.front() == '/') {
            std::filesystem::path candidate = std::filesystem::path(entry) / name;
            struct stat info {};
            if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                ::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

Environment current_environment() {
    Environment environment;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view line(*entry);
        // A leading '=' belongs to the name, as the C library's own lookup treats it.
        const std::size_t equals = line.size() > 1 ? line.find('=', 1) : std::string_view::npos;
        if (equals == std::string_view::npos) continue;
        environment.emplace_back(std::string(line.substr(0, equals)),
                                 std::string(line.substr(equals + 1)));
    }
    return environment;
}

std::string absolute_path_entries(std::string_view path_value) {
    std::string cleaned;
    std::string_view rest = path_value;
    while (true) {
        const std::size_t colon = rest.find(':');
        std::string_view entry = rest.substr(0, colon);
        if (!entry.empty() && entry.front() == '/') {
            if (!cleaned.empty()) cleaned += ':';
            cleaned += entry;
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return cleaned;
}

Result<std::vector<ProcessEntry>> list_processes() {
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) return fail(os_error_text(errno));
    std::vector<ProcessEntry> entries;
    errno = 0;
    while (dirent* item = ::readdir(dir)) {
        const pid_t pid = pid_of_proc_name(item->d_name);
        if (pid == 0) continue;
        // A process that ended between the listing and the read is simply gone.
        if (auto entry = read_process_entry(pid)) entries.push_back(*entry);
        errno = 0;
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0) return fail(os_error_text(error));
    return entries;
}

Result<std::chrono::system_clock::time_point> process_start_time() {
    using std::chrono::nanoseconds;
    auto entry = read_process_entry(::getpid());
    if (!entry) return fail("could not read /proc/self/stat");
    const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
    if (ticks_per_second <= 0) return fail("the clock tick rate is unknown");
    // The boot instant on the wall clock, from two clocks read together (nanoseconds, unlike the
    // whole seconds of btime in /proc/stat).
    timespec wall{}, since_boot{};
    if (::clock_gettime(CLOCK_REALTIME, &wall) != 0 ||
        ::clock_gettime(CLOCK_BOOTTIME, &since_boot) != 0) {
        return fail(os_error_text(errno));
    }
    auto span = [](const timespec& t) {
        return std::chrono::seconds(t.tv_sec) + nanoseconds(t.tv_nsec);
    };
    const auto ticks = static_cast<std::int64_t>(entry->start_time);
    const std::int64_t rate = ticks_per_second;
    constexpr std::int64_t billion = 1'000'000'000;
    const nanoseconds after_boot((ticks / rate) * billion + (ticks % rate) * billion / rate);
    const nanoseconds started = span(wall) - span(since_boot) + after_boot;
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(started));
}

std::vector<pid_t> descendant_pids(pid_t root) {
    std::vector<pid_t> pids;
    auto all = list_processes();
    if (!all) return pids;
    for (const auto& entry : tree_members(*all, TreeScope{root, false, false})) {
        pids.push_back(entry.pid);
    }
    return pids;
}

Result<std::vector<pid_t>> read_descendant_pids(pid_t root) {
    auto all = list_processes();
    if (!all) return tl::unexpected(all.error());
    std::vector<pid_t> pids;
    for (const auto& entry : tree_members(*all, TreeScope{root, false, false})) {
        pids.push_back(entry.pid);
    }
    return pids;
}

void kill_descendants(pid_t root) {
    kill_tree_members(TreeScope{root, false, false});
}

namespace {

// Deeper parent chains than this are not followed (no real tree comes near it).
constexpr int kAncestryDepthLimit = 1024;

bool descends_from(const ProcessEntry& entry, pid_t root) {
    pid_t parent = entry.ppid;
    for (int depth = 0; depth < kAncestryDepthLimit && parent > 1; ++depth) {
        if (parent == root) return true;
        auto up = read_process_entry(parent);
        if (!up) return false;
        parent = up->ppid;
    }
    return false;
}

}  // namespace

int kill_own_descendants_once() {
    const pid_t self = ::getpid();
    const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0) return 0;
    int signalled = 0;
    alignas(dirent64) char names[8192];
    for (;;) {
        const ssize_t got = ::getdents64(proc, names, sizeof names);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        for (ssize_t at = 0; at < got;) {
            const auto* item = reinterpret_cast<const dirent64*>(names + at);
            at += item->d_reclen;
            const pid_t pid = pid_of_proc_name(item->d_name);
            if (pid <= 1 || pid == self) continue;
            auto entry = read_process_entry(pid);
            if (!entry || entry->state == 'Z' || !descends_from(*entry, self)) continue;
            // As in kill_tree_members: the pidfd pins the process, the start time proves it is
            // still the one that was read.
            const int fd = static_cast<int>(::pidfd_open(pid, 0));
            if (fd < 0) continue;
            auto again = read_process_entry(pid);
            if (again && again->start_time == entry->start_time &&
                ::pidfd_send_signal(fd, SIGKILL, nullptr, 0) == 0) {
                ++signalled;
            }
            ::close(fd);
        }
    }
    ::close(proc);
    return signalled;
}

}  // namespace vantorel::platform
