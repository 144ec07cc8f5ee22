// The managed icon bundle: validated artwork drawn at seven sizes, the configuration's icon.png
// and a manifest.json that names the agent, the base prompt and the digest of every image. It
// also owns the checks on a bundle: in memory before it is installed, a project folder against
// the bundle after it was copied there, and a managed or staged folder read back with its
// manifest during recovery.
//
// Rendering: librsvg is given exactly the bytes that passed validate_artwork, from memory, with
// no base file or URI, so nothing outside those bytes can ever load; each size is drawn on a
// cairo ARGB32 surface scaled by S/1024 and un-premultiplied into 8-bit RGBA for libpng.
// Every read inside a project goes through open_bounded_project_file.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/digest.hpp"
#include "app_icon/svg.hpp"
#include "base/result.hpp"
#include "config/icon_records.hpp"

namespace vantorel {

inline constexpr std::string_view managed_icon_base_prompt =
    "Create a beautiful, slick modern App icon set for this app";

// The managed file set, in the fixed order of a bundle.
inline constexpr std::array<std::string_view, 9> managed_icon_file_names = {
    "icon.png",    "16x16.png",   "32x32.png",     "64x64.png",     "128x128.png",
    "256x256.png", "512x512.png", "1024x1024.png", "manifest.json",
};
inline constexpr std::array<int, 7> managed_icon_sizes = {16, 32, 64, 128, 256, 512, 1024};

inline constexpr std::size_t managed_icon_file_limit = 8388608;
inline constexpr std::size_t managed_icon_total_limit = 25165824;
inline constexpr std::size_t managed_config_icon_limit = 262144;
inline constexpr std::size_t managed_icon_manifest_read_limit = 65536;

struct ManagedIconFile {
    std::string name;
    std::string bytes;
    std::string sha256;  // 64 lower-case hexadecimal digits
};

using ManagedIconBundle = std::vector<ManagedIconFile>;
using ManagedIconDigests = std::map<std::string, std::string>;

// Validation, then the seven renderings, icon.png and the manifest for `agent`.
Result<ManagedIconBundle> validate_and_render_artwork(std::string_view agent, std::string_view text);

// One square rendering of an already validated document as an 8-bit RGBA PNG.
Result<std::string> render_artwork_png(const ArtworkDocument& document, int size);

// icon.png: the 256-pixel rendering when it fits the configuration's icon limit, else the 128.
Result<std::string> choose_config_icon(const std::string& png128, const std::string& png256);

Result<ManagedIconFile> hash_managed_icon_file(std::string_view name, std::string bytes);
Result<ManagedIconBundle> validate_managed_icon_bundle(ManagedIconBundle bundle);
std::vector<ManagedIconHash> bundle_file_hashes(std::span<const ManagedIconFile> files);
// The nine names in the fixed order with the bundle's digests (a validated bundle has them all).
std::vector<ManagedIconHash> collect_icon_files(const ManagedIconBundle& bundle);
// The eight names other than manifest.json.
std::span<const std::string_view> manifest_file_names();

Result<std::string> serialize_managed_icon_manifest(const ManagedIconManifest& manifest);
Result<ManagedIconManifest> decode_managed_icon_manifest_json(std::string_view bytes);

Result<ManagedIconDigests> hash_managed_icon_file_set(std::span<const ManagedIconHash> list,
                                                      std::span<const std::string_view> required,
                                                      std::string_view label);

// `.vantorel/<folder>` of the project must hold exactly the bundle's files with their bytes.
Status verify_installed_managed_icon_dir(const std::filesystem::path& project, std::string_view folder,
                                         std::span<const ManagedIconFile> files);

// `.vantorel/<folder>` must hold an intact managed set; gives each name's digest as found.
Result<ManagedIconDigests> read_managed_icon_set(const std::filesystem::path& project, std::string_view folder);
// What is left of an intact managed set whose files were being deleted in the fixed order,
// manifest.json last: nothing at all, or the manifest and some of the images it vouches for.
Result<ManagedIconDigests> read_partly_deleted_managed_icon_set(const std::filesystem::path& project,
                                                                std::string_view folder);

// The entries of a folder that must be a real directory (looked at without following links), for
// the folder checks of the bundle and of recovery: "Could not inspect {path}: {error}",
// "{path} is not a real directory", "Could not read {path}: {error}", then the texts given.
struct FolderEntry {
    std::string name;
    bool directory_or_link = false;
};
struct FolderListingTexts {
    std::string_view entry_error;  // followed by the system's error
    std::string_view not_utf8;
};
Result<std::vector<FolderEntry>> list_real_directory(const std::filesystem::path& folder,
                                                     const FolderListingTexts& texts);

}  // namespace vantorel
