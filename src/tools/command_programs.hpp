// Turning the first word of a project command's argv into one program that starts without any
// shell. Shell interpreters and script hosts are refused by name; a word that could reach outside
// the project folder is refused by its shape; a bare name is looked up on the absolute PATH
// entries only, a relative path inside the project folder only.
//
// What the kernel would run must be known here, never left to a fallback: the canonical file must
// be an ELF executable, or a script whose "#!" line names an absolute ELF interpreter that is no
// refused name ("/usr/bin/env NAME" with NAME looked up the same way, no env options). Such a
// script is run as its interpreter with the one "#!" argument and the script as leading
// arguments. Anything else, an executable text without "#!" included, is refused: started through
// execvp it would run under /bin/sh. A relative path must name an ELF file itself.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace vantorel {

struct ResolvedProgram {
    std::filesystem::path executable;      // canonical
    std::vector<std::string> leading;      // before argv[1..]
};

Result<ResolvedProgram> resolve_project_command_program(
    std::string_view word, const std::filesystem::path& folder,
    const std::vector<std::filesystem::path>& path_directories);

}  // namespace vantorel
