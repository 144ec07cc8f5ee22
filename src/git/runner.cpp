#include "git/runner.hpp"

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "base/text.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using platform::ChildProcess;
using platform::SpawnRequest;

// Besides the redirecting names, Git commands lose these: GIT_CONFIG makes some commands read
// only that file, the trace variables write wherever they point, and the pathspec and attribute
// variables change what a path or an attribute means to Git. A trailing '*' names a prefix.
const std::vector<std::string>& extra_sanitised_variables() {
    static const std::vector<std::string> names = {
        "GIT_CONFIG",          "GIT_TRACE*",
        "GIT_CURL_VERBOSE",    "GIT_LITERAL_PATHSPECS",
        "GIT_GLOB_PATHSPECS",  "GIT_NOGLOB_PATHSPECS",
        "GIT_ICASE_PATHSPECS", "GIT_ATTR_SOURCE",
    };
    return names;
}

// After a kill, a process that escaped it may still hold a pipe; a bounded run waits this long for
// the end of output.
constexpr std::chrono::milliseconds kDrainAfterKill{5000};
constexpr std::size_t kReadChunk = 65536;
// The failure of a run that a quit ended; what its task leaves is its own rollback's to say.
Error stopped_by_quit(const std::string& context) {
    return Error(context + ": " + std::string(git_stopped_by_quit));
}

// Searched once per process: the answer cannot change under a running system that does not
// change its own PATH, and every run then starts the same program.
const std::optional<fs::path>& git_program() {
    static const std::optional<fs::path> program = platform::find_program("git");
    return program;
}


SpawnRequest::Stream spawn_stream(GitCommand::Stream stream) {
    switch (stream) {
        case GitCommand::Stream::inherit:
            return SpawnRequest::Stream::inherit;
        case GitCommand::Stream::null:
            return SpawnRequest::Stream::null;
        case GitCommand::Stream::pipe:
            return SpawnRequest::Stream::pipe;
    }
    return SpawnRequest::Stream::null;
}

Result<ChildProcess> start_git(const GitCommand& command, int stdin_fd = -1) {
    const auto& program = git_program();
    if (!program) return fail("program not found");
    SpawnRequest request;
    request.program = *program;
    request.args = command.args;
    request.working_dir = command.working_dir;
    request.environment = git_environment(command);
    request.in = spawn_stream(command.in);
    request.out = spawn_stream(command.out);
    request.err = spawn_stream(command.err);
    request.stdin_fd = stdin_fd;
    // Every caller waits for its Git on the thread that started it, so Git ends with that thread
    // at the latest, and with the core however the core ends: a Git blocked on a pipe is never
    // left behind.
    request.end_with_spawning_thread = true;
    return platform::spawn_process(request);
}


// Reads both pipes to their end without a size limit (the unbounded run).
Status read_all(int out_fd, int err_fd, std::string& out, std::string& err,
                const std::string& context) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    const char* names[2] = {"stdout", "stderr"};
    char buffer[kReadChunk];
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return fail(context + ": could not read git stdout: " + platform::os_error_text(errno));
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1;
            } else if (errno != EAGAIN && errno != EINTR) {
                const int error = errno;
                for (auto& p : fds) {
                    if (p.fd >= 0) ::close(p.fd);
                    p.fd = -1;
                }
                return fail(context + ": could not read git " + names[i] + ": " +
                            platform::os_error_text(error));
            }
        }
    }
    return {};
}

bool name_matches(const std::string& pattern, const std::string& name) {
    if (!pattern.empty() && pattern.back() == '*') {
        return name.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
    }
    return pattern == name;
}

void clean_path_entry(platform::Environment& environment) {
    for (auto& [name, value] : environment) {
        if (name == "PATH") value = platform::absolute_path_entries(value);
    }
}

}  // namespace

platform::Environment git_environment(const GitCommand& command) {
    platform::Environment environment;
    for (auto& pair : platform::current_environment()) {
        bool removed = false;
        for (const auto& pattern : command.remove_env)
            removed = removed || name_matches(pattern, pair.first);
        for (const auto& set : command.set_env) removed = removed || set.first == pair.first;
        if (!removed) environment.push_back(std::move(pair));
    }
    for (std::size_t i = 0; i < command.set_env.size(); ++i) {
        bool overridden = false;
        for (std::size_t j = i + 1; j < command.set_env.size(); ++j) {
            overridden = overridden || command.set_env[j].first == command.set_env[i].first;
        }
        if (!overridden) environment.push_back(command.set_env[i]);
    }
    clean_path_entry(environment);
    return environment;
}


GitCommand& GitCommand::env(std::string name, std::string value) {
    set_env.emplace_back(std::move(name), std::move(value));
    return *this;
}

