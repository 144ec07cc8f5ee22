/*
 * Checks how a project catalog is loaded, recovered and saved as a pair of JSON files,
 * catalog.json and catalog.backup.json, in a real temporary folder. A test lays down exact bytes,
 * calls load_or_recover_project_catalog or save_project_catalog with the primary path, then
 * compares the returned catalog, the error text and the bytes left on disk. The cases turn on one
 * distinction: damaged bytes are set aside under a catalog.invalid- name before anything takes
 * their place, while a call that fails leaves the primary as it was.
 */
#include "catalog/storage.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace vantorel {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

namespace fs = std::filesystem;

// Byte-exact text of a catalog without entries: two spaces per level and one closing line feed.
// Whole files are compared with it, so a change to the writer's key order, spacing or version
// number has to be matched here.
const std::string empty_document =
    "{\n  \"schemaVersion\": 4,\n  \"links\": [],\n  \"protections\": [],\n  \"activity\": [],\n"
    "  \"discoveries\": [],\n  \"discoveryTrackingStartedAt\": null,\n  \"agentSessions\": [],\n"
    "  \"projectConfigOverrides\": []\n}\n";

// Builds a one-line document with a version and a single link. The other lists are left out, so
// loading it relies on the reader accepting their absence, and the compact layout makes a rewrite
// by the indenting writer visible in the bytes. The folder goes in unescaped, so it must not
// contain quotes or backslashes.
std::string link_document(int version, const std::string& folder = "app") {
    return "{\"schemaVersion\": " + std::to_string(version) +
           ", \"links\": [{\"owner\": \"octo\", \"local\": {\"rootId\": \"root\", \"folder\": \"" +
           folder + "\"}, \"repository\": \"app\", \"updatedAt\": 7}]}";
}

class CatalogStorage : public ::testing::Test {
protected:
    fs::path primary() const { return dir / "catalog.json"; }
    // The calls under test receive only the primary path; this name in the same folder is where
    // they are expected to find and write the backup.
    fs::path backup() const { return dir / "catalog.backup.json"; }

    // Every entry of the folder with its bytes (links and folders by kind only).
    std::map<std::string, std::string> snapshot() const {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            // symlink_status looks at the link itself. Following a link that points to itself
            // would fail, and neither a link nor a folder is passed to read_file.
            auto kind = entry.symlink_status().type();
            files[entry.path().filename().string()] = kind == fs::file_type::symlink ? "<link>"
                                                      : kind == fs::file_type::directory
                                                          ? "<dir>"
                                                          : read_file(entry.path());
        }
        return files;
    }

    // Directory order is unspecified, so callers check the number of matches before they look at
    // the first one.
    std::vector<fs::path> preserved_files() const {
        std::vector<fs::path> found;
        for (const auto& entry : fs::directory_iterator(dir.path())) {
            std::string name = entry.path().filename().string();
            if (name.starts_with("catalog.invalid-") && name.ends_with(".json"))
                found.push_back(entry.path());
        }
        return found;
    }

    // A failed ASSERT leaves only this helper and the calling test goes on; here it keeps front()
    // from being called on an empty list.
    static void expect_recovery_entry(const ProjectCatalog& catalog) {
        ASSERT_FALSE(catalog.activity.empty());
        const ActivityEntry& entry = catalog.activity.front();
        EXPECT_EQ(entry.action, "catalog-recovery");
        EXPECT_EQ(entry.target, "project catalog");
        EXPECT_EQ(entry.outcome, "success");
        EXPECT_EQ(entry.message, "Recovered the project catalog from its backup");
    }

    TempDir dir;
};

// The data folder does not exist beforehand, so the load has to create it as well as the two
// files.
TEST_F(CatalogStorage, FirstStartWritesAnEmptyCatalogToBothFiles) {
    auto loaded = load_or_recover_project_catalog(dir / "data" / "catalog.json");
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(*loaded, ProjectCatalog{});
    EXPECT_EQ(read_file(dir / "data" / "catalog.json"), empty_document);
    EXPECT_EQ(read_file(dir / "data" / "catalog.backup.json"), empty_document);
    EXPECT_EQ(testing::count_temp_files(dir / "data"), 0);
}

TEST_F(CatalogStorage, CurrentVersionIsNeverRewrittenAndOlderVersionsAreRaised) {
    write_file(primary(), link_document(4));
    // These bytes are not JSON. With a readable primary the load must succeed anyway and leave
    // them alone, which the equal snapshots show.
    write_file(backup(), "older bytes");
    auto before = snapshot();
    auto loaded = load_or_recover_project_catalog(primary());
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->links.size(), 1u);
    EXPECT_EQ(snapshot(), before);

    // Version 2 is accepted but raised to 4 and written back, to the backup too, which replaces
    // the unreadable bytes from the first half.
    write_file(primary(), link_document(2));
    auto raised = load_or_recover_project_catalog(primary());
    ASSERT_TRUE(raised) << raised.error().message;
    EXPECT_EQ(raised->schema_version, 4u);
    std::string written = read_file(primary());
    EXPECT_NE(written.find("\"schemaVersion\": 4"), std::string::npos);
    // Eight spaces are four levels of two: document, links array, link object, local object. The
    // input was a single line, so this proves the file was written anew.
    EXPECT_NE(written.find("\n        \"rootId\": \"root\","), std::string::npos);
    EXPECT_EQ(read_file(backup()), written);
    // Raising a version is not a recovery, so it leaves no activity entry.
    EXPECT_TRUE(raised->activity.empty());
}

