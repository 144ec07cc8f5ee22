/*
 * Keeps a map of verified revisions between calls and rebuilds it on each load, reusing the
 * entries whose file identity is unchanged and reading the other files. A load fills a second map
 * that replaces the first only at the end; when a reading fails, the part already done is merged
 * back instead. The other methods work on the entries the last load left behind.
 */
#include "metadata/verified_revisions.hpp"

#include <utility>

namespace vantorel {

Result<RevisionSummaries> VerifiedRevisions::load(const std::filesystem::path& folder) {
    auto listed = list_synced_revisions(folder);
    if (!listed) return tl::unexpected(listed.error());
    // Entries belong to one folder. The listing comes first, so a folder that cannot be listed
    // leaves the old entries in place.
    if (folder != folder_) {
        entries_.clear();
        folder_ = folder;
    }
    std::map<std::string, Entry> next;
    // Documents of named revisions go as soon as the naming one is seen, so a first load of a long
    // history holds few of them at a time.
    std::set<std::string> named;
    // If B names A as a parent, A's document goes in either listing order: with A first it is
    // found in `next` here, with B first `named` remembers A until its own file comes up.
    auto note_parents = [&](const Entry& entry) {
        for (const std::string& parent : entry.summary.parents) {
            named.insert(parent);
            if (auto listed = next.find(parent); listed != next.end()) listed->second.store.reset();
        }
    };
    // A failed reading keeps what was verified for the next call.
    auto keep_verified = [&] {
        // Assigns rather than inserts, because `entries_` may still hold an outdated entry for an
        // id that was just read again.
        for (auto& [id, entry] : next) entries_.insert_or_assign(id, std::move(entry));
    };
    for (const RevisionFile& file : *listed) {
        const std::string name = file.path.stem().string();
        if (auto known = entries_.find(name);
            known != entries_.end() && known->second.identity == file.identity) {
            // Extracting moves the whole node without copying its document; what stays unmatched
            // in `entries_` is discarded by the final assignment.
            auto placed = next.insert(entries_.extract(known));
            if (named.contains(name)) placed.position->second.store.reset();
            note_parents(placed.position->second);
            continue;
        }
        auto read = read_listed_revision(file.path);
        if (!read) {
            keep_verified();
            return tl::unexpected(read.error());
        }
        if (!*read) continue;  // it left the folder since the listing, as it would a moment later
        IdentifiedRevision& found = **read;
        CloudRevision& revision = found.verified.revision;
        Entry entry{found.identity,
                    RevisionSummary{revision.id, revision.parents,
                                    std::move(found.verified.document_digest), found.identity.size},
                    std::move(revision.store)};
        std::string id = entry.summary.id;
        if (next.contains(id)) {
            keep_verified();
            return fail("Synced metadata history contains a duplicate revision");
        }
        if (named.contains(id)) entry.store.reset();
        note_parents(entry);
        next.emplace(std::move(id), std::move(entry));
    }
    entries_ = std::move(next);
    RevisionSummaries summaries;
    for (const auto& [id, entry] : entries_) summaries.emplace(id, entry.summary);
    return summaries;
}

// A document in memory is returned as a copy. One read from the disk is not stored, so asking
// again reads again.
Result<MetadataStore> VerifiedRevisions::document(const std::filesystem::path& folder,
                                                  const std::string& id) {
    if (folder == folder_) {
        if (auto known = entries_.find(id); known != entries_.end() && known->second.store) {
            return *known->second.store;
        }
    }
    auto read = read_synced_revision(folder / (id + ".json"));
    if (!read) return tl::unexpected(read.error());
    return std::move(read->store);
}

std::optional<RevisionSummary> VerifiedRevisions::verified_as(
    const std::string& id, const platform::FileIdentity& identity) const {
    auto known = entries_.find(id);
    if (known == entries_.end() || !(known->second.identity == identity)) return std::nullopt;
    return known->second.summary;
}

// Summaries and identities stay, so the next load still recognises these files without reading
// them.
void VerifiedRevisions::keep_documents_of(const std::vector<std::string>& ids) {
    const std::set<std::string> kept(ids.begin(), ids.end());
    for (auto& [id, entry] : entries_) {
        if (!kept.contains(id)) entry.store.reset();
    }
}

}  // namespace vantorel
