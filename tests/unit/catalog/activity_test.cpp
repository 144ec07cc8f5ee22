/*
 * Exercises the activity list of a catalog: entries go in at the front, the list stays within its
 * limit by losing entries at the back, and ids join the timestamp to a counter. The counter is
 * shared between catalogs, so the tests compare neighbouring values and never expect a fixed
 * number.
 */
#include "catalog/activity.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantorel {
namespace {

// Takes the digits after the first hyphen, so an id of "1700-42" gives 42.
std::uint64_t counter_part(const ActivityEntry& entry) {
    return std::stoull(entry.id.substr(entry.id.find('-') + 1));
}

TEST(ActivityLog, PutsTheNewestFirstWithTimeAndCounterInTheId) {
    ProjectCatalog catalog;
    std::uint64_t before = current_time_millis();
    new_activity_entry(catalog, "link", "root:app", "success", "Linked to octo/app");
    new_activity_entry(catalog, "unlink", "root:app", "success", "");
    std::uint64_t after = current_time_millis();

    ASSERT_EQ(catalog.activity.size(), 2u);
    const ActivityEntry& newest = catalog.activity[0];
    const ActivityEntry& older = catalog.activity[1];
    EXPECT_EQ(newest.action, "unlink");
    EXPECT_EQ(older.action, "link");
    EXPECT_EQ(older.target, "root:app");
    EXPECT_EQ(older.outcome, "success");
    EXPECT_EQ(older.message, "Linked to octo/app");
    for (const ActivityEntry& entry : catalog.activity) {
        EXPECT_GE(entry.timestamp, before);
        EXPECT_LE(entry.timestamp, after);
        EXPECT_EQ(entry.id,
                  std::to_string(entry.timestamp) + "-" + std::to_string(counter_part(entry)));
    }
    // The entry added second stands at index 0, so its counter is one above that of index 1.
    EXPECT_EQ(counter_part(newest), counter_part(older) + 1);
    // An empty message is a valid entry.
    EXPECT_TRUE(validate_project_catalog(catalog));
}

TEST(ActivityLog, KeepsThe500Newest) {
    // Starting one below the limit, the new entry fills the last place and nothing is lost.
    // Starting at the limit, the last old entry is dropped. Both runs therefore end with the same
    // final id.
    for (std::size_t start : {max_catalog_activity - 1, max_catalog_activity}) {
        ProjectCatalog catalog;
        for (std::size_t i = 0; i < start; ++i) {
            catalog.activity.push_back({"old-" + std::to_string(i), 1, "a", "t", "o", ""});
        }
        new_activity_entry(catalog, "checkout", "octo/app", "success", "m");
        ASSERT_EQ(catalog.activity.size(), max_catalog_activity) << start;
        EXPECT_EQ(catalog.activity.front().action, "checkout");
        EXPECT_EQ(catalog.activity[1].id, "old-0");
        EXPECT_EQ(catalog.activity.back().id, "old-" + std::to_string(max_catalog_activity - 2))
            << start;
    }
}

TEST(ActivityLog, DiscardedWorkingCopiesStillUseTheirCounterValue) {
    ProjectCatalog shared;
    {
        ProjectCatalog discarded = shared;
        new_activity_entry(discarded, "a", "t", "o", "dropped");
        new_activity_entry(shared, "a", "t", "o", "kept");
        // The entry in the thrown-away copy took a counter value first, so the kept one gets the
        // next value although its own list was empty.
        EXPECT_EQ(counter_part(shared.activity[0]), counter_part(discarded.activity[0]) + 1);
    }
    EXPECT_EQ(shared.activity.size(), 1u);
}

}  // namespace
}  // namespace vantorel
