// The revision history of the portfolio metadata: immutable files in a `revisions` folder beside
// the authoritative metadata.json, each named by its id, a SHA-256 over its parents and the
// canonical form of its document. Two devices that save the same content on the same parents
// produce the same file, so a cloud client can merge the folders of several machines.
//
// Revision files are outside input (another device writes them): every read is bounded and
// refuses anything that is not a regular file. Nothing here deletes or rewrites a revision.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "metadata/document.hpp"
#include "platform/fs.hpp"

namespace vantorel {

inline constexpr std::size_t revision_file_limit = 25165824;
inline constexpr std::uint64_t revision_history_limit = 268435456;
inline constexpr std::size_t revision_count_limit = 2048;

struct CloudRevision {
    std::uint32_t schema_version = 1;
    std::string id;
    std::vector<std::string> parents;  // ascending byte order, no repeats
    MetadataStore store;
};

using RevisionMap = std::map<std::string, CloudRevision>;

struct RevisionFile {
    std::filesystem::path path;
    std::uint64_t size = 0;
    platform::FileIdentity identity;  // as listed, without following a link
};

// What the history's rules need of a revision without its document: the graph, and the digest of
// the document's canonical form, so two documents compare without holding either.
struct RevisionSummary {
    std::string id;
    std::vector<std::string> parents;
    std::string document_digest;  // SHA-256 of the canonical form, lower-case hexadecimal
    std::uint64_t size = 0;       // of the revision file
};

struct VerifiedRevision {
    CloudRevision revision;
    std::string document_digest;
};

// The first 12 characters of an id, as messages show it.
std::string short_revision_id(std::string_view id);
bool is_revision_id(std::string_view text);

// The validated compact form that identifies a document across devices.
Result<std::string> serialize_store_for_revision(const MetadataStore& store);
Result<std::string> compute_revision_id(std::vector<std::string> parents,
                                        const MetadataStore& store);
std::string canonical_form_digest(std::string_view canonical);

// The text of a revision file: indented, one line feed at the end.
Result<std::string> revision_file_text(const CloudRevision& revision);

Result<std::vector<RevisionFile>> list_synced_revisions(const std::filesystem::path& folder);
Result<CloudRevision> read_synced_revision(const std::filesystem::path& path);
// Every check of a revision file's reading after its bytes are in hand; `path` names the file
// whose name must be the id.
Result<VerifiedRevision> verify_synced_revision_text(const std::filesystem::path& path,
                                                     std::string_view bytes);
// The bytes of a revision file, bounded, worded as a reading words its failures.
Result<platform::OutsideFile> read_revision_file_bytes(const std::filesystem::path& path);
// Reads and verifies a listed revision file, with the identity of the bytes that were read; none
// when the file left the folder since it was listed (another device or process archived it).
struct IdentifiedRevision {
    VerifiedRevision verified;
    platform::FileIdentity identity;
};
Result<std::optional<IdentifiedRevision>> read_listed_revision(const std::filesystem::path& path);
Result<std::string> write_synced_revision(const std::filesystem::path& folder,
                                          std::vector<std::string> parents,
                                          const MetadataStore& store);
Result<RevisionMap> load_synced_revisions(const std::filesystem::path& folder);

}  // namespace vantorel
