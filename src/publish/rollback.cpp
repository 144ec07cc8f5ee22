/*
 * Undoes what a failed publish left behind, as long as it still is what the publish made. The
 * steps share the PreparedPublish record: the generated .gitignore is checked first, then two
 * settle steps complete the record where a Git run ended without reporting back, then one of two
 * ways follows, for a repository the publish initialized or for one that existed. Both delete the
 * branch of a generated commit before they recover the index, because the recovery demands a
 * branch without commits. The .gitignore goes last, and a failed check stops what would follow it.
 */
#include "publish/rollback.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/text.hpp"
#include "git/runner.hpp"
#include "platform/fs.hpp"
#include "platform/group_watch.hpp"

namespace vantorel {

namespace {

namespace fs = std::filesystem;

constexpr const char* kGitignoreReplaced =
    "The generated .gitignore was replaced during publishing; Vantorel preserved it";
constexpr const char* kIndexChanged = "The Git index changed during publishing; Vantorel preserved it";
constexpr const char* kBranchUpdateUnsettled =
    "The initial branch update did not complete cleanly; Vantorel preserved the Git index and "
    "repository to avoid overwriting concurrent work";

Status gitignore_unverified(int error) {
    return fail("Could not verify the generated .gitignore before cleanup: " +
                platform::os_error_text(error));
}

// Closes the descriptor once; the lock file goes with it unless it is kept on purpose.
class IndexLock {
public:
    IndexLock(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
    IndexLock(const IndexLock&) = delete;
    IndexLock& operator=(const IndexLock&) = delete;
    // Closing leaves the lock file on disk; only abandon() deletes it. Each way out of the
    // recovery therefore has to abandon, unlink or rename it.
    ~IndexLock() { close(); }

    int fd() const { return fd_; }
    const fs::path& path() const { return path_; }
    // The reset to -1 makes a second call do nothing; otherwise the destructor could close a
    // number that another open file has been given since.
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    // Closes and deletes; a failure to delete is ignored.
    void abandon() {
        close();
        ::unlink(path_.c_str());
    }

private:
    int fd_;
    fs::path path_;
};

// A write may take fewer bytes than offered: if 60 of 100 go out, the loop continues with the
// other 40. The sync comes before the caller's rename, so the index name does not come to stand
// for bytes that have not reached the disk.
Status write_all_synced(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return fail(platform::os_error_text(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    if (::fsync(fd) != 0) return fail(platform::os_error_text(errno));
    return {};
}

// Because of lstat a dangling .git link counts as present. So does an error other than these two,
// such as a refused permission: the rollback then goes on to its Git checks instead of assuming
// there is nothing to undo.
bool dot_git_absent(const fs::path& folder) {
    struct stat info {};
    if (::lstat((folder / ".git").c_str(), &info) == 0) return false;
    return errno == ENOENT || errno == ENOTDIR;
}

// The tree id depends on the staged paths, modes and contents, so an index in which only cached
// file times were refreshed still passes.
Status index_matches_tree(const fs::path& folder, const std::string& tree) {
    auto written = run_git_without_hooks(folder, {"write-tree"}, "Could not verify the Git index before cleanup");
    if (!written) return tl::unexpected(written.error());
    if (*written != tree) return fail(kIndexChanged);
    return {};
}

Status index_matches_backup(const GitIndexBackup& backup) {
    auto same = inspect_git_index(backup);
    if (!same) return tl::unexpected(same.error());
    if (!*same) return fail(kIndexChanged);
    return {};
}

Status remove_generated_commit(const fs::path& folder, const std::string& branch_ref,
                               const std::string& commit) {
    // With the old value Git deletes the reference only while it still names that commit.
    auto removed = run_git_without_hooks(folder, {"update-ref", "-d", branch_ref, commit},
                                         "Could not remove the generated initial commit");
    if (!removed) return tl::unexpected(removed.error());
    return {};
}

// A branch update that did not report back (a quit ended its Git) attached the commit or left the
// branch as it was, for Git's update is all or nothing; the branch tells which. Anything else on
// the branch is somebody else's and stays.
Status settle_branch_update(PreparedPublish& record, const fs::path& folder) {
    if (!record.branch_update_started || record.commit_attached) return {};
    if (!record.branch_ref || record.attaching_commit.empty()) return fail(kBranchUpdateUnsettled);
    // For a missing branch for-each-ref succeeds and prints nothing, where rev-parse would fail.
    // That keeps "no branch" apart from "Git could not tell".
    auto tip = git_output_text(folder, {"for-each-ref", "--format=%(refname) %(objectname)", *record.branch_ref},
                               "Could not verify generated Git refs before cleanup");
    if (!tip) return fail(kBranchUpdateUnsettled);
    if (tip->empty()) {
        record.branch_update_started = false;
        return {};
    }
    // The pattern also matches refs below the name, such as refs/heads/main/x for refs/heads/main,
    // so name and id are compared together.
    if (*tip != *record.branch_ref + " " + record.attaching_commit) return fail(kBranchUpdateUnsettled);
    // From here the commit counts like one that was reported: rollback_initialized goes by
    // `commit`, rollback_existing by `commit_attached`.
    record.commit = record.attaching_commit;
    record.commit_attached = true;
    return {};
}

// A staging that did not report back (a quit ended its Git) left the index as it was or the staged
// one, for Git replaces the index whole. The staged index holds the reviewed tree: that tells it
// from one somebody else changed meanwhile, which the index proof then preserves.
Status settle_staging(PreparedPublish& record, const fs::path& folder) {
    // There is something to settle only when a reviewed tree and the earlier index are known but
    // no staged tree was recorded.
    if (record.reviewed_tree.empty() || record.tree || !record.index_before_staging) return {};
    auto untouched = inspect_git_index(*record.index_before_staging);
    if (!untouched) return tl::unexpected(untouched.error());
    if (*untouched) return {};
    auto written = run_git_without_hooks(folder, {"write-tree"}, "Could not verify the Git index before cleanup");
    // A tree Git could not write is no proof either way: the index stays, and the failure says why.
    if (!written) return tl::unexpected(written.error());
    // With `tree` still unset, the later proof compares the index with the one from before
    // staging, finds the difference and refuses.
    if (*written != record.reviewed_tree) return {};
    // Taken after write-tree, which may itself rewrite the index to store cached tree data, so the
    // backup shows the file as that run left it.
    auto staged = backup_git_index(folder);
    if (!staged) return tl::unexpected(staged.error());
    record.tree = *written;
    record.index_after_staging = std::move(*staged);
    return {};
}

// Takes the new repository back to having no commits; the .git folder itself stays. With a
// generated commit, HEAD, its tree, the worktree and the refs must all be as the publish left them
// before the branch is deleted. Without one, the repository must hold no commit and no ref.
Status rollback_initialized(const PreparedPublish& record, const fs::path& folder) {
    if (!record.commit.empty()) {
        auto head = git_output_text(folder, {"rev-parse", "HEAD"},
                             "Could not verify the generated Git commit before cleanup");
        if (!head) return tl::unexpected(head.error());
        if (*head != record.commit) {
            return fail("Local Git history changed during publishing; Vantorel preserved it");
        }
        auto tree = git_output_text(folder, {"show", "-s", "--format=%T", record.commit},
                             "Could not verify the generated Git tree before cleanup");
        if (!tree) return tl::unexpected(tree.error());
        if (!record.tree || *tree != *record.tree) {
            return fail("The generated Git tree changed during publishing; Vantorel preserved it");
        }
        // The porcelain status lists untracked files too, so even a new file that is not ignored
        // stops the rollback.
        auto status = git_output_text(folder, {"status", "--porcelain"},
                               "Could not verify the generated worktree before cleanup");
        if (!status) return tl::unexpected(status.error());
        if (!status->empty()) {
            return fail("Local files changed during publishing; Vantorel preserved the Git repository");
        }
        auto refs = git_output_text(folder, {"for-each-ref", "--format=%(refname) %(objectname)"},
                             "Could not verify generated Git refs before cleanup");
        if (!refs) return tl::unexpected(refs.error());
        // The whole output is compared, so the generated branch must be the only ref: a tag or a
        // remote-tracking ref adds a line and the repository is preserved.
        if (*refs != record.branch_ref.value_or("") + " " + record.commit) {
            return fail("Git refs changed during publishing; Vantorel preserved the repository");
        }
        if (record.branch_ref) {
            if (auto removed = remove_generated_commit(folder, *record.branch_ref, record.commit);
                !removed) {
                return removed;
            }
        }
        return recover_git_index(record, folder);
    }
    auto appeared = git_answers(folder, {"rev-parse", "--verify", "HEAD"},
                                "Could not verify Git history before cleanup");
    if (!appeared) return tl::unexpected(appeared.error());
    if (*appeared) return fail("A Git commit appeared during publishing; Vantorel preserved it");
    // HEAD may have no commit while another branch or a tag has one, so the refs are checked on
    // their own.
    auto refs = git_output_text(folder, {"for-each-ref", "--format=%(refname)"},
                         "Could not verify Git refs before cleanup");
    if (!refs) return tl::unexpected(refs.error());
    if (!refs->empty()) {
        return fail("Git refs appeared during publishing; Vantorel preserved the repository");
    }
    if (record.index_before_staging) {
        // Once a tree was recorded the index must still produce it; before that, it must still
        // equal the backup.
        Status index = record.tree ? index_matches_tree(folder, *record.tree)
                                   : index_matches_backup(*record.index_before_staging);
        if (!index) return index;
    }
    return recover_git_index(record, folder);
}

// Needs `branch_ref` to be set, which the caller checks. The repository was there before the
// publish and may hold other refs and local changes, so only the initial branch and the index are
// compared.
Status rollback_existing(const PreparedPublish& record, const fs::path& folder) {
    const std::string& branch_ref = *record.branch_ref;
    if (record.commit_attached) {
        auto tip = git_output_text(folder, {"rev-parse", branch_ref},
                            "Could not verify the generated initial commit before cleanup");
        if (!tip) return tl::unexpected(tip.error());
        if (*tip != record.commit) {
            return fail("The initial branch changed during publishing; Vantorel preserved it");
        }
    }
    if (record.tree) {
        if (auto index = index_matches_tree(folder, *record.tree); !index) return index;
    } else if (record.index_before_staging) {
        if (auto index = index_matches_backup(*record.index_before_staging); !index) return index;
    }
    // Deleting waits until the index has passed its check, so a changed index leaves the commit in
    // place.
    if (record.commit_attached) {
        if (auto removed = remove_generated_commit(folder, branch_ref, record.commit); !removed) {
            return removed;
        }
    }
    return recover_git_index(record, folder);
}

}  // namespace

Status rollback_generated_commit(PreparedPublish& record, const fs::path& folder) {
    // The rollback is how a failed publish ends, a quit's included: its Git runs run to their end.
    platform::ClosingRuns closing;
    // Checked before Git is touched: a .gitignore that was edited or replaced stops the rollback
    // with the repository as it is.
    if (auto verified = verify_generated_gitignore(record.generated_gitignore, folder); !verified) {
        return verified;
    }
    if (auto settled = settle_branch_update(record, folder); !settled) return settled;
    if (auto settled = settle_staging(record, folder); !settled) return settled;
    if (record.initialized) {
        // If .git is gone there is nothing in it to undo, and only the .gitignore remains to be
        // removed.
        if (!dot_git_absent(folder)) {
            if (auto undone = rollback_initialized(record, folder); !undone) return undone;
        }
    } else if (record.branch_ref) {
        if (auto undone = rollback_existing(record, folder); !undone) return undone;
    }
    if (record.generated_gitignore) {
        // Checked again because the Git runs above take time in which the file may have been
        // edited.
        if (auto verified = verify_generated_gitignore(record.generated_gitignore, folder);
            !verified) {
            return verified;
        }
        const fs::path path = folder / ".gitignore";
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            return fail("Could not remove the generated .gitignore after the failed publish: " +
                        platform::os_error_text(errno));
        }
    }
    return {};
}

// The file counts as the generated one only when device, inode and contents all match. A missing
// file passes, since there is nothing left to preserve.
Status verify_generated_gitignore(const std::optional<GeneratedGitignore>& generated,
                                  const fs::path& folder) {
    if (!generated) return {};
    const fs::path path = folder / ".gitignore";
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return {};
        return gitignore_unverified(errno);
    }
    if (S_ISDIR(info.st_mode) || S_ISLNK(info.st_mode)) return fail(kGitignoreReplaced);
    // O_NOFOLLOW refuses a link put in place since the lstat, and O_NONBLOCK keeps the open from
    // hanging on a named pipe.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return {};
        return gitignore_unverified(errno);
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // Asking the descriptor, not the path, ties the identity check to the very file whose bytes
    // are read below.
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) return gitignore_unverified(errno);
    // An editor that saves by renaming a new file into place changes the inode, so this counts as
    // a replacement even when the text is the same.
    if (opened.st_dev != generated->device() || opened.st_ino != generated->inode()) {
        return fail(kGitignoreReplaced);
    }
    // One byte past the template is enough to tell an edit.
    std::string bytes(DEFAULT_GITIGNORE.size() + 1, '\0');
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return gitignore_unverified(errno);
        }
        if (got == 0) break;
        filled += static_cast<std::size_t>(got);
    }
    // Cut to what was read, so the comparison sees the length too. With a template of 100 bytes, a
    // file of 500 fills all 101 and differs, and a file of 80 differs as well.
    bytes.resize(filled);
    if (bytes != DEFAULT_GITIGNORE) {
        return fail("The generated .gitignore was edited during publishing; Vantorel preserved it");
    }
    return {};
}

