// The full workspace scan against the Git work it cannot avoid, and the workspace revision
// against the full scan, measured side by side in this one process.
//
// A deterministic workspace of 100 projects is made once in a temporary folder (HOME and the
// global Git configuration point into it): Git repositories of 200 to 2,000 committed files
// written with `git fast-import`, every tenth with a large ignored node_modules, every tenth a
// plain folder, every tenth a linked worktree, some with modified or untracked files, some ahead
// of or behind their upstream. Then, on all processors and bound to processors 0 and 1, rounds
// of three sides measured one after the other (A, B, C, A, B, C ...), so that a noisy neighbour
// weighs on each side alike:
//   - the Git loop: the two Git runs of an inspection (the remote listing and the status run) for
//     every Git project, with the arguments and environment the scan gives them, spawned bare
//     with posix_spawn on inspection_worker_count threads — the floor of the scan;
//   - the full scan: scan_workspace_roots;
//   - the workspace revision: compute_workspace_revision (the mean of three per round);
//   - the full scan again while the process holds what a long-running core holds besides: 200 MB
//     of touched memory and 30 idle threads, made before and dropped after that scan, untimed.
//     Starting a child must cost nothing in proportion to the process's size.
// Closing lines: scan / git loop (goal at most 1.25), revision / scan (goal at most 10 %) and
// the scan in the large process / the plain scan (goal at most 1.10), from the sums over all
// rounds, with the spread of the per-round ratio.
// Every round checks that the scan listed exactly the projects made, with the Git health they
// were given, that every Git run of the loop succeeded and reported the same health, and that
// the revision is the scan's; any difference ends the program with status 1.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ratio_reporter.hpp"
#include "git/runner.hpp"
#include "platform/process.hpp"
#include "workspace/inspection.hpp"
#include "workspace/remotes.hpp"
#include "workspace/revision.hpp"
#include "workspace/scanner.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kProjects = 100;
constexpr int kNodeModulesFiles = 4000;
constexpr int kPlainFolderFiles = 300;
constexpr std::uint64_t kSeed = 0x5EED'2026'1215ULL;

// What one project was made to be, and so what the scan and the loop must both report.
struct ExpectedProject {
    std::string name;
    bool is_git = false;
    bool dirty = false;
    std::string branch;
    std::uint32_t ahead = 0;
    std::uint32_t behind = 0;
    bool has_upstream = false;
};

// A bare child: argv, environment and folder as given, standard input from `input` (or the null
// device), both output streams drained; stdout is kept when `out` is given.
struct Spawned {
    bool started = false;
    int wait_status = 0;
};

