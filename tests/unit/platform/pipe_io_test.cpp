/*
 * Exercises the pipe helpers on real pipes and on the real signal state of the test thread, and
 * the temporary directory on the real file system. The writing tests close the read end and then
 * look at both the returned error and the SIGPIPE state, since the error alone would not show a
 * signal left behind. The reading tests fill the pipe and close its write end before the reader
 * starts, so one thread can play both sides without blocking.
 */
#include <pthread.h>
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
    // An unblocked SIGPIPE would have ended the process by its default action, so getting here
    // covers that case; the pending set shows one that was held back and never taken.
    ASSERT_EQ(sigpending(&pending), 0);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

TEST(PipeIo, ABlockOverManyWritesConsumesOnlyTheSignalItsWritesRaised) {
    const sigset_t pipe_only = [] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        return set;
    }();
    auto pipe_pending = [] {
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        return sigismember(&pending, SIGPIPE) == 1;
    };
    auto pipe_blocked = [] {
        sigset_t mask;
        // With a null new set this only reads the mask, and SIG_SETMASK has no effect.
        pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        return sigismember(&mask, SIGPIPE) == 1;
    };
    for (const bool pending_before : {false, true}) {
        SCOPED_TRACE(pending_before ? "a signal pending before" : "none pending before");
        sigset_t saved;
        if (pending_before) {
            pthread_sigmask(SIG_BLOCK, &pipe_only, &saved);
            // The signal must be blocked before it is sent, so that it stays pending instead of
            // ending the test.
            pthread_kill(pthread_self(), SIGPIPE);
            ASSERT_TRUE(pipe_pending());
        }
        const bool blocked_before = pipe_blocked();
        auto pipe = OwnedPipe::create();
        ASSERT_TRUE(pipe);
        {
            SigpipeBlock block;
            EXPECT_TRUE(pipe_blocked());
            ASSERT_TRUE(block.write_all(pipe->write_fd(), "first\n"));
            pipe->close_read();
            // Standard signals do not queue, so a second SIGPIPE merges with one that is already
            // pending.
            for (int i = 0; i < 2; ++i) {
                auto written = block.write_all(pipe->write_fd(), "next\n");
                ASSERT_FALSE(written);
                EXPECT_EQ(written.error().message, "Broken pipe (os error 32)");
            }
        }
        EXPECT_EQ(pipe_blocked(), blocked_before);
        EXPECT_EQ(pipe_pending(), pending_before);
        if (pending_before) {
            const timespec zero{0, 0};
            // Takes the signal sent above before the old mask returns; unblocking it while pending
            // would end the process. The zero timeout polls instead of waiting.
            EXPECT_EQ(sigtimedwait(&pipe_only, nullptr, &zero), SIGPIPE);
            pthread_sigmask(SIG_SETMASK, &saved, nullptr);
        }
    }
}

TEST(PipeIo, AReaderToldToWaitFirstStillReadsWhatIsAlreadyThere) {
    auto pipe = OwnedPipe::create();
    ASSERT_TRUE(pipe);
    ASSERT_TRUE(write_all_no_sigpipe(pipe->write_fd(), "answer\nrest"));
    pipe->close_write();
    BufferedPipeReader reader(pipe->read_fd());
    reader.expect_wait();
    auto line = reader.read_line(64);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text, "answer");
    // Waiting before a read that finds the end of output is no error either.
    reader.expect_wait();
    std::string rest;
    ASSERT_TRUE(reader.read_exact(4, &rest));
    EXPECT_EQ(rest, "rest");
    reader.expect_wait();
    auto end = reader.read_line(64);
    ASSERT_TRUE(end);
    EXPECT_FALSE(end->complete);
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
    // The 21 skipped bytes were the 20 x and their newline, so the refused line had consumed
    // nothing.
    std::string tail;
    ASSERT_TRUE(reader.read_exact(2, &tail));
    EXPECT_EQ(tail, "ab");
    auto last = reader.read_byte();
    ASSERT_TRUE(last);
    EXPECT_EQ(*last, 'c');
    auto after = reader.read_byte();
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().message, std::string(early_end_of_output));
    // The end that read_byte reports as an error is, for read_line, a successful line that is
    // empty and incomplete.
    auto end = reader.read_line(10);
    ASSERT_TRUE(end);
    EXPECT_FALSE(end->complete);
    EXPECT_TRUE(end->text.empty());
}

TEST(TempDirectoryTest, IsMadeInTmpdirAndRemovedWithItsContents) {
    char pattern[] = "/tmp/vantorel-tmpdir-XXXXXX";
    // mkdtemp replaces the X characters in place, so pattern is the real path from here on.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const char* saved = ::getenv("TMPDIR");
    // Copied, because setenv may invalidate the pointer getenv gave.
    const std::string previous = saved ? saved : "";
    ::setenv("TMPDIR", pattern, 1);
    std::filesystem::path made;
    {
        auto directory = TempDirectory::create();
        ASSERT_TRUE(directory);
        made = directory->path();
        EXPECT_EQ(made.parent_path(), std::filesystem::path(pattern));
        EXPECT_EQ(made.filename().string().rfind(".tmp", 0), 0u);
        // Four characters of ".tmp" and six more.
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
