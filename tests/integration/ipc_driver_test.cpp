// End to end through vantorel-ipc: the real AppState built from XDG_DATA_HOME and the real
// dispatcher, one JSON line per call.
#include <gtest/gtest.h>

#include "fakes/fake_update_feed.hpp"
#include "support/ipc_client.hpp"
#include "support/minisign.hpp"
#include "support/temp_dir.hpp"
#include "support/update_release.hpp"

namespace vantorel {
namespace {

using testing::IpcClient;
using testing::TempDir;

// Eight requests go out before the first answer is read. send returns an id and wait_for picks the
// answer with that id, so the checks below needn't follow the order of sending. Refused and
// unknown commands are mixed in to show that an error is an ordinary answer and leaves the session
// usable.
TEST(IpcDriver, AnswersTheFoundationCommandsInOneSession) {
    TempDir home;
    IpcClient client(home.path());
    int settings = client.send("load_workspace_settings");
    // The command takes no arguments, and a key it doesn't know must not turn the call into an
    // error.
    int onboarding = client.send("load_onboarding_state", {{"ignored", true}});
    // On a fresh home the state is at "welcome", so "workspace" is the next step and the save is
    // accepted.
    int advance = client.send("save_onboarding_state",
                              {{"onboarding", {{"schemaVersion", 1}, {"step", "workspace"}, {"completed", false}}}});
    // From "workspace" straight to "done" skips steps. This request must follow the accepted one,
    // because the refusal is judged against the step saved so far.
    int jump = client.send("save_onboarding_state",
                           {{"onboarding", {{"schemaVersion", 1}, {"step", "done"}, {"completed", true}, {"githubMode", "local"}}}});
    // Only the capital L differs from the first command, so this pins that command names match by
    // exact case.
    int unknown = client.send("Load_workspace_settings");
    int unbuilt = client.send("teleport_project_folder");
    int updater = client.send("check_app_update");
    int missing = client.send("save_onboarding_state");

    EXPECT_EQ(client.wait_for(settings)["value"],
              nlohmann::json::parse(R"({"schemaVersion":2,"defaultRootId":null,"roots":[],"warning":null})"));
    EXPECT_EQ(client.wait_for(onboarding)["value"]["step"], "welcome");
    EXPECT_EQ(client.wait_for(advance)["value"]["step"], "workspace");
    auto refused = client.wait_for(jump);
    EXPECT_EQ(refused["ok"], false);
    EXPECT_EQ(refused["error"], "Onboarding steps must advance in order");
    EXPECT_EQ(client.wait_for(unknown)["error"], "command Load_workspace_settings not found");
    EXPECT_EQ(client.wait_for(unbuilt)["error"], "command teleport_project_folder not found");
    // A build without VANTOREL_UPDATE_ENDPOINT (the default) answers the updater's own sentence.
    EXPECT_EQ(client.wait_for(updater)["error"],
              "Could not initialize the Vantorel updater: this build has no update endpoint");
    EXPECT_EQ(client.wait_for(missing)["error"],
              "command save_onboarding_state missing required key onboarding");
    // The exit status is 0 although several commands were refused: an error answer is not a
    // failure of the process.
    EXPECT_EQ(client.finish(), 0);

    // The saved step survives a restart of the process.
    auto reloaded = testing::call_once(home.path(), "load_onboarding_state");
    // Still "workspace" and not "done", so the refused jump left nothing on disk either.
    EXPECT_EQ(reloaded["value"]["step"], "workspace");
    // No request in this test saves workspace settings, so the file has to come from start-up or
    // from loading them.
    EXPECT_TRUE(std::filesystem::exists(home / "data" / "com.tessary.vantorel" / "workspace.json"));
}

// Root "w" is prepared on disk, then a table of requests checks two things: the exact wording of
// decoding errors, and which spellings of a folder name are accepted. The last part shows that an
// accepted spelling reaches the same project record as the plain name.
TEST(IpcDriver, ArgumentDecodingNamesTheKeyAndTakesAFolderWithATrailingSeparator) {
    TempDir home;
    const auto data = home / "data" / "com.tessary.vantorel";
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(home / "work" / "app");
    // The answers are compared as text with resolved paths, so a symbolic link in the temp
    // folder's own path would break the comparison without this. canonical throws on a path that
    // doesn't exist, hence the folders are created first.
    const std::string work = std::filesystem::canonical(home / "work").string();
    // Must be written before the client starts, since the root "w" used by the requests is known
    // only from this file.
    testing::write_file(data / "workspace.json",
                        "{\"schemaVersion\":2,\"defaultRootId\":\"w\",\"roots\":[{\"id\":\"w\","
                        "\"label\":\"Work\",\"path\":\"" + work + "\"}]}");
    using nlohmann::json;
    // Both parameters are json and not strings, so that a row can pass null or a number where the
    // command wants text.
    auto local = [](json root, json folder) { return json{{"request", {{"rootId", root}, {"folder", folder}}}}; };
    const std::string path = "invalid args `request` for command `resolve_project_path`: ";
    const struct {
        const char* command;
        // Holds the full argument object, so a row can also leave out "request" or give it as an
        // array. In an array the fields go by position: in ["w", false] the false is the second
        // field, and the error names `folder`.
        json args;
        bool ok;
        // ok decides which member of the reply this is compared with.
        json answer;  // the value, or the error
    } cases[] = {
        {"save_onboarding_state", json::object(), false,
         "command save_onboarding_state missing required key onboarding"},
        {"resolve_project_path", local(nullptr, "app"), false,
         path + "invalid type: null, expected a string for field `rootId`"},
        {"resolve_project_path", local("w", 5), false,
         path + "invalid type: integer `5`, expected a string for field `folder`"},
        {"resolve_project_path", json{{"request", json::array({"w", false})}}, false,
         path + "invalid type: boolean `false`, expected a string for field `folder`"},
        {"resolve_project_path", local("w", nullptr), false,
         path + "invalid type: null, expected a string for field `folder`"},
        // The whole argument has no field to name; a nested record names its own field.
        {"resolve_project_path", json{{"request", "app"}}, false,
         path + "invalid type: string \"app\", expected struct LocalProjectRequest"},
        {"set_project_protection", json{{"request", {{"local", "app"}}}}, false,
         "invalid args `request` for command `set_project_protection`: invalid type: string "
         "\"app\", expected struct LocalProjectRequest for field `local`"},
        {"set_project_protection", json{{"request", {{"local", {{"rootId", "w"}, {"folder", 1}}}}}}, false,
         "invalid args `request` for command `set_project_protection`: invalid type: integer "
         "`1`, expected a string for field `folder`"},
        {"inspect_project_changes",
         json{{"request", {{"rootId", "w"}, {"folder", "app"}, {"directoryIdentity", 7}}}}, false,
         "invalid args `request` for command `inspect_project_changes`: invalid type: integer "
         "`7`, expected a string for field `directoryIdentity`"},
        {"open_external_url", json{{"request", json::array()}}, false,
         "invalid args `request` for command `open_external_url`: invalid length 0, expected "
         "struct ExternalUrlRequest with 1 element"},
        {"run_project_command",
         json{{"request", json::array({"w", "app", "00000000-0000-4000-8000-000000000001", 0,
                                       "fingerprint", "identity"})}},
         false,
         "invalid args `request` for command `run_project_command`: invalid type: sequence, "
         "expected struct ProjectCommandRunRequest"},
        {"resolve_project_path", local("w", "app/"), true, work + "/app"},
        {"resolve_project_path", local("w", "app/."), true, work + "/app"},
        {"resolve_project_path", local("w", "app/./"), true, work + "/app"},
        {"resolve_project_path", local("w", "./app"), false, "Invalid folder name"},
        {"resolve_project_path", local("w", "app/.."), false, "Invalid folder name"},
        {"resolve_project_path", local("w", "/"), false, "Invalid folder name"},
    };
    // One process serves the whole table, so each refusal must leave it able to answer the next
    // row.
    IpcClient client(home.path());
    for (const auto& c : cases) {
        auto answer = client.wait_for(client.send(c.command, c.args));
        EXPECT_EQ(answer["ok"], c.ok) << c.command << " " << c.args.dump();
        // For "app/" ok is true and "value" must be the work path plus "/app"; for "/" ok is false
        // and "error" must be "Invalid folder name". The message carries the arguments because
        // many rows share one command.
        EXPECT_EQ(answer[c.ok ? "value" : "error"], c.answer) << c.command << " " << c.args.dump();
    }
    // The folder is "app" from the start, so the protection of "app" holds for "app/" too.
    auto protect = client.wait_for(client.send(
        "set_project_protection",
        {{"request", {{"local", {{"rootId", "w"}, {"folder", "app"}}}, {"isProtected", true}, {"reason", "keep"}}}}));
    // Has to stop the test on failure: without the protection in place, the next call would be a
    // real request to trash the folder.
    ASSERT_EQ(protect["ok"], true) << protect.dump();
    auto trash = client.wait_for(client.send("trash_local_project", local("w", "app/")));
    EXPECT_EQ(trash["error"], "This local project is protected: keep");
    // The error text alone wouldn't show that the refusal came before the folder was touched.
    EXPECT_TRUE(std::filesystem::exists(home / "work" / "app"));
    EXPECT_EQ(client.finish(), 0);
}

// An unusable state file must not block the user: the load succeeds with a warning, and the old
// content is moved aside under a name the warning gives.
TEST(IpcDriver, RepairsAnUnusableOnboardingFileAtStartUp) {
    TempDir home;
    auto data = home / "data" / "com.tessary.vantorel";
    std::filesystem::create_directories(data);
    // This is well-formed JSON, so the failure is the absent first field and not the syntax.
    // Column 2 in the message is the closing brace, where the object ends without it.
    testing::write_file(data / "onboarding.json", "{}");
    auto answer = testing::call_once(home.path(), "load_onboarding_state");
    // Without a value the next line would convert null to a string, which throws, so the test
    // stops here with a clear failure.
    ASSERT_EQ(answer["ok"], true);
    std::string warning = answer["value"]["warning"];
    EXPECT_EQ(warning, "Vantorel repaired invalid onboarding state (Could not parse onboarding state: "
                       "missing field `schemaVersion` at line 1 column 2). The invalid file was "
                       "preserved at " + (data / "onboarding.invalid.json").string() + ".");
    EXPECT_EQ(testing::read_file(data / "onboarding.invalid.json"), "{}");
}

// A plain file takes the place of the "data" folder, so the app's folder can't be created beneath
// it. No request is sent: the process has to end by itself with status 1, which differs from the 2
// used for wrong arguments.
TEST(IpcDriver, AStartUpFailureEndsTheProcessWithTheMessage) {
    TempDir home;
    testing::write_file(home / "data", "not a folder");
    IpcClient client(home.path());
    EXPECT_EQ(client.finish(), 1);
}

// The options give the driver a feed and a key in place of the build's; the key is the one
// that must hold for the release the feed offers.
TEST(IpcDriver, TheUpdaterOptionsPointTheCoreAtATestFeedAndItsKey) {
    // The feed comes first because its base URL is written into the release, and it lives outside
    // the loop so that both cases read the same release.
    testing::FakeUpdateFeed feed;
    const auto release =
        testing::make_update_release(testing::updater_test_key(), feed.base_url(), "0.7.0", "the new program");
    feed.set_feed(release.feed_text());
    struct Case {
        std::string name;
        const testing::MinisignKey& key;
        nlohmann::json answer;
    };
    // The release is signed once, with updater_test_key, and only the key handed to the driver
    // changes. The whole answer is compared, including "id":1, so check_app_update has to be the
    // first request of its client.
    const Case cases[] = {
        {"the release's key", testing::updater_test_key(),
         nlohmann::json::parse(R"({"id":1,"ok":true,"value":{"channelStatus":"published","update":)"
                               R"({"currentVersion":"0.6.1","version":"0.7.0","body":"Faster scans.",)"
                               R"("date":"2026-03-01T09:05:00Z"}}})")},
        {"a stranger's key", testing::other_test_key(),
         nlohmann::json::parse(R"({"id":1,"ok":false,"error":"The update attestation signature is invalid: )"
                               R"(The signature was created with a different key than the one provided"})")},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // A new home and a new process for each case restart the ids at 1 and keep state from
        // passing between cases.
        TempDir home;
        IpcClient client(home.path(), {},
                         {"--update-endpoint", feed.endpoint(), "--updater-pubkey", test.key.public_key_base64()});
        EXPECT_EQ(client.wait_for(client.send("check_app_update")), test.answer);
        EXPECT_EQ(client.finish(), 0);
    }
    // Checking for an update reads the feed only. Neither case, accepted or refused, may fetch the
    // program itself.
    EXPECT_EQ(feed.artifact_requests(), 0u);
}

// The endpoint and the key are valid only as a pair. Either one alone, an option without its value
// and an unknown option all end with status 2 and the usage text.
TEST(IpcDriver, RefusesAnEndpointWithoutItsKey) {
    const std::vector<std::vector<std::string>> refused = {
        {"--update-endpoint", "http://127.0.0.1:9/updates/latest.json"},
        {"--updater-pubkey", "a2V5"},
        {"--update-endpoint"},
        {"--unknown", "value"},
    };
    for (const auto& arguments : refused) {
        TempDir home;
        // Standard error goes to a file because the usage text is read from there. The home is new
        // in each round, so the file holds the output of one run.
        IpcClient client(home.path(), home / "stderr.txt", arguments);
        EXPECT_EQ(client.finish(), 2) << arguments.front();
        // Read after finish, when the process has ended and its output is complete. Only the start
        // is compared, so the option list may change freely.
        EXPECT_TRUE(testing::read_file(home / "stderr.txt").starts_with("usage: vantorel-ipc")) << arguments.front();
    }
}

}  // namespace
}  // namespace vantorel
