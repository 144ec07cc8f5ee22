/*
 * Turns project files into a SHA-256 fingerprint and, separately, searches the icon candidates for
 * a preview. Both public views of a project folder read through a RootReader, which opens the root
 * once and falls back to plain paths when that fails. The fingerprint passes each read result to
 * feed_record, which hashes failures and absences as well as bytes, so the order of the calls is
 * part of the digest. The preview search shares no state with the fingerprint and stops at the
 * first candidate that yields an image.
 */
#include "config/icon_inspection.hpp"

#include <array>

#include "base/text.hpp"
#include "config/project_files.hpp"
#include "config/project_icon.hpp"

namespace vantorel {
namespace {

void feed(crypto_hash_sha256_state& hasher, std::string_view bytes) {
    crypto_hash_sha256_update(&hasher, reinterpret_cast<const unsigned char*>(bytes.data()),
                              bytes.size());
}

// The explicit length of 8 keeps the closing zero byte, which a view built from the literal alone
// would drop. Both markers are as long as the length field of a present file; read as a
// little-endian number they exceed 10^16, so no real file size looks like one.
constexpr std::string_view invalid_record{"invalid\0", 8};
constexpr std::string_view missing_record{"missing\0", 8};

// Feeds one record from bytes already read (or the failure, or absence).
void feed_record(crypto_hash_sha256_state& hasher, std::string_view relative,
                 const Result<std::optional<std::string>>& bytes) {
    feed(hasher, replace_invalid_utf8(relative));
    // Ends the name, so that its last characters cannot be taken for the start of what follows.
    feed(hasher, std::string_view("\0", 1));
    if (!bytes) {
        feed(hasher, invalid_record);
        return;
    }
    if (!*bytes) {
        feed(hasher, missing_record);
        return;
    }
    // The length goes in before the bytes, so that content cannot run over into the next record.
    // The shifts fix the byte order on every platform: 300 (0x12C) becomes 2C 01 and six zero
    // bytes.
    std::uint64_t length = (*bytes)->size();
    std::array<char, 8> little_endian{};
    for (std::size_t i = 0; i < little_endian.size(); ++i) {
        little_endian[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
    }
    feed(hasher, std::string_view(little_endian.data(), little_endian.size()));
    feed(hasher, **bytes);
}

// Reads below a root opened once, so the usually-absent candidates cost one probe each; when the
// root cannot be opened that way, every read goes by path and fails or answers on its own.
class RootReader {
public:
    explicit RootReader(const std::filesystem::path& root) : path_(root) {
        if (auto opened = ProjectRoot::open(root)) opened_.emplace(std::move(*opened));
    }
    Result<std::optional<std::string>> read(std::string_view relative, std::size_t limit) const {
        if (opened_) return open_bounded_project_file(*opened_, relative, limit);
        return open_bounded_project_file(path_, relative, limit);
    }
    Result<std::optional<std::string>> preview(std::string_view relative) const {
        if (opened_) return normalize_project_icon(*opened_, relative);
        return normalize_project_icon(path_, relative);
    }

private:
    // A reference, not a copy: the path given to the constructor must outlive the reader.
    const std::filesystem::path& path_;
    std::optional<ProjectRoot> opened_;
};

}  // namespace

void hash_fingerprint_input(crypto_hash_sha256_state& hasher, const std::filesystem::path& root,
                            std::string_view relative, std::size_t limit) {
    feed_record(hasher, relative, open_bounded_project_file(root, relative, limit));
}

std::string project_config_fingerprint(const std::filesystem::path& root) {
    RootReader reader(root);
    crypto_hash_sha256_state hasher;
    crypto_hash_sha256_init(&hasher);
    feed_record(hasher, project_config_file_name,
                reader.read(project_config_file_name, project_config_size_limit));
    for (std::string_view candidate : project_icon_candidates) {
        feed_record(hasher, candidate, reader.read(candidate, project_icon_file_limit));
    }
    // Read afresh: the configured icon is whatever the file names now.
    auto bytes = reader.read(project_config_file_name, project_config_size_limit);
    // A missing or unreadable configuration, or one that yields no icon path, adds no further
    // record.
    if (bytes && *bytes) {
        if (auto icon = configured_icon_path(**bytes)) {
            feed_record(hasher, *icon, reader.read(*icon, project_icon_file_limit));
        }
    }
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256_final(&hasher, digest.data());
    return hex_lower_string(
        std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

ProjectIconInspection inspect_project_icon(const std::filesystem::path& root) {
    ProjectIconInspection inspection;
    inspection.config = load_project_config(root);
    RootReader reader(root);
    for (std::string_view candidate : project_icon_candidates) {
        auto preview = reader.preview(candidate);
        // A candidate that fails does not end the search, so a warning can stand beside an icon
        // found later. An absent candidate is an empty success and leaves no warning.
        if (!preview) {
            if (!inspection.warning) {
                inspection.warning = std::string(candidate) + ": " + preview.error().message;
            }
            continue;
        }
        if (*preview) {
            inspection.icon_data_url = std::move(**preview);
            break;
        }
    }
    return inspection;
}

}  // namespace vantorel
