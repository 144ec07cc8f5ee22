/*
 * Runs one coding agent to its end and returns its standard output or a failure. The caller builds
 * the arguments and input and writes Copilot's configuration first; the run then filters the
 * environment, starts the agent and publishes its process group in the job's slot so that a
 * cancellation can reach it. A single polling loop drains the pipes, watches the exit and the time
 * limit, and goes on until the group is gone or the clean-up time is used up. The first failure
 * noted decides the result.
 */
#include "app_icon/agent_run.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <thread>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "base/text.hpp"
#include "platform/fs.hpp"

extern char** environ;

namespace vantorel {

namespace fs = std::filesystem;
using platform::os_error_text;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kErrorTailBytes = 2048;
constexpr std::string_view kEllipsis = "\xE2\x80\xA6 ";

AppIconJobFailure agent_failed(std::string message) {
    return app_icon_failed_status(std::move(message));
}

Status write_all(int fd, std::string_view bytes) {
    std::size_t written = 0;
    // write may take fewer bytes than asked, so the loop goes on from `written` until the whole
    // text is out; an interrupted call is repeated.
    while (written < bytes.size()) {
        const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (count < 0) {
            if (errno == EINTR) continue;
            return fail(os_error_text(errno));
        }
        written += static_cast<std::size_t>(count);
    }
    return {};
}

// An anonymous file in the private folder, gone with its last descriptor; where the file system
// has no O_TMPFILE, a new file unlinked before the agent starts.
Result<int> create_input_file(const fs::path& folder) {
    // Read and write access, because this one descriptor is filled with the prompt here and then
    // becomes the agent's standard input.
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    // These codes mean that O_TMPFILE is not supported; EISDIR comes from a kernel that does not
    // know the flag and sees a folder opened for writing. Other codes, such as a full disk, are
    // real failures.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return fail(os_error_text(errno));
    std::string name = (folder / ".tmpXXXXXX").string();
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return fail(os_error_text(errno));
    ::unlink(name.c_str());
    return fd;
}

// An agent that exits by itself keeps its own code, even when its group was being ended. Otherwise
// a signal is reported the way a shell does: SIGKILL, number 9, gives 128 + 9 = 137.
std::int32_t exit_code_of(int wait_status, bool ended_by_us) {
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    // A group we ended reports the exit code the termination gives it.
    if (ended_by_us) return 1;
    if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
    return 1;
}

bool is_dropped_character(UChar32 c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || u_isUWhiteSpace(c);
}

// Cuts `text` to at most `limit` bytes, moving back to a character boundary.
std::string_view cut_at_boundary(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    // Bytes of the form 10xxxxxx continue a character, so the cut moves left past them. With "aé"
    // (61 C3 A9) and limit 2, byte 2 is A9, end drops to 1, byte 1 is C3, and "a" remains.
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

}  // namespace

// Any name but "claude" gets the Copilot command line, so callers check the name first, as
// run_app_icon_job does.
ManagedAgentInvocation managed_agent_invocation(std::string_view agent, const std::string& prompt) {
    if (agent == "claude") {
        return {{"--print", "--input-format", "text", "--output-format", "text", "--tools", "",
                 "--disable-slash-commands", "--strict-mcp-config", "--mcp-config", R"({"mcpServers":{}})",
                 "--no-session-persistence", "--permission-mode", "dontAsk", "--safe-mode",
                 "--prompt-suggestions", "false"},
                prompt};
    }
    return {{"--silent", "--stream", "off", "--no-color", "--no-ask-user", "--no-custom-instructions",
             "--disable-builtin-mcps", "--no-remote", "--no-remote-export", "--no-auto-update",
             "--available-tools=__vantorel_no_managed_tools__", "--allow-all-tools", "--output-format", "text",
             "--log-level", "error", "--prompt", prompt},
            ""};
}

// Runs after the private folder exists and before the agent starts, since the agent's COPILOT_HOME
// points at that folder.
Status write_isolated_copilot_config(std::string_view agent, const fs::path& private_dir) {
    if (agent != "copilot") return {};
    struct stat info {};
    // lstat does not follow a link, so a link to a folder is refused below, not written through.
    if (::lstat(private_dir.c_str(), &info) != 0) {
        return fail("Could not inspect the private Copilot home at " + private_dir.string() + ": " +
                    os_error_text(errno));
    }
    if (!S_ISDIR(info.st_mode)) return fail("The private Copilot home is not a real directory");
    const fs::path path = private_dir / "config.json";
    int fd;
    do {
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return fail("Could not create the isolated Copilot configuration at " + path.string() + ": " +
                    os_error_text(errno));
    }
    // The status is built before the descriptor is closed, so its text comes from the errno of the
    // failed call and not from close.
    auto close_with = [fd](Status status) {
        ::close(fd);
        return status;
    };
    if (auto written = write_all(fd, isolated_copilot_config); !written) {
        return close_with(fail("Could not write the isolated Copilot configuration: " + written.error().message));
    }
    if (::fsync(fd) != 0) {
        return close_with(fail("Could not write the isolated Copilot configuration: " + os_error_text(errno)));
    }
    struct stat opened {};
    if (::fstat(fd, &opened) != 0) {
        return close_with(fail("Could not inspect the isolated Copilot configuration: " + os_error_text(errno)));
    }
    if (!S_ISREG(opened.st_mode) || static_cast<std::size_t>(opened.st_size) != isolated_copilot_config.size()) {
        return close_with(fail("The isolated Copilot configuration was not written safely"));
    }
    ::close(fd);
    auto read_back = platform::read_file_bounded(path, isolated_copilot_config.size() + 1);
    if (!read_back) return fail("Could not verify the isolated Copilot configuration: " + read_back.error().cause);
    if (*read_back != isolated_copilot_config) {
        return fail("The isolated Copilot configuration failed byte verification");
    }
    return {};
}

bool scrub_managed_agent_env(std::string_view name, std::string_view agent) {
    // The prefix test drops a whole family in either case: GIT_DIR and git_dir both go, while
    // GITHUB_TOKEN stays because its fourth character is not an underscore.
    if (name.size() >= 4 && ascii_equal_ignoring_case(name.substr(0, 4), "GIT_")) return false;
    for (std::string_view refused : {"SSH_ASKPASS", "PWD", "OLDPWD", "INIT_CWD", "npm_config_local_prefix"}) {
        if (ascii_equal_ignoring_case(name, refused)) return false;
    }
    if (agent == "copilot") {
        // Dropped here so that the COPILOT_HOME added by managed_agent_environment is the only one
        // the agent sees.
        for (std::string_view refused : {"COPILOT_HOME", "COPILOT_CUSTOM_INSTRUCTIONS_DIRS"}) {
            if (ascii_equal_ignoring_case(name, refused)) return false;
        }
    }
    return true;
}

std::vector<std::pair<std::string, std::string>> managed_agent_environment(std::string_view agent,
                                                                           const fs::path& private_dir) {
    std::vector<std::pair<std::string, std::string>> out;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
        std::string_view text(*entry);
        // Splits at the first equals sign: A=b=c gives the name A and the value b=c. An entry
        // without one, or with an empty name, is left out.
        const std::size_t equals = text.find('=');
        if (equals == std::string_view::npos || equals == 0) continue;
        std::string_view name = text.substr(0, equals);
        if (!scrub_managed_agent_env(name, agent)) continue;
        out.emplace_back(std::string(name), std::string(text.substr(equals + 1)));
    }
    if (agent == "copilot") out.emplace_back("COPILOT_HOME", private_dir.string());
    return out;
}

