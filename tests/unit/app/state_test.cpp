/*
 * Drives the application state through start-up, settings changes, folder guards, scans and
 * teardown, against real files in a temporary folder. A test first lays out what should already be
 * on disk, then starts the state on the `data` subfolder and compares three views: the returned
 * result, the in-memory snapshot and the bytes on disk. Scan tests must take a generation from the
 * state before they hand in findings, because a newer generation makes older ones invalid. A
 * refused or failed change must leave the earlier snapshot in place. The last tests cover the
 * order of the clean-up at start and the end of running jobs when the state is dropped.
 */
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <span>
#include <thread>

#include <gtest/gtest.h>

#include "base/locked.hpp"
#include "app/state.hpp"
#include "app_icon/agent_run.hpp"
#include "support/fake_programs.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"
#include "workspace/settings_store.hpp"

namespace vantorel {
namespace {

using testing::TempDir;

// GoogleTest builds a new fixture object per test, so tests share no folder and may leave files,
// locks or broken paths behind without affecting each other.
class AppStateTest : public ::testing::Test {
protected:
    // Meant for start-ups that should succeed: tests that expect a refusal call create_in
    // themselves, because they need the error and not the state. Files that start-up should find
    // have to be written before this call.
    std::shared_ptr<AppState> make() {
        auto state = AppState::create_in(dir / "data");
        EXPECT_TRUE(state) << state.error().message;
        return *state;
    }
    // A fixture member outlives the locals of the test body, so the folder is still there while a
    // state held by the test is being destroyed.
    TempDir dir;
};

TEST_F(AppStateTest, CreatesTheDataFolderAndLoadsDocumentsInOrder) {
    auto state = make();
    EXPECT_TRUE(std::filesystem::is_directory(dir / "data"));
    // Onboarding is loaded before the workspace settings write their first file, so a first start
    // is not mistaken for an earlier installation.
    EXPECT_EQ(state->onboarding_state_snapshot()->step, OnboardingStep::welcome);
    // Nothing in the test wrote this file, so start-up itself must have saved the settings, even
    // with no roots configured.
    EXPECT_TRUE(std::filesystem::exists(dir / "data" / "workspace.json"));
    EXPECT_EQ(state->workspace_settings_snapshot()->roots.size(), 0u);
}

// Leftovers of atomic writes killed in an earlier run go before the documents load; the
// documents and everything else stay.
TEST_F(AppStateTest, StartUpRemovesLeftoverTemporaryFilesOfEarlierRuns) {
    namespace fs = std::filesystem;
    const fs::path data = dir / "data";
    fs::create_directories(data / "revisions");
    // An hour in the past makes the files look like leftovers of an earlier run and not like a
    // write still in progress.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const fs::path& path :
         {data / ".tmpK1lled", data / ".tmpAgain2", data / "revisions" / ".tmpRev001"}) {
        // The text stops before the closing brace, as a write killed halfway would leave it.
        testing::write_file(path, "{\"schemaVersion\":2");
        fs::last_write_time(path, old);
    }
    // Here `.tmp` stands inside the name and not at its start, so a clean-up that matched it
    // anywhere in the name would wrongly delete this file.
    testing::write_file(data / "notes.tmpAbcdef", "kept");
    fs::last_write_time(data / "notes.tmpAbcdef", old);
    auto state = make();
    ASSERT_TRUE(state);
    EXPECT_EQ(testing::count_temp_files(data), 0);
    EXPECT_EQ(testing::count_temp_files(data / "revisions"), 0);
    EXPECT_TRUE(fs::exists(data / "notes.tmpAbcdef"));
    EXPECT_TRUE(fs::exists(data / "workspace.json"));
}

TEST_F(AppStateTest, ADataFolderThatCannotBeCreatedFailsStartUp) {
    // A regular file in the parent's place makes creating `data/inner` fail whatever rights the
    // user has, so the test also holds when run as root.
    testing::write_file(dir / "data", "a file where the folder should be");
    auto state = AppState::create_in(dir / "data" / "inner");
    ASSERT_FALSE(state);
    // rfind with position 0 can match only at the start, which makes this a prefix test. The rest
    // of the message is left unchecked.
    EXPECT_EQ(state.error().message.rfind("Could not create the Vantorel data directory: ", 0), 0u);
}

TEST_F(AppStateTest, WorkspaceRootLookupsAreExact) {
    std::filesystem::create_directories(dir / "w");
    auto state = make();
    WorkspaceSettings settings;
    settings.roots = {{"Main", "Main", (dir / "w").string()}};
    settings.default_root_id = "Main";
    ASSERT_TRUE(state->update_workspace_settings(settings));

    EXPECT_TRUE(state->configured_workspace_root("Main"));
    // Differs from the configured id in the case of one letter. Ids are compared byte for byte,
    // and the error repeats the id as it was asked for.
    auto other_case = state->configured_workspace_root("main");
    ASSERT_FALSE(other_case);
    EXPECT_EQ(other_case.error().message, "Unknown workspace root: main");
    EXPECT_EQ(state->checkout_destination_root()->id, "Main");
}

TEST_F(AppStateTest, CheckoutDestinationNeedsAConfiguredDefault) {
    auto state = make();
    auto none = state->checkout_destination_root();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message,
              "Configure a workspace folder and checkout destination before checking out a repository");

}

