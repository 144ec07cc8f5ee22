// Project commands: the registry, program resolution without a shell, and runs of real process
// trees that end with the run however it ends.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <future>
#include <thread>

#include "app/state.hpp"
#include "support/fake_programs.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"
#include "tools/command_programs.hpp"
#include "tools/project_commands.hpp"

namespace vantorel {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;
using testing::write_program;

// The canonical spelling, lower-case with hyphens and no braces, which every accepted spelling of
// this UUID must turn into.
const std::string kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// Gives each number its own well-formed ID: 15 becomes 00000000-0000-4000-8000-000000000015. The
// buffer of 37 holds the 36 characters and the closing NUL, and %012d fills the last group with
// zeros to its 12 digits.
std::string id_number(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return text;
}

TEST(ProjectCommandRegistry, OneCanonicalIdPerUuidAndALimitOfSixteen) {
    auto registry = std::make_shared<ProjectCommandRegistry>();
    auto braced = register_project_command_job(registry, "{67E55044-10B1-426F-9247-BB680E5FE0C8}");
    ASSERT_TRUE(braced) << braced.error().message;
    EXPECT_EQ(braced->id(), kId);
    // The spelling without hyphens names the UUID that the braced registration still holds, so
    // comparing the given text alone would let this duplicate in.
    auto again = register_project_command_job(registry, "67E5504410B1426F9247BB680E5FE0C8");
    EXPECT_EQ(again.error().message, "A project command job with this ID is already active");
    // The last two are near misses: a valid ID with a line feed after it, and a URN whose final
    // group has 11 digits instead of 12. Registering and cancelling must refuse them with the same
    // sentence.
    for (const char* bad : {"", "not-a-uuid", "67e55044-10b1-426f-9247-bb680e5fe0c8\n",
                            "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c"}) {
        EXPECT_EQ(register_project_command_job(registry, bad).error().message,
                  "Project command job IDs must be valid UUIDs");
        EXPECT_EQ(cancel_project_command_job(*registry, bad).error().message,
                  "Project command job IDs must be valid UUIDs");
    }
    // Each 'a' is a hexadecimal digit, so the refusal comes from the shape of the text and not
    // from a foreign character.
    EXPECT_EQ(register_project_command_job(registry, std::string(65, 'a')).error().message,
              "Project command job IDs must be valid UUIDs");

    // The braced registration is still alive and counts as one, so these 15 fill the registry to
    // 16. The vector must keep them, because a registration occupies its place only while it
    // exists.
    std::vector<ProjectCommandRegistration> held;
    for (int i = 0; i < 15; ++i) held.push_back(*register_project_command_job(registry, id_number(i)));
    EXPECT_EQ(register_project_command_job(registry, id_number(99)).error().message,
              "Vantorel can run at most 16 project commands at once");
    EXPECT_EQ(registry->running_count(), 16u);
    // Destroying one registration frees its place, with no separate call to give it back. The next
    // one can then register under the ID that was refused a moment ago.
    held.pop_back();
    EXPECT_TRUE(register_project_command_job(registry, id_number(99)));
}

TEST(ProjectCommandRegistry, RemembersCancellationsForHalfAnHour) {
    auto registry = std::make_shared<ProjectCommandRegistry>();
    // The calls take the time as an argument, so the test moves half an hour ahead by adding
    // seconds instead of waiting.
    const auto start = CommandClock::now();
    auto cancelled = cancel_project_command_job(*registry, kId, start);
    ASSERT_TRUE(cancelled);
    // False says that no job with this ID was running. The call still succeeds and leaves a record
    // that stops a later start under the same ID.
    EXPECT_FALSE(*cancelled);
    // The limit is inclusive: at exactly 1800 seconds the cancellation still counts, and one
    // second later it is forgotten.
    EXPECT_EQ(register_project_command_job(registry, kId, start + 1800s).error().message,
              "The project command was cancelled before it started");
    EXPECT_TRUE(register_project_command_job(registry, kId, start + 1801s));

    // The 4097th remembered cancellation drops the earliest.
    auto crowded = std::make_shared<ProjectCommandRegistry>();
    // Steps of one millisecond give each record its own age and make ID 0 the earliest. The whole
    // set spans about four seconds, far less than half an hour, so what is dropped below goes
    // because of the count and not because of its age.
    for (int i = 0; i < 4096; ++i) {
        ASSERT_TRUE(cancel_project_command_job(*crowded, id_number(i), start + std::chrono::milliseconds(i)));
    }
    ASSERT_TRUE(cancel_project_command_job(*crowded, id_number(5000), start + 10s));
    // ID 0 made room for ID 5000 and may start again, while ID 1, the next in age, is still
    // remembered as cancelled. Exactly one record was dropped.
    EXPECT_TRUE(register_project_command_job(crowded, id_number(0), start + 10s));
    EXPECT_FALSE(register_project_command_job(crowded, id_number(1), start + 10s));
}

TEST(ProjectCommandRegistry, ShutDownCancelsRunningJobsAndRegistersNothing) {
    auto registry = std::make_shared<ProjectCommandRegistry>();
    auto running = register_project_command_job(registry, kId);
    ASSERT_TRUE(running);
    cancel_all_project_command_jobs(*registry);
    // Shutting down only asks the job to stop by setting its flag. The registration stays in place
    // until its owner lets it go.
    EXPECT_TRUE(running->job()->cancel_requested.load());
    EXPECT_EQ(register_project_command_job(registry, id_number(1)).error().message,
              "The project command was cancelled because Vantorel is shutting down");
    // True, because the job is still registered although it has already been asked to stop; a
    // second cancellation is no error.
    EXPECT_EQ(cancel_project_command_job(*registry, kId), true);
    // Not remembered while shutting down: nothing stands in the way once the run has gone.
    EXPECT_EQ(cancel_project_command_job(*registry, id_number(2)), false);
}

// Sets up two program folders and a project folder. Tests fill bin() and later() to decide which
// program a word finds first, and project() to try words that are paths. Runs built on this
// fixture find their programs through the same PATH.
class ProjectPrograms : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(bin());
        std::filesystem::create_directories(later());
        std::filesystem::create_directories(project());
        // The order matters: bin() comes before later(), so a file in bin() hides one of the same
        // name in later(). The last entry is deliberately not an absolute path.
        path_env.emplace("PATH", bin().string() + ":" + later().string() + ":relative");
    }
    std::filesystem::path bin() const { return temp / "bin"; }
    std::filesystem::path later() const { return temp / "later"; }
    std::filesystem::path project() const { return temp / "project"; }
    // Hands over the two folders in PATH order, so resolution is tested without depending on what
    // the machine has installed on its own PATH.
    Result<ResolvedProgram> resolve(const std::string& word) {
        return resolve_project_command_program(word, project(), {bin(), later()});
    }
    // A copy of a real system program gives a true ELF file without a compiler. The permissions
    // are set outright, so the owner can execute the copy whatever mode the source had.
    static void copy_elf(const std::filesystem::path& to) {
        std::filesystem::copy_file("/usr/bin/true", to);
        std::filesystem::permissions(to, std::filesystem::perms::owner_all);
    }

    TempDir temp;
    // Optional because its value needs the paths under temp, which SetUp works out. It is declared
    // after temp and so is destroyed before it: PATH stops naming the folders before they are
    // removed.
    std::optional<ScopedEnv> path_env;
};

