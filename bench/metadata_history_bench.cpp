// A portfolio edited as the page edits it: one save at a time, each awaited, on a store of
// `records` records as a user who uses the fields makes them. Prints the elapsed time of every
// save at the points asked for, the time of a start's load (a fresh storage, as a new process
// opens it) at those points, and the bytes of the live revision folder and of its archive.
//
//   metadata_history_bench RECORDS SAVES local|synced [POINT...]
//
// Only the public load, save and status of the metadata store are used, so the same source builds
// against an earlier tree to compare side by side. A save that fails ends the run with its
// message, as it would end a user's editing.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <algorithm>
#include <deque>
#include <set>
#include <string>
#include <vector>

#include "metadata/document.hpp"
#include "metadata/store.hpp"

namespace {

using namespace vantorel;
using Clock = std::chrono::steady_clock;

MetadataStore portfolio(std::size_t records, std::size_t edit) {
    auto store = decode_metadata_store_json(builtin_metadata_store_text());
    if (!store) {
        std::fprintf(stderr, "%s\n", store.error().message.c_str());
        std::exit(2);
    }
    for (int i = 0; i < 4; ++i) {
        const std::string n = std::to_string(i);
        store->tags.push_back(MetadataDefinition{"tag-" + n, "Tag " + n, "#336699", "", static_cast<std::uint32_t>(i)});
        store->pillars.push_back(
            MetadataDefinition{"pillar-" + n, "Pillar " + n, "#993366", "", static_cast<std::uint32_t>(i)});
    }
    for (std::size_t i = 0; i < records; ++i) {
        ProjectMetadata project;
        project.category_id = store->categories[i % store->categories.size()].id;
        project.tag_ids = {"tag-" + std::to_string(i % 4), "tag-" + std::to_string((i + 1) % 4)};
        project.role_id = store->roles[i % store->roles.size()].id;
        project.priority = static_cast<std::uint8_t>(1 + i % 5);
        project.pillar_ids = {"pillar-" + std::to_string(i % 4)};
        project.notes = "Project " + std::to_string(i) + ": follow up on the release checklist and the docs.";
        if (i == edit % records) project.notes = "Edited " + std::to_string(edit) + ". " + project.notes;
        if (i % 2 == 0) {
            ProjectResource resource;
            resource.id = "site";
            resource.label = "Site";
            resource.url = "https://example.com/p/" + std::to_string(i);
            resource.kind = "website";
            resource.source = "manual";
            resource.created_at = 1700000000000ULL;
            resource.updated_at = 1700000000000ULL;
            project.resources.push_back(std::move(resource));
        }
        char key[48];
        std::snprintf(key, sizeof key, "local:/home/user/work:project-%05zu", i);
        store->projects[key] = std::move(project);
    }
    return std::move(*store);
}

std::uint64_t folder_bytes(const std::filesystem::path& folder) {
    std::uint64_t total = 0;
    std::error_code error;
    if (!std::filesystem::exists(folder, error)) return 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) total += entry.file_size();
    }
    return total;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s RECORDS SAVES local|synced [POINT...]\n", argv[0]);
        return 2;
    }
    const std::size_t records = std::stoul(argv[1]);
    const std::size_t saves = std::stoul(argv[2]);
    const bool synced = std::string(argv[3]) == "synced";
    std::set<std::size_t> points;
    for (int i = 4; i < argc; ++i) points.insert(std::stoul(argv[i]));

    char pattern[] = "/tmp/vantorel-history-bench-XXXXXX";
    if (!::mkdtemp(pattern)) return 2;
    const std::filesystem::path home = pattern;
    ::setenv("HOME", home.c_str(), 1);
    for (const char* name : {"OneDrive", "OneDriveConsumer", "OneDriveCommercial"}) ::unsetenv(name);
    const std::filesystem::path data = home / "data";
    std::filesystem::create_directories(data);
    std::filesystem::path place = data;
    if (synced) {
        std::filesystem::create_directories(home / "OneDrive");
        place = home / "OneDrive" / "Vantorel";
    }

    std::printf("records,provider,save,save_s,median_of_last_5_s,load_s,revisions_bytes,archive_bytes\n");
    {
        MetadataStorageCell cell(data);
        if (auto loaded = load_project_metadata_store(cell); !loaded) {
            std::fprintf(stderr, "load: %s\n", loaded.error().message.c_str());
            return 1;
        }
        std::deque<double> recent;
        for (std::size_t save = 1; save <= saves; ++save) {
            const MetadataStore store = portfolio(records, save);
            const auto start = Clock::now();
            auto saved = save_project_metadata_store(cell, store);
            const double save_s = seconds_since(start);
            if (!saved) {
                std::printf("%zu,%s,%zu,failed: %s\n", records, argv[3], save, saved.error().message.c_str());
                break;
            }
            recent.push_back(save_s);
            if (recent.size() > 5) recent.pop_front();
            if (!points.contains(save)) continue;
            std::vector<double> sorted(recent.begin(), recent.end());
            std::sort(sorted.begin(), sorted.end());
            const double median = sorted[sorted.size() / 2];
            MetadataStorageCell restarted(data);
            const auto load_start = Clock::now();
            auto loaded = load_project_metadata_store(restarted);
            const double load_s = seconds_since(load_start);
            if (!loaded) {
                std::printf("%zu,%s,%zu,load failed: %s\n", records, argv[3], save,
                            loaded.error().message.c_str());
                break;
            }
            std::printf("%zu,%s,%zu,%.4f,%.4f,%.4f,%llu,%llu\n", records, argv[3], save, save_s, median, load_s,
                        static_cast<unsigned long long>(folder_bytes(place / "revisions")),
                        static_cast<unsigned long long>(folder_bytes(place / "revision-archive")));
            std::fflush(stdout);
        }
    }
    std::filesystem::remove_all(home);
    return 0;
}
