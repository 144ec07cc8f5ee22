// Probes of processes that test scripts start: the ids a script recorded, and whether one still
// runs.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace vantorel::testing {

// The processes a test script recorded, one id a line.
std::vector<pid_t> recorded_pids(const std::filesystem::path& file);
// Gone, or a zombie waiting for a parent that is not us: either way it runs no more.
bool process_ended(pid_t pid);

// A process as a test saw it running: its id and its start time, so that an id the system has
// given to another process since does not pass for the same process still running.
struct SeenProcess {
    pid_t pid = 0;
    unsigned long long start_time = 0;  // clock ticks after boot
};
// Each of `pids` as it runs now; an id that runs no more is left out.
std::vector<SeenProcess> running_processes(const std::vector<pid_t>& pids);
// Gone, a zombie, or its id now names another process.
bool process_ended(const SeenProcess& process);
// Polls until every one has ended (at most `bound`, a safety net that keeps a fault from hanging
// the suite, not a time the test measures); true when all did. The survivors are then SIGKILLed,
// so a failing test leaves nothing running.
bool all_end_eventually(const std::vector<SeenProcess>& processes,
                        std::chrono::seconds bound = std::chrono::seconds(30));

// A running process's arguments joined by single spaces; empty once it has gone.
std::string command_line(pid_t pid);
// Every process below `root` as it runs once one whose command line holds `part` has been seen
// there and is still there a moment later (a step that lasts, not a quick one before it); empty
// when none came within a minute, a safety net.
std::vector<SeenProcess> tree_once_running(pid_t root, const std::string& part);

// From now on, one system call of the calling thread (and of what it starts later) gets the
// seccomp `action` (an error, a listener's answer); every other call runs as before. Returns what
// seccomp returns (with SECCOMP_FILTER_FLAG_NEW_LISTENER in `flags`, the listener's descriptor),
// or -1 where the system refuses or the machine is not x86-64.
int filter_system_call(long number, std::uint32_t action, unsigned flags = 0);

// Signals ignored by this process and blocked in the calling thread while alive, as a core that
// ignores SIGPIPE or blocks signals on a worker thread has them; what was before comes back after.
class ScopedSignalState {
public:
    ScopedSignalState(std::initializer_list<int> ignored, std::initializer_list<int> blocked);
    ~ScopedSignalState();
    ScopedSignalState(const ScopedSignalState&) = delete;
    ScopedSignalState& operator=(const ScopedSignalState&) = delete;

private:
    std::vector<std::pair<int, struct sigaction>> saved_;
    sigset_t saved_mask_{};
};

// One "Sig...:" line of a /proc/<pid>/status text ("SigBlk", "SigIgn") as its mask, bit n - 1 for
// signal n; all bits set when the line is missing.
std::uint64_t status_signal_mask(const std::string& status, const std::string& name);

// Runs `body` in a forked child as uid and gid 65534 when the test runs as root (root passes every
// permission check, which would hide the faults a test is about) and returns the text it gave, or
// "child failed".
std::string run_unprivileged(const std::function<std::string()>& body);

// Another process holding the app icon install lock of `project` until this holder is dropped.
class InstallLockHolder {
public:
    explicit InstallLockHolder(const std::filesystem::path& project);
    ~InstallLockHolder();
    InstallLockHolder(const InstallLockHolder&) = delete;
    InstallLockHolder& operator=(const InstallLockHolder&) = delete;
    bool holding() const { return holding_; }

private:
    pid_t pid_ = -1;
    bool holding_ = false;
};

}  // namespace vantorel::testing
