// The Git runner: every Git process of the system is described and run here. A GitCommand is
// built for a project folder with a sanitised environment (nothing in the user's environment can
// redirect or reconfigure Git) and fixed leading arguments; it then runs unbounded (all output
// captured), quietly (success only) or bounded (a byte limit per stream, a time-out, and the whole
// process tree ended on overrun).
//
// `git` is found once per process on the absolute entries of PATH and always run by absolute
// path; children get a PATH without empty or relative entries. Every failure is one sentence:
// the caller's context text, ": ", then the cause (Git's trimmed standard error, "git exited with
// exit status: N", or the runner's own cause).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "platform/process.hpp"

namespace vantorel {

struct GitCommand {
    enum class Stream { inherit, null, pipe };

    std::filesystem::path working_dir;
    // Names removed from our environment; a name ending in '*' removes every name with that prefix.
    std::vector<std::string> remove_env;
    std::vector<std::pair<std::string, std::string>> set_env;  // set over it, later wins
    std::vector<std::string> args;                             // after the program name
    Stream in = Stream::null;
    Stream out = Stream::pipe;
    Stream err = Stream::pipe;

    GitCommand& arg(std::string value) {
        args.push_back(std::move(value));
        return *this;
    }
    GitCommand& env(std::string name, std::string value);
};

struct GitCapturedOutput {
    int exit_status = 0;       // the wait status as waitpid() reports it
    std::string out;
    std::string err;
};

// The variable names removed from every Git command's environment, in order.
const std::vector<std::string>& git_redirect_variables();

GitCommand git_command(const std::filesystem::path& project_folder);

// The whole environment a run of `command` gets: ours without its removed names, its set ones
// over it (the later of two equal names wins), PATH without empty or relative entries.
platform::Environment git_environment(const GitCommand& command);
void remove_git_environment(GitCommand& command);
// Our environment without the redirecting variables (for the user's project commands, which keep
// exactly that list), with PATH cleaned of empty and relative entries.
std::vector<std::pair<std::string, std::string>> inherited_environment_without_git();
void set_snapshot_index_env(GitCommand& command, const std::filesystem::path& index_file,
                            const std::filesystem::path& hooks_dir,
                            const std::optional<std::filesystem::path>& work_tree,
                            const std::optional<std::filesystem::path>& excludes_file);

// The cause of a run that a quit ended.
inline constexpr std::string_view git_stopped_by_quit = "git was stopped because Vantorel is quitting";

// "exit status: 128" or "signal: 9 (SIGKILL)".
std::string exit_status_text(int wait_status);
std::string git_failure_detail(const GitCapturedOutput& output);
// Git's answer as text, white space trimmed at both ends (flags, object ids, branch names).
std::string git_stdout_text(std::string_view bytes);
// A path Git printed on a line of its own: everything but the final line feed, white space kept.
// The bytes stay as Git printed them (a Linux name need not be UTF-8), so the path opens and
// compares as the one Git means.
std::string git_stdout_path(std::string_view bytes);
// Such a path in a sentence the user reads: invalid UTF-8 replaced by U+FFFD.
std::string shown_path_text(const std::filesystem::path& path);

Result<std::string> run_git_output(const GitCommand& command, const std::string& context);
Result<std::string> git_output(const std::filesystem::path& folder,
                               std::initializer_list<std::string_view> args,
                               const std::string& context);
// A question put to Git, its output discarded: true when Git exited with 0, false when it exited
// with another code. A run that gave no answer is the error, in the form of the other runs: it
// could not start, a signal ended it, or the quit did ("git was stopped because Vantorel is
// quitting"); a caller never takes any of those for "no".
Result<bool> git_answers(const std::filesystem::path& folder,
                         std::initializer_list<std::string_view> args, const std::string& context);

struct BoundedRun {
    std::uint64_t limit = 0;                 // bytes allowed per stream
    std::chrono::seconds timeout{0};
    std::optional<int> extra_exit_code;      // accepted besides 0
    std::string context;
    // The index lock of a run that takes it: a Git killed at its limit leaves it behind, and
    // it is removed when that Git held it (see platform::BoundedCaptureSettings::held_lock).
    std::optional<std::filesystem::path> index_lock = std::nullopt;
};

// The standard output of a run that ended with an accepted exit code.
Result<std::string> run_git_bounded(GitCommand command, const BoundedRun& settings);

// A bounded run whose exit code is the caller's to weigh: Git's exit status with both streams
// (standard output as the command chose: piped, or the null device when only Git's words on
// standard error matter). The error of a run that gave no answer (it could not start, the quit or
// a signal ended it) or broke its bounds, worded as run_git_bounded's.
Result<GitCapturedOutput> run_git_bounded_to_exit(GitCommand command, const BoundedRun& settings);

// Starts the command for a caller that talks to it itself; with `stdin_fd` >= 0 that descriptor
// is its standard input (the caller keeps it). The error is the bare system cause.
Result<platform::ChildProcess> spawn_git(const GitCommand& command, int stdin_fd = -1);

}  // namespace vantorel
