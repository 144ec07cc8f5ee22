/*
 * Wraps the system's file calls and turns errno into error values. The content readers examine the
 * open descriptor rather than the path, so the type check and the bytes concern the same file. New
 * content is written under a temporary name, flushed, moved into place, and then the folder is
 * flushed. TempFile offers these steps one by one for its caller to run in that order, while
 * create_file_whole runs them all for a file that must not exist yet.
 */
#include "platform/fs.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include <sodium.h>

namespace vantorel::platform {

namespace {

constexpr std::string_view temp_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// Bounds the search for a free name in create_in. Six characters out of 62 give about 56.8 billion
// names, so a collision is rare and normally the next try settles it.
constexpr int temp_name_attempts = 65536;

std::string random_temp_name() {
    // libsodium wants sodium_init before its other functions. A local static runs it once, even
    // when several threads arrive here together.
    static const bool ready = sodium_init() >= 0;
    (void)ready;
    std::string name = ".tmp";
    for (int i = 0; i < 6; ++i) {
        // randombytes_uniform gives each of the 62 characters the same chance, which a plain
        // remainder of a 32-bit number would not.
        name += temp_alphabet[randombytes_uniform(static_cast<uint32_t>(temp_alphabet.size()))];
    }
    return name;
}

// Closes its descriptor on every return path of read_outside. Copying is forbidden because two
// owners would close the same number twice, and by the second time it could belong to another
// file.
class FileHandle {
public:
    explicit FileHandle(int fd) : fd_(fd) {}
    ~FileHandle() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

std::string os_error_text(int error_number) {
    char buffer[256];
    // GNU strerror_r may return a static string instead of filling the buffer.
    const char* text = strerror_r(error_number, buffer, sizeof buffer);
    return std::string(text) + " (os error " + std::to_string(error_number) + ")";
}

bool is_existing_directory(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool is_existing_regular_file(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool is_executable_regular_file(const std::filesystem::path& path) {
    // access judges by the real user and group IDs, not the effective ones.
    return is_existing_regular_file(path) && ::access(path.c_str(), X_OK) == 0;
}

Result<bool> path_exists(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) return true;
    // ENOTDIR arises when a parent in the path is not a folder: with a regular file "a", the path
    // "a/b" cannot exist.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return fail(os_error_text(errno));
}

tl::expected<std::string, ReadFailure> read_file_bounded(const std::filesystem::path& path,
                                                        std::size_t limit) {
    // There is no O_NOFOLLOW here, so a final symbolic link is followed, unlike in read_outside.
    // O_NOCTTY keeps a terminal device from becoming our controlling terminal.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        // Copied first because building the text may change errno before the comparisons read it.
        int error = errno;
        return tl::unexpected(
            ReadFailure{os_error_text(error), error == ENOENT || error == ENOTDIR});
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        int error = errno;
        ::close(fd);
        return tl::unexpected(ReadFailure{os_error_text(error)});
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return tl::unexpected(ReadFailure{"the path is not a regular file"});
    }
    std::string content;
    char buffer[65536];
    for (;;) {
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            int error = errno;
            ::close(fd);
            return tl::unexpected(ReadFailure{os_error_text(error)});
        }
        if (count == 0) break;
        content.append(buffer, static_cast<std::size_t>(count));
        // Tested after each append, so memory can exceed the limit by up to one buffer before the
        // refusal. With a limit of 100, a file of exactly 100 bytes passes and one of 101 is
        // refused.
        if (content.size() > limit) {
            ::close(fd);
            return tl::unexpected(ReadFailure{
                "the file is larger than the limit of " + std::to_string(limit) + " bytes", false,
                true});
        }
    }
    ::close(fd);
    return content;
}

// Seconds and nanoseconds are joined into one number: 2 s and 5 ns become 2,000,000,005. The
// widening to 64 bits comes before the multiplication so that the product fits.
FileIdentity file_identity(const struct stat& info) {
    return FileIdentity{
        static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
        static_cast<std::uint64_t>(info.st_size),
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
        static_cast<std::int64_t>(info.st_ctim.tv_sec) * 1'000'000'000 + info.st_ctim.tv_nsec};
}

namespace {

// `whole`: refuse a file above `limit` and read one byte past it to notice growth; otherwise
// read no more than `limit` bytes of a file of any size.
tl::expected<OutsideFile, OutsideReadFailure> read_outside(const std::filesystem::path& path,
                                                           std::size_t limit, bool whole) {
    using Step = OutsideReadFailure::Step;
    // O_NOFOLLOW concerns only the last part of the path; links among the parent folders are still
    // followed. A final link fails with ELOOP and is therefore reported as inspect, not as
    // not_found.
    FileHandle file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) {
        const int error = errno;
        const bool missing = error == ENOENT || error == ENOTDIR;
        return tl::unexpected(OutsideReadFailure{missing ? Step::not_found : Step::inspect,
                                                 os_error_text(error)});
    }
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) {
        return tl::unexpected(OutsideReadFailure{Step::inspect, os_error_text(errno)});
    }
    if (!S_ISREG(info.st_mode)) {
        return tl::unexpected(OutsideReadFailure{Step::inspect, "the path is not a regular file"});
    }
    const auto size = static_cast<std::uint64_t>(info.st_size);
    // Refuses an oversized file before anything is allocated or read. The cause stays empty
    // because no system call failed.
    if (whole && size > limit) return tl::unexpected(OutsideReadFailure{Step::too_large, {}});
    // With a limit of 100, a whole read may fill 101 bytes and a prefix read 100.
    const std::size_t cap = whole ? limit + 1 : limit;
    // The size may change after fstat: a whole read goes on to one byte past the limit.
    std::string content;
    // A whole read of a 40-byte file starts with 41 bytes, so the first read leaves room and the
    // next one sees the end without growing the buffer.
    content.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size + (whole ? 1 : 0), cap)));
    std::size_t filled = 0;
    for (;;) {
        // A full buffer does not prove the end of the file, so it grows until the cap. The added
        // 4096 lets an empty buffer grow too: 0 becomes 4096 and 41 becomes 4178, unless the cap
        // is lower.
        if (filled == content.size()) {
            if (content.size() >= cap) break;
            content.resize(std::min(cap, content.size() * 2 + 4096));
        }
        ssize_t count = ::read(file.get(), content.data() + filled, content.size() - filled);
        if (count < 0) {
            if (errno == EINTR) continue;
            return tl::unexpected(OutsideReadFailure{Step::read, os_error_text(errno)});
        }
        if (count == 0) break;
        filled += static_cast<std::size_t>(count);
    }
    // Catches a file that passed the size check and then grew past the limit during the read.
    if (whole && filled > limit) return tl::unexpected(OutsideReadFailure{Step::too_large, {}});
    content.resize(filled);
    // The identity was taken before the first read, so its size can differ from the number of
    // bytes returned.
    return OutsideFile{std::move(content), file_identity(info)};
}

}  // namespace

