/*
 * Checks how a reviewed folder becomes a commit ready to publish, and how that commit is taken
 * back. A test arranges a folder, gets a snapshot from the scan, may change the folder, and hands
 * the snapshot to prepare_publish_commit, which must refuse when the two no longer agree. The
 * record that comes back is what rollback_generated_commit later compares with the folder, so that
 * it undoes only what was generated. Refusals are often checked with folder_state before and
 * after, because a right message alone would not show a file left behind.
 */
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "publish/preparation.hpp"
#include "publish/rollback.hpp"
#include "secrets/scan.hpp"
#include "unit/publish/folder_state.hpp"
#include "unit/secrets/fixture.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using testing::folder_state;

class Preparation : public testing::ScanEnvironment {
protected:
    // Scans the folder as happens before publishing and returns the snapshot the preparation must
    // match: "tree:" and a tree id for the folder without Git, "commit:" and a commit id for the
    // repository with history. A failed scan is recorded with ADD_FAILURE and gives an empty
    // string, since the ASSERT macros cannot be used in a function that returns a value.
    std::string reviewed(const fs::path& dir) {
        auto report = scan_repository_for_publish(dir);
        if (!report) {
            ADD_FAILURE() << report.error().message;
            return {};
        }
        return report->snapshot;
    }

    // An empty answer means that no branch or tag exists, which is how the tests see that no
    // commit stayed attached.
    std::string refs(const fs::path& dir) {
        return git_line(dir, {"for-each-ref", "--format=%(refname) %(objectname)"});
    }
};

TEST_F(Preparation, AFolderWithoutGitGetsARepositoryTheTemplateAndTheReviewedTree) {
    auto dir = project("plain");
    put(dir / "src/main.c", "int main(void) { return 0; }\n");
    const std::string snapshot = reviewed(dir);
    auto prepared = prepare_publish_commit(dir, snapshot, std::nullopt);
    ASSERT_TRUE(prepared) << prepared.error().message;
    // The order matters as well as the wording: the vector is compared element by element, and the
    // repository has to exist before the commit can.
    EXPECT_EQ(prepared->steps, (std::vector<std::string>{"Initialized Git repository (branch main)",
                                                         "Created a default .gitignore",
                                                         "Created initial commit"}));
    EXPECT_EQ(prepared->branch, "main");
    EXPECT_TRUE(prepared->initialized && prepared->commit_attached);
    EXPECT_EQ(prepared->commit, git_line(dir, {"rev-parse", "refs/heads/main"}));
    // The commit must hold exactly the reviewed tree, although a .gitignore was created between
    // the scan and the commit.
    EXPECT_EQ("tree:" + git_line(dir, {"show", "-s", "--format=%T", prepared->commit}), snapshot);
    EXPECT_EQ(git_line(dir, {"show", "-s", "--format=%B", prepared->commit}), "Initial commit");
    EXPECT_EQ(testing::read_file(dir / ".gitignore"), std::string(DEFAULT_GITIGNORE));
    EXPECT_TRUE(tmp_is_empty());

    // Undone, the repository stays without the commit, the index and the generated file.
    ASSERT_TRUE(rollback_generated_commit(*prepared, dir));
    EXPECT_TRUE(fs::is_directory(dir / ".git"));
    EXPECT_EQ(refs(dir), "");
    EXPECT_FALSE(fs::exists(dir / ".git/index"));
    EXPECT_FALSE(fs::exists(dir / ".gitignore"));
    EXPECT_TRUE(fs::exists(dir / "src/main.c"));
}

