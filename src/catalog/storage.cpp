/*
 * Loads the project catalog from its JSON file, falls back to a backup in the same directory, and
 * saves both. Bytes read from disk pass a UTF-8 check and then check_catalog_schema, which parses,
 * raises an older version and validates. Every catalog written goes through save_project_catalog,
 * which replaces the backup as well as the main file. Recovery therefore has to set a damaged file
 * aside before it saves, or the only copy of its contents would be lost.
 */
#include "catalog/storage.hpp"

#include <optional>
#include <string>
#include <system_error>

#include "platform/atomic_file.hpp"
#include "base/log.hpp"
#include "catalog/activity.hpp"
#include "platform/fs.hpp"

namespace vantorel {

namespace {

// The name is fixed, so two catalogs kept in one directory would share a backup.
std::filesystem::path backup_path_of(const std::filesystem::path& path) {
    return path.parent_path() / "catalog.backup.json";
}

// The time in the name keeps copies from different recoveries apart. Each call can give another
// name, so a caller that needs the path twice must keep the result.
std::filesystem::path invalid_path_of(const std::filesystem::path& path) {
    return path.parent_path() /
           ("catalog.invalid-" + std::to_string(current_time_millis()) + ".json");
}

// The byte offset of the first ill-formed UTF-8 sequence, or none.
std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        // Plain char may be signed, and then bytes from 0x80 up would compare as negative numbers.
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        // These bounds apply to the second byte only; later bytes take the full range 0x80 to
        // 0xBF.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (byte >= 0xC2 && byte <= 0xDF) {
            length = 2;
        } else if (byte >= 0xE0 && byte <= 0xEF) {
            length = 3;
            // After 0xE0 a smaller second byte would be an overlong form; after 0xED a larger one
            // would encode a surrogate.
            if (byte == 0xE0) low = 0xA0;
            if (byte == 0xED) high = 0x9F;
        } else if (byte >= 0xF0 && byte <= 0xF4) {
            length = 4;
            // The same for four bytes: below 0x90 after 0xF0 is overlong, above 0x8F after 0xF4
            // lies beyond U+10FFFF.
            if (byte == 0xF0) low = 0x90;
            if (byte == 0xF4) high = 0x8F;
        } else {
            // Reached by a stray continuation byte, by 0xC0 and 0xC1, and by 0xF5 and above.
            return i;
        }
        // Keeps the loop below inside the text. For "a" followed by a lone 0xC3, i is 1 and 1 + 2
        // exceeds the size 2, so the result is 1.
        if (i + length > text.size()) return i;
        for (std::size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            // The offset returned is that of the lead byte: for ED A0 80 starting at 5, A0 exceeds
            // 0x9F and the result is 5.
            if (next < (k == 1 ? low : 0x80) || next > (k == 1 ? high : 0xBF)) return i;
        }
        i += length;
    }
    return std::nullopt;
}

std::string invalid_utf8_cause(std::size_t offset) {
    return "invalid UTF-8 sequence at byte " + std::to_string(offset);
}

// Decodes bytes already read; the error is the whole primary or backup message.
Result<CheckedCatalog> decode_bytes(const std::string& bytes, const std::string& label) {
    if (auto bad = first_invalid_utf8(bytes)) {
        return fail("Could not decode " + label + ": " + invalid_utf8_cause(*bad));
    }
    return check_catalog_schema(bytes, label);
}

void add_recovery_entry(ProjectCatalog& catalog) {
    new_activity_entry(catalog, "catalog-recovery", "project catalog", "success",
                       "Recovered the project catalog from its backup");
}

// The new catalog is returned only once it is on disk.
Result<ProjectCatalog> start_new_catalog(const std::filesystem::path& path) {
    ProjectCatalog catalog;
    if (auto saved = save_project_catalog(path, catalog); !saved)
        return tl::unexpected(saved.error());
    return catalog;
}

// catalog.json is missing. A usable backup is the user's last saved catalog and is restored; an
// unusable one is kept under an invalid name before the new catalog's save replaces it.
Result<ProjectCatalog> load_without_primary(const std::filesystem::path& path) {
    std::filesystem::path backup = backup_path_of(path);
    auto read = platform::read_file_bounded(backup, project_catalog_read_limit);
    // Only a backup that does not exist leads straight to a new catalog; any other read error goes
    // on to the preservation below.
    if (!read && read.error().not_found) return start_new_catalog(path);
    std::string label = "project catalog backup at " + backup.string();
    // A failed read becomes the same kind of error as a failed decode, so both share the path
    // below.
    Result<CheckedCatalog> decoded =
        read ? decode_bytes(*read, label)
             : Result<CheckedCatalog>(fail("Could not read " + label + ": " + read.error().cause));
    if (decoded) {
        ProjectCatalog catalog = std::move(decoded->catalog);
        add_recovery_entry(catalog);
        if (auto saved = save_project_catalog(path, catalog); !saved) {
            return tl::unexpected(saved.error());
        }
        return catalog;
    }
    // The backup may be unreadable as a whole (too large, refused) yet still copyable; copying
    // streams the bytes, so the preserved file is exact either way.
    std::filesystem::path invalid = invalid_path_of(path);
    auto preserved =
        read ? write_file_atomically(invalid, *read, "invalid project catalog preservation")
             : copy_file_atomically(backup, invalid, "invalid project catalog preservation");
    // Stops before start_new_catalog, whose save would overwrite the backup that could not be
    // preserved.
    if (!preserved) return tl::unexpected(preserved.error());
    logger("vantorel_lib")
        ->warn(
            "The project catalog was missing and its backup was unusable ({}); the backup was "
            "preserved at {} and a new catalog was started",
            decoded.error().message, invalid.string());
    return start_new_catalog(path);
}

