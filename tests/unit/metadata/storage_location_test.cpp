// Choosing where portfolio metadata lives: the storage marker, OneDrive detection and adoption of
// a cloud folder. HOME and the OneDrive variables are pointed at temporary folders per test.
#include <gtest/gtest.h>

#include <cstdlib>

#include "metadata/files.hpp"
#include "metadata/revisions.hpp"
#include "metadata/storage_location.hpp"
#include "support/temp_dir.hpp"

namespace vantorel {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Opens the metadata storage in a temporary home, where the marker file, the OneDrive variables
// and the existing folders decide the location. Tests arrange these, call open, and then inspect
// the provider, the paths, the read-only flag, the warning and the files left on disk. Redirecting
// HOME and clearing the variables first keeps the real cloud folders of the machine out of the
// result. The last tests cover a cell that keeps its first outcome and the joining of warnings.
class StorageLocation : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("HOME", home.path().c_str(), 1);
        // The environment belongs to the whole process, so a variable set by one test would still
        // steer detection in the next if it were not cleared.
        for (const char* name : {"OneDrive", "OneDriveConsumer", "OneDriveCommercial"}) ::unsetenv(name);
    }

    std::shared_ptr<MetadataStorage> open() {
        auto storage = open_metadata_storage(data);
        // ASSERT_TRUE cannot be used in a function that returns a value, so the failure is
        // recorded and a null pointer returned.
        EXPECT_TRUE(storage) << (storage ? "" : storage.error().message);
        return storage ? *storage : nullptr;
    }

    void write_marker(const std::string& text) { write_file(data / "portfolio-storage.json", text); }

    // Declared first because the paths below are built from it during initialisation.
    TempDir home;
    std::filesystem::path data = home / "data" / "com.tessary.vantorel";
    std::filesystem::path cloud_root = home / "OneDrive";
    std::filesystem::path cloud = cloud_root / "Vantorel";
};

TEST_F(StorageLocation, WithoutAnyCloudFolderTheDataFolderIsUsed) {
    auto storage = open();
    EXPECT_EQ(storage->provider, StorageProvider::local);
    EXPECT_EQ(storage->authoritative_path, data / "metadata.json");
    // Without a cloud folder both paths name the same file, so the mirror is no second copy.
    EXPECT_EQ(storage->local_mirror_path, data / "metadata.json");
    EXPECT_FALSE(storage->read_only);
    EXPECT_FALSE(storage->open_warning);
    // Using the data folder is not remembered, so a cloud folder that appears later can still be
    // detected.
    EXPECT_FALSE(std::filesystem::exists(data / "portfolio-storage.json"));
}

TEST_F(StorageLocation, AnUntrustedMarkerLeavesTheLocalCopyReadOnly) {
    struct Case {
        std::string marker;  // empty: a folder stands where the marker should be
        std::string reason;
    };
    const std::string tail =
        ". Vantorel is using the local metadata copy read-only because the previous cloud location "
        "cannot be trusted.";
    // Apart from the directory, the cases each break one rule of an otherwise usable marker. The
    // first has a valid version and an absolute root, which leaves only "local" to object to: a
    // marker may name cloud providers alone.
    const Case cases[] = {
        {R"({"schemaVersion":1,"provider":"local","rootPath":"/x"})", "The portfolio storage provider is invalid"},
        {R"({"schemaVersion":2,"provider":"onedrive","rootPath":"/x"})", "Unsupported portfolio storage marker version 2"},
        {R"({"schemaVersion":1,"provider":"onedrive","rootPath":"x/y"})", "The portfolio storage root is not absolute"},
        {R"({"schemaVersion":1,"provider":"onedrive"})", "Could not parse the portfolio storage marker: missing field `rootPath` at line 1 column "},
        {"", "Could not read the portfolio storage marker: the path is not a regular file"},
    };
    for (const Case& item : cases) {
        // Removes the marker of the previous case, which may be a directory and would then block
        // writing a file of that name.
        std::filesystem::remove_all(data);
        std::filesystem::create_directories(data);
        std::filesystem::create_directories(cloud_root);  // would be detected without the marker
        if (item.marker.empty()) {
            // A directory under the marker's name exists but cannot be read as a file. It must
            // count as a broken marker, not as a missing one, or detection would go ahead.
            std::filesystem::create_directory(data / "portfolio-storage.json");
        } else {
            write_marker(item.marker);
        }
        auto storage = open();
        EXPECT_EQ(storage->provider, StorageProvider::local) << item.reason;
        EXPECT_TRUE(storage->read_only) << item.reason;
        ASSERT_TRUE(storage->open_warning) << item.reason;
        const std::string& warning = *storage->open_warning;
        // Start and end are checked separately, because the parser's column number may stand
        // between the reason and the fixed tail.
        EXPECT_EQ(warning.rfind(item.reason, 0), 0u) << warning;
        // The size test comes first since the subtraction is unsigned and would wrap around for a
        // warning shorter than the tail.
        EXPECT_TRUE(warning.size() > tail.size() &&
                    warning.compare(warning.size() - tail.size(), tail.size(), tail) == 0)
            << warning;
        EXPECT_FALSE(std::filesystem::exists(cloud)) << "nothing may be adopted: " << item.reason;
        if (!item.marker.empty()) {
            // The broken marker stays byte for byte as it was found; opening must not replace it
            // with a newly detected location.
            EXPECT_EQ(read_file(data / "portfolio-storage.json"), item.marker);
        }
    }
}

