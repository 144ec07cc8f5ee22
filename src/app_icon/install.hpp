// The building blocks with which an app icon installation changes a project's `.vantorel`
// folder: preparing the folder, the per-project install lock that every process of the program
// respects, writing the staged icon files, abandoning a stage and removing a folder the
// installation created once it is empty. Each one proves, before it deletes anything, that what
// it deletes is exactly what the installation wrote; when it cannot, it keeps the data and its
// message says so.
//
// The install lock is an OFD lock on byte 0 of a file named after the SHA-256 of the project
// folder's directory identity, so one folder reached through two paths has one lock; it is never
// waited for, and a process that dies loses it with its descriptor. The lock folder is private:
// `$XDG_RUNTIME_DIR/vantorel-app-icon-locks` when that runtime folder is ours and closed to
// others, else `${TMPDIR:-/tmp}/vantorel-app-icon-locks-<uid>`, created 0700 and checked before
// each use to be a real directory of ours without group or other access, so another local user
// can neither block nor redirect an installation.
#pragma once

#include <filesystem>
#include <span>
#include <string_view>

#include "app_icon/journal.hpp"
#include "app_icon/render.hpp"
#include "base/result.hpp"

namespace vantorel {

struct ProjectMetadataDir {
    std::filesystem::path path;  // the project's `.vantorel`
    bool created = false;        // by this call
};

Result<ProjectMetadataDir> ensure_project_metadata_dir(const std::filesystem::path& project);

class AppIconInstallLock {
public:
    AppIconInstallLock() = default;
    explicit AppIconInstallLock(int fd) : fd_(fd) {}
    AppIconInstallLock(AppIconInstallLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    AppIconInstallLock& operator=(AppIconInstallLock&&) = delete;
    AppIconInstallLock(const AppIconInstallLock&) = delete;
    // Unlocks the byte and closes the descriptor; the file stays.
    ~AppIconInstallLock();

private:
    int fd_ = -1;
};

// The folder that holds the install locks (not created here).
std::filesystem::path app_icon_lock_directory();
Result<AppIconInstallLock> acquire_app_icon_install_lock(const std::filesystem::path& project);

// Writes each file into the staging folder under a temporary name, flushed, and moves it into
// place without replacing (so a file appears only whole), then proves the folder holds exactly
// those files.
Status stage_managed_icon_files(const std::filesystem::path& project, std::string_view stage_name,
                                const std::filesystem::path& stage_path, std::span<const ManagedIconFile> files);

// Abandons a stage before anything was moved into place: deletes the staged entries (a partial
// stage too) only after each proved to be one of `files` with its bytes, then the folder, then the
// journal; anything else is preserved and named.
Status clean_managed_icon_staging(const std::filesystem::path& project, const std::filesystem::path& stage_path,
                                  std::span<const ManagedIconFile> files, const ManagedIconJournalRecord& journal);

// Undoes an icon folder that was moved into place before the configuration named it: proves
// `.vantorel/app-icon` still holds exactly `files`, renames it to ".app-icon-rollback-<uuid>",
// proves it again under that name (moving it back when it changed meanwhile), deletes its files
// (manifest.json last, so the next recovery can finish what a kill interrupts) and the folder, then the journal, and last `metadata` when this installation created it and it
// is empty. Anything it cannot prove to be ours stays and is named.
Status quarantine_managed_icon_dir_for_rollback(const std::filesystem::path& project,
                                                const std::filesystem::path& metadata,
                                                std::span<const ManagedIconFile> files, bool created_metadata,
                                                const ManagedIconJournalRecord& journal);

// Deletes `folder` when this installation created it and it is empty; every failure is ignored.
void remove_directory_if_empty(const std::filesystem::path& folder, bool created);

}  // namespace vantorel
