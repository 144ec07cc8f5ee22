// Starting programs. A program is always started by absolute path in the way posix_spawn starts
// one: in this process's memory until it executes (posix_spawn itself, or, for a child that is to
// die with its starting thread, the one thing posix_spawn cannot ask for, clone with CLONE_VM and
// CLONE_VFORK on a stack of its own; never fork, which copies the page tables of the whole core
// and stalls its other threads while it does). The child runs in a new session (so it can never
// prompt on a terminal and forms its own process group), with every signal at its default (but
// for the C library's two internal ones, which posix_spawn leaves ignored) and none blocked, with
// only descriptors 0-2 inherited, and with the complete environment the caller gives. Pipes to
// the caller are non-blocking and close-on-exec. Nothing here goes through a shell.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "platform/group_watch.hpp"

namespace vantorel::platform {

// Closes a descriptor that may already be closed (-1) and marks it closed.
void close_fd(int& fd);
// SIGCHLD back to its default, once at start-up. A parent that ignores it (a launcher may)
// passes that through execve; the kernel then reaps our children itself, and every wait for one
// fails with ECHILD.
void restore_default_child_signal();
// Whether a text handed to the system as a C string would be cut short.
bool contains_nul(std::string_view text);

using Environment = std::vector<std::pair<std::string, std::string>>;

struct SpawnRequest {
    enum class Stream { inherit, null, pipe };

    std::filesystem::path program;  // absolute; never searched
    std::vector<std::string> args;  // argv[1..]; argv[0] is the program path
    std::filesystem::path working_dir;
    Environment environment;        // the child's whole environment
    Stream in = Stream::null;
    Stream out = Stream::pipe;
    Stream err = Stream::pipe;
    int stdin_fd = -1;              // when >= 0, the child's standard input (the caller keeps it)
    int stdout_fd = -1;             // when >= 0, the child's standard output (the caller keeps it)
    // The child is SIGKILLed by the kernel when the thread that started it ends, and so when this
    // process dies in any way (killed, crashed): for a child that must never outlive its owner,
    // which waits for it on that same thread. Started by clone then, since posix_spawn cannot ask
    // for a death signal; everything else is as above. Its process group (what the child starts
    // in turn) is registered with the group watch until the child is reaped, so it ends with this
    // process too, and with a quit.
    bool end_with_spawning_thread = false;
};

// A started child. Owns its pidfd and pipe ends; dropping a child that still runs kills its tree
// and reaps it, so no process or zombie outlives its owner.
class ChildProcess {
public:
    ChildProcess() = default;
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    pid_t pid() const { return pid_; }
    int pidfd() const { return pidfd_; }
    // The read ends of piped standard output and error (-1 when not piped); the caller may take
    // ownership with release_stdout()/release_stderr().
    int stdout_fd() const { return stdout_fd_; }
    int stderr_fd() const { return stderr_fd_; }
    int release_stdout();
    int release_stderr();

    // The wait status once the child has exited (reaped), none while it runs. Never blocks.
    Result<std::optional<int>> try_wait();
    // Blocks until the child has exited; returns its wait status.
    Result<int> wait();
    // SIGKILL to the child's process group and to every descendant found through /proc,
    // including those that left the group or session. Never fails; does not reap.
    void kill_tree();
    // Gives the child up without killing it (it stays unreaped until this process ends); for a
    // program meant to outlive us whose waiter could not be started.
    void abandon();
    // Whether a quit killed the child's group (GroupEnding).
    bool ended_by_quit() const { return group_.ended_by_quit(); }

private:
    friend Result<ChildProcess> spawn_process(const SpawnRequest& request);
    friend struct ClonedStart;

    // try_wait (not blocking) or wait (blocking).
    Result<std::optional<int>> collect(bool block);

