/*
 * Keeps icon installations under `.vantorel` recoverable: it writes and removes the journal of one
 * installation and, at the next start, works out from the journals and folders found on disk what
 * an interrupted one left behind. No state is held in memory between calls; file names, journal
 * bytes and digests carry it all. Recovery lists the metadata folder once, handles the journals,
 * then judges an icon folder without a journal and last the stray stages, quarantine folders and
 * half-written journals. Files are deleted before the journal that vouches for them, so a kill in
 * between leaves a state that the next run can finish.
 */
#include "app_icon/journal.hpp"

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app_icon/quarantine.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "config/project_files.hpp"
#include "platform/fs.hpp"

namespace vantorel {

namespace fs = std::filesystem;
using platform::os_error_text;

namespace {

// One transaction id follows the journal prefix and the stage prefix, so a journal and its stage
// can be matched by name. None of the three prefixes here begins another, so the starts_with tests
// in recovery cannot take one kind for another.
constexpr std::string_view journal_prefix = ".app-icon-install-";
constexpr std::string_view journal_suffix = ".json";
constexpr std::string_view stage_prefix = ".app-icon-stage-";
// A journal still being written; it names nothing yet, so recovery may delete it.
constexpr std::string_view unfinished_prefix = ".app-icon-journal-";
constexpr std::string_view unfinished_suffix = ".tmp";

// Only the exact name manifest.json gets the manifest's own limit; verify_stage asks only after it
// has found the name in the journal.
std::size_t staged_bound(std::string_view name) {
    return name == "manifest.json" ? managed_icon_manifest_read_limit : managed_icon_file_limit;
}

// The names in `.vantorel` (UTF-8 ones only), sorted by bytes.
Result<std::vector<std::string>> list_metadata(const fs::path& metadata) {
    // A missing metadata folder is a failure here, not an empty list, so it must exist before
    // recovery is called.
    DIR* dir = ::opendir(metadata.c_str());
    if (dir == nullptr) return fail("Could not inspect managed icon recovery data: " + os_error_text(errno));
    std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
    std::vector<std::string> names;
    for (;;) {
        // readdir returns null both at the end and on an error; only errno tells them apart, so it
        // is cleared before each call.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) return fail("Could not read managed icon recovery data: " + os_error_text(errno));
            break;
        }
        std::string_view name(entry->d_name);
        if (name == "." || name == ".." || !is_valid_utf8(name)) continue;
        // Copies the name, because the entry's buffer may be overwritten by the next readdir.
        names.emplace_back(name);
    }
    // readdir promises no order; sorting makes two runs over the same folder handle the entries in
    // the same sequence.
    std::sort(names.begin(), names.end());
    return names;
}

// A folder's entries must reach the disk before recovery relies on them being gone or there.
void flush_folder(const fs::path& folder) {
    (void)platform::sync_directory(folder);
}

// Closes one journal after its files were dealt with: it reads the journal again and unlinks it
// only if the bytes equal those recovery acted on. If a kill comes just before this, after a stage
// was deleted, the next run finds the journal with neither folder present and only has to remove
// it.
Status remove_journal_after_recovery(const fs::path& project, const fs::path& metadata, const std::string& name,
                                     const std::string& bytes_read) {
    const fs::path path = metadata / name;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return fail("Could not inspect recovery journal " + name + ": " + os_error_text(errno));
    }
    const std::string changed = "Recovery journal " + name + " changed while it was being recovered; it was preserved";
    // lstat does not follow links, so a link put in the journal's place is seen as a link and
    // refused before the content is read.
    if (S_ISDIR(info.st_mode) || S_ISLNK(info.st_mode)) return fail(changed);
    auto current = open_bounded_project_file(project, ".vantorel/" + name, managed_icon_journal_limit);
    if (!current) return tl::unexpected(current.error());
    if (!*current) return fail("Recovery journal " + name + " disappeared");
    if (**current != bytes_read) return fail(changed);
    if (::unlink(path.c_str()) != 0) return fail("Could not remove recovery journal " + name + ": " + os_error_text(errno));
    flush_folder(metadata);
    return {};
}

