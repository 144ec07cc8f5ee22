// What the files of one local project folder say about it without asking Git: the primary
// language and its colour, the size of the source tree, whether it has a README, and the websites
// and deployment targets that a few well-known files reveal.
//
// The walk is bounded (750 ms and 50,000 entries) so that a huge folder cannot stall a scan; when
// it stops early, or a directory or entry cannot be read, it says so in `size_incomplete` instead
// of failing. Sizes and kinds come from the directory listings (openat/fdopendir relative to the
// parent's descriptor); symbolic links are never followed and the dependency, build, cache and
// virtual-environment folders of `is_skipped_walk_directory` are never entered. The only files
// opened are `package.json` and `CNAME` at the top of the folder, each through
// `read_small_regular_file`, so a FIFO or device under those names never blocks.
//
// Everything here is a plain blocking function without shared state; any number may run at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/json_record.hpp"

namespace vantorel {

// A website or deployment target detected in a project folder.
struct ResourceSuggestion {
    std::string key;                         // "detected:" and a word
    std::string label;                       // title for the page
    std::optional<std::string> url;          // none for deployment targets
    std::string kind;                        // "website" or "hosting"
    std::string provider;                    // hosting service's name; may be empty
    std::optional<std::string> environment;  // "production" for the CNAME website
    std::string source = "detected";
    std::string evidence;  // file path relative to the folder, or a short description

    bool operator==(const ResourceSuggestion&) const = default;
};

// The 8 keys key, label, url, kind, provider, environment, source, evidence in this order; absent
// optional values are written as null.
OrderedJson resource_suggestion_json(const ResourceSuggestion& suggestion);

struct ProjectFilesSummary {
    // Package homepage, CNAME website, then deployment targets in table order; no two share
    // the same key and url.
    std::vector<ResourceSuggestion> resource_suggestions;
    std::optional<std::string> language;
    std::optional<std::string> language_color;  // "#" and six lower-case hexadecimal digits
    std::uint64_t source_size_bytes = 0;        // held at the largest value instead of overflowing
    bool has_readme = false;
    bool size_incomplete = false;  // the walk stopped early or could not read something
};

// Never fails. `folder` is an absolute path.
ProjectFilesSummary inspect_project_files(const std::filesystem::path& folder);

// Limits of the walk. The entry cap is a parameter only so that a caller (tests, the benchmark)
// can reach it without making tens of thousands of files; `inspect_project_files` uses the
// defaults.
inline constexpr std::size_t kSourceWalkEntryLimit = 50'000;
inline constexpr std::int64_t kSourceWalkBudgetMilliseconds = 750;

struct SourceWalkTotals {
    std::uint64_t size_bytes = 0;
    std::uint64_t files = 0;  // files whose size was added (not links, not directories)
    std::optional<std::string> language;
    std::optional<std::string> language_color;
    bool incomplete = false;
};

// Only the walk (steps of size and language), with an entry cap of `entry_limit`.
SourceWalkTotals walk_project_sources(const std::filesystem::path& folder,
                                      std::size_t entry_limit = kSourceWalkEntryLimit);

// True for the directory names the walk never enters (compared after ASCII lower-casing): .git,
// .tox, dist, pods, venv, .next, .nuxt, .venv, build, .cache, target, .gradle, deriveddata,
// node_modules, .pytest_cache.
bool is_skipped_walk_directory(std::string_view name);

// Language name and colour for a file name by its extension (the text after the last "." when
// that "." is not the first character), or none.
struct LanguageInfo {
    std::string_view name;
    std::string_view color;
};
std::optional<LanguageInfo> language_for_file_name(std::string_view file_name);

// The text of a regular file of at most `limit` bytes (a file of exactly `limit` is read), or
// none: when the path cannot be examined, is a directory, a symbolic link or another special
// file (FIFO, socket, device: examined with lstat and refused before any open), is larger than
// the limit, cannot be read, or is not valid UTF-8.
std::optional<std::string> read_small_regular_file(const std::filesystem::path& path,
                                                   std::size_t limit);

// "Vercel", "Netlify", "Cloudflare", "GitHub Pages" or "Firebase" when the URL's host (lower case)
// equals or is a subdomain of that service's public hosting domain; otherwise the empty text
// (also for an unparsable URL or one without a host).
std::string hosting_provider_for_url(std::string_view url);

}  // namespace vantorel
