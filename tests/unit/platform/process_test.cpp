/*
 * Exercises starting, watching and killing child processes with real shell children, together with
 * the helpers that read PATH and the environment. Many tests build a request with shell, start it
 * and read its pipe until a line such as "ready" tells that the processes to be examined exist.
 * Scripts record the ids of background sleepers in the test's temporary folder, so that these can
 * still be looked up once the child is gone. The parameterised tests run the same body for both
 * ways of starting a child. Tests that change PATH, the current folder or a variable do so for the
 * whole process and put it back at their end.
 */
#include "platform/process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/processes.hpp"
#include "support/temp_dir.hpp"

namespace vantorel::platform {
namespace {

namespace fs = std::filesystem;
using testing::all_end_eventually;
using testing::process_ended;
using testing::read_file;
using testing::recorded_pids;
using testing::running_processes;
using testing::ScopedSignalState;
using testing::status_signal_mask;
using testing::TempDir;
using testing::write_file;

const Environment kBaseEnv = {{"PATH", "/usr/bin:/bin"}};

// Collects output until the end of file. The descriptor is non-blocking, so poll does the waiting,
// and EAGAIN or EINTR goes round again; an error of another kind returns what was gathered so far.
// The end comes only when the last holder of the write end closes it, and a background process
// that inherited the pipe counts as a holder.
std::string read_to_end(int fd) {
    std::string data;
    char buffer[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, -1);
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            data.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            return data;
        }
    }
}

// The script sees "sh" as $0 and the folder as $1, so it can write files there without the path
// being pasted into the script text.
SpawnRequest shell(const std::string& script, const fs::path& cwd) {
    SpawnRequest request;
    request.program = "/bin/sh";
    request.args = {"-c", script, "sh", cwd.string()};
    request.working_dir = cwd;
    request.environment = kBaseEnv;
    return request;
}

// Reads one line the child wrote, so the test knows its processes exist.
std::string read_line(int fd) {
    std::string line;
    char c = 0;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 10000);
        // One byte at a time, so nothing behind the newline is taken and a later read_to_end still
        // finds it.
        const ssize_t n = ::read(fd, &c, 1);
        if (n == 1 && c != '\n') line += c;
        if ((n == 1 && c == '\n') || n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR))
            return line;
    }
}

class ProcessTest : public ::testing::Test {
protected:
    TempDir temp_;
};

// The start behaves alike whether it asks for the death signal (fork and execve) or not
// (posix_spawn).
class ProcessStart : public ProcessTest, public ::testing::WithParamInterface<bool> {
protected:
    // The suite's parameter replaces whatever the request says, so a test cannot pin one way of
    // starting by accident.
    Result<ChildProcess> start(SpawnRequest request) const {
        request.end_with_spawning_thread = GetParam();
        return spawn_process(request);
    }
};

INSTANTIATE_TEST_SUITE_P(BothStarts, ProcessStart, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // The text becomes part of the test's name, where GoogleTest accepts
                             // only letters, digits and underscores.
                             return info.param ? "ending_with_its_thread" : "spawned";
                         });

TEST_P(ProcessStart, the_child_gets_exactly_its_arguments_folder_environment_and_three_descriptors) {
    // A descriptor of ours without close-on-exec must still not reach the child.
    const int leaked = ::open("/dev/null", O_RDONLY);
    // A lower number would be one of the standard streams, and the listing of 0, 1 and 2 below
    // could not reveal a leak.
    ASSERT_GE(leaked, 3);
    fs::create_directories(temp_ / "work");
    SpawnRequest request;
    request.program = "/bin/sh";
    // printf repeats its format for each argument, so the brackets show the empty one and where
    // each begins and ends. The space, the asterisk and $HOME would come out changed if another
    // shell expanded them on the way. $$ is the shell itself, so ls lists the shell's descriptors
    // and not its own.
    request.args = {"-c",   "pwd; printf '[%s]' \"$@\"; echo; ls /proc/$$/fd; echo \"$ONLY\"",
                    "sh",   "two words",
                    "",     "*",
                    "$HOME"};
    request.working_dir = temp_ / "work";
    request.environment = {{"PATH", "/usr/bin:/bin"}, {"ONLY", "a=b c"}};
    auto child = start(request);
    ::close(leaked);
    ASSERT_TRUE(child) << child.error().message;
    EXPECT_EQ(read_to_end(child->stdout_fd()),
              (temp_ / "work").string() + "\n[two words][][*][$HOME]\n0\n1\n2\na=b c\n");
    EXPECT_EQ(read_to_end(child->stderr_fd()), "");
    EXPECT_EQ(child->wait().value(), 0);
}

