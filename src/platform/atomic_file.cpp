/*
 * Replaces files by filling a temporary file and renaming it over the target, and sweeps up
 * temporary files left by earlier runs. Writing and copying follow the same path: check the
 * target's parent, create the temporary file there, fill it, sync it, then hand it to
 * `finish_replace`. They differ only in where the bytes come from and which message prefix a
 * failure gets. The sweep is independent of both and works through one open folder descriptor.
 */
#include "platform/atomic_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "platform/fs.hpp"

namespace vantorel {

namespace {

using platform::TempFile;

// The parent must be spelled out in the path: "/data/a.json" gives "/data", while a bare "a.json",
// a path ending in a slash such as "/data/", and "/" are refused.
Result<std::filesystem::path> parent_folder(const std::filesystem::path& target,
                                            const AtomicWriteMessages& messages) {
    std::filesystem::path parent = target.parent_path();
    if (target.empty() || !target.has_filename() || parent.empty() || parent == target) {
        return fail(messages.no_parent);
    }
    return parent;
}

Status finish_replace(TempFile& temp, const std::filesystem::path& target,
                      const AtomicWriteMessages& messages) {
    if (auto replaced = temp.replace(target); !replaced) {
        return fail(messages.replace + replaced.error().message);
    }
    return {};
}

}  // namespace

// The initialisers are matched to the struct's fields by position, so a reordering there must be
// repeated here.
AtomicWriteMessages AtomicWriteMessages::labelled(std::string_view label) {
    std::string name(label);
    return AtomicWriteMessages{
        "The " + name + " path has no parent directory",
        "Could not create a temporary " + name + " file: ",
        "Could not write " + name + " safely: ",
        "Could not replace " + name + " atomically: ",
        "Could not open the source " + name + ": ",
        "Could not copy " + name + " safely: ",
    };
}

Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                             std::string_view label) {
    return write_file_atomically(target, bytes, AtomicWriteMessages::labelled(label));
}

Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes,
                             const AtomicWriteMessages& messages) {
    auto parent = parent_folder(target, messages);
    if (!parent) return tl::unexpected(parent.error());
    auto temp = TempFile::create_in(*parent);
    if (!temp) return fail(messages.create_temp + temp.error().message);
    if (auto written = temp->write_all(bytes); !written) {
        return fail(messages.write + written.error().message);
    }
    // The sync must come before the rename; otherwise a crash could leave the target's name on a
    // file whose bytes never reached the disk.
    if (auto synced = temp->sync(); !synced) return fail(messages.write + synced.error().message);
    return finish_replace(*temp, target, messages);
}

Status copy_file_atomically(const std::filesystem::path& source,
                            const std::filesystem::path& target, std::string_view label) {
    return copy_file_atomically(source, target, AtomicWriteMessages::labelled(label));
}

Status copy_file_atomically(const std::filesystem::path& source,
                            const std::filesystem::path& target,
                            const AtomicWriteMessages& messages) {
    auto parent = parent_folder(target, messages);
    if (!parent) return tl::unexpected(parent.error());
    // O_NONBLOCK keeps the open from waiting for a writer when the source is a FIFO, and O_NOCTTY
    // keeps a terminal from becoming the controlling one. Opening the source before creating the
    // temporary file means a missing source creates nothing.
    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (in < 0) return fail(messages.open_source + platform::os_error_text(errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{in};
    auto temp = TempFile::create_in(*parent);
    if (!temp) return fail(messages.create_temp + temp.error().message);
    char buffer[65536];
    for (;;) {
        // A read may return less than the buffer holds, so only zero ends the loop: 100000 bytes
        // can arrive as 65536, then 34464, then 0.
        ssize_t count = ::read(in, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            return fail(messages.copy + platform::os_error_text(errno));
        }
        if (count == 0) break;
        if (auto written = temp->write_all({buffer, static_cast<std::size_t>(count)}); !written) {
            return fail(messages.copy + written.error().message);
        }
    }
    if (auto synced = temp->sync(); !synced) return fail(messages.copy + synced.error().message);
    return finish_replace(*temp, target, messages);
}

Result<TempFileSweep> remove_leftover_temp_files(const std::filesystem::path& folder,
                                                 std::chrono::system_clock::time_point started) {
    TempFileSweep sweep;
    // The folder itself may be reached through a link (a data folder moved elsewhere); its
    // entries are judged without following any.
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return sweep;
        return fail(platform::os_error_text(errno));
    }
    // On success the stream takes over `fd` and closedir closes it; on failure `fd` is still ours,
    // and errno is saved because close may change it.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const int error = errno;
        ::close(fd);
        return fail(platform::os_error_text(error));
    }
    std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
    const auto since_epoch = started.time_since_epoch();
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart,
        // so it must be zero before each call.
        errno = 0;
        const dirent* item = ::readdir(dir);
        if (item == nullptr) {
            if (errno != 0) return fail(platform::os_error_text(errno));
            break;
        }
        if (!TempFile::is_temp_name(item->d_name)) continue;
        struct stat info {};
        // Looked up relative to the open folder and without following links, so a link is seen as
        // a link and fails the regular file test.
        if (::fstatat(fd, item->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone
        if (!S_ISREG(info.st_mode)) continue;
        const auto modified = std::chrono::seconds(info.st_mtim.tv_sec) +
                              std::chrono::nanoseconds(info.st_mtim.tv_nsec);
        // Compared at nanosecond precision, and a file modified exactly at `started` is kept.
        if (modified >= since_epoch) continue;
        if (::unlinkat(fd, item->d_name, 0) == 0) {
            ++sweep.removed;
        } else if (errno != ENOENT) {
            // A file that cannot be removed does not stop the sweep. Every such file is counted,
            // but only the first one's text is kept; a file that vanished meanwhile counts as
            // neither removed nor failed.
            if (!sweep.first_failure) {
                sweep.first_failure =
                    (folder / item->d_name).string() + ": " + platform::os_error_text(errno);
            }
            ++sweep.failed;
        }
    }
    return sweep;
}

}  // namespace vantorel
