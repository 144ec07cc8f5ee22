// Checking out one of the user's GitHub repositories into a workspace root as a new project
// folder named after it. check_checkout_destination refuses a clone that would clash with what
// the root holds (a name taken in any letter case, or a folder that already clones the
// repository); checkout_repository clones over SSH into a hidden temporary folder inside the same
// root, with hooks, system and global Git configuration and Git LFS downloads off, and moves the
// finished clone into place with one rename that never replaces anything. A failed or
// interrupted clone never leaves a half-filled project folder: the temporary folder is removed on
// every path. The clone keeps no trace of the isolation.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "ipc/requests.hpp"

namespace vantorel {

// The prefix of the temporary folder of a checkout (six random letters or digits follow).
inline constexpr std::string_view checkout_temporary_prefix = ".vantorel-checkout-";

// The temporary folders of checkouts that a killed core left in `root`: those holding the lock
// file a checkout holds while it runs, with nobody holding it now. A folder of that name without
// the lock file is the user's, and a checkout running now (another core's) is left alone.
// Answers how many were removed; the first failure to read the root or remove a folder is the
// error, after the rest were tried.
Result<int> remove_abandoned_checkouts(const std::filesystem::path& root);

// `root` is the root's canonical path; answers the root joined with the repository's name.
Result<std::filesystem::path> check_checkout_destination(const std::filesystem::path& root,
                                                         const RepoRequest& repository);

// Answers the repository's name, the new folder's name.
Result<std::string> checkout_repository(const std::filesystem::path& root,
                                        const std::filesystem::path& destination,
                                        const RepoRequest& repository);

}  // namespace vantorel
