#include "catalog/discoveries.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/text.hpp"
#include "catalog/links.hpp"

namespace vantorel {
namespace {

// The key of a scan entry.
std::string entry_key(const std::string& root_id, const std::string& folder) {
    return local_project_key(LocalProjectRequest{root_id, folder});
}

template <class T, class Pred>
bool remove_where(std::vector<T>& list, Pred pred) {
    return std::erase_if(list, pred) != 0;
}

// The record and the entry describe different folders: a directory identity or a creation time
// that both carry and that differ.
bool different_folder(const ProjectDiscovery& discovery, const DiscoveryEntry& entry) {
    bool identities_differ = discovery.folder_identity && entry.directory_identity &&
                             *discovery.folder_identity != *entry.directory_identity;
    bool times_differ = discovery.folder_created_at && entry.folder_created_at &&
                        *discovery.folder_created_at != *entry.folder_created_at;
    return identities_differ || times_differ;
}

// The keys that two entries or more of one scan carry: folders listed under one name (a name
// that is not UTF-8 shows with U+FFFD, like a folder really named so).
std::unordered_set<std::string_view> shared_keys(const std::vector<std::string>& keys) {
    std::unordered_set<std::string_view> seen;
    std::unordered_set<std::string_view> shared;
    for (const std::string& key : keys) {
        if (!seen.insert(key).second) shared.insert(key);
    }
    return shared;
}

bool follow_renames(ProjectCatalog& working, std::span<DiscoveryEntry> entries,
                    const std::unordered_set<std::string_view>& shared) {
    bool changed = false;
    if (working.discoveries.empty()) return changed;
    for (const DiscoveryEntry& entry : entries) {
        if (!entry.directory_identity) continue;
        auto found = std::find_if(
            working.discoveries.begin(), working.discoveries.end(), [&](const ProjectDiscovery& d) {
                return d.local.root_id == entry.root_id && d.folder_identity &&
                       *d.folder_identity == *entry.directory_identity;
            });
        if (found == working.discoveries.end() || found->local.folder == entry.folder) continue;
        std::string key = entry_key(entry.root_id, entry.folder);
        // A record moved onto a name two folders show under would stand for both.
        if (shared.contains(key)) continue;
        bool taken = std::any_of(working.discoveries.begin(), working.discoveries.end(),
                                 [&](const ProjectDiscovery& d) {
                                     return &d != &*found && local_project_key(d.local) == key;
                                 });
        if (taken) continue;
        LocalProjectRequest renamed{entry.root_id, entry.folder};
        for (ProjectConfigOverride& item : working.project_config_overrides) {
            if (item.local == found->local) item.local = renamed;
        }
        found->local = std::move(renamed);
        changed = true;
    }
    return changed;
}

// A discovery with its lower-case folder, worked out once rather than at every comparison.
struct Sortable {
    std::string folded;
    ProjectDiscovery record;
};

bool ordered(const LocalProjectRequest& a, std::string_view folded_a, const LocalProjectRequest& b,
             std::string_view folded_b) {
    if (int root = a.root_id.compare(b.root_id); root != 0) return root < 0;
    if (int folded = folded_a.compare(folded_b); folded != 0) return folded < 0;
    return a.folder < b.folder;
}

void sort_discoveries(std::vector<ProjectDiscovery>& discoveries) {
    std::vector<Sortable> items;
    items.reserve(discoveries.size());
    for (ProjectDiscovery& discovery : discoveries) {
        std::string folded = lower_case_full(discovery.local.folder);
        items.push_back({std::move(folded), std::move(discovery)});
    }
    std::stable_sort(items.begin(), items.end(), [](const Sortable& a, const Sortable& b) {
        return ordered(a.record.local, a.folded, b.record.local, b.folded);
    });
    for (std::size_t i = 0; i < items.size(); ++i) discoveries[i] = std::move(items[i].record);
}

}  // namespace

bool discovery_order(const ProjectDiscovery& a, const ProjectDiscovery& b) {
    return ordered(a.local, lower_case_full(a.local.folder), b.local,
                   lower_case_full(b.local.folder));
}

Result<bool> track_project_discoveries(ProjectCatalog& working, const ScanFindings& findings) {
    return track_project_discoveries(working, findings, current_time_millis());
}

Result<bool> track_project_discoveries(ProjectCatalog& working, const ScanFindings& findings,
                                       std::uint64_t now) {
    bool changed = false;
    std::span<DiscoveryEntry> entries = findings.entries;

    // Records of roots that are no longer configured go, whatever the scan saw.
    std::unordered_set<std::string_view> roots(findings.configured_root_ids.begin(),
                                               findings.configured_root_ids.end());
    changed |= remove_where(working.discoveries, [&](const ProjectDiscovery& d) {
        return !roots.contains(d.local.root_id);
    });
    changed |= remove_where(working.project_config_overrides, [&](const ProjectConfigOverride& o) {
        return !roots.contains(o.local.root_id);
    });

    std::vector<std::string> keys;
    keys.reserve(entries.size());
    for (const DiscoveryEntry& entry : entries)
        keys.push_back(entry_key(entry.root_id, entry.folder));
    std::unordered_set<std::string_view> scan_keys(keys.begin(), keys.end());
    const std::unordered_set<std::string_view> shared = shared_keys(keys);

    changed |= follow_renames(working, entries, shared);

    // A folder reported both removed and present (re-created within one incremental scan) stays.
    std::unordered_set<std::string> removed_keys;
    for (const LocalProjectRequest& local : findings.removed) {
        std::string key = local_project_key(local);
        if (!scan_keys.contains(key)) removed_keys.insert(std::move(key));
    }
    if (!removed_keys.empty()) {
        changed |= remove_where(working.discoveries, [&](const ProjectDiscovery& d) {
            return removed_keys.contains(local_project_key(d.local));
        });
        changed |=
            remove_where(working.project_config_overrides, [&](const ProjectConfigOverride& o) {
                return removed_keys.contains(local_project_key(o.local));
            });
    }

    // A folder missing from a healthy root loses its override, but its discovery is kept so that
    // it keeps its time should it come back.
    if (findings.healthy_root_ids) {
        std::unordered_set<std::string_view> healthy(findings.healthy_root_ids->begin(),
                                                     findings.healthy_root_ids->end());
        changed |=
            remove_where(working.project_config_overrides, [&](const ProjectConfigOverride& o) {
                return healthy.contains(o.local.root_id) &&
                       !scan_keys.contains(local_project_key(o.local));
            });
    }

    std::unordered_map<std::string, std::size_t> index;
    index.reserve(working.discoveries.size() + entries.size());
    for (std::size_t i = 0; i < working.discoveries.size(); ++i) {
        index.emplace(local_project_key(working.discoveries[i].local), i);
    }

    const bool tracking_started = working.discovery_tracking_started_at.has_value();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        DiscoveryEntry& entry = entries[i];
        auto found = index.find(keys[i]);
        // While two folders show under one name, the scan cannot tell which of them a record is
        // for by the name, and each would reset the other's: the record and the overrides of that
        // name stay as they are until one folder is renamed. The folder the record describes
        // still shows its time.
        if (shared.contains(keys[i])) {
            if (found != index.end() && !different_folder(working.discoveries[found->second], entry)) {
                entry.discovered_at = working.discoveries[found->second].discovered_at;
                entry.discovery_source = working.discoveries[found->second].source;
            }
            continue;
        }
        if (found != index.end()) {
            ProjectDiscovery& discovery = working.discoveries[found->second];
            if (!different_folder(discovery, entry)) {
                if (!discovery.folder_created_at && entry.folder_created_at) {
                    discovery.folder_created_at = entry.folder_created_at;
                    changed = true;
                }
                if (!discovery.folder_identity && entry.directory_identity) {
                    discovery.folder_identity = entry.directory_identity;
                    changed = true;
                }
            } else {
                discovery.discovered_at = now;
                discovery.source = "first-seen";
                discovery.folder_created_at = entry.folder_created_at;
                discovery.folder_identity = entry.directory_identity;
                std::erase_if(working.project_config_overrides,
                              [&](const ProjectConfigOverride& o) {
                                  return same_local_project(o.local, discovery.local);
                              });
                changed = true;
            }
            entry.discovered_at = discovery.discovered_at;
            entry.discovery_source = discovery.source;
            continue;
        }

        if (working.discoveries.size() >= max_catalog_discoveries) {
            return fail("The project catalog contains too many discovery records");
        }
        ProjectDiscovery created;
        created.local = {entry.root_id, entry.folder};
        if (!tracking_started && entry.folder_created_at) {
            created.source = "folder-created";
            created.discovered_at = std::min(*entry.folder_created_at, now);
        } else {
            created.source = "first-seen";
            created.discovered_at = now;
        }
        created.folder_created_at = entry.folder_created_at;
        created.folder_identity = entry.directory_identity;
        entry.discovered_at = created.discovered_at;
        entry.discovery_source = created.source;
        index.emplace(keys[i], working.discoveries.size());
        working.discoveries.push_back(std::move(created));
        changed = true;
    }

    if (findings.healthy_root_ids && !findings.healthy_root_ids->empty() &&
        !working.discovery_tracking_started_at) {
        working.discovery_tracking_started_at = now;
        changed = true;
    }

    if (!changed) return false;
    sort_discoveries(working.discoveries);
    return true;
}

}  // namespace vantorel
