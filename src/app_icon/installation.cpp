/*
 * Installs a generated icon bundle into a project as one transaction that either completes or is
 * undone as far as that can be proved safe. Control runs through run(): check the project against
 * what was reviewed, lock and recover, write the journal, stage the files, move the folder into
 * place, replace the configuration, verify, then drop the backup and the journal. The undo route
 * depends on how far it got: the stage is abandoned before the move, the icon folder is
 * quarantined after it, and once the configuration is replaced that is restored first. The
 * configuration captured at the start is the baseline for the later comparisons and rollbacks.
 */
#include "app_icon/installation.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app_icon/generation.hpp"
#include "app_icon/install.hpp"
#include "app_icon/journal.hpp"
#include "app_icon/quarantine.hpp"
#include "base/digest.hpp"
#include "base/text.hpp"
#include "config/config_replace.hpp"
#include "config/config_text.hpp"
#include "config/icon_inspection.hpp"
#include "config/project_files.hpp"
#include "config/yaml_subset.hpp"
#include "platform/fs.hpp"
#include "workspace/folders.hpp"

namespace vantorel {

namespace fs = std::filesystem;
using platform::os_error_text;

namespace {

const std::string kConfigName(project_config_file_name);

// The subset check comes first, so text outside the supported YAML never reaches the reader; both
// kinds of refusal end up as one plain message.
Result<RawProjectConfig> parse_raw_config(std::string_view text) {
    if (auto refused = check_yaml_subset(text)) return fail(*refused);
    auto raw = read_raw_project_config(text);
    if (!raw) return fail(raw.error().description);
    return std::move(*raw);
}

// Whether `.vantorel/app-icon` exists, looked at without following links.
Result<bool> destination_exists(const fs::path& destination) {
    struct stat info {};
    if (::lstat(destination.c_str(), &info) == 0) return true;
    // ENOTDIR means that a parent such as `.vantorel` is not a directory, so the icon folder
    // cannot exist; preparing the metadata folder later refuses that parent.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    return fail("Could not inspect the managed app icon destination: " + os_error_text(errno));
}

// Joins the cause of a failure with the outcome of the cleanup, so the user learns both why the
// installation stopped and whether files remain.
std::string assets_note(std::string message, const Status& cleanup) {
    if (cleanup) return ended_sentence(std::move(message)) + " The generated managed assets were rolled back.";
    return ended_sentence(std::move(message)) + " Vantorel could not safely roll back the generated managed assets: " +
           cleanup.error().message;
}

// Builds up to three parts in order: the cause, a configuration rollback that failed, and what
// became of the assets. A failed `assets` status means they were kept, and its message gives the
// reason.
std::string rollback_message(std::string message, const std::optional<std::string>& config_failure,
                             const Status& assets) {
    if (config_failure) {
        message = ended_sentence(std::move(message)) + " Project configuration rollback was not safe: " + *config_failure;
    }
    if (assets) return ended_sentence(std::move(message)) + " Generated managed assets were rolled back.";
    return ended_sentence(std::move(message)) + " Generated managed assets were preserved: " + assets.error().message;
}

// Holds the state of one installation. run() is meant to be called once per object, since it fills
// the members step by step and the helpers rely on what earlier steps stored.
class Installation {
public:
    Installation(const fs::path& project, const std::string& identity, const std::optional<std::string>& expected,
                 const ManagedIconBundle& bundle, const AppIconCancellationProbe& cancelled)
        : project_(project), identity_(identity), expected_(expected), bundle_(bundle), cancelled_(cancelled),
          destination_(project / ".vantorel" / "app-icon") {}

    Result<std::vector<std::string>> run();

private:
    Status check_project_folder_unchanged() const;
    Status recheck_project_config_before_install() const;
    Status parse_config_for_icon_install() const;
    Status verify_installed_icon_config(const ReplacedProjectConfig& record) const;
    Status clean_displaced_config_after_icon_commit(const ReplacedProjectConfig& record) const;
    Status rollback_icon_project_config(const ReplacedProjectConfig& record) const;
    Result<bool> recheck_icon_config_target() const;
    Status capture() const { return capture_project_config_target(project_, token_, captured_); }
    // The checks before each change under the lock.
    Status recheck_unchanged_and_iconless() const;

    // Steps 9 and 13: the metadata folder, the lock, recovery; true when an earlier installation
    // turned out complete.
    Result<bool> lock_and_recover();
    Result<std::vector<std::string>> already_complete() const;

