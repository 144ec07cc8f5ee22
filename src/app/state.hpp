// AppState: the one application state of the process. It holds the paths of the stored documents,
// the in-memory copies of the documents the core keeps loaded, each under its own lock, the scan
// and watch generations and the set of project folders in use by an operation.
//
// Every accessor takes its lock, does its work and releases it before returning; only
// apply_scan_discoveries holds two (the scan generation, then the catalog). The in-memory copy of a document is replaced only after its new version is on disk.
// Built once by AppState::create (start-up) and shared by every command for the process's life.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>

#include "app_icon/jobs.hpp"
#include "base/locked.hpp"
#include "base/result.hpp"
#include "catalog/agent_sessions.hpp"
#include "catalog/catalog.hpp"
#include "catalog/discoveries.hpp"
#include "tools/agent_settings.hpp"
#include "tools/project_commands.hpp"
#include "workspace/onboarding.hpp"
#include "workspace/settings.hpp"
#include "workspace/watcher.hpp"

namespace vantorel {

class AppState;
class GithubClient;
class DeviceFlowState;
class MetadataStorageCell;

// Marks one project folder (keyed by its resolved path, compared component by component) as in
// use by an operation; dropping the guard releases it, on every path out of the operation.
class ProjectOperationGuard {
public:
    static Result<ProjectOperationGuard> acquire(AppState& state, const std::filesystem::path& folder);

    ProjectOperationGuard(ProjectOperationGuard&& other) noexcept;
    ProjectOperationGuard& operator=(ProjectOperationGuard&&) = delete;
    ProjectOperationGuard(const ProjectOperationGuard&) = delete;
    ~ProjectOperationGuard();

    const std::filesystem::path& folder() const { return folder_; }

private:
    ProjectOperationGuard(AppState* state, std::filesystem::path folder, std::string key)
        : state_(state), folder_(std::move(folder)), key_(std::move(key)) {}

    AppState* state_;
    std::filesystem::path folder_;
    std::string key_;
};

class AppState {
public:
    // Builds the state from the data folder (created when missing), loading the documents in
    // their fixed order. The first failure is the error; nothing of the state survives it.
    static Result<std::shared_ptr<AppState>> create();
    static Result<std::shared_ptr<AppState>> create_in(const std::filesystem::path& data_dir);

    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;
    // Ends every running project command's process tree first, then every app icon job's; both
    // registries then refuse new registrations. Never fails; a second call finds nothing to end.
    void end_running_jobs();
    // Ends the running jobs (end_running_jobs).
    ~AppState();

    const std::filesystem::path& data_dir() const { return data_dir_; }
    const std::filesystem::path& onboarding_path() const { return onboarding_path_; }
    const std::filesystem::path& workspace_settings_path() const { return workspace_settings_path_; }
    const std::filesystem::path& catalog_path() const { return catalog_path_; }
    const std::filesystem::path& agent_tools_path() const { return agent_tools_path_; }

    // A copy of the held developer tool settings, load warning included.
    Result<AgentToolSettings> agent_tool_settings_snapshot() const;
    // Saves under the write lock (strict validation, backup, primary) and only then replaces the
    // held copy; answers the settings as stored.
    Result<AgentToolSettings> update_agent_tool_settings(AgentToolSettings settings);

    // The running project commands; shared with the registrations so a run may end after us.
    const std::shared_ptr<ProjectCommandRegistry>& project_commands() const {
        return project_commands_;
    }

    // The app icon jobs alive now, and the folder their private job folders live in.
    const std::shared_ptr<AppIconJobRegistry>& app_icon_jobs() const { return app_icon_jobs_; }
    const std::filesystem::path& app_icon_jobs_dir() const { return app_icon_jobs_dir_; }

    Result<ProjectCatalog> catalog_snapshot() const;
    // One catalog transaction: under the write lock (held across both file writes) the operation
    // changes a copy, the copy is saved, and only then does it replace the shared catalog. The
    // answer is the new catalog; any failure (the operation's, the save's) leaves it as it was.
    Result<ProjectCatalog> run_catalog_transaction(
        const std::function<Status(ProjectCatalog&)>& operation);
    // Adds an activity entry, writes catalog.json and answers the updated catalog; a failed write
    // leaves the catalog in memory as it was.
    Result<ProjectCatalog> record_catalog_activity(std::string_view action, std::string_view target,
                                                   std::string_view outcome, std::string message);

    // Copies of the protection naming this local project or this repository, under the read lock.
    Result<std::optional<ProjectProtection>> protection_for_local(
        const LocalProjectRequest& local) const;
    Result<std::optional<ProjectProtection>> protection_for_repository(std::string_view owner,
                                                                       std::string_view name) const;
    // After a new session failed to launch: discards it (restoring what it evicted) and answers
    // the launch's message, extended with the discard's own when that fails too.
    std::string restore_agent_sessions_after_failed_launch(std::string_view launch_message,
                                                           const NewAgentSession& created);

