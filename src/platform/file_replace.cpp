/*
 * Swaps a file's content by way of a TempFile whose destructor does the clean-up: an early return
 * before the rename drops it, which unlinks the temporary name. The steps run in a fixed order of
 * mode, write, flush, read-back, check and rename. The rename is the first step that touches the
 * target, so it has to stay behind the check.
 */
#include "platform/file_replace.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/fs.hpp"

namespace vantorel::platform {

namespace {

// At most `limit` + 1 bytes from the start of the file, so a file that grew is seen.
Result<std::string> read_back(int fd, std::size_t limit) {
    std::string out;
    out.resize(limit + 1);
    std::size_t have = 0;
    while (have < out.size()) {
        // pread carries its own offset, so reading starts at byte 0 although write_all left the
        // file position at the end.
        const ssize_t got = ::pread(fd, out.data() + have, out.size() - have, static_cast<off_t>(have));
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        if (got == 0) break;
        have += static_cast<std::size_t>(got);
    }
    out.resize(have);
    return out;
}

}  // namespace

Status replace_file_checked(const std::filesystem::path& target, std::string_view bytes,
                            const ReadBackCheck& check) {
    struct stat info {};
    // lstat does not follow a final link, so a symbolic link is refused below instead of being
    // replaced by a regular file.
    if (::lstat(target.c_str(), &info) != 0) {
        return fail("could not examine " + target.string() + ": " + os_error_text(errno));
    }
    if (!S_ISREG(info.st_mode)) return fail(target.string() + " is not a regular file");
    const std::filesystem::path folder = target.parent_path();
    // The temporary file shares the target's folder because a rename cannot cross file systems.
    auto temp = TempFile::create_in(folder);
    if (!temp) {
        return fail("could not create a new file in " + folder.string() + ": " + temp.error().message);
    }
    const std::string temp_name = temp->path().string();
    // The creation mode passed umask; the program keeps exactly the bits it had.
    if (::fchmod(temp->fd(), info.st_mode & 07777) != 0) {
        return fail("could not set the mode of " + temp_name + ": " + os_error_text(errno));
    }
    if (auto written = temp->write_all(bytes); !written) {
        return fail("could not write " + temp_name + ": " + written.error().message);
    }
    if (auto synced = temp->sync(); !synced) {
        return fail("could not flush " + temp_name + ": " + synced.error().message);
    }
    // For 100 bytes written this asks for up to 101, so extra content reaches the check as a
    // longer string.
    auto stored = read_back(temp->fd(), bytes.size());
    if (!stored) return fail("could not read back " + temp_name + ": " + stored.error().message);
    if (auto checked = check(*stored); !checked) return checked;
    if (auto replaced = temp->replace(target); !replaced) {
        return fail("could not replace " + target.string() + ": " + replaced.error().message);
    }
    return {};
}

}  // namespace vantorel::platform
