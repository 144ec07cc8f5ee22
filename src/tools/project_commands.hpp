// Running the commands a project declares in .vantorel.yaml, as process trees the user can stop.
//
// The registry (one per AppState) knows the running job ids the page chose (at most 16), lets a
// cancellation reach a run from the event-loop thread, remembers cancellations for 1800 s (at most
// 4096) so a run cancelled before it registered is refused, and ends every run at shut-down. Each
// job's slot holds the managed process group of its run, so a cancellation ends the tree at once.
//
// A run (run_project_command_task) proves it runs exactly the reviewed command in exactly the
// scanned folder (directory identity before and after loading, the configuration fingerprint, the
// typed name of a destructive command), resolves the program without a shell
// (command_programs.hpp), starts it as a managed process group (git/managed_process.hpp) with an
// empty O_TMPFILE as standard input and our environment without the Git variables, and polls it
// every 50 ms on its own thread, discarding all output. The main process's exit, a cancellation,
// the 1800 s limit or a failure ends the whole group; a group that outlives a second termination
// 3 s later fails the run 2 s after that. Nothing of a run outlives it.
//
// The registry also answers which runs are active, with the project and command of each, so a
// page that starts while runs of an earlier page go on (the window reloads a page whose web
// process ended) can show them and cancel them by their ids.
//
// Clocks are handed in so tests can move time; the registry's locks are plain mutexes, never held
// while a process is ended, and never together with a slot's lock or a job's name lock.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.hpp"
#include "config/project_config.hpp"
#include "git/managed_process.hpp"
#include "ipc/json_record.hpp"
#include "ipc/requests.hpp"
#include "workspace/settings.hpp"

namespace vantorel {

using CommandClock = std::chrono::steady_clock;

inline constexpr std::size_t max_running_project_commands = 16;
inline constexpr std::size_t max_early_cancellations = 4096;
inline constexpr std::chrono::seconds early_cancellation_lifetime{1800};

// What a listing shows of a run besides its id; fixed when the run registers.
struct ProjectCommandJobInfo {
    LocalProjectRequest local;
    std::uint64_t command_index = 0;
    std::uint64_t started_at_ms = 0;  // wall clock, milliseconds since the epoch
};

struct ProjectCommandJob {
    ManagedJobSlot slot;
    std::atomic<bool> cancel_requested{false};
    ProjectCommandJobInfo info;
    // The configured name, once the run has loaded its command.
    std::mutex name_mutex;
    std::optional<std::string> name;
};

// One active run as the page is shown it: {jobId, rootId, folder, commandIndex, name,
// cancelling, startedAt}; `name` is null until the run has loaded its command.
struct ActiveProjectCommand {
    std::string job_id;
    ProjectCommandJobInfo info;
    std::optional<std::string> name;
    bool cancelling = false;
};
OrderedJson to_json(const ActiveProjectCommand& job);

// Sets the cancel flag, then ends the group the slot holds (if any).
void cancel_running_job(ProjectCommandJob& job);

class ProjectCommandRegistry;

// Owned by the run's command; dropping it releases the registration.
class ProjectCommandRegistration {
public:
    ProjectCommandRegistration(std::shared_ptr<ProjectCommandRegistry> registry, std::string id,
                               std::shared_ptr<ProjectCommandJob> job)
        : registry_(std::move(registry)), id_(std::move(id)), job_(std::move(job)) {}
    ProjectCommandRegistration(ProjectCommandRegistration&&) noexcept = default;
    ProjectCommandRegistration& operator=(ProjectCommandRegistration&&) = delete;
    ~ProjectCommandRegistration();

