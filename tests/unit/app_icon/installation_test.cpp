/*
 * Runs install_managed_app_icon against throwaway project folders and checks what it leaves on
 * disk, in the configuration and in its error text. A test builds an InstallFixture, prepares the
 * project, installs through install() or message(), and compares the folder with a snapshot or an
 * expected text. The rendered icon set from bundle() is shared by the tests, so the one that needs
 * altered bytes works on a copy. Refused and cancelled runs are held to the strictest rule: the
 * project must look exactly as it did before the call.
 */
#include "app_icon/installation.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app_icon/install.hpp"
#include "app_icon/journal.hpp"
#include "config/icon_inspection.hpp"
#include "support/fake_programs.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"
#include "workspace/folders.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;

// Rendering runs once, on the first call, and the static keeps the result for later tests. A
// failed rendering gives an empty bundle here instead of an assertion.
const ManagedIconBundle& bundle() {
    static const ManagedIconBundle made = [] {
        auto rendered = validate_and_render_artwork(
            "claude", R"~(<svg xmlns="http://www.w3.org/2000/svg" width="1024" height="1024" viewBox="0 0 1024 1024"><circle cx="512" cy="512" r="400" fill="#36a"/></svg>)~");
        return rendered ? *rendered : ManagedIconBundle{};
    }();
    return made;
}

// Comparing two of these maps shows created, deleted and rewritten files. Folders and links appear
// with a marker, so a stray empty folder also makes the maps differ; modes and times are not
// recorded.
std::map<std::string, std::string> file_snapshot(const fs::path& folder) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        const std::string name = fs::relative(entry.path(), folder).string();
        // is_regular_file follows links, so the separate link test is what keeps a link from being
        // recorded with its target's bytes.
        out[name] = entry.is_regular_file() && !entry.is_symlink() ? read_file(entry.path()) : "<not a file>";
    }
    return out;
}

// Compared as a vector, so the order counts as well: icon.png, then the sizes upwards, then the
// manifest.
const std::vector<std::string> kNinePaths = {
    ".vantorel/app-icon/icon.png",      ".vantorel/app-icon/16x16.png",   ".vantorel/app-icon/32x32.png",
    ".vantorel/app-icon/64x64.png",     ".vantorel/app-icon/128x128.png", ".vantorel/app-icon/256x256.png",
    ".vantorel/app-icon/512x512.png",   ".vantorel/app-icon/1024x1024.png", ".vantorel/app-icon/manifest.json",
};

// Members initialise in declaration order, so dir has to stay first: the two paths and both
// environment values are derived from it.
struct InstallFixture {
    TempDir dir;
    fs::path project = dir / "project";
    fs::path runtime = dir / "runtime";
    // Both variables point beside the project folder, not into it, so runtime and temporary files
    // placed there stay out of the project snapshots.
    ScopedEnv xdg{"XDG_RUNTIME_DIR", (dir / "runtime").string()};
    ScopedEnv tmp{"TMPDIR", dir.path().string()};

    InstallFixture() {
        fs::create_directory(project);
        // A runtime directory is expected to be accessible to its owner alone, so the mode is set
        // explicitly afterwards instead of being left to the umask.
        fs::create_directory(runtime);
        ::chmod(runtime.c_str(), 0700);
        write_file(project / "main.c", "int main(void) { return 0; }\n");
    }
    // Gives nullopt both when the inspection has no configuration and when that configuration
    // carries no fingerprint.
    std::optional<std::string> fingerprint() const {
        auto inspection = inspect_project_icon(project);
        return inspection.config ? inspection.config->fingerprint : std::nullopt;
    }
    // Identity and fingerprint are read at the moment of the call, so whatever a test prepared
    // beforehand counts as the state the caller knows.
    Result<std::vector<std::string>> install(const AppIconCancellationProbe& cancelled = [] { return false; },
                                             const ManagedIconBundle& files = bundle()) {
        return install_managed_app_icon(project, *directory_identity(project), fingerprint(), files, cancelled);
    }
    // Folds success and failure into one string, which lets the case tables compare outcomes
    // directly.
    std::string message(const AppIconCancellationProbe& cancelled = [] { return false; }) {
        auto result = install(cancelled);
        return result ? "installed" : result.error().message;
    }
};

