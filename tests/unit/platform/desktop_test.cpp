// The file manager over D-Bus: ShowItems goes to whoever owns org.freedesktop.FileManager1 on a
// private session bus; without an owner the folder opens with its default handler instead.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/desktop.hpp"
#include "support/secret_service.hpp"
#include "support/temp_dir.hpp"

namespace vantorel {
namespace {

// A file manager of our own on the bus, answering ShowItems on its own thread.
class FakeFileManager {
public:
    explicit FakeFileManager(const std::string& address) {
        // The thread starts in the constructor body because thread_ is declared ahead of the
        // mutex, the condition variable and the flags; started from an initialiser, it could touch
        // them before they exist.
        thread_ = std::thread([this, address] { serve(address); });
        std::unique_lock lock(mutex_);
        // Holds the constructor until serve() has tried to take the name, so owned() is settled
        // for the test. The predicate covers serve() finishing before this wait begins.
        changed_.wait(lock, [this] { return ready_; });
    }
    ~FakeFileManager() {
        if (loop_ != nullptr) g_main_loop_quit(loop_);
        thread_.join();
    }

    std::vector<std::string> shown() {
        std::lock_guard lock(mutex_);
        return shown_;
    }
    bool owned() {
        std::lock_guard lock(mutex_);
        return owned_;
    }

private:
    static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                        gpointer data) {
        auto* self = static_cast<FakeFileManager*>(data);
        if (std::string(method) == "ShowItems") {
            GVariantIter* uris = nullptr;
            const gchar* startup = nullptr;
            // The iterator is allocated here and freed below, while &s only borrows text owned by
            // the parameters; the strings are copied into shown_.
            g_variant_get(parameters, "(as&s)", &uris, &startup);
            std::lock_guard lock(self->mutex_);
            const gchar* uri = nullptr;
            while (g_variant_iter_next(uris, "&s", &uri)) self->shown_.emplace_back(uri);
            // The startup id goes in as the last entry, so one comparison covers both arguments:
            // an empty id is stored as "startup=".
            self->shown_.push_back(std::string("startup=") + startup);
            g_variant_iter_free(uris);
        }
        // The method has no out arguments, hence the null value. The reply follows the recording,
        // so a caller that waits for it finds shown() filled.
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    void serve(const std::string& address) {
        GMainContext* context = g_main_context_new();
        // Calls to a registered object are dispatched in the context that is the thread default at
        // registration, so this push must come first for on_call to run in the loop below.
        g_main_context_push_thread_default(context);
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
            "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
            "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface>"
            "</node>",
            nullptr);
        static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
        bool owned = false;
        if (bus != nullptr && node != nullptr) {
            // Registered before the name is requested, so the object can already answer once the
            // name has an owner.
            g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1",
                                              node->interfaces[0], &vtable, this, nullptr, nullptr);
            GVariant* reply = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 4u),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            if (reply != nullptr) {
                guint32 code = 0;
                g_variant_get(reply, "(u)", &code);
                // owned stays false without a bus, a node or a reply, and for a reply code other
                // than 1; the test then stops at its first assertion.
                owned = code == 1;
                g_variant_unref(reply);
            }
        }
        // The loop is made before ready_ is set under the lock, so the destructor, which reads
        // loop_ unlocked, sees the pointer.
        loop_ = g_main_loop_new(context, FALSE);
        {
            std::lock_guard lock(mutex_);
            owned_ = owned;
            ready_ = true;
        }
        changed_.notify_all();
        g_main_loop_run(loop_);
        g_main_loop_unref(loop_);
        if (node != nullptr) g_dbus_node_info_unref(node);
        if (bus != nullptr) g_object_unref(bus);
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool ready_ = false;
    bool owned_ = false;
    GMainLoop* loop_ = nullptr;
    std::vector<std::string> shown_;
};

TEST(FileManager, ShowsTheItemThroughFileManager1WhenOneOwnsTheName) {
    testing::TempDir temp;
    std::filesystem::create_directories(temp / "root" / "my project");
    testing::SecretServiceSession session(temp / "bus");
    session.export_environment();
    // Declared after the session, so it is destroyed first and its thread ends while the session
    // object still exists.
    FakeFileManager manager(session.bus_address());
    ASSERT_TRUE(manager.owned());
    auto shown = platform::show_item_in_file_manager(temp / "root" / "my project", temp / "root");
    ASSERT_TRUE(shown) << shown.error().message;
    auto uri = platform::file_uri(temp / "root" / "my project");
    ASSERT_TRUE(uri);
    EXPECT_NE(uri->find("my%20project"), std::string::npos);
    EXPECT_EQ(manager.shown(), (std::vector<std::string>{*uri, "startup="}));
}

}  // namespace
}  // namespace vantorel
