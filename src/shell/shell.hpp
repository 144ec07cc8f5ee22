// The desktop shell: one GTK application around the window "main" and its web view, wiring the
// page server, the bridge, the core (AppHost) and the shell commands together.
//
// Calling sequence: construct with the built context, the data folder and the held single
// instance; run() runs the GTK event loop until the window closes (or a restart was asked, or
// SIGTERM, SIGINT or SIGHUP arrived, which quit as a closed window does) and returns the exit
// status; fatal_error() then holds the cause of a failed start-up, if any, and
// restart_requested() whether the caller should start the program again. Everything here runs
// on the GTK main thread.
#pragma once

#include <array>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/context.hpp"
#include "surface/lib.hpp"
#include "base/shell_interfaces.hpp"
#include "shell/bridge.hpp"
#include "shell/page_recovery.hpp"
#include "shell/scheme.hpp"
#include "shell/single_instance.hpp"
#include "shell/window.hpp"

namespace vantorel::shell {

class Shell final : public ShellCommands, public ShellServices {
public:
    Shell(AppContext context, std::filesystem::path data_dir,
          std::unique_ptr<SingleInstance> instance);
    ~Shell() override;
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    int run(const char* program);

    const std::optional<std::string>& fatal_error() const { return fatal_; }
    bool restart_requested() const { return restart_; }

    void run_shell_command(std::string_view key, const nlohmann::json& args,
                           SharedReply reply) override;

    std::string app_version() const override { return context_.version(); }
    void restart() override;

private:
    static void on_activate(GApplication* app, void* self);
    static int on_quit_signal(void* self);
    static int on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                WebKitPolicyDecisionType type, void* self);

    void activate();
    // What the running copy does when another copy starts.
    void focus_existing_window();

    AppContext context_;
    std::filesystem::path data_dir_;
    std::unique_ptr<SingleInstance> instance_;
    PageServer server_;
    Bridge bridge_;  // outlives core_, which emits through it
    GtkApplication* app_ = nullptr;
    WebKitWebContext* web_context_ = nullptr;
    std::unique_ptr<AppHost> core_;
    std::unique_ptr<PageRecovery> recovery_;  // its widget lives in window_
    std::unique_ptr<MainWindow> window_;
    std::optional<std::string> fatal_;
    bool restart_ = false;
    // The GLib sources of SIGTERM, SIGINT and SIGHUP; 0 where none was added.
    std::array<unsigned, 3> quit_signal_sources_{};
};

}  // namespace vantorel::shell
