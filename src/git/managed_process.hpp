// Managed process groups: a program started so that it and every process it starts form one
// group that is ended together, for the project command runner and the app icon job runner.
//
// Calling sequence: spawn_managed_process starts the program; the caller then polls in a loop of
// its own with drain_managed_output (each pipe), wait_managed_process (the program's own exit) and
// query_managed_job (whether any process of the group is left). None of them blocks. Any thread
// holding the shared ManagedJob may end the group with terminate(); dropping the last reference
// to the ManagedJob ends it too, so a group never outlives its owners.
//
// How the group holds together on Linux: each managed program runs under a small supervisor
// process of its own, forked for it, which sits in a new session, is a child subreaper (so every
// orphan of the tree, even one that called setsid and lost its parent, is re-parented to it and
// stays findable through /proc), and reports the program's wait status through a pipe. Ending the
// group kills every descendant of the supervisor; the supervisor then leaves by itself. The
// supervisor also holds the read end of a lifeline whose only write end the ManagedJob holds: when
// the application dies in any way (killed, out of memory, crashed), the lifeline ends and the
// supervisor kills every descendant itself before it leaves, so nothing of the tree runs on
// unmanaged. A stop signal the supervisor receives (it sits in a session of its own, so only a
// kill from outside sends one: a service manager's stop or a logout signals every process of the
// session) ends the tree the same way, and the supervisor reports it before the program's end, so
// the caller can tell a run stopped with the session from a program that failed by itself, even
// when the program died of the same signal first. The program gets exactly descriptors 0-2, its
// arguments as a list (never a command line) and exactly the environment given, sorted by name.
//
// Failures are one sentence each; the cause is the system's error text.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace vantorel {

// The read end of one output pipe (non-blocking, never inherited) and whether it has ended; an
// ended pipe is not read again.
class ManagedOutputPipe {
public:
    ManagedOutputPipe() = default;
    explicit ManagedOutputPipe(int fd) : fd_(fd) {}
    ManagedOutputPipe(ManagedOutputPipe&& other) noexcept;
    ManagedOutputPipe& operator=(ManagedOutputPipe&& other) noexcept;
    ManagedOutputPipe(const ManagedOutputPipe&) = delete;
    ManagedOutputPipe& operator=(const ManagedOutputPipe&) = delete;
    ~ManagedOutputPipe();

    int fd() const { return fd_; }
    bool ended = false;

private:
    int fd_ = -1;
};

// The group: shared between the ManagedProcess and whoever may end it from another thread.
class ManagedJob {
public:
    // `lifeline_fd` is the write end of the supervisor's lifeline; the job owns it.
    ManagedJob(pid_t supervisor, int supervisor_pidfd, int lifeline_fd, pid_t process_id);
    // Kill on close: ends every process still in the group and reaps the supervisor.
    ~ManagedJob();
    ManagedJob(const ManagedJob&) = delete;
    ManagedJob& operator=(const ManagedJob&) = delete;

    pid_t process_id() const { return process_id_; }
    pid_t supervisor_id() const { return supervisor_; }

    // Sets `terminated`, then SIGKILLs every process of the group. Never fails.
    void terminate();

    // Set by a caller just before it ends the group.
    std::atomic<bool> terminated{false};

private:
    friend Result<bool> query_managed_job(ManagedJob& job);
    // True once the supervisor has left (it leaves only when no process of the group is left) or
    // when it has no living descendant.
    Result<bool> group_empty();

    pid_t supervisor_;
    int supervisor_pidfd_;
    int lifeline_fd_;
    pid_t process_id_;
    std::mutex reap_mutex_;
    bool reaped_ = false;
};

// Where a run keeps the group of the process it started, so another thread can end it: a project
// command run and an app icon job each hold one. The mutex is held only to swap the reference.
struct ManagedJobSlot {
    std::mutex mutex;
    std::shared_ptr<ManagedJob> job;
};
// A new reference to the group the slot holds, if any.
std::shared_ptr<ManagedJob> managed_job_in_slot(ManagedJobSlot& slot);
// Empties the slot only while it still holds this very group.
void clear_managed_job_slot(ManagedJobSlot& slot, const std::shared_ptr<ManagedJob>& job);

class ManagedProcess {
public:
    ManagedProcess() = default;
    ManagedProcess(ManagedProcess&& other) noexcept;
    ManagedProcess& operator=(ManagedProcess&& other) noexcept;
    ManagedProcess(const ManagedProcess&) = delete;
    ManagedProcess& operator=(const ManagedProcess&) = delete;
    ~ManagedProcess();

    bool exited = false;
    int exit_status = 0;  // the wait status once exited (a terminated group: killed by SIGKILL)
    // The stop signal the supervisor received from outside, 0 for none; once reported, it is
    // known before the program's end is.
    int stop_signal = 0;
    ManagedOutputPipe out;
    ManagedOutputPipe err;
    std::shared_ptr<ManagedJob> job;

private:
    friend Result<ManagedProcess> spawn_managed_process(
        const std::filesystem::path&, const std::vector<std::string>&, const std::filesystem::path&,
        const std::vector<std::pair<std::string, std::string>>&, int);
    friend Result<std::optional<int>> wait_managed_process(ManagedProcess& process);

    int status_fd_ = -1;  // the supervisor's reports
};

// `executable` is the program's absolute path (never searched); `environment` is the child's whole
// environment; `input_fd` becomes its standard input (the caller keeps and closes its own).
Result<ManagedProcess> spawn_managed_process(
    const std::filesystem::path& executable, const std::vector<std::string>& arguments,
    const std::filesystem::path& working_directory,
    const std::vector<std::pair<std::string, std::string>>& environment, int input_fd);

// Reads what is available without waiting, at most 65,536 bytes per call in chunks of 8,192;
// bytes beyond `cap` in `buffer` are read and dropped. True when bytes were dropped in this call.
Result<bool> drain_managed_output(ManagedOutputPipe& pipe, std::string& buffer, std::size_t cap);

// The program's wait status once it has ended (remembered), none while it runs. Never waits.
Result<std::optional<int>> wait_managed_process(ManagedProcess& process);

// True when no process of the group is left.
Result<bool> query_managed_job(ManagedJob& job);

struct PipeRead {
    enum class Kind { data, nothing_now, end };
    Kind kind = Kind::nothing_now;
    std::size_t size = 0;
};
// One non-blocking read of at most `max_length` bytes; the error is the system's text.
Result<PipeRead> read_pipe_nonblocking(ManagedOutputPipe& pipe, char* destination,
                                       std::size_t max_length);

}  // namespace vantorel
