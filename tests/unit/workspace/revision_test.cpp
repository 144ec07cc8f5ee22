// The workspace revision over real folders and repositories: it moves exactly when a scan could
// show something new, and stays put for what a scan does not look at.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "git/runner.hpp"
#include "support/temp_dir.hpp"
#include "workspace/revision.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

class WorkspaceRevision : public ::testing::Test {
public:
    void SetUp() override {
        ::setenv("HOME", home_.path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home_.path() / "xdg").c_str(), 1);
        write_file(home_.path() / ".gitconfig",
                   "[user]\n\tname = Fixture\n\temail = fixture@example.com\n");
        root_ = fs::canonical(work_.path()) / "root";
        fs::create_directories(root_);
        fs::path app = root_ / "app";
        fs::create_directories(app / "src");
        git(app, {"init", "-q", "-b", "main"});
        write_file(app / "src" / "lib.rs", "pub fn f() {}\n");
        write_file(app / ".vantorel.yaml", "schemaVersion: 1\n");
        fs::create_directories(app / ".vantorel");
        write_file(app / ".vantorel" / "notes.txt", "x\n");
        git(app, {"add", "-A"});
        git(app, {"commit", "-q", "-m", "first"});
        git(app, {"worktree", "add", "-q", "-b", "side", (root_ / "wt").string()});
        fs::create_directories(root_ / "plain" / "docs");
        write_file(root_ / "plain" / "docs" / "guide.md", "guide\n");
        write_file(root_ / "loose-file.txt", "not a project\n");
        fs::create_directory_symlink(root_ / "plain", root_ / "linked");
        roots_ = {WorkspaceRoot{"w", "Work", root_.string()}};
    }

    static void git(const fs::path& folder, std::initializer_list<std::string_view> args) {
        auto run = git_output(folder, args, "fixture");
        if (!run) ADD_FAILURE() << run.error().message;
    }

    // Every entry gets one old last-write time, so that the next change shows even when it lands
    // in the same clock tick as the fixture's own writes.
    void age_everything() {
        const struct timespec old[2] = {{978307200, 0}, {978307200, 0}};
        for (auto it = fs::recursive_directory_iterator(root_);
             it != fs::recursive_directory_iterator(); ++it) {
            ::utimensat(AT_FDCWD, it->path().c_str(), old, AT_SYMLINK_NOFOLLOW);
        }
    }

    TempDir home_;
    TempDir work_;
    fs::path root_;
    std::vector<WorkspaceRoot> roots_;
};

