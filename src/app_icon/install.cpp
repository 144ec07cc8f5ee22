/*
 * Prepares, locks, fills and undoes the `.vantorel` side of an app icon installation. The lock is
 * derived from the project folder's identity and lives outside the project, in a folder that is
 * checked before use. The two undo routines belong to different moments: one handles a stage still
 * under its own name, the other a folder already moved to `app-icon`. Both compare contents before
 * the first deletion, stop at the first mismatch, and remove the journal only once the icon files
 * and their folder are gone. Staging and undoing do not take the lock themselves, so the caller
 * must hold it.
 */
#include "app_icon/install.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app_icon/quarantine.hpp"
#include "base/text.hpp"
#include "config/config_replace.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"
#include "workspace/folders.hpp"

namespace vantorel {

namespace fs = std::filesystem;
using platform::os_error_text;

namespace {

bool is_real_directory(const struct stat& info) {
    return S_ISDIR(info.st_mode);  // lstat: a link is never S_ISDIR
}

// Creates each missing component; only the last one, ours alone, is made private.
Status create_lock_directory(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder.parent_path(), error);
    if (error) return fail(error.message());
    // An existing entry is accepted here whatever it is, because the caller then checks its kind,
    // owner and mode. The mode goes to mkdir itself so that the folder is never open to others,
    // even briefly.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error_text(errno));
    return {};
}

// Written under a temporary name and moved into place whole, so a process killed while writing
// leaves the file absent (recovery undoes a stage short of files) rather than truncated, which
// recovery would have to preserve as changed.
Status write_new_file(const fs::path& stage, std::string_view bytes, const std::string& name) {
    auto created = platform::create_file_whole(stage / unfinished_staged_file_name(name), stage / name, bytes);
    if (created) return {};
    // The failed step chooses the wording: a failure to move the finished file to its final name
    // reads as "Could not stage", one in any other step as "Could not write staged file".
    const bool placing = created.error().step == platform::NewFileFailure::Step::placing;
    return fail((placing ? "Could not stage " : "Could not write staged file ") + name + ": " + created.error().cause);
}

}  // namespace

// Accepts an existing real folder or makes one, and records in `created` which it was, because
// cleanup may later delete only a folder made here. A link is refused even when it leads to a
// directory. The second lstat at the end catches an entry that was swapped after the first look or
// after mkdir.
Result<ProjectMetadataDir> ensure_project_metadata_dir(const fs::path& project) {
    const fs::path path = project / ".vantorel";
    ProjectMetadataDir out{path, false};
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        const int code = errno;
        if (code != ENOENT && code != ENOTDIR) return fail("Could not inspect " + path.string() + ": " + os_error_text(code));
        // The umask narrows 0777, so the folder gets the user's usual permissions (0755 with umask
        // 022), unlike the private lock folder. An entry that appears after the lstat makes mkdir
        // fail instead of being adopted.
        if (::mkdir(path.c_str(), 0777) != 0) {
            return fail("Could not create the managed project metadata directory at " + path.string() + ": " +
                        os_error_text(errno));
        }
        out.created = true;
    } else if (!is_real_directory(info)) {
        return fail(path.string() + " must be a real directory before Vantorel can install managed assets");
    }
    if (::lstat(path.c_str(), &info) != 0) {
        return fail("Could not revalidate " + path.string() + ": " + os_error_text(errno));
    }
    if (!is_real_directory(info)) return fail(path.string() + " changed before Vantorel could stage managed assets");
    return out;
}

// The explicit unlock matters if a forked child inherited the descriptor: both copies share one
// open file description, and closing only this one would leave the lock in force. A moved-from
// object holds -1 and does nothing.
AppIconInstallLock::~AppIconInstallLock() {
    if (fd_ < 0) return;
    struct flock lock {};
    lock.l_type = F_UNLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    ::fcntl(fd_, F_OFD_SETLK, &lock);
    ::close(fd_);
}

// A TMPDIR that is unset, empty or relative is ignored. For uid 1000 with no runtime folder and no
// TMPDIR the result is /tmp/vantorel-app-icon-locks-1000; the uid keeps users who share /tmp
// apart.
fs::path app_icon_lock_directory() {
    if (auto runtime = platform::private_runtime_dir()) return *runtime / "vantorel-app-icon-locks";
    const char* tmp = std::getenv("TMPDIR");
    const fs::path base = tmp != nullptr && tmp[0] == '/' ? fs::path(tmp) : fs::path("/tmp");
    return base / ("vantorel-app-icon-locks-" + std::to_string(::geteuid()));
}