TEST_F(ProjectPrograms, RefusesShellsScriptsAndWordsThatLeaveTheFolder) {
    copy_elf(later() / "tool");
    write_program(bin() / "tool", "exit 0\n");  // a shell script first on PATH hides the ELF
    // This file has no #! line at all. Being executable plain text is enough for it to count as a
    // shell script.
    write_file(bin() / "plain", "echo hi\n");
    std::filesystem::permissions(bin() / "plain", std::filesystem::perms::owner_all);
    write_file(project() / "plain", "echo hi\n");
    std::filesystem::permissions(project() / "plain", std::filesystem::perms::owner_all);
    // The second call replaces the text with an env line that carries an option. Such a line is
    // refused even though the program it names, true, is no shell.
    write_program(bin() / "optioned", "");
    write_file(bin() / "optioned", "#!/usr/bin/env -S true\n");
    write_file(bin() / "viaenvsh", "#!/usr/bin/env sh\n");
    std::filesystem::permissions(bin() / "viaenvsh", std::filesystem::perms::owner_all);
    copy_elf(temp / "outside");
    // The link itself lies inside the project and its target is a real ELF file, so only following
    // the link shows that the program is outside.
    std::filesystem::create_symlink(temp / "outside", project() / "link");

    const std::string shells =
        "Project commands cannot launch shell interpreters or shell scripts; use a direct "
        "executable with literal arguments";
    const std::string outside = "Project command executable paths must stay inside the project folder";
    auto script = [](const std::string& word) {
        return "Project command \"" + word +
               "\" resolves to a shell script; use a direct executable with literal arguments";
    };
    // The answers also show the order of the checks. "/bin/bash" gets the shell sentence although
    // it is an absolute path too, and "tools\ZSH" gets it although no such file exists, so the
    // shell name is judged first, ignoring case and taking a backslash as a separator. "a/../b" is
    // refused although it would end up inside the folder: any ".." part is enough. "plain" and
    // "./plain" have the same text, yet a bare word is looked up on PATH and a path in the
    // project, and each has its own sentence.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"sh", shells},
        {"/bin/bash", shells},
        {"tools\\ZSH", shells},
        {"run.CMD", shells},
        {"x.ps1", shells},
        {"../x", outside},
        {"x:y", outside},
        {"/usr/bin/true", outside},
        {"a/../b", outside},
        {"tool", script("tool")},
        {"plain", script("plain")},
        {"optioned", script("optioned")},
        {"viaenvsh", script("viaenvsh")},
        {"missing", "Project command executable \"missing\" was not found on PATH"},
        {"./plain", "Relative Windows project commands must resolve to a direct .exe or .com executable"},
        {"./absent", "Project command executable \"./absent\" was not found inside the project folder"},
        {"./link", outside},
    };
    for (const auto& [word, message] : cases) {
        auto resolved = resolve(word);
        ASSERT_FALSE(resolved) << word;
        EXPECT_EQ(resolved.error().message, message) << word;
    }
}

