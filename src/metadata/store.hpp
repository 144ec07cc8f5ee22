// Loading, saving and reporting the portfolio metadata. Every save appends a revision whose parent
// is the head seen by the last load; a save is refused when the history moved on since (another
// device saved), when it is in conflict, or while the cloud document cannot be reached, so an
// edit made elsewhere is never overwritten without the user reloading first.
#pragma once

#include <optional>
#include <string>

#include "base/result.hpp"
#include "ipc/json_record.hpp"
#include "metadata/document.hpp"
#include "metadata/storage_location.hpp"

namespace vantorel {

struct MetadataStorageStatus {
    std::string provider;
    std::string label;
    std::string path;
    std::string local_mirror_path;
    bool sync_enabled = false;
    bool available = false;
    bool read_only = true;
    std::optional<std::string> warning;
};

OrderedJson to_json(const MetadataStorageStatus& status);

Result<MetadataStore> load_project_metadata_store(MetadataStorageCell& cell);
Status save_project_metadata_store(MetadataStorageCell& cell, const MetadataStore& store);
MetadataStorageStatus metadata_storage_status(MetadataStorageCell& cell);

}  // namespace vantorel
