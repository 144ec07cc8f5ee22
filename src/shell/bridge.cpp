/*
 * Carries calls from the web page to the core and the shell, and carries answers and events back.
 * A page message enters at on_message, is checked in handle, and goes by its command's prefix to
 * run_plugin or invoke_core. The answer returns through a PageReply into the current
 * AnswerChannel, and events pass through that same channel, so the two keep their order. The
 * bridge's token, subscriptions and channel are used on the main thread; work from other threads
 * gets there through post_to_main. Calls are refused until attach has supplied the view.
 */
#include "shell/bridge.hpp"

#include <sodium.h>

#include <cstdio>
#include <utility>

#include "surface/dispatcher.hpp"
#include "shell/scheme.hpp"

namespace vantorel::shell {

namespace {

using nlohmann::json;

// The probe script spells this name out in window.webkit.messageHandlers.vantorel, so the two must
// change together.
constexpr const char* handler_name = "vantorel";
// Measured on the call's JSON text, 16,777,216 bytes; the refusal in handle repeats the figure in
// words.
constexpr std::size_t max_call_bytes = 16u << 20;  // 16 MiB
// Counts the subscriptions of the current document over all event names, since a newly committed
// document starts again from zero.
constexpr std::size_t max_listeners = 1024;
constexpr std::size_t max_event_name = 256;
constexpr std::string_view plugin_prefix = "plugin:";

std::string dump(const json& value) {
    return value.dump(-1, ' ', /*ensure_ascii=*/true, json::error_handler_t::replace);
}

std::string error_envelope(std::string_view message) {
    return dump(json{{"ok", false}, {"error", std::string(message)}});
}

// 32 random bytes become 64 hex digits; the buffer holds 65 because sodium_bin2hex also writes the
// closing zero.
std::string random_token() {
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    char hex[sizeof bytes * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return hex;
}

// sodium_memcmp reads the same number of bytes from both sides, so the lengths must be compared
// first. Its running time does not depend on where the texts differ.
bool same_secret(std::string_view given, std::string_view expected) {
    return given.size() == expected.size() &&
           sodium_memcmp(given.data(), expected.data(), expected.size()) == 0;
}

// Plain ASCII ranges keep the result independent of the locale. For example "run/1:done" passes,
// while "run.done", "run done" and an empty name fail.
bool valid_event_name(std::string_view name) {
    if (name.empty() || name.size() > max_event_name) return false;
    for (char c : name) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '/' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

// The 256 here repeats max_event_name and must follow it.
const char* invalid_event_message =
    "Invalid event name: use 1 to 256 letters, digits, '-', '/', ':' and '_'";

// Runs in the page's main world and posts the call exactly as the page's own bridge does. It
// first waits for the page's first render into #root (the page renders after the load event),
// then reports whether the page's script defined its event bridge, and the call's envelope.
// It also reports the window's monitor as the page reads it and, at the first click into the
// page (the smoke test clicks; at most a minute), puts `copy` on the system clipboard the way
// the page's "Copy code" button does: the web view lets a page write the clipboard only while
// it handles a user's gesture.
constexpr const char* probe_script = R"JS(
const root = document.getElementById("root");
if (root !== null && root.childElementCount === 0) {
  await new Promise((resolve) => {
    const watch = new MutationObserver(() => {
      if (root.childElementCount > 0) { watch.disconnect(); resolve(); }
    });
    watch.observe(root, { childList: true });
  });
}
const script = typeof window.__VANTOREL_BRIDGE__ === "object";
const shell = window.__VANTOREL_SHELL__;
const envelope = await window.webkit.messageHandlers.vantorel.postMessage(
  { token: shell ? shell.token : "", cmd, args: {} });
const monitor = await window.webkit.messageHandlers.vantorel.postMessage(
  { token: shell ? shell.token : "", cmd: "plugin:window|current_monitor", args: {} });
const clipboard = await new Promise((resolve) => {
  const waited = setTimeout(() => resolve("no click within a minute"), 60000);
  document.addEventListener("click", () => {
    clearTimeout(waited);
    navigator.clipboard.writeText(copy).then(() => resolve("written"), (error) => resolve(String(error)));
  }, { capture: true, once: true });
});
return JSON.stringify({ cmd, page: location.href, title: document.title, script,
  rendered: root !== null && root.childElementCount > 0, envelope, monitor, clipboard, copy });
)JS";

// Shaped like a device-flow user code.
constexpr const char* probe_clipboard_text = "VNTR-0PRB";

}  // namespace

// Runs the job once on the default main context and may be called from any thread. Jobs share one
// priority, so those posted by one thread run in the order posted, which emit and invoke_core rely
// on.
void post_to_main(std::function<void()> job) {
    auto* boxed = new std::function<void()>(std::move(job));
    GSource* source = g_idle_source_new();
    // An idle source would otherwise get the lower idle priority, and answers could wait behind
    // redrawing and other main loop work.
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            // Removing the source also runs the destroy function below, which deletes the boxed
            // job. That function runs as well when the source is destroyed before its turn.
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, g_main_context_default());
    // The context took its own reference when the source was attached; this drops the creator's.
    g_source_unref(source);
}

// ---------------------------------------------------------------------------------------------

PageReply::PageReply(std::string cmd, WebKitScriptMessageReply* reply,
                     std::shared_ptr<AnswerChannel> channel)
    : cmd_(std::move(cmd)),
      reply_(webkit_script_message_reply_ref(reply)),
      channel_(std::move(channel)) {}

// The last owner letting go without answering still settles the page's promise. After a normal
// answer reply_ is null and nothing is sent.
PageReply::~PageReply() {
    if (reply_ != nullptr) send(error_envelope("The " + cmd_ + " call ended without an answer"));
}

void PageReply::ok(const json& value) { send(dump(json{{"ok", true}, {"value", value}})); }

// Splices the text in without parsing it: [1,2] gives {"ok":true,"value":[1,2]}. Text that is not
// valid JSON is noticed only in AnswerChannel::send_now, which then sends the fallback envelope
// built in send.
void PageReply::ok_json(std::string_view value_json) {
    // The core's text goes through unchanged, so its key order reaches the page.
    std::string envelope = "{\"ok\":true,\"value\":";
    // An empty text would leave nothing after "value": and make the whole envelope unreadable, so
    // it counts as null.
    envelope += value_json.empty() ? std::string_view("null") : value_json;
    envelope += '}';
    send(envelope);
}

void PageReply::error(std::string_view message) { send(error_envelope(message)); }

// The first answer wins: exchange hands the held reference to the channel and leaves null, so
// later answers and the destructor do nothing.
void PageReply::send(const std::string& envelope) {
    if (reply_ == nullptr) return;
    channel_->answer(std::exchange(reply_, nullptr), envelope,
                     error_envelope("The shell could not encode the answer to " + cmd_));
}

// ---------------------------------------------------------------------------------------------

Bridge::Bridge(const AppContext& context, ShellCommands& commands)
    : context_(context), commands_(commands), token_(random_token()) {}

// The view's signals carry this bridge as their data, so they are disconnected first. Replies may
// keep the channel alive longer than the bridge; close drops the waiting event deliveries, which
// point back here.
Bridge::~Bridge() {
    if (view_ != nullptr) g_signal_handlers_disconnect_by_data(view_, this);
    answers_->close();
    sodium_memzero(token_.data(), token_.size());
}

// Must run before the page loads, because the token script is injected at document start. Only a
// top frame whose address matches the pattern gets the token.
void Bridge::install(WebKitUserContentManager* manager) {
    std::string start = app_start_uri(context_) + "*";
    // WebKit expects a null-terminated list; it borrows the text of start, which must live until
    // the script is created.
    const char* allow[] = {start.c_str(), nullptr};
    std::string source =
        "window.__VANTOREL_SHELL__ = " + dump(json{{"token", token_}, {"os", "linux"}}) + ";";
    WebKitUserScript* script = webkit_user_script_new(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
    // This buffer contains the token too, and the script object has its own copy by now.
    sodium_memzero(source.data(), source.size());

    webkit_user_content_manager_register_script_message_handler_with_reply(manager, handler_name,
                                                                           nullptr);
    // The signal's detail is the handler name, so on_message hears only messages posted to that
    // handler.
    std::string signal = std::string("script-message-with-reply-received::") + handler_name;
    g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_message), this);
}

