// Local remote clean-up, around the deletion of a GitHub repository: first
// `find_matching_local_remotes` lists the remotes of the project that point at that repository
// (before the deletion); afterwards `remove_matching_local_remotes` removes those that still
// match and were listed, then checks that none is left. A remote matches when its configured
// fetch URLs all name the repository, none of its push URLs names another one, and the URLs Git
// really uses after its rewriting (insteadOf, pushInsteadOf) name it too; a remote that mixes
// destinations is refused rather than removed.
//
// Failure contract: one sentence per failure; nothing is rolled back (removed remotes stay
// removed). No locks are taken: keeping other operations away from the folder is the caller's
// task.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace vantorel {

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
