/*
 * Reads, filters and writes the small JSON file that lists the settled workspace roots. Reading
 * checks the text step by step (size, UTF-8, structure, schema version, number of roots) and turns
 * every failure but a missing file into an error. configured_moved_key_roots merges stored and new
 * marks against the current settings, and its result is the list meant for writing.
 */
#include "workspace/moved_keys.hpp"

#include <algorithm>
#include <array>

#include "base/text.hpp"
#include "ipc/json_record.hpp"
#include "platform/atomic_file.hpp"
#include "platform/fs.hpp"

namespace vantorel {

namespace {

// The position in this array is the index handed to the callback in read_moved_keys_document: 0 is
// the version, everything else the roots. Reordering the names means changing that callback too.
constexpr std::array<RecordField, 2> moved_keys_fields{{{"schemaVersion"}, {"roots"}}};

struct MovedKeysDocument {
    std::uint32_t schema_version = moved_keys_schema_version;
    std::vector<std::string> roots;
};

Decoded<MovedKeysDocument> read_moved_keys_document(const JsonNode& node) {
    MovedKeysDocument document;
    auto done = read_record(node, RecordShape{"MovedKeyRoots", moved_keys_fields, 2},
                            [&](std::size_t index, const JsonNode& value) -> Decoded<void> {
                                if (index == 0) return store_decoded(read_u32(value), document.schema_version);
                                return store_decoded(read_list<std::string>(value, read_string),
                                                     document.roots);
                            });
    if (!done) return tl::unexpected(done.error());
    return document;
}

bool names(const std::vector<std::string>& ids, const std::string& id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

Result<std::vector<std::string>> read_moved_key_roots_file(const std::filesystem::path& path) {
    auto text = platform::read_file_bounded(path, moved_keys_read_limit);
    if (!text) {
        // A missing file is the normal state before any root has been settled, so it reads as an
        // empty list.
        if (text.error().not_found) return std::vector<std::string>{};
        return fail("Could not read the settled workspace roots: " + text.error().cause);
    }
    if (!is_valid_utf8(*text)) {
        return fail("Could not read the settled workspace roots: stream did not contain valid UTF-8");
    }
    auto document = decode_text<MovedKeysDocument>(*text, read_moved_keys_document);
    if (!document) {
        return fail("Could not parse the settled workspace roots: " + document.error().message);
    }
    // Decoding accepts any 32-bit version number; this check is what refuses a file with another
    // schema, instead of taking its roots at face value.
    if (document->schema_version != moved_keys_schema_version) {
        return fail("Unsupported settled workspace roots schema version " +
                    std::to_string(document->schema_version) + "; expected " +
                    std::to_string(moved_keys_schema_version));
    }
    if (document->roots.size() > max_moved_key_roots) {
        return fail("The settled workspace roots list more than " +
                    std::to_string(max_moved_key_roots) + " roots");
    }
    return std::move(document->roots);
}

// Walking the settings rather than the marks gives the order, drops ids that are no longer
// configured and keeps an id named in both lists from appearing twice. With roots a, b, c, marked
// c, x and added a, the result is a, c.
std::vector<std::string> configured_moved_key_roots(const WorkspaceSettings& settings,
                                                    const std::vector<std::string>& marked,
                                                    const std::vector<std::string>& added) {
    std::vector<std::string> kept;
    for (const WorkspaceRoot& root : settings.roots) {
        if (names(marked, root.id) || names(added, root.id)) kept.push_back(root.id);
    }
    return kept;
}

// Replaces the whole list with `root_ids` as given; nothing is merged with the stored marks here,
// so the caller has to pass the old ones along with the new.
Status write_moved_key_roots_file(const std::filesystem::path& path,
                                  const std::vector<std::string>& root_ids) {
    OrderedJson document = OrderedJson::object();
    document["schemaVersion"] = moved_keys_schema_version;
    document["roots"] = root_ids;
    auto text = to_document_text(document);
    if (!text) return fail("Could not serialize the settled workspace roots: " + text.error().message);
    return write_file_atomically(path, *text, "settled workspace roots");
}

}  // namespace vantorel
