// The window's page outlives the web process that runs it: when WebKit's web process ends on its
// own (a crash, an out-of-memory kill), the view is left without a page, so the page is loaded
// again as a fresh start loads it. A page that keeps ending is not reloaded for good: its third
// end within 30 seconds leaves the view empty and shows, above it, why and a "Reload" button
// that loads the page once more. The notice takes the keyboard focus, onto that button, until it
// is pressed.
//
// An end that comes with a quit is part of the quit: a logout or a service manager's stop ends
// WebKit's processes together with Vantorel, and a reload then would only start WebKit processes
// that outlive it. Vantorel may run its own quit well after WebKit reports the end (a busy
// machine), so the page is loaded again only after a moment; a quit ends the event loop, and
// with it the reload that waits.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace vantorel::shell {

class PageRecovery {
public:
    // `view`, not yet in any container, goes into widget() below the (hidden) notice.
    PageRecovery(WebKitWebView* view, std::string start_uri);
    ~PageRecovery();
    PageRecovery(const PageRecovery&) = delete;
    PageRecovery& operator=(const PageRecovery&) = delete;

    // The window's content: the notice above the view.
    GtkWidget* widget() const { return box_; }

private:
    static void on_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                              void* self);
    static void on_notice_response(GtkInfoBar* bar, int response, void* self);
    static void on_destroyed(GtkWidget* box, void* self);
    static int on_reload_due(void* self);

    void load_page();
    void cancel_reload();

    WebKitWebView* view_;
    std::string start_uri_;
    GtkWidget* box_ = nullptr;
    GtkWidget* notice_ = nullptr;
    GtkWidget* notice_text_ = nullptr;
    GtkWidget* reload_button_ = nullptr;
    std::deque<std::int64_t> recent_ends_us_;  // g_get_monotonic_time() of each end, oldest first
    unsigned reload_source_ = 0;                // the pending reload after an end; 0 when none
};

}  // namespace vantorel::shell
