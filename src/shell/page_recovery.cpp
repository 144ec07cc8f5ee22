#include "shell/page_recovery.hpp"

#include <string_view>
#include <utility>

#include "base/log.hpp"

namespace vantorel::shell {

namespace {

// Ends of the web process this close together are a page that cannot start, not bad luck: a
// crash at start-up repeats within seconds, and a reload would only repeat it.
constexpr std::size_t ends_before_notice = 3;
constexpr std::int64_t quick_ends_window_us = 30'000'000;
constexpr int reload_response = 1;
// How long after an end the page waits for a quit it may belong to: the signals of a session's
// end reach all of its processes within milliseconds, but a busy Vantorel may run its own quit
// much later than WebKit's report of the end. Short beside the page's own load.
constexpr unsigned reload_delay_ms = 1000;

std::string_view termination_reason(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED:
            return "its web process crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return "its web process exceeded its memory limit";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
            return "its web process was terminated by the application";
    }
    return "its web process ended";
}

}  // namespace

PageRecovery::PageRecovery(WebKitWebView* view, std::string start_uri)
    : view_(view), start_uri_(std::move(start_uri)) {
    box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    notice_ = gtk_info_bar_new();
    GtkInfoBar* bar = GTK_INFO_BAR(notice_);
    gtk_info_bar_set_message_type(bar, GTK_MESSAGE_ERROR);
    notice_text_ = gtk_label_new(nullptr);
    gtk_label_set_line_wrap(GTK_LABEL(notice_text_), TRUE);
    gtk_label_set_xalign(GTK_LABEL(notice_text_), 0.0F);
    gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(bar)), notice_text_);
    reload_button_ = gtk_info_bar_add_button(bar, "Reload", reload_response);
    // The window's first show must leave the notice hidden.
    gtk_widget_set_no_show_all(notice_, TRUE);
    gtk_box_pack_start(GTK_BOX(box_), notice_, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box_), GTK_WIDGET(view_), TRUE, TRUE, 0);
    g_signal_connect(notice_, "response", G_CALLBACK(on_notice_response), this);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_terminated), this);
    // Before the box destroys its children, so they are still there to let go of.
    g_signal_connect(box_, "destroy", G_CALLBACK(on_destroyed), this);
}

PageRecovery::~PageRecovery() {
    if (box_ != nullptr) on_destroyed(box_, this);
}

void PageRecovery::on_destroyed(GtkWidget*, void* data) {
    auto* self = static_cast<PageRecovery*>(data);
    self->cancel_reload();
    g_signal_handlers_disconnect_by_data(self->box_, self);
    g_signal_handlers_disconnect_by_data(self->notice_, self);
    g_signal_handlers_disconnect_by_data(self->view_, self);
    self->view_ = nullptr;
    self->notice_ = nullptr;
    self->notice_text_ = nullptr;
    self->reload_button_ = nullptr;
    self->box_ = nullptr;
}

void PageRecovery::on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                 void* data) {
    auto* self = static_cast<PageRecovery*>(data);
    std::string_view why = termination_reason(reason);
    std::int64_t now = g_get_monotonic_time();
    while (!self->recent_ends_us_.empty() &&
           now - self->recent_ends_us_.front() > quick_ends_window_us) {
        self->recent_ends_us_.pop_front();
    }
    self->recent_ends_us_.push_back(now);
    if (self->recent_ends_us_.size() < ends_before_notice) {
        logger("vantorel_lib")->warn("The page stopped ({}); loading it again", why);
        if (self->reload_source_ == 0) {
            // Below every other source: a quit that is due by then runs first and ends the loop.
            self->reload_source_ = g_timeout_add_full(G_PRIORITY_LOW, reload_delay_ms,
                                                      on_reload_due, self, nullptr);
        }
        return;
    }
    self->cancel_reload();
    logger("vantorel_lib")->warn("The page stopped ({}) too often; waiting for Reload", why);
    std::string text = "The page stopped " + std::to_string(ends_before_notice) +
                       " times within " + std::to_string(quick_ends_window_us / 1'000'000) +
                       " seconds (" + std::string(why) +
                       "), so Vantorel no longer reloads it by itself.";
    gtk_label_set_text(GTK_LABEL(self->notice_text_), text.c_str());
    gtk_widget_show(self->notice_text_);
    gtk_widget_show(self->notice_);
    // The view keeps the keyboard focus, and a view without its web process takes every key and
    // passes it on to nothing: neither Tab nor Return would reach the notice. The button takes
    // the focus, where Return and Space press it, and the view takes none while it has no page,
    // so that Tab cannot lead back into it.
    gtk_widget_set_can_focus(GTK_WIDGET(self->view_), FALSE);
    gtk_widget_grab_focus(self->reload_button_);
}

void PageRecovery::on_notice_response(GtkInfoBar*, int response, void* data) {
    if (response != reload_response) return;
    auto* self = static_cast<PageRecovery*>(data);
    gtk_widget_hide(self->notice_);
    // The button had the focus (the notice gave it, as does a click), which would leave the window
    // with the button: the keys go to the page again, as at start.
    gtk_widget_set_can_focus(GTK_WIDGET(self->view_), TRUE);
    gtk_widget_grab_focus(GTK_WIDGET(self->view_));
    // The user asked for a fresh try: it is not held against the page's earlier ends.
    self->recent_ends_us_.clear();
    self->cancel_reload();
    self->load_page();
}

int PageRecovery::on_reload_due(void* data) {
    auto* self = static_cast<PageRecovery*>(data);
    self->reload_source_ = 0;
    self->load_page();
    return G_SOURCE_REMOVE;
}

void PageRecovery::cancel_reload() {
    if (reload_source_ != 0) g_source_remove(reload_source_);
    reload_source_ = 0;
}

void PageRecovery::load_page() {
    if (view_ != nullptr) webkit_web_view_load_uri(view_, start_uri_.c_str());
}

}  // namespace vantorel::shell
