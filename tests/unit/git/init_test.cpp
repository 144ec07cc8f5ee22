/*
 * Runs real Git in temporary folders to pin how a project folder becomes a repository. A
 * successful initialize_git_repository carries a bool: true when it created the repository, false
 * when a valid one was already there. Refusals are compared by their message text, so that wording
 * is part of what the tests hold fixed. The lower-level git_init_neutral and
 * verify_initialized_repository are also called directly, to check their own failures apart from
 * the full path.
 */
#include "git/init.hpp"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "git/runner.hpp"
#include "git/validation.hpp"
#include "platform/fs.hpp"
#include "support/git_fixture.hpp"
#include "support/temp_dir.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

using testing::GitFixture;

// ---------------------------------------------------------------------------------------------
// Initialisation

using GitInitialization = GitFixture;

TEST_F(GitInitialization, CreatesMainWithoutHooksWhateverTheGlobalConfigurationSays) {
    const fs::path templates = home_.path() / "templates";
    fs::create_directories(templates / "hooks");
    write_file(templates / "hooks" / "post-checkout", "#!/bin/sh\nexit 0\n");
    write_file(templates / "planted", "from the template\n");
    // The branch name and the template folder both differ from what the project must end up with,
    // so following either setting would show in the checks below.
    write_file(home_.path() / ".gitconfig",
               "[init]\n\tdefaultBranch = trunk\n\ttemplateDir = " + templates.string() + "\n");

    // The planted configuration is live: an ordinary initialisation follows it.
    const fs::path control = work_.path() / "control";
    fs::create_directories(control);
    git(control, {"init", "-q"});
    // These are ASSERTs because the rest depends on them: if Git ignored the planted
    // configuration, the project checks would pass without proving anything.
    ASSERT_EQ(git_text(control, {"symbolic-ref", "--short", "HEAD"}), "trunk");
    ASSERT_TRUE(fs::exists(control / ".git" / "planted"));

    const fs::path project = work_.path() / "project";
    fs::create_directories(project);
    write_file(project / "README.md", "hello\n");
    const Result<bool> created = initialize_git_repository(project);
    ASSERT_TRUE(created) << created.error().message;
    EXPECT_TRUE(*created);
    EXPECT_EQ(git_text(project, {"symbolic-ref", "--short", "HEAD"}), "main");
    EXPECT_EQ(git_text(project, {"rev-parse", "--show-object-format"}), "sha1");
    // Git copies the contents of templateDir into a new .git folder. The hook and the top-level
    // file are checked separately, so leaving out just the hooks would not be enough to pass.
    EXPECT_FALSE(fs::exists(project / ".git" / "hooks" / "post-checkout"));
    EXPECT_FALSE(fs::exists(project / ".git" / "planted"));
    // NUL is the null device on Windows, but on a POSIX system the same word is an ordinary
    // relative file name. This check catches it being used as a path and left behind in the
    // project.
    EXPECT_FALSE(fs::exists(project / "NUL"));
    // Nothing was committed.
    EXPECT_FALSE(git_answers(project, {"rev-parse", "--verify", "HEAD"}, "Ctx").value_or(true));
}

// Git prints the folder's path as its bytes; the checks open and compare exactly those.
TEST_F(GitInitialization, AFolderNamedByAnyBytesIsInitialisedVerifiedAndStandalone) {
    // Byte 0xff never occurs in UTF-8, and 0xc3 opens a two-byte sequence that is cut short here,
    // so neither name is valid text. The newline catches code that takes the first line of Git's
    // output as the whole path.
    for (const std::string name : {"ff\xff", "lf\nname", "c3\xc3"}) {
        SCOPED_TRACE(name);
        const fs::path project = work_.path() / name;
        fs::create_directories(project);
        write_file(project / "README.md", "hello\n");
        const Result<bool> created = initialize_git_repository(project);
        ASSERT_TRUE(created) << created.error().message;
        EXPECT_TRUE(*created);
        EXPECT_TRUE(verify_initialized_repository(project, std::string("main")));
        const Status standalone =
            validate_standalone_git_dir(project, "Could not verify the project Git repository");
        EXPECT_TRUE(standalone) << standalone.error().message;
    }
}

TEST_F(GitInitialization, NeutralInitFailureCarriesTheContext) {
    // The folder is never created, which is what makes the initialisation fail.
    const fs::path missing = work_.path() / "missing";
    const Status status =
        git_init_neutral(missing, "Could not initialize the local Git repository");
    ASSERT_FALSE(status);
    // Just the start is compared, because the text after the colon describes the underlying
    // failure and may vary between systems.
    EXPECT_TRUE(status.error().message.starts_with(
        "Could not initialize the local Git repository: "))
        << status.error().message;
}

TEST_F(GitInitialization, LeavesAValidRepositoryUntouchedAndRunsNoInit) {
    const fs::path repo = make_repo("existing");
    // "git init" recreates a missing refs/tags folder; its absence afterwards proves none ran.
    fs::remove_all(repo / ".git" / "refs" / "tags");
    const Result<bool> created = initialize_git_repository(repo);
    ASSERT_TRUE(created) << created.error().message;
    // Finding a valid repository counts as success; false says that nothing was created.
    EXPECT_FALSE(*created);
    EXPECT_FALSE(fs::exists(repo / ".git" / "refs" / "tags"));
}