TEST_F(ProjectPrograms, FindsElfFilesAndRunsAcceptedScriptsThroughTheirInterpreter) {
    copy_elf(later() / "direct");
    std::filesystem::create_directories(project() / "tools");
    copy_elf(project() / "tools" / "build");
    // Here env names a program that exists only in later(), so the interpreter has to be searched
    // for in the same folders as a bare command word.
    write_file(bin() / "through-env", "#!/usr/bin/env direct\nbody\n");
    // The extra spaces before and after the argument test the trimming, and the space inside it
    // tests that the rest of the line stays one argument, as Linux treats a #! line.
    write_file(bin() / "with-argument", "#!/usr/bin/true  --flag value \nbody\n");
    for (const char* name : {"through-env", "with-argument"}) {
        std::filesystem::permissions(bin() / name, std::filesystem::perms::owner_all);
    }
    // The system path may itself be a link, so the expected interpreter is resolved first to
    // compare equal with a resolved result.
    const auto canonical_true = std::filesystem::canonical("/usr/bin/true");

    auto direct = resolve("direct");
    ASSERT_TRUE(direct) << direct.error().message;
    EXPECT_EQ(direct->executable, later() / "direct");
    EXPECT_TRUE(direct->leading.empty());
    // Single-dot parts are allowed, unlike "..", and they are gone from the canonical path that
    // comes back.
    auto relative = resolve("./tools/./build");
    ASSERT_TRUE(relative) << relative.error().message;
    EXPECT_EQ(relative->executable, std::filesystem::canonical(project() / "tools" / "build"));
    auto env = resolve("through-env");
    ASSERT_TRUE(env) << env.error().message;
    EXPECT_EQ(env->executable, later() / "direct");
    // env drops out: its program becomes the executable, and the script's path becomes the first
    // argument, which is how the interpreter learns what to run.
    EXPECT_EQ(env->leading, std::vector<std::string>{(bin() / "through-env").string()});
    auto argument = resolve("with-argument");
    ASSERT_TRUE(argument) << argument.error().message;
    EXPECT_EQ(argument->executable, canonical_true);
    // The order is that of a #! start: the interpreter's own argument first, then the script. The
    // command's literal arguments are not part of this list.
    EXPECT_EQ(argument->leading,
              (std::vector<std::string>{"--flag value", (bin() / "with-argument").string()}));
}

