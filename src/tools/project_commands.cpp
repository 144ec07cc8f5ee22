/*
 * Carries a project command from its JSON request to the end of its process group. Registration
 * puts a job into the registry under its id. The run task then loads the configured command and
 * passes it to a polling loop, which starts the group and watches it until nothing of it is left.
 * A cancelling thread reaches that loop through the job's cancel flag and through its slot, which
 * holds the group once it has started. The canceller sets the flag before it reads the slot, and
 * the runner fills the slot before it reads the flag, so whichever comes second sees the other.
 */
#include "tools/project_commands.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <thread>
#include <tuple>

#include "base/uuid.hpp"
#include "git/runner.hpp"
#include "platform/fs.hpp"
#include "platform/process.hpp"
#include "tools/command_programs.hpp"
#include "tools/detection.hpp"
#include "workspace/folders.hpp"

namespace vantorel {

namespace fs = std::filesystem;

namespace {

// Tested before the bytes are scanned, so an overlong id costs no more than a length check. A
// hyphenated UUID needs 36.
constexpr std::size_t kJobIdMaxBytes = 64;

// The reader below works by position in this table: 3 is the number, 6 the optional text, and the
// rest are required strings. A reordered or inserted field needs the same change there.
constexpr std::array<RecordField, 7> run_fields{{{"rootId"},
                                                 {"folder"},
                                                 {"jobId"},
                                                 {"commandIndex"},
                                                 {"expectedFingerprint"},
                                                 {"directoryIdentity"},
                                                 {"confirmation", true}}};
constexpr std::array<RecordField, 1> run_cancel_fields{{{"jobId"}}};

// The parser may deliver a non-negative number as either integer kind, and both are accepted. A
// negative one gets a range message, so -1 gives "invalid value: integer `-1`, expected usize",
// while other kinds get a type message.
Decoded<std::uint64_t> read_index(const JsonNode& node) {
    if (node.kind == JsonNode::Kind::unsigned_integer) return node.unsigned_integer;
    if (node.kind == JsonNode::Kind::integer && node.integer >= 0) {
        return static_cast<std::uint64_t>(node.integer);
    }
    if (node.kind == JsonNode::Kind::integer) {
        return decode_fail("invalid value: integer `" + std::to_string(node.integer) +
                           "`, expected usize");
    }
    return tl::unexpected(invalid_type(node, "usize"));
}

// An identity that cannot be read counts as a mismatch, so a folder that has vanished is refused
// like one that was replaced.
bool identity_matches(const fs::path& folder, const std::string& expected) {
    auto identity = directory_identity(folder);
    return identity && *identity == expected;
}

// The supervision's "ended by us" exit: 1; a signal from elsewhere: 128 + N.
std::int32_t command_exit_code(int wait_status, bool ended_by_us) {
    // A normal exit keeps its own code even when we ended the group. Only a death by signal is
    // rewritten: SIGTERM (15) gives 1 when it was ours and 128 + 15 = 143 otherwise.
    if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
    if (ended_by_us) return 1;
    if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
    return 1;
}

// An anonymous, empty file: the commands' standard input, gone with its last descriptor.
Result<int> empty_input() {
    const fs::path folder = fs::temp_directory_path();
    // O_TMPFILE takes the folder to allocate in, not a file name, so no name has to be removed
    // later. O_CLOEXEC keeps the descriptor from leaking into programs that other threads start in
    // the meantime.
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
        return fail("Could not prepare project command input: " + platform::os_error_text(errno));
    }
    return fd;
}

}  // namespace

void cancel_running_job(ProjectCommandJob& job) {
    // Must come before the slot is read. In the other order a run could fill its slot and test the
    // flag between the two steps, and the stop would have to wait for the loop's next poll.
    job.cancel_requested.store(true);
    // The shared pointer keeps the group alive here even if the run clears its slot at the same
    // moment.
    if (std::shared_ptr<ManagedJob> held = managed_job_in_slot(job.slot)) held->terminate();
}

ProjectCommandRegistration::~ProjectCommandRegistration() {
    // A moved-from registration has a null registry, so only the object that holds the
    // registration last removes the entry.
    if (!registry_) return;
    std::lock_guard lock(registry_->mutex_);
    auto found = registry_->running_.find(id_);
    // The job is compared as well as the id, so an entry that belongs to another job under the
    // same id stays.
    if (found != registry_->running_.end() && found->second == job_) registry_->running_.erase(found);
}

