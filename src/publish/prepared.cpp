/*
 * Holds the record's descriptor ownership and the Git helpers built on the runner. A
 * GeneratedGitignore has one owner at a time, and moving it hands the descriptor on.
 * backup_git_index and inspect_git_index work as a pair: the first stores the index's path and
 * bytes, the second later reads the same path and tells whether those bytes are still there. The
 * two text helpers differ only in whether the repository's hooks are kept from running.
 */
#include "publish/prepared.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "git/runner.hpp"
#include "git/validation.hpp"
#include "platform/fs.hpp"
#include "platform/temp_directory.hpp"

namespace vantorel {

namespace fs = std::filesystem;

// The source is left with -1, so its destructor does not close the descriptor that now belongs
// here.
GeneratedGitignore::GeneratedGitignore(GeneratedGitignore&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), device_(other.device_), inode_(other.inode_) {}

GeneratedGitignore& GeneratedGitignore::operator=(GeneratedGitignore&& other) noexcept {
    // Without this test a self-move would close the descriptor and then keep its number.
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        device_ = other.device_;
        inode_ = other.inode_;
    }
    return *this;
}

// Closes the descriptor only; the .gitignore stays in the folder.
GeneratedGitignore::~GeneratedGitignore() {
    if (fd_ >= 0) ::close(fd_);
}

Result<std::string> run_git_without_hooks(const fs::path& folder,
                                          const std::vector<std::string>& args,
                                          const std::string& context) {
    auto hooks = platform::TempDirectory::create();
    if (!hooks) return fail("Could not isolate Git hooks: " + hooks.error().message);
    GitCommand command = git_command(folder);
    // A setting given with -c outranks the repository's own core.hooksPath. It must stand before
    // the caller's arguments, which hold the subcommand. The temporary folder lives until this
    // function returns, so it is there for the whole run.
    command.arg("-c").arg("core.hooksPath=" + hooks->path().string());
    for (const std::string& arg : args) command.arg(arg);
    auto out = run_git_output(command, context);
    if (!out) return tl::unexpected(out.error());
    return git_stdout_text(*out);
}

Result<std::string> git_output_text(const fs::path& folder,
                                    std::initializer_list<std::string_view> args,
                                    const std::string& context) {
    auto out = git_output(folder, args, context);
    if (!out) return tl::unexpected(out.error());
    return git_stdout_text(*out);
}

Result<GitIndexBackup> backup_git_index(const fs::path& folder) {
    auto printed = git_output(folder, {"rev-parse", "--git-path", "index"},
                              "Could not locate the Git index");
    if (!printed) return tl::unexpected(printed.error());
    GitIndexBackup backup;
    // Git may print a path relative to the folder, such as .git/index, so it is resolved before it
    // is opened.
    backup.path = resolve_git_output_path(folder, git_stdout_path(*printed));
    auto read = platform::read_file_bounded(backup.path, git_index_backup_limit);
    // Contents left unset mean that there was no index, which is not the same as an empty file.
    // Any other failed read is an error, because the staging must not start over an index that
    // could not be put back.
    if (read) {
        backup.contents = std::move(*read);
    } else if (!read.error().not_found) {
        return fail("Could not back up the Git index at " + shown_path_text(backup.path) + ": " +
                    read.error().cause);
    }
    return backup;
}

Result<bool> inspect_git_index(const GitIndexBackup& backup) {
    struct stat info {};
    // A link there is never the index we backed up, whatever it points to.
    if (::lstat(backup.path.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) return false;
    auto read = platform::read_file_bounded(backup.path, git_index_backup_limit);
    // Without saved contents only "not found" counts as unchanged. An index that exists by now
    // answers false, and one that cannot be read is an error.
    if (!backup.contents) {
        if (read) return false;
        if (read.error().not_found) return true;
        return fail("Could not inspect the Git index: " + read.error().cause);
    }
    // With saved contents, an index that is missing or unreadable counts as changed, not as an
    // error.
    if (!read) return false;
    // Compares bytes, not entries: an index Git rewrote merely to refresh its cached file times
    // counts as changed.
    return *read == *backup.contents;
}

}  // namespace vantorel