std::string duration_text(std::chrono::milliseconds duration) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
    if (seconds != 0) return std::to_string(seconds) + " seconds";
    return std::to_string(duration.count()) + " milliseconds";
}

std::string append_agent_output_excerpt(std::string message, std::string_view error_output) {
    if (error_output.empty()) return message;
    const bool longer = error_output.size() > kErrorTailBytes;
    // The tail is taken by bytes and may start inside a character; the replacement turns such a
    // broken start into valid text, which can be longer than the bytes it stands for.
    const std::string window = replace_invalid_utf8(
        longer ? error_output.substr(error_output.size() - kErrorTailBytes) : error_output);
    std::string cleaned;
    bool gap = false;
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(window.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(window.data());
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        // An escape takes the character after it along. In ESC [ 3 1 m Error, the bracket is read
        // first, then 3 and 1, and m (0x6D) ends the sequence; the gap it leaves writes no space
        // while nothing has been kept yet.
        if (c == 0x1B && i < length) {
            UChar32 next;
            std::int32_t after = i;
            U8_NEXT(bytes, after, length, next);
            i = after;
            if (next == '[') {
                // A control sequence runs up to and including its final character.
                while (i < length) {
                    UChar32 part;
                    U8_NEXT(bytes, i, length, part);
                    if (part >= 0x40 && part <= 0x7E) break;
                }
            }
            gap = true;
            continue;
        }
        if (is_dropped_character(c)) {
            gap = true;
            continue;
        }
        // A gap becomes one space only when a kept character follows, so runs collapse and neither
        // end of the excerpt gets a space.
        if (gap && !cleaned.empty()) cleaned += ' ';
        gap = false;
        cleaned.append(window, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
    }
    if (cleaned.empty()) return message;
    // The ellipsis takes 4 bytes, which leaves 2,044 for the text and keeps the whole within
    // 2,048. Short output is cut too, because replaced bytes may have made it grow.
    std::string tail = longer ? std::string(kEllipsis) + std::string(cut_at_boundary(cleaned, kErrorTailBytes - kEllipsis.size()))
                              : std::string(cut_at_boundary(cleaned, kErrorTailBytes));
    return message + ": " + tail;
}

AppIconJobResult<std::string> run_managed_coding_agent(const fs::path& executable,
                                                       const std::vector<std::string>& arguments,
                                                       const fs::path& private_dir, std::string_view agent,
                                                       std::string_view input, AppIconJob& job,
                                                       const ManagedAgentLimits& limits) {
    if (job.cancelled.load()) return tl::unexpected(app_icon_cancelled_status());
    if (input.size() > managed_agent_input_limit) {
        return tl::unexpected(agent_failed("The managed agent prompt exceeds the bounded input limit"));
    }
    const Clock::time_point start = Clock::now();
    auto input_fd = create_input_file(private_dir);
    if (!input_fd) {
        return tl::unexpected(agent_failed("Could not create the private managed-agent input: " + input_fd.error().message));
    }
    // The agent shares the file offset of this descriptor. Without the seek back to 0 it would
    // start at the end of the prompt and read nothing.
    if (auto written = write_all(*input_fd, input); !written || ::lseek(*input_fd, 0, SEEK_SET) != 0) {
        const std::string cause = written ? os_error_text(errno) : written.error().message;
        ::close(*input_fd);
        return tl::unexpected(agent_failed("Could not prepare the managed-agent prompt input: " + cause));
    }
    auto started = spawn_managed_process(executable, arguments, private_dir,
                                         managed_agent_environment(agent, private_dir), *input_fd);
    ::close(*input_fd);
    if (!started) return tl::unexpected(agent_failed(started.error().message));
    ManagedProcess process = std::move(*started);
    const std::shared_ptr<ManagedJob> group = process.job;

    std::optional<Clock::time_point> first_termination;
    std::optional<Clock::time_point> second_termination;
    {
        // Publishing the group and looking at the flag again happen under one lock. Noting the
        // time here keeps the loop from terminating a second time at once and starts the clean-up
        // clock.
        std::lock_guard lock(job.slot.mutex);
        job.slot.job = group;
        // A cancellation after the first check found no group to end; it is ended here.
        if (job.cancelled.load()) {
            group->terminate();
            first_termination = Clock::now();
        }
    }

    std::optional<AppIconJobFailure> failure;
    bool exit_status_failure = false;
    std::string output;
    std::string errors;
    output.reserve(std::min<std::size_t>(limits.output_limit, 65536));
    errors.reserve(std::min<std::size_t>(limits.error_limit, 32768));
    bool output_over = false;
    bool errors_over = false;
    std::optional<std::int32_t> exit_code;
    bool gave_up = false;
    bool group_left = true;
    // The first cause wins. After a time-out the agent dies from our termination, and its exit
    // code must not replace the time-out as the reason.
    auto record = [&](AppIconJobFailure value) {
        if (!failure) failure = std::move(value);
    };
    auto terminate = [&] {
        group->terminate();
        return Clock::now();
    };

    for (;;) {
        if (!failure && job.cancelled.load()) record(app_icon_cancelled_status());
        // Draining goes on after a failure or a termination too, since the loop ends normally only
        // once both pipes have ended.
        if (auto drained = drain_managed_output(process.out, output, limits.output_limit); !drained) {
            record(agent_failed("Could not drain managed agent output: " + drained.error().message));
        } else {
            output_over = output_over || *drained;
        }
        if (auto drained = drain_managed_output(process.err, errors, limits.error_limit); !drained) {
            record(agent_failed("Could not drain managed agent error output: " + drained.error().message));
        } else {
            errors_over = errors_over || *drained;
        }
        if (output_over) {
            record(agent_failed("Managed agent output exceeded the " + std::to_string(limits.output_limit / 1024) +
                          " KiB limit"));
        }
        if (errors_over) {
            record(agent_failed("Managed agent error output exceeded the " + std::to_string(limits.error_limit / 1024) +
                          " KiB limit"));
        }
        if (!exit_code) {
            auto waited = wait_managed_process(process);
            if (!waited) {
                record(agent_failed("Could not monitor the managed coding agent: " + waited.error().message));
            } else if (*waited) {
                // Either our own termination or a stop signal counts as ended by us, which turns a
                // death by signal into exit code 1.
                exit_code = exit_code_of(**waited, group->terminated.load() || process.stop_signal != 0);
            }
        }
        // The session's end stopped the group (a logout, a service manager's stop): a quit, as
        // closing the window is, however the agent itself ended.
        if (!failure && process.stop_signal != 0) record(app_icon_cancelled_status());
        const bool streams_ended = process.out.ended && process.err.ended;
        if (!failure) {
            // A non-zero exit comes before the time limit in the same round. Only this failure
            // sets exit_status_failure, so the error output is not quoted after a cancellation or
            // an overrun.
            if (exit_code && *exit_code != 0) {
                failure = agent_failed("The managed coding agent exited unsuccessfully (" + std::to_string(*exit_code) + ")");
                exit_status_failure = true;
            } else if (Clock::now() - start >= limits.time_limit) {
                const std::string after = duration_text(limits.time_limit);
                failure = agent_failed(streams_ended ? "Managed app icon generation timed out after " + after
                                               : "Managed app icon generation timed out after " + after +
                                                     " while the managed agent or a descendant still held "
                                                     "inherited output pipes open");
            }
        }
        // A successful run ends its group as well: a descendant that closed the pipes may still be
        // running in it.
        if (!first_termination && (failure || (exit_code && *exit_code == 0 && streams_ended))) {
            first_termination = terminate();
        }
        if (first_termination) {
            auto empty = query_managed_job(*group);
            if (!empty) record(agent_failed(empty.error().message));
            // A failed query counts as a group that is still there, so the loop keeps waiting and
            // does not report success.
            group_left = !(empty && *empty);
            if (!group_left && streams_ended) break;
            const Clock::time_point now = Clock::now();
            // With the default limits the second termination follows about 3 s after the first,
            // and the run gives up about 2 s after the second.
            if (!second_termination && now - *first_termination >= limits.second_termination) {
                second_termination = terminate();
            } else if (second_termination && now - *second_termination >= limits.cleanup_deadline) {
                gave_up = true;
                break;
            }
        }
        std::this_thread::sleep_for(limits.poll);
    }
    clear_managed_job_slot(job.slot, group);

    if (gave_up) {
        // At least one of the two holds, because with the group empty and both pipes ended the
        // loop would have ended normally.
        std::vector<std::string> remained;
        if (group_left) remained.emplace_back("the exact managed process group/job");
        if (!process.out.ended || !process.err.ended) remained.emplace_back("inherited output pipes");
        std::string what;
        for (const std::string& part : remained) what += (what.empty() ? "" : " and ") + part;
        const std::string cleanup = "Managed-agent cleanup did not finish within " +
                                    duration_text(limits.second_termination + limits.cleanup_deadline) + "; " +
                                    what + " remained active";
        std::string message = failure ? failure->message : "Managed agent failed";
        if (exit_status_failure) message = append_agent_output_excerpt(std::move(message), errors);
        // The earlier status is kept, so a cancelled run whose clean-up stalls is still reported
        // as cancelled.
        return tl::unexpected(AppIconJobFailure{message + "; " + cleanup, failure ? failure->status : "failed"});
    }
    if (failure) {
        if (exit_status_failure) failure->message = append_agent_output_excerpt(std::move(failure->message), errors);
        return tl::unexpected(std::move(*failure));
    }
    // A known exit code is 0 here, since any other would have been recorded as a failure above.
    if (!exit_code) return tl::unexpected(agent_failed("The managed coding agent ended without an exit status"));
    return output;
}

}  // namespace vantorel