TEST_P(ProcessStart, the_child_leads_a_new_session_and_our_pipe_ends_are_non_blocking) {
    // exec keeps the shell's process id, so the process looked up and killed below is the child
    // itself and not one under it.
    auto child = start(shell("echo ready; exec sleep 300", temp_.path()));
    ASSERT_TRUE(child) << child.error().message;
    EXPECT_EQ(read_line(child->stdout_fd()), "ready");
    auto all = list_processes();
    ASSERT_TRUE(all) << all.error().message;
    auto found = std::find_if(all->begin(), all->end(),
                              [&](const ProcessEntry& e) { return e.pid == child->pid(); });
    ASSERT_NE(found, all->end());
    // A session leader has its own id as session and as process group, which is what lets
    // kill_tree address the whole group by the child's id.
    EXPECT_EQ(found->session, child->pid());
    EXPECT_EQ(found->pgrp, child->pid());
    EXPECT_EQ(found->ppid, ::getpid());
    for (int fd : {child->stdout_fd(), child->stderr_fd(), child->pidfd()}) {
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
    }
    EXPECT_TRUE(::fcntl(child->stdout_fd(), F_GETFL) & O_NONBLOCK);
    EXPECT_TRUE(::fcntl(child->stderr_fd(), F_GETFL) & O_NONBLOCK);
    // A running child gives success with no status, which is different from an error.
    EXPECT_EQ(child->try_wait().value(), std::nullopt);
    child->kill_tree();
    const int status = child->wait().value();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    // The system hands out an exit status once, so after wait has reaped the child the same status
    // must come from the object.
    EXPECT_EQ(child->try_wait().value(), std::optional<int>(status));
}

TEST_P(ProcessStart, the_child_starts_with_default_signals_and_an_empty_mask) {
    // Ignored signals and the blocked mask pass through execve, so our own state is disturbed
    // first; otherwise a child that merely inherited it could pass.
    ScopedSignalState ours({SIGPIPE, SIGINT, SIGQUIT, SIGUSR1}, {SIGTERM, SIGHUP, SIGUSR2, SIGCHLD});
    SpawnRequest request;
    request.program = "/bin/cat";  // leaves its signals as it found them
    request.args = {"/proc/self/status"};
    request.environment = kBaseEnv;
    auto child = start(request);
    ASSERT_TRUE(child) << child.error().message;
    const std::string status = read_to_end(child->stdout_fd());
    EXPECT_EQ(child->wait().value(), 0);
    EXPECT_EQ(status_signal_mask(status, "SigBlk"), 0u) << status;
    // Signals 32 and 33 are the C library's own; posix_spawn leaves them ignored.
    const std::uint64_t internal = (std::uint64_t{1} << 31) | (std::uint64_t{1} << 32);
    // Signal n is bit n - 1 of these masks, so signals 32 and 33 are bits 31 and 32, and the rest
    // must be zero.
    EXPECT_EQ(status_signal_mask(status, "SigIgn") & ~internal, 0u) << status;
}

