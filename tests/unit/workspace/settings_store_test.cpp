/*
 * Checks how workspace settings are loaded, upgraded, repaired and saved on a real file system.
 * Loading looks at the primary file first, turns to the backup when the primary is missing or
 * unusable, and falls back to empty settings when there is no backup either. A load that had to
 * repair something says so in the warning, and the tests compare that text as well as the bytes
 * left on disk. Saving copies the old primary to the backup before the new primary is written, so
 * a failure in the first step leaves the primary untouched.
 */
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "workspace/settings_store.hpp"

namespace vantorel {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Provides one real folder for the settings to point at, plus the paths of the three files
// involved.
class SettingsStore : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(dir / "root");
        // A stored root must equal its resolved path, or reading fails with "changed location".
        // The temporary path is therefore resolved before it goes into any settings text.
        root_path = std::filesystem::canonical(dir / "root").string();
    }
    // The store is given this path alone. The names in backup() and invalid() below must match the
    // ones it derives from it.
    std::filesystem::path primary() const { return dir / "workspace.json"; }
    std::filesystem::path backup() const { return dir / "workspace.backup.json"; }
    std::filesystem::path invalid() const { return dir / "workspace.invalid.json"; }

    // Builds settings that load without complaint, in either schema version. The path is inserted
    // unescaped, so it must not contain quotes or backslashes.
    std::string valid_text(int version = 2) const {
        return "{\"schemaVersion\": " + std::to_string(version) +
               ", \"defaultRootId\": \"r\", \"roots\": [{\"id\": \"r\", \"label\": \"Root\", "
               "\"path\": \"" + root_path + "\"}]}";
    }

    TempDir dir;
    std::string root_path;
};

TEST_F(SettingsStore, FirstStartWritesTheInitialSettingsInFileForm) {
    WorkspaceSettings settings = load_or_recover_workspace_settings(primary());
    EXPECT_TRUE(settings.roots.empty());
    EXPECT_FALSE(settings.warning);
    // The stored form is indented by two spaces, writes unset values as null and ends with a
    // newline.
    EXPECT_EQ(read_file(primary()),
              "{\n  \"schemaVersion\": 2,\n  \"defaultRootId\": null,\n  \"roots\": [],\n  "
              "\"warning\": null\n}\n");
    EXPECT_FALSE(std::filesystem::exists(backup()));
}

TEST_F(SettingsStore, AVersionOnePrimaryIsUpgradedWithItsExactBytesInTheBackup) {
    // The two extra newlines would be lost if the settings were parsed and written again, so
    // finding them in the backup proves a plain byte copy.
    const std::string original = valid_text(1) + "\n\n";
    write_file(primary(), original);
    WorkspaceSettings settings = load_or_recover_workspace_settings(primary());
    // The warning is dereferenced only when the expectation fails, which is exactly when it holds
    // a value.
    EXPECT_FALSE(settings.warning) << *settings.warning;
    EXPECT_EQ(settings.schema_version, 2u);
    EXPECT_EQ(read_file(backup()), original);
    auto reread = read_workspace_settings_file(primary());
    ASSERT_TRUE(reread) << reread.error().message;
    // The second read finds version 2 already on disk, so the upgrade was saved and does not
    // happen on each start.
    EXPECT_FALSE(reread->upgraded);
    EXPECT_EQ(reread->settings.roots[0].path, root_path);
}

TEST_F(SettingsStore, RecoversFromTheBackupWhenThePrimaryIsUnusable) {
    struct Case {
        const char* name;
        std::string primary;
        const char* reason;
    };
    // Each case stops the load at a different point: the byte-order mark, the encoding, a version
    // above or below the supported ones, and a size one byte past the read limit. The reason must
    // appear inside the warning.
    const std::vector<Case> cases = {
        {"byte_order_mark", "\xEF\xBB\xBF" + valid_text(), "Could not parse workspace settings: the document starts with a UTF-8 byte-order mark"},
        {"not_utf8", "{\"a\": \"\xff\"}", "stream did not contain valid UTF-8"},
        {"version_3", "{\"schemaVersion\": 3, \"roots\": []}", "Unsupported workspace settings schema version 3; expected 2"},
        {"version_0", "{\"schemaVersion\": 0, \"roots\": []}", "Unsupported workspace settings schema version 0; expected 2"},
        {"past_the_limit", std::string(workspace_settings_read_limit + 1, ' '), "larger than the limit of 1048576 bytes"},
    };
    for (const Case& c : cases) {
        // Both files are written again for each case, because the previous round has repaired the
        // primary.
        write_file(primary(), c.primary);
        write_file(backup(), valid_text());
        WorkspaceSettings settings = load_or_recover_workspace_settings(primary());
        ASSERT_TRUE(settings.warning) << c.name;
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test.
        EXPECT_EQ(settings.warning->rfind("Recovered workspace settings from backup because ", 0), 0u)
            << c.name << ": " << *settings.warning;
        EXPECT_NE(settings.warning->find(c.reason), std::string::npos) << c.name << ": " << *settings.warning;
        ASSERT_EQ(settings.roots.size(), 1u) << c.name;
        // Recovery must not copy the unusable primary over the only good file, as a normal save
        // does with the previous primary.
        EXPECT_EQ(read_file(backup()), valid_text()) << c.name;
        EXPECT_TRUE(read_workspace_settings_file(primary())) << c.name << ": primary not repaired";
    }
}

