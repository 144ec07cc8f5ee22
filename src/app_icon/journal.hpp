// The recovery journal of an app icon installation and the recovery of interrupted ones.
//
// Before an installation changes anything it writes ".app-icon-install-<id>.json" into the
// project's `.vantorel`, naming its staging folder and the nine files with their digests: written
// as ".app-icon-journal-<id>.tmp", flushed, moved into place without replacing and the folder
// flushed, so a kill or a power loss shows either no journal or the whole one, and never a stage
// without its journal. Recovery runs at
// the start of every installation, under its lock: each journal, in name order, is undone (the
// staged or installed files that provably are the journaled ones are deleted), completed (the
// icon folder stays because the configuration already names it) or preserved (nothing deleted,
// the message names what was kept). It never deletes a file whose digest it has not checked
// against a journal or a manifest. Only ENOENT and ENOTDIR mean "not found".
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app_icon/render.hpp"
#include "base/result.hpp"
#include "config/icon_records.hpp"

namespace vantorel {

inline constexpr std::size_t managed_icon_journal_limit = 16384;

struct ManagedIconJournalRecord {
    std::filesystem::path project;  // the parent of `.vantorel`
    std::filesystem::path path;
    std::string bytes;  // exactly as written
    std::string transaction_id;
    std::string stage_name;
    std::vector<ManagedIconHash> files;
};

Result<ManagedIconJournalRecord> write_managed_icon_install_journal(const std::filesystem::path& metadata,
                                                                    const ManagedIconBundle& bundle);
// Deletes the journal only while it still holds exactly the bytes written.
Status remove_managed_icon_install_journal(const ManagedIconJournalRecord& record);
Result<ManagedIconInstallJournal> decode_icon_install_journal_json(std::string_view bytes);

// True when an interrupted installation was completed (its icon is installed and the
// configuration names it).
Result<bool> recover_interrupted_icon_installs(const std::filesystem::path& project,
                                               const std::filesystem::path& metadata,
                                               bool already_points_at_managed_icon);

// `.vantorel/<folder>/<file>` of the project within `bound` bytes; a missing file is a failure.
Result<std::string> open_project_metadata_file(const std::filesystem::path& project, std::string_view folder,
                                               std::string_view file, std::size_t bound);
// The name a staged file is written under before it is moved into place whole: "." + name + ".tmp".
// Recovery deletes such a leftover, a regular file only, with the stage it lies in.
std::string unfinished_staged_file_name(std::string_view name);
// Deletes the named files in the order given, then the folder, in place. A whole icon folder that
// recovery deletes goes through a quarantine name first (app_icon/quarantine.hpp); in place this
// empties only a stage whose journal vouches for what a kill leaves, or a quarantine folder.
Status remove_recovered_managed_icon_dir(const std::filesystem::path& folder, std::span<const std::string> names);
// Deletes staging folders that no journal names but that hold an intact managed set, quarantine
// folders whose deletion a kill interrupted when what is left is provably part of an intact set,
// and journals whose writer died before moving them into place.
Status recover_staging_data(const std::filesystem::path& project, const std::filesystem::path& metadata);
Result<bool> managed_path_exists(const std::filesystem::path& path, std::string_view label);

}  // namespace vantorel
