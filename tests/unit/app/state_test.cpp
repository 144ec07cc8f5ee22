#include <thread>

#include <gtest/gtest.h>

#include "app/locked.hpp"
#include "app/state.hpp"
#include "support/temp_dir.hpp"
#include "workspace/settings_store.hpp"

namespace vantorel {
namespace {

using testing::TempDir;

class AppStateTest : public ::testing::Test {
protected:
    std::shared_ptr<AppState> make() {
        auto state = AppState::create_in(dir / "data");
        EXPECT_TRUE(state) << state.error().message;
        return *state;
    }
    TempDir dir;
};

TEST_F(AppStateTest, CreatesTheDataFolderAndLoadsDocumentsInOrder) {
    auto state = make();
    EXPECT_TRUE(std::filesystem::is_directory(dir / "data"));
    // Onboarding is loaded before the workspace settings write their first file, so a first start
    // is not mistaken for an earlier installation.
    EXPECT_EQ(state->onboarding_state_snapshot()->step, OnboardingStep::welcome);
    EXPECT_TRUE(std::filesystem::exists(dir / "data" / "workspace.json"));
    EXPECT_EQ(state->workspace_settings_snapshot()->roots.size(), 0u);
}

TEST_F(AppStateTest, ADataFolderThatCannotBeCreatedFailsStartUp) {
    testing::write_file(dir / "data", "a file where the folder should be");
    auto state = AppState::create_in(dir / "data" / "inner");
    ASSERT_FALSE(state);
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
    invalid.default_root_id = "x";
    auto saved = state->update_workspace_settings(invalid);
    ASSERT_FALSE(saved);
    EXPECT_FALSE(state->workspace_settings_snapshot()->default_root_id);
}

TEST_F(AppStateTest, OperationGuardsExcludeTheSameFolderOnly) {
    auto state = make();
    auto first = ProjectOperationGuard::acquire(*state, "/w/app");
    ASSERT_TRUE(first);
    for (const char* same : {"/w/app/", "/w//app", "/w/./app"}) {
        auto again = ProjectOperationGuard::acquire(*state, same);
        ASSERT_FALSE(again) << same;
        EXPECT_EQ(again.error().message, "Another operation is already using this project folder");
    }
    for (const char* other : {"/w/App", "/w/app/inner", "/w"}) {
        EXPECT_TRUE(ProjectOperationGuard::acquire(*state, other)) << other;
    }
    { auto moved = std::move(*first); }
    EXPECT_TRUE(ProjectOperationGuard::acquire(*state, "/w/app"));
}

TEST_F(AppStateTest, ConcurrentGuardsForOneFolderLetExactlyOneIn) {
    auto state = make();
    std::atomic<int> winners{0};
    std::vector<std::thread> threads;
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
    EXPECT_NE(state->next_watch_generation(), state->next_watch_generation());
}

TEST(LockedDocument, AHolderThatFailsLeavesTheLockUnusable) {
    Locked<int> value(1, "The project catalog lock is unavailable");
    EXPECT_THROW((void)value.write([](int&) -> int { throw std::runtime_error("boom"); }),
                 std::runtime_error);
    auto after = value.snapshot();
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().message, "The project catalog lock is unavailable");
}

}  // namespace
}  // namespace vantorel
