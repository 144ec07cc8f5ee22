/*
 * Starts real programs through spawn_managed_process and follows them to their end: output is
 * drained from pipes, wait_managed_process gives the exit status, and query_managed_job tells
 * whether the group is empty. Each started tree has a supervisor process, and the tests end trees
 * by terminating the job, dropping its last reference, killing the application or signalling the
 * supervisor. The shell scripts record their pids in the temporary folder, so that processes can
 * be checked independently of the job. Most ends are asynchronous and are polled with eventually;
 * where a check is made without polling, the preceding call must already have finished the work.
 */
#include "git/managed_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using testing::process_ended;
using testing::read_file;
using testing::recorded_pids;
using testing::TempDir;
using testing::write_file;
using Env = std::vector<std::pair<std::string, std::string>>;

// Programs receive exactly the pairs they are given, so PATH has to be supplied for the scripts to
// find sleep, setsid and head.
const Env kBaseEnv = {{"PATH", "/usr/bin:/bin"}};

// Owns one read-only descriptor from construction to destruction; fd() lends the number without
// handing over ownership.
class InputFile {
public:
    explicit InputFile(const fs::path& path, const std::string& content = "") {
        write_file(path, content);
        // O_CLOEXEC keeps this descriptor from leaking into started programs, which should see the
        // input as their standard input and nowhere else.
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    }
    ~InputFile() { ::close(fd_); }
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// Polls until `done` holds; the bound only keeps a broken build from hanging the suite.
template <class Done>
bool eventually(Done done) {
    // The sleeps add up to 3000 times 5 ms, about 15 seconds, plus whatever time the calls to done
    // take.
    for (int i = 0; i < 3000; ++i) {
        if (done()) return true;
        ::usleep(5000);
    }
    // One last try, so that a condition met during the final sleep still counts.
    return done();
}

// A file that cannot be opened counts as zero lines, so callers may poll before the script has
// created it.
bool count_lines_at_least(const fs::path& file, std::size_t lines) {
    std::ifstream in(file);
    std::size_t count = 0;
    for (std::string line; std::getline(in, line);) ++count;
    return count >= lines;
}

// Drains a pipe until it ends, keeping everything.
std::string drain_to_end(ManagedOutputPipe& pipe) {
    std::string buffer;
    EXPECT_TRUE(eventually([&] {
        // The cap of 1 << 24 bytes (16 MiB) is far above what these scripts print, so nothing is
        // dropped. One call may stop before the end of the output, hence the loop until
        // pipe.ended.
        auto drained = drain_managed_output(pipe, buffer, 1 << 24);
        EXPECT_TRUE(drained) << (drained ? "" : drained.error().message);
        return pipe.ended;
    }));
    return buffer;
}

int wait_for_exit(ManagedProcess& process) {
    std::optional<int> status;
    EXPECT_TRUE(eventually([&] {
        auto waited = wait_managed_process(process);
        EXPECT_TRUE(waited) << (waited ? "" : waited.error().message);
        // The result has two layers: the outer one says whether the wait itself worked, and the
        // inner optional stays empty while the program is still running.
        if (waited && *waited) status = **waited;
        return status.has_value();
    }));
    // This is a raw wait status, to be read with WIFEXITED, WTERMSIG and the like; 0 means a
    // normal exit with code 0. If no status ever arrived the result is -1.
    return status.value_or(-1);
}

class ManagedProcessTest : public ::testing::Test {
protected:
    ManagedProcessTest() : input_(temp_ / "input") {}

    // The script receives the temporary folder as $1, where it writes its pid files. Its standard
    // input is the fixture's empty file, so a read there meets the end at once.
    Result<ManagedProcess> start_script(const std::string& script) {
        write_file(temp_ / "script.sh", script);
        return spawn_managed_process("/bin/sh",
                                     {(temp_ / "script.sh").string(), temp_.path().string()},
                                     temp_.path(), kBaseEnv, input_.fd());
    }

    // The tree used by the termination tests: a grandchild that calls setsid and whose parent
    // exits at once, and a background sleeper; both hold the output pipes.
    static constexpr const char* kTreeScript =
        "setsid -f sh -c 'echo $$ >> \"$1/pids\"; exec sleep 300' sh \"$1\"\n"
        "sleep 300 & echo $! >> \"$1/pids\"\n"
        "echo $$ >> \"$1/pids\"\n"
        "echo started\n"
        "wait\n";

