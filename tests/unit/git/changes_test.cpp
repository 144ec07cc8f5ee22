/*
 * Tests how local Git changes become a snapshot, from raw command output to JSON. The fixture
 * tests build real repositories and run inspect_git_changes on them, and the plain tests hand
 * literal bytes to the steps behind it: the repeated read, the status and statistics parsers, path
 * escaping, the ids and the snapshot builder. Status records and line statistics are joined by raw
 * path bytes, while the entries carry an escaped display path. An absent count means that nothing
 * was measured on that side, which is different from zero.
 */
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "git/changes.hpp"
#include "git/runner.hpp"
#include "support/temp_dir.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// ---- fixtures: real repositories made with the real git ----

// Points HOME and the XDG configuration at a temporary folder holding the fixture's own Git
// configuration, so the machine's settings never reach the repositories under test.
class GitChangesTest : public ::testing::Test {
protected:
    // Runs before each fixture test and saves both variables before replacing them, so that
    // TearDown can put them back. The environment belongs to the whole process, so these tests
    // must not run on parallel threads of one process.
    void SetUp() override {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME"}) {
            const char* value = std::getenv(name);
            // The value is copied at once because the pointer from getenv may stop being valid
            // after the setenv calls below. An unset variable is kept as nullopt, apart from one
            // that is set but empty.
            saved_.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
        }
        setenv("HOME", home_.path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
        // Commits need the user name and email, and the branch assertions need main as the first
        // branch. Line ending conversion is off so that the bytes written are the bytes Git
        // compares. Git refuses to clone a submodule from a local path unless the file protocol is
        // allowed, which SubmoduleStateFlags depends on.
        write_file(home_ / ".gitconfig",
                   "[user]\n\tname = Vantorel Test\n\temail = test@example.invalid\n"
                   "[init]\n\tdefaultBranch = main\n"
                   "[core]\n\tautocrlf = false\n"
                   "[advice]\n\tdetachedHead = false\n"
                   "[protocol \"file\"]\n\tallow = always\n");
    }

    // A variable that was unset before is removed again instead of being left as an empty string.
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }

    // Runs git in `dir` and returns its standard output; a failure fails the test.
    static std::string git(const fs::path& dir, std::initializer_list<std::string> args) {
        GitCommand command = git_command(dir);
        for (const std::string& arg : args) command.arg(arg);
        auto out = run_git_output(command, "fixture git");
        if (!out) {
            // ASSERT macros need a void function, so the failure is recorded and the test goes on
            // with an empty string.
            ADD_FAILURE() << out.error().message;
            return {};
        }
        return *out;
    }

    // Creates the folder under work_ and initialises it without a commit, so the result has an
    // unborn HEAD until commit_all runs.
    fs::path new_repo(const std::string& name) {
        fs::path dir = work_ / name;
        fs::create_directories(dir);
        git(dir, {"init", "-q"});
        return dir;
    }

    // Stages everything in the folder, deletions and untracked files included. Git refuses a
    // commit that changes nothing, so there must be a change to record.
    static void commit_all(const fs::path& dir, const std::string& message) {
        git(dir, {"add", "-A"});
        git(dir, {"commit", "-q", "-m", message});
    }

    // Unwraps inspect_git_changes for tests that expect success. On an error the test is marked as
    // failed and gets a default snapshot, so callers assert the number of changes before they
    // index into them.
    static GitChangeSnapshot inspect(const fs::path& dir,
                                     const std::optional<std::string>& identity = std::nullopt) {
        auto snapshot = inspect_git_changes(dir, identity);
        if (!snapshot) {
            ADD_FAILURE() << snapshot.error().message;
            return {};
        }
        return std::move(*snapshot);
    }

    // Looks an entry up by its display path, so a name with control characters must be given in
    // escaped form. The pointer refers into the snapshot's own vector and is valid only while that
    // snapshot lives unchanged. A miss records a failure and returns null, which callers check
    // before use.
    static const GitChangeEntry* entry(const GitChangeSnapshot& snapshot, const std::string& path) {
        for (const GitChangeEntry& change : snapshot.changes) {
            if (change.path == path) return &change;
        }
        ADD_FAILURE() << "no change at " << path;
        return nullptr;
    }

    TempDir home_;
    // Kept apart from home_, so the configuration file does not show up inside a repository under
    // test.
    TempDir work_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

using Count = std::optional<std::uint64_t>;