TEST_P(ProcessStart, streams_can_be_the_null_device_or_a_given_descriptor) {
    write_file(temp_ / "input", "given input\n");
    // Opened close-on-exec, yet it must arrive as the child's standard input. Our copy can be
    // closed right after the start because the child has its own.
    const int input = ::open((temp_ / "input").c_str(), O_RDONLY | O_CLOEXEC);
    SpawnRequest request = shell("cat; echo to-stderr >&2", temp_.path());
    request.stdin_fd = input;
    request.err = SpawnRequest::Stream::null;
    auto child = start(request);
    ::close(input);
    ASSERT_TRUE(child) << child.error().message;
    // A stream sent to the null device has no pipe, so there is no descriptor to read; what the
    // script writes there is dropped.
    EXPECT_EQ(child->stderr_fd(), -1);
    EXPECT_EQ(read_to_end(child->stdout_fd()), "given input\n");
    EXPECT_EQ(child->wait().value(), 0);

    // With standard input from the null device, a reader sees the end at once.
    SpawnRequest reader = shell("cat; echo done", temp_.path());
    reader.in = SpawnRequest::Stream::null;
    auto second = start(reader);
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(read_to_end(second->stdout_fd()), "done\n");
    EXPECT_EQ(second->wait().value(), 0);
}

TEST_P(ProcessStart, start_failures_read_as_the_system_says) {
    write_file(temp_ / "not-executable", "#!/bin/sh\n");
    struct Case {
        fs::path program;
        fs::path cwd;
        std::vector<std::string> args;
        std::string message;
    };
    // The relative program is refused by its form, before the question of whether it exists. The
    // last case gives its length of 3 because the zero byte would otherwise end the string at "a";
    // execve takes zero-terminated arguments and could not carry it whole.
    const std::vector<Case> cases = {
        {temp_ / "missing", temp_.path(), {}, "program not found"},
        {"relative/sh", temp_.path(), {}, "program not found"},
        {temp_ / "not-executable", temp_.path(), {}, "Permission denied (os error 13)"},
        {"/bin/sh", temp_ / "no-such-folder", {}, "No such file or directory (os error 2)"},
        {"/bin/sh", temp_.path(), {std::string("a\0b", 3)}, "Invalid argument (os error 22)"},
    };
    for (const auto& c : cases) {
        SpawnRequest request;
        request.program = c.program;
        request.working_dir = c.cwd;
        request.args = c.args;
        request.environment = kBaseEnv;
        auto child = start(request);
        ASSERT_FALSE(child) << c.program;
        EXPECT_EQ(child.error().message, c.message) << c.program;
    }
    // A failed start must not leave a half-started child under this process either.
    EXPECT_TRUE(descendant_pids(::getpid()).empty());
}

TEST_F(ProcessTest, kill_tree_reaches_the_group_and_descendants_that_left_it) {
    // A background sleeper in the group, and a grandchild in a session of its own whose parent
    // is still alive (so it is found through the parent chain).
    auto child = spawn_process(
        shell("sleep 300 & echo $! >> \"$1/pids\"\n"
              "sh -c 'setsid sh -c \"echo \\$\\$ >> $1/pids; exec sleep 300\" & wait' sh \"$1\" &\n"
              "while [ $(wc -l < \"$1/pids\") -lt 2 ]; do sleep 0.01; done\n"
              "echo ready; wait",
              temp_.path()));
    ASSERT_TRUE(child) << child.error().message;
    EXPECT_EQ(read_line(child->stdout_fd()), "ready");
    // The script prints "ready" only once the file has two lines, so both ids are there to read.
    const auto pids = recorded_pids(temp_ / "pids");
    ASSERT_EQ(pids.size(), 2u);
    // Taken before the kill, to show that the sleeper in its own session is found at all.
    const auto descendants = descendant_pids(child->pid());
    for (pid_t pid : pids) {
        EXPECT_NE(std::find(descendants.begin(), descendants.end(), pid), descendants.end()) << pid;
    }
    // A signal to the group alone would miss the second sleeper, since setsid gave it a group of
    // its own.
    child->kill_tree();
    EXPECT_TRUE(WIFSIGNALED(child->wait().value()));
    for (pid_t pid : pids) EXPECT_TRUE(process_ended(pid)) << pid;
    EXPECT_TRUE(descendant_pids(child->pid()).empty());
}

