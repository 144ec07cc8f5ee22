// Git runs that only read a project. A repository is outside input: its configuration may name
// programs (filter drivers, hooks, a file-system monitor, a pager, external diff and textconv
// drivers, an SSH command, credential helpers) and none of them may start while we only look.
//
// read_only_git_command builds such a run: the runner's sanitised command (no file-system
// monitor; no lazy fetch, so a partial clone's missing object fails the run instead of reaching
// its remote through the project's SSH command or credential helper, the one way a reading run
// would use a transport), then no pager and no hooks (a diff refreshes and writes the index even
// without optional locks, which fires post-index-change). A run that compares the work tree with
// the index (status, diff) reads the work tree's files through the filter drivers that
// .gitattributes names; such a run takes the project's filter drivers, read beforehand from its
// configuration, and switches each of them off by name. Diff runs pass --no-ext-diff and
// --no-textconv themselves.
//
// Only the drivers the project configures (its local and worktree configuration and the files
// they include) are switched off: the user's own drivers in the global or system configuration
// (Git LFS, typically) keep working, so an ordinary repository reads exactly as before.
// Aliases need nothing: Git ignores an alias named like a built-in command, and we run only
// built-in commands. include.path needs nothing either: settings given on the command line win
// over every file, and a listing of filter drivers reads the included files too.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "git/runner.hpp"

namespace vantorel {

// One entry of a `git config --null --show-scope --get-regexp` listing. A key given without "="
// in its file has no value.
struct ScopedConfigEntry {
    std::string_view scope;  // "system", "global", "local", "worktree", "command"
    std::string_view key;    // section and variable in lower case, subsection as written
    std::optional<std::string_view> value;
};

// The entries of such a listing in order; none when the listing is malformed.
std::optional<std::vector<ScopedConfigEntry>> parse_scoped_config_listing(std::string_view output);

// The names of the filter drivers that the project's own configuration gives a program.
struct ProjectFilterDrivers {
    std::vector<std::string> names;  // in listing order, each once

    bool operator==(const ProjectFilterDrivers&) const = default;
};

// The pattern that lists every filter driver setting; a listing may join it to its own with "|".
inline constexpr std::string_view filter_driver_key_pattern = "^filter\\.";

// The drivers named in a listing that asked for filter_driver_key_pattern (other keys are
// skipped); none when the listing is malformed.
std::optional<ProjectFilterDrivers> parse_project_filter_drivers(std::string_view listing);

// The read-only run (prompts off) that lists, with their scopes and NUL-separated, the settings
// whose keys match `pattern`, included files followed. Git answers 1 when no key matches.
GitCommand scoped_config_listing_command(const std::filesystem::path& folder,
                                         const std::string& pattern);

// Lists the project's filter drivers with a bounded run (64 KiB, 3 seconds). Failures read
// "{context}: {cause}".
Result<ProjectFilterDrivers> read_project_filter_drivers(const std::filesystem::path& folder,
                                                         const std::string& context);

// For runs that never read the work tree's files (rev-parse, config, remote get-url).
GitCommand read_only_git_command(const std::filesystem::path& folder);
// For runs that compare the work tree with the index: also switches each driver off.
GitCommand read_only_git_command(const std::filesystem::path& folder,
                                 const ProjectFilterDrivers& filters);

// git_output for a run that never reads the work tree's files: the command of
// read_only_git_command(folder) with `args`, run unbounded.
Result<std::string> read_only_git_output(const std::filesystem::path& folder,
                                         std::initializer_list<std::string_view> args,
                                         const std::string& context);

}  // namespace vantorel
