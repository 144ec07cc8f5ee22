/*
 * Runs real Git through the runner and checks what reaches it, what comes back and what is left
 * behind. Repositories are set up by a separate launcher, so that set-up does not depend on the
 * code under test; commands made by git_command then go into a bounded, unbounded or yes-or-no
 * run. ScopedEnv and the fixture control the process environment around these runs. Scripts
 * started through Git aliases record process ids in the temporary folder, which tests use to see
 * whether the tree has ended. Tests of quitting and reaping also look at the group table and its
 * watcher.
 */
#include "git/runner.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <thread>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/group_watch.hpp"
#include "platform/process.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using testing::process_ended;
using testing::read_file;
using testing::recorded_pids;
using testing::ScopedSignalState;
using testing::TempDir;
using testing::write_file;

// Sets (or, with nullopt, unsets) a variable for one test and restores the old value after.
class ScopedEnv {
public:
    // The old value is copied into a string because setenv may overwrite or move what getenv
    // returned. A variable that was unset leaves old_ without a value, which differs from one set
    // to the empty text.
    ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
        if (const char* old = std::getenv(name_.c_str())) old_ = old;
        if (value) {
            ::setenv(name_.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    // Scopes on one name unwind in reverse order of their making, so an inner value gives way to
    // the outer one: GIT_CONFIG_GLOBAL set in a test returns to the fixture's unset state, and
    // then to what the machine had.
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// status is the raw wait status, not an exit code: exit 3 is held as 3 << 8. It stays -1 when the
// program did not start or could not be waited for.
struct ToolOutput {
    int status = -1;
    std::string out;
};

// Runs a program for fixture set-up with a fixed environment, independent of the runner.
ToolOutput run_tool(const fs::path& program, std::vector<std::string> args, const fs::path& cwd,
                    platform::Environment env) {
    platform::SpawnRequest request;
    request.program = program;
    request.args = std::move(args);
    request.working_dir = cwd;
    request.environment = std::move(env);
    // Errors of the tool go straight to the test's own error stream. That leaves one pipe to read,
    // so a single loop is enough.
    request.err = platform::SpawnRequest::Stream::inherit;
    auto child = platform::spawn_process(request);
    EXPECT_TRUE(child.has_value()) << (child ? "" : child.error().message);
    if (!child) return {};
    ToolOutput result;
    char buffer[4096];
    // Reads to end of file before waiting, since a child blocked on a full pipe would not exit.
    // errno counts only for a negative read, so the n == 0 test comes first; EAGAIN and EINTR just
    // go round to poll again.
    for (;;) {
        pollfd p{child->stdout_fd(), POLLIN, 0};
        ::poll(&p, 1, -1);
        ssize_t n = ::read(child->stdout_fd(), buffer, sizeof buffer);
        if (n > 0) {
            result.out.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            break;
        }
    }
    result.status = child->wait().value_or(-1);
    return result;
}

// A repository made with the real git, isolated from the machine's configuration.
class Repo {
public:
    // The identity is set before the commit, which needs one. Tests rely on the outcome: a branch
    // main with one commit, so that HEAD resolves, and readme.txt tracked and unmodified.
    explicit Repo(const fs::path& folder) : folder_(folder) {
        fs::create_directories(folder_);
        git({"init", "-q", "-b", "main"});
        git({"config", "user.name", "Repo Owner"});
        git({"config", "user.email", "owner@example.invalid"});
        write_file(folder_ / "readme.txt", "hello\n");
        git({"add", "readme.txt"});
        git({"commit", "-q", "-m", "first"});
    }

    // The environment is given in full rather than inherited, so variables that a test sets for
    // the runner do not touch this Git. A non-zero status is recorded as a failure, but the output
    // is still returned.
    std::string git(std::vector<std::string> args) const {
        static const fs::path program = *platform::find_program("git");
        auto result = run_tool(program, std::move(args), folder_,
                               {{"PATH", "/usr/bin:/bin"},
                                {"HOME", folder_.string()},
                                {"GIT_CONFIG_NOSYSTEM", "1"},
                                {"GIT_CONFIG_GLOBAL", "/dev/null"}});
        EXPECT_EQ(result.status, 0);
        return result.out;
    }

    const fs::path& folder() const { return folder_; }

private:
    fs::path folder_;
};

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// Members are built in declared order, and the HOME scope needs the path of temp_, so temp_ must
// stay first. Destruction runs backwards: the environment is restored before the folder that HOME
// names goes away.
class GitRunnerTest : public ::testing::Test {
protected:
    GitRunnerTest()
        : home_("HOME", (temp_ / "home").string()),
          no_system_("GIT_CONFIG_NOSYSTEM", std::nullopt),
          global_("GIT_CONFIG_GLOBAL", std::nullopt) {
        fs::create_directories(temp_ / "home");
    }

    // A bounded run of a shell script through a Git alias, so the real runner starts real git.
    Result<std::string> run_script(const Repo& repo, const std::string& script, std::uint64_t limit,
                                   std::chrono::seconds timeout) {
        // The script's first argument is the temporary folder, where it can leave files for the
        // test. Every call writes the same script.sh, so a test must not have two of these runs
        // going at once.
        const fs::path file = temp_ / "script.sh";
        write_file(file, script);
        GitCommand command = git_command(repo.folder());
        // Git splits this unquoted alias text at spaces, so the temporary path must hold none. The
        // leading ! makes Git start a command as its child, which gives the tests a tree of
        // processes below Git.
        command.arg("-c").arg("alias.script=!sh " + file.string() + " " + temp_.path().string());
        command.arg("script");
        return run_git_bounded(command,
                               BoundedRun{limit, timeout, std::nullopt, "Could not run it"});
    }

    TempDir temp_;
    ScopedEnv home_;
    ScopedEnv no_system_;
    ScopedEnv global_;
};

TEST_F(GitRunnerTest, redirecting_variables_in_our_environment_do_not_reach_git) {
    Repo repo(temp_ / "repo");
    Repo other(temp_ / "other");
    // Each source of configuration gives a different name, so a wrong answer below tells which
    // variable got through.
    other.git({"config", "user.name", "Other Owner"});
    write_file(temp_ / "config-file", "[user]\n\tname = From GIT_CONFIG\n");
    write_file(temp_ / "global-file", "[user]\n\tname = From GIT_CONFIG_GLOBAL\n");

    ScopedEnv git_dir("GIT_DIR", (other.folder() / ".git").string());
    ScopedEnv lower_git_dir("git_dir", (other.folder() / ".git").string());
    ScopedEnv work_tree("GIT_WORK_TREE", other.folder().string());
    ScopedEnv objects("GIT_OBJECT_DIRECTORY", (other.folder() / ".git/objects").string());
    ScopedEnv config("GIT_CONFIG", (temp_ / "config-file").string());
    ScopedEnv global("GIT_CONFIG_GLOBAL", (temp_ / "global-file").string());
    ScopedEnv parameters("GIT_CONFIG_PARAMETERS", "'user.name'='From parameters'");
    ScopedEnv count("GIT_CONFIG_COUNT", "1");
    ScopedEnv key("GIT_CONFIG_KEY_0", "user.name");
    ScopedEnv value("GIT_CONFIG_VALUE_0", "From count");
    ScopedEnv trace("GIT_TRACE", (temp_ / "trace.log").string());
    ScopedEnv trace2("GIT_TRACE2_EVENT", (temp_ / "trace2.log").string());
    ScopedEnv pathspecs("GIT_LITERAL_PATHSPECS", "1");

    auto git_dir_seen =
        git_output(repo.folder(), {"rev-parse", "--absolute-git-dir"}, "Could not look");
    ASSERT_TRUE(git_dir_seen) << git_dir_seen.error().message;
    // Git prints the path with symbolic links resolved, so the expected one is resolved too; the
    // temporary folder may itself lie behind a link.
    EXPECT_EQ(git_stdout_text(*git_dir_seen), fs::canonical(repo.folder() / ".git").string());

    auto name = git_output(repo.folder(), {"config", "user.name"}, "Could not look");
    ASSERT_TRUE(name) << name.error().message;
    EXPECT_EQ(git_stdout_text(*name), "Repo Owner");

    GitCommand listing = git_command(repo.folder());
    listing.arg("config").arg("--get-regexp").arg("^user\\.name$");
    auto bounded =
        run_git_bounded(listing, BoundedRun{65536, std::chrono::seconds(10), 1, "Could not list"});
    ASSERT_TRUE(bounded) << bounded.error().message;
    EXPECT_EQ(git_stdout_text(*bounded), "user.name Repo Owner");

    // A pathspec of "*" matches the file only while globbing is on.
    auto files = git_output(repo.folder(), {"ls-files", "--", "*.txt"}, "Could not list files");
    ASSERT_TRUE(files) << files.error().message;
    EXPECT_EQ(git_stdout_text(*files), "readme.txt");

    EXPECT_FALSE(fs::exists(temp_ / "trace.log"));
    EXPECT_FALSE(fs::exists(temp_ / "trace2.log"));
}

TEST_F(GitRunnerTest, children_of_git_see_the_sanitised_environment_and_a_clean_path) {
    Repo repo(temp_ / "repo");
    // Only absolute entries should survive: relative/bin, the empty entry and the dot all depend
    // on the current folder, which for Git is a project. The value becomes /usr/bin:/bin.
    ScopedEnv path("PATH", "/usr/bin:relative/bin::/bin:.");
    ScopedEnv git_dir("GIT_DIR", "/elsewhere");
    ScopedEnv lower("git_dir", "/elsewhere");
    ScopedEnv trace("GIT_TRACE_PACKET", "1");
    ScopedEnv attr("GIT_ATTR_SOURCE", "HEAD");
    ScopedEnv curl("GIT_CURL_VERBOSE", "1");
    ScopedEnv plain("VANTOREL_PLAIN", "kept");

    GitCommand command = git_command(repo.folder());
    command.arg("-c").arg("alias.showenv=!env").arg("showenv");
    auto dump = run_git_bounded(
        command, BoundedRun{1 << 20, std::chrono::seconds(10), std::nullopt, "Could not dump"});
    ASSERT_TRUE(dump) << dump.error().message;

    std::map<std::string, std::string> seen;
    std::istringstream lines(*dump);
    for (std::string line; std::getline(lines, line);) {
        const auto equals = line.find('=');
        if (equals != std::string::npos) seen[line.substr(0, equals)] = line.substr(equals + 1);
    }
    for (const char* gone :
         {"GIT_DIR", "GIT_TRACE_PACKET", "GIT_ATTR_SOURCE", "GIT_CURL_VERBOSE"}) {
        EXPECT_EQ(seen.count(gone), 0u) << gone;
    }
    // Another variable to Linux, never read by Git, so it may stay.
    EXPECT_EQ(seen["git_dir"], "/elsewhere");
    EXPECT_EQ(seen["VANTOREL_PLAIN"], "kept");
    EXPECT_EQ(seen["GIT_NO_REPLACE_OBJECTS"], "1");
    EXPECT_EQ(seen["GIT_NO_LAZY_FETCH"], "1");
    EXPECT_EQ(seen["GIT_OPTIONAL_LOCKS"], "0");
    // Git puts its own exec folder in front; everything we passed is absolute.
    ASSERT_TRUE(seen.count("PATH"));
    // Cuts off the entry before the first colon, so folder:/usr/bin:/bin leaves /usr/bin:/bin.
    // Without a colon, find gives npos and npos + 1 wraps to 0, which compares the whole value.
    EXPECT_EQ(seen["PATH"].substr(seen["PATH"].find(':') + 1), "/usr/bin:/bin");
}

// The rule differs from the one for Git's own commands above. Names on the redirect list go in
// upper, lower or mixed ASCII case, while GIT_CONFIG and GIT_TRACE are not on it and stay. PATH is
// reduced to its absolute entries in the same way.
TEST_F(GitRunnerTest, project_command_environment_keeps_exactly_the_redirect_list_out) {
    ScopedEnv path("PATH", "/usr/bin::rel:/bin:.");
    ScopedEnv upper("GIT_DIR", "/a");
    ScopedEnv lower("git_work_tree", "/b");
    ScopedEnv mixed("Git_Config_Parameters", "x");
    ScopedEnv ssh("GIT_SSH_COMMAND", "ssh -v");
    ScopedEnv config("GIT_CONFIG", "/c");
    ScopedEnv trace("GIT_TRACE", "1");
    // A non-ASCII letter is not folded: this is a different name.
    ScopedEnv near("GIT_D\xC4\xB0R", "/d");

    std::map<std::string, std::string> env;
    for (const auto& [name, value] : inherited_environment_without_git()) env[name] = value;
    for (const char* gone :
         {"GIT_DIR", "git_work_tree", "Git_Config_Parameters", "GIT_SSH_COMMAND"}) {
        EXPECT_EQ(env.count(gone), 0u) << gone;
    }
    EXPECT_EQ(env["GIT_CONFIG"], "/c");
    EXPECT_EQ(env["GIT_TRACE"], "1");
    EXPECT_EQ(env["GIT_D\xC4\xB0R"], "/d");
    EXPECT_EQ(env["PATH"], "/usr/bin:/bin");
}

TEST_F(GitRunnerTest, output_of_exactly_the_limit_passes_and_one_byte_more_fails) {
    Repo repo(temp_ / "repo");
    write_file(temp_ / "blob", std::string(1000, 'x'));
    // cat-file blob prints the bytes as stored and adds no line feed, so the output is exactly
    // 1000 bytes long. The id has to lose its line feed to serve as an argument.
    const std::string oid = trimmed(repo.git({"hash-object", "-w", (temp_ / "blob").string()}));

    struct Case {
        std::uint64_t limit;
        bool ok;
    };
    // The limit itself is still allowed: 1000 bytes pass at 1000 and fail at 999. A limit of 0
    // does not mean unlimited; the first byte exceeds it.
    for (const Case& c : {Case{1000, true}, Case{999, false}, Case{0, false}, Case{1001, true}}) {
        GitCommand command = git_command(repo.folder());
        command.arg("cat-file").arg("blob").arg(oid);
        auto result = run_git_bounded(command, BoundedRun{c.limit, std::chrono::seconds(10),
                                                          std::nullopt, "Could not read the blob"});
        if (c.ok) {
            ASSERT_TRUE(result) << result.error().message;
            EXPECT_EQ(*result, std::string(1000, 'x'));
        } else {
            ASSERT_FALSE(result) << c.limit;
            EXPECT_EQ(result.error().message, "Could not read the blob: output exceeded the " +
                                                  std::to_string(c.limit) + "-byte safety limit");
        }
    }
}

TEST_F(GitRunnerTest, runaway_output_kills_the_whole_tree_at_the_limit) {
    Repo repo(temp_ / "repo");
    // `yes` writes without end; a background sleeper also holds both pipes.
    auto result = run_script(repo,
                             "sleep 300 & echo $! > \"$1/pids\"\n"
                             "yes & echo $! >> \"$1/pids\"\n"
                             "echo $$ >> \"$1/pids\"\n"
                             "wait\n",
                             4096, std::chrono::seconds(120));
    // The timeout of 120 seconds and the sleeper's 300 are far off, so the byte limit has to be
    // what ends this run. The three recorded ids are the sleeper, yes and the script.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message,
              "Could not run it: output exceeded the 4096-byte safety limit");
    const auto pids = recorded_pids(temp_ / "pids");
    ASSERT_EQ(pids.size(), 3u);
    // No waiting here: the tree must already be gone when the runner returns.
    for (pid_t pid : pids) EXPECT_TRUE(process_ended(pid)) << pid;
}

TEST_F(GitRunnerTest, a_hanging_tree_is_killed_at_its_timeout) {
    Repo repo(temp_ / "repo");
    auto result = run_script(repo,
                             "sleep 300 & echo $! > \"$1/pids\"\n"
                             "echo $$ >> \"$1/pids\"\n"
                             "sleep 300\n",
                             65536, std::chrono::seconds(1));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Could not run it: git exceeded the 1 second timeout");
    const auto pids = recorded_pids(temp_ / "pids");
    ASSERT_EQ(pids.size(), 2u);
    for (pid_t pid : pids) EXPECT_TRUE(process_ended(pid)) << pid;
}

TEST_F(GitRunnerTest, git_leads_a_session_of_its_own_with_default_signals_and_only_its_streams) {
    Repo repo(temp_ / "repo");
    // What a core may carry that Git must not: ignored and blocked signals, and a descriptor
    // opened without close-on-exec.
    ScopedSignalState ours({SIGUSR1, SIGTTOU}, {SIGUSR2, SIGTERM});
    write_file(temp_ / "leaked-marker", "");
    const int leaked = ::open((temp_ / "leaked-marker").c_str(), O_RDONLY);
    // Below 3 it would take the place of a standard stream, which Git is meant to have, and the
    // check would prove nothing.
    ASSERT_GE(leaked, 3);
    // The script runs below Git, in Git's session; the session's id is Git's process id. Git's
    // own state is read, for the shell clears its mask.
    auto result = run_script(repo,
                             "session=$(cut -d ' ' -f 6 /proc/$$/stat)\n"
                             "cat /proc/$session/comm\n"
                             "ls -l /proc/$session/fd | grep -c leaked-marker\n"
                             "cat /proc/$session/status\n",
                             65536, std::chrono::seconds(30));
    ::close(leaked);
    // Field 6 of /proc's stat line is the session id; splitting at spaces works because the
    // shell's own name has none. The output is then one line for the leader's name, one for the
    // count and after them Git's status file.
    ASSERT_TRUE(result) << result.error().message;
    std::istringstream lines(*result);
    std::string leader;
    std::string leaked_count;
    std::getline(lines, leader);
    std::getline(lines, leaked_count);
    // tellg stands after the two lines already read: for git and 0 that is offset 6, with both
    // line feeds counted. Everything from there is the status text.
    const std::string status = lines.str().substr(static_cast<std::size_t>(lines.tellg()));
    EXPECT_EQ(leader, "git");
    EXPECT_EQ(leaked_count, "0");
    EXPECT_EQ(testing::status_signal_mask(status, "SigBlk"), 0u) << status;
    // Signal n is bit n - 1 of the mask, so SIGUSR1, 10 on common Linux systems, is bit 9. Only
    // the two signals set above are tested, as Git may ignore others for its own reasons.
    const std::uint64_t ignored = (std::uint64_t{1} << (SIGUSR1 - 1)) |
                                  (std::uint64_t{1} << (SIGTTOU - 1));
    EXPECT_EQ(testing::status_signal_mask(status, "SigIgn") & ignored, 0u) << status;
}

TEST_F(GitRunnerTest, git_ends_with_the_core_however_the_core_ends) {
    Repo repo(temp_ / "repo");
    // The core is a fork of this process, killed while its Git runs.
    GTEST_FLAG_SET(death_test_style, "fast");
    // The same path tells the killer thread that Git is running and tells this test which
    // processes to look for. Reaching the exit with code 1 means that the kill did not come, and
    // the expectation then fails.
    const fs::path ids = temp_ / "ids";
    EXPECT_EXIT(
        {
            std::thread killer([&] {
                // The script moves the file into place whole.
                while (!fs::exists(ids)) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                ::raise(SIGKILL);
            });
            (void)run_script(repo,
                             "cut -d ' ' -f 6 /proc/$$/stat > \"$1/ids.part\"\n"
                             "echo $$ >> \"$1/ids.part\"\n"
                             "mv \"$1/ids.part\" \"$1/ids\"\n"
                             "exec sleep 300\n",
                             65536, std::chrono::seconds(120));
            killer.join();
            std::_Exit(1);
        },
        ::testing::KilledBySignal(SIGKILL), "");
    // First comes the session id, which is Git's process id, then the script's own id. exec keeps
    // that id for the sleep, so it still names the process that must end.
    const auto recorded = recorded_pids(ids);
    ASSERT_EQ(recorded.size(), 2u);
    // Git's death signal ends Git alone; what Git started goes with its process group.
    EXPECT_TRUE(testing::all_end_eventually(testing::running_processes({recorded[0]})))
        << "git " << recorded[0];
    EXPECT_TRUE(testing::all_end_eventually(testing::running_processes({recorded[1]})))
        << "git's child " << recorded[1];
}

// The group table among our own descriptors, found by the name the core gives it.
std::optional<fs::path> own_group_table_descriptor() {
    // The link of a memfd descriptor carries the name it was created with, so the text is enough
    // to find it. A link that cannot be read is passed over, since a descriptor can close during
    // the listing.
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const auto target = fs::read_symlink(entry.path(), error);
        if (error || target.string().find("memfd:vantorel-git-groups") == std::string::npos) continue;
        return entry.path();
    }
    return std::nullopt;
}

// The group table's identity.
std::optional<ino_t> own_group_table() {
    // stat follows the /proc link to the memfd itself, so the inode stays the same whichever
    // descriptor or process it is reached through.
    const auto descriptor = own_group_table_descriptor();
    struct stat info {};
    if (!descriptor || ::stat(descriptor->c_str(), &info) != 0) return std::nullopt;
    return info.st_ino;
}

// Whether a slot of the group table names `group` now.
bool group_table_names(pid_t group) {
    const auto descriptor = own_group_table_descriptor();
    if (!descriptor) return false;
    // Opening the /proc path makes a new open file with its own offset, so the read starts at the
    // beginning and does not disturb the table's users.
    std::istringstream lines(read_file(*descriptor));
    std::string line;
    while (std::getline(lines, line)) {
        // Right-aligned in its slot.
        line.erase(0, line.find_first_not_of(' '));
        if (line == std::to_string(group)) return true;
    }
    return false;
}

// The processes other than us holding that table: our watcher.
std::vector<pid_t> holders_of(ino_t table) {
    // Goes through the numeric folders of /proc, leaving out this process, which holds the table
    // too. Listing another user's descriptors may be refused; the error code turns that into an
    // empty loop, while a process that vanishes half-way can still cause a throw, which is caught.
    std::vector<pid_t> holders;
    for (const auto& process : fs::directory_iterator("/proc")) {
        const std::string name = process.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (pid == ::getpid()) continue;
        std::error_code error;
        try {
            for (const auto& fd : fs::directory_iterator(process.path() / "fd", error)) {
                struct stat info {};
                // Inode numbers are unique only within one file system, so the name has to match
                // as well. The break counts a process once even if it has several descriptors to
                // the table.
                if (::stat(fd.path().c_str(), &info) == 0 && info.st_ino == table &&
                    fs::read_symlink(fd.path(), error).string().find(
                        "memfd:vantorel-git-groups") != std::string::npos) {
                    holders.push_back(pid);
                    break;
                }
            }
        } catch (const fs::filesystem_error&) {
            // The process ended while its descriptors were read.
        }
    }
    return holders;
}

// The watcher that ends Git's groups with the core is no child of ours, so it never counts among
// what we started; one that somebody killed is replaced at the next Git start.
TEST_F(GitRunnerTest, the_group_watcher_is_no_child_of_ours_and_a_killed_one_is_replaced) {
    Repo repo(temp_ / "repo");
    ASSERT_TRUE(git_output(repo.folder(), {"rev-parse", "HEAD"}, "Could not ask"));
    const auto table = own_group_table();
    ASSERT_TRUE(table) << "no group table";
    const auto first = holders_of(*table);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(platform::descendant_pids(::getpid()).empty());

    const auto watcher = testing::running_processes(first);
    ASSERT_EQ(watcher.size(), 1u);
    ::kill(first[0], SIGKILL);
    ASSERT_TRUE(testing::all_end_eventually(watcher));
    ASSERT_TRUE(git_output(repo.folder(), {"rev-parse", "HEAD"}, "Could not ask"));
    // Looked up by the old table's inode, so the replacement must have taken over the same table,
    // and there must be one watcher, not two.
    const auto second = holders_of(*table);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_NE(second[0], first[0]);
}

// The leader of a watched group is held at its reap, after it exited: by then its group has left
// the watch's table, while the zombie still holds the id, and a quit that comes then sends it
// nothing. Otherwise the id could be another process's, leading a group of its own, when the
// watcher or a quit kills the group the table names.
TEST_F(GitRunnerTest, a_group_leaves_the_watch_before_its_leader_is_reaped) {
    // The start values are the failing ones, so a field that the thread does not reach cannot
    // pass. No lock is needed: leader is read after the future delivers, the other two after join.
    struct Seen {
        pid_t leader = -1;
        Result<int> status = fail("not waited");
        bool ended_by_quit = true;
    } seen;
    std::promise<int> listening;
    std::thread waiter([&] {
        platform::SpawnRequest request;
        request.program = "/bin/sh";
        request.args = {"-c", "exit 3"};
        request.environment = {{"PATH", "/usr/bin:/bin"}};
        request.out = platform::SpawnRequest::Stream::null;
        request.err = platform::SpawnRequest::Stream::null;
        request.end_with_spawning_thread = true;
        auto child = platform::spawn_process(request);
        if (!child) {
            listening.set_value(-1);
            return;
        }
        seen.leader = child->pid();
        // Exited, not yet reaped.
        pollfd exited{child->pidfd(), POLLIN, 0};
        // A pidfd turns readable when its process exits, and poll leaves the zombie in place. The
        // loop repeats only for an interrupted wait.
        while (::poll(&exited, 1, -1) < 0 && errno == EINTR) {
        }
        // Every wait4 of this thread from now on waits until the listener answers it.
        listening.set_value(testing::filter_system_call(SYS_wait4, SECCOMP_RET_USER_NOTIF,
                                                        SECCOMP_FILTER_FLAG_NEW_LISTENER));
        // This blocks inside wait4 until the main thread lets the call go on, so the state at the
        // very moment of reaping can be looked at.
        seen.status = child->wait();
        seen.ended_by_quit = child->ended_by_quit();
    });
    const int listener = listening.get_future().get();
    // Negative means that the shell did not start or that the system refused the filter. The
    // thread is joined before the skip, because destroying a joinable thread ends the program.
    if (listener < 0) {
        waiter.join();
        GTEST_SKIP() << "this system cannot hold a system call for a listener";
    }
    // The kernel requires this structure to be zeroed before the receive call, which then blocks
    // until the thread's wait4 arrives.
    seccomp_notif held{};
    const bool received = ::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &held) == 0;
    bool zombie = false;
    bool listed = true;
    if (received) {
        // The first argument of wait4 is the process waited for, which shows that the held call is
        // this leader's reap.
        EXPECT_EQ(static_cast<pid_t>(held.data.args[0]), seen.leader);
        if (auto processes = platform::list_processes()) {
            for (const auto& process : *processes) zombie = zombie || (process.pid == seen.leader && process.state == 'Z');
        }
        // Both facts are taken while the reap is held, and before the quit with no grace that
        // follows. That quit would end a group still in the table, and ended_by_quit would show
        // it.
        listed = group_table_names(seen.leader);
        { platform::GroupEnding quit(std::chrono::milliseconds(0)); }
        seccomp_notif_resp resume{};
        resume.id = held.id;
        // The flag lets the kernel carry out the original wait4 instead of a made-up result, so
        // the thread still gets the true exit status.
        resume.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
        EXPECT_EQ(::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &resume), 0);
    }
    // A listener that goes lets a held call fail rather than wait.
    ::close(listener);
    waiter.join();
    // The fatal checks come only after join, since each of them may leave the test and so destroy
    // a thread that is still joinable.
    ASSERT_TRUE(received) << "the reap was never held";
    EXPECT_TRUE(zombie) << "held before the reap";
    EXPECT_FALSE(listed) << "the table still named the group at the reap";
    EXPECT_FALSE(seen.ended_by_quit) << "a quit at the reap ended the group";
    ASSERT_TRUE(seen.status) << seen.status.error().message;
    EXPECT_TRUE(WIFEXITED(*seen.status) && WEXITSTATUS(*seen.status) == 3);
}