// Puts back the index saved before staging, or removes the index if there was none. The order
// matters: take the lock, prove that the index is the expected one, prove that the branch has no
// commit, and only then replace it. Without a saved state nothing was staged and nothing is done.
Status recover_git_index(const PreparedPublish& record, const fs::path& folder) {
    if (!record.index_before_staging) return {};
    const GitIndexBackup& before = *record.index_before_staging;
    if (!record.branch_ref) {
        // The preparation stopped before it knew its branch, so before it staged anything. With no
        // index before there is none to put back, while none has appeared since.
        if (!before.contents && !record.index_after_staging) return index_matches_backup(before);
        return fail("The initial branch reference is unavailable");
    }
    const GitIndexBackup& expected =
        record.index_after_staging ? *record.index_after_staging : before;
    // Only the earlier path is locked and replaced, so the expected index has to be the same file.
    if (expected.path != before.path) return fail("The Git index path changed during publishing");
    const std::string file_name = before.path.filename().string();
    if (file_name.empty() || !is_valid_utf8(file_name)) {
        return fail("The Git index path has an invalid file name");
    }
    // Git's own lock name, created exclusively as Git does, keeps Git and other tools out.
    const fs::path lock_path = before.path.parent_path() / (file_name + ".lock");
    const int fd = ::open(lock_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        return fail("Could not lock the Git index for recovery; Vantorel preserved it: " +
                    platform::os_error_text(errno));
    }
    IndexLock lock(fd, lock_path);
    // Proved under the lock: a Git command that respects it cannot change the index between this
    // check and the replacement.
    if (auto same = index_matches_backup(expected); !same) {
        lock.abandon();
        return same;
    }
    if (auto branch = verify_initial_branch(folder, *record.branch_ref); !branch) {
        lock.abandon();
        return branch;
    }
    if (!before.contents) {
        lock.close();
        Status outcome;
        if (::unlink(before.path.c_str()) != 0 && errno != ENOENT) {
            outcome = fail("Could not remove the temporary Git index: " + platform::os_error_text(errno));
        }
        // The unlink stands first in the condition so that the lock is released even after a
        // failure above; that earlier failure is then the one reported.
        if (::unlink(lock_path.c_str()) != 0 && outcome) {
            outcome = fail("Could not release the Git index lock: " + platform::os_error_text(errno));
        }
        return outcome;
    }
    // The saved bytes go into the lock file itself, which lies in the index's folder and so can
    // take its place by a rename.
    if (auto written = write_all_synced(lock.fd(), *before.contents); !written) {
        lock.abandon();
        return fail("Could not prepare the Git index recovery: " + written.error().message);
    }
    lock.close();
    // One rename replaces the staged index with the saved one; on failure the lock file keeps
    // the saved bytes for the user.
    if (::rename(lock_path.c_str(), before.path.c_str()) != 0) {
        return fail("Could not restore the Git index: " + platform::os_error_text(errno));
    }
    return {};
}

// Passes only while HEAD names this branch and the branch has no commit. symbolic-ref can read a
// HEAD whose branch does not exist yet, which is the state expected here; on a detached HEAD it
// fails, and so does the check.
Status verify_initial_branch(const fs::path& folder, const std::string& branch_ref) {
    auto head = git_output_text(folder, {"symbolic-ref", "HEAD"},
                         "Could not verify the initial branch before index recovery");
    if (!head) return tl::unexpected(head.error());
    if (*head != branch_ref) {
        return fail(
            "The initial branch changed during publishing; Vantorel preserved the Git index");
    }
    auto committed = git_answers(folder, {"rev-parse", "--verify", branch_ref},
                                 "Could not verify the initial branch before index recovery");
    if (!committed) return tl::unexpected(committed.error());
    if (*committed) {
        return fail("A concurrent commit appeared during publishing; Vantorel preserved the Git index");
    }
    return {};
}

}  // namespace vantorel
