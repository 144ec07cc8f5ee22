/*
 * Start-up and the locked operations behind the process's shared state. create_in prepares the
 * data folder, loads the stored documents, builds the GitHub API and sign-in clients and hands out
 * one shared object. From then on a change to a document runs inside that document's write lock: a
 * candidate is checked or edited, saved, and only then assigned to the held value, so a failed
 * step leaves memory unchanged. Readers get copies. Two counters order overlapping work: one
 * rejects the results of an older scan, the other decides which watcher stays installed. A set of
 * folder keys lets one operation at a time own a project folder.
 */
#include "app/state.hpp"

#include <cstring>
#include <limits>
#include <system_error>

#include <sodium.h>

#include "base/log.hpp"
#include "platform/atomic_file.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "app/catalog_transactions.hpp"
#include "app_icon/generation.hpp"
#include "catalog/activity.hpp"
#include "catalog/links.hpp"
#include "catalog/storage.hpp"
#include "github/client.hpp"
#include "metadata/storage_location.hpp"
#include "publish/checkout.hpp"
#include "github/oauth.hpp"
#include "workspace/moved_keys.hpp"
#include "workspace/settings_store.hpp"

namespace vantorel {

// Each hasher draws its own random key, so bucket positions differ from run to run and a hash must
// not be stored or compared between sets. Copying the hasher copies the key, which keeps a copied
// or moved set consistent with its buckets.
AppState::KeyHash::KeyHash() {
    // A function-local static runs sodium_init once, even with several threads here. It answers 0
    // on the first success and 1 when the library was already initialised, hence the test for >=
    // 0.
    static const bool ready = sodium_init() >= 0;
    (void)ready;
    crypto_shorthash_keygen(key);
}

std::size_t AppState::KeyHash::operator()(const std::string& text) const {
    unsigned char out[crypto_shorthash_BYTES];
    crypto_shorthash(out, reinterpret_cast<const unsigned char*>(text.data()), text.size(), key);
    std::size_t value;
    // The digest is 8 bytes. Where size_t is 8 bytes all of it is used; where it is 4, only the
    // first half is. memcpy avoids reading a byte array through a size_t pointer.
    std::memcpy(&value, out, sizeof value);
    return value;
}

// The paths are built from the member data_dir_, not from the parameter, which has already been
// moved from. This relies on data_dir_ being declared before them, since members are initialised
// in declaration order. The two client pointers stay null here; create_in fills them.
AppState::AppState(std::filesystem::path data_dir, OnboardingState onboarding,
                   AgentToolSettings agent_tools, ProjectCatalog catalog,
                   WorkspaceSettings settings)
    : data_dir_(std::move(data_dir)),
      agent_tools_path_(data_dir_ / "agent-tools.json"),
      app_icon_jobs_dir_(data_dir_ / "app-icon-jobs"),
      catalog_path_(data_dir_ / "catalog.json"),
      onboarding_path_(data_dir_ / "onboarding.json"),
      workspace_settings_path_(data_dir_ / "workspace.json"),
      moved_key_roots_path_(data_dir_ / "workspace-moved-keys.json"),
      agent_tool_settings_(std::move(agent_tools), "The agent tool settings lock is unavailable"),
      catalog_(std::move(catalog), "The project catalog lock is unavailable"),
      onboarding_state_(std::move(onboarding), "The onboarding state lock is unavailable"),
      workspace_settings_(std::move(settings), "The workspace settings lock is unavailable"),
      scan_generation_(0, "The local scan generation lock is unavailable"),
      project_operations_({}, "The project operation lock is unavailable"),
      metadata_storage_cell_(std::make_shared<MetadataStorageCell>(data_dir_)) {}

void AppState::end_running_jobs() {
    cancel_all_project_command_jobs(*project_commands_);
    cancel_all_app_icon_jobs(*app_icon_jobs_);
}

AppState::~AppState() {
    // The registries are members and so still exist while this body runs; they are released only
    // after it.
    end_running_jobs();
}

namespace {

// Temporary files of atomic writes that a killed process left beside the documents: the data
// folder's own and those of the local metadata's revision history. Nothing here can fail the
// start-up; what is left is only noise in the folder. A cloud metadata folder is never swept:
// it is chosen later, on the first metadata operation, and other devices write into it.
void remove_leftover_temp_files_at_start(const std::filesystem::path& data_dir) {
    auto log = logger("vantorel_lib");
    auto started = platform::process_start_time();
    // Without a start time there is no way to tell an earlier process's files from this one's, so
    // the sweep is skipped and start-up goes on.
    if (!started) {
        log->warn("Leftover temporary files were not looked for: the process start time is "
                  "unknown: {}",
                  started.error().message);
        return;
    }
    for (const std::filesystem::path& folder : {data_dir, data_dir / "revisions"}) {
        auto sweep = remove_leftover_temp_files(folder, *started);
        if (!sweep) {
            log->warn("Could not look for leftover temporary files in {}: {}", folder.string(),
                      sweep.error().message);
            // A folder that cannot be searched does not keep the next one from being swept.
            continue;
        }
        if (sweep->removed > 0) {
            log->info("Removed {} leftover temporary files from {}", sweep->removed,
                      folder.string());
        }
        if (sweep->failed > 0) {
            // first_failure is dereferenced only under failed > 0, when there is a failure to
            // name.
            log->warn("Could not remove {} leftover temporary files; the first: {}", sweep->failed,
                      *sweep->first_failure);
        }
    }
}

// A checkout whose core was killed leaves its partial clone in the root's hidden temporary
// folder; nothing else would ever remove it. A root that cannot be read now (a drive not
// mounted) is looked at again at the next start or checkout.
void remove_abandoned_checkouts_at_start(const WorkspaceSettings& settings) {
    auto log = logger("vantorel_lib");
    for (const WorkspaceRoot& root : settings.roots) {
        auto removed = remove_abandoned_checkouts(root.path);
        if (!removed) {
            log->info("Abandoned checkouts of {} were not all removed: {}", root.path,
                      removed.error().message);
        } else if (*removed > 0) {
            log->info("Removed {} abandoned checkout folders from {}", *removed, root.path);
        }
    }
}

}  // namespace

Result<std::shared_ptr<AppState>> AppState::create() {
    auto data_dir = platform::data_directory();
    if (!data_dir) return tl::unexpected(data_dir.error());
    return create_in(*data_dir);
}

// The order matters: the folder must exist before anything is swept or loaded, and the workspace
// settings must be loaded before the checkout clean-up, which walks their roots. The state object
// is built last, so an early return has no half-built state to undo.
Result<std::shared_ptr<AppState>> AppState::create_in(const std::filesystem::path& data_dir) {
    std::error_code error;
    std::filesystem::create_directories(data_dir, error);
    // The error code is tested rather than the return value, because create_directories also
    // answers false when the folder is already there, which is no failure.
    if (error) {
        return fail("Could not create the Vantorel data directory: " +
                    platform::os_error_text(error.value()));
    }
    // What an earlier process's icon jobs left goes before any document is read.
    if (auto cleaned = clean_stale_app_icon_jobs(data_dir / "app-icon-jobs"); !cleaned) {
        return tl::unexpected(cleaned.error());
    }
    remove_leftover_temp_files_at_start(data_dir);
    auto onboarding = load_onboarding_state_file(data_dir / "onboarding.json");
    if (!onboarding) return tl::unexpected(onboarding.error());
    auto agent_tools = load_agent_tool_settings_file(data_dir / "agent-tools.json");
    if (!agent_tools) return tl::unexpected(agent_tools.error());
    auto catalog = load_or_recover_project_catalog(data_dir / "catalog.json");
    if (!catalog) return tl::unexpected(catalog.error());
    // Unlike the three loads above, this one answers plain settings and not a Result, so it has no
    // error to end the start-up with.
    WorkspaceSettings settings = load_or_recover_workspace_settings(data_dir / "workspace.json");
    // This has to come before the settings are moved into the state below.
    remove_abandoned_checkouts_at_start(settings);
    auto github_client = build_github_client();
    if (!github_client) return tl::unexpected(github_client.error());
    auto device_flow = build_sign_in_client();
    if (!device_flow) return tl::unexpected(device_flow.error());
    // The constructor is private, so make_shared could not reach it; new is called from this
    // member function instead.
    auto state = std::shared_ptr<AppState>(new AppState(data_dir, std::move(*onboarding),
                                                        std::move(*agent_tools),
                                                        std::move(*catalog), std::move(settings)));
    // github_client() and device_flow() dereference these pointers without a check, so both are
    // set before the state is handed to anyone.
    state->github_client_ = std::move(*github_client);
    state->device_flow_ = std::move(*device_flow);
    return state;
}

Result<WorkspaceSettings> AppState::workspace_settings_snapshot() const {
    return workspace_settings_.snapshot();
}

// Searches a snapshot, so the root returned is a copy and may be out of date once the settings
// change.
Result<WorkspaceRoot> AppState::configured_workspace_root(const std::string& root_id) const {
    auto settings = workspace_settings_snapshot();
    if (!settings) return tl::unexpected(settings.error());
    for (const WorkspaceRoot& root : settings->roots) {
        if (root.id == root_id) return root;
    }
    return fail("Unknown workspace root: " + root_id);
}

Result<WorkspaceRoot> AppState::checkout_destination_root() const {
    auto settings = workspace_settings_snapshot();
    if (!settings) return tl::unexpected(settings.error());
    // Two cases fail differently: no default root chosen at all, and a default id that matches
    // none of the configured roots, which falls through the loop to the last error.
    if (!settings->default_root_id) {
        return fail("Configure a workspace folder and checkout destination before checking out a "
                    "repository");
    }
    for (const WorkspaceRoot& root : settings->roots) {
        if (root.id == *settings->default_root_id) return root;
    }
    return fail("The configured checkout workspace is unavailable");
}

Result<WorkspaceSettings> AppState::update_workspace_settings(WorkspaceSettings settings) {
    return workspace_settings_.write([&](WorkspaceSettings& held) -> Result<WorkspaceSettings> {
        // Validation sees the settings held at this moment, not an earlier snapshot, and the lock
        // stays held until the swap, so two updates cannot both be checked against the same old
        // version.
        auto validated = validate_workspace_settings(std::move(settings), &held);
        if (!validated) return tl::unexpected(validated.error());
        if (auto saved = save_workspace_settings_with_backup(workspace_settings_path_, *validated);
            !saved) {
            return tl::unexpected(saved.error());
        }
        held = *validated;
        return held;
    });
}

Result<AgentToolSettings> AppState::agent_tool_settings_snapshot() const {
    return agent_tool_settings_.snapshot();
}

Result<AgentToolSettings> AppState::update_agent_tool_settings(AgentToolSettings settings) {
    return agent_tool_settings_.write([&](AgentToolSettings& held) -> Result<AgentToolSettings> {
        if (auto saved = save_agent_tool_settings_file(agent_tools_path_, settings); !saved) {
            return tl::unexpected(saved.error());
        }
        held = settings;
        return held;
    });
}

Result<ProjectCatalog> AppState::catalog_snapshot() const { return catalog_.snapshot(); }

// The operation runs inside the write lock, so a slow one keeps other catalog calls waiting.
// Whatever it changed before failing is lost with the working copy.
Result<ProjectCatalog> AppState::run_catalog_transaction(
    const std::function<Status(ProjectCatalog&)>& operation) {
    return catalog_.write([&](ProjectCatalog& held) -> Result<ProjectCatalog> {
        ProjectCatalog working = held;
        if (auto applied = operation(working); !applied) return tl::unexpected(applied.error());
        if (auto saved = save_project_catalog(catalog_path_, working); !saved) {
            return tl::unexpected(saved.error());
        }
        // Copied rather than moved, because working is also the answer.
        held = working;
        return working;
    });
}

Result<ProjectCatalog> AppState::record_catalog_activity(std::string_view action,
                                                         std::string_view target,
                                                         std::string_view outcome,
                                                         std::string message) {
    return run_catalog_transaction([&](ProjectCatalog& working) -> Status {
        // Moving the message out is sound because run_catalog_transaction calls the operation at
        // most once.
        new_activity_entry(working, action, target, outcome, std::move(message));
        return {};
    });
}

Result<std::optional<ProjectProtection>> AppState::protection_for_local(
    const LocalProjectRequest& local) const {
    return catalog_.read(
        [&](const ProjectCatalog& held) { return find_local_protection(held, local); });
}

Result<std::optional<ProjectProtection>> AppState::protection_for_repository(
    std::string_view owner, std::string_view name) const {
    return catalog_.read(
        [&](const ProjectCatalog& held) { return find_repository_protection(held, owner, name); });
}

// The launch has already failed, so this answers text and not a Result: the launch message stays
// first, and a failed discard is appended to it.
std::string AppState::restore_agent_sessions_after_failed_launch(std::string_view launch_message,
                                                                 const NewAgentSession& created) {
    auto discarded = discard_unused_agent_session(*this, created);
    if (discarded) return std::string(launch_message);
    return std::string(launch_message) +
           ". Vantorel also could not restore the session registry: " + discarded.error().message;
}

Result<std::vector<std::string>> AppState::moved_key_roots() const {
    // The marks file has no lock of its own. Reading it under the settings read lock keeps it
    // apart from mark_moved_key_roots, which rewrites it under the write lock.
    return workspace_settings_.read(
        [&](const WorkspaceSettings& held) -> Result<std::vector<std::string>> {
            auto marked = read_moved_key_roots_file(moved_key_roots_path_);
            if (!marked) return tl::unexpected(marked.error());
            return configured_moved_key_roots(held, *marked);
        });
}

Result<std::vector<std::string>> AppState::mark_moved_key_roots(
    const std::vector<std::string>& root_ids) {
    return workspace_settings_.write(
        [&](const WorkspaceSettings& held) -> Result<std::vector<std::string>> {
            auto marked = read_moved_key_roots_file(moved_key_roots_path_);
            if (!marked) return tl::unexpected(marked.error());
            // For example, with roots b and c configured, a and b marked on file and c passed in,
            // a is dropped, b stays and c is added.
            auto kept = configured_moved_key_roots(held, *marked, root_ids);
            // Marking a root that is already marked ends here without a write. The vectors are
            // compared element by element, so a difference in order alone would count as a change.
            if (kept == *marked) return kept;
            if (auto written = write_moved_key_roots_file(moved_key_roots_path_, kept); !written) {
                return tl::unexpected(written.error());
            }
            return kept;
        });
}

Result<OnboardingState> AppState::onboarding_state_snapshot() const {
    return onboarding_state_.snapshot();
}

Result<OnboardingState> AppState::update_onboarding_state(OnboardingState state) {
    return onboarding_state_.write([&](OnboardingState& held) -> Result<OnboardingState> {
        // The transition is judged against the state held now. The call also receives the file's
        // path, and the value it answers, not the caller's, becomes the held state.
        auto stored = validate_onboarding_transition(onboarding_path_, std::move(state), held);
        if (!stored) return tl::unexpected(stored.error());
        held = *stored;
        return held;
    });
}

Result<std::uint64_t> AppState::begin_local_scan() {
    return scan_generation_.write([](std::uint64_t& generation) {
        // The counter starts at 0, so the first scan gets 1 and the next 2. At the largest value
        // it stays put, since wrapping to 0 would make the newest scan look like the oldest.
        if (generation != std::numeric_limits<std::uint64_t>::max()) ++generation;
        return generation;
    });
}

Result<std::uint64_t> AppState::current_scan_generation() const {
    return scan_generation_.snapshot();
}

Result<bool> AppState::apply_scan_discoveries(std::uint64_t generation,
                                              const ScanFindings& findings) {
    // Holding the generation for the whole save makes begin_local_scan wait, so the number cannot
    // change between the check and the write. If scan 4 finishes after scan 5 has begun, current
    // is 5 and its findings are refused. Code that needs both locks must take them in this order,
    // or two threads could block each other.
    return scan_generation_.write([&](const std::uint64_t& current) -> Result<bool> {
        if (generation != current) return fail("The local scan was superseded by a newer request");
        return catalog_.write([&](ProjectCatalog& held) -> Result<bool> {
            ProjectCatalog working = held;
            auto changed = track_project_discoveries(working, findings);
            // Passes on both an error and a plain false, so an unchanged catalog is neither saved
            // nor replaced.
            if (!changed || !*changed) return changed;
            if (auto saved = save_project_catalog(catalog_path_, working); !saved) {
                return tl::unexpected(saved.error());
            }
            held = std::move(working);
            return true;
        });
    });
}

Status AppState::start_workspace_watching(EventSink& events) {
    auto settings = workspace_settings_snapshot();
    if (!settings) return tl::unexpected(settings.error());
    // The number is taken before the watcher is built, so start order decides and not build speed:
    // if start 4 installs first, start 3 finishing later does not displace it.
    auto generation = next_watch_generation();
    // Built without the slot's lock; the lock is held only for the swap.
    auto started = watch_workspace_roots(events, std::move(settings->roots), generation);
    if (!started) return tl::unexpected(started.error());
    // Dropped after the lock is released: dropping waits for its worker to drain.
    std::unique_ptr<WorkspaceWatcher> replaced;
    auto candidate = std::move(*started);
    // If the lock is unavailable the lambda does not run, and the new watcher is dropped on return
    // while the slot keeps its old one. Otherwise the watcher handed back by the install is held
    // in replaced until this function ends.
    return workspace_watcher_.write([&](std::unique_ptr<WorkspaceWatcher>& slot) -> Status {
        replaced = install_newer_workspace_watcher(slot, std::move(candidate));
        return {};
    });
}

Status AppState::reconcile_workspace_watches(const std::vector<WorkspaceRoot>& configured_roots,
                                             const std::set<std::string>& available_root_ids) {
    // Taking the write lock keeps start_workspace_watching from swapping the watcher out while its
    // watches are being recovered.
    return workspace_watcher_.write([&](std::unique_ptr<WorkspaceWatcher>& slot) -> Status {
        if (slot) recover_workspace_watches(*slot, configured_roots, available_root_ids);
        return {};
    });
}

// The set's lock is held just for the insert; the key's presence in the set is what marks the
// folder as busy. A second acquire on the same key does not wait: insert reports that nothing was
// added and the call fails at once.
Result<ProjectOperationGuard> ProjectOperationGuard::acquire(AppState& state,
                                                             const std::filesystem::path& folder) {
    std::string key = platform::path_key(folder.string());
    auto inserted = state.project_operations_.write(
        [&](auto& folders) -> Result<bool> { return folders.insert(key).second; });
    if (!inserted) return tl::unexpected(inserted.error());
    if (!*inserted) return fail("Another operation is already using this project folder");
    // The guard keeps the very key that was inserted, so the release erases that entry even if the
    // path would resolve differently by then.
    return ProjectOperationGuard(&state, folder, std::move(key));
}

// Nulling the source's state_ passes on the duty to release. Without it, the temporary moved into
// acquire's Result would free the folder as soon as it was destroyed.
ProjectOperationGuard::ProjectOperationGuard(ProjectOperationGuard&& other) noexcept
    : state_(std::exchange(other.state_, nullptr)),
      folder_(std::move(other.folder_)),
      key_(std::move(other.key_)) {}

ProjectOperationGuard::~ProjectOperationGuard() {
    // A null state_ marks a guard that was moved from and owns nothing. The pointer is not an
    // owning one, so the AppState must outlive its guards.
    if (state_ == nullptr) return;
    // An unusable set stays as it is; nothing can be released from it any more.
    (void)state_->project_operations_.write([&](auto& folders) { return folders.erase(key_); });
}

}  // namespace vantorel
