/*
 * Builds the application's top-level GTK 3 window around a given content widget and carries out
 * named operations on it, with JSON arguments and results. Callers work in physical pixels and GTK
 * in logical ones, so values are multiplied by the scale factor on the way out and divided by it
 * on the way in. window_ is the shared state: on_destroy clears it when GTK destroys the widget,
 * and the methods that use it test it first. Size changes flow the other way, from configure
 * events through on_configure to the resize handler.
 */
#include "shell/window.hpp"

#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace vantorel::shell {

namespace {

using nlohmann::json;

constexpr std::int64_t max_size = 65535;
// 1048576 pixels to either side of zero, so a converted offset always fits the int that GTK takes.
constexpr std::int64_t max_offset = 1 << 20;

// Some displays report no primary monitor; the first one then stands in. Null means there is none
// at all, and the constructor keeps the declared size.
GdkMonitor* preferred_monitor(GdkDisplay* display) {
    if (display == nullptr) return nullptr;
    if (GdkMonitor* primary = gdk_display_get_primary_monitor(display)) return primary;
    return gdk_display_get_n_monitors(display) > 0 ? gdk_display_get_monitor(display, 0) : nullptr;
}

json size_value(std::int64_t width, std::int64_t height) {
    return json{{"width", width}, {"height", height}};
}

json position_value(std::int64_t x, std::int64_t y) { return json{{"x", x}, {"y", y}}; }

// Widened to 64 bits before multiplying, so the products cannot overflow an int. A 1920 x 1080
// area at scale 2 becomes 3840 x 2160.
json rectangle_value(const GdkRectangle& area, int scale) {
    return json{{"x", std::int64_t{area.x} * scale},
                {"y", std::int64_t{area.y} * scale},
                {"width", std::int64_t{area.width} * scale},
                {"height", std::int64_t{area.height} * scale}};
}

// A whole number in [low, high] under `key` of the argument object.
std::optional<std::int64_t> whole_number(const json& args, const char* key, std::int64_t low,
                                         std::int64_t high) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || !it->is_number()) return std::nullopt;
    // Read as a double so that 800 and 800.0 are both accepted, while 800.5 is turned down by the
    // floor test.
    double value = it->get<double>();
    // The range is checked before the cast below, because converting a double that does not fit
    // the integer type is undefined.
    if (!std::isfinite(value) || value != std::floor(value) || value < static_cast<double>(low) ||
        value > static_cast<double>(high)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(value);
}

// Halves round away from zero: 801 at scale 2 is 400.5 and gives 401, and -801 gives -401. An odd
// physical size therefore cannot be met exactly at scale 2.
int to_logical(std::int64_t physical, int scale) {
    return static_cast<int>(std::lround(static_cast<double>(physical) / scale));
}

}  // namespace