// Accepts exactly 64 lowercase hexadecimal digits, the text form of 32 bytes. Uppercase digits are
// refused.
bool is_digest_text(const std::string& text) {
    return text.size() == 64 &&
           text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// ---- branch state ----

TEST_F(GitChangesTest, CleanWorktreeHasNoChangesAndAStableSnapshotId) {
    fs::path repo = new_repo("clean");
    write_file(repo / "readme.txt", "hello\n");
    commit_all(repo, "first");

    GitChangeSnapshot first = inspect(repo);
    EXPECT_TRUE(first.changes.empty());
    EXPECT_EQ(first.total_changes, 0u);
    // The counts are unsigned, so a single comparison of the sum with zero covers all four.
    EXPECT_EQ(first.staged_count + first.unstaged_count + first.untracked_count +
                  first.conflict_count,
              0u);
    EXPECT_FALSE(first.truncated);
    EXPECT_EQ(first.branch, "main");
    EXPECT_EQ(first.upstream, std::nullopt);  // no upstream: no counts either
    EXPECT_EQ(first.ahead, 0u);
    EXPECT_EQ(first.behind, 0u);
    EXPECT_FALSE(first.detached);
    EXPECT_FALSE(first.unborn);
    EXPECT_TRUE(is_digest_text(first.snapshot_id)) << first.snapshot_id;

    // Asked twice more because the id must depend on the state of the repository alone, not on
    // time or on how often it was read.
    EXPECT_EQ(inspect(repo).snapshot_id, first.snapshot_id);
    EXPECT_EQ(inspect(repo).snapshot_id, first.snapshot_id);
}

TEST_F(GitChangesTest, UnbornAndDetachedHeads) {
    fs::path unborn = new_repo("unborn");
    write_file(unborn / "draft.txt", "draft\n");
    GitChangeSnapshot fresh = inspect(unborn);
    EXPECT_TRUE(fresh.unborn);
    // The branch name is known before the first commit, so unborn is a flag of its own and does
    // not mean that the name is missing.
    EXPECT_EQ(fresh.branch, "main");
    EXPECT_FALSE(fresh.detached);
    EXPECT_EQ(fresh.ahead, 0u);
    EXPECT_EQ(fresh.behind, 0u);
    ASSERT_EQ(fresh.changes.size(), 1u);
    const GitChangeEntry& draft = fresh.changes[0];
    EXPECT_EQ(draft.path, "draft.txt");
    EXPECT_TRUE(draft.untracked);
    EXPECT_EQ(draft.index_status, std::nullopt);
    EXPECT_EQ(draft.worktree_status, std::nullopt);
    // Count() is an absent value. An untracked file is in neither the index nor HEAD, so there is
    // no diff to count, and a zero here would claim a measured result.
    EXPECT_EQ(draft.staged_additions, Count());
    EXPECT_EQ(draft.unstaged_additions, Count());
    EXPECT_FALSE(draft.staged_binary || draft.unstaged_binary);
    EXPECT_EQ(fresh.untracked_count, 1u);
    EXPECT_EQ(fresh.staged_count + fresh.unstaged_count, 0u);

    fs::path detached = new_repo("detached");
    write_file(detached / "a.txt", "a\n");
    commit_all(detached, "one");
    write_file(detached / "a.txt", "b\n");
    commit_all(detached, "two");
    // The second commit exists so that HEAD~1 names something. A detached HEAD has no branch, and
    // without a branch there is no upstream either.
    git(detached, {"checkout", "-q", "--detach", "HEAD~1"});
    GitChangeSnapshot off = inspect(detached);
    EXPECT_TRUE(off.detached);
    EXPECT_EQ(off.branch, std::nullopt);
    EXPECT_FALSE(off.unborn);
    EXPECT_EQ(off.upstream, std::nullopt);
}

TEST_F(GitChangesTest, AheadAndBehindALocalUpstream) {
    // The path runs from seed to the bare origin and on to the clone, which gets origin/main as
    // its upstream from the clone command. A bare repository is used because Git by default
    // refuses a push to the branch that is checked out in the target.
    fs::path origin = work_ / "origin.git";
    fs::create_directories(origin);
    git(origin, {"init", "-q", "--bare"});

    fs::path seed = new_repo("seed");
    write_file(seed / "base.txt", "base\n");
    commit_all(seed, "base");
    git(seed, {"remote", "add", "origin", origin.string()});
    git(seed, {"push", "-q", "origin", "main"});

    git(work_.path(), {"clone", "-q", origin.string(), "mine"});
    fs::path mine = work_ / "mine";
    // Two commits that are not pushed give ahead = 2. Each writes a file of its own, since a
    // commit needs a change.
    for (int i = 0; i < 2; ++i) {
        write_file(mine / ("local" + std::to_string(i) + ".txt"), "x\n");
        commit_all(mine, "local " + std::to_string(i));
    }
    // Someone else pushes one commit that this clone has not merged.
    write_file(seed / "theirs.txt", "theirs\n");
    commit_all(seed, "theirs");
    git(seed, {"push", "-q", "origin", "main"});
    // Fetch moves origin/main in the clone but merges nothing. Without it the clone would not know
    // of the new commit and behind would stay 0.
    git(mine, {"fetch", "-q", "origin"});

    GitChangeSnapshot snapshot = inspect(mine);
    EXPECT_EQ(snapshot.branch, "main");
    EXPECT_EQ(snapshot.upstream, "origin/main");
    EXPECT_EQ(snapshot.ahead, 2u);
    EXPECT_EQ(snapshot.behind, 1u);
    EXPECT_TRUE(snapshot.changes.empty());
}

// ---- changes and their statistics ----

TEST_F(GitChangesTest, StatusesCountsAndLineStatistics) {
    // One repository holds a file for each kind of change, so the totals can be checked along with
    // the single entries. The files committed first are the base that the later edits are measured
    // against.
    fs::path repo = new_repo("stats");
    write_file(repo / "both.txt", "one\ntwo\nthree\n");
    write_file(repo / "gone.txt", "bye\n");
    write_file(repo / "kind.txt", "file\n");
    commit_all(repo, "start");

    // Staged: two lines added. Then edited again: one line removed in the worktree only.
    write_file(repo / "both.txt", "one\ntwo\nthree\nfour\nfive\n");
    git(repo, {"add", "both.txt"});
    // HEAD has three lines, the index five and the worktree four. HEAD to index is therefore +2
    // -0, and index to worktree is +0 -1 for the lost line two. A diff from HEAD to worktree would
    // mix both sides.
    write_file(repo / "both.txt", "one\nthree\nfour\nfive\n");
    fs::remove(repo / "gone.txt");
    write_file(repo / "new.txt", "n1\nn2\nn3\n");
    git(repo, {"add", "new.txt"});
    fs::remove(repo / "kind.txt");
    // The regular file becomes a link at the same path. Git treats the link target as the content,
    // so one line goes and one comes, which gives the 1 and 1 in the table.
    fs::create_symlink("both.txt", repo / "kind.txt");
    write_file(repo / "loose.txt", "loose\n");

    GitChangeSnapshot snapshot = inspect(repo);
    // Entries are counted once per path here, but both.txt counts on both sides below. The side
    // counts add up to 2 + 3 + 1 = 6 for five entries.
    EXPECT_EQ(snapshot.total_changes, 5u);
    EXPECT_EQ(snapshot.staged_count, 2u);    // both.txt, new.txt
    EXPECT_EQ(snapshot.unstaged_count, 3u);  // both.txt, gone.txt, kind.txt
    EXPECT_EQ(snapshot.untracked_count, 1u);
    EXPECT_EQ(snapshot.conflict_count, 0u);

    struct Expected {
        std::string path;
        std::optional<GitChangeStatus> index;
        std::optional<GitChangeStatus> worktree;
        // Empty braces in the table stand for a side without a diff, while 0 stands for a diff
        // that found no such lines. The comparison below keeps the two apart.
        Count staged_add, staged_del, unstaged_add, unstaged_del;
    };
    const std::vector<Expected> table = {
        {"both.txt", GitChangeStatus::modified, GitChangeStatus::modified, 2, 0, 0, 1},
        {"gone.txt", std::nullopt, GitChangeStatus::deleted, {}, {}, 0, 1},
        {"new.txt", GitChangeStatus::added, std::nullopt, 3, 0, {}, {}},
        {"kind.txt", std::nullopt, GitChangeStatus::type_changed, {}, {}, 1, 1},
        {"loose.txt", std::nullopt, std::nullopt, {}, {}, {}, {}},
    };
    // Rows are found by path and not by position, so the table does not depend on the order in
    // which Git lists the files.
    for (const Expected& row : table) {
        SCOPED_TRACE(row.path);
        const GitChangeEntry* change = entry(snapshot, row.path);
        // A fatal assertion leaves the whole test, which keeps a missing entry from being
        // dereferenced in the lines below.
        ASSERT_NE(change, nullptr);
        EXPECT_EQ(change->index_status, row.index);
        EXPECT_EQ(change->worktree_status, row.worktree);
        EXPECT_EQ(change->staged_additions, row.staged_add);
        EXPECT_EQ(change->staged_deletions, row.staged_del);
        EXPECT_EQ(change->unstaged_additions, row.unstaged_add);
        EXPECT_EQ(change->unstaged_deletions, row.unstaged_del);
        EXPECT_FALSE(change->staged_binary || change->unstaged_binary);
        EXPECT_FALSE(change->conflict);
        EXPECT_EQ(change->original_path, std::nullopt);
        EXPECT_FALSE(change->path_escaped);
        EXPECT_TRUE(is_digest_text(change->id));
    }
    EXPECT_TRUE(entry(snapshot, "loose.txt")->untracked);
}

TEST_F(GitChangesTest, RenamesAreOneEntryWithStatisticsUnderTheNewPath) {
    fs::path repo = new_repo("rename");
    std::string body;
    // Git pairs a deleted and an added file as a rename when their content is similar enough.
    // Twenty unchanged lines keep the pair well above that limit after one more line is added,
    // whereas a very short file could split into two entries.
    for (int i = 0; i < 20; ++i) body += "line " + std::to_string(i) + "\n";
    write_file(repo / "old name.txt", body);
    commit_all(repo, "start");
    git(repo, {"mv", "old name.txt", "new name.txt"});
    write_file(repo / "new name.txt", body + "one more\n");
    // The rename was staged by git mv, but the extra line was not. Adding it brings the index
    // level with the worktree, so the entry has no unstaged side.
    git(repo, {"add", "new name.txt"});

    GitChangeSnapshot snapshot = inspect(repo);
    ASSERT_EQ(snapshot.changes.size(), 1u);
    const GitChangeEntry& moved = snapshot.changes[0];
    EXPECT_EQ(moved.path, "new name.txt");
    EXPECT_EQ(moved.original_path, "old name.txt");
    EXPECT_FALSE(moved.original_path_escaped);
    EXPECT_EQ(moved.index_status, GitChangeStatus::renamed);
    EXPECT_EQ(moved.worktree_status, std::nullopt);
    // Only the added line counts. Without rename pairing all 21 lines would be additions.
    EXPECT_EQ(moved.staged_additions, Count(1));
    EXPECT_EQ(moved.staged_deletions, Count(0));
    EXPECT_EQ(moved.unstaged_additions, Count());
    EXPECT_EQ(snapshot.staged_count, 1u);
    EXPECT_EQ(snapshot.unstaged_count, 0u);
}

TEST_F(GitChangesTest, BinaryChangesHaveNoCountsAndTheirSideFlagged) {
    fs::path repo = new_repo("binary");
    // The length is given because the data holds NUL bytes and a plain literal would end at the
    // first one. The same NUL bytes make Git treat the file as binary.
    const std::string blob("\x89PNG\0\0\x01\x02", 8);
    write_file(repo / "image.bin", blob);
    commit_all(repo, "start");
    // Index and worktree get different endings, so each side has a binary diff of its own and each
    // flag is tested. The lengths 7 and 9 include the leading NUL.
    write_file(repo / "image.bin", blob + std::string("\0staged", 7));
    git(repo, {"add", "image.bin"});
    write_file(repo / "image.bin", blob + std::string("\0worktree", 9));

    GitChangeSnapshot snapshot = inspect(repo);
    ASSERT_EQ(snapshot.changes.size(), 1u);
    const GitChangeEntry& image = snapshot.changes[0];
    EXPECT_TRUE(image.staged_binary);
    EXPECT_TRUE(image.unstaged_binary);
    // Git prints dashes in place of numbers for binary content, which become absent counts. The
    // flag is what separates this from a side that has no change.
    EXPECT_EQ(image.staged_additions, Count());
    EXPECT_EQ(image.staged_deletions, Count());
    EXPECT_EQ(image.unstaged_additions, Count());
    EXPECT_EQ(image.unstaged_deletions, Count());
    EXPECT_EQ(snapshot.staged_count, 1u);
    EXPECT_EQ(snapshot.unstaged_count, 1u);
}

TEST_F(GitChangesTest, PathsWithControlsAndForeignBytesAreShownEscaped) {
    fs::path repo = new_repo("paths");
    struct Row {
        std::string name;     // bytes on disk
        std::string display;  // what the page sees
        bool escaped;
    };
    // A backslash in valid UTF-8 is left alone and not marked, so the text alone cannot say
    // whether it holds an escape, and the flag has to. The literal before evil.txt is split
    // because the letter e is a hexadecimal digit and would be read as part of the escape before
    // it.
    const std::vector<Row> rows = {
        {"tab\there.txt", "tab\\there.txt", true},
        {"line\nbreak.txt", "line\\nbreak.txt", true},
        {"caf\xE9.txt", "caf\\xE9.txt", true},
        {"back\\slash.txt", "back\\slash.txt", false},
        {"\xE2\x80\xAE" "evil.txt", "\\u{202E}evil.txt", true},
        {"caf\xC3\xA9 ok.txt", "caf\xC3\xA9 ok.txt", false},
    };
    for (const Row& row : rows) write_file(repo / row.name, "one\n");
    commit_all(repo, "start");
    // The second line is written after the commit and is not staged, which gives each file one
    // unstaged addition.
    for (const Row& row : rows) write_file(repo / row.name, "one\ntwo\n");
    // A rename whose source holds a newline and whose target is not UTF-8.
    git(repo, {"mv", "line\nbreak.txt", "moved\xFF.txt"});

    GitChangeSnapshot snapshot = inspect(repo);
    EXPECT_EQ(snapshot.total_changes, rows.size());
    for (const Row& row : rows) {
        // This file has been renamed, so its entry is looked up by its new name after the loop.
        if (row.name == "line\nbreak.txt") continue;
        SCOPED_TRACE(row.display);
        const GitChangeEntry* change = entry(snapshot, row.display);
        ASSERT_NE(change, nullptr);
        EXPECT_EQ(change->path_escaped, row.escaped);
        EXPECT_EQ(change->worktree_status, GitChangeStatus::modified);
        // Statistics are found by the raw bytes, not the display form.
        EXPECT_EQ(change->unstaged_additions, Count(1));
        EXPECT_EQ(change->unstaged_deletions, Count(0));
    }
    const GitChangeEntry* moved = entry(snapshot, "moved\\xFF.txt");
    ASSERT_NE(moved, nullptr);
    EXPECT_TRUE(moved->path_escaped);
    EXPECT_EQ(moved->original_path, "line\\nbreak.txt");
    EXPECT_TRUE(moved->original_path_escaped);
    EXPECT_EQ(moved->index_status, GitChangeStatus::renamed);
    EXPECT_EQ(moved->worktree_status, GitChangeStatus::modified);
    // git mv moves the index entry with its committed content, so the rename itself adds nothing.
    // The second line exists only in the worktree and counts as unstaged under the new name.
    EXPECT_EQ(moved->staged_additions, Count(0));
    EXPECT_EQ(moved->unstaged_additions, Count(1));

    // The change id hashes the bytes Git printed, so two paths with one display form differ.
    GitStatusRecord literal{"a\\xFF", {}, {}, {}, false, true};
    // The two paths are different bytes: the first is a typed backslash, x, F, F, the second the
    // single byte FF. Both display as the same text, so an id made from the display form would
    // give two changes one id.
    GitStatusRecord foreign{"a\xFF", {}, {}, {}, false, true};
    EXPECT_EQ(escape_git_path(literal.path).text, escape_git_path(foreign.path).text);
    EXPECT_NE(git_change_id(literal), git_change_id(foreign));
}

TEST_F(GitChangesTest, UnmergedPathsCountOnlyAsConflicts) {
    fs::path repo = new_repo("conflict");
    write_file(repo / "shared.txt", "base\n");
    commit_all(repo, "base");
    // Both branches start from the same base and replace the same line, so Git cannot merge them
    // on its own and leaves the path unmerged.
    git(repo, {"checkout", "-q", "-b", "other"});
    write_file(repo / "shared.txt", "other\n");
    commit_all(repo, "other");
    git(repo, {"checkout", "-q", "main"});
    write_file(repo / "shared.txt", "main\n");
    commit_all(repo, "main");
    // Built by hand instead of through git(), which would turn the expected failure into a failed
    // test.
    GitCommand merge = git_command(repo);
    merge.arg("merge").arg("-q").arg("other");
    ASSERT_FALSE(run_git_output(merge, "merge"));  // the conflict makes the merge fail

    GitChangeSnapshot snapshot = inspect(repo);
    ASSERT_EQ(snapshot.changes.size(), 1u);
    const GitChangeEntry& shared = snapshot.changes[0];
    EXPECT_TRUE(shared.conflict);
    EXPECT_EQ(shared.index_status, GitChangeStatus::unmerged);
    EXPECT_EQ(shared.worktree_status, GitChangeStatus::unmerged);
    EXPECT_EQ(snapshot.conflict_count, 1u);
    // Both status columns are set, yet neither side count moves. A conflict is kept out of them so
    // that one path is not reported as staged, unstaged and conflicting at once.
    EXPECT_EQ(snapshot.staged_count, 0u);
    EXPECT_EQ(snapshot.unstaged_count, 0u);
    EXPECT_EQ(snapshot.untracked_count, 0u);
}

TEST_F(GitChangesTest, SubmoduleStateFlags) {
    fs::path library = new_repo("library");
    write_file(library / "lib.txt", "v1\n");
    commit_all(library, "v1");

    fs::path app = new_repo("app");
    write_file(app / "main.txt", "app\n");
    commit_all(app, "app");
    // This clones library into app/lib and stages the new entry along with .gitmodules. The commit
    // after it gives a clean starting point, which the next check confirms.
    git(app, {"submodule", "add", "-q", library.string(), "lib"});
    commit_all(app, "add lib");
    EXPECT_TRUE(inspect(app).changes.empty());

    // A new commit inside the submodule, then a tracked edit and an untracked file.
    write_file(app / "lib" / "lib.txt", "v2\n");
    // Commits inside the submodule, so app sees another commit than the one it recorded. The
    // submodule's own tree is clean again, which is why only the first of the three flags is set.
    commit_all(app / "lib", "v2");
    GitChangeSnapshot moved = inspect(app);
    ASSERT_EQ(moved.changes.size(), 1u);
    EXPECT_TRUE(moved.changes[0].submodule_commit_changed);
    EXPECT_FALSE(moved.changes[0].submodule_modified);
    EXPECT_FALSE(moved.changes[0].submodule_untracked);

    write_file(app / "lib" / "lib.txt", "v3\n");
    write_file(app / "lib" / "extra.txt", "extra\n");
    GitChangeSnapshot dirty = inspect(app);
    ASSERT_EQ(dirty.changes.size(), 1u);
    const GitChangeEntry& lib = dirty.changes[0];
    EXPECT_EQ(lib.path, "lib");
    EXPECT_EQ(lib.worktree_status, GitChangeStatus::modified);
    EXPECT_TRUE(lib.submodule_commit_changed);
    EXPECT_TRUE(lib.submodule_modified);
    EXPECT_TRUE(lib.submodule_untracked);
    // The untracked file lies inside the submodule. The entry for the submodule itself is tracked,
    // so this flag stays false while submodule_untracked is true.
    EXPECT_FALSE(lib.untracked);
    EXPECT_NE(lib.id, moved.changes[0].id);  // the flags are part of the change id
}

TEST_F(GitChangesTest, AtMostFiveHundredEntriesReachThePage) {
    fs::path repo = new_repo("many");
    fs::create_directories(repo / "files");
    // No file is staged, so 501 untracked files must be listed one by one. Were the folder
    // reported as a single path, the total would be 1.
    for (int i = 0; i < 501; ++i) write_file(repo / "files" / ("f" + std::to_string(i)), "x\n");

    GitChangeSnapshot over = inspect(repo);
    EXPECT_EQ(over.changes.size(), 500u);
    EXPECT_EQ(over.total_changes, 501u);
    // The counts are taken over all records, before the list is cut to 500.
    EXPECT_EQ(over.untracked_count, 501u);
    EXPECT_TRUE(over.truncated);

    // Removing one file lands exactly on the limit. A list that is full but complete must not be
    // called truncated.
    fs::remove(repo / "files" / "f0");
    GitChangeSnapshot exact = inspect(repo);
    EXPECT_EQ(exact.changes.size(), 500u);
    EXPECT_EQ(exact.total_changes, 500u);
    EXPECT_FALSE(exact.truncated);
}

// ---- identifiers ----

TEST_F(GitChangesTest, SnapshotIdChangesWithAnythingAndOnlyThen) {
    fs::path repo = new_repo("identity");
    write_file(repo / "a.txt", "one\n");
    write_file(repo / "b.txt", "one\n");
    commit_all(repo, "start");
    // Only a.txt is edited at first. b.txt stays as committed until the last step, which needs a
    // file that is still unchanged.
    write_file(repo / "a.txt", "one\ntwo\n");

    GitChangeSnapshot base = inspect(repo);
    ASSERT_EQ(base.changes.size(), 1u);
    EXPECT_EQ(inspect(repo).snapshot_id, base.snapshot_id);

    // No identity and an empty one hash alike but are returned as given.
    GitChangeSnapshot empty = inspect(repo, std::string());
    EXPECT_EQ(empty.snapshot_id, base.snapshot_id);
    EXPECT_EQ(base.directory_identity, std::nullopt);
    EXPECT_EQ(empty.directory_identity, "");
    // A non-empty identity is part of the hash, so the same worktree state under another identity
    // gets another snapshot id.
    GitChangeSnapshot named = inspect(repo, std::string(64, 'a'));
    EXPECT_NE(named.snapshot_id, base.snapshot_id);
    EXPECT_EQ(named.directory_identity, std::string(64, 'a'));

    // New content of the same change: a new snapshot, the same change id.
    write_file(repo / "a.txt", "one\ntwo\nthree\n");
    GitChangeSnapshot edited = inspect(repo);
    // The unstaged additions go from 1 to 2, which changes the statistics that the snapshot id
    // covers. Path and status columns are the same as before, so the change id stays and can be
    // used to follow one change across snapshots.
    EXPECT_NE(edited.snapshot_id, base.snapshot_id);
    ASSERT_EQ(edited.changes.size(), 1u);
    EXPECT_EQ(edited.changes[0].id, base.changes[0].id);

    // Staging the same content changes the status columns, so both ids change.
    git(repo, {"add", "a.txt"});
    GitChangeSnapshot staged = inspect(repo);
    EXPECT_NE(staged.snapshot_id, edited.snapshot_id);
    ASSERT_EQ(staged.changes.size(), 1u);
    EXPECT_NE(staged.changes[0].id, edited.changes[0].id);

    // A new untracked file, then a commit that leaves the tree clean again.
    write_file(repo / "c.txt", "c\n");
    std::string with_untracked = inspect(repo).snapshot_id;
    EXPECT_NE(with_untracked, staged.snapshot_id);
    // Takes in both the staged edit and c.txt. The tree is clean afterwards, so the id that
    // follows rests on the branch state.
    commit_all(repo, "more");
    std::string clean = inspect(repo).snapshot_id;
    EXPECT_NE(clean, with_untracked);
    // Edits and commits once more to reach a second clean tree. Neither of the two clean snapshots
    // lists a change, so their ids can differ only if the commit is hashed too.
    write_file(repo / "b.txt", "two\n");
    commit_all(repo, "again");
    EXPECT_NE(inspect(repo).snapshot_id, clean);  // only the HEAD commit differs
}

TEST(GitChangeIds, MatchTheirTaggedLengthPrefixedLayout) {
    // Digests computed independently over the documented byte layout.
    GitStatusRecord modified{"a.txt", {}, {}, GitChangeStatus::modified};
    // Fixed digests catch a change of the byte layout that comparisons between two computed ids
    // would miss. Any such change makes ids from before and after it incomparable.
    EXPECT_EQ(git_change_id(modified),
              "27ec2b8b77c545665c7c15894db2ef8fbcbcfd5df5478b2950b03cb46b46e74d");
    GitStatusRecord renamed{"new\xFF", std::string("old"), GitChangeStatus::renamed, {}};
    // Sets the first and the last submodule flag and leaves the middle one off, so swapping a flag
    // with its neighbour would change the digest.
    renamed.submodule_commit_changed = true;
    renamed.submodule_untracked = true;
    EXPECT_EQ(git_change_id(renamed),
              "70a96942642b57bfbb21ef77a5109714a57b461d194fe02cf52be702f885f1ac");

    // The length 46 is 23 + 19 + 4, each record with its closing NUL. Without it the string would
    // end after the first record.
    const std::string status("# branch.oid (initial)\0# branch.head main\0? x\0", 46);
    EXPECT_EQ(git_snapshot_id(std::nullopt, {status, "", ""}),
              "91a6044f376f9bc4cb98e9bd41976bf6b2e94cc441c8a6b36a40b8244f63791c");
    // A missing identity and an empty one feed the same bytes into the hash, so they cannot be
    // told apart by the id.
    EXPECT_EQ(git_snapshot_id(std::string(), {status, "", ""}),
              git_snapshot_id(std::nullopt, {status, "", ""}));
    EXPECT_EQ(git_snapshot_id(std::string("abc"), {status, std::string("1\t2\tx\0", 6), ""}),
              "392e1beb11454a718a09c1cd1c9a63e7b14a6ffce0680a6a69233a840659a253");
    // Moving bytes between fields changes the id even though their concatenation is the same.
    EXPECT_NE(git_snapshot_id(std::nullopt, {"ab", "c", ""}),
              git_snapshot_id(std::nullopt, {"a", "bc", ""}));
}

// ---- refusals ----

TEST_F(GitChangesTest, RefusesFoldersThatAreNotAWorktreeRoot) {
    // The inner folder belongs to a repository but is not its root. Inspecting it is refused,
    // although Git itself would answer there, and the message names the root that was found.
    fs::path repo = new_repo("outer");
    fs::create_directories(repo / "inner");
    write_file(repo / "inner" / "x.txt", "x\n");
    auto sub = inspect_git_changes(repo / "inner", std::nullopt);
    ASSERT_FALSE(sub);
    EXPECT_NE(sub.error().message.find("Git resolved a different worktree root: "),
              std::string::npos)
        << sub.error().message;
    // The path is made canonical because the temporary folder may be reached through a symbolic
    // link, while Git reports the resolved path.
    EXPECT_NE(sub.error().message.find(fs::canonical(repo).string()), std::string::npos);

    fs::path plain = work_ / "plain";
    fs::create_directories(plain);
    write_file(plain / "x.txt", "x\n");
    auto none = inspect_git_changes(plain, std::nullopt);
    ASSERT_FALSE(none);
    // Only the start of the message is compared, since the rest is not fixed by this test. A
    // search with rfind from position 0 can match at the very beginning alone.
    EXPECT_EQ(none.error().message.rfind("Could not inspect local changes: ", 0), 0u)
        << none.error().message;
}

// ---- the stable read ----

TEST(GitStableRead, UsesThePassThatEqualsItsPredecessor) {
    const GitStatusOutputs a{"a", "", ""};
    // Each value differs from the one before it in a single field, b from a in the second and c
    // from b in the third. A comparison that left out a field would take two different passes as
    // equal.
    const GitStatusOutputs b{"a", "b", ""};
    const GitStatusOutputs c{"a", "b", "c"};
    struct Case {
        std::vector<Result<GitStatusOutputs>> passes;
        std::size_t calls;
        std::optional<GitStatusOutputs> result;
        std::string error;
    };
    const std::string moving =
        "The Git worktree changed during inspection; wait for active edits or builds to finish "
        "and try again";
    // A pass counts only if it equals the one right before it. For a, b, b the first pair differs
    // and the second matches, so three calls give b. For a, b, a the first and third are equal but
    // not adjacent, which is still an error. The third pass is the last, and a failed pass ends
    // the reading with its own message.
    const std::vector<Case> cases = {
        {{a, a}, 2, a, ""},
        {{a, b, b}, 3, b, ""},
        {{a, b, a}, 3, std::nullopt, moving},
        {{a, b, c}, 3, std::nullopt, moving},
        {{fail("first failed")}, 1, std::nullopt, "first failed"},
        {{a, fail("second failed")}, 2, std::nullopt, "second failed"},
        {{a, b, fail("third failed")}, 3, std::nullopt, "third failed"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(i);
        const Case& test = cases[i];
        std::size_t calls = 0;
        auto result = read_stable_git_outputs([&]() -> Result<GitStatusOutputs> {
            // The counter selects the next prepared pass. Because at() throws beyond the end, one
            // read too many fails the test instead of reading past the vector.
            return test.passes.at(calls++);
        });
        EXPECT_EQ(calls, test.calls);
        if (test.result) {
            ASSERT_TRUE(result) << result.error().message;
            EXPECT_EQ(*result, *test.result);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message, test.error);
        }
    }
}

// ---- parsing ----

std::string nul(std::initializer_list<std::string_view> records) {
    // Joins records the way Git's NUL-terminated output does, with a NUL after each one and not
    // just between them. The last record is therefore closed too, and an empty list gives an empty
    // string.
    std::string out;
    for (std::string_view record : records) {
        out += record;
        out.push_back('\0');
    }
    return out;
}

TEST(GitStatusParse, ReadsHeadersAndEveryRecordKind) {
    // A rename takes two records, the new path first and the old path after it, so the parser must
    // consume the second one and not read it as a record of its own. The header about the stash
    // and the ignored file leave no trace in the report.
    const std::string output = nul({
        "# branch.oid 1234567890abcdef1234567890abcdef12345678",
        "# branch.head feature/x",
        "# branch.upstream origin/feature/x",
        "# branch.ab +3 -4",
        "# stash 2",
        "1 .M N... 100644 100644 100644 aaaa bbbb dir/with space.txt",
        "2 RM N... 100644 100644 100644 aaaa bbbb R87 to name",
        "from name",
        "u UU N... 100644 100644 100644 100644 aaaa bbbb cccc both.txt",
        "1 AZ SC.U 160000 160000 160000 aaaa bbbb sub",
        "? new file",
        "! ignored.o",
    });
    auto report = parse_git_status(output);
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_EQ(report->branch, "feature/x");
    EXPECT_EQ(report->upstream, "origin/feature/x");
    EXPECT_EQ(report->ahead, 3u);
    EXPECT_EQ(report->behind, 4u);
    EXPECT_FALSE(report->unborn);
    EXPECT_FALSE(report->detached);

    using S = GitChangeStatus;
    // A dot in a status column becomes an absent status, and the letter Z, which has no name here,
    // becomes unknown instead of an error. The submodule field SC.U sets the first and third flags
    // and leaves the second off. Spaces in a path are kept, since the path is the rest of the
    // record.
    const std::vector<GitStatusRecord> expected = {
        {"dir/with space.txt", {}, {}, S::modified},
        {"to name", std::string("from name"), S::renamed, S::modified},
        {"both.txt", {}, S::unmerged, S::unmerged, true},
        {"sub", {}, S::added, S::unknown, false, false, true, false, true},
        {"new file", {}, {}, {}, false, true},
    };
    EXPECT_EQ(report->records, expected);

    auto initial = parse_git_status(nul({"# branch.oid (initial)", "# branch.head main"}));
    ASSERT_TRUE(initial);
    EXPECT_TRUE(initial->unborn);
    EXPECT_EQ(initial->branch, "main");
    // No commit header is given here, and the parser does not insist on one. The word in brackets
    // sets the flag and is not taken as a branch name.
    auto detached = parse_git_status(nul({"# branch.head (detached)"}));
    ASSERT_TRUE(detached);
    EXPECT_TRUE(detached->detached);
    EXPECT_EQ(detached->branch, std::nullopt);
    auto empty = parse_git_status("");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->records.empty());
    // The first sign is required and is taken off. The number parser then accepts a plus of its
    // own, so ++7 reads as 7 and -+0 as 0.
    auto plus = parse_git_status(nul({"# branch.ab ++7 -+0"}));
    ASSERT_TRUE(plus) << plus.error().message;
    EXPECT_EQ(plus->ahead, 7u);
    EXPECT_EQ(plus->behind, 0u);
    // This is the largest value of 32 bits. One more, 4294967296, is refused in the table of
    // malformed output below.
    auto widest = parse_git_status(nul({"# branch.ab +4294967295 -0"}));
    ASSERT_TRUE(widest);
    EXPECT_EQ(widest->ahead, 4294967295u);
}

