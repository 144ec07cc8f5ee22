// The page's channel to the core and the shell, and the core's channel back to the page.
//
// Page → shell: before any page script runs, the top frame of our own origin gets
// window.__VANTOREL_SHELL__ = {token, os}, where the token is a random secret of this launch.
// The page posts {token, cmd, args} to the script message handler "vantorel" and receives the
// envelope {ok: true, value} or {ok: false, error}. A call is answered only when the web view
// shows our origin and the token matches. A cmd of the form "plugin:x|y" is a shell command,
// checked against the permissions first; any other cmd goes to the core's dispatcher.
//
// Core → page: emit() (from any thread) hands {event, payload} to the page's
// window.__VANTOREL_BRIDGE__.dispatch, for events the page subscribed to with
// "plugin:event|listen". Subscriptions end with the page load that made them.
//
// Answers produced on worker threads are queued to the GTK main thread; the web view is touched
// only there. Answers and events then leave through one AnswerChannel, in the order produced.
// Each page gets its own channel: when the web process that runs the page ends, the calls that
// page made can only fail ("The shell could not deliver the answer to the page"), its events and
// subscriptions end, and the page loaded next starts with none of them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include "app/context.hpp"
#include "shell/answer_channel.hpp"
#include "surface/lib.hpp"
#include "base/shell_interfaces.hpp"

namespace vantorel::shell {

// Runs `job` on the GTK main thread at its next turn (never inline, so a job queued while the
// main loop has ended simply never runs instead of touching GTK from another thread).
void post_to_main(std::function<void()> job);

// One pending call of the page; answered exactly once, on the main thread, through the channel
// back to the page. Dropped unanswered, it answers "The {cmd} call ended without an answer".
class PageReply {
public:
    PageReply(std::string cmd, WebKitScriptMessageReply* reply, std::shared_ptr<AnswerChannel> channel);
    ~PageReply();
    PageReply(const PageReply&) = delete;
    PageReply& operator=(const PageReply&) = delete;

    // The call's cmd, once known, for the answer of a call dropped unanswered.
    void name_call(std::string cmd) { cmd_ = std::move(cmd); }

    void ok(const nlohmann::json& value);
    void ok_json(std::string_view value_json);  // compact JSON text of the value
    void error(std::string_view message);

private:
    void send(const std::string& envelope);

    std::string cmd_;
    WebKitScriptMessageReply* reply_ = nullptr;
    std::shared_ptr<AnswerChannel> channel_;
};

using SharedReply = std::shared_ptr<PageReply>;

// The shell commands the bridge does not carry out itself (dialogs, version, restart, window).
class ShellCommands {
public:
    virtual ~ShellCommands() = default;
    // `key` is permitted and implemented; answer through `reply`.
    virtual void run_shell_command(std::string_view key, const nlohmann::json& args,
                                   SharedReply reply) = 0;
};

class Bridge final : public EventSink {
public:
    Bridge(const AppContext& context, ShellCommands& commands);
    ~Bridge() override;

    // Installs the launch script and the message handler on `manager` (before the page loads).
    void install(WebKitUserContentManager* manager);
    // The view whose calls are answered and to which events go; cleared when it is destroyed.
    void attach(WebKitWebView* view);
    // The core, once its setup succeeded; core commands before that answer "not found".
    void set_core(AppHost* core) { core_ = core; }
    // After the next load of our page finishes, call `command` through the page's own channel
    // and print the command and its envelope on standard error.
    void probe_after_load(std::string command) { probe_command_ = std::move(command); }

    void emit(std::string_view event, const nlohmann::ordered_json& payload) override;

private:
    static int on_message(WebKitUserContentManager* manager, JSCValue* message,
                          WebKitScriptMessageReply* reply, void* self);
    static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, void* self);
    static void on_web_process_terminated(WebKitWebView* view,
                                          WebKitWebProcessTerminationReason reason, void* self);
    static void on_view_destroyed(GtkWidget* view, void* self);

    void handle(JSCValue* message, SharedReply reply);
    void invoke_core(const std::string& cmd, nlohmann::json args, SharedReply reply);
    void run_plugin(const std::string& cmd, const nlohmann::json& args, SharedReply reply);
    void deliver_event(const std::string& event, const std::string& message_json);
    void run_probe();
    void forget_subscriptions();

    const AppContext& context_;
    ShellCommands& commands_;
    std::string token_;
    // The channel of the page the view shows now.
    std::shared_ptr<AnswerChannel> answers_ = std::make_shared<AnswerChannel>();
    WebKitWebView* view_ = nullptr;
    AppHost* core_ = nullptr;
    std::string probe_command_;

    std::map<std::string, std::set<std::uint64_t>, std::less<>> listeners_;
    std::size_t listener_count_ = 0;
    std::uint64_t next_listener_id_ = 1;
};

}  // namespace vantorel::shell
