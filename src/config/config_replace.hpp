// Replacing `.vantorel.yaml` without ever writing it in place, and undoing a replacement.
//
// The new bytes are staged in a ".tmpXXXXXX" file beside the target (created exclusively, given
// the old file's permission bits, flushed), then swapped in: renameat2(RENAME_EXCHANGE) when a
// file exists, so the displaced version keeps its inode under the staged name and the target
// always holds a complete version; renameat2(RENAME_NOREPLACE) when none exists. Every swap is
// preceded by a proof that the folder and the file are what the caller reviewed and followed by
// an inspection of both names; a change by another program is put back or kept, and nothing is
// deleted unless its identity (st_dev, st_ino) and every byte prove it is ours. The folder is
// flushed after every rename. No locks: callers serialise their own operations on a folder.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "base/result.hpp"
#include "config/project_files.hpp"

namespace vantorel {

// What a completed replacement left behind.
struct ReplacedProjectConfig {
    ProjectFileSnapshot installed;                 // the new `.vantorel.yaml` after the swap
    std::optional<std::filesystem::path> backup_path;  // the displaced version; none for a new file
    std::optional<ProjectFileSnapshot> displaced;  // equal to the captured state
};

// A failure with a record means the new file is in place and must be rolled back; without one,
// nothing of the caller's remains to be undone.
struct ReplaceFailure {
    std::string message;
    std::optional<ReplacedProjectConfig> record;
};

// Test seams: called between the last capture and the swap, and between the swap and the
// inspections that follow it. Production callers pass none.
struct ReplaceSeams {
    std::function<void()> before_swap;
    std::function<void()> after_swap;
};

tl::expected<ReplacedProjectConfig, ReplaceFailure> replace_project_config_file(
    const std::filesystem::path& root, const FileIdentity& expected_root,
    const std::optional<ProjectFileSnapshot>& captured, std::string_view contents,
    const ReplaceSeams* seams = nullptr);

// Puts the displaced version of `record` back in place of `installed`.
Status rollback_project_config_from_backup(const std::filesystem::path& root,
                                           const FileIdentity& expected_root,
                                           const ProjectFileSnapshot& installed,
                                           const ReplacedProjectConfig& record);

// Removes a `.vantorel.yaml` that had no predecessor, once proven to be `installed`.
Status rollback_project_config_without_backup(const std::filesystem::path& root,
                                              const FileIdentity& expected_root,
                                              const ProjectFileSnapshot& installed);

// Swaps the target and the replacement; the path that now holds the former target.
Result<std::filesystem::path> exchange_project_config_file(const std::filesystem::path& target,
                                                           const std::filesystem::path& replacement);

// A rename that never replaces an existing destination and never copies across file systems.
Status move_file_no_replace(const std::filesystem::path& source,
                            const std::filesystem::path& destination);

// A ".tmpXXXXXX" name in the folder that was free a moment ago (created exclusively, removed).
Result<std::filesystem::path> reserve_temporary_path(const std::filesystem::path& folder);

// Reopens the target read-only (fsync needs no write access, so a 0444 file flushes too), proves
// it is the staged file and flushes it.
Status reopen_and_flush_replaced_config(const std::filesystem::path& target,
                                        const FileIdentity& staged);

// Deletes a staged, parked or backup file; a missing file is fine, any other failure is logged.
void remove_temporary_file(const std::filesystem::path& path);

}  // namespace vantorel
