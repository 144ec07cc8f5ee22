// The isolated push of a publish and the upstream set-up afterwards.
//
// push_isolated sends exactly one commit to one branch: from a throw-away bare repository in a
// private temporary folder that borrows the project's objects (nothing is copied, the project's
// .git is neither written nor configured), with system and global Git configuration, hooks,
// credential prompts and every transport but SSH off, so nothing in the user's repository or Git
// set-up changes what is sent or runs code during the push. Never forced; no tags, no submodules.
//
// configure_publish_origin makes `origin` point at the repository (or verifies the one there)
// and sets the branch's upstream remote and merge; after a verified push, record_pushed_upstream
// adds what a push that sets the upstream leaves besides, origin's ref of the branch.
//
// same_remote_repository: the URL test of the remote clean-up around a repository's deletion.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vantorel {

// GitHub's SSH host, as remote URLs name it (user `git`).
inline constexpr std::string_view github_ssh_host = "github.com";

// "git@github.com:{owner}/{name}.git" and "ssh://git@github.com/{owner}/{name}.git".
std::string scp_remote_url(std::string_view owner, std::string_view name);
std::string ssh_remote_url(std::string_view owner, std::string_view name);

Status push_isolated(const std::filesystem::path& folder, const std::string& push_url,
                     const std::string& branch, const std::string& commit);

// True when it added `origin`, false when an `origin` naming the repository was there already.
Result<bool> configure_publish_origin(const std::filesystem::path& folder, const std::string& url,
                                      std::string_view owner, std::string_view name,
                                      const std::string& branch);

// Records `commit` as refs/remotes/origin/<branch>, hooks off, only while that ref does not
// exist: one that does (an earlier fetch of an existing repository) is the user's and stays.
// Without it the branch would track an upstream Git cannot find.
Status record_pushed_upstream(const std::filesystem::path& folder, const std::string& branch,
                              const std::string& commit);

// True when the URL names exactly that repository: its parsed owner and name, lower-cased, equal
// `owner` and `name`, which the caller passes lower-cased. False for a URL that is no GitHub
// remote.
bool same_remote_repository(std::string_view url, std::string_view owner, std::string_view name);

}  // namespace vantorel
