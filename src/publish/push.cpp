/*
 * Pushes one commit to GitHub over SSH and sets up the project's upstream. push_isolated runs from
 * an empty temporary bare repository that borrows the project's objects, so the project's own
 * configuration, hooks and remotes play no part in the push. configure_publish_origin and
 * record_pushed_upstream work on the project's repository instead, and leave an `origin` or a
 * tracking ref that is already there as it is.
 */
#include "publish/push.hpp"

#include "base/text.hpp"
#include "git/publish_guards.hpp"
#include "git/runner.hpp"
#include "git/validation.hpp"
#include "platform/fs.hpp"
#include "platform/temp_directory.hpp"
#include "publish/preparation.hpp"
#include "publish/prepared.hpp"
#include "workspace/remotes.hpp"

namespace vantorel {

namespace {

namespace fs = std::filesystem;

// A Git process of our own making rather than the project runner's: nothing of our environment
// that could redirect Git, and neither the system's nor the user's configuration. "/dev/null",
// never "NUL", which on Linux is a file name relative to the working folder.
GitCommand neutral_git(const fs::path& working_dir) {
    // Inherited Git variables are removed before our own are set; callers add theirs to the
    // returned command.
    GitCommand command;
    command.working_dir = working_dir;
    remove_git_environment(command);
    command.env("GIT_CONFIG_NOSYSTEM", "1");
    command.env("GIT_CONFIG_GLOBAL", "/dev/null");
    return command;
}

// Git splits GIT_ALTERNATE_OBJECT_DIRECTORIES at ':' and unquotes a C-quoted entry.
std::string alternate_objects_entry(const std::string& path) {
    // Unquoted, /srv/a:b/objects would be read as two folders, /srv/a and b/objects. Paths without
    // these characters are passed unchanged.
    if (path.find_first_of(":\"\n") == std::string::npos) return path;
    return git_c_quoted(path);
}

}  // namespace

std::string scp_remote_url(std::string_view owner, std::string_view name) {
    return "git@" + std::string(github_ssh_host) + ":" + std::string(owner) + "/" +
           std::string(name) + ".git";
}

std::string ssh_remote_url(std::string_view owner, std::string_view name) {
    return "ssh://git@" + std::string(github_ssh_host) + "/" + std::string(owner) + "/" +
           std::string(name) + ".git";
}

// The commit is named by its ID, so a branch that moves after the preparation does not change what
// is sent.
Status push_isolated(const fs::path& folder, const std::string& push_url, const std::string& branch,
                     const std::string& commit) {
    auto printed = git_output(folder, {"rev-parse", "--git-path", "objects"},
                              "Could not locate the Git object directory");
    if (!printed) return tl::unexpected(printed.error());
    // Made absolute because the path is handed to another repository, where a relative one would
    // lose its meaning.
    auto objects =
        platform::canonical_path(resolve_git_output_path(folder, git_stdout_path(*printed)));
    if (!objects) {
        return fail("Could not resolve the Git object directory: " + objects.error().message);
    }
    // Must outlive both Git runs below, since the bare repository lies inside it; it is removed
    // when the function returns.
    auto temporary = platform::TempDirectory::create();
    if (!temporary) return fail("Could not isolate the Git push: " + temporary.error().message);
    const fs::path bare = temporary->path() / "push.git";

    GitCommand init = neutral_git(temporary->path());
    // The empty template keeps Git's template files, hooks among them, out of the new repository.
    init.arg("init").arg("--bare").arg("--quiet").arg("--template=").arg("--object-format=sha1");
    init.arg(bare.string());
    if (auto made = run_git_output(init, "Could not initialize the isolated push repository"); !made) {
        return tl::unexpected(made.error());
    }

    GitCommand push = neutral_git(folder);
    // Naming the repository stops Git from finding the project's .git through the working folder
    // and reading its configuration.
    push.env("GIT_DIR", bare.string());
    push.env("GIT_ALTERNATE_OBJECT_DIRECTORIES", alternate_objects_entry(objects->path.string()));
    push.env("GIT_NO_REPLACE_OBJECTS", "1");
    // Git's own credential prompts fail at once instead of waiting for a terminal.
    push.env("GIT_TERMINAL_PROMPT", "0");
    // Run by Git through the child's PATH, which holds absolute entries only.
    push.env("GIT_SSH_COMMAND", "ssh");
    // Tells Git which command-line options the SSH program takes, so that it need not work that
    // out from the command.
    push.env("GIT_SSH_VARIANT", "ssh");
    // A push URL with any other transport, such as https, is refused by Git.
    push.env("GIT_ALLOW_PROTOCOL", "ssh");
    for (const char* setting :
         {"core.fsmonitor=false", "push.followTags=false", "push.recurseSubmodules=no"}) {
        push.arg("-c").arg(setting);
    }
    push.arg("push").arg("--no-verify").arg("--no-follow-tags").arg("--recurse-submodules=no");
    // For commit 1a2b and branch main this is 1a2b:refs/heads/main. The full name is needed
    // because a bare ID does not tell Git whether a new ref is a branch or a tag. There is no
    // leading `+`, so a branch on the remote that has moved on is not overwritten.
    push.arg(push_url).arg(commit + ":refs/heads/" + branch);
    if (auto pushed = run_git_output(push, "Could not push the repository"); !pushed) {
        return tl::unexpected(pushed.error());
    }
    return {};
}

// Answers true when this call added `origin`, and false when it was there already and passed
// verification.
Result<bool> configure_publish_origin(const fs::path& folder, const std::string& url,
                                      std::string_view owner, std::string_view name,
                                      const std::string& branch) {
    auto found = git_answers(folder, {"remote", "get-url", "origin"}, "Could not inspect the origin remote");
    if (!found) return tl::unexpected(found.error());
    const bool exists = *found;
    if (exists) {
        if (auto verified = verify_origin_remote(folder, owner, name); !verified) {
            return tl::unexpected(verified.error());
        }
    } else if (auto added = git_output(folder, {"remote", "add", "origin", url},
                                       "Could not add the origin remote");
               !added) {
        return tl::unexpected(added.error());
    }
    // A branch name may contain dots: in branch.release.1.remote Git takes everything between the
    // first and the last dot as the name.
    if (auto remote = git_output(folder, {"config", "branch." + branch + ".remote", "origin"},
                                 "Could not configure the local upstream remote");
        !remote) {
        return tl::unexpected(remote.error());
    }
    if (auto merge = git_output(folder, {"config", "branch." + branch + ".merge", "refs/heads/" + branch},
                                "Could not configure the local upstream branch");
        !merge) {
        return tl::unexpected(merge.error());
    }
    return !exists;
}

// Writes the remote-tracking ref that a fetch would create, so Git can compare the branch with its
// upstream without contacting the remote.
Status record_pushed_upstream(const fs::path& folder, const std::string& branch,
                              const std::string& commit) {
    const std::string ref = "refs/remotes/origin/" + branch;
    // The empty old value makes the update create-only, whatever the repository's object format.
    auto recorded = run_git_without_hooks(folder, {"update-ref", ref, commit, ""},
                                          "Could not record the local upstream ref");
    if (recorded) return {};
    // The update failed: a ref already there (the user's) is fine; without an answer it may be absent.
    auto present = git_answers(folder, {"show-ref", "--verify", "--quiet", ref},
                               "Could not inspect the local upstream ref");
    if (!present) return tl::unexpected(present.error());
    // Counts as success whatever commit the existing ref points at.
    if (*present) return {};
    // The ref is known to be absent here, so the error of the failed update is the one worth
    // reporting.
    return tl::unexpected(recorded.error());
}

// Only the URL's side is lowered: owner and name must arrive in lower case, and an owner passed as
// `Acme` would never match.
bool same_remote_repository(std::string_view url, std::string_view owner, std::string_view name) {
    const auto ref = parse_github_remote_url(url);
    return ref && lower_case_full(ref->owner) == owner && lower_case_full(ref->repo) == name;
}

}  // namespace vantorel
