// Loading, saving and the status of portfolio metadata on a real data folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "metadata/files.hpp"
#include "metadata/merge.hpp"
#include "metadata/revisions.hpp"
#include "metadata/store.hpp"
#include "support/temp_dir.hpp"

namespace vantorel {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The store comes in by value, so the caller's copy stays as it was. Assigning through the index
// adds the key with default metadata, or resets it if it is already there. The result differs from
// its input in that one key, which lets the tests tell saved versions apart.
MetadataStore with_project(MetadataStore store, const std::string& key) {
    store.projects[key] = ProjectMetadata{};
    return store;
}

// Each test gets its own home and data folder, and the cells built on them start from nothing.
// SetUp runs after the members below are constructed, so the paths are ready when the environment
// is changed.
class MetadataStoreOperations : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("HOME", home.path().c_str(), 1);
        // These variables could point at a real OneDrive folder on the machine that runs the
        // tests. Without them, and with HOME moved, storage has to come from what the test itself
        // puts in the data folder.
        for (const char* name : {"OneDrive", "OneDriveConsumer", "OneDriveCommercial"}) ::unsetenv(name);
        std::filesystem::create_directories(data);
    }

    TempDir home;
    // Members are initialized in declaration order, so home must stay above data, and data above
    // revisions.
    std::filesystem::path data = home / "data";
    std::filesystem::path revisions = data / "revisions";
};

TEST_F(MetadataStoreOperations, LocalLoadSaveAndTheParentChain) {
    MetadataStorageCell cell(data);
    // The status can be asked before a load. Availability and write access are separate answers:
    // the folder is usable here, but editing stays closed until a load has succeeded.
    auto before = metadata_storage_status(cell);
    EXPECT_EQ(before.provider, "local");
    EXPECT_EQ(before.label, "Local app data");
    EXPECT_TRUE(before.available);
    EXPECT_TRUE(before.read_only);  // nothing loaded yet
    EXPECT_FALSE(before.warning);

    // A save with no load before it would replace data the cell has never seen, so it is refused
    // and metadata.json is not even created.
    auto refused = save_project_metadata_store(cell, MetadataStore{});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Reload project organization before saving");
    EXPECT_FALSE(std::filesystem::exists(data / "metadata.json"));

    auto loaded = load_project_metadata_store(cell);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->categories.size(), 10u);
    EXPECT_EQ(loaded->roles.size(), 7u);
    // The load of an empty folder also wrote the default store as a first revision. That seed is
    // the root of the chain checked below.
    auto seed_history = *load_revision_graph(revisions);
    ASSERT_EQ(seed_history.heads.size(), 1u);
    const std::string seed = seed_history.heads.front();
    EXPECT_FALSE(metadata_storage_status(cell).read_only);

    const MetadataStore s1 = with_project(*loaded, "local:w:one");
    const MetadataStore s2 = with_project(s1, "local:w:two");
    ASSERT_TRUE(save_project_metadata_store(cell, s1));
    // There is no reload between the two saves. A successful save must therefore move the cell on
    // to the revision it has just written, or this one would be refused as stale.
    ASSERT_TRUE(save_project_metadata_store(cell, s2));
    auto graph = *load_revision_graph(revisions);
    // Seed, s1 and s2 make three revisions. A single head among them means that they form one line
    // and not two branches.
    ASSERT_EQ(graph.revisions.size(), 3u);
    ASSERT_EQ(graph.heads.size(), 1u);
    const CloudRevision& head = graph.revisions.at(graph.heads.front());
    EXPECT_EQ(head.store, s2);
    ASSERT_EQ(head.parents.size(), 1u);
    const CloudRevision& middle = graph.revisions.at(head.parents.front());
    EXPECT_EQ(middle.store, s1);
    EXPECT_EQ(middle.parents, std::vector<std::string>{seed});
    EXPECT_EQ((*read_metadata_file(data / "metadata.json"))->store, s2);
    // The backup trails by one version: saving s2 moves s1 there and puts s2 in metadata.json.
    EXPECT_EQ((*read_metadata_file(data / "metadata.backup.json"))->store, s1);

    // An invalid store is refused by validation and nothing is written.
    MetadataStore invalid = s2;
    // Priority runs from 1 to 5, so 0 is the nearest value below the range. The revision count
    // stays at 3, so validation runs before a revision is written.
    invalid.projects["local:w:one"].priority = 0;
    auto bad = save_project_metadata_store(cell, invalid);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "Project local:w:one has priority 0; expected 1-5");
    EXPECT_EQ(load_synced_revisions(revisions)->size(), 3u);
}

