#include "platform/group_watch.hpp"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process.hpp"

namespace vantorel::platform {

struct WatchedGroupRecord {
    pid_t group = -1;
    std::chrono::steady_clock::time_point registered;
    std::atomic<bool> ended{false};
};

namespace {

using Clock = std::chrono::steady_clock;

// The watcher is the system's shell running builtins only, so it costs no build of its own and
// maps next to nothing. Its input is the socket and holds nothing but "+ <id>" and "- <id>"
// lines, of which only digits are ever taken as an id, never 0 or 1 (a kill of "-0" or "-1"
// would reach its own group or every process). It starts as a background job of a shell that
// exits at once, so it is adopted by init (or the session's own reaper) rather than being a
// child of ours: it is never a zombie of ours and never counted among our descendants. A
// background job's standard input would be /dev/null, hence the explicit redirection.
constexpr const char* kWatcherScript = R"(exec 3<&0 </dev/null
{
  groups=' '
  while read -r change group; do
    case $group in ''|*[!0-9]*|0|1) continue ;; esac
    case $change in
      +) groups="$groups$group " ;;
      -) case $groups in *" $group "*) groups="${groups%%" $group "*} ${groups#*" $group "}" ;; esac ;;
    esac
  done
  for group in $groups; do kill -9 "-$group" 2>/dev/null; done
} <&3 3<&- &
)";

struct Registry {
    std::mutex mutex;
    std::vector<std::shared_ptr<WatchedGroupRecord>> records;
    int socket = -1;
    bool watcher_unavailable = false;
    // The process whose watcher the socket reaches: a forked copy of us (a test's stand-in for a
    // core) starts its own, for it dies alone.
    pid_t owner = 0;
};

// Never destroyed: the socket must stay open until the process itself is gone, after every
// static destructor, so that the watcher hears of the end only then.
Registry& registry() {
    static Registry* const instance = new Registry;
    return *instance;
}

bool send_line(int socket, const std::string& line) {
    std::size_t sent = 0;
    while (sent < line.size()) {
        const ssize_t n = ::send(socket, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

std::string registration_line(char change, pid_t group) {
    return std::string(1, change) + " " + std::to_string(group) + "\n";
}

// Starts a watcher and tells it every group registered now. Under the registry's lock.
bool start_watcher(Registry& state) {
    close_fd(state.socket);
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
    SpawnRequest request;
    request.program = "/bin/sh";
    request.args = {"-c", kWatcherScript};
    request.environment = {{"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C"}};
    request.stdin_fd = ends[1];
    request.out = SpawnRequest::Stream::null;
    request.err = SpawnRequest::Stream::null;
    auto launcher = spawn_process(request);
    close_fd(ends[1]);
    if (!launcher) {
        close_fd(ends[0]);
        return false;
    }
    auto status = launcher->wait();
    if (!status || *status != 0) {
        close_fd(ends[0]);
        return false;
    }
    state.socket = ends[0];
    for (const auto& record : state.records) {
        if (!send_line(state.socket, registration_line('+', record->group))) {
            close_fd(state.socket);
            return false;
        }
    }
    return true;
}

// Tells the watcher; a watcher that has gone (killed by someone) is replaced once.
void tell_watcher(Registry& state, const std::string& line) {
    if (state.watcher_unavailable) return;
    if (state.socket >= 0 && send_line(state.socket, line)) return;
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

void WatchedGroup::withdraw() {
    if (!registered_) return;
    registered_ = false;
    Registry& state = registry();
    std::lock_guard lock(state.mutex);
    std::erase(state.records, record_);
    if (state.socket >= 0 && state.owner == ::getpid()) {
        (void)send_line(state.socket, registration_line('-', record_->group));
    }
}

bool WatchedGroup::ended_by_quit() const { return record_ && record_->ended.load(); }

WatchedGroup watch_group(pid_t group) {
    auto record = std::make_shared<WatchedGroupRecord>();
    record->group = group;
    record->registered = Clock::now();
    Registry& state = registry();
    std::lock_guard lock(state.mutex);
    if (state.owner != ::getpid()) {
        // Only our copy of the descriptor closes, and the groups listed are the other process's.
        close_fd(state.socket);
        state.records.clear();
        state.owner = ::getpid();
        state.watcher_unavailable = false;
    }
    state.records.push_back(record);
    tell_watcher(state, registration_line('+', group));
    return WatchedGroup(std::move(record));
}

struct GroupEnding::Impl {
    std::chrono::milliseconds grace;
    Clock::time_point began;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::thread thread;

    // One pass: SIGKILL to every group whose time is up. A group already killed is signalled
    // again while it stays registered, for a member it forked as the first signal went out.
    void end_due_groups() {
        Registry& state = registry();
        const auto now = Clock::now();
        std::lock_guard lock(state.mutex);
        for (const auto& record : state.records) {
            if (record->registered >= began && now < began + grace) continue;
            ::kill(-record->group, SIGKILL);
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
