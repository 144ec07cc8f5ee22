/*
 * Turns metadata text into a checked store and back, with validation in both directions and one
 * size limit, so text that serialization lets through is never too large to read again. Loading
 * goes from bounded bytes through decoding, the schema upgrade and validation; saving goes through
 * validation, indented text, a backup copy and an atomic replacement. load_metadata_or_seed joins
 * the two and writes only when the file is missing or was upgraded. No state is kept between calls
 * beyond the file and its backup.
 */
#include "metadata/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "platform/atomic_file.hpp"
#include "metadata/validation.hpp"
#include "platform/fs.hpp"
#include "platform/path_text.hpp"

namespace vantorel {

namespace {

std::string path_text(const std::filesystem::path& path) { return path.string(); }

}  // namespace


Result<ParsedMetadata> parse_metadata_store(std::string_view label, std::string_view bytes) {
    // Measured before decoding, so oversized text is never parsed; exactly 16777216 bytes still
    // pass.
    if (bytes.size() > metadata_file_limit) {
        return fail(std::string(label) + " exceeds the " + std::to_string(metadata_file_limit) +
                    "-byte safety limit");
    }
    auto store = decode_metadata_store_json(bytes);
    if (!store) return fail("Could not parse " + std::string(label) + ": " + store.error().message);
    ParsedMetadata parsed{std::move(*store), false};
    // The upgrade changes only the version number and must come before validation, which then sees
    // version 2. Another number, such as 3, is left as it stands for validation to judge.
    if (parsed.store.schema_version == 1) {
        parsed.store.schema_version = metadata_schema_version;
        parsed.upgraded = true;
    }
    if (auto valid = validate_metadata_store(parsed.store); !valid) {
        return tl::unexpected(valid.error());
    }
    return parsed;
}

Result<std::optional<ParsedMetadata>> read_metadata_file(const std::filesystem::path& path) {
    using Step = platform::OutsideReadFailure::Step;
    const std::string shown = path_text(path);
    auto bytes = platform::read_outside_file(path, metadata_file_limit);
    if (!bytes) {
        // Each case returns, and the dereference of bytes below relies on that: a new Step needs a
        // returning case here.
        switch (bytes.error().step) {
            case Step::not_found: return std::optional<ParsedMetadata>();
            case Step::inspect:
                return fail("Could not inspect project metadata at " + shown + ": " +
                            bytes.error().cause);
            case Step::too_large:
                return fail("Project metadata at " + shown + " exceeds the " +
                            std::to_string(metadata_file_limit) + "-byte safety limit");
            case Step::read:
                return fail("Could not read project metadata at " + shown + ": " +
                            bytes.error().cause);
        }
    }
    auto parsed = parse_metadata_store("project metadata at " + shown, *bytes);
    if (!parsed) return tl::unexpected(parsed.error());
    return std::optional<ParsedMetadata>(std::move(*parsed));
}

Result<std::string> serialize_metadata_store(const MetadataStore& store) {
    if (auto valid = validate_metadata_store(store); !valid) return tl::unexpected(valid.error());
    auto text = metadata_indented_text(store);
    if (!text) return fail("Could not serialize project metadata: " + text.error().message);
    // Equality is refused because the line feed is still to come: 16777215 bytes of text plus one
    // make 16777216, the most the reader accepts.
    if (text->size() >= metadata_file_limit) {
        return fail("Project metadata exceeds the " + std::to_string(metadata_file_limit) +
                    "-byte safety limit");
    }
    text->push_back('\n');
    return text;
}

Status write_metadata_with_backup(const std::filesystem::path& path, const MetadataStore& store) {
    auto bytes = serialize_metadata_store(store);
    if (!bytes) return tl::unexpected(bytes.error());
    const std::filesystem::path folder = path.parent_path();
    // A bare "metadata.json" has an empty parent path and stops here.
    if (folder.empty()) return fail("The project metadata path has no parent directory");
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        return fail("Could not create the project metadata directory: " +
                    platform::os_error_text(error.value()));
    }
    auto exists = platform::path_exists(path);
    if (!exists) return tl::unexpected(exists.error());
    // The copy comes before the replacement, and its failure ends the save with the current file
    // untouched. A first write has nothing to copy.
    if (*exists) {
        auto copied = copy_file_atomically(path, folder / "metadata.backup.json",
                                           "project metadata backup");
        if (!copied) return copied;
    }
    return write_file_atomically(path, *bytes, "project metadata");
}

Result<MetadataStore> load_metadata_or_seed(const std::filesystem::path& path) {
    auto read = read_metadata_file(path);
    if (!read) return tl::unexpected(read.error());
    if (!*read) {
        auto seed = parse_metadata_store("the built-in project metadata", builtin_metadata_store_text());
        if (!seed) return tl::unexpected(seed.error());
        if (auto written = write_metadata_with_backup(path, seed->store); !written) {
            return tl::unexpected(written.error());
        }
        return std::move(seed->store);
    }
    // Written back at once, so the next load finds the current schema; if that write fails, the
    // load fails too.
    if ((*read)->upgraded) {
        if (auto written = write_metadata_with_backup(path, (*read)->store); !written) {
            return tl::unexpected(written.error());
        }
    }
    return std::move((*read)->store);
}

}  // namespace vantorel