TEST_F(Preparation, AnExistingCommitIsPublishedOnlyWhileItIsTheReviewedOne) {
    auto dir = repo("history");
    put(dir / "a.txt", "a\n");
    commit_all(dir);
    const std::string snapshot = reviewed(dir);
    // An edit in the work tree leaves HEAD where the scan saw it, so the preparation succeeds and
    // only reports that the edit was not published.
    put(dir / "a.txt", "edited\n");
    auto prepared = prepare_publish_commit(dir, snapshot, std::nullopt);
    ASSERT_TRUE(prepared) << prepared.error().message;
    EXPECT_EQ(prepared->steps, (std::vector<std::string>{
                                   "Uncommitted local changes were not pushed; only the reviewed "
                                   "commit was published"}));
    EXPECT_EQ("commit:" + prepared->commit, snapshot);
    // The folder already has a commit to publish, so nothing is generated and a rollback has no
    // file to remove.
    EXPECT_FALSE(prepared->generated_gitignore.has_value());

    // Committing the edit moves HEAD off the reviewed commit, and what was only a note above
    // becomes a refusal.
    commit_all(dir, "newer");
    const auto before = folder_state(dir);
    auto changed = prepare_publish_commit(dir, snapshot, std::nullopt);
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().message, "The local Git revision changed after the reviewed scan. Scan again");
    EXPECT_EQ(folder_state(dir), before);

    git(dir, {"checkout", "-q", "--detach"});
    // Scanned afresh, so the snapshot matches and the refusal can come only from the missing
    // branch.
    auto detached = prepare_publish_commit(dir, reviewed(dir), std::nullopt);
    ASSERT_FALSE(detached);
    EXPECT_TRUE(detached.error().message.starts_with("Detached HEAD cannot be published automatically"))
        << detached.error().message;
}

TEST_F(Preparation, ARefusedPreparationLeavesTheFolderAsItWas) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> arrange;  // before the scan
        std::function<void(const fs::path&)> change;   // after the scan
        // Only the start is compared, since a message may go on with details such as the reviewed
        // tree's id.
        std::string message_start;
        // Whether the repository is there before the scan. Without one the preparation runs git
        // init first, so a later refusal leaves an empty .git that the checks below must allow
        // for.
        bool with_git;
    };
    // Two cases alter files after the scan, so the tree no longer matches. A remote with only a
    // push address still counts as a configured remote. The named pipe stands where Git looks for
    // ignore rules, and opening a pipe that has no writer would block.
    const std::vector<Case> cases = {
        {"file-added", [](const fs::path&) {}, [](const fs::path& d) { put(d / "late.txt", "late\n"); },
         "The local files changed after the reviewed scan. Scan again (reviewed tree:", false},
        {"only-pushurl", [](const fs::path& d) { git(d, {"config", "remote.origin.pushurl", "git@github.com:o/r.git"}); },
         [](const fs::path&) {},
         "The local repository already has configured Git remotes; publish through its canonical host instead", true},
        {"fifo-gitignore", [](const fs::path&) {},
         [](const fs::path& d) { ::mkfifo((d / "sub/.gitignore").c_str(), 0600); },
         (std::string("")), false},
        {"own-gitignore-edited", [](const fs::path& d) { put(d / ".gitignore", "*.tmp\n"); },
         [](const fs::path& d) { put(d / ".gitignore", "*.tmp\n*.o\n"); },
         "The local files changed after the reviewed scan. Scan again", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto dir = c.with_git ? repo(c.name) : project(c.name);
        put(dir / "sub/file.txt", "content\n");
        c.arrange(dir);
        const std::string snapshot = reviewed(dir);
        c.change(dir);
        // folder_state records links, directories and regular files, so the named pipe appears in
        // neither listing and does not disturb the comparison.
        const auto before = folder_state(dir);
        auto prepared = prepare_publish_commit(dir, snapshot, std::nullopt);
        ASSERT_FALSE(prepared);
        const std::string expected = c.message_start.empty()
                                         ? (dir / "sub/.gitignore").string() +
                                               " is a named pipe, socket or device; Vantorel will not publish this folder"
                                         : c.message_start;
        EXPECT_TRUE(prepared.error().message.starts_with(expected)) << prepared.error().message;
        auto after = folder_state(dir);
        if (!c.with_git) {
            // The repository made by git init stays, empty: no refs, no index, no objects.
            EXPECT_EQ(refs(dir), "");
            EXPECT_FALSE(fs::exists(dir / ".git/index"));
            EXPECT_FALSE(fs::exists(dir / ".gitignore"));
            // What git init made was not there before, so it is taken out; the remaining entries
            // must equal the folder as it was.
            std::erase_if(after, [](const auto& entry) { return entry.first.starts_with(".git/") || entry.first == ".git/"; });
        }
        EXPECT_EQ(after, before);
    }
    EXPECT_TRUE(tmp_is_empty());
}

