// set_project_group through the real dispatcher while another operation holds a guard that the
// save needs: a running group save holds every workspace root, so a second save on any projects
// fails at once and writes nothing; a command working in one member folder blocks it the same way.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>

#include <nlohmann/json.hpp>

#include "app/runtime.hpp"
#include "app/state.hpp"
#include "base/shell_interfaces.hpp"
#include "surface/dispatcher.hpp"
#include "support/temp_dir.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class NoEvents : public EventSink {
public:
    void emit(std::string_view, const nlohmann::ordered_json&) override {}
};

class GroupSaveGuards : public ::testing::Test {
protected:
    void SetUp() override {
        root = fs::canonical(dir.path()) / "work";
        fs::create_directories(root / "app");
        fs::create_directories(root / "ui");
        fs::create_directories(dir / "data");
        testing::write_file(dir / "data" / "workspace.json",
                            json{{"schemaVersion", 2}, {"defaultRootId", "w"},
                                 {"roots", {{{"id", "w"}, {"label", "Work"}, {"path", root.string()}}}}}
                                .dump());
        auto created = AppState::create_in(dir / "data");
        ASSERT_TRUE(created) << created.error().message;
        state = *created;
        dispatcher = std::make_unique<Dispatcher>(state, runtime, events);
    }

    Answer save() {
        json group = {{"id", "app"}, {"label", "App"}, {"role", "parent"}, {"component", nullptr}, {"order", 0}};
        json component = {{"id", "app"}, {"label", "App"}, {"role", "component"}, {"component", "UI"}, {"order", 1}};
        json projects = json::array({{{"local", {{"rootId", "w"}, {"folder", "app"}}}, {"group", group}},
                                     {{"local", {{"rootId", "w"}, {"folder", "ui"}}}, {"group", component}}});
        std::promise<Answer> answered;
        Invocation invocation{"set_project_group", json{{"request", {{"projects", projects}}}},
                              Responder("set_project_group", [&](Answer a) { answered.set_value(std::move(a)); })};
        EXPECT_TRUE(dispatcher->invoke(std::move(invocation)));
        return answered.get_future().get();
    }

    testing::TempDir dir;
    fs::path root;
    Runtime runtime;
    NoEvents events;
    std::shared_ptr<AppState> state;
    std::unique_ptr<Dispatcher> dispatcher;
};

TEST_F(GroupSaveGuards, AHeldRootOrMemberFolderRefusesTheSaveAtOnce) {
    for (const fs::path& held : {root, root / "ui"}) {
        auto guard = ProjectOperationGuard::acquire(*state, held);
        ASSERT_TRUE(guard) << guard.error().message;
        Answer answer = save();
        EXPECT_FALSE(answer.ok) << held;
        EXPECT_EQ(answer.error, "Another operation is already using this project folder") << held;
        EXPECT_FALSE(fs::exists(root / "app" / ".vantorel.yaml"));
        EXPECT_FALSE(fs::exists(root / "ui" / ".vantorel.yaml"));
    }
    // With every guard released again, the save's own guards are free too; it goes on to the plan,
    // which refuses the members that carry no reviewed identity.
    Answer answer = save();
    EXPECT_EQ(answer.error, "app has no reviewed project identity; review the files again");
}

}  // namespace
}  // namespace vantorel
