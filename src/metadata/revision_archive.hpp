// The archive of the revision history: older revisions leave the live `revisions` folder, so that
// every load and save reads a short history, and are kept in packs in the folder
// `revision-archive` beside it, where each stays readable and a parent found there counts as
// present. Nothing an archived revision held is lost: a pack is written whole, read back and
// checked before any live file is removed.
//
// A pack is one file, "<tip>.<digest>.pack": the line "vantorel-metadata-archive-v1", the length
// of the header in decimal on a line of its own, the header (compact JSON: every revision's id,
// parents, document digest and place in the body, and the body's SHA-256), then the body, the
// revision files exactly as they were stored, one after another from the oldest, compressed as
// one zstd frame (long-distance matching, so a revision that differs from the previous one by an
// edit costs little more than the edit). <digest> is the SHA-256 of the header, so a header read
// on its own is checked against the name; <tip> is the id of the pack's newest revision, so the
// live history's oldest revisions find their parent's pack by name without reading the others.
// Two devices that archive the same revisions write the same packs.
//
// A pack comes from a synced folder: every read is bounded and refuses what is not a regular file.
// Not thread-safe: the storage's operation lock serialises its users.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "metadata/revisions.hpp"
#include "metadata/verified_revisions.hpp"
#include "platform/fs.hpp"

namespace vantorel {

// Past either bound, a save moves the older ancestors of its head to the archive, keeping the
// newest revisions within half of each.
inline constexpr std::size_t live_revision_bound = 64;
inline constexpr std::uint64_t live_history_byte_bound = 33554432;
inline constexpr std::size_t archive_pack_limit = 65536;
inline constexpr std::size_t archive_header_limit = 4194304;
// The revision files one pack holds, uncompressed; more go into further packs.
inline constexpr std::uint64_t archive_pack_content_limit = 67108864;

std::filesystem::path revision_archive_folder(const std::filesystem::path& revisions_folder);

// The live revisions that leave when a save of `incoming_size` bytes on `head` would put the live
// history past a bound: every revision but the head's nearest ancestors, closed under ancestry
// so that a live revision is never named only by archived ones. Empty when the save fits.
std::vector<std::string> revisions_to_archive(const RevisionSummaries& live,
                                              const std::string& head,
                                              std::uint64_t incoming_size);

class RevisionArchive {
public:
    // The archived revision with this id, if any pack holds it.
    Result<std::optional<RevisionSummary>> find(const std::filesystem::path& archive_folder,
                                                const std::string& id);
    // Whether an archived revision holds the document with this canonical-form digest.
    Result<bool> holds_document(const std::filesystem::path& archive_folder,
                                const std::string& document_digest);
    // Whether an archived revision names this id as a parent.
    Result<bool> names_as_parent(const std::filesystem::path& archive_folder,
                                 const std::string& id);
    // An archived revision, read from its pack and verified as a live file is.
    Result<CloudRevision> read(const std::filesystem::path& archive_folder, const std::string& id);

    // Every archived revision, read pack by pack and verified; `visit` answers whether to go on.
    Status for_each_revision(const std::filesystem::path& archive_folder,
                             const std::function<bool(CloudRevision)>& visit);

    // Moves these live revisions of `revisions_folder` into packs: each pack is written, read
    // back and checked, then the live files are removed, parents before children, so a stop on
    // the way leaves every live revision's parents live or archived.
    // A file that `verified` knows unchanged is packed on its summary, any other is verified again.
    Status archive(const std::filesystem::path& revisions_folder, const std::vector<std::string>& ids,
                   const VerifiedRevisions& verified);

    // Whether the archive can take another pack; the reason it cannot otherwise.
    Status has_room(const std::filesystem::path& archive_folder);

private:
    struct PackedRevision {
        RevisionSummary summary;
        std::uint64_t offset = 0;
        std::uint64_t length = 0;
        std::string file_digest;
    };
    struct Pack {
        platform::FileIdentity identity;
        std::vector<PackedRevision> revisions;
        std::uint64_t body_offset = 0;
        std::uint64_t body_size = 0;
        std::uint64_t raw_size = 0;
        std::string body_digest;
    };

    // The folder's pack names, sorted. The names last read serve while the folder's identity is
    // unchanged, unless `afresh`: a search that missed lists again, so a folder whose times are
    // too coarse to show a new pack only delays what it holds.
    struct Listing {
        platform::FileIdentity folder;
        std::vector<std::string> names;
        bool fresh = false;  // read by this call
    };
    Result<const Listing*> list(const std::filesystem::path& archive_folder, bool afresh);
    Result<const Pack*> pack(const std::filesystem::path& archive_folder, const std::string& name);
    // Visits the packs named after `id` first, then every other, until `visit` answers true.
    template <class Visit>
    Result<bool> search(const std::filesystem::path& archive_folder, const std::string& id,
                        Visit&& visit);

    std::filesystem::path folder_;
    Listing listing_;                    // empty while the folder does not exist
    std::map<std::string, Pack> packs_;  // by file name
    // The pack `read` checked last, whole, so reading its revisions one after another checks and
    // decompresses it once.
    struct OpenedPack {
        std::string name;
        platform::FileIdentity identity;
        std::vector<PackedRevision> revisions;
        std::string raw;
    };
    std::optional<OpenedPack> opened_;
};

}  // namespace vantorel
