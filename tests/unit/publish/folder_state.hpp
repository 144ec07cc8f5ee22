// Every regular file and link below a folder with its bytes (a link with its target), for tests
// that prove a folder, its work tree and its .git alike, is exactly as it was. Git's object store
// is left out: objects written by a staging that was undone are unreferenced, not a change.
#pragma once

#include <filesystem>
#include <map>
#include <string>

#include "support/temp_dir.hpp"

namespace vantorel::testing {

inline std::map<std::string, std::string> folder_state(const std::filesystem::path& folder) {
    std::map<std::string, std::string> state;
    if (!std::filesystem::exists(folder)) return state;
    for (auto it = std::filesystem::recursive_directory_iterator(folder);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        const std::string relative = std::filesystem::relative(it->path(), folder).string();
        if (relative == ".git/objects") {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_symlink()) {
            state[relative] = "-> " + std::filesystem::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            state[relative + "/"] = "";
        } else if (it->is_regular_file()) {
            state[relative] = read_file(it->path());
        }
    }
    return state;
}

}  // namespace vantorel::testing
