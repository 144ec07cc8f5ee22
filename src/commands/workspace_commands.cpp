/*
 * Answers the workspace commands by spawning one task per call, which does its file system work in
 * a named blocking step and turns the result into JSON. The two scans share a path: take a
 * generation, snapshot the settings, scan, then send the findings through apply_discoveries, which
 * completes the same entries that are serialized afterwards. The other commands take no
 * generation, so they do not overtake a running scan. Each task shares ownership of the state but
 * only refers to the runtime, and for saving settings to the event sink, so those must outlive it.
 */
#include "commands/workspace_commands.hpp"

#include <set>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "app/runtime.hpp"
#include "app/state.hpp"
#include "base/text.hpp"
#include "commands/frame.hpp"
#include "commands/project_steps.hpp"
#include "ipc/requests.hpp"
#include "workspace/folders.hpp"
#include "workspace/readme.hpp"
#include "workspace/revision.hpp"
#include "workspace/scanner.hpp"

namespace vantorel {

namespace {

// Hands the scan's records to discovery tracking and writes the discovery time and source back
// into them; answers whether the catalog changed.
Result<bool> apply_discoveries(AppState& state, std::uint64_t generation,
                               std::vector<LocalProjectEntry>& entries,
                               const std::vector<LocalProjectRequest>& removed,
                               const std::vector<std::string>& configured_ids,
                               const std::optional<std::vector<std::string>>& available_ids) {
    // The last two fields start empty and are filled in by the tracker. Entry i and discovery i
    // describe the same project throughout.
    std::vector<DiscoveryEntry> discoveries;
    discoveries.reserve(entries.size());
    for (const LocalProjectEntry& entry : entries) {
        discoveries.push_back(DiscoveryEntry{entry.root_id, entry.folder, entry.discovery_identity,
                                             entry.folder_created_at, std::nullopt, std::nullopt});
    }
    ScanFindings findings{discoveries, removed, configured_ids, std::nullopt};
    // No list and an empty list differ: a delta scan passes none, because it looks only at named
    // folders and cannot judge whole roots, while a full scan in which every root failed passes an
    // empty one.
    if (available_ids) findings.healthy_root_ids = std::span<const std::string>(*available_ids);
    auto changed = state.apply_scan_discoveries(generation, findings);
    if (!changed) return changed;
    // Pairing by index needs the tracker to leave the order and size of `discoveries` alone. After
    // an error this loop is not reached and the entries keep their old values.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        entries[i].discovered_at = discoveries[i].discovered_at;
        entries[i].discovery_source = std::move(discoveries[i].discovery_source);
    }
    return changed;
}

}  // namespace

void scan_builds_command(std::shared_ptr<AppState> state, Runtime& runtime, Invocation&& invocation) {
    spawn_command(runtime, std::move(invocation),
                  [state, &runtime](const Invocation&) -> Result<OrderedJson> {
        // Taken before the settings are read. The other way round, a scan holding old roots could
        // draw its number after a scan holding new roots, count as the newer one and win with
        // stale findings.
        auto generation = state->begin_local_scan();
        if (!generation) return tl::unexpected(generation.error());
        auto settings = state->workspace_settings_snapshot();
        if (!settings) return tl::unexpected(settings.error());
        auto scanned = run_blocking_step(runtime, "local scanner", [roots = settings->roots] {
            return scan_workspace_roots(roots);
        });
        if (!scanned) return tl::unexpected(scanned.error());

        std::vector<std::string> configured_ids;
        std::set<std::string> unavailable;
        // A root counts as available when the scan recorded no error for it. With roots a, b and c
        // and an error on b, `configured_ids` is a, b, c and `available_ids` is a, c. The set
        // holds the same ids as the vector, because the watcher call below takes a set.
        for (const WorkspaceRootError& error : scanned->root_errors) unavailable.insert(error.root_id);
        std::vector<std::string> available_ids;
        std::set<std::string> available_set;
        for (const WorkspaceRoot& root : scanned->roots) {
            configured_ids.push_back(root.id);
            if (!unavailable.contains(root.id)) {
                available_ids.push_back(root.id);
                available_set.insert(root.id);
            }
        }
        // A full scan names no removed projects, hence the empty braces; it hands over the ids of
        // the roots it could read instead.
        auto changed = apply_discoveries(*state, *generation, scanned->entries, {}, configured_ids,
                                         available_ids);
        if (!changed) return tl::unexpected(changed.error());
        scanned->catalog_changed = *changed;

        // The findings are already applied at this point, so a watcher that cannot be reconciled
        // is logged and the scan still answers.
        if (auto reconciled = state->reconcile_workspace_watches(scanned->roots, available_set);
            !reconciled) {
            logger("vantorel_lib::commands")
                ->warn("Could not retry native workspace watching after a scan: {}",
                       reconciled.error().message);
        }
        return to_json(*scanned);
    });
}

