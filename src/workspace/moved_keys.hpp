// The roots of this machine whose folders' portfolio keys the page has settled: keys that pages
// before exact folder keys stored with the folder in lower case were moved to each folder's own
// key, or there was nothing to move. Which folder a lower-case key belongs to can be read only
// while the key is known to be old, so a root is settled once and for good.
//
// The marks live in workspace-moved-keys.json in the data folder, beside the settings that mint
// the root ids, and never in the metadata store: settling a root is something a start does by
// itself, and a start must not write what other machines share. Only configured roots are kept;
// a root that is removed takes its mark with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "workspace/settings.hpp"

namespace vantorel {

inline constexpr std::uint32_t moved_keys_schema_version = 1;
inline constexpr std::size_t moved_keys_read_limit = 64 * 1024;
inline constexpr std::size_t max_moved_key_roots = max_workspace_roots;

// The marked root ids as stored; a missing file marks none. Any other failure to read the file is
// an error, so an unreadable file never reads as "nothing settled".
Result<std::vector<std::string>> read_moved_key_roots_file(const std::filesystem::path& path);

// The ids of `settings`' roots, in settings order, that `marked` or `added` names.
std::vector<std::string> configured_moved_key_roots(const WorkspaceSettings& settings,
                                                    const std::vector<std::string>& marked,
                                                    const std::vector<std::string>& added = {});

Status write_moved_key_roots_file(const std::filesystem::path& path,
                                  const std::vector<std::string>& root_ids);

}  // namespace vantorel