    const std::string& id() const { return id_; }
    const std::shared_ptr<ProjectCommandJob>& job() const { return job_; }

private:
    std::shared_ptr<ProjectCommandRegistry> registry_;
    std::string id_;
    std::shared_ptr<ProjectCommandJob> job_;
};

class ProjectCommandRegistry {
public:
    std::size_t running_count();

private:
    friend Result<ProjectCommandRegistration> register_project_command_job(
        const std::shared_ptr<ProjectCommandRegistry>&, std::string_view, CommandClock::time_point,
        ProjectCommandJobInfo);
    friend Result<bool> cancel_project_command_job(ProjectCommandRegistry&, std::string_view,
                                                   CommandClock::time_point);
    friend void cancel_all_project_command_jobs(ProjectCommandRegistry&);
    friend std::vector<ActiveProjectCommand> list_project_command_jobs(ProjectCommandRegistry&);
    friend class ProjectCommandRegistration;

    std::mutex mutex_;
    std::unordered_map<std::string, std::shared_ptr<ProjectCommandJob>> running_;
    std::unordered_map<std::string, CommandClock::time_point> early_;
    bool shutting_down_ = false;
};

// The canonical (lower-case, hyphenated) id, or "Project command job IDs must be valid UUIDs".
Result<std::string> validate_project_command_job_ids(std::string_view text);
Result<ProjectCommandRegistration> register_project_command_job(
    const std::shared_ptr<ProjectCommandRegistry>& registry, std::string_view job_id,
    CommandClock::time_point now = CommandClock::now(), ProjectCommandJobInfo info = {});
// True when a running job had that id; the id is remembered either way (unless shutting down).
Result<bool> cancel_project_command_job(ProjectCommandRegistry& registry, std::string_view job_id,
                                        CommandClock::time_point now = CommandClock::now());
void prune_early_cancellations(std::unordered_map<std::string, CommandClock::time_point>& early,
                               CommandClock::time_point now);
void cancel_all_project_command_jobs(ProjectCommandRegistry& registry);
// The registered runs, oldest first (then by id); at most max_running_project_commands.
std::vector<ActiveProjectCommand> list_project_command_jobs(ProjectCommandRegistry& registry);

struct ProjectCommandRunRequest {
    LocalProjectRequest local;                // "rootId", "folder" (flattened)
    std::string job_id;                       // "jobId"
    std::uint64_t command_index = 0;          // "commandIndex"
    std::string expected_fingerprint;         // "expectedFingerprint"
    std::string directory_identity;           // "directoryIdentity"
    std::optional<std::string> confirmation;  // "confirmation"
};
Decoded<ProjectCommandRunRequest> read_project_command_run_request(const JsonNode& node);
// {jobId}, or an array holding exactly that string.
Decoded<std::string> read_project_command_cancel_request(const JsonNode& node);

struct ProjectCommandRunResult {
    std::string name;
    bool success = false;
    std::optional<std::int32_t> exit_code;
    bool cancelled = false;
    bool timed_out = false;
    std::optional<std::string> warning;
};
OrderedJson to_json(const ProjectCommandRunResult& result);

struct CommandSupervision {
    std::chrono::milliseconds poll{50};
    std::chrono::seconds time_limit{1800};
    std::chrono::seconds second_termination{3};
    std::chrono::seconds cleanup_deadline{2};
    std::function<CommandClock::time_point()> now = [] { return CommandClock::now(); };
};

Result<std::filesystem::path> verify_project_identity_task(const WorkspaceRoot& root,
                                                           std::string_view folder,
                                                           const std::string& directory_identity);
Result<ProjectConfigCommand> load_project_commands_for_run(const std::filesystem::path& folder,
                                                           std::uint64_t command_index,
                                                           const std::string& expected_fingerprint);
Result<ProjectCommandRunResult> run_project_command_task(
    const std::filesystem::path& folder, const ProjectCommandRunRequest& request,
    ProjectCommandJob& job, const CommandSupervision& supervision = {});
Result<ProjectCommandRunResult> execute_project_command(const std::filesystem::path& folder,
                                                        const ProjectConfigCommand& command,
                                                        ProjectCommandJob& job,
                                                        const CommandSupervision& supervision = {});

// The activity outcome of a result: "cancelled", "timed-out", "succeeded" or "failed".
std::string_view project_command_outcome(const ProjectCommandRunResult& result);

}  // namespace vantorel