// A quit ends the Git runs waiting now, with everything below them, and their runs fail as
// stopped by the quit; a run started during the quit (a rollback's step) may finish within the
// grace and is ended after it; once the quit is over, runs are left alone again.
TEST_F(GitRunnerTest, a_quit_ends_the_waiting_git_runs_and_later_ones_after_its_grace) {
    Repo repo(temp_ / "repo");
    const std::string stopped = "Could not run it: git was stopped because Vantorel is quitting";
    // The script moves its file into place after writing its id, so a test that sees the file can
    // read it whole. exec keeps the id for the sleep. The task takes a copy of command, which is a
    // local of this lambda and gone once it returns.
    auto run_waiting = [&](const std::string& name) {
        const fs::path script = temp_ / (name + ".sh");
        write_file(script, "echo $$ > \"$1/" + name + ".part\"\nmv \"$1/" + name + ".part\" \"$1/" +
                               name + "\"\nexec sleep 300\n");
        GitCommand command = git_command(repo.folder());
        command.arg("-c").arg("alias.wait=!sh " + script.string() + " " + temp_.path().string());
        command.arg("wait");
        return std::async(std::launch::async, [command] {
            return run_git_bounded(command, BoundedRun{65536, std::chrono::seconds(120),
                                                       std::nullopt, "Could not run it"});
        });
    };
    auto wait_for_file = [](const fs::path& file) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(file) && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return fs::exists(file);
    };
    auto waiting = run_waiting("before");
    ASSERT_TRUE(wait_for_file(temp_ / "before"));
    const auto below_git = testing::running_processes(recorded_pids(temp_ / "before"));
    ASSERT_EQ(below_git.size(), 1u);
    std::future<Result<std::string>> later;
    Result<std::string> quick = fail("not run");
    std::chrono::steady_clock::duration later_ran{};
    const auto began = std::chrono::steady_clock::now();
    {
        // The object's lifetime is the quit. Its 2 seconds apply to runs that start inside the
        // scope, such as quick, which finishes in time, and later, which would sleep for 300
        // seconds and is ended.
        platform::GroupEnding ending(std::chrono::seconds(2));
        ASSERT_EQ(waiting.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        auto ended = waiting.get();
        ASSERT_FALSE(ended);
        EXPECT_EQ(ended.error().message, stopped);
        EXPECT_TRUE(testing::all_end_eventually(below_git));

        quick = git_output(repo.folder(), {"rev-parse", "--is-inside-work-tree"}, "Could not ask");
        later = run_waiting("during");
        // Waited for inside the scope, since with the quit over nothing would end the sleep before
        // its 120 second timeout.
        ASSERT_EQ(later.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        later_ran = std::chrono::steady_clock::now() - began;
    }
    ASSERT_TRUE(quick) << quick.error().message;
    EXPECT_EQ(git_stdout_text(*quick), "true");
    auto after_grace = later.get();
    ASSERT_FALSE(after_grace);
    EXPECT_EQ(after_grace.error().message, stopped);
    EXPECT_GE(later_ran, std::chrono::seconds(2)) << "the grace was kept";

    auto after = run_script(repo, "sleep 1; echo done\n", 65536, std::chrono::seconds(60));
    ASSERT_TRUE(after) << after.error().message;
    EXPECT_EQ(*after, "done\n");
}

// A closing run (a rollback's, a recovery set-up's) is not ended by a quit part-way: neither one
// already running when the quit begins nor one that starts after the quit's grace. Only one that
// outlives its own allowance is ended, so a hung one cannot hold the quit.
TEST_F(GitRunnerTest, a_quit_lets_closing_runs_finish_and_ends_one_that_hangs_after_its_allowance) {
    Repo repo(temp_ / "repo");
    // The script makes its marker file first and then runs the body. ClosingRuns is made inside
    // the task, so it exists on the thread that runs Git and for as long as that run lasts.
    auto closing_run = [&](const std::string& body, const std::string& started) {
        const fs::path script = temp_ / (started + ".sh");
        write_file(script, ": > \"$1/" + started + "\"\n" + body);
        GitCommand command = git_command(repo.folder());
        command.arg("-c").arg("alias.closing=!sh " + script.string() + " " + temp_.path().string());
        command.arg("closing");
        return std::async(std::launch::async, [command] {
            platform::ClosingRuns closing;
            return run_git_bounded(command, BoundedRun{65536, std::chrono::seconds(120), std::nullopt,
                                                       "Could not close"});
        });
    };
    auto wait_for_file = [](const fs::path& file) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(file) && std::chrono::steady_clock::now() < limit) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return fs::exists(file);
    };
    auto running = closing_run("sleep 1; echo before\n", "running");
    ASSERT_TRUE(wait_for_file(temp_ / "running"));
    Result<std::string> during = fail("not run");
    std::future<Result<std::string>> hung;
    std::chrono::steady_clock::duration hung_ran{};
    {
        // With no grace an ordinary run would be ended at once, so finishing a one-second sleep
        // shows the exemption.
        platform::GroupEnding ending(std::chrono::milliseconds(0));
        // get waits here, with the quit still on, so this run begins and ends inside it.
        during = closing_run("sleep 1; echo during\n", "during").get();
        const auto started = std::chrono::steady_clock::now();
        hung = closing_run("exec sleep 300\n", "hung");
        ASSERT_EQ(hung.wait_for(std::chrono::seconds(60)), std::future_status::ready);
        hung_ran = std::chrono::steady_clock::now() - started;
    }
    auto before = running.get();
    ASSERT_TRUE(before) << before.error().message;
    EXPECT_EQ(*before, "before\n");
    ASSERT_TRUE(during) << during.error().message;
    EXPECT_EQ(*during, "during\n");
    auto ended = hung.get();
    ASSERT_FALSE(ended);
    EXPECT_EQ(ended.error().message, "Could not close: git was stopped because Vantorel is quitting");
    EXPECT_GE(hung_ran, platform::closing_run_allowance);
}

