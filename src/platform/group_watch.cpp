#include "platform/group_watch.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process.hpp"

namespace vantorel::platform {

struct WatchedGroupRecord {
    pid_t group = -1;
    std::optional<std::size_t> slot;  // none without a table
    int table = -1;                   // the table holding the slot
    pid_t owner = 0;                  // the process whose table holds the slot
    std::chrono::steady_clock::time_point registered;
    // Started inside ClosingRuns: a quit gives it closing_run_allowance of its own.
    bool closing = false;
    // When a quit asked the group to end (SIGTERM); under the registry's lock.
    std::optional<std::chrono::steady_clock::time_point> terminated;
    std::atomic<bool> ended{false};
};

namespace {

using Clock = std::chrono::steady_clock;

// The watcher is the system's shell running builtins only, so it costs no build of its own and
// maps next to nothing. It waits for the end of the socket on its standard input (we never write
// there), then reads the table of groups from its standard output, a memory file it shares with
// us, and kills each. A Git start writes its group into a slot of the table and its end blanks
// the slot: a positioned write each, which wakes nobody, so a start costs the watcher nothing
// and the watcher costs a start nothing. Only digits are ever taken as a group, never 0 or 1 (a
// kill of "-0" or "-1" would reach its own group or every process).
//
// It starts as a background job of a shell that exits at once, so it is adopted by init (or the
// session's own reaper) rather than being a child of ours: it is never a zombie of ours and
// never counted among our descendants. A background job's standard input would be /dev/null,
// hence the explicit redirections.
constexpr const char* kWatcherScript = R"(exec 3<&0 4<&1 </dev/null >/dev/null
{
  while read -r _; do :; done
  while read -r group; do
    case $group in ''|*[!0-9]*|0|1) continue ;; esac
    kill -9 "-$group" 2>/dev/null
  done <&4
} <&3 3<&- &
)";

constexpr std::size_t kSlotBytes = group_slot_bytes;

// How long a group a quit ends has for its own clean-up before it is killed. Git removes the lock
// files it holds (the index's above all) when it is terminated, never when it is killed.
constexpr std::chrono::milliseconds kTerminationWait{500};

struct Registry {
    std::mutex mutex;
    std::vector<std::shared_ptr<WatchedGroupRecord>> records;
    int table = -1;   // the memory file of slots
    int socket = -1;  // our end; the watcher's ends when we are gone, and ours reads as ended
                      // when the watcher is gone
    std::size_t slots = 0;
    std::vector<std::size_t> free_slots;
    bool watcher_unavailable = false;
    // The process whose watcher and table these are: a forked copy of us (a test's stand-in for
    // a core) makes its own, for it dies alone.
    pid_t owner = 0;
};

// The ClosingRuns scopes open on this thread. Only the thread's own starts read it: it is the
// scope of the step the thread runs, as errno is the thread's own, never shared state.
thread_local int closing_scopes = 0;

// Never destroyed: the socket must stay open until the process itself is gone, after every
// static destructor, so that the watcher hears of the end only then.
Registry& registry() {
    static Registry* const instance = new Registry;
    return *instance;
}

void write_slot(const Registry& state, std::size_t slot, pid_t group) {
    char line[kSlotBytes + 1];
    if (group > 0) {
        std::snprintf(line, sizeof line, "%10d\n", static_cast<int>(group));
    } else {
        std::memset(line, ' ', kSlotBytes - 1);
        line[kSlotBytes - 1] = '\n';
    }
    const auto offset = static_cast<off_t>(slot * kSlotBytes);
    for (;;) {
        const ssize_t n = ::pwrite(state.table, line, kSlotBytes, offset);
        if (n < 0 && errno == EINTR) continue;
        return;  // a memory file takes it whole or not at all (out of memory)
    }
}

// Whether the watcher still holds its end of the socket.
bool watcher_alive(const Registry& state) {
    pollfd ends{state.socket, POLLIN | POLLRDHUP, 0};
    return ::poll(&ends, 1, 0) == 0;
}

