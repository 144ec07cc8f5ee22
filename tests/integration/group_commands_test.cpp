// preview_project_group and set_project_group end to end through vantorel-ipc, on real project
// folders in temporary roots: what the preview shows, what a save writes (bytes, inodes, the
// temporary names left), its rollback when a member cannot be written, and every refusal that
// must leave all files as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/ipc_client.hpp"
#include "support/temp_dir.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::count_temp_files;
using testing::inode_of;
using testing::replace_file_by_rename;
using testing::temp_file_paths;
using testing::entry_named;
using testing::IpcClient;
using testing::read_file;
using testing::TempDir;
using testing::write_file;


// What a member folder's `.vantorel.yaml` looks like: absent, or its bytes and inode.
struct ConfigFileState {
    // The defaults stand for a missing file, so a member with no configuration before a call and
    // none after it compares equal.
    bool present = false;
    std::string bytes;
    // Replacing a file by rename puts another inode under the same name, so this field tells an
    // untouched file from one swapped for a copy with the same bytes.
    std::uint64_t inode = 0;
    bool operator==(const ConfigFileState&) const = default;
};

// Uses lstat, which does not follow a symbolic link: a link is recorded as something other than a
// regular file, whatever its target holds.
ConfigFileState config_file_state(const fs::path& folder) {
    const fs::path file = folder / ".vantorel.yaml";
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0) return {};
    // The type is checked before the read because opening a FIFO that has no writer would block
    // the test. The marker text takes the place of contents; the inode still shows whether the
    // object was exchanged.
    if (!S_ISREG(info.st_mode)) return {true, "<not a regular file>", static_cast<std::uint64_t>(info.st_ino)};
    return {true, read_file(file), static_cast<std::uint64_t>(info.st_ino)};
}

// Sets or clears the immutable flag of a folder, which stops entries from being created, renamed
// or removed in it, even by root, whom plain permission bits would not hold back. It returns false
// where chattr is missing, lacks the privilege or is not supported by the file system; the tests
// then skip.
bool immutable(const fs::path& folder, bool on) {
    // The quotes keep spaces in the path from splitting the argument. The error output is dropped
    // because the exit status alone decides the result.
    const std::string command = std::string("chattr ") + (on ? "+i" : "-i") + " '" + folder.string() + "' 2>/dev/null";
    return std::system(command.c_str()) == 0;
}

class GroupCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // The data folder has to exist by the time a test locks it with immutable(), and
        // write_settings puts workspace.json into it.
        fs::create_directories(data);
        // Resolves links in the path of the temporary root, so that the root paths written to the
        // settings contain none and the link refusals are caused by the links a test makes itself.
        base = fs::canonical(home.path());
        work = base / "work";
        fs::create_directories(work);
    }

    // Takes pairs of root id and path and uses the id as the label too. The list must not be
    // empty, since its first root becomes the default. The tests call this before they start their
    // client.
    void write_settings(const std::vector<std::pair<std::string, fs::path>>& roots) {
        json list = json::array();
        for (const auto& [id, path] : roots) list.push_back({{"id", id}, {"label", id}, {"path", path.string()}});
        write_file(data / "workspace.json",
                   json{{"schemaVersion", 2}, {"defaultRootId", roots[0].first}, {"roots", list}}.dump());
    }

    // Without a config the folder stays bare, so the project has no configuration file at all; an
    // empty string would create an empty file instead.
    fs::path project(const std::string& name, const std::optional<std::string>& config = std::nullopt) {
        fs::path folder = work / name;
        fs::create_directories(folder);
        if (config) write_file(folder / ".vantorel.yaml", *config);
        return folder;
    }

    // Joins sending and waiting into one blocking step: what send returns is what wait_for waits
    // on, so the commands of a test run one after another.
    static json call(IpcClient& client, const std::string& command, const json& args = json::object()) {
        return client.wait_for(client.send(command, args));
    }

    // The fingerprints the page would send back: each project's scanned configuration state.
    std::map<std::string, json> scan_fingerprints(IpcClient& client) {
        auto scan = call(client, "scan_builds");
        // An EXPECT, because the fatal ASSERT macros can be used only in functions that return
        // void.
        EXPECT_EQ(scan["ok"], true) << scan.dump();
        std::map<std::string, json> out;
        for (const json& entry : scan["value"]["entries"]) {
            // A project without a configuration file has a null projectConfig. Its fingerprint is
            // kept as null, which later tells the save that no file was there at the scan.
            const json& config = entry["projectConfig"];
            out[entry["folder"].get<std::string>()] = config.is_null() ? json(nullptr) : config["fingerprint"];
        }
        return out;
    }

    struct Member {
        // The defaults suit a parent: {"app", "parent"} has no component and order 0, while {"ui",
        // "component", "UI", 2} fills all four values.
        Member(std::string folder, std::string role, std::optional<std::string> component = std::nullopt, int order = 0)
            : folder(std::move(folder)), role(std::move(role)), component(std::move(component)), order(order) {}
        std::string folder;
        std::string role;
        std::optional<std::string> component;
        int order = 0;
    };

    // Builds the arguments that preview and save share, with the projects in the order of the
    // members. A folder missing from either map is sent with null: the previews rely on this for
    // identities, and the refusal test uses it to leave one out.
    json request(const std::vector<Member>& members, const std::map<std::string, json>& fingerprints,
                 const std::map<std::string, std::string>& identities = {}) {
        json projects = json::array();
        for (const Member& m : members) {
            // The apostrophe in the label is deliberate: a single-quoted YAML string must double
            // it, which the expected blocks show as 'App''s suite'.
            json group = {{"id", "app"}, {"label", "App's suite"}, {"role", m.role},
                          {"component", m.component ? json(*m.component) : json(nullptr)}, {"order", m.order}};
            auto fingerprint = fingerprints.find(m.folder);
            auto identity = identities.find(m.folder);
            projects.push_back({{"local", {{"rootId", "w"}, {"folder", m.folder}}},
                                {"expectedFingerprint", fingerprint == fingerprints.end() ? json(nullptr) : fingerprint->second},
                                {"expectedProjectIdentity", identity == identities.end() ? json(nullptr) : json(identity->second)},
                                {"group", group}});
        }
        return {{"request", {{"projects", projects}}}};
    }

    // Collects the identity of each folder from a preview, to be sent back with the save. The
    // preview must have succeeded, since a refusal has no list under "value"; the tests assert
    // "ok" first.
    static std::map<std::string, std::string> identities_of(const json& preview) {
        std::map<std::string, std::string> out;
        for (const json& entry : preview["value"]) {
            out[entry["local"]["folder"].get<std::string>()] = entry["projectIdentity"].get<std::string>();
        }
        return out;
    }

    // Takes a snapshot keyed by folder name; two snapshots compared with EXPECT_EQ cover absence,
    // bytes and inode of each listed member at once.
    std::map<std::string, ConfigFileState> states(const std::vector<std::string>& folders) {
        std::map<std::string, ConfigFileState> out;
        for (const std::string& folder : folders) out[folder] = config_file_state(work / folder);
        return out;
    }

    // Must stay declared before data, whose initializer calls home.path(): members are initialized
    // in the order of their declaration.
    TempDir home;
    fs::path data = home.path() / "data" / "com.tessary.vantorel";
    fs::path base, work;
};

// The block expected for a parent has no component and no order line, although the request sends a
// null component and order 0 for it.
const std::string parent_block = "group:\n  id: app\n  label: 'App''s suite'\n  role: parent\n";

// The block expected for a component member. Passing "\r\n" as nl gives the form for files with
// Windows line endings. The label is put between quotes unchanged, so it must not contain an
// apostrophe.
std::string component_block(const std::string& label, int order, const std::string& nl = "\n") {
    return "group:" + nl + "  id: app" + nl + "  label: 'App''s suite'" + nl + "  role: component" + nl +
           "  component: '" + label + "'" + nl + "  order: " + std::to_string(order) + nl;
}