TEST_F(ProcessTest, kill_tree_after_the_child_exited_still_ends_its_group) {
    auto child = spawn_process(shell("sleep 300 & echo $! > \"$1/pids\"; exit 0", temp_.path()));
    ASSERT_TRUE(child) << child.error().message;
    // Once the shell is reaped the sleeper has another parent, so the parent chain no longer leads
    // to it. What remains is the process group, which still carries the child's id.
    EXPECT_EQ(child->wait().value(), 0);
    const auto pids = recorded_pids(temp_ / "pids");
    ASSERT_EQ(pids.size(), 1u);
    // Without this check a sleeper that had ended by itself would make the kill below look
    // effective.
    EXPECT_FALSE(process_ended(pids[0]));
    child->kill_tree();
    EXPECT_TRUE(process_ended(pids[0]));
    // The sleeper held the pipe; with it gone the pipe ends.
    EXPECT_EQ(read_to_end(child->stdout_fd()), "");
}

TEST_F(ProcessTest, dropping_a_running_child_kills_and_reaps_its_tree) {
    // Declared outside the block, because the ids are needed after the child object is gone.
    pid_t pid = -1;
    std::vector<pid_t> pids;
    {
        auto child = spawn_process(
            shell("sleep 300 & echo $! > \"$1/pids\"; echo ready; wait", temp_.path()));
        ASSERT_TRUE(child) << child.error().message;
        EXPECT_EQ(read_line(child->stdout_fd()), "ready");
        pid = child->pid();
        pids = recorded_pids(temp_ / "pids");
        // The move must carry the ownership along: the emptied object reports -1, and the
        // destruction of the new one at the end of the block is what ends the tree.
        ChildProcess moved = std::move(*child);
        EXPECT_EQ(child->pid(), -1);
    }
    ASSERT_EQ(pids.size(), 1u);
    EXPECT_TRUE(process_ended(pids[0]));
    // Reaped, not a zombie: the id is gone from /proc.
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(pid)));
}

