#include "git/managed_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <tuple>

#include "base/text.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"

// This C library's header lacks the C++ linkage wrapper.
extern "C" {
#include <sys/pidfd.h>
}

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using platform::close_fd;
using platform::contains_nul;
using platform::os_error_text;

constexpr std::size_t kDrainPerCall = 65536;
constexpr std::size_t kDrainChunk = 8192;

// The supervisor's reports: one fixed-size record per write, so each arrives whole.
enum ReportKind : std::int32_t {
    kStarted = 'S',      // value: the program's process id
    kGroupFailed = 'J',  // value: errno of setsid/prctl
    kStartFailed = 'E',  // value: errno of fork, chdir or execve
    kExited = 'X',       // value: the program's wait status
    kStopped = 'T',      // value: the stop signal we received, before the program's end
};
struct Report {
    std::int32_t kind;
    std::int32_t value;
};

// Descriptor numbers inside the supervisor: 0-2 are the program's, 3 reports to us, 4 is the
// read end of the lifeline, whose only write end the application holds: it ends when the job is
// dropped or when the application dies in any way, and then the supervisor ends the tree.
constexpr int kReportFd = 3;
constexpr int kLifelineFd = 4;
// While the supervisor ends the tree it sweeps again at this pace until no child is left.
constexpr int kEndingSweepMs = 20;

// --- the forked side: async-signal-safe calls only from here to the end of run_supervisor ---

void write_report(std::int32_t kind, std::int32_t value) {
    const Report report{kind, value};
    while (::write(kReportFd, &report, sizeof report) < 0 && errno == EINTR) {
    }
}

