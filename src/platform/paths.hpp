// Where the program keeps its data: $XDG_DATA_HOME/com.tessary.vantorel, falling back to
// ~/.local/share/com.tessary.vantorel. A relative XDG_DATA_HOME is ignored, as the base-directory
// rules require.
#pragma once

#include <filesystem>
#include <optional>

#include "base/result.hpp"

namespace vantorel::platform {

inline constexpr const char* bundle_identifier = "com.tessary.vantorel";

// The folder that holds roaming application data (the parent of the data folder), or an error
// when neither XDG_DATA_HOME nor HOME gives an absolute path.
Result<std::filesystem::path> application_data_root();
// application_data_root() joined with the bundle identifier; not created here.
Result<std::filesystem::path> data_directory();

// $XDG_RUNTIME_DIR when it is an absolute folder owned by us and closed to others; none otherwise.
std::optional<std::filesystem::path> private_runtime_dir();

}  // namespace vantorel::platform
