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
// git_alternate_entry: one entry of an alternates list. Git unquotes an entry that begins with a
// double quote as a C string, so a path that holds the list's separator or begins with a quote is
// written C-quoted; any other path is written as it is.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace vantorel {

// "{path} is a named pipe, socket or device; Vantorel will not publish this folder".
Status refuse_blocking_git_inputs(const std::filesystem::path& folder);

// `separator` is '\n' for objects/info/alternates and ':' for GIT_ALTERNATE_OBJECT_DIRECTORIES.
std::string git_alternate_entry(const std::string& path, char separator);
// The path as a C-quoted string in Git's form, whatever it holds.
std::string git_c_quoted(const std::string& path);

}  // namespace vantorel
