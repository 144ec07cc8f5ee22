/*
 * Runs folder scans against a ProjectCatalog and checks how its discovery records and
 * configuration overrides follow the folders. A test seeds the fixture's catalog, passes entries
 * to a full or an incremental scan, and then looks at three results: the returned flag that says
 * whether the catalog changed, the catalog itself, and the time and source written back into the
 * entries. Full scans name the roots that were read without errors, and only there does a missing
 * folder count as gone. The last test covers the sort order of the records by itself.
 */
#include "catalog/discoveries.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace vantorel {
namespace {

// The default scan time. Seeded records use much smaller times, so finding this value in a record
// shows that the scan dated the folder anew.
constexpr std::uint64_t now = 1'000'000;

// Repeats one character to the 64 digits an identity needs, so 'a' and 'b' stand for two different
// directories.
std::string identity(char digit) { return std::string(64, digit); }

// What a scan reports about one folder. The discovered time and source are not set here, because
// tracking fills them in and the tests read them afterwards.
DiscoveryEntry entry(std::string folder, std::optional<char> id = std::nullopt,
                     std::optional<std::uint64_t> created = std::nullopt,
                     std::string root = "main") {
    DiscoveryEntry result;
    result.root_id = std::move(root);
    result.folder = std::move(folder);
    if (id) result.directory_identity = identity(*id);
    result.folder_created_at = created;
    return result;
}

// Builds the expected or stored record that corresponds to entry(), with the same default root and
// the same identities, so the two can be matched by their letters.
ProjectDiscovery record(std::string folder, std::uint64_t at, std::string source,
                        std::optional<char> id = std::nullopt,
                        std::optional<std::uint64_t> created = std::nullopt,
                        std::string root = "main") {
    ProjectDiscovery result;
    result.local = {std::move(root), std::move(folder)};
    result.discovered_at = at;
    result.source = std::move(source);
    result.folder_created_at = created;
    if (id) result.folder_identity = identity(*id);
    return result;
}

// An override with enabled set to false, the value that catalog validation accepts.
ProjectConfigOverride disabled(std::string folder, std::string root = "main") {
    return ProjectConfigOverride{{std::move(root), std::move(folder)}, false, 5};
}

// Keeps the stored order, so comparisons with this list also check whether the scan sorted the
// records.
std::vector<std::string> folders(const ProjectCatalog& catalog) {
    std::vector<std::string> names;
    for (const auto& d : catalog.discoveries)
        names.push_back(d.local.root_id + "/" + d.local.folder);
    return names;
}

// Gives the folder without its root, in stored order. Tests that use two roots therefore choose
// different folder names.
std::vector<std::string> override_folders(const ProjectCatalog& catalog) {
    std::vector<std::string> names;
    for (const auto& o : catalog.project_config_overrides) names.push_back(o.local.folder);
    return names;
}

// "true", "false" or the message, so a failed pass shows why.
std::string outcome(const Result<bool>& result) {
    if (!result) return result.error().message;
    return *result ? "true" : "false";
}

// The framework creates a new fixture for each test, so the catalog starts empty. Tests that loop
// over cases have to reset it themselves.
class DiscoveryTracking : public ::testing::Test {
protected:
    // A full scan: every root configured and, unless told otherwise, healthy.
    Result<bool> full_scan(std::vector<DiscoveryEntry>& entries,
                           std::vector<std::string> healthy = {"main"}, std::uint64_t at = now) {
        healthy_ = std::move(healthy);
        // No folder is passed as removed: a full scan learns of deletions from what is absent in
        // the entries.
        return track_project_discoveries(catalog, {entries, {}, roots, healthy_}, at);
    }
    Result<bool> incremental_scan(std::vector<DiscoveryEntry>& entries,
                                  const std::vector<LocalProjectRequest>& removed,
                                  std::uint64_t at = now) {
        // The missing list of healthy roots makes the scan incremental. A folder absent from the
        // entries then keeps its override, and only the removed list reports deletions.
        return track_project_discoveries(catalog, {entries, removed, roots, std::nullopt}, at);
    }

