// The developer tool commands end to end through vantorel-ipc: settings, coding-agent launches,
// the openers, TODO.md and the Trash, with fake terminals, agents, editors and desktop handlers
// that record what they were started with.
#include <signal.h>

#include <gtest/gtest.h>

#include <fstream>
#include <list>
#include <sstream>

#include "support/fake_programs.hpp"
#include "support/ipc_client.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"

namespace vantorel {
namespace {

using testing::IpcClient;
using testing::read_file;
using testing::recording_body;
using testing::ScopedEnv;
using testing::TempDir;
using testing::wait_for_record;
using testing::write_file;
using testing::write_program;

// Pads the number to twelve digits, so id_of(1) gives 00000000-0000-4000-8000-000000000001. The
// fixed part is 24 characters, which with the 12 digits and the terminator fills the 37 bytes
// exactly. Runs in one test take different numbers because a job ID can be refused later on
// account of what happened to it earlier.
std::string id_of(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
    return text;
}

// Splits a recording into one entry per line: the arguments in order, then a "cwd=" line. A
// newline at the end adds no empty entry, so the sizes checked below count real lines. Wait for
// the record before calling this, since the recorded program runs on its own.
std::vector<std::string> lines_of(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::istringstream in(read_file(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Fixture that gives each test its own home, with one workspace root "w" at home/work and an
// environment that points into that home. A test installs the programs it needs first and starts
// its IpcClient afterwards, because a child process takes its environment when it starts. The
// programs leave .rec files, and the tests compare those with what the client answered.
class ToolCommands : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(data_dir());
        std::filesystem::create_directories(bin());
        std::filesystem::create_directories(home / "work" / "plain");
        std::filesystem::create_directories(home / "data" / "applications");
        // The root is kept in canonical form because tests compare it as text with working
        // directories, error messages and Trash records. A symbolic link in the temporary path
        // would otherwise make equal folders look different.
        root = std::filesystem::canonical(home / "work").string();
        // This has to be on disk before a client starts. The id "w" is the one local() sends and
        // the one that shows up in activity targets such as "w:plain".
        write_file(data_dir() / "workspace.json",
                   "{\"schemaVersion\":2,\"defaultRootId\":\"w\",\"roots\":[{\"id\":\"w\","
                   "\"label\":\"Work\",\"path\":\"" + root + "\"}]}");
        // PATH is replaced, not extended, so a terminal or editor installed on the machine is not
        // found through it. The exact lists of terminals and editors expected below depend on
        // this.
        env.emplace_back("PATH", bin().string());
        env.emplace_back("SHELL", (bin() / "fake-shell").string());
        // Both variables have to go: D-Bus clients can also find the session bus as a socket in
        // XDG_RUNTIME_DIR when no address is set. With a bus reachable, opening a folder could go
        // to the desktop's file manager and not to the fake handler.
        env.emplace_back("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
        env.emplace_back("XDG_RUNTIME_DIR", std::nullopt);
        // A mimeapps.list in the configuration directory takes precedence over the one in the data
        // directory, so the developer's own default applications would win over those from
        // install_handler.
        env.emplace_back("XDG_CONFIG_HOME", (home / "config").string());
        write_program(bin() / "fake-shell", recording_body(record("shell")));
    }

    std::filesystem::path data_dir() const { return home / "data" / "com.tessary.vantorel"; }
    std::filesystem::path bin() const { return home / "bin"; }
    std::filesystem::path record(const std::string& name) const { return home / (name + ".rec"); }

    // A terminal that records its arguments, drops its "run" option and runs the rest.
    void install_terminal(const std::string& name, const std::string& option = "-e") {
        // The recording comes first, so the record still shows the option that is then shifted
        // away. Called with -e /bin/sh -c ..., the fake records all of it and becomes /bin/sh -c
        // .... If the first word is something else, nothing is dropped. The option is put between
        // single quotes and so must not contain one.
        write_program(bin() / name, recording_body(record(name)) + "[ \"$1\" = '" + option +
                                        "' ] && shift\nexec \"$@\"\n");
    }
    void install_agent(const std::string& id) {
        // This directory is not in the PATH that SetUp builds, so a launch that reaches the agent
        // also shows that agents are looked up under the home directory.
        std::filesystem::create_directories(home / ".local" / "bin");
        write_program(home / ".local" / "bin" / id, recording_body(record(id)));
    }
    // A desktop application under XDG_DATA_HOME that is the default for `mime`.
    void install_handler(const std::string& id, const std::string& mime, const std::string& code) {
        write_program(bin() / id, recording_body(record(id)));
        // The field code decides what the program is handed: %f stands for a file path and %u for
        // a URL. The MIME type is listed here as well as in mimeapps.list, so the application both
        // supports the type and is its default.
        write_file(home / "data" / "applications" / (id + ".desktop"),
                   "[Desktop Entry]\nType=Application\nName=" + id + "\nExec=" +
                       (bin() / id).string() + " " + code + "\nMimeType=" + mime + ";\n");
        // Opened for appending, so a further handler adds its line and keeps the earlier ones.
        std::ofstream list(home / "data" / "applications" / "mimeapps.list", std::ios::app);
        if (list.tellp() == 0) list << "[Default Applications]\n";
        list << mime << "=" << id << ".desktop\n";
    }

    // The pair by which requests name a project: the id of a root and a folder name relative to
    // it, with no absolute path.
    static nlohmann::json local(const std::string& folder) {
        return {{"rootId", "w"}, {"folder", folder}};
    }
    static nlohmann::json launch(const std::string& folder, const std::string& agent,
                                 const std::string& action, const nlohmann::json& extra = {}) {
        nlohmann::json request = {{"local", local(folder)}, {"agent", agent}, {"action", action}};
        // Extra keys are laid over the three basic ones and would replace a key of the same name.
        // The default for extra is a JSON null, whose items() is empty, so the request then stays
        // as built.
        for (auto& [key, value] : extra.items()) request[key] = value;
        return {{"request", request}};
    }
    nlohmann::json save(IpcClient& client, const std::string& terminal, const std::string& claude,
                        const std::string& copilot = "") {
        return client.wait_for(client.send(
            "save_agent_tool_settings",
            {{"settings",
              {{"schemaVersion", 1}, {"terminalId", terminal}, {"todoEditorId", "system"},
               {"copilotArgs", copilot}, {"claudeArgs", claude}}}}));
    }

    // Declared before env, so it is destroyed after it: the directory outlives the environment
    // entries that point into it.
    TempDir home;
    std::string root;
    // A list constructs each entry in place and does not move it afterwards. A vector would have
    // to relocate its entries as it grows.
    std::list<ScopedEnv> env;
};

TEST_F(ToolCommands, SettingsLoadSaveAndSurviveARestart) {
    install_terminal("x-terminal-emulator");
    install_terminal("xterm");
    install_handler("fake-text", "text/plain", "%f");
    IpcClient client(home.path());
    auto loaded = client.wait_for(client.send("load_agent_tool_settings"));
    ASSERT_EQ(loaded["ok"], true) << loaded.dump();
    EXPECT_EQ(loaded["value"]["settings"]["terminalId"], "x-terminal-emulator");
    EXPECT_EQ(loaded["value"]["settings"]["todoEditorId"], "system");
    // Comparing the dumped text pins the order of the array as well as its contents. The keys
    // inside each object come out sorted, so the text is stable.
    EXPECT_EQ(loaded["value"]["terminals"].dump(),
              R"([{"id":"x-terminal-emulator","label":"Default terminal"},{"id":"xterm","label":"XTerm"}])");
    EXPECT_EQ(loaded["value"]["todoEditors"].dump(),
              R"([{"id":"system","label":"Default text editor"}])");
    EXPECT_EQ(loaded["value"]["warning"], nullptr);
    // Nothing has been saved yet, so loading alone is enough to produce the backup.
    EXPECT_TRUE(std::filesystem::exists(data_dir() / "agent-tools.backup.json"));

    // No kitty was installed, so its id is refused even though the rest of the settings are
    // acceptable.
    auto refused = save(client, "kitty", "");
    EXPECT_EQ(refused["error"], "Choose an available terminal");
    auto saved = save(client, "xterm", "--model 'a b'");
    ASSERT_EQ(saved["ok"], true) << saved.dump();
    EXPECT_EQ(saved["value"]["settings"]["claudeArgs"], "--model 'a b'");
    // Kept for two comparisons: the backup must match the main file right after a save, and a
    // later load in a new process must leave the file byte for byte the same.
    const std::string stored = read_file(data_dir() / "agent-tools.json");
    EXPECT_EQ(read_file(data_dir() / "agent-tools.backup.json"), stored);
    EXPECT_EQ(client.finish(), 0);

    auto again = testing::call_once(home.path(), "load_agent_tool_settings");
    EXPECT_EQ(again["value"]["settings"]["terminalId"], "xterm");
    EXPECT_EQ(read_file(data_dir() / "agent-tools.json"), stored);
}

// A directory at the settings path exists but cannot be read as a file, which is different from
// the missing file of a first start. Start-up has to end with status 1 and leave no backup, no
// copy set aside as invalid and no catalog. The terminal is installed so that its absence cannot
// be the cause.
TEST_F(ToolCommands, AFolderInPlaceOfTheSettingsFailsStartUpAndWritesNothing) {
    install_terminal("xterm");
    std::filesystem::create_directory(data_dir() / "agent-tools.json");
    IpcClient client(home.path());
    EXPECT_EQ(client.finish(), 1);
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "agent-tools.backup.json"));
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "agent-tools.invalid.json"));
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "catalog.json"));
}

