/*
 * Runs real shell scripts in place of the coding agent and checks how a run ends: with output, a
 * failure sentence, a timeout or a cancellation. The Agent fixture writes the script and a home
 * folder, and its run() starts the script there with limits small enough to reach quickly. Scripts
 * report back through files in that home, which the tests read once a run is over or wait for
 * before they cancel it. The remaining tests call the helpers around a run directly: the Copilot
 * configuration, the error excerpt and the arguments chosen per agent.
 */
#include "app_icon/agent_run.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_programs.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_program;

// The byte limits are whole KiB because the messages print them that way: 4096 gives "4 KiB" and
// 2048 gives "2 KiB". The time limit is long enough for ordinary scripts, and cases about timeouts
// lower it themselves. Short polling and termination delays keep the tests fast.
ManagedAgentLimits quick_limits() {
    ManagedAgentLimits limits;
    limits.output_limit = 4096;
    limits.error_limit = 2048;
    limits.time_limit = 20s;
    limits.poll = 10ms;
    limits.second_termination = 300ms;
    limits.cleanup_deadline = 200ms;
    return limits;
}

// Folds a result into one string so that a single comparison checks the kind of ending, the status
// and the sentence, and a mismatch prints in full.
std::string outcome(const AppIconJobResult<std::string>& result) {
    if (result) return "output:" + *result;
    return result.error().status + ":" + result.error().message;
}

struct Agent {
    // Must stay the first member: members are initialised in the order of declaration, and the two
    // paths below are built from it.
    TempDir dir;
    fs::path program = dir / "agent";
    fs::path home = dir / "home";
    AppIconJob job;
    Agent(const std::string& body) {
        write_program(program, body);
        fs::create_directory(home);
    }
    // Scripts run with `home` as their working directory, so the relative file names they write
    // end up there. The script receives `--print` as an argument and is free to ignore it.
    AppIconJobResult<std::string> run(const std::string& input = "", const ManagedAgentLimits& limits = quick_limits(),
                                      std::string_view agent = "claude") {
        return run_managed_coding_agent(program, {"--print"}, home, agent, input, job, limits);
    }
};

TEST(ManagedAgentRun, EachEndingGivesItsSentence) {
    struct Case {
        const char* name;
        std::string body;
        std::string expected;
        // Cases that name no limits get the quick ones; the two timeout cases pass their own.
        ManagedAgentLimits limits = quick_limits();
    };
    ManagedAgentLimits short_time = quick_limits();
    // A whole number of seconds is printed in seconds, with the plural even for 1, while the 300
    // ms below is printed in milliseconds.
    short_time.time_limit = 1s;
    ManagedAgentLimits tiny_time = quick_limits();
    tiny_time.time_limit = 300ms;
    // Error text is cleaned before it is quoted: escape sequences vanish and runs of white space
    // become one space, so the coloured line turns into `error: bad thing`. If nothing is left,
    // the sentence ends after the exit code. The sizes sit just above the limits, 5000 over 4096
    // and 3000 over 2048. In the descendant case the shell exits 0 at once, but its background
    // sleep inherited standard output, so the pipe never reaches its end and the time limit
    // decides.
    const std::vector<Case> cases = {
        {"standard output and input", "/bin/cat\nprintf ' done'\n", "output:the prompt done"},
        {"exit 2 with a coloured error line",
         "printf 'partial'\nprintf '\\033[1;31merror:\\033[0m  bad\\tthing\\n' >&2\nexit 2\n",
         "failed:The managed coding agent exited unsuccessfully (2): error: bad thing"},
        {"exit 3 with only escapes and white space", "printf '\\033[0m \\n\\t\\033c' >&2\nexit 3\n",
         "failed:The managed coding agent exited unsuccessfully (3)"},
        {"too much output", "head -c 5000 /dev/zero\n", "failed:Managed agent output exceeded the 4 KiB limit"},
        {"too much error output", "head -c 3000 /dev/zero >&2\n",
         "failed:Managed agent error output exceeded the 2 KiB limit"},
        {"a descendant holds the pipe after exit 0", "/bin/sleep 30 &\nprintf 'art'\nexit 0\n",
         "failed:Managed app icon generation timed out after 1 seconds while the managed agent or a descendant "
         "still held inherited output pipes open",
         short_time},
        {"still running at the limit", "exec /bin/sleep 30\n",
         "failed:Managed app icon generation timed out after 300 milliseconds while the managed agent or a "
         "descendant still held inherited output pipes open",
         tiny_time},
    };
    for (const Case& c : cases) {
        Agent agent(c.body);
        // The prompt goes to all scripts, though only the first reads it. Input that a script
        // leaves unread must not change how the run is reported.
        EXPECT_EQ(outcome(agent.run("the prompt", c.limits)), c.expected) << c.name;
        // Whatever the ending, the job must no longer refer to the finished run.
        EXPECT_FALSE(agent.job.slot.job) << c.name;
    }
}

