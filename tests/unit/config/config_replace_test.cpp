/*
 * Exercises replacing a project's .vantorel.yaml while other writers may touch it, and undoing
 * that replacement. A caller takes the folder's identity and a snapshot of the file, passes both
 * to replace_project_config_file, and later hands the result to the rollback that fits: from the
 * backup if a file was displaced, without one if the file was new. Hooks before and after the swap
 * let a test place a competing edit at an exact moment. Throughout, a file counts as unchanged
 * only if it is the same file, not merely one with equal bytes.
 */
#include "config/config_replace.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/fs.hpp"
#include "support/processes.hpp"
#include "support/result_message.hpp"
#include "support/temp_dir.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using testing::count_temp_files;
using testing::inode_of;
using testing::replace_file_by_rename;
using testing::temp_file_paths;
using testing::read_file;
using testing::run_unprivileged;
using testing::TempDir;
using testing::write_file;

using testing::error_of;



// A temporary project folder with the identity the replace and rollback calls ask for. Members are
// initialised in declaration order, so temp must come before root and root before target.
struct ConfigProject {
    TempDir temp;
    fs::path root = temp / "proj";
    fs::path target = root / ".vantorel.yaml";
    FileIdentity identity;

    ConfigProject() {
        // The folder has to exist before its identity can be taken.
        fs::create_directory(root);
        identity = *check_project_directory_identity(root);
    }
    // Looks at the file afresh on each call, so a test must take it before the change it wants
    // noticed. The replace calls take an empty optional as the claim that no file was there.
    std::optional<ProjectFileSnapshot> snapshot() const {
        return *inspect_project_file_identity(root, ".vantorel.yaml", ".vantorel.yaml");
    }
};

TEST(ReplaceProjectConfig, SwapsAndKeepsTheDisplacedVersionUnderATemporaryName) {
    ConfigProject p;
    write_file(p.target, "schemaVersion: 1\n");
    auto before = p.snapshot();
    const std::uint64_t old_inode = inode_of(p.target);

    auto replaced = replace_project_config_file(p.root, p.identity, before, "schemaVersion: 2\n");
    ASSERT_TRUE(replaced) << replaced.error().message;
    EXPECT_EQ(read_file(p.target), "schemaVersion: 2\n");
    ASSERT_TRUE(replaced->backup_path);
    EXPECT_EQ(replaced->backup_path->parent_path(), p.root);
    EXPECT_TRUE(platform::TempFile::is_temp_name(replaced->backup_path->filename().string()));
    EXPECT_EQ(read_file(*replaced->backup_path), "schemaVersion: 1\n");
    // The same inode shows that the old file itself was moved aside. A copy would have the right
    // bytes but be another file.
    EXPECT_EQ(inode_of(*replaced->backup_path), old_inode);
    EXPECT_EQ(replaced->installed.contents, "schemaVersion: 2\n");
    EXPECT_EQ(replaced->installed.file_index, inode_of(p.target));
    ASSERT_TRUE(replaced->displaced);
    EXPECT_TRUE(replaced->displaced->matches(*before));
    // The backup is the only temporary file left, so the name under which the new text was
    // prepared is free again.
    EXPECT_EQ(temp_file_paths(p.root), std::vector<fs::path>{*replaced->backup_path});

    // Rolled back with nobody touching it: the exact former file (same inode) and nothing left.
    auto undone = rollback_project_config_from_backup(p.root, p.identity, replaced->installed, *replaced);
    ASSERT_TRUE(undone) << undone.error().message;
    EXPECT_EQ(read_file(p.target), "schemaVersion: 1\n");
    EXPECT_EQ(inode_of(p.target), old_inode);
    EXPECT_EQ(count_temp_files(p.root), 0);
}