// Git takes the index lock and then waits in open() on a pipe as its attributes file; killed at
// the limit, it cannot remove the lock. The lock it held goes; one that another process made
// while a Git that takes no lock waited stays.
TEST_F(GitRunnerTest, a_git_killed_at_its_limit_leaves_no_index_lock_of_its_own) {
    Repo repo(temp_ / "repo");
    // Opening a pipe to read waits for a writer, and none comes, so each Git stays there until the
    // 1 second limit.
    const fs::path fifo = temp_ / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path lock = repo.folder() / ".git" / "index.lock";
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool other_lock;  // made by another process while Git waits
    };
    const std::vector<Case> cases = {
        {"staging", {"add", "-A"}, false},
        {"dry run", {"add", "-A", "--dry-run"}, false},
        {"attribute query", {"check-attr", "-a", "readme.txt"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_file(repo.folder() / "new.txt", "new\n");
        GitCommand command = git_command(repo.folder());
        command.arg("-c").arg("core.attributesFile=" + fifo.string());
        for (const std::string& arg : c.args) command.arg(arg);
        std::thread other;
        if (c.other_lock) {
            other = std::thread([&] {
                // 200 milliseconds fall inside Git's 1 second, so the lock appears while it waits.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                write_file(lock, "another tool's\n");
            });
        }
        // The last field names the lock file the runner may have to clear after a kill. It must
        // tell whose lock it is: the staging and the dry run leave none, while the other tool's
        // file survives with its text.
        auto result = run_git_bounded(command, BoundedRun{65536, std::chrono::seconds(1), std::nullopt,
                                                          "Could not stage", lock});
        if (other.joinable()) other.join();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, "Could not stage: git exceeded the 1 second timeout");
        EXPECT_EQ(fs::exists(lock), c.other_lock);
        if (c.other_lock) {
            EXPECT_EQ(read_file(lock), "another tool's\n");
            fs::remove(lock);
        }
    }
}