std::size_t ProjectCommandRegistry::running_count() {
    std::lock_guard lock(mutex_);
    return running_.size();
}

// The canonical form returned here is the key of both registry maps, so two spellings of one UUID
// meet the same entry. Each refusal carries the same message, whatever the reason.
Result<std::string> validate_project_command_job_ids(std::string_view text) {
    const auto refused = [] { return fail("Project command job IDs must be valid UUIDs"); };
    if (text.size() > kJobIdMaxBytes) return refused();
    // Read as unsigned, since a signed char would make bytes from 0x80 up negative and so less
    // than 32.
    for (unsigned char c : text) {
        if (c < 32 || c == 127) return refused();
    }
    // C1 controls, U+0080 to U+009F, are written as C2 80 to C2 9F.
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const auto next = static_cast<unsigned char>(text[i + 1]);
        if (lead == 0xC2 && next >= 0x80 && next <= 0x9F) return refused();
    }
    auto canonical = canonical_uuid(text);
    if (!canonical) return refused();
    return *canonical;
}

// Takes no lock itself; the callers here hold the registry's mutex. The comparison is strict, so
// an entry exactly 1800 s old still counts.
void prune_early_cancellations(std::unordered_map<std::string, CommandClock::time_point>& early,
                               CommandClock::time_point now) {
    std::erase_if(early, [&](const auto& entry) {
        return now - entry.second > early_cancellation_lifetime;
    });
}

// The tests and the insertion share one lock, so two calls with the same id cannot both succeed
// and the limit cannot be overrun by calls arriving together.
Result<ProjectCommandRegistration> register_project_command_job(
    const std::shared_ptr<ProjectCommandRegistry>& registry, std::string_view job_id,
    CommandClock::time_point now, ProjectCommandJobInfo info) {
    auto id = validate_project_command_job_ids(job_id);
    if (!id) return tl::unexpected(id.error());
    std::lock_guard lock(registry->mutex_);
    prune_early_cancellations(registry->early_, now);
    if (registry->shutting_down_) {
        return fail("The project command was cancelled because Vantorel is shutting down");
    }
    if (registry->running_.contains(*id)) {
        return fail("A project command job with this ID is already active");
    }
    // The entry is not used up by the refusal: the id stays refused until its entry expires or is
    // evicted.
    if (registry->early_.contains(*id)) return fail("The project command was cancelled before it started");
    // With 15 running one more may start; with 16 the next is refused.
    if (registry->running_.size() >= max_running_project_commands) {
        return fail("Vantorel can run at most " + std::to_string(max_running_project_commands) +
                    " project commands at once");
    }
    auto job = std::make_shared<ProjectCommandJob>();
    job->info = std::move(info);
    registry->running_.emplace(*id, job);
    return ProjectCommandRegistration(registry, *id, std::move(job));
}

Result<bool> cancel_project_command_job(ProjectCommandRegistry& registry, std::string_view job_id,
                                        CommandClock::time_point now) {
    auto id = validate_project_command_job_ids(job_id);
    if (!id) return tl::unexpected(id.error());
    // Filled under the lock and used after it, so ending the group does not hold up other users of
    // the registry.
    std::shared_ptr<ProjectCommandJob> job;
    {
        std::lock_guard lock(registry.mutex_);
        prune_early_cancellations(registry.early_, now);
        // Once shutting down, registration refuses every id, so there is nothing left to remember
        // cancellations for.
        if (!registry.shutting_down_) {
            auto& early = registry.early_;
            // Only a new id needs room. With 4096 entries the one with the earliest time is erased
            // first, and the size stays at 4096; a repeated cancellation just renews its time.
            if (!early.contains(*id) && early.size() >= max_early_cancellations) {
                auto oldest = early.begin();
                for (auto it = early.begin(); it != early.end(); ++it) {
                    if (it->second < oldest->second) oldest = it;
                }
                early.erase(oldest);
            }
            // Recorded even when the job is running, so after that run unregisters its id cannot
            // be used for a new one while the entry lasts.
            early[*id] = now;
        }
        if (auto found = registry.running_.find(*id); found != registry.running_.end()) {
            job = found->second;
        }
    }
    // No running job is not an error: false tells the caller that the cancellation was at most
    // remembered.
    if (!job) return false;
    cancel_running_job(*job);
    return true;
}