// Leaves the window hidden until show(). The signal handlers keep a plain pointer to this object,
// so it must stay at one address while the window exists.
MainWindow::MainWindow(GtkApplication* app, const WindowDeclaration& declaration,
                       GtkWidget* content, std::string_view background, ResizeHandler on_resize)
    : label_(declaration.label), on_resize_(std::move(on_resize)) {
    GtkWidget* widget = gtk_application_window_new(app);
    window_ = GTK_WINDOW(widget);
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(widget), FALSE);
    gtk_window_set_title(window_, declaration.title.c_str());
    gtk_window_set_decorated(window_, TRUE);
    gtk_window_set_resizable(window_, declaration.resizable);
    gtk_window_set_deletable(window_, declaration.closable);

    int width = declaration.width;
    int height = declaration.height;
    // The declared size is first cut to the work area and later raised to the minimum, so the
    // minimum wins. A width of 1400 with a minimum of 900 becomes 1280 on a 1280-wide area, but
    // 900 on an 800-wide one.
    if (GdkMonitor* monitor = preferred_monitor(gtk_widget_get_display(widget))) {
        GdkRectangle area{};
        gdk_monitor_get_workarea(monitor, &area);
        // An empty work area says nothing about the screen and would shrink the window to its
        // minimum, so it is ignored.
        if (area.width > 0) width = std::min(width, area.width);
        if (area.height > 0) height = std::min(height, area.height);
    }
    GdkGeometry geometry{};
    geometry.min_width = declaration.min_width;
    geometry.min_height = declaration.min_height;
    gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
    gtk_window_set_default_size(window_, std::max(width, declaration.min_width),
                                std::max(height, declaration.min_height));
    if (declaration.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
    if (declaration.fullscreen) gtk_window_fullscreen(window_);

    // The GTK theme's light window background would show until the web view's first frame.
    GtkCssProvider* style = gtk_css_provider_new();
    // `background` goes into the style sheet as it is, so it must be text that CSS accepts as a
    // colour.
    std::string css = "window { background-color: " + std::string(background) + "; }";
    gtk_css_provider_load_from_data(style, css.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget),
                                   GTK_STYLE_PROVIDER(style),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The style context holds its own reference to the provider, so ours can go.
    g_object_unref(style);

    gtk_container_add(GTK_CONTAINER(widget), content);
    g_signal_connect(widget, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(widget, "configure-event", G_CALLBACK(on_configure), this);
}

MainWindow::~MainWindow() {
    if (window_ != nullptr) {
        // Disconnected before the destroy, so that neither on_destroy nor on_configure runs on an
        // object that is being torn down. The call matches both handlers by their data pointer.
        g_signal_handlers_disconnect_by_data(window_, this);
        gtk_widget_destroy(GTK_WIDGET(window_));
    }
}

void MainWindow::show() {
    if (window_ != nullptr) gtk_widget_show_all(GTK_WIDGET(window_));
}

// GTK also destroys the window by itself, for example when the user closes it. With the pointer
// cleared, later calls do nothing or return an error, and the destructor does not destroy it
// twice.
void MainWindow::on_destroy(GtkWidget*, void* data) {
    static_cast<MainWindow*>(data)->window_ = nullptr;
}

int MainWindow::on_configure(GtkWidget* widget, GdkEvent* event, void* data) {
    auto* self = static_cast<MainWindow*>(data);
    int scale = gtk_widget_get_scale_factor(widget);
    int width = event->configure.width * scale;
    int height = event->configure.height * scale;
    // Configure events also arrive when the window only moves, so the handler is called for a
    // changed size alone. A 1280 x 800 window at scale 2 is reported as 2560 x 1600.
    if (width != self->last_width_ || height != self->last_height_) {
        self->last_width_ = width;
        self->last_height_ = height;
        if (self->on_resize_) self->on_resize_(width, height);
    }
    return FALSE;  // GTK still handles the event
}

void MainWindow::bring_to_front() {
    if (window_ == nullptr) return;
    // Showing comes first because it creates the GdkWindow, if there is none yet, that the time
    // stamp below is read from.
    gtk_widget_show(GTK_WIDGET(window_));
    gtk_window_deiconify(window_);
    guint32 timestamp = GDK_CURRENT_TIME;
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window_));
    // Window managers refuse focus requests without a real time stamp as focus stealing.
    if (surface != nullptr && GDK_IS_X11_WINDOW(surface)) {
        timestamp = gdk_x11_get_server_time(surface);
    }
    gtk_window_present_with_time(window_, timestamp);
}