    // Must stay declared before input_, whose file lies inside this folder: members are
    // initialised in declaration order and destroyed in reverse.
    TempDir temp_;
    InputFile input_;
};

TEST_F(ManagedProcessTest, nul_characters_are_refused_before_anything_starts) {
    struct Case {
        fs::path executable;
        std::vector<std::string> args;
        fs::path directory;
        Env env;
        std::string message;
    };
    // The explicit length is needed, since the constructor without it would stop at the NUL and
    // produce just "a".
    const std::string nul("a\0b", 3);
    // Each case places the NUL in a single spot, so the message shows which check caught it. A bad
    // variable name and a bad value share one message.
    const std::vector<Case> cases = {
        {fs::path("/bin/" + nul),
         {},
         "/",
         {},
         "The managed agent executable cannot contain NUL characters"},
        {"/bin/sh", {"-c", nul}, "/", {}, "Managed agent arguments cannot contain NUL characters"},
        {"/bin/sh",
         {},
         fs::path("/tmp/" + nul),
         {},
         "The managed agent working directory cannot contain NUL characters"},
        {"/bin/sh",
         {},
         "/",
         {{nul, "1"}},
         "Managed agent environment cannot contain NUL characters"},
        {"/bin/sh",
         {},
         "/",
         {{"A", nul}},
         "Managed agent environment cannot contain NUL characters"},
    };
    const auto before = platform::descendant_pids(::getpid());
    for (const auto& c : cases) {
        auto started = spawn_managed_process(c.executable, c.args, c.directory, c.env, input_.fd());
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().message, c.message);
    }
    // Comparing with the earlier snapshot, rather than with an empty list, keeps the check valid
    // even if the test process already had children.
    EXPECT_EQ(platform::descendant_pids(::getpid()), before);
}

TEST_F(ManagedProcessTest, start_failures_name_their_step_and_leave_no_process) {
    struct Case {
        fs::path executable;
        fs::path directory;
        int input;
        std::string message;
    };
    // A missing program and a missing working folder both give ENOENT and read the same. Executing
    // a directory gives EACCES, and descriptor -1 cannot be duplicated, which fails in the
    // separate input step with EBADF.
    const std::vector<Case> cases = {
        {temp_ / "missing", temp_.path(), input_.fd(),
         "Could not start the managed coding agent inside its job object: No such file or "
         "directory (os error 2)"},
        {"/bin/sh", temp_ / "no-such-folder", input_.fd(),
         "Could not start the managed coding agent inside its job object: No such file or "
         "directory (os error 2)"},
        {temp_.path(), temp_.path(), input_.fd(),
         "Could not start the managed coding agent inside its job object: Permission denied (os "
         "error 13)"},
        {"/bin/sh", temp_.path(), -1,
         "Could not prepare managed agent input: Bad file descriptor (os error 9)"},
    };
    for (const auto& c : cases) {
        auto started = spawn_managed_process(c.executable, {}, c.directory, kBaseEnv, c.input);
        ASSERT_FALSE(started) << c.executable;
        EXPECT_EQ(started.error().message, c.message);
        // There is no polling here: by the time a failed start returns, nothing it launched may
        // remain, including a supervisor.
        EXPECT_TRUE(platform::descendant_pids(::getpid()).empty());
    }
}

TEST_F(ManagedProcessTest, the_program_gets_its_arguments_folder_input_and_three_descriptors) {
    InputFile input(temp_ / "given-input", "from the input file");
    fs::create_directories(temp_ / "work");
    auto started =
        spawn_managed_process("/bin/sh",
                              {"-c", "cat; echo; pwd; printf '[%s]' \"$@\"; echo; ls /proc/$$/fd",
                               "sh", "two words", "", "quote\"and\\backslash"},
                              temp_ / "work", kBaseEnv, input.fd());
    ASSERT_TRUE(started) << started.error().message;
    // printf repeats its format for each argument, so the empty one shows as [] and the quoting
    // can be checked exactly. The first "sh" after the script becomes $0 and is not printed. ls is
    // pointed at the shell's pid through $$, so the final 0, 1 and 2 are the shell's descriptors;
    // a leaked one would appear as an extra line.
    EXPECT_EQ(drain_to_end(started->out), "from the input file\n" + (temp_ / "work").string() +
                                              "\n[two words][][quote\"and\\backslash]\n0\n1\n2\n");
    EXPECT_EQ(drain_to_end(started->err), "");
    EXPECT_EQ(wait_for_exit(*started), 0);
    // The start worked on a duplicate: our own descriptor is still open.
    EXPECT_EQ(::fcntl(input.fd(), F_GETFD) >= 0, true);
}

