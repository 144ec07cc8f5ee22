// Talking to a long-lived child over pipes from one thread: a pipe whose write end we keep (the
// child's standard input), writes that answer a dead reader with "Broken pipe" instead of the
// signal that would end the whole process, and a buffered reader over a non-blocking read end
// that waits with poll. Error texts are the system's, as os_error_text gives them.
#pragma once

#include <signal.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vantorel::platform {

// Both ends close-on-exec and blocking; closed when dropped.
class OwnedPipe {
public:
    OwnedPipe() = default;
    OwnedPipe(OwnedPipe&& other) noexcept;
    OwnedPipe& operator=(OwnedPipe&& other) noexcept;
    OwnedPipe(const OwnedPipe&) = delete;
    OwnedPipe& operator=(const OwnedPipe&) = delete;
    ~OwnedPipe();

    static Result<OwnedPipe> create();

    int read_fd() const { return read_fd_; }
    int write_fd() const { return write_fd_; }
    void close_read();
    void close_write();

private:
    int read_fd_ = -1;
    int write_fd_ = -1;
};

// Writes every byte. SIGPIPE is blocked on the calling thread for the write and a pending one
// consumed, so a reader that went away gives EPIPE here and nothing else happens.
Status write_all_no_sigpipe(int fd, std::string_view bytes);

// SIGPIPE blocked on the calling thread for the guard's life, for many writes to one child at
// the price of one: a signal our writes raised is consumed at the end, one already pending when
// the guard began is left. Writes under it go through write().
class SigpipeBlock {
public:
    SigpipeBlock();
    ~SigpipeBlock();
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

    // Writes every byte (SIGPIPE stays blocked; a reader that went away gives EPIPE).
    Status write_all(int fd, std::string_view bytes);

private:
    sigset_t previous_;
    bool was_pending_ = false;
    bool broke_ = false;
};

// Reads a descriptor (blocking or not) through a fixed buffer; never owns it.
class BufferedPipeReader {
public:
    static constexpr std::size_t buffer_size = 8192;

    explicit BufferedPipeReader(int fd) : fd_(fd) {}

    struct Line {
        std::string text;       // without the line feed
        bool complete = false;  // a line feed ended it (false: the output ended first)
        bool too_long = false;  // more than the limit before a line feed; reading stopped there
    };
    // One line of at most `limit` bytes before its line feed.
    Result<Line> read_line(std::size_t limit);
    // The next empty buffer waits for the output before reading it: after a request, when the
    // answer cannot have come yet, this saves the read that would find nothing.
    void expect_wait() { wait_first_ = true; }
    // Exactly `count` bytes, appended to `sink` (or dropped when it is null). The output ending
    // first is an error.
    Status read_exact(std::size_t count, std::string* sink);
    // One byte; the output ending first is an error.
    Result<char> read_byte();

private:
    // Fills the empty buffer; false at the end of output.
    Result<bool> fill();

    int fd_;
    char buffer_[buffer_size];
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    bool wait_first_ = false;
};

// The text the readers give when the output ends before the bytes they were asked for.
inline constexpr std::string_view early_end_of_output = "the output ended early";

}  // namespace vantorel::platform