tl::expected<std::string, OutsideReadFailure> read_outside_file(const std::filesystem::path& path,
                                                                std::size_t limit) {
    auto read = read_outside(path, limit, true);
    if (!read) return tl::unexpected(std::move(read.error()));
    return std::move(read->bytes);
}

tl::expected<OutsideFile, OutsideReadFailure> read_outside_file_identified(
    const std::filesystem::path& path, std::size_t limit) {
    return read_outside(path, limit, true);
}

tl::expected<OutsideFile, OutsideReadFailure> read_outside_file_prefix(
    const std::filesystem::path& path, std::size_t length) {
    // With whole set to false, too_large is never reported.
    return read_outside(path, length, false);
}

// The source is left with no descriptor and moved_ set, so its destructor neither closes nor
// unlinks what now belongs to this object.
TempFile::TempFile(TempFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      moved_(std::exchange(other.moved_, true)) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
    if (this != &other) {
        this->~TempFile();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        moved_ = std::exchange(other.moved_, true);
    }
    return *this;
}

TempFile::~TempFile() {
    close();
    // A default-constructed TempFile has moved_ false and no path; the test for an empty path
    // keeps it from unlinking anything.
    if (!moved_ && !path_.empty()) ::unlink(path_.c_str());
    moved_ = true;
}

Result<TempFile> TempFile::create_in(const std::filesystem::path& folder) {
    for (int attempt = 0; attempt < temp_name_attempts; ++attempt) {
        std::filesystem::path candidate = folder / random_temp_name();
        // O_EXCL makes an existing name fail, even a dangling link, so a file found there is never
        // opened. Reading is allowed as well as writing because replace_file_checked reads the
        // content back through this descriptor.
        int fd = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                        0666);
        if (fd >= 0) {
            TempFile file;
            file.fd_ = fd;
            file.path_ = std::move(candidate);
            file.moved_ = false;
            return file;
        }
        // Only a taken name is worth another try; a missing folder or a denied permission would
        // fail the same way each time.
        if (errno != EEXIST) return fail(os_error_text(errno));
    }
    return fail("too many temporary files exist");
}

bool TempFile::is_temp_name(std::string_view name) {
    constexpr std::string_view prefix = ".tmp";
    // ".tmpAb12Z9" has the right form; ".tmpAb12" is too short and ".tmpAb-2Z9" holds a character
    // outside the alphabet.
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) return false;
    return name.substr(prefix.size()).find_first_not_of(temp_alphabet) == std::string_view::npos;
}