TEST_F(CatalogStorage, DamagedPrimaryIsPreservedAndReplacedByTheBackup) {
    struct Damage {
        std::string name;
        std::string bytes;
    };
    // Each case spoils the primary at a different stage: the bytes, the JSON syntax, the version
    // range or the validation of a well-formed link. Versions 0 and 5 lie on either side of the
    // accepted range.
    std::vector<Damage> cases = {
        {"unsupported version", link_document(5)},
        {"stray text", link_document(4) + " }"},
        {"invalid UTF-8", "{\"schemaVersion\": 4, \"x\": \"\xFF\"}"},
        {"byte-order mark", "\xEF\xBB\xBF" + link_document(4)},
        {"fails validation", link_document(4, "..")},
        {"duplicate key", "{\"schemaVersion\": 4, \"schemaVersion\": 4}"},
        {"version zero", "{\"schemaVersion\": 0}"},
    };
    for (const Damage& damage : cases) {
        // A fresh folder per case keeps the preserved file of one case from being counted in the
        // next.
        TempDir case_dir;
        fs::path path = case_dir / "catalog.json";
        write_file(path, damage.bytes);
        // The backup has version 3, so recovery must also raise it to 4. Its folder name "saved"
        // tells it apart from the primary's "app".
        write_file(case_dir / "catalog.backup.json", link_document(3, "saved"));
        auto loaded = load_or_recover_project_catalog(path);
        ASSERT_TRUE(loaded) << damage.name << ": " << loaded.error().message;
        ASSERT_EQ(loaded->links.size(), 1u) << damage.name;
        EXPECT_EQ(loaded->links[0].local.folder, "saved");
        EXPECT_EQ(loaded->schema_version, 4u);
        expect_recovery_entry(*loaded);

        std::vector<fs::path> preserved;
        for (const auto& entry : fs::directory_iterator(case_dir.path())) {
            if (entry.path().filename().string().starts_with("catalog.invalid-"))
                preserved.push_back(entry.path());
        }
        ASSERT_EQ(preserved.size(), 1u) << damage.name;
        // The damaged bytes must survive unchanged, including those that are not valid UTF-8.
        EXPECT_EQ(read_file(preserved[0]), damage.bytes) << damage.name;
        std::string restored = read_file(path);
        EXPECT_EQ(read_file(case_dir / "catalog.backup.json"), restored);
        // Decoding the restored text must give the returned catalog, so the recovery entry was
        // stored on disk and not just added in memory.
        auto reread = decode_project_catalog_json(restored);
        ASSERT_TRUE(reread);
        EXPECT_EQ(*reread, *loaded);
    }
}

TEST_F(CatalogStorage, DamagedPrimaryWithoutAUsableBackupFailsAndWritesNothing) {
    // 0xC3 opens a two-byte sequence, but 0x28 is no continuation byte. The 27 bytes before it, up
    // to and including the opening quote of the value, put the fault at zero-based offset 27.
    write_file(primary(), "{\"schemaVersion\": 4, \"x\": \"\xC3\x28\"}");
    auto before = snapshot();
    auto no_backup = load_or_recover_project_catalog(primary());
    ASSERT_FALSE(no_backup);
    EXPECT_EQ(no_backup.error().message,
              "Could not decode project catalog at " + primary().string() +
                  ": invalid UTF-8 sequence at byte 27; the project catalog backup at " +
                  backup().string() +
                  " is also unavailable: No such file or directory (os error 2)");
    EXPECT_EQ(snapshot(), before);

    // Now both files exist and both are unusable: an unsupported version in the primary and a
    // trailing comma in the backup. The message gives the primary's fault first, then the
    // backup's.
    write_file(primary(), link_document(5));
    write_file(backup(), "{\"schemaVersion\": 4,}");
    before = snapshot();
    auto both = load_or_recover_project_catalog(primary());
    ASSERT_FALSE(both);
    const std::string& message = both.error().message;
    EXPECT_TRUE(message.starts_with(
        "Unsupported project catalog schema version 5; expected 4; Could not parse "
        "project catalog backup at " +
        backup().string() + ": "))
        << message;
    EXPECT_NE(message.find("at line 1 column"), std::string::npos) << message;
    // The equal snapshot also rules out a catalog.invalid- copy: nothing is set aside unless there
    // is something to put in its place.
    EXPECT_EQ(snapshot(), before);
}