// Refused before anything is made: no repository, no generated .gitignore, no staged index.
TEST_F(Preparation, AUserFileGitWouldWaitOnOrFilesOutsideTheSparseCheckoutRefuseAtOnce) {
    // Read before a case touches it, so that one case can add to the user's configuration and the
    // next can write the original back.
    const std::string config = testing::read_file(home_ / ".gitconfig");
    struct Case {
        const char* name;
        bool with_git;
        std::function<void(const fs::path&)> arrange;
        std::string message;
    };
    const fs::path fifo = home_ / "fifo";
    const std::string waits = " is not a regular file; Git opens a pipe or device there and waits on it, so "
                              "Vantorel will not publish this folder";
    // The cases share one home folder and depend on their order. The second writes the original
    // configuration back, which drops the excludes setting of the first, and the third removes the
    // attributes pipe of the second. In another order, one case's pipe could cause the refusal of
    // another.
    const std::vector<Case> cases = {
        {"fifo-excludes", false,
         [&](const fs::path&) {
             put(home_ / ".gitconfig", config + "[core]\n\texcludesFile = " + fifo.string() + "\n");
             ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
         },
         "The user's Git ignore file " + fifo.string() + " (core.excludesFile)" + waits},
        {"fifo-default-attributes", true,
         [&](const fs::path&) {
             put(home_ / ".gitconfig", config);
             // Git falls back to this path when core.attributesFile is not set, so the case needs
             // no setting of its own.
             fs::create_directories(home_ / ".config/git");
             ASSERT_EQ(::mkfifo((home_ / ".config/git/attributes").c_str(), 0600), 0);
         },
         "The user's Git attributes file " + (home_ / ".config/git/attributes").string() + " (core.attributesFile)" +
             waits},
        {"sparse", true,
         [&](const fs::path& d) {
             fs::remove(home_ / ".config/git/attributes");
             // With "in" as the only folder in the definition, in/a.txt may be published, and the
             // message names just the two files that may not.
             git(d, {"sparse-checkout", "set", "in"});
             put(d / "in/a.txt", "a\n");
             put(d / "out2/u.txt", "u\n");
         },
         // sub/file.txt lies outside the cone as well.
         "Files outside the sparse-checkout definition cannot be published: out2/u.txt, sub/file.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto dir = c.with_git ? repo(c.name) : project(c.name);
        put(dir / "sub/file.txt", "content\n");
        c.arrange(dir);
        const auto before = folder_state(dir);
        // No scan is made: the id is forty times "a", well formed but invented. If the snapshot
        // were compared first, the message would be about changed files instead of the one
        // expected here.
        auto prepared = prepare_publish_commit(dir, "tree:" + std::string(40, 'a'), std::nullopt);
        ASSERT_FALSE(prepared);
        EXPECT_EQ(prepared.error().message, c.message);
        // A folder that had no repository must still have none, so the refusal has to come before
        // git init.
        EXPECT_EQ(fs::exists(dir / ".git"), c.with_git);
        EXPECT_FALSE(fs::exists(dir / ".gitignore"));
        EXPECT_EQ(folder_state(dir), before);
    }
    EXPECT_TRUE(tmp_is_empty());
}

// Another tool holds the index: Git refuses to stage with its own sentence, which ends with a
// full stop, and the rollback cannot lock the index either. The two sentences are joined without
// a second full stop, and the other tool's lock stays.
TEST_F(Preparation, GitsOwnFullStopEndsTheStepBeforeTheCleanupFailure) {
    auto dir = repo("locked");
    put(dir / "a.txt", "a\n");
    const std::string snapshot = reviewed(dir);
    // Placed after the scan, so that only the preparation and its cleanup run into the lock.
    put(dir / ".git/index.lock", "another tool's\n");
    auto prepared = prepare_publish_commit(dir, snapshot, std::nullopt);
    ASSERT_FALSE(prepared);
    const std::string& message = prepared.error().message;
    // The path of the lock and Git's advice stand in the middle of the message, so only its
    // beginning and its end are compared.
    EXPECT_EQ(message.rfind("Could not stage the initial commit: fatal: Unable to create '", 0), 0u) << message;
    const std::string joined = "remove the file manually to continue. Cleanup also failed: Could not lock the "
                               "Git index for recovery; Vantorel preserved it: File exists (os error 17)";
    EXPECT_TRUE(message.ends_with(joined)) << message;
    EXPECT_EQ(testing::read_file(dir / ".git/index.lock"), "another tool's\n");
}

TEST_F(Preparation, TheGitLinkIsNeverInitialisedThrough) {
    auto dir = project("linked");
    put(dir / "f.txt", "f\n");
    const std::string snapshot = reviewed(dir);
    // The link is made after the scan and leads to an empty folder outside the project. Git
    // follows a .git that is a link, so an init would have written its files there.
    const fs::path elsewhere = work_ / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_directory_symlink(elsewhere, dir / ".git");
    auto prepared = prepare_publish_commit(dir, snapshot, std::nullopt);
    ASSERT_FALSE(prepared);
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_FALSE(fs::exists(dir / ".gitignore"));
}

TEST_F(Preparation, RemotesAreRefusedUnlessOriginPointsOnlyAtTheTarget) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> config;
        std::optional<PublishTarget> target;
        std::string error;  // empty: accepted
    };
    const std::string others = "The local repository already has configured Git remotes; publish "
                               "through its canonical host instead";
    const std::string not_exclusive = "The existing origin remote does not point exclusively to Octo/App";
    const std::vector<Case> cases = {
        {"none", {}, std::nullopt, ""},
        {"origin-without-target", {{"remote.origin.url", "git@github.com:octo/app.git"}}, std::nullopt, others},
        {"origin-other-case", {{"remote.origin.url", "git@github.com:octo/app.git"}, {"remote.upstream.url", "https://example.com/x.git"}},
         PublishTarget{"Octo", "App"}, ""},
        {"no-origin", {{"remote.upstream.url", "git@github.com:octo/app.git"}}, PublishTarget{"Octo", "App"}, others},
        {"second-push-url", {{"remote.origin.url", "git@github.com:octo/app.git"}, {"remote.origin.pushurl", "git@github.com:octo/other.git"}},
         PublishTarget{"Octo", "App"}, not_exclusive},
        {"rewritten", {{"remote.origin.url", "git@github.com:octo/app.git"}, {"url.git@github.com:evil/.insteadOf", "git@github.com:octo/"}},
         PublishTarget{"Octo", "App"}, not_exclusive},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto dir = repo(c.name);
        // Set through Git itself, so the check meets the values as Git stores them, with the
        // rewrite rule among them.
        for (const auto& [key, value] : c.config) git(dir, {"config", key, value});
        auto checked = validate_publish_remotes(dir, c.target);
        if (c.error.empty()) {
            EXPECT_TRUE(checked) << checked.error().message;
        } else {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error().message, c.error);
        }
    }
}