const std::vector<std::string>& git_redirect_variables() {
    static const std::vector<std::string> names = {
        "GIT_DIR",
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
        "GIT_SSH_VARIANT",
    };
    return names;
}

void remove_git_environment(GitCommand& command) {
    // Linux names are case-sensitive: "git_dir" is another variable, which Git never reads.
    for (const auto& name : git_redirect_variables()) command.remove_env.push_back(name);
    for (const auto& name : extra_sanitised_variables()) command.remove_env.push_back(name);
}

GitCommand git_command(const fs::path& project_folder) {
    GitCommand command;
    command.working_dir = project_folder;
    remove_git_environment(command);
    command.env("GIT_NO_REPLACE_OBJECTS", "1");
    command.env("GIT_NO_LAZY_FETCH", "1");
    command.env("GIT_OPTIONAL_LOCKS", "0");
    command.arg("-c").arg("core.fsmonitor=false");
    return command;
}

std::vector<std::pair<std::string, std::string>> inherited_environment_without_git() {
    platform::Environment environment;
    const auto& names = git_redirect_variables();
    for (auto& pair : platform::current_environment()) {
        bool removed = false;
        for (const auto& name : names)
            removed = removed || ascii_equal_ignoring_case(pair.first, name);
        if (!removed) environment.push_back(std::move(pair));
    }
    clean_path_entry(environment);
    return environment;
}

void set_snapshot_index_env(GitCommand& command, const fs::path& index_file,
                            const fs::path& hooks_dir, const std::optional<fs::path>& work_tree,
                            const std::optional<fs::path>& excludes_file) {
    command.env("GIT_INDEX_FILE", index_file.string());
    command.arg("-c").arg("core.hooksPath=" + hooks_dir.string());
    if (work_tree) command.env("GIT_WORK_TREE", work_tree->string());
    if (excludes_file) command.arg("-c").arg("core.excludesFile=" + excludes_file->string());
}

std::string exit_status_text(int wait_status) {
    if (WIFEXITED(wait_status)) return "exit status: " + std::to_string(WEXITSTATUS(wait_status));
    if (WIFSIGNALED(wait_status)) {
        const int signal = WTERMSIG(wait_status);
        std::string text = "signal: " + std::to_string(signal);
        if (const char* name = sigabbrev_np(signal)) text += std::string(" (SIG") + name + ")";
        return text;
    }
    // Stopped and continued states are never waited for.
    return "wait status: " + std::to_string(wait_status);
}

std::string git_failure_detail(const GitCapturedOutput& output) {
    std::string detail = trim_unicode_whitespace(replace_invalid_utf8(output.err));
    if (!detail.empty()) return detail;
    return "git exited with " + exit_status_text(output.exit_status);
}

std::string git_stdout_text(std::string_view bytes) {
    return trim_unicode_whitespace(replace_invalid_utf8(bytes));
}

std::string git_stdout_path(std::string_view bytes) {
    // A folder may be named " " or end in a tab or a no-break space: only the line feed Git
    // writes after the path is not part of it.
    if (bytes.ends_with('\n')) bytes.remove_suffix(1);
    return std::string(bytes);
}

std::string shown_path_text(const fs::path& path) { return replace_invalid_utf8(path.native()); }

Result<std::string> run_git_output(const GitCommand& command, const std::string& context) {
    GitCommand run = command;
    run.in = GitCommand::Stream::null;
    run.out = GitCommand::Stream::pipe;
    run.err = GitCommand::Stream::pipe;
    auto child = start_git(run);
    if (!child) return fail(context + ": could not start git: " + child.error().message);
    GitCapturedOutput output;
    if (auto read =
            read_all(child->stdout_fd(), child->stderr_fd(), output.out, output.err, context);
        !read) {
        return tl::unexpected(read.error());
    }
    (void)child->release_stdout();
    (void)child->release_stderr();
    auto status = child->wait();
    if (!status) return fail(context + ": could not inspect git status: " + status.error().message);
    output.exit_status = *status;
    if (WIFEXITED(output.exit_status) && WEXITSTATUS(output.exit_status) == 0)
        return std::move(output.out);
    if (child->ended_by_quit()) return tl::unexpected(stopped_by_quit(context));
    return fail(context + ": " + git_failure_detail(output));
}

Result<std::string> git_output(const fs::path& folder, std::initializer_list<std::string_view> args,
                               const std::string& context) {
    GitCommand command = git_command(folder);
    for (auto arg : args) command.arg(std::string(arg));
    return run_git_output(command, context);
}