// A journaled file's temporary name, left by a writer killed before moving it into place, and
// still a regular file: it holds no more than a part of a file that never appeared whole.
bool is_unfinished_staged_file(const fs::path& stage, const std::string& name, const ManagedIconDigests& journaled) {
    // Builds the temporary name from each journaled one and compares, so manifest.json matches
    // only `.manifest.json.tmp`; the name found is never taken apart.
    const bool named = std::any_of(journaled.begin(), journaled.end(), [&](const auto& file) {
        return unfinished_staged_file_name(file.first) == name;
    });
    struct stat info {};
    // The file is inspected only when its name matched. A link or folder under such a name gives
    // false, and verify_stage then looks it up among the journaled files like any other entry.
    return named && ::lstat((stage / name).c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The stage of a journal whose icon folder is absent: every entry must be a journaled file with
// its journaled digest, or the temporary of one; the names verified, in listing order. A
// journaled file that is absent was never written whole, so a stage short of files is undone too.
Result<std::vector<std::string>> verify_stage(const fs::path& project, const std::string& stage_name,
                                              const ManagedIconDigests& journaled) {
    const fs::path path = project / ".vantorel" / stage_name;
    auto entries =
        list_real_directory(path, {"Could not read a staged icon entry: ", "Staged icon file names must use UTF-8"});
    if (!entries) return tl::unexpected(entries.error());
    std::vector<std::string> verified;
    for (const FolderEntry& entry : *entries) {
        // This test must come before the lookup below: a temporary is no key of the journal and
        // would be reported as unexpected data. Its digest is not compared, since a partly written
        // file cannot match.
        if (is_unfinished_staged_file(path, entry.name, journaled)) {
            verified.push_back(entry.name);
            continue;
        }
        auto expected = journaled.find(entry.name);
        // The first entry that fails ends the check, and nothing has been deleted by then, so a
        // single foreign file keeps the whole stage.
        if (expected == journaled.end()) return fail("The staged icon directory contains unexpected data: " + entry.name);
        if (entry.directory_or_link) return fail("The staged icon entry " + entry.name + " is not a regular file");
        auto bytes = open_project_metadata_file(project, stage_name, entry.name, staged_bound(entry.name));
        if (!bytes) return tl::unexpected(bytes.error());
        if (sha256_hex(*bytes) != expected->second) {
            return fail("The staged icon file " + entry.name + " no longer matches its recovery journal");
        }
        verified.push_back(entry.name);
    }
    // The list has to name every entry, because the caller unlinks exactly these and rmdir then
    // needs an empty folder. An empty stage gives an empty list, and just the folder is removed.
    return verified;
}

// ".app-icon-journal-<canonical id>.tmp", the only form the writer gives.
bool is_unfinished_journal_name(std::string_view name) {
    if (!name.starts_with(unfinished_prefix) || !name.ends_with(unfinished_suffix)) return false;
    // The prefix has 18 characters and the suffix 4, and the suffix's dot cannot fall on the end
    // of the prefix, so a name that passed both tests has at least 22 and the subtraction cannot
    // wrap. A name of 58 characters leaves the 36 of a hyphenated UUID.
    const std::string_view id = name.substr(unfinished_prefix.size(),
                                            name.size() - unfinished_prefix.size() - unfinished_suffix.size());
    // Comparing with the canonical spelling refuses an id that is merely acceptable to the parser
    // but spelled differently, so such a file is not deleted as an unfinished journal.
    const std::optional<std::string> canonical = canonical_uuid(id);
    return canonical && *canonical == id;
}

// A journal whose writer died before it was moved into place vouches for no stage: no stage is
// ever made before the journal has its final name. Only a regular file is deleted.
Status remove_unfinished_journal(const fs::path& metadata, const std::string& name) {
    const fs::path path = metadata / name;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        // Gone since the folder was listed is the outcome wanted, so it counts as success.
        if (errno == ENOENT) return {};
        return fail("Could not inspect unfinished recovery journal " + name + ": " + os_error_text(errno));
    }
    // Anything but a regular file is kept with a warning and reported as success, so that it does
    // not stop the rest of the recovery; a failed unlink below does stop it.
    if (!S_ISREG(info.st_mode)) {
        logger("vantorel_lib::project_config")
            ->warn("Preserving {}: an unfinished managed icon recovery journal must be a regular file", path.string());
        return {};
    }
    if (::unlink(path.c_str()) != 0) {
        return fail("Could not remove unfinished recovery journal " + name + ": " + os_error_text(errno));
    }
    flush_folder(metadata);
    return {};
}

// The managed files present in `folder`, in the fixed order: manifest.json, when there, last.
std::vector<std::string> present_in_deletion_order(const ManagedIconDigests& present) {
    // Walks the fixed array, not the digests, to get the order. With the manifest last, a deletion
    // killed halfway still has the manifest beside the files that remain.
    std::vector<std::string> out;
    for (std::string_view name : managed_icon_file_names) {
        if (present.contains(std::string(name))) out.emplace_back(name);
    }
    return out;
}

// A quarantine folder that a killed deletion left: deleted when what is left is provably part of
// an intact managed set, else kept with a warning.
Status finish_quarantined_deletion(const fs::path& project, const fs::path& metadata, const std::string& name) {
    // Reads what is still there, so that the deletion is given only present names:
    // remove_recovered_managed_icon_dir fails on a file that an earlier run already unlinked.
    auto present = read_partly_deleted_managed_icon_set(project, name);
    if (!present) {
        // Data that cannot be vouched for is no failure of the recovery: it stays and the caller
        // goes on. Only a deletion that was started and failed is returned as an error.
        logger("vantorel_lib::project_config")
            ->warn("Preserving managed icon quarantine data at {}: {}", (metadata / name).string(),
                   present.error().message);
        return {};
    }
    return remove_recovered_managed_icon_dir(metadata / name, present_in_deletion_order(*present));
}

// Deletes `.vantorel/<name>`, just read as the intact set `found`, through a quarantine name, so
// that a kill halfway leaves nothing the next recovery has to preserve.
Status remove_recovered_managed_icon_set(const fs::path& project, const fs::path& metadata, const std::string& name,
                                         const ManagedIconDigests& found) {
    const std::string move_failure =
        "Could not quarantine the recovered managed icon directory at " + (metadata / name).string() + ": ";
    // The callback reads the set again under the name it is given and compares all digests with
    // `found`, which catches a change made between the first read and the move. When this step
    // fails, the deletion below is not reached.
    auto quarantine = quarantine_managed_icon_dir(metadata, name, move_failure, [&](std::string_view moved) -> Status {
        auto again = read_managed_icon_set(project, moved);
        if (!again) return tl::unexpected(again.error());
        if (*again != found) return fail("The managed icon directory changed while it was being recovered");
        return {};
    });
    if (!quarantine) return tl::unexpected(quarantine.error());
    return remove_recovered_managed_icon_dir(*quarantine, present_in_deletion_order(found));
}

}  // namespace

