// Reconciling the authoritative metadata.json with the revision folder beside it: a document no
// revision holds is recorded, the heads of the history are found, heads with identical documents
// converge into one merge revision, metadata.json is repaired from a single head, and heads with
// different documents are all preserved and reported as a conflict. Nothing here deletes a
// revision or chooses between different documents.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "metadata/document.hpp"
#include "metadata/revision_archive.hpp"
#include "metadata/revisions.hpp"
#include "metadata/verified_revisions.hpp"

namespace vantorel {

struct RevisionGraph {
    std::vector<std::string> heads;  // ascending byte order
    RevisionMap revisions;
};

struct MergedHistory {
    std::string head_id;
    MetadataStore store;
    std::optional<std::string> conflict_warning;
    RevisionSummaries live;  // the live revisions the result was found in
};

// What a storage remembers from one merge to the next, so that each reads only what is new: the
// live revisions it verified and the archive packs whose headers it read.
struct RevisionHistoryMemory {
    VerifiedRevisions live;
    RevisionArchive archive;
};

Result<RevisionGraph> check_missing_parents(RevisionMap revisions);
Result<RevisionGraph> load_revision_graph(const std::filesystem::path& folder);

// `seeding_allowed`: an empty place without metadata.json starts from the built-in store.
// The live history's parents may be archived (revision_archive.hpp): a parent found there counts
// as present, and a document an archived revision holds counts as recorded.
Result<MergedHistory> merge_synced_revisions(const std::filesystem::path& authoritative_path,
                                             bool seeding_allowed, RevisionHistoryMemory& memory);
Result<MergedHistory> merge_synced_revisions(const std::filesystem::path& authoritative_path,
                                             bool seeding_allowed);

}  // namespace vantorel
