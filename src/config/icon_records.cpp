/*
 * Decodes the icon manifest, the install journal and their file hashes from JSON nodes, and writes
 * a hash back as JSON. Each reader hands a shape and a callback to read_strict_record; the
 * callback receives the index of a field and stores the decoded value in the matching member. The
 * parse functions start from text and pass the same readers to decode_text.
 */
#include "config/icon_records.hpp"

#include <array>

namespace vantorel {

namespace {

// The positions here are what the callbacks below switch on: index 0 is `name`, index 1 `sha256`.
// Reordering an array without its callback would store values in the wrong members.
constexpr std::array<RecordField, 2> hash_fields{{{"name"}, {"sha256"}}};
constexpr std::array<RecordField, 4> manifest_fields{{{"schemaVersion"}, {"agent"}, {"basePrompt"}, {"files"}}};
constexpr std::array<RecordField, 4> journal_fields{
    {{"schemaVersion"}, {"transactionId"}, {"stageName"}, {"files"}}};

constexpr RecordShape hash_shape{"ManagedIconHash", hash_fields, hash_fields.size()};
constexpr RecordShape manifest_shape{"ManagedIconManifest", manifest_fields, manifest_fields.size()};
constexpr RecordShape journal_shape{"ManagedIconInstallJournal", journal_fields, journal_fields.size()};

// Shared by the manifest and the journal, whose `files` lists have the same element type.
Decoded<std::vector<ManagedIconHash>> read_hash_list(const JsonNode& node) {
    return read_list<ManagedIconHash>(node, read_managed_icon_hash);
}

}  // namespace

Decoded<ManagedIconHash> read_managed_icon_hash(const JsonNode& node) {
    ManagedIconHash out;
    auto done = read_strict_record(node, hash_shape, [&](std::size_t index, const JsonNode& value) -> Decoded<void> {
        if (index == 0) return store_decoded(read_string(value), out.name);
        // Accepts whatever string is there; neither its length nor its hexadecimal digits are
        // checked at this level.
        return store_decoded(read_string(value), out.sha256);
    });
    // The error is wrapped again because the result type changes from void to the record; the
    // partly filled `out` is dropped.
    if (!done) return tl::unexpected(done.error());
    return out;
}

Decoded<ManagedIconManifest> read_managed_icon_manifest(const JsonNode& node) {
    ManagedIconManifest out;
    auto done =
        read_strict_record(node, manifest_shape, [&](std::size_t index, const JsonNode& value) -> Decoded<void> {
            switch (index) {
            // The number is only decoded; no particular version is required here.
            case 0: return store_decoded(read_u32(value), out.schema_version);
            case 1: return store_decoded(read_string(value), out.agent);
            case 2: return store_decoded(read_string(value), out.base_prompt);
            default: return store_decoded(read_hash_list(value), out.files);
            }
        });
    if (!done) return tl::unexpected(done.error());
    return out;
}

Decoded<ManagedIconInstallJournal> read_managed_icon_install_journal(const JsonNode& node) {
    ManagedIconInstallJournal out;
    auto done =
        read_strict_record(node, journal_shape, [&](std::size_t index, const JsonNode& value) -> Decoded<void> {
            switch (index) {
            case 0: return store_decoded(read_u32(value), out.schema_version);
            case 1: return store_decoded(read_string(value), out.transaction_id);
            case 2: return store_decoded(read_string(value), out.stage_name);
            // Index 3, the one field left; a field added to the array needs its own case before
            // this one, or it would be read as a hash list.
            default: return store_decoded(read_hash_list(value), out.files);
            }
        });
    if (!done) return tl::unexpected(done.error());
    return out;
}

Result<ManagedIconManifest> parse_managed_icon_manifest(std::string_view text) {
    return decode_text<ManagedIconManifest>(text, read_managed_icon_manifest);
}

Result<ManagedIconInstallJournal> parse_managed_icon_install_journal(std::string_view text) {
    return decode_text<ManagedIconInstallJournal>(text, read_managed_icon_install_journal);
}

OrderedJson managed_icon_hash_json(const ManagedIconHash& hash) {
    OrderedJson out = OrderedJson::object();
    // The order of these assignments is the key order of the output.
    out["name"] = hash.name;
    out["sha256"] = hash.sha256;
    return out;
}

}  // namespace vantorel
