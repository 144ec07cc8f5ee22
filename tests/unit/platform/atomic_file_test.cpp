#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/atomic_file.hpp"
#include "support/temp_dir.hpp"

namespace vantorel {
namespace {

using testing::count_temp_files;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(AtomicWrite, ReplacesTheTargetAndLeavesNoTemporaryFile) {
    TempDir dir;
    write_file(dir / "doc.json", "old");
    ASSERT_TRUE(write_file_atomically(dir / "doc.json", "new content", "project catalog"));
    EXPECT_EQ(read_file(dir / "doc.json"), "new content");
    EXPECT_EQ(count_temp_files(dir.path()), 0);

    ASSERT_TRUE(write_file_atomically(dir / "empty.json", "", "project catalog"));
    EXPECT_EQ(read_file(dir / "empty.json"), "");
}

TEST(AtomicWrite, FailuresNameTheLabelAndLeaveTheTargetAlone) {
    TempDir dir;
    auto missing_folder = write_file_atomically(dir / "nope" / "doc.json", "x", "onboarding state");
    ASSERT_FALSE(missing_folder);
    EXPECT_EQ(missing_folder.error().message.rfind(
                  "Could not create a temporary onboarding state file: No such file or directory "
                  "(os error 2)",
                  0),
              0u);
    EXPECT_FALSE(std::filesystem::exists(dir / "nope"));

    auto no_parent = write_file_atomically("doc.json", "x", "onboarding state");
    ASSERT_FALSE(no_parent);
    EXPECT_EQ(no_parent.error().message, "The onboarding state path has no parent directory");

    // A folder in the target's place cannot be replaced by a file.
    std::filesystem::create_directory(dir / "taken");
    write_file(dir / "taken" / "inner", "keep");
    auto replace = write_file_atomically(dir / "taken", "x", "project catalog");
    ASSERT_FALSE(replace);
    EXPECT_EQ(replace.error().message.rfind("Could not replace project catalog atomically: ", 0), 0u);
    EXPECT_EQ(read_file(dir / "taken" / "inner"), "keep");
    EXPECT_EQ(count_temp_files(dir.path()), 0);
}

TEST(AtomicCopy, CopiesBytesAndRefusesAMissingSource) {
    TempDir dir;
    std::string bytes("a\0b\xff", 4);
    write_file(dir / "source", bytes);
    ASSERT_TRUE(copy_file_atomically(dir / "source", dir / "copy", "project metadata backup"));
    EXPECT_EQ(read_file(dir / "copy"), bytes);

    write_file(dir / "target", "untouched");
    auto missing = copy_file_atomically(dir / "absent", dir / "target", "project metadata backup");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message,
              "Could not open the source project metadata backup: No such file or directory (os "
              "error 2)");
    EXPECT_EQ(read_file(dir / "target"), "untouched");
}

// A writer killed at any moment leaves the old document or the new one, never a mixture.
TEST(AtomicWrite, AWriterKilledMidWriteLeavesOneWholeVersion) {
    const std::string first(8 * 1024 * 1024, 'a');
    const std::string second(8 * 1024 * 1024, 'b');
    for (int delay_ms : {0, 3, 10, 25, 60}) {
        TempDir dir;
        const auto target = dir / "catalog.json";
        ASSERT_TRUE(write_file_atomically(target, first, "project catalog"));
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int round = 0;; ++round) {
                (void)write_file_atomically(target, round % 2 == 0 ? second : first,
                                            "project catalog");
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));
        std::string content = read_file(target);
        EXPECT_TRUE(content == first || content == second)
            << "mixed or truncated document of " << content.size() << " bytes after " << delay_ms
            << " ms";
    }
}

}  // namespace
}  // namespace vantorel
