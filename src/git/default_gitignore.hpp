// The .gitignore a publish writes into a folder that has none: the preparation writes these exact
// bytes, its rollback compares them before it deletes the file, and the secret scan's safety
// snapshot applies them so that it scans what the first commit will hold.
#pragma once

#include <string_view>

namespace vantorel {

// 146 bytes, 18 lines, each ended by one line feed.
inline constexpr std::string_view DEFAULT_GITIGNORE =
    "node_modules/\n"
    "dist/\n"
    "build/\n"
    "out/\n"
    ".next/\n"
    ".nuxt/\n"
    ".cache/\n"
    "coverage/\n"
    "target/\n"
    "Pods/\n"
    ".DS_Store\n"
    ".env\n"
    ".env.*\n"
    "!.env.example\n"
    "*.log\n"
    "__pycache__/\n"
    "venv/\n"
    ".venv/\n";
static_assert(DEFAULT_GITIGNORE.size() == 146);

}  // namespace vantorel
