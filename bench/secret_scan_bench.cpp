// The publish history scan against the floor of what it must do and against two peers, measured
// side by side in this one process:
//   - Git writing every object of the repository once (`git cat-file --batch-all-objects --batch
//     > /dev/null`): goal, the scan takes at most twice as long;
//   - `git secrets --scan-history` (Debian's git-secrets, the AWS provider registered and the other
//     shared prefixes added): goal, the scan is at least 10 times faster;
//   - secretlint with its recommended preset (npm ci in bench/secretlint, from its lock file) over
//     a folder holding every distinct blob of the history written out once: goal, at least 3 times.
//
// A deterministic repository is made once in a temporary folder with `git fast-import`: 5,000
// commits adding and changing text files of a few kilobytes (at least 200 MB of distinct blobs),
// some binaries and some texts over the 1 MiB scan limit, and planted secrets of the rows the
// scanners share (AWS key IDs and secret assignments, GitHub, Slack and npm tokens, private-key
// blocks), some only in old commits or in files deleted later. The planted tokens are assembled
// at run time and never printed; the peers' outputs are read for paths only.
//
// Each side runs once untimed, and in that run the scan and each peer must report every planted
// secret under its path where their rules overlap, or the program ends with status 1; then it
// runs three times. The lines give each run, the medians and their ratios with the load average
// around them (the machine may be shared), on all processors and again bound to processors 0
// and 1 (children inherit the binding). A peer that is not installed is left out and said so.
// The settings at main() split a full-size run over several processes on one kept repository.
//
// Build on request in an optimised tree (the dev preset's sanitizers would weigh on one side
// only):
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTOREL_BUILD_SHELL=OFF
//   cmake --build build/bench --target secret_scan_bench && build/bench/bench/secret_scan_bench
// At full size secretlint takes far longer than the rest; one way to split the run (B the bench):
//   SECRET_SCAN_BENCH_DIR=/tmp/kept SECRET_SCAN_BENCH_SIDES=prepare B
//   SECRET_SCAN_BENCH_DIR=/tmp/kept SECRET_SCAN_BENCH_SIDES=secretlint SECRET_SCAN_BENCH_CPUS=all nohup B &
//   SECRET_SCAN_BENCH_DIR=/tmp/kept SECRET_SCAN_BENCH_SIDES='cat-file;git-secrets' B
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "git/runner.hpp"
#include "platform/process.hpp"
#include "secrets/scan.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kSeed = 0x5EC2'E75C'A4B3'2026ULL;

struct Planted {
    std::string path;
    std::string rule;
    std::string token;
    bool secretlint = true;  // whether secretlint's recommended rules cover this kind
};

// Runs a program found on PATH in `cwd`; keeps standard output (stream 1) or standard error
// (stream 2) when asked, discards the rest. A failed exit ends the bench unless `any_status`.
std::string run_program(const std::vector<std::string>& argv, const fs::path& cwd, int keep,
                        bool any_status = false) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int out[2];
    if (::pipe(out) != 0) std::exit(1);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    for (int stream : {1, 2}) {
        if (stream == keep) posix_spawn_file_actions_adddup2(&actions, out[1], stream);
        else posix_spawn_file_actions_addopen(&actions, stream, "/dev/null", O_WRONLY, 0);
    }
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0) {
        std::fprintf(stderr, "could not start %s\n", argv[0].c_str());
        std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string text;
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!any_status && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) {
        std::fprintf(stderr, "%s failed\n", argv[0].c_str());
        std::exit(1);
    }
    return text;
}

std::string run_capture(const std::vector<std::string>& argv, const fs::path& cwd, bool keep) {
    return run_program(argv, cwd, keep ? 1 : 0);
}