Spawned spawn_and_drain(const std::string& program, std::vector<char*>& argv,
                        std::vector<char*>& envp, const fs::path& folder, const char* input,
                        std::string* out) {
    Spawned result;
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return result;
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
        ::close(out_pipe[0]);
        ::close(out_pipe[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, input ? input : "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    pid_t pid = -1;
    const int rc =
        ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    if (rc != 0) {
        ::close(out_pipe[0]);
        ::close(err_pipe[0]);
        return result;
    }
    result.started = true;
    struct pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
    int open_count = 2;
    char buffer[65536];
    while (open_count > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                if (i == 0 && out) out->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    for (auto& fd : fds) {
        if (fd.fd >= 0) ::close(fd.fd);
    }
    while (::waitpid(pid, &result.wait_status, 0) < 0 && errno == EINTR) {
    }
    return result;
}

// One fully prepared Git run of the loop: the scan's program, arguments and environment.
struct PreparedRun {
    std::string program;
    std::vector<std::string> args;
    std::vector<std::string> env_lines;
    fs::path folder;
    int extra_exit = -1;  // accepted besides 0, as the scan accepts it

    std::vector<char*> argv() {
        std::vector<char*> out{program.data()};
        for (auto& arg : args) out.push_back(arg.data());
        out.push_back(nullptr);
        return out;
    }
    std::vector<char*> envp() {
        std::vector<char*> out;
        for (auto& line : env_lines) out.push_back(line.data());
        out.push_back(nullptr);
        return out;
    }
};

// The environment the runner gives `command`, as "NAME=value" lines.
std::vector<std::string> environment_of(const vantorel::GitCommand& command) {
    std::vector<std::string> lines;
    for (auto& [name, value] : vantorel::git_environment(command)) lines.push_back(name + "=" + value);
    return lines;
}

PreparedRun prepare(const std::string& git, vantorel::GitCommand command, int extra_exit) {
    PreparedRun run;
    run.program = git;
    run.args = command.args;
    run.env_lines = environment_of(command);
    run.folder = command.working_dir;
    run.extra_exit = extra_exit;
    return run;
}

// The remote listing of read_configured_remotes(folder, "url").
PreparedRun remote_listing(const std::string& git, const fs::path& folder) {
    return prepare(git, vantorel::configured_remotes_command(folder, "url"), 1);
}

// The status run of the inspection's Git health (the bench projects configure no filter driver).
PreparedRun status_run(const std::string& git, const fs::path& folder) {
    return prepare(git, vantorel::git_health_command(folder, vantorel::ProjectFilterDrivers{}), -1);
}

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "workspace_scan_bench: %s\n", message.c_str());
    std::fflush(stderr);
    std::exit(1);
}

// "prefix" followed by the decimal number, built by appending (GCC 12 warns falsely about
// `"text" + std::to_string(n)` in optimised builds).
std::string numbered(const char* prefix, long long number) {
    std::string text(prefix);
    text += std::to_string(number);
    return text;
}

void write_file(const fs::path& path, const std::string& text) {
    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    stream << text;
    stream.close();
    if (!stream) die("could not write " + path.string());
}

struct Workspace {
    fs::path base;
    fs::path root;
    std::string git;
    std::vector<ExpectedProject> projects;  // in folder-name order, as the scan sorts them
    std::size_t committed_files = 0;

    ~Workspace() {
        std::error_code ignored;
        if (!base.empty()) fs::remove_all(base, ignored);
    }

    // A set-up Git command with our environment (HOME and the global configuration already point
    // into the temporary folder); its failure ends the program.
    void setup_git(const fs::path& folder, std::vector<std::string> args,
                   const char* input = nullptr) {
        std::vector<std::string> all{git};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& arg : all) argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (char** entry = environ; *entry; ++entry) envp.push_back(*entry);
        envp.push_back(nullptr);
        Spawned run = spawn_and_drain(git, argv, envp, folder, input, nullptr);
        if (!run.started || !WIFEXITED(run.wait_status) || WEXITSTATUS(run.wait_status) != 0) {
            std::string text;
            for (auto& arg : args) text += " " + arg;
            die("set-up failed: git" + text + " in " + folder.string());
        }
    }

    void make() {
        std::string pattern = (fs::temp_directory_path() / "vantorel-scan-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) die("could not make the temporary folder");
        base = pattern;
        root = base / "root";
        fs::create_directories(root);
        fs::create_directories(base / "xdg");
        write_file(base / ".gitconfig",
                   "[user]\n\tname = Bench\n\temail = bench@example.invalid\n"
                   "[init]\n\tdefaultBranch = main\n[advice]\n\tdetachedHead = false\n");
        ::setenv("HOME", base.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (base / "xdg").c_str(), 1);
        ::setenv("GIT_CONFIG_GLOBAL", (base / ".gitconfig").c_str(), 1);
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        auto found = vantorel::platform::find_program("git");
        if (!found) die("git is not on PATH");
        git = found->string();

        for (int i = 0; i < kProjects; ++i) {
            char name[16];
            std::snprintf(name, sizeof name, "project-%03d", i);
            ExpectedProject project;
            project.name = name;
            if (i % 10 == 9) {
                make_plain_folder(root / name, i);
            } else if (i % 10 == 8) {
                // A linked worktree of the ordinary repository eight places before.
                project.is_git = true;
                project.branch = "wt-" + project.name;
                setup_git(root / projects[static_cast<std::size_t>(i - 8)].name,
                          {"worktree", "add", "-q", "-b", project.branch, (root / name).string(),
                           "main"});
            } else {
                make_repository(project, i);
            }
            projects.push_back(project);
        }
        // Files written in the same moment as the index are racily clean: every status would
        // read them again. Once the clock has moved on, one refresh records their stat data.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        for (const ExpectedProject& project : projects) {
            if (project.is_git) setup_git(root / project.name, {"update-index", "-q", "--refresh"});
        }
        // Uncommitted work, made after the refresh so that it stays visible.
        for (int i = 0; i < kProjects; ++i) {
            ExpectedProject& project = projects[static_cast<std::size_t>(i)];
            if (!project.is_git || i % 10 == 8) continue;
            const fs::path folder = root / project.name;
            if (i % 5 == 0) {
                write_file(folder / "src" / "d0" / "file0.txt", "modified in the work tree\n");
                project.dirty = true;
            }
            if (i % 10 == 1) {
                write_file(folder / "notes.txt", "untracked\n");
                project.dirty = true;
            }
        }
    }

    void make_plain_folder(const fs::path& folder, int index) {
        std::mt19937_64 rng(kSeed + static_cast<std::uint64_t>(index));
        for (int f = 0; f < kPlainFolderFiles; ++f) {
            fs::path dir = folder / "docs" / numbered("d", f % 13);
            fs::create_directories(dir);
            write_file(dir / (numbered("note", f) + ".md"), std::string(64 + rng() % 2048, 'p'));
        }
        write_file(folder / "README.md", "# A folder without Git\n");
    }

    void make_repository(ExpectedProject& project, int index) {
        const fs::path folder = root / project.name;
        fs::create_directories(folder);
        setup_git(folder, {"init", "-q", "-b", "main"});
        setup_git(folder,
                  {"remote", "add", "origin", "https://github.com/bench/" + project.name + ".git"});
        project.is_git = true;
        project.branch = "main";

        std::mt19937_64 rng(kSeed + static_cast<std::uint64_t>(index));
        static const char* const extensions[] = {"ts",  "py", "rs",   "go",
                                                 "cpp", "md", "json", "txt"};
        const int files = 200 + static_cast<int>(rng() % 1801);
        std::string stream;
        stream.reserve(static_cast<std::size_t>(files) * 1200);
        auto data = [&stream](const std::string& bytes) {
            stream += numbered("data ", static_cast<long long>(bytes.size())) + "\n" + bytes + "\n";
        };
        stream += "commit refs/heads/main\nmark :1\n";
        stream += "committer Bench <bench@example.invalid> 1700000000 +0000\n";
        data("initial");
        for (int f = 0; f < files; ++f) {
            std::string path = numbered("src/d", f % 23) + numbered("/file", f) + "." +
                               (f == 0 ? "txt" : extensions[rng() % 8]);
            std::string content(32 + rng() % 2048, static_cast<char>('a' + f % 26));
            content += "\n";
            stream += "M 100644 inline " + path + "\n";
            data(content);
        }
        committed_files += static_cast<std::size_t>(files);
        if (index % 10 == 7) {
            stream += "M 100644 inline .gitignore\n";
            data("node_modules/\n");
            committed_files += 1;
        }
        stream += "\n";
        // An upstream: ahead by one (second commit only on main) or behind by one (only on the
        // remote-tracking branch).
        const bool ahead = index % 10 == 3;
        const bool behind = index % 10 == 4;
        if (ahead || behind) {
            stream += std::string("commit ") +
                      (ahead ? "refs/heads/main" : "refs/remotes/origin/main") +
                      "\nmark :2\ncommitter Bench <bench@example.invalid> 1700000100 +0000\n";
            data("second");
            stream += "from :1\nM 100644 inline CHANGELOG.md\n";
            data("second\n");
            stream += "\n";
            stream += std::string("reset ") +
                      (ahead ? "refs/remotes/origin/main" : "refs/heads/main") + "\nfrom :1\n\n";
            project.has_upstream = true;
            project.ahead = ahead ? 1 : 0;
            project.behind = behind ? 1 : 0;
            if (ahead) committed_files += 1;
        }
        const fs::path stream_file = base / "import.stream";
        write_file(stream_file, stream);
        setup_git(folder, {"fast-import", "--quiet"}, stream_file.c_str());
        if (project.has_upstream) {
            setup_git(folder, {"config", "branch.main.remote", "origin"});
            setup_git(folder, {"config", "branch.main.merge", "refs/heads/main"});
        }
        setup_git(folder, {"reset", "-q", "--hard", "main"});
        if (index % 10 == 7) {
            for (int m = 0; m < kNodeModulesFiles; ++m) {
                fs::path dir = folder / "node_modules" / numbered("pkg", m / 40);
                if (m % 40 == 0) fs::create_directories(dir);
                write_file(dir / (numbered("index", m) + ".js"),
                           numbered("module.exports = ", m) + ";\n");
            }
        }
    }
};