TEST_F(GitRunnerTest, the_timeout_message_wins_over_an_oversized_stream) {
    Repo repo(temp_ / "repo");
    // A process that left the tree (new session, parent gone) keeps the pipe past the kill at
    // the deadline and only then writes more than the limit.
    auto result = run_script(repo,
                             "(setsid sh -c 'sleep 2; head -c 5000 /dev/zero' &)\n"
                             "sleep 300\n",
                             100, std::chrono::seconds(1));
    // At 1 second the deadline decides the outcome; at 2 seconds the escaped process writes 5000
    // bytes against a limit of 100. The first cause has to be the one reported.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Could not run it: git exceeded the 1 second timeout");
}

TEST_F(GitRunnerTest, a_process_that_exits_while_a_child_holds_the_pipe_is_still_bounded) {
    Repo repo(temp_ / "repo");
    // Git itself ends at once; the sleeper keeps the pipe open until the deadline kills it.
    auto result = run_script(repo, "sleep 300 & echo $! > \"$1/pids\"\nexit 0\n", 65536,
                             std::chrono::seconds(1));
    // Git's exit code of 0 does not make this a success: the run goes on until the pipes close,
    // and here the deadline comes first.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Could not run it: git exceeded the 1 second timeout");
    for (pid_t pid : recorded_pids(temp_ / "pids")) EXPECT_TRUE(process_ended(pid)) << pid;
}