void Bridge::attach(WebKitWebView* view) {
    view_ = view;
    answers_->set_view(view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(view, "destroy", G_CALLBACK(on_view_destroyed), this);
}

// Clearing both pointers keeps the destructor and later deliveries off a dead view. An answer that
// then needs a fresh context fails with the channel's error.
void Bridge::on_view_destroyed(GtkWidget*, void* data) {
    auto* self = static_cast<Bridge*>(data);
    self->view_ = nullptr;
    self->answers_->set_view(nullptr);
}

void Bridge::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, void* data) {
    auto* self = static_cast<Bridge*>(data);
    if (event == WEBKIT_LOAD_COMMITTED) {
        // A new document has no subscriptions of the one before.
        self->forget_subscriptions();
    } else if (event == WEBKIT_LOAD_FINISHED && !self->probe_command_.empty()) {
        // The probe command stays set when some other page finishes loading, so the probe waits
        // for the first finished load of an app page.
        const char* uri = webkit_web_view_get_uri(view);
        if (uri != nullptr && is_app_uri(self->context_, uri)) self->run_probe();
    }
}

void Bridge::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                       void* data) {
    auto* self = static_cast<Bridge*>(data);
    // Whatever the view shows next is another page: the calls of this one end with it.
    self->answers_->retire();
    // Replies already handed out keep the retired channel, so their late answers get its error.
    // Events look up answers_ when their posted job runs and so use the new channel.
    self->answers_ = std::make_shared<AnswerChannel>();
    self->answers_->set_view(self->view_);
    self->forget_subscriptions();
}