// Prepares one transaction: a fresh id gives the journal and stage names, and the digests come
// from the bundle. The stage is only named here; the caller may create it once this has succeeded.
// The returned record keeps the exact bytes, which remove_managed_icon_install_journal later
// compares with the file.
Result<ManagedIconJournalRecord> write_managed_icon_install_journal(const fs::path& metadata,
                                                                    const ManagedIconBundle& bundle) {
    ManagedIconJournalRecord record;
    record.transaction_id = new_uuid_v4();
    record.stage_name = std::string(stage_prefix) + record.transaction_id;
    record.path = metadata / (std::string(journal_prefix) + record.transaction_id + std::string(journal_suffix));
    record.files = collect_icon_files(bundle);

    OrderedJson document = OrderedJson::object();
    document["schemaVersion"] = 1;
    document["transactionId"] = record.transaction_id;
    document["stageName"] = record.stage_name;
    OrderedJson files = OrderedJson::array();
    for (const ManagedIconHash& hash : record.files) files.push_back(managed_icon_hash_json(hash));
    document["files"] = std::move(files);
    Result<std::string> text = to_document_text(document);
    if (!text) return fail("Could not serialize the managed icon recovery journal: " + text.error().message);
    // The test is `>=` because a newline is still added: with the limit of 16384, a text of 16383
    // bytes becomes a journal of exactly 16384, which recovery can still read, while one more byte
    // would exceed its bound.
    if (text->size() >= managed_icon_journal_limit) return fail("The managed icon recovery journal is unexpectedly large");
    record.bytes = *text + "\n";

    record.project = metadata.parent_path();
    // The parent of a bare relative `.vantorel` is empty. Testing this before the file is created
    // means the failure leaves nothing on disk.
    if (record.project.empty()) return fail("The managed icon metadata directory has no project root");

    // Written under a temporary name and moved into place whole, so a process killed while writing
    // leaves no journal at all rather than a truncated one that would stop every later installation.
    // The journal's name must be on the disk before any stage that it vouches for.
    const fs::path temporary = metadata / (std::string(unfinished_prefix) + record.transaction_id +
                                           std::string(unfinished_suffix));
    if (auto created = platform::create_file_whole(temporary, record.path, record.bytes); !created) {
        using Step = platform::NewFileFailure::Step;
        // A placing failure leaves record.path alone, since whatever lies there was not put there
        // by this call.
        if (created.error().step == Step::placing) {
            return fail("Could not create the managed icon recovery journal at " + record.path.string() + ": " +
                        created.error().cause);
        }
        // At this step the journal already bears its final name, so it is taken away again;
        // otherwise a call that reported failure would leave a journal for recovery to find. The
        // result of unlink is ignored, as the flush error is the one to report.
        if (created.error().step == Step::flushing_folder) ::unlink(record.path.c_str());
        return fail("Could not persist the managed icon recovery journal: " + created.error().cause);
    }
    return record;
}