Workspace& workspace() {
    static Workspace instance;
    return instance;
}

std::vector<vantorel::WorkspaceRoot> roots() {
    return {{"bench", "Bench", workspace().root.string()}};
}

// Binds every thread of this process (and what it starts later) to processors 0 and 1 while
// alive, as `taskset -c 0,1` would; the previous set comes back afterwards.
class Affinity {
public:
    explicit Affinity(bool pin) {
        if (!pin) return;
        if (::sched_getaffinity(0, sizeof saved_, &saved_) != 0) die("sched_getaffinity failed");
        cpu_set_t two;
        CPU_ZERO(&two);
        CPU_SET(0, &two);
        CPU_SET(1, &two);
        apply(two);
        pinned_ = true;
    }
    ~Affinity() {
        if (pinned_) apply(saved_);
    }

private:
    static void apply(const cpu_set_t& set) {
        DIR* tasks = ::opendir("/proc/self/task");
        if (tasks == nullptr) die("cannot list /proc/self/task");
        while (struct dirent* entry = ::readdir(tasks)) {
            if (entry->d_name[0] == '.') continue;
            const pid_t tid = static_cast<pid_t>(std::atoi(entry->d_name));
            if (::sched_setaffinity(tid, sizeof set, &set) != 0 && errno != ESRCH) {
                ::closedir(tasks);
                die("sched_setaffinity failed");
            }
        }
        ::closedir(tasks);
    }

