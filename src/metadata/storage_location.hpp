// Where the portfolio metadata lives: the data folder, or the folder `Vantorel` below a cloud
// client's folder (OneDrive found through its environment variables or ~/OneDrive; iCloud Drive
// only when the storage marker names it). Decided once per process, on the first metadata
// operation: the marker portfolio-storage.json remembers an adopted cloud location; a newly
// detected one is adopted (existing data moved in, nothing lost) and then remembered.
//
// A marker that exists but cannot be read or trusted never falls back silently to detection:
// the storage is then the local copy, read-only, so a remembered cloud location is not replaced.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/locked.hpp"
#include "base/result.hpp"
#include "metadata/merge.hpp"

namespace vantorel {

enum class StorageProvider { local = 0, icloud = 1, onedrive = 2 };

std::string_view provider_id(StorageProvider provider);
std::string_view provider_label(StorageProvider provider);

struct RevisionState {
    // `refused`: the history is read, but a limit that the next save would meet is reached.
    enum class Kind { not_loaded, loaded, blocked, refused };
    Kind kind = Kind::not_loaded;
    std::string head_id;  // for `loaded`
    std::string refusal;  // for `refused`: the sentence a save answers

    static RevisionState not_loaded() { return {}; }
    static RevisionState loaded(std::string head) { return {Kind::loaded, std::move(head), {}}; }
    static RevisionState blocked() { return {Kind::blocked, {}, {}}; }
    static RevisionState refused(std::string sentence) {
        return {Kind::refused, {}, std::move(sentence)};
    }
};

// The storage as opened: where the authoritative document is, whether editing is allowed for the
// life of the process, and the state that loads and saves move on.
class MetadataStorage {
public:
    StorageProvider provider = StorageProvider::local;
    std::filesystem::path authoritative_path;
    std::filesystem::path local_mirror_path;
    std::optional<std::string> open_warning;
    bool read_only = false;

    Locked<std::optional<std::string>> current_warning{
        std::nullopt, "The project metadata warning lock is unavailable"};
    Locked<RevisionState> revision_state{RevisionState::not_loaded(),
                                         "The project metadata revision lock is unavailable"};
    // Used only under the operation lock.
    RevisionHistoryMemory history;

    // Held for a whole load or save. A holder that fails by an exception leaves it unusable.
    class OperationLock {
    public:
        explicit OperationLock(MetadataStorage& storage);
        ~OperationLock();
        OperationLock(const OperationLock&) = delete;
        OperationLock& operator=(const OperationLock&) = delete;

    private:
        MetadataStorage& storage_;
        std::unique_lock<std::mutex> lock_;
        int exceptions_;
    };
    Result<std::unique_ptr<OperationLock>> lock_metadata_operation();

private:
    std::mutex operation_mutex_;
    bool operation_poisoned_ = false;
};

// "old new", or just the text when there was no warning.
void append_storage_warning(std::optional<std::string>& warning, std::string_view text);

Status write_storage_marker(const std::filesystem::path& marker_path, StorageProvider provider,
                            const std::filesystem::path& root);

// Fails only when the data folder cannot be created; every other problem gives a usable storage
// with a warning, or read-only.
Result<std::shared_ptr<MetadataStorage>> open_metadata_storage(const std::filesystem::path& data_dir);

// The application state's cell: the data folder and the storage, opened on first use. The
// outcome of that opening, success or failure, holds for the rest of the process.
class MetadataStorageCell {
public:
    explicit MetadataStorageCell(std::filesystem::path data_dir) : data_dir_(std::move(data_dir)) {}

    const std::filesystem::path& data_dir() const { return data_dir_; }
    Result<std::shared_ptr<MetadataStorage>> metadata_storage();

private:
    std::filesystem::path data_dir_;
    std::mutex mutex_;
    bool poisoned_ = false;
    std::variant<std::monostate, std::shared_ptr<MetadataStorage>, std::string> slot_;
};

}  // namespace vantorel