TEST_F(ToolCommands, AgentsGetTheirWordsVerbatimInTheFolderWithoutAShellReadingThem) {
    install_terminal("x-terminal-emulator");
    install_agent("claude");
    install_agent("copilot");
    // The quote, the semicolons and the $( ) all mean something to a shell. The folder must reach
    // the programs as one unchanged argument and as their working directory.
    const std::string folder = "it's;touch x;$(touch y)";
    std::filesystem::create_directory(home / "work" / folder);
    IpcClient client(home.path());
    // The user's own "--" matters here, because words after it are no longer options. Vantorel's
    // options therefore have to be inserted before it: "--model sonnet -- fix the tests" becomes
    // --model sonnet --session-id ID --name NAME -- fix the tests.
    ASSERT_EQ(save(client, "x-terminal-emulator", "--model sonnet -- fix the tests", "--x")["ok"], true);

    const std::string name = "n;$(touch z)`touch w`";
    // The name is sent with spaces around it and has to come back, and reach the agent, without
    // them. The shell characters inside it stay.
    auto opened = client.wait_for(client.send(
        "launch_project_agent", launch(folder, "claude", "new", {{"name", "  " + name + " "}})));
    ASSERT_EQ(opened["ok"], true) << opened.dump();
    const std::string id = opened["value"]["sessionId"];
    // A UUID in text form has 36 characters, and the one at index 14, the first of the third
    // group, is its version digit: 4 for a random UUID.
    EXPECT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    EXPECT_EQ(opened["value"]["sessionName"], name);
    EXPECT_EQ(opened["value"]["agentLabel"], "Claude");
    EXPECT_EQ(opened["value"]["terminalLabel"], "Default terminal");
    EXPECT_EQ(opened["value"]["action"], "new");
    EXPECT_EQ(opened["value"]["warning"], nullptr);

    // The answer to the launch does not show that the agent has run yet, so the record is awaited
    // before it is read.
    ASSERT_TRUE(wait_for_record(record("claude")));
    const std::string canonical_folder = root + "/" + folder;
    EXPECT_EQ(lines_of(record("claude")),
              (std::vector<std::string>{"--model", "sonnet", "--session-id", id, "--name", name,
                                        "--", "fix", "the", "tests", "cwd=" + canonical_folder}));
    const auto terminal = lines_of(record("x-terminal-emulator"));
    // An assertion that ends the test, because the lines below index up to 5. Word 3 is the script
    // itself, compared in full in OpenersStartTheirProgramsWithTheExactArguments. Word 4 becomes
    // the script's $0 and word 5, the folder, its $1.
    ASSERT_GE(terminal.size(), 6u);
    EXPECT_EQ(terminal[0], "-e");
    EXPECT_EQ(terminal[1], "/bin/sh");
    EXPECT_EQ(terminal[2], "-c");
    EXPECT_EQ(terminal[4], "vantorel");
    EXPECT_EQ(terminal[5], canonical_folder);
    // The window stays open on the user's shell, in the folder.
    ASSERT_TRUE(wait_for_record(record("shell")));
    EXPECT_EQ(lines_of(record("shell")), std::vector<std::string>{"cwd=" + canonical_folder});
    for (const char* made : {"x", "y", "z", "w"}) {
        EXPECT_FALSE(std::filesystem::exists(home / "work" / folder / made)) << made;
        EXPECT_FALSE(std::filesystem::exists(home / "work" / made)) << made;
    }

    // Without this, the next wait would be satisfied by the record of the first launch and the old
    // arguments would be compared.
    std::filesystem::remove(record("claude"));
    // On a resume the stored name counts: the one sent here is ignored, and the agent gets
    // --resume with the ID and no --name.
    auto resumed = client.wait_for(client.send(
        "launch_project_agent",
        launch(folder, "claude", "resume", {{"sessionId", id}, {"name", "ignored"}})));
    ASSERT_EQ(resumed["ok"], true) << resumed.dump();
    EXPECT_EQ(resumed["value"]["sessionName"], name);
    ASSERT_TRUE(wait_for_record(record("claude")));
    EXPECT_EQ(lines_of(record("claude")),
              (std::vector<std::string>{"--model", "sonnet", "--resume", id, "--", "fix", "the",
                                        "tests", "cwd=" + canonical_folder}));

    // The picker leaves the choice of session to the agent, so there is no ID or name to report
    // and --resume is passed without a value. It adds an activity entry but no managed session,
    // which is why the catalog below has three activities and one session.
    auto picker = client.wait_for(client.send("launch_project_agent", launch(folder, "copilot", "picker")));
    ASSERT_EQ(picker["ok"], true) << picker.dump();
    EXPECT_EQ(picker["value"]["sessionId"], nullptr);
    EXPECT_EQ(picker["value"]["sessionName"], nullptr);
    ASSERT_TRUE(wait_for_record(record("copilot")));
    EXPECT_EQ(lines_of(record("copilot")),
              (std::vector<std::string>{"--x", "--resume", "cwd=" + canonical_folder}));

    auto catalog = client.wait_for(client.send("load_project_catalog"))["value"];
    ASSERT_EQ(catalog["agentSessions"].size(), 1u);
    EXPECT_EQ(catalog["agentSessions"][0]["name"], name);
    // The newest entry comes first: index 0 is the picker, 1 the resume and 2 the new session.
    const auto& activity = catalog["activity"];
    ASSERT_EQ(activity.size(), 3u);
    EXPECT_EQ(activity[0]["message"], "Opened the GitHub Copilot session picker in Default terminal");
    EXPECT_EQ(activity[1]["message"], "Resumed Claude session " + name + " in Default terminal");
    EXPECT_EQ(activity[2]["message"], "Opened new Claude session " + name + " in Default terminal");
    EXPECT_EQ(activity[2]["action"], "open-agent");
    EXPECT_EQ(activity[2]["target"], "w:" + folder);

    struct Case {
        nlohmann::json args;
        std::string error;
    };
    // Some cases also fix the order of the checks. "New" with a missing folder reports the folder,
    // so the folder is checked before the action, and the action is case-sensitive. Resuming the
    // Claude ID as Copilot fails because a session belongs to the agent that created it.
    const std::vector<Case> refusals{
        {launch(folder, "claude", "New", {{"name", "x"}}),
         "Choose a new, managed, or external coding-agent session"},
        {launch("missing", "claude", "New"), "No such local project folder: missing"},
        {launch(folder, "claude", "new", {{"name", " "}}), "Enter a name for the new coding-agent session"},
        {launch(folder, "claude", "resume"), "Choose a managed coding-agent session to resume"},
        {launch(folder, "copilot", "resume", {{"sessionId", id}}),
         "The selected coding-agent session is no longer available"},
        {launch(folder, "other", "picker"), "Choose GitHub Copilot or Claude"},
    };
    for (const Case& refusal : refusals) {
        auto answer = client.wait_for(client.send("launch_project_agent", refusal.args));
        EXPECT_EQ(answer["error"], refusal.error) << refusal.args.dump();
    }
    // Still the three entries from the successful launches: a refused request leaves no trace in
    // the activity.
    EXPECT_EQ(client.wait_for(client.send("load_project_catalog"))["value"]["activity"].size(), 3u);
    EXPECT_EQ(client.finish(), 0);
}