TEST_F(CatalogStorage, PrimaryThatCannotBeExaminedOrReadFailsWithoutRecovery) {
    write_file(backup(), link_document(4));
    // A link to itself cannot be examined: ELOOP is not "not found".
    fs::create_symlink("catalog.json", primary());
    auto before = snapshot();
    auto looped = load_or_recover_project_catalog(primary());
    ASSERT_FALSE(looped);
    EXPECT_EQ(looped.error().message, "Could not read project catalog at " + primary().string() +
                                          ": Too many levels of symbolic links (os error 40)");
    // The usable backup is ignored here. Recovery is for a primary that is missing or was read and
    // found damaged, not for one whose state is unknown.
    EXPECT_EQ(snapshot(), before);

    fs::remove(primary());
    // A folder under the primary's name can be examined but not read as a file, which reaches the
    // second kind of failure.
    fs::create_directory(primary());
    auto folder = load_or_recover_project_catalog(primary());
    ASSERT_FALSE(folder);
    EXPECT_TRUE(folder.error().message.starts_with("Could not read project catalog at " +
                                                   primary().string() + ": "))
        << folder.error().message;
    EXPECT_TRUE(preserved_files().empty());
    // The backup is still the compact input text, so it was not rewritten.
    EXPECT_EQ(read_file(backup()), link_document(4));
}

TEST_F(CatalogStorage, MissingPrimaryIsRestoredFromAUsableBackup) {
    write_file(backup(), link_document(4, "kept"));
    auto loaded = load_or_recover_project_catalog(primary());
    ASSERT_TRUE(loaded) << loaded.error().message;
    ASSERT_EQ(loaded->links.size(), 1u);
    EXPECT_EQ(loaded->links[0].local.folder, "kept");
    expect_recovery_entry(*loaded);
    // The backup is rewritten along with the primary, so both contain the recovery entry.
    EXPECT_EQ(read_file(primary()), read_file(backup()));
    // With no primary there were no damaged bytes to set aside.
    EXPECT_TRUE(preserved_files().empty());
}

TEST_F(CatalogStorage, MissingPrimaryWithUnusableBackupKeepsTheBackupBytes) {
    const std::string damaged = "{\"schemaVersion\": 9}";
    write_file(backup(), damaged);
    auto loaded = load_or_recover_project_catalog(primary());
    ASSERT_TRUE(loaded) << loaded.error().message;
    // Equality with a default catalog means no recovery entry either: this is a fresh start, not a
    // restore.
    EXPECT_EQ(*loaded, ProjectCatalog{});
    auto preserved = preserved_files();
    ASSERT_EQ(preserved.size(), 1u);
    // The backup is about to be overwritten with an empty catalog, so its old bytes have to be set
    // aside first.
    EXPECT_EQ(read_file(preserved[0]), damaged);
    EXPECT_EQ(read_file(primary()), empty_document);
    EXPECT_EQ(read_file(backup()), empty_document);
}

TEST_F(CatalogStorage, RefusedSavesLeaveTheFilesAsTheyWere) {
    ASSERT_TRUE(save_project_catalog(primary(), ProjectCatalog{}));
    auto before = snapshot();

    ProjectCatalog too_many;
    // One link above the limit, built from copies of a single link; the refusal must come before
    // either file is written.
    too_many.links.assign(max_catalog_links + 1, {"octo", {"root", "app"}, "app", 1});
    Status refused = save_project_catalog(primary(), too_many);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "The project catalog contains too many links");
    EXPECT_EQ(snapshot(), before);

    // A backup that cannot be replaced stops the save before catalog.json is touched.
    fs::remove(backup());
    // A file cannot be renamed over a folder, so replacing the backup is certain to fail.
    fs::create_directories(backup() / "occupied");
    ProjectCatalog changed;
    changed.links.push_back({"octo", {"root", "app"}, "app", 1});
    Status blocked = save_project_catalog(primary(), changed);
    ASSERT_FALSE(blocked);
    EXPECT_TRUE(blocked.error().message.starts_with(
        "Could not replace project catalog backup atomically: "))
        << blocked.error().message;
    // The primary still has the first save's text, which proves the order: backup first, then
    // primary.
    EXPECT_EQ(read_file(primary()), empty_document);
    EXPECT_EQ(testing::count_temp_files(dir.path()), 0);

    // A bare file name has an empty parent path, so there is no folder in which to place the
    // backup.
    EXPECT_EQ(save_project_catalog("catalog.json", changed).error().message,
              "The project catalog path has no parent directory");
}

TEST_F(CatalogStorage, SavedFilesAreIndentedAndEndWithOneLineFeed) {
    ProjectCatalog catalog;
    catalog.protections.push_back({LocalProjectRequest{"root", "app"}, std::nullopt, "why", 2});
    ASSERT_TRUE(save_project_catalog(primary(), catalog));
    std::string text = read_file(primary());
    EXPECT_NE(
        text.find("  \"protections\": [\n    {\n      \"local\": {\n        \"rootId\": \"root\","),
        std::string::npos)
        << text;
    EXPECT_TRUE(text.ends_with("}\n"));
    EXPECT_FALSE(text.ends_with("\n\n"));
    // A plain reload must give back exactly what was saved, with the absent optional still absent.
    auto reread = load_or_recover_project_catalog(primary());
    ASSERT_TRUE(reread);
    EXPECT_EQ(*reread, catalog);
}

}  // namespace
}  // namespace vantorel
