// The rules a portfolio metadata document must satisfy before it is accepted or written. The
// validation only inspects: the first broken rule ends it, and its sentence (no final full stop)
// becomes the error of the operation that asked.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/result.hpp"
#include "metadata/document.hpp"

namespace vantorel {

Status validate_metadata_store(const MetadataStore& store);

// `kind` is the lower-case word the messages use: "category", "tag", "role" or "pillar".
Result<std::unordered_set<std::string>> validate_metadata_definitions(
    std::string_view kind, const std::vector<MetadataDefinition>& definitions, std::size_t limit);

Status validate_project_id_list(std::string_view key, std::string_view kind,
                                const std::vector<std::string>& ids,
                                const std::unordered_set<std::string>& known);

}  // namespace vantorel