TEST_F(ToolCommands, AFailedTerminalRollsTheNewSessionBackWithWhatItEvicted) {
    install_terminal("x-terminal-emulator");
    install_agent("claude");
    IpcClient client(home.path());
    ASSERT_EQ(save(client, "x-terminal-emulator", "")["ok"], true);
    // Fills the session list to 20, so that the launch after it has to push out an older session
    // to make room.
    for (int i = 0; i < 20; ++i) {
        auto opened = client.wait_for(client.send(
            "launch_project_agent", launch("plain", "claude", "new", {{"name", "s" + std::to_string(i)}})));
        ASSERT_EQ(opened["ok"], true) << opened.dump();
    }
    auto before = client.wait_for(client.send("load_project_catalog"))["value"];
    ASSERT_EQ(before["agentSessions"].size(), 20u);

    // Replaces the terminal while the client is running, so the next launch gets as far as
    // starting it and then sees it exit with 3.
    write_program(bin() / "x-terminal-emulator", "exit 3\n");
    auto failed = client.wait_for(client.send(
        "launch_project_agent", launch("plain", "claude", "new", {{"name", "one too many"}})));
    EXPECT_EQ(failed["error"],
              "Could not open the coding agent terminal: launcher exited with exit status: 3");
    auto after = client.wait_for(client.send("load_project_catalog"))["value"];
    // The whole lists are compared, because a count would not be enough: if the new session stayed
    // and the oldest were lost, there would still be 20.
    EXPECT_EQ(after["agentSessions"], before["agentSessions"]);
    EXPECT_EQ(after["activity"], before["activity"]);
    EXPECT_EQ(client.finish(), 0);
}

