/*
 * Computes the content-derived ids of metadata revisions, and lists, reads, checks and writes the
 * files that hold them. A write sorts the parents, hashes them with the store's canonical text and
 * names the file after the result. A read goes the other way: it checks the name, fetches the
 * bytes under a size limit, decodes them, then recomputes the hash and compares it with the id.
 * Both directions share revision_id_of and serialize_store_for_revision, so changing either one's
 * output leaves existing files with ids that no longer match. Loading a folder and adding to it
 * both start from the bounded listing.
 */
#include "metadata/revisions.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <system_error>

#include <sodium.h>

#include "platform/atomic_file.hpp"
#include "base/digest.hpp"
#include "base/text.hpp"
#include "ipc/json_record.hpp"
#include "metadata/files.hpp"
#include "metadata/validation.hpp"
#include "platform/fs.hpp"

namespace vantorel {

namespace {

// The explicit length keeps the closing NUL in the view: 29 visible characters plus the NUL make
// 30. Without it the view would stop before the NUL and the ids would change.
constexpr std::string_view revision_tag{"vantorel-metadata-revision-v1\0", 30};

// The length goes in as eight bytes, lowest first, whatever the machine's own byte order: 300
// becomes 2C 01 followed by six zero bytes. Devices must agree on this, since it is part of what
// the id covers.
void append_length(std::uint64_t length, crypto_hash_sha256_state& state) {
    unsigned char bytes[8];
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(length >> (8 * i));
    crypto_hash_sha256_update(&state, bytes, sizeof bytes);
}

// std::unique only drops neighbours that are equal, so the sort has to come first.
void sort_unique(std::vector<std::string>& ids) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

// A name's position here is its case number in read_revision_record, so reordering these entries
// means reordering that switch too.
constexpr std::array<RecordField, 4> revision_fields{
    RecordField{"schemaVersion"}, RecordField{"id"}, RecordField{"parents"}, RecordField{"store"}};
constexpr RecordShape revision_shape{"CloudRevision", revision_fields, revision_fields.size()};

// Fills a local record field by field; a field that fails to decode turns into the error for the
// whole record, so no half-filled revision is returned. The id, the parents and the hash are left
// to verify_synced_revision_text.
Decoded<CloudRevision> read_revision_record(const JsonNode& node) {
    CloudRevision out;
    auto done = read_record(node, revision_shape, [&](std::size_t index, const JsonNode& value)
                                                      -> Decoded<void> {
        switch (index) {
            case 0: {
                auto version = read_u32(value);
                if (!version) return tl::unexpected(version.error());
                out.schema_version = *version;
                return {};
            }
            case 1: {
                auto id = read_string(value);
                if (!id) return tl::unexpected(id.error());
                out.id = std::move(*id);
                return {};
            }
            case 2: {
                auto parents = read_list<std::string>(value, read_string);
                if (!parents) return tl::unexpected(parents.error());
                out.parents = std::move(*parents);
                return {};
            }
            default: {
                auto store = read_metadata_store(value);
                if (!store) return tl::unexpected(store.error());
                out.store = std::move(*store);
                return {};
            }
        }
    });
    if (!done) return tl::unexpected(done.error());
    return out;
}

std::string limit_text(std::uint64_t limit) { return std::to_string(limit); }

}  // namespace

// An id shorter than 12 characters comes back whole, because substr clamps the count and position
// 0 is valid even for an empty view.
std::string short_revision_id(std::string_view id) { return std::string(id.substr(0, 12)); }

// Upper-case digits are refused, so a digest has a single accepted spelling and ids can be
// compared as plain strings.
bool is_revision_id(std::string_view text) {
    if (text.size() != 64) return false;
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Validation comes first, so an invalid store gets no canonical text and therefore no id. Both the
// revision id and the document digest are computed from this text.
Result<std::string> serialize_store_for_revision(const MetadataStore& store) {
    if (auto valid = validate_metadata_store(store); !valid) return tl::unexpected(valid.error());
    auto text = metadata_compact_text(store);
    if (!text) {
        return fail("Could not serialize project metadata for revisioning: " + text.error().message);
    }
    return text;
}

namespace {

// Hashes the tag, then the length and bytes of each parent, then the length and bytes of the
// canonical text. The lengths mark where one part ends: without them the parts "ab", "c" and "a",
// "bc" would feed the hash the same bytes.
std::string revision_id_of(std::vector<std::string> parents, std::string_view canonical) {
    // Works on the function's own copy, so callers may pass parents in any order or with repeats
    // and still get the same id.
    sort_unique(parents);
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(revision_tag.data()),
                              revision_tag.size());
    for (const std::string& parent : parents) {
        append_length(parent.size(), state);
        crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(parent.data()),
                                  parent.size());
    }
    append_length(canonical.size(), state);
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(canonical.data()),
                              canonical.size());
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    return hex_lower_string(
        std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

}  // namespace

Result<std::string> compute_revision_id(std::vector<std::string> parents,
                                        const MetadataStore& store) {
    auto canonical = serialize_store_for_revision(store);
    if (!canonical) return tl::unexpected(canonical.error());
    return revision_id_of(std::move(parents), *canonical);
}

// Covers the document alone, without tag or parents, so two revisions with the same document but
// different parents have equal digests and different ids.
std::string canonical_form_digest(std::string_view canonical) { return sha256_hex(canonical); }

// The four keys must stay the same as the names in revision_fields, which the reader decodes by.
Result<std::string> revision_file_text(const CloudRevision& revision) {
    OrderedJson out = OrderedJson::object();
    out["schemaVersion"] = revision.schema_version;
    out["id"] = revision.id;
    out["parents"] = revision.parents;
    out["store"] = to_json(revision.store);
    auto text = to_document_text(out);
    if (!text) return fail("Could not serialize the synced metadata revision: " + text.error().message);
    text->push_back('\n');
    return text;
}

// Creates the folder when it is missing, so a first use gives an empty list and not an error.
// Names and contents are not checked here; an entry is taken on its extension alone, and the
// readers verify the rest.
Result<std::vector<RevisionFile>> list_synced_revisions(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        return fail("Could not access the synced revision directory: " +
                    platform::os_error_text(error.value()));
    }
    std::filesystem::directory_iterator entries(folder, error);
    if (error) {
        return fail("Could not list synced metadata revisions: " +
                    platform::os_error_text(error.value()));
    }
    std::vector<RevisionFile> files;
    std::uint64_t total = 0;
    // The loop advances by hand because increment(error) reports a failure through the code, where
    // ++ would throw.
    for (auto end = std::filesystem::directory_iterator(); entries != end;) {
        const std::filesystem::path path = entries->path();
        if (path.extension() == ".json") {
            struct stat info {};
            // lstat describes the entry itself, so for a symbolic link the size and identity are
            // those of the link and not of its target.
            if (::lstat(path.c_str(), &info) != 0) {
                return fail("Could not inspect synced metadata revision: " +
                            platform::os_error_text(errno));
            }
            const auto size = static_cast<std::uint64_t>(info.st_size);
            if (size > revision_file_limit) {
                return fail("Synced metadata revision " + path.string() + " exceeds " +
                            limit_text(revision_file_limit) + " bytes");
            }
            // The sum cannot wrap: a single size is at most 25165824 and the total is checked
            // after each addition. Ten files of that size give 251658240 and pass; an eleventh
            // brings 276824064, over the limit of 268435456.
            total += size;
            if (total > revision_history_limit) {
                return fail("Metadata history exceeds its " + limit_text(revision_history_limit) +
                            "-byte safety limit");
            }
            files.push_back(RevisionFile{path, size, platform::file_identity(info)});
        }
        entries.increment(error);
        if (error) {
            return fail("Could not inspect a synced metadata revision: " +
                        platform::os_error_text(error.value()));
        }
    }
    // Directory iteration has no defined order; sorting by path makes the result the same from run
    // to run.
    std::sort(files.begin(), files.end(),
              [](const RevisionFile& a, const RevisionFile& b) { return a.path < b.path; });
    // Exactly 2048 files still pass; 2049 fail.
    if (files.size() > revision_count_limit) {
        return fail("Synced metadata history contains more than " +
                    limit_text(revision_count_limit) + " revisions");
    }
    return files;
}