TEST(ManagedIconInstallation, InstallsTheSetAndNamesItInTheConfiguration) {
    struct Case {
        const char* name;
        std::optional<std::string> config;
        std::string expected_config;
    };
    // Without a configuration a minimal one is created. An existing one keeps its bytes, comment
    // included, and gains a blank line and the icon line at its end.
    const std::vector<Case> cases = {
        {"no configuration", std::nullopt, "schemaVersion: 1\n\nicon: .vantorel/app-icon/icon.png\n"},
        {"configuration kept around its new icon line",
         "schemaVersion: 1\n# the defaults\ndefaults:\n  category: tools\n",
         "schemaVersion: 1\n# the defaults\ndefaults:\n  category: tools\n\nicon: .vantorel/app-icon/icon.png\n"},
    };
    for (const Case& c : cases) {
        InstallFixture f;
        if (c.config) write_file(f.project / ".vantorel.yaml", *c.config);
        auto installed = f.install();
        ASSERT_TRUE(installed) << c.name << ": " << installed.error().message;
        EXPECT_EQ(*installed, kNinePaths) << c.name;
        EXPECT_EQ(read_file(f.project / ".vantorel.yaml"), c.expected_config) << c.name;
        // Nothing but app-icon may remain in the metadata folder, which also rules out a leftover
        // journal or staging folder.
        std::vector<std::string> metadata;
        for (const auto& entry : fs::directory_iterator(f.project / ".vantorel")) metadata.push_back(entry.path().filename());
        EXPECT_EQ(metadata, std::vector<std::string>{"app-icon"}) << c.name;
        for (const ManagedIconFile& file : bundle()) {
            EXPECT_EQ(read_file(f.project / ".vantorel" / "app-icon" / file.name), file.bytes) << file.name;
        }
        EXPECT_EQ(testing::count_temp_files(f.project), 0) << c.name;
        // Reading the project back through the inspection proves that the path written to the
        // configuration leads to an icon that can be loaded.
        auto inspection = inspect_project_icon(f.project);
        ASSERT_TRUE(inspection.config);
        EXPECT_TRUE(inspection.config->icon_data_url) << c.name;
        // A second installation of the same set finds it complete and writes nothing.
        const auto after = file_snapshot(f.project);
        EXPECT_EQ(f.message(), "installed") << c.name;
        EXPECT_EQ(file_snapshot(f.project), after) << c.name;
    }
}

// Pins both the number and the order of the installer's cancellation questions: one more question
// early on would shift the later messages to other rows.
TEST(ManagedIconInstallation, CancellationAtEachPointRollsBackEverything) {
    struct Case {
        int cancelled_at;  // the probe's nth question answers true
        std::string expected;
    };
    const std::vector<Case> cases = {
        {1, "App icon generation was cancelled before installation"},
        {2, "App icon generation was cancelled before installation. The generated managed assets were rolled back."},
        {3, "App icon generation was cancelled before configuration. The generated managed assets were rolled back."},
        {4, "App icon generation was cancelled during installation. Generated managed assets were rolled back."},
        {5, "App icon generation was cancelled during installation. Generated managed assets were rolled back."},
    };
    // The rollback has two end states to meet: an existing configuration with its old bytes, or no
    // configuration at all.
    for (bool with_config : {false, true}) {
        for (const Case& c : cases) {
            InstallFixture f;
            if (with_config) write_file(f.project / ".vantorel.yaml", "schemaVersion: 1\n");
            const auto before = file_snapshot(f.project);
            int asked = 0;
            // The probe says true once. With cancelled_at 3 it answers false, false, true, and a
            // fourth question would get false again, so the installer has to act on the first
            // true.
            EXPECT_EQ(f.message([&] { return ++asked == c.cancelled_at; }), c.expected) << c.cancelled_at;
            EXPECT_EQ(file_snapshot(f.project), before) << c.cancelled_at << " " << with_config;
        }
    }
}