// A child asking for it is killed when the thread that started it ends, and so when this whole
// process dies, and only then.
TEST_F(ProcessTest, a_child_ending_with_its_thread_goes_when_that_thread_or_the_process_ends) {
    // The starting process is a fork of this one, killed once its child runs.
    GTEST_FLAG_SET(death_test_style, "fast");
    const fs::path pid_file = temp_ / "pid";
    // The statement runs in the forked process. A failed start leaves through _Exit(1), which
    // KilledBySignal does not accept. SIGKILL runs no destructors, so the sleeper cannot have been
    // ended by the cleanup of ChildProcess, only by the death signal.
    EXPECT_EXIT(
        {
            SpawnRequest request = shell("echo $$ > \"$1/pid\"; echo ready; exec sleep 300",
                                         temp_.path());
            request.end_with_spawning_thread = true;
            auto started = spawn_process(request);
            if (!started || read_line(started->stdout_fd()) != "ready") std::_Exit(1);
            ::raise(SIGKILL);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    const auto orphaned = running_processes(recorded_pids(pid_file));
    // Guards the check that follows: with no id recorded there would be nothing to wait for, and
    // it would pass for that reason.
    ASSERT_EQ(recorded_pids(pid_file).size(), 1u);
    EXPECT_TRUE(all_end_eventually(orphaned));

    struct Case {
        bool ending;
        bool goes;
    };
    for (const Case c : {Case{true, true}, Case{false, false}}) {
        std::optional<ChildProcess> child;
        // The child is moved out before the thread ends. Left inside, its destructor would kill
        // the sleeper in both cases and hide whether the thread's end did.
        std::thread starter([&] {
            SpawnRequest request = shell("echo ready; exec sleep 300", temp_.path());
            request.end_with_spawning_thread = c.ending;
            auto started = spawn_process(request);
            ASSERT_TRUE(started) << started.error().message;
            EXPECT_EQ(read_line(started->stdout_fd()), "ready");
            child.emplace(std::move(*started));
        });
        starter.join();
        // A failed ASSERT inside the thread only leaves the lambda, so a start that did not work
        // has to be caught here.
        ASSERT_TRUE(child);
        if (c.goes) {
            // Blocks until the death signal has worked, so no sleep or retry is needed.
            auto status = child->wait();
            ASSERT_TRUE(status) << status.error().message;
            EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) << *status;
        } else {
            // The thread has been joined, so its end has already had its chance to kill this
            // child. The sleeper goes when the optional is destroyed at the end of the round.
            EXPECT_EQ(child->try_wait().value(), std::nullopt);
        }
    }
}

TEST_F(ProcessTest, find_program_uses_only_absolute_path_entries) {
    for (const char* folder : {"first", "second", "notexec", "dir"})
        fs::create_directories(temp_ / folder);
    write_file(temp_ / "first/tool", "#!/bin/sh\n");
    write_file(temp_ / "second/tool", "#!/bin/sh\n");
    write_file(temp_ / "notexec/tool", "#!/bin/sh\n");
    fs::create_directories(temp_ / "dir/tool");
    fs::permissions(temp_ / "first/tool", fs::perms::owner_all);
    fs::permissions(temp_ / "second/tool", fs::perms::owner_all);
    fs::permissions(temp_ / "notexec/tool", fs::perms::owner_read | fs::perms::owner_write);

    const char* old = std::getenv("PATH");
    const std::string saved = old ? old : "";
    const fs::path saved_cwd = fs::current_path();
    // From here the relative entries "first" and "second" do lead to real tools, so a lookup that
    // used them would find something and fail the test.
    fs::current_path(temp_.path());
    struct Case {
        std::string path;
        std::optional<fs::path> found;
    };
    // In the first case "first" is relative and is passed over, which leaves second/tool. In the
    // second, notexec/tool lacks the execute permission, dir/tool is a directory and "::" holds an
    // empty entry, so the search goes on to first/tool.
    const std::vector<Case> cases = {
        {"first:" + (temp_ / "second").string(), temp_ / "second/tool"},
        {(temp_ / "notexec").string() + ":" + (temp_ / "dir").string() +
             "::" + (temp_ / "first").string(),
         temp_ / "first/tool"},
        {"first:.:second", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        ::setenv("PATH", c.path.c_str(), 1);
        EXPECT_EQ(find_program("tool"), c.found) << c.path;
    }
    ::setenv("PATH", (temp_ / "first").c_str(), 1);
    // The name holds a slash and would resolve from both the current folder and none of the PATH
    // entries; it is still not found.
    EXPECT_EQ(find_program("first/tool"), std::nullopt);
    EXPECT_EQ(find_program(""), std::nullopt);
    ::setenv("PATH", saved.c_str(), 1);
    fs::current_path(saved_cwd);
}

TEST(AbsolutePathEntries, keeps_only_absolute_entries_in_order) {
    struct Case {
        std::string given;
        std::string cleaned;
    };
    // The long case loses ".", "bin", the empty entry, "./x" and the empty entry after the last
    // colon, which leaves "/usr/bin:/bin". A list with nothing absolute becomes an empty string.
    for (const Case& c : {Case{"/usr/bin:/bin", "/usr/bin:/bin"}, Case{"", ""}, Case{":::", ""},
                          Case{".:bin:/usr/bin::./x:/bin:", "/usr/bin:/bin"}, Case{"relative", ""},
                          Case{"/only", "/only"}}) {
        EXPECT_EQ(absolute_path_entries(c.given), c.cleaned) << c.given;
    }
}

TEST(CurrentEnvironment, splits_at_the_first_equals_sign) {
    ::setenv("VANTOREL_PROCESS_TEST", "a=b=c", 1);
    // The value has equals signs of its own, so splitting at the last one would give the name
    // "VANTOREL_PROCESS_TEST=a=b".
    const auto environment = current_environment();
    auto found = std::find_if(environment.begin(), environment.end(), [](const auto& pair) {
        return pair.first == "VANTOREL_PROCESS_TEST";
    });
    ASSERT_NE(found, environment.end());
    EXPECT_EQ(found->second, "a=b=c");
    ::unsetenv("VANTOREL_PROCESS_TEST");
}

}  // namespace
}  // namespace vantorel::platform