// The count must be reset together with the map. The id counter runs on, so an id from an earlier
// document does not match a newer subscription.
void Bridge::forget_subscriptions() {
    listeners_.clear();
    listener_count_ = 0;
}

// The context is recorded first, so that a refusal made at once can be sent in it. "shell" names
// the reply until handle knows the command, and returning TRUE tells WebKit that the reply is
// taken care of, now or later.
int Bridge::on_message(WebKitUserContentManager*, JSCValue* message,
                       WebKitScriptMessageReply* reply, void* data) {
    auto* self = static_cast<Bridge*>(data);
    self->answers_->received_in(jsc_value_get_context(message));
    auto page_reply = std::make_shared<PageReply>("shell", reply, self->answers_);
    self->handle(message, std::move(page_reply));
    return TRUE;
}

// The checks run from the outside in: page address, object, size, token, then command and
// arguments. Each failure answers the page and stops, and the command is not looked at before the
// token matches.
void Bridge::handle(JSCValue* message, SharedReply reply) {
    const char* uri = view_ != nullptr ? webkit_web_view_get_uri(view_) : nullptr;
    if (uri == nullptr || !is_app_uri(context_, uri)) {
        return reply->error("The shell answers only the Vantorel page");
    }
    if (!jsc_value_is_object(message)) {
        return reply->error("The shell refused a malformed call: expected {token, cmd, args}");
    }
    char* text = jsc_value_to_json(message, 0);
    if (text == nullptr) {
        return reply->error("The shell refused a malformed call: expected {token, cmd, args}");
    }
    // This view borrows text, so the size is checked before the free, and each way out from here
    // frees the buffer once.
    std::string_view call_text(text);
    if (call_text.size() > max_call_bytes) {
        g_free(text);
        return reply->error("The shell refused a call larger than 16 MiB");
    }
    // With exceptions off, a failed parse yields a discarded value, which is not an object and so
    // is refused by the token check below.
    json call = json::parse(call_text, nullptr, /*allow_exceptions=*/false);
    g_free(text);

    // The order matters: the string may be borrowed only after the key is known to exist and to
    // hold a string.
    if (!call.is_object() || !call.contains("token") || !call["token"].is_string() ||
        !same_secret(call["token"].get_ref<const std::string&>(), token_)) {
        return reply->error("The shell refused a call without this launch's token");
    }
    auto cmd = call.find("cmd");
    auto args = call.find("args");
    // Missing or null arguments count as an empty object further down; a list, number or string is
    // refused.
    bool args_ok = args == call.end() || args->is_null() || args->is_object();
    if (cmd == call.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty() ||
        !args_ok) {
        return reply->error("The shell refused a malformed call: expected {token, cmd, args}");
    }
    std::string name = cmd->get<std::string>();
    json arguments = (args == call.end() || args->is_null()) ? json::object() : std::move(*args);

    // Done before routing, so that the fallback texts in PageReply name the real command.
    reply->name_call(name);
    if (name.rfind(plugin_prefix, 0) == 0) {
        run_plugin(name, arguments, std::move(reply));
    } else {
        invoke_core(name, std::move(arguments), std::move(reply));
    }
}

