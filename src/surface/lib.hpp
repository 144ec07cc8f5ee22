// The core's entry for a host (the GTK shell, the vantorel-ipc test driver): it builds AppState
// from the data folder once (app_setup) and routes invocations to the dispatcher.
//
// Calling sequence: construct with the host's EventSink, call app_setup() once before the first
// invocation, then invoke() from the event-loop thread. invoke() answers not-handled (false) for
// names the dispatcher does not serve; the host then answers not_found_message(name).
#pragma once

#include <memory>

#include "surface/dispatcher.hpp"
#include "app/invocation.hpp"
#include "base/result.hpp"
#include "app/runtime.hpp"
#include "base/shell_interfaces.hpp"

namespace vantorel {

class AppHost {
public:
    // `updater` stays the build's own outside tests; the vantorel-ipc driver hands in a loopback
    // feed and a test key.
    explicit AppHost(EventSink& events, UpdaterSettings updater = builtin_updater_settings());
    // Ends every running project command and app icon job, then, ending the Git runs of the tasks
    // still running (platform::GroupEnding), waits for the tasks to finish.
    ~AppHost();

    // Builds AppState from $XDG_DATA_HOME/com.tessary.vantorel and registers it. A second call
    // fails with "Vantorel application state is already initialized" and keeps the first state.
    Status app_setup();

    // Handled: the invocation is moved from and will be answered. Not handled (false): it is left
    // untouched for the caller to answer.
    bool invoke(Invocation&& invocation);

    std::shared_ptr<AppState> state() const { return state_; }
    Runtime& runtime() { return *runtime_; }

private:
    EventSink& events_;
    UpdaterSettings updater_;
    std::unique_ptr<Runtime> runtime_;
    std::shared_ptr<AppState> state_;
    std::unique_ptr<Dispatcher> dispatcher_;
};

}  // namespace vantorel
