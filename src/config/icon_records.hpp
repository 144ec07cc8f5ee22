// The JSON records of managed app icons: the bundle's `manifest.json`, the installation's
// recovery journal, and one file with its digest. Reading is strict: every key is required, a
// key not in the record or a repeated key rejects the whole document, and the first fault in
// text order is the one reported ("unknown field `version`, expected one of `schemaVersion`,
// `agent`, `basePrompt`, `files`"). Writers keep the keys in record order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "ipc/json_record.hpp"
#include "ipc/json_value.hpp"

namespace vantorel {

struct ManagedIconHash {
    std::string name;
    std::string sha256;
    bool operator==(const ManagedIconHash&) const = default;
};

struct ManagedIconManifest {
    std::uint32_t schema_version = 0;
    std::string agent;
    std::string base_prompt;
    std::vector<ManagedIconHash> files;
};

struct ManagedIconInstallJournal {
    std::uint32_t schema_version = 0;
    std::string transaction_id;
    std::string stage_name;
    std::vector<ManagedIconHash> files;
};

Decoded<ManagedIconHash> read_managed_icon_hash(const JsonNode& node);
Decoded<ManagedIconManifest> read_managed_icon_manifest(const JsonNode& node);
Decoded<ManagedIconInstallJournal> read_managed_icon_install_journal(const JsonNode& node);

// A whole JSON document; the error ends with " at line L column C" where the fault lies.
Result<ManagedIconManifest> parse_managed_icon_manifest(std::string_view text);
Result<ManagedIconInstallJournal> parse_managed_icon_install_journal(std::string_view text);

// {"name": ..., "sha256": ...} in that order.
OrderedJson managed_icon_hash_json(const ManagedIconHash& hash);

}  // namespace vantorel
