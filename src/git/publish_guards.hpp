// Two small pieces the secret scan and the publisher share before and around their Git runs.
//
// refuse_blocking_git_inputs: Git opens every .gitignore and .gitattributes of the work tree and
// .git/info/exclude and .git/info/attributes without O_NONBLOCK, so one that is a named pipe
// blocks `git add -A` and `git status` for ever (a FIFO under any other name is only skipped).
// Before a publish scan or preparation runs Git, the folder is walked descriptor-relative,
// without following links and not into any `.git` folder, and such an entry is refused from its
// metadata alone, never opened. Folders that cannot be listed are passed over, as Git passes
// over them.
//
// refuse_blocking_user_git_files: the user's own ignore and attributes files, which Git opens as
// it stages or compares the work tree (`git add -A`, `git status`) just as it opens the folder's:
// core.excludesFile and core.attributesFile as Git resolves them for the folder, or, when unset,
// their defaults "ignore" and "attributes" in $XDG_CONFIG_HOME/git (~/.config/git when that is
// unset or empty). Links are followed as Git follows them. A named pipe there holds Git in open()
// for ever, and a directory or a socket as the ignore file makes Git stop at once: these are
// refused with a sentence naming the file, and so is a device other than the null device as the
// attributes file, which Git reads to an end that may never come. Git takes an ignore file that
// is a device as empty, reads a directory as attributes that say nothing and passes over a
// socket there: none of them is refused, nor a file that is absent or cannot be examined.
//
// sparse_checkout_refusal: `git add -A` in a sparse checkout leaves out the files outside the
// sparse-checkout definition and fails with its advice. The same staging, run as a dry run in the
// C locale with the advice off, lists those paths, and they are named in one sentence of ours.
//
// git_alternate_entry: one entry of an alternates list. Git unquotes an entry that begins with a
// double quote as a C string, so a path that holds the list's separator or begins with a quote is
// written C-quoted; any other path is written as it is.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "git/runner.hpp"

namespace vantorel {

// "{path} is a named pipe, socket or device; Vantorel will not publish this folder".
Status refuse_blocking_git_inputs(const std::filesystem::path& folder);

enum class UserGitFile { ignore, attributes };

// "The user's Git ignore file {path} (core.excludesFile) is not a regular file; …" (attributes:
// "The user's Git attributes file {path} (core.attributesFile) …"), as Git resolves the settings
// in the folder (for a folder without Git: without a repository).
Status refuse_blocking_user_git_files(const std::filesystem::path& folder);
// The same, as Git resolves the settings when `base` runs: the run's own repository decides the
// settings that apply only inside a repository. Relative paths are taken against the folder.
Status refuse_blocking_user_git_files(GitCommand base, const std::filesystem::path& folder);
// The same refusal for one file already located; none when it is absent or Git reads it.
Status refuse_special_user_git_file(const std::filesystem::path& path, UserGitFile kind);
// The sentence that names the file and says what it is.
std::string user_git_file_label(const std::filesystem::path& path, UserGitFile kind);
// Where Git looks for the file when its setting is unset; none without HOME and XDG_CONFIG_HOME.
std::optional<std::filesystem::path> default_user_git_file(UserGitFile kind);

// "Files outside the sparse-checkout definition cannot be published: a, b (and 3 more)" (at most
// ten named) when `git add -A` run with `base` (the staging command without its subcommand) leaves
// such files out; none when Git's dry run says it does not. A dry run that gave no answer (it
// could not start, the quit or a signal ended it, or it broke its bounds) is the error: the
// staging would then leave an index the rollback may not put back. `index_file` is the index the
// staging locks: a dry run killed at its limit leaves no lock of its own behind.
Result<std::optional<std::string>> sparse_checkout_refusal(GitCommand base,
                                                           const std::filesystem::path& index_file);

// `separator` is '\n' for objects/info/alternates and ':' for GIT_ALTERNATE_OBJECT_DIRECTORIES.
std::string git_alternate_entry(const std::string& path, char separator);
// The path as a C-quoted string in Git's form, whatever it holds.
std::string git_c_quoted(const std::string& path);

}  // namespace vantorel
