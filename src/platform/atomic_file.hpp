// Atomic replacement of a stored document: the new bytes go to a fresh ".tmpXXXXXX" file in the
// target's folder, are flushed to the disk, renamed over the target, and the folder is flushed.
// A reader sees the old file or the new one, never a mixture; on failure the target is untouched
// and the temporary file is removed. Neither call creates missing folders or holds a lock: the
// owner of a document serialises its writes.
//
// Every message names the file by the caller's label ("project catalog", "onboarding state").
// Documents with messages of their own pass an AtomicWriteMessages table instead.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vantorel {

// Each entry but no_parent is a prefix; the system's error text follows it.
struct AtomicWriteMessages {
    std::string no_parent;    // the whole sentence
    std::string create_temp;  // "Could not create a temporary {label} file: "
    std::string write;        // "Could not write {label} safely: "
    std::string replace;      // "Could not replace {label} atomically: "
    std::string open_source;  // "Could not open the source {label}: "
    std::string copy;         // "Could not copy {label} safely: "

    static AtomicWriteMessages labelled(std::string_view label);
};

Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                             std::string_view label);
Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                             const AtomicWriteMessages& messages);

Status copy_file_atomically(const std::filesystem::path& source,
                            const std::filesystem::path& target, std::string_view label);
Status copy_file_atomically(const std::filesystem::path& source,
                            const std::filesystem::path& target,
                            const AtomicWriteMessages& messages);

// A process killed during a write leaves its temporary file behind (the target stays whole).
// remove_leftover_temp_files deletes, in one folder, the regular files named exactly as our
// temporary files are and last modified before `started` (so a write still in progress is never
// touched); links, folders and every other name are left alone, and nothing below the folder is
// looked at. A missing folder holds nothing; a folder that cannot be listed is the only failure.
struct TempFileSweep {
    std::size_t removed = 0;
    std::size_t failed = 0;                    // could not be removed
    std::optional<std::string> first_failure;  // "{path}: {cause}"
};
Result<TempFileSweep> remove_leftover_temp_files(const std::filesystem::path& folder,
                                                 std::chrono::system_clock::time_point started);

}  // namespace vantorel
