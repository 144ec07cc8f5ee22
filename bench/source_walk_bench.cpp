// The source walk against `find` over the same trees. A deterministic workspace of 100 projects
// with 200 to 2,000 files each (every tenth project also holds a large node_modules) is walked
// with walk_project_sources, one project after the other, and listed by
//   find ROOT ( -type d ( -iname node_modules -o ... ) ) -prune -o -type f -printf '%s\n'
// which prunes the same folders the walk skips. Both must see the same files and bytes; the
// closing lines give the ratio of their mean times (goal: at most 1.5), once on all processors
// and once bound to processors 0 and 1 (as `taskset -c 0,1` would).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "ratio_reporter.hpp"
#include "workspace/source_walk.hpp"

// A workspace tree is built once, on first use, while its file and byte totals are counted as the
// files are written. Both benchmarks then read that shared tree and compare their totals with the
// counted ones in each iteration, so a run that misses files ends with an error instead of a time.
// The find side sums the text a child process sends through a pipe, and the walk side adds up the
// results per project. After the runs, main asks the reporter for the mean times and prints their
// ratio.
extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kProjects = 100;
// These are the names find prunes. They have to match the folders the walk skips, or the two sides
// would count different files. Case does not matter here, as they are passed to -iname.
const char* const kSkipped[] = {
    ".git",  ".tox",   "dist",   "pods",    "venv",        ".next",        ".nuxt",        ".venv",
    "build", ".cache", "target", ".gradle", "deriveddata", "node_modules", ".pytest_cache"};
const char* const kExtensions[] = {"ts", "js", "py", "rs", "go", "c", "hpp", "md", "json", ""};

struct Totals {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    bool operator==(const Totals&) const = default;
};

// Deterministic sizes and counts from a fixed linear congruential sequence.
struct Sequence {
    std::uint64_t state = 0x2545F4914F6CDD1DULL;
    std::uint64_t next() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The shift keeps the upper 31 bits, so a result is below 2^31 and its remainder fits an
        // int.
        return state >> 33;
    }
};

// A size of 0 leaves an empty file and returns true.
bool write_sized(const fs::path& path, std::size_t size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    static const std::string block(65536, 'v');
    bool ok = true;
    while (size > 0 && ok) {
        std::size_t part = size < block.size() ? size : block.size();
        // A short write counts as failure, so a file that ends up smaller than its counted size
        // cannot go unnoticed.
        ok = ::write(fd, block.data(), part) == static_cast<ssize_t>(part);
        size -= part;
    }
    ::close(fd);
    return ok;
}

struct Workspace {
    fs::path root;
    std::vector<fs::path> projects;
    Totals expected;  // what both sides must report
    bool ready = false;

