// Folder discovery tracking: when each local project folder appeared in the workspace.
//
// After every scan the application state runs track_project_discoveries on a working copy of the
// catalog (holding the scan generation and the catalog write lock) and saves the copy only when
// the pass reports a change. The pass keeps one ProjectDiscovery per local project folder, follows
// renamed folders by their directory identity, resets the record of a folder replaced under the
// same name, drops the records of removed folders and of removed roots, keeps the configuration
// overrides attached to their folders, and writes the discovery time and source back into the
// scan's entries.
//
// A record belongs to one exact folder (root id and folder byte for byte): "App" and "app" are two
// folders on Linux, each with its own record and its own override, and whatever happens to one
// leaves the other's alone. Only the stored order of the records still sorts by the lower-case
// folder first.
//
// Failure contract: the only failure is "The project catalog contains too many discovery
// records"; the working copy is then to be discarded. Nothing here takes a lock or touches a file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "catalog/catalog.hpp"
#include "ipc/requests.hpp"

namespace vantorel {

// The part of one scanned project entry that discovery tracking reads (the first four fields)
// and fills (the last two).
struct DiscoveryEntry {
    std::string root_id;                             // "rootId"
    std::string folder;                              // "folder"
    std::optional<std::string> directory_identity;   // "directoryIdentity": 64 hexadecimal digits
    std::optional<std::uint64_t> folder_created_at;  // never sent to the page
    std::optional<std::uint64_t> discovered_at;      // "discoveredAt"
    std::optional<std::string> discovery_source;     // "discoverySource"

    bool operator==(const DiscoveryEntry&) const = default;
};

// What one scan found, borrowed from the scan for the duration of one pass. The entries are the
// scan's own and are written in place, so the values reach the page with them.
//
// A full scan gives every scanned entry, no removed references, every configured root id and the
// ids of the roots scanned without error; an incremental scan gives its added or changed entries,
// its removed references, every configured root id and no healthy set.
struct ScanFindings {
    std::span<DiscoveryEntry> entries;
    std::span<const LocalProjectRequest> removed;
    std::span<const std::string> configured_root_ids;
    std::optional<std::span<const std::string>> healthy_root_ids;
};

// Byte order of `local.rootId`, then of the Unicode lower-case `local.folder`, then of
// `local.folder` itself: the order of the catalog's discoveries after every change.
bool discovery_order(const ProjectDiscovery& a, const ProjectDiscovery& b);

// Updates `working` from the findings and reports whether it changed anything. `now` is the time
// of the scan, in milliseconds since the Unix epoch; the first form takes the current time.
Result<bool> track_project_discoveries(ProjectCatalog& working, const ScanFindings& findings);
Result<bool> track_project_discoveries(ProjectCatalog& working, const ScanFindings& findings,
                                       std::uint64_t now);

}  // namespace vantorel
