// Two small Git operations on a local project that the page starts.
//
// Initialisation: `initialize_git_repository` turns a plain folder into a repository on branch
// `main` without committing anything, or leaves a folder that already holds a valid repository
// untouched. `git_init_neutral` is the initialisation itself, shared with the publisher: neither
// the system nor the user's global Git configuration takes part (no template hooks, no other
// default branch), and the global configuration sink is /dev/null.
//
// Local remote clean-up, around the deletion of a GitHub repository: first
// `find_matching_local_remotes` lists the remotes of the project that point at that repository
// (before the deletion); afterwards `remove_matching_local_remotes` removes those that still
// match and were listed, then checks that none is left. A remote matches when its configured
// fetch URLs all name the repository, none of its push URLs names another one, and the URLs Git
// really uses after its rewriting (insteadOf, pushInsteadOf) name it too; a remote that mixes
// destinations is refused rather than removed.
//
// Failure contract: one sentence per failure; nothing is rolled back (a created repository stays
// when a later check fails, removed remotes stay removed). No locks are taken: keeping other
// operations away from the folder is the caller's task.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace vantorel {

// "git init --template= --object-format=sha1 -b main" with GIT_CONFIG_NOSYSTEM=1 and
// GIT_CONFIG_GLOBAL=/dev/null; a failure reads "{context}: {cause}".
Status git_init_neutral(const std::filesystem::path& project_folder, const std::string& context);

// The folder is the top of its worktree, Git's directory is the folder's own `.git`, and, when a
// branch is expected, HEAD is that branch.
Status verify_initialized_repository(const std::filesystem::path& project_folder,
                                     const std::optional<std::string>& expected_branch);

// True when this call created the repository; false when the folder already held a valid one
// (then nothing was run but the checks).
Result<bool> initialize_git_repository(const std::filesystem::path& project_folder);

// The names of the remotes pointing at owner/name (compared lower-cased), sorted by
// name_less_case_insensitive; possibly none.
Result<std::vector<std::string>> find_matching_local_remotes(
    const std::filesystem::path& project_folder, std::string_view owner, std::string_view name);

// Removes the remotes that match now and are among `listed_before_deletion`; returns the names
// removed, in order.
Result<std::vector<std::string>> remove_matching_local_remotes(
    const std::filesystem::path& project_folder, std::string_view owner, std::string_view name,
    const std::vector<std::string>& listed_before_deletion);

}  // namespace vantorel