void cancel_all_project_command_jobs(ProjectCommandRegistry& registry) {
    std::vector<std::shared_ptr<ProjectCommandJob>> jobs;
    {
        std::lock_guard lock(registry.mutex_);
        // Set under the same lock as the copying below, so a job is either in the copy or refused
        // at registration, and none slips in between.
        registry.shutting_down_ = true;
        for (const auto& [id, job] : registry.running_) jobs.push_back(job);
    }
    for (const auto& job : jobs) cancel_running_job(*job);
}

std::vector<ActiveProjectCommand> list_project_command_jobs(ProjectCommandRegistry& registry) {
    std::vector<std::pair<std::string, std::shared_ptr<ProjectCommandJob>>> jobs;
    {
        std::lock_guard lock(registry.mutex_);
        jobs.assign(registry.running_.begin(), registry.running_.end());
    }
    std::vector<ActiveProjectCommand> active;
    active.reserve(jobs.size());
    for (const auto& [id, job] : jobs) {
        // info needs no lock because registration fills it before the job enters the map. The name
        // is written later by the run, hence its own mutex.
        ActiveProjectCommand entry{id, job->info, std::nullopt, job->cancel_requested.load()};
        {
            std::lock_guard lock(job->name_mutex);
            entry.name = job->name;
        }
        active.push_back(std::move(entry));
    }
    // The map has no useful order. Ids are unique, so using them to break ties gives the same
    // order on each call.
    std::sort(active.begin(), active.end(), [](const auto& a, const auto& b) {
        return std::tie(a.info.started_at_ms, a.job_id) < std::tie(b.info.started_at_ms, b.job_id);
    });
    return active;
}

OrderedJson to_json(const ActiveProjectCommand& job) {
    OrderedJson out = OrderedJson::object();
    out["jobId"] = job.job_id;
    out["rootId"] = job.info.local.root_id;
    out["folder"] = job.info.local.folder;
    out["commandIndex"] = job.info.command_index;
    out["name"] = optional_json(job.name);
    out["cancelling"] = job.cancelling;
    out["startedAt"] = job.info.started_at_ms;
    return out;
}

Decoded<ProjectCommandRunRequest> read_project_command_run_request(const JsonNode& node) {
    // Only the object form: rootId and folder stand flattened beside the run request's own keys.
    if (node.kind == JsonNode::Kind::array) {
        return tl::unexpected(invalid_type(node, "struct ProjectCommandRunRequest"));
    }
    ProjectCommandRunRequest request;
    auto done = read_record(
        node, RecordShape{"ProjectCommandRunRequest", run_fields, 6},
        [&](std::size_t index, const JsonNode& value) -> Decoded<void> {
            if (index == 3) {
                auto number = read_index(value);
                if (!number) return tl::unexpected(number.error());
                request.command_index = *number;
                return {};
            }
            if (index == 6) {
                auto text = read_optional_string(value);
                if (!text) return tl::unexpected(text.error());
                request.confirmation = std::move(*text);
                return {};
            }
            auto text = index == 1 ? read_folder_name(value) : read_string(value);
            if (!text) return tl::unexpected(text.error());
            // Indexes 3 and 6 have returned above, so the null entry at 3 is not dereferenced and
            // the six entries suffice.
            std::string* targets[] = {&request.local.root_id, &request.local.folder,
                                      &request.job_id, nullptr, &request.expected_fingerprint,
                                      &request.directory_identity};
            *targets[index] = std::move(*text);
            return {};
        });
    if (!done) return tl::unexpected(done.error());
    return request;
}

// Only checks that the id is a string; its form is checked when cancel_project_command_job
// receives it.
Decoded<std::string> read_project_command_cancel_request(const JsonNode& node) {
    std::string job_id;
    auto done = read_record(node, RecordShape{"ProjectCommandCancelRequest", run_cancel_fields, 1},
                            [&](std::size_t, const JsonNode& value) -> Decoded<void> {
                                auto text = read_string(value);
                                if (!text) return tl::unexpected(text.error());
                                job_id = std::move(*text);
                                return {};
                            });
    if (!done) return tl::unexpected(done.error());
    return job_id;
}

OrderedJson to_json(const ProjectCommandRunResult& result) {
    OrderedJson out = OrderedJson::object();
    out["name"] = result.name;
    out["success"] = result.success;
    out["exitCode"] = optional_json(result.exit_code);
    out["cancelled"] = result.cancelled;
    out["timedOut"] = result.timed_out;
    out["warning"] = optional_json(result.warning);
    return out;
}

std::string_view project_command_outcome(const ProjectCommandRunResult& result) {
    // Stopped and timed-out runs also have success false, so they must be told apart before
    // "failed", which is left for a non-zero exit code or none.
    if (result.cancelled) return "cancelled";
    if (result.timed_out) return "timed-out";
    if (result.success) return "succeeded";
    return "failed";
}