    cpu_set_t saved_{};
    bool pinned_ = false;
};

// The loop's verdict on one Git project.
struct LoopResult {
    bool remotes_ok = false;
    bool remotes_listed = false;  // the listing named the origin URL
    bool status_ok = false;
    std::string status_output;
};

bool accepted(const Spawned& run, int extra_exit) {
    if (!run.started || !WIFEXITED(run.wait_status)) return false;
    const int code = WEXITSTATUS(run.wait_status);
    return code == 0 || code == extra_exit;
}

std::vector<LoopResult> git_loop(std::vector<PreparedRun>& listings,
                                 std::vector<PreparedRun>& statuses, std::size_t workers) {
    std::vector<LoopResult> results(listings.size());
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < listings.size();) {
            std::string remotes;
            auto argv = listings[i].argv();
            auto envp = listings[i].envp();
            Spawned listed = spawn_and_drain(listings[i].program, argv, envp, listings[i].folder,
                                             nullptr, &remotes);
            results[i].remotes_ok = accepted(listed, listings[i].extra_exit);
            auto parsed = vantorel::parse_configured_remotes(remotes, "url");
            results[i].remotes_listed = parsed && !parsed->empty() &&
                                        parsed->front().name == "origin" &&
                                        parsed->front().url.starts_with("https://github.com/bench/");
            auto status_argv = statuses[i].argv();
            auto status_envp = statuses[i].envp();
            Spawned status =
                spawn_and_drain(statuses[i].program, status_argv, status_envp, statuses[i].folder,
                                nullptr, &results[i].status_output);
            results[i].status_ok = accepted(status, statuses[i].extra_exit);
        }
    };
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < workers; ++t) threads.emplace_back(work);
    for (std::thread& thread : threads) thread.join();
    return results;
}

