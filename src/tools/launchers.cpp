#include "tools/launchers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/desktop.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "tools/detection.hpp"
#include "workspace/folders.hpp"

namespace vantorel {

namespace fs = std::filesystem;
using platform::os_error_text;

namespace {

// The entry itself, a final link not followed.
Result<struct stat> look_without_following(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return fail(os_error_text(errno));
    return info;
}

Status require_plain_file(const fs::path& file) {
    auto info = look_without_following(file);
    if (!info) return fail("Could not inspect " + file.string() + ": " + info.error().message);
    // Tested on the result of lstat, so a link is refused even when it points to a regular file.
    if (S_ISLNK(info->st_mode)) return fail(file.string() + " is a symbolic link; Vantorel will not open it");
    if (!S_ISREG(info->st_mode)) return fail(file.string() + " exists but is not a regular file");
    return {};
}

// Creates TODO.md inside the pinned folder; false when another program made it first.
Result<bool> create_todo(int folder_fd, const fs::path& file) {
    // Working relative to the descriptor puts the file into the folder that was pinned, even if
    // its path has since been given to another one. O_EXCL makes the call fail when the name
    // exists, a link included.
    ProjectFileHandle created(::openat(folder_fd, "TODO.md", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                        0644));
    if (created.fd() < 0) {
        // Not an error: the caller goes on with the file that is there and puts it through the
        // same checks as an older one.
        if (errno == EEXIST) return false;
        return fail("Could not create " + file.string() + ": " + os_error_text(errno));
    }
    std::string_view rest = todo_initial_content;
    int error = 0;
    // write may take fewer bytes than asked. The initial content has 8; if 5 are written, the next
    // turn sends the remaining 3. An interrupted call is repeated and other errors end the loop.
    while (!rest.empty() && error == 0) {
        const ssize_t written = ::write(created.fd(), rest.data(), rest.size());
        if (written < 0 && errno == EINTR) continue;
        if (written < 0) {
            error = errno;
        } else {
            rest.remove_prefix(static_cast<std::size_t>(written));
        }
    }
    // Some write errors surface only when the data is flushed, so the file counts as created only
    // after this succeeds.
    if (error == 0 && ::fsync(created.fd()) != 0) error = errno;
    // The incomplete file is removed, because the next attempt would otherwise find it, take it
    // for the user's own and open it as it is.
    if (error != 0) {
        (void)::unlinkat(folder_fd, "TODO.md", 0);
        return fail("Could not create " + file.string() + ": " + os_error_text(error));
    }
    return true;
}

}  // namespace

Status open_in_editor(const fs::path& path, std::string_view editor_id) {
    for (const EditorEntry& entry : editor_catalogue()) {
        // The id selects the catalogue entry, so an unknown id falls through to the message after
        // the loop, while a known but missing editor is reported by its label.
        if (entry.id != editor_id) continue;
        const std::string label(entry.label);
        auto executable = find_editor_executable(entry);
        if (!executable) return fail(label + " is not installed");
        platform::SpawnRequest request;
        request.program = *executable;
        // The path is one element of the argument list, so blanks in it need no quoting.
        request.args = {path.string()};
        request.environment = platform::detached_environment();
        if (auto started = platform::spawn_detached(std::move(request)); !started) {
            return fail("Could not open " + label + ": " + started.error().message);
        }
        return {};
    }
    return fail("Choose a supported editor");
}

Status open_in_system_text_editor(const fs::path& path) {
    if (auto opened = platform::open_with_default_application(path, "text/plain"); !opened) {
        return fail("Could not open " + std::string(system_text_editor_label) + ": " +
                    opened.error().message);
    }
    return {};
}

Status reveal_local_folder(const fs::path& root_path, std::string_view folder) {
    auto resolved = resolve_local_project_folder(root_path, folder);
    // The resolver's error is passed on unchanged; only a failure of the file manager gets the
    // prefix below.
    if (!resolved) return tl::unexpected(resolved.error());
    if (auto shown = platform::show_item_in_file_manager(*resolved, root_path); !shown) {
        return fail("Could not reveal the local project folder: " + shown.error().message);
    }
    return {};
}

OrderedJson to_json(const TodoOpenResult& result) {
    OrderedJson out = OrderedJson::object();
    out["created"] = result.created;
    out["editorLabel"] = result.editor_label;
    return out;
}

// Opens for reading, so a path without read permission gives an error instead of an identity.
// O_NONBLOCK keeps a FIFO from blocking the call.
Result<FileIdentity> identify_path(const fs::path& path) {
    ProjectFileHandle opened(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (opened.fd() < 0) return fail(os_error_text(errno));
    return identify_open_file(opened.fd());
}

Status revalidate_project_folder(const fs::path& folder) {
    auto info = look_without_following(folder);
    if (!info) return fail("Could not inspect " + folder.string() + ": " + info.error().message);
    // The folder was looked at without following links, so a link to a directory fails here as
    // well.
    if (!S_ISDIR(info->st_mode)) return fail("The local project folder changed or is unavailable");
    return {};
}

Status check_todo_folder_unchanged(const FileIdentity& identity, const fs::path& path) {
    auto now = identify_path(path);
    if (!now) return fail("Could not revalidate " + path.string() + ": " + now.error().message);
    if (*now != identity) return fail(path.string() + " changed while Vantorel was preparing TODO.md");
    return {};
}

Status check_todo_file_unchanged(const FileIdentity& identity, const fs::path& file) {
    // Comes first so that a link or a special file gets its own message rather than a general
    // failure to open.
    if (auto plain = require_plain_file(file); !plain) return plain;
    return check_todo_folder_unchanged(identity, file);
}

Result<TodoOpenResult> open_project_todo_file(const fs::path& folder, std::string_view editor_id) {
    std::string label;
    // Availability is determined anew on each call, so an editor removed since the list was shown
    // is refused before the project is touched.
    for (const EditorOption& editor : detect_todo_editors()) {
        if (editor.id == editor_id) label = editor.label;
    }
    if (label.empty()) return fail("Choose an available TODO editor");
    if (auto valid = revalidate_project_folder(folder); !valid) return tl::unexpected(valid.error());

    // The descriptor stays in use until the function ends. While it is open the folder's inode
    // number cannot be reused, so an equal identity really means the same folder.
    ProjectFileHandle folder_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder_fd.fd() < 0) {
        return fail("Could not identify " + folder.string() + ": " + os_error_text(errno));
    }
    auto pinned = identify_open_file(folder_fd.fd());
    if (!pinned) return fail("Could not identify " + folder.string() + ": " + pinned.error().message);
    // Run before each step that relies on the path: it confirms that the path still names a real
    // directory and that this is the pinned one.
    auto folder_check = [&]() -> Status {
        if (auto valid = revalidate_project_folder(folder); !valid) return valid;
        return check_todo_folder_unchanged(*pinned, folder);
    };
    if (auto same = folder_check(); !same) return tl::unexpected(same.error());

    const fs::path file = folder / "TODO.md";
    TodoOpenResult result;
    result.editor_label = label;
    struct stat info {};
    // lstat sees the entry itself, so a dangling link does not count as missing. It skips the
    // creation and is refused by require_plain_file below.
    if (::lstat(file.c_str(), &info) != 0) {
        const int error = errno;
        if (error != ENOENT) return fail("Could not inspect " + file.string() + ": " + os_error_text(error));
        if (auto same = folder_check(); !same) return tl::unexpected(same.error());
        auto created = create_todo(folder_fd.fd(), file);
        if (!created) return tl::unexpected(created.error());
        // False when another program made the file in the meantime, so the caller is told about a
        // creation only when it happened here.
        result.created = *created;
    }

    if (auto same = folder_check(); !same) return tl::unexpected(same.error());
    if (auto plain = require_plain_file(file); !plain) return tl::unexpected(plain.error());
    // Recorded only now, so the same steps cover a file just created and one that was already
    // there.
    auto file_identity = identify_path(file);
    if (!file_identity) {
        return fail("Could not identify " + file.string() + ": " + file_identity.error().message);
    }
    if (auto same = check_todo_file_unchanged(*file_identity, file); !same) {
        return tl::unexpected(same.error());
    }
    // Folder and file are compared again, twice, as the last step before the path is handed to
    // another program.
    for (int round = 0; round < 2; ++round) {
        if (auto same = folder_check(); !same) return tl::unexpected(same.error());
        if (auto same = check_todo_file_unchanged(*file_identity, file); !same) {
            return tl::unexpected(same.error());
        }
    }

    // Only the ids that detect_todo_editors can return have a branch; "cursor", though in the
    // catalogue, has already failed at the empty label.
    Status opened = editor_id == "system" ? open_in_system_text_editor(file)
                    : (editor_id == "vscode" || editor_id == "zed")
                        ? open_in_editor(file, editor_id)
                        : Status(fail("Choose a supported TODO editor"));
    if (!opened) return tl::unexpected(opened.error());
    return result;
}

}  // namespace vantorel
