// set_project_link, clear_project_link, set_project_protection and set_project_config_enabled end
// to end through vantorel-ipc, on real folders and the real catalog files.
#include <gtest/gtest.h>

#include "support/ipc_client.hpp"
#include "support/temp_dir.hpp"

namespace vantorel {
namespace {

using nlohmann::json;
using testing::IpcClient;
using testing::TempDir;
using testing::write_file;

// Each test gives one client process its own temporary home, sends it catalog commands one at a
// time, and checks the JSON answers. SetUp writes the workspace file before the test body starts
// the client, so the root "w" and its folders app and lib are there for the first command. A
// change is checked in up to three places: in the command's own answer, in a later
// load_project_catalog, and in the files on disk. A refused command must leave the loaded catalog
// as it was.
class CatalogCommands : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(data);
        std::filesystem::create_directories(home / "work" / "app");
        std::filesystem::create_directories(home / "work" / "lib");
        // canonical throws on a path that does not exist, so the folders are created first. The
        // result goes into the JSON text unescaped and therefore must hold no quote or backslash.
        std::string root = std::filesystem::canonical(home / "work").string();
        write_file(data / "workspace.json",
                   "{\"schemaVersion\":2,\"defaultRootId\":\"w\",\"roots\":[{\"id\":\"w\","
                   "\"label\":\"Work\",\"path\":\"" +
                       root + "\"}]}");
    }

    static json local(const std::string& folder, const std::string& root = "w") {
        return {{"rootId", root}, {"folder", folder}};
    }
    // The repository is a json value so that a test can pass either a name or nullptr, which asks
    // for the folder to be unlinked.
    static json link(const std::string& owner, const std::string& folder, json repository) {
        return {
            {"request", {{"owner", owner}, {"local", local(folder)}, {"repository", repository}}}};
    }

    // Waits for the answer before returning, so each command sees the full effect of the one
    // before it.
    json call(IpcClient& client, const std::string& command, const json& args) {
        return client.wait_for(client.send(command, args));
    }
    // Reads the file afresh on every call, without asking the running process.
    json stored() { return json::parse(testing::read_file(data / "catalog.json")); }

    // Must stay above data, whose initializer calls home.path(): members are initialized in the
    // order they are declared.
    TempDir home;
    std::filesystem::path data = home.path() / "data" / "com.tessary.vantorel";
};

TEST_F(CatalogCommands, LinksUnlinksRefusesAConflictAndRestoresAutomaticMatching) {
    IpcClient client(home.path());
    auto linked = call(client, "set_project_link", link("Octo", "app", "tool"));
    ASSERT_EQ(linked["ok"], true) << linked.dump();
    ASSERT_EQ(linked["value"]["links"].size(), 1u);
    // The stored owner is in lower case, while the activity message keeps the spelling of the
    // request.
    EXPECT_EQ(linked["value"]["links"][0]["owner"], "octo");
    EXPECT_EQ(linked["value"]["links"][0]["repository"], "tool");
    EXPECT_EQ(linked["value"]["activity"][0]["message"], "Linked to Octo/tool");
    EXPECT_EQ(stored()["links"], linked["value"]["links"]);

    // Only the case differs from octo/tool, and that still counts as the same repository. The
    // error repeats the request's spelling.
    auto conflict = call(client, "set_project_link", link("OCTO", "lib", "TOOL"));
    EXPECT_EQ(conflict["error"], "OCTO/TOOL is already linked to another local project");
    // Comparing the whole value also shows that the refusal added no activity entry.
    auto kept = call(client, "load_project_catalog", json::object());
    EXPECT_EQ(kept["value"], linked["value"]);

    auto unlinked = call(client, "set_project_link", link("octo", "lib", nullptr));
    ASSERT_EQ(unlinked["ok"], true) << unlinked.dump();
    // Unlinking stores a second record with a null repository, placed after app's. It does not
    // remove a record.
    EXPECT_EQ(unlinked["value"]["links"][1]["repository"], nullptr);
    EXPECT_EQ(unlinked["value"]["activity"][0]["action"], "unlink");

    // app is linked to "tool", yet "ignored" clears it: the record is found without matching the
    // repository. What remains is lib's null record.
    auto cleared = call(client, "clear_project_link", link("octo", "app", "ignored"));
    ASSERT_EQ(cleared["ok"], true) << cleared.dump();
    ASSERT_EQ(cleared["value"]["links"].size(), 1u);
    EXPECT_EQ(cleared["value"]["links"][0]["local"]["folder"], "lib");
    EXPECT_EQ(cleared["value"]["activity"][0]["action"], "automatic-matching");
    EXPECT_EQ(cleared["value"]["activity"][0]["target"], "w:app");
    EXPECT_EQ(client.finish(), 0);

    // Every answered change was on disk: a new process sees it.
    auto reloaded = testing::call_once(home.path(), "load_project_catalog");
    EXPECT_EQ(reloaded["value"], cleared["value"]);
}

