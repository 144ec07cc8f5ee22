// metadata.json on disk: bounded reads of outside input, the schema-1 upgrade, backups and the
// starting store.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "metadata/files.hpp"
#include "support/temp_dir.hpp"

namespace vantorel {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Exercises reading, seeding, upgrading and saving metadata.json inside a temporary folder that
// each test creates for itself. A read ends in one of three ways: an error, success with nothing
// in it when the file is missing, or a store with a flag telling whether it was upgraded. The
// seeding load turns a missing file into the starting store and writes an upgraded one back, and a
// save keeps the previous text beside the new one.
const std::string version_one =
    R"({"schemaVersion":1,"categories":[],"tags":[],"roles":[],"pillars":[],"projects":{"k":{}}})";

TEST(MetadataFiles, FirstLoadWritesTheStartingStoreAndLaterLoadsKeepTheUsersChanges) {
    TempDir dir;
    const auto path = dir / "place" / "metadata.json";
    // The folder `place` does not exist yet, so seeding has to create it as well as the file.
    auto seeded = load_metadata_or_seed(path);
    ASSERT_TRUE(seeded) << seeded.error().message;
    EXPECT_EQ(seeded->categories.size(), 10u);
    EXPECT_EQ(seeded->roles.size(), 7u);
    // There was no earlier document, so there is nothing to back up.
    EXPECT_FALSE(std::filesystem::exists(dir / "place" / "metadata.backup.json"));
    const std::string text = read_file(path);
    EXPECT_EQ(text, *serialize_metadata_store(*seeded));
    EXPECT_EQ(text.substr(0, 24), "{\n  \"schemaVersion\": 2,\n");
    EXPECT_EQ(text.back(), '\n');
    // Together with the check above, this pins exactly one newline at the end.
    EXPECT_NE(text[text.size() - 2], '\n');

    MetadataStore changed = *seeded;
    // Dropping a built-in category tells a kept file from a reseeded one: the next load must give
    // 9 categories, not 10.
    changed.categories.erase(changed.categories.begin());
    ASSERT_TRUE(write_metadata_with_backup(path, changed));
    EXPECT_EQ(read_file(dir / "place" / "metadata.backup.json"), text);
    auto again = load_metadata_or_seed(path);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->categories.size(), 9u);
    EXPECT_EQ(testing::count_temp_files(dir / "place"), 0);
}

TEST(MetadataFiles, SchemaOneIsUpgradedAndWrittenBackWithTheOldTextAsBackup) {
    TempDir dir;
    const auto path = dir / "metadata.json";
    write_file(path, version_one);
    auto read = read_metadata_file(path);
    // The outer result says the read did not fail, the inner one that a file was there; both must
    // hold before the store is used.
    ASSERT_TRUE(read && *read);
    EXPECT_TRUE((*read)->upgraded);
    EXPECT_EQ((*read)->store.schema_version, 2u);
    auto loaded = load_metadata_or_seed(path);
    ASSERT_TRUE(loaded);
    // The backup equals the schema-1 text byte for byte, which also shows that the plain read
    // before it upgraded only in memory and left the file alone.
    EXPECT_EQ(read_file(dir / "metadata.backup.json"), version_one);
    EXPECT_NE(read_file(path).find("\"schemaVersion\": 2"), std::string::npos);
    auto current = read_metadata_file(path);
    EXPECT_FALSE((*current)->upgraded);
}

TEST(MetadataFiles, SizeLimitIsExactAndOutsideFilesMustBeRegular) {
    TempDir dir;
    // Exactly the limit: a valid document padded with trailing white space.
    std::string text = R"({"schemaVersion":2,"categories":[],"tags":[],"roles":[],"pillars":[],"projects":{}})";
    // White space after the document is valid, so the padding changes the size and nothing else.
    // One more space below makes 16777217 bytes, which must be refused.
    text.resize(metadata_file_limit, ' ');
    write_file(dir / "exact.json", text);
    auto exact = read_metadata_file(dir / "exact.json");
    EXPECT_TRUE(exact && *exact) << (exact ? "" : exact.error().message);
    write_file(dir / "over.json", text + " ");
    auto over = read_metadata_file(dir / "over.json");
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message, "Project metadata at " + (dir / "over.json").string() +
                                        " exceeds the 16777216-byte safety limit");

    // Even the parent folder is missing here, and that still counts as no document, not as a
    // failed read.
    auto missing = read_metadata_file(dir / "none" / "metadata.json");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);

    // A FIFO never blocks the reader; a link is not followed; a folder is not a document.
    ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
    // The link points to a file that was read successfully above, so its refusal can only come
    // from its being a link.
    std::filesystem::create_symlink(dir / "exact.json", dir / "link.json");
    std::filesystem::create_directory(dir / "folder.json");
    for (const char* name : {"fifo.json", "link.json", "folder.json"}) {
        auto refused = read_metadata_file(dir / name);
        ASSERT_FALSE(refused) << name;
        // rfind with position 0 matches only at the start, so this is a prefix check that leaves
        // the reason after the colon open.
        EXPECT_EQ(refused.error().message.rfind("Could not inspect project metadata at " +
                                                    (dir / name).string() + ": ", 0),
                  0u)
            << refused.error().message;
    }
}

TEST(MetadataFiles, BrokenDocumentsAreRefusedAndNothingInvalidIsWritten) {
    TempDir dir;
    const auto path = dir / "metadata.json";
    // Several required fields are absent; the message names `categories`, the first of them.
    write_file(path, "{\n  \"schemaVersion\": 2,\n  \"tags\": []\n}\n");
    auto parsed = read_metadata_file(path);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message.rfind("Could not parse project metadata at " + path.string() +
                                               ": missing field `categories` at line ",
                                           0),
              0u)
        << parsed.error().message;
    // An unreadable document is an error for the seeding load too: it is never replaced.
    EXPECT_FALSE(load_metadata_or_seed(path));
    EXPECT_EQ(read_file(path), "{\n  \"schemaVersion\": 2,\n  \"tags\": []\n}\n");

    // Version 3 is complete and well formed, so only its version number can cause the refusal.
    write_file(dir / "three.json",
               R"({"schemaVersion":3,"categories":[],"tags":[],"roles":[],"pillars":[],"projects":{}})");
    auto three = read_metadata_file(dir / "three.json");
    ASSERT_FALSE(three);
    EXPECT_EQ(three.error().message, "Unsupported project metadata schema version 3; expected 2");

    MetadataStore invalid;
    // Priority 0 fits the field's type but lies outside the 1-5 that a save demands.
    invalid.projects["k"].priority = 0;
    auto written = write_metadata_with_backup(dir / "new" / "metadata.json", invalid);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "Project k has priority 0; expected 1-5");
    // The missing parent folder shows that the store is checked before anything is created on
    // disk.
    EXPECT_FALSE(std::filesystem::exists(dir / "new"));
}

}  // namespace
}  // namespace vantorel