namespace {

// Steps 1 and 2 of a reading: the name must be an id before anything is opened.
Status check_revision_file_name(const std::filesystem::path& path) {
    const std::string stem = path.stem().string();
    // This message leaves the name out, as it may hold bytes that are not valid UTF-8.
    if (stem.empty() || !is_valid_utf8(stem)) {
        return fail("A synced metadata revision has an invalid filename");
    }
    // A copy named like an id with " (1)" added before the extension has a stem of 68 characters
    // and is refused here.
    if (!is_revision_id(stem)) {
        return fail("Synced metadata revision " + path.string() + " has an invalid filename");
    }
    return {};
}

}  // namespace

// Works on bytes already read and opens nothing, so a caller can tie the result to the file
// identity it got with them. The cheap checks on schema, id and parents run before the store is
// serialized and hashed.
Result<VerifiedRevision> verify_synced_revision_text(const std::filesystem::path& path,
                                                     std::string_view bytes) {
    if (auto named = check_revision_file_name(path); !named) return tl::unexpected(named.error());
    const std::string stem = path.stem().string();
    auto revision = decode_text<CloudRevision>(bytes, read_revision_record);
    if (!revision) {
        return fail("Could not parse synced metadata revision: " + revision.error().message);
    }
    if (revision->schema_version != 1) {
        return fail("Unsupported synced metadata revision schema " +
                    std::to_string(revision->schema_version));
    }
    // The stem has already passed the id check, so equality ties the id inside the file to the
    // name it was found under.
    if (revision->id != stem || !is_revision_id(revision->id)) {
        return fail("A synced metadata revision ID does not match its filename");
    }
    const std::string short_id = short_revision_id(revision->id);
    for (const std::string& parent : revision->parents) {
        if (!is_revision_id(parent) || parent == revision->id) {
            return fail("Synced metadata revision " + short_id + " has an invalid parent");
        }
    }
    // The hash cannot catch this, because revision_id_of sorts its own copy: parents stored as b,
    // a give the same id as a, b. The comparison holds files to the one stored order.
    std::vector<std::string> sorted = revision->parents;
    sort_unique(sorted);
    if (sorted != revision->parents) {
        return fail("Synced metadata revision " + short_id + " has unsorted or duplicate parents");
    }
    if (auto valid = validate_metadata_store(revision->store); !valid) {
        return tl::unexpected(valid.error());
    }
    // Only success matters here; the text is dropped. write_synced_revision makes the same test
    // before it writes.
    if (auto serialized = serialize_metadata_store(revision->store); !serialized) {
        return tl::unexpected(serialized.error());
    }
    auto canonical = serialize_store_for_revision(revision->store);
    if (!canonical) return tl::unexpected(canonical.error());
    // The hash is taken over the decoded store, serialized again, and not over the file's bytes,
    // so a difference in indentation alone does not change the outcome.
    if (revision_id_of(revision->parents, *canonical) != revision->id) {
        return fail("Synced metadata revision " + short_id + " failed its content hash");
    }
    return VerifiedRevision{std::move(*revision), canonical_form_digest(*canonical)};
}