// Prepares and checks the lock folder, opens the project's lock file and tries once to lock its
// first byte. Each failure after the open closes the descriptor; on success the returned object
// owns it, and the lock lasts as long as that object.
Result<AppIconInstallLock> acquire_app_icon_install_lock(const fs::path& project) {
    std::optional<std::string> identity = directory_identity(project);
    if (!identity) return fail("Could not identify the project folder for app icon locking");
    const std::string digest = sha256_hex(*identity);

    const fs::path folder = app_icon_lock_directory();
    if (auto created = create_lock_directory(folder); !created) {
        return fail("Could not prepare the managed app icon lock directory at " + folder.string() + ": " +
                    created.error().message);
    }
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
        return fail("Could not inspect the managed app icon lock directory at " + folder.string() + ": " +
                    os_error_text(errno));
    }
    if (!is_real_directory(info)) return fail("The managed app icon lock directory is not a real directory");
    // The mask 077 selects the group and other bits: 0700 gives 0 and passes, 0750 gives 050 and
    // is refused.
    if (info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        return fail("The managed app icon lock directory at " + folder.string() + " is not private to this user");
    }

    const fs::path path = folder / (digest + ".lock");
    int fd;
    do {
        // There is no O_EXCL because the lock file stays behind between installations and is
        // opened again. O_CLOEXEC keeps the descriptor, and with it the lock, out of programs this
        // process starts.
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return fail("Could not open the managed app icon installation lock at " + path.string() + ": " +
                    os_error_text(errno));
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) {
        const int code = errno;
        ::close(fd);
        return fail("Could not inspect the managed app icon lock: " + os_error_text(code));
    }
    // O_NOFOLLOW refuses a link but not, say, a FIFO, so the kind of the opened file is checked
    // through its descriptor.
    if (!S_ISREG(opened.st_mode)) {
        ::close(fd);
        return fail("The managed app icon installation lock is not a regular file");
    }
    // Zero initialisation also sets l_pid to 0, which the OFD commands require.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_start = 0;
    lock.l_len = 1;
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
        const int code = errno;
        ::close(fd);
        // Either code means that another open description holds the byte. It may belong to this
        // very process, since OFD locks conflict between separate opens, so acquiring the lock
        // twice for one project fails too.
        if (code == EAGAIN || code == EACCES) {
            return fail("Another Vantorel process is already installing an app icon in " + project.string());
        }
        return fail("Could not open the managed app icon installation lock at " + path.string() + ": " +
                    os_error_text(code));
    }
    return AppIconInstallLock(fd);
}

Status stage_managed_icon_files(const fs::path& project, std::string_view stage_name, const fs::path& stage_path,
                                std::span<const ManagedIconFile> files) {
    struct stat info {};
    if (::lstat(stage_path.c_str(), &info) != 0) {
        return fail("Could not inspect the managed app icon stage: " + os_error_text(errno));
    }
    if (!is_real_directory(info)) return fail("The managed app icon staging path is not a real directory");
    for (const ManagedIconFile& file : files) {
        if (auto written = write_new_file(stage_path, file.bytes, file.name); !written) return written;
    }
    // The writes alone do not show that the folder holds nothing else, so the whole stage is
    // proved before the caller may move it.
    return verify_installed_managed_icon_dir(project, stage_name, files);
}

