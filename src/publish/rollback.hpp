// Undoing a failed publish's local preparation: the generated initial commit on the branch, the
// staged index and the default .gitignore. Each piece goes only after its proof that nobody else
// touched it (same commit and tree, clean worktree, exactly the expected references, the same
// index bytes under Git's own index lock, the same file with the template's bytes); when a proof
// fails, the rollback stops, changes nothing more and names what it preserved.
//
// Never deleted: a `.git` folder (a repository made by the publish stays, without the generated
// commit), a commit that existed before, a remote, anything on GitHub.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "publish/prepared.hpp"

namespace vantorel {

// A step the preparation began and a quit cut short (a staging or a branch update that did not
// report back) is first settled from what Git left, which the record then says. Its Git runs are
// closing runs (platform::ClosingRuns), which a quit lets finish.
Status rollback_generated_commit(PreparedPublish& record, const std::filesystem::path& folder);

// Succeeds when nothing was generated, the file is gone, or it is still the generated file with
// the template's bytes.
Status verify_generated_gitignore(const std::optional<GeneratedGitignore>& generated,
                                  const std::filesystem::path& folder);

// Puts the index back as it was before staging (or removes it when there was none).
Status recover_git_index(const PreparedPublish& record, const std::filesystem::path& folder);

// HEAD still names the branch and the branch has no commit.
Status verify_initial_branch(const std::filesystem::path& folder, const std::string& branch_ref);

}  // namespace vantorel
