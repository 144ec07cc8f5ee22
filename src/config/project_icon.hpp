// A project's icon: the rule an icon path must pass and the reduction of an icon file (PNG, JPEG
// or WebP inside the project folder) to the small PNG preview the page shows as a data URL.
// Icon files are read only through open_bounded_project_file, so links and paths leaving the
// project are never followed; dimensions are checked from the header before anything decodes.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "config/project_files.hpp"

namespace vantorel {

inline constexpr std::size_t project_icon_path_limit = 500;
inline constexpr std::size_t project_icon_file_limit = 262144;
inline constexpr unsigned project_icon_dimension_limit = 1024;
inline constexpr unsigned project_icon_preview_box = 64;
inline constexpr std::size_t project_icon_preview_limit = 32768;

// The path trimmed of white space at both ends, or the refusal.
Result<std::string> validate_icon_path(std::string_view text);

// "data:image/png;base64,..." of the icon scaled to fit 64x64, std::nullopt when the file is
// missing, or the refusal.
Result<std::optional<std::string>> normalize_project_icon(const std::filesystem::path& root,
                                                          std::string_view icon_path);
// The same for a root already open (many candidates probed under one root).
Result<std::optional<std::string>> normalize_project_icon(const ProjectRoot& root, std::string_view icon_path);

}  // namespace vantorel