// Builds on the preparation fixture, so each rollback starts from a record made by the real
// preparation and not from one filled in by hand.
class Rollback : public Preparation {
protected:
    // A prepared generated commit: in a folder without Git (new) or in a repository without any
    // commit (existing).
    PreparedPublish prepared(const fs::path& dir) {
        put(dir / "a.txt", "a\n");
        auto record = prepare_publish_commit(dir, reviewed(dir), std::nullopt);
        // On failure the test is marked as failed and a default record comes back; callers assert
        // commit_attached before they use it.
        if (!record) {
            ADD_FAILURE() << record.error().message;
            return PreparedPublish{};
        }
        return std::move(*record);
    }
};

TEST_F(Rollback, EachProofPreservesWhatItCannotProve) {
    const std::string kept_gitignore = "The generated .gitignore was replaced during publishing; Vantorel preserved it";
    // One change made between the preparation and its rollback, with the outcome expected. The
    // same change can read differently for a new and an existing repository, which is why
    // commit-on-top appears twice with different messages.
    struct Case {
        const char* name;
        bool existing;  // the repository existed (without a commit) before the preparation
        std::function<void(const fs::path&, const PreparedPublish&)> meddle;
        std::string error;     // empty: the rollback succeeds
        bool commit_kept;      // the generated commit is still on the branch afterwards
    };
    // A refusal normally leaves the generated commit on its branch. index-locked is the one case
    // that reports an error and still loses the branch, as its error concerns the index alone.
    // Where the generated file or the whole .git is already gone, there is nothing left to protect
    // and the rollback succeeds.
    const std::vector<Case> cases = {
        {"untouched-new", false, [](const fs::path&, const PreparedPublish&) {}, "", false},
        {"untouched-existing", true, [](const fs::path&, const PreparedPublish&) {}, "", false},
        {"gitignore-edited", false, [](const fs::path& d, const PreparedPublish&) {
             std::ofstream(d / ".gitignore", std::ios::app) << "extra\n"; },
         "The generated .gitignore was edited during publishing; Vantorel preserved it", true},
        {"gitignore-recreated", false, [](const fs::path& d, const PreparedPublish&) {
             // The new file has the very bytes of the template, so a comparison of contents would
             // accept it. The refusal shows that it must also be the same file that was generated.
             fs::remove(d / ".gitignore");
             testing::write_file(d / ".gitignore", std::string(DEFAULT_GITIGNORE)); },
         kept_gitignore, true},
        {"gitignore-link", false, [](const fs::path& d, const PreparedPublish&) {
             // The generated file still exists and can be read through the link, but the name now
             // belongs to something the preparation did not make.
             fs::rename(d / ".gitignore", d / "moved");
             fs::create_symlink(d / "moved", d / ".gitignore"); },
         kept_gitignore, true},
        {"gitignore-gone-existing", true, [](const fs::path& d, const PreparedPublish&) { fs::remove(d / ".gitignore"); },
         "", false},
        {"tag-created", false, [](const fs::path& d, const PreparedPublish&) { git(d, {"tag", "v1"}); },
         "Git refs changed during publishing; Vantorel preserved the repository", true},
        {"second-branch", false, [](const fs::path& d, const PreparedPublish&) { git(d, {"branch", "other"}); },
         "Git refs changed during publishing; Vantorel preserved the repository", true},
        {"worktree-edited", false, [](const fs::path& d, const PreparedPublish&) { put(d / "a.txt", "b\n"); },
         "Local files changed during publishing; Vantorel preserved the Git repository", true},
        {"commit-on-top-new", false, [](const fs::path& d, const PreparedPublish&) { commit_all(d, "later"); },
         "Local Git history changed during publishing; Vantorel preserved it", true},
        {"commit-on-top-existing", true, [](const fs::path& d, const PreparedPublish&) { commit_all(d, "later"); },
         "The initial branch changed during publishing; Vantorel preserved it", true},
        {"index-changed-existing", true, [](const fs::path& d, const PreparedPublish&) {
             // Staged and not committed, so the branch still points at the generated commit and
             // only the index tells of the new work.
             put(d / "b.txt", "b\n");
             git(d, {"add", "b.txt"}); },
         "The Git index changed during publishing; Vantorel preserved it", true},
        {"index-locked", false, [](const fs::path& d, const PreparedPublish&) { put(d / ".git/index.lock", ""); },
         "Could not lock the Git index for recovery; Vantorel preserved it: File exists (os error 17)", false},
        {"git-removed", false, [](const fs::path& d, const PreparedPublish&) { fs::remove_all(d / ".git"); }, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto dir = c.existing ? repo(c.name) : project(c.name);
        PreparedPublish record = prepared(dir);
        ASSERT_TRUE(record.commit_attached);
        // Runs after the record is complete and before the rollback, in the place of a user or
        // tool working in the folder during the publishing.
        c.meddle(dir, record);
        auto undone = rollback_generated_commit(record, dir);
        if (c.error.empty()) {
            EXPECT_TRUE(undone) << undone.error().message;
        } else {
            ASSERT_FALSE(undone);
            EXPECT_EQ(undone.error().message, c.error);
        }
        const bool has_git = fs::exists(dir / ".git");
        // The test for .git comes first, so that Git is not asked in a folder without a
        // repository, where it would search the parent folders for one.
        const bool branch_kept = has_git && git_answers(dir, {"rev-parse", "--verify", "refs/heads/main"}, "Ctx").value();
        EXPECT_EQ(branch_kept, c.commit_kept);
        if (c.error.empty()) {
            // Nothing generated is left; the index is gone as there was none before.
            EXPECT_FALSE(fs::exists(dir / ".gitignore"));
            if (has_git) {
                EXPECT_FALSE(fs::exists(dir / ".git/index"));
            }
            EXPECT_TRUE(fs::exists(dir / "a.txt"));
        }
    }
}

TEST_F(Rollback, AnUnfinishedBranchUpdateAndANothingRecordAreTold) {
    auto dir = repo("flags");
    // A default record says that nothing was generated, so the rollback has nothing to undo and
    // succeeds.
    PreparedPublish nothing;
    EXPECT_TRUE(rollback_generated_commit(nothing, dir));
    PreparedPublish started;
    // Only the start of the branch update is recorded, not its completion. Whether the branch
    // moved is then unknown, and the rollback refuses instead of guessing.
    started.branch_update_started = true;
    auto refused = rollback_generated_commit(started, dir);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "The initial branch update did not complete cleanly; Vantorel preserved the Git index "
              "and repository to avoid overwriting concurrent work");
}

