// The one application window, labelled "main": its creation from the window declaration and the
// window operations the page may ask for.
//
// The window keeps the system title bar: the page draws its own window buttons only on Windows,
// so an undecorated window could not be moved or closed here. Sizes and positions the page reads
// or sets are physical pixels (logical pixels times the window's scale factor). All calls are
// made on the GTK main thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "app/context.hpp"
#include "base/result.hpp"

namespace vantorel::shell {

class MainWindow {
public:
    // Called with the new inner size in physical pixels whenever it changes.
    using ResizeHandler = std::function<void(int width, int height)>;

    // Creates the window around `content` (not yet shown): default size clamped to the work area
    // of the monitor, minimum size, centred, resizable, decorated, its own background painted in
    // `background` (a CSS colour) where the content has not drawn yet.
    MainWindow(GtkApplication* app, const WindowDeclaration& declaration, GtkWidget* content,
               std::string_view background, ResizeHandler on_resize);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    const std::string& label() const { return label_; }
    // Null once the window has been destroyed (closed).
    GtkWindow* gtk_window() const { return window_; }
    void show();

    // "plugin:window|<name>" without the prefix: is_maximized, minimize, toggle_maximize, close,
    // is_fullscreen, scale_factor, outer_size, outer_position, current_monitor, set_size,
    // set_position. Returns the answer's value.
    Result<nlohmann::json> operate(std::string_view name, const nlohmann::json& args);

    // What the running copy does when a second copy starts: show, restore, focus.
    void bring_to_front();

private:
    static void on_destroy(GtkWidget* widget, void* self);
    static int on_configure(GtkWidget* widget, GdkEvent* event, void* self);

    std::string label_;
    GtkWindow* window_ = nullptr;
    ResizeHandler on_resize_;
    int last_width_ = -1;
    int last_height_ = -1;
};

}  // namespace vantorel::shell