// Python scripts (an accepted interpreter) that build the process trees of the tests.
class ProjectRuns : public ProjectPrograms {
protected:
    // Each script starts with the interpreter line and the three imports, so the code passed in
    // can use os, sys and time at once. The direct interpreter path avoids a search on PATH, which
    // the fixture has replaced.
    void python(const std::string& name, const std::string& code) {
        write_file(bin() / name, "#!/usr/bin/python3\nimport os, sys, time\n" + code);
        std::filesystem::permissions(bin() / name, std::filesystem::perms::owner_all);
    }
    // Writes the ids of a child, a grandchild that left the session and a double-forked daemon,
    // then waits to be ended.
    void tree_program() {
        // The main process learns the first child's id from fork, but the daemon is forked by
        // another process, so the two that left the session report their ids through a pipe, one
        // line each. Reading goes on until two line feeds have arrived, which makes three ids in
        // all. They are written to a ".part" file that is then renamed, so whoever waits for the
        // final name never sees half a list. Each process sleeps for 600 seconds, so one that is
        // gone within the test was ended and did not finish by itself.
        python("tree",
               "pids = []\n"
               "child = os.fork()\n"
               "if child == 0:\n    time.sleep(600); os._exit(0)\n"
               "pids.append(child)\n"
               "r, w = os.pipe()\n"
               "if os.fork() == 0:\n"
               "    os.setsid()\n"
               "    if os.fork() == 0:\n"
               "        os.write(w, (str(os.getpid()) + '\\n').encode()); time.sleep(600); os._exit(0)\n"
               "    os.write(w, (str(os.getpid()) + '\\n').encode()); time.sleep(600); os._exit(0)\n"
               "data = b''\n"
               "while data.count(b'\\n') < 2: data += os.read(r, 100)\n"
               "pids += [int(x) for x in data.split()]\n"
               "open(sys.argv[1] + '.part', 'w').write(''.join(str(p) + '\\n' for p in pids))\n"
               "os.rename(sys.argv[1] + '.part', sys.argv[1])\n"
               "time.sleep(600)\n");
    }
    static ProjectConfigCommand command(std::vector<std::string> argv) {
        return ProjectConfigCommand{0, "demo", std::move(argv), false};
    }
    // The count is checked first, since an empty or short record would otherwise pass with
    // processes left unchecked.
    static void expect_all_ended(const std::filesystem::path& pids_file) {
        auto pids = testing::recorded_pids(pids_file);
        ASSERT_EQ(pids.size(), 3u);
        for (pid_t pid : pids) EXPECT_TRUE(testing::process_ended(pid)) << pid;
    }
};

TEST_F(ProjectRuns, RunsWithLiteralArgumentsEmptyInputAndNoGitVariables) {
    // The output of 200000 characters is more than a Linux pipe holds by default (64 KiB), so a
    // run that did not keep reading would leave the script stuck in print. The exit code 3 is then
    // proof that it got to its last statement.
    python("report",
           "out = open(sys.argv[1], 'w')\n"
           "out.write('\\n'.join(sys.argv[2:]) + '\\n')\n"
           "out.write('cwd=' + os.getcwd() + '\\n')\n"
           "out.write('stdin=' + repr(sys.stdin.read()) + '\\n')\n"
           "out.write('git=' + repr(os.environ.get('GIT_DIR')) + '\\n')\n"
           "print('x' * 200000); sys.exit(3)\n");
    // The variable is set in the test's own environment, so "git=None" in the report shows that
    // the run removed it, not that it was missing anyway.
    ScopedEnv git_dir("GIT_DIR", "/elsewhere");
    ProjectCommandJob job;
    const auto report = temp / "report.txt";
    // A shell would expand "$HOME", split "a b" and run `id`. The report lists them unchanged, one
    // per line, starting after its own path in argv[1].
    auto result = execute_project_command(
        project(), command({"report", report.string(), "$HOME", "a b", "`id`"}), job);
    ASSERT_TRUE(result) << result.error().message;
    // A failing exit code is still a result and not an error: the run itself worked, and only its
    // success flag is false.
    EXPECT_FALSE(result->success);
    EXPECT_EQ(result->exit_code, 3);
    EXPECT_FALSE(result->cancelled);
    EXPECT_EQ(testing::read_file(report), "$HOME\na b\n`id`\ncwd=" + project().string() +
                                              "\nstdin=''\ngit=None\n");
    EXPECT_EQ(to_json(*result).dump(),
              R"({"name":"demo","success":false,"exitCode":3,"cancelled":false,"timedOut":false,"warning":null})");
    EXPECT_FALSE(job.slot.job);
}

