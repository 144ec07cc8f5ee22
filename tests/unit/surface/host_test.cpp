// The host the window owns: closing it ends what its commands still run.
#include <future>
#include <list>
#include <thread>

#include <gtest/gtest.h>

#include "support/fake_programs.hpp"
#include "support/ipc_client.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"
#include "surface/lib.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;

class SilentEvents : public EventSink {
public:
    void emit(std::string_view, const nlohmann::ordered_json&) override {}
};

// Invokes a command; the future holds its answer, from whichever thread gives it.
std::future<Answer> invoke(AppHost& host, const std::string& name, nlohmann::json args) {
    auto answer = std::make_shared<std::promise<Answer>>();
    std::future<Answer> future = answer->get_future();
    Invocation invocation{name, std::move(args),
                          Responder(name, [answer](Answer given) { answer->set_value(std::move(given)); })};
    EXPECT_TRUE(host.invoke(std::move(invocation))) << name;
    return future;
}

// The window closes while a project command runs a tree of processes: the host's teardown ends
// the whole tree (it does not wait for the command to end on its own).
TEST(AppHostTeardown, ClosingTheHostEndsARunningProjectCommandsWholeTree) {
    testing::TempDir home;
    const fs::path bin = home / "bin";
    const fs::path record = home / "tree.rec";
    fs::create_directories(bin);
    fs::create_directories(home / "work" / "plain");
    fs::create_directories(home / "data" / "com.tessary.vantorel");
    const std::string root = fs::canonical(home / "work").string();
    testing::write_file(home / "data" / "com.tessary.vantorel" / "workspace.json",
                        "{\"schemaVersion\":2,\"defaultRootId\":\"w\",\"roots\":[{\"id\":\"w\","
                        "\"label\":\"Work\",\"path\":\"" + root + "\"}]}");
    testing::write_process_tree_program(bin / "tree");
    testing::write_file(home / "work" / "plain" / ".vantorel.yaml",
                        "schemaVersion: 3\ncommands:\n  - {name: tree, argv: [tree, " + record.string() + "]}\n");
    std::list<testing::ScopedEnv> env;
    env.emplace_back("HOME", home.path().string());
    env.emplace_back("XDG_DATA_HOME", (home / "data").string());
    env.emplace_back("PATH", bin.string() + ":/usr/bin:/bin");

    SilentEvents events;
    auto host = std::make_unique<AppHost>(events);
    ASSERT_TRUE(host->app_setup());
    Answer scanned = invoke(*host, "scan_builds", nlohmann::json::object()).get();
    ASSERT_TRUE(scanned.ok) << scanned.error;
    const nlohmann::json entry =
        testing::entry_named(nlohmann::json::parse(scanned.value_json)["entries"], "plain");
    std::future<Answer> running = invoke(
        *host, "run_project_command",
        {{"request",
          {{"rootId", "w"}, {"folder", "plain"}, {"jobId", "00000000-0000-4000-8000-000000000001"},
           {"commandIndex", 0}, {"expectedFingerprint", entry["projectConfig"]["fingerprint"]},
           {"directoryIdentity", entry["directoryIdentity"]}}}});
    ASSERT_TRUE(testing::wait_for_record(record, std::chrono::seconds(30)));
    const auto tree = testing::running_processes(testing::recorded_pids(record));
    ASSERT_EQ(tree.size(), 4u) << testing::read_file(record);

    // Should the teardown wait for the command instead, the check below ends the tree itself
    // when it gives up, and the teardown then finishes.
    std::thread closing([&] { host.reset(); });
    EXPECT_TRUE(testing::all_end_eventually(tree)) << testing::read_file(record);
    closing.join();
    Answer ended = running.get();
    ASSERT_TRUE(ended.ok) << ended.error;
    EXPECT_EQ(nlohmann::json::parse(ended.value_json)["cancelled"], true) << ended.value_json;
}

}  // namespace
}  // namespace vantorel