// Feeds a fast-import stream through a pipe.
// Without a repository it writes to the null device: the generator is replayed only for its
// planted secrets, which a kept repository does not store.
class FastImport {
public:
    explicit FastImport(const std::optional<fs::path>& repo) {
        if (!repo) {
            pipe_ = std::fopen("/dev/null", "w");
            dry_ = true;
        } else {
            std::string command = "git -C '" + repo->string() + "' fast-import --quiet";
            pipe_ = ::popen(command.c_str(), "w");
        }
        if (pipe_ == nullptr) std::exit(1);
    }
    void blob_inline(const std::string& path, const std::string& data) {
        std::fprintf(pipe_, "M 100644 inline %s\ndata %zu\n", path.c_str(), data.size());
        std::fwrite(data.data(), 1, data.size(), pipe_);
        std::fputc('\n', pipe_);
    }
    void remove(const std::string& path) { std::fprintf(pipe_, "D %s\n", path.c_str()); }
    void begin_commit(int number, const std::string& message) {
        std::fprintf(pipe_, "commit refs/heads/main\ncommitter Bench <bench@example.invalid> %d +0000\n",
                     1'600'000'000 + number);
        // Each commit continues the branch that the one before it left.
        std::fprintf(pipe_, "data %zu\n%s\n", message.size(), message.c_str());
    }
    void finish() {
        if (dry_) {
            std::fclose(pipe_);
            return;
        }
        if (::pclose(pipe_) != 0) {
            std::fprintf(stderr, "fast-import failed\n");
            std::exit(1);
        }
    }

private:
    FILE* pipe_;
    bool dry_ = false;
};

std::string words_text(std::mt19937_64& random, std::size_t bytes) {
    static const char* words[] = {"alpha", "beta", "gamma", "delta", "omega", "river", "stone",
                                  "cloud", "forest", "lantern", "orbit", "meadow", "copper", "signal"};
    std::string text;
    text.reserve(bytes + 64);
    std::size_t line = 0;
    while (text.size() < bytes) {
        text += words[random() % 14];
        text += std::to_string(random() % 100000);
        if (++line % 9 == 0) text += '\n';
        else text += ' ';
    }
    text += '\n';
    return text;
}

std::string charset_token(std::mt19937_64& random, const std::string& prefix, std::size_t count,
                          const std::string& alphabet) {
    std::string text = prefix;
    for (std::size_t i = 0; i < count; ++i) text += alphabet[random() % alphabet.size()];
    return text;
}

// With `write` false the repository already exists and only the planted list is rebuilt.
std::vector<Planted> make_repository(const fs::path& repo, int commits, std::uint64_t megabytes,
                                     bool write) {
    if (write) run_capture({"git", "init", "-q", "-b", "main", repo.string()}, "/", false);
    std::mt19937_64 random(kSeed);
    const std::string upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    const std::string alnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::vector<Planted> planted;
    const std::uint64_t target = megabytes * 1'000'000;
    const std::size_t per_commit = static_cast<std::size_t>(target / static_cast<std::uint64_t>(commits));
    FastImport import(write ? std::optional<fs::path>(repo) : std::nullopt);
    for (int c = 0; c < commits; ++c) {
        import.begin_commit(c, "commit " + std::to_string(c));
        // Two text files per commit: one new, one changed; together the commit's share of bytes.
        import.blob_inline("src/m" + std::to_string(c % 700) + "/file" + std::to_string(c) + ".txt",
                           words_text(random, per_commit / 2));
        import.blob_inline("docs/page" + std::to_string(c % 300) + ".md", words_text(random, per_commit / 2));
        if (c % 500 == 7) {
            std::string binary(200'000, '\0');
            for (auto& b : binary) b = static_cast<char>(random());
            binary[10] = '\0';
            import.blob_inline("assets/blob" + std::to_string(c) + ".bin", binary);
        }
        if (c % 1000 == 11) import.blob_inline("data/large" + std::to_string(c) + ".txt", words_text(random, 2'500'000));
        if (c % 250 == 3) {
            const int kind = (c / 250) % 6;
            Planted secret;
            secret.path = "config/secret" + std::to_string(c) + ".txt";
            std::string line;
            // Written the way each peer's rule for the kind expects it, so that the rules overlap.
            switch (kind) {
                case 0:
                    secret.rule = "AWS access key ID";
                    secret.token = charset_token(random, std::string("AK") + "IA", 16, upper);
                    line = "AWS_ACCESS_KEY_ID=" + secret.token;
                    secret.secretlint = false;  // its key-ID rule is off in the recommended preset
                    break;
                case 1:
                    secret.rule = "AWS secret key assignment";
                    secret.token = charset_token(random, "", 40, alnum);
                    line = "aws_secret_access_key = " + secret.token;
                    break;
                case 2:
                    secret.rule = "GitHub token";
                    secret.token = charset_token(random, std::string("gh") + "p_", 36, alnum);
                    line = "token " + secret.token;
                    break;
                case 3:
                    secret.rule = "Slack token";
                    secret.token = charset_token(random, std::string("xo") + "xb-", 11, "0123456789") + "-" +
                                   charset_token(random, "", 12, "0123456789") + "-" +
                                   charset_token(random, "", 24, alnum);
                    line = "slack " + secret.token;
                    break;
                case 4:
                    secret.rule = "npm token";
                    secret.token = charset_token(random, std::string("np") + "m_", 36, alnum);
                    line = "//registry.npmjs.org/:_authToken=" + secret.token;
                    break;
                default:
                    secret.rule = "Private key block";
                    secret.token = std::string(5, '-') + "BEGIN RSA PRIVATE KEY" + std::string(5, '-');
                    line = secret.token + "\n" + charset_token(random, "", 64, alnum) + "\n" +
                           std::string(5, '-') + "END RSA PRIVATE KEY" + std::string(5, '-');
                    secret.secretlint = false;  // its rule wants a real key body
                    break;
            }
            import.blob_inline(secret.path, words_text(random, 400) + line + "\n");
            planted.push_back(secret);
        }
        // Some secrets live only in old commits: their files are deleted later.
        if (c % 250 == 200 && !planted.empty()) import.remove(planted.back().path);
    }
    import.finish();
    if (write) run_capture({"git", "-C", repo.string(), "gc", "-q"}, "/", false);
    return planted;
}

double seconds_of(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The one-minute load average: the machine may be shared, so every figure carries it.
double load_average() {
    double load = 0;
    if (FILE* file = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(file, "%lf", &load) != 1) load = 0;
        std::fclose(file);
    }
    return load;
}

// User and system time of this process and of its waited-for children: on a loaded machine
// the processor time of a side varies far less than its elapsed time.
struct Processor {
    double self = 0;
    double children = 0;
};

Processor processor_seconds() {
    auto seconds = [](const rusage& usage) {
        return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    };
    rusage self{};
    rusage children{};
    ::getrusage(RUSAGE_SELF, &self);
    ::getrusage(RUSAGE_CHILDREN, &children);
    return {seconds(self), seconds(children)};
}

struct Median {
    double seconds = 0;
    double processor = 0;  // the median of the runs' processor time, this process and children
    double load_before = 0;
    double load_after = 0;
};

// One untimed run, which is also the one whose findings are checked (`work(true)`), then three
// timed runs; each timed run is printed as it ends, so a long side shows its progress.
Median median_of_three(const std::string& label, const std::string& side,
                       const std::function<void(bool)>& work) {
    Median median;
    median.load_before = load_average();
    work(true);
    std::vector<double> times;
    std::vector<double> processor;
    for (int i = 0; i < 3; ++i) {
        const Processor before = processor_seconds();
        times.push_back(seconds_of([&] { work(false); }));
        const Processor after = processor_seconds();
        processor.push_back(after.self - before.self + after.children - before.children);
        std::printf("  %s: %s run %d %.3f s (processor time: this process %.3f s, its children "
                    "%.3f s; load %.2f)\n",
                    label.c_str(), side.c_str(), i + 1, times.back(), after.self - before.self,
                    after.children - before.children, load_average());
        std::fflush(stdout);
    }
    std::sort(times.begin(), times.end());
    std::sort(processor.begin(), processor.end());
    median.seconds = times[1];
    median.processor = processor[1];
    median.load_after = load_average();
    return median;
}

void bind(const std::vector<int>& cpus) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (cpus.empty()) {
        for (int i = 0; i < CPU_SETSIZE; ++i) CPU_SET(i, &set);
    } else {
        for (int cpu : cpus) CPU_SET(cpu, &set);
    }
    sched_setaffinity(0, sizeof set, &set);
}

// The paths under which a peer reported something: `path_of` takes a line of its output and gives
// the path, or nothing (the reported texts themselves are never kept or printed).
std::set<std::string> reported_paths(const std::string& output,
                                     const std::function<std::optional<std::string>(const std::string&)>& path_of) {
    std::set<std::string> paths;
    std::size_t position = 0;
    while (position < output.size()) {
        std::size_t stop = output.find('\n', position);
        if (stop == std::string::npos) stop = output.size();
        if (auto path = path_of(output.substr(position, stop - position))) paths.insert(*path);
        position = stop + 1;
    }
    return paths;
}

// git-secrets prints "commit:path:line:text" on standard error.
std::set<std::string> git_secrets_paths(const fs::path& repo) {
    const std::string output = run_program({"git", "secrets", "--scan-history"}, repo, 2, true);
    return reported_paths(output, [](const std::string& line) -> std::optional<std::string> {
        if (line.size() < 42 || line[40] != ':') return std::nullopt;
        const std::string rest = line.substr(41);
        return rest.substr(0, rest.find(':'));
    });
}

// Every distinct blob of the history written out once, as <folder>/<id>/<first path>.
void write_distinct_blobs(const fs::path& repo, const fs::path& folder) {
    std::map<std::string, std::string> first_path;
    const std::string listing = run_capture({"git", "rev-list", "--objects", "--all"}, repo, true);
    std::size_t position = 0;
    while (position < listing.size()) {
        std::size_t stop = listing.find('\n', position);
        const std::string line = listing.substr(position, stop - position);
        position = stop + 1;
        if (line.size() > 41) first_path.emplace(line.substr(0, 40), line.substr(41));
    }
    const std::string all = run_capture({"git", "cat-file", "--batch-all-objects", "--batch"}, repo, true);
    position = 0;
    while (position < all.size()) {
        const std::size_t header_end = all.find('\n', position);
        const std::string header = all.substr(position, header_end - position);
        const std::string id = header.substr(0, 40);
        const std::size_t last_space = header.rfind(' ');
        const std::size_t size = std::stoull(header.substr(last_space + 1));
        const bool blob = header.compare(41, 4, "blob") == 0;
        if (blob && first_path.count(id)) {
            const fs::path target = folder / id / first_path[id];
            fs::create_directories(target.parent_path());
            FILE* file = std::fopen(target.c_str(), "wb");
            std::fwrite(all.data() + header_end + 1, 1, size, file);
            std::fclose(file);
        }
        position = header_end + 1 + size + 1;
    }
}

std::set<std::string> secretlint_paths(const fs::path& tool, const fs::path& folder) {
    const std::string output =
        run_program({(tool / "node_modules/.bin/secretlint").string(), "--secretlintrc",
                     (tool / ".secretlintrc.json").string(), "--format", "compact", "**/*"},
                    folder, 1, true);
    // "<folder>/<id>/<path>: line L, col C, ..."
    const std::string prefix = folder.string() + "/";
    return reported_paths(output, [&](const std::string& line) -> std::optional<std::string> {
        if (line.rfind(prefix, 0) != 0 || line.size() <= prefix.size() + 41) return std::nullopt;
        const std::string rest = line.substr(prefix.size() + 41);
        return rest.substr(0, rest.find(": line "));
    });
}

bool found_all(const std::vector<Planted>& planted, const std::set<std::string>& paths,
               bool secretlint_side, const char* peer) {
    for (const auto& secret : planted) {
        if (secretlint_side && !secret.secretlint) continue;
        if (!paths.count(secret.path)) {
            std::fprintf(stderr, "%s missed the planted %s in %s\n", peer, secret.rule.c_str(),
                         secret.path.c_str());
            return false;
        }
    }
    return true;
}


std::set<std::string> listed(const char* text, std::set<std::string> otherwise) {
    if (text == nullptr || text[0] == '\0') return otherwise;
    std::set<std::string> names;
    std::string rest = text;
    std::size_t position = 0;
    while (position <= rest.size()) {
        std::size_t stop = rest.find(';', position);
        if (stop == std::string::npos) stop = rest.size();
        if (stop > position) names.insert(rest.substr(position, stop - position));
        position = stop + 1;
    }
    return names;
}

std::string read_small_file(const fs::path& path) {
    std::string text;
    if (FILE* file = std::fopen(path.c_str(), "r")) {
        char buffer[256];
        const std::size_t n = std::fread(buffer, 1, sizeof buffer, file);
        text.assign(buffer, n);
        std::fclose(file);
    }
    return text;
}

void write_small_file(const fs::path& path, const std::string& text) {
    FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr) std::exit(1);
    std::fputs(text.c_str(), file);
    std::fclose(file);
}

