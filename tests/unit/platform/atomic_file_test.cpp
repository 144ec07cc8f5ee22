/*
 * Runs atomic writes, atomic copies and the sweep of leftover temporary files against real
 * folders. Failed operations are checked for the label in their message and for a target that is
 * left untouched. One test kills a forked writer at several moments and expects a whole document
 * each time. The sweep takes the process start as its cutoff, so its files are dated to fall on
 * either side of it, and the last test checks that the start time itself is plausible.
 */
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "platform/atomic_file.hpp"
#include "platform/process.hpp"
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

    // The target does not exist yet and the content is empty. Both are ordinary cases: the write
    // creates the file and does not treat zero bytes as a failure.
    ASSERT_TRUE(write_file_atomically(dir / "empty.json", "", "project catalog"));
    EXPECT_EQ(read_file(dir / "empty.json"), "");
}

TEST(AtomicWrite, FailuresNameTheLabelAndLeaveTheTargetAlone) {
    TempDir dir;
    // The missing parent is reported, not created. Only the start of the message is compared, so
    // more detail may follow the system error.
    auto missing_folder = write_file_atomically(dir / "nope" / "doc.json", "x", "onboarding state");
    ASSERT_FALSE(missing_folder);
    EXPECT_EQ(missing_folder.error().message.rfind(
                  "Could not create a temporary onboarding state file: No such file or directory "
                  "(os error 2)",
                  0),
              0u);
    EXPECT_FALSE(std::filesystem::exists(dir / "nope"));

    // A bare file name has an empty parent path. It is refused and not taken as relative to the
    // working directory.
    auto no_parent = write_file_atomically("doc.json", "x", "onboarding state");
    ASSERT_FALSE(no_parent);
    EXPECT_EQ(no_parent.error().message, "The onboarding state path has no parent directory");

    // A folder in the target's place cannot be replaced by a file.
    std::filesystem::create_directory(dir / "taken");
    write_file(dir / "taken" / "inner", "keep");
    // This failure comes at the last step, when the new content is already in a temporary file.
    // The count below shows that the file is removed on this path too.
    auto replace = write_file_atomically(dir / "taken", "x", "project catalog");
    ASSERT_FALSE(replace);
    EXPECT_EQ(replace.error().message.rfind("Could not replace project catalog atomically: ", 0), 0u);
    EXPECT_EQ(read_file(dir / "taken" / "inner"), "keep");
    EXPECT_EQ(count_temp_files(dir.path()), 0);
}

TEST(AtomicCopy, CopiesBytesAndRefusesAMissingSource) {
    TempDir dir;
    // The length is given because the text holds a zero byte; without it the string would end
    // after the first letter.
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
    // Documents of 8 MiB take long enough to write that a kill can land in the middle. Each uses a
    // single letter, so any mixture or cut differs from both.
    const std::string first(8 * 1024 * 1024, 'a');
    const std::string second(8 * 1024 * 1024, 'b');
    for (int delay_ms : {0, 3, 10, 25, 60}) {
        TempDir dir;
        const auto target = dir / "catalog.json";
        // Written before the fork, so a child killed at once still leaves a whole document behind.
        ASSERT_TRUE(write_file_atomically(target, first, "project catalog"));
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The loop has no exit, so the child never returns into the test runner. Even rounds
            // write the second version and odd rounds the first, so every write changes the
            // content.
            for (int round = 0;; ++round) {
                (void)write_file_atomically(target, round % 2 == 0 ? second : first,
                                            "project catalog");
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
        ::kill(child, SIGKILL);
        // Waiting for the child ensures that it is gone before the target is read. The signal
        // check then proves that it was killed and did not end by itself.
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));
        std::string content = read_file(target);
        EXPECT_TRUE(content == first || content == second)
            << "mixed or truncated document of " << content.size() << " bytes after " << delay_ms
            << " ms";
    }
}