// Works in passes: list every entry, prove every entry, and only then delete. One foreign or
// altered entry therefore leaves the whole stage untouched. A file missing from the stage is no
// error, so a stage that broke off after three files can still be removed.
Status clean_managed_icon_staging(const fs::path& project, const fs::path& stage_path,
                                  std::span<const ManagedIconFile> files, const ManagedIconJournalRecord& journal) {
    if (stage_path.parent_path() != project / ".vantorel") {
        return fail("The managed icon staging path left the project metadata directory");
    }
    const std::string stage_name = stage_path.filename().string();
    // A path ending in a slash, such as `.vantorel/`, passes the parent check above but has an
    // empty file name; it is stopped here.
    if (stage_name.empty() || !is_valid_utf8(stage_name)) {
        return fail("The managed icon staging directory has an invalid name");
    }
    const std::string shown = stage_path.string();
    struct stat info {};
    if (::lstat(stage_path.c_str(), &info) != 0) {
        const int code = errno;
        if (code != ENOENT && code != ENOTDIR) {
            return fail("Could not inspect the managed icon staging directory at " + shown + ": " + os_error_text(code));
        }
        // With no stage folder only the journal is left to remove, as after a stop between writing
        // the journal and creating the stage.
        return remove_managed_icon_install_journal(journal);
    }
    if (!is_real_directory(info)) return fail("The managed icon staging path at " + shown + " changed; it was preserved");

    DIR* dir = ::opendir(stage_path.c_str());
    if (dir == nullptr) {
        return fail("Could not read the managed icon staging directory at " + shown + ": " + os_error_text(errno));
    }
    std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
    std::vector<std::pair<std::string, bool>> entries;  // name, directory or link
    for (;;) {
        // readdir returns null both at the end and on an error; only errno, cleared beforehand,
        // tells them apart.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) return fail("Could not read a managed icon staging entry: " + os_error_text(errno));
            break;
        }
        std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        if (!is_valid_utf8(name)) return fail("Managed icon staging file names must use UTF-8");
        const bool ours = std::any_of(files.begin(), files.end(), [&](const ManagedIconFile& f) { return f.name == name; });
        if (!ours) return fail("The managed icon staging directory at " + shown + " contains unexpected data; it was preserved");
        struct stat entry_info {};
        if (::fstatat(::dirfd(dir), entry->d_name, &entry_info, AT_SYMLINK_NOFOLLOW) != 0) {
            return fail("Could not read a managed icon staging entry: " + os_error_text(errno));
        }
        entries.emplace_back(std::string(name), S_ISDIR(entry_info.st_mode) || S_ISLNK(entry_info.st_mode));
    }
    for (const auto& [name, directory_or_link] : entries) {
        const std::string changed = "The managed icon staging entry " + name + " changed; the directory was preserved";
        if (directory_or_link) return fail(changed);
        const auto file = std::find_if(files.begin(), files.end(), [&](const ManagedIconFile& f) { return f.name == name; });
        const std::size_t bound = name == "manifest.json" ? managed_icon_manifest_read_limit : managed_icon_file_limit;
        auto bytes = open_project_metadata_file(project, stage_name, name, bound);
        if (!bytes) return tl::unexpected(bytes.error());
        if (*bytes != file->bytes || sha256_hex(*bytes) != file->sha256) return fail(changed);
    }
    for (const auto& [name, directory_or_link] : entries) {
        if (::unlink((stage_path / name).c_str()) != 0) {
            return fail("Could not remove staged managed icon file " + (stage_path / name).string() + ": " +
                        os_error_text(errno));
        }
    }
    // rmdir refuses a folder that gained an entry after the listing, so such an entry survives,
    // and the journal with it.
    if (::rmdir(stage_path.c_str()) != 0) {
        return fail("Could not remove the empty managed icon staging directory at " + shown + ": " + os_error_text(errno));
    }
    (void)platform::sync_directory(stage_path.parent_path());
    return remove_managed_icon_install_journal(journal);
}

Status quarantine_managed_icon_dir_for_rollback(const fs::path& project, const fs::path& metadata,
                                                std::span<const ManagedIconFile> files, bool created_metadata,
                                                const ManagedIconJournalRecord& journal) {
    if (auto intact = verify_installed_managed_icon_dir(project, "app-icon", files); !intact) {
        return fail(ended_sentence(intact.error().message) +
                    " The managed directory was preserved because it changed concurrently.");
    }
    // The callback repeats the proof under the new name, which covers changes made between the
    // first proof and the rename.
    auto moved = quarantine_managed_icon_dir(
        metadata, "app-icon", "Could not quarantine the unchanged managed icon directory for rollback: ",
        [&](std::string_view quarantine_name) {
            return verify_installed_managed_icon_dir(project, quarantine_name, files);
        });
    if (!moved) return tl::unexpected(moved.error());
    const fs::path& quarantine = *moved;
    // The proof above holds the nine names; manifest.json goes last so that what a kill leaves
    // here is still vouched for by it, and the next recovery finishes the deletion.
    for (std::string_view name : managed_icon_file_names) {
        if (::unlink((quarantine / name).c_str()) != 0) {
            return fail("Could not remove the unchanged rollback file " + std::string(name) + ": " +
                        os_error_text(errno) + ". Remaining data was preserved at " + quarantine.string());
        }
    }
    if (::rmdir(quarantine.c_str()) != 0) {
        return fail("Could not remove the empty managed icon rollback directory at " + quarantine.string() + ": " +
                    os_error_text(errno));
    }
    (void)platform::sync_directory(metadata);
    // The journal goes before the metadata folder: while it is there the folder is never empty.
    Status removed = remove_managed_icon_install_journal(journal);
    // This also runs when removing the journal failed; a journal still in the folder then keeps it
    // from being deleted.
    remove_directory_if_empty(metadata, created_metadata);
    return removed;
}

// A folder that was there before the installation is kept even when empty. If the listing cannot
// be opened, rmdir alone decides, and it refuses a folder with contents.
void remove_directory_if_empty(const fs::path& folder, bool created) {
    if (!created) return;
    if (DIR* dir = ::opendir(folder.c_str()); dir != nullptr) {
        std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
        while (const dirent* entry = ::readdir(dir)) {
            std::string_view name(entry->d_name);
            if (name != "." && name != "..") return;
        }
    }
    // rmdir deletes only an empty folder.
    ::rmdir(folder.c_str());
}

}  // namespace vantorel