TEST_F(ToolCommands, OpenersStartTheirProgramsWithTheExactArguments) {
    // gnome-terminal takes the command to run after "--" where the other terminals here use -e, so
    // the fake has to drop a different word.
    install_terminal("gnome-terminal", "--");
    write_program(bin() / "code", recording_body(record("code")));
    install_handler("fake-files", "inode/directory", "%f");
    IpcClient client(home.path());
    const std::string folder = root + "/plain";

    auto editor = client.wait_for(client.send(
        "open_project_editor", {{"request", {{"local", local("plain")}, {"editor", "vscode"}}}}));
    ASSERT_EQ(editor["ok"], true) << editor.dump();
    EXPECT_EQ(editor["value"], nullptr);
    ASSERT_TRUE(wait_for_record(record("code")));
    // The editor is given the folder as its argument and keeps the working directory inherited
    // from the test process. The terminal, in contrast, changes into the folder.
    EXPECT_EQ(lines_of(record("code")), (std::vector<std::string>{folder, "cwd=" + std::filesystem::current_path().string()}));

    auto terminal = client.wait_for(client.send("open_project_terminal", {{"request", local("plain")}}));
    ASSERT_EQ(terminal["ok"], true) << terminal.dump();
    ASSERT_TRUE(wait_for_record(record("gnome-terminal")));
    const auto words = lines_of(record("gnome-terminal"));
    // Six words of the command and the "cwd=" line. That last line is where the terminal itself
    // was started, so only the first six are compared.
    ASSERT_EQ(words.size(), 7u);
    // In the script, "--" keeps a folder name starting with a dash from being read as an option of
    // cd, and a failed cd ends the script before anything runs in the wrong place. After the
    // shift, the remaining words are the agent's command. Here there are none, so $# is 0 and the
    // script goes straight to the shell.
    EXPECT_EQ(std::vector<std::string>(words.begin(), words.begin() + 6),
              (std::vector<std::string>{
                  "--", "/bin/sh", "-c",
                  "cd -- \"$1\" || exit 1; shift; [ \"$#\" -eq 0 ] || \"$@\"; exec \"${SHELL:-/bin/sh}\"",
                  "vantorel", folder}));
    ASSERT_TRUE(wait_for_record(record("shell")));
    EXPECT_EQ(lines_of(record("shell")), std::vector<std::string>{"cwd=" + folder});

    // No session bus here: the root opens with its default handler.
    auto reveal = client.wait_for(client.send("open_local_folder", {{"request", local("plain")}}));
    ASSERT_EQ(reveal["ok"], true) << reveal.dump();
    ASSERT_TRUE(wait_for_record(record("fake-files")));
    // The request named "plain", but the handler receives the folder that contains it.
    EXPECT_EQ(lines_of(record("fake-files")).at(0), root);

    struct Case {
        std::string command;
        nlohmann::json args;
        std::string error;
    };
    // "vim" is not a supported editor, while "zed" is supported but not installed, and the two get
    // different messages. With both a missing folder and "vim", the folder is reported, so it is
    // checked first.
    const std::vector<Case> refusals{
        {"open_project_editor", {{"request", {{"local", local("plain")}, {"editor", "vim"}}}},
         "Choose a supported editor"},
        {"open_project_editor", {{"request", {{"local", local("plain")}, {"editor", "zed"}}}},
         "Zed is not installed"},
        {"open_project_editor", {{"request", {{"local", local("nope")}, {"editor", "vim"}}}},
         "No such local project folder: nope"},
        {"open_project_terminal", {{"request", local("nope")}}, "No such local project folder: nope"},
        {"open_local_folder", {{"request", local("nope")}}, "No such local project folder: nope"},
        {"open_local_folder", {{"request", {{"rootId", "v"}, {"folder", "plain"}}}},
         "Unknown workspace root: v"},
    };
    for (const Case& refusal : refusals) {
        auto answer = client.wait_for(client.send(refusal.command, refusal.args));
        EXPECT_EQ(answer["error"], refusal.error) << refusal.command;
    }
    auto editors = client.wait_for(client.send("available_project_editors"));
    EXPECT_EQ(editors["value"].dump(), R"([{"id":"vscode","label":"Visual Studio Code"}])");
    EXPECT_EQ(client.finish(), 0);
}