TEST_F(AppStateTest, AFailedSaveLeavesTheSettingsInMemoryAsTheyWere) {
    auto state = make();
    WorkspaceSettings invalid;
    // The default names a root that is not in the empty root list, so the update is refused.
    // Afterwards the snapshot must still have no default at all.
    invalid.default_root_id = "x";
    auto saved = state->update_workspace_settings(invalid);
    ASSERT_FALSE(saved);
    EXPECT_FALSE(state->workspace_settings_snapshot()->default_root_id);
}

TEST_F(AppStateTest, OperationGuardsExcludeTheSameFolderOnly) {
    auto state = make();
    auto first = ProjectOperationGuard::acquire(*state, "/w/app");
    ASSERT_TRUE(first);
    // Three spellings of `/w/app`: a trailing slash, a doubled slash and a `.` component. The
    // guard has to reduce them to one path before comparing, or two operations could enter the
    // same folder.
    for (const char* same : {"/w/app/", "/w//app", "/w/./app"}) {
        auto again = ProjectOperationGuard::acquire(*state, same);
        ASSERT_FALSE(again) << same;
        EXPECT_EQ(again.error().message, "Another operation is already using this project folder");
    }
    // Exclusion goes by equal paths, not by containment: a different case, a child and the parent
    // can be taken while `/w/app` is held. Each guard here is a temporary that is released at the
    // end of its statement.
    for (const char* other : {"/w/App", "/w/app/inner", "/w"}) {
        EXPECT_TRUE(ProjectOperationGuard::acquire(*state, other)) << other;
    }
    { auto moved = std::move(*first); }
    // Moving hands over the claim on the folder. The moved-to guard has ended with its block, so
    // the folder is free again although `first` still exists in its moved-from state.
    EXPECT_TRUE(ProjectOperationGuard::acquire(*state, "/w/app"));
}