TEST_F(ManagedProcessTest, the_environment_is_exactly_the_given_pairs_sorted_by_name) {
    struct Case {
        Env given;
        std::string printed;
    };
    // Names are compared in upper case, which decides where "_" goes: it sorts after "Z" but would
    // come before "z". PATH precedes PATH_X because a prefix sorts first. The empty case shows
    // that nothing is inherited from the test process.
    const std::vector<Case> cases = {
        // Upper-cased, A and a are equal and keep their input order.
        {{{"b", "1"}, {"A", "2"}, {"a", "3"}}, "A=2\na=3\nb=1\n"},
        {{{"PATH_X", "1"}, {"PATH", "2"}, {"_", "3"}, {"Z", "4"}}, "PATH=2\nPATH_X=1\nZ=4\n_=3\n"},
        {{}, ""},
    };
    for (const auto& c : cases) {
        auto started =
            spawn_managed_process("/usr/bin/env", {}, temp_.path(), c.given, input_.fd());
        ASSERT_TRUE(started) << started.error().message;
        EXPECT_EQ(drain_to_end(started->out), c.printed);
        EXPECT_EQ(wait_for_exit(*started), 0);
    }
}

TEST_F(ManagedProcessTest, wait_reports_the_exit_while_the_group_still_has_a_grandchild) {
    // The shell exits with 3 while its background sleep lives on, so the end of the program and
    // the end of the group are two separate events.
    auto started = start_script("sleep 300 & echo $! > \"$1/pids\"\nexit 3\n");
    ASSERT_TRUE(started) << started.error().message;
    const int status = wait_for_exit(*started);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
    // Remembered: the same answer without asking again.
    EXPECT_EQ(wait_managed_process(*started).value(), std::optional<int>(status));

    auto empty = query_managed_job(*started->job);
    ASSERT_TRUE(empty) << empty.error().message;
    // False means that the group still has a member, here the sleep; the program's own exit does
    // not end it.
    EXPECT_FALSE(*empty);
    const auto pids = recorded_pids(temp_ / "pids");
    ASSERT_EQ(pids.size(), 1u);
    EXPECT_FALSE(process_ended(pids[0]));

    started->job->terminate();
    // The flag is set by the time terminate returns, whereas the group empties some time later and
    // is polled for.
    EXPECT_TRUE(started->job->terminated.load());
    EXPECT_TRUE(eventually([&] { return query_managed_job(*started->job).value_or(false); }));
    // Checked once, without polling: when the query reports an empty group, its processes must
    // really have ended.
    EXPECT_TRUE(process_ended(pids[0]));
}

TEST_F(ManagedProcessTest,
       terminate_ends_the_whole_tree_including_a_process_that_left_its_session) {
    auto started = start_script(kTreeScript);
    ASSERT_TRUE(started) << started.error().message;
    // The three lines come from the setsid process, the background sleep and the shell itself.
    // Waiting for them makes sure the whole tree is up, and exec keeps the recorded pid valid once
    // the shell turns into sleep.
    ASSERT_TRUE(eventually([&] { return count_lines_at_least(temp_ / "pids", 3); }));
    const auto pids = recorded_pids(temp_ / "pids");
    for (pid_t pid : pids) EXPECT_FALSE(process_ended(pid)) << pid;
    EXPECT_FALSE(query_managed_job(*started->job).value());

    started->job->terminate();
    // The pipes end only when every process holding them has gone.
    EXPECT_EQ(drain_to_end(started->out), "started\n");
    drain_to_end(started->err);
    const int status = wait_for_exit(*started);
    // The status belongs to the script's shell. It was blocked in wait, so the kill is what ended
    // it, not a normal exit.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_TRUE(eventually([&] { return query_managed_job(*started->job).value_or(false); }));
    for (pid_t pid : pids) EXPECT_TRUE(process_ended(pid)) << pid;
}

TEST_F(ManagedProcessTest, dropping_the_last_job_reference_ends_the_tree) {
    auto started = start_script(kTreeScript);
    ASSERT_TRUE(started) << started.error().message;
    ASSERT_TRUE(eventually([&] { return count_lines_at_least(temp_ / "pids", 3); }));
    const auto pids = recorded_pids(temp_ / "pids");

    // Another holder keeps the group alive after the process record is gone.
    std::shared_ptr<ManagedJob> slot = started->job;
    // Read now, because the job can no longer be asked once the last reference is gone.
    const pid_t supervisor = slot->supervisor_id();
    { ManagedProcess dropped = std::move(*started); }
    for (pid_t pid : pids) EXPECT_FALSE(process_ended(pid)) << pid;

    slot.reset();
    // No polling is used, so releasing the last reference has to block until the tree has ended.
    for (pid_t pid : pids) EXPECT_TRUE(process_ended(pid)) << pid;
    // The supervisor was reaped as well: no zombie of ours is left.
    EXPECT_TRUE(process_ended(supervisor));
    // A zombie keeps its /proc entry until it is reaped, so the missing entry proves more than the
    // process having stopped.
    EXPECT_FALSE(fs::exists("/proc/" + std::to_string(supervisor)));
}

