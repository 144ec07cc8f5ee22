/*
 * Decides where the project metadata lives and guards access to it. Opening starts from local
 * paths, then follows the stored marker or, without one, looks for a OneDrive folder and adopts
 * it: existing data is reconciled first and the marker is written last. Trouble with the cloud
 * location mostly ends in a usable storage object with a warning or a read-only flag, not in an
 * error. MetadataStorageCell opens the storage on first use and shares the result, and
 * OperationLock lets one metadata operation run at a time and blocks later ones after an
 * exception.
 */
#include "metadata/storage_location.hpp"

#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <exception>
#include <system_error>

#include "platform/atomic_file.hpp"
#include "ipc/json_record.hpp"
#include "metadata/files.hpp"
#include "metadata/revisions.hpp"
#include "platform/fs.hpp"

namespace vantorel {

namespace {

// The marker holds three short fields; anything near this size is not a marker.
constexpr std::size_t marker_limit = 1048576;

// The marker as decoded, before its values are checked. The starting version 0 is one that
// read_storage_marker refuses.
struct StorageMarker {
    std::uint32_t schema_version = 0;
    std::string provider;
    std::string root_path;
};

// The positions matter: read_marker takes 0 as the version, 1 as the provider and the remaining
// one as the root path.
constexpr std::array<RecordField, 3> marker_fields{
    RecordField{"schemaVersion"}, RecordField{"provider"}, RecordField{"rootPath"}};
constexpr RecordShape marker_shape{"StorageMarker", marker_fields, marker_fields.size()};

Decoded<StorageMarker> read_marker(const JsonNode& node) {
    StorageMarker out;
    auto done = read_record(node, marker_shape, [&](std::size_t index, const JsonNode& value)
                                                    -> Decoded<void> {
        if (index == 0) {
            auto version = read_u32(value);
            if (!version) return tl::unexpected(version.error());
            out.schema_version = *version;
            return {};
        }
        auto text = read_string(value);
        if (!text) return tl::unexpected(text.error());
        (index == 1 ? out.provider : out.root_path) = std::move(*text);
        return {};
    });
    if (!done) return tl::unexpected(done.error());
    return out;
}


// What is left of a marker once its version, provider and root have passed the checks. Whether the
// root exists is not part of them; open_metadata_storage tests that later.
struct TrustedMarker {
    StorageProvider provider;
    std::filesystem::path root;
};

// The trusted marker, none when there is no marker, or the reason it cannot be trusted.
tl::expected<std::optional<TrustedMarker>, std::string> read_storage_marker(
    const std::filesystem::path& path) {
    using Step = platform::OutsideReadFailure::Step;
    auto bytes = platform::read_outside_file(path, marker_limit);
    if (!bytes) {
        // A missing marker is a success with an empty value, which lets open_metadata_storage go
        // on to detection. An unreadable one must stay an error, or it would look like a first
        // start.
        if (bytes.error().step == Step::not_found) return std::optional<TrustedMarker>();
        std::string cause = bytes.error().step == Step::too_large
                                ? "the file is larger than the limit of " +
                                      std::to_string(marker_limit) + " bytes"
                                : bytes.error().cause;
        return tl::unexpected("Could not read the portfolio storage marker: " + cause);
    }
    auto marker = decode_text<StorageMarker>(*bytes, read_marker);
    if (!marker) {
        return tl::unexpected("Could not parse the portfolio storage marker: " +
                              marker.error().message);
    }
    if (marker->schema_version != 1) {
        return tl::unexpected("Unsupported portfolio storage marker version " +
                              std::to_string(marker->schema_version));
    }
    StorageProvider provider;
    // "local" is not accepted, although provider_id can return it: local storage is expressed by
    // having no marker.
    if (marker->provider == "onedrive") {
        provider = StorageProvider::onedrive;
    } else if (marker->provider == "icloud") {
        provider = StorageProvider::icloud;
    } else {
        return tl::unexpected(std::string("The portfolio storage provider is invalid"));
    }
    // The empty test must come first, because front() on an empty string is undefined.
    if (marker->root_path.empty() || marker->root_path.front() != '/') {
        return tl::unexpected(std::string("The portfolio storage root is not absolute"));
    }
    return std::optional<TrustedMarker>(TrustedMarker{provider, marker->root_path});
}

// The first name that leads to an existing directory wins. If OneDrive points to a missing folder
// and OneDriveConsumer to a real one, the second is used; the folder under HOME is tried only
// after the three variables.
std::optional<std::filesystem::path> detect_onedrive_root() {
    for (const char* name : {"OneDrive", "OneDriveConsumer", "OneDriveCommercial"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0' && platform::is_existing_directory(value)) {
            return std::filesystem::path(value);
        }
    }
    const char* home = std::getenv("HOME");
    // A relative HOME would make the result depend on the working directory, so it is ignored.
    if (home != nullptr && *home == '/') {
        std::filesystem::path folder = std::filesystem::path(home) / "OneDrive";
        if (platform::is_existing_directory(folder)) return folder;
    }
    return std::nullopt;
}

// Moves this device's data into a newly chosen cloud folder; answers the note for the user.
Result<std::optional<std::string>> adopt_cloud_folder(const std::filesystem::path& data_dir,
                                                      const std::filesystem::path& local,
                                                      const std::filesystem::path& authoritative) {
    // Four situations are told apart below, in this order: a synced history exists, only the local
    // document exists, neither document exists, or a cloud document exists without history. In
    // none of them is the local file deleted.
    const std::filesystem::path revisions = authoritative.parent_path() / "revisions";
    const std::filesystem::path archive = data_dir / "metadata.pre-cloud.json";
    auto preserve_local = [&]() -> Status {
        auto exists = platform::path_exists(archive);
        if (!exists) return tl::unexpected(exists.error());
        if (*exists) return {};  // the first archive is the one worth keeping
        return copy_file_atomically(local, archive, "pre-cloud metadata archive");
    };
    // Listing also creates the revisions folder, so it exists from here on even when the history
    // is empty. A failed listing ends the adoption before anything is copied or written.
    auto listed = list_synced_revisions(revisions);
    if (!listed) return tl::unexpected(listed.error());
    if (!listed->empty()) {
        // The local copy is archived without being compared with the history, so the note appears
        // even if their contents agree.
        if (platform::is_existing_regular_file(local)) {
            if (auto kept = preserve_local(); !kept) return tl::unexpected(kept.error());
            return std::optional<std::string>(
                "Existing synced metadata history was selected. This device's local copy was "
                "preserved at " + archive.string() + ".");
        }
        return std::optional<std::string>("Existing synced metadata history was selected.");
    }
    auto cloud_exists = platform::path_exists(authoritative);
    if (!cloud_exists) return tl::unexpected(cloud_exists.error());
    auto local_exists = platform::path_exists(local);
    if (!local_exists) return tl::unexpected(local_exists.error());
    // Only this device has data, so its document becomes the cloud document and then a revision
    // without parents, the root of the history. If the second write fails, no marker is stored; a
    // later start that detects the same folder finds the cloud document with an empty history and
    // takes the last path below.
    if (!*cloud_exists && *local_exists) {
        auto store = load_metadata_or_seed(local);
        if (!store) return tl::unexpected(store.error());
        if (auto written = write_metadata_with_backup(authoritative, *store); !written) {
            return tl::unexpected(written.error());
        }
        if (auto revision = write_synced_revision(revisions, {}, *store); !revision) {
            return tl::unexpected(revision.error());
        }
        return std::optional<std::string>(
            "Existing project organization and resources were migrated to " +
            authoritative.string() + ".");
    }
    // There is nothing to migrate, so the store obtained for the cloud path becomes the root
    // revision. The empty optional means success with nothing to tell the user.
    if (!*cloud_exists) {
        auto store = load_metadata_or_seed(authoritative);
        if (!store) return tl::unexpected(store.error());
        if (auto revision = write_synced_revision(revisions, {}, *store); !revision) {
            return tl::unexpected(revision.error());
        }
        return std::optional<std::string>();
    }
    auto cloud = read_metadata_file(authoritative);
    if (!cloud) return tl::unexpected(cloud.error());
    // path_exists saw the file a moment ago, so an empty result means it was removed in between,
    // perhaps by the sync client. Adoption stops instead of carrying on with no document.
    if (!*cloud) return fail("Cloud metadata disappeared during adoption");
    std::optional<std::string> note;
    if (*local_exists) {
        auto mine = read_metadata_file(local);
        if (!mine) return tl::unexpected(mine.error());
        if (!*mine) return fail("Local metadata disappeared during adoption");
        // Both documents are parsed and serialized again before the comparison, so differences in
        // file layout alone do not count as different content.
        auto cloud_text = serialize_metadata_store((*cloud)->store);
        if (!cloud_text) return tl::unexpected(cloud_text.error());
        auto local_text = serialize_metadata_store((*mine)->store);
        if (!local_text) return tl::unexpected(local_text.error());
        // With equal content there is nothing to preserve, and neither an archive nor a note is
        // made.
        if (*cloud_text != *local_text) {
            if (auto kept = preserve_local(); !kept) return tl::unexpected(kept.error());
            note = "Existing cloud metadata was selected. This device's different local copy was "
                   "preserved at " + archive.string() + ".";
        }
    }
    // The revision comes before the document here, so if it fails the cloud document has not been
    // touched. With no parents, devices that adopt the same document arrive at the same id, and
    // write_synced_revision accepts the file already there.
    if (auto revision = write_synced_revision(revisions, {}, (*cloud)->store); !revision) {
        return tl::unexpected(revision.error());
    }
    if (auto written = write_metadata_with_backup(authoritative, (*cloud)->store); !written) {
        return tl::unexpected(written.error());
    }
    return note;
}

}  // namespace

// These strings are stored in the marker, so the two cloud ids must match what read_storage_marker
// accepts; a changed spelling would make existing markers unreadable. provider_label holds the
// wording for messages and can change freely.
std::string_view provider_id(StorageProvider provider) {
    switch (provider) {
        case StorageProvider::icloud: return "icloud";
        case StorageProvider::onedrive: return "onedrive";
        default: return "local";
    }
}

std::string_view provider_label(StorageProvider provider) {
    switch (provider) {
        case StorageProvider::icloud: return "iCloud Drive";
        case StorageProvider::onedrive: return "OneDrive";
        default: return "Local app data";
    }
}

// Remembers how many exceptions were in flight at the start, so the destructor can tell a new one
// from an old one. A lock taken during unwinding starts at 1 and, if its work succeeds, ends at 1,
// which does not poison the storage.
MetadataStorage::OperationLock::OperationLock(MetadataStorage& storage)
    : storage_(storage), lock_(storage.operation_mutex_), exceptions_(std::uncaught_exceptions()) {}

MetadataStorage::OperationLock::~OperationLock() {
    // Released while an exception unwinds: the operation stopped half-way, so later ones refuse.
    if (std::uncaught_exceptions() > exceptions_) storage_.operation_poisoned_ = true;
}

// The flag is read after the lock is taken, because the previous holder may set it just before
// letting go. On failure the local lock is destroyed on return, so a refused caller does not keep
// the mutex.
Result<std::unique_ptr<MetadataStorage::OperationLock>> MetadataStorage::lock_metadata_operation() {
    auto lock = std::make_unique<OperationLock>(*this);
    if (operation_poisoned_) return fail("The project metadata operation lock is unavailable");
    return lock;
}

void append_storage_warning(std::optional<std::string>& warning, std::string_view text) {
    // An empty warning counts as none, which avoids a leading space.
    if (warning && !warning->empty()) {
        *warning += " ";
        *warning += text;
    } else {
        warning = std::string(text);
    }
}

// root is the provider's own folder, without the "Vantorel" part. open_metadata_storage adds that
// part on reading, so storing the longer path would lead to a Vantorel folder inside another.
Status write_storage_marker(const std::filesystem::path& marker_path, StorageProvider provider,
                            const std::filesystem::path& root) {
    OrderedJson marker = OrderedJson::object();
    marker["schemaVersion"] = 1;
    marker["provider"] = provider_id(provider);
    marker["rootPath"] = root.string();
    auto text = to_document_text(marker);
    if (!text) return fail("Could not serialize the portfolio storage marker: " + text.error().message);
    text->push_back('\n');
    return write_file_atomically(marker_path, *text, "portfolio storage marker");
}

// Fails only when the data directory cannot be created. Other problems come back as a storage
// object, with open_warning or read_only set where the code below does so.
Result<std::shared_ptr<MetadataStorage>> open_metadata_storage(const std::filesystem::path& data_dir) {
    std::error_code error;
    std::filesystem::create_directories(data_dir, error);
    if (error) {
        return fail("Could not create the Vantorel data directory: " +
                    platform::os_error_text(error.value()));
    }
    const std::filesystem::path local = data_dir / "metadata.json";
    const std::filesystem::path marker_path = data_dir / "portfolio-storage.json";
    auto storage = std::make_shared<MetadataStorage>();
    // Set before the marker is read, so the early returns below already have usable local paths.
    storage->authoritative_path = local;
    storage->local_mirror_path = local;

    auto marker = read_storage_marker(marker_path);
    if (!marker) {
        // Detection is not tried here: it could pick a different folder from the one the marker
        // recorded, and the history would split between the two.
        storage->read_only = true;
        storage->open_warning = marker.error() +
                                ". Vantorel is using the local metadata copy read-only because the "
                                "previous cloud location cannot be trusted.";
        return storage;
    }
    const bool remembered = marker->has_value();
    // This value is kept when a folder is detected, since detection looks only for OneDrive.
    // iCloud can come only from a marker.
    StorageProvider provider = StorageProvider::onedrive;
    std::filesystem::path root;
    if (remembered) {
        provider = (*marker)->provider;
        root = (*marker)->root;
    } else if (auto detected = detect_onedrive_root()) {
        root = *detected;
    } else {
        return storage;
    }
    const std::filesystem::path cloud = root / "Vantorel";
    storage->provider = provider;
    storage->authoritative_path = cloud / "metadata.json";
    // create_directories below would also create a missing root, leaving an ordinary folder where
    // the provider's should be. Returning here avoids that and keeps the cloud path selected.
    if (!platform::is_existing_directory(root)) return storage;
    std::filesystem::create_directories(cloud, error);
    if (error) {
        // Only a freshly detected folder falls back to local data. A remembered one holds the
        // authoritative copy, so its provider and path stay as they are.
        if (!remembered) {
            storage->provider = StorageProvider::local;
            storage->authoritative_path = local;
            storage->open_warning = std::string(provider_label(provider)) +
                                    " was detected but Vantorel could not create its sync folder: " +
                                    platform::os_error_text(error.value()) + ". Using local app data.";
        }
        return storage;
    }
    // A marker is written only after a successful adoption, so a remembered location has been
    // through the steps below before.
    if (remembered) return storage;

    auto adopted = adopt_cloud_folder(data_dir, local, storage->authoritative_path);
    // Puts back the local provider and path set aside above. No marker has been written, so the
    // next opening tries the adoption again.
    if (!adopted) {
        storage->provider = StorageProvider::local;
        storage->authoritative_path = local;
        storage->open_warning = "Vantorel could not safely enable " +
                                std::string(provider_label(provider)) + ": " +
                                adopted.error().message + ". Using local app data.";
        return storage;
    }
    // open_warning also carries the note of a successful adoption, so a warning being present does
    // not mean that opening failed.
    if (*adopted) append_storage_warning(storage->open_warning, **adopted);
    // Writing the marker last means a failed adoption is not remembered. If this write itself
    // fails, the cloud paths stay selected but read-only; a later start that detects the folder
    // again finds the history and tries to save the marker once more.
    if (auto written = write_storage_marker(marker_path, provider, root); !written) {
        append_storage_warning(storage->open_warning,
                               "Cloud metadata was prepared, but Vantorel could not remember its "
                               "location: " + written.error().message +
                                   ". Editing is blocked until the marker can be saved.");
        storage->read_only = true;
    }
    return storage;
}

// Opens the storage on the first call and gives later callers the same shared object. The mutex is
// held during the opening, so callers arriving meanwhile wait for that result and do not start a
// second adoption.
Result<std::shared_ptr<MetadataStorage>> MetadataStorageCell::metadata_storage() {
    std::unique_lock lock(mutex_);
    if (poisoned_) return fail("The portfolio data initialization lock is unavailable");
    if (std::holds_alternative<std::monostate>(slot_)) {
        try {
            auto opened = open_metadata_storage(data_dir_);
            if (opened) {
                slot_ = std::move(*opened);
            } else {
                // The error text takes the slot, so later calls return the same failure without
                // trying again.
                slot_ = opened.error().message;
            }
        } catch (...) {
            // An exception leaves the slot empty, which alone would make the next call open again
            // over half-finished work. The flag makes later calls fail at the top instead, while
            // this caller still gets the exception.
            poisoned_ = true;
            throw;
        }
    }
    if (auto* storage = std::get_if<std::shared_ptr<MetadataStorage>>(&slot_)) return *storage;
    // The slot is no longer empty at this point and holds no storage, so it must hold the error
    // text.
    return fail(std::get<std::string>(slot_));
}

}  // namespace vantorel