TEST_F(StorageLocation, ATrustedMarkerNamesTheCloudRootEvenWhenItIsMissing) {
    std::filesystem::create_directories(data);
    const std::string gone = (home / "gone").string();
    // Array form of the marker, in the order version, provider, root.
    write_marker("[1, \"icloud\", \"" + gone + "\"]");
    auto storage = open();
    EXPECT_EQ(storage->provider, StorageProvider::icloud);
    // The root does not exist, yet the location stays in the cloud and does not fall back to the
    // data folder, where edits would start to diverge from the cloud copy.
    EXPECT_EQ(storage->authoritative_path, home / "gone" / "Vantorel" / "metadata.json");
    EXPECT_FALSE(storage->read_only);
    EXPECT_FALSE(storage->open_warning);

    std::filesystem::create_directories(home / "root");
    // The unknown key is ignored. This root exists, so its subfolder is created, unlike a full
    // adoption, which would also write a document.
    write_marker(R"({"extra":true,"schemaVersion":1,"provider":"onedrive","rootPath":")" +
                 (home / "root").string() + "\"}");
    auto remembered = open();
    EXPECT_EQ(remembered->provider, StorageProvider::onedrive);
    EXPECT_TRUE(std::filesystem::is_directory(home / "root" / "Vantorel"));
    // A remembered location is not adopted again: nothing is written into it.
    EXPECT_FALSE(std::filesystem::exists(home / "root" / "Vantorel" / "metadata.json"));
}

TEST_F(StorageLocation, DetectionAdoptsAnEmptyCloudFolderAndRemembersIt) {
    // Only this folder is created. The first variable names a missing one, so detection has to
    // move on to the next variable.
    std::filesystem::create_directories(home / "consumer");
    ::setenv("OneDrive", (home / "missing").c_str(), 1);
    ::setenv("OneDriveConsumer", (home / "consumer").c_str(), 1);
    auto storage = open();
    EXPECT_EQ(storage->provider, StorageProvider::onedrive);
    EXPECT_EQ(storage->authoritative_path, home / "consumer" / "Vantorel" / "metadata.json");
    EXPECT_FALSE(storage->read_only);
    EXPECT_FALSE(storage->open_warning);
    auto seeded = read_metadata_file(storage->authoritative_path);
    // Two checks: the outer one for a read without error, the inner one for a file that was really
    // there.
    ASSERT_TRUE(seeded && *seeded);
    EXPECT_EQ((*seeded)->store.categories.size(), 10u);
    auto revisions = load_synced_revisions(home / "consumer" / "Vantorel" / "revisions");
    ASSERT_TRUE(revisions);
    ASSERT_EQ(revisions->size(), 1u);
    EXPECT_TRUE(revisions->begin()->second.parents.empty());
    // The marker keeps the detected root without the Vantorel subfolder, which is added again at
    // each opening. Storing the full path would nest the folder twice.
    EXPECT_EQ(read_file(data / "portfolio-storage.json"),
              "{\n  \"schemaVersion\": 1,\n  \"provider\": \"onedrive\",\n  \"rootPath\": \"" +
                  (home / "consumer").string() + "\"\n}\n");
}