// Leftovers of killed writers: only our own temporary names, regular files, older than the start.
TEST(LeftoverTempFiles, OnlyOldRegularFilesOfOurNamingAreRemoved) {
    namespace fs = std::filesystem;
    TempDir dir;
    auto started = platform::process_start_time();
    ASSERT_TRUE(started) << started.error().message;
    // Two hours is well before the start of this process, which the last test bounds at one hour.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(2);
    auto make_old = [&](const fs::path& path) {
        fs::last_write_time(path, old);
    };
    struct Entry {
        const char* name;
        enum Kind { file, old_file, folder, link, fifo } kind;
        bool removed;
    };
    // A name qualifies with .tmp and exactly six letters or digits after it. AbC12 has five,
    // AbC1234 has seven, and Ab-123 has a hyphen. The folder, link and pipe have fitting names, so
    // only their type can save them.
    const Entry entries[] = {
        {".tmpAbC123", Entry::old_file, true},
        {".tmpzzzzz9", Entry::old_file, true},
        {".tmpFresh1", Entry::file, false},  // written after this process started
        {".tmpAbC12", Entry::old_file, false},
        {".tmpAbC1234", Entry::old_file, false},
        {".tmpAb-123", Entry::old_file, false},
        {".TMPAbC123", Entry::old_file, false},
        {"x.tmpAbC123", Entry::old_file, false},
        {"catalog.json", Entry::old_file, false},
        {"catalog.json.bak", Entry::old_file, false},
        {".tmpFolder", Entry::folder, false},
        {".tmpLinked", Entry::link, false},  // to the old catalog.json
        {".tmpPipe01", Entry::fifo, false},
    };
    for (const Entry& entry : entries) {
        const fs::path path = dir / entry.name;
        switch (entry.kind) {
            case Entry::file:
                write_file(path, "fresh");
                break;
            case Entry::old_file:
                write_file(path, entry.name);
                make_old(path);
                break;
            case Entry::folder:
                fs::create_directory(path);
                // The inner file goes in before the folder is dated, because adding an entry would
                // make its time fresh again.
                write_file(path / "inner", "keep");
                make_old(path);
                break;
            case Entry::link:
                fs::create_symlink("catalog.json", path);
                break;
            case Entry::fifo:
                ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
                make_old(path);
                break;
        }
    }
    // The link points here, so a sweep that followed links would see an old regular file and
    // remove the link.
    make_old(dir / "catalog.json");

    auto sweep = remove_leftover_temp_files(dir.path(), *started);
    ASSERT_TRUE(sweep) << sweep.error().message;
    EXPECT_EQ(sweep->removed, 2u);
    // Entries that are passed over do not count as failures.
    EXPECT_EQ(sweep->failed, 0u);
    for (const Entry& entry : entries) {
        // The status is read without following links, so the link itself is checked and not its
        // target.
        EXPECT_EQ(!fs::exists(fs::symlink_status(dir / entry.name)), entry.removed) << entry.name;
    }
    EXPECT_EQ(read_file(dir / "catalog.json"), "catalog.json");
    EXPECT_EQ(read_file(dir / ".tmpFolder" / "inner"), "keep");

    // A folder that does not exist has nothing to clean and counts as success, while a path that
    // is not a folder is an error.
    auto missing = remove_leftover_temp_files(dir / "absent", *started);
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->removed, 0u);
    auto not_a_folder = remove_leftover_temp_files(dir / "catalog.json", *started);
    EXPECT_FALSE(not_a_folder);
}

TEST(LeftoverTempFiles, TheProcessStartIsInThePastButNotLongAgo) {
    auto started = platform::process_start_time();
    ASSERT_TRUE(started) << started.error().message;
    const auto now = std::chrono::system_clock::now();
    EXPECT_LE(*started, now);
    // Each test runs in a process of its own; a wrong clock or unit would be far off.
    EXPECT_GT(*started, now - std::chrono::hours(1));
}

}  // namespace
}  // namespace vantorel