TEST_F(Rollback, AnIndexThatExistedIsPutBackByteForByte) {
    auto dir = repo("indexed");
    put(dir / "tracked.txt", "t\n");
    // Staging without a commit gives the repository an index of its own, while it still counts as
    // one without history and gets a generated commit.
    git(dir, {"add", "tracked.txt"});
    const std::string index_before = testing::read_file(dir / ".git/index");
    PreparedPublish record = prepared(dir);
    ASSERT_TRUE(record.commit_attached);
    // Proves that the preparation rewrote the index; otherwise the equality after the rollback
    // would hold even if nothing had been restored.
    EXPECT_NE(testing::read_file(dir / ".git/index"), index_before);
    ASSERT_TRUE(rollback_generated_commit(record, dir));
    EXPECT_EQ(testing::read_file(dir / ".git/index"), index_before);
    // The rollback locks the index while it restores it, and a lock left behind would stop the
    // user's next Git command that writes the index.
    EXPECT_FALSE(fs::exists(dir / ".git/index.lock"));
    // HEAD must again name a branch without a commit. value_or(true) turns a Git call that could
    // not be made into a failure of the test instead of a pass.
    EXPECT_FALSE(git_answers(dir, {"rev-parse", "--verify", "HEAD"}, "Ctx").value_or(true));
}

}  // namespace
}  // namespace vantorel
