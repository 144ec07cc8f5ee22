/*
 * Owns pipe descriptors, writes to them without letting a closed reader kill the process, and
 * reads them through a buffer. A write goes through a SigpipeBlock, which holds SIGPIPE back for
 * the thread and clears up the one it caused. The reader's methods take bytes between start_ and
 * end_ and call fill() once the two meet, so lines, counted blocks and single bytes can be read in
 * turn from one stream.
 */
#include "platform/pipe_io.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <utility>

#include "platform/fs.hpp"
#include "platform/process.hpp"

namespace vantorel::platform {

// The source is left with -1 in both places, so that two objects do not close the same descriptor.
OwnedPipe::OwnedPipe(OwnedPipe&& other) noexcept
    : read_fd_(std::exchange(other.read_fd_, -1)), write_fd_(std::exchange(other.write_fd_, -1)) {}

OwnedPipe& OwnedPipe::operator=(OwnedPipe&& other) noexcept {
    if (this != &other) {
        close_read();
        close_write();
        read_fd_ = std::exchange(other.read_fd_, -1);
        write_fd_ = std::exchange(other.write_fd_, -1);
    }
    return *this;
}

OwnedPipe::~OwnedPipe() {
    close_read();
    close_write();
}

Result<OwnedPipe> OwnedPipe::create() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return fail(os_error_text(errno));
    OwnedPipe pipe;
    pipe.read_fd_ = ends[0];
    pipe.write_fd_ = ends[1];
    return pipe;
}

void OwnedPipe::close_read() { close_fd(read_fd_); }
void OwnedPipe::close_write() { close_fd(write_fd_); }

namespace {

sigset_t sigpipe_only() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

// Every byte, with SIGPIPE already blocked; 0 or the errno that stopped it.
int write_all_blocked(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            // A full non-blocking pipe is waited on, not failed. The result of poll() can be
            // ignored because the next write() reports whatever is wrong.
            if (errno == EAGAIN) {
                pollfd waiting{fd, POLLOUT, 0};
                (void)::poll(&waiting, 1, -1);
                continue;
            }
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

}  // namespace

// The mask belongs to the calling thread, so the object must be destroyed on the thread that made
// it.
SigpipeBlock::SigpipeBlock() {
    const sigset_t pipe_only = sigpipe_only();
    // A SIGPIPE already pending for the thread is not ours to consume.
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    // Noted before any write, because a pending SIGPIPE is not counted twice: afterwards an older
    // one and ours could not be told apart.
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_only, &previous_);
}

SigpipeBlock::~SigpipeBlock() {
    // Our own signal is taken off before the mask is restored; otherwise it would be delivered at
    // that moment and, by default, end the process. The zero timeout keeps sigtimedwait from
    // blocking when nothing is pending.
    if (broke_ && !was_pending_) {
        const sigset_t pipe_only = sigpipe_only();
        const timespec zero{0, 0};
        while (sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

Status SigpipeBlock::write_all(int fd, std::string_view bytes) {
    const int error = write_all_blocked(fd, bytes);
    if (error == EPIPE) broke_ = true;
    if (error != 0) return fail(os_error_text(error));
    return {};
}

Status write_all_no_sigpipe(int fd, std::string_view bytes) {
    SigpipeBlock block;
    return block.write_all(fd, bytes);
}

// Call only when start_ equals end_, since resetting both discards unread bytes. True means at
// least one byte arrived, false the end of the stream.
Result<bool> BufferedPipeReader::fill() {
    start_ = 0;
    end_ = 0;
    if (wait_first_) {
        wait_first_ = false;
        pollfd waiting{fd_, POLLIN, 0};
        if (::poll(&waiting, 1, -1) < 0 && errno != EINTR) return fail(os_error_text(errno));
    }
    for (;;) {
        ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
        if (n > 0) {
            end_ = static_cast<std::size_t>(n);
            return true;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return fail(os_error_text(errno));
        // Reached for a non-blocking descriptor with nothing to read yet; an interrupted poll()
        // just leads to another read().
        pollfd waiting{fd_, POLLIN, 0};
        if (::poll(&waiting, 1, -1) < 0 && errno != EINTR) return fail(os_error_text(errno));
    }
}

// The newline is consumed but neither stored nor counted: with limit 4, "abcd\n" fits and
// "abcde\n" is too long. At the end of the stream the text so far comes back with `complete`
// unset.
Result<BufferedPipeReader::Line> BufferedPipeReader::read_line(std::size_t limit) {
    Line line;
    for (;;) {
        if (start_ == end_) {
            auto more = fill();
            if (!more) return tl::unexpected(more.error());
            if (!*more) return line;
        }
        const char* begin = buffer_ + start_;
        const std::size_t available = end_ - start_;
        const void* found = std::memchr(begin, '\n', available);
        const std::size_t take =
            found ? static_cast<std::size_t>(static_cast<const char*>(found) - begin) : available;
        if (line.text.size() + take > limit) {
            line.too_long = true;
            // The piece that would pass the limit stays in the buffer, so the next read starts
            // with it.
            return line;
        }
        line.text.append(begin, take);
        start_ += take;
        if (found) {
            ++start_;
            line.complete = true;
            return line;
        }
    }
}

// A null sink discards the bytes. When the stream ends early, the sink keeps what was appended
// before the failure.
Status BufferedPipeReader::read_exact(std::size_t count, std::string* sink) {
    while (count > 0) {
        if (start_ == end_) {
            auto more = fill();
            if (!more) return tl::unexpected(more.error());
            if (!*more) return fail(std::string(early_end_of_output));
        }
        const std::size_t take = std::min(count, end_ - start_);
        if (sink != nullptr) sink->append(buffer_ + start_, take);
        start_ += take;
        count -= take;
    }
    return {};
}

Result<char> BufferedPipeReader::read_byte() {
    if (start_ == end_) {
        auto more = fill();
        if (!more) return tl::unexpected(more.error());
        if (!*more) return fail(std::string(early_end_of_output));
    }
    return buffer_[start_++];
}

}  // namespace vantorel::platform
