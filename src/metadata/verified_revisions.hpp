// What this process has already verified of a revision folder. A revision file is immutable and
// named by the hash of its content, so once read and verified it need not be read again while
// its identity (device, inode, size, modification and change time) stays the same: every call
// lists the folder afresh, reads only the files that are new or changed, and forgets the ones
// that left. Only the documents of revisions that no other listed revision names (the heads, the
// ones a merge returns) stay in memory; any other document is read again when it is asked for.
//
// Not thread-safe: the storage's operation lock serialises its users.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "metadata/document.hpp"
#include "metadata/revisions.hpp"
#include "platform/fs.hpp"

namespace vantorel {

using RevisionSummaries = std::map<std::string, RevisionSummary>;

class VerifiedRevisions {
public:
    // Every revision of the folder, each verified (now or earlier by this process), or the first
    // error of the listing or a reading, worded as `load_synced_revisions` words it.
    Result<RevisionSummaries> load(const std::filesystem::path& folder);

    // The document of a revision that the last `load` listed.
    Result<MetadataStore> document(const std::filesystem::path& folder, const std::string& id);

    // The summary of a revision verified from exactly this file, if it was.
    std::optional<RevisionSummary> verified_as(const std::string& id,
                                               const platform::FileIdentity& identity) const;

    // Drops the documents of every revision but these.
    void keep_documents_of(const std::vector<std::string>& ids);

private:
    struct Entry {
        platform::FileIdentity identity;
        RevisionSummary summary;
        std::optional<MetadataStore> store;
    };

    std::filesystem::path folder_;
    std::map<std::string, Entry> entries_;
};

}  // namespace vantorel