TEST(GitStatusParse, RefusesMalformedOutputWithItsOwnSentence) {
    // A complete ordinary record except for its path. The table uses it once as it stands and once
    // with a closing space, so a missing path and an empty one are both refused.
    const std::string ordinary = "1 .M N... 100644 100644 100644 aaaa bbbb";
    struct Case {
        std::string output;
        std::string message;
    };
    // Each row breaks one part of an otherwise valid record, so the message shows which check
    // refused it. A rename is incomplete when the record after it is missing or empty, even if
    // another follows. The unmerged row has three modes where four are needed. In the last row the
    // byte E9 is no valid UTF-8, and the message shows it as the character with that code so that
    // the text stays valid.
    const std::vector<Case> cases = {
        {nul({"#"}), "Git returned a malformed branch header"},
        {nul({"#branch.head main"}), "Git returned a malformed branch header"},
        {nul({"# branch.head ma\xFFin"}), "Git returned a non-UTF-8 branch name"},
        {nul({"# branch.upstream o\xC3"}), "Git returned a non-UTF-8 upstream name"},
        {nul({"# branch.ab +1"}), "Git returned malformed ahead/behind counts"},
        {nul({"# branch.ab +1 -2 "}), "Git returned malformed ahead/behind counts"},
        {nul({"# branch.ab 1 -2"}), "Git returned a malformed ahead count"},
        {nul({"# branch.ab +1 2"}), "Git returned a malformed behind count"},
        {nul({"# branch.ab + -2"}), "Git returned an invalid ahead count"},
        {nul({"# branch.ab +1 -4294967296"}), "Git returned an invalid behind count"},
        {nul({"# branch.ab +1x -2"}), "Git returned an invalid ahead count"},
        {nul({"# branch.ab +\xFF -2"}), "Git returned a non-UTF-8 ahead count"},
        {nul({ordinary}), "Git returned a malformed ordinary change record"},
        {nul({ordinary + " "}), "Git returned a malformed ordinary change record"},
        {nul({"2 R. N... 100644 100644 100644 aaaa bbbb R100 new"}),
         "Git returned an incomplete rename or copy record"},
        {nul({"2 R. N... 100644 100644 100644 aaaa bbbb R100 new", "", "old"}),
         "Git returned an incomplete rename or copy record"},
        {nul({"2 R. N... 100644 100644 100644 aaaa bbbb new", "old"}),
         "Git returned a malformed rename or copy record"},
        {nul({"u UU N... 100644 100644 100644 aaaa bbbb cccc both.txt"}),
         "Git returned a malformed unmerged change record"},
        {nul({"1 M N... 100644 100644 100644 aaaa bbbb p"}),
         "Git returned a malformed two-column change status"},
        {nul({"1 .M N.. 100644 100644 100644 aaaa bbbb p"}),
         "Git returned a malformed submodule status"},
        {nul({"1 .M NC.. 100644 100644 100644 aaaa bbbb p"}),
         "Git returned a malformed submodule status"},
        {nul({"1 .M X... 100644 100644 100644 aaaa bbbb p"}),
         "Git returned a malformed submodule status"},
        {nul({"?"}), "Git returned a malformed untracked-file record"},
        {nul({"?x y"}), "Git returned a malformed untracked-file record"},
        {nul({"X what"}), "Git returned an unsupported status record type: X"},
        {nul({"\xE9"}), "Git returned an unsupported status record type: \xC3\xA9"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.output);
        auto report = parse_git_status(test.output);
        ASSERT_FALSE(report);
        EXPECT_EQ(report.error().message, test.message);
    }
}