TEST_F(ProjectRuns, AMainProcessThatLeavesAChildHoldingItsPipesEndsTheChildToo) {
    // The child inherits the output and sleeps on after its parent has exited, so a run that
    // waited for the end of the output would hang here for ten minutes.
    python("leave",
           "if os.fork() == 0:\n"
           "    open(sys.argv[1], 'w').write(str(os.getpid()) + '\\n'); time.sleep(600); os._exit(0)\n"
           "while not os.path.exists(sys.argv[1]): time.sleep(0.01)\n"
           "sys.exit(0)\n");
    ProjectCommandJob job;
    const auto pid_file = temp / "child.pid";
    auto result = execute_project_command(project(), command({"leave", pid_file.string()}), job);
    ASSERT_TRUE(result) << result.error().message;
    // The outcome is that of the main process alone. Having to end the leftover child does not
    // turn exit code 0 into a failure.
    EXPECT_TRUE(result->success);
    EXPECT_EQ(result->exit_code, 0);
    auto pids = testing::recorded_pids(pid_file);
    ASSERT_EQ(pids.size(), 1u);
    EXPECT_TRUE(testing::process_ended(pids[0]));
}

TEST_F(ProjectRuns, ACancelledRunEndsItsChildSessionLeaverAndDaemon) {
    tree_program();
    ProjectCommandJob job;
    const auto pids = temp / "tree.pids";
    // The call returns only when the run is over, so it needs its own thread while this one
    // cancels. The job is shared by reference and has to outlive that thread.
    auto run = std::async(std::launch::async, [&] {
        return execute_project_command(project(), command({"tree", pids.string()}), job);
    });
    // The record appears only once all three processes exist. Cancelling earlier could stop the
    // run before there was a whole tree to end.
    ASSERT_TRUE(testing::wait_for_record(pids));
    cancel_running_job(job);
    auto result = run.get();
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_TRUE(result->cancelled);
    EXPECT_FALSE(result->success);
    // A run cancelled after its start reports exit code 1, whereas one cancelled before its start
    // has no exit code.
    EXPECT_EQ(result->exit_code, 1);
    expect_all_ended(pids);
}

// A logout or a service manager's stop sends SIGTERM to every process of the session, the
// group's supervisor and the command included: the run ends as a cancellation, as closing the
// window ends it, whether the command dies of the signal or ignores it.
TEST_F(ProjectRuns, TheSessionsEndCancelsTheRun) {
    // With SIG_DFL the command dies of the signal, and with SIG_IGN it survives and has to be
    // ended by the run. Both must give the same outcome.
    for (const char* disposition : {"signal.SIG_DFL", "signal.SIG_IGN"}) {
        // The script writes its own id first and its parent's second, so pids[0] is the command
        // and pids[1] its supervisor. The rename makes both lines appear together.
        python("stays", std::string("import signal\nsignal.signal(signal.SIGTERM, ") + disposition + ")\n" +
                            "open(sys.argv[1] + '.part', 'w').write('%d\\n%d\\n' % (os.getpid(), os.getppid()))\n"
                            "os.rename(sys.argv[1] + '.part', sys.argv[1])\n"
                            "time.sleep(600)\n");
        ProjectCommandJob job;
        // Each round has its own file, or the second would find the first round's record and
        // signal processes that are already gone.
        const auto pid_file = temp / (std::string(disposition) + ".pid");
        auto run = std::async(std::launch::async, [&] {
            return execute_project_command(project(), command({"stays", pid_file.string()}), job);
        });
        ASSERT_TRUE(testing::wait_for_record(pid_file)) << disposition;
        // The command's parent is its supervisor; the signals go out parents first, as a
        // service manager sends them.
        const std::vector<pid_t> pids = testing::recorded_pids(pid_file);
        ASSERT_EQ(pids.size(), 2u) << disposition;
        ::kill(pids[1], SIGTERM);
        ::kill(pids[0], SIGTERM);
        auto result = run.get();
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_TRUE(result->cancelled) << disposition;
        EXPECT_EQ(result->exit_code, 1) << disposition;
        EXPECT_EQ(project_command_outcome(*result), "cancelled") << disposition;
    }
}