// The AWS provider and the other shared prefixes, set afresh so that a kept repository does not
// gather duplicates.
void configure_git_secrets(const fs::path& repo) {
    for (const char* key : {"secrets.patterns", "secrets.providers", "secrets.allowed"}) {
        run_program({"git", "config", "--unset-all", key}, repo, 0, true);
    }
    run_capture({"git", "secrets", "--register-aws"}, repo, false);
    for (const char* added : {"gh[pousr]_[A-Za-z0-9]{36}", "xox[baprs]-[A-Za-z0-9-]{10,}",
                              "npm_[A-Za-z0-9]{36}", "[-]{5}BEGIN [A-Z ]*PRIVATE KEY[-]{5}"}) {
        run_capture({"git", "secrets", "--add", added}, repo, false);
    }
}

std::string median_key(const std::string& label, const std::string& side) {
    std::string key = label + "." + side;
    for (char& c : key) {
        if (c == ' ' || c == ',') c = '-';
    }
    return key;
}

}  // namespace

// Settings, all optional:
//   SECRET_SCAN_BENCH_COMMITS, SECRET_SCAN_BENCH_MB: a smaller repository for a quick look.
//   SECRET_SCAN_BENCH_DIR: keep the repository, the written-out blobs and every median there and
//     reuse them in a later run with the same size. A long peer can then run in a process of its
//     own (started early, in the background) while another run times the rest; each run also
//     times the history scan, so its own ratios are measured within it, and a run prints the
//     ratios against the medians kept by earlier runs as well, marked as such.
//   SECRET_SCAN_BENCH_SIDES: the peers to time, separated by ';': cat-file, git-secrets,
//     secretlint (all three by default); "prepare" only makes the kept folder.
//   SECRET_SCAN_BENCH_CPUS: "all" or "0,1" (both by default).
int main() {
    const char* commits_text = std::getenv("SECRET_SCAN_BENCH_COMMITS");
    const char* mb_text = std::getenv("SECRET_SCAN_BENCH_MB");
    const char* keep_text = std::getenv("SECRET_SCAN_BENCH_DIR");
    const int commits = commits_text ? std::atoi(commits_text) : 5000;
    const std::uint64_t megabytes = mb_text ? std::strtoull(mb_text, nullptr, 10) : 200;
    const auto sides = listed(std::getenv("SECRET_SCAN_BENCH_SIDES"), {"cat-file", "git-secrets", "secretlint"});
    const auto cpu_names = listed(std::getenv("SECRET_SCAN_BENCH_CPUS"), {"all", "0,1"});
    const bool kept = keep_text != nullptr && keep_text[0] != '\0';
    fs::path root;
    if (kept) {
        root = fs::absolute(keep_text);
        fs::create_directories(root / "medians");
    } else {
        char pattern[] = "/tmp/secret-scan-bench-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) return 1;
        root = pattern;
    }
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / ".config").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    const fs::path repo = root / "repo";
    const std::string stamp = std::to_string(commits) + " " + std::to_string(megabytes) + " " +
                              std::to_string(kSeed) + "\n";
    const bool reuse = kept && read_small_file(root / "made") == stamp;
    if (kept && !reuse) {
        fs::remove_all(repo);
        fs::remove_all(root / "blobs");
        fs::remove_all(root / "medians");
        fs::create_directories(root / "medians");
        fs::remove(root / "blobs.done");
    }
    std::printf("%s %d commits, about %llu MB of text...\n", reuse ? "reusing" : "making", commits,
                static_cast<unsigned long long>(megabytes));
    std::fflush(stdout);
    const auto planted = make_repository(repo, commits, megabytes, !reuse);
    if (kept && !reuse) write_small_file(root / "made", stamp);
    const std::string head = vantorel::git_stdout_text(
        run_capture({"git", "-C", repo.string(), "rev-parse", "HEAD"}, "/", true));

    const fs::path tool = fs::path(SECRET_SCAN_BENCH_SOURCE) / "secretlint";
    const bool with_git_secrets = fs::exists("/usr/bin/git-secrets");
    const bool with_secretlint = fs::exists(tool / "node_modules/.bin/secretlint");
    const bool preparing = sides.count("prepare") != 0;
    const fs::path blobs = root / "blobs";
    if (with_secretlint && (sides.count("secretlint") || preparing) && !fs::exists(root / "blobs.done")) {
        fs::remove_all(blobs);
        write_distinct_blobs(repo, blobs);
        if (kept) write_small_file(root / "blobs.done", "\n");
    }
    // Set up only by the run that times it: two runs on one kept repository would race for its
    // configuration lock.
    if (with_git_secrets && sides.count("git-secrets")) configure_git_secrets(repo);
    if (preparing) {
        std::printf("kept in %s\n", root.c_str());
        return 0;
    }
    if (!with_git_secrets && sides.count("git-secrets")) {
        std::printf("git-secrets is not installed (apt-get install git-secrets): that side is left out\n");
    }
    if (!with_secretlint && sides.count("secretlint")) {
        std::printf("secretlint is not installed (npm ci in bench/secretlint): that side is left out\n");
    }

    // The history scan must report every planted secret under its rule and no planted token.
    std::optional<vantorel::SecretScanReport> first_report;
    auto scan_side = [&](bool check) {
        auto report = vantorel::scan_git_history(repo, head);
        if (!report) {
            std::fprintf(stderr, "the history scan failed: %s\n", report.error().message.c_str());
            std::exit(1);
        }
        if (!check) return;
        std::set<std::pair<std::string, std::string>> found;
        for (const auto& finding : report->findings) found.insert({finding.file, finding.rule});
        for (const auto& secret : planted) {
            if (!found.count({secret.path, secret.rule})) {
                std::fprintf(stderr, "the scan missed the planted %s in %s\n", secret.rule.c_str(),
                             secret.path.c_str());
                std::exit(1);
            }
        }
        const std::string listing = to_json(*report).dump();
        for (const auto& secret : planted) {
            if (listing.find(secret.token) != std::string::npos) {
                std::fprintf(stderr, "a planted token appears in the report\n");
                std::exit(1);
            }
        }
        if (!first_report) first_report = std::move(*report);
    };
    struct Peer {
        std::string side;
        std::string words;
        double goal;
        bool floor;  // the scan may take at most `goal` times this side; else it is `goal` times faster
        std::function<void(bool)> work;
    };
    std::vector<Peer> peers;
    if (sides.count("cat-file")) {
        peers.push_back({"cat-file", "cat-file --batch-all-objects", 2, true, [&](bool) {
                             run_capture({"git", "-C", repo.string(), "cat-file", "--batch-all-objects",
                                          "--batch"},
                                         "/", false);
                         }});
    }
    if (sides.count("git-secrets") && with_git_secrets) {
        peers.push_back({"git-secrets", "git secrets --scan-history", 10, false, [&](bool check) {
                             const auto paths = git_secrets_paths(repo);
                             if (check && !found_all(planted, paths, false, "git-secrets")) std::exit(1);
                         }});
    }
    if (sides.count("secretlint") && with_secretlint) {
        peers.push_back({"secretlint", "secretlint over the distinct blobs", 3, false, [&](bool check) {
                             const auto paths = secretlint_paths(tool, blobs);
                             if (check && !found_all(planted, paths, true, "secretlint")) std::exit(1);
                         }});
    }

    auto ratio_line = [](const std::string& label, const Peer& peer, const Median& scan,
                         const Median& other, const char* where) {
        // Processor time beside elapsed time: on a shared machine it says what each side costs.
        char by_processor[64] = "";
        if (other.processor > 0 && scan.processor > 0) {
            std::snprintf(by_processor, sizeof by_processor, ", by processor time %.2f",
                          peer.floor ? scan.processor / other.processor
                                     : other.processor / scan.processor);
        }
        if (peer.floor) {
            std::printf("%s: history scan %.3f s, %s %.3f s, ratio %.2f (goal <= %.0f)%s%s "
                        "[load %.2f-%.2f / %.2f-%.2f]\n",
                        label.c_str(), scan.seconds, peer.words.c_str(), other.seconds,
                        scan.seconds / other.seconds, peer.goal, by_processor, where,
                        scan.load_before, scan.load_after, other.load_before, other.load_after);
        } else {
            std::printf("%s: %s %.3f s, %.1f times the history scan's %.3f s (goal >= %.0f)%s%s "
                        "[load %.2f-%.2f / %.2f-%.2f]\n",
                        label.c_str(), peer.words.c_str(), other.seconds, other.seconds / scan.seconds,
                        scan.seconds, peer.goal, by_processor, where, scan.load_before,
                        scan.load_after, other.load_before, other.load_after);
        }
        std::fflush(stdout);
    };
    auto store = [&](const std::string& key, const Median& median) {
        if (!kept) return;
        char text[128];
        std::snprintf(text, sizeof text, "%.6f %.2f %.2f %.6f\n", median.seconds, median.load_before,
                      median.load_after, median.processor);
        write_small_file(root / "medians" / key, text);
    };
    auto stored = [&](const std::string& key) -> std::optional<Median> {
        if (!kept) return std::nullopt;
        Median median;
        const std::string text = read_small_file(root / "medians" / key);
        // The processor time is the fourth field; a median kept without it compares by time only.
        if (std::sscanf(text.c_str(), "%lf %lf %lf %lf", &median.seconds, &median.load_before,
                        &median.load_after, &median.processor) < 3) {
            return std::nullopt;
        }
        return median;
    };

    for (const auto& [label, cpus] : std::vector<std::pair<std::string, std::vector<int>>>{
             {"all processors", {}}, {"processors 0,1", {0, 1}}}) {
        if (!cpu_names.count(cpus.empty() ? "all" : "0,1")) continue;
        bind(cpus);
        const Median scan = median_of_three(label, "history scan", scan_side);
        if (first_report) {
            std::printf("%s: %llu blobs, %zu planted secrets found, %zu findings\n", label.c_str(),
                        static_cast<unsigned long long>(first_report->files), planted.size(),
                        first_report->findings.size());
        }
        store(median_key(label, "scan"), scan);
        std::set<std::string> timed;
        for (const Peer& peer : peers) {
            const Median other = median_of_three(label, peer.side, peer.work);
            store(median_key(label, peer.side), other);
            timed.insert(peer.side);
            ratio_line(label, peer, scan, other, "");
        }
        // The peers timed by earlier runs on the kept repository, against this run's scan.
        for (const auto& [side, words, goal, floor, work] :
             std::vector<Peer>{{"cat-file", "cat-file --batch-all-objects", 2, true, {}},
                               {"git-secrets", "git secrets --scan-history", 10, false, {}},
                               {"secretlint", "secretlint over the distinct blobs", 3, false, {}}}) {
            if (timed.count(side)) continue;
            if (auto other = stored(median_key(label, side))) {
                ratio_line(label, Peer{side, words, goal, floor, {}}, scan, *other,
                           " (peer median kept from an earlier run)");
            }
        }
    }
    bind({});
    if (!kept) fs::remove_all(root);
    return 0;
}