TEST_F(ManagedProcessTest, the_tree_ends_when_the_application_that_started_it_is_killed) {
    // The application: a copy of this process that starts the tree, records its supervisor and
    // then holds the job until it is killed, as a window killed mid-command would.
    const pid_t application = ::fork();
    if (application == 0) {
        auto started = start_script(kTreeScript);
        // The forked child leaves with _exit and otherwise never gets past the loop below.
        // Returning would run the rest of the test and the fixture's cleanup a second time,
        // deleting the folder the parent is using.
        if (!started) ::_exit(1);
        write_file(temp_ / "supervisor", std::to_string(started->job->supervisor_id()) + "\n");
        for (;;) ::pause();
    }
    ASSERT_GT(application, 0);
    ASSERT_TRUE(eventually([&] {
        return count_lines_at_least(temp_ / "pids", 3) && fs::exists(temp_ / "supervisor");
    }));
    std::vector<pid_t> ids = recorded_pids(temp_ / "pids");
    // The supervisor is added to the three recorded processes, which makes the four expected
    // below.
    ids.push_back(recorded_pids(temp_ / "supervisor").at(0));
    const auto tree = testing::running_processes(ids);
    ASSERT_EQ(tree.size(), 4u);

    ::kill(application, SIGKILL);
    ::waitpid(application, nullptr, 0);
    // SIGKILL gives the application no chance to run a destructor, so the tree has to end without
    // any help from the job object.
    EXPECT_TRUE(testing::all_end_eventually(tree));
}

TEST_F(ManagedProcessTest, a_supervisor_asked_to_stop_ends_the_tree_before_it_leaves) {
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        // The script appends to this file. Lines left from the previous signal would satisfy the
        // count at once and supply pids of processes that are already gone.
        fs::remove(temp_ / "pids");
        auto started = start_script(kTreeScript);
        ASSERT_TRUE(started) << started.error().message;
        ASSERT_TRUE(eventually([&] { return count_lines_at_least(temp_ / "pids", 3); }));
        const auto tree = testing::running_processes(recorded_pids(temp_ / "pids"));
        // Only the three script processes are tracked; the supervisor is the one being signalled.
        ASSERT_EQ(tree.size(), 3u);

        ::kill(started->job->supervisor_id(), signal);
        EXPECT_TRUE(testing::all_end_eventually(tree)) << strsignal(signal);
        EXPECT_TRUE(eventually([&] { return query_managed_job(*started->job).value_or(false); }))
            << strsignal(signal);
    }
}

// A session's end (a logout, a service manager's stop) sends SIGTERM to the supervisor and the
// program alike. The supervisor is held stopped until the program has ended, so its report comes
// after the program's end however the two are scheduled; the stop must still be known by the
// time the end is. A program that ends by itself reports no stop.
TEST_F(ManagedProcessTest, a_stop_from_outside_is_reported_before_the_programs_end) {
    struct Case {
        const char* name;
        const char* script;
        bool session_ends;
        int expected_stop;
        int expected_status;  // a signal number when negative, else an exit code
    };
    // The pid is written to pid.part and then renamed, so once the file "pid" exists its content
    // is complete. The second script sets its trap before that point, so SIGTERM cannot arrive too
    // early; ignoring it, the program must end by SIGKILL instead.
    const std::vector<Case> cases = {
        {"dies of the signal", "echo $$ > \"$1/pid.part\"\nmv \"$1/pid.part\" \"$1/pid\"\nexec sleep 300\n", true, SIGTERM, -SIGTERM},
        {"ignores the signal", "trap '' TERM\necho $$ > \"$1/pid.part\"\nmv \"$1/pid.part\" \"$1/pid\"\nwhile :; do sleep 1; done\n", true,
         SIGTERM, -SIGKILL},
        {"fails by itself", "echo $$ > \"$1/pid.part\"\nmv \"$1/pid.part\" \"$1/pid\"\nexit 3\n", false, 0, 3},
    };
    for (const Case& c : cases) {
        // A file left by the previous case would end the wait below too soon and give the wrong
        // pid.
        fs::remove(temp_ / "pid");
        auto started = start_script(c.script);
        ASSERT_TRUE(started) << started.error().message;
        ASSERT_TRUE(eventually([&] { return fs::exists(temp_ / "pid"); })) << c.name;
        const pid_t supervisor = started->job->supervisor_id();
        const pid_t program = recorded_pids(temp_ / "pid").at(0);
        if (c.session_ends) {
            ::kill(supervisor, SIGSTOP);
            ::kill(supervisor, SIGTERM);
            ::kill(program, SIGTERM);
            // The program that ignores SIGTERM cannot end while the supervisor is stopped, so
            // waiting for it here would just run out the time limit.
            if (c.expected_status == -SIGTERM) {
                EXPECT_TRUE(eventually([&] { return process_ended(program); })) << c.name;
            }
            ::kill(supervisor, SIGCONT);
        }
        const int status = wait_for_exit(*started);
        // Read straight after the wait, with no polling, because the stop has to be known by the
        // time the status is.
        EXPECT_EQ(started->stop_signal, c.expected_stop) << c.name;
        if (c.expected_status < 0) {
            // The sign is turned back for the comparison: an expected -SIGKILL requires WTERMSIG
            // to be SIGKILL.
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == -c.expected_status) << c.name << ": " << status;
        } else {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.expected_status) << c.name << ": " << status;
        }
        EXPECT_TRUE(eventually([&] { return query_managed_job(*started->job).value_or(false); })) << c.name;
    }
}