// The normal end of an installation, as opposed to recovery: the file is compared with the bytes
// kept in the record. A journal that is already gone is a failure here, not a success.
Status remove_managed_icon_install_journal(const ManagedIconJournalRecord& record) {
    const std::string shown = record.path.string();
    struct stat info {};
    if (::lstat(record.path.c_str(), &info) != 0) {
        return fail("Could not inspect the managed icon recovery journal at " + shown + ": " + os_error_text(errno));
    }
    const std::string changed = "The managed icon recovery journal changed at " + shown + "; it was preserved";
    if (S_ISDIR(info.st_mode) || S_ISLNK(info.st_mode)) return fail(changed);
    const std::string name = record.path.filename().string();
    if (name.empty()) return fail("The managed icon recovery journal has no file name");
    auto current = open_bounded_project_file(record.project, ".vantorel/" + name, managed_icon_journal_limit);
    if (!current) return tl::unexpected(current.error());
    if (!*current) return fail("The managed icon recovery journal disappeared at " + shown);
    if (**current != record.bytes) return fail(changed);
    if (::unlink(record.path.c_str()) != 0) {
        return fail("Could not remove the completed managed icon recovery journal at " + shown + ": " +
                    os_error_text(errno));
    }
    flush_folder(record.path.parent_path());
    return {};
}

// Only parses. Whether the version, the id, the stage name and the file's own name agree is
// checked by recover_interrupted_icon_installs.
Result<ManagedIconInstallJournal> decode_icon_install_journal_json(std::string_view bytes) {
    return parse_managed_icon_install_journal(bytes);
}

Result<std::string> open_project_metadata_file(const fs::path& project, std::string_view folder, std::string_view file,
                                               std::size_t bound) {
    const std::string relative = ".vantorel/" + std::string(folder) + "/" + std::string(file);
    auto bytes = open_bounded_project_file(project, relative, bound);
    if (!bytes) return tl::unexpected(bytes.error());
    // The bounded read reports an absent file as an empty optional; here that becomes an error,
    // because callers ask for files that they have just listed or otherwise expect.
    if (!*bytes) return fail("Managed icon file " + relative + " disappeared");
    return std::move(**bytes);
}

// Recovery recognises leftovers by this form alone. If it changed, a stage left by a program using
// the old form would be refused as holding unexpected data.
std::string unfinished_staged_file_name(std::string_view name) {
    return "." + std::string(name) + ".tmp";
}

