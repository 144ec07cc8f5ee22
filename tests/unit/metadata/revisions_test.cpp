// Revision files: the canonical form and id that every device must compute alike, and the checks
// of reading, writing and listing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "metadata/revisions.hpp"
#include "support/temp_dir.hpp"

namespace vantorel {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Pins the canonical text and the ids of revisions to fixed values, then checks how revision files
// are written, read back and listed. The same sample store runs through all the tests; its quotes,
// slash, control character, newline and non-ASCII letter exercise the escaping rules. Its pinned
// ids also serve as file names in the later tests, so changing one field of the store means
// computing the canonical text and both ids anew.
MetadataStore sample_store() {
    MetadataStore store;
    store.categories.push_back(
        MetadataDefinition{"apps", "Apps & \"tools\"", "#0a0B0c", "a/b\x01\n\xC3\xA9", 0});
    ProjectMetadata project;
    project.category_id = "apps";
    project.priority = 3;
    store.projects["b"] = project;
    return store;
}

// Computed independently (Python's hashlib over the tag, the little-endian lengths, the parents
// and these bytes); another device must arrive at the same file names.
const std::string pinned_canonical =
    "{\"schemaVersion\":2,\"categories\":[{\"id\":\"apps\",\"label\":\"Apps & \\\"tools\\\"\","
    "\"color\":\"#0a0B0c\",\"description\":\"a/b\\u0001\\n\xC3\xA9\",\"order\":0}],\"tags\":[],"
    "\"roles\":[],\"pillars\":[],\"projects\":{\"b\":{\"categoryId\":\"apps\",\"tagIds\":[],"
    "\"roleId\":null,\"priority\":3,\"pillarIds\":[],\"notes\":\"\",\"resources\":[]}}}";
const std::string pinned_root_id = "795b02036769c247eda9acf31d38bb10724f432cd6b0ad9cc9aa85a4f218edfa";
// Computed from the same store as the root id but with the root as parent, so the two differ
// through their parents alone.
const std::string pinned_child_id = "6208f96a61936a0ed52d57cf98c901484863e5d49174bbc1bb2fc767db318621";

TEST(MetadataRevisions, CanonicalFormAndIdAreFixedByteForByte) {
    auto canonical = serialize_store_for_revision(sample_store());
    ASSERT_TRUE(canonical) << canonical.error().message;
    EXPECT_EQ(*canonical, pinned_canonical);
    EXPECT_EQ(*compute_revision_id({}, sample_store()), pinned_root_id);
    // The parent is passed twice on purpose: a repeated parent is accepted here, while a file that
    // stores repeated parents is refused on reading.
    EXPECT_EQ(*compute_revision_id({pinned_root_id, pinned_root_id}, sample_store()), pinned_child_id);

    MetadataStore invalid = sample_store();
    // Priorities run from 1 to 5. An invalid store gets an error instead of an id, so it can never
    // be named as a revision.
    invalid.projects["b"].priority = 9;
    auto refused = compute_revision_id({}, invalid);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Project b has priority 9; expected 1-5");
}

TEST(MetadataRevisions, WritingIsIdempotentAndStoresSortedUniqueParents) {
    TempDir dir;
    const auto folder = dir / "revisions";
    auto root = write_synced_revision(folder, {}, sample_store());
    ASSERT_TRUE(root) << root.error().message;
    EXPECT_EQ(*root, pinned_root_id);
    const std::string text = read_file(folder / (pinned_root_id + ".json"));
    // Only the start of the file is compared. The outer schemaVersion 1 belongs to the revision
    // file, the inner 2 to the store inside it.
    const std::string head = "{\n  \"schemaVersion\": 1,\n  \"id\": \"" + pinned_root_id +
                             "\",\n  \"parents\": [],\n  \"store\": {\n    \"schemaVersion\": 2,\n";
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_EQ(text.back(), '\n');
    // Equal parents and an equal store give an equal id and so the same file name; writing again
    // succeeds and returns that id.
    EXPECT_EQ(*write_synced_revision(folder, {}, sample_store()), pinned_root_id);

    MetadataStore other = sample_store();
    other.projects["a"] = ProjectMetadata{};
    auto second = write_synced_revision(folder, {}, other);
    ASSERT_TRUE(second);
    // Parents are given out of order and with one repeated. The id must equal that of the plain
    // pair in the next check, or two devices joining the same heads would create different
    // revisions.
    auto merge = write_synced_revision(folder, {*second, *root, *second}, other);
    ASSERT_TRUE(merge);
    EXPECT_EQ(*merge, *write_synced_revision(folder, {*root, *second}, other));
    auto read = read_synced_revision(folder / (*merge + ".json"));
    ASSERT_TRUE(read) << read.error().message;
    std::vector<std::string> expected{std::min(*root, *second), std::max(*root, *second)};
    EXPECT_EQ(read->parents, expected);
    auto listed = list_synced_revisions(folder);
    ASSERT_TRUE(listed);
    // Root, second and merge: the repeated writes above added no files.
    EXPECT_EQ(listed->size(), 3u);
    EXPECT_EQ(testing::count_temp_files(folder), 0);

    // Too short and in upper case, so it cannot be a revision id, which is 64 lower-case hex
    // digits.
    auto bad_parent = write_synced_revision(folder, {"ABC"}, other);
    ASSERT_FALSE(bad_parent);
    EXPECT_EQ(bad_parent.error().message, "The synced metadata revision has an invalid parent");
}

TEST(MetadataRevisions, ReadingVerifiesNameSchemaParentsAndContent) {
    TempDir dir;
    const auto folder = dir / "revisions";
    ASSERT_TRUE(write_synced_revision(folder, {}, sample_store()));
    const auto good = folder / (pinned_root_id + ".json");
    const std::string text = read_file(good);
    const std::string short_id = pinned_root_id.substr(0, 12);
    // Changes the first match only. The check on the position matters: if the file's formatting
    // changed and the pattern vanished, the case would no longer contain the damage it is meant to
    // test.
    auto replace = [](std::string s, const std::string& from, const std::string& to) {
        auto at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return s.replace(at, from.size(), to);
    };
    struct Case {
        std::string name;
        std::string content;
        std::string message;
    };
    std::string upper = pinned_root_id;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string other_id(64, 'a');
    // The cases also fix the order of the checks. Edited parents are reported as such although the
    // hash no longer fits either. Priority 4 is valid and so fails only the content hash, while 7
    // is out of range and is reported as a bad priority. The two foreign parents are well formed
    // but descend from b to a, which leaves their order as the fault.
    const Case cases[] = {
        {"notes.json", text, "Synced metadata revision " + (folder / "notes.json").string() + " has an invalid filename"},
        {upper + ".json", text, "Synced metadata revision " + (folder / (upper + ".json")).string() + " has an invalid filename"},
        {pinned_root_id + ".json", replace(text, "\"schemaVersion\": 1", "\"schemaVersion\": 2"),
         "Unsupported synced metadata revision schema 2"},
        {other_id + ".json", text, "A synced metadata revision ID does not match its filename"},
        {pinned_root_id + ".json", replace(text, "\"parents\": []", "\"parents\": [\"" + pinned_root_id + "\"]"),
         "Synced metadata revision " + short_id + " has an invalid parent"},
        {pinned_root_id + ".json",
         replace(text, "\"parents\": []", "\"parents\": [\"" + std::string(64, 'b') + "\", \"" + other_id + "\"]"),
         "Synced metadata revision " + short_id + " has unsorted or duplicate parents"},
        {pinned_root_id + ".json", replace(text, "\"priority\": 3", "\"priority\": 4"),
         "Synced metadata revision " + short_id + " failed its content hash"},
        {pinned_root_id + ".json", replace(text, "\"priority\": 3", "\"priority\": 7"),
         "Project b has priority 7; expected 1-5"},
        {pinned_root_id + ".json", "{\"schemaVersion\": 1}", "Could not parse synced metadata revision: missing field `id`"},
    };
    for (const Case& item : cases) {
        // A new folder for each case, so that no file from an earlier one can influence the
        // result.
        TempDir other;
        write_file(other / item.name, item.content);
        auto read = read_synced_revision(other / item.name);
        ASSERT_FALSE(read) << item.name;
        std::string expected = item.message;
        // Paths in the expected texts were formed in the first folder.
        for (auto at = expected.find(folder.string()); at != std::string::npos; at = expected.find(folder.string())) {
            // For example, the expected path of notes.json under the first folder becomes its path
            // under this case's folder.
            expected.replace(at, folder.string().size(), other.path().string());
        }
        // Compares just the beginning, since a parser may add a position after the part that is
        // fixed here.
        EXPECT_EQ(read.error().message.substr(0, expected.size()), expected) << item.name;
    }

    // Another device's folder may hold anything: a FIFO or a link under a revision name is
    // refused without blocking or following it.
    TempDir odd;
    // Opening a FIFO for reading normally waits for a writer, so a reader that did not check the
    // file type first would hang this test.
    ASSERT_EQ(::mkfifo((odd / (pinned_root_id + ".json")).c_str(), 0600), 0);
    auto fifo = read_synced_revision(odd / (pinned_root_id + ".json"));
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.error().message,
              "Could not inspect synced metadata revision: the path is not a regular file");
    // The link points to a good revision with a different id. The message must come from
    // inspecting the path, not from comparing the content with the name, which shows that the link
    // was not followed.
    std::filesystem::create_symlink(good, odd / (pinned_child_id + ".json"));
    auto link = read_synced_revision(odd / (pinned_child_id + ".json"));
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().message.rfind("Could not inspect synced metadata revision: ", 0), 0u);

    // Formatting and key order of the file do not matter; the array form reads like the object.
    auto revision = read_synced_revision(good);
    ASSERT_TRUE(revision);
    TempDir reformatted;
    // The array form has no keys; its values stand in the order version, id, parents, store. The
    // hash is taken over the parsed values, so the added spaces and newlines do not disturb it.
    auto compact = *to_compact_text(OrderedJson::array(
        {1, pinned_root_id, OrderedJson::array(), to_json(revision->store)}));
    write_file(reformatted / (pinned_root_id + ".json"), "  " + compact + "\n\n");
    auto from_array = read_synced_revision(reformatted / (pinned_root_id + ".json"));
    ASSERT_TRUE(from_array) << from_array.error().message;
    EXPECT_EQ(from_array->store, sample_store());
}