namespace {

// Turns the step at which a read failed into the message for it. read_listed_revision deals with
// not_found before calling this, so that case comes from read_revision_file_bytes.
Error revision_read_failure(const std::filesystem::path& path,
                            const platform::OutsideReadFailure& failure) {
    using Step = platform::OutsideReadFailure::Step;
    switch (failure.step) {
        case Step::not_found:
        case Step::inspect:
            return Error("Could not inspect synced metadata revision: " + failure.cause);
        case Step::too_large:
            return Error("Synced metadata revision " + path.string() + " exceeds " +
                         limit_text(revision_file_limit) + " bytes");
        case Step::read:
            break;
    }
    return Error("Could not read synced metadata revision: " + failure.cause);
}

}  // namespace

Result<platform::OutsideFile> read_revision_file_bytes(const std::filesystem::path& path) {
    auto file = platform::read_outside_file_identified(path, revision_file_limit);
    if (!file) return tl::unexpected(revision_read_failure(path, file.error()));
    return std::move(*file);
}

Result<std::optional<IdentifiedRevision>> read_listed_revision(const std::filesystem::path& path) {
    if (auto named = check_revision_file_name(path); !named) return tl::unexpected(named.error());
    auto file = platform::read_outside_file_identified(path, revision_file_limit);
    if (!file) {
        // A file that is gone is an ordinary result here, while read_synced_revision reports the
        // same situation as an error. Other read failures remain errors in both.
        if (file.error().step == platform::OutsideReadFailure::Step::not_found) return std::nullopt;
        return tl::unexpected(revision_read_failure(path, file.error()));
    }
    auto verified = verify_synced_revision_text(path, file->bytes);
    if (!verified) return tl::unexpected(verified.error());
    return IdentifiedRevision{std::move(*verified), file->identity};
}