// Stops at the first error, and a name that is not there is an error too, so callers pass names
// that they have just verified. What was unlinked before the error stays deleted.
Status remove_recovered_managed_icon_dir(const fs::path& folder, std::span<const std::string> names) {
    for (const std::string& name : names) {
        if (::unlink((folder / name).c_str()) != 0) {
            return fail("Could not remove recovered managed icon file " + name + " from " + folder.string() + ": " +
                        os_error_text(errno));
        }
    }
    // rmdir removes only an empty folder, so a file that appeared after the check makes this fail
    // and is not lost.
    if (::rmdir(folder.c_str()) != 0) {
        return fail("Could not remove the recovered managed icon directory at " + folder.string() + ": " +
                    os_error_text(errno));
    }
    flush_folder(folder.parent_path());
    return {};
}

Result<bool> managed_path_exists(const fs::path& path, std::string_view label) {
    struct stat info {};
    // lstat makes a dangling link count as present, so recovery does not take its place for free.
    if (::lstat(path.c_str(), &info) == 0) return true;
    // Saved at once, because building the message below may change errno.
    const int code = errno;
    if (code == ENOENT || code == ENOTDIR) return false;
    return fail("Could not inspect " + std::string(label) + " at " + path.string() + ": " + os_error_text(code));
}

// Sorts each listed name into at most one kind: unfinished journal, quarantine folder or stage. It
// does not look for finished journals itself, so an intact stage is deleted whether or not one
// names it. What cannot be proven intact stays with a warning, and only failed operations end the
// loop.
Status recover_staging_data(const fs::path& project, const fs::path& metadata) {
    auto names = list_metadata(metadata);
    if (!names) return tl::unexpected(names.error());
    for (const std::string& name : *names) {
        if (is_unfinished_journal_name(name)) {
            if (auto removed = remove_unfinished_journal(metadata, name); !removed) return removed;
            continue;
        }
        if (is_managed_icon_quarantine_name(name)) {
            if (auto finished = finish_quarantined_deletion(project, metadata, name); !finished) return finished;
            continue;
        }
        if (!name.starts_with(stage_prefix)) continue;
        // The text after the stage prefix is not checked; what decides is whether the folder reads
        // as a complete managed set. A stage short of files is therefore kept here, while
        // verify_stage would accept it on the word of its journal.
        auto intact = read_managed_icon_set(project, name);
        if (intact) {
            if (auto removed = remove_recovered_managed_icon_set(project, metadata, name, *intact); !removed) {
                return removed;
            }
        } else {
            logger("vantorel_lib::project_config")
                ->warn("Preserving unjournaled managed icon staging data at {}: {}", (metadata / name).string(),
                       intact.error().message);
        }
    }
    return {};
}