TEST_F(CatalogCommands, RefusesBeforeChangingAnything) {
    IpcClient client(home.path());
    struct Case {
        std::string command;
        json args;
        std::string error;
    };
    // Several rows sit just past a limit: an owner of 40 characters where GitHub allows 39, and a
    // reason of 501 where 500 is accepted. The "-octo" row has a null repository, so it shows that
    // the owner is checked even when no name is given.
    const std::vector<Case> cases = {
        {"set_project_link", json::object(),
         "command set_project_link missing required key request"},
        {"set_project_link", link(std::string(40, 'a'), "app", "tool"),
         "Invalid GitHub repository coordinate"},
        {"set_project_link", link("octo", "app", ".."), "Invalid GitHub repository coordinate"},
        {"clear_project_link", link("-octo", "app", nullptr),
         "Invalid GitHub repository coordinate"},
        {"set_project_link",
         {{"request", {{"owner", "octo"}, {"local", local("app", "nope")}, {"repository", "t"}}}},
         "Unknown workspace root: nope"},
        {"set_project_link", link("octo", "missing", "tool"),
         "No such local project folder: missing"},
        {"set_project_protection",
         {{"request", {{"isProtected", true}}}},
         "Choose a local project or GitHub repository to protect"},
        {"set_project_protection",
         {{"request", {{"github", {{"owner", "octo"}, {"name", ".."}}}, {"isProtected", true}}}},
         "Invalid GitHub repository coordinate"},
        {"set_project_protection",
         {{"request",
           {{"local", local("app")}, {"isProtected", true}, {"reason", std::string(501, 'r')}}}},
         "Project protection reasons cannot exceed 500 characters"},
        {"set_project_config_enabled",
         {{"request", {{"local", local("missing")}, {"enabled", false}}}},
         "No such local project folder: missing"},
    };
    // EXPECT lets the remaining rows run after a failure, and the trace names the row.
    for (const Case& c : cases) {
        auto answer = call(client, c.command, c.args);
        EXPECT_EQ(answer["ok"], false) << c.command << " " << c.args.dump();
        EXPECT_EQ(answer["error"], c.error) << c.command << " " << c.args.dump();
    }
    // The request may also be an array of fields in order. This one holds one element where two
    // are needed.
    auto array_form =
        call(client, "set_project_config_enabled", {{"request", json::array({local("app")})}});
    EXPECT_NE(array_form["error"].get<std::string>().find(
                  "struct ProjectConfigPreferenceMutation with 2 elements"),
              std::string::npos)
        << array_form.dump();
    // One check after all the refusals is enough, because the catalog began empty and any row that
    // changed it would show here.
    auto catalog = call(client, "load_project_catalog", json::object());
    EXPECT_TRUE(catalog["value"]["links"].empty());
    EXPECT_TRUE(catalog["value"]["protections"].empty());
    EXPECT_TRUE(catalog["value"]["activity"].empty());
    EXPECT_EQ(client.finish(), 0);
}

