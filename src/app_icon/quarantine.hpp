// The quarantine under which a whole icon folder in `.vantorel` is deleted, by a rollback and by
// recovery alike. The folder is first moved aside to ".app-icon-rollback-<uuid>" without replacing
// anything and proved again there (moved back when it changed meanwhile); only then are its files
// deleted, in the fixed order with manifest.json last, and the folder. So a process killed at any
// point of a deletion leaves either the folder whole under its own name, or a quarantine folder
// holding nothing or the manifest with some of the images it vouches for: one that the next
// recovery proves its own and finishes deleting.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vantorel {

inline constexpr std::string_view managed_icon_quarantine_prefix = ".app-icon-rollback-";

// The prefix and the canonical form of a UUID, as only a quarantine is ever named.
bool is_managed_icon_quarantine_name(std::string_view name);

// The sentence ended with a full stop (none added when it has one), so that the next sentence of
// a message joins it as a sentence of its own.
std::string ended_sentence(std::string text);

// Moves `source` to `destination` in `.vantorel` without replacing anything; a failure reads
// "Could not move the managed icon directory without replacing another file: " and the cause.
Status move_icon_folder_no_replace(const std::filesystem::path& source,
                                   const std::filesystem::path& destination);

// Moves `metadata/<name>` to a new quarantine name and runs `prove` on that name. `move_failure`
// leads the message when the move fails, followed by "Could not move the managed icon directory
// without replacing another file: " and the cause. When the proof fails with E, the folder is
// moved back: E, ended with a full stop, followed by " The concurrently changed managed directory
// was restored and preserved.", or by " The changed managed directory was preserved at " and the
// quarantine's path when it cannot be.
// Answers the quarantine's path.
Result<std::filesystem::path> quarantine_managed_icon_dir(
    const std::filesystem::path& metadata, std::string_view name, std::string_view move_failure,
    const std::function<Status(std::string_view quarantine_name)>& prove);

}  // namespace vantorel