// The core may answer at once, later or from another thread; each way the answer goes through
// post_to_main. The sink serves one answer, because it moves its reply out.
void Bridge::invoke_core(const std::string& cmd, json args, SharedReply reply) {
    if (core_ == nullptr) return reply->error(not_found_message(cmd));
    // The reply moves on to the main thread with the answer, so its last reference (and the
    // WebKit objects it holds) is never dropped on the worker that answered.
    AnswerSink sink = [reply = std::move(reply)](Answer answer) mutable {
        post_to_main([reply = std::move(reply), answer = std::move(answer)] {
            if (answer.ok) {
                reply->ok_json(answer.value_json);
            } else {
                reply->error(answer.error);
            }
        });
    };
    Invocation invocation{cmd, std::move(args), Responder(cmd, std::move(sink))};
    if (!core_->invoke(std::move(invocation))) {
        // Not handled: the invocation is still ours to answer.
        invocation.responder.reject(not_found_message(cmd));
    }
}

// Permission is tested before support, so a command that is neither permitted nor implemented gets
// the permission error. Event subscriptions are handled here, and other commands go on to
// commands_.
void Bridge::run_plugin(const std::string& cmd, const json& args, SharedReply reply) {
    if (!context_.shell_command_permitted(cmd)) {
        return reply->error("Command " + cmd + " not allowed by the application permissions");
    }
    if (!context_.shell_command_implemented(cmd)) {
        return reply->error("This window operation is not supported on this platform");
    }
    if (cmd == "plugin:event|listen") {
        auto event = args.find("event");
        if (event == args.end() || !event->is_string() ||
            !valid_event_name(event->get_ref<const std::string&>())) {
            return reply->error(invalid_event_message);
        }
        // With 1023 subscriptions held one more is accepted; at 1024 the next is refused.
        if (listener_count_ >= max_listeners) {
            return reply->error("The page holds too many event subscriptions (at most " +
                                std::to_string(max_listeners) + ")");
        }
        std::uint64_t id = next_listener_id_++;
        listeners_[event->get<std::string>()].insert(id);
        ++listener_count_;
        return reply->ok(id);
    }
    if (cmd == "plugin:event|unlisten") {
        auto event = args.find("event");
        auto id = args.find("id");
        if (event == args.end() || !event->is_string() ||
            !valid_event_name(event->get_ref<const std::string&>())) {
            return reply->error(invalid_event_message);
        }
        // In the JSON text 3 is accepted, while -3, 1.5 and "3" are refused.
        if (id == args.end() || !id->is_number_unsigned()) {
            return reply->error("Invalid event subscription id: expected a whole number");
        }
        auto found = listeners_.find(event->get_ref<const std::string&>());
        // The count drops only when an id was really removed. An unknown event or id, or a second
        // unlisten, changes nothing and still answers with null.
        if (found != listeners_.end() && found->second.erase(id->get<std::uint64_t>()) == 1) {
            --listener_count_;
            // deliver_event takes the presence of a name as a sign that someone listens, so an
            // empty set must not stay behind.
            if (found->second.empty()) listeners_.erase(found);
        }
        return reply->ok(nullptr);
    }
    commands_.run_shell_command(cmd, args, std::move(reply));
}

