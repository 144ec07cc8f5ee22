// The README of a local project folder rendered to an HTML fragment for the project's page (the
// blocking work of `read_local_readme_html`; the page sanitises the fragment before showing it).
//
// Calling sequence: resolve the request's workspace root (resolve_workspace_root_path), then call
// `render_local_readme` with the resolved path and the folder name; it resolves the folder itself
// and passes that error on unchanged. The README chosen by `find_readme_file` is rendered as
// CommonMark with the table, footnote, strikethrough and task-list extensions and nothing else,
// whatever its file extension. At most 2 MiB is read: the size is checked before the file is read.
// A plain blocking function without shared state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vantorel {

inline constexpr std::uint64_t kLocalReadmeLimitBytes = 2 * 1024 * 1024;

// The HTML fragment; none when the folder holds no README. Errors: those of
// resolve_local_project_folder, "Could not inspect {}: {}", "The local README exceeds the 2 MiB
// display limit", "Could not read {}: {}".
Result<std::optional<std::string>> render_local_readme(const std::filesystem::path& root_path,
                                                       std::string_view folder);

// The rendering step alone: CommonMark with tables, footnotes, strikethrough and task lists, no
// smart punctuation. Raw HTML passes through as written (the page sanitises the fragment); Markdown
// link and image targets with the javascript:, vbscript:, file: or data: scheme (data images of
// the four common types excepted) become empty. Never fails; the input is taken as it is.
std::string render_readme_markdown(std::string_view markdown);

}  // namespace vantorel
