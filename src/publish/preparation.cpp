/*
 * Runs the local steps of a publish on one PreparedPublish, which each step fills in as it goes,
 * so that a failure anywhere can hand the rollback exactly what was done. prepare_steps sets the
 * order: files that could block Git are refused first, then the repository is created or verified,
 * then its configuration and remotes are checked. Only after that does the presence of a commit at
 * HEAD choose between prepare_from_head and prepare_initial_commit. The reviewed snapshot is a
 * prefixed string, and each road compares it with its own prefix, so a snapshot of the other kind
 * is refused as a change. The remote checks at the end use no record and can be called on their
 * own.
 */
#include "publish/preparation.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/text.hpp"
#include "git/init.hpp"
#include "git/publish_guards.hpp"
#include "git/runner.hpp"
#include "git/validation.hpp"
#include "platform/fs.hpp"
#include "publish/request.hpp"
#include "publish/rollback.hpp"
#include "secrets/scan.hpp"
#include "workspace/remotes.hpp"

namespace vantorel {

namespace {

namespace fs = std::filesystem;

// Shared by the three refusals of validate_publish_remotes: push URLs without a fetch URL, remotes
// without a target, and remotes none of which is `origin`.
constexpr const char* kRemotesRefused =
    "The local repository already has configured Git remotes; publish through its canonical host "
    "instead";

// Only "not found" means absent: a `.git` link or anything unreadable counts as present, so
// `git init` never runs through a link.
bool entry_absent(const fs::path& path) {
    // lstat looks at the entry itself; stat would follow a dangling `.git` link, answer ENOENT and
    // so report it as absent.
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) return false;
    return errno == ENOENT || errno == ENOTDIR;
}

// Succeeds without touching the record when a .gitignore is already there. Otherwise the new
// file's descriptor goes into the record and stays open after the return, on the later failures
// too.
Status write_default_gitignore(PreparedPublish& record, const fs::path& folder) {
    const fs::path path = folder / ".gitignore";
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0) return {};  // any form counts as present
    if (errno != ENOENT && errno != ENOTDIR) {
        return fail("Could not inspect the local .gitignore: " + platform::os_error_text(errno));
    }
    // O_EXCL makes the call fail if anything, even a link, took the name since the lstat above, so
    // a descriptor obtained here belongs to a file this call created.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return fail("Could not create the default .gitignore without replacing an existing path: " +
                    platform::os_error_text(errno));
    }
    // The identity comes from the descriptor and not from the path, which could name another file
    // by now.
    struct stat created {};
    if (::fstat(fd, &created) != 0) {
        // The record does not own the descriptor yet, so it is closed by hand; errno is copied
        // first because close may overwrite it.
        const int error = errno;
        ::close(fd);
        return fail("Could not identify the generated .gitignore: " + platform::os_error_text(error));
    }
    // Held by the record from here, so that the rollback can recognise the file whatever fails
    // next (a partly written file is then preserved as edited).
    record.generated_gitignore.emplace(fd, created.st_dev, created.st_ino);
    // write may take fewer bytes than offered: of 100 bytes it may take 60, and the next round
    // offers the remaining 40. A call interrupted by a signal before it wrote anything is repeated
    // with the same bytes.
    std::string_view rest = DEFAULT_GITIGNORE;
    while (!rest.empty()) {
        const ssize_t written = ::write(fd, rest.data(), rest.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail("Could not write the default .gitignore: " + platform::os_error_text(errno));
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    // There is no close after this, on success or failure: the record owns the descriptor and
    // closes it when it is destroyed.
    if (::fsync(fd) != 0) {
        return fail("Could not sync the default .gitignore: " + platform::os_error_text(errno));
    }
    record.steps.emplace_back("Created a default .gitignore");
    return {};
}

// Stages nothing and creates no commit, so branch_ref, the index backups and commit_attached stay
// unset in the record. Only the commit, its tree and perhaps a step are filled in.
Status prepare_from_head(PreparedPublish& record, const fs::path& folder,
                         const std::string& reviewed) {
    auto head = git_output_text(folder, {"rev-parse", "HEAD"}, "Could not resolve the reviewed commit");
    if (!head) return tl::unexpected(head.error());
    record.commit = *head;
    // With HEAD at 1a2b, only the snapshot "commit:1a2b" passes. A "tree:" snapshot, reviewed
    // while there was no commit yet, fails here even if the files are the same.
    if ("commit:" + record.commit != reviewed) {
        return fail("The local Git revision changed after the reviewed scan. Scan again");
    }
    // Asked of the commit just compared and not of HEAD again, so a HEAD that moves in between
    // cannot pair one commit with another's tree.
    auto tree = git_output_text(folder, {"show", "-s", "--format=%T", record.commit},
                         "Could not resolve the reviewed commit tree");
    if (!tree) return tl::unexpected(tree.error());
    record.tree = *tree;
    // The porcelain form prints a line for each changed or untracked path and nothing for a clean
    // folder, so any output means local changes. They only add a step for the user to read; they
    // do not stop the publish.
    auto status = git_output_text(folder, {"status", "--porcelain"}, "Could not inspect local changes");
    if (!status) return tl::unexpected(status.error());
    if (!status->empty()) {
        record.steps.emplace_back(
            "Uncommitted local changes were not pushed; only the reviewed commit was published");
    }
    return {};
}

// Builds the commit from separate low-level Git commands instead of `git commit`, so that the tree
// can be compared with the review before a commit exists, and the commit can be checked before a
// branch points at it. Until the update-ref near the end, a failure leaves the branch without a
// commit. Each record field is set as soon as its value is known, because the rollback works from
// whatever is there.
Status prepare_initial_commit(PreparedPublish& record, const fs::path& folder,
                              const std::string& reviewed) {
    // Has to come before the staging: the file decides which paths `add -A` skips, and it is
    // itself part of the tree that is compared with the review.
    if (auto written = write_default_gitignore(record, folder); !written) return written;
    auto before = backup_git_index(folder);
    if (!before) return tl::unexpected(before.error());
    // Kept in the record before the first command that can change the index.
    record.index_before_staging = std::move(*before);
    // Answers the full name, such as refs/heads/main, even while that branch has no commit; it
    // fails when HEAD is detached.
    auto branch_ref =
        git_output_text(folder, {"symbolic-ref", "HEAD"}, "Could not determine the initial Git branch");
    if (!branch_ref) return tl::unexpected(branch_ref.error());
    record.branch_ref = *branch_ref;
    // Asked before staging: Git stages the rest before it refuses, and the index it then leaves
    // is no longer the one the rollback may put back. A dry run writes nothing, so no hook could
    // run; none is let run all the same.
    GitCommand dry_run = git_command(folder);
    dry_run.arg("-c").arg("core.hooksPath=/dev/null");
    auto sparse = sparse_checkout_refusal(std::move(dry_run), record.index_before_staging->path);
    if (!sparse) return tl::unexpected(sparse.error());
    if (*sparse) return fail(**sparse);
    // Drops the five characters of "tree:", so "tree:9c8d" leaves "9c8d". Any other snapshot
    // leaves the field empty and is refused at the comparison after the staging.
    if (reviewed.starts_with("tree:")) record.reviewed_tree = reviewed.substr(5);
    // With core.autocrlf on, Git could change line endings as it stores the files, and the tree's
    // ID would then depend on the user's setting as well as on the files.
    auto staged = run_git_without_hooks(folder, {"-c", "core.autocrlf=false", "add", "-A"},
                                        "Could not stage the initial commit");
    if (!staged) return tl::unexpected(staged.error());
    // Turns the index into tree objects and prints the top one's ID. That ID covers every staged
    // name, mode and content, so one string comparison below covers the whole snapshot.
    auto tree = run_git_without_hooks(folder, {"write-tree"}, "Could not write the initial Git tree");
    if (!tree) return tl::unexpected(tree.error());
    // Taken after write-tree, which may itself rewrite the index file to cache the tree IDs.
    // inspect_git_index compares bytes, so an earlier copy could look like a change by the user.
    auto after = backup_git_index(folder);
    if (!after) return tl::unexpected(after.error());
    record.index_after_staging = std::move(*after);
    record.tree = *tree;
    if ("tree:" + *tree != reviewed) {
        return fail("The local files changed after the reviewed scan. Scan again (reviewed " +
                    reviewed + ", prepared tree:" + *tree + ")");
    }
    // Only success matters here; the printed identity is dropped. Asking first gives a missing
    // name or e-mail its own message instead of a failed commit-tree.
    if (auto ident = git_output(folder, {"var", "GIT_AUTHOR_IDENT"},
                                "Git author identity is not configured");
        !ident) {
        return tl::unexpected(ident.error());
    }
    // No parent is given, so this is a root commit. commit-tree only writes the object and moves
    // no branch.
    auto commit = git_output_text(folder, {"commit-tree", *tree, "-m", "Initial commit"},
                           "Could not create the initial commit object");
    if (!commit) return tl::unexpected(commit.error());
    // Reads the tree back from the stored commit, so what gets attached is compared and not merely
    // what was asked for.
    auto commit_tree = git_output_text(folder, {"show", "-s", "--format=%T", *commit},
                                "Could not verify the generated initial commit tree");
    if (!commit_tree) return tl::unexpected(commit_tree.error());
    if (*commit_tree != *tree) {
        return fail(
            "The initial commit tree changed after the safety review; Vantorel will not publish it");
    }
    // %B is the whole message, subject and body. The helper trims the output, so the newline that
    // ends the message does not count as a difference.
    auto message = git_output_text(folder, {"show", "-s", "--format=%B", *commit},
                            "Could not verify the generated initial commit message");
    if (!message) return tl::unexpected(message.error());
    if (*message != "Initial commit") {
        return fail(
            "The initial commit message changed unexpectedly; Vantorel will not publish it");
    }
    if (!record.branch_ref) return fail("The initial branch reference is unavailable");
    // Both fields are set before the update runs, and commit_attached only once Git has reported
    // success. Between the two, the branch may or may not have moved.
    record.branch_update_started = true;
    record.attaching_commit = *commit;
    // The old value of forty zeros makes the update create-only.
    auto attached = run_git_without_hooks(
        folder, {"update-ref", *record.branch_ref, *commit, std::string(40, '0')},
        "Could not attach the initial commit to the local branch");
    if (!attached) return tl::unexpected(attached.error());
    // On this road the commit is filled in only here, so a record that failed earlier has an empty
    // commit even when attaching_commit is set.
    record.commit = *commit;
    record.commit_attached = true;
    record.steps.emplace_back("Created initial commit");
    return {};
}

// Fills the record step by step and returns at the first failure. Apart from taking back a new
// repository whose settings are refused, it cleans up nothing itself; prepare_publish_commit does
// that.
Status prepare_steps(PreparedPublish& record, const fs::path& folder, const std::string& reviewed,
                     const std::optional<PublishTarget>& target) {
    // Before anything is made: Git would wait for ever on a pipe among the user's own files. An
    // existing repository is asked once it is known to be one Git can read.
    const bool without_git = entry_absent(folder / ".git");
    if (without_git) {
        if (auto special = refuse_blocking_user_git_files(folder); !special) return special;
        // Set before git_init_neutral runs, so that an init that fails halfway is still known to
        // the rollback.
        record.initialized = true;
        if (auto created = git_init_neutral(folder, "Could not initialize the local Git repository");
            !created) {
            return created;
        }
        record.steps.emplace_back("Initialized Git repository (branch main)");
    }
    if (auto valid = validate_standalone_git_dir(folder, "Could not verify the project Git repository");
        !valid) {
        return valid;
    }
    // Asked again of the new repository: settings included only inside a repository (for its
    // folder, or on its branch) apply from now on, and Git cannot tell them before. A refusal
    // takes the new repository back, so that the folder is as it was.
    if (auto special = refuse_blocking_user_git_files(folder); !special) {
        if (!without_git) return special;
        return fail(undo_created_repository(folder, special.error().message));
    }
    // This and the remote check come before any .gitignore is written or anything is staged, so a
    // refusal for either reason leaves an existing repository's files and index as they were.
    if (auto config = check_publish_git_config(folder); !config) return config;
    if (auto remotes = validate_publish_remotes(folder, target); !remotes) return remotes;
    // A named pipe among Git's inputs would block the staging or the status run for ever.
    if (auto special = refuse_blocking_git_inputs(folder); !special) return special;
    // Without an answer there is no road to take: the road of a repository without commits
    // would write and stage over one that has them.
    auto has_head = git_answers(folder, {"rev-parse", "--verify", "HEAD"},
                                "Could not determine whether the local repository has a commit");
    if (!has_head) return tl::unexpected(has_head.error());
    Status prepared = *has_head ? prepare_from_head(record, folder, reviewed)
                                : prepare_initial_commit(record, folder, reviewed);
    if (!prepared) return prepared;
    // --short gives the plain name the push needs, `main` and not refs/heads/main. A detached HEAD
    // makes the command fail, and with --quiet Git adds no message of its own to ours.
    auto branch = git_output_text(folder, {"symbolic-ref", "--quiet", "--short", "HEAD"},
                           "Detached HEAD cannot be published automatically");
    if (!branch) return tl::unexpected(branch.error());
    record.branch = *branch;
    return {};
}

// A URL that does not parse as a GitHub remote never matches. An owner parsed as `Acme` matches
// `acme`.
bool names_target(std::string_view url, std::string_view owner, std::string_view name) {
    const auto ref = parse_github_remote_url(url);
    return ref && ascii_equal_ignoring_case(ref->owner, owner) &&
           ascii_equal_ignoring_case(ref->repo, name);
}

}  // namespace

