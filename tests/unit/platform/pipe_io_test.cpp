#include <signal.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/pipe_io.hpp"
#include "platform/temp_directory.hpp"

namespace vantorel::platform {
namespace {

TEST(PipeIo, AWriteToAReaderThatWentAwayAnswersBrokenPipeAndLeavesNoSignal) {
    auto pipe = OwnedPipe::create();
    ASSERT_TRUE(pipe);
    pipe->close_read();
    auto written = write_all_no_sigpipe(pipe->write_fd(), "0123456789abcdef\n");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "Broken pipe (os error 32)");
    sigset_t pending;
    sigemptyset(&pending);
    ASSERT_EQ(sigpending(&pending), 0);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST(PipeIo, TheReaderCapsLinesAndReportsAnEarlyEnd) {
    auto pipe = OwnedPipe::create();
    ASSERT_TRUE(pipe);
    const std::string data = "short\n" + std::string(20, 'x') + "\nabc";
    ASSERT_TRUE(write_all_no_sigpipe(pipe->write_fd(), data));
    pipe->close_write();
    BufferedPipeReader reader(pipe->read_fd());
    auto first = reader.read_line(10);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->text, "short");
    EXPECT_TRUE(first->complete);
    auto second = reader.read_line(10);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->too_long);
    // The failed line is left where it stopped; the caller gives up on the stream.
    ASSERT_TRUE(reader.read_exact(21, nullptr));
    std::string tail;
    ASSERT_TRUE(reader.read_exact(2, &tail));
    EXPECT_EQ(tail, "ab");
    auto last = reader.read_byte();
    ASSERT_TRUE(last);
    EXPECT_EQ(*last, 'c');
    auto after = reader.read_byte();
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().message, std::string(early_end_of_output));
    auto end = reader.read_line(10);
    ASSERT_TRUE(end);
    EXPECT_FALSE(end->complete);
    EXPECT_TRUE(end->text.empty());
}

TEST(TempDirectoryTest, IsMadeInTmpdirAndRemovedWithItsContents) {
    char pattern[] = "/tmp/vantorel-tmpdir-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const char* saved = ::getenv("TMPDIR");
    const std::string previous = saved ? saved : "";
    ::setenv("TMPDIR", pattern, 1);
    std::filesystem::path made;
    {
        auto directory = TempDirectory::create();
        ASSERT_TRUE(directory);
        made = directory->path();
        EXPECT_EQ(made.parent_path(), std::filesystem::path(pattern));
        EXPECT_EQ(made.filename().string().rfind(".tmp", 0), 0u);
        EXPECT_EQ(made.filename().string().size(), 10u);
        std::filesystem::create_directories(made / "a" / "b");
    }
    EXPECT_FALSE(std::filesystem::exists(made));
    if (saved) ::setenv("TMPDIR", previous.c_str(), 1);
    else ::unsetenv("TMPDIR");
    std::filesystem::remove_all(pattern);
}

}  // namespace
}  // namespace vantorel::platform