// An operation that ends by an exception may have stopped between two writes; later loads and
// saves of the process refuse to run on what it left, while the status still answers.
TEST_F(MetadataStoreOperations, AnOperationEndedByAnExceptionRefusesLaterLoadsAndSaves) {
    MetadataStorageCell cell(data);
    auto loaded = load_project_metadata_store(cell);
    ASSERT_TRUE(loaded) << loaded.error().message;
    // The lock is taken through the cell's own storage, so it is the same one the later load and
    // save ask for.
    auto storage = cell.metadata_storage();
    ASSERT_TRUE(storage) << storage.error().message;
    try {
        // The guard is destroyed while the exception unwinds the stack. That is what separates
        // this case from the normal scope end further down, and it leaves the lock unusable.
        auto held = (*storage)->lock_metadata_operation();
        ASSERT_TRUE(held) << held.error().message;
        throw std::runtime_error("stopped half-way");
    } catch (const std::runtime_error&) {
    }
    // Taken after the failure, so the comparison below covers both the refused load and the
    // refused save.
    const std::string before = read_file(data / "metadata.json");
    auto reload = load_project_metadata_store(cell);
    ASSERT_FALSE(reload);
    EXPECT_EQ(reload.error().message, "The project metadata operation lock is unavailable");
    auto save = save_project_metadata_store(cell, with_project(*loaded, "local:w:one"));
    ASSERT_FALSE(save);
    EXPECT_EQ(save.error().message, "The project metadata operation lock is unavailable");
    EXPECT_EQ(read_file(data / "metadata.json"), before);
    EXPECT_EQ(load_synced_revisions(revisions)->size(), 1u);
    EXPECT_TRUE(metadata_storage_status(cell).available);

    // A holder that ends normally leaves the lock usable.
    MetadataStorageCell other(home / "other");
    // This load works in the same process after the first folder was blocked, so the refusal
    // belongs to one data folder and not to the whole process.
    ASSERT_TRUE(load_project_metadata_store(other));
    {
        auto held = (*other.metadata_storage())->lock_metadata_operation();
        ASSERT_TRUE(held);
    }
    EXPECT_TRUE(load_project_metadata_store(other));
}

TEST_F(MetadataStoreOperations, AHeadThatMovedRefusesTheSaveUntilReloaded) {
    MetadataStorageCell cell(data);
    auto loaded = load_project_metadata_store(cell);
    ASSERT_TRUE(loaded);
    const std::string head = load_revision_graph(revisions)->heads.front();
    // Writing a child of the current head directly moves the history forward without the cell
    // knowing, as a sync from another device would.
    ASSERT_TRUE(write_synced_revision(revisions, {head}, with_project(*loaded, "elsewhere")));

    // The save compares the head it loaded with the head now on disk. They differ, so nothing is
    // written, even though the store itself is valid.
    auto refused = save_project_metadata_store(cell, with_project(*loaded, "here"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "Project organization changed after Vantorel loaded it. Refresh before saving.");
    EXPECT_EQ(metadata_storage_status(cell).warning,
              "Project organization changed after Vantorel loaded it. Refresh before editing.");
    // The first refusal also dropped the loaded state. A plain retry therefore gets the message of
    // a cell that never loaded, and cannot slip through because the new head is known by now.
    auto again = save_project_metadata_store(cell, with_project(*loaded, "here"));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "Reload project organization before saving");
    // The two are the seed and the revision written from outside; neither refused save added one.
    EXPECT_EQ(load_synced_revisions(revisions)->size(), 2u);
    // The verification repaired metadata.json from the new head; the refused store is nowhere.
    auto document = (*read_metadata_file(data / "metadata.json"))->store;
    EXPECT_TRUE(document.projects.contains("elsewhere"));
    EXPECT_FALSE(document.projects.contains("here"));

    auto reloaded = load_project_metadata_store(cell);
    ASSERT_TRUE(reloaded);
    EXPECT_TRUE(reloaded->projects.contains("elsewhere"));
    // The key is added to the reloaded store, so this save keeps the outside change and builds on
    // the new head. It also clears the warning.
    EXPECT_TRUE(save_project_metadata_store(cell, with_project(*reloaded, "here")));
    EXPECT_FALSE(metadata_storage_status(cell).warning);
}

