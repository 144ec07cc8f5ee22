// Handing a project to another program on the desktop: a code editor, the default text editor,
// the file manager, and TODO.md (created first when missing). Editors start detached and are
// not waited for: only a failure to start them is reported.
//
// The TODO action writes into the project, so it pins the folder's identity (st_dev, st_ino) when
// it starts and refuses to go on when the folder or the file is replaced, turned into a link or
// moved while it works; the creation is exclusive and never overwrites a file another program made.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "config/project_files.hpp"
#include "ipc/json_record.hpp"

namespace vantorel {

Status open_in_editor(const std::filesystem::path& path, std::string_view editor_id);
// The desktop's default application for plain text.
Status open_in_system_text_editor(const std::filesystem::path& path);
// Resolves the folder below the root, then shows it in the file manager.
Status reveal_local_folder(const std::filesystem::path& root_path, std::string_view folder);

struct TodoOpenResult {
    bool created = false;
    std::string editor_label;
};
OrderedJson to_json(const TodoOpenResult& result);

inline constexpr std::string_view todo_initial_content = "# TODO\n\n";

Result<TodoOpenResult> open_project_todo_file(const std::filesystem::path& folder,
                                              std::string_view editor_id);
Status revalidate_project_folder(const std::filesystem::path& folder);
Status check_todo_folder_unchanged(const FileIdentity& identity, const std::filesystem::path& path);
Status check_todo_file_unchanged(const FileIdentity& identity, const std::filesystem::path& file);
// The identity of an opened path (folders allowed, a final link not followed).
Result<FileIdentity> identify_path(const std::filesystem::path& path);

}  // namespace vantorel
