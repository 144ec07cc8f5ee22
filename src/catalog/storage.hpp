// Storage of the project catalog: catalog.json with catalog.backup.json beside it.
//
// Calling sequence: load_or_recover_project_catalog once at start-up (before the state is shared,
// so no lock), then save_project_catalog after every change with the catalog write lock held.
// A save validates first and writes the backup, then the primary, each atomically; a failed
// backup write leaves catalog.json as it was.
//
// Failure contract: only "not found" means a file is missing. A catalog.json that cannot be
// examined or read fails the load and nothing is written. A damaged catalog.json is replaced by
// a usable backup (which gains a "catalog-recovery" activity entry) after its bytes are preserved
// as catalog.invalid-{ms}.json; with no usable backup the load fails with both errors. A missing
// catalog.json beside a usable backup is restored from it the same way; beside an unusable one
// the backup's bytes are preserved before a new empty catalog is written. Every read is bounded.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "base/result.hpp"
#include "catalog/catalog.hpp"

namespace vantorel {

// Far above what the count limits allow a valid catalog to take.
inline constexpr std::size_t project_catalog_read_limit = 64 * 1024 * 1024;

struct CheckedCatalog {
    ProjectCatalog catalog;
    bool raised = false;  // the text had an older schema version, now 4
};

// Decodes and validates one catalog text; `label` names the file in a parse error
// ("project catalog at {path}").
Result<CheckedCatalog> check_catalog_schema(std::string_view text, std::string_view label);

Result<ProjectCatalog> load_or_recover_project_catalog(const std::filesystem::path& path);

Status save_project_catalog(const std::filesystem::path& path, const ProjectCatalog& catalog);

}  // namespace vantorel