TEST_F(MetadataStoreOperations, DivergingHeadsBlockEditing) {
    MetadataStorageCell cell(data);
    auto loaded = load_project_metadata_store(cell);
    ASSERT_TRUE(loaded);
    const std::string head = load_revision_graph(revisions)->heads.front();
    ASSERT_TRUE(write_synced_revision(revisions, {head}, with_project(*loaded, "left")));
    // Both writes name the same parent, so neither descends from the other and the history ends in
    // two heads.
    ASSERT_TRUE(write_synced_revision(revisions, {head}, with_project(*loaded, "right")));
    // Loading still succeeds, so the user has something to look at while the conflict stands.
    auto shown = load_project_metadata_store(cell);
    ASSERT_TRUE(shown) << shown.error().message;
    auto status = metadata_storage_status(cell);
    EXPECT_TRUE(status.read_only);
    ASSERT_TRUE(status.warning);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The text after the bracket is left open.
    EXPECT_EQ(status.warning->rfind("Conflicting synced portfolio versions were preserved (", 0), 0u);
    auto refused = save_project_metadata_store(cell, *shown);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "Portfolio versions conflict. Editing is blocked so no changes are lost.");
    // Seed, left and right: the load adds no merge revision and the blocked save adds none either.
    EXPECT_EQ(load_synced_revisions(revisions)->size(), 3u);
}

TEST_F(MetadataStoreOperations, ACloudRootThatIsGoneServesTheMirrorReadOnly) {
    const std::string gone = (home / "OneDriveGone").string();
    // The marker names a root folder that is never created, so the provider is configured but
    // cannot be reached.
    write_file(data / "portfolio-storage.json",
               R"({"schemaVersion":1,"provider":"onedrive","rootPath":")" + gone + "\"}");
    MetadataStorageCell without_mirror(data);
    auto missing = load_project_metadata_store(without_mirror);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message,
              "OneDrive is unavailable and no local Vantorel metadata mirror exists");

    // The mirror starts from an empty store, not from the defaults. Equality after the load shows
    // that no default categories or roles were mixed in.
    MetadataStore mirror = with_project(MetadataStore{}, "mirrored");
    ASSERT_TRUE(write_metadata_with_backup(data / "metadata.json", mirror));
    MetadataStorageCell cell(data);
    auto loaded = load_project_metadata_store(cell);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(*loaded, mirror);
    auto status = metadata_storage_status(cell);
    EXPECT_EQ(status.provider, "onedrive");
    EXPECT_TRUE(status.sync_enabled);
    EXPECT_FALSE(status.available);
    EXPECT_TRUE(status.read_only);
    EXPECT_EQ(status.warning, "The authoritative OneDrive metadata file is unavailable. The local "
                              "mirror is read-only until it returns.");
    auto refused = save_project_metadata_store(cell, mirror);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "The authoritative OneDrive metadata file is unavailable. Vantorel will not create "
              "an unsynchronized metadata branch; reconnect the provider and refresh first.");
    // A missing root must not be recreated: an empty folder in its place could pass for the real
    // cloud storage.
    EXPECT_FALSE(std::filesystem::exists(gone));
}

