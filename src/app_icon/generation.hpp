// The blocking body of one app icon generation: proves the project is the one the user reviewed
// and has no icon yet, builds the bounded prompt from the request and the README's beginning,
// runs the coding agent in a private folder of the app icon jobs folder, removes that folder,
// and turns the agent's output into the validated, rendered icon bundle (held in memory). Nothing
// in the project folder is written here.
//
// The jobs folder ("app-icon-jobs" in the data folder) is a real directory; each run makes its own
// "managed-icon-XXXXXX" folder in it (mkdtemp, 0700), which is the agent's working folder and, for
// Copilot, its home. Every removal of such a folder, after a run or at start-up, works from open
// descriptors and never follows a link the agent left, so nothing outside it is ever deleted.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app_icon/agent_run.hpp"
#include "app_icon/jobs.hpp"
#include "app_icon/render.hpp"
#include "base/result.hpp"
#include "config/project_config.hpp"

namespace vantorel {

inline constexpr std::size_t icon_prompt_limit = 15360;
inline constexpr std::size_t icon_prompt_shortening_target = 15104;
inline constexpr std::size_t icon_readme_excerpt_limit = 12288;

struct AppIconProjectContext {
    std::string project_name;
    std::optional<std::string> project_summary;
    std::optional<std::string> language;
    std::optional<std::string> root_readme_excerpt;
};

// The compact JSON of the context, keys in their fixed order.
Result<std::string> app_icon_context_json(const AppIconProjectContext& context);
// The fixed lines around the context JSON.
std::string build_app_icon_prompt(std::string_view context_json);
// The prompt within icon_prompt_limit bytes, the README excerpt shortened or dropped as needed.
Result<std::string> bounded_app_icon_prompt(AppIconProjectContext context);

// The trimmed text, none for a blank optional one, or "{label} must be bounded text without
// control characters".
Result<std::optional<std::string>> validate_icon_prompt_text(std::string_view label, std::string_view text,
                                                             std::size_t limit, bool required);
std::string strip_control_characters(std::string_view text);
// At most `limit` bytes of the README directly below the project root; none when it is absent.
Result<std::optional<std::string>> read_readme_excerpt(const std::filesystem::path& root, std::string_view name,
                                                       std::size_t limit);

Status check_project_config_fingerprint(const std::optional<std::string>& expected,
                                        const std::optional<ProjectConfigState>& config);
Status ensure_project_has_no_app_icon(const std::filesystem::path& project, const std::optional<std::string>& expected);

Status ensure_app_icon_jobs_dir(const std::filesystem::path& jobs_dir);
// At start-up: removes every "managed-icon-" folder an earlier process left; only the jobs folder
// itself failing to be created, revalidated or listed is an error.
Status clean_stale_app_icon_jobs(const std::filesystem::path& jobs_dir);
// Removes `name` below the open folder `parent_fd` with everything in it, never following a link.
Status remove_tree_below(int parent_fd, const std::string& name);

AppIconJobResult<ManagedIconBundle> run_app_icon_job(const std::filesystem::path& project,
                                                     const std::filesystem::path& jobs_dir,
                                                     const AppIconGenerateRequest& request,
                                                     const std::filesystem::path& agent_executable, AppIconJob& job,
                                                     const ManagedAgentLimits& limits = {});

}  // namespace vantorel