// What the workspace was made to show, as a GitHealth.
vantorel::GitHealth expected_health(const ExpectedProject& project) {
    vantorel::GitHealth health;
    health.branch = project.branch;
    if (project.has_upstream) health.upstream = "origin/main";
    health.ahead = project.ahead;
    health.behind = project.behind;
    health.dirty = project.dirty;
    return health;
}

// Empty when the scan saw exactly the projects made, else what differs.
std::string check_scan(const vantorel::WorkspaceScanResult& scan) {
    const auto& projects = workspace().projects;
    if (!scan.root_errors.empty())
        return "the scan reported a root error: " + scan.root_errors.front().message;
    if (scan.entries.size() != projects.size()) {
        return numbered("the scan listed ", static_cast<long long>(scan.entries.size())) +
               numbered(" projects, ", static_cast<long long>(projects.size())) + " were made";
    }
    for (std::size_t i = 0; i < projects.size(); ++i) {
        const auto& entry = scan.entries[i];
        const auto& project = projects[i];
        if (entry.folder != project.name || entry.is_git != project.is_git) {
            return "the scan listed " + entry.folder + " where " + project.name + " was made";
        }
        if (!project.is_git) {
            if (entry.git_health) return entry.folder + ": Git health for a folder without Git";
            continue;
        }
        if (entry.remote_error) return entry.folder + ": " + *entry.remote_error;
        if (!entry.git_health) return entry.folder + ": no Git health";
        if (entry.git_health->error) return entry.folder + ": " + *entry.git_health->error;
        if (!(*entry.git_health == expected_health(project)))
            return entry.folder + ": Git health differs from what was made";
        // A linked worktree shares the remotes of the repository it was added from.
        const std::string& origin = i % 10 == 8 ? projects[i - 8].name : project.name;
        if (entry.remote != "https://github.com/bench/" + origin + ".git") {
            return entry.folder + ": the remote differs from what was made";
        }
    }
    return {};
}

struct LoopPlan {
    std::vector<PreparedRun> listings;
    std::vector<PreparedRun> statuses;
    std::vector<const ExpectedProject*> projects;
};

// Prepared under the current environment; the loop's threads only spawn.
LoopPlan loop_plan() {
    LoopPlan plan;
    for (const ExpectedProject& project : workspace().projects) {
        if (!project.is_git) continue;
        const fs::path folder = workspace().root / project.name;
        plan.listings.push_back(remote_listing(workspace().git, folder));
        plan.statuses.push_back(status_run(workspace().git, folder));
        plan.projects.push_back(&project);
    }
    return plan;
}

std::string check_loop(const LoopPlan& plan, const std::vector<LoopResult>& results) {
    for (std::size_t i = 0; i < results.size(); ++i) {
        const std::string& name = plan.projects[i]->name;
        if (!results[i].remotes_ok || !results[i].remotes_listed)
            return name + ": the remote listing failed";
        if (!results[i].status_ok) return name + ": git status failed";
        if (!(vantorel::parse_git_status_output(results[i].status_output) ==
              expected_health(*plan.projects[i]))) {
            return name + ": git status shows another health than was made";
        }
    }
    return {};
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// What a long-running core holds besides the scan (the real window's process measured some 190 MB
// and 34 threads with 100 projects): touched memory in small pages, as a heap that has grown
// piece by piece is (huge pages would hide what copying the page tables costs), and threads that
// wait. Made at construction, dropped at destruction.
class LargeProcess {
public:
    static constexpr std::size_t kBytes = 200u << 20;
    static constexpr int kIdleThreads = 30;

    LargeProcess() {
        memory_ = ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory_ == MAP_FAILED) die("could not map the large process's memory");
        ::madvise(memory_, kBytes, MADV_NOHUGEPAGE);
        const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
        auto* bytes = static_cast<volatile unsigned char*>(memory_);
        for (std::size_t at = 0; at < kBytes; at += page) bytes[at] = static_cast<unsigned char>(at);
        for (int t = 0; t < kIdleThreads; ++t) {
            idle_.emplace_back([this] {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return done_; });
            });
        }
    }
    ~LargeProcess() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        for (std::thread& thread : idle_) thread.join();
        ::munmap(memory_, kBytes);
    }
    LargeProcess(const LargeProcess&) = delete;
    LargeProcess& operator=(const LargeProcess&) = delete;

