// The workspace scans: the workspace roots of the settings become the local project records the
// page shows.
//
// - scan_workspace_roots (the full scan of `scan_builds`) lists every root, takes each directory
//   directly below it that is not a link (a name beginning with "." only when it holds `.git`),
//   inspects all of them on a pool of min(8, folders, available processors) threads (each with
//   one more for the Git runs of the project it walks, so at most twice that many) and orders
//   them by root, then by lower-cased folder name. It brackets the work with the workspace
//   revision and starts again (at most three attempts) when the two differ, so what it returns
//   belongs to the revision it reports.
// - scan_changed_local_projects (the incremental scan of `scan_local_delta`) re-inspects only the
//   named folders, on the calling thread, and says which records to add or replace and which to
//   drop.
//
// Both hold no state between calls, write nothing to disk and return catalogChanged false with
// discoveredAt and discoverySource null: the command layer fills those from the catalog. A single
// project's problems never fail a scan; a failed scan returns only its message.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "ipc/json_record.hpp"
#include "ipc/requests.hpp"
#include "workspace/inspection.hpp"
#include "workspace/settings.hpp"

namespace vantorel {

struct ScanDeltaRequest {
    std::vector<LocalProjectRequest> changes;
};

// {"changes": [...]} (other keys ignored) or [[...]].
Decoded<ScanDeltaRequest> read_scan_delta_request(const JsonNode& node);

struct WorkspaceScanResult {
    std::vector<WorkspaceRoot> roots;
    std::string revision;
    std::vector<LocalProjectEntry> entries;
    std::vector<WorkspaceRootError> root_errors;
    bool catalog_changed = false;
};

struct WorkspaceScanDelta {
    std::vector<LocalProjectEntry> upserts;
    std::vector<LocalProjectRequest> removed;  // exactly as named in the request
    bool catalog_changed = false;
};

// {"roots", "revision", "entries", "rootErrors", "catalogChanged"}.
OrderedJson to_json(const WorkspaceScanResult& result);
// {"upserts", "removed", "catalogChanged"}.
OrderedJson to_json(const WorkspaceScanDelta& delta);

Result<WorkspaceScanResult> scan_workspace_roots(const std::vector<WorkspaceRoot>& roots);

Result<WorkspaceScanDelta> scan_changed_local_projects(const std::vector<WorkspaceRoot>& roots,
                                                       const std::vector<LocalProjectRequest>& changes);

// The folder's creation time (statx birth time) in ms since 1970, saturating; none before 1970 or
// where the file system keeps none.
std::optional<std::uint64_t> creation_time_ms(const struct ::statx& metadata);

// The number of inspection threads for `folders` folders: min(8, max(1, min(folders, processors))).
std::size_t inspection_worker_count(std::size_t folders);

}  // namespace vantorel