void reset_signals(bool ignore_pipe) {
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal == SIGKILL || signal == SIGSTOP) continue;
        action.sa_handler = (ignore_pipe && signal == SIGPIPE) ? SIG_IGN : SIG_DFL;
        ::sigaction(signal, &action, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

struct SupervisorPlan {
    const char* program;
    char* const* argv;
    char* const* envp;
    const char* working_dir;  // null: stay where we are
    int input_fd;
    int out_fd;
    int err_fd;
    int report_fd;
    int lifeline_fd;  // above kLifelineFd (the parent saw to it)
    pid_t parent;
};

// Reads the signals that arrived. The application never signals us but with SIGKILL, so a stop
// signal comes from outside: a service manager's stop or a logout signals every process of the
// session, ours too, parents first. It is reported once, at once, and before the program's end
// whenever it reached us before that end: the caller then knows the stop as the cause of the end
// even when the program died of the same signal before we woke.
void read_signals(int signal_events, bool& ending) {
    signalfd_siginfo news[8];
    ssize_t got = 0;
    while ((got = ::read(signal_events, news, sizeof news)) > 0) {
        for (ssize_t i = 0; i < got / static_cast<ssize_t>(sizeof news[0]); ++i) {
            if (news[i].ssi_signo == SIGCHLD) continue;
            if (!ending) write_report(kStopped, static_cast<std::int32_t>(news[i].ssi_signo));
            ending = true;
        }
    }
}

// Reaps every child that has ended, reporting the program's own end; leaves the supervisor once
// it has no child at all, that is once no process of the group is left.
void reap_ended_children(pid_t program, int signal_events, bool& ending) {
    for (;;) {
        int status = 0;
        const pid_t reaped = ::waitpid(-1, &status, WNOHANG | __WALL);
        if (reaped == program) {
            read_signals(signal_events, ending);
            write_report(kExited, status);
        }
        if (reaped > 0) continue;
        if (reaped == 0) return;
        if (errno != EINTR) ::_exit(0);
    }
}

[[noreturn]] void run_supervisor(const SupervisorPlan& plan) {
    reset_signals(true);
    // No death signal: a signal would be the application's thread's, and SIGKILL would leave the
    // program's own children running. The lifeline tells us of the application's end instead.
    if (::setsid() < 0 || ::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        const int error = errno;
        if (plan.report_fd != kReportFd) ::dup2(plan.report_fd, kReportFd);
        write_report(kGroupFailed, error);
        ::_exit(1);
    }
    // The application has already gone: nothing is started for it.
    if (::getppid() != plan.parent) ::_exit(1);

    // Every source descriptor is above 2 and the lifeline above 4 (the parent saw to it), so
    // these copies cannot clobber one another.
    ::dup2(plan.input_fd, 0);
    ::dup2(plan.out_fd, 1);
    ::dup2(plan.err_fd, 2);
    if (plan.report_fd != kReportFd) ::dup2(plan.report_fd, kReportFd);
    ::dup2(plan.lifeline_fd, kLifelineFd);
    // We never exec, so nothing of the application may stay open here: another run's pipe end
    // would keep that run from ever seeing its end of output, and our copy of the lifeline's
    // write end would keep the lifeline from ever ending.
    ::close_range(kLifelineFd + 1, ~0U, 0);

    // The children's ends arrive as a descriptor, so that one poll waits for them and the
    // lifeline alike; so does a request to stop (we have no terminal, so it comes from a kill or
    // a session's end), which ends the tree as the lifeline's end does rather than leave it
    // behind. The program gets an empty mask back before it runs.
    sigset_t watched;
    sigemptyset(&watched);
    for (int signal : {SIGCHLD, SIGTERM, SIGHUP, SIGINT}) sigaddset(&watched, signal);
    ::sigprocmask(SIG_BLOCK, &watched, nullptr);
    const int signal_events = ::signalfd(-1, &watched, SFD_NONBLOCK | SFD_CLOEXEC);
    if (signal_events < 0) {
        write_report(kStartFailed, errno);
        ::_exit(1);
    }

    int exec_pipe[2];
    if (::pipe2(exec_pipe, O_CLOEXEC) != 0) {
        write_report(kStartFailed, errno);
        ::_exit(1);
    }
    const pid_t program = ::fork();
    if (program < 0) {
        write_report(kStartFailed, errno);
        ::_exit(1);
    }
    if (program == 0) {
        ::close(kReportFd);
        ::close(kLifelineFd);
        ::close(exec_pipe[0]);
        // Should the supervisor vanish, the program goes with it rather than run unmanaged.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        reset_signals(false);
        int error = 0;
        if (plan.working_dir != nullptr && ::chdir(plan.working_dir) != 0) {
            error = errno;
        } else {
            ::execve(plan.program, plan.argv, plan.envp);
            error = errno;
        }
        while (::write(exec_pipe[1], &error, sizeof error) < 0 && errno == EINTR) {
        }
        ::_exit(127);
    }
    ::close(exec_pipe[1]);
    // The program holds the pipes now; our copies would keep them from ever ending.
    ::close(0);
    ::close(1);
    ::close(2);
    int exec_error = 0;
    ssize_t got = 0;
    do {
        got = ::read(exec_pipe[0], &exec_error, sizeof exec_error);
    } while (got < 0 && errno == EINTR);
    ::close(exec_pipe[0]);
    if (got == static_cast<ssize_t>(sizeof exec_error)) {
        write_report(kStartFailed, exec_error);
        int ignored = 0;
        while (::waitpid(program, &ignored, 0) < 0 && errno == EINTR) {
        }
        ::_exit(1);
    }
    write_report(kStarted, program);

    // Reap the program and every orphan adopted from its tree; leave once no child is left. Once
    // the lifeline has ended (or we were asked to stop), kill every descendant first, sweep after
    // sweep, as a cancel does.
    bool ending = false;
    for (;;) {
        reap_ended_children(program, signal_events, ending);
        if (ending) platform::kill_own_descendants_once();
        pollfd waits[2] = {{signal_events, POLLIN, 0}, {kLifelineFd, POLLIN, 0}};
        const int ready = ::poll(waits, ending ? 1 : 2, ending ? kEndingSweepMs : -1);
        // Nobody writes to the lifeline: any news on it is its end.
        if (ready > 0 && !ending && waits[1].revents != 0) ending = true;
        read_signals(signal_events, ending);
    }
}

// --- back in the application ---

// Moves a descriptor to `lowest` or above so that the supervisor's dup2 onto the numbers below
// cannot overwrite a source.
int at_or_above(int& fd, int lowest) {
    if (fd >= lowest) return 0;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, lowest);
    if (moved < 0) return errno;
    ::close(fd);
    fd = moved;
    return 0;
}