TEST_F(ManagedProcessTest, drain_keeps_at_most_the_cap_and_reports_what_it_dropped) {
    struct Case {
        std::size_t cap;
        std::size_t kept;
    };
    // With 5000 bytes of output, a cap of 1000 keeps 1000 and reports a drop, and a cap of 0 keeps
    // nothing. A cap of exactly 5000 loses nothing, so it must not report a drop.
    for (const Case& c : {Case{1000, 1000}, Case{0, 0}, Case{5000, 5000}, Case{1 << 20, 5000}}) {
        // The output is small enough to fit in the pipe, so the program can finish before anyone
        // reads.
        auto started = start_script("head -c 5000 /dev/zero\n");
        ASSERT_TRUE(started) << started.error().message;
        // Once the program has ended, all 5,000 bytes wait in the pipe.
        wait_for_exit(*started);
        std::string buffer;
        auto dropped = drain_managed_output(started->out, buffer, c.cap);
        ASSERT_TRUE(dropped) << dropped.error().message;
        EXPECT_EQ(buffer.size(), c.kept) << c.cap;
        EXPECT_EQ(*dropped, c.kept < 5000) << c.cap;
        // Every writer has gone, so the same call went on to the end of output.
        EXPECT_TRUE(started->out.ended);
        // Later calls return at once without reading.
        EXPECT_FALSE(drain_managed_output(started->out, buffer, c.cap).value());
        EXPECT_EQ(buffer.size(), c.kept);
    }
}

TEST_F(ManagedProcessTest, one_drain_reads_no_more_than_65536_bytes) {
    // 200000 bytes do not fit in the pipe, so head blocks until it is drained and keeps refilling
    // it.
    auto started = start_script("head -c 200000 /dev/zero\n");
    ASSERT_TRUE(started) << started.error().message;
    // Wait until the pipe is full, so more than one call's worth is always waiting.
    ASSERT_TRUE(eventually([&] {
        int available = 0;
        return ::ioctl(started->out.fd(), FIONREAD, &available) == 0 && available >= 65536;
    }));
    std::string buffer;
    ASSERT_TRUE(drain_managed_output(started->out, buffer, 1 << 20));
    // The cap of 1 << 20 exceeds the whole output, so what stops the read here is the limit per
    // call.
    EXPECT_EQ(buffer.size(), 65536u);
    while (!started->out.ended) {
        // Measures the growth per call. At 65536 bytes or fewer each, 200000 bytes need at least
        // four calls.
        const std::size_t before = buffer.size();
        ASSERT_TRUE(drain_managed_output(started->out, buffer, 1 << 20));
        EXPECT_LE(buffer.size() - before, 65536u);
        // A call that finds nothing waiting adds nothing; the short pause lets head write more
        // instead of spinning.
        if (buffer.size() == before) ::usleep(1000);
    }
    // Comparing the whole string shows that no bytes are lost or added where one call ends and the
    // next begins.
    EXPECT_EQ(buffer, std::string(200000, '\0'));
}

}  // namespace
}  // namespace vantorel