// Starts a watcher for the table (made on the first start). Under the registry's lock.
bool start_watcher(Registry& state) {
    close_fd(state.socket);
    if (state.table < 0) {
        state.table = static_cast<int>(::memfd_create("vantorel-git-groups", MFD_CLOEXEC));
        if (state.table < 0) return false;
    }
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
    SpawnRequest request;
    request.program = "/bin/sh";
    request.args = {"-c", kWatcherScript};
    request.environment = {{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C"}};
    request.stdin_fd = ends[1];
    request.stdout_fd = state.table;
    request.err = SpawnRequest::Stream::null;
    auto launcher = spawn_process(request);
    close_fd(ends[1]);
    auto status = launcher ? launcher->wait() : Result<int>(fail(launcher.error().message));
    if (!status || *status != 0) {
        close_fd(ends[0]);
        return false;
    }
    state.socket = ends[0];
    return true;
}

// A watcher ready for a registration: started at the first one, replaced once when somebody
// ended it.
void ensure_watcher(Registry& state) {
    if (state.watcher_unavailable) return;
    if (state.socket >= 0 && watcher_alive(state)) return;
    if (!start_watcher(state)) state.watcher_unavailable = true;
}

}  // namespace

WatchedGroup::WatchedGroup(std::shared_ptr<WatchedGroupRecord> record)
    : record_(std::move(record)), registered_(record_ != nullptr) {}

WatchedGroup::WatchedGroup(WatchedGroup&& other) noexcept
    : record_(std::move(other.record_)), registered_(std::exchange(other.registered_, false)) {}

WatchedGroup& WatchedGroup::operator=(WatchedGroup&& other) noexcept {
    if (this != &other) {
        withdraw();
        record_ = std::move(other.record_);
        registered_ = std::exchange(other.registered_, false);
    }
    return *this;
}

WatchedGroup::~WatchedGroup() { withdraw(); }

GroupSlot WatchedGroup::slot() const {
    if (!record_ || !record_->slot) return {};
    return GroupSlot{record_->table, static_cast<long long>(*record_->slot * kSlotBytes)};
}

void WatchedGroup::started(pid_t group) {
    if (!registered_) return;
    Registry& state = registry();
    std::lock_guard lock(state.mutex);
    record_->group = group;
    record_->registered = Clock::now();
    state.records.push_back(record_);
}

void WatchedGroup::withdraw() {
    if (!registered_) return;
    registered_ = false;
    Registry& state = registry();
    std::lock_guard lock(state.mutex);
    std::erase(state.records, record_);
    // A record of the process we were forked from names a slot of its table, not of ours.
    if (state.owner == ::getpid() && record_->owner == state.owner && state.table >= 0 &&
        record_->slot) {
        write_slot(state, *record_->slot, 0);
        state.free_slots.push_back(*record_->slot);
    }
}

bool WatchedGroup::ended_by_quit() const { return record_ && record_->ended.load(); }

ClosingRuns::ClosingRuns() { ++closing_scopes; }

ClosingRuns::~ClosingRuns() { --closing_scopes; }

WatchedGroup reserve_watched_group() {
    auto record = std::make_shared<WatchedGroupRecord>();
    record->closing = closing_scopes > 0;
    Registry& state = registry();
    std::lock_guard lock(state.mutex);
    if (state.owner != ::getpid()) {
        // Only our copies of the descriptors close; the table and the groups listed are the
        // other process's.
        close_fd(state.socket);
        close_fd(state.table);
        state.records.clear();
        state.slots = 0;
        state.free_slots.clear();
        state.owner = ::getpid();
        state.watcher_unavailable = false;
    }
    ensure_watcher(state);
    if (state.table >= 0) {
        // Slots are reused before the table grows, and it grows by one at its end: no gap. A
        // slot taken for a start that then fails is blank.
        if (state.free_slots.empty()) {
            record->slot = state.slots++;
        } else {
            record->slot = state.free_slots.back();
            state.free_slots.pop_back();
        }
        record->owner = state.owner;
        record->table = state.table;
        write_slot(state, *record->slot, 0);
    }
    return WatchedGroup(std::move(record));
}

struct GroupEnding::Impl {
    std::chrono::milliseconds grace;
    Clock::time_point began;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::thread thread;

    // One pass: SIGTERM to every group whose time is up, SIGKILL to those that were terminated
    // a while ago and are still registered. A group already killed is signalled again while it
    // stays registered, for a member it forked as the first signal went out. A registration is
    // withdrawn before its leader is reaped, so every group named here still has its leader.
    void end_due_groups() {
        Registry& state = registry();
        const auto now = Clock::now();
        std::lock_guard lock(state.mutex);
        for (const auto& record : state.records) {
            if (record->closing) {
                if (now < record->registered + closing_run_allowance) continue;
            } else if (record->registered >= began && now < began + grace) {
                continue;
            }
            if (record->group <= 1) continue;
            if (!record->terminated) {
                ::kill(-record->group, SIGTERM);
                record->terminated = now;
            } else if (now - *record->terminated >= kTerminationWait) {
                ::kill(-record->group, SIGKILL);
            }
            record->ended = true;
        }
    }

    void run() {
        std::unique_lock lock(mutex);
        while (!stopping) {
            lock.unlock();
            end_due_groups();
            lock.lock();
            wake.wait_for(lock, std::chrono::milliseconds(50), [this] { return stopping; });
        }
    }
};

GroupEnding::GroupEnding(std::chrono::milliseconds grace) : impl_(std::make_unique<Impl>()) {
    impl_->grace = grace;
    impl_->began = Clock::now();
    // The runs of this moment end before the caller goes on to wait for their tasks.
    impl_->end_due_groups();
    impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

GroupEnding::~GroupEnding() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->wake.notify_all();
    impl_->thread.join();
}

}  // namespace vantorel::platform
