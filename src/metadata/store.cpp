/*
 * Loads, saves and reports the portfolio metadata on top of a revision history kept beside the
 * authoritative document. A load merges that history and leaves a revision state in the storage; a
 * save goes on only from a `loaded` state, checks that the history still has the same head, writes
 * a new revision on it and then rewrites the document. So a load has to come before the first
 * save, and a save that succeeds leaves the state the next one starts from. With a cloud provider
 * the local mirror is refreshed from the cloud side, and it is what a load returns when the cloud
 * folder or its history cannot be used.
 */
#include "metadata/store.hpp"

#include <sys/stat.h>

#include <system_error>

#include "base/log.hpp"
#include "metadata/files.hpp"
#include "platform/fs.hpp"
#include "metadata/merge.hpp"
#include "metadata/revisions.hpp"

namespace vantorel {

namespace {

std::string label_of(const MetadataStorage& storage) {
    return std::string(provider_label(storage.provider));
}

bool is_cloud(const MetadataStorage& storage) { return storage.provider != StorageProvider::local; }


// A poisoned warning lock drops the warning; nothing else depends on it.
void set_current_warning(MetadataStorage& storage, std::optional<std::string> warning) {
    (void)storage.current_warning.write(
        [&](std::optional<std::string>& current) -> Status {
            current = std::move(warning);
            return {};
        });
}

// Unlike the warning, a failure here is handed back, because a save relies on this state to decide
// whether it may write.
Status set_revision_state(MetadataStorage& storage, RevisionState state) {
    return storage.revision_state.write([&](RevisionState& current) -> Status {
        current = std::move(state);
        return {};
    });
}

// Local storage always counts as available. A missing cloud folder is created only while its
// parent, the cloud client's own folder, exists. When the parent is gone too the answer is false,
// so no folder tree is built in a place the client is not serving.
bool authoritative_folder_available(const MetadataStorage& storage) {
    if (!is_cloud(storage)) return true;
    const std::filesystem::path folder = storage.authoritative_path.parent_path();
    if (platform::is_existing_directory(folder)) return true;
    if (!platform::is_existing_directory(folder.parent_path())) return false;
    std::error_code error;
    // Both callers hold the operation lock, which an exception would leave unusable; the
    // error_code overload turns a failed creation into a plain false.
    std::filesystem::create_directories(folder, error);
    return !error;
}

std::string unavailable_without_mirror(const MetadataStorage& storage) {
    return label_of(storage) + " is unavailable and no local Vantorel metadata mirror exists";
}

// A missing mirror is an error and never reaches the loader that may seed, so seed data is not
// shown in place of metadata that is only out of reach.
Result<MetadataStore> load_mirror(const MetadataStorage& storage) {
    if (platform::is_existing_regular_file(storage.local_mirror_path)) {
        return load_metadata_or_seed(storage.local_mirror_path);
    }
    return fail(unavailable_without_mirror(storage));
}

std::filesystem::path revisions_folder(const MetadataStorage& storage) {
    return storage.authoritative_path.parent_path() / "revisions";
}

std::uint64_t total_size(const RevisionSummaries& live) {
    std::uint64_t total = 0;
    for (const auto& [id, summary] : live) total += summary.size;
    return total;
}

// The fixed limit that a save of `incoming` bytes into this live history would meet.
std::optional<std::string> limit_met(std::size_t count, std::uint64_t total, std::uint64_t incoming) {
    // The save adds one revision, so a count already equal to the limit is too many, while one
    // below it still passes.
    if (count >= revision_count_limit) {
        return "Metadata history reached its " + std::to_string(revision_count_limit) +
               "-revision safety limit";
    }
    // Landing exactly on the limit is allowed: against a limit of 1000 bytes, 900 stored and 100
    // incoming pass, and 101 incoming would not.
    if (total + incoming > revision_history_limit) {
        return "Metadata history would exceed its " + std::to_string(revision_history_limit) +
               "-byte safety limit";
    }
    return std::nullopt;
}

std::string cannot_archive(const std::string& limit, const std::string& reason) {
    return limit + "; older revisions cannot be archived: " + reason;
}

// The sentence of a fixed limit that the next save on `head` would meet because archiving older
// revisions cannot make room, so the page can say why before the user edits.
std::optional<std::string> next_save_refusal(MetadataStorage& storage, const RevisionSummaries& live,
                                             const std::string& head) {
    // The next document does not exist yet, so the size of the current head stands in for it. A
    // head that is not in the live history counts as 0 bytes, which leaves only the stored total
    // to be tested.
    const std::uint64_t incoming = live.contains(head) ? live.at(head).size : 0;
    auto limit = limit_met(live.size(), total_size(live), incoming);
    if (!limit) return std::nullopt;
    // The archive is asked only once a limit is met. If it has room, the next save can move older
    // revisions away first, so there is nothing to refuse.
    auto room = storage.history.archive.has_room(revision_archive_folder(revisions_folder(storage)));
    if (room) return std::nullopt;
    return cannot_archive(*limit, room.error().message);
}

// Turns the merge outcome into a store, a revision state and a warning. A failed merge gives the
// mirror for a cloud and an error for local storage. A conflict still returns the merged store, so
// the data can be viewed while saves are refused.
Result<MetadataStore> load_metadata_with_history(MetadataStorage& storage, bool from_cloud) {
    auto merged = merge_synced_revisions(storage.authoritative_path, !from_cloud, storage.history);
    if (!merged) {
        const std::string& cause = merged.error().message;
        set_current_warning(
            storage, from_cloud
                         ? "Vantorel could not safely read the synced metadata history: " + cause +
                               ". The local mirror is read-only until the cloud history is "
                               "complete or repaired."
                         : "Vantorel could not safely read the local metadata history: " + cause +
                               ". Editing is blocked until the history is repaired.");
        // Reset before the mirror is returned: the mirror has no verified head, and a `loaded`
        // state left from an earlier load would let a save go on from it.
        if (auto set = set_revision_state(storage, RevisionState::not_loaded()); !set) return tl::unexpected(set.error());
        if (!from_cloud) return tl::unexpected(merged.error());
        return load_mirror(storage);
    }
    std::optional<std::string> warning = merged->conflict_warning;
    // This value stays only in a conflict. Otherwise the state becomes `refused` or `loaded`
    // below, and the refusal sentence serves both as the warning and as the answer to a save.
    RevisionState state = RevisionState::blocked();
    if (!merged->conflict_warning) {
        warning = next_save_refusal(storage, merged->live, merged->head_id);
        state = warning ? RevisionState::refused(*warning) : RevisionState::loaded(merged->head_id);
    }
    auto set = set_revision_state(storage, std::move(state));
    if (!set) return tl::unexpected(set.error());
    if (from_cloud) {
        // The store has already been read from the cloud, so a mirror that cannot be written adds
        // to the warning and does not fail the load. Appending keeps a conflict or refusal text
        // that is already there.
        if (auto mirrored = write_metadata_with_backup(storage.local_mirror_path, merged->store);
            !mirrored) {
            append_storage_warning(warning,
                                   "Cloud metadata loaded, but Vantorel could not update its local "
                                   "mirror: " + mirrored.error().message);
        }
    }
    // This also runs with no warning, which clears one left by an earlier load or save.
    set_current_warning(storage, std::move(warning));
    return std::move(merged->store);
}

// Merges the history again just before a save, since another device may have added revisions after
// the load. A failure or a conflict leaves the state `blocked`, so later saves stop in
// loaded_head_revision until a load settles the state again.
Result<MergedHistory> verify_history_before_save(MetadataStorage& storage) {
    auto merged = merge_synced_revisions(storage.authoritative_path, false, storage.history);
    if (!merged) {
        if (auto set = set_revision_state(storage, RevisionState::blocked()); !set) return tl::unexpected(set.error());
        set_current_warning(storage, "Vantorel could not safely inspect the metadata history: " +
                                         merged.error().message);
        return fail("Could not verify the portfolio history before saving: " + merged.error().message);
    }
    if (merged->conflict_warning) {
        if (auto set = set_revision_state(storage, RevisionState::blocked()); !set) return tl::unexpected(set.error());
        set_current_warning(storage, *merged->conflict_warning);
        return fail(*merged->conflict_warning);
    }
    return merged;
}

// Gives the head left by the last load or save, or the sentence that explains why saving is not
// possible. A `refused` state is not tested again here; only a new load finds out whether the
// archive has room by now.
Result<std::string> loaded_head_revision(MetadataStorage& storage) {
    auto state = storage.revision_state.snapshot();
    if (!state) return tl::unexpected(state.error());
    switch (state->kind) {
        case RevisionState::Kind::not_loaded:
            return fail("Reload project organization before saving");
        case RevisionState::Kind::blocked:
            return fail("Portfolio versions conflict. Editing is blocked so no changes are lost.");
        case RevisionState::Kind::refused:
            return fail(state->refusal);
        // Only `loaded` gets here, the one kind that carries a head id.
        default: return state->head_id;
    }
}

}  // namespace

OrderedJson to_json(const MetadataStorageStatus& status) {
    OrderedJson out = OrderedJson::object();
    out["provider"] = status.provider;
    out["label"] = status.label;
    out["path"] = status.path;
    out["localMirrorPath"] = status.local_mirror_path;
    out["syncEnabled"] = status.sync_enabled;
    out["available"] = status.available;
    out["readOnly"] = status.read_only;
    out["warning"] = optional_json(status.warning);
    return out;
}

Result<MetadataStore> load_project_metadata_store(MetadataStorageCell& cell) {
    auto opened = cell.metadata_storage();
    if (!opened) return tl::unexpected(opened.error());
    MetadataStorage& storage = **opened;
    // Held until the function returns, so the merge, the state, the warning and the mirror are not
    // mixed with those of another load or save.
    auto lock = storage.lock_metadata_operation();
    if (!lock) return tl::unexpected(lock.error());
    if (!is_cloud(storage)) {
        if (!storage.read_only) return load_metadata_with_history(storage, false);
        // An untrusted marker: the local copy is shown, never edited, never seeded.
        if (!platform::is_existing_regular_file(storage.authoritative_path)) {
            return fail("Portfolio storage needs recovery and no local metadata copy exists at " +
                        storage.authoritative_path.string());
        }
        auto store = load_metadata_or_seed(storage.authoritative_path);
        if (!store) return store;
        // The current warning is left alone on this path, so the status can fall back to the
        // warning from opening the storage.
        if (auto set = set_revision_state(storage, RevisionState::blocked()); !set) return tl::unexpected(set.error());
        return store;
    }
    if (authoritative_folder_available(storage)) return load_metadata_with_history(storage, true);
    set_current_warning(storage, "The authoritative " + label_of(storage) +
                                     " metadata file is unavailable. Project organization and "
                                     "resources are loaded from the local mirror and cannot be "
                                     "edited until it returns.");
    // The mirror can be viewed, but once the cloud folder returns a load has to find the real head
    // before a save is accepted.
    if (auto set = set_revision_state(storage, RevisionState::not_loaded()); !set) return tl::unexpected(set.error());
    return load_mirror(storage);
}

// Runs the checks from cheap to costly and writes only after all of them pass. The revision is
// written before the document, so if the document fails the edit is still kept in the history.
Status save_project_metadata_store(MetadataStorageCell& cell, const MetadataStore& store) {
    auto opened = cell.metadata_storage();
    if (!opened) return tl::unexpected(opened.error());
    MetadataStorage& storage = **opened;
    auto lock = storage.lock_metadata_operation();
    if (!lock) return tl::unexpected(lock.error());
    if (storage.read_only) {
        return fail("Portfolio data is in a read-only recovery state; resolve the storage warning "
                    "before editing");
    }
    const bool cloud = is_cloud(storage);
    const std::string label = label_of(storage);
    if (cloud && !authoritative_folder_available(storage)) {
        return fail("The authoritative " + label +
                    " metadata file is unavailable. Vantorel will not create an unsynchronized "
                    "metadata branch; reconnect the provider and refresh first.");
    }
    // Stops a save without a usable head before the history is read from disk.
    auto loaded = loaded_head_revision(storage);
    if (!loaded) return tl::unexpected(loaded.error());
    auto verified = verify_history_before_save(storage);
    if (!verified) return tl::unexpected(verified.error());
    // If the load saw head A and another device then saved B on top of it, the head is now B. A
    // revision written with parent A would start a second branch, so the save is refused and the
    // state is reset, which makes a reload necessary.
    if (verified->head_id != *loaded) {
        if (auto set = set_revision_state(storage, RevisionState::not_loaded()); !set) return set;
        if (cloud) {
            set_current_warning(storage, "Project organization changed in " + label +
                                             " after Vantorel loaded it. Refresh before editing.");
            return fail("Project organization changed in " + label +
                        " after Vantorel loaded it. Refresh before saving so another device's "
                        "changes are not overwritten.");
        }
        set_current_warning(storage,
                            "Project organization changed after Vantorel loaded it. Refresh before "
                            "editing.");
        return fail("Project organization changed after Vantorel loaded it. Refresh before saving.");
    }
    const std::filesystem::path revisions = revisions_folder(storage);
    // The live history stays short, so no load or save reads what was saved long ago. Archiving
    // that fails leaves the history as it was: the save goes on while the fixed limits allow.
    const std::uint64_t incoming =
        verified->live.contains(*loaded) ? verified->live.at(*loaded).size : 0;
    // The coming revision is estimated by the size of the loaded head, since the new store has not
    // been written yet.
    const std::vector<std::string> moving = revisions_to_archive(verified->live, *loaded, incoming);
    std::optional<std::string> refusal;
    if (!moving.empty()) {
        if (auto archived = storage.history.archive.archive(revisions, moving, storage.history.live); !archived) {
            logger("vantorel_lib")
                ->warn("Older portfolio revisions could not be archived: {}", archived.error().message);
            // Looks one save ahead: the history as it will be after this save, plus another
            // revision of the same size. With a count limit of 10 and 9 live revisions, this save
            // makes 10 and still goes through, but the refusal for the following one is prepared.
            if (auto limit = limit_met(verified->live.size() + 1,
                                       total_size(verified->live) + incoming, incoming)) {
                refusal = cannot_archive(*limit, archived.error().message);
            }
        }
    }
    // The loaded head is the only parent, which continues the single line of history that was just
    // verified.
    auto written = write_synced_revision(revisions, {*loaded}, store);
    if (!written) return tl::unexpected(written.error());
    // The new revision becomes the head for the next save, so several saves can follow one load.
    if (auto set = set_revision_state(storage, RevisionState::loaded(*written)); !set) return set;
    if (auto document = write_metadata_with_backup(storage.authoritative_path, store); !document) {
        (void)set_revision_state(storage, RevisionState::not_loaded());
        std::string message = "Revision " + short_revision_id(*written) + " was preserved in " +
                              (cloud ? "synced" : "local") +
                              " history, but metadata.json could not be updated: " +
                              document.error().message + ". Refresh before editing again.";
        set_current_warning(storage, message);
        return fail(std::move(message));
    }
    // Without a refusal this clears the earlier warning.
    set_current_warning(storage, refusal);
    if (refusal) {
        // Set only after the document is written: this save has succeeded, and the next one is
        // answered with the refusal.
        if (auto set = set_revision_state(storage, RevisionState::refused(*refusal)); !set) return set;
    }
    if (cloud) {
        // The authoritative document is already written, so a failed mirror becomes a warning and
        // the save still reports success.
        if (auto mirrored = write_metadata_with_backup(storage.local_mirror_path, store); !mirrored) {
            set_current_warning(storage, "Project organization was saved to " + label +
                                             ", but the local mirror could not be updated: " +
                                             mirrored.error().message);
        }
    }
    return {};
}

// Takes snapshots and not the operation lock, so it need not wait for a running load or save and
// may show the state between two of their steps.
MetadataStorageStatus metadata_storage_status(MetadataStorageCell& cell) {
    MetadataStorageStatus status;
    auto opened = cell.metadata_storage();
    // There is no storage to ask, so the paths are built from the data folder and the result is
    // unavailable and read-only.
    if (!opened) {
        const std::string local = (cell.data_dir() / "metadata.json").string();
        status.provider = "local";
        status.label = "Local app data";
        status.path = local;
        status.local_mirror_path = local;
        status.sync_enabled = false;
        status.available = false;
        status.read_only = true;
        status.warning = "Vantorel could not initialize portfolio data storage: " +
                         opened.error().message;
        return status;
    }
    MetadataStorage& storage = **opened;
    const bool cloud = is_cloud(storage);
    status.provider = std::string(provider_id(storage.provider));
    status.label = label_of(storage);
    status.path = storage.authoritative_path.string();
    status.local_mirror_path = storage.local_mirror_path.string();
    status.sync_enabled = cloud;
    // The status only looks: it never creates the cloud folder.
    status.available = !cloud || platform::is_existing_directory(storage.authoritative_path.parent_path());
    auto state = storage.revision_state.snapshot();
    // A state that cannot be read counts as unsettled. The state starts as `not_loaded`, so the
    // status is read-only until the first load succeeds.
    const bool unsettled = !state || state->kind != RevisionState::Kind::loaded;
    status.read_only = storage.read_only || !status.available || unsettled;
    // An unreachable folder takes precedence over a stored warning, which may date from before it
    // went away.
    if (!status.available) {
        status.warning = "The authoritative " + status.label +
                         " metadata file is unavailable. The local mirror is read-only until it "
                         "returns.";
    } else {
        auto current = storage.current_warning.snapshot();
        if (current && *current) {
            status.warning = **current;
        } else {
            // The warning from opening shows whenever no newer one is set, so it comes back after
            // a load or save clears the current one.
            status.warning = storage.open_warning;
        }
    }
    return status;
}

}  // namespace vantorel