TEST(GitNumstatParse, ReadsCountsBinariesAndRenames) {
    // An empty path after the second tab announces a rename, and the next two records are the old
    // and the new path. Only the first two tabs separate fields, so a later tab belongs to the
    // file name. A plus sign before a count is accepted.
    const std::string output = nul({"3\t1\tplain.txt", "-\t-\timage.bin", "0\t0\t", "old",
                                    "new\xFF", "+2\t+0\ttab\there", "5\t5\tplain.txt"});
    auto stats = parse_git_numstat(output);
    ASSERT_TRUE(stats) << stats.error().message;
    // Six entries in the output are reduced to four keys here, no more: the rename takes three
    // records for one key, and plain.txt appears twice.
    EXPECT_EQ(stats->size(), 4u);
    // The later entry for a path replaces the earlier one.
    EXPECT_EQ(stats->at("plain.txt"), (GitLineStats{5, 5, false}));
    EXPECT_EQ(stats->at("image.bin"), (GitLineStats{std::nullopt, std::nullopt, true}));
    EXPECT_EQ(stats->at("new\xFF"), (GitLineStats{0, 0, false}));
    // Rename statistics are stored under the new path alone, which is the path that the status
    // record is looked up by.
    EXPECT_EQ(stats->count("old"), 0u);
    EXPECT_EQ(stats->at("tab\there"), (GitLineStats{2, 0, false}));
    // The largest value of 64 bits still fits. The table below refuses the same number plus one,
    // so the count neither wraps nor is cut.
    auto wide = parse_git_numstat(nul({"18446744073709551615\t0\tbig"}));
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->at("big").additions, Count(18446744073709551615ull));
    auto empty = parse_git_numstat("");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());

    struct Case {
        std::string output;
        std::string message;
    };
    // A dash is valid only when both counts are dashes. One dash beside a number is an invalid
    // count, reported for the side that holds the dash. A rename needs both following records, and
    // an empty new path is as bad as a missing one.
    const std::vector<Case> cases = {
        {nul({"3 1 plain.txt"}), "Git returned malformed change statistics"},
        {nul({"3\t1"}), "Git returned malformed change statistics"},
        {nul({"0\t0\t"}), "Git returned incomplete rename statistics"},
        {nul({"0\t0\t", "old"}), "Git returned incomplete rename statistics"},
        {nul({"0\t0\t", "old", ""}), "Git returned incomplete rename statistics"},
        {nul({"x\t1\tp"}), "Git returned an invalid addition count"},
        {nul({"-\t1\tp"}), "Git returned an invalid addition count"},
        {nul({"1\t-\tp"}), "Git returned an invalid deletion count"},
        {nul({"\t1\tp"}), "Git returned an invalid addition count"},
        {nul({"1\t18446744073709551616\tp"}), "Git returned an invalid deletion count"},
        {nul({"\xFF\t1\tp"}), "Git returned a non-UTF-8 addition count"},
        {nul({"1\t\xFF\tp"}), "Git returned a non-UTF-8 deletion count"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.output);
        auto parsed = parse_git_numstat(test.output);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().message, test.message);
    }
}