TEST_F(GitInitialization, RefusesGitMetadataThatIsNotADirectory) {
    const std::string refused =
        "The folder already contains non-directory .git metadata; refresh the project before "
        "initializing";
    const fs::path with_file = work_.path() / "with-file";
    fs::create_directories(with_file);
    write_file(with_file / ".git", "gitdir: /elsewhere\n");

    const fs::path real = make_repo("real");
    const fs::path with_link = work_.path() / "with-link";
    fs::create_directories(with_link);
    // The target is a valid .git directory, so a check that followed the link would accept it. The
    // refusal shows that the link itself is examined.
    fs::create_directory_symlink(real / ".git", with_link / ".git");

    const fs::path with_dangling = work_.path() / "with-dangling";
    fs::create_directories(with_dangling);
    // Following this link finds nothing, which looks the same as having no .git at all. It must
    // still be refused rather than treated as a fresh folder.
    fs::create_symlink(work_.path() / "nowhere", with_dangling / ".git");

    for (const fs::path& folder : {with_file, with_link, with_dangling}) {
        const Result<bool> created = initialize_git_repository(folder);
        ASSERT_FALSE(created) << folder;
        EXPECT_EQ(created.error().message, refused);
    }
    // A refusal must leave the existing metadata as it was.
    EXPECT_EQ(read_file(with_file / ".git"), "gitdir: /elsewhere\n");
}

TEST_F(GitInitialization, RefusesAGitDirectoryThatIsNoWorktreeOfTheFolder) {
    const std::string prefix =
        "The folder already contains .git metadata but is not a valid Git worktree: ";
    // An empty .git folder outside any repository: Git finds no repository at all.
    const fs::path empty = work_.path() / "empty";
    fs::create_directories(empty / ".git");
    const Result<bool> lone = initialize_git_repository(empty);
    ASSERT_FALSE(lone);
    // Two contexts are chained here: the refusal's prefix, then the verification step that failed.
    // What Git adds after them is left open.
    EXPECT_TRUE(lone.error().message.starts_with(
        prefix + "Could not verify the initialized Git worktree: "))
        << lone.error().message;

    // The same inside another repository: Git sees the outer worktree.
    const fs::path outer = make_repo("outer");
    const fs::path inner = outer / "inner";
    fs::create_directories(inner / ".git");
    const Result<bool> nested = initialize_git_repository(inner);
    ASSERT_FALSE(nested);
    // The message holds the resolved path, so the expected text is built from the canonical form;
    // the plain path could differ if the temporary folder lies behind a symbolic link.
    const Result<platform::CanonicalPath> outer_canonical = platform::canonical_path(outer);
    ASSERT_TRUE(outer_canonical);
    EXPECT_EQ(nested.error().message,
              prefix + "Git resolved a different worktree root: " + outer_canonical->path.string());
}

TEST_F(GitInitialization, ReportsAGitPathThatCannotBeInspected) {
    const fs::path loop = work_.path() / "loop";
    // The link points to itself, so resolving a path through it, such as loop/.git, fails with
    // ELOOP. That is neither "exists" nor "does not exist", and it has to be reported as an error
    // of its own.
    fs::create_symlink(loop, loop);
    const Result<bool> created = initialize_git_repository(loop);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().message,
              "Could not inspect the local .git path: " + platform::os_error_text(ELOOP));
}

TEST_F(GitInitialization, VerificationNamesAForeignMetadataDirectoryAndAWrongBranch) {
    // The outer repository claims the inner folder as its worktree, so Git's directory for the
    // inner folder is the outer .git although the folder has a .git folder of its own.
    const fs::path outer = make_repo("outer");
    const fs::path inner = outer / "inner";
    fs::create_directories(inner / ".git");
    // The empty inner/.git is no repository, so Git searches upwards and finds outer/.git. With
    // this setting the worktree root then matches the inner folder, leaving the metadata directory
    // as the mismatch to detect.
    git(outer, {"config", "core.worktree", inner.string()});
    // With std::nullopt no branch is expected, so the branch name cannot be the reason for this
    // failure.
    const Status foreign = verify_initialized_repository(inner, std::nullopt);
    ASSERT_FALSE(foreign);
    const Result<platform::CanonicalPath> outer_git = platform::canonical_path(outer / ".git");
    ASSERT_TRUE(outer_git);
    EXPECT_EQ(foreign.error().message,
              "Git resolved a different metadata directory: " + outer_git->path.string());

    const fs::path trunk = work_.path() / "trunk";
    fs::create_directories(trunk);
    git(trunk, {"init", "-q", "-b", "trunk"});
    // The same repository passes without an expected branch and fails with one, which pins the
    // second failure on the branch name alone.
    EXPECT_TRUE(verify_initialized_repository(trunk, std::nullopt));
    const Status branch = verify_initialized_repository(trunk, std::string("main"));
    ASSERT_FALSE(branch);
    EXPECT_EQ(branch.error().message, "Git initialized branch trunk, expected main");
}

// ---------------------------------------------------------------------------------------------
// Finding and removing the remotes of a deleted repository

}  // namespace
}  // namespace vantorel