TEST_F(GroupCommands, PreviewShowsEveryMembersNewFileAndWritesNothing) {
    project("app");
    // The comment behind the version shows whether raising 1 to 2 changes just the number or
    // rewrites the line.
    project("ui", "schemaVersion: 1 # first\ndefaults:\n  role: cli\n");
    // This file already has a group block, between two comments and with CRLF endings, so the edit
    // has to replace the block in place.
    project("api", "schemaVersion: 2\r\n# api\r\ngroup:\r\n  id: app\r\n  label: Old\r\n  role: parent\r\n# kept\r\n");
    write_settings({{"w", work}});
    IpcClient client(home.path());
    auto fingerprints = scan_fingerprints(client);
    const auto before = states({"app", "ui", "api"});

    auto preview = call(client, "preview_project_group",
                        request({{"app", "parent"}, {"ui", "component", "UI", 2}, {"api", "component", "API", 1}},
                                fingerprints));
    ASSERT_EQ(preview["ok"], true) << preview.dump();
    const json& entries = preview["value"];
    ASSERT_EQ(entries.size(), 3u);
    // The answer follows the order of the request, not the order values: ui with order 2 comes
    // before api with order 1.
    EXPECT_EQ(entries[0]["local"], json({{"rootId", "w"}, {"folder", "app"}}));
    EXPECT_EQ(entries[0]["action"], "create");
    // A new file consists of the version line, a blank line and the group block.
    EXPECT_EQ(entries[0]["contents"], "schemaVersion: 2\n\n" + parent_block);
    EXPECT_EQ(entries[1]["action"], "update");
    // The version changes from 1 to 2 with its comment kept, and the block is appended after a
    // blank line.
    EXPECT_EQ(entries[1]["contents"], "schemaVersion: 2 # first\ndefaults:\n  role: cli\n\n" + component_block("UI", 2));
    // The old block gives way to the new one where it stood, in the CRLF endings of the file. No
    // blank line is added, and the comment behind the block survives.
    EXPECT_EQ(entries[2]["contents"], "schemaVersion: 2\r\n# api\r\n" + component_block("API", 1, "\r\n") + "# kept\r\n");
    for (const json& entry : entries) {
        const std::string identity = entry["projectIdentity"];
        // An identity is 16 lowercase hexadecimal digits; npos means that no other character was
        // found.
        EXPECT_EQ(identity.size(), 16u);
        EXPECT_EQ(identity.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
    EXPECT_EQ(states({"app", "ui", "api"}), before);
    for (const char* folder : {"app", "ui", "api"}) EXPECT_EQ(count_temp_files(work / folder), 0);
    EXPECT_EQ(client.finish(), 0);
}

TEST_F(GroupCommands, SaveWritesEveryMemberAsPreviewedAndRecordsTheActivity) {
    project("app", "schemaVersion: 2\n");
    project("ui", "schemaVersion: 3\ncommands:\n  - name: Build # b\n    argv: [make]\n");
    project("api");
    // Starts with a UTF-8 byte order mark and uses CRLF; both must survive the edit.
    project("docs", "\xEF\xBB\xBFschemaVersion: 1\r\nicon: logo.png\r\n");
    write_file(work / "docs" / "logo.png", "not an image");
    write_settings({{"w", work}});
    IpcClient client(home.path());
    auto fingerprints = scan_fingerprints(client);
    const std::vector<Member> members = {
        {"app", "parent"}, {"ui", "component", "UI", 1}, {"api", "component", "API", 2}, {"docs", "component", "Docs", 3}};
    auto preview = call(client, "preview_project_group", request(members, fingerprints));
    ASSERT_EQ(preview["ok"], true) << preview.dump();

    // The save repeats the members and fingerprints of the preview and adds the identities that
    // the preview returned, which ties it to the folders that were previewed.
    auto saved = call(client, "set_project_group", request(members, fingerprints, identities_of(preview)));
    ASSERT_EQ(saved["ok"], true) << saved.dump();
    EXPECT_EQ(saved["value"], json::parse(R"([{"rootId":"w","folder":"app"},{"rootId":"w","folder":"ui"},
                                             {"rootId":"w","folder":"api"},{"rootId":"w","folder":"docs"}])"));
    for (std::size_t i = 0; i < members.size(); ++i) {
        const fs::path folder = work / members[i].folder;
        EXPECT_EQ(read_file(folder / ".vantorel.yaml"), preview["value"][i]["contents"].get<std::string>()) << members[i].folder;
        EXPECT_EQ(count_temp_files(folder), 0) << members[i].folder;
    }
    // The byte order mark stays in front, the version rises from 1 to 2, and both the blank line
    // and the block use CRLF.
    EXPECT_EQ(read_file(work / "docs" / ".vantorel.yaml"),
              "\xEF\xBB\xBFschemaVersion: 2\r\nicon: logo.png\r\n\r\n" + component_block("Docs", 3, "\r\n"));

    auto catalog = call(client, "load_project_catalog");
    ASSERT_EQ(catalog["ok"], true);
    const json& activity = catalog["value"]["activity"];
    ASSERT_FALSE(activity.empty());
    // Looks at both ends of the list, so the check does not depend on whether the newest entry
    // comes first or last.
    const json& entry = activity.front()["action"] == "group-projects" ? activity.front() : activity.back();
    EXPECT_EQ(entry["action"], "group-projects");
    EXPECT_EQ(entry["target"], "group:app");
    EXPECT_EQ(entry["outcome"], "success");
    EXPECT_EQ(entry["message"], "Saved the App's suite relationship across 4 local projects");

    // A second save from the same preview: every file changed since, so it is refused.
    auto again = call(client, "set_project_group", request(members, fingerprints, identities_of(preview)));
    // The fingerprints still describe the files from before the first save. The error names app,
    // the first member of the request.
    EXPECT_EQ(again["error"], "app/.vantorel.yaml changed since the project list was scanned; refresh and try again");
    EXPECT_EQ(client.finish(), 0);
}

TEST_F(GroupCommands, AMemberThatCannotBeWrittenRollsBackTheEarlierOnes) {
    // The member that fails sits in the middle. Before it are a file to restore (m1) and a new one
    // to remove (m2); after it are an existing file (m4) and a missing one (m5) that must stay as
    // they are.
    project("m1", "schemaVersion: 2\n# one\n");
    project("m2");
    project("m3", "schemaVersion: 2\n");
    project("m4", "schemaVersion: 2\n# four\n");
    project("m5");
    write_settings({{"w", work}});
    IpcClient client(home.path());
    auto fingerprints = scan_fingerprints(client);
    const std::vector<Member> members = {{"m1", "parent"},
                                         {"m2", "component", "Two", 2},
                                         {"m3", "component", "Three", 3},
                                         {"m4", "component", "Four", 4},
                                         {"m5", "component", "Five", 5}};
    auto preview = call(client, "preview_project_group", request(members, fingerprints));
    ASSERT_EQ(preview["ok"], true) << preview.dump();
    const auto before = states({"m1", "m2", "m3", "m4", "m5"});
    // The folder is locked only after the scan, the preview and the snapshot, so the save gets
    // past its checks and fails while writing.
    if (!immutable(work / "m3", true)) GTEST_SKIP() << "skipped: chattr +i is not available here";
    auto saved = call(client, "set_project_group", request(members, fingerprints, identities_of(preview)));
    // Unlocked before any assertion: a failed ASSERT leaves the test at once, and the contents of
    // an immutable folder cannot be deleted.
    immutable(work / "m3", false);

    ASSERT_EQ(saved["ok"], false);
    // The message has two parts: the cause, which is the EPERM that Linux gives for creating a
    // file in an immutable folder, and the statement that the earlier members were restored.
    EXPECT_EQ(saved["error"],
              "Could not create a temporary project configuration: Operation not permitted (os error 1) All earlier "
              "project configuration changes were rolled back.");
    EXPECT_EQ(states({"m1", "m2", "m3", "m4", "m5"}), before);  // bytes and inodes, or still absent
    for (const char* folder : {"m1", "m2", "m3", "m4", "m5"}) EXPECT_EQ(count_temp_files(work / folder), 0) << folder;
    EXPECT_EQ(client.finish(), 0);
}

TEST_F(GroupCommands, RefusalsLeaveEveryFileAsItWas) {
    project("app", "schemaVersion: 2\n");
    project("ui");
    project("db", "schemaVersion: 2\n# db\n");
    write_settings({{"w", work}});
    IpcClient client(home.path());
    auto fingerprints = scan_fingerprints(client);
    const std::vector<Member> members = {{"app", "parent"}, {"ui", "component", "UI", 1}, {"db", "component", "DB", 2}};
    auto preview = call(client, "preview_project_group", request(members, fingerprints));
    ASSERT_EQ(preview["ok"], true) << preview.dump();
    auto identities = identities_of(preview);
    const std::vector<std::string> folders = {"app", "ui", "db"};

    // Takes its snapshot anew on each call, because the test edits files between the cases: a
    // refusal is compared with the state just before it, not with the start of the test.
    auto expect_refused = [&](const json& args, const std::string& message, const char* why) {
        const auto before = states(folders);
        auto saved = call(client, "set_project_group", args);
        EXPECT_EQ(saved["ok"], false) << why;
        EXPECT_EQ(saved["error"], message) << why;
        EXPECT_EQ(states(folders), before) << why;
        for (const std::string& folder : folders) EXPECT_EQ(count_temp_files(work / folder), 0) << why;
    };

    // No reviewed identity for one member.
    auto partial = identities;
    partial.erase("ui");
    expect_refused(request(members, fingerprints, partial), "ui has no reviewed project identity; review the files again",
                   "identity missing");
    // The file was edited after the scan and the preview.
    write_file(work / "db" / ".vantorel.yaml", "schemaVersion: 2\n# edited\n");
    expect_refused(request(members, fingerprints, identities),
                   "db/.vantorel.yaml changed since the project list was scanned; refresh and try again", "edited");
    // Scanning again brings the fingerprint of db up to date, so the next refusal can come only
    // from the replaced folder.
    fingerprints = scan_fingerprints(client);
    // The folder was deleted and made again after the preview, with the same contents.
    const std::uint64_t old_inode = inode_of(work / "ui");
    fs::remove_all(work / "ui");
    // The ui project had no configuration before either, so its fingerprint is null both times and
    // the identity is what gives the replacement away.
    fs::create_directory(work / "ui");
    expect_refused(request(members, fingerprints, identities), "ui was replaced after the group preview; review the files again",
                   "re-created folder");
    // A file system may give the new folder the inode number of the deleted one. The refusal must
    // hold either way, so the output just records which case this run covered.
    std::printf("re-created folder %s its inode\n", inode_of(work / "ui") == old_inode ? "kept" : "did not keep");
    // A configuration file that is a symbolic link, a FIFO or a folder is refused at once.
    preview = call(client, "preview_project_group", request(members, fingerprints));
    ASSERT_EQ(preview["ok"], true) << preview.dump();
    identities = identities_of(preview);
    fs::remove(work / "db" / ".vantorel.yaml");
    // The target holds a valid configuration, so the refusal is due to the link and not to what it
    // points at.
    write_file(base / "elsewhere.yaml", "schemaVersion: 2\n");
    fs::create_symlink(base / "elsewhere.yaml", work / "db" / ".vantorel.yaml");
    fingerprints = scan_fingerprints(client);
    preview = call(client, "preview_project_group", request(members, fingerprints));
    EXPECT_EQ(preview["error"], "Project icon paths cannot contain symbolic links");
    expect_refused(request(members, fingerprints, identities), "Project icon paths cannot contain symbolic links", "symlink");
    // Nothing was written through the link to the file outside the project.
    EXPECT_EQ(read_file(base / "elsewhere.yaml"), "schemaVersion: 2\n");
    fs::remove(work / "db" / ".vantorel.yaml");
    // Reading a FIFO without a writer would hang, so an answer here shows that the type is checked
    // before the file is opened for reading. The fingerprints still come from the scan of the
    // link, yet the error is about the type.
    ASSERT_EQ(::mkfifo((work / "db" / ".vantorel.yaml").c_str(), 0644), 0);
    preview = call(client, "preview_project_group", request(members, fingerprints));
    EXPECT_EQ(preview["error"], ".vantorel.yaml must be a regular file");
    fs::remove(work / "db" / ".vantorel.yaml");
    fs::create_directory(work / "db" / ".vantorel.yaml");
    preview = call(client, "preview_project_group", request(members, fingerprints));
    EXPECT_EQ(preview["error"], ".vantorel.yaml must be a regular file");
    // Removes the empty folder, which leaves db without a configuration for the last cases.
    fs::remove(work / "db" / ".vantorel.yaml");

    // An empty request fails once the roots resolve; so does a request of one member.
    expect_refused(json{{"request", {{"projects", json::array()}}}},
                   "Project groups must contain between 2 and 64 local projects", "empty");
    preview = call(client, "preview_project_group", json{{"request", {{"projects", json::array()}}}});
    EXPECT_EQ(preview["error"], "Project groups must contain between 2 and 64 local projects");
    EXPECT_EQ(client.finish(), 0);
}

TEST_F(GroupCommands, EveryExistingMemberMustBeSelected) {
    // Ends in an unfinished component name that the loop below completes, for example "C" and 3 to
    // "C3".
    const std::string member = "schemaVersion: 2\ngroup:\n  id: app\n  label: App\n  role: component\n  component: C";
    project("lead", "schemaVersion: 2\ngroup:\n  id: app\n  label: App\n  role: parent\n");
    for (int i = 1; i <= 6; ++i) project("c" + std::to_string(i), member + std::to_string(i) + "\n");
    project("broken", "schemaVersion: 1\ngroup:\n  id: app\n  label: App\n  role: parent\n");  // invalid: not a member
    write_settings({{"w", work}});
    IpcClient client(home.path());
    auto fingerprints = scan_fingerprints(client);
    // Selects two of the seven valid members, which leaves c2 to c6 out.
    const std::vector<Member> members = {{"lead", "parent"}, {"c1", "component", "C1", 1}};
    auto preview = call(client, "preview_project_group", request(members, fingerprints));
    // The names follow the listing order of the root; only the first four unselected appear.
    std::vector<std::string> listed;
    // Directory order is not sorted and differs between file systems, so the expected names are
    // read from the same folder instead of being written down.
    for (const auto& entry : fs::directory_iterator(work)) {
        const std::string name = entry.path().filename().string();
        // Two-character names that start with c are the component members; this leaves out lead
        // and broken.
        if (name.size() == 2 && name[0] == 'c' && name != "c1") listed.push_back(name);
    }
    // Five names are left out but the message holds four, so the limit is really tested. The fatal
    // check also protects the indexing below.
    ASSERT_EQ(listed.size(), 5u);
    EXPECT_EQ(preview["error"], "Select every existing member of group \"app\" before editing it. Also select: " +
                                    listed[0] + ", " + listed[1] + ", " + listed[2] + ", " + listed[3]);
    EXPECT_EQ(client.finish(), 0);
}

TEST_F(GroupCommands, AnUnavailableRootStopsPreviewAndSave) {
    project("app");
    project("ui");
    const fs::path gone = base / "gone";
    // The folder of the second root is not created. Both members belong to the first root, and yet
    // the missing one must block the change.
    write_settings({{"w", work}, {"g", gone}});
    IpcClient client(home.path());
    const std::vector<Member> members = {{"app", "parent"}, {"ui", "component", "UI", 1}};
    const std::string suffix = " Project groups cannot be changed while a configured workspace is unavailable.";
    for (const char* command : {"preview_project_group", "set_project_group"}) {
        // The "0" identities are placeholders, sent so that the save is not refused for lacking
        // them. No fingerprints are needed, as neither project has a configuration file.
        auto answer = call(client, command, request(members, {}, {{"app", "0"}, {"ui", "0"}}));
        ASSERT_EQ(answer["ok"], false) << command;
        const std::string error = answer["error"];
        // The text before the suffix gives the cause and is not fixed here; the size check only
        // makes sure that there is some.
        EXPECT_TRUE(error.ends_with(suffix) && error.size() > suffix.size()) << command << ": " << error;
    }
    EXPECT_FALSE(fs::exists(work / "app" / ".vantorel.yaml"));
    EXPECT_EQ(client.finish(), 0);
}

TEST_F(GroupCommands, AnUnwritableCatalogKeepsTheSavedFiles) {
    project("app");
    project("ui");
    write_settings({{"w", work}});
    IpcClient client(home.path());
    auto fingerprints = scan_fingerprints(client);
    const std::vector<Member> members = {{"app", "parent"}, {"ui", "component", "UI", 1}};
    auto preview = call(client, "preview_project_group", request(members, fingerprints));
    ASSERT_EQ(preview["ok"], true) << preview.dump();
    // Read before the data folder is locked, as the activity to compare with afterwards.
    auto catalog_before = call(client, "load_project_catalog");
    // Locks the data folder but not the project folders: the group files can be written while the
    // catalog file cannot be replaced.
    if (!immutable(data, true)) GTEST_SKIP() << "skipped: chattr +i is not available here";
    auto saved = call(client, "set_project_group", request(members, fingerprints, identities_of(preview)));
    immutable(data, false);
    // The save still reports success, because the project files were written; the activity that
    // could not be recorded does not undo them.
    ASSERT_EQ(saved["ok"], true) << saved.dump();
    EXPECT_EQ(read_file(work / "app" / ".vantorel.yaml"), "schemaVersion: 2\n\n" + parent_block);
    EXPECT_EQ(read_file(work / "ui" / ".vantorel.yaml"), "schemaVersion: 2\n\n" + component_block("UI", 1));
    auto catalog_after = call(client, "load_project_catalog");
    // The activity is the same as before: the lost entry did not appear later, and the older ones
    // were not damaged.
    EXPECT_EQ(catalog_after["value"]["activity"], catalog_before["value"]["activity"]);
    EXPECT_EQ(client.finish(), 0);
}

}  // namespace
}  // namespace vantorel