TEST_F(GitRunnerTest, both_streams_past_the_pipe_buffer_at_once_are_captured_whole) {
    Repo repo(temp_ / "repo");
    // One writer alternating between the streams: left undrained, either full pipe would block it
    // for good. Each stream carries far more than a pipe holds.
    constexpr int kLines = 40000;
    std::string out;
    std::string err;
    for (int i = 0; i < kLines; ++i) {
        out += "out " + std::to_string(i) + "\n";
        err += "err " + std::to_string(i) + "\n";
    }
    // Proves the test's premise: 262144 bytes are four times the usual Linux pipe buffer of 65536.
    // The text comes to 388890 bytes, still under the 1 << 20 limit of 1048576 used below.
    ASSERT_GT(out.size(), 4u * 65536u);
    const std::string writer =
        "awk 'BEGIN { for (i = 0; i < " + std::to_string(kLines) +
        "; i++) { print \"out \" i; print \"err \" i > \"/dev/stderr\" } }'\n";

    auto passed = run_script(repo, writer + "exit 0\n", 1 << 20, std::chrono::seconds(30));
    ASSERT_TRUE(passed) << passed.error().message;
    EXPECT_EQ(*passed, out);
    // A failing run shows standard error in its message, so that stream is seen whole too.
    auto failed = run_script(repo, writer + "exit 3\n", 1 << 20, std::chrono::seconds(30));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "Could not run it: " + err.substr(0, err.size() - 1));
}