TEST_F(StorageLocation, AdoptionMigratesOrPreservesThisDevicesCopy) {
    // Two stores with different project keys, so the surviving document shows whose copy was
    // selected.
    MetadataStore mine;
    mine.projects["mine"] = ProjectMetadata{};
    MetadataStore theirs;
    theirs.projects["theirs"] = ProjectMetadata{};
    const auto archive = data / "metadata.pre-cloud.json";

    // A local document and an empty cloud folder: migrated.
    ASSERT_TRUE(write_metadata_with_backup(data / "metadata.json", mine));
    // The cloud root is empty, so there is nothing to choose between and the local document moves
    // there without an archive.
    std::filesystem::create_directories(cloud_root);
    auto migrated = open();
    EXPECT_EQ(migrated->provider, StorageProvider::onedrive);
    EXPECT_EQ(migrated->open_warning, "Existing project organization and resources were migrated to " +
                                          (cloud / "metadata.json").string() + ".");
    EXPECT_EQ((*read_metadata_file(cloud / "metadata.json"))->store, mine);
    EXPECT_FALSE(std::filesystem::exists(archive));

    // A cloud document without history, identical after canonical writing: nothing archived.
    std::filesystem::remove(data / "portfolio-storage.json");
    // With the marker gone, open detects and adopts again instead of using the remembered place.
    // Removing the history as well leaves a bare cloud document, which takes a different path from
    // a folder with revisions.
    std::filesystem::remove_all(cloud / "revisions");
    // Same store as the cloud document but with other key order and omitted defaults. Comparing
    // raw text would wrongly report a difference and archive this copy.
    write_file(data / "metadata.json", R"({"projects":{"mine":{}},"schemaVersion":2,"categories":[],"tags":[],"roles":[],"pillars":[]})");
    auto same = open();
    EXPECT_FALSE(same->open_warning);
    EXPECT_FALSE(std::filesystem::exists(archive));

    // A different cloud document: this device's copy is archived.
    std::filesystem::remove(data / "portfolio-storage.json");
    std::filesystem::remove_all(cloud / "revisions");
    ASSERT_TRUE(write_metadata_with_backup(cloud / "metadata.json", theirs));
    // Still the hand-written text from the step before, so the archive must be a plain copy of the
    // file and not a rewritten form.
    const std::string my_text = read_file(data / "metadata.json");
    auto different = open();
    EXPECT_EQ(different->open_warning,
              "Existing cloud metadata was selected. This device's different local copy was "
              "preserved at " + archive.string() + ".");
    EXPECT_EQ(read_file(archive), my_text);
    EXPECT_EQ((*read_metadata_file(cloud / "metadata.json"))->store, theirs);

    // A history exists and the archive too: nothing is copied, the note still names it.
    std::filesystem::remove(data / "portfolio-storage.json");
    // This time the revisions from the previous opening stay, which selects the history branch.
    // The marker text in the archive would be lost if the local copy were written over it.
    write_file(archive, "first archive");
    auto history = open();
    EXPECT_EQ(history->open_warning,
              "Existing synced metadata history was selected. This device's local copy was "
              "preserved at " + archive.string() + ".");
    EXPECT_EQ(read_file(archive), "first archive");
}

TEST_F(StorageLocation, AFailedOpeningIsKeptForTheProcess) {
    // A regular file stands where a parent directory is needed, so the data directory cannot be
    // created.
    write_file(home / "file", "x");
    MetadataStorageCell cell(home / "file" / "data");
    auto first = cell.metadata_storage();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().message.rfind("Could not create the Vantorel data directory: ", 0), 0u);
    // With the obstacle gone a new attempt could succeed. Getting the same error again shows that
    // the cell returns its first outcome without trying once more.
    std::filesystem::remove(home / "file");
    auto second = cell.metadata_storage();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, first.error().message);

    MetadataStorageCell good(data);
    auto one = good.metadata_storage();
    auto two = good.metadata_storage();
    ASSERT_TRUE(one && two);
    // Compares addresses, not contents: both calls must hand out the one shared storage object.
    EXPECT_EQ(one->get(), two->get());
}

TEST(StorageWarning, AppendingJoinsWithOneSpace) {
    std::optional<std::string> warning;
    // Starting from no warning, the text is taken as it is; the joining space appears only before
    // a second one.
    append_storage_warning(warning, "First.");
    EXPECT_EQ(warning, "First.");
    append_storage_warning(warning, "Second.");
    EXPECT_EQ(warning, "First. Second.");
}

}  // namespace
}  // namespace vantorel