// The steps may return early at any point because their failures all pass through here. The error
// keeps the first failure's message and adds the rollback's failure to it, if there is one.
Result<PreparedPublish> prepare_publish_commit(const fs::path& folder,
                                               const std::string& reviewed_snapshot,
                                               const std::optional<PublishTarget>& target) {
    PreparedPublish record;
    if (Status prepared = prepare_steps(record, folder, reviewed_snapshot, target); !prepared) {
        return fail(append_cleanup_failure(prepared.error().message,
                                           rollback_generated_commit(record, folder)));
    }
    return record;
}

Status validate_publish_remotes(const fs::path& folder, const std::optional<PublishTarget>& target) {
    auto urls = read_configured_remotes(folder, "url");
    if (!urls) return tl::unexpected(urls.error());
    auto push_urls = read_configured_remotes(folder, "pushurl");
    if (!push_urls) return tl::unexpected(push_urls.error());
    // A pushurl without any url is refused even with a target, since Git would still have a
    // configured place to push to.
    if (urls->empty()) {
        if (push_urls->empty()) return {};
        return fail(kRemotesRefused);
    }
    if (!target) return fail(kRemotesRefused);
    // Remotes beside `origin` are accepted; only `origin` itself is then compared with the target.
    const bool has_origin = std::any_of(urls->begin(), urls->end(),
                                        [](const GitRemote& remote) { return remote.name == "origin"; });
    if (!has_origin) return fail(kRemotesRefused);
    return verify_origin_remote(folder, target->owner, target->name);
}

