// Two read-only views of a project folder for the scanner and the workspace revision.
//
// `project_config_fingerprint` digests `.vantorel.yaml`, the 32 conventional icon candidates and
// the configured icon file, one record per file (name, 0x00, then "invalid"/"missing" and 0x00, or
// the 64-bit little-endian length and the bytes), so any change of what the project could show
// changes the revision. `inspect_project_icon` loads the configuration and finds the first candidate
// that makes a preview. Neither fails: unreadable files become records or warnings. Every read goes
// through the bounded project-file primitives, so links and paths outside the root are never
// followed.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sodium.h>

#include "config/project_config.hpp"

namespace vantorel {

// Projects of the desktop web-view shell keep their native part and generated icon set in
// "src-tauri/".
inline constexpr std::array<std::string_view, 32> project_icon_candidates = {
    ".vantorel/icon.png",
    ".vantorel/icon.jpg",
    ".vantorel/icon.jpeg",
    ".vantorel/icon.webp",
    "icon.png",
    "icon.jpg",
    "icon.jpeg",
    "icon.webp",
    "app/icon.png",
    "src/app/icon.png",
    "build/icon.png",
    "resources/icon.png",
    "src-tauri/icons/128x128@2x.png",
    "src-tauri/icons/128x128.png",
    "src-tauri/icons/Square310x310Logo.png",
    "assets/icon.png",
    "src/assets/icon.png",
    "public/icon.png",
    "public/apple-touch-icon.png",
    "public/android-chrome-512x512.png",
    "public/icons/icon-512x512.png",
    "public/logo512.png",
    "web/icons/Icon-512.png",
    "android/app/src/main/res/mipmap-xxxhdpi/ic_launcher.png",
    "src-tauri/icons/icon.png",
    "logo.png",
    "logo.jpg",
    "logo.jpeg",
    "logo.webp",
    "assets/logo.png",
    "src/assets/logo.png",
    "public/logo.png",
};

struct ProjectIconInspection {
    std::optional<ProjectConfigState> config;
    std::optional<std::string> icon_data_url;  // preview of the first usable candidate
    std::optional<std::string> warning;        // "{candidate}: {message}" of the first failure
};

ProjectIconInspection inspect_project_icon(const std::filesystem::path& root);

// 64 lower-case hexadecimal characters.
std::string project_config_fingerprint(const std::filesystem::path& root);

// Feeds one record of the fingerprint input for `relative` read with `limit`.
void hash_fingerprint_input(crypto_hash_sha256_state& hasher, const std::filesystem::path& root,
                            std::string_view relative, std::size_t limit);

}  // namespace vantorel
