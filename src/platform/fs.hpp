// The file-system layer: bounded reads, existence that tells "not found" from other failures,
// exclusive temporary files that remove themselves unless kept, folder flushes and canonical
// paths. Every error text ends with the system's description and " (os error N)".
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vantorel::platform {

// "No such file or directory (os error 2)".
std::string os_error_text(int error_number);

// True when the path exists (following links), false only for ENOENT and ENOTDIR; any other
// failure to examine it is an error, never a reason to treat the file as missing.
Result<bool> path_exists(const std::filesystem::path& path);

// Whether the path names a directory, or a regular file, following links; false for anything that
// cannot be examined.
bool is_existing_directory(const std::filesystem::path& path);
bool is_existing_regular_file(const std::filesystem::path& path);
// A regular file (following links) that this process may execute.
bool is_executable_regular_file(const std::filesystem::path& path);

// Reads a whole regular file, at most `limit` bytes. The file is opened non-blocking and refused
// unless it is a regular file, so a FIFO never blocks the caller; a larger file is refused with
// a message naming the limit. The error carries the bare cause (the caller names the file).
struct ReadFailure {
    std::string cause;
    bool not_found = false;
    bool too_large = false;
};
tl::expected<std::string, ReadFailure> read_file_bounded(const std::filesystem::path& path,
                                                        std::size_t limit);

// One bounded read of a file that may come from outside (a project or synced folder): opened
// without following a final link and non-blocking, refused unless regular, at most limit + 1
// bytes read so growth after the size check is seen. The failure says which step failed so
// callers can word their own messages: opening or examining it (`inspect`), its size over the
// limit (`too_large`), or reading it (`read`). Only ENOENT and ENOTDIR count as `not_found`.
struct OutsideReadFailure {
    enum class Step { not_found, inspect, too_large, read } step;
    std::string cause;
};
tl::expected<std::string, OutsideReadFailure> read_outside_file(const std::filesystem::path& path,
                                                                std::size_t limit);

// What tells one version of a file from another without reading it: a file replaced by a rename
// has another inode, one rewritten in place another size or change time.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
    bool operator==(const FileIdentity&) const = default;
};
FileIdentity file_identity(const struct stat& info);

// The same bounded read, with the identity of the file that was read (taken from the open
// handle, so it names the bytes returned even when the path is replaced meanwhile).
struct OutsideFile {
    std::string bytes;
    FileIdentity identity;
};
tl::expected<OutsideFile, OutsideReadFailure> read_outside_file_identified(
    const std::filesystem::path& path, std::size_t limit);

// At most the first `length` bytes of a regular file that may come from outside, opened as above,
// whatever its size; the identity names the whole file.
tl::expected<OutsideFile, OutsideReadFailure> read_outside_file_prefix(
    const std::filesystem::path& path, std::size_t length);

// A file created exclusively in a folder under a fresh ".tmpXXXXXX" name; deleted when dropped
// unless keep() was called after it was moved into place.
class TempFile {
public:
    TempFile() = default;
    TempFile(TempFile&& other) noexcept;
    TempFile& operator=(TempFile&& other) noexcept;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();

    static Result<TempFile> create_in(const std::filesystem::path& folder);
    // Whether a file name has exactly the form create_in gives: ".tmp" and six letters or digits.
    static bool is_temp_name(std::string_view name);

    int fd() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }

    Status write_all(std::string_view bytes);
    Status sync();
    // Renames the file over `target` (replacing it) and flushes the folder; afterwards the
    // temporary name no longer exists and nothing is deleted on drop.
    Status replace(const std::filesystem::path& target);
    // Leaves the file on disk under its temporary name when dropped; the caller owns it now.
    void keep() { moved_ = true; }
    void close();

private:
    int fd_ = -1;
    std::filesystem::path path_;
    bool moved_ = false;
};

// Renames a file or folder without ever replacing an existing destination and never copying
// across file systems; where RENAME_NOREPLACE is missing, a file is moved by a hard link, which
// refuses an existing name just the same. Neither folder is flushed. The error is the bare cause.
Status move_no_replace(const std::filesystem::path& source, const std::filesystem::path& destination);

// Makes a new file appear only whole: the bytes go to `temporary` (created, never replaced), are
// flushed, the file is moved to `destination` without replacing one, and the folder is flushed.
// A process killed on the way leaves at most `temporary`; a failure before the move removes it.
// A failed folder flush leaves `destination` in place for the caller to judge. The failure names
// the step (`placing`: creating or moving; `writing`: the bytes; `flushing_folder`: after the
// move), with the bare cause.
struct NewFileFailure {
    enum class Step { placing, writing, flushing_folder } step;
    std::string cause;
};
tl::expected<void, NewFileFailure> create_file_whole(const std::filesystem::path& temporary,
                                                     const std::filesystem::path& destination,
                                                     std::string_view bytes);

// Flushes a folder's entries (after a rename) to the disk.
Status sync_directory(const std::filesystem::path& folder);

// The final path of a file or folder as the system reports it for an open handle (links
// followed), and whether it is a folder. The error is the bare system cause.
struct CanonicalPath {
    std::filesystem::path path;
    bool is_directory = false;
};
Result<CanonicalPath> canonical_path(const std::filesystem::path& path);

}  // namespace vantorel::platform