TEST_F(CatalogCommands, ProtectsEitherSideAndReleasesAfterTheFolderHasGone) {
    IpcClient client(home.path());
    // Exactly at the limit. With the four spaces added below, the text sent has 504 characters, so
    // it passes only if it is trimmed before it is counted.
    std::string reason(500, 'r');
    auto both = call(
        client, "set_project_protection",
        {{"request",
          json::array(
              {local("app"), {{"owner", "octo"}, {"name", "tool"}}, true, "  " + reason + "  "})}});
    ASSERT_EQ(both["ok"], true) << both.dump();
    ASSERT_EQ(both["value"]["protections"].size(), 1u);
    EXPECT_EQ(both["value"]["protections"][0]["reason"], reason);
    EXPECT_EQ(both["value"]["activity"][0]["target"], "w:app + octo/tool");

    // A repository alone never looks at a folder.
    auto repo = call(
        client, "set_project_protection",
        {{"request", {{"github", {{"owner", "other"}, {"name", "x"}}}, {"isProtected", true}}}});
    ASSERT_EQ(repo["ok"], true) << repo.dump();
    // The repository gets its own record beside the one that pairs app with octo/tool.
    EXPECT_EQ(repo["value"]["protections"].size(), 2u);

    std::filesystem::remove_all(home / "work" / "app");
    auto protect_gone = call(client, "set_project_protection",
                             {{"request", {{"local", local("app")}, {"isProtected", true}}}});
    EXPECT_EQ(protect_gone["error"], "No such local project folder: app");
    // The release names only the folder, yet it removes the whole paired record, octo/tool
    // included. Only the record for other/x is left.
    auto released = call(client, "set_project_protection",
                         {{"request", {{"local", local("app")}, {"isProtected", false}}}});
    ASSERT_EQ(released["ok"], true) << released.dump();
    ASSERT_EQ(released["value"]["protections"].size(), 1u);
    EXPECT_EQ(released["value"]["protections"][0]["github"]["owner"], "other");
    EXPECT_EQ(released["value"]["activity"][0]["action"], "unprotect");
    EXPECT_EQ(released["value"]["activity"][0]["target"], "w:app");
    EXPECT_EQ(client.finish(), 0);
}

TEST_F(CatalogCommands, SwitchesConfigurationAndKeepsMemoryWhenTheSaveFails) {
    IpcClient client(home.path());
    json off = {{"request", {{"local", local("lib")}, {"enabled", false}}}};
    auto first = call(client, "set_project_config_enabled", off);
    ASSERT_EQ(first["ok"], true) << first.dump();
    EXPECT_EQ(first["value"]["projectConfigOverrides"].size(), 1u);
    EXPECT_EQ(first["value"]["activity"][0]["message"],
              "Disabled .vantorel.yaml defaults for this project");
    // The same state again still answers the catalog, unchanged, with no new entry.
    auto again = call(client, "set_project_config_enabled", off);
    ASSERT_EQ(again["ok"], true);
    EXPECT_EQ(again["value"], first["value"]);

    // catalog.json can no longer be replaced: a non-empty folder stands in its place.
    std::filesystem::remove(data / "catalog.json");
    std::filesystem::create_directory(data / "catalog.json");
    write_file(data / "catalog.json" / "keep", "x");
    // Enabling is a real change from the stored false, so it has to be saved. Repeating false
    // would not reach the failing write.
    auto failed = call(client, "set_project_config_enabled",
                       {{"request", {{"local", local("lib")}, {"enabled", true}}}});
    EXPECT_EQ(failed["ok"], false) << failed.dump();
    auto linked = call(client, "set_project_link", link("octo", "app", "tool"));
    EXPECT_EQ(linked["ok"], false) << linked.dump();
    auto memory = call(client, "load_project_catalog", json::object());
    // Neither the enabled setting nor the link stayed in memory after its save failed.
    EXPECT_EQ(memory["value"], first["value"]);
    // The backup was written before the primary failed and holds the refused state.
    auto backup = json::parse(testing::read_file(data / "catalog.backup.json"));
    // The last good state had no links, so the single link can only come from the refused
    // set_project_link.
    EXPECT_EQ(backup["links"].size(), 1u);
    EXPECT_EQ(client.finish(), 0);
}

}  // namespace
}  // namespace vantorel