Result<Report> read_report_blocking(int fd) {
    Report report{};
    for (;;) {
        const ssize_t got = ::read(fd, &report, sizeof report);
        if (got == static_cast<ssize_t>(sizeof report)) return report;
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(os_error_text(errno));
        // The supervisor died before it could say anything.
        return fail(os_error_text(ECHILD));
    }
}

void reap(pid_t pid) {
    int ignored = 0;
    while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

ManagedOutputPipe::ManagedOutputPipe(ManagedOutputPipe&& other) noexcept
    : ended(other.ended), fd_(std::exchange(other.fd_, -1)) {}

ManagedOutputPipe& ManagedOutputPipe::operator=(ManagedOutputPipe&& other) noexcept {
    if (this != &other) {
        close_fd(fd_);
        fd_ = std::exchange(other.fd_, -1);
        ended = other.ended;
    }
    return *this;
}

ManagedOutputPipe::~ManagedOutputPipe() {
    close_fd(fd_);
}

ManagedJob::ManagedJob(pid_t supervisor, int supervisor_pidfd, int lifeline_fd, pid_t process_id)
    : supervisor_(supervisor),
      supervisor_pidfd_(supervisor_pidfd),
      lifeline_fd_(lifeline_fd),
      process_id_(process_id) {}

ManagedJob::~ManagedJob() {
    {
        // Until it is reaped the supervisor's id cannot name another process.
        std::lock_guard<std::mutex> lock(reap_mutex_);
        if (!reaped_) {
            // Descendants first: while the supervisor lives, every orphan of the tree hangs below
            // it.
            platform::kill_descendants(supervisor_);
            if (supervisor_pidfd_ >= 0) {
                ::pidfd_send_signal(supervisor_pidfd_, SIGKILL, nullptr, 0);
            } else {
                ::kill(supervisor_, SIGKILL);
            }
            reap(supervisor_);
            reaped_ = true;
        }
    }
    close_fd(supervisor_pidfd_);
    close_fd(lifeline_fd_);
}

void ManagedJob::terminate() {
    terminated.store(true);
    std::lock_guard<std::mutex> lock(reap_mutex_);
    // A reaped supervisor left only once nothing of the group was left.
    if (!reaped_) platform::kill_descendants(supervisor_);
}

Result<bool> ManagedJob::group_empty() {
    std::lock_guard<std::mutex> lock(reap_mutex_);
    if (reaped_) return true;
    int status = 0;
    pid_t result = 0;
    do {
        result = ::waitpid(supervisor_, &status, WNOHANG);
    } while (result < 0 && errno == EINTR);
    if (result == supervisor_) {
        reaped_ = true;
        return true;
    }
    auto left = platform::read_descendant_pids(supervisor_);
    if (!left)
        return fail("Could not inspect the managed-agent job object: " + left.error().message);
    return left->empty();
}

ManagedProcess::ManagedProcess(ManagedProcess&& other) noexcept
    : exited(other.exited),
      exit_status(other.exit_status),
      stop_signal(other.stop_signal),
      out(std::move(other.out)),
      err(std::move(other.err)),
      job(std::move(other.job)),
      status_fd_(std::exchange(other.status_fd_, -1)) {}

ManagedProcess& ManagedProcess::operator=(ManagedProcess&& other) noexcept {
    if (this != &other) {
        close_fd(status_fd_);
        exited = other.exited;
        exit_status = other.exit_status;
        stop_signal = other.stop_signal;
        out = std::move(other.out);
        err = std::move(other.err);
        job = std::move(other.job);
        status_fd_ = std::exchange(other.status_fd_, -1);
    }
    return *this;
}

ManagedProcess::~ManagedProcess() {
    close_fd(status_fd_);
}

Result<ManagedProcess> spawn_managed_process(
    const fs::path& executable, const std::vector<std::string>& arguments,
    const fs::path& working_directory,
    const std::vector<std::pair<std::string, std::string>>& environment, int input_fd) {
    // Every check comes before anything is created, so a refused start leaves nothing behind.
    if (contains_nul(executable.native())) {
        return fail("The managed agent executable cannot contain NUL characters");
    }
    for (const auto& argument : arguments) {
        if (contains_nul(argument))
            return fail("Managed agent arguments cannot contain NUL characters");
    }
    if (contains_nul(working_directory.native())) {
        return fail("The managed agent working directory cannot contain NUL characters");
    }
    for (const auto& [name, value] : environment) {
        if (contains_nul(name) || contains_nul(value)) {
            return fail("Managed agent environment cannot contain NUL characters");
        }
    }

    // Everything the forked side reads is built now: after the fork it may not allocate.
    const std::string program = executable.native();
    const std::string directory = working_directory.native();
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    auto sorted = environment;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return environment_name_less(a.first, b.first);
    });
    std::vector<std::string> lines;
    lines.reserve(sorted.size());
    for (const auto& [name, value] : sorted) lines.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& line : lines) envp.push_back(line.data());
    envp.push_back(nullptr);

    int input = ::fcntl(input_fd, F_DUPFD_CLOEXEC, 3);
    if (input < 0) return fail("Could not prepare managed agent input: " + os_error_text(errno));

    int out_ends[2] = {-1, -1};
    int err_ends[2] = {-1, -1};
    int report_ends[2] = {-1, -1};
    int lifeline_ends[2] = {-1, -1};
    auto close_all = [&] {
        close_fd(input);
        for (int* ends : {out_ends, err_ends, report_ends, lifeline_ends}) {
            close_fd(ends[0]);
            close_fd(ends[1]);
        }
    };
    for (int* ends : {out_ends, err_ends}) {
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            const int error = errno;
            close_all();
            return fail("Could not create a managed agent output pipe: " + os_error_text(error));
        }
        const int flags = ::fcntl(ends[0], F_GETFL);
        int error = 0;
        if (flags < 0 || ::fcntl(ends[0], F_SETFL, flags | O_NONBLOCK) != 0) error = errno;
        if (error == 0) error = at_or_above(ends[1], 3);
        if (error != 0) {
            close_all();
            return fail("Could not secure a managed agent output pipe: " + os_error_text(error));
        }
    }
    // The supervisor's ends: the report's write end and the lifeline's read end.
    for (auto [ends, kept, lowest] : {std::tuple{report_ends, 1, 3},
                                      std::tuple{lifeline_ends, 0, kLifelineFd + 1}}) {
        int error = ::pipe2(ends, O_CLOEXEC) != 0 ? errno : 0;
        if (error == 0) error = at_or_above(ends[kept], lowest);
        if (error != 0) {
            close_all();
            return fail("Could not create the managed-agent job object: " + os_error_text(error));
        }
    }

    const SupervisorPlan plan{program.c_str(),
                              argv.data(),
                              envp.data(),
                              directory.empty() ? nullptr : directory.c_str(),
                              input,
                              out_ends[1],
                              err_ends[1],
                              report_ends[1],
                              lifeline_ends[0],
                              ::getpid()};

    // No signal handler of ours may run in the forked child before it resets them.
    sigset_t all;
    sigset_t previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t supervisor = ::fork();
    if (supervisor == 0) run_supervisor(plan);
    const int fork_error = errno;
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    close_fd(input);
    close_fd(out_ends[1]);
    close_fd(err_ends[1]);
    close_fd(report_ends[1]);
    close_fd(lifeline_ends[0]);
    if (supervisor < 0) {
        close_all();
        return fail("Could not create the managed-agent job object: " + os_error_text(fork_error));
    }

    const int pidfd = static_cast<int>(::pidfd_open(supervisor, 0));
    auto report = read_report_blocking(report_ends[0]);
    if (!report || report->kind != kStarted) {
        if (pidfd >= 0) ::close(pidfd);
        reap(supervisor);
        close_all();
        if (!report) {
            return fail("Could not start the managed coding agent inside its job object: " +
                        report.error().message);
        }
        if (report->kind == kGroupFailed) {
            return fail("Could not secure the managed-agent job object: " +
                        os_error_text(report->value));
        }
        return fail("Could not start the managed coding agent inside its job object: " +
                    os_error_text(report->value));
    }
    const int flags = ::fcntl(report_ends[0], F_GETFL);
    if (flags >= 0) ::fcntl(report_ends[0], F_SETFL, flags | O_NONBLOCK);

    ManagedProcess process;
    process.job = std::make_shared<ManagedJob>(supervisor, pidfd, std::exchange(lifeline_ends[1], -1),
                                               static_cast<pid_t>(report->value));
    process.out = ManagedOutputPipe(std::exchange(out_ends[0], -1));
    process.err = ManagedOutputPipe(std::exchange(err_ends[0], -1));
    process.status_fd_ = std::exchange(report_ends[0], -1);
    return process;
}