    Result<WorkspaceSettings> workspace_settings_snapshot() const;
    Result<WorkspaceRoot> configured_workspace_root(const std::string& root_id) const;
    Result<WorkspaceRoot> checkout_destination_root() const;
    Result<WorkspaceSettings> update_workspace_settings(WorkspaceSettings settings);
    // The configured roots whose portfolio keys the page has settled on this machine
    // (workspace/moved_keys.hpp), and marking more of them: ids of roots no longer configured are
    // dropped, and the file is written only when the marks change. Both hold the settings lock,
    // so a mark never outlives or precedes the root it names.
    Result<std::vector<std::string>> moved_key_roots() const;
    Result<std::vector<std::string>> mark_moved_key_roots(const std::vector<std::string>& root_ids);

    Result<OnboardingState> onboarding_state_snapshot() const;
    Result<OnboardingState> update_onboarding_state(OnboardingState state);

    // Advances the scan generation (saturating) and returns the new value.
    Result<std::uint64_t> begin_local_scan();
    Result<std::uint64_t> current_scan_generation() const;
    // Brings the catalog's discovery records up to date with one scan's findings, holding the scan
    // generation and then the catalog write lock, so an older scan never overwrites a newer one's
    // result. True when the catalog changed and was saved; false when nothing changed and nothing
    // was written. Fails with "The local scan was superseded by a newer request" when `generation`
    // is no longer the current one.
    Result<bool> apply_scan_discoveries(std::uint64_t generation, const ScanFindings& findings);

    // The GitHub API client, built at start-up after the documents; shared without a lock.
    const GithubClient& github_client() const { return *github_client_; }
    // The browser sign-in client and its one-session slot, built right after the API client.
    DeviceFlowState& device_flow() const { return *device_flow_; }

    // The portfolio metadata storage cell: the data folder and, under its own lock ("The
    // portfolio data initialization lock is unavailable"), the storage opened on first use.
    std::shared_ptr<MetadataStorageCell> metadata_storage_cell() const {
        return metadata_storage_cell_;
    }

    // The next watcher generation; concurrent starts get distinct values.
    std::uint64_t next_watch_generation() { return ++watch_generation_; }
    // (Re)starts watching the roots of the current settings with the next generation; the new
    // watcher replaces the running one unless a newer start already did. On failure (the
    // watcher's message, or "The workspace watcher lock is unavailable") the running watcher stays.
    Status start_workspace_watching(EventSink& events);
    // After a full scan: `configured_roots` in settings order and the ids of those the scan's
    // result does not list in `rootErrors`. Does nothing when no watcher runs; fails only with
    // "The workspace watcher lock is unavailable".
    Status reconcile_workspace_watches(const std::vector<WorkspaceRoot>& configured_roots,
                                       const std::set<std::string>& available_root_ids);

private:
    friend class ProjectOperationGuard;

    AppState(std::filesystem::path data_dir, OnboardingState onboarding,
             AgentToolSettings agent_tools, ProjectCatalog catalog, WorkspaceSettings settings);

    struct KeyHash {
        unsigned char key[16];
        KeyHash();
        std::size_t operator()(const std::string& text) const;
    };

    std::filesystem::path data_dir_;
    std::filesystem::path agent_tools_path_;
    std::filesystem::path app_icon_jobs_dir_;
    std::filesystem::path catalog_path_;
    std::filesystem::path onboarding_path_;
    std::filesystem::path workspace_settings_path_;
    std::filesystem::path moved_key_roots_path_;

    Locked<AgentToolSettings> agent_tool_settings_;
    Locked<ProjectCatalog> catalog_;
    Locked<OnboardingState> onboarding_state_;
    Locked<WorkspaceSettings> workspace_settings_;
    std::atomic<std::uint64_t> watch_generation_{0};
    Locked<std::unique_ptr<WorkspaceWatcher>> workspace_watcher_{
        nullptr, "The workspace watcher lock is unavailable"};
    Locked<std::uint64_t> scan_generation_;
    std::shared_ptr<GithubClient> github_client_;
    std::shared_ptr<DeviceFlowState> device_flow_;
    Locked<std::unordered_set<std::string, KeyHash>> project_operations_;
    std::shared_ptr<MetadataStorageCell> metadata_storage_cell_;
    std::shared_ptr<ProjectCommandRegistry> project_commands_ =
        std::make_shared<ProjectCommandRegistry>();
    std::shared_ptr<AppIconJobRegistry> app_icon_jobs_ = std::make_shared<AppIconJobRegistry>();
};

}  // namespace vantorel
