#include "publish/checkout.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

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

// Removes the temporary folder with everything left in it when the checkout ends; a failure to
// remove it is ignored.
struct RemovedOnExit {
    fs::path path;
    ~RemovedOnExit() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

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

Result<std::string> checkout_repository(const fs::path& root, const fs::path& destination,
                                        const RepoRequest& repository) {
    std::string pattern = (root / (std::string(checkout_temporary_prefix) + "XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return fail("Could not create a temporary checkout directory: " +
                    platform::os_error_text(errno));
    }
    const RemovedOnExit temporary{fs::path(pattern)};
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
