// The portfolio metadata document: the user's categories, tags, roles and pillars and one record
// per project. It always travels whole: metadata.json, the store of every revision, the results
// of the metadata commands and the argument of the save are this one value.
//
// Reading follows the record conventions (object or array form, unknown keys skipped, repeated
// keys refused, null only where a field may be none). Writing emits every field in declaration
// order, a none as null, projects in ascending byte order of their keys; the compact form is the
// one the revision identity hashes, the indented form the one stored in files.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "ipc/json_record.hpp"

namespace vantorel {

inline constexpr std::uint32_t metadata_schema_version = 2;

struct MetadataDefinition {
    std::string id;
    std::string label;
    std::string color;
    std::string description;
    std::uint32_t order = 0;

    bool operator==(const MetadataDefinition&) const = default;
};

struct ProjectResource {
    std::string id;
    std::string label;
    std::string url;
    std::string kind;
    std::string provider;
    std::optional<std::string> environment;
    std::string notes;
    bool pinned = false;
    std::string source;
    std::optional<std::string> source_key;
    std::optional<std::string> evidence;
    std::uint64_t created_at = 0;
    std::uint64_t updated_at = 0;

    bool operator==(const ProjectResource&) const = default;
};

struct ProjectMetadata {
    std::optional<std::string> category_id;
    std::vector<std::string> tag_ids;
    std::optional<std::string> role_id;
    std::optional<std::uint8_t> priority;
    std::vector<std::string> pillar_ids;
    std::string notes;
    std::vector<ProjectResource> resources;

    bool operator==(const ProjectMetadata&) const = default;
};

struct MetadataStore {
    std::uint32_t schema_version = metadata_schema_version;
    std::vector<MetadataDefinition> categories;
    std::vector<MetadataDefinition> tags;
    std::vector<MetadataDefinition> roles;
    std::vector<MetadataDefinition> pillars;
    std::map<std::string, ProjectMetadata> projects;  // std::string orders by unsigned bytes

    bool operator==(const MetadataStore&) const = default;
};

// Record readers over a parsed value (a stored document's text or the page's argument).
Decoded<MetadataStore> read_metadata_store(const JsonNode& node);

// One document from JSON text; only white space may follow it. The error is the reader's, with
// " at line L column C".
Result<MetadataStore> decode_metadata_store_json(std::string_view bytes);

OrderedJson to_json(const MetadataStore& store);

// The compact form (command results, revision identity) and the stored form (two spaces per
// level, no final line feed). Fail only on text that is not UTF-8.
Result<std::string> metadata_compact_text(const MetadataStore& store);
Result<std::string> metadata_indented_text(const MetadataStore& store);

// The JSON text of the store a place starts with before the user changed anything.
std::string_view builtin_metadata_store_text();

}  // namespace vantorel
