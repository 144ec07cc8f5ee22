/*
 * Works out the one current store from metadata.json and the revision history beside it.
 * merge_synced_revisions loads the live revisions, reads the file, records its document if no
 * revision holds it, then finds the heads, the revisions no other one names as parent. A single
 * head repairs the file where needed, several with equal digests are joined under a new revision,
 * and several with different digests give a conflict warning and no repair. The live summaries are
 * loaded again after each revision written, because later steps look up head ids in them.
 */
#include "metadata/merge.hpp"

#include <algorithm>
#include <set>

#include "metadata/files.hpp"

namespace vantorel {

// Takes the map by value because the returned graph owns it. An empty map gives a graph without
// heads, not an error.
Result<RevisionGraph> check_missing_parents(RevisionMap revisions) {
    std::set<std::string> named;
    for (const auto& [id, revision] : revisions) named.insert(revision.parents.begin(), revision.parents.end());
    for (const std::string& parent : named) {
        if (!revisions.contains(parent)) {
            return fail("Synced metadata history is still missing parent revision " +
                        short_revision_id(parent));
        }
    }
    // With B and C both naming A as parent, named holds only A, so B and C become the heads.
    RevisionGraph graph;
    for (const auto& [id, revision] : revisions) {
        if (!named.contains(id)) graph.heads.push_back(id);
    }
    graph.revisions = std::move(revisions);
    return graph;
}

Result<RevisionGraph> load_revision_graph(const std::filesystem::path& folder) {
    auto revisions = load_synced_revisions(folder);
    if (!revisions) return tl::unexpected(revisions.error());
    return check_missing_parents(std::move(*revisions));
}

namespace {

// The heads of the live history, once every parent it names is live or archived. A head that an
// archived revision names is not one: a cloud client delivered that pack's removals out of order.
Result<std::vector<std::string>> live_heads(const RevisionSummaries& live, RevisionArchive& archive,
                                            const std::filesystem::path& archive_folder) {
    std::set<std::string> named;
    for (const auto& [id, summary] : live) named.insert(summary.parents.begin(), summary.parents.end());
    for (const std::string& parent : named) {
        // The live set is asked first, so the archive is searched only for parents that are no
        // longer live.
        if (live.contains(parent)) continue;
        auto archived = archive.find(archive_folder, parent);
        if (!archived) return tl::unexpected(archived.error());
        if (!*archived) {
            return fail("Synced metadata history is still missing parent revision " +
                        short_revision_id(parent));
        }
    }
    std::vector<std::string> heads;
    for (const auto& [id, summary] : live) {
        if (!named.contains(id)) heads.push_back(id);
    }
    // A lone head would be kept whatever the archive says, so the archive is asked only about
    // several. With heads A and C and an archived revision naming A, C alone remains.
    if (heads.size() > 1) {
        std::vector<std::string> kept;
        for (const std::string& head : heads) {
            auto superseded = archive.names_as_parent(archive_folder, head);
            if (!superseded) return tl::unexpected(superseded.error());
            if (!*superseded) kept.push_back(head);
        }
        // If the archive names every head, the unfiltered list stands, so this filter never leaves
        // the history without a head.
        if (!kept.empty()) heads = std::move(kept);
    }
    return heads;
}

}  // namespace

Result<MergedHistory> merge_synced_revisions(const std::filesystem::path& path,
                                             bool seeding_allowed) {
    // The memory lasts for this call only, so nothing verified here is reused by the next one.
    RevisionHistoryMemory memory;
    return merge_synced_revisions(path, seeding_allowed, memory);
}

Result<MergedHistory> merge_synced_revisions(const std::filesystem::path& path,
                                             bool seeding_allowed, RevisionHistoryMemory& memory) {
    const std::filesystem::path parent = path.parent_path();
    if (parent.empty()) return fail("The cloud metadata path has no parent directory");
    const std::filesystem::path folder = parent / "revisions";
    const std::filesystem::path archive_folder = revision_archive_folder(folder);
    auto live = memory.live.load(folder);
    if (!live) return tl::unexpected(live.error());

    std::optional<MetadataStore> current;
    bool unreadable = false;
    bool upgraded = false;
    auto read = read_metadata_file(path);
    if (!read) {
        // An unreadable file is tolerated only while live revisions exist to restore it from;
        // otherwise the read error is the result.
        if (live->empty()) return tl::unexpected(read.error());
        unreadable = true;
    } else if (!*read) {
        // A missing file beside live revisions leaves current empty, which leads to the repair at
        // the end. A seeded store goes on through the recording step below like a document read
        // from disk.
        if (live->empty()) {
            if (!seeding_allowed) {
                return fail("The authoritative metadata file and its revision history are unavailable");
            }
            auto seeded = load_metadata_or_seed(path);
            if (!seeded) return tl::unexpected(seeded.error());
            current = std::move(*seeded);
        }
    } else {
        current = std::move((*read)->store);
        upgraded = (*read)->upgraded;
    }

    std::optional<std::string> current_digest;
    if (current) {
        // The digest is taken from the store, not from the bytes of the file, so a change of
        // indentation alone does not make a new document.
        auto form = serialize_store_for_revision(*current);
        if (!form) return tl::unexpected(form.error());
        current_digest = canonical_form_digest(*form);
        bool recorded = std::any_of(live->begin(), live->end(), [&](const auto& entry) {
            return entry.second.document_digest == *current_digest;
        });
        if (!recorded) {
            auto archived = memory.archive.holds_document(archive_folder, *current_digest);
            if (!archived) return tl::unexpected(archived.error());
            recorded = *archived;
        }
        if (!recorded) {
            // A document no revision holds (first use, or replaced outside the program) becomes a
            // revision of its own, so it can never be lost to a later repair from a head.
            auto written = write_synced_revision(folder, {}, *current);
            if (!written) return tl::unexpected(written.error());
            // Without this reload the new revision would be missing from the heads. It has no
            // parents, so beside an existing head with another document it becomes a second head
            // and leads to the conflict branch.
            live = memory.live.load(folder);
            if (!live) return tl::unexpected(live.error());
        }
    }

    auto heads = live_heads(*live, memory.archive, archive_folder);
    if (!heads) return tl::unexpected(heads.error());
    // Reached, for example, when the live folder is empty and only the archive holds the file's
    // document.
    if (heads->empty()) return fail("Synced metadata history has no current revision");

    if (heads->size() > 1) {
        // This reference points into the live summaries, so it must not be used after they are
        // reloaded below.
        const std::string& first = live->at(heads->front()).document_digest;
        const bool identical = std::all_of(heads->begin(), heads->end(), [&](const std::string& head) {
            return live->at(head).document_digest == first;
        });
        if (identical) {
            // The digests are equal, so the document of any head will do. The new revision names
            // all of them as parents, which ends their being heads.
            auto copy = memory.live.document(folder, heads->front());
            if (!copy) return tl::unexpected(copy.error());
            auto merged = write_synced_revision(folder, *heads, *copy);
            if (!merged) return tl::unexpected(merged.error());
            live = memory.live.load(folder);
            if (!live) return tl::unexpected(live.error());
            heads = live_heads(*live, memory.archive, archive_folder);
            if (!heads) return tl::unexpected(heads.error());
            // The merge revision must now be the sole head; a further head that appeared between
            // the two loads ends in this error.
            if (heads->size() != 1 || heads->front() != *merged) {
                return fail("Could not converge identical synced metadata revisions");
            }
        } else {
            // The head that matches the file is preferred: with heads A and B and a file holding
            // B's document, B is returned. Without a match, or without a readable file, the first
            // head stands in.
            std::string chosen = heads->front();
            if (current_digest) {
                for (const std::string& head : *heads) {
                    if (live->at(head).document_digest == *current_digest) {
                        chosen = head;
                        break;
                    }
                }
            }
            auto store = memory.live.document(folder, chosen);
            if (!store) return tl::unexpected(store.error());
            memory.live.keep_documents_of(*heads);
            std::string listed;
            for (const std::string& head : *heads) {
                if (!listed.empty()) listed += ", ";
                listed += short_revision_id(head);
            }
            // The id and store stand for just one of the heads; the warning is what tells the
            // caller that others exist. The live summaries are moved out last, after the digest
            // lookups.
            return MergedHistory{
                chosen, std::move(*store),
                "Conflicting synced portfolio versions were preserved (" + listed +
                    "). Editing is blocked so neither device's changes are lost. Revision files "
                    "are stored in " + folder.string() + ".",
                std::move(*live)};
        }
    }

    const std::string head = heads->front();
    auto copy = memory.live.document(folder, head);
    if (!copy) return tl::unexpected(copy.error());
    memory.live.keep_documents_of(*heads);
    // The digest is dereferenced only after current is known to be set, since the two are filled
    // together. An upgraded file is rewritten even when its digest matches, because the text on
    // disk still declares schema 1. A file holding an older revision's document differs from the
    // head and is replaced by it, with the old content going to the backup.
    if (unreadable || upgraded || !current || *current_digest != live->at(head).document_digest) {
        if (auto written = write_metadata_with_backup(path, *copy); !written) {
            return tl::unexpected(written.error());
        }
    }
    return MergedHistory{head, std::move(*copy), std::nullopt, std::move(*live)};
}

}  // namespace vantorel