TEST(MetadataRevisions, ListingIgnoresOtherNamesAndEnforcesItsLimits) {
    TempDir dir;
    const auto folder = dir / "revisions";
    auto empty = list_synced_revisions(folder);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    // Listing a folder that does not exist yet creates it and reports an empty history, not an
    // error.
    EXPECT_TRUE(std::filesystem::is_directory(folder));

    write_file(folder / (std::string(64, 'c') + ".JSON"), "x");
    write_file(folder / ".tmpAb12Cd", "x");
    write_file(folder / ".json", "x");
    ASSERT_TRUE(write_synced_revision(folder, {}, sample_store()));
    // None of the three stray files holds valid JSON, so loading would fail if one of them were
    // read. An upper-case extension, a temporary name and a bare ".json" do not count as
    // revisions.
    auto loaded = load_synced_revisions(folder);
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->size(), 1u);

    // With the right extension a wrong name is no longer ignored: this single file makes the whole
    // load fail.
    write_file(folder / "word.json", "{}");
    auto word = load_synced_revisions(folder);
    ASSERT_FALSE(word);
    EXPECT_EQ(word.error().message,
              "Synced metadata revision " + (folder / "word.json").string() + " has an invalid filename");
    std::filesystem::remove(folder / "word.json");

    // One byte above the limit, the smallest size that must be refused.
    std::string big(revision_file_limit + 1, ' ');
    write_file(folder / "big.json", big);
    // The name is invalid as well, but the listing complains about the size, so names are not what
    // it checks here.
    auto oversized = list_synced_revisions(folder);
    ASSERT_FALSE(oversized);
    EXPECT_EQ(oversized.error().message,
              "Synced metadata revision " + (folder / "big.json").string() + " exceeds 25165824 bytes");
    std::filesystem::remove(folder / "big.json");

    // 2048 entries: listing passes, a new revision is refused, an existing one is accepted.
    for (int i = 0; i < 2047; ++i) write_file(folder / ("f" + std::to_string(i) + ".json"), "");
    // 2047 fillers and the sample revision make exactly 2048; the ignored names do not count. The
    // fillers are empty and badly named, yet the listing passes because it does not read their
    // content.
    ASSERT_TRUE(list_synced_revisions(folder));
    MetadataStore other = sample_store();
    other.projects["z"] = ProjectMetadata{};
    // A new store needs a new file, which would be number 2049.
    auto refused = write_synced_revision(folder, {}, other);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Metadata history reached its 2048-revision safety limit");
    // This file already exists, so saving it again adds nothing and the limit must not stand in
    // the way.
    EXPECT_EQ(*write_synced_revision(folder, {}, sample_store()), pinned_root_id);
    write_file(folder / "f-last.json", "");
    auto too_many = list_synced_revisions(folder);
    ASSERT_FALSE(too_many);
    EXPECT_EQ(too_many.error().message, "Synced metadata history contains more than 2048 revisions");
}

}  // namespace
}  // namespace vantorel