// Unlike load_without_primary, this never starts a new catalog: without a usable backup it returns
// an error covering both files and writes nothing.
Result<ProjectCatalog> recover_from_backup(const std::filesystem::path& path,
                                           const std::string& damaged_bytes,
                                           const std::string& primary_error) {
    std::filesystem::path backup = backup_path_of(path);
    auto read = platform::read_file_bounded(backup, project_catalog_read_limit);
    std::string unavailable = primary_error + "; the project catalog backup at " + backup.string() +
                              " is also unavailable: ";
    if (!read) return fail(unavailable + read.error().cause);
    if (auto bad = first_invalid_utf8(*read)) return fail(unavailable + invalid_utf8_cause(*bad));
    auto decoded = check_catalog_schema(*read, "project catalog backup at " + backup.string());
    if (!decoded) return fail(primary_error + "; " + decoded.error().message);
    ProjectCatalog catalog = std::move(decoded->catalog);
    add_recovery_entry(catalog);
    // Runs after the backup has proved usable, so failed recoveries do not pile up copies, and
    // before the save that replaces the damaged file.
    auto preserved = write_file_atomically(invalid_path_of(path), damaged_bytes,
                                           "invalid project catalog preservation");
    if (!preserved) return tl::unexpected(preserved.error());
    if (auto saved = save_project_catalog(path, catalog); !saved)
        return tl::unexpected(saved.error());
    return catalog;
}

}  // namespace

Result<CheckedCatalog> check_catalog_schema(std::string_view text, std::string_view label) {
    auto decoded = decode_project_catalog_json(text);
    if (!decoded) {
        return fail("Could not parse " + std::string(label) + ": " + decoded.error().message);
    }
    CheckedCatalog checked{std::move(*decoded), false};
    std::uint32_t version = checked.catalog.schema_version;
    // Only the number is raised here; `raised` tells the caller that the file still holds the old
    // one. Version 0 and versions above the current one are refused.
    if (version >= 1 && version < project_catalog_schema_version) {
        checked.catalog.schema_version = project_catalog_schema_version;
        checked.raised = true;
    } else if (version != project_catalog_schema_version) {
        return fail("Unsupported project catalog schema version " + std::to_string(version) +
                    "; expected " + std::to_string(project_catalog_schema_version));
    }
    if (auto valid = validate_project_catalog(checked.catalog); !valid) {
        return tl::unexpected(valid.error());
    }
    return checked;
}

Result<ProjectCatalog> load_or_recover_project_catalog(const std::filesystem::path& path) {
    std::string read_prefix = "Could not read project catalog at " + path.string() + ": ";
    auto exists = platform::path_exists(path);
    // A failed existence check must not count as a missing file, since that path writes a catalog
    // to this place.
    if (!exists) return fail(read_prefix + exists.error().message);
    if (!*exists) return load_without_primary(path);

    auto bytes = platform::read_file_bounded(path, project_catalog_read_limit);
    // A file that cannot be read is reported and left alone; only bytes that were read but do not
    // decode lead to the backup.
    if (!bytes) return fail(read_prefix + bytes.error().cause);
    auto decoded = decode_bytes(*bytes, "project catalog at " + path.string());
    if (!decoded) return recover_from_backup(path, *bytes, decoded.error().message);
    if (decoded->raised) {
        if (auto saved = save_project_catalog(path, decoded->catalog); !saved) {
            return tl::unexpected(saved.error());
        }
    }
    // The catalog is a member of `decoded`, so without the move it would be copied.
    return std::move(decoded->catalog);
}

Status save_project_catalog(const std::filesystem::path& path, const ProjectCatalog& catalog) {
    // Comes before any write, so an invalid catalog replaces neither file.
    if (auto valid = validate_project_catalog(catalog); !valid) return valid;
    std::filesystem::path parent = path.parent_path();
    // A bare "catalog.json" has an empty parent and is refused here.
    if (!path.has_filename() || parent.empty()) {
        return fail("The project catalog path has no parent directory");
    }
    std::error_code error;
    // A directory that already exists is not an error.
    std::filesystem::create_directories(parent, error);
    if (error) {
        return fail("Could not create the project catalog directory: " +
                    platform::os_error_text(error.value()));
    }
    auto text = to_document_text(to_json(catalog));
    if (!text) return fail("Could not serialize the project catalog: " + text.error().message);
    *text += '\n';
    // The backup goes first. If it fails, the main file is untouched; if the main write fails
    // afterwards, the backup already holds the new catalog.
    if (auto backup = write_file_atomically(backup_path_of(path), *text, "project catalog backup");
        !backup) {
        return backup;
    }
    return write_file_atomically(path, *text, "project catalog");
}

}  // namespace vantorel
