/*
 * Checks the helpers that prepare a folder for publishing: the built-in ignore text, the snapshot
 * of a repository's index file with its later comparison, and a way of running Git that keeps
 * hooks quiet. The tests run real Git in repositories made by the fixture. The index test takes
 * one repository through successive states, so each step there builds on the one before.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "publish/prepared.hpp"
#include "unit/secrets/fixture.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;

class PublishHelpers : public testing::ScanEnvironment {};

TEST_F(PublishHelpers, TheDefaultGitignoreHasItsEighteenLines) {
    // Adding or dropping a single byte breaks this count, so a change to the text has to be made
    // here as well.
    EXPECT_EQ(DEFAULT_GITIGNORE.size(), 146u);
    EXPECT_EQ(std::count(DEFAULT_GITIGNORE.begin(), DEFAULT_GITIGNORE.end(), '\n'), 18);
    EXPECT_EQ(DEFAULT_GITIGNORE.find('\r'), std::string_view::npos);
    EXPECT_TRUE(DEFAULT_GITIGNORE.starts_with("node_modules/\n"));
    EXPECT_TRUE(DEFAULT_GITIGNORE.ends_with(".venv/\n"));
}

TEST_F(PublishHelpers, AnIndexBackupTellsAbsentPresentChangedAndLinked) {
    auto dir = repo("index");
    auto missing = backup_git_index(dir);
    ASSERT_TRUE(missing) << missing.error().message;
    EXPECT_EQ(missing->path, dir / ".git" / "index");
    // No file has been staged yet, so there is no index; the backup still succeeds and records
    // that absence as a state which can be compared later.
    EXPECT_EQ(missing->contents, std::nullopt);
    EXPECT_EQ(inspect_git_index(*missing), true);

    put(dir / "f.txt", "f\n");
    git(dir, {"add", "f.txt"});
    EXPECT_EQ(inspect_git_index(*missing), false);
    auto present = backup_git_index(dir);
    ASSERT_TRUE(present && present->contents);
    EXPECT_EQ(inspect_git_index(*present), true);
    put(dir / "g.txt", "g\n");
    git(dir, {"add", "g.txt"});
    EXPECT_EQ(inspect_git_index(*present), false);

    // A link in the index's place is never the backed-up index, even to identical bytes.
    auto now = backup_git_index(dir);
    ASSERT_TRUE(now && now->contents);
    // The link's target gets the very bytes of the backup, so the comparison below can only fail
    // because of the link itself.
    put(work_ / "copy-of-index", *now->contents);
    fs::remove(dir / ".git" / "index");
    fs::create_symlink(work_ / "copy-of-index", dir / ".git" / "index");
    EXPECT_EQ(inspect_git_index(*now), false);
}

TEST_F(PublishHelpers, AGitRunWithoutHooksLeavesNoTemporaryFolder) {
    auto dir = repo("hooks");
    const fs::path marker = work_ / "hook-ran";
    put(dir / ".git/hooks/post-index-change", "#!/bin/sh\ntouch '" + marker.string() + "'\n");
    // Git skips a hook that is not executable, and the marker check would then pass without
    // proving anything.
    fs::permissions(dir / ".git/hooks/post-index-change", fs::perms::owner_all);
    put(dir / "f.txt", "f\n");
    auto added = run_git_without_hooks(dir, {"add", "f.txt"}, "Could not stage");
    ASSERT_TRUE(added) << added.error().message;
    EXPECT_FALSE(fs::exists(marker));
    auto head = run_git_without_hooks(dir, {"symbolic-ref", "HEAD"}, "Could not read HEAD");
    ASSERT_TRUE(head);
    EXPECT_EQ(*head, "refs/heads/main");
    EXPECT_TRUE(tmp_is_empty());

    auto failed = run_git_without_hooks(dir, {"rev-parse", "--verify", "nothing"}, "Could not resolve");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message.rfind("Could not resolve: ", 0), 0u);
    // The working folder does not exist, so the process never starts; that error has its own
    // wording after the caller's context.
    auto unstarted = run_git_without_hooks(dir / "gone", {"status"}, "Could not run");
    ASSERT_FALSE(unstarted);
    EXPECT_EQ(unstarted.error().message.rfind("Could not run: could not start git: ", 0), 0u)
        << unstarted.error().message;
    EXPECT_TRUE(tmp_is_empty());
}

}  // namespace
}  // namespace vantorel
