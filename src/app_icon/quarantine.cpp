/*
 * Renames an icon folder aside under a fresh UUID name, runs the caller's check on it there, and
 * renames it back when that check fails. Both renames go through one helper that refuses to
 * overwrite and then flushes the parent folder. No file is deleted here: on success the caller
 * gets the new path and carries on from there.
 */
#include "app_icon/quarantine.hpp"

#include <optional>

#include "base/log.hpp"
#include "base/uuid.hpp"
#include "platform/fs.hpp"

namespace vantorel {

namespace fs = std::filesystem;

// Both names lie in `.vantorel`; the message names what moves, the icon folder.
Status move_icon_folder_no_replace(const fs::path& source, const fs::path& destination) {
    if (auto moved = platform::move_no_replace(source, destination); !moved) {
        return fail("Could not move the managed icon directory without replacing another file: " +
                    moved.error().message);
    }
    // The rename has already happened, so a failed flush is only logged; an error here would tell
    // the caller that the folder still has its old name.
    if (auto synced = platform::sync_directory(destination.parent_path()); !synced) {
        logger("vantorel_lib::app_icon")
            ->warn("Could not flush the folder {}: {}", destination.parent_path().string(), synced.error().message);
    }
    return {};
}

std::string ended_sentence(std::string text) {
    if (!text.ends_with('.')) text.push_back('.');
    return text;
}

bool is_managed_icon_quarantine_name(std::string_view name) {
    if (!name.starts_with(managed_icon_quarantine_prefix)) return false;
    const std::string_view id = name.substr(managed_icon_quarantine_prefix.size());
    // The id must equal its own canonical spelling; being readable as a UUID is not enough.
    const std::optional<std::string> canonical = canonical_uuid(id);
    return canonical && *canonical == id;
}

Result<fs::path> quarantine_managed_icon_dir(const fs::path& metadata, std::string_view name,
                                             std::string_view move_failure,
                                             const std::function<Status(std::string_view quarantine_name)>& prove) {
    const fs::path original = metadata / std::string(name);
    const std::string quarantine_name = std::string(managed_icon_quarantine_prefix) + new_uuid_v4();
    const fs::path quarantine = metadata / quarantine_name;
    if (auto moved = move_icon_folder_no_replace(original, quarantine); !moved) {
        return fail(std::string(move_failure) + moved.error().message);
    }
    // Something may have been written into the folder between the caller's proof and the rename.
    if (auto intact = prove(quarantine_name); !intact) {
        const std::string changed = ended_sentence(intact.error().message);
        // The way back does not replace anything either: if something took the original name
        // meanwhile, both are kept and the error gives the quarantine's path.
        if (auto back = move_icon_folder_no_replace(quarantine, original); !back) {
            return fail(changed + " The changed managed directory was preserved at " + quarantine.string() +
                        " because its original name could not be restored: " + back.error().message);
        }
        return fail(changed + " The concurrently changed managed directory was restored and preserved.");
    }
    return quarantine;
}

}  // namespace vantorel
