// The Git runner's overhead: many short bounded runs of `git rev-parse HEAD` through
// run_git_bounded against the same program, arguments and environment spawned directly with
// posix_spawn and waitpid, reading its output. Both run in this one process, in alternating rounds
// (direct, runner, direct, runner, ...) so that a busy neighbour slows both sides alike. The
// closing lines are the ratios of their means per run over all rounds: the processor time of the
// calling thread, which starts the child and reads its output on both sides (goal: at most 1.05;
// what a start costs the caller, the kernel's work for it included), and the elapsed time (goal:
// at most 1.15).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ratio_reporter.hpp"
#include "git/runner.hpp"
#include "platform/process.hpp"

namespace {

namespace fs = std::filesystem;
using vantorel::BoundedRun;
using vantorel::GitCommand;

constexpr std::uint64_t kLimit = 65536;

// Runs one set-up command and returns whether it exited with status 0.
bool run_setup(const fs::path& git, const fs::path& folder, std::vector<std::string> args) {
    vantorel::platform::SpawnRequest request;
    request.program = git;
    request.args = std::move(args);
    request.working_dir = folder;
    request.environment = {{"PATH", "/usr/bin:/bin"},
                           {"HOME", folder.string()},
                           {"GIT_CONFIG_NOSYSTEM", "1"},
                           {"GIT_CONFIG_GLOBAL", "/dev/null"}};
    request.out = vantorel::platform::SpawnRequest::Stream::null;
    request.err = vantorel::platform::SpawnRequest::Stream::null;
    auto child = vantorel::platform::spawn_process(request);
    if (!child) return false;
    auto status = child->wait();
    return status && *status == 0;
}

// A repository with one commit, in a temporary folder removed at exit.
struct Fixture {
    fs::path folder;
    fs::path git;
    bool ready = false;

    Fixture() {
        std::string pattern = (fs::temp_directory_path() / "vantorel-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) return;
        folder = pattern;
        auto found = vantorel::platform::find_program("git");
        if (!found) return;
        git = *found;
        ready = run_setup(git, folder, {"init", "-q", "-b", "main"}) &&
                run_setup(git, folder,
                          {"-c", "user.name=Bench", "-c", "user.email=bench@example.invalid",
                           "commit", "-q", "--allow-empty", "-m", "first"});
        ::setenv("HOME", folder.c_str(), 1);
    }
    ~Fixture() {
        std::error_code ignored;
        if (!folder.empty()) fs::remove_all(folder, ignored);
    }
};

Fixture& fixture() {
    static Fixture instance;
    return instance;
}

GitCommand rev_parse_head() {
    GitCommand command = vantorel::git_command(fixture().folder);
    command.arg("rev-parse").arg("HEAD");
    return command;
}

void BM_runner_bounded(benchmark::State& state) {
    if (!fixture().ready) {
        state.SkipWithError("could not make the repository");
        return;
    }
    const BoundedRun settings{kLimit, std::chrono::seconds(10), std::nullopt,
                              "Could not read HEAD"};
    for (auto _ : state) {
        auto output = vantorel::run_git_bounded(rev_parse_head(), settings);
        if (!output || output->size() != 41) {
            state.SkipWithError(output ? "unexpected output" : output.error().message.c_str());
            return;
        }
        benchmark::DoNotOptimize(output);
    }
}

// The baseline: the same argv and environment, prepared once, spawned with the bare calls.
void BM_direct_spawn(benchmark::State& state) {
    if (!fixture().ready) {
        state.SkipWithError("could not make the repository");
        return;
    }
    const GitCommand command = rev_parse_head();
    std::map<std::string, std::string> merged;
    for (auto& [name, value] : vantorel::platform::current_environment()) merged[name] = value;
    for (const auto& name : command.remove_env) merged.erase(name);
    for (const auto& [name, value] : command.set_env) merged[name] = value;
    std::vector<std::string> env_lines;
    for (const auto& [name, value] : merged) env_lines.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& line : env_lines) envp.push_back(line.data());
    envp.push_back(nullptr);
    const std::string program = fixture().git.string();
    std::vector<std::string> args = command.args;
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    for (auto _ : state) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            state.SkipWithError("pipe failed");
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addchdir_np(&actions, fixture().folder.c_str());
        pid_t pid = -1;
        const int rc =
            posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        if (rc != 0) {
            ::close(ends[0]);
            state.SkipWithError("spawn failed");
            return;
        }
        std::string output;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(ends[0], buffer, sizeof buffer);
            if (n > 0) {
                output.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                break;
            }
        }
        ::close(ends[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (status != 0 || output.size() != 41) {
            state.SkipWithError("unexpected output");
            return;
        }
        benchmark::DoNotOptimize(output);
    }
}

// Short rounds of a fixed size, many of them: each side's mean is taken over every round.
constexpr int kRounds = 40;
constexpr int kRunsPerRound = 15;

BENCHMARK(BM_direct_spawn)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Iterations(kRunsPerRound);
BENCHMARK(BM_runner_bounded)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Iterations(kRunsPerRound);

// The machine description is printed before the first round only.
class RoundReporter : public vantorel::bench::RatioReporter {
public:
    bool ReportContext(const Context& context) override {
        if (reported_) return true;
        reported_ = true;
        return RatioReporter::ReportContext(context);
    }

private:
    bool reported_ = false;
};

// One closing line: runner / direct of one measure (seconds per run), against its goal.
void print_ratio(const char* measure, double runner, double direct, double goal) {
    if (runner <= 0 || direct <= 0) {
        std::printf("runner/direct %s: not measured\n", measure);
        return;
    }
    std::printf("runner/direct %s: %.3f (runner %.1f us, direct %.1f us per run; goal <= %.2f: %s)\n",
                measure, runner / direct, runner * 1e6, direct * 1e6, goal,
                runner / direct <= goal ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RoundReporter reporter;
    for (int round = 0; round < kRounds; ++round) {
        benchmark::RunSpecifiedBenchmarks(&reporter, "^BM_direct_spawn/");
        benchmark::RunSpecifiedBenchmarks(&reporter, "^BM_runner_bounded/");
    }
    print_ratio("processor time of the calling thread", reporter.cpu_mean("BM_runner_bounded"),
                reporter.cpu_mean("BM_direct_spawn"), 1.05);
    print_ratio("elapsed time", reporter.mean("BM_runner_bounded"),
                reporter.mean("BM_direct_spawn"), 1.15);
    benchmark::Shutdown();
    return 0;
}