Result<fs::path> verify_project_identity_task(const WorkspaceRoot& root, std::string_view folder,
                                              const std::string& directory_identity) {
    auto root_path = resolve_workspace_root_path(root);
    if (!root_path) return tl::unexpected(root_path.error());
    auto resolved = resolve_local_project_folder(*root_path, folder);
    if (!resolved) return tl::unexpected(resolved.error());
    // The path alone cannot show that another folder now stands under the same name, so the
    // identity the caller passed in is compared too.
    if (!identity_matches(*resolved, directory_identity)) {
        return fail("The project folder changed since the last scan; refresh Vantorel before "
                    "running commands");
    }
    return resolved;
}

Result<ProjectConfigCommand> load_project_commands_for_run(const fs::path& folder,
                                                           std::uint64_t command_index,
                                                           const std::string& expected_fingerprint) {
    const std::string file(project_config_file_name);
    auto config = load_project_config(folder);
    if (!config) return fail(file + " does not define project commands");
    if (config->state != "loaded") return fail(file + " is not valid and cannot authorize a project command");
    // A configuration without a fingerprint is refused like one with a different fingerprint.
    if (!config->fingerprint || *config->fingerprint != expected_fingerprint) {
        return fail("The project configuration changed after the command was reviewed; refresh "
                    "Vantorel and try again");
    }
    // Matched by the stored index, not by position: if the list holds indexes 0 and 2, a request
    // for 2 finds the second entry. A number out of range simply matches nothing.
    for (const ProjectConfigCommand& command : config->commands) {
        if (command.index == command_index) return command;
    }
    return fail("Project command index " + std::to_string(command_index) + " is no longer configured");
}

Result<ProjectCommandRunResult> run_project_command_task(const fs::path& folder,
                                                         const ProjectCommandRunRequest& request,
                                                         ProjectCommandJob& job,
                                                         const CommandSupervision& supervision) {
    const auto changed = [] {
        return fail("The project folder changed before the command started; refresh Vantorel and "
                    "try again");
    };
    if (!identity_matches(folder, request.directory_identity)) return changed();
    auto command = load_project_commands_for_run(folder, request.command_index,
                                                 request.expected_fingerprint);
    if (!command) return tl::unexpected(command.error());
    {
        // Published before the confirmation test, so a listing can show the name from here on.
        std::lock_guard lock(job.name_mutex);
        job.name = command->name;
    }
    // The comparison is exact, so "deploy" does not confirm "Deploy". A confirmation sent for a
    // command that is not destructive is ignored.
    if (command->destructive && (!request.confirmation || *request.confirmation != command->name)) {
        return fail("Type the command name \"" + command->name +
                    "\" to confirm this destructive project command");
    }
    // Loading looked the path up anew, and starting will do so again. Without this second look, a
    // folder swapped in during loading would become the working directory.
    if (!identity_matches(folder, request.directory_identity)) return changed();
    return execute_project_command(folder, *command, job, supervision);
}