    ProjectCatalog catalog;
    // The configured roots. Records under another root, such as "gone" in a later test, belong to
    // a root that was taken away.
    std::vector<std::string> roots{"main", "other"};
    std::vector<std::string> healthy_;
};

TEST_F(DiscoveryTracking, TheFirstHealthyFullScanDatesFoldersByTheirCreationTime) {
    // Covers the three ways to date a folder: a creation time in the past is used as it is, one in
    // the future is replaced by the scan time, and a folder without one gets the scan time too.
    std::vector entries{entry("old", 'a', 100), entry("future", 'b', now + 50), entry("plain")};
    ASSERT_EQ(outcome(full_scan(entries)), "true");

    // Tracking starts at the time of the scan, and this decides how folders found later are dated.
    EXPECT_EQ(catalog.discovery_tracking_started_at, now);
    ASSERT_EQ(folders(catalog),
              (std::vector<std::string>{"main/future", "main/old", "main/plain"}));
    // The future creation time is still stored as reported, and the source stays folder-created.
    // Only the discovered time is limited to now.
    EXPECT_EQ(catalog.discoveries[0], record("future", now, "folder-created", 'b', now + 50));
    EXPECT_EQ(catalog.discoveries[1], record("old", 100, "folder-created", 'a', 100));
    EXPECT_EQ(catalog.discoveries[2], record("plain", now, "first-seen"));
    // The values travel back with the scan's own entries, in the scan's order.
    EXPECT_EQ(entries[0].discovered_at, 100u);
    EXPECT_EQ(entries[0].discovery_source, "folder-created");
    EXPECT_EQ(entries[1].discovered_at, now);
    EXPECT_EQ(entries[2].discovery_source, "first-seen");
}

TEST_F(DiscoveryTracking, AScanWithoutAHealthyRootRecordsFoldersButDoesNotStartTracking) {
    std::vector entries{entry("old", 'a', 100)};
    // The empty list says that no root was read without errors. The folder found is recorded all
    // the same.
    ASSERT_EQ(outcome(full_scan(entries, {})), "true");
    EXPECT_FALSE(catalog.discovery_tracking_started_at);
    EXPECT_EQ(catalog.discoveries, std::vector{record("old", 100, "folder-created", 'a', 100)});

    // Still before tracking: a later folder is dated by its creation time too.
    std::vector later{entry("old", 'a', 100), entry("new", 'b', 300)};
    ASSERT_EQ(outcome(incremental_scan(later, {}, now + 1)), "true");
    // The new record sorts ahead of "old", so it now stands at index 0.
    EXPECT_EQ(catalog.discoveries[0], record("new", 300, "folder-created", 'b', 300));
}

TEST_F(DiscoveryTracking, OnceTrackingStartedNewFoldersAreFirstSeenWhateverTheirAge) {
    catalog.discovery_tracking_started_at = 10;
    // Created at 1, before tracking began at 10. The age makes no difference once tracking has
    // started.
    std::vector entries{entry("ancient", 'a', 1)};
    ASSERT_EQ(outcome(full_scan(entries)), "true");
    EXPECT_EQ(catalog.discovery_tracking_started_at, 10u);
    // The creation time is kept in the record, but the date is the scan time.
    EXPECT_EQ(catalog.discoveries, std::vector{record("ancient", now, "first-seen", 'a', 1)});
}

TEST_F(DiscoveryTracking, ASeenFolderKeepsItsTimeAndGainsWhatWasMissing) {
    catalog.discovery_tracking_started_at = 10;
    // This record has neither an identity nor a creation time, so there is nothing the scan could
    // contradict, and the folder counts as the same one.
    catalog.discoveries = {record("app", 50, "folder-created")};
    std::vector entries{entry("app", 'a', 40)};
    ASSERT_EQ(outcome(full_scan(entries)), "true");
    // The missing values are filled in, while the date stays 50 although the creation time of 40
    // is earlier.
    EXPECT_EQ(catalog.discoveries, std::vector{record("app", 50, "folder-created", 'a', 40)});
    EXPECT_EQ(entries[0].discovered_at, 50u);

    // Reported again under another letter case, even without an identity: another folder.
    std::vector again{entry("app", 'a', 40), entry("APP")};
    ASSERT_EQ(outcome(full_scan(again)), "true");
    EXPECT_EQ(again[0].discovered_at, 50u);
    EXPECT_EQ(again[1].discovered_at, now);
    // The names are equal when case is folded, so the bytes decide and the capitals come first.
    EXPECT_EQ(catalog.discoveries,
              (std::vector{record("APP", now, "first-seen"), record("app", 50, "folder-created", 'a', 40)}));
}

TEST_F(DiscoveryTracking, ARenamedFolderKeepsItsRecordAndTakesItsOverrideAlong) {
    catalog.discovery_tracking_started_at = 10;
    // Both records hold the same identity but under different roots. The renamed folder in main
    // must take up the main record and leave the other alone.
    catalog.discoveries = {record("old", 50, "folder-created", 'a', 40),
                           record("other", 60, "first-seen", 'a', std::nullopt, "other")};
    catalog.project_config_overrides = {disabled("old"), disabled("keep", "other")};
    std::vector entries{entry("renamed", 'a', 40)};
    ASSERT_EQ(outcome(full_scan(entries)), "true");

    EXPECT_EQ(folders(catalog), (std::vector<std::string>{"main/renamed", "other/other"}));
    EXPECT_EQ(catalog.discoveries[0], record("renamed", 50, "folder-created", 'a', 40));
    // The override is renamed where it stands in the list. The one under "other" stays, since that
    // root is not among the healthy ones of this scan.
    EXPECT_EQ(override_folders(catalog), (std::vector<std::string>{"renamed", "keep"}));
    EXPECT_EQ(entries[0].discovery_source, "folder-created");
}

TEST_F(DiscoveryTracking, ARenameOntoARecordedNameIsHandledUnderTheNewName) {
    catalog.discovery_tracking_started_at = 10;
    // The entry fits both records: "new" by its name and "old" by its identity.
    catalog.discoveries = {record("new", 20, "first-seen", 'b'),
                           record("old", 30, "first-seen", 'a')};
    std::vector entries{entry("new", 'a')};
    ASSERT_EQ(outcome(full_scan(entries)), "true");
    // The name wins. The identity under "new" went from 'b' to 'a', so that record starts again at
    // now, and "old" keeps its own, which leaves two records with the same identity.
    EXPECT_EQ(catalog.discoveries, (std::vector{record("new", now, "first-seen", 'a'),
                                                record("old", 30, "first-seen", 'a')}));
}

TEST_F(DiscoveryTracking, AFolderReplacedUnderTheSameNameStartsAgain) {
    struct Case {
        const char* name;
        DiscoveryEntry seen;
    };
    // Either difference alone is enough: the first case changes only the identity, the second only
    // the creation time, from 40 to 41.
    for (const Case& c : {Case{"new identity", entry("app", 'b', 40)},
                          Case{"new creation time", entry("app", 'a', 41)}}) {
        catalog = {};
        catalog.discovery_tracking_started_at = 10;
        catalog.discoveries = {record("app", 50, "folder-created", 'a', 40)};
        // "App" is not the folder "app" and is absent from the healthy main root, so its override
        // goes. The one under "other" stays, as that root is not in the healthy list.
        catalog.project_config_overrides = {disabled("App"), disabled("other", "other")};
        std::vector entries{c.seen};
        ASSERT_EQ(outcome(full_scan(entries)), "true") << c.name;
        EXPECT_EQ(catalog.discoveries[0].discovered_at, now) << c.name;
        EXPECT_EQ(catalog.discoveries[0].source, "first-seen") << c.name;
        EXPECT_EQ(catalog.discoveries[0].folder_identity, c.seen.directory_identity) << c.name;
        EXPECT_EQ(catalog.discoveries[0].folder_created_at, c.seen.folder_created_at) << c.name;
        EXPECT_EQ(override_folders(catalog), std::vector<std::string>{"other"}) << c.name;
    }
}

// Two entries under one name (a folder named so and one whose name is not UTF-8, listed with
// U+FFFD): the name's record and override stay as they are, and the scan changes nothing for it.
TEST_F(DiscoveryTracking, ANameTwoEntriesShareKeepsItsRecordAndOverrideAsTheyWere) {
    const std::string shown = "ov\xEF\xBF\xBD";
    // One scan with the state it starts from and the state it must leave. The changed text is
    // compared with outcome(), so an error would show up as its message.
    struct Case {
        const char* name;
        std::vector<ProjectDiscovery> records;
        std::vector<DiscoveryEntry> entries;
        bool full;
        std::string changed;
        std::vector<ProjectDiscovery> after;
        std::vector<std::string> overrides_after;
        // The time shown on each entry, in order.
        std::vector<std::optional<std::uint64_t>> shown_at;
    };
    // The stored identity is 'a'. Of the two entries with this name, the one with 'a' is shown the
    // time 50 and the one with 'b' gets none, whichever comes first.
    const ProjectDiscovery recorded = record(shown, 50, "first-seen", 'a');
    const ProjectDiscovery elsewhere = record("zeta", 60, "first-seen", 'c');
    const std::vector<Case> cases = {
        {"recorded, full", {recorded, elsewhere}, {entry(shown, 'a'), entry(shown, 'b'), entry("zeta", 'c')},
         true, "false", {recorded, elsewhere}, {shown}, {50, std::nullopt, 60}},
        {"recorded, the newcomer first", {recorded, elsewhere}, {entry(shown, 'b'), entry(shown, 'a'), entry("zeta", 'c')},
         true, "false", {recorded, elsewhere}, {shown}, {std::nullopt, 50, 60}},
        {"recorded, a delta", {recorded}, {entry(shown, 'b'), entry(shown, 'a')}, false, "false", {recorded},
         {shown}, {std::nullopt, 50}},
        {"not recorded yet", {elsewhere}, {entry(shown, 'a'), entry(shown, 'b'), entry("zeta", 'c')}, true,
         "false", {elsewhere}, {shown}, {std::nullopt, std::nullopt, 60}},
        // A folder renamed to the name another folder shows under is not followed there; it is
        // missing from its healthy root.
        {"renamed onto it", {record("old", 30, "first-seen", 'a')}, {entry(shown, 'a'), entry(shown, 'b')},
         true, "true", {record("old", 30, "first-seen", 'a')}, {shown}, {std::nullopt, std::nullopt}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        catalog = {};
        catalog.discovery_tracking_started_at = 10;
        catalog.discoveries = c.records;
        catalog.project_config_overrides = {disabled(shown)};
        // Only the rename row starts with a record for "old". Losing this override is what makes
        // that scan report a change, since its records stay the same.
        if (c.records[0].local.folder == "old") catalog.project_config_overrides.push_back(disabled("old"));
        // The scan writes into the entries, so it works on a copy and the table row stays
        // constant.
        std::vector<DiscoveryEntry> entries = c.entries;
        ASSERT_EQ(outcome(c.full ? full_scan(entries) : incremental_scan(entries, {})), c.changed);
        EXPECT_EQ(catalog.discoveries, c.after);
        EXPECT_EQ(override_folders(catalog), c.overrides_after);
        std::vector<std::optional<std::uint64_t>> shown_at;
        for (const DiscoveryEntry& seen : entries) {
            shown_at.push_back(seen.discovered_at);
            // Time and source come as a pair: an entry has both or neither.
            EXPECT_EQ(seen.discovery_source.has_value(), seen.discovered_at.has_value());
        }
        EXPECT_EQ(shown_at, c.shown_at);
    }
}

TEST_F(DiscoveryTracking, AFolderMissingFromAHealthyRootKeepsItsRecordButLosesItsOverride) {
    catalog.discovery_tracking_started_at = 10;
    catalog.discoveries = {record("gone", 50, "folder-created", 'a', 40)};
    catalog.project_config_overrides = {disabled("gone")};

    std::vector<DiscoveryEntry> none;
    // Only "other" was read without errors, so the absence of "gone" from main proves nothing and
    // its override stays.
    ASSERT_EQ(outcome(full_scan(none, {"other"})), "false") << "its root had a scan error";
    EXPECT_EQ(override_folders(catalog), std::vector<std::string>{"gone"});

    // Now main is healthy and the folder is really missing. The override is dropped, and that
    // alone counts as a change.
    ASSERT_EQ(outcome(full_scan(none)), "true");
    EXPECT_TRUE(catalog.project_config_overrides.empty());
    ASSERT_EQ(catalog.discoveries.size(), 1u);

    std::vector back{entry("gone", 'a', 40)};
    // The kept record matches the returning folder in full, so nothing changes. The lost override
    // does not come back with it.
    ASSERT_EQ(outcome(full_scan(back)), "false");
    EXPECT_EQ(back[0].discovered_at, 50u);
}

TEST_F(DiscoveryTracking, RemovedRootsAndRemovedFoldersLoseTheirRecords) {
    // The four records take different paths: "a" is removed, "b" is removed but also present, "c"
    // is not mentioned, and "x" lies under a root that is no longer configured.
    catalog.discoveries = {record("a", 1, "first-seen"), record("b", 2, "first-seen"),
                           record("c", 3, "first-seen"),
                           record("x", 4, "first-seen", {}, {}, "gone")};
    catalog.project_config_overrides = {disabled("a"), disabled("A"), disabled("b"),
                                        disabled("x", "gone")};

    // "b" is reported removed and present (re-created within the same incremental scan); "A" is
    // another folder than the removed "a".
    std::vector entries{entry("b")};
    ASSERT_EQ(outcome(incremental_scan(entries, {{"main", "a"}, {"main", "b"}})), "true");
    // "c" survives because an incremental scan says nothing about folders it does not mention. "b"
    // survives because being present outweighs being removed.
    EXPECT_EQ(folders(catalog), (std::vector<std::string>{"main/b", "main/c"}));
    EXPECT_EQ(override_folders(catalog), (std::vector<std::string>{"A", "b"}));
    EXPECT_EQ(entries[0].discovered_at, 2u);
    // An incremental scan does not start tracking, even when it changes the catalog.
    EXPECT_FALSE(catalog.discovery_tracking_started_at);
}

TEST_F(DiscoveryTracking, AScanThatChangesNothingLeavesTheOrderAsItIs) {
    catalog.discovery_tracking_started_at = 10;
    // Out of order on purpose: only a change sorts the list.
    catalog.discoveries = {record("zeta", 1, "first-seen", 'a'),
                           record("alpha", 2, "first-seen", 'b')};
    ProjectCatalog before = catalog;
    std::vector entries{entry("alpha", 'b'), entry("zeta", 'a')};
    ASSERT_EQ(outcome(full_scan(entries)), "false");
    EXPECT_EQ(catalog, before);

    // Adds folders under both roots in no particular order, so the expected list can only come
    // from sorting.
    std::vector added{entry("x", {}, {}, "other"), entry("alpha", 'b'), entry("zeta", 'a'),
                      entry("Mid"), entry("_under")};
    ASSERT_EQ(outcome(full_scan(added)), "true");
    // Within main the underscore comes before the letters, and "Mid" sorts as "mid" between the
    // two older names. Folders of "other" follow those of main.
    EXPECT_EQ(folders(catalog), (std::vector<std::string>{"main/_under", "main/alpha", "main/Mid",
                                                          "main/zeta", "other/x"}));
}

TEST_F(DiscoveryTracking, ANewFolderBeyondTheRecordLimitFailsTheScan) {
    catalog.discovery_tracking_started_at = 10;
    std::vector<DiscoveryEntry> entries;
    // Fills the catalog to exactly the limit with one entry for each record, so the first scan has
    // nothing to add and passes.
    for (std::size_t i = 0; i < max_catalog_discoveries; ++i) {
        std::string name = "p" + std::to_string(i);
        catalog.discoveries.push_back(record(name, 1, "first-seen"));
        entries.push_back(entry(name));
    }
    ASSERT_EQ(outcome(full_scan(entries)), "false");
    entries.push_back(entry("one-more"));
    // The extra folder would need one record too many. The scan returns an error and does not
    // quietly leave the folder out.
    auto result = full_scan(entries);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "The project catalog contains too many discovery records");
}

// Linux folders may differ only in case ("App" and "app"): each has its own record and override,
// and nothing that happens to one touches the other's.
TEST_F(DiscoveryTracking, CaseOnlySiblingsKeepRecordsAndOverridesOfTheirOwn) {
    catalog.discovery_tracking_started_at = 10;
    std::vector entries{entry("App", 'a', 40), entry("app", 'b', 41)};
    // Scans at 20 and not at now, so in the rows below a time of 20 means a record was kept and
    // now means it was started again.
    ASSERT_EQ(outcome(full_scan(entries, {"main"}, 20)), "true");
    const std::vector both_records{record("App", 20, "first-seen", 'a', 40),
                                   record("app", 20, "first-seen", 'b', 41)};
    ASSERT_EQ(catalog.discoveries, both_records);
    catalog.project_config_overrides = {disabled("App"), disabled("app")};
    // The starting point that is restored before each row, and the reference for whether a scan
    // changed anything.
    const ProjectCatalog settled = catalog;

    // One scan run on the settled catalog, with the records expected in stored order and the
    // override folders expected in byte order.
    struct Rescan {
        const char* name;
        std::vector<DiscoveryEntry> entries;
        std::vector<LocalProjectRequest> removed;  // an incremental scan when not empty
        // This flag alone chooses the kind of scan. The last row is incremental although it
        // reports nothing as removed.
        bool full;
        std::vector<ProjectDiscovery> discoveries;
        std::vector<std::string> overrides;
    };
    // A deletion seen by a full scan drops only the override, while one reported as removed drops
    // the record too. A rename moves both: "app" is listed as removed in one row, yet "other" has
    // its identity 'b' and keeps the time 20.
    const std::vector<Rescan> rescans = {
        {"same scan", {entry("App", 'a', 40), entry("app", 'b', 41)}, {}, true, both_records,
         {"App", "app"}},
        {"other order", {entry("app", 'b', 41), entry("App", 'a', 40)}, {}, true, both_records,
         {"App", "app"}},
        {"App deleted, full", {entry("app", 'b', 41)}, {}, true, both_records, {"app"}},
        {"app deleted, full", {entry("App", 'a', 40)}, {}, true, both_records, {"App"}},
        {"App deleted, delta", {}, {{"main", "App"}}, false,
         {record("app", 20, "first-seen", 'b', 41)}, {"app"}},
        {"app deleted, delta", {}, {{"main", "app"}}, false,
         {record("App", 20, "first-seen", 'a', 40)}, {"App"}},
        {"App renamed, full", {entry("Other", 'a', 40), entry("app", 'b', 41)}, {}, true,
         {record("app", 20, "first-seen", 'b', 41), record("Other", 20, "first-seen", 'a', 40)},
         {"Other", "app"}},
        {"app renamed, delta", {entry("other", 'b', 41)}, {{"main", "app"}}, false,
         {record("App", 20, "first-seen", 'a', 40), record("other", 20, "first-seen", 'b', 41)},
         {"App", "other"}},
        {"App renamed to its sibling's other case", {entry("APP", 'a', 40), entry("app", 'b', 41)},
         {}, true,
         {record("APP", 20, "first-seen", 'a', 40), record("app", 20, "first-seen", 'b', 41)},
         {"APP", "app"}},
        {"app replaced, delta", {entry("app", 'c', 42)}, {}, false,
         {record("App", 20, "first-seen", 'a', 40), record("app", now, "first-seen", 'c', 42)},
         {"App"}},
    };
    for (const Rescan& rescan : rescans) {
        SCOPED_TRACE(rescan.name);
        catalog = settled;
        std::vector<DiscoveryEntry> seen = rescan.entries;
        auto result = rescan.full ? full_scan(seen) : incremental_scan(seen, rescan.removed);
        ASSERT_TRUE(result) << result.error().message;
        EXPECT_EQ(catalog.discoveries, rescan.discoveries);
        std::vector<std::string> overrides = override_folders(catalog);
        // The order of the overrides is not part of this test, so they are sorted before the
        // comparison. Capitals come first, as in the expected lists.
        std::sort(overrides.begin(), overrides.end());
        EXPECT_EQ(overrides, rescan.overrides);
        // The returned flag must agree with the real difference: true exactly when the catalog is
        // no longer equal to the settled one.
        EXPECT_EQ(*result, catalog != settled);
        // Every entry shows its own folder's record.
        for (const DiscoveryEntry& shown : seen) {
            // Looks the record up by the exact folder name. The root can be left out because all
            // entries in these rows are under main.
            auto own = std::find_if(catalog.discoveries.begin(), catalog.discoveries.end(),
                                    [&](const ProjectDiscovery& d) { return d.local.folder == shown.folder; });
            // Has to stop the test on failure, because the next lines dereference the iterator.
            ASSERT_NE(own, catalog.discoveries.end()) << shown.folder;
            EXPECT_EQ(shown.discovered_at, own->discovered_at) << shown.folder;
            EXPECT_EQ(shown.discovery_source, own->source) << shown.folder;
        }
    }
}

// A record stored under one letter case belongs to that exact folder: a sibling spelled in
// another case is a new folder, and the stored one keeps its record for its return.
TEST_F(DiscoveryTracking, AStoredRecordMatchesItsExactFolderOnly) {
    catalog.discovery_tracking_started_at = 10;
    // Stored without an identity, so a loose comparison of names would have nothing to tell it
    // apart from "app".
    catalog.discoveries = {record("App", 20, "first-seen")};
    catalog.project_config_overrides = {disabled("App")};
    std::vector entries{entry("app", 'b', 41)};
    ASSERT_EQ(outcome(full_scan(entries)), "true");
    EXPECT_EQ(catalog.discoveries,
              (std::vector{record("App", 20, "first-seen"), record("app", now, "first-seen", 'b', 41)}));
    // "App" is missing from a healthy root, so its override goes while its record waits for the
    // folder to return.
    EXPECT_TRUE(catalog.project_config_overrides.empty());
    EXPECT_EQ(entries[0].discovered_at, now);
    // The same entries at a later time change nothing: "app" already has its record and is not
    // dated again.
    ASSERT_EQ(outcome(full_scan(entries, {"main"}, now + 9)), "false");
    std::vector back{entry("App", 'a', 40), entry("app", 'b', 41)};
    // The returning "App" counts as a change only because its record gains an identity and a
    // creation time. Its date stays 20.
    ASSERT_EQ(outcome(full_scan(back, {"main"}, now + 9)), "true");
    EXPECT_EQ(back[0].discovered_at, 20u);
    EXPECT_EQ(catalog.discoveries[0], record("App", 20, "first-seen", 'a', 40));
}

// Checks the comparison in both directions for several pairs, since a sort goes wrong if two
// records each claim to come before the other.
TEST(DiscoveryOrder, SortsByRootThenFoldedFolderThenBytes) {
    struct Case {
        const char* root_a;
        const char* folder_a;
        const char* root_b;
        const char* folder_b;
        bool less;
    };
    // The root decides first, so a/zeta precedes b/alpha. Folded, "apps" is shorter than "apps2"
    // and comes first, and "App" and "app" tie until their bytes are compared. By plain bytes "_x"
    // would follow "A", but it precedes the folded "a".
    for (const Case& c : {
             Case{"a", "zeta", "b", "alpha", true}, Case{"b", "alpha", "a", "zeta", false},
             Case{"B", "x", "a", "x", true},  // root ids compare by bytes, not folded
             Case{"a", "Apps", "a", "apps2", true}, Case{"a", "apps2", "a", "zeta", true},
             Case{"a", "Zeta", "a", "apps", false}, Case{"a", "App", "a", "app", true},
             Case{"a", "app", "a", "App", false}, Case{"a", "app", "a", "app", false},
             Case{"a", "_x", "a", "A", true},  // the underscore sorts before the folded letters
         }) {
        ProjectDiscovery a = record(c.folder_a, 0, "first-seen", {}, {}, c.root_a);
        ProjectDiscovery b = record(c.folder_b, 0, "first-seen", {}, {}, c.root_b);
        // The pair with equal names must give false, because std::sort needs an order in which
        // nothing comes before itself.
        EXPECT_EQ(discovery_order(a, b), c.less)
            << c.root_a << "/" << c.folder_a << " < " << c.root_b << "/" << c.folder_b;
    }
}

}  // namespace
}  // namespace vantorel
