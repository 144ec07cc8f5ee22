/*
 * Replaces the contents of real files in a temporary folder and checks what is left on disk.
 * identity() is taken before and after, since the inode tells a new file put in the target's place
 * from one rewritten where it stood. The callback receives the bytes read back and can refuse
 * them, which must leave the old file and no temporary.
 */
#include "platform/file_replace.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

struct Identity {
    ino_t inode;
    mode_t mode;
};

Identity identity(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // The mask drops the file type and keeps the permission, set-id and sticky bits, so mode
    // compares directly with 0751.
    return {info.st_ino, static_cast<mode_t>(info.st_mode & 07777)};
}

TEST(FileReplace, TheNewBytesTakeTheTargetsPlaceWithItsMode) {
    TempDir dir;
    const fs::path target = dir / "program";
    testing::write_file(target, "old");
    fs::permissions(target, fs::perms(0751));
    const Identity before = identity(target);
    std::string seen;
    auto replaced = platform::replace_file_checked(target, "new program", [&](std::string_view written) -> Status {
        seen = written;
        return {};
    });
    ASSERT_TRUE(replaced) << replaced.error().message;
    EXPECT_EQ(seen, "new program");
    EXPECT_EQ(testing::read_file(target), "new program");
    const Identity after = identity(target);
    EXPECT_NE(after.inode, before.inode);
    EXPECT_EQ(after.mode, 0751);
    EXPECT_EQ(testing::count_temp_files(dir.path()), 0);
}

TEST(FileReplace, ARefusedReadBackOrAnUnfitTargetChangesNothing) {
    TempDir dir;
    const fs::path target = dir / "program";
    testing::write_file(target, "old");
    const Identity before = identity(target);
    auto refused = platform::replace_file_checked(target, "new", [](std::string_view) -> Status {
        return fail("the bytes read back differ");
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "the bytes read back differ");
    EXPECT_EQ(testing::read_file(target), "old");
    EXPECT_EQ(identity(target).inode, before.inode);
    EXPECT_EQ(testing::count_temp_files(dir.path()), 0);

    fs::create_directory(dir / "folder");
    fs::create_symlink(target, dir / "link");
    // The callback accepts here, so each refusal comes from the target itself: a folder, a
    // symbolic link, a name with nothing behind it.
    for (const char* name : {"folder", "link", "missing"}) {
        auto unfit = platform::replace_file_checked(dir / name, "new", [](std::string_view) -> Status { return {}; });
        EXPECT_FALSE(unfit) << name;
    }
    // The link points at this file, so its unchanged contents also show that nothing was written
    // through the link.
    EXPECT_EQ(testing::read_file(target), "old");
    EXPECT_TRUE(fs::is_symlink(dir / "link"));
    EXPECT_EQ(testing::count_temp_files(dir.path()), 0);
}

}  // namespace
}  // namespace vantorel
