#include "publish/checkout.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <vector>

#include "base/text.hpp"
#include "git/runner.hpp"
#include "platform/fs.hpp"
#include "publish/push.hpp"
#include "workspace/folders.hpp"
#include "workspace/repository_names.hpp"

namespace vantorel {

namespace {

namespace fs = std::filesystem;

Status inspect_error(int error) {
    return fail("Could not inspect the builds directory: " + platform::os_error_text(error));
}

// Held (flock) for as long as the checkout runs, so a later start or checkout can tell a folder
// left by a killed core, which nobody holds, from one being filled now. The kernel lets go of
// the lock however the holder ends.
constexpr const char* kCheckoutLock = "checkout.lock";
constexpr std::size_t kRandomPartLength = 6;

// Removes the temporary folder with everything left in it when the checkout ends, and only then
// lets go of its lock; a failure to remove it is ignored.
struct RemovedOnExit {
    fs::path path;
    int lock = -1;
    ~RemovedOnExit() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
        if (lock >= 0) ::close(lock);
    }
};

bool is_checkout_folder_name(std::string_view name) {
    return name.size() == checkout_temporary_prefix.size() + kRandomPartLength &&
           name.starts_with(checkout_temporary_prefix);
}

// Whether `folder` (a real folder in the root) is a checkout's that nobody holds: its lock file
// is a regular file we can lock at once. Keeps the lock taken in `lock` while the caller removes
// the folder.
bool abandoned_checkout(const fs::path& folder, int& lock) {
    // Non-blocking: a pipe of that name must not hold the start.
    lock = ::open((folder / kCheckoutLock).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (lock < 0) return false;
    struct stat info {};
    if (::fstat(lock, &info) != 0 || !S_ISREG(info.st_mode) ||
        ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        ::close(lock);
        lock = -1;
        return false;
    }
    return true;
}

}  // namespace

Result<fs::path> check_checkout_destination(const fs::path& root, const RepoRequest& repository) {
    if (auto valid = validate_repository_coordinates(repository.owner, repository.name); !valid) {
        return tl::unexpected(valid.error());
    }
    DIR* dir = ::opendir(root.c_str());
    if (dir == nullptr) {
        return fail("Could not read " + root.string() + ": " + platform::os_error_text(errno));
    }
    struct Closer {
        DIR* dir;
        ~Closer() { ::closedir(dir); }
    } closer{dir};
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) return tl::unexpected(inspect_error(errno).error());
            break;
        }
        const std::string_view raw = entry->d_name;
        if (raw == "." || raw == "..") continue;
        const std::string name = replace_invalid_utf8(raw);
        if (ascii_equal_ignoring_case(name, repository.name)) {
            return fail("A local project named " + repository.name + " already exists");
        }
        struct stat info {};
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) continue;
            return tl::unexpected(inspect_error(errno).error());
        }
        // A link to a folder is not inspected: what it points at is not a project of this root.
        if (!S_ISDIR(info.st_mode)) continue;
        auto remotes = inspect_folder_remotes(root / fs::path(std::string(raw)));
        if (!remotes) return tl::unexpected(remotes.error());
        for (const GitHubRepoRef& remote : *remotes) {
            if (ascii_equal_ignoring_case(remote.owner, repository.owner) &&
                ascii_equal_ignoring_case(remote.repo, repository.name)) {
                return fail(repository.owner + "/" + repository.name +
                            " is already available locally as " + name);
            }
        }
    }
    return root / repository.name;
}

Result<int> remove_abandoned_checkouts(const fs::path& root) {
    DIR* dir = ::opendir(root.c_str());
    if (dir == nullptr) {
        return fail("Could not read " + root.string() + ": " + platform::os_error_text(errno));
    }
    std::vector<fs::path> candidates;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) break;
        if (!is_checkout_folder_name(entry->d_name)) continue;
        struct stat info {};
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(info.st_mode)) {
            candidates.push_back(root / entry->d_name);
        }
    }
    const int read_error = errno;
    ::closedir(dir);
    std::optional<std::string> first_failure;
    if (read_error != 0) {
        first_failure =
            "Could not read " + root.string() + ": " + platform::os_error_text(read_error);
    }
    int removed = 0;
    for (const fs::path& folder : candidates) {
        int lock = -1;
        if (!abandoned_checkout(folder, lock)) continue;
        std::error_code error;
        fs::remove_all(folder, error);
        ::close(lock);
        if (error) {
            if (!first_failure) {
                first_failure = "Could not remove the abandoned checkout folder " +
                                folder.string() + ": " + platform::os_error_text(error.value());
            }
            continue;
        }
        ++removed;
    }
    if (first_failure) return fail(*first_failure);
    return removed;
}

Result<std::string> checkout_repository(const fs::path& root, const fs::path& destination,
                                        const RepoRequest& repository) {
    // What a killed checkout left here goes before a new one starts; a folder that cannot be
    // removed does not stop this checkout, which uses a folder of its own.
    (void)remove_abandoned_checkouts(root);
    std::string pattern = (root / (std::string(checkout_temporary_prefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return fail("Could not create a temporary checkout directory: " +
                    platform::os_error_text(errno));
    }
    RemovedOnExit temporary{fs::path(pattern)};
    temporary.lock = ::open((temporary.path / kCheckoutLock).c_str(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (temporary.lock < 0 || ::flock(temporary.lock, LOCK_EX | LOCK_NB) != 0) {
        return fail("Could not create a temporary checkout directory: " +
                    platform::os_error_text(errno));
    }
    const fs::path clone = temporary.path / "repository";
    const fs::path hooks = temporary.path / "hooks";
    if (::mkdir(hooks.c_str(), 0700) != 0) {
        return fail("Could not isolate Git hooks for checkout: " + platform::os_error_text(errno));
    }
    const std::string url = ssh_remote_url(repository.owner, repository.name);
    GitCommand command = git_command(root);
    command.env("GIT_TERMINAL_PROMPT", "0");
    command.env("GIT_CONFIG_NOSYSTEM", "1");
    // "/dev/null", never "NUL": that would be a file in the root.
    command.env("GIT_CONFIG_GLOBAL", "/dev/null");
    command.env("GIT_SSH_COMMAND", "ssh");
    command.env("GIT_LFS_SKIP_SMUDGE", "1");
    command.arg("-c").arg("core.hooksPath=" + hooks.string());
    command.arg("clone").arg("--origin").arg("origin").arg("--no-recurse-submodules").arg("--");
    command.arg(url).arg(clone.string());
    if (auto cloned = run_git_output(command, "Could not check out the repository"); !cloned) {
        return tl::unexpected(cloned.error());
    }
    // Never a plain rename, which would replace an empty folder created meanwhile; a file system
    // without the flag fails the checkout instead.
    if (::renameat2(AT_FDCWD, clone.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) != 0) {
        return fail("Could not install the checked-out repository at " + destination.string() +
                    ": " + platform::os_error_text(errno));
    }
    return repository.name;
}

}  // namespace vantorel