Result<bool> git_answers(const fs::path& folder, std::initializer_list<std::string_view> args,
                         const std::string& context) {
    GitCommand command = git_command(folder);
    for (auto arg : args) command.arg(std::string(arg));
    // Standard input is the null device rather than ours: our own standard input may carry a
    // protocol (the headless driver) that a child must never consume.
    command.in = GitCommand::Stream::null;
    command.out = GitCommand::Stream::null;
    command.err = GitCommand::Stream::null;
    auto child = start_git(command);
    if (!child) return fail(context + ": could not start git: " + child.error().message);
    auto status = child->wait();
    if (!status) return fail(context + ": could not inspect git status: " + status.error().message);
    if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return true;
    if (child->ended_by_quit()) return tl::unexpected(stopped_by_quit(context));
    // Only Git's own exit code is its answer; a signal's end says nothing of the question.
    if (!WIFEXITED(*status)) return fail(context + ": " + git_failure_detail(GitCapturedOutput{*status, {}, {}}));
    return false;
}

namespace {

// The bounded run both callers share, up to an exit of Git's own, whose capture `finish` then
// weighs where it lies: nothing is copied or moved on the path every status run and remote
// listing of a scan takes.
template <class Finish>
auto run_bounded_to_exit(GitCommand& command, const BoundedRun& settings, Finish finish)
    -> decltype(finish(std::declval<platform::BoundedCapture&>())) {
    const std::string& context = settings.context;
    // Standard input is the null device, for the reason given in git_answers.
    command.in = GitCommand::Stream::null;
    command.err = GitCommand::Stream::pipe;
    const bool piped_out = command.out == GitCommand::Stream::pipe;
    if (!piped_out) command.out = GitCommand::Stream::null;
    auto started = start_git(command);
    if (!started) return fail(context + ": could not start git: " + started.error().message);
    ChildProcess& child = *started;
    if (piped_out && child.stdout_fd() < 0) return fail(context + ": git stdout was unavailable");
    if (child.stderr_fd() < 0) return fail(context + ": git stderr was unavailable");

    // This thread alone reads both pipes while it waits for Git, so a run costs no thread.
    auto capture = platform::capture_bounded(
        child, platform::BoundedCaptureSettings{
                   settings.limit,
                   std::chrono::duration_cast<std::chrono::milliseconds>(settings.timeout),
                   kDrainAfterKill, settings.index_lock});
    using Failure = platform::BoundedCapture::Failure;
    switch (capture.failure) {
        case Failure::none:
            break;
        case Failure::stop:
            return fail(context + ": could not stop git: " + capture.failure_error);
        case Failure::stop_after_timeout:
            return fail(context + ": could not stop timed-out git: " + capture.failure_error);
        case Failure::inspect_status:
            return fail(context + ": could not inspect git status: " + capture.failure_error);
    }

    if (child.ended_by_quit()) return tl::unexpected(stopped_by_quit(context));
    const platform::CapturedStream* streams[2] = {&capture.out, &capture.err};
    for (int i = 0; i < 2; ++i) {
        const char* name = i == 0 ? "stdout" : "stderr";
        if (streams[i]->faulted) return fail(context + ": git " + name + " reader panicked");
        if (streams[i]->error)
            return fail(context + ": could not read git " + name + ": " + *streams[i]->error);
    }
    if (capture.timed_out) {
        return fail(context + ": git exceeded the " + std::to_string(settings.timeout.count()) +
                    " second timeout");
    }
    if (capture.out.data.size() > settings.limit || capture.err.data.size() > settings.limit) {
        return fail(context + ": output exceeded the " + std::to_string(settings.limit) +
                    "-byte safety limit");
    }
    // Only Git's own exit code is an answer.
    if (!WIFEXITED(capture.wait_status)) {
        return fail(context + ": " + git_failure_detail({capture.wait_status, {}, std::move(capture.err.data)}));
    }
    return finish(capture);
}

}  // namespace

Result<GitCapturedOutput> run_git_bounded_to_exit(GitCommand command, const BoundedRun& settings) {
    return run_bounded_to_exit(command, settings, [](platform::BoundedCapture& capture) -> Result<GitCapturedOutput> {
        return GitCapturedOutput{capture.wait_status, std::move(capture.out.data), std::move(capture.err.data)};
    });
}

Result<std::string> run_git_bounded(GitCommand command, const BoundedRun& settings) {
    command.out = GitCommand::Stream::pipe;
    return run_bounded_to_exit(command, settings, [&](platform::BoundedCapture& capture) -> Result<std::string> {
        const int code = WEXITSTATUS(capture.wait_status);
        if (code == 0 || (settings.extra_exit_code && code == *settings.extra_exit_code)) {
            return std::move(capture.out.data);
        }
        GitCapturedOutput output{capture.wait_status, std::move(capture.out.data), std::move(capture.err.data)};
        return fail(settings.context + ": " + git_failure_detail(output));
    });
}

Result<ChildProcess> spawn_git(const GitCommand& command, int stdin_fd) {
    return start_git(command, stdin_fd);
}

}  // namespace vantorel