TEST_F(AppStateTest, ConcurrentGuardsForOneFolderLetExactlyOneIn) {
    auto state = make();
    std::atomic<int> winners{0};
    std::vector<std::thread> threads;
    // Keeps the winning guard alive until all threads are joined. If a winner released the folder
    // when its thread ended, a slower thread could win as well and the count would exceed one.
    // Each thread writes only its own slot, so the vector needs no lock.
    std::vector<std::optional<ProjectOperationGuard>> held(16);
    for (int i = 0; i < 16; ++i) {
        threads.emplace_back([&, i] {
            auto guard = ProjectOperationGuard::acquire(*state, "/w/shared");
            if (guard) {
                ++winners;
                held[i].emplace(std::move(*guard));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(winners.load(), 1);
}

TEST_F(AppStateTest, ScanGenerationsOnlyGrow) {
    auto state = make();
    EXPECT_EQ(*state->begin_local_scan(), 1u);
    EXPECT_EQ(*state->begin_local_scan(), 2u);
    EXPECT_EQ(*state->current_scan_generation(), 2u);
    // The two calls may be evaluated in either order, so the test asks only that the numbers
    // differ.
    EXPECT_NE(state->next_watch_generation(), state->next_watch_generation());
}

// One full scan of the root "main" finding two sibling folders that differ only in case.
struct SiblingScan {
    std::vector<DiscoveryEntry> entries{
        {"main", "App", std::string(64, 'a'), 40, std::nullopt, std::nullopt},
        {"main", "app", std::string(64, 'b'), 41, std::nullopt, std::nullopt}};
    std::vector<std::string> roots{"main"};
    // apply_scan_discoveries writes discovered_at back into `entries`, so the findings refer to
    // this object's vectors and the scan has to outlive their use.
    ScanFindings findings() { return {entries, {}, roots, std::span<const std::string>(roots)}; }
};

// Replacing a file by renaming another over it gives the path a new inode. An unchanged number
// therefore shows that the file was not replaced, which comparing bytes alone could not prove.
ino_t inode_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_ino;
}

TEST_F(AppStateTest, DiscoveriesOfASupersededScanAreRefusedAndNothingIsWritten) {
    auto state = make();
    const std::string stored = testing::read_file(state->catalog_path());
    auto older = state->begin_local_scan();
    // Starting the second scan is what makes the first one stale: no findings of the newer scan
    // have arrived yet when the older one is refused.
    auto newer = state->begin_local_scan();
    SiblingScan scan;

    auto refused = state->apply_scan_discoveries(*older, scan.findings());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "The local scan was superseded by a newer request");
    EXPECT_EQ(testing::read_file(state->catalog_path()), stored);
    EXPECT_TRUE(state->catalog_snapshot()->discoveries.empty());
    // A refused scan must not stamp the caller's entries either.
    EXPECT_FALSE(scan.entries[0].discovered_at);

    auto applied = state->apply_scan_discoveries(*newer, scan.findings());
    ASSERT_TRUE(applied) << applied.error().message;
    // The value tells whether the catalog changed: true here, false for a rescan that finds
    // nothing new.
    EXPECT_TRUE(*applied);
    auto saved = decode_project_catalog_json(testing::read_file(state->catalog_path()));
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(*saved, *state->catalog_snapshot());
    // Case-only siblings are two folders with a record each.
    ASSERT_EQ(saved->discoveries.size(), 2u);
    EXPECT_EQ(saved->discoveries[0].local.folder, "App");
    EXPECT_EQ(saved->discoveries[1].local.folder, "app");
    // The time recorded in the catalog is copied back to the caller, so both hold the same stamp.
    EXPECT_EQ(scan.entries[0].discovered_at, saved->discoveries[0].discovered_at);
    EXPECT_EQ(scan.entries[1].discovered_at, saved->discoveries[1].discovered_at);
}

TEST_F(AppStateTest, ARescanOfAnUnchangedWorkspaceLeavesTheCatalogFileAsItWas) {
    auto state = make();
    {
        SiblingScan first;
        auto applied = state->apply_scan_discoveries(*state->begin_local_scan(), first.findings());
        ASSERT_TRUE(applied && *applied);
    }
    const std::string stored = testing::read_file(state->catalog_path());
    const ino_t inode = inode_of(state->catalog_path());
    // A copy by value, so the later comparisons do not depend on the snapshot object staying
    // untouched.
    const ProjectCatalog held = *state->catalog_snapshot();

    for (int rescan = 0; rescan < 3; ++rescan) {
        SiblingScan again;
        // The second rescan reports the same folders in reverse order. Order is not a change, and
        // neither is the missing discovered_at of freshly built entries.
        if (rescan == 1) std::swap(again.entries[0], again.entries[1]);
        auto applied = state->apply_scan_discoveries(*state->begin_local_scan(), again.findings());
        ASSERT_TRUE(applied) << applied.error().message;
        EXPECT_FALSE(*applied) << rescan;
        EXPECT_EQ(testing::read_file(state->catalog_path()), stored) << rescan;
        EXPECT_EQ(inode_of(state->catalog_path()), inode) << "the file was rewritten";
        EXPECT_EQ(*state->catalog_snapshot(), held);
    }
}

TEST_F(AppStateTest, AFailedDiscoverySaveLeavesTheCatalogInMemoryAsItWas) {
    auto state = make();
    std::filesystem::remove(state->catalog_path());
    // A folder with something in it cannot be replaced by renaming a file over it, so the save
    // fails at its final step.
    std::filesystem::create_directory(state->catalog_path());
    testing::write_file(state->catalog_path() / "occupied", "x");
    SiblingScan scan;
    auto applied = state->apply_scan_discoveries(*state->begin_local_scan(), scan.findings());
    ASSERT_FALSE(applied);
    const std::string& message = applied.error().message;
    EXPECT_TRUE(message.starts_with("Could not replace project catalog atomically: ")) << message;
    EXPECT_TRUE(state->catalog_snapshot()->discoveries.empty());
    // The tracking start time belongs to the same update as the discoveries, so it must not
    // survive the failed save either.
    EXPECT_FALSE(state->catalog_snapshot()->discovery_tracking_started_at);
}

TEST(LockedDocument, AHolderThatFailsLeavesTheLockUnusable) {
    Locked<int> value(1, "The project catalog lock is unavailable");
    // The exception passes through write to the caller, but the value may be half changed, so
    // later access gets the sentence given at construction instead of the value.
    EXPECT_THROW((void)value.write([](int&) -> int { throw std::runtime_error("boom"); }),
                 std::runtime_error);
    auto after = value.snapshot();
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().message, "The project catalog lock is unavailable");
}

// The app icon jobs folder is cleaned before any document loads; a jobs path that is not a
// folder stops the start-up with its sentence and nothing is loaded.
TEST_F(AppStateTest, CleansLeftoverAppIconJobsBeforeLoading) {
    // The nested folder makes sure the leftover is removed with its whole content. The jobs folder
    // itself has to stay, only empty.
    std::filesystem::create_directories(dir / "data" / "app-icon-jobs" / "managed-icon-Qw3rty" / "inner");
    testing::write_file(dir / "data" / "app-icon-jobs" / "managed-icon-Qw3rty" / "inner" / "x", "x");
    {
        auto state = make();
        EXPECT_TRUE(std::filesystem::is_empty(state->app_icon_jobs_dir()));
        EXPECT_EQ(state->app_icon_jobs_dir(), dir / "data" / "app-icon-jobs");
    }
    TempDir other;
    std::filesystem::create_directories(other / "data");
    testing::write_file(other / "data" / "app-icon-jobs", "not a folder");
    auto refused = AppState::create_in(other / "data");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message,
              "The Vantorel app icon jobs path is not a regular directory: " + (other / "data" / "app-icon-jobs").string());
    // The settings file is written on a normal first start, so its absence shows that the refusal
    // came before that step.
    EXPECT_FALSE(std::filesystem::exists(other / "data" / "workspace.json"));
}

