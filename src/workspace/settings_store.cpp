/*
 * Loads, repairs and saves the workspace settings file, together with its backup and
 * preserved-invalid siblings in the same folder. load_or_recover_workspace_settings tries the
 * primary, then the backup, then empty settings, and reports trouble in `warning` instead of
 * failing. A read passes size, UTF-8, JSON, schema version, validation and moved-root checks in
 * that order, and the first failure ends it. Writes go through the atomic file helpers with one
 * shared set of messages, and a save makes its backup copy before it touches the primary. The
 * functions keep no settings between calls, so the files are the only shared state.
 */
#include "workspace/settings_store.hpp"

#include <system_error>

#include "platform/atomic_file.hpp"
#include "base/text.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"

namespace vantorel {

namespace {

const AtomicWriteMessages& settings_write_messages() {
    // Filled by position, so the order of these strings must follow the fields of
    // AtomicWriteMessages. Built on first use and handed out by reference; a caller that needs
    // another text changes its own copy.
    static const AtomicWriteMessages messages{
        "The workspace settings path has no parent directory",
        "Could not create temporary workspace settings: ",
        "Could not write workspace settings safely: ",
        "Could not replace workspace settings atomically: ",
        "",
        "Could not write workspace settings safely: ",
    };
    return messages;
}

// Swaps the last component only: "/a/workspace.json" with "workspace.backup.json" gives
// "/a/workspace.backup.json".
std::filesystem::path settings_sibling(const std::filesystem::path& path, const char* name) {
    return path.parent_path() / name;
}

Status ensure_parent(const std::filesystem::path& path) {
    std::filesystem::path parent = path.parent_path();
    // A bare "workspace.json" has an empty parent, and "conf/" has a parent but no file name; both
    // are refused before a directory is created.
    if (!path.has_filename() || parent.empty()) {
        return fail("The workspace settings path has no parent directory");
    }
    std::error_code error;
    // A parent that already exists is not an error here, so this can run before each write.
    std::filesystem::create_directories(parent, error);
    if (error) {
        return fail("Could not create the workspace settings directory: " +
                    platform::os_error_text(error.value()));
    }
    return {};
}

// Byte-exact copy of a settings file (backup or preserved invalid file), streamed so that even a
// file past the read limit is kept whole.
Status copy_settings_bytes(const std::filesystem::path& source, const std::filesystem::path& target,
                           const std::string& open_prefix) {
    // Takes a copy because the shared messages are const; only the text for a source that cannot
    // be opened differs between the backup and the preserved file.
    AtomicWriteMessages messages = settings_write_messages();
    messages.open_source = open_prefix;
    return copy_file_atomically(source, target, messages);
}

}  // namespace

// Writes the bytes as given, with no validation, backup or creation of the parent folder; those
// steps belong to the callers.
Status write_workspace_settings_atomically(const std::filesystem::path& target,
                                           std::string_view bytes) {
    return write_file_atomically(target, bytes, settings_write_messages());
}

Status write_workspace_settings_file(const std::filesystem::path& path,
                                     const WorkspaceSettings& settings) {
    if (auto parent = ensure_parent(path); !parent) return parent;
    // Works on a copy so that the caller keeps its `warning` while the stored form goes out
    // without one.
    WorkspaceSettings stored = settings;
    stored.warning.reset();
    auto text = to_document_text(to_json(stored));
    if (!text) return fail("Could not serialize workspace settings: " + text.error().message);
    *text += '\n';
    return write_workspace_settings_atomically(path, *text);
}

// Any failure before the last step returns with the primary untouched. When no primary exists yet
// there is nothing to copy, and an older backup stays as it is.
Status save_workspace_settings_with_backup(const std::filesystem::path& path,
                                           const WorkspaceSettings& settings) {
    if (auto parent = ensure_parent(path); !parent) return parent;
    auto exists = platform::path_exists(path);
    if (!exists) return fail("Could not read workspace settings for backup: " + exists.error().message);
    if (*exists) {
        auto copied = copy_settings_bytes(path, settings_sibling(path, "workspace.backup.json"),
                                          "Could not read workspace settings for backup: ");
        // Stopping here keeps the rule that a primary is not replaced by a save until its old
        // bytes are in the backup.
        if (!copied) return copied;
    }
    return write_workspace_settings_file(path, settings);
}

Result<LoadedWorkspaceSettings> read_workspace_settings_file(const std::filesystem::path& path) {
    auto text = platform::read_file_bounded(path, workspace_settings_read_limit);
    std::string read_prefix = "Could not read workspace settings at " + path.string() + ": ";
    if (!text) return fail(read_prefix + text.error().cause);
    // Checked before parsing, so wrong encoding is reported as a read problem and not as a JSON
    // one.
    if (!is_valid_utf8(*text)) return fail(read_prefix + "stream did not contain valid UTF-8");
    auto parsed = decode_text<WorkspaceSettings>(*text, read_workspace_settings);
    if (!parsed) return fail("Could not parse workspace settings: " + parsed.error().message);
    LoadedWorkspaceSettings loaded{std::move(*parsed), false};
    // The upgrade from version 1 changes only the version number, and does so before validation.
    // The flag tells the loader that the disk still holds the old form; version 0 or 3, for
    // example, is refused.
    if (loaded.settings.schema_version == 1) {
        loaded.settings.schema_version = workspace_settings_schema_version;
        loaded.upgraded = true;
    } else if (loaded.settings.schema_version != workspace_settings_schema_version) {
        return fail("Unsupported workspace settings schema version " +
                    std::to_string(loaded.settings.schema_version) + "; expected " +
                    std::to_string(workspace_settings_schema_version));
    }
    // Validation takes the settings by move and may replace a path by its canonical form, so the
    // stored id and path pairs are copied out first.
    std::vector<std::pair<std::string, std::string>> remembered;
    for (const WorkspaceRoot& root : loaded.settings.roots) {
        remembered.emplace_back(root.id, root.path);
    }
    auto validated = validate_workspace_settings(std::move(loaded.settings), nullptr);
    if (!validated) return tl::unexpected(validated.error());
    for (const WorkspaceRoot& root : validated->roots) {
        for (const auto& [id, stored_path] : remembered) {
            if (id != root.id) continue;
            // Catches a folder that now resolves elsewhere. If the stored "/work/app" has become a
            // link to "/data/app", the canonical path no longer equals the stored one and the load
            // fails, so the root is not silently redirected.
            if (!platform::paths_equal(root.path, stored_path)) {
                return fail("Workspace root " + root.label +
                            " changed location; reselect it in workspace settings");
            }
            break;
        }
    }
    // loaded.settings was moved from above; this fills it again with the validated form, while
    // `upgraded` keeps its value.
    loaded.settings = std::move(*validated);
    return loaded;
}

// Gives nullopt when the backup is missing or fails any check of a normal read; that second error
// is dropped, since the caller still holds the first one in `reason`.
std::optional<WorkspaceSettings> recover_workspace_settings_from_backup(
    const std::filesystem::path& path, const std::string& reason) {
    auto backup = read_workspace_settings_file(settings_sibling(path, "workspace.backup.json"));
    if (!backup) return std::nullopt;
    WorkspaceSettings settings = std::move(backup->settings);
    // Uses the plain write, not the save with backup: that one would first copy the bad primary
    // over the good backup just read. If the write fails, the recovered settings are still
    // returned for use in memory.
    if (auto written = write_workspace_settings_file(path, settings); written) {
        settings.warning = "Recovered workspace settings from backup because " + reason;
    } else {
        settings.warning = "Recovered workspace settings from backup because " + reason +
                           ", but could not repair the primary file: " + written.error().message;
    }
    return settings;
}

WorkspaceSettings load_or_recover_workspace_settings(const std::filesystem::path& path) {
    auto exists = platform::path_exists(path);
    // Only a definite "not there" enters this branch. A failed existence check falls through to
    // the error path below, so an unreadable file is not taken for a first start.
    if (exists && !*exists) {
        if (auto recovered = recover_workspace_settings_from_backup(
                path, "the primary workspace settings file was missing")) {
            return std::move(*recovered);
        }
        WorkspaceSettings initial;
        if (auto written = write_workspace_settings_file(path, initial); !written) {
            initial.warning = "Vantorel could not persist the initial workspace settings: " +
                              written.error().message;
        }
        return initial;
    }

    Result<LoadedWorkspaceSettings> loaded =
        exists ? read_workspace_settings_file(path)
               : Result<LoadedWorkspaceSettings>(fail("Could not read workspace settings at " +
                                                      path.string() + ": " + exists.error().message));
    if (loaded) {
        WorkspaceSettings settings = std::move(loaded->settings);
        if (loaded->upgraded) {
            // The save with backup keeps the version 1 bytes in the backup. If it fails, the
            // upgraded settings are still used and the next load upgrades again.
            if (auto saved = save_workspace_settings_with_backup(path, settings); !saved) {
                settings.warning =
                    "Vantorel upgraded the workspace settings in memory but could not persist the "
                    "migration: " +
                    saved.error().message;
            }
        }
        return settings;
    }

    const std::string& problem = loaded.error().message;
    if (auto recovered = recover_workspace_settings_from_backup(path, problem)) {
        return std::move(*recovered);
    }
    WorkspaceSettings initial;
    std::filesystem::path invalid = settings_sibling(path, "workspace.invalid.json");
    // Must come before the empty settings are written, because that write replaces the only copy
    // of the unusable bytes.
    auto preserved = copy_settings_bytes(path, invalid, "");
    std::string warning =
        "Workspace settings were invalid and Vantorel restored an empty workspace configuration: " +
        problem;
    if (!preserved) {
        // Without a preserved copy the unusable file stays where it is: replacing it would lose it.
        warning += ". The invalid settings file could not be preserved: " + preserved.error().message;
        warning += ". The replacement settings could not be persisted: the unusable file was kept "
                   "in place because it could not be preserved";
    } else if (auto written = write_workspace_settings_file(path, initial); !written) {
        warning += ". The replacement settings could not be persisted: " + written.error().message;
    } else {
        warning += ". The invalid file was preserved at " + invalid.string();
    }
    initial.warning = std::move(warning);
    return initial;
}

}  // namespace vantorel
