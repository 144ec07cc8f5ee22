// Initialisation of a local project that the page starts: `initialize_git_repository` turns a
// plain folder into a repository on branch `main` without committing anything, or leaves a folder
// that already holds a valid repository untouched. `git_init_neutral` is the initialisation
// itself, shared with the publisher: neither the system nor the user's global Git configuration
// takes part (no template hooks, no other default branch), and the global configuration sink is
// /dev/null.
//
// Failure contract: one sentence per failure. When the initialisation of a folder without `.git`
// fails, in Git or in the checks after it, the `.git` that the run created is removed; when it
// holds more than a new empty repository, or cannot be removed, it stays and the message ends by
// naming it. No locks are taken: keeping other operations away from the folder is the caller's
// task.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace vantorel {

// "git init --template= --object-format=sha1 -b main" with GIT_CONFIG_NOSYSTEM=1 and
// GIT_CONFIG_GLOBAL=/dev/null; a failure reads "{context}: {cause}".
Status git_init_neutral(const std::filesystem::path& project_folder, const std::string& context);

// The folder is the top of its worktree, Git's directory is the folder's own `.git`, and, when a
// branch is expected, HEAD is that branch.
Status verify_initialized_repository(const std::filesystem::path& project_folder,
                                     const std::optional<std::string>& expected_branch);

// After a failed initialisation of a folder that had no `.git`, or a refusal right after it:
// removes the repository the run created while it holds nothing but a new empty repository, so
// the folder is as it was; otherwise the message ends by saying what stays and where.
std::string undo_created_repository(const std::filesystem::path& project_folder, std::string message);

// True when this call created the repository; false when the folder already held a valid one
// (then nothing was run but the checks).
Result<bool> initialize_git_repository(const std::filesystem::path& project_folder);

}  // namespace vantorel
