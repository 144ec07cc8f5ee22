#include "catalog/activity.hpp"

#include <atomic>

namespace vantorel {

namespace {

// Counts every entry made, also those in working copies that are later dropped, so an id is
// never handed out twice in one run.
std::atomic<std::uint64_t> entry_counter{0};

}  // namespace

void new_activity_entry(ProjectCatalog& catalog, std::string_view action, std::string_view target,
                        std::string_view outcome, std::string message) {
    std::uint64_t now = current_time_millis();
    std::uint64_t sequence = entry_counter.fetch_add(1);
    ActivityEntry entry{std::to_string(now) + "-" + std::to_string(sequence),
                        now,
                        std::string(action),
                        std::string(target),
                        std::string(outcome),
                        std::move(message)};
    auto& list = catalog.activity;
    list.insert(list.begin(), std::move(entry));
    if (list.size() > max_catalog_activity) list.resize(max_catalog_activity);
}

}  // namespace vantorel
