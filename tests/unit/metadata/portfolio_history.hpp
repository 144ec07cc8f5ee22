// Small portfolios and revision histories written straight to
// a folder with the ids and parents the core computes, so a test need not save thousands of times.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "metadata/document.hpp"
#include "metadata/files.hpp"
#include "metadata/revisions.hpp"
#include "support/temp_dir.hpp"

namespace vantorel::testing {

// The least a record holds, for histories of thousands of revisions.
inline MetadataStore tiny_portfolio(std::size_t edit) {
    MetadataStore store;
    store.categories.push_back(MetadataDefinition{"apps", "Apps", "#336699", "", 0});
    ProjectMetadata project;
    project.category_id = "apps";
    project.notes = "edit " + std::to_string(edit);
    store.projects["local:work:project"] = std::move(project);
    return store;
}

// Writes one revision file as the core writes it and returns its id and size. `size`, when given,
// pads the file with white space after the document to that many bytes, as any device may write
// it: the id does not depend on the file's formatting.
inline std::pair<std::string, std::uint64_t> put_revision(const std::filesystem::path& folder,
                                                          std::vector<std::string> parents,
                                                          const MetadataStore& store,
                                                          std::uint64_t size = 0) {
    auto id = compute_revision_id(parents, store);
    EXPECT_TRUE(id) << id.error().message;
    auto text = revision_file_text(CloudRevision{1, *id, parents, store});
    EXPECT_TRUE(text) << text.error().message;
    if (size > text->size()) text->append(size - text->size(), ' ');
    std::filesystem::create_directories(folder);
    write_file(folder / (*id + ".json"), *text);
    return {*id, text->size()};
}

// A linear history of `stores`, oldest first; metadata.json beside the folder holds the head's
// document, as a save leaves it.
inline std::vector<std::string> put_linear_history(const std::filesystem::path& folder,
                                                   const std::vector<MetadataStore>& stores) {
    std::vector<std::string> ids;
    for (const MetadataStore& store : stores) {
        std::vector<std::string> parents;
        if (!ids.empty()) parents.push_back(ids.back());
        ids.push_back(put_revision(folder, parents, store).first);
    }
    EXPECT_TRUE(write_metadata_with_backup(folder.parent_path() / "metadata.json", stores.back()));
    return ids;
}

// Every file below a folder with its bytes: a write anywhere shows as a difference.
inline std::map<std::string, std::string> tree_bytes(const std::filesystem::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.is_regular_file()) {
            out[std::filesystem::relative(entry.path(), root).string()] = read_file(entry.path());
        }
    }
    return out;
}

struct LiveHistory {
    std::size_t count = 0;
    std::uint64_t bytes = 0;
};

inline LiveHistory live_history(const std::filesystem::path& folder) {
    LiveHistory out;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() == ".json") {
            ++out.count;
            out.bytes += entry.file_size();
        }
    }
    return out;
}

}  // namespace vantorel::testing