TEST_F(SettingsStore, AMissingPrimaryIsRecoveredFromTheBackup) {
    write_file(backup(), valid_text(1));
    WorkspaceSettings settings = load_or_recover_workspace_settings(primary());
    ASSERT_TRUE(settings.warning);
    EXPECT_EQ(*settings.warning,
              "Recovered workspace settings from backup because the primary workspace settings file "
              "was missing");
    EXPECT_EQ(read_file(backup()), valid_text(1));  // a version-1 backup stays as it was
    EXPECT_TRUE(read_workspace_settings_file(primary()));
}

TEST_F(SettingsStore, AnUnusablePrimaryWithoutABackupIsPreservedByteForByte) {
    // The array is closed with a brace, so the text is valid UTF-8 but not valid JSON.
    const std::string bad = "{\"schemaVersion\": 2, \"roots\": [}";
    write_file(primary(), bad);
    WorkspaceSettings settings = load_or_recover_workspace_settings(primary());
    EXPECT_TRUE(settings.roots.empty());
    ASSERT_TRUE(settings.warning);
    EXPECT_EQ(settings.warning->rfind("Workspace settings were invalid and Vantorel restored an empty "
                                      "workspace configuration: Could not parse workspace settings: ",
                                      0),
              0u);
    // This sentence follows the parser's own message, whose wording is not fixed here, so it is
    // searched for and not compared as a whole.
    EXPECT_NE(settings.warning->find(". The invalid file was preserved at " + invalid().string()),
              std::string::npos);
    EXPECT_EQ(read_file(invalid()), bad);
    EXPECT_TRUE(read_workspace_settings_file(primary()));
}

TEST_F(SettingsStore, AHandEditedPlainPathFailsTheLocationTest) {
    // The alias leads to the valid root folder, but the stored text differs from the path it
    // resolves to, and that difference alone makes the read fail.
    std::filesystem::create_directory_symlink(dir / "root", dir / "alias");
    std::string alias = (dir / "alias").string();
    write_file(primary(), "{\"schemaVersion\": 2, \"defaultRootId\": \"r\", \"roots\": [{\"id\": "
                          "\"r\", \"label\": \"Root\", \"path\": \"" + alias + "\"}]}");
    auto read = read_workspace_settings_file(primary());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, "Workspace root Root changed location; reselect it in workspace settings");
}

TEST_F(SettingsStore, AFileThatCannotBeExaminedIsNeverReplacedWithoutACopy) {
    // A primary that is a folder can be examined but not read or copied.
    std::filesystem::create_directory(primary());
    // The file inside shows at the end whether the folder survived the attempts to copy and
    // replace it.
    write_file(primary() / "keep", "data");
    WorkspaceSettings settings = load_or_recover_workspace_settings(primary());
    ASSERT_TRUE(settings.warning);
    EXPECT_NE(settings.warning->find(". The invalid settings file could not be preserved: "), std::string::npos)
        << *settings.warning;
    EXPECT_NE(settings.warning->find(". The replacement settings could not be persisted: "), std::string::npos);
    // Both failures go into one warning, in the order of the steps: first preserving the old file,
    // then writing the replacement.
    EXPECT_LT(settings.warning->find("could not be preserved"), settings.warning->find("could not be persisted"));
    EXPECT_EQ(read_file(primary() / "keep"), "data");
}

TEST_F(SettingsStore, SavesCopyThePreviousPrimaryToTheBackup) {
    WorkspaceSettings first;
    first.roots = {{"r", "Root", root_path}};
    first.default_root_id = "r";
    ASSERT_TRUE(save_workspace_settings_with_backup(primary(), first));
    EXPECT_FALSE(std::filesystem::exists(backup()));  // nothing to back up yet
    const std::string first_bytes = read_file(primary());

    WorkspaceSettings second = first;
    second.roots[0].label = "Renamed";
    // A warning describes one load and must not reach the disk.
    second.warning = "never stored";
    ASSERT_TRUE(save_workspace_settings_with_backup(primary(), second));
    EXPECT_EQ(read_file(backup()), first_bytes);
    EXPECT_EQ(read_file(primary()).find("never stored"), std::string::npos);

    // The third save moves "Renamed" into the backup: it follows the primary just replaced and
    // does not stay at the first version.
    ASSERT_TRUE(save_workspace_settings_with_backup(primary(), first));
    EXPECT_NE(read_file(backup()).find("Renamed"), std::string::npos);
}

TEST_F(SettingsStore, AFailedBackupLeavesBothFilesAsTheyWere) {
    write_file(primary(), valid_text());
    std::filesystem::create_directory(backup());  // the backup cannot be replaced
    // Empty settings with no default root are valid, so the failure can only come from the backup
    // step.
    WorkspaceSettings next;
    auto saved = save_workspace_settings_with_backup(primary(), next);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().message.rfind("Could not replace workspace settings atomically: ", 0), 0u);
    EXPECT_EQ(read_file(primary()), valid_text());
}

}  // namespace
}  // namespace vantorel
