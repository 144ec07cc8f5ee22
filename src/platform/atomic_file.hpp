// Atomic replacement of a stored document: the new bytes go to a fresh ".tmpXXXXXX" file in the
// target's folder, are flushed to the disk, renamed over the target, and the folder is flushed.
// A reader sees the old file or the new one, never a mixture; on failure the target is untouched
// and the temporary file is removed. Neither call creates missing folders or holds a lock: the
// owner of a document serialises its writes.
//
// Every message names the file by the caller's label ("project catalog", "onboarding state").
// Documents with messages of their own pass an AtomicWriteMessages table instead.
#pragma once

#include <filesystem>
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

}  // namespace vantorel