void Bridge::emit(std::string_view event, const nlohmann::ordered_json& payload) {
    // Serialised here: the payload belongs to the caller's thread.
    std::string name(event);
    nlohmann::ordered_json envelope = nlohmann::ordered_json::object();
    envelope["event"] = name;
    envelope["payload"] = payload;
    std::string message =
        envelope.dump(-1, ' ', /*ensure_ascii=*/true, nlohmann::ordered_json::error_handler_t::replace);
    // Core answers take the same route, so an answer and an event produced one after the other on
    // a thread reach the channel in that order. in_order then holds the event behind answers still
    // waiting.
    post_to_main([this, name = std::move(name), message = std::move(message)]() mutable {
        answers_->in_order([this, name = std::move(name), message = std::move(message)] {
            deliver_event(name, message);
        });
    });
}

// Listeners and address are checked at delivery, because the page may have unsubscribed or moved
// on while the event waited. The script runs once per event, however many subscriptions the name
// has.
void Bridge::deliver_event(const std::string& event, const std::string& message_json) {
    if (view_ == nullptr || listeners_.find(event) == listeners_.end()) return;
    const char* uri = webkit_web_view_get_uri(view_);
    if (uri == nullptr || !is_app_uri(context_, uri)) return;
    // The escaped JSON stands in the script as an object literal. If the page has not defined its
    // bridge yet, the expression ends early and the event is dropped.
    std::string script =
        "window.__VANTOREL_BRIDGE__ && window.__VANTOREL_BRIDGE__.dispatch(" + message_json + ")";
    webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
}

void Bridge::run_probe() {
    // Emptying the member first makes this a single run, even when the page loads again.
    std::string command = std::exchange(probe_command_, std::string());
    if (!match_command(command)) {
        std::fprintf(stderr, "vantorel shell probe: %s is not a core command\n", command.c_str());
        return;
    }
    // The keys "cmd" and "copy" become the variables of those names inside probe_script.
    GVariantBuilder builder;
    g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&builder, "{sv}", "cmd", g_variant_new_string(command.c_str()));
    g_variant_builder_add(&builder, "{sv}", "copy", g_variant_new_string(probe_clipboard_text));
    // The callback owns this copy and frees it on both outcomes. It uses no member of the bridge,
    // so the result may arrive after the bridge is gone.
    auto* name = new std::string(command);
    webkit_web_view_call_async_javascript_function(
        view_, probe_script, -1, g_variant_builder_end(&builder), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::string> name(static_cast<std::string*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                WEBKIT_WEB_VIEW(source), result, &error);
            if (value == nullptr) {
                std::fprintf(stderr, "vantorel shell probe: %s failed: %s\n", name->c_str(),
                             error != nullptr ? error->message : "no result");
                if (error != nullptr) g_error_free(error);
                return;
            }
            char* line = jsc_value_to_string(value);
            std::fprintf(stderr, "vantorel shell probe: %s\n", line != nullptr ? line : "");
            std::fflush(stderr);
            g_free(line);
            g_object_unref(value);
        },
        name);
}

}  // namespace vantorel::shell
