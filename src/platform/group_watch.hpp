// Process groups that end with this process, however it ends. A child started in a session of its
// own leads a process group; the kernel's death signal ends that child alone when we die, so what
// it starts in turn (Git's ssh, pack-objects, a user's clean filter) would live on. One small
// watcher, started at the first registration and never a child of ours, holds the other end of a
// socket: when this process is gone (a crash, a SIGKILL, a normal exit) the socket ends and the
// watcher kills every group still registered. A quit ends them too, earlier (GroupEnding).
//
// The registry is the process's own, as the groups it started are: one per process, whichever
// state started the runs.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <memory>

namespace vantorel::platform {

struct WatchedGroupRecord;

// Where a child writes its own group into the watcher's table: eleven bytes at `offset` of the
// descriptor `table`, the id right-aligned in ten places and a line feed. No table (-1) when
// there is no watcher.
struct GroupSlot {
    int table = -1;
    long long offset = 0;
};
inline constexpr std::size_t group_slot_bytes = 11;

// The registration of one group, in two steps around its start: reserved before (the watcher
// started, a slot taken), so the child writes its id into the slot itself before it runs
// anything, and nothing it starts can outlive a core killed a moment later; started after, when
// a quit may end it too. Withdrawing it (or dropping it) blanks the slot. Withdraw once the
// group's leader has exited and before it is reaped: until then its zombie holds the id, so the
// id is never another process's while the slot or a quit names it.
class WatchedGroup {
public:
    WatchedGroup() = default;
    explicit WatchedGroup(std::shared_ptr<WatchedGroupRecord> record);
    WatchedGroup(WatchedGroup&& other) noexcept;
    WatchedGroup& operator=(WatchedGroup&& other) noexcept;
    WatchedGroup(const WatchedGroup&) = delete;
    WatchedGroup& operator=(const WatchedGroup&) = delete;
    ~WatchedGroup();

    GroupSlot slot() const;
    // The child `group` leads its group now.
    void started(pid_t group);
    void withdraw();
    // Whether a quit killed the group (also after the withdrawal).
    bool ended_by_quit() const;

private:
    std::shared_ptr<WatchedGroupRecord> record_;
    bool registered_ = false;
};

// Reserves the registration of the next child's group. Never fails: without a watcher (the
// system could not start one) the group still ends with a quit, and its leader with its death
// signal.
WatchedGroup reserve_watched_group();

// While one lives on a thread, the groups that thread starts are closing runs: the short local
// steps that leave a task's work as it promises once the outside world has answered (a rollback,
// a recovery set-up, the local clean-up after a deletion). A quit does not end such a run
// part-way, however late it starts or however long the quit has waited for the answer before it;
// only a closing run that outlives `closing_run_allowance` of its own is ended, so a run that
// hangs still cannot hold the quit. Scopes nest; each ends on the thread that opened it.
class ClosingRuns {
public:
    ClosingRuns();
    ~ClosingRuns();
    ClosingRuns(const ClosingRuns&) = delete;
    ClosingRuns& operator=(const ClosingRuns&) = delete;
};
inline constexpr std::chrono::seconds closing_run_allowance{10};

// A quit in progress: while it lives, every registered group is ended, those registered when it
// began at once, those registered later (a rollback's own steps) once `grace` has passed since it
// began; a closing run only once it has run for `closing_run_allowance`. A group is terminated
// first, so that Git removes the locks it holds, and killed if it is still there a moment later.
// The tasks that wait on them then end, so the quit can join them.
class GroupEnding {
public:
    explicit GroupEnding(std::chrono::milliseconds grace);
    ~GroupEnding();
    GroupEnding(const GroupEnding&) = delete;
    GroupEnding& operator=(const GroupEnding&) = delete;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vantorel::platform