Result<PipeRead> read_pipe_nonblocking(ManagedOutputPipe& pipe, char* destination,
                                       std::size_t max_length) {
    for (;;) {
        const ssize_t got = ::read(pipe.fd(), destination, max_length);
        if (got > 0) return PipeRead{PipeRead::Kind::data, static_cast<std::size_t>(got)};
        if (got == 0) return PipeRead{PipeRead::Kind::end, 0};
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return PipeRead{PipeRead::Kind::nothing_now, 0};
        return fail(os_error_text(errno));
    }
}

Result<bool> drain_managed_output(ManagedOutputPipe& pipe, std::string& buffer, std::size_t cap) {
    if (pipe.ended) return false;
    char scratch[kDrainChunk];
    std::size_t read_now = 0;
    bool dropped = false;
    while (read_now < kDrainPerCall) {
        auto read =
            read_pipe_nonblocking(pipe, scratch, std::min(kDrainChunk, kDrainPerCall - read_now));
        if (!read) {
            pipe.ended = true;
            return tl::unexpected(read.error());
        }
        if (read->kind == PipeRead::Kind::nothing_now) break;
        if (read->kind == PipeRead::Kind::end) {
            pipe.ended = true;
            break;
        }
        const std::size_t room = buffer.size() < cap ? cap - buffer.size() : 0;
        const std::size_t kept = std::min(room, read->size);
        buffer.append(scratch, kept);
        if (kept < read->size) dropped = true;
        read_now += read->size;
    }
    return dropped;
}