// Judges each journal by which folders exist. Stage only: the stage is deleted. Icon folder only:
// it stays if the configuration names it, else it is deleted. Neither: just the journal goes.
// Both: recovery fails and keeps everything. The first error ends the run with its journal still
// in place, so the next run meets the same case again.
Result<bool> recover_interrupted_icon_installs(const fs::path& project, const fs::path& metadata,
                                               bool already_points_at_managed_icon) {
    auto names = list_metadata(metadata);
    if (!names) return tl::unexpected(names.error());
    const fs::path icon_folder = metadata / "app-icon";

    for (const std::string& name : *names) {
        if (!name.starts_with(journal_prefix) || !name.ends_with(journal_suffix)) continue;
        const std::string shown = "Managed icon recovery journal " + name;
        auto bytes = open_bounded_project_file(project, ".vantorel/" + name, managed_icon_journal_limit);
        if (!bytes) return tl::unexpected(bytes.error());
        if (!*bytes) return fail(shown + " disappeared");
        auto journal = decode_icon_install_journal_json(**bytes);
        if (!journal) return fail(shown + " is invalid: " + journal.error().message);
        std::optional<std::string> id = canonical_uuid(journal->transaction_id);
        if (!id) return fail(shown + " has an invalid ID");
        // All three names must derive from the same id. For id X the file must be
        // `.app-icon-install-X.json` and the stage `.app-icon-stage-X`. The stage name is used
        // below to choose the folder to delete, so a renamed or copied journal must not lead to
        // another stage.
        if (journal->schema_version != 1 || journal->transaction_id != *id ||
            journal->stage_name != std::string(stage_prefix) + *id ||
            name != std::string(journal_prefix) + *id + std::string(journal_suffix)) {
            return fail(shown + " has inconsistent identity metadata");
        }
        std::vector<std::string_view> required(managed_icon_file_names.begin(), managed_icon_file_names.end());
        // The result maps each file name to its digest; both the stage and the icon folder are
        // measured against it.
        auto journaled = hash_managed_icon_file_set(journal->files, required, "The managed icon recovery journal");
        if (!journaled) return tl::unexpected(journaled.error());

        const fs::path stage = metadata / journal->stage_name;
        auto stage_present = managed_path_exists(stage, "managed icon staging directory");
        if (!stage_present) return tl::unexpected(stage_present.error());
        auto icon_present = managed_path_exists(icon_folder, "managed icon destination");
        if (!icon_present) return tl::unexpected(icon_present.error());

        // Nothing here decides which of the two should win, so neither is touched. The journal
        // stays as well, and later recoveries fail the same way until one folder is gone.
        if (*stage_present && *icon_present) {
            return fail("Managed icon recovery found both " + stage.string() + " and " + icon_folder.string() +
                        "; both were preserved");
        }
        if (*stage_present) {
            auto verified = verify_stage(project, journal->stage_name, *journaled);
            if (!verified) {
                return fail(verified.error().message + ". Vantorel preserved the interrupted staging directory at " +
                            stage.string());
            }
            // The stage goes before its journal. If a kill interrupts the deletion, the files left
            // still match the journal, and verify_stage accepts a stage with files missing.
            if (auto removed = remove_recovered_managed_icon_dir(stage, *verified); !removed) {
                return tl::unexpected(removed.error());
            }
            if (auto removed = remove_journal_after_recovery(project, metadata, name, **bytes); !removed) {
                return tl::unexpected(removed.error());
            }
            continue;
        }
        if (*icon_present) {
            auto found = read_managed_icon_set(project, "app-icon");
            if (found && *found != *journaled) {
                // Turns a set that is intact but differs from the journal into a failure, so that
                // both cases share the message below.
                found = fail("The managed icon directory no longer matches its recovery journal");
            }
            if (!found) {
                return fail(found.error().message + ". Vantorel preserved the interrupted destination at " +
                            icon_folder.string());
            }
            // The configuration already names the icon, so only the journal was left to remove.
            // The set has just been read and compared, so the result is returned without the check
            // after the loop.
            if (already_points_at_managed_icon) {
                if (auto removed = remove_journal_after_recovery(project, metadata, name, **bytes); !removed) {
                    return tl::unexpected(removed.error());
                }
                if (auto staged = recover_staging_data(project, metadata); !staged) {
                    return tl::unexpected(staged.error());
                }
                return true;
            }
            if (auto removed = remove_recovered_managed_icon_set(project, metadata, "app-icon", *found); !removed) {
                return tl::unexpected(removed.error());
            }
        }
        // Reached when neither folder existed or when the unused icon folder has just been
        // deleted.
        if (auto removed = remove_journal_after_recovery(project, metadata, name, **bytes); !removed) {
            return tl::unexpected(removed.error());
        }
    }

    // Covers an icon folder that no journal accounts for. An intact one that the configuration
    // names gives true, even if no journal was found at all; an intact one that it does not name
    // is deleted; one that does not read as intact is kept and fails the recovery.
    auto icon_present = managed_path_exists(icon_folder, "managed icon destination");
    if (!icon_present) return tl::unexpected(icon_present.error());
    bool complete = false;
    if (*icon_present) {
        auto found = read_managed_icon_set(project, "app-icon");
        if (!found) {
            return fail(found.error().message + ". Vantorel preserved the existing managed icon directory at " +
                        icon_folder.string());
        }
        if (already_points_at_managed_icon) {
            complete = true;
        } else if (auto removed = remove_recovered_managed_icon_set(project, metadata, "app-icon", *found); !removed) {
            return tl::unexpected(removed.error());
        }
    }
    // Runs last, when the loop has removed each journal it handled, so the stages still here are
    // not ones that a handled journal had yet to undo.
    if (auto staged = recover_staging_data(project, metadata); !staged) return tl::unexpected(staged.error());
    return complete;
}

}  // namespace vantorel
