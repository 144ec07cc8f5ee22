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
// Before timing, the scan and each peer must report every planted secret under its path where
// their rules overlap, or the program ends with status 1. Each side then runs once untimed and
// three times; the lines give the medians and their ratios, on all processors and again bound to
// processors 0 and 1 (children inherit the binding). A peer that is not installed is left out
// and said so.
//
// Build on request in an optimised tree (the dev preset's sanitizers would weigh on one side
// only):
//   cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTOREL_BUILD_SHELL=OFF
//   cmake --build build/bench --target secret_scan_bench && build/bench/bench/secret_scan_bench
// SECRET_SCAN_BENCH_COMMITS and SECRET_SCAN_BENCH_MB make a smaller repository for a quick look.
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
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
class FastImport {
public:
    explicit FastImport(const fs::path& repo) {
        std::string command = "git -C '" + repo.string() + "' fast-import --quiet";
        pipe_ = ::popen(command.c_str(), "w");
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
        if (::pclose(pipe_) != 0) {
            std::fprintf(stderr, "fast-import failed\n");
            std::exit(1);
        }
    }

private:
    FILE* pipe_;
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

std::vector<Planted> make_repository(const fs::path& repo, int commits, std::uint64_t megabytes) {
    run_capture({"git", "init", "-q", "-b", "main", repo.string()}, "/", false);
    std::mt19937_64 random(kSeed);
    const std::string upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    const std::string alnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::vector<Planted> planted;
    const std::uint64_t target = megabytes * 1'000'000;
    const std::size_t per_commit = static_cast<std::size_t>(target / static_cast<std::uint64_t>(commits));
    FastImport import(repo);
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
    run_capture({"git", "-C", repo.string(), "gc", "-q"}, "/", false);
    return planted;
}

double seconds_of(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double median_of_three(const std::function<void()>& work) {
    work();  // untimed
    std::vector<double> times;
    for (int i = 0; i < 3; ++i) times.push_back(seconds_of(work));
    std::sort(times.begin(), times.end());
    return times[1];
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

}  // namespace

int main() {
    const char* commits_text = std::getenv("SECRET_SCAN_BENCH_COMMITS");
    const char* mb_text = std::getenv("SECRET_SCAN_BENCH_MB");
    const int commits = commits_text ? std::atoi(commits_text) : 5000;
    const std::uint64_t megabytes = mb_text ? std::strtoull(mb_text, nullptr, 10) : 200;
    char pattern[] = "/tmp/secret-scan-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 1;
    const fs::path root(pattern);
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / ".config").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    const fs::path repo = root / "repo";
    std::printf("making %d commits, about %llu MB of text...\n", commits,
                static_cast<unsigned long long>(megabytes));
    std::fflush(stdout);
    const auto planted = make_repository(repo, commits, megabytes);
    const std::string head = vantorel::git_stdout_text(
        run_capture({"git", "-C", repo.string(), "rev-parse", "HEAD"}, "/", true));

    auto report = vantorel::scan_git_history(repo, head);
    if (!report) {
        std::fprintf(stderr, "the history scan failed: %s\n", report.error().message.c_str());
        return 1;
    }
    std::set<std::pair<std::string, std::string>> found;
    for (const auto& finding : report->findings) found.insert({finding.file, finding.rule});
    for (const auto& secret : planted) {
        if (!found.count({secret.path, secret.rule})) {
            std::fprintf(stderr, "the scan missed the planted %s in %s\n", secret.rule.c_str(),
                         secret.path.c_str());
            return 1;
        }
    }
    const std::string listing = to_json(*report).dump();
    for (const auto& secret : planted) {
        if (listing.find(secret.token) != std::string::npos) {
            std::fprintf(stderr, "a planted token appears in the report\n");
            return 1;
        }
    }
    // The peers: git-secrets with the AWS provider and the other shared prefixes added, and
    // secretlint's recommended rules over every distinct blob written out once.
    const fs::path tool = fs::path(SECRET_SCAN_BENCH_SOURCE) / "secretlint";
    const bool with_git_secrets = fs::exists("/usr/bin/git-secrets");
    const bool with_secretlint = fs::exists(tool / "node_modules/.bin/secretlint");
    if (with_git_secrets) {
        run_capture({"git", "secrets", "--register-aws"}, repo, false);
        for (const char* added : {"gh[pousr]_[A-Za-z0-9]{36}", "xox[baprs]-[A-Za-z0-9-]{10,}",
                                  "npm_[A-Za-z0-9]{36}", "[-]{5}BEGIN [A-Z ]*PRIVATE KEY[-]{5}"}) {
            run_capture({"git", "secrets", "--add", added}, repo, false);
        }
        if (!found_all(planted, git_secrets_paths(repo), false, "git-secrets")) return 1;
    } else {
        std::printf("git-secrets is not installed (apt-get install git-secrets): that side is left out\n");
    }
    const fs::path blobs = root / "blobs";
    if (with_secretlint) {
        write_distinct_blobs(repo, blobs);
        if (!found_all(planted, secretlint_paths(tool, blobs), true, "secretlint")) return 1;
    } else {
        std::printf("secretlint is not installed (npm ci in bench/secretlint): that side is left out\n");
    }
    std::printf("%llu blobs, %zu planted secrets found, %zu findings\n",
                static_cast<unsigned long long>(report->files), planted.size(),
                report->findings.size());

    for (const auto& [label, cpus] : std::vector<std::pair<std::string, std::vector<int>>>{
             {"all processors", {}}, {"processors 0,1", {0, 1}}}) {
        bind(cpus);
        const double scan = median_of_three([&] {
            if (!vantorel::scan_git_history(repo, head)) std::exit(1);
        });
        const double floor = median_of_three([&] {
            run_capture({"git", "-C", repo.string(), "cat-file", "--batch-all-objects", "--batch"}, "/", false);
        });
        std::printf("%s: history scan %.3f s, cat-file --batch-all-objects %.3f s, ratio %.2f (goal <= 2)\n",
                    label.c_str(), scan, floor, scan / floor);
        std::fflush(stdout);
        if (with_git_secrets) {
            const double peer = median_of_three([&] { (void)git_secrets_paths(repo); });
            std::printf("%s: git secrets --scan-history %.3f s, %.1f times the history scan (goal >= 10)\n",
                        label.c_str(), peer, peer / scan);
            std::fflush(stdout);
        }
        if (with_secretlint) {
            const double peer = median_of_three([&] { (void)secretlint_paths(tool, blobs); });
            std::printf("%s: secretlint over the distinct blobs %.3f s, %.1f times the history scan (goal >= 3)\n",
                        label.c_str(), peer, peer / scan);
            std::fflush(stdout);
        }
    }
    bind({});
    fs::remove_all(root);
    return 0;
}
