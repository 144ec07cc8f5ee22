// Turning a project's name (a workspace root and a folder directly below it) into a path that may
// safely be used, and a directory identity by which a later operation proves that it still acts
// on the folder the page reviewed.
//
// Calling sequence for a LocalProjectRequest: find the configured root by its id (AppState), then
// resolve_workspace_root_path, then resolve_local_project_folder with the request's folder; where
// the request carries a directoryIdentity, compare it with directory_identity of the project path
// (the comparison and its message belong to the caller). Every failure is one sentence that the
// caller passes on unchanged. Nothing here changes the disk or keeps state; any number of calls
// may run at once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>
#include <string_view>

#include "base/result.hpp"
#include "workspace/remotes.hpp"
#include "workspace/settings.hpp"

namespace vantorel {

// The canonical path of a configured root (the final path of an open handle, links followed). It
// must be a directory and equal the stored path component by component, byte for byte: a stored
// path that now opens somewhere else (a folder on it replaced by a link) or is spelled otherwise
// on disk "changed location". A stored path holding a NUL (a hand-edited file) is refused before
// anything is opened.
Result<std::filesystem::path> resolve_workspace_root_path(const WorkspaceRoot& root);

// The one rule for a project folder's name, wherever a local project is named: exactly one
// ordinary Linux component, that is not empty, not "." or "..", with no "/" anywhere (also not
// trailing) and no NUL. Everything else is an ordinary character on Linux: a backslash, a colon
// after a letter ("D:data", "x:"), white space, dots inside a name ("a..b").
bool is_ordinary_folder_name(std::string_view folder);

// Whether the root's listing may show this name for more than one folder. The listing spells a
// name that is not UTF-8 with U+FFFD in place of each ill-formed sequence, so only a name holding
// U+FFFD can also be the spelling of another folder (one really named so, or a second name that
// is not UTF-8).
bool may_name_several_listed_folders(std::string_view folder);

// The project folder `folder` directly below a resolved root. The name must pass
// is_ordinary_folder_name ("Invalid folder name"). The entry itself, not followed, must be a real directory (a symbolic link is
// refused even when it leads to a valid project), and a hidden name (leading ".") must hold a
// `.git` file or directory. The name is used exactly as passed. While the root's listing shows
// two folders under the name, the name reaches neither: the request cannot tell which row it
// came from, and the joined path may be the other row's folder.
Result<std::filesystem::path> resolve_local_project_folder(const std::filesystem::path& root_path,
                                                           std::string_view folder);

// What a directory identity is computed from.
struct DirectoryIdentityFields {
    std::uint64_t device = 0;  // st_dev, in place of a volume serial number
    std::uint64_t inode = 0;   // st_ino, in place of a file index
    struct BirthTime {
        std::int64_t seconds = 0;
        std::uint32_t nanoseconds = 0;
    };
    // statx(STATX_BTIME), where the file system gives it. A deleted folder's inode is often
    // handed to the next folder made on the same file system; the birth time tells them apart.
    std::optional<BirthTime> birth;
};

// The identity text: SHA-256 in lower-case hexadecimal (64 characters) over exactly these bytes,
// every number little-endian:
//   the value 1 (8 bytes), the device (8 bytes), the inode (8 bytes)          -- 24 bytes
//   and, only when a birth time is known, its seconds since 1970 (8 bytes, two's complement)
//   and its nanoseconds (4 bytes)                                              -- 36 bytes
std::string directory_identity_digest(const DirectoryIdentityFields& fields);

// The identity of the directory (or file) at `path`, links followed; absent when it cannot be
// opened or examined. It stays the same while the folder is renamed or moved within its file
// system and while its contents change; it differs for a deleted and re-created folder (where the
// file system records birth times) and for a copy.
std::optional<std::string> directory_identity(const std::filesystem::path& path);

// The README file of a folder: the first entry in listing order, other than a directory or a
// symbolic link as the listing reports it, whose name in full Unicode lower case is "readme",
// "readme.md", "readme.txt", "readme.mdown" or "readme.markdown"; the folder joined with the name
// as listed. None when there is no such entry or the folder cannot be listed. Nothing is opened
// but the folder itself, so a FIFO under such a name is returned without being touched.
std::optional<std::filesystem::path> find_readme_file(const std::filesystem::path& folder);

// The GitHub repositories the folder's configured remote URLs name, in the order read; none when
// the folder has no `.git` (links followed, any error counting as missing). URLs that name no
// GitHub repository are dropped.
Result<std::vector<GitHubRepoRef>> inspect_folder_remotes(const std::filesystem::path& folder);

}  // namespace vantorel