    pid_t pid_ = -1;
    int pidfd_ = -1;
    int stdout_fd_ = -1;
    int stderr_fd_ = -1;
    std::optional<int> status_;
    WatchedGroup group_;
};

// The error is the system's text; a program that does not exist reads "program not found".
Result<ChildProcess> spawn_process(const SpawnRequest& request);

// A bounded capture of a child's piped standard output and error, by the calling thread alone: one
// poll over both pipes, the child's pidfd and the time-out drains both pipes to their end, keeping
// at most limit + 1 bytes of each (a stream is not read past that). The child's whole tree is
// killed as soon as a stream passes the limit or fails, or when the time-out passes; after a
// normal exit the limit and the time-out still hold while the pipes drain. The capture takes the
// child's pipe ends and has closed them when it returns. Callers word the outcome.
struct BoundedCaptureSettings {
    std::uint64_t limit = 0;  // bytes allowed per stream
    std::chrono::milliseconds timeout{0};
    // After a kill, how long a process that escaped it may hold a pipe before the capture stops
    // waiting for the end of output (what was read until then is kept).
    std::chrono::milliseconds drain_after_kill{5000};
    // A lock file that the child creates and holds open while it works (Git's index.lock). A
    // child killed here cannot remove it; the capture does, when the child held that very file
    // open as it was killed. A lock of the same name that another process made stays.
    std::optional<std::filesystem::path> held_lock;
};

struct CapturedStream {
    std::string data;                  // at most limit + 1 bytes
    std::optional<std::string> error;  // a failed read: the system's text
    bool faulted = false;              // the bytes read could not be kept
};

struct BoundedCapture {
    // A step that failed and ended the capture at once: waiting for the child after the kill
    // (raised by a stream, or at the time-out), or asking whether it has exited (the tree is
    // then killed and reaped). The streams are not to be looked at then.
    enum class Failure { none, stop, stop_after_timeout, inspect_status };
    Failure failure = Failure::none;
    std::string failure_error;  // the system's text
    CapturedStream out;
    CapturedStream err;
    bool timed_out = false;  // the tree was killed at the time-out
    int wait_status = 0;     // the child's, when no step failed
};

BoundedCapture capture_bounded(ChildProcess& child, const BoundedCaptureSettings& settings);

// The first absolute PATH entry holding an executable regular file of that name.
std::optional<std::filesystem::path> find_program(std::string_view name);
// The process's environment, in the system's order.
Environment current_environment();
// A PATH value without empty or relative entries (the working folder is untrusted).
std::string absolute_path_entries(std::string_view path_value);

// Every living process whose parent chain reaches `root` (not `root` itself, no zombies), read
// from /proc. A /proc that cannot be read gives an empty list; read_descendant_pids reports it.
std::vector<pid_t> descendant_pids(pid_t root);
Result<std::vector<pid_t>> read_descendant_pids(pid_t root);

// One line of /proc/<pid>/stat: enough to follow parent chains and to tell a reused id apart.
struct ProcessEntry {
    pid_t pid = 0;
    pid_t ppid = 0;
    pid_t pgrp = 0;
    pid_t session = 0;
    char state = '?';                 // 'Z' for a zombie
    unsigned long long start_time = 0;  // clock ticks after boot
};
Result<std::vector<ProcessEntry>> list_processes();

// When this process started, on the wall clock. Never later than the real start: the kernel
// counts it in whole clock ticks after boot, so a file changed after the start is never older.
Result<std::chrono::system_clock::time_point> process_start_time();

// SIGKILL to every living descendant of `root` (not `root` itself), in rounds until none is left
// (bounded). Meant for a root that adopts orphans (a child subreaper), so nothing escapes it.
void kill_descendants(pid_t root);

// One sweep of /proc that SIGKILLs every living descendant of the calling process; returns how
// many were signalled. It makes system calls only (no allocation, no lock), so the forked child
// of a multi-threaded process may call it. Meant for a child subreaper, which calls it until it
// has no child left: what the sweep missed (a process forked meanwhile, an orphan being
// re-parented) is its child by the next one.
int kill_own_descendants_once();

}  // namespace vantorel::platform