TEST(ManagedIconInstallation, RefusesWhatItCannotProveSafe) {
    struct Case {
        const char* name;
        std::function<void(InstallFixture&)> prepare;
        std::string expected_prefix;
    };
    // The conventional icon row writes the real bytes of a rendered PNG, because the refusal is
    // about a valid icon. The byte 0xff in the last row cannot occur in UTF-8.
    const std::vector<Case> cases = {
        {"metadata folder is a file", [](InstallFixture& f) { write_file(f.project / ".vantorel", "x"); },
         "/project/.vantorel must be a real directory before Vantorel can install managed assets"},
        {"unrecognized destination file",
         [](InstallFixture& f) {
             fs::create_directory(f.project / ".vantorel");
             write_file(f.project / ".vantorel" / "app-icon", "mine");
         },
         ""},
        {"conventional icon", [](InstallFixture& f) { write_file(f.project / "icon.png", bundle()[1].bytes); },
         "This project already has a valid configured or conventional app icon"},
        {"configuration that is not UTF-8", [](InstallFixture& f) { write_file(f.project / ".vantorel.yaml", "a: \xff\n"); },
         ""},
    };
    for (const Case& c : cases) {
        InstallFixture f;
        c.prepare(f);
        // Taken after prepare, so the files the case planted are part of what must survive the
        // refusal.
        const auto before = file_snapshot(f.project);
        const std::string got = f.message();
        EXPECT_NE(got, "installed") << c.name;
        // Searched for anywhere in the message, since the temporary folder's path stands in front
        // of the first row's text.
        EXPECT_TRUE(got.find(c.expected_prefix) != std::string::npos) << c.name << ": " << got;
        EXPECT_EQ(file_snapshot(f.project), before) << c.name << ": " << got;
    }
    {  // A changed bundle is refused before anything is written.
        InstallFixture f;
        ManagedIconBundle changed = bundle();
        // Flips one bit in 64x64.png, the fourth file. Its length and recorded sha256 stay as they
        // were, so bytes and digest no longer agree.
        changed[3].bytes[40] ^= 1;
        auto result = f.install([] { return false; }, changed);
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().message.find("64x64.png"), std::string::npos) << result.error().message;
        EXPECT_FALSE(fs::exists(f.project / ".vantorel"));
    }
}

TEST(ManagedIconInstallation, AnotherProcessHoldingTheLockStopsIt) {
    InstallFixture f;
    {
        testing::InstallLockHolder holder(f.project);
        // Without this check, a holder that failed to get the lock would show up below as a
        // puzzling successful installation.
        ASSERT_TRUE(holder.holding());
        EXPECT_EQ(f.message(), "Another Vantorel process is already installing an app icon in " + f.project.string());
        EXPECT_FALSE(fs::exists(f.project / ".vantorel.yaml"));
    }
    // The holder is gone once the inner block ends, so the same project must now install normally.
    EXPECT_EQ(f.message(), "installed");
}

// Here the journal, the installed files and the configuration agree, so the leftover journal is
// cleared and the call reports success with the usual nine paths.
TEST(ManagedIconInstallation, CompletesAnInterruptedInstallationWithoutWriting) {
    InstallFixture f;
    ASSERT_EQ(f.message(), "installed");
    // As if the process had died after its configuration replacement: the journal is still there.
    auto journal = write_managed_icon_install_journal(f.project / ".vantorel", bundle());
    ASSERT_TRUE(journal);
    // Kept to show that finishing the old installation does not add a second icon line or
    // otherwise rewrite the configuration.
    const std::string config = read_file(f.project / ".vantorel.yaml");
    auto again = f.install();
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(*again, kNinePaths);
    EXPECT_FALSE(fs::exists(journal->path));
    EXPECT_EQ(read_file(f.project / ".vantorel.yaml"), config);
}

}  // namespace
}  // namespace vantorel
