#include "surface/lib.hpp"

#include "app/state.hpp"
#include "platform/group_watch.hpp"
#include "platform/process.hpp"

namespace vantorel {

namespace {

constexpr std::chrono::seconds kRollbackGrace{3};

}  // namespace

AppHost::AppHost(EventSink& events, UpdaterSettings updater)
    : events_(events), updater_(std::move(updater)), runtime_(std::make_unique<Runtime>()) {
    // Before any command can start a program: the window and the test driver both start here.
    platform::restore_default_child_signal();
}

AppHost::~AppHost() {
    // The host goes when the window closes. A running project command or app icon job would hold
    // its task, and so the pools' shut-down below, for as long as its program runs; and the
    // state's own teardown, which ends them too, comes only after the pools. So they end first.
    if (state_) state_->end_running_jobs();
    // A task waiting on a Git run (a push or clone over a stalled connection, a configuration
    // file that never answers) would hold the shut-down just as long: its Git ends now, with its
    // process group, and the task fails as interrupted. Its rollback may run Git steps of its own
    // for a few seconds more.
    platform::GroupEnding ending(kRollbackGrace);
    // Tasks still running hold the state; stop the pools before the state goes.
    dispatcher_.reset();
    runtime_.reset();
}

Status AppHost::app_setup() {
    if (state_) return fail("Vantorel application state is already initialized");
    auto state = AppState::create();
    if (!state) return tl::unexpected(state.error());
    state_ = std::move(*state);
    dispatcher_ = std::make_unique<Dispatcher>(state_, *runtime_, events_, updater_);
    // Watching is always on: a watcher that cannot be created fails start-up.
    if (auto watching = state_->start_workspace_watching(events_); !watching) {
        return tl::unexpected(watching.error());
    }
    return {};
}

bool AppHost::invoke(Invocation&& invocation) {
    if (!dispatcher_) return false;
    return dispatcher_->invoke(std::move(invocation));
}

}  // namespace vantorel
