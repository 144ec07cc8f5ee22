/*
 * Replaces a project's configuration file in one step and can take that step back, while other
 * programs may write the same file at any moment. New contents are staged beside the target, the
 * target is captured again, the swap is made, and then both the installed and the displaced file
 * are inspected, since a write can still fall between capture and swap. With a captured original
 * the swap is an exchange that leaves the old file at a backup path; without one it is a move that
 * refuses to overwrite. Each case has its own rollback. A displaced file that cannot be confirmed
 * as generated here stays on disk.
 */
#include "config/config_replace.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/log.hpp"
#include "platform/fs.hpp"

namespace vantorel {

namespace fs = std::filesystem;
using platform::os_error_text;

namespace {

constexpr std::string_view config_name = ".vantorel.yaml";
constexpr std::string_view log_target = "vantorel_lib::project_config";

using Replaced = tl::expected<ReplacedProjectConfig, ReplaceFailure>;

// The caller gets no record to roll back with, so the message alone has to say what lies where.
tl::unexpected<ReplaceFailure> fail_only(std::string message) {
    return tl::unexpected(ReplaceFailure{std::move(message), std::nullopt});
}

// For a swap that was confirmed but not flushed: the record lets the caller still undo it.
tl::unexpected<ReplaceFailure> fail_with(std::string message, ReplacedProjectConfig record) {
    return tl::unexpected(ReplaceFailure{std::move(message), std::move(record)});
}

// A rename has happened whatever the flush says; a folder that cannot be flushed only costs
// durability across a power loss, so it is logged rather than reported as a failed swap.
void sync_folder_of(const fs::path& path) {
    // A bare file name has an empty parent path, which stands for the working folder.
    const fs::path parent = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    if (auto synced = platform::sync_directory(parent); !synced) {
        logger(log_target)->warn("Could not flush the folder {}: {}", parent.string(),
                                 synced.error().message);
    }
}

// A dangling symbolic link counts as missing here, and so does a path that stat cannot reach for
// lack of permission.
bool exists_following_links(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// Looks at the entry itself, so a dangling symbolic link counts as present.
bool exists_without_following(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// An inspection can fail, or succeed and find no file. True only when a snapshot is there, which
// is what makes the double dereference in the callers valid.
bool holds_snapshot(const Result<std::optional<ProjectFileSnapshot>>& inspected) {
    return inspected.has_value() && inspected->has_value();
}

// A file that is merely absent gives an empty note; only a failed inspection adds text.
std::string inspection_note(const Result<std::optional<ProjectFileSnapshot>>& inspected,
                            std::string_view prefix) {
    if (inspected) return {};
    return std::string(prefix) + inspected.error().message;
}

// Swaps the captured file out after a concurrent edit put another version in its place, and
// reports which version now lies where.
Replaced restore_concurrent_version(const fs::path& root, const fs::path& target,
                                    const fs::path& backup, std::string_view contents,
                                    const FileIdentity& staged,
                                    const Result<std::optional<ProjectFileSnapshot>>& displaced) {
    // Exchanging the same two paths again undoes the first swap: the concurrent version returns to
    // the target and the generated file ends up at the returned path.
    auto rejected_path = exchange_project_config_file(target, backup);
    if (!rejected_path) {
        return fail_only(rejected_path.error().message +
                         " The displaced concurrent configuration was preserved at " + backup.string() +
                         "; review it together with " + target.string() + " before retrying.");
    }
    bool verified = !holds_snapshot(displaced);
    if (!verified) {
        // Compares the file now at the target with the snapshot taken while it lay at the backup
        // path.
        auto now = inspect_project_file_identity(root, config_name, config_name);
        verified = holds_snapshot(now) && (**now).matches(**displaced);
    }
    auto rejected = verify_project_file_identity(root, *rejected_path,
                                                 "rejected generated project configuration");
    // Deleted only while it still has the staged contents and the staged identity; anything else
    // at this path could be another program's work.
    if (holds_snapshot(rejected) && (**rejected).matches(contents, staged)) {
        remove_temporary_file(*rejected_path);
    } else {
        logger(log_target)->warn(
            "A rejected generated project configuration was preserved at {} because its identity "
            "could not be revalidated",
            rejected_path->string());
    }
    if (verified) {
        return fail_only(target.string() + " changed during the atomic replacement; the concurrent version was restored");
    }
    return fail_only("Vantorel restored the concurrent project configuration at " + target.string() +
                     ", but could not revalidate it");
}

}  // namespace

// Creates a file to obtain an unused name, then unlinks it, because a hard link or a no-replace
// move needs the name free. After keep() the TempFile no longer cleans up at that path. The name
// is not held: another program could take it, so use it only with calls that fail on an existing
// file, as both callers do.
Result<fs::path> reserve_temporary_path(const fs::path& folder) {
    auto temp = platform::TempFile::create_in(folder);
    if (!temp) return fail("Could not reserve a temporary path: " + temp.error().message);
    fs::path path = temp->path();
    if (::unlink(path.c_str()) != 0) {
        return fail("Could not release a temporary path: " + os_error_text(errno));
    }
    temp->keep();
    return path;
}

Status move_file_no_replace(const fs::path& source, const fs::path& destination) {
    if (auto moved = platform::move_no_replace(source, destination); !moved) {
        return fail("Could not move the project configuration without replacing another file: " +
                    moved.error().message);
    }
    sync_folder_of(destination);
    // A move within one folder changes one directory; between two folders the source directory has
    // changed as well and needs its own flush.
    if (source.parent_path() != destination.parent_path()) sync_folder_of(source);
    return {};
}

// Returns the path where the old target now lies: `replacement` after an exchange, a newly
// reserved name after the fallback. Callers must go by the returned path, as the two differ.
Result<fs::path> exchange_project_config_file(const fs::path& target, const fs::path& replacement) {
    const fs::path parent = target.parent_path();
    // The fallback reserves its backup name in the target's own folder, so a target without a
    // folder part is refused.
    if (parent.empty() || !target.has_filename()) {
        return fail("The project configuration has no parent directory");
    }
    if (::renameat2(AT_FDCWD, target.c_str(), AT_FDCWD, replacement.c_str(), RENAME_EXCHANGE) == 0) {
        sync_folder_of(target);
        return replacement;
    }
    // Saved at once, because the calls below overwrite errno.
    int error = errno;
    std::optional<fs::path> backup;
    // ENOSYS means the kernel lacks the call, EINVAL that the file system does not take the flag.
    // Other errors skip the fallback and go straight to the report.
    if (error == EINVAL || error == ENOSYS) {
        // No exchange on this file system: keep the old file under a reserved name by a hard
        // link, then rename the replacement over the target, which stays whole throughout.
        auto reserved = reserve_temporary_path(parent);
        if (!reserved) return tl::unexpected(reserved.error());
        if (::link(target.c_str(), reserved->c_str()) == 0) {
            if (::rename(replacement.c_str(), target.c_str()) == 0) {
                sync_folder_of(target);
                return *reserved;
            }
            error = errno;
            // The rename failed, so the extra link is dropped again. `backup` is set only if that
            // fails too, and then names the link left behind.
            if (::unlink(reserved->c_str()) != 0) backup = *reserved;
        } else {
            error = errno;
        }
    }
    std::string message =
        "Could not atomically exchange the project configuration: " + os_error_text(error) + ".";
    const bool backup_present = backup && exists_following_links(*backup);
    // The backup goes back only when the target is missing, and by a no-replace move, so a file
    // that appears there in the meantime is not overwritten.
    if (!exists_following_links(target) && backup_present) {
        if (auto restored = move_file_no_replace(*backup, target); restored) {
            message += " The original target was restored from the backup.";
        } else {
            message += " The target state at " + target.string() + " is uncertain; the original may remain at " +
                       backup->string() + " because restoration failed: " + restored.error().message + ".";
        }
    } else if (!backup_present) {
        message += " The target state at " + target.string() + " is uncertain and no backup was produced.";
    } else {
        message += " The target state at " + target.string() + " is uncertain; a displaced file remains at " +
                   backup->string() + ".";
    }
    return fail(std::move(message));
}

Status reopen_and_flush_replaced_config(const fs::path& target, const FileIdentity& staged) {
    int fd;
    do {
        // O_NOFOLLOW refuses a symbolic link put in the file's place, and O_NONBLOCK keeps the
        // open from waiting on a FIFO. The loop repeats an open that a signal interrupted.
        fd = ::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return fail("Could not reopen the replaced project configuration: " + os_error_text(errno));
    ProjectFileHandle handle(fd);
    auto identity = identify_open_file(handle.fd());
    if (!identity) return fail("Could not identify replaced project configuration: " + identity.error().message);
    // The identity is read from the same descriptor that is flushed, so the file checked and the
    // file flushed are one, whatever happens to the name.
    if (!(*identity == staged)) {
        return fail(target.string() + " changed before Vantorel could flush the replacement");
    }
    if (::fsync(handle.fd()) != 0) {
        return fail("Could not flush the replaced project configuration: " + os_error_text(errno));
    }
    return {};
}

// A file that is already gone is the wanted result. Other failures are only logged, since a
// leftover file does not change the caller's outcome.
void remove_temporary_file(const fs::path& path) {
    if (::unlink(path.c_str()) == 0 || errno == ENOENT) return;
    logger(log_target)->warn("Could not remove temporary file {}: {}", path.string(), os_error_text(errno));
}

// `captured` is what the caller reviewed. Without a value there was no file, so one that has
// appeared since must not be overwritten; with a value, exactly that file may be displaced.
Replaced replace_project_config_file(const fs::path& root, const FileIdentity& expected_root,
                                     const std::optional<ProjectFileSnapshot>& captured,
                                     std::string_view contents, const ReplaceSeams* seams) {
    // Checked before staging, so a target that has already changed costs no temporary file.
    if (auto ready = capture_project_config_target(root, expected_root, captured); !ready) {
        return fail_only(ready.error().message);
    }

    // Staging: any failure here drops the temporary file, and nothing else has changed.
    auto temp = platform::TempFile::create_in(root);
    if (!temp) return fail_only("Could not create a temporary project configuration: " + temp.error().message);
    if (auto written = temp->write_all(contents); !written) {
        return fail_only("Could not stage the project configuration: " + written.error().message);
    }
    // The mask keeps the permission, setuid, setgid and sticky bits and drops the file type:
    // 0100644 becomes 0644. Without a captured file the mode stays as TempFile set it.
    if (captured && ::fchmod(temp->fd(), static_cast<mode_t>(captured->attributes & 07777)) != 0) {
        return fail_only("Could not preserve project configuration permissions: " + os_error_text(errno));
    }
    // The contents must reach the disk before the name points at them; otherwise a power loss
    // after the swap could leave an empty or partial configuration.
    if (auto synced = temp->sync(); !synced) {
        return fail_only("Could not sync the staged project configuration: " + synced.error().message);
    }
    // Read from the open descriptor, so it belongs to the file just written. Later checks use it
    // to tell this file from another with the same bytes.
    auto staged_identity = identify_open_file(temp->fd());
    if (!staged_identity) {
        return fail_only("Could not identify staged project configuration: " + staged_identity.error().message);
    }
    temp->close();
    // From here on the TempFile does not clean up, so every exit before the swap has to remove the
    // staged file or name it in the message.
    temp->keep();
    const fs::path staged = temp->path();
    const FileIdentity staged_id = *staged_identity;

    // Staging took time, so the target is captured again. This narrows the window for a concurrent
    // write but cannot close it, hence the inspections after the swap.
    if (auto ready = capture_project_config_target(root, expected_root, captured); !ready) {
        remove_temporary_file(staged);
        return fail_only(ready.error().message);
    }
    // The hooks are optional and run on either side of the swap, where a change to the files
    // matters most.
    if (seams && seams->before_swap) seams->before_swap();
    const fs::path target = root / config_name;

    if (!captured) {
        if (auto moved = move_file_no_replace(staged, target); !moved) {
            remove_temporary_file(staged);
            return fail_only(moved.error().message);
        }
        if (seams && seams->after_swap) seams->after_swap();
        auto installed = inspect_project_file_identity(root, config_name, config_name);
        if (!installed) return fail_only(installed.error().message);
        if (!*installed) return fail_only("The installed project configuration disappeared at " + target.string());
        // Both contents and identity must match; a different file with equal bytes counts as a
        // concurrent version.
        if (!(**installed).matches(contents, staged_id)) {
            return fail_only(target.string() +
                             " changed immediately after Vantorel installed it; the concurrent version was preserved");
        }
        // No original existed, so backup path and displaced snapshot stay empty. Such a record
        // fits rollback_project_config_without_backup; the other rollback refuses it.
        ReplacedProjectConfig record{std::move(**installed), std::nullopt, std::nullopt};
        if (auto flushed = reopen_and_flush_replaced_config(target, staged_id); !flushed) {
            return fail_with(flushed.error().message, std::move(record));
        }
        return record;
    }

    auto backup = exchange_project_config_file(target, staged);
    if (!backup) {
        const std::string note =
            exists_without_following(staged)
                ? "The staged file was preserved at " + staged.string() + "."
                : "The staged path " + staged.string() + " no longer exists, so the target state must be inspected.";
        return fail_only(backup.error().message + " " + note);
    }
    if (seams && seams->after_swap) seams->after_swap();
    // After the swap `*backup` holds whatever the target was at that instant. Success needs two
    // things: the staged file at the target, and a displaced file that matches the captured one.
    auto displaced = verify_project_file_identity(root, *backup, "displaced project configuration");
    auto installed = inspect_project_file_identity(root, config_name, config_name);
    const bool ours = holds_snapshot(installed) && (**installed).matches(contents, staged_id);
    if (ours && holds_snapshot(displaced) && (**displaced).matches(*captured)) {
        ReplacedProjectConfig record{std::move(**installed), *backup, std::move(**displaced)};
        if (auto flushed = reopen_and_flush_replaced_config(target, staged_id); !flushed) {
            return fail_with(flushed.error().message, std::move(record));
        }
        return record;
    }
    // The target already holds something newer than the staged file. Swapping back would displace
    // that write too, so both files stay where they are.
    if (!ours) {
        return fail_only(target.string() +
                         " changed while Vantorel was replacing it. Vantorel preserved the concurrent target and "
                         "the displaced file at " +
                         backup->string() + "." + inspection_note(installed, " Could not inspect the replacement: ") +
                         inspection_note(displaced, " Could not inspect the displaced file: "));
    }
    // Ours is in place, but what it displaced is not what the caller reviewed: another program
    // wrote the file between the last capture and the swap. Its version goes back.
    return restore_concurrent_version(root, target, *backup, contents, staged_id, displaced);
}

Status rollback_project_config_from_backup(const fs::path& root, const FileIdentity& expected_root,
                                           const ProjectFileSnapshot& installed,
                                           const ReplacedProjectConfig& record) {
    const fs::path target = root / config_name;
    if (!record.backup_path || !record.displaced) {
        return fail("The original configuration backup for " + root.string() + " is unavailable");
    }
    const fs::path& backup = *record.backup_path;
    const ProjectFileSnapshot& displaced = *record.displaced;
    // Starts only while the target is still the installed file; on failure nothing has moved and
    // the backup stays in place.
    if (auto ready = capture_project_config_target(root, expected_root, installed); !ready) {
        return fail(ready.error().message + " The exact original remains at " + backup.string() + ".");
    }
    auto parked = exchange_project_config_file(target, backup);
    if (!parked) return tl::unexpected(parked.error());
    auto now = inspect_project_file_identity(root, config_name, config_name);
    auto candidate = verify_project_file_identity(root, *parked, "rolled-back generated project configuration");
    // The restored target is compared by identity alone. The parked file must pass the fuller
    // match against the installed snapshot, because it is about to be deleted.
    const bool restored = holds_snapshot(now) && (**now).identity() == displaced.identity();
    if (restored && holds_snapshot(candidate) && (**candidate).matches(installed)) {
        remove_temporary_file(*parked);
        return {};
    }
    if (!restored) {
        return fail("Vantorel could not verify the rollback at " + target.string() +
                    ". The displaced file was preserved at " + parked->string() + "." +
                    inspection_note(now, " Could not inspect the restored target: ") +
                    inspection_note(candidate, " Could not inspect the displaced generated file: "));
    }
    // The file parked at `parked` is not ours: another program replaced ours before the rollback.
    // Its version goes back to the target and the original is kept beside it.
    auto original = exchange_project_config_file(target, *parked);
    if (!original) {
        return fail(original.error().message + " The rollback candidate remains at " + parked->string() +
                    "; inspect it together with " + target.string() + ".");
    }
    bool concurrent_verified = !holds_snapshot(candidate);
    if (!concurrent_verified) {
        auto again = inspect_project_file_identity(root, config_name, config_name);
        concurrent_verified = holds_snapshot(again) && (**again).matches(**candidate);
    }
    auto kept = verify_project_file_identity(root, *original, "preserved original project configuration");
    if (!kept) return tl::unexpected(kept.error());
    const bool original_verified = *kept && (**kept).matches(displaced);
    // A failure even when both files are verified, because the original did not return to the
    // target as the caller asked.
    return fail(target.string() + " changed before rollback. The concurrent target was " +
                (concurrent_verified ? "" : "not verifiably ") + "restored and the original configuration was " +
                (original_verified ? "" : "not verifiably ") + "preserved at " + original->string() + ".");
}

// There was no original, so undoing means that no configuration file remains.
Status rollback_project_config_without_backup(const fs::path& root, const FileIdentity& expected_root,
                                              const ProjectFileSnapshot& installed) {
    const fs::path target = root / config_name;
    if (auto ready = capture_project_config_target(root, expected_root, installed); !ready) return ready;
    // The file is moved aside and checked there before it is deleted. Deleting by the target name
    // could remove a version written just after the check.
    auto parking = reserve_temporary_path(root);
    if (!parking) return tl::unexpected(parking.error());
    if (auto ready = capture_project_config_target(root, expected_root, installed); !ready) return ready;
    if (auto moved = move_file_no_replace(target, *parking); !moved) {
        auto now = inspect_project_file_identity(root, config_name, config_name);
        if (!now) return tl::unexpected(now.error());
        // The move failed because the target is already gone, which is the state the rollback
        // wants.
        if (!*now) return {};
        return moved;
    }
    auto parked = verify_project_file_identity(root, *parking, "project configuration rollback candidate");
    if (!parked) return tl::unexpected(parked.error());
    if (!*parked) return fail("The project configuration rollback candidate disappeared at " + parking->string());
    if ((**parked).matches(installed)) {
        remove_temporary_file(*parking);
        // The generated file is gone, but another program may have created a new one meanwhile.
        // That one is kept, and the rollback reports failure because a configuration still exists.
        auto now = inspect_project_file_identity(root, config_name, config_name);
        if (!now) return tl::unexpected(now.error());
        if (!*now) return {};
        return fail("A concurrent project configuration appeared at " + target.string() + "; Vantorel preserved it");
    }
    // The parked file is another program's version. It goes back without replacing, since a still
    // newer file may lie at the target; in that case both are kept.
    if (auto back = move_file_no_replace(*parking, target); !back) {
        return fail(target.string() + " changed before rollback and could not be restored: " + back.error().message +
                    ". The displaced file remains at " + parking->string());
    }
    return fail(target.string() + " changed before rollback, so the concurrent version was restored");
}

}  // namespace vantorel