Result<ProjectCommandRunResult> execute_project_command(const fs::path& folder,
                                                        const ProjectConfigCommand& command,
                                                        ProjectCommandJob& job,
                                                        const CommandSupervision& supervision) {
    ProjectCommandRunResult result;
    result.name = command.name;
    // A cancellation seen here is a normal result without an exit code, not an error, and no
    // process is started.
    if (job.cancel_requested.load()) {
        result.cancelled = true;
        return result;
    }
    auto program = resolve_project_command_program(command.argv.front(), folder, path_directories());
    if (!program) return tl::unexpected(program.error());
    // The resolver's leading arguments go before the command's own: leading {"x"} with argv
    // {"tool", "build"} passes {"x", "build"}. argv must hold at least the program, as front() and
    // begin() + 1 need one element.
    std::vector<std::string> arguments = program->leading;
    arguments.insert(arguments.end(), command.argv.begin() + 1, command.argv.end());

    auto input = empty_input();
    if (!input) return tl::unexpected(input.error());
    // Our copy of the input descriptor is closed before the result is examined, so a failed start
    // does not leak it.
    auto started = spawn_managed_process(program->executable, arguments, folder,
                                         inherited_environment_without_git(), *input);
    ::close(*input);
    if (!started) {
        return fail("Could not start project command \"" + command.name + "\": " +
                    started.error().message);
    }
    ManagedProcess process = std::move(*started);
    const std::shared_ptr<ManagedJob> group = process.job;
    {
        std::lock_guard lock(job.slot.mutex);
        job.slot.job = group;
        // A cancellation between registration and now found no group to end; end it here.
        if (job.cancel_requested.load()) group->terminate();
    }

    using Clock = CommandClock;
    const Clock::time_point start = supervision.now();
    // The first failure is kept, not returned at once, because the group still has to be ended and
    // seen empty.
    std::optional<std::string> pending;
    // The raw wait status, turned into an exit code only after the loop.
    std::optional<int> exit_status;
    // Whether the group had already been terminated when the status arrived, which tells our
    // signal from someone else's.
    bool exit_seen_after_termination = false;
    int terminations = 0;
    Clock::time_point last_termination{};
    bool final_look = false;
    std::string discarded;
    // Restarts the clock each time, so the cleanup deadline counts from the second termination,
    // not the first.
    auto terminate = [&] {
        group->terminate();
        ++terminations;
        last_termination = supervision.now();
    };
    for (;;) {
        // Output is read even though it is thrown away: a full pipe would block the program on its
        // next write.
        for (ManagedOutputPipe* pipe : {&process.out, &process.err}) {
            discarded.clear();
            if (auto drained = drain_managed_output(*pipe, discarded, 0); !drained && !pending) {
                pending = drained.error().message;
            }
        }
        if (!pending && !exit_status) {
            auto waited = wait_managed_process(process);
            if (!waited) {
                pending = waited.error().message;
            } else if (*waited) {
                exit_status = **waited;
                exit_seen_after_termination = group->terminated.load();
            }
        }
        // The session's end stopped the group (a logout, a service manager's stop): that is a
        // quit, as closing the window is, and the program's own end by that signal no failure.
        const bool stopped_from_outside = process.stop_signal != 0;
        // The order ranks the reasons. A failure goes before a cancellation, and an exit goes
        // before the time limit, so a program found finished in the very poll that passes the
        // limit is not reported as timed out.
        if (!group->terminated.load()) {
            if (pending) {
                terminate();
            } else if (job.cancel_requested.load() || stopped_from_outside) {
                result.cancelled = true;
                terminate();
            } else if (exit_status) {
                // The main program is gone, but children it left behind may still run and hold the
                // pipes open.
                terminate();
            } else if (supervision.now() - start >= supervision.time_limit) {
                result.timed_out = true;
                terminate();
            }
        } else if (terminations == 0) {
            // Ended from outside: a cancellation through the registry.
            result.cancelled = job.cancel_requested.load();
            // Counts the outside termination as the first, timed from when it was noticed, so the
            // second one follows by the same rule as for our own.
            terminations = 1;
            last_termination = supervision.now();
        }
        if (group->terminated.load()) {
            auto empty = query_managed_job(*group);
            if (!empty && !pending) pending = empty.error().message;
            // An empty group is not enough: both pipes must also have reached their end.
            const bool over = empty && *empty && process.out.ended && process.err.ended;
            // Without a status or a failure, one more pass is made after a poll's pause. If the
            // status is still missing then, the loop ends, exit_code stays empty and the run is
            // not a success.
            if (over && (exit_status || pending || final_look)) break;
            if (over) {
                // The supervisor reports the program's end just after it reaps it.
                final_look = true;
            } else if (terminations == 1 &&
                       supervision.now() - last_termination >= supervision.second_termination) {
                terminate();
            } else if (terminations >= 2 &&
                       supervision.now() - last_termination >= supervision.cleanup_deadline) {
                clear_managed_job_slot(job.slot, group);
                return fail("Project command \"" + command.name +
                            "\" could not complete process-tree cleanup");
            }
        }
        std::this_thread::sleep_for(supervision.poll);
    }
    clear_managed_job_slot(job.slot, group);
    // A failure replaces the whole result, including an exit code already seen.
    if (pending) return fail(*pending);
    if (exit_status) {
        // A program killed by SIGKILL (9) before we ended the group gives 137; the same death
        // after our termination gives 1.
        result.exit_code = command_exit_code(
            *exit_status, exit_seen_after_termination || (result.cancelled && process.stop_signal != 0));
    }
    // A program may answer the termination by exiting with 0; the code is then reported, but a
    // cancelled or timed-out run still does not succeed.
    result.success = result.exit_code && *result.exit_code == 0 && !result.cancelled &&
                     !result.timed_out;
    return result;
}

}  // namespace vantorel