TEST_F(GitRunnerTest, output_after_git_has_exited_is_read_until_the_pipes_close) {
    Repo repo(temp_ / "repo");
    struct Case {
        std::string script;
        std::optional<std::string> output;  // none: fails with `message`
        std::string message;
    };
    // Each child outlives Git by half a second, far inside the 30 second timeout. In the second
    // case the error text arrives after exit 5 and still has to reach the message; in the last,
    // 200 late bytes still count against the limit of 100.
    const std::vector<Case> cases = {
        // Standard output closes with Git; a child holds standard error a while longer.
        {"(sleep 0.5; echo late >&2) > /dev/null &\necho early\nexit 0\n", "early\n", ""},
        {"(sleep 0.5; echo late >&2) > /dev/null &\necho early\nexit 5\n", std::nullopt,
         "Could not run it: late"},
        // The other way round: written after the exit status is known.
        {"(sleep 0.5; echo late) 2> /dev/null &\necho early\nexit 0\n", "early\nlate\n", ""},
        {"(sleep 0.5; head -c 200 /dev/zero) 2> /dev/null &\nexit 0\n", std::nullopt,
         "Could not run it: output exceeded the 100-byte safety limit"},
    };
    for (const auto& c : cases) {
        auto result = run_script(repo, c.script, 100, std::chrono::seconds(30));
        if (c.output) {
            ASSERT_TRUE(result) << c.script << result.error().message;
            EXPECT_EQ(*result, *c.output) << c.script;
        } else {
            ASSERT_FALSE(result) << c.script;
            EXPECT_EQ(result.error().message, c.message) << c.script;
        }
    }
}

TEST_F(GitRunnerTest, a_child_holding_only_standard_error_after_git_exits_meets_the_timeout) {
    Repo repo(temp_ / "repo");
    auto result = run_script(repo, "sleep 300 > /dev/null & echo $! > \"$1/pids\"\nexit 0\n",
                             65536, std::chrono::seconds(1));
    // Standard output closes as soon as Git exits, since the child sends its own to /dev/null. The
    // open error stream alone keeps the run waiting until the deadline.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Could not run it: git exceeded the 1 second timeout");
    const auto pids = recorded_pids(temp_ / "pids");
    ASSERT_EQ(pids.size(), 1u);
    EXPECT_TRUE(process_ended(pids[0]));
}

TEST_F(GitRunnerTest, exit_codes_are_accepted_only_as_named) {
    Repo repo(temp_ / "repo");
    struct Case {
        std::vector<std::string> args;
        std::optional<int> extra;
        std::optional<std::string> error;  // none: succeeds with empty output
    };
    // The extra code is an addition to 0, not a range: with 1 allowed, 128 still fails. When Git
    // wrote an error text, the message shows that instead of the exit status. In the last case
    // $PPID is Git, the parent of the alias's shell.
    const std::vector<Case> cases = {
        {{"config", "--get-regexp", "^nomatch\\."}, 1, std::nullopt},
        {{"config", "--get-regexp", "^nomatch\\."},
         std::nullopt,
         "Ctx: git exited with exit status: 1"},
        {{"-c", "alias.fail=!exit 128", "fail"}, 1, "Ctx: git exited with exit status: 128"},
        {{"rev-parse", "--verify", "no-such-ref"}, 1, "Ctx: fatal: Needed a single revision"},
        {{"-c", "alias.fail=!kill -TERM $PPID", "fail"},
         1,
         "Ctx: git exited with signal: 15 (SIGTERM)"},
    };
    for (const auto& c : cases) {
        GitCommand command = git_command(repo.folder());
        for (const auto& arg : c.args) command.arg(arg);
        auto result =
            run_git_bounded(command, BoundedRun{65536, std::chrono::seconds(10), c.extra, "Ctx"});
        if (c.error) {
            ASSERT_FALSE(result) << c.args.back();
            EXPECT_EQ(result.error().message, *c.error);
        } else {
            ASSERT_TRUE(result) << result.error().message;
            EXPECT_EQ(*result, "");
        }
    }
}