Status verify_origin_remote(const fs::path& folder, std::string_view owner, std::string_view name) {
    auto urls = read_configured_remotes(folder, "url");
    if (!urls) return tl::unexpected(urls.error());
    std::vector<std::string> candidates = collect_origin_remotes(std::move(*urls));
    // Checked before the push URLs are added, so an `origin` with only a pushurl is refused.
    if (candidates.empty()) return fail("The existing origin remote has no configured URL");
    auto push_urls = read_configured_remotes(folder, "pushurl");
    if (!push_urls) return tl::unexpected(push_urls.error());
    for (std::string& url : collect_origin_remotes(std::move(*push_urls))) {
        candidates.push_back(std::move(url));
    }
    // The effective URLs can differ from the configured ones, because Git's url.*.insteadOf
    // settings rewrite them. They are added to the candidates rather than replacing them, so both
    // forms must match.
    for (bool push : {false, true}) {
        auto effective = read_effective_push_urls(folder, "origin", push);
        if (!effective) return tl::unexpected(effective.error());
        candidates.insert(candidates.end(), effective->begin(), effective->end());
    }
    // One foreign URL is enough to refuse, since Git pushes to each push URL a remote has: an
    // `origin` with acme/tool and acme/mirror fails for acme/tool.
    for (const std::string& url : candidates) {
        if (!names_target(url, owner, name)) {
            return fail("The existing origin remote does not point exclusively to " +
                        std::string(owner) + "/" + std::string(name));
        }
    }
    return {};
}

}  // namespace vantorel