private:
    void* memory_ = nullptr;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    std::vector<std::thread> idle_;
};

constexpr int kRounds = 8;
constexpr int kRevisionsPerRound = 3;

// One iteration is one round: the Git loop, then the full scan, then the revision, then the full
// scan in the large process, each timed on its own, so that a neighbour's load falls on both sides of every ratio alike instead of on
// whichever side happened to run while it lasted.
void BM_interleaved(benchmark::State& state) {
    Affinity affinity(state.range(0) == 1);
    const std::size_t workers = vantorel::inspection_worker_count(workspace().projects.size());
    LoopPlan plan = loop_plan();
    const auto listed = roots();
    double loop_total = 0;
    double scan_total = 0;
    double revision_total = 0;
    double large_total = 0;
    double ratio_min = 0;
    double ratio_max = 0;
    double large_ratio_min = 0;
    double large_ratio_max = 0;
    for (auto _ : state) {
        auto start = Clock::now();
        std::vector<LoopResult> results = git_loop(plan.listings, plan.statuses, workers);
        const double loop = seconds_since(start);
        if (std::string problem = check_loop(plan, results); !problem.empty()) die(problem);

        start = Clock::now();
        auto scan = vantorel::scan_workspace_roots(listed);
        const double scanned = seconds_since(start);
        if (!scan) die("the scan failed: " + scan.error().message);
        if (std::string problem = check_scan(*scan); !problem.empty()) die(problem);

        double revisions = 0;
        for (int r = 0; r < kRevisionsPerRound; ++r) {
            start = Clock::now();
            std::string revision = vantorel::compute_workspace_revision(listed);
            revisions += seconds_since(start);
            if (revision != scan->revision)
                die("the revision differs from the scan's: the workspace changed");
        }

        double large_scanned = 0;
        {
            LargeProcess large;
            start = Clock::now();
            auto again = vantorel::scan_workspace_roots(listed);
            large_scanned = seconds_since(start);
            if (!again) die("the scan in the large process failed: " + again.error().message);
            if (std::string problem = check_scan(*again); !problem.empty()) die(problem);
        }

        state.SetIterationTime(loop + scanned + revisions + large_scanned);
        const double ratio = scanned / loop;
        const double large_ratio = large_scanned / scanned;
        ratio_min = loop_total == 0 ? ratio : std::min(ratio_min, ratio);
        ratio_max = std::max(ratio_max, ratio);
        large_ratio_min = loop_total == 0 ? large_ratio : std::min(large_ratio_min, large_ratio);
        large_ratio_max = std::max(large_ratio_max, large_ratio);
        large_total += large_scanned;
        loop_total += loop;
        scan_total += scanned;
        revision_total += revisions / kRevisionsPerRound;
    }
    using benchmark::Counter;
    state.counters["loop_ms"] = Counter(loop_total * 1e3, Counter::kAvgIterations);
    state.counters["scan_ms"] = Counter(scan_total * 1e3, Counter::kAvgIterations);
    state.counters["revision_ms"] = Counter(revision_total * 1e3, Counter::kAvgIterations);
    state.counters["large_scan_ms"] = Counter(large_total * 1e3, Counter::kAvgIterations);
    state.counters["ratio_min"] = ratio_min;
    state.counters["ratio_max"] = ratio_max;
    state.counters["large_min"] = large_ratio_min;
    state.counters["large_max"] = large_ratio_max;
    state.counters["workers"] = static_cast<double>(workers);
    state.counters["git_projects"] = static_cast<double>(plan.projects.size());
}

BENCHMARK(BM_interleaved)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(kRounds);

// The console report, keeping the counters of every run for the closing lines.
class CounterReporter : public vantorel::bench::RatioReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            auto& kept = counters_[run.run_name.function_name + "/" + run.run_name.args];
            for (const auto& [name, counter] : run.counters) kept[name] = counter.value;
        }
        RatioReporter::ReportRuns(runs);
    }

    // 0 when the run or the counter is missing.
    double counter(const std::string& run, const std::string& name) const {
        auto found = counters_.find(run);
        if (found == counters_.end()) return 0;
        auto value = found->second.find(name);
        return value == found->second.end() ? 0 : value->second;
    }