Result<std::optional<int>> wait_managed_process(ManagedProcess& process) {
    if (process.exited) return process.exit_status;
    Report report{};
    for (;;) {
        const ssize_t got = ::read(process.status_fd_, &report, sizeof report);
        if (got == static_cast<ssize_t>(sizeof report) && report.kind == kStopped) {
            process.stop_signal = report.value;
            continue;
        }
        if (got == static_cast<ssize_t>(sizeof report)) break;
        if (got < 0 && errno == EINTR) continue;
        if (got < 0 && errno == EAGAIN) return std::optional<int>();
        if (got < 0)
            return fail("Could not inspect the managed coding agent: " + os_error_text(errno));
        // The supervisor left without a word about the program (it was killed from outside).
        return fail("Could not read the managed coding agent exit status: " +
                    os_error_text(ECHILD));
    }
    if (report.kind != kExited) {
        return fail("The managed coding agent returned an unexpected wait result (" +
                    std::to_string(report.kind) + ")");
    }
    process.exited = true;
    process.exit_status = report.value;
    return process.exit_status;
}

Result<bool> query_managed_job(ManagedJob& job) {
    return job.group_empty();
}

std::shared_ptr<ManagedJob> managed_job_in_slot(ManagedJobSlot& slot) {
    std::lock_guard lock(slot.mutex);
    return slot.job;
}

void clear_managed_job_slot(ManagedJobSlot& slot, const std::shared_ptr<ManagedJob>& job) {
    std::lock_guard lock(slot.mutex);
    if (slot.job == job) slot.job.reset();
}

}  // namespace vantorel
