/*
 * Turns a plain folder into a Git repository on branch main, and takes the new .git away again
 * when that fails. The entry point looks at .git first: an existing directory is only checked,
 * while a missing one leads to git init and then the same checks with the branch added. A failure
 * in either step sends its message through the undo function, which deletes .git only after a walk
 * finds nothing but a fresh repository. The first look must come before the init, because it alone
 * shows that a leftover .git came from this run.
 */
#include "git/init.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include "base/text.hpp"
#include "git/read_only.hpp"
#include "git/runner.hpp"
#include "git/validation.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;

constexpr const char* kInitContext = "Could not initialize the local Git repository";

// More entries than a fresh repository has; a walk that meets more stops and keeps the folder.
constexpr std::size_t kFreshGitEntryLimit = 64;

// What "git init --template=" leaves: folders, HEAD and config. Any other file (an object, a
// reference, an index, a link) means someone else's work is in there, and it stays.
bool holds_only_a_fresh_repository(const fs::path& dot_git) {
    std::error_code error;
    // The iterator does not follow directory links, and a failed open or step turns it into the
    // end iterator with the error set, so the loop stops on either.
    fs::recursive_directory_iterator walk(dot_git, error);
    std::size_t seen = 0;
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        // Folders count too: the 65th entry of any kind ends the walk.
        if (++seen > kFreshGitEntryLimit) return false;
        const fs::file_status status = walk->symlink_status(error);
        if (error) return false;
        if (fs::is_directory(status)) continue;
        const fs::path relative = walk->path().lexically_relative(dot_git);
        // The whole relative path is compared, so HEAD at the top passes but refs/HEAD does not. A
        // link fails the regular-file test because its own status was read, not its target's.
        if (!fs::is_regular_file(status) || (relative != "HEAD" && relative != "config")) {
            return false;
        }
    }
    // A walk cut short by an error counts as not fresh, so the caller keeps the folder.
    return !error;
}

}  // namespace

std::string undo_created_repository(const fs::path& project_folder, std::string message) {
    const fs::path dot_git = project_folder / ".git";
    struct stat info {};
    // lstat reports a link named .git as a link, which the directory test below then refuses to
    // delete.
    if (::lstat(dot_git.c_str(), &info) != 0) {
        // Saved at once, since building the message can overwrite errno.
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) return message;
        return join_sentences(std::move(message), "Vantorel could not inspect the .git path at " +
                                                      dot_git.string() + ", which may remain: " +
                                                      platform::os_error_text(error));
    }
    if (!S_ISDIR(info.st_mode) || !holds_only_a_fresh_repository(dot_git)) {
        return join_sentences(std::move(message), "Vantorel left the .git metadata at " + dot_git.string() +
                                                      " in place because it holds more than a new empty "
                                                      "repository");
    }
    std::error_code error;
    fs::remove_all(dot_git, error);
    if (error) {
        return join_sentences(std::move(message), "Vantorel could not remove the .git directory it created, "
                                                      "which remains at " + dot_git.string() + ": " +
                                                      platform::os_error_text(error.value()));
    }
    return message;
}

Status git_init_neutral(const fs::path& project_folder, const std::string& context) {
    GitCommand command = git_command(project_folder);
    // "/dev/null", never "NUL": on Linux that would be a file inside the project.
    command.env("GIT_CONFIG_NOSYSTEM", "1");
    command.env("GIT_CONFIG_GLOBAL", "/dev/null");
    command.arg("init").arg("--template=").arg("--object-format=sha1").arg("-b").arg("main");
    Result<std::string> output = run_git_output(command, context);
    if (!output) return tl::unexpected(output.error());
    return {};
}

Status verify_initialized_repository(const fs::path& project_folder,
                                     const std::optional<std::string>& expected_branch) {
    if (Status root =
            resolve_worktree_root(project_folder, "Could not verify the initialized Git worktree");
        !root) {
        return root;
    }

    Result<std::string> git_dir =
        read_only_git_output(project_folder, {"rev-parse", "--git-dir"},
                             "Could not resolve the initialized Git directory");
    if (!git_dir) return tl::unexpected(git_dir.error());
    // Git may print a relative path: for /work/app, ".git" becomes /work/app/.git before it is
    // made canonical.
    Result<platform::CanonicalPath> resolved = platform::canonical_path(
        resolve_git_output_path(project_folder, git_stdout_path(*git_dir)));
    if (!resolved) {
        return fail("Could not resolve the initialized Git directory: " + resolved.error().message);
    }
    Result<platform::CanonicalPath> own = platform::canonical_path(project_folder / ".git");
    if (!own) return fail("Could not resolve the selected .git directory: " + own.error().message);
    // Git searches parent folders when a .git is unusable, so it could answer with an enclosing
    // repository; comparing both canonical paths rules that out.
    if (!platform::paths_equal(resolved->path.native(), own->path.native())) {
        return fail("Git resolved a different metadata directory: " + shown_path_text(resolved->path));
    }

    if (expected_branch) {
        // symbolic-ref reads the branch name even before the first commit, when HEAD names no
        // commit yet.
        Result<std::string> head =
            read_only_git_output(project_folder, {"symbolic-ref", "--quiet", "--short", "HEAD"},
                                 "Could not verify the initialized Git branch");
        if (!head) return tl::unexpected(head.error());
        const std::string branch = git_stdout_text(*head);
        if (branch != *expected_branch) {
            return fail("Git initialized branch " + branch + ", expected " + *expected_branch);
        }
    }
    return {};
}

Result<bool> initialize_git_repository(const fs::path& project_folder) {
    const fs::path dot_git = project_folder / ".git";
    struct stat info {};
    if (::lstat(dot_git.c_str(), &info) == 0) {
        // A .git file, as linked worktrees and submodules have, is refused here, and so is a link
        // to a directory.
        if (!S_ISDIR(info.st_mode)) {
            return fail(
                "The folder already contains non-directory .git metadata; refresh the project "
                "before initializing");
        }
        // No branch is passed, so an existing repository may be on any branch.
        if (Status valid = verify_initialized_repository(project_folder, std::nullopt); !valid) {
            return fail(
                "The folder already contains .git metadata but is not a valid Git worktree: " +
                valid.error().message);
        }
        return false;
    }
    const int error = errno;
    if (error != ENOENT && error != ENOTDIR) {
        return fail("Could not inspect the local .git path: " + platform::os_error_text(error));
    }
    // The folder had no `.git`, so whatever a failed run leaves there is ours to take back; Git
    // may fail after it wrote some of it.
    Status made = git_init_neutral(project_folder, kInitContext);
    // The checks run only after a successful init, and their result replaces it, so one test below
    // covers both failures.
    if (made) made = verify_initialized_repository(project_folder, std::string("main"));
    if (!made) return fail(undo_created_repository(project_folder, made.error().message));
    return true;
}

}  // namespace vantorel