    // Any early return leaves ready false, which makes both benchmarks skip. The root is set
    // before the first file is written, so the destructor also removes a half-built tree.
    Workspace() {
        std::string pattern = (fs::temp_directory_path() / "vantorel-walk-bench-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so pattern holds the real folder name
        // afterwards.
        if (mkdtemp(pattern.data()) == nullptr) return;
        root = pattern;
        Sequence sequence;
        std::error_code error;
        for (int p = 0; p < kProjects; ++p) {
            fs::path project = root / ("project-" + std::to_string(p));
            projects.push_back(project);
            // The remainder is 0 to 1800, giving 200 to 2000 files.
            const int files = 200 + static_cast<int>(sequence.next() % 1801);
            for (int f = 0; f < files; ++f) {
                // Folders of about 40 files, two levels deep.
                fs::path folder =
                    project / ("src" + std::to_string(f / 400)) / ("m" + std::to_string(f / 40));
                // A new folder is due at each multiple of 40; file 440, for example, opens
                // src1/m11. The error is not looked at here because a missing folder makes the
                // next write_sized fail.
                if (f % 40 == 0) fs::create_directories(folder, error);
                // Each file takes two numbers from the sequence, first the extension and then the
                // size. Changing the order or number of draws changes the whole tree.
                const char* extension = kExtensions[sequence.next() % 10];
                std::string name = "f" + std::to_string(f) + (*extension ? "." : "") + extension;
                std::size_t size = sequence.next() % 8192;
                if (!write_sized(folder / name, size)) return;
                expected.files += 1;
                expected.bytes += size;
            }
            // Projects 0, 10, 20 and so on get 3000 files in 30 dependency folders plus one file
            // under .git. None of them is added to expected, so a side that enters these folders
            // fails the comparison.
            if (p % 10 == 0) {
                for (int f = 0; f < 3000; ++f) {
                    fs::path folder = project / "node_modules" / ("dep" + std::to_string(f / 100));
                    if (f % 100 == 0) fs::create_directories(folder, error);
                    if (!write_sized(folder / ("index" + std::to_string(f) + ".js"), 512)) return;
                }
                fs::create_directories(project / ".git/objects", error);
                if (!write_sized(project / ".git/objects/pack", 4096)) return;
            }
        }
        ready = true;
    }
    ~Workspace() {
        std::error_code ignored;
        if (!root.empty()) fs::remove_all(root, ignored);
    }
};

// The tree is built by the first call, which main makes before the benchmarks run, so its cost is
// in no measurement. The static is destroyed at normal exit, which deletes the tree.
Workspace& workspace() {
    static Workspace instance;
    return instance;
}

// The flag is only ever raised here, so the caller must start it at false. One incomplete project
// marks the whole pass.
Totals walk_all(bool& incomplete) {
    Totals totals;
    for (const fs::path& project : workspace().projects) {
        vantorel::SourceWalkTotals walked = vantorel::walk_project_sources(project);
        incomplete = incomplete || walked.incomplete;
        totals.files += walked.files;
        totals.bytes += walked.size_bytes;
    }
    return totals;
}

// One find over the whole workspace, its output read and summed here.
bool find_all(Totals& totals) {
    // The arguments reach find without a shell, so the parentheses need no escaping.
    std::vector<std::string> args = {"find", workspace().root.string(), "(", "-type", "d", "("};
    for (std::size_t i = 0; i < std::size(kSkipped); ++i) {
        if (i > 0) args.push_back("-o");
        args.push_back("-iname");
        args.push_back(kSkipped[i]);
    }
    // The backslash and n go to find as two characters, and its -printf turns them into the
    // newline that ends each size.
    for (const char* tail : {")", ")", "-prune", "-o", "-type", "f", "-printf", "%s\\n"}) {
        args.push_back(tail);
    }
    // These pointers refer to the strings in args, so args must be complete before this point and
    // stay unchanged until the spawn.
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int ends[2];
    // Close-on-exec keeps both pipe ends from staying open in find; the copy made on descriptor 1
    // does not inherit the flag and remains its output.
    if (::pipe2(ends, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, "find", &actions, nullptr, argv.data(), environ);
    // The parent's write end is closed next. While it stayed open, the read loop would never see
    // the end of the output.
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (rc != 0) {
        ::close(ends[0]);
        return false;
    }
    char buffer[65536];
    // Kept outside the read loop because a number can be split between two reads: "51" followed by
    // "2\n" still gives 512.
    std::uint64_t value = 0;
    for (;;) {
        ssize_t n = ::read(ends[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] == '\n') {
                totals.files += 1;
                totals.bytes += value;
                value = 0;
            } else {
                value = value * 10 + static_cast<std::uint64_t>(buffer[i] - '0');
            }
        }
    }
    ::close(ends[0]);
    // The wait comes after the pipe is drained; waiting first could hang, with find blocked on a
    // full pipe.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Binds this thread (and the find processes it starts) to processors 0 and 1 for range(0) == 1,
// restoring the previous set afterwards.
class Affinity {
public:
    explicit Affinity(bool pin) {
        if (!pin) return;
        if (::sched_getaffinity(0, sizeof saved_, &saved_) != 0) return;
        cpu_set_t two;
        CPU_ZERO(&two);
        CPU_SET(0, &two);
        CPU_SET(1, &two);
        // Only a successful change is remembered, so the destructor restores the saved set only
        // when there is something to undo.
        pinned_ = ::sched_setaffinity(0, sizeof two, &two) == 0;
    }
    ~Affinity() {
        if (pinned_) ::sched_setaffinity(0, sizeof saved_, &saved_);
    }

private:
    cpu_set_t saved_{};
    bool pinned_ = false;
};

void BM_find(benchmark::State& state) {
    if (!workspace().ready) {
        state.SkipWithError("could not make the workspace");
        return;
    }
    // Set before the timed loop and undone when the function returns, including the early returns,
    // so the binding does not carry over to the next benchmark.
    Affinity affinity(state.range(0) == 1);
    for (auto _ : state) {
        Totals totals;
        if (!find_all(totals)) {
            state.SkipWithError("find failed");
            return;
        }
        if (!(totals == workspace().expected)) {
            state.SkipWithError("find saw other files or bytes than were written");
            return;
        }
    }
}

void BM_source_walk(benchmark::State& state) {
    if (!workspace().ready) {
        state.SkipWithError("could not make the workspace");
        return;
    }
    Affinity affinity(state.range(0) == 1);
    for (auto _ : state) {
        bool incomplete = false;
        Totals totals = walk_all(incomplete);
        if (incomplete) {
            state.SkipWithError("the walk stopped early");
            return;
        }
        if (!(totals == workspace().expected)) {
            state.SkipWithError("the walk saw other files or bytes than find");
            return;
        }
    }
}

// Real time is used because find works in a child process, whose processor time is not part of
// this process's own.
BENCHMARK(BM_find)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_source_walk)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

// Keeps each run's mean time per iteration while printing as usual.

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // Initialize has already removed the flags it knows, so anything left is a mistyped or unknown
    // option.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (workspace().ready) {
        std::printf("workspace: %d projects, %llu files, %llu bytes outside the skipped folders\n",
                    kProjects, static_cast<unsigned long long>(workspace().expected.files),
                    static_cast<unsigned long long>(workspace().expected.bytes));
    }
    vantorel::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The strings match the Arg values of the registrations: 0 is unbound, 1 is bound to two
    // processors.
    for (const char* arg : {"0", "1"}) {
        const double find = reporter.mean(std::string("BM_find/") + arg);
        const double walk = reporter.mean(std::string("BM_source_walk/") + arg);
        // Both means must be positive, which also keeps the division from having a zero divisor. A
        // walk of 30 ms against a find of 25 ms prints 1.20.
        if (find > 0 && walk > 0) {
            std::printf("source walk / find%s: %.2f (goal: at most 1.5)\n",
                        arg[0] == '1' ? " on processors 0,1" : "", walk / find);
        } else {
            std::printf("source walk / find%s: not measured\n",
                        arg[0] == '1' ? " on processors 0,1" : "");
        }
    }
    benchmark::Shutdown();
    return 0;
}