TEST_F(ToolCommands, TodoIsCreatedOnceOpenedAndRecorded) {
    install_handler("fake-text", "text/plain", "%f");
    write_program(bin() / "code", recording_body(record("code")));
    std::filesystem::create_directories(home / "work" / "linked");
    std::filesystem::create_symlink(home / "elsewhere.md", home / "work" / "linked" / "TODO.md");
    std::filesystem::create_directories(home / "work" / "folder-todo" / "TODO.md");
    IpcClient client(home.path());
    auto todo = [&](const std::string& folder, const std::string& editor) {
        return client.wait_for(client.send(
            "open_project_todo", {{"request", {{"local", local(folder)}, {"editor", editor}}}}));
    };
    auto created = todo("plain", "system");
    ASSERT_EQ(created["ok"], true) << created.dump();
    EXPECT_EQ(created["value"].dump(), R"({"created":true,"editorLabel":"Default text editor"})");
    const std::string file = root + "/plain/TODO.md";
    EXPECT_EQ(read_file(file), "# TODO\n\n");
    ASSERT_TRUE(wait_for_record(record("fake-text")));
    EXPECT_EQ(lines_of(record("fake-text")).at(0), file);

    // The user's text replaces the template, so that the second open can show that an existing
    // file is left as it is.
    write_file(file, "mine\n");
    auto opened = todo("plain", "vscode");
    EXPECT_EQ(opened["value"].dump(), R"({"created":false,"editorLabel":"Visual Studio Code"})");
    EXPECT_EQ(read_file(file), "mine\n");
    ASSERT_TRUE(wait_for_record(record("code")));
    EXPECT_EQ(lines_of(record("code")).at(0), file);

    // Here an editor that is not installed gets the same general message for "cursor" and "zed",
    // unlike open_project_editor, which names the editor.
    EXPECT_EQ(todo("plain", "cursor")["error"], "Choose an available TODO editor");
    EXPECT_EQ(todo("plain", "zed")["error"], "Choose an available TODO editor");
    EXPECT_EQ(todo("linked", "system")["error"],
              root + "/linked/TODO.md is a symbolic link; Vantorel will not open it");
    EXPECT_FALSE(std::filesystem::exists(home / "elsewhere.md"));
    EXPECT_EQ(todo("folder-todo", "system")["error"],
              root + "/folder-todo/TODO.md exists but is not a regular file");

    auto activity = client.wait_for(client.send("load_project_catalog"))["value"]["activity"];
    // One entry for each of the two successful opens. The four refused ones add nothing.
    ASSERT_EQ(activity.size(), 2u);
    EXPECT_EQ(activity[0]["message"], "Opened TODO.md in Visual Studio Code");
    EXPECT_EQ(activity[1]["message"], "Created TODO.md and opened it in Default text editor");
    EXPECT_EQ(activity[1]["action"], "open-todo");
    EXPECT_EQ(activity[1]["target"], "w:plain");
    EXPECT_EQ(client.finish(), 0);
}

TEST_F(ToolCommands, TrashMovesTheFolderAfterTheProtectionCheckAndOpensTheTrash) {
    install_handler("fake-trash", "x-scheme-handler/trash", "%u");
    std::filesystem::create_directories(home / "work" / "guarded");
    std::filesystem::create_directories(home / "work" / ".config");
    write_file(home / "work" / "plain" / "file.txt", "kept");
    IpcClient client(home.path());
    // The reason is sent with spaces around it and is expected without them in the refusal below.
    auto protect = client.wait_for(client.send(
        "set_project_protection",
        {{"request", {{"local", local("guarded")}, {"isProtected", true}, {"reason", "  keep it "}}}}));
    ASSERT_EQ(protect["ok"], true) << protect.dump();
    // With the folder gone, the refusal must still speak of protection and not of a missing
    // folder. This shows that protection is checked first and does not depend on the folder being
    // there.
    std::filesystem::remove(home / "work" / "guarded");

    auto trash = [&](const std::string& folder) {
        return client.wait_for(client.send("trash_local_project", {{"request", local(folder)}}));
    };
    EXPECT_EQ(trash("guarded")["error"], "This local project is protected: keep it");
    // A name that starts with a dot is accepted only for a Git repository, so a configuration
    // directory under the root is not moved by mistake.
    EXPECT_EQ(trash(".config")["error"], "Hidden project folders must be Git repositories");
    EXPECT_TRUE(std::filesystem::exists(home / "work" / ".config"));

    auto moved = trash("plain");
    ASSERT_EQ(moved["ok"], true) << moved.dump();
    EXPECT_EQ(moved["value"], nullptr);
    EXPECT_FALSE(std::filesystem::exists(home / "work" / "plain"));
    const auto trash_dir = home / "data" / "Trash";
    // The layout of the desktop Trash: the content goes under files, and a .trashinfo file of the
    // same name under info keeps the original path, from which a file manager can restore it.
    EXPECT_EQ(read_file(trash_dir / "files" / "plain" / "file.txt"), "kept");
    const std::string info = read_file(trash_dir / "info" / "plain.trashinfo");
    EXPECT_NE(info.find("[Trash Info]"), std::string::npos) << info;
    EXPECT_NE(info.find("Path=" + root + "/plain"), std::string::npos) << info;
    EXPECT_EQ(trash("plain")["error"], "No such local project folder: plain");

    auto activity = client.wait_for(client.send("load_project_catalog"))["value"]["activity"];
    EXPECT_EQ(activity[0]["action"], "trash-local");
    EXPECT_EQ(activity[0]["target"], "w:plain");
    EXPECT_EQ(activity[0]["message"],
              "Moved to the system Trash; restore it with the operating system Trash UI");

    auto opened = client.wait_for(client.send("open_system_trash"));
    ASSERT_EQ(opened["ok"], true) << opened.dump();
    ASSERT_TRUE(wait_for_record(record("fake-trash")));
    // The handler was installed with %u, so it receives the Trash as a URL and not as a directory
    // path.
    EXPECT_EQ(lines_of(record("fake-trash")).at(0), "trash:///");
    EXPECT_EQ(client.finish(), 0);
}