private:
    std::map<std::string, std::map<std::string, double>> counters_;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    const auto made = Clock::now();
    workspace().make();
    std::size_t git_projects = 0;
    for (const auto& project : workspace().projects) git_projects += project.is_git ? 1 : 0;
    std::printf(
        "workspace: %d projects (%zu with Git, %zu committed files) made in %.1f s; "
        "inspection workers %zu on all processors\n",
        kProjects, git_projects, workspace().committed_files, seconds_since(made),
        vantorel::inspection_worker_count(workspace().projects.size()));
    // One unmeasured pass of each side warms the caches and proves both see the workspace made.
    {
        auto scan = vantorel::scan_workspace_roots(roots());
        if (!scan) die("the scan failed: " + scan.error().message);
        if (std::string problem = check_scan(*scan); !problem.empty()) die(problem);
        LoopPlan plan = loop_plan();
        auto results = git_loop(plan.listings, plan.statuses,
                                vantorel::inspection_worker_count(workspace().projects.size()));
        if (std::string problem = check_loop(plan, results); !problem.empty()) die(problem);
    }
    std::fflush(stdout);

    CounterReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    bool measured = true;
    bool goals_met = true;
    for (const char* arg : {"0", "1"}) {
        const std::string where = arg[0] == '1' ? " on processors 0,1" : " on all processors";
        const std::string run = std::string("BM_interleaved/") + arg;
        const double loop = reporter.counter(run, "loop_ms") / 1e3;
        const double scan = reporter.counter(run, "scan_ms") / 1e3;
        const double revision = reporter.counter(run, "revision_ms") / 1e3;
        if (loop > 0 && scan > 0) {
            const bool met = scan / loop <= 1.25;
            goals_met = goals_met && met;
            std::printf(
                "full scan / git loop%s: %.2f (scan %.0f ms, loop %.0f ms; goal at most 1.25: "
                "%s)\n",
                where.c_str(), scan / loop, scan * 1e3, loop * 1e3, met ? "met" : "NOT met");
            std::printf("  per round%s: %.2f to %.2f over %d rounds\n", where.c_str(),
                        reporter.counter(run, "ratio_min"), reporter.counter(run, "ratio_max"),
                        kRounds);
        } else {
            measured = false;
            std::printf("full scan / git loop%s: not measured\n", where.c_str());
        }
        const double large = reporter.counter(run, "large_scan_ms") / 1e3;
        if (scan > 0 && large > 0) {
            const bool met = large / scan <= 1.10;
            goals_met = goals_met && met;
            std::printf(
                "full scan holding 200 MB and 30 idle threads / plain full scan%s: %.2f (%.0f ms; "
                "goal at most 1.10: %s)\n",
                where.c_str(), large / scan, large * 1e3, met ? "met" : "NOT met");
            std::printf("  per round%s: %.2f to %.2f over %d rounds\n", where.c_str(),
                        reporter.counter(run, "large_min"), reporter.counter(run, "large_max"),
                        kRounds);
        } else {
            measured = false;
            std::printf("full scan holding 200 MB and 30 idle threads%s: not measured\n",
                        where.c_str());
        }
        if (scan > 0 && revision > 0) {
            const bool met = revision / scan <= 0.10;
            goals_met = goals_met && met;
            std::printf(
                "workspace revision / full scan%s: %.1f %% (revision %.1f ms; goal at most 10 %%: "
                "%s)\n",
                where.c_str(), 100 * revision / scan, revision * 1e3, met ? "met" : "NOT met");
        } else {
            measured = false;
            std::printf("workspace revision / full scan%s: not measured\n", where.c_str());
        }
    }
    std::printf("goals: %s\n", !measured   ? "not all measured"
                               : goals_met ? "all met"
                                           : "NOT all met");
    benchmark::Shutdown();
    return 0;
}
