// The app icon jobs alive at one time: at most 2, never two on one project folder, each
// cancellable by its id at any moment (even before it registered), all cancelled when the
// application state is torn down. It answers which jobs are active, with the project and agent of
// each, so a page that starts while jobs of an earlier page go on can show and cancel them. The
// JSON records of the two app icon commands live here too.
//
// Calling sequence of one generation: register_app_icon_job, check the job's `cancelled`, then
// bind_app_icon_job_to_project, run the blocking steps with the shared AppIconJob, and let the
// registration go (its destructor removes the entry if it is still its own). Workers read
// `cancelled` between their steps and keep the agent's managed process group in `slot` while it
// runs, so a cancel ends the group at once.
//
// Locks: the registry mutex is held only for map operations, never while a folder is resolved,
// a group is terminated or a job runs; a job's slot lock is never taken under the registry lock.
// A registry lock left unusable by a failed holder fails registering, binding and cancelling with
// "The app icon job lock is unavailable"; cancelling all and releasing proceed regardless.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/locked.hpp"
#include "base/result.hpp"
#include "git/managed_process.hpp"
#include "ipc/json_record.hpp"
#include "ipc/requests.hpp"

namespace vantorel {

inline constexpr std::size_t app_icon_job_limit = 2;
inline constexpr std::size_t app_icon_cancel_id_limit = 32;
inline constexpr std::size_t app_icon_job_id_text_limit = 64;
inline constexpr std::size_t app_icon_early_cancellation_limit = 4096;
inline constexpr std::chrono::seconds app_icon_early_cancellation_lifetime{1800};

// The failure of every job step: its sentence and "failed" or "cancelled".
struct AppIconJobFailure {
    std::string message;
    std::string status;
    bool operator==(const AppIconJobFailure&) const = default;
};
AppIconJobFailure app_icon_failed_status(std::string message);
AppIconJobFailure app_icon_cancelled_status();

template <class T>
using AppIconJobResult = tl::expected<T, AppIconJobFailure>;

// What a listing shows of a job besides its id; fixed when the job registers.
struct AppIconJobInfo {
    LocalProjectRequest local;
    std::string agent;
    std::uint64_t started_at_ms = 0;  // wall clock, milliseconds since the epoch
};

// Shared by the registry entry, the registration, the job's workers and the cancel paths.
struct AppIconJob {
    // The managed process group of the agent that runs for this job, if any.
    ManagedJobSlot slot;
    std::atomic<bool> cancelled{false};
    AppIconJobInfo info;
};

// One active job as the page is shown it: {jobId, rootId, folder, agent, cancelling, startedAt}.
struct ActiveAppIconJob {
    std::string job_id;
    AppIconJobInfo info;
    bool cancelling = false;
};

// The cancellation probe of one job: true once its cancelled flag is set.
std::function<bool()> icon_job_cancelled(std::shared_ptr<AppIconJob> job);

class AppIconJobRegistration;

// Made with std::make_shared: each registration keeps the registry alive.
class AppIconJobRegistry : public std::enable_shared_from_this<AppIconJobRegistry> {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit AppIconJobRegistry(Clock clock = std::chrono::steady_clock::now) : clock_(std::move(clock)) {}

    // The operations behind the free functions below.
    AppIconJobResult<AppIconJobRegistration> register_job(std::string_view id, AppIconJobInfo info = {});
    AppIconJobResult<void> bind(const AppIconJobRegistration& registration, const std::filesystem::path& folder);
    Result<std::size_t> cancel(const std::vector<std::string>& ids);
    void cancel_all();
    void release(const std::string& id, const std::shared_ptr<AppIconJob>& job);
    Result<std::vector<ActiveAppIconJob>> list();

    std::size_t active_count();
    std::size_t early_cancellation_count();

private:
    struct Entry {
        std::optional<std::filesystem::path> folder;
        std::shared_ptr<AppIconJob> job;
    };

    // Runs `work` under the mutex unless the lock is unusable (or regardless, when asked); an
    // exception escaping it leaves the lock unusable.
    template <class F>
    bool guarded(bool even_if_unusable, F&& work);
    void drop_old_cancellations(std::chrono::steady_clock::time_point now);

    Clock clock_;
    std::mutex mutex_;
    bool unusable_ = false;
    std::map<std::string, Entry> active_;
    std::map<std::string, std::chrono::steady_clock::time_point> early_cancellations_;
    bool shutting_down_ = false;
};

// Owned by the command's task; releasing it removes the entry while it still holds this job.
class AppIconJobRegistration {
public:
    AppIconJobRegistration(std::shared_ptr<AppIconJobRegistry> registry, std::string id,
                           std::shared_ptr<AppIconJob> job)
        : registry_(std::move(registry)), id_(std::move(id)), job_(std::move(job)) {}
    AppIconJobRegistration(AppIconJobRegistration&&) noexcept = default;
    AppIconJobRegistration& operator=(AppIconJobRegistration&&) = delete;
    ~AppIconJobRegistration();

    const std::string& id() const { return id_; }
    const std::shared_ptr<AppIconJob>& job() const { return job_; }
    AppIconJobRegistry& registry() const { return *registry_; }

private:
    std::shared_ptr<AppIconJobRegistry> registry_;
    std::string id_;
    std::shared_ptr<AppIconJob> job_;
};

// The lower-case hyphenated form, or "App icon job IDs must be valid UUIDs".
Result<std::string> parse_app_icon_job_id(std::string_view text);
AppIconJobResult<AppIconJobRegistration> register_app_icon_job(AppIconJobRegistry& registry, std::string_view id,
                                                               AppIconJobInfo info = {});
AppIconJobResult<void> bind_app_icon_job_to_project(AppIconJobRegistration& registration,
                                                    const std::filesystem::path& folder);
// The body of the synchronous command: the number of active jobs cancelled.
Result<std::size_t> cancel_project_app_icon_jobs(AppIconJobRegistry& registry, const std::vector<std::string>& ids);
void cancel_all_app_icon_jobs(AppIconJobRegistry& registry);
// The registered jobs, oldest first (then by id), or the lock's message.
Result<std::vector<ActiveAppIconJob>> list_app_icon_jobs(AppIconJobRegistry& registry);
// Ends the managed process group in the job's slot, if any, marked as terminated by request.
void cancel_app_icon_job_handle(AppIconJob& job);

// --- the JSON records of the two commands ---------------------------------------------------------

struct AppIconGenerateRequest {
    std::string job_id;
    LocalProjectRequest local;
    std::string agent;
    std::optional<std::string> expected_fingerprint;
    std::string directory_identity;
    std::string project_name;
    std::optional<std::string> project_summary;
    std::optional<std::string> language;
};

struct AppIconCancelRequest {
    std::vector<std::string> job_ids;
};

struct AppIconGenerationResult {
    std::string job_id;
    std::string agent;
    std::string agent_label;
    std::string icon_path;
    std::vector<std::string> files;
    std::uint64_t duration_ms = 0;
    std::optional<std::string> warning;
};

Decoded<AppIconGenerateRequest> read_app_icon_generate_request(const JsonNode& node);
Decoded<AppIconCancelRequest> read_app_icon_cancel_request(const JsonNode& node);
OrderedJson to_json(const AppIconGenerationResult& result);
OrderedJson to_json(const ActiveAppIconJob& job);

}  // namespace vantorel
