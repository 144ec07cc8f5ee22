/*
 * Starts programs that outlive the call and asks the desktop to open files, show them in a file
 * manager or move them to the Trash. Child processes get null streams and end up with a waiter
 * thread that reaps them, unless they were already seen to end. Desktop requests go through GIO,
 * with paths turned into URIs first; showing an item tries the file manager over the session bus
 * and otherwise opens a fallback path. GLib errors become ordinary failure texts and are freed on
 * the way.
 */
#include "platform/desktop.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <thread>

namespace vantorel::platform {

namespace {

// Frees the error, so the caller must not touch it again. The fallback covers a missing error as
// well as a missing message.
std::string take_error(GError* error, std::string_view fallback) {
    if (error == nullptr) return std::string(fallback);
    std::string text = error->message != nullptr ? error->message : std::string(fallback);
    g_error_free(error);
    return text;
}

// Takes over one reference that the caller already owns and releases it at the end of the scope;
// null is allowed, so a lookup result can be wrapped before it is tested.
template <class T>
struct GObjectRef {
    T* object = nullptr;
    explicit GObjectRef(T* value) : object(value) {}
    ~GObjectRef() {
        if (object != nullptr) g_object_unref(object);
    }
    GObjectRef(const GObjectRef&) = delete;
    GObjectRef& operator=(const GObjectRef&) = delete;
};

// The waiter only reaps. Should no thread be available the child is given up, never killed.
void hand_to_waiter(ChildProcess child) {
    // Shared so that the child survives a failed thread start: the lambda's copy is destroyed
    // then, but `held` still has the process to abandon.
    auto held = std::make_shared<ChildProcess>(std::move(child));
    try {
        std::thread([held] { (void)held->wait(); }).detach();
    } catch (...) {
        held->abandon();
    }
}

// Overwrites whatever streams the request asked for, so a detached child neither reads our input
// nor writes to our output.
Result<ChildProcess> start_detached(SpawnRequest& request) {
    request.in = SpawnRequest::Stream::null;
    request.out = SpawnRequest::Stream::null;
    request.err = SpawnRequest::Stream::null;
    request.stdin_fd = -1;
    return spawn_process(request);
}

Status launch_app(GAppInfo* app, const std::string& uri) {
    // A list of one node on the stack is enough, because the URI is only borrowed for the duration
    // of the call. The application reference stays with the caller.
    GList uris{};
    uris.data = const_cast<char*>(uri.c_str());
    GError* error = nullptr;
    if (!g_app_info_launch_uris(app, &uris, nullptr, &error)) {
        return fail(take_error(error, "the application could not be started"));
    }
    return {};
}

// The session bus, only when one is announced: without an address GIO would try to autolaunch
// a bus daemon, which is never wanted from here.
GDBusConnection* session_bus_if_announced() {
    std::string address;
    // An empty variable counts as unset. An address that is set but does not answer gives null;
    // the runtime folder is not tried after it.
    if (const char* value = std::getenv("DBUS_SESSION_BUS_ADDRESS"); value != nullptr && *value) {
        address = value;
    } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR");
               runtime != nullptr && *runtime == '/') {
        // With XDG_RUNTIME_DIR=/run/user/1000 the address becomes unix:path=/run/user/1000/bus,
        // provided a socket exists there.
        std::string socket = std::string(runtime) + "/bus";
        struct stat info {};
        if (::stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return nullptr;
        address = "unix:path=" + socket;
    } else {
        return nullptr;
    }
    GError* error = nullptr;
    // Opens a connection of its own rather than GIO's shared one, so the caller must unref it. The
    // error is dropped, since callers only need to know that there is no bus.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (bus == nullptr) g_clear_error(&error);
    return bus;
}

// Applies to each call separately: the presence check and the ShowItems call together can block
// for about 10 seconds.
constexpr int kBusTimeoutMs = 5000;

// Asks whether the name is owned right now, which does not start a file manager. A failed or timed
// out question counts as absent.
bool file_manager_present(GDBusConnection* bus) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", "org.freedesktop.FileManager1"),
        G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, &error);
    if (reply == nullptr) {
        g_clear_error(&error);
        return false;
    }
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

}  // namespace

// Only PATH is rewritten. The spawn functions here do not apply this environment themselves; a
// caller has to put it into the request.
Environment detached_environment() {
    Environment environment = current_environment();
    for (auto& [name, value] : environment) {
        if (name == "PATH") value = absolute_path_entries(value);
    }
    return environment;
}

// Success means that the process was started; how it ends is not reported.
Status spawn_detached(SpawnRequest request) {
    auto child = start_detached(request);
    if (!child) return tl::unexpected(child.error());
    hand_to_waiter(std::move(*child));
    return {};
}

