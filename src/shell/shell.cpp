#include "shell/shell.hpp"

#include <csignal>
#include <cstdlib>

#include <glib-unix.h>

#include "shell/dialogs.hpp"
#include "base/log.hpp"

namespace vantorel::shell {

namespace {

using nlohmann::json;

constexpr std::string_view window_prefix = "plugin:window|";
constexpr const char* resize_event = "vantorel://resize";
constexpr const char* probe_variable = "VANTOREL_SHELL_PROBE";
// The page's canvas colour, read from its theme at build time: the window and the web view show
// it until the page draws, so a start never flashes the toolkit's white.
constexpr const char* page_background = "#" VANTOREL_PAGE_BACKGROUND_HEX;
// A logout, a service manager's stop, `kill` and Ctrl+C in the starting terminal: each ends the
// application as a closed window does, so the core's teardown still ends and records what runs.
constexpr std::array<int, 3> quit_signals{SIGTERM, SIGINT, SIGHUP};

}  // namespace

Shell::Shell(AppContext context, std::filesystem::path data_dir,
             std::unique_ptr<SingleInstance> instance)
    : context_(std::move(context)),
      data_dir_(std::move(data_dir)),
      instance_(std::move(instance)),
      server_(context_),
      bridge_(context_, *this) {}

Shell::~Shell() {
    window_.reset();
    // Tasks still running may answer or emit; the core goes before the bridge and the view.
    core_.reset();
    // Only now: a signal that arrives while the core ends what runs must not end the process
    // before it has recorded it. Removing the last source gives the signal its default action.
    for (unsigned source : quit_signal_sources_) {
        if (source != 0) g_source_remove(source);
    }
    if (web_context_ != nullptr) g_object_unref(web_context_);
    if (app_ != nullptr) g_object_unref(app_);
}

int Shell::run(const char* program) {
    // Single instance is ours (lock and socket), so the application needs no D-Bus name.
    app_ = gtk_application_new(context_.identifier().c_str(), G_APPLICATION_NON_UNIQUE);
    g_signal_connect(app_, "activate", G_CALLBACK(on_activate), this);
    // GLib's handler only wakes the loop, from whichever thread the signal lands on; the quit
    // runs on this thread. The handover of a second copy has ended long before this. A signal
    // ignored since the start stays ignored: nohup or a shell's background job asked for that.
    for (std::size_t i = 0; i < quit_signals.size(); ++i) {
        struct sigaction current {};
        if (sigaction(quit_signals[i], nullptr, &current) == 0 &&
            (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN) {
            continue;
        }
        quit_signal_sources_[i] = g_unix_signal_add(quit_signals[i], on_quit_signal, this);
    }
    instance_->listen([this] { focus_existing_window(); });
    char* arguments[] = {const_cast<char*>(program), nullptr};
    int status = g_application_run(G_APPLICATION(app_), 1, arguments);
    if (fatal_) return 1;
    return status;
}

void Shell::on_activate(GApplication*, void* self) { static_cast<Shell*>(self)->activate(); }

int Shell::on_quit_signal(void* data) {
    auto* self = static_cast<Shell*>(data);
    if (self->app_ != nullptr) g_application_quit(G_APPLICATION(self->app_));
    return G_SOURCE_CONTINUE;  // a second signal during the teardown must not end the process
}

void Shell::activate() {
    if (window_ != nullptr) return focus_existing_window();

    // The setup hook runs before the page can call anything.
    core_ = std::make_unique<AppHost>(bridge_);
    if (Status setup = core_->app_setup(); !setup) {
        fatal_ = setup.error().message;
        return;  // no window is open, so the application ends here
    }
    bridge_.set_core(core_.get());

    // localStorage and the rest of the page's storage live in the data folder.
    std::string storage = (data_dir_ / "webview").string();
    std::string cache = (data_dir_ / "webview" / "cache").string();
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", storage.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    web_context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    server_.register_scheme(web_context_);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    bridge_.install(content);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                              "user-content-manager", content, nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    GdkRGBA background{};
    if (gdk_rgba_parse(&background, page_background)) {
        webkit_web_view_set_background_color(view, &background);
    }
    bridge_.attach(view);
    if (const char* probe = std::getenv(probe_variable); probe != nullptr && probe[0] != '\0') {
        bridge_.probe_after_load(probe);
    }

    // After the bridge: a page that ends has its calls failed before the next one loads.
    recovery_ = std::make_unique<PageRecovery>(view, app_start_uri(context_));
    window_ = std::make_unique<MainWindow>(app_, context_.main_window(), recovery_->widget(),
                                           page_background, [this](int width, int height) {
                                               bridge_.emit(resize_event, json{{"width", width},
                                                                               {"height", height}});
                                           });
    window_->show();
    webkit_web_view_load_uri(view, app_start_uri(context_).c_str());
}

int Shell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                            WebKitPolicyDecisionType type, void* data) {
    auto* self = static_cast<Shell*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);  // links open through the core instead
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
            WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        if (uri != nullptr && is_app_uri(self->context_, uri)) {
            webkit_policy_decision_use(decision);
        } else {
            webkit_policy_decision_ignore(decision);
        }
        return TRUE;
    }
    return FALSE;
}

void Shell::focus_existing_window() {
    if (window_ == nullptr || window_->gtk_window() == nullptr) {
        logger("vantorel_lib")
            ->warn("A second Vantorel instance opened before the main window was available");
        return;
    }
    window_->bring_to_front();
}

void Shell::restart() {
    restart_ = true;
    if (app_ != nullptr) g_application_quit(G_APPLICATION(app_));
}

void Shell::run_shell_command(std::string_view key, const json& args, SharedReply reply) {
    if (key == "plugin:app|version") return reply->ok(app_version());
    if (key == "plugin:process|restart") {
        reply->ok(nullptr);
        // After this turn, so the answer leaves before the window goes.
        return post_to_main([this] { restart(); });
    }
    GtkWindow* window = window_ != nullptr ? window_->gtk_window() : nullptr;
    if (key == "plugin:dialog|open") {
        if (window == nullptr) return reply->error("The Vantorel window is not available");
        return open_file_dialog(window, args, [reply](Result<json> chosen) {
            if (chosen) {
                reply->ok(*chosen);
            } else {
                reply->error(chosen.error().message);
            }
        });
    }
    if (key.rfind(window_prefix, 0) == 0 && window_ != nullptr) {
        Result<json> value = window_->operate(key.substr(window_prefix.size()), args);
        if (value) return reply->ok(*value);
        return reply->error(value.error().message);
    }
    reply->error("This window operation is not supported on this platform");
}

}  // namespace vantorel::shell
