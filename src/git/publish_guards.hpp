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
// unset or empty). One that exists and is not a regular file, links followed as Git follows them,
// is refused with a sentence naming it. A file that is absent or cannot be examined is no
// refusal: Git passes over it too.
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
// "The user's Git attributes file {path} (core.attributesFile) …").
Status refuse_blocking_user_git_files(const std::filesystem::path& folder);
// The same refusal for one file already located; none when it is absent or regular.
Status refuse_special_user_git_file(const std::filesystem::path& path, UserGitFile kind);
// The sentence that names the file and says what it is.
std::string user_git_file_label(const std::filesystem::path& path, UserGitFile kind);
// Where Git looks for the file when its setting is unset; none without HOME and XDG_CONFIG_HOME.
std::optional<std::filesystem::path> default_user_git_file(UserGitFile kind);

// "Files outside the sparse-checkout definition cannot be published: a, b (and 3 more)" (at most
// ten named) when `git add -A` run with `base` (the staging command without its subcommand) leaves
// such files out; none when it does not, or cannot tell.
std::optional<std::string> sparse_checkout_refusal(GitCommand base);

// `separator` is '\n' for objects/info/alternates and ':' for GIT_ALTERNATE_OBJECT_DIRECTORIES.
std::string git_alternate_entry(const std::string& path, char separator);
// The path as a C-quoted string in Git's form, whatever it holds.
std::string git_c_quoted(const std::string& path);

}  // namespace vantorel