// Dropping the state mid-run ends a running agent's whole tree, after the project commands, and
// the registry refuses new jobs from then on.
TEST_F(AppStateTest, TeardownCancelsRunningAppIconJobs) {
    auto state = make();
    const std::filesystem::path agent = dir / "agent";
    const std::filesystem::path home = dir / "home";
    std::filesystem::create_directory(home);
    // setsid moves the background sleep into a session of its own, out of reach of a signal to the
    // agent's process group. The pids are written under another name and then renamed, so a
    // waiting reader never sees half a record. The final exec keeps the agent itself running.
    testing::write_program(agent, "/usr/bin/setsid /bin/sleep 120 &\necho $! > pids\nmv pids pids.done\nexec /bin/sleep 120\n");
    auto registration = register_app_icon_job(*state->app_icon_jobs(), "00000000-0000-4000-8000-0000000000c1");
    ASSERT_TRUE(registration);
    std::shared_ptr<AppIconJob> job = registration->job();
    // Starts out as a success, so the later check for an error proves that the run stored one.
    AppIconJobResult<std::string> outcome = std::string();
    std::thread run([&] {
        ManagedAgentLimits limits;
        limits.poll = std::chrono::milliseconds(10);
        outcome = run_managed_coding_agent(agent, {}, home, "claude", "", *job, limits);
    });
    ASSERT_TRUE(testing::wait_for_record(home / "pids.done", std::chrono::seconds(30)));
    // This extra reference keeps the registry alive after the state is gone, so that a late
    // registration can still be tried on it.
    std::shared_ptr<AppIconJobRegistry> registry = state->app_icon_jobs();
    state.reset();
    // The thread writes `outcome`, so it has to be joined before the value is read.
    run.join();
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), app_icon_cancelled_status());
    for (pid_t pid : testing::recorded_pids(home / "pids.done")) EXPECT_TRUE(testing::process_ended(pid)) << pid;
    auto late = register_app_icon_job(*registry, "00000000-0000-4000-8000-0000000000c2");
    ASSERT_FALSE(late);
    EXPECT_EQ(late.error().message, "App icon generation was cancelled because Vantorel is shutting down");
    EXPECT_EQ(late.error().status, "cancelled");
}

}  // namespace
}  // namespace vantorel
