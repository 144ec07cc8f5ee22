// Repository and worktree checks. Before the system reads a project's Git state or publishes it,
// it proves that the project folder is what it looks like: the top of its own worktree, with its
// metadata in a real `.git` directory inside the folder, nothing in that metadata pointing
// elsewhere, and a repository format the publisher supports.
//
// Calling sequence: `resolve_worktree_root` where only the worktree top matters (change snapshot,
// the check after initialisation); `validate_standalone_git_dir` before publishing or the publish
// secret scan; `hash_path_metadata` once per fingerprinted path of the workspace revision. The
// other functions are the steps of the standalone check, public so that each can be tested alone.
//
// Failure contract: every check returns its first failure as one sentence and changes nothing on
// disk; a failing Git command gives the caller's context, ": ", then the runner's cause.
//
// On Linux: the canonical form of a path is the final path of an open handle to it
// (platform::canonical_path); entry kinds come from lstat, a symbolic link standing for every kind
// of redirection; paths are equal when their components are equal byte for byte. Files inside
// `.git` are judged from their metadata alone and never opened by this module, so a named pipe,
// socket or device there cannot block a thread; the standalone check also refuses such a file
// where Git itself would open it before Git is run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vantorel {

// The folder is exactly the top of the worktree Git sees from it: "rev-parse --is-inside-work-tree"
// answers "true" and the canonical "--show-toplevel" equals the canonical folder.
Status resolve_worktree_root(const std::filesystem::path& project_folder, const std::string& context);

// The full precondition of publishing: a standalone, non-redirected `.git` directory, metadata
// where it belongs, no alternates or common-dir redirection, no links or hard-linked reflogs,
// the folder is the worktree top, not shallow, SHA-1 objects and file-based refs.
Status validate_standalone_git_dir(const std::filesystem::path& project_folder,
                                   const std::string& context);

// The reference storage format of the repository ("files" when `extensions.refStorage` is unset
// or empty), from the repository's own configuration file without includes.
Result<std::string> check_ref_storage(const std::filesystem::path& project_folder,
                                      const std::string& context);

// A path printed by Git: taken as it is when absolute, otherwise joined to the folder.
std::filesystem::path resolve_git_output_path(const std::filesystem::path& project_folder,
                                              std::string_view printed);

// One "rev-parse --git-path NAME" answer: it must name `git_dir`/`expected` as written, must not
// be a symbolic link, and must resolve to itself; a missing index passes when its folder is
// `git_dir`.
Status check_git_path_location(const std::filesystem::path& canonical_folder,
                               const std::filesystem::path& git_dir, std::string_view printed,
                               std::string_view expected, std::string_view label);

// Walks a storage folder below `.git` depth first: no entry may be a symbolic link; with
// `single_link` every non-folder must be a regular file with exactly one link (judged by lstat).
// A missing root passes.
Status check_git_storage_tree(const std::filesystem::path& folder, std::string_view label,
                              bool single_link);

// An optional metadata file: absent or present passes, a symbolic link fails.
Status check_optional_git_file(const std::filesystem::path& path, std::string_view label);

// What hash_path_metadata writes into: the workspace revision hands in its running hasher.
class HashSink {
public:
    virtual ~HashSink() = default;
    virtual void write(std::string_view bytes) = 0;
};

// Feeds a path and its own metadata (links not followed) into the caller's hasher, in this order,
// every number as 8 bytes little-endian:
//   1. for each component of the path (as platform::path_components splits it, so equal paths
//      feed equal bytes): its length, then its bytes; then the total length of all components;
//   2. when lstat succeeds: st_size; the value 1; the last-write time as a count of 100 ns
//      intervals since 1970-01-01 UTC (two's complement for earlier times); one byte, 1 when the
//      entry is a symbolic link, else 0; one byte, 1 when it is a directory, else 0;
//      when lstat fails (missing or any other error): the errno value.
// It never fails and never opens the entry.
void hash_path_metadata(const std::filesystem::path& path, HashSink& hasher);

}  // namespace vantorel