TEST_F(ToolCommands, WithoutATrashHandlerAFreshAccountsTrashIsMadeAndOpenedAsAFolder) {
    install_handler("fake-files", "inode/directory", "%u");
    const auto trash_dir = home / "data" / "Trash";
    // A precondition of the test: the directories checked below must be made by the command and
    // not be left from the setup.
    ASSERT_FALSE(std::filesystem::exists(trash_dir));
    IpcClient client(home.path());
    auto opened = client.wait_for(client.send("open_system_trash"));
    ASSERT_EQ(opened["ok"], true) << opened.dump();
    EXPECT_EQ(opened["value"], nullptr);
    ASSERT_TRUE(wait_for_record(record("fake-files")));
    // GIO hands a local folder to a handler of %u as its path.
    EXPECT_EQ(lines_of(record("fake-files")).at(0), (trash_dir / "files").string());
    for (const char* part : {"files", "info"}) {
        const auto status = std::filesystem::status(trash_dir / part);
        EXPECT_TRUE(std::filesystem::is_directory(status)) << part;
        // The mask drops the set-ID and sticky bits, so exactly 0700 is expected. A usual umask of
        // 022 would give 0755, so the mode has to be asked for explicitly.
        EXPECT_EQ(status.permissions() & std::filesystem::perms::all,
                  std::filesystem::perms::owner_all)
            << part;
    }
    EXPECT_EQ(std::filesystem::status(trash_dir).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    EXPECT_EQ(client.finish(), 0);
}
}  // namespace
}  // namespace vantorel

namespace vantorel {
namespace {

// Adds a project configuration in "plain" and the programs it names. A test calls scan() to learn
// the fingerprint and directory identity, and run() puts both into each request, so that a command
// runs only against the configuration and folder that were scanned. Changing either after the scan
// makes the requests stale.
class ProjectCommandRuns : public ToolCommands {
protected:
    void SetUp() override {
        // Has to come first: it creates the bin and plain directories written to below and sets
        // the root and the environment.
        ToolCommands::SetUp();
        // A Python program and not a shell script, since project commands refuse shell scripts. It
        // writes its working directory to the first argument and exits with the second, so one
        // program serves for both success and failure. The interpreter is given by absolute path
        // because PATH holds nothing but bin.
        write_file(bin() / "report",
                   "#!/usr/bin/python3\nimport os, sys\nopen(sys.argv[1], 'w').write(os.getcwd())\n"
                   "sys.exit(int(sys.argv[2]))\n");
        // Writes its record before it sleeps, so the record proves that the process is running.
        // Ten minutes is far longer than a test should take, which leaves cancellation as the way
        // for it to end.
        write_file(bin() / "wait",
                   "#!/usr/bin/python3\nimport os, sys, time\nopen(sys.argv[1], 'w').write('up')\n"
                   "time.sleep(600)\n");
        for (const char* name : {"report", "wait"}) {
            std::filesystem::permissions(bin() / name, std::filesystem::perms::owner_all);
        }
        // Tests choose commands by position: ok is 0, bad 1, deploy 2, hang 3 and shell 4, so a
        // new command belongs at the end. The exit codes are quoted to make them YAML strings, as
        // arguments are text.
        write_file(home / "work" / "plain" / ".vantorel.yaml",
                   "schemaVersion: 3\ncommands:\n"
                   "  - {name: ok, argv: [report, " + record("ok").string() + ", '0']}\n"
                   "  - {name: bad, argv: [report, " + record("bad").string() + ", '7']}\n"
                   "  - {name: deploy, argv: [report, " + record("deploy").string() + ", '0'], destructive: true}\n"
                   "  - {name: hang, argv: [wait, " + record("hang").string() + "]}\n"
                   "  - {name: shell, argv: [sh, -c, 'touch x']}\n");
    }

    // The fingerprint and identity the page would send back after a scan.
    void scan(IpcClient& client) {
        auto scanned = client.wait_for(client.send("scan_builds"));
        ASSERT_EQ(scanned["ok"], true) << scanned.dump();
        const auto& entry = testing::entry_named(scanned["value"]["entries"], "plain");
        fingerprint = entry["projectConfig"]["fingerprint"];
        identity = entry["directoryIdentity"];
    }
    nlohmann::json run(std::size_t index, const std::string& job,
                       std::optional<std::string> confirmation = std::nullopt) {
        // Built from the values of the latest scan at the time of the call. The confirmation key
        // is left out entirely when none is given, which is different from sending an empty one.
        nlohmann::json request = {{"rootId", "w"},           {"folder", "plain"},
                                  {"jobId", job},            {"commandIndex", index},
                                  {"expectedFingerprint", fingerprint},
                                  {"directoryIdentity", identity}};
        if (confirmation) request["confirmation"] = *confirmation;
        return {{"request", request}};
    }