Result<CloudRevision> read_synced_revision(const std::filesystem::path& path) {
    // verify_synced_revision_text repeats this check, but running it here refuses a bad name
    // before the file is opened.
    if (auto named = check_revision_file_name(path); !named) return tl::unexpected(named.error());
    auto file = read_revision_file_bytes(path);
    if (!file) return tl::unexpected(file.error());
    auto verified = verify_synced_revision_text(path, file->bytes);
    if (!verified) return tl::unexpected(verified.error());
    return std::move(verified->revision);
}

// Returns the id of a revision that is on disk afterwards, whether it was written now or found
// there already. The size, count and history limits are tested before the write, so a refusal adds
// no revision file.
Result<std::string> write_synced_revision(const std::filesystem::path& folder,
                                          std::vector<std::string> parents,
                                          const MetadataStore& store) {
    if (auto serialized = serialize_metadata_store(store); !serialized) {
        return tl::unexpected(serialized.error());
    }
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        return fail("Could not create the synced revision directory: " +
                    platform::os_error_text(error.value()));
    }
    // compute_revision_id would sort its own copy, but this list also goes into the file, and
    // verify_synced_revision_text refuses unsorted or repeated parents.
    sort_unique(parents);
    for (const std::string& parent : parents) {
        if (!is_revision_id(parent)) return fail("The synced metadata revision has an invalid parent");
    }
    auto id = compute_revision_id(parents, store);
    if (!id) return tl::unexpected(id.error());
    const std::filesystem::path path = folder / (*id + ".json");
    struct stat info {};
    // Something already has this name. It is read with full verification, so a damaged file
    // produces an error and is not overwritten.
    if (::lstat(path.c_str(), &info) == 0) {
        auto existing = read_synced_revision(path);
        if (!existing) return tl::unexpected(existing.error());
        auto existing_form = serialize_store_for_revision(existing->store);
        auto new_form = serialize_store_for_revision(store);
        // The same parents and canonical text make the call a success without a write, so saving
        // identical content twice leaves one file.
        if (existing->id == *id && existing->parents == parents && existing_form && new_form &&
            *existing_form == *new_form) {
            return id;
        }
        return fail("Synced revision " + short_revision_id(*id) + " already exists with different content");
    }
    CloudRevision revision{1, *id, parents, store};
    auto text = revision_file_text(revision);
    if (!text) return tl::unexpected(text.error());
    // Uses the same limit as the readers; a larger file could be written but not read back.
    if (text->size() > revision_file_limit) {
        return fail("Project metadata exceeds the " + limit_text(revision_file_limit) +
                    "-byte synced revision limit");
    }
    auto listed = list_synced_revisions(folder);
    if (!listed) return tl::unexpected(listed.error());
    // The listing does not include the new file yet, hence >=. With 2047 files the write goes
    // ahead and makes 2048, which list_synced_revisions still accepts.
    if (listed->size() >= revision_count_limit) {
        return fail("Metadata history reached its " + limit_text(revision_count_limit) +
                    "-revision safety limit");
    }
    std::uint64_t total = 0;
    for (const RevisionFile& file : *listed) {
        if (total > UINT64_MAX - file.size) {
            return fail("Metadata history size overflowed its safety counter");
        }
        total += file.size;
    }
    // The first test keeps the addition in the second from wrapping round to a small number that
    // would pass.
    if (total > UINT64_MAX - text->size() || total + text->size() > revision_history_limit) {
        return fail("Metadata history would exceed its " + limit_text(revision_history_limit) +
                    "-byte safety limit");
    }
    if (auto written = write_file_atomically(path, *text, "synced metadata revision"); !written) {
        return tl::unexpected(written.error());
    }
    return id;
}

// The first file that cannot be read or verified fails the whole load, so callers do not get a
// partial history. That includes a file that disappears between the listing and its read.
Result<RevisionMap> load_synced_revisions(const std::filesystem::path& folder) {
    auto listed = list_synced_revisions(folder);
    if (!listed) return tl::unexpected(listed.error());
    RevisionMap revisions;
    for (const RevisionFile& file : *listed) {
        auto revision = read_synced_revision(file.path);
        if (!revision) return tl::unexpected(revision.error());
        // The id is copied out first because the same emplace call moves the record that holds it.
        std::string id = revision->id;
        if (!revisions.emplace(std::move(id), std::move(*revision)).second) {
            return fail("Synced metadata history contains a duplicate revision");
        }
    }
    return revisions;
}

}  // namespace vantorel