// Blocks for the whole of `look_after`, even if the child ends sooner. With 300 ms, a child that
// exits after 50 ms is reported with its status at about 300 ms, and one still running gives an
// empty WatchedStart. The flag in the error tells whether the child had been started.
tl::expected<WatchedStart, WatchedStartError> spawn_detached_watched(
    SpawnRequest request, std::chrono::milliseconds look_after) {
    auto child = start_detached(request);
    if (!child) return tl::unexpected(WatchedStartError{child.error().message, false});
    std::this_thread::sleep_for(look_after);
    auto status = child->try_wait();
    if (!status) {
        const std::string cause = status.error().message;
        // The child exists although its state could not be read, so it still needs a waiter.
        hand_to_waiter(std::move(*child));
        return tl::unexpected(WatchedStartError{cause, true});
    }
    if (*status) return WatchedStart{*status};
    hand_to_waiter(std::move(*child));
    return WatchedStart{};
}

Result<std::string> file_uri(const std::filesystem::path& path) {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (uri == nullptr) return fail(take_error(error, "the path cannot be written as a URI"));
    std::string text = uri;
    g_free(uri);
    return text;
}

bool has_default_application_for_type(std::string_view content_type) {
    GObjectRef<GAppInfo> app(
        g_app_info_get_default_for_type(std::string(content_type).c_str(), FALSE));
    return app.object != nullptr;
}

// The application is chosen by the content type passed in; the file itself is not examined for it.
Status open_with_default_application(const std::filesystem::path& file,
                                     std::string_view content_type) {
    GObjectRef<GAppInfo> app(
        g_app_info_get_default_for_type(std::string(content_type).c_str(), FALSE));
    if (app.object == nullptr) return fail("no default application handles " + std::string(content_type));
    auto uri = file_uri(file);
    if (!uri) return tl::unexpected(uri.error());
    return launch_app(app.object, *uri);
}

Status open_uri_with_default_handler(const std::string& uri) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        return fail(take_error(error, "no handler could be started"));
    }
    return {};
}

// The fallback is used only when there is no bus or no running file manager. Once a manager is
// present, a failed ShowItems call is returned as the error.
Status show_item_in_file_manager(const std::filesystem::path& item,
                                 const std::filesystem::path& fallback) {
    if (GDBusConnection* bus = session_bus_if_announced()) {
        GObjectRef<GDBusConnection> held(bus);
        if (file_manager_present(bus)) {
            auto uri = file_uri(item);
            if (!uri) return tl::unexpected(uri.error());
            // Initialised only after the URI is known to be good, so the early return has no
            // builder to clear. g_variant_new consumes the builder, and the call takes the
            // resulting floating variant.
            GVariantBuilder uris;
            g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
            g_variant_builder_add(&uris, "s", uri->c_str());
            GError* error = nullptr;
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""),
                nullptr, G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, &error);
            if (reply == nullptr) return fail(take_error(error, "the file manager did not answer"));
            g_variant_unref(reply);
            return {};
        }
    }
    auto uri = file_uri(fallback);
    if (!uri) return tl::unexpected(uri.error());
    return open_uri_with_default_handler(*uri);
}

Status open_trash() {
    GObjectRef<GAppInfo> handler(g_app_info_get_default_for_uri_scheme("trash"));
    if (handler.object != nullptr) return launch_app(handler.object, "trash:///");
    // Before anything was trashed the home trash may not exist yet; freedesktop.org's Trash rules
    // let an implementation create it (owner only) whenever it is needed, and a file manager
    // cannot open a folder that is not there.
    const std::filesystem::path trash = std::filesystem::path(g_get_user_data_dir()) / "Trash";
    // Creates missing parents too, and a folder that already exists counts as success.
    for (const char* part : {"files", "info"}) {
        const std::filesystem::path folder = trash / part;
        if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) {
            return fail("could not create " + folder.string() + ": " + g_strerror(errno));
        }
    }
    auto uri = file_uri(trash / "files");
    if (!uri) return tl::unexpected(uri.error());
    return open_uri_with_default_handler(*uri);
}

// A refusal is passed on as an error; there is no fall back to deleting the item.
Status move_to_trash(const std::filesystem::path& path) {
    GObjectRef<GFile> file(g_file_new_for_path(path.c_str()));
    GError* error = nullptr;
    if (!g_file_trash(file.object, nullptr, &error)) {
        return fail(take_error(error, "the Trash refused the item"));
    }
    return {};
}

}  // namespace vantorel::platform