TEST_F(ProjectRuns, TheTimeLimitEndsTheTree) {
    tree_program();
    ProjectCommandJob job;
    std::atomic<bool> late{false};
    CommandSupervision supervision;
    // The supervision takes its clock from here, so the time limit can pass without waiting: once
    // late is set, the time jumps 1800 seconds ahead. The flag is atomic because it is set on this
    // thread while the run's thread may be reading it.
    supervision.now = [&] { return CommandClock::now() + (late.load() ? 1800s : 0s); };
    const auto pids = temp / "tree.pids";
    auto run = std::async(std::launch::async, [&] {
        return execute_project_command(project(), command({"tree", pids.string()}), job, supervision);
    });
    ASSERT_TRUE(testing::wait_for_record(pids));
    // The jump comes after the record, so the limit strikes a complete tree and not one that is
    // still starting.
    late = true;
    auto result = run.get();
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_TRUE(result->timed_out);
    EXPECT_FALSE(result->cancelled);
    // A timeout shares exit code 1 with a cancellation, so callers must tell them apart by the
    // flags or the outcome word.
    EXPECT_EQ(result->exit_code, 1);
    EXPECT_EQ(project_command_outcome(*result), "timed-out");
    expect_all_ended(pids);
}

TEST_F(ProjectRuns, ACancellationBeforeTheStartStartsNothing) {
    python("never", "open(sys.argv[1], 'w').write('ran')\n");
    ProjectCommandJob job;
    // The flag is set before the run begins, as happens when a cancellation arrives between
    // registering a job and starting it.
    job.cancel_requested = true;
    auto result = execute_project_command(project(), command({"never", (temp / "ran").string()}), job);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->cancelled);
    // No process existed, so there is no code to report; an empty value keeps this apart from the
    // 1 of a run that was stopped.
    EXPECT_FALSE(result->exit_code);
    EXPECT_FALSE(std::filesystem::exists(temp / "ran"));
    // A refused program is never run either.
    auto refused = execute_project_command(project(), command({"sh", "-c", "touch x"}), *std::make_unique<ProjectCommandJob>());
    EXPECT_FALSE(refused);
}

TEST_F(ProjectRuns, DroppingTheStateEndsARunningTree) {
    tree_program();
    ScopedEnv home("HOME", (temp / "home").string());
    auto state = AppState::create_in(temp / "data");
    ASSERT_TRUE(state) << state.error().message;
    // This copy of the pointer keeps the registry alive after the state is gone, so its refusal
    // can still be checked at the end.
    auto registry = (*state)->project_commands();
    auto registration = register_project_command_job(registry, kId);
    ASSERT_TRUE(registration);
    const auto pids = temp / "tree.pids";
    // The thread uses the job by reference, so the pointer is held here until the run has been
    // collected.
    auto job = registration->job();
    auto run = std::async(std::launch::async, [&] {
        return execute_project_command(project(), command({"tree", pids.string()}), *job);
    });
    ASSERT_TRUE(testing::wait_for_record(pids));
    // This drops the state held inside the result, not the result itself. No cancel call is made
    // in this test: destroying the state has to stop the run.
    state->reset();
    auto result = run.get();
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_TRUE(result->cancelled);
    expect_all_ended(pids);
    // The registry outlives the state but stays closed, so nobody still holding it can start a
    // command that no state would end.
    EXPECT_EQ(register_project_command_job(registry, id_number(3)).error().message,
              "The project command was cancelled because Vantorel is shutting down");
}

}  // namespace
}  // namespace vantorel
