// The two narrow doors from the core to the window. The shell implements them; tests and the
// vantorel-ipc driver provide their own.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vantorel {

// Pushes an event to the page ("local-fs-changed", "app-update-progress"). May be called from any
// thread; the implementation marshals to the page's thread. The payload keeps its keys in order.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(std::string_view event, const nlohmann::ordered_json& payload) = 0;
};

// Services of the shell that commands need beyond events.
class ShellServices {
public:
    virtual ~ShellServices() = default;
    virtual std::string app_version() const = 0;
    // Ends this process and starts the program again.
    virtual void restart() = 0;
};

}  // namespace vantorel