// Without a former file there is nothing to keep, so both optionals stay empty and undoing the
// change means deleting the file.
TEST(ReplaceProjectConfig, CreatesANewFileAndRemovesItOnRollback) {
    ConfigProject p;
    auto replaced = replace_project_config_file(p.root, p.identity, std::nullopt, "schemaVersion: 2\n");
    ASSERT_TRUE(replaced) << replaced.error().message;
    EXPECT_FALSE(replaced->backup_path);
    EXPECT_FALSE(replaced->displaced);
    EXPECT_EQ(read_file(p.target), "schemaVersion: 2\n");
    EXPECT_EQ(count_temp_files(p.root), 0);

    auto undone = rollback_project_config_without_backup(p.root, p.identity, replaced->installed);
    ASSERT_TRUE(undone) << undone.error().message;
    EXPECT_FALSE(fs::exists(p.target));
    EXPECT_EQ(count_temp_files(p.root), 0);
}

TEST(ReplaceProjectConfig, RefusesAFileChangedSinceItWasRead) {
    ConfigProject p;
    write_file(p.target, "schemaVersion: 1\n");
    auto before = p.snapshot();
    // Comparing contents alone would miss this change.
    replace_file_by_rename(p.target, "schemaVersion: 1\n");  // same bytes, another file
    auto replaced = replace_project_config_file(p.root, p.identity, before, "schemaVersion: 2\n");
    EXPECT_EQ(error_of(replaced), p.root.string() +
                                      "/.vantorel.yaml changed while Vantorel was preparing the project "
                                      "configuration update");
    EXPECT_FALSE(replaced.error().record);
    EXPECT_EQ(count_temp_files(p.root), 0);

    // A file that appeared where none was seen.
    ConfigProject q;
    // The empty snapshot says there was no file, so finding one is a change like any other and it
    // must not be overwritten.
    write_file(q.target, "mine\n");
    EXPECT_EQ(error_of(replace_project_config_file(q.root, q.identity, std::nullopt, "x")),
              q.root.string() + "/.vantorel.yaml changed while Vantorel was preparing the project configuration update");
    EXPECT_EQ(read_file(q.target), "mine\n");
}

TEST(ReplaceProjectConfig, AnEditLandingJustBeforeTheSwapIsPutBack) {
    ConfigProject p;
    write_file(p.target, "schemaVersion: 1\n");
    auto before = p.snapshot();
    ReplaceSeams seams;
    // The hook runs after the first check has passed, so the edit can be noticed only from what
    // the swap displaces. That file does not match the snapshot and is put back.
    seams.before_swap = [&] { replace_file_by_rename(p.target, "concurrent: true\n"); };
    auto replaced = replace_project_config_file(p.root, p.identity, before, "schemaVersion: 2\n", &seams);
    EXPECT_EQ(error_of(replaced),
              p.target.string() + " changed during the atomic replacement; the concurrent version was restored");
    EXPECT_FALSE(replaced.error().record);
    EXPECT_EQ(read_file(p.target), "concurrent: true\n");
    EXPECT_EQ(count_temp_files(p.root), 0);  // our rejected file was proven ours and removed
}

TEST(ReplaceProjectConfig, AConcurrentCreateIsRefusedByTheNoReplaceMove) {
    ConfigProject p;
    ReplaceSeams seams;
    // The first check saw no file, so the refusal must come from the move itself, which fails with
    // EEXIST rather than overwrite the newcomer.
    seams.before_swap = [&] { write_file(p.target, "theirs\n"); };
    auto replaced = replace_project_config_file(p.root, p.identity, std::nullopt, "ours\n", &seams);
    EXPECT_EQ(error_of(replaced),
              "Could not move the project configuration without replacing another file: File exists (os error 17)");
    EXPECT_FALSE(replaced.error().record);
    EXPECT_EQ(read_file(p.target), "theirs\n");
    EXPECT_EQ(count_temp_files(p.root), 0);
}

