/*
 * Keeps track of running app icon jobs in one mutex-guarded registry and converts the job records
 * to and from JSON. A caller registers a job ID, binds the resulting registration to a project
 * folder, and holds that registration while it works; destroying it frees the ID and the folder.
 * Cancelling sets a flag shared with the job under the lock, then terminates the job's process
 * group once the lock is released. Cancellations are also remembered by ID for a while, so one
 * that arrives before its job still stops it. The free functions near the end mostly forward to
 * the registry.
 */
#include "app_icon/jobs.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <tuple>

#include "base/uuid.hpp"
#include "platform/fs.hpp"

namespace vantorel {

namespace fs = std::filesystem;
using TimePoint = std::chrono::steady_clock::time_point;

namespace {

constexpr const char* invalid_id_message = "App icon job IDs must be valid UUIDs";
// Reported when guarded() returns false, which means an earlier locked section threw.
constexpr const char* lock_unavailable_message = "The app icon job lock is unavailable";
constexpr const char* shutting_down_message = "App icon generation was cancelled because Vantorel is shutting down";
constexpr const char* cancelled_before_binding_message = "App icon generation was cancelled before project binding";

AppIconJobFailure cancelled_with(std::string message) {
    return AppIconJobFailure{std::move(message), "cancelled"};
}

}  // namespace

// The second member tells a failure from a cancellation, so callers need not inspect the message
// text.
AppIconJobFailure app_icon_failed_status(std::string message) {
    return AppIconJobFailure{std::move(message), "failed"};
}

AppIconJobFailure app_icon_cancelled_status() {
    return cancelled_with("App icon generation was cancelled");
}

// Returns the canonical spelling, so two spellings of one UUID meet as the same registry key. The
// length check comes first and keeps overlong text away from the UUID parser.
Result<std::string> parse_app_icon_job_id(std::string_view text) {
    // A control character can never be part of one of the UUID forms, so the parse refuses it.
    if (text.size() > app_icon_job_id_text_limit) return fail(invalid_id_message);
    std::optional<std::string> canonical = canonical_uuid(text);
    if (!canonical) return fail(invalid_id_message);
    return std::move(*canonical);
}

// Runs work under the lock and returns false, without running it, once the registry is unusable.
// If work throws, the shared maps may be half changed, so the registry is marked unusable for good
// and the exception continues to the caller. Shutdown and release pass true because they must
// still reach the active jobs in that state. Work must not call another method that takes mutex_.
template <class F>
bool AppIconJobRegistry::guarded(bool even_if_unusable, F&& work) {
    std::lock_guard lock(mutex_);
    if (unusable_ && !even_if_unusable) return false;
    try {
        work();
    } catch (...) {
        unusable_ = true;
        throw;
    }
    return true;
}

// Must be called with the lock held. The comparison is strict, so an entry exactly as old as the
// lifetime still counts.
void AppIconJobRegistry::drop_old_cancellations(TimePoint now) {
    std::erase_if(early_cancellations_,
                  [&](const auto& entry) { return now - entry.second > app_icon_early_cancellation_lifetime; });
}

// The lambda can only report through refused and job, because guarded() returns nothing but
// whether it ran. The order of the checks decides the message: during shutdown every ID is refused
// as cancelled, and an ID cancelled early is reported as cancelled even when the registry is full.
AppIconJobResult<AppIconJobRegistration> AppIconJobRegistry::register_job(std::string_view id_text,
                                                                         AppIconJobInfo info) {
    Result<std::string> id = parse_app_icon_job_id(id_text);
    if (!id) return tl::unexpected(app_icon_failed_status(id.error().message));
    const TimePoint now = clock_();
    std::optional<AppIconJobFailure> refused;
    std::shared_ptr<AppIconJob> job;
    const bool usable = guarded(false, [&] {
        drop_old_cancellations(now);
        if (shutting_down_) {
            refused = cancelled_with(shutting_down_message);
        } else if (active_.contains(*id)) {
            refused = app_icon_failed_status("An app icon job with this ID is already active");
        } else if (early_cancellations_.contains(*id)) {
            // The entry stays: the id cannot register until its remembered time has passed.
            refused = cancelled_with("App icon generation was cancelled before it started");
        } else if (active_.size() >= app_icon_job_limit) {
            refused = app_icon_failed_status("Vantorel can run at most " + std::to_string(app_icon_job_limit) +
                                             " managed app icon jobs at once");
        } else {
            job = std::make_shared<AppIconJob>();
            job->info = std::move(info);
            // The folder stays empty until bind() succeeds, so a job that is only registered
            // blocks no project.
            active_.emplace(*id, Entry{std::nullopt, job});
        }
    });
    if (!usable) return tl::unexpected(app_icon_failed_status(lock_unavailable_message));
    if (refused) return tl::unexpected(std::move(*refused));
    // The registration shares ownership of the registry, which must itself be held by a shared_ptr
    // for shared_from_this() to work. From here on its destructor is what removes the entry.
    return AppIconJobRegistration(shared_from_this(), std::move(*id), std::move(job));
}

// Claims a project folder for a registered job. The path is resolved before the lock is taken, so
// slow file system work does not hold up other registry calls.
AppIconJobResult<void> AppIconJobRegistry::bind(const AppIconJobRegistration& registration, const fs::path& folder) {
    if (registration.job()->cancelled.load()) return tl::unexpected(cancelled_with(cancelled_before_binding_message));
    Result<platform::CanonicalPath> canonical = platform::canonical_path(folder);
    if (!canonical) {
        return tl::unexpected(
            app_icon_failed_status("Could not resolve the app icon project folder: " + canonical.error().message));
    }
    std::optional<AppIconJobFailure> refused;
    const bool usable = guarded(false, [&] {
        if (shutting_down_) {
            refused = cancelled_with(shutting_down_message);
            return;
        }
        // Asked again because a cancellation can arrive while the path is being resolved, after
        // the first check passed.
        if (registration.job()->cancelled.load()) {
            refused = cancelled_with(cancelled_before_binding_message);
            return;
        }
        // Canonical paths are compared, so different spellings of one folder still collide. The
        // job's own entry is skipped, which lets it bind again; a later bind replaces its earlier
        // folder.
        for (const auto& [id, entry] : active_) {
            if (id != registration.id() && entry.folder && *entry.folder == canonical->path) {
                refused = app_icon_failed_status("Another app icon job is already using this project folder");
                return;
            }
        }
        auto own = active_.find(registration.id());
        if (own == active_.end()) {
            refused = app_icon_failed_status("The app icon job reservation is no longer active");
        } else if (own->second.job != registration.job()) {
            refused = app_icon_failed_status("The app icon job reservation changed unexpectedly");
        } else {
            own->second.folder = canonical->path;
        }
    });
    if (!usable) return tl::unexpected(app_icon_failed_status(lock_unavailable_message));
    if (refused) return tl::unexpected(std::move(*refused));
    return {};
}

// Returns how many of the IDs were active, including jobs that had been cancelled before; an empty
// list gives 0. All IDs are checked before anything changes, so one malformed or repeated ID
// cancels nothing. Repeats are found after canonicalizing, so two spellings of one UUID count as a
// duplicate.
Result<std::size_t> AppIconJobRegistry::cancel(const std::vector<std::string>& ids) {
    if (ids.size() > app_icon_cancel_id_limit) {
        return fail("Cancel at most " + std::to_string(app_icon_cancel_id_limit) + " app icon jobs at once");
    }
    std::vector<std::string> canonical;
    std::set<std::string> seen;
    for (const std::string& text : ids) {
        Result<std::string> id = parse_app_icon_job_id(text);
        if (!id) return tl::unexpected(id.error());
        if (!seen.insert(*id).second) return fail("App icon cancellation IDs must be unique");
        canonical.push_back(std::move(*id));
    }
    const TimePoint now = clock_();
    std::vector<std::shared_ptr<AppIconJob>> collected;
    const bool usable = guarded(false, [&] {
        drop_old_cancellations(now);
        for (const std::string& id : canonical) {
            // Active IDs are remembered as well, so a cancelled job's ID cannot be registered
            // again right after its release. During shutdown nothing needs remembering, because
            // registration is refused anyway.
            if (!shutting_down_) {
                // Only a new ID can push out the oldest entry. Cancelling an ID that is already
                // remembered just renews its time, even when the map is full.
                if (!early_cancellations_.contains(id) &&
                    early_cancellations_.size() >= app_icon_early_cancellation_limit) {
                    auto oldest = std::min_element(early_cancellations_.begin(), early_cancellations_.end(),
                                                   [](const auto& a, const auto& b) { return a.second < b.second; });
                    early_cancellations_.erase(oldest);
                }
                early_cancellations_[id] = now;
            }
            if (auto active = active_.find(id); active != active_.end()) {
                active->second.job->cancelled.store(true);
                collected.push_back(active->second.job);
            }
        }
    });
    if (!usable) return fail(lock_unavailable_message);
    // Termination happens outside the lock, and the collected pointers keep each job alive even if
    // its registration is destroyed meanwhile.
    for (const auto& job : collected) cancel_app_icon_job_handle(*job);
    return collected.size();
}

// The shutdown flag and the collection share one locked section, so no job can register in between
// and be missed. Entries stay in active_ until their registrations are destroyed.
void AppIconJobRegistry::cancel_all() {
    std::vector<std::shared_ptr<AppIconJob>> collected;
    guarded(true, [&] {
        shutting_down_ = true;
        for (auto& [id, entry] : active_) {
            entry.job->cancelled.store(true);
            collected.push_back(entry.job);
        }
    });
    for (const auto& job : collected) cancel_app_icon_job_handle(*job);
}

// Removes the entry only if it still holds this very job; a missing or different entry is left
// alone.
void AppIconJobRegistry::release(const std::string& id, const std::shared_ptr<AppIconJob>& job) {
    guarded(true, [&] {
        auto found = active_.find(id);
        if (found != active_.end() && found->second.job == job) active_.erase(found);
    });
}

Result<std::vector<ActiveAppIconJob>> AppIconJobRegistry::list() {
    std::vector<ActiveAppIconJob> jobs;
    const bool usable = guarded(false, [&] {
        for (const auto& [id, entry] : active_) {
            jobs.push_back(ActiveAppIconJob{id, entry.job->info, entry.job->cancelled.load()});
        }
    });
    if (!usable) return fail(lock_unavailable_message);
    // Oldest first, with the ID breaking ties so the order is stable between calls. Starts of 100
    // for "b", 100 for "a" and 50 for "c" come out as c, a, b.
    std::sort(jobs.begin(), jobs.end(), [](const auto& a, const auto& b) {
        return std::tie(a.info.started_at_ms, a.job_id) < std::tie(b.info.started_at_ms, b.job_id);
    });
    return jobs;
}

// Takes the lock directly instead of through guarded(), so it answers even when the registry is
// unusable.
std::size_t AppIconJobRegistry::active_count() {
    std::lock_guard lock(mutex_);
    return active_.size();
}

// Expired entries are counted until the next register or cancel call drops them.
std::size_t AppIconJobRegistry::early_cancellation_count() {
    std::lock_guard lock(mutex_);
    return early_cancellations_.size();
}

AppIconJobRegistration::~AppIconJobRegistration() {
    // A registration that holds no registry or no job releases nothing.
    if (registry_ && job_) registry_->release(id_, job_);
}

AppIconJobResult<AppIconJobRegistration> register_app_icon_job(AppIconJobRegistry& registry, std::string_view id,
                                                               AppIconJobInfo info) {
    return registry.register_job(id, std::move(info));
}

AppIconJobResult<void> bind_app_icon_job_to_project(AppIconJobRegistration& registration, const fs::path& folder) {
    return registration.registry().bind(registration, folder);
}

Result<std::size_t> cancel_project_app_icon_jobs(AppIconJobRegistry& registry, const std::vector<std::string>& ids) {
    return registry.cancel(ids);
}

void cancel_all_app_icon_jobs(AppIconJobRegistry& registry) {
    registry.cancel_all();
}

Result<std::vector<ActiveAppIconJob>> list_app_icon_jobs(AppIconJobRegistry& registry) { return registry.list(); }

// The probe owns a share of the job, so it can still be asked after the registration is gone.
std::function<bool()> icon_job_cancelled(std::shared_ptr<AppIconJob> job) {
    return [job = std::move(job)] { return job->cancelled.load(); };
}

// With no process group in the slot this does nothing, and the job has only its cancelled flag to
// notice.
void cancel_app_icon_job_handle(AppIconJob& job) {
    // terminate() marks the group as ended by request before it kills it; it never fails.
    if (std::shared_ptr<ManagedJob> group = managed_job_in_slot(job.slot)) group->terminate();
}

// --- the JSON records ------------------------------------------------------------------------------

namespace {

// The order here fixes the case numbers in read_app_icon_generate_request, so the two must change
// together. The entries marked true are the ones read as optional strings.
constexpr std::array<RecordField, 8> generate_fields{{{"jobId"},
                                                      {"local"},
                                                      {"agent"},
                                                      {"expectedFingerprint", true},
                                                      {"directoryIdentity"},
                                                      {"projectName"},
                                                      {"projectSummary", true},
                                                      {"language", true}}};
constexpr std::array<RecordField, 1> cancel_fields{{{"jobIds"}}};

}  // namespace

Decoded<AppIconGenerateRequest> read_app_icon_generate_request(const JsonNode& node) {
    AppIconGenerateRequest out;
    auto done = read_record(node, RecordShape{"AppIconGenerateRequest", generate_fields, generate_fields.size()},
                            [&](std::size_t index, const JsonNode& value) -> Decoded<void> {
                                switch (index) {
                                case 0: return store_decoded(read_string(value), out.job_id);
                                case 1: return store_decoded(read_local_project_request(value), out.local);
                                case 2: return store_decoded(read_string(value), out.agent);
                                case 3: return store_decoded(read_optional_string(value), out.expected_fingerprint);
                                case 4: return store_decoded(read_string(value), out.directory_identity);
                                case 5: return store_decoded(read_string(value), out.project_name);
                                case 6: return store_decoded(read_optional_string(value), out.project_summary);
                                // Covers index 7, language. A field appended to the table would
                                // also land here until it gets its own case.
                                default: return store_decoded(read_optional_string(value), out.language);
                                }
                            });
    if (!done) return tl::unexpected(done.error());
    return out;
}

// The index is ignored because the record has a single field. The limit on the number of IDs,
// their format and their uniqueness are checked later, in cancel().
Decoded<AppIconCancelRequest> read_app_icon_cancel_request(const JsonNode& node) {
    AppIconCancelRequest out;
    auto done = read_record(node, RecordShape{"AppIconCancelRequest", cancel_fields, cancel_fields.size()},
                            [&](std::size_t, const JsonNode& value) -> Decoded<void> {
                                return store_decoded(read_list<std::string>(value, read_string), out.job_ids);
                            });
    if (!done) return tl::unexpected(done.error());
    return out;
}

OrderedJson to_json(const AppIconGenerationResult& result) {
    OrderedJson out = OrderedJson::object();
    out["jobId"] = result.job_id;
    out["agent"] = result.agent;
    out["agentLabel"] = result.agent_label;
    out["iconPath"] = result.icon_path;
    out["files"] = result.files;
    out["durationMs"] = result.duration_ms;
    out["warning"] = optional_json(result.warning);
    return out;
}

// The folder is the one given in the job's request, not the canonical path that bind() stores for
// the collision check.
OrderedJson to_json(const ActiveAppIconJob& job) {
    OrderedJson out = OrderedJson::object();
    out["jobId"] = job.job_id;
    out["rootId"] = job.info.local.root_id;
    out["folder"] = job.info.local.folder;
    out["agent"] = job.info.agent;
    out["cancelling"] = job.cancelling;
    out["startedAt"] = job.info.started_at_ms;
    return out;
}

}  // namespace vantorel