TEST(ManagedAgentRun, RefusedBeforeStarting) {
    Agent agent("touch started\n");
    // One byte over the limit, the smallest prompt that is refused.
    std::string long_prompt(managed_agent_input_limit + 1, 'x');
    EXPECT_EQ(outcome(agent.run(long_prompt)), "failed:The managed agent prompt exceeds the bounded input limit");
    agent.job.cancelled = true;
    EXPECT_EQ(outcome(agent.run("x")), "cancelled:App icon generation was cancelled");
    // The script would have created this file as its first action, so its absence covers both
    // refusals above.
    EXPECT_FALSE(fs::exists(agent.home / "started"));
}

TEST(ManagedAgentRun, CancellingEndsTheWholeTree) {
    // Two background sleeps: one stays in the script's session, the other gets its own through
    // setsid. Ending the agent's process group alone would leave the second one running.
    Agent agent(
        "/bin/sleep 60 &\necho $! > pids\n/usr/bin/setsid /bin/sleep 60 &\necho $! >> pids\n"
        "mv pids pids.done\nexec /bin/sleep 60\n");
    std::thread cancel([&] {
        ASSERT_TRUE(testing::wait_for_record(agent.home / "pids.done"));
        // The flag goes up before the processes are ended, so the job is already marked as
        // cancelled when they die.
        agent.job.cancelled = true;
        cancel_app_icon_job_handle(agent.job);
    });
    EXPECT_EQ(outcome(agent.run()), "cancelled:App icon generation was cancelled");
    cancel.join();
    const std::vector<pid_t> pids = testing::recorded_pids(agent.home / "pids.done");
    ASSERT_EQ(pids.size(), 2u);
    for (pid_t pid : pids) EXPECT_TRUE(testing::process_ended(pid)) << pid;
}

// A logout or a service manager's stop sends SIGTERM to every process of the session, the
// group's supervisor and the agent included: the job is cancelled, not failed.
TEST(ManagedAgentRun, TheSessionsEndCancelsTheJob) {
    // With the trap the script ignores SIGTERM and keeps looping, so the run cannot count on the
    // agent dying from the signal. Without it the shell is killed. Both must be reported as a
    // cancellation.
    for (const char* trap : {"", "trap '' TERM\n"}) {
        Agent agent(std::string(trap) + "printf '%s\\n%s\\n' $$ $PPID > pid.part\nmv pid.part pid\nwhile :; do /bin/sleep 1; done\n");
        std::thread session_end([&] {
            ASSERT_TRUE(testing::wait_for_record(agent.home / "pid"));
            // The agent's parent is its supervisor; the signals go out parents first, as a
            // service manager sends them.
            const std::vector<pid_t> pids = testing::recorded_pids(agent.home / "pid");
            ASSERT_EQ(pids.size(), 2u);
            ::kill(pids[1], SIGTERM);
            ::kill(pids[0], SIGTERM);
        });
        EXPECT_EQ(outcome(agent.run()), "cancelled:App icon generation was cancelled") << trap;
        session_end.join();
    }
}

TEST(ManagedAgentRun, AgentSeesOnlyItsOwnDescriptorsAndAScrubbedEnvironment) {
    ScopedEnv git("GIT_DIR", "/elsewhere");
    // The lower-case name checks that variables are filtered without regard to case.
    ScopedEnv lower("git_work_tree", "/elsewhere");
    ScopedEnv askpass("SSH_ASKPASS", "/bin/true");
    ScopedEnv home("COPILOT_HOME", "/somewhere");
    ScopedEnv instructions("COPILOT_CUSTOM_INSTRUCTIONS_DIRS", "/somewhere");
    ScopedEnv kept("VANTOREL_TEST_KEPT", "yes");
    // Our own descriptors that must not reach the agent: a plain file and a pipe.
    TempDir scratch;
    // Neither this file nor the pipe is opened with close-on-exec, so a plain fork and exec would
    // pass them on. The runner has to close them itself.
    const int file = ::open((scratch / "ours").c_str(), O_CREAT | O_RDWR, 0600);
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);

    for (std::string_view agent_id : {"claude", "copilot"}) {
        // exec makes ls take the shell's place, so the listing shows the descriptors the agent was
        // given. The environment goes to a file to keep it out of that output.
        Agent agent("/usr/bin/env > env.txt\nexec /bin/ls -l /proc/self/fd\n");
        auto result = agent.run("", quick_limits(), agent_id);
        ASSERT_TRUE(result) << outcome(result);
        std::set<std::string> numbers;
        std::istringstream lines(*result);
        for (std::string line; std::getline(lines, line);) {
            // A line such as `... 10:00 3 -> /proc/12/fd` is cut at the arrow: the last word
            // before it is the descriptor, 3, and the text four characters on is the target. The
            // heading line of ls has no arrow and is skipped.
            const auto arrow = line.find(" -> ");
            if (arrow == std::string::npos) continue;
            const std::string before = line.substr(0, arrow);
            const std::string number = before.substr(before.rfind(' ') + 1);
            const std::string target = line.substr(arrow + 4);
            numbers.insert(number);
            // ls's own listing of the folder is the only descriptor above 2.
            if (number != "0" && number != "1" && number != "2") {
                EXPECT_TRUE(target.starts_with("/proc/")) << agent_id << ": " << line;
            }
        }
        EXPECT_TRUE(numbers.contains("0") && numbers.contains("1") && numbers.contains("2")) << *result;
        // Three standard streams plus the one ls opens for its own listing.
        EXPECT_LE(numbers.size(), 4u) << *result;

        const std::string env = read_file(agent.home / "env.txt");
        EXPECT_EQ(env.find("GIT_DIR="), std::string::npos) << agent_id;
        EXPECT_EQ(env.find("git_work_tree="), std::string::npos) << agent_id;
        EXPECT_EQ(env.find("SSH_ASKPASS="), std::string::npos) << agent_id;
        EXPECT_NE(env.find("VANTOREL_TEST_KEPT=yes\n"), std::string::npos) << agent_id;
        // Compares two truth values: the variable must be missing for copilot and present for
        // claude.
        EXPECT_EQ(env.find("COPILOT_CUSTOM_INSTRUCTIONS_DIRS=/somewhere") == std::string::npos, agent_id == "copilot");
        if (agent_id == "copilot") {
            const std::string expected = "COPILOT_HOME=" + agent.home.string() + "\n";
            EXPECT_NE(env.find(expected), std::string::npos) << env;
            // The first and last match being the same means that the inherited value was replaced
            // and not listed a second time.
            EXPECT_EQ(env.find("COPILOT_HOME="), env.rfind("COPILOT_HOME=")) << env;
        } else {
            EXPECT_NE(env.find("COPILOT_HOME=/somewhere\n"), std::string::npos) << env;
        }
    }
    ::close(file);
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
}