TEST(ReplaceProjectConfig, AChangeRightAfterTheSwapPreservesEveryVersion) {
    ConfigProject p;
    write_file(p.target, "schemaVersion: 1\n");
    auto before = p.snapshot();
    ReplaceSeams seams;
    // The rename overwrites the file just installed, so the target has the late text and the
    // displaced original sits under its temporary name. Neither may be deleted, since the check
    // can no longer tell whose version should win.
    seams.after_swap = [&] { replace_file_by_rename(p.target, "late: true\n"); };
    auto replaced = replace_project_config_file(p.root, p.identity, before, "schemaVersion: 2\n", &seams);
    ASSERT_FALSE(replaced);
    EXPECT_FALSE(replaced.error().record);
    auto left = temp_file_paths(p.root);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(replaced.error().message,
              p.target.string() +
                  " changed while Vantorel was replacing it. Vantorel preserved the concurrent target and the "
                  "displaced file at " +
                  left[0].string() + ".");
    EXPECT_EQ(read_file(p.target), "late: true\n");
    EXPECT_EQ(read_file(left[0]), "schemaVersion: 1\n");

    ConfigProject q;
    ReplaceSeams gone;
    // With no former file and the new one gone, there is nothing to keep and the error only
    // reports the loss.
    gone.after_swap = [&] { fs::remove(q.target); };
    EXPECT_EQ(error_of(replace_project_config_file(q.root, q.identity, std::nullopt, "x\n", &gone)),
              "The installed project configuration disappeared at " + q.target.string());
    ConfigProject r;
    ReplaceSeams swapped;
    // The bytes equal the installed ones, yet this is another file and so counts as someone
    // else's.
    swapped.after_swap = [&] { replace_file_by_rename(r.target, "x\n"); };
    EXPECT_EQ(error_of(replace_project_config_file(r.root, r.identity, std::nullopt, "x\n", &swapped)),
              r.target.string() + " changed immediately after Vantorel installed it; the concurrent version was preserved");
    EXPECT_EQ(read_file(r.target), "x\n");
}

TEST(ReplaceProjectConfig, RollbacksRefuseToTouchAFileSomeoneElseChanged) {
    ConfigProject p;
    write_file(p.target, "schemaVersion: 1\n");
    auto replaced = replace_project_config_file(p.root, p.identity, p.snapshot(), "schemaVersion: 2\n");
    ASSERT_TRUE(replaced);
    replace_file_by_rename(p.target, "edited: true\n");
    // Swapping the backup in now would displace the edit. The rollback refuses and adds the
    // backup's path to the message, so the original can still be found.
    EXPECT_EQ(error_of(rollback_project_config_from_backup(p.root, p.identity, replaced->installed, *replaced)),
              p.root.string() +
                  "/.vantorel.yaml changed while Vantorel was preparing the project configuration update The "
                  "exact original remains at " +
                  replaced->backup_path->string() + ".");
    EXPECT_EQ(read_file(p.target), "edited: true\n");
    EXPECT_EQ(read_file(*replaced->backup_path), "schemaVersion: 1\n");

    ConfigProject q;
    auto created = replace_project_config_file(q.root, q.identity, std::nullopt, "schemaVersion: 2\n");
    ASSERT_TRUE(created);
    replace_file_by_rename(q.target, "edited: true\n");
    // This rollback works by deleting, so the check is what stands between the edit and its loss.
    // There is no backup path to report.
    EXPECT_EQ(error_of(rollback_project_config_without_backup(q.root, q.identity, created->installed)),
              q.root.string() + "/.vantorel.yaml changed while Vantorel was preparing the project configuration update");
    EXPECT_EQ(read_file(q.target), "edited: true\n");
}

