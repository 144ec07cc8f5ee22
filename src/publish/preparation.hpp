// The local preparation of a publish: makes the folder's repository ready to publish exactly
// what the user reviewed. A folder without Git gets a neutral repository on `main`; a repository
// with a commit publishes that commit while it is still the reviewed one; a repository without a
// commit gets a generated initial commit (hooks off) whose tree must be the reviewed snapshot's,
// after the default .gitignore was written where there was none, as the snapshot assumed.
//
// On any failure the record as far as it got goes to rollback_generated_commit, and the error
// carries the rollback's failure after ". Cleanup also failed: ". Nothing that existed before is
// deleted.
//
// Also here: the `origin` check the publish sequence and the upstream set-up reuse.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "publish/prepared.hpp"

namespace vantorel {

// The GitHub repository a publish will push to.
struct PublishTarget {
    std::string owner;
    std::string name;
};

Result<PreparedPublish> prepare_publish_commit(const std::filesystem::path& folder,
                                               const std::string& reviewed_snapshot,
                                               const std::optional<PublishTarget>& target);

// No remote at all; or, with a target, an `origin` that points only at it.
Status validate_publish_remotes(const std::filesystem::path& folder,
                                const std::optional<PublishTarget>& target);

// Every configured and effective fetch and push URL of `origin` names owner/name (ASCII letter
// case ignored).
Status verify_origin_remote(const std::filesystem::path& folder, std::string_view owner,
                            std::string_view name);

}  // namespace vantorel
