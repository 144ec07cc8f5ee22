// The desktop around Vantorel: programs started for the user that outlive us (editors,
// terminals), the desktop's default applications (GIO), the file manager over D-Bus and the
// freedesktop Trash. Every error is the bare cause (the system's or GIO's text); callers put their
// own sentence in front of it.
//
// A detached program is started like every program (absolute path, new session, descriptors
// above 2 closed, standard streams on /dev/null); one background thread per program waits for it
// and only reaps it. It is never killed, so it stays when Vantorel ends. GIO launches return once
// the handler has been started; nothing waits for its exit.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/process.hpp"

namespace vantorel::platform {

// Our environment with PATH cut to its absolute entries: what a detached program gets.
Environment detached_environment();

// Starts the program and hands it to its waiter thread. The request's streams are ignored.
Status spawn_detached(SpawnRequest request);

// Starts the program, looks at it once after `look_after`, and hands it to its waiter thread
// unless it has ended by then. The wait status when it had ended, none while it still runs; a
// failure to start is the error (`inspect_failed` tells a failed look apart).
struct WatchedStart {
    std::optional<int> early_wait_status;
};
struct WatchedStartError {
    std::string cause;
    bool inspect_failed = false;
};
tl::expected<WatchedStart, WatchedStartError> spawn_detached_watched(
    SpawnRequest request, std::chrono::milliseconds look_after);

// file:// URI of an absolute path.
Result<std::string> file_uri(const std::filesystem::path& path);

// Whether the desktop names a default application for the content type ("text/plain").
bool has_default_application_for_type(std::string_view content_type);
// Opens the file with that default application.
Status open_with_default_application(const std::filesystem::path& file,
                                     std::string_view content_type);
// Opens a URI with its default handler.
Status open_uri_with_default_handler(const std::string& uri);

// Shows `item` selected in the file manager that owns org.freedesktop.FileManager1 on the
// session bus; when no bus is reachable or no file manager owns the name, opens `fallback` (a
// folder) with its default handler instead.
Status show_item_in_file_manager(const std::filesystem::path& item,
                                 const std::filesystem::path& fallback);

// Opens the Trash: the handler of "trash:///", else the default handler of the user's Trash
// folder ($XDG_DATA_HOME/Trash/files), which is made first (with Trash/info, mode 0700) when it
// does not exist yet.
Status open_trash();

// Moves a file or folder to the freedesktop Trash (restorable, with its .trashinfo). What the
// Trash cannot take fails with GIO's text; nothing is ever deleted for good.
Status move_to_trash(const std::filesystem::path& path);

}  // namespace vantorel::platform