TEST(ReplaceProjectConfig, ExchangeAndMovePrimitives) {
    TempDir dir;
    write_file(dir / "a", "A");
    write_file(dir / "b", "B");
    auto backup = exchange_project_config_file(dir / "a", dir / "b");
    ASSERT_TRUE(backup) << backup.error().message;
    // The result is the second path, which after the exchange holds the target's former content: a
    // has "B" and b has "A".
    EXPECT_EQ(*backup, dir / "b");
    EXPECT_EQ(read_file(dir / "a"), "B");
    EXPECT_EQ(read_file(dir / "b"), "A");
    EXPECT_TRUE(error_of(exchange_project_config_file(dir / "a", dir / "missing"))
                    .starts_with("Could not atomically exchange the project configuration: No such file or directory "
                                 "(os error 2). The target state at "));
    // A failed exchange leaves the target with the content it had.
    EXPECT_EQ(read_file(dir / "a"), "B");
    EXPECT_EQ(error_of(exchange_project_config_file("relative", "x")), "The project configuration has no parent directory");

    EXPECT_EQ(error_of(move_file_no_replace(dir / "a", dir / "b")),
              "Could not move the project configuration without replacing another file: File exists (os error 17)");
    ASSERT_TRUE(move_file_no_replace(dir / "a", dir / "c"));
    // The file a had held "B" since the exchange, so that is what arrives at c.
    EXPECT_EQ(read_file(dir / "c"), "B");
    fs::create_directory(dir / "folder");
    EXPECT_TRUE(move_file_no_replace(dir / "folder", dir / "moved"));
    EXPECT_TRUE(fs::is_directory(dir / "moved"));

    // Only a free name is handed out and no file is created, so the path can serve as the
    // destination of a move that refuses to replace.
    auto reserved = reserve_temporary_path(dir.path());
    ASSERT_TRUE(reserved);
    EXPECT_FALSE(fs::exists(*reserved));
    EXPECT_TRUE(platform::TempFile::is_temp_name(reserved->filename().string()));
    remove_temporary_file(*reserved);  // missing is fine
}

std::string mode_text(const fs::path& path) {
    // The mask drops the file type and keeps the permission, set-id and sticky bits, so 0100444
    // prints as 0444. Four digits and the terminator fit into the eight bytes.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return "missing";
    char text[8];
    std::snprintf(text, sizeof text, "%04o", info.st_mode & 07777);
    return text;
}

TEST(ReplaceProjectConfig, PermissionsCarryOverAndNewFilesFollowTheUmaskUnprivileged) {
    ConfigProject p;
    // Gives the owner full access and everyone else only passage (0711), so another user can reach
    // the project below without listing this folder.
    fs::permissions(p.temp.path(), fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
    struct stat parent {};
    ASSERT_EQ(::stat(p.temp.path().parent_path().c_str(), &parent), 0);
    // Passage is needed at the level above as well, and the test does not change permissions
    // there.
    if ((parent.st_mode & S_IXOTH) == 0) GTEST_SKIP() << "skipped: temporary folder not traversable";
    write_file(p.target, "schemaVersion: 1\n");
    ::chmod(p.target.c_str(), 0444);
    // Only root may give files away. The project folder must belong to the new owner because
    // creating and renaming files needs write access to the folder.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(p.root.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown(p.target.c_str(), 65534, 65534), 0);
    }
    std::string result = run_unprivileged([&] {
        // The folder identity was taken before the ownership change and must still be accepted,
        // while the snapshot is taken after it.
        auto replaced = replace_project_config_file(p.root, p.identity, p.snapshot(), "schemaVersion: 2\n");
        // Failures are returned as text, so the comparison outside the callback shows the message.
        if (!replaced) return replaced.error().message;
        remove_temporary_file(*replaced->backup_path);
        return "replaced " + mode_text(p.target) + " " + read_file(p.target);
    });
    // A read-only target does not stop the replacement, as the swap needs write access to the
    // folder and not to the file. The new file takes over the 0444.
    EXPECT_EQ(result, "replaced 0444 schemaVersion: 2\n");

    fs::remove(p.target);
    result = run_unprivileged([&] {
        ::umask(027);
        auto replaced = replace_project_config_file(p.root, p.identity, std::nullopt, "schemaVersion: 2\n");
        if (!replaced) return replaced.error().message;
        return "created " + mode_text(p.target);
    });
    // With no former file to copy a mode from, the umask decides: 0666 without the bits of 027 is
    // 0640.
    EXPECT_EQ(result, "created 0640");
    // The callback removed the backup itself, so nothing temporary may remain from either run.
    EXPECT_EQ(count_temp_files(p.root), 0);
}

}  // namespace
}  // namespace vantorel
