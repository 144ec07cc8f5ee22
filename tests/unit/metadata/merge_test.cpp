// Reconciling metadata.json with its revision folder: first records, repairs from the head,
// convergence of identical heads and preserved conflicts.
#include <gtest/gtest.h>

#include "metadata/files.hpp"
#include "metadata/merge.hpp"
#include "support/temp_dir.hpp"

namespace vantorel {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Exercises merge_synced_revisions on a metadata.json and the revisions folder beside it, both
// inside a temporary directory that is fresh for each test. The stores differ by a single project
// key, so one letter shows which document won. Tests lay out the file and the revisions, merge,
// and compare the returned head, store and warning with what is then on disk. Repeated merges and
// revision counts reveal whether a merge wrote something it should not have.
MetadataStore store_with(const std::string& key) {
    MetadataStore store;
    store.projects[key] = ProjectMetadata{};
    return store;
}

class MetadataMerge : public ::testing::Test {
protected:
    // The load result is dereferenced without a check, so call this only once a merge or a write
    // has shown that the folder can be read.
    std::size_t revision_count() { return load_synced_revisions(folder)->size(); }

    // Must stay declared before the two paths: members are initialised in declaration order and
    // both paths are built from it.
    TempDir dir;
    std::filesystem::path path = dir / "metadata.json";
    std::filesystem::path folder = dir / "revisions";
};

// The refusal has to come first. Seeding leaves a file and a root revision behind, and after that
// the place no longer counts as empty.
TEST_F(MetadataMerge, AnEmptyPlaceIsSeededOnlyWhenAllowed) {
    auto refused = merge_synced_revisions(path, false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "The authoritative metadata file and its revision history are unavailable");
    EXPECT_FALSE(std::filesystem::exists(path));

    auto seeded = merge_synced_revisions(path, true);
    ASSERT_TRUE(seeded) << seeded.error().message;
    EXPECT_FALSE(seeded->conflict_warning);
    EXPECT_EQ(seeded->store.categories.size(), 10u);
    auto revisions = load_synced_revisions(folder);
    ASSERT_EQ(revisions->size(), 1u);
    EXPECT_EQ(revisions->begin()->first, seeded->head_id);
    EXPECT_TRUE(revisions->begin()->second.parents.empty());
    // The file must hold the same store that the merge returned, not just exist.
    EXPECT_EQ(*load_metadata_or_seed(path), seeded->store);
}

TEST_F(MetadataMerge, AnExistingDocumentIsRecordedAndTheHeadRepairsTheFile) {
    ASSERT_TRUE(write_metadata_with_backup(path, store_with("a")));
    // Raw text is kept because the backup must later match the replaced file byte for byte, not
    // merely parse to the same store.
    const std::string first_text = read_file(path);
    auto first = merge_synced_revisions(path, false);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(revision_count(), 1u);
    EXPECT_FALSE(std::filesystem::exists(dir / "metadata.backup.json"));  // not rewritten

    // A newer head exists while the file still holds the older document.
    auto newer = write_synced_revision(folder, {first->head_id}, store_with("b"));
    // Naming the first head as parent makes this revision the only head. Without a parent there
    // would be two heads with different stores, which is a conflict and not a repair.
    ASSERT_TRUE(newer);
    auto repaired = merge_synced_revisions(path, false);
    ASSERT_TRUE(repaired) << repaired.error().message;
    EXPECT_EQ(repaired->head_id, *newer);
    EXPECT_EQ(repaired->store, store_with("b"));
    EXPECT_EQ((*read_metadata_file(path))->store, store_with("b"));
    EXPECT_EQ(read_file(dir / "metadata.backup.json"), first_text);

    // Damaged or missing file with one head: rewritten from the head.
    write_file(path, "{ not json");
    auto from_damage = merge_synced_revisions(path, false);
    ASSERT_TRUE(from_damage) << from_damage.error().message;
    EXPECT_EQ((*read_metadata_file(path))->store, store_with("b"));
    // Seeding stays forbidden here, yet the missing file comes back, because one recorded head is
    // enough to restore it.
    std::filesystem::remove(path);
    ASSERT_TRUE(merge_synced_revisions(path, false));
    EXPECT_TRUE(std::filesystem::exists(path));
    // One revision was recorded from the file and one was written by hand; the three repairs added
    // none.
    EXPECT_EQ(revision_count(), 2u);
}

TEST_F(MetadataMerge, AMissingParentKeepsTheHistoryIncomplete) {
    auto root = write_synced_revision(folder, {}, store_with("a"));
    auto child = write_synced_revision(folder, {*root}, store_with("b"));
    ASSERT_TRUE(root && child);
    // The child still names the removed root, so the merge has to report a gap and not take the
    // child for a complete history.
    std::filesystem::remove(folder / (*root + ".json"));
    auto merged = merge_synced_revisions(path, false);
    ASSERT_FALSE(merged);
    EXPECT_EQ(merged.error().message,
              "Synced metadata history is still missing parent revision " + root->substr(0, 12));
}

TEST_F(MetadataMerge, IdenticalHeadsConvergeOnce) {
    auto root = write_synced_revision(folder, {}, store_with("a"));
    // The same edit saved on two devices, once on the old head and once as a fresh record.
    auto one = write_synced_revision(folder, {*root}, store_with("b"));
    // Same store as the revision above but no parents. The id covers the parents too, so this is a
    // second head with its own file.
    auto two = write_synced_revision(folder, {}, store_with("b"));
    ASSERT_TRUE(root && one && two);
    auto merged = merge_synced_revisions(path, false);
    ASSERT_TRUE(merged) << merged.error().message;
    EXPECT_FALSE(merged->conflict_warning);
    auto revisions = *load_synced_revisions(folder);
    // Root, the two equal heads and the one revision that joins them.
    ASSERT_EQ(revisions.size(), 4u);
    // Ids are hashes, so which head sorts first is not known in advance; stored parents are in
    // ascending order.
    std::vector<std::string> parents{std::min(*one, *two), std::max(*one, *two)};
    EXPECT_EQ(revisions.at(merged->head_id).parents, parents);
    auto again = merge_synced_revisions(path, false);
    ASSERT_TRUE(again);
    // The joining revision is now the only head, so a second merge has nothing to join. Otherwise
    // every opening would add another revision.
    EXPECT_EQ(again->head_id, merged->head_id);
    EXPECT_EQ(revision_count(), 4u);
}

TEST_F(MetadataMerge, DifferentHeadsArePreservedAndReported) {
    auto root = write_synced_revision(folder, {}, store_with("a"));
    auto left = write_synced_revision(folder, {*root}, store_with("b"));
    auto right = write_synced_revision(folder, {*root}, store_with("c"));
    ASSERT_TRUE(root && left && right);
    const std::string smaller = std::min(*left, *right);
    const std::string larger = std::max(*left, *right);
    const std::string warning = "Conflicting synced portfolio versions were preserved (" +
                                smaller.substr(0, 12) + ", " + larger.substr(0, 12) +
                                "). Editing is blocked so neither device's changes are lost. "
                                "Revision files are stored in " + folder.string() + ".";
    // metadata.json equal to the larger head: that head is shown.
    const MetadataStore larger_store = larger == *left ? store_with("b") : store_with("c");
    // The smaller head is the default choice, so the file is given the larger one's store; only a
    // match with the file can then explain the result.
    ASSERT_TRUE(write_metadata_with_backup(path, larger_store));
    auto merged = merge_synced_revisions(path, false);
    ASSERT_TRUE(merged) << merged.error().message;
    EXPECT_EQ(merged->head_id, larger);
    EXPECT_EQ(merged->store, larger_store);
    EXPECT_EQ(merged->conflict_warning, warning);
    // metadata.json holding an older revision: the first head is shown; nothing is written.
    ASSERT_TRUE(write_metadata_with_backup(path, store_with("a")));
    const std::string before = read_file(path);
    auto older = merge_synced_revisions(path, false);
    ASSERT_TRUE(older);
    // Store "a" belongs to the root, which is already in the history but is no head, so the choice
    // falls back to the smaller id.
    EXPECT_EQ(older->head_id, smaller);
    EXPECT_EQ(read_file(path), before);
    EXPECT_EQ(revision_count(), 3u);
}

TEST_F(MetadataMerge, ADocumentChangedOutsideBecomesAConflictingHead) {
    ASSERT_TRUE(write_metadata_with_backup(path, store_with("a")));
    auto first = merge_synced_revisions(path, false);
    ASSERT_TRUE(first);
    ASSERT_TRUE(write_metadata_with_backup(path, store_with("edited")));
    auto merged = merge_synced_revisions(path, false);
    ASSERT_TRUE(merged);
    ASSERT_TRUE(merged->conflict_warning);
    // The edited store matches no recorded revision, so it joins the history as a second head.
    // Recorded as a child of the first it would be the only head, and no warning would appear.
    EXPECT_EQ(merged->store, store_with("edited"));
    EXPECT_EQ(revision_count(), 2u);
}

}  // namespace
}  // namespace vantorel