TEST_F(WorkspaceRevision, IsSixteenLowerCaseDigitsAndStableAcrossCalls) {
    std::string first = compute_workspace_revision(roots_);
    EXPECT_EQ(first.size(), 16u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(compute_workspace_revision(roots_), first);
    // No roots at all: the hash of no input, the same every time.
    EXPECT_EQ(compute_workspace_revision({}), compute_workspace_revision({}));
    EXPECT_NE(compute_workspace_revision({}), first);
}

TEST_F(WorkspaceRevision, MovesExactlyWhenAScanCouldShowSomethingNew) {
    struct Case {
        const char* name;
        std::function<void(WorkspaceRevision&)> change;
        bool moves;
    };
    const Case cases[] = {
        {"new folder", [](auto& t) { fs::create_directory(t.root_ / "new-project"); }, true},
        {"renamed folder", [](auto& t) { fs::rename(t.root_ / "plain", t.root_ / "Plain2"); }, true},
        {"commit",
         [](auto& t) {
             write_file(t.root_ / "app" / "src" / "more.rs", "fn g() {}\n");
             git(t.root_ / "app", {"add", "src/more.rs"});
             git(t.root_ / "app", {"commit", "-q", "-m", "more"});
         },
         true},
        {"commit in a linked worktree",
         [](auto& t) {
             write_file(t.root_ / "wt" / "src" / "side.rs", "fn s() {}\n");
             git(t.root_ / "wt", {"add", "src/side.rs"});
             git(t.root_ / "wt", {"commit", "-q", "-m", "side"});
         },
         true},
        {"untracked file makes the tree dirty",
         [](auto& t) { write_file(t.root_ / "app" / "scratch.txt", "wip\n"); }, true},
        {".vantorel.yaml edited in place",
         [](auto& t) { write_file(t.root_ / "app" / ".vantorel.yaml", "schemaVersion: 2\n"); }, true},
        {"icon added",
         [](auto& t) { write_file(t.root_ / "app" / ".vantorel" / "icon.png", "\x89PNG"); }, true},
        {"root becomes unavailable",
         [](auto& t) { fs::rename(t.root_, t.root_.parent_path() / "moved"); }, true},
        {"root id changed", [](auto& t) { t.roots_[0].id = "w2"; }, true},
        {"source file edited in place in a subfolder",
         [](auto& t) { write_file(t.root_ / "app" / "src" / "lib.rs", "pub fn f() { 1; }\n"); },
         false},
        {"root label changed", [](auto& t) { t.roots_[0].label = "Other"; }, false},
        {"file and link directly below the root",
         [](auto& t) {
             write_file(t.root_ / "loose-file.txt", "changed\n");
             fs::create_directory_symlink(t.root_ / "app", t.root_ / "another-link");
             fs::remove(t.root_ / "another-link");
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh fixture.
        TearDown();
        fs::remove_all(work_.path() / "moved");
        if (fs::exists(root_)) fs::remove_all(root_);
        SetUp();
        age_everything();
        const std::string before = compute_workspace_revision(roots_);
        ASSERT_EQ(compute_workspace_revision(roots_), before);
        c.change(*this);
        const std::string after = compute_workspace_revision(roots_);
        EXPECT_EQ(after != before, c.moves) << before << " " << after;
    }
}

// Git prints a metadata directory as the bytes of its path, and a line feed or the byte 0xFF in a
// repository's folder name reaches the worktree's `.git` file and that answer unchanged.
TEST_F(WorkspaceRevision, AStageInALinkedWorktreeMovesItWhateverBytesItsRepositoryFolderHolds) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain name", "repo"},
        {"line feed", "lf\nrepo"},
        {"line feed at the end", "repo\n"},
        {"byte 0xFF", "ff\xffrepo"},
    };
    int count = 0;
    for (const auto& [label, name] : cases) {
        SCOPED_TRACE(label);
        const fs::path repository = fs::canonical(work_.path()) / "elsewhere" / name;
        fs::create_directories(repository);
        git(repository, {"init", "-q", "-b", "main"});
        fs::create_directories(repository / "sub");
        write_file(repository / "sub" / "a.txt", "a\n");
        git(repository, {"add", "sub/a.txt"});
        git(repository, {"commit", "-q", "-m", "first"});
        const fs::path worktree = root_ / ("linked-" + std::to_string(++count));
        git(repository, {"worktree", "add", "-q", "-b", "side-" + std::to_string(count),
                         worktree.string()});
        ASSERT_NE(testing::read_file(worktree / ".git").find(name), std::string::npos);
        age_everything();
        const std::uint64_t state = project_git_state(worktree);
        const std::string before = compute_workspace_revision(roots_);
        ASSERT_EQ(project_git_state(worktree), state);
        ASSERT_EQ(compute_workspace_revision(roots_), before);

        // A file staged in a subfolder: of all the revision looks at, only the worktree's own
        // index and metadata directory change, in the repository's folder.
        write_file(worktree / "sub" / "staged.txt", "staged\n");
        git(worktree, {"add", "sub/staged.txt"});
        EXPECT_NE(project_git_state(worktree), state);
        EXPECT_NE(compute_workspace_revision(roots_), before);
    }
}

TEST_F(WorkspaceRevision, AnUnavailableRootDoesNotHideTheOthers) {
    fs::path second = fs::canonical(work_.path()) / "second";
    fs::create_directories(second / "one");
    std::vector<WorkspaceRoot> roots = {roots_[0], WorkspaceRoot{"s", "Second", second.string()}};
    age_everything();
    std::string both = compute_workspace_revision(roots);
    fs::rename(root_, work_.path() / "gone");
    std::string first_missing = compute_workspace_revision(roots);
    EXPECT_NE(first_missing, both);
    // The second root still contributes its stamps.
    fs::create_directory(second / "two");
    EXPECT_NE(compute_workspace_revision(roots), first_missing);
}

TEST_F(WorkspaceRevision, GitStateFollowsMetadataFilesButNotObjects) {
    fs::path app = root_ / "app";
    age_everything();
    std::uint64_t state = project_git_state(app);
    EXPECT_EQ(project_git_state(app), state);
    // A new loose object lives below objects/, which the state does not look at.
    fs::create_directories(app / ".git" / "objects" / "zz");
    write_file(app / ".git" / "objects" / "zz" / "extra", "x");
    EXPECT_EQ(project_git_state(app), state);
    write_file(app / ".git" / "FETCH_HEAD", "abc\n");
    EXPECT_NE(project_git_state(app), state);
    // A folder without `.git` still has a (constant) state.
    EXPECT_EQ(project_git_state(root_ / "plain"), project_git_state(root_ / "plain"));
}

}  // namespace
}  // namespace vantorel