TEST(ManagedAgentRun, IsolatedCopilotConfiguration) {
    TempDir dir;
    // For claude the call succeeds without writing anything.
    ASSERT_TRUE(write_isolated_copilot_config("claude", dir.path()));
    EXPECT_TRUE(fs::is_empty(dir.path()));
    ASSERT_TRUE(write_isolated_copilot_config("copilot", dir.path()));
    EXPECT_EQ(read_file(dir / "config.json"), std::string(isolated_copilot_config));
    // Pins the length, so an accidental edit of the constant does not pass unnoticed through the
    // comparison above, which uses the same constant.
    EXPECT_EQ(isolated_copilot_config.size(), 89u);
    // The file is created only if it does not exist yet; an existing one is reported, not
    // overwritten.
    auto again = write_isolated_copilot_config("copilot", dir.path());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "Could not create the isolated Copilot configuration at " +
                                         (dir / "config.json").string() + ": File exists (os error 17)");
    fs::create_directory(dir / "real");
    // The link leads to a real folder, yet it is refused, because following it would put the
    // configuration somewhere else.
    fs::create_directory_symlink(dir / "real", dir / "link");
    auto linked = write_isolated_copilot_config("copilot", dir / "link");
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error().message, "The private Copilot home is not a real directory");
}

TEST(ManagedAgentRun, ErrorTailAndDurations) {
    EXPECT_EQ(duration_text(900s), "900 seconds");
    EXPECT_EQ(duration_text(5s), "5 seconds");
    EXPECT_EQ(duration_text(250ms), "250 milliseconds");
    EXPECT_EQ(append_agent_output_excerpt("M", ""), "M");
    EXPECT_EQ(append_agent_output_excerpt("M", "\x1b[2K\r  \n"), "M");
    // Traced: the colour sequence between a and b becomes a space, ESC followed by `c` is a
    // complete escape and takes the letter with it, and the bytes C2 85 are one control character
    // that also becomes a space. The literals are split because `c` and `e` would otherwise be
    // read as more hex digits.
    EXPECT_EQ(append_agent_output_excerpt("M", "a\x1b[31mb\x1b" "c d\xC2\x85" "e"), "M: a b d e");
    // A long tail keeps its last bytes behind an ellipsis; the cut character at the window's
    // start becomes U+FFFD.
    std::string long_error = std::string(3000, 'x') + "\xC3\xA9" + std::string(2047, 'y');
    const std::string tail = append_agent_output_excerpt("M", long_error);
    ASSERT_TRUE(tail.starts_with("M: \xE2\x80\xA6 \xEF\xBF\xBD")) << tail.substr(0, 20);
    // Takes off the three bytes of `M: `. The ellipsis and the replacement character count towards
    // the bound.
    EXPECT_LE(tail.size() - 3, 2048u);
    EXPECT_TRUE(tail.ends_with("yyyy"));
    // claude receives the prompt on standard input, while copilot receives it as its last argument
    // and gets empty input.
    const ManagedAgentInvocation claude = managed_agent_invocation("claude", "P");
    EXPECT_EQ(claude.arguments.size(), 17u);
    EXPECT_EQ(claude.input, "P");
    const ManagedAgentInvocation copilot = managed_agent_invocation("copilot", "P");
    ASSERT_EQ(copilot.arguments.size(), 18u);
    EXPECT_EQ(copilot.arguments.back(), "P");
    EXPECT_EQ(copilot.input, "");
}

}  // namespace
}  // namespace vantorel