TEST_F(GitRunnerTest, unbounded_and_quiet_runs_report_like_the_bounded_one) {
    Repo repo(temp_ / "repo");
    auto head = git_output(repo.folder(), {"rev-parse", "HEAD"}, "Could not read HEAD");
    ASSERT_TRUE(head) << head.error().message;
    EXPECT_EQ(git_stdout_text(*head), trimmed(repo.git({"rev-parse", "HEAD"})));

    auto missing =
        git_output(repo.folder(), {"rev-parse", "--verify", "nope"}, "Could not read it");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "Could not read it: fatal: Needed a single revision");

    GitCommand silent = git_command(repo.folder());
    // exit 3 prints nothing, so with no error text to show, the message falls back on the exit
    // status.
    silent.arg("-c").arg("alias.quiet=!exit 3").arg("quiet");
    auto quiet = run_git_output(silent, "Could not run it");
    ASSERT_FALSE(quiet);
    EXPECT_EQ(quiet.error().message, "Could not run it: git exited with exit status: 3");
}

// A question's answer is Git's own exit code; a run that ended any other way is no answer, and
// says why as the other runs do.
TEST_F(GitRunnerTest, a_question_is_answered_only_by_an_exit_of_its_own) {
    Repo repo(temp_ / "repo");
    const fs::path missing = temp_ / "no-such-folder";
    struct Case {
        const char* name;
        fs::path folder;
        std::vector<std::string> args;
        std::optional<bool> answer;  // none: no answer, with `error`
        std::string error = {};
    };
    // Exit 0 means yes; 3 and the 128 of a failed rev-parse both mean no. A missing folder or
    // death by a signal must not read as no, or a caller would act on an answer Git did not give.
    const std::vector<Case> cases = {
        {"yes", repo.folder(), {"rev-parse", "--verify", "HEAD"}, true},
        {"no", repo.folder(), {"rev-parse", "--verify", "nope"}, false},
        {"another exit code", repo.folder(), {"-c", "alias.three=!exit 3", "three"}, false},
        {"could not start", missing, {"rev-parse", "--verify", "HEAD"}, std::nullopt,
         "Ctx: could not start git: No such file or directory (os error 2)"},
        // The alias's shell kills the Git that waits for it.
        {"a signal", repo.folder(), {"-c", "alias.die=!kill -KILL $PPID", "die"}, std::nullopt,
         "Ctx: git exited with signal: 9 (SIGKILL)"},
        {"a signal of its own choosing", repo.folder(), {"-c", "alias.term=!kill -TERM $PPID", "term"},
         std::nullopt, "Ctx: git exited with signal: 15 (SIGTERM)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Result<bool> asked = fail("not asked");
        // The arguments are written out as a braced list of fixed length, so the vector is
        // unpacked by its size: a case may have two or three arguments, and other counts fail the
        // test.
        switch (c.args.size()) {
            case 2: asked = git_answers(c.folder, {c.args[0], c.args[1]}, "Ctx"); break;
            case 3: asked = git_answers(c.folder, {c.args[0], c.args[1], c.args[2]}, "Ctx"); break;
            default: FAIL() << "no such case";
        }
        if (c.answer) {
            ASSERT_TRUE(asked) << asked.error().message;
            EXPECT_EQ(*asked, *c.answer);
        } else {
            ASSERT_FALSE(asked) << "answered " << *asked;
            EXPECT_EQ(asked.error().message, c.error);
        }
    }

    // A question the quit ends while it runs.
    const fs::path started = temp_ / "started";
    auto waiting = std::async(std::launch::async, [&] {
        return git_answers(repo.folder(), {"-c", "alias.wait=!touch '" + started.string() + "'; exec sleep 300", "wait"},
                           "Ctx");
    });
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(started) && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(fs::exists(started));
    platform::GroupEnding ending(std::chrono::milliseconds(0));
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto ended = waiting.get();
    ASSERT_FALSE(ended) << "answered " << *ended;
    EXPECT_EQ(ended.error().message, "Ctx: git was stopped because Vantorel is quitting");
}

TEST_F(GitRunnerTest, failure_detail_and_stdout_text_decode_and_trim) {
    // Blank space goes from both ends and the invalid byte FF becomes U+FFFD, whose UTF-8 form is
    // EF BF BD. Spaces within the text stay.
    EXPECT_EQ(git_stdout_text("  \n main \xFF\n\t"), "main \xEF\xBF\xBD");
    // 128 << 8 is the wait status of a plain exit with code 128. The lone C3 starts a sequence
    // that does not go on, so it gives a replacement character too.
    EXPECT_EQ(git_failure_detail(GitCapturedOutput{128 << 8, "", "\n fatal: bad \xC3\n"}),
              "fatal: bad \xEF\xBF\xBD");
    // Error text of only blanks counts as none, and the captured output is not used in its place.
    EXPECT_EQ(git_failure_detail(GitCapturedOutput{128 << 8, "out", " \n"}),
              "git exited with exit status: 128");
}

// Unlike git_stdout_text, nothing is decoded, and just one line feed goes from the end: /w/a with
// two keeps one. Trimming more would give the path of a different folder, since blanks, a carriage
// return or a line feed are legal in names.
TEST_F(GitRunnerTest, a_printed_path_loses_only_its_line_feed) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/w/app \n", "/w/app "},
        {"/w/app\t\n", "/w/app\t"},
        {"/w/app\xC2\xA0\n", "/w/app\xC2\xA0"},
        {"/w/app\xE3\x80\x80\n", "/w/app\xE3\x80\x80"},
        {" \n", " "},
        {"/w/app\r\n", "/w/app\r"},
        {"/w/a\n\n", "/w/a\n"},
        {"/w/a", "/w/a"},
        {"\n", ""},
        // A path is bytes, opened as Git printed it, valid UTF-8 or not.
        {"/w/\xFF\n", "/w/\xFF"},
        {"/w/\xC3\n", "/w/\xC3"},
        {"/w/l\nf\n", "/w/l\nf"},
    };
    for (const auto& [printed, path] : cases) EXPECT_EQ(git_stdout_path(printed), path) << printed;

    // What Git itself prints for a folder whose name ends in a space, beside one without it, and
    // for one whose name is not UTF-8.
    fs::create_directories(temp_ / "app");
    // If the space after app were trimmed, the path would name the existing sibling app, an error
    // that an existence check would miss.
    for (const char* name : {"app ", "app\xFF"}) {
        Repo repo(temp_ / name);
        auto top = git_output(repo.folder(), {"rev-parse", "--show-toplevel"}, "Could not look");
        ASSERT_TRUE(top) << top.error().message;
        EXPECT_EQ(git_stdout_path(*top), fs::canonical(repo.folder()).string()) << name;
    }
}