void scan_local_delta_command(std::shared_ptr<AppState> state, Runtime& runtime,
                              Invocation&& invocation) {
    spawn_command(runtime, std::move(invocation),
                  [state, &runtime](const Invocation& call) -> Result<OrderedJson> {
        // Decoded before a generation is taken, so a malformed request does not overtake a scan
        // that is already running.
        auto request = decode_argument<ScanDeltaRequest>(call.args, call.name, "request",
                                                         read_scan_delta_request);
        if (!request) return tl::unexpected(request.error());
        auto generation = state->begin_local_scan();
        if (!generation) return tl::unexpected(generation.error());
        auto settings = state->workspace_settings_snapshot();
        if (!settings) return tl::unexpected(settings.error());
        // Every configured root is listed, not just those the changes touch.
        std::vector<std::string> configured_ids;
        for (const WorkspaceRoot& root : settings->roots) configured_ids.push_back(root.id);
        auto delta = run_blocking_step(
            runtime, "incremental scanner",
            [roots = settings->roots, changes = std::move(request->changes)] {
                return scan_changed_local_projects(roots, changes);
            });
        if (!delta) return tl::unexpected(delta.error());
        // Only the upserts get a discovery time and source written back; the removed projects go
        // to the tracker as they are.
        auto changed = apply_discoveries(*state, *generation, delta->upserts, delta->removed,
                                         configured_ids, std::nullopt);
        if (!changed) return tl::unexpected(changed.error());
        delta->catalog_changed = *changed;
        return to_json(*delta);
    });
}

void workspace_revision_command(std::shared_ptr<AppState> state, Runtime& runtime,
                                Invocation&& invocation) {
    spawn_command(runtime, std::move(invocation),
                  [state, &runtime](const Invocation&) -> Result<OrderedJson> {
        auto settings = state->workspace_settings_snapshot();
        if (!settings) return tl::unexpected(settings.error());
        auto revision = run_blocking_step(
            runtime, "workspace monitor", [roots = settings->roots]() -> Result<std::string> {
                return compute_workspace_revision(roots);
            });
        if (!revision) return tl::unexpected(revision.error());
        return OrderedJson(*revision);
    });
}

void save_workspace_settings_command(std::shared_ptr<AppState> state, Runtime& runtime,
                                     EventSink& events, Invocation&& invocation) {
    spawn_command(runtime, std::move(invocation),
                  [state, &runtime, &events](const Invocation& call) -> Result<OrderedJson> {
        auto settings = decode_argument<WorkspaceSettings>(call.args, call.name, "settings",
                                                           read_workspace_settings);
        if (!settings) return tl::unexpected(settings.error());
        // Storing and restarting share one step and keep this order: start_workspace_watching is
        // given no roots, so the new ones must already be in the state. The lambda is mutable
        // because it moves the settings out of its own capture.
        auto saved = run_blocking_step(
            runtime, "workspace settings",
            [state, &events, settings = std::move(*settings)]() mutable -> Result<WorkspaceSettings> {
                auto stored = state->update_workspace_settings(std::move(settings));
                if (!stored) return stored;
                // The settings stay saved and in force when watching cannot restart.
                if (auto watching = state->start_workspace_watching(events); !watching) {
                    return tl::unexpected(watching.error());
                }
                // The page gets back what the state stored rather than what it sent, so an
                // adjustment made while storing would be visible to it.
                return stored;
            });
        if (!saved) return tl::unexpected(saved.error());
        return to_json(*saved);
    });
}

void read_local_readme_html_command(std::shared_ptr<AppState> state, Runtime& runtime,
                                    Invocation&& invocation) {
    spawn_command(runtime, std::move(invocation),
                  [state, &runtime](const Invocation& call) -> Result<OrderedJson> {
        auto target = decode_local_project_target(*state, call);
        if (!target) return tl::unexpected(target.error());
        // An empty optional is a successful answer here and goes through optional_json; only a
        // failed step becomes an error.
        auto html = run_blocking_step(
            runtime, "local README",
            [root = target->root, folder = target->request.folder]() -> Result<std::optional<std::string>> {
                auto root_path = resolve_workspace_root_path(root);
                if (!root_path) return tl::unexpected(root_path.error());
                return render_local_readme(*root_path, folder);
            });
        if (!html) return tl::unexpected(html.error());
        return optional_json(*html);
    });
}

void resolve_project_path_command(std::shared_ptr<AppState> state, Runtime& runtime,
                                  Invocation&& invocation) {
    spawn_command(runtime, std::move(invocation),
                  [state, &runtime](const Invocation& call) -> Result<OrderedJson> {
        auto target = decode_local_project_target(*state, call);
        if (!target) return tl::unexpected(target.error());
        auto path = run_blocking_step(
            runtime, "project path",
            [root = target->root, folder = target->request.folder]() -> Result<std::string> {
                auto resolved = resolve_project_folder(root, folder);
                if (!resolved) return tl::unexpected(resolved.error());
                // On Linux a path is a run of bytes with no fixed encoding, so this string may
                // hold bytes that JSON text cannot carry.
                std::string text = resolved->string();
                // Never converted lossily: the page would act on a different folder.
                if (!is_valid_utf8(text)) return fail("The project path is not valid UTF-8");
                return text;
            });
        if (!path) return tl::unexpected(path.error());
        return OrderedJson(*path);
    });
}

}  // namespace vantorel