TEST(GitPathDisplay, EscapesControlsBidiMarksAndForeignBytes) {
    struct Case {
        std::string bytes;
        std::string text;
        bool escaped;
    };
    // There are two modes. In valid UTF-8 only control characters and direction marks are escaped,
    // mostly by code point, and backslashes stay as they are. One invalid byte switches the whole
    // path to byte mode, where even a valid two-byte character becomes two escapes and a backslash
    // is doubled. The rows also test both sides of a range: 009F is escaped and 00A0 is not, and
    // 202E is escaped while 202F is kept.
    const std::vector<Case> cases = {
        {"plain/path.txt", "plain/path.txt", false},
        {"", "", false},
        {"back\\slash", "back\\slash", false},
        {"a\tb\nc\rd", "a\\tb\\nc\\rd", true},
        {"esc\x1B", "esc\\u{001B}", true},
        {"del\x7F", "del\\u{007F}", true},
        {"c1\xC2\x85", "c1\\u{0085}", true},
        {"c1 end\xC2\x9F", "c1 end\\u{009F}", true},
        {"nbsp\xC2\xA0", "nbsp\xC2\xA0", false},
        {"\xE2\x80\x8E\xE2\x80\x8F", "\\u{200E}\\u{200F}", true},
        {"\xE2\x80\xAA\xE2\x80\xAE", "\\u{202A}\\u{202E}", true},
        {"\xE2\x81\xA6\xE2\x81\xA9", "\\u{2066}\\u{2069}", true},
        {"\xE2\x80\xAF\xE2\x81\xAA", "\xE2\x80\xAF\xE2\x81\xAA", false},
        {"emoji \xF0\x9F\x98\x80", "emoji \xF0\x9F\x98\x80", false},
        // Not UTF-8: byte by byte, and always marked escaped.
        {"caf\xE9", "caf\\xE9", true},
        {"\xFF" "back\\slash\t\x01 ~", "\\xFFback\\\\slash\\t\\x01 ~", true},
        {"\xC3\xA9\xC3", "\\xC3\\xA9\\xC3", true},
        {"\x7F\x80\n\r", "\\x7F\\x80\\n\\r", true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.text);
        EscapedGitPath shown = escape_git_path(test.bytes);
        EXPECT_EQ(shown.text, test.text);
        EXPECT_EQ(shown.escaped, test.escaped);
    }
}