TEST_F(GitRunnerTest, exit_status_texts_of_real_processes) {
    struct Case {
        std::string script;
        std::string text;
    };
    for (const Case& c :
         {Case{"exit 0", "exit status: 0"}, Case{"exit 3", "exit status: 3"},
          Case{"exit 255", "exit status: 255"}, Case{"kill -TERM $$", "signal: 15 (SIGTERM)"},
          Case{"kill -KILL $$", "signal: 9 (SIGKILL)"},
          Case{"kill -SEGV $$", "signal: 11 (SIGSEGV)"}}) {
        auto result = run_tool("/bin/sh", {"-c", c.script}, temp_.path(), {});
        EXPECT_EQ(exit_status_text(result.status), c.text) << c.script;
    }
}

TEST_F(GitRunnerTest, git_command_disables_the_file_system_monitor_of_the_repository) {
    Repo repo(temp_ / "repo");
    const fs::path marker = temp_ / "monitor-ran";
    write_file(temp_ / "monitor.sh", "#!/bin/sh\ntouch '" + marker.string() + "'\n");
    fs::permissions(temp_ / "monitor.sh", fs::perms::owner_all);
    // Set in the repository's own configuration, where git status would normally start it. The -c
    // core.fsmonitor=false from git_command outranks that file, and the missing marker shows that
    // the script did not run.
    repo.git({"config", "core.fsmonitor", (temp_ / "monitor.sh").string()});

    GitCommand status = git_command(repo.folder());
    status.arg("status").arg("--porcelain");
    auto result =
        run_git_bounded(status, BoundedRun{65536, std::chrono::seconds(10), std::nullopt, "Ctx"});
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(GitRunnerTest, snapshot_isolation_points_git_at_the_temporary_index_and_hooks) {
    Repo repo(temp_ / "repo");
    const fs::path index = temp_ / "snapshot.index";
    const fs::path hooks = temp_ / "hooks";
    const fs::path excludes = temp_ / "excludes";
    fs::create_directories(hooks);
    write_file(excludes, "*.log\n");

    auto ask = [&](std::vector<std::string> args) {
        GitCommand command = git_command(repo.folder());
        set_snapshot_index_env(command, index, hooks, repo.folder(), excludes);
        for (auto& arg : args) command.arg(arg);
        auto result = run_git_output(command, "Ctx");
        EXPECT_TRUE(result) << (result ? "" : result.error().message);
        return result ? git_stdout_text(*result) : std::string();
    };
    // rev-parse --git-path takes a redirected index into account, so it reports the file that Git
    // would really use.
    EXPECT_EQ(ask({"rev-parse", "--git-path", "index"}), index.string());
    EXPECT_EQ(ask({"config", "core.hooksPath"}), hooks.string());
    EXPECT_EQ(ask({"config", "core.excludesFile"}), excludes.string());
    EXPECT_EQ(ask({"rev-parse", "--show-toplevel"}), fs::canonical(repo.folder()).string());
    // The snapshot's index is written; the repository's own one is untouched.
    const auto before = fs::last_write_time(repo.folder() / ".git/index");
    // read-tree fills the index from HEAD, a command that would rewrite the repository's index if
    // the redirection were missing.
    ask({"read-tree", "HEAD"});
    EXPECT_TRUE(fs::exists(index));
    EXPECT_EQ(fs::last_write_time(repo.folder() / ".git/index"), before);
}

TEST_F(GitRunnerTest, git_missing_from_the_absolute_path_entries_reads_program_not_found) {
    // The program is looked up once per process, so the check runs in a fresh one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The threadsafe style starts the test binary again and runs this test up to the EXPECT_EXIT.
    // In the child, / as current folder makes usr/bin lead to /usr/bin, where Git usually lives,
    // so a lookup that accepted relative entries would find it. Exit code 0 needs all three ways
    // of running Git to report the same cause.
    const std::string folder = temp_.path().string();
    EXPECT_EXIT(
        {
            // git is only on a relative entry, which must not count.
            ::setenv("PATH", "usr/bin:.:/nonexistent", 1);
            (void)!::chdir("/");
            auto output = git_output(folder, {"rev-parse", "HEAD"}, "Could not read HEAD");
            GitCommand command = git_command(folder);
            command.arg("status");
            auto bounded = run_git_bounded(
                command, BoundedRun{10, std::chrono::seconds(3), std::nullopt, "Ctx"});
            const bool ok =
                !output &&
                output.error().message ==
                    "Could not read HEAD: could not start git: program not found" &&
                !bounded &&
                bounded.error().message == "Ctx: could not start git: program not found" &&
                git_answers(folder, {"rev-parse", "--verify", "HEAD"}, "Ctx").error().message ==
                    "Ctx: could not start git: program not found";
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(GitRedirectVariables, are_the_twenty_three_names_in_order) {
    const std::vector<std::string> expected = {"GIT_DIR",
                                               "GIT_WORK_TREE",
                                               "GIT_COMMON_DIR",
                                               "GIT_INDEX_FILE",
                                               "GIT_OBJECT_DIRECTORY",
                                               "GIT_ALTERNATE_OBJECT_DIRECTORIES",
                                               "GIT_QUARANTINE_PATH",
                                               "GIT_NAMESPACE",
                                               "GIT_PREFIX",
                                               "GIT_CEILING_DIRECTORIES",
                                               "GIT_SHALLOW_FILE",
                                               "GIT_DEFAULT_HASH",
                                               "GIT_CONFIG_COUNT",
                                               "GIT_CONFIG_PARAMETERS",
                                               "GIT_CONFIG_GLOBAL",
                                               "GIT_CONFIG_SYSTEM",
                                               "GIT_CONFIG_NOSYSTEM",
                                               "GIT_TEMPLATE_DIR",
                                               "GIT_DEFAULT_REF_FORMAT",
                                               "GIT_EXEC_PATH",
                                               "GIT_SSH",
                                               "GIT_SSH_COMMAND",
                                               "GIT_SSH_VARIANT"};
    // The whole list is compared, so a name added, dropped or moved fails here.
    EXPECT_EQ(git_redirect_variables(), expected);
    GitCommand command = git_command("/some/project");
    EXPECT_EQ(command.working_dir, fs::path("/some/project"));
    // The fsmonitor override is there from the start, ahead of what callers add, because Git reads
    // this -c only before the subcommand. Nothing is run, so the folder need not exist.
    EXPECT_EQ(command.args, (std::vector<std::string>{"-c", "core.fsmonitor=false"}));
}

}  // namespace
}  // namespace vantorel