    // Empty until scan() has filled them, so scan() comes before the first run().
    std::string fingerprint;
    std::string identity;
};

TEST_F(ProjectCommandRuns, RunsReviewedCommandsAndRecordsTheirOutcome) {
    IpcClient client(home.path());
    scan(client);
    auto ok = client.wait_for(client.send("run_project_command", run(0, id_of(1))));
    ASSERT_EQ(ok["ok"], true) << ok.dump();
    EXPECT_EQ(ok["value"], nlohmann::json::parse(
                               R"({"name":"ok","success":true,"exitCode":0,"cancelled":false,"timedOut":false,"warning":null})"));
    EXPECT_EQ(read_file(record("ok")), root + "/plain");
    // A command that ran and failed is still a proper answer with success false and its exit code.
    // "error" is for commands that were not run.
    auto bad = client.wait_for(client.send("run_project_command", run(1, id_of(2))));
    EXPECT_EQ(bad["value"]["exitCode"], 7);
    EXPECT_EQ(bad["value"]["success"], false);

    // The confirmation is compared exactly: " deploy" with its leading space is refused, although
    // names and reasons elsewhere are trimmed. Index 9 lies beyond the five configured commands.
    const std::vector<std::pair<nlohmann::json, std::string>> refusals{
        {run(2, id_of(3)), "Type the command name \"deploy\" to confirm this destructive project command"},
        {run(2, id_of(4), " deploy"), "Type the command name \"deploy\" to confirm this destructive project command"},
        {run(4, id_of(5)),
         "Project commands cannot launch shell interpreters or shell scripts; use a direct "
         "executable with literal arguments"},
        {run(9, id_of(6)), "Project command index 9 is no longer configured"},
        {run(0, "nope"), "Project command job IDs must be valid UUIDs"},
    };
    for (const auto& [args, error] : refusals) {
        EXPECT_EQ(client.wait_for(client.send("run_project_command", args))["error"], error);
    }
    EXPECT_FALSE(std::filesystem::exists(record("deploy")));
    EXPECT_FALSE(std::filesystem::exists(home / "work" / "plain" / "x"));
    auto confirmed = client.wait_for(client.send("run_project_command", run(2, id_of(7), "deploy")));
    EXPECT_EQ(confirmed["value"]["success"], true) << confirmed.dump();

    // Only the identity is altered and the fingerprint stays right, so the refusal must come from
    // the check of the folder.
    auto stale = run(0, id_of(8));
    stale["request"]["directoryIdentity"] = std::string(64, '0');
    EXPECT_EQ(client.wait_for(client.send("run_project_command", stale))["error"],
              "The project folder changed since the last scan; refresh Vantorel before running commands");
    // Command 0 no longer exists after this either, yet the message is about the changed
    // configuration. The fingerprint is therefore compared before the index is looked up.
    write_file(home / "work" / "plain" / ".vantorel.yaml", "schemaVersion: 3\ncommands: []\n");
    EXPECT_EQ(client.wait_for(client.send("run_project_command", run(0, id_of(9))))["error"],
              "The project configuration changed after the command was reviewed; refresh Vantorel "
              "and try again");

    auto activity = client.wait_for(client.send("load_project_catalog"))["value"]["activity"];
    // Entries for ok, bad and the confirmed deploy, newest first. A command that exited with 7 is
    // recorded as failed, while requests refused before the start are not recorded.
    ASSERT_EQ(activity.size(), 3u);
    EXPECT_EQ(activity[0]["message"], "Project command \"deploy\" succeeded with exit code 0");
    EXPECT_EQ(activity[1]["message"], "Project command \"bad\" failed with exit code 7");
    EXPECT_EQ(activity[1]["outcome"], "failed");
    EXPECT_EQ(activity[2]["action"], "project-command");
    EXPECT_EQ(activity[2]["target"], "w:plain");
    EXPECT_EQ(client.finish(), 0);
}

TEST_F(ProjectCommandRuns, CancellationStopsARunAndRefusesItsIdLater) {
    IpcClient client(home.path());
    scan(client);
    // Sent without waiting, since the answer comes when the run ends. The returned number is used
    // to collect it after the cancellation.
    const int running = client.send("run_project_command", run(3, id_of(1)));
    // Makes sure the program is really running, so that the cancellation below stops a process and
    // not a request that has yet to start.
    ASSERT_TRUE(testing::wait_for_record(record("hang")));
    auto second = client.wait_for(client.send("run_project_command", run(0, id_of(2))));
    EXPECT_EQ(second["error"], "Another operation is already using this project folder");
    auto cancel = client.wait_for(
        client.send("cancel_project_command", {{"request", {{"jobId", id_of(1)}}}}));
    EXPECT_EQ(cancel["value"], true) << cancel.dump();
    auto ended = client.wait_for(running);
    ASSERT_EQ(ended["ok"], true) << ended.dump();
    EXPECT_EQ(ended["value"]["cancelled"], true);
    EXPECT_EQ(ended["value"]["exitCode"], 1);

    // No run has this ID, so the answer is false, but the ID is remembered: a run that arrives
    // with it later is refused before it starts. This covers a cancellation that overtakes its own
    // run request.
    auto unknown = client.wait_for(client.send("cancel_project_command", {{"request", {id_of(5)}}}));
    EXPECT_EQ(unknown["value"], false);
    EXPECT_EQ(client.wait_for(client.send("run_project_command", run(0, id_of(5))))["error"],
              "The project command was cancelled before it started");
    EXPECT_EQ(client.wait_for(client.send("cancel_project_command", {{"request", {{"jobId", "x"}}}}))["error"],
              "Project command job IDs must be valid UUIDs");
    auto activity = client.wait_for(client.send("load_project_catalog"))["value"]["activity"];
    // Only the run that had started is recorded. The one refused for the busy folder and the one
    // cancelled in advance leave no entry.
    ASSERT_EQ(activity.size(), 1u);
    EXPECT_EQ(activity[0]["outcome"], "cancelled");
    EXPECT_EQ(activity[0]["message"], "Project command \"hang\" cancelled with exit code 1");

    auto disabled = client.wait_for(client.send(
        "set_project_config_enabled", {{"request", {{"local", local("plain")}, {"enabled", false}}}}));
    ASSERT_EQ(disabled["ok"], true) << disabled.dump();
    // The configuration file and the scan are unchanged, so the switch in the catalog is the sole
    // reason for the refusal.
    EXPECT_EQ(client.wait_for(client.send("run_project_command", run(0, id_of(6))))["error"],
              "Project-owned configuration is disabled for this project");
    EXPECT_EQ(client.finish(), 0);
}

// The window loads its page again when the web process ends, and the answer of a run goes to the
// page that asked: the page after it finds the run in the listing and cancels it by its id.
TEST_F(ProjectCommandRuns, TheListingReachesARunWhoseAnswerGoesElsewhere) {
    IpcClient client(home.path());
    scan(client);
    // Uses EXPECT because an ASSERT contains a plain return, which does not compile in a lambda
    // that returns a value.
    auto listed = [&] {
        auto answer = client.wait_for(client.send("list_active_jobs"));
        EXPECT_EQ(answer["ok"], true) << answer.dump();
        return answer["value"];
    };
    EXPECT_EQ(listed(), nlohmann::json::parse(R"({"projectCommands":[],"appIconJobs":[]})"));
    // Read from the system clock in milliseconds, the unit of startedAt. The start has to lie
    // between this reading and a second one taken after the listing.
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const int running = client.send("run_project_command", run(3, id_of(1)));
    ASSERT_TRUE(testing::wait_for_record(record("hang")));
    auto active = listed();
    ASSERT_EQ(active["projectCommands"].size(), 1u) << active.dump();
    // A reference into active, so erasing startedAt below changes active itself. With that varying
    // field gone, the rest can be compared exactly.
    auto& job = active["projectCommands"][0];
    const std::int64_t started = job["startedAt"];
    EXPECT_GE(started, before);
    EXPECT_LE(started, std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count());
    job.erase("startedAt");
    EXPECT_EQ(active, nlohmann::json::parse(R"({"projectCommands":[{"jobId":")" + id_of(1) +
                                            R"(","rootId":"w","folder":"plain","commandIndex":3,)"
                                            R"("name":"hang","cancelling":false}],"appIconJobs":[]})"));

