// The secret scan of a project before it is published: the one entry, the refusals, the history
// scan and the safety snapshot.
//
// scan_repository_for_publish decides what a publish would send and scans exactly that: the
// history reachable from HEAD when the folder holds a usable repository with a commit, else a
// safety snapshot of the work tree as a first commit would record it. Before any Git run it
// refuses a .gitignore or .gitattributes that would block Git; it refuses a repository whose
// metadata, grafts or configuration could make the scanned objects differ from the pushed ones
// or run programs. It writes nothing into the folder or its .git: a snapshot's index, objects,
// hooks folder and ignore file live in a private temporary folder removed on every path.
//
// Failure contract: one sentence, no report. A finding never holds the matched text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "ipc/json_record.hpp"
#include "secrets/objects.hpp"
#include "secrets/patterns.hpp"

namespace vantorel {

struct SecretScanReport {
    std::uint64_t files = 0;
    std::uint64_t skipped = 0;
    std::vector<std::string> skipped_files;  // byte order, each once
    bool history_scanned = false;
    std::vector<SecretFinding> findings;     // in the order found, duplicates removed
    std::string snapshot;                    // "commit:<id>" or "tree:<id>"
};

OrderedJson to_json(const SecretScanReport& report);

// The limits of the history listings.
inline constexpr std::uint64_t history_listing_limit = 104'857'600;
inline constexpr std::chrono::seconds history_listing_timeout{300};

inline constexpr std::string_view refused_settings_pattern =
    "^(include\\.path|includeif\\..*\\.path|core\\.(attributesfile|fsmonitor|hookspath|sshcommand)"
    "|filter\\..*\\.(clean|process|smudge)|diff\\..*\\.(command|textconv)|credential\\.helper"
    "|gpg\\.program|gpg\\.ssh\\.program|url\\..*\\.(insteadof|pushinsteadof))$";
inline constexpr std::string_view promisor_settings_pattern =
    "^(extensions\\.partialclone|remote\\..*\\.(promisor|partialclonefilter))$";

Result<SecretScanReport> scan_repository_for_publish(const std::filesystem::path& folder);

Result<SecretScanReport> scan_git_history(const std::filesystem::path& folder,
                                          const std::string& commit);
Result<SecretScanReport> build_safety_snapshot(const std::filesystem::path& folder, bool has_git);

Status check_publish_git_config(const std::filesystem::path& folder);
// The keys of the local configuration and, where extensions.worktreeConfig is on, of the
// worktree configuration, included files followed.
Result<std::set<std::string>> list_config_keys_matching(const std::filesystem::path& folder,
                                                        std::string_view expression);

// The object map of a `rev-list --objects` listing, in its line form or its NUL form (chosen by
// whether the output holds a zero byte).
Result<ScanObjectMap> parse_reachable_objects(std::string_view output);

// Sorts and de-duplicates the skipped names, removes duplicate findings (same file, source,
// rule, stand-in and line), keeping the first.
SecretScanReport finish_scan_report(ScanAccumulator&& accumulator, bool history_scanned,
                                    std::string snapshot);

}  // namespace vantorel