TEST(GitChangeSnapshotBuild, CountsCoverEveryRecordAndEntriesCarryTheirStatistics) {
    std::vector<std::string_view> records = {"# branch.oid (initial)", "# branch.head main"};
    std::vector<std::string> owned;
    // The vector owns the text that records only refers to. The views are taken in a later loop,
    // once all strings are in place, because a push_back that moves the storage would leave
    // earlier views pointing at freed memory.
    owned.reserve(600);
    for (int i = 0; i < 600; ++i) {
        owned.push_back("1 M. N... 100644 100644 100644 aaaa bbbb f" + std::to_string(i));
    }
    // The conflict comes after 600 other records, beyond the 500 that are listed, so its count can
    // only be right if the counting goes over the full list.
    owned.push_back("u UU N... 100644 100644 100644 100644 aaaa bbbb cccc conflicted");
    for (const std::string& record : owned) records.push_back(record);
    std::string status;
    for (std::string_view record : records) {
        status += record;
        status.push_back('\0');
    }
    // The second field holds staged statistics and the third unstaged ones. f0 and f1 each appear
    // in one of them, which shows below that the two sides are not mixed. f599 has statistics but
    // no listed entry, and that is not an error.
    const GitStatusOutputs outputs{status, nul({"4\t2\tf0", "-\t-\tf599"}), nul({"1\t1\tf1"})};
    auto snapshot = build_git_change_snapshot(outputs, std::string("id"));
    ASSERT_TRUE(snapshot) << snapshot.error().message;
    EXPECT_EQ(snapshot->total_changes, 601u);
    EXPECT_EQ(snapshot->staged_count, 600u);
    EXPECT_EQ(snapshot->unstaged_count, 0u);
    EXPECT_EQ(snapshot->conflict_count, 1u);
    EXPECT_EQ(snapshot->changes.size(), 500u);
    EXPECT_TRUE(snapshot->truncated);
    EXPECT_EQ(snapshot->snapshot_id, git_snapshot_id(std::string("id"), outputs));
    EXPECT_EQ(snapshot->changes[0].staged_additions, Count(4));
    EXPECT_EQ(snapshot->changes[0].staged_deletions, Count(2));
    EXPECT_EQ(snapshot->changes[1].unstaged_additions, Count(1));
    EXPECT_EQ(snapshot->changes[1].staged_additions, Count());
    // The first 500 records are kept in Git's order, so the last listed entry is the one with
    // index 499.
    EXPECT_EQ(snapshot->changes[499].path, "f499");

    GitStatusOutputs broken = outputs;
    // Two fields without a path make the third output malformed. The whole build is refused with
    // the parser's own message, although the status text and the staged statistics are valid.
    broken.unstaged = nul({"1\t1"});
    auto refused = build_git_change_snapshot(broken, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Git returned malformed change statistics");
}

// ---- JSON ----

TEST(GitChangeJson, WritesEveryKeyInOrder) {
    // Fields that are not set here keep their defaults, so the expected text also fixes how absent
    // values and zeros are written.
    GitChangeSnapshot snapshot;
    snapshot.snapshot_id = std::string(64, 'f');
    snapshot.branch = "main";
    snapshot.ahead = 2;
    snapshot.total_changes = 1;
    snapshot.unstaged_count = 1;
    GitChangeEntry change;
    change.id = std::string(64, '0');
    change.path = "b.txt";
    change.original_path = "a.txt";
    change.index_status = GitChangeStatus::type_changed;
    // The largest 64-bit value must come out digit for digit. Passing it through a floating-point
    // number would round it.
    change.staged_additions = 18446744073709551615ull;
    change.staged_deletions = 0;
    change.unstaged_binary = true;
    snapshot.changes.push_back(change);

    auto text = to_compact_text(to_json(snapshot));
    ASSERT_TRUE(text);
    // The comparison is on the full text, so the order of the keys counts as well as their values.
    // Absent values are written as null and not left out.
    EXPECT_EQ(*text,
              "{\"snapshotId\":\"" + std::string(64, 'f') +
                  "\",\"directoryIdentity\":null,\"branch\":\"main\",\"upstream\":null,"
                  "\"ahead\":2,\"behind\":0,\"detached\":false,\"unborn\":false,\"changes\":[{"
                  "\"id\":\"" +
                  std::string(64, '0') +
                  "\",\"path\":\"b.txt\",\"originalPath\":\"a.txt\",\"pathEscaped\":false,"
                  "\"originalPathEscaped\":false,\"indexStatus\":\"type changed\","
                  "\"worktreeStatus\":null,\"conflict\":false,\"untracked\":false,"
                  "\"submoduleCommitChanged\":false,\"submoduleModified\":false,"
                  "\"submoduleUntracked\":false,\"stagedAdditions\":18446744073709551615,"
                  "\"stagedDeletions\":0,\"stagedBinary\":false,\"unstagedAdditions\":null,"
                  "\"unstagedDeletions\":null,\"unstagedBinary\":true}],\"totalChanges\":1,"
                  "\"stagedCount\":0,\"unstagedCount\":1,\"untrackedCount\":0,"
                  "\"conflictCount\":0,\"truncated\":false}");

    // A letter without a name of its own, such as the lowercase m, still gives a status, which is
    // named unknown. Letter case matters, since M means modified.
    const std::vector<std::pair<char, std::string_view>> names = {
        {'A', "added"},   {'C', "copied"},  {'D', "deleted"},      {'M', "modified"},
        {'R', "renamed"}, {'T', "type changed"}, {'U', "unmerged"}, {'?', "unknown"},
        {'m', "unknown"}};
    for (const auto& [letter, name] : names) {
        auto status = git_change_status_from_letter(letter);
        ASSERT_TRUE(status) << letter;
        EXPECT_EQ(git_change_status_name(*status), name);
    }
    // A dot means that this column has no change, so it gives no status at all instead of unknown.
    EXPECT_EQ(git_change_status_from_letter('.'), std::nullopt);
}

TEST(GitChangeRequest, DecodesBothFormsAndRefusesBadLengths) {
    auto read = [](const nlohmann::json& value) {
        return read_git_change_inspection_request(json_node_from_value(value));
    };
    const GitChangeInspectionRequest with{"r1", "app", std::string("abc")};
    const GitChangeInspectionRequest without{"r1", "app", std::nullopt};
    struct Case {
        nlohmann::json input;
        std::optional<GitChangeInspectionRequest> value;
        std::string error;
    };
    // A request may be an object or an array in field order. In an object an unknown key is
    // ignored and a missing or null identity means none. An array may leave out the last element
    // but not the folder, and a fourth element is refused. The last row shows that the folder text
    // is kept as given, since app/. is not shortened to app.
    const std::vector<Case> cases = {
        {{{"rootId", "r1"}, {"folder", "app"}, {"directoryIdentity", "abc"}, {"x", 1}}, with, ""},
        {{{"rootId", "r1"}, {"folder", "app"}}, without, ""},
        {{{"rootId", "r1"}, {"folder", "app"}, {"directoryIdentity", nullptr}}, without, ""},
        {nlohmann::json::array({"r1", "app", "abc"}), with, ""},
        {nlohmann::json::array({"r1", "app", nullptr}), without, ""},
        {nlohmann::json::array({"r1", "app"}), without, ""},
        {nlohmann::json::array({"r1"}), std::nullopt,
         "invalid length 1, expected struct GitChangeInspectionRequest with 3 elements"},
        {nlohmann::json::array({"r1", "app", "abc", "more"}), std::nullopt,
         "invalid length 4, expected fewer elements in array"},
        {{{"rootId", "r1"}}, std::nullopt, "missing field `folder`"},
        {{{"rootId", "r1"}, {"folder", "app"}, {"directoryIdentity", 5}}, std::nullopt,
         "invalid type: integer `5`, expected a string for field `directoryIdentity`"},
        {{{"rootId", "r1"}, {"folder", "app/."}}, GitChangeInspectionRequest{"r1", "app", std::nullopt}, ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.input.dump());
        auto decoded = read(test.input);
        if (test.value) {
            ASSERT_TRUE(decoded) << decoded.error().message;
            EXPECT_EQ(*decoded, *test.value);
        } else {
            ASSERT_FALSE(decoded);
            EXPECT_EQ(decoded.error().message, test.error);
        }
    }
    // The duplicate has to be given as text, because a parsed JSON object holds one value per key
    // and the second folder would already be lost.
    auto duplicate = decode_text<GitChangeInspectionRequest>(
        R"({"rootId":"a","folder":"b","folder":"c"})", read_git_change_inspection_request);
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error().message.rfind("duplicate field `folder`", 0), 0u);

    auto round = to_compact_text(to_json(without));
    ASSERT_TRUE(round);
    // An absent identity is written as null, which the decoder above reads back as absent.
    EXPECT_EQ(*round, R"({"rootId":"r1","folder":"app","directoryIdentity":null})");
}

}  // namespace
}  // namespace vantorel