TEST_F(MetadataStoreOperations, AnEmptiedCloudFolderFallsBackToTheMirrorWithAWarning) {
    // Unlike the case above, the root exists and only its contents are missing. Storage therefore
    // counts as available, yet stays read-only.
    std::filesystem::create_directories(home / "root");
    write_file(data / "portfolio-storage.json",
               R"({"schemaVersion":1,"provider":"icloud","rootPath":")" + (home / "root").string() + "\"}");
    MetadataStore mirror = with_project(MetadataStore{}, "mirrored");
    ASSERT_TRUE(write_metadata_with_backup(data / "metadata.json", mirror));
    MetadataStorageCell cell(data);
    auto loaded = load_project_metadata_store(cell);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(*loaded, mirror);
    EXPECT_TRUE(std::filesystem::is_directory(home / "root" / "Vantorel"));
    auto status = metadata_storage_status(cell);
    EXPECT_TRUE(status.available);
    EXPECT_TRUE(status.read_only);
    EXPECT_EQ(status.label, "iCloud Drive");
    EXPECT_EQ(status.warning,
              "Vantorel could not safely read the synced metadata history: The authoritative "
              "metadata file and its revision history are unavailable. The local mirror is "
              "read-only until the cloud history is complete or repaired.");
    // Falling back to the mirror does not count as a load that permits saving, so the answer is
    // the same as for a cell that never loaded.
    EXPECT_EQ(save_project_metadata_store(cell, mirror).error().message,
              "Reload project organization before saving");
    // The mirror is not copied up to fill the gap, since it may be older than the history that is
    // still to arrive.
    EXPECT_FALSE(std::filesystem::exists(home / "root" / "Vantorel" / "metadata.json"));
}

TEST_F(MetadataStoreOperations, AnUntrustedMarkerNeedsALocalCopy) {
    write_file(data / "portfolio-storage.json", "not json");
    MetadataStorageCell cell(data);
    // A marker that cannot be parsed is not treated as a fresh local installation. No defaults are
    // seeded, and the load fails until a local copy exists.
    auto missing = load_project_metadata_store(cell);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message,
              "Portfolio storage needs recovery and no local metadata copy exists at " +
                  (data / "metadata.json").string());
    ASSERT_TRUE(write_metadata_with_backup(data / "metadata.json", MetadataStore{}));
    // The same cell succeeds once the file is there, so the earlier failure is not remembered.
    EXPECT_TRUE(load_project_metadata_store(cell));
    auto refused = save_project_metadata_store(cell, MetadataStore{});
    EXPECT_EQ(refused.error().message,
              "Portfolio data is in a read-only recovery state; resolve the storage warning before "
              "editing");
    EXPECT_TRUE(metadata_storage_status(cell).read_only);
    EXPECT_FALSE(std::filesystem::exists(revisions));
}

TEST_F(MetadataStoreOperations, AStorageThatCannotOpenStillReportsItsStatus) {
    // A regular file stands where a parent folder is needed, so creating the data folder fails for
    // every user, whatever the permissions.
    write_file(home / "file", "x");
    MetadataStorageCell cell(home / "file" / "data");
    auto status = metadata_storage_status(cell);
    EXPECT_EQ(status.provider, "local");
    EXPECT_EQ(status.path, (home / "file" / "data" / "metadata.json").string());
    // With local storage the document is its own mirror, so both paths are equal. They are
    // reported even though nothing could be opened.
    EXPECT_EQ(status.local_mirror_path, status.path);
    EXPECT_FALSE(status.available);
    EXPECT_TRUE(status.read_only);
    ASSERT_TRUE(status.warning);
    // The status wraps the same text the load returns below. Only the prefix is compared, because
    // the system's reason follows it.
    EXPECT_EQ(status.warning->rfind("Vantorel could not initialize portfolio data storage: Could "
                                    "not create the Vantorel data directory: ", 0),
              0u);
    auto load = load_project_metadata_store(cell);
    EXPECT_EQ(load.error().message.rfind("Could not create the Vantorel data directory: ", 0), 0u);
}

}  // namespace
}  // namespace vantorel