    Result<std::vector<std::string>> abandon_stage(std::string message, const fs::path& stage) const;
    Result<std::vector<std::string>> quarantine_destination(std::string message) const;
    Status quarantine() const;
    Result<std::vector<std::string>> roll_back_configuration(std::string message,
                                                             const ReplacedProjectConfig& record) const;
    Result<std::vector<std::string>> failed_replacement(const ReplaceFailure& failure) const;

    // These are references to the caller's arguments, so they must outlive the object.
    const fs::path& project_;
    const std::string& identity_;
    const std::optional<std::string>& expected_;
    const ManagedIconBundle& bundle_;
    const AppIconCancellationProbe& cancelled_;
    const fs::path destination_;

    // Identity of the project folder as run() first found it; capture() and the configuration
    // helpers need it set.
    FileIdentity token_;
    // The configuration as found at the start, or none if the project had none. It is the source
    // of the new text and decides which kind of rollback applies.
    std::optional<ProjectFileSnapshot> captured_;
    bool already_points_at_managed_icon_ = false;
    // Its `created` flag decides whether an undo may also remove `.vantorel`.
    ProjectMetadataDir metadata_;
    // Held until the object is destroyed, so rollbacks run under the lock too. A value here also
    // tells run() that recovery has already been done.
    std::optional<AppIconInstallLock> lock_;
    // Set once the journal is written. The stage and quarantine helpers dereference it unchecked
    // and must not be called earlier.
    std::optional<ManagedIconJournalRecord> journal_;
};

// The paths are relative to the project, for example `.vantorel/app-icon/manifest.json`.
std::vector<std::string> installed_paths() {
    std::vector<std::string> out;
    for (std::string_view name : managed_icon_file_names) out.push_back(".vantorel/app-icon/" + std::string(name));
    return out;
}

// A folder that can no longer be identified counts as changed, just like one with another
// identity.
Status Installation::check_project_folder_unchanged() const {
    std::optional<std::string> now = directory_identity(project_);
    if (!now || *now != identity_) {
        return fail("The project folder changed since the last scan; refresh Vantorel and try again");
    }
    return {};
}

// Used when recovery found an earlier installation complete, so here the icon has to be present.
// It accepts either no configuration where none was expected, or a loaded one with the reviewed
// fingerprint whose icon loads.
Status Installation::recheck_project_config_before_install() const {
    ProjectIconInspection inspection = inspect_project_icon(project_);
    const auto& config = inspection.config;
    if (!config && !expected_) return {};
    if (expected_ && config && config->state == "loaded" && config->fingerprint == expected_ && config->icon_data_url) {
        return {};
    }
    return fail(kConfigName + " changed since the managed icon request was reviewed; refresh Vantorel");
}

// Runs after the icon folder is in place and before the configuration is replaced.
// `inspection.icon_data_url` is an icon found by convention and must be absent. The configured
// icon is judged by case: a configuration that already names the managed path must now load it,
// and any other must still have the reviewed fingerprint and no icon.
Status Installation::parse_config_for_icon_install() const {
    ProjectIconInspection inspection = inspect_project_icon(project_);
    if (inspection.icon_data_url) {
        return fail("A conventional project icon appeared before the managed icon could be configured");
    }
    const auto changed = [] {
        return fail(kConfigName + " changed since the project was scanned; refresh Vantorel and try again");
    };
    const auto& config = inspection.config;
    if (!config) {
        // No configuration now is fine only if none was captured and none was reviewed; otherwise
        // it has been deleted since.
        if (!captured_ && !expected_) return {};
        return changed();
    }
    if (config->state != "loaded" || !expected_ || !captured_) return changed();
    auto raw = parse_raw_config(captured_->contents);
    if (!raw) return fail("The original project configuration could not be revalidated");
    if (raw->icon && *raw->icon == managed_icon_path) {
        if (!config->icon_data_url) return fail("The staged managed icon could not satisfy the existing configured icon path");
        return {};
    }
    if (config->fingerprint != expected_ || config->icon_data_url) {
        return fail(kConfigName + " or its configured icon changed since the project was scanned");
    }
    return {};
}

// Works from the bytes on disk to the visible result: same folder, same installed configuration,
// right icon path, and an icon that really loads through it. The parsed text comes from the
// record, which is why the file is first compared with that record.
Status Installation::verify_installed_icon_config(const ReplacedProjectConfig& record) const {
    if (auto folder = check_project_directory_identity(project_); !folder) return tl::unexpected(folder.error());
    if (auto same = capture_project_config_target(project_, token_, record.installed); !same) return same;
    auto raw = parse_raw_config(record.installed.contents);
    if (!raw) return fail("Could not validate the installed " + kConfigName + ": " + raw.error().message);
    if (!raw->icon || *raw->icon != managed_icon_path) {
        return fail("The installed project configuration has the wrong managed icon path");
    }
    ProjectIconInspection inspection = inspect_project_icon(project_);
    if (!inspection.config) return fail("The installed project configuration disappeared");
    if (inspection.config->state == "loaded" && inspection.config->icon_data_url) {
        // A conventional icon that turned up meanwhile is a failure even though the managed one
        // loads.
        if (inspection.icon_data_url) {
            return fail("A conventional project icon appeared while Vantorel was installing the managed icon");
        }
        return {};
    }
    return fail("Vantorel could not load the generated icon through the installed project configuration");
}

// Deletes the original configuration that the replacement set aside. That copy is what a rollback
// restores, so this comes after the other checks, and first confirms that the installed file is
// still the one written here.
Status Installation::clean_displaced_config_after_icon_commit(const ReplacedProjectConfig& record) const {
    if (auto same = capture_project_config_target(project_, token_, record.installed); !same) return same;
    // Without a backup path nothing was set aside and nothing needs deleting.
    if (!record.backup_path) return {};
    const fs::path& displaced = *record.backup_path;
    auto now = verify_project_file_identity(project_, displaced, "displaced project configuration before app icon commit");
    if (!now) return tl::unexpected(now.error());
    if (!*now) return fail("The displaced project configuration disappeared before commit at " + displaced.string());
    // The file at the backup path must match what was displaced; anything else is kept and named.
    if (!record.displaced || !(**now).matches(*record.displaced)) {
        return fail("The displaced project configuration changed before commit at " + displaced.string());
    }
    if (::unlink(displaced.c_str()) != 0) {
        return fail("Could not clean the displaced project configuration at " + displaced.string() + ": " +
                    os_error_text(errno));
    }
    (void)platform::sync_directory(project_);
    return {};
}

// With no original, rollback has only the installed file to take back. With one, the backup is
// required, and a missing backup is an error rather than a reason to delete the installed file.
Status Installation::rollback_icon_project_config(const ReplacedProjectConfig& record) const {
    if (!captured_) return rollback_project_config_without_backup(project_, token_, record.installed);
    if (!record.backup_path) return fail("The original project configuration backup is unavailable");
    return rollback_project_config_from_backup(project_, token_, record.installed, record);
}

// True when the configuration is as it was at the start: absent both times, or present both times
// and matching. Present only once gives false.
Result<bool> Installation::recheck_icon_config_target() const {
    auto now = inspect_project_file_identity(project_, kConfigName, kConfigName);
    if (!now) return tl::unexpected(now.error());
    if (!captured_ || !*now) return !captured_ && !*now;
    return (**now).matches(*captured_);
}

Status Installation::recheck_unchanged_and_iconless() const {
    if (auto same = check_project_folder_unchanged(); !same) return same;
    if (auto none = ensure_project_has_no_app_icon(project_, expected_); !none) return none;
    return capture();
}

Result<bool> Installation::lock_and_recover() {
    auto metadata = ensure_project_metadata_dir(project_);
    if (!metadata) return tl::unexpected(metadata.error());
    metadata_ = std::move(*metadata);
    auto lock = acquire_app_icon_install_lock(project_);
    if (!lock) return tl::unexpected(lock.error());
    // The lock is stored before recovery starts, because leftovers seen without it could belong to
    // an installation still running in another process.
    lock_.emplace(std::move(*lock));
    return recover_interrupted_icon_installs(project_, metadata_.path, already_points_at_managed_icon_);
}

Result<std::vector<std::string>> Installation::already_complete() const {
    if (auto same = recheck_project_config_before_install(); !same) return tl::unexpected(same.error());
    if (auto same = capture(); !same) return tl::unexpected(same.error());
    return installed_paths();
}

// For failures while the files are still in the stage. The cleanup removes stage and journal, and
// only then can `.vantorel` be empty; if the cleanup fails, the remaining stage keeps that folder
// in place.
Result<std::vector<std::string>> Installation::abandon_stage(std::string message, const fs::path& stage) const {
    Status cleaned = clean_managed_icon_staging(project_, stage, bundle_, *journal_);
    remove_directory_if_empty(metadata_.path, metadata_.created);
    return fail(assets_note(std::move(message), cleaned));
}

Status Installation::quarantine() const {
    return quarantine_managed_icon_dir_for_rollback(project_, metadata_.path, bundle_, metadata_.created, *journal_);
}

// For failures after the move but before the configuration changed, when the files are at the
// destination and no longer in the stage.
Result<std::vector<std::string>> Installation::quarantine_destination(std::string message) const {
    return fail(assets_note(std::move(message), quarantine()));
}

// Undoes in the reverse order of installing: the configuration first, then the folder it names.
// The other order could leave a configuration pointing at missing files.
Result<std::vector<std::string>> Installation::roll_back_configuration(std::string message,
                                                                       const ReplacedProjectConfig& record) const {
    Status restored = rollback_icon_project_config(record);
    if (!restored) {
        // The configuration may still name the icon folder, so the folder stays.
        return fail(rollback_message(
            std::move(message), restored.error().message,
            fail("The generated assets were preserved because the project configuration could not be rolled back safely")));
    }
    return fail(rollback_message(std::move(message), std::nullopt, quarantine()));
}

// A record means that the replacement got far enough to need undoing. Without one the icon folder
// may go only if the configuration is proved untouched; a failed inspection counts as not proved.
Result<std::vector<std::string>> Installation::failed_replacement(const ReplaceFailure& failure) const {
    if (failure.record) return roll_back_configuration(failure.message, *failure.record);
    auto untouched = recheck_icon_config_target();
    if (untouched && *untouched) return fail(rollback_message(failure.message, std::nullopt, quarantine()));
    return fail(rollback_message(failure.message, std::nullopt,
                                 fail("The generated assets were preserved because the project configuration state "
                                      "changed during the failed compare/exchange")));
}

// Each early return before the journal is written needs no undo of icon files; after that, each
// failure goes through the helper that fits the stage reached.
Result<std::vector<std::string>> Installation::run() {
    const std::string cancelled_before = "App icon generation was cancelled before installation";
    if (cancelled_()) return fail(cancelled_before);
    auto checked = validate_managed_icon_bundle(bundle_);
    if (!checked) return tl::unexpected(checked.error());
    for (const ManagedIconFile& file : bundle_) {
        // The sums are checked before anything is written because staging cleanup requires both
        // bytes and sum to match. A wrong sum would make this installation's own files look
        // altered, and they could not be removed.
        if (sha256_hex(file.bytes) != file.sha256) {
            return fail("Managed app icon checksum validation failed for " + file.name);
        }
    }
    if (auto same = check_project_folder_unchanged(); !same) return tl::unexpected(same.error());
    auto token = check_project_directory_identity(project_);
    if (!token) return tl::unexpected(token.error());
    token_ = *token;
    auto captured = inspect_project_file_identity(project_, kConfigName, kConfigName);
    if (!captured) return tl::unexpected(captured.error());
    captured_ = std::move(*captured);
    ProjectIconInspection inspection = inspect_project_icon(project_);
    if (auto same = check_project_config_fingerprint(expected_, inspection.config); !same) {
        return tl::unexpected(same.error());
    }
    if (captured_) {
        if (!is_valid_utf8(captured_->contents)) return fail(kConfigName + " must use UTF-8 text");
        auto raw = parse_raw_config(captured_->contents);
        // A configuration that cannot be parsed leaves the flag false; this step alone does not
        // reject it.
        already_points_at_managed_icon_ = raw && raw->icon && *raw->icon == managed_icon_path;
    }

    auto present = destination_exists(destination_);
    if (!present) return tl::unexpected(present.error());
    // An existing icon folder may be left from an interrupted installation, so recovery gets to
    // settle it before the checks below demand a project without an icon.
    if (*present) {
        auto complete = lock_and_recover();
        if (!complete) return tl::unexpected(complete.error());
        if (*complete) return already_complete();
    }
    if (auto none = ensure_project_has_no_app_icon(project_, expected_); !none) return tl::unexpected(none.error());
    if (auto same = capture(); !same) return tl::unexpected(same.error());
    // The new text is made before the first lock in the usual path, so a configuration that cannot
    // be extended fails before `.vantorel` is created.
    auto text = generate_icon_project_config(captured_ ? std::optional<std::string>(captured_->contents) : std::nullopt);
    if (!text) return tl::unexpected(text.error());
    // Skipped if the lock was taken above: a second attempt would open the lock file again and
    // collide with the lock already held.
    if (!lock_) {
        auto complete = lock_and_recover();
        if (!complete) return tl::unexpected(complete.error());
        if (*complete) return already_complete();
    }
    // The earlier checks may have run before the lock was held, and another installation could
    // have finished in between, so they are repeated.
    if (auto same = recheck_unchanged_and_iconless(); !same) return tl::unexpected(same.error());
    auto again = destination_exists(destination_);
    if (!again) return tl::unexpected(again.error());
    // Recovery has had its chance by now, so whatever is still at the destination is not known to
    // be ours.
    if (*again) return fail("Vantorel will not overwrite unrecognized data at " + destination_.string());

    // The journal names the stage before the folder exists, so a process killed at any later point
    // leaves no stage that recovery has not been told of.
    auto journal = write_managed_icon_install_journal(metadata_.path, bundle_);
    if (!journal) return tl::unexpected(journal.error());
    journal_ = std::move(*journal);

    // The stage sits beside the destination in `.vantorel`, so the finished folder can be put in
    // place by a rename instead of a copy.
    const fs::path stage = metadata_.path / journal_->stage_name;
    if (::mkdir(stage.c_str(), 0755) != 0) {
        const std::string message = "Could not create the managed app icon staging directory: " + os_error_text(errno);
        // Nothing is staged yet, so only the journal and possibly the new `.vantorel` have to go.
        Status removed = remove_managed_icon_install_journal(*journal_);
        remove_directory_if_empty(metadata_.path, metadata_.created);
        return fail(assets_note(message, removed));
    }
    (void)platform::sync_directory(metadata_.path);
    if (auto staged = stage_managed_icon_files(project_, journal_->stage_name, stage, bundle_); !staged) {
        return abandon_stage(staged.error().message, stage);
    }
    if (cancelled_()) return abandon_stage(cancelled_before, stage);
    // Repeated right before the move, since writing the files took time in which the project may
    // have changed.
    if (auto same = recheck_unchanged_and_iconless(); !same) return abandon_stage(same.error().message, stage);
    if (auto moved = move_icon_folder_no_replace(stage, destination_); !moved) {
        return abandon_stage(
            "Could not install the managed app icon directory without replacing existing data: " + moved.error().message,
            stage);
    }

    // From here on the files are at the destination, so failures quarantine that folder instead of
    // cleaning the stage.
    if (auto intact = verify_installed_managed_icon_dir(project_, "app-icon", bundle_); !intact) {
        return quarantine_destination(intact.error().message);
    }
    if (cancelled_()) return quarantine_destination("App icon generation was cancelled before configuration");
    if (auto same = check_project_folder_unchanged(); !same) return quarantine_destination(same.error().message);
    if (auto parsed = parse_config_for_icon_install(); !parsed) return quarantine_destination(parsed.error().message);
    // The last comparison before the replacement, which is handed the same captured state to check
    // against.
    if (auto same = capture(); !same) return quarantine_destination(same.error().message);

    auto replaced = replace_project_config_file(project_, token_, captured_, *text);
    if (!replaced) return failed_replacement(replaced.error());
    const ReplacedProjectConfig& record = *replaced;
    const std::string cancelled_during = "App icon generation was cancelled during installation";
    if (cancelled_()) return roll_back_configuration(cancelled_during, record);
    if (auto same = check_project_folder_unchanged(); !same) return roll_back_configuration(same.error().message, record);
    // The icon folder is proved again because the configuration now refers to it.
    if (auto intact = verify_installed_managed_icon_dir(project_, "app-icon", bundle_); !intact) {
        return roll_back_configuration(intact.error().message, record);
    }
    if (auto verified = verify_installed_icon_config(record); !verified) {
        return roll_back_configuration(verified.error().message, record);
    }
    // The last point at which cancelling has an effect. The next step deletes the backup, and
    // after that the installation is no longer undone.
    if (cancelled_()) return roll_back_configuration(cancelled_during, record);
    if (auto cleaned = clean_displaced_config_after_icon_commit(record); !cleaned) {
        return roll_back_configuration(cleaned.error().message, record);
    }
    // The journal goes last, so a kill before this point still leaves recovery a record. A failure
    // here is reported without a rollback: the icon is in use and the original configuration is
    // already gone.
    if (auto removed = remove_managed_icon_install_journal(*journal_); !removed) {
        return fail("The managed app icon was installed, but its recovery journal could not be finalized: " +
                    removed.error().message);
    }
    return installed_paths();
}

}  // namespace

// The object lives only for this call, so its references stay valid, and the lock is released on
// return, after any rollback.
Result<std::vector<std::string>> install_managed_app_icon(const fs::path& project, const std::string& directory_identity,
                                                          const std::optional<std::string>& expected_fingerprint,
                                                          const ManagedIconBundle& bundle,
                                                          const AppIconCancellationProbe& cancelled) {
    Installation installation(project, directory_identity, expected_fingerprint, bundle, cancelled);
    return installation.run();
}

}  // namespace vantorel
