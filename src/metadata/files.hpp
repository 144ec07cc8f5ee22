// Reading and writing metadata.json: bounded reads, the schema-1 upgrade, one canonical indented
// text, the previous content kept in metadata.backup.json beside it, and a missing document
// created from the built-in starting store.
//
// metadata.json may sit in a synced folder that another program fills, so it is read as outside
// input: opened without following a final link and without blocking, examined through the open
// handle, refused unless it is a regular file, and read no further than the limit plus one byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "metadata/document.hpp"
#include "platform/fs.hpp"

namespace vantorel {

inline constexpr std::size_t metadata_file_limit = 16777216;

struct ParsedMetadata {
    MetadataStore store;
    bool upgraded = false;  // the text declared schema 1
};

// The label names the source in messages ("project metadata at /path").
Result<ParsedMetadata> parse_metadata_store(std::string_view label, std::string_view bytes);

// None when the file (or a folder on its path) does not exist.
Result<std::optional<ParsedMetadata>> read_metadata_file(const std::filesystem::path& path);

// The validated, indented text with one final line feed.
Result<std::string> serialize_metadata_store(const MetadataStore& store);

Status write_metadata_with_backup(const std::filesystem::path& path, const MetadataStore& store);

// The document at `path`; a missing one becomes the built-in starting store, written there, and a
// schema-1 one is written back as schema 2.
Result<MetadataStore> load_metadata_or_seed(const std::filesystem::path& path);

}  // namespace vantorel