    // The ID is taken from the listing and not from id_of, as a page that did not start the run
    // would have to do.
    auto cancel = client.wait_for(
        client.send("cancel_project_command", {{"request", {{"jobId", active["projectCommands"][0]["jobId"]}}}}));
    EXPECT_EQ(cancel["value"], true) << cancel.dump();
    // The request that started the run still gets its answer, although the cancellation came by
    // way of the listing.
    EXPECT_EQ(client.wait_for(running)["value"]["cancelled"], true);
    EXPECT_EQ(listed()["projectCommands"], nlohmann::json::array()) << "the run left the listing when it ended";
    // A run in the same folder succeeds again, so the ended one no longer holds the folder.
    auto again = client.wait_for(client.send("run_project_command", run(0, id_of(2))));
    EXPECT_EQ(again["value"]["success"], true) << again.dump();
    EXPECT_EQ(client.finish(), 0);
}

// A command whose program leaves sleepers that outlive it unless their whole tree is ended.
TEST_F(ProjectCommandRuns, AKilledVantorelTakesTheCommandsWholeTreeWithIt) {
    testing::write_process_tree_program(bin() / "tree");
    // Replaces the configuration from SetUp before the scan, so that the fingerprint matches and
    // index 0 is the tree command.
    write_file(home / "work" / "plain" / ".vantorel.yaml",
               "schemaVersion: 3\ncommands:\n  - {name: tree, argv: [tree, " + record("tree").string() + "]}\n");
    IpcClient client(home.path());
    scan(client);
    client.send("run_project_command", run(0, id_of(1)));
    ASSERT_TRUE(wait_for_record(record("tree")));
    // The processes are noted while they are alive, because there would be nothing left to
    // identify them by after the kill. Requiring all four keeps the test from passing with a tree
    // that never came up.
    const auto tree = testing::running_processes(testing::recorded_pids(record("tree")));
    ASSERT_EQ(tree.size(), 4u) << read_file(record("tree"));

    ::kill(client.pid(), SIGKILL);
    EXPECT_TRUE(testing::all_end_eventually(tree)) << read_file(record("tree"));
}

// On Linux "Plain" and "plain" are two folders: switching one's configuration off leaves the
// other's commands alone, and each can be switched off on its own.
TEST_F(ProjectCommandRuns, AnOverrideOfACaseOnlySiblingLeavesTheFolderAlone) {
    std::filesystem::create_directories(home / "work" / "Plain");
    IpcClient client(home.path());
    auto disable = [&](const std::string& folder) {
        return client.wait_for(client.send(
            "set_project_config_enabled",
            {{"request", {{"local", local(folder)}, {"enabled", false}}}}));
    };
    // Switched off before the scan and the run, so a comparison that ignores case would refuse the
    // command in "plain".
    auto sibling = disable("Plain");
    ASSERT_EQ(sibling["ok"], true) << sibling.dump();
    scan(client);
    auto ran = client.wait_for(client.send("run_project_command", run(0, id_of(1))));
    ASSERT_EQ(ran["ok"], true) << ran.dump();
    EXPECT_EQ(ran["value"]["success"], true) << ran.dump();
    EXPECT_EQ(read_file(record("ok")), root + "/plain");

    auto own = disable("plain");
    ASSERT_EQ(own["ok"], true) << own.dump();
    // Collects the folder names of the overrides. Both spellings must be present, which shows that
    // the second override was added beside the first and did not replace it.
    std::vector<std::string> off;
    for (const auto& item : own["value"]["projectConfigOverrides"]) {
        off.push_back(item["local"]["folder"].get<std::string>());
    }
    EXPECT_EQ(off, (std::vector<std::string>{"Plain", "plain"}));
    EXPECT_EQ(client.wait_for(client.send("run_project_command", run(0, id_of(2))))["error"],
              "Project-owned configuration is disabled for this project");
    EXPECT_EQ(client.finish(), 0);
}

}  // namespace
}  // namespace vantorel