// The name selects the operation, and only set_size and set_position read `args`. `surface` is
// null until the window is realized, so the operations that need it check it themselves.
Result<json> MainWindow::operate(std::string_view name, const json& args) {
    if (window_ == nullptr) return fail("The Vantorel window is not available");
    GtkWidget* widget = GTK_WIDGET(window_);
    GdkWindow* surface = gtk_widget_get_window(widget);
    int scale = gtk_widget_get_scale_factor(widget);

    if (name == "is_maximized") return json(static_cast<bool>(gtk_window_is_maximized(window_)));
    if (name == "minimize") {
        gtk_window_iconify(window_);
        return json(nullptr);
    }
    if (name == "toggle_maximize") {
        // The window manager carries out the change later, so is_maximized may still give the old
        // answer right after this returns.
        if (gtk_window_is_maximized(window_)) {
            gtk_window_unmaximize(window_);
        } else {
            gtk_window_maximize(window_);
        }
        return json(nullptr);
    }
    if (name == "close") {
        // Works like the title bar's close button: GTK closes the window later from the main loop,
        // so the result can still be returned.
        gtk_window_close(window_);
        return json(nullptr);
    }
    if (name == "is_fullscreen") {
        // GTK 3 has no getter for this on GtkWindow, so the state is read from the GdkWindow; a
        // window not yet realized counts as not fullscreen.
        bool fullscreen =
            surface != nullptr && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_FULLSCREEN);
        return json(fullscreen);
    }
    if (name == "scale_factor") return json(static_cast<double>(scale));
    if (name == "outer_size" || name == "outer_position") {
        if (surface == nullptr) return fail("The Vantorel window is not shown yet");
        GdkRectangle frame{};
        // The frame includes the title bar and borders drawn by the window manager, so outer_size
        // can be larger than the size given to set_size.
        gdk_window_get_frame_extents(surface, &frame);
        if (name == "outer_size") {
            return size_value(std::int64_t{frame.width} * scale, std::int64_t{frame.height} * scale);
        }
        return position_value(std::int64_t{frame.x} * scale, std::int64_t{frame.y} * scale);
    }
    if (name == "current_monitor") {
        if (surface == nullptr) return json(nullptr);
        GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(widget),
                                                                surface);
        if (monitor == nullptr) return json(nullptr);
        GdkRectangle area{};
        gdk_monitor_get_geometry(monitor, &area);
        // The monitor less the panels and docks the window manager reserves: what a window
        // can grow into.
        GdkRectangle work{};
        gdk_monitor_get_workarea(monitor, &work);
        // The monitor's own scale is used here, as it need not equal the window's.
        int monitor_scale = gdk_monitor_get_scale_factor(monitor);
        const char* model = gdk_monitor_get_model(monitor);
        // The model may be null, and building a JSON string from a null pointer would crash, so
        // the name becomes JSON null.
        return json{
            {"name", model != nullptr ? json(model) : json(nullptr)},
            {"size", size_value(std::int64_t{area.width} * monitor_scale,
                                std::int64_t{area.height} * monitor_scale)},
            {"position", position_value(std::int64_t{area.x} * monitor_scale,
                                        std::int64_t{area.y} * monitor_scale)},
            {"workArea", rectangle_value(work, monitor_scale)},
            {"scaleFactor", static_cast<double>(monitor_scale)},
        };
    }
    if (name == "set_size") {
        auto width = whole_number(args, "width", 1, max_size);
        auto height = whole_number(args, "height", 1, max_size);
        if (!width || !height) {
            return fail("Invalid window size: width and height must be whole numbers of pixels "
                        "from 1 to " + std::to_string(max_size));
        }
        // A small size can round down to zero, which gtk_window_resize does not accept: 1 pixel at
        // scale 3 is 0.33, rounds to 0 and is raised to 1.
        gtk_window_resize(window_, std::max(1, to_logical(*width, scale)),
                          std::max(1, to_logical(*height, scale)));
        return json(nullptr);
    }
    if (name == "set_position") {
        // Negative offsets are allowed because a monitor can lie to the left of or above the
        // origin.
        auto x = whole_number(args, "x", -max_offset, max_offset);
        auto y = whole_number(args, "y", -max_offset, max_offset);
        if (!x || !y) {
            return fail("Invalid window position: x and y must be whole numbers of pixels from " +
                        std::to_string(-max_offset) + " to " + std::to_string(max_offset));
        }
        gtk_window_move(window_, to_logical(*x, scale), to_logical(*y, scale));
        return json(nullptr);
    }
    return fail("This window operation is not supported on this platform");
}

}  // namespace vantorel::shell