Status TempFile::write_all(std::string_view bytes) {
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        // write may take only part of the bytes, so the loop goes on from where it stopped. It
        // writes at the file position, so a second call to write_all appends.
        ssize_t written = ::write(fd_, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return {};
}

Status TempFile::sync() {
    // Must come before replace: otherwise a crash could leave the new name on disk without its
    // content.
    if (::fsync(fd_) != 0) return fail(os_error_text(errno));
    return {};
}

Status TempFile::replace(const std::filesystem::path& target) {
    if (::rename(path_.c_str(), target.c_str()) != 0) return fail(os_error_text(errno));
    // Set before the folder flush, because the temporary name is gone once the rename succeeds. An
    // error from the flush below therefore arrives with the target already replaced.
    moved_ = true;
    close();
    // A bare file name has an empty parent path, which stands for the current folder.
    return sync_directory(target.parent_path().empty() ? "." : target.parent_path());
}

void TempFile::close() {
    if (fd_ >= 0) {
        ::close(fd_);
        // Makes a second close harmless: replace closes the file and the destructor calls close
        // again.
        fd_ = -1;
    }
}

Status move_no_replace(const std::filesystem::path& source, const std::filesystem::path& destination) {
    // The kernel checks for an existing destination and renames in one step, so no other process
    // can create the name in between.
    if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) == 0) return {};
    int error = errno;
    struct stat info {};
    // These two codes can mean that the file system or the kernel lacks the flag. Folders are left
    // out because they cannot be hard-linked; for them the first error is returned.
    if ((error == EINVAL || error == ENOSYS) && ::lstat(source.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) {
        // Both names exist for a moment, until the source is unlinked.
        if (::link(source.c_str(), destination.c_str()) == 0) {
            ::unlink(source.c_str());
            return {};
        }
        // From here the link's failure is the one to report, such as EEXIST for a taken
        // destination, not the unsupported rename.
        error = errno;
    }
    return fail(os_error_text(error));
}

// Both paths must lie on the same file system, since the move never copies.
tl::expected<void, NewFileFailure> create_file_whole(const std::filesystem::path& temporary,
                                                     const std::filesystem::path& destination,
                                                     std::string_view bytes) {
    using Step = NewFileFailure::Step;
    int fd;
    do {
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    } while (fd < 0 && errno == EINTR);
    // Returns without unlinking: when the name was already taken, the file there is not ours to
    // remove.
    if (fd < 0) return tl::unexpected(NewFileFailure{Step::placing, os_error_text(errno)});
    // Takes the code by value, so errno is read before close and unlink can change it.
    auto abandon = [&](int code) {
        ::close(fd);
        ::unlink(temporary.c_str());
        return tl::unexpected(NewFileFailure{Step::writing, os_error_text(code)});
    };
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0) {
            if (errno == EINTR) continue;
            return abandon(errno);
        }
        written += static_cast<std::size_t>(count);
    }
    if (::fsync(fd) != 0) return abandon(errno);
    ::close(fd);
    if (auto moved = move_no_replace(temporary, destination); !moved) {
        ::unlink(temporary.c_str());
        return tl::unexpected(NewFileFailure{Step::placing, moved.error().message});
    }
    // Has its own step because the file already stands at its destination and is not removed.
    if (auto synced = sync_directory(destination.parent_path()); !synced) {
        return tl::unexpected(NewFileFailure{Step::flushing_folder, synced.error().message});
    }
    return {};
}

Status sync_directory(const std::filesystem::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(os_error_text(errno));
    int result = ::fsync(fd);
    int error = errno;
    ::close(fd);
    // Some file systems cannot flush a folder; the rename itself has happened.
    if (result != 0 && error != EINVAL && error != ENOTSUP) return fail(os_error_text(error));
    return {};
}

Result<CanonicalPath> canonical_path(const std::filesystem::path& path) {
    // O_PATH only locates the file: it needs no read permission on it and does not open a FIFO or
    // device for input or output.
    int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd < 0) return fail(os_error_text(errno));
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        int error = errno;
        ::close(fd);
        return fail(os_error_text(error));
    }
    // The link under /proc/self/fd holds the path the kernel resolved. It disappears with the
    // descriptor, so it is read before the close.
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::string target(4096, '\0');
    ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
    int error = errno;
    ::close(fd);
    if (length < 0) return fail(os_error_text(error));
    // readlink cuts a long path without reporting it, so a completely filled buffer counts as cut.
    // The longest path accepted is 4095 bytes.
    if (static_cast<std::size_t>(length) >= target.size()) return fail(os_error_text(ENAMETOOLONG));
    target.resize(static_cast<std::size_t>(length));
    return CanonicalPath{std::filesystem::path(target), S_ISDIR(info.st_mode)};
}

}  // namespace vantorel::platform
