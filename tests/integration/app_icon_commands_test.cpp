// Managed app icons end to end through vantorel-ipc: a fake coding agent on PATH (a script that
// records its arguments, working folder, environment, input and descriptors, then prints what the
// test asks) generates the artwork for a real project folder with a real Git repository; the icon
// set is installed, refused, cancelled or recovered as a user would see it.
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <list>
#include <map>
#include <string>
#include <thread>

#include "app_icon/generation.hpp"
#include "app_icon/install.hpp"
#include "app_icon/svg.hpp"
#include "base/digest.hpp"
#include "support/fake_programs.hpp"
#include "support/ipc_client.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using testing::IpcClient;
using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::wait_for_record;
using testing::write_file;
using testing::write_program;

// The job id a request carries unless a test gives its own. It has the form of a UUID because the
// cancel command refuses ids that are not.
const std::string kJob = "00000000-0000-4000-8000-00000000a001";
// A 1024 by 1024 drawing with a comment, a blur filter and a gradient. Expected icon files are
// never written down in the tests: they are computed from this artwork with the same extraction
// and rendering functions, so a change to the drawing needs no other edit.
const std::string kArtwork =
    R"~(<svg xmlns="http://www.w3.org/2000/svg" width="1024" height="1024" viewBox="0 0 1024 1024">)~"
    R"~(<!-- warm light --><defs><filter id="soft"><feGaussianBlur stdDeviation="6"/></filter>)~"
    R"~(<linearGradient id="g" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#fc6"/>)~"
    R"~(<stop offset="1" stop-color="#c63"/></linearGradient></defs>)~"
    R"~(<rect x="64" y="64" width="896" height="896" rx="200" fill="url(#g)" filter="url(#soft)"/></svg>)~";

// The project's files outside `.git` (whose index a scan's `git status` refreshes).
std::map<std::string, std::string> snapshot(const fs::path& folder) {
    // Maps each path relative to the folder to its content. Two snapshots compare equal only when
    // no file was added, removed or changed.
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const fs::directory_entry& entry = *it;
        if (entry.path().filename() == ".git") {
            // Without this the iterator would still descend into the folder after the continue,
            // since continue skips only the entry itself.
            it.disable_recursion_pending();
            continue;
        }
        const std::string name = fs::relative(entry.path(), folder).string();
        // is_regular_file follows symbolic links, so links are ruled out separately. Folders and
        // links get a fixed marker, which makes even a new empty folder show up as a difference.
        out[name] = entry.is_regular_file() && !entry.is_symlink() ? read_file(entry.path()) : "<not a file>";
    }
    return out;
}

// Gives each test a home folder of its own with one workspace root "w", one committed project
// "lantern" in it, and fake agents named claude and copilot in a bin folder. A test changes the
// agent's behaviour by rewriting the reply file or installing the script again, then starts an
// IpcClient on that home.
class AppIconCommands : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(data_dir());
        fs::create_directories(bin());
        fs::create_directories(home / "tmp");
        fs::create_directories(record_dir());
        fs::create_directories(project());
        // canonical needs an existing path, so the project folder is created first. Error messages
        // name the resolved path, and the tests build their expected texts from this value.
        root = fs::canonical(home / "work").string();
        write_file(data_dir() / "workspace.json",
                   "{\"schemaVersion\":2,\"defaultRootId\":\"w\",\"roots\":[{\"id\":\"w\","
                   "\"label\":\"Work\",\"path\":\"" + root + "\"}]}");
        write_file(project() / "README.md", "# Lantern\n\nA \"tiny\" lamp for the desk.\n");
        write_file(project() / "main.c", "int main(void) { return 0; }\n");
        // Git is called by its absolute path and before the environment below is set: with GIT_DIR
        // pointing at a folder that does not exist, these commands would not work on the new
        // repository.
        const std::string git = "/usr/bin/git -C '" + project().string() + "' ";
        ASSERT_EQ(std::system((git + "init -q && " + git + "-c user.name=T -c user.email=t@example.com add -A && " + git +
                               "-c user.name=T -c user.email=t@example.com commit -qm first")
                                  .c_str()),
                  0);
        // The artwork sits in a fenced block between two sentences, so a successful generation
        // also shows that the surrounding prose is dropped.
        write_file(reply(), "Here is the icon you asked for.\n\n```svg\n" + kArtwork + "\n```\n\nIt uses a gradient.\n");
        install_agent("claude");
        install_agent("copilot");
        // PATH holds the fakes' folder and nothing else, so a real agent installed on the machine
        // is not found. The scripts name the system tools by absolute path for the same reason.
        env.emplace_back("PATH", bin().string());
        env.emplace_back("XDG_RUNTIME_DIR", std::nullopt);
        env.emplace_back("TMPDIR", (home / "tmp").string());
        // Marker values that the happy-path test looks for in the agent's recorded environment.
        // GIT_DIR must be gone for both agents; COPILOT_HOME must be replaced for copilot but
        // reaches claude unchanged.
        env.emplace_back("GIT_DIR", "/should/not/reach/the/agent");
        env.emplace_back("COPILOT_HOME", "/should/not/reach/the/agent");
    }

    fs::path data_dir() const { return home / "data" / "com.tessary.vantorel"; }
    fs::path jobs_dir() const { return data_dir() / "app-icon-jobs"; }
    fs::path bin() const { return home / "bin"; }
    fs::path project() const { return home / "work" / "lantern"; }
    fs::path record_dir() const { return home / "records"; }
    fs::path reply() const { return home / "reply.txt"; }

    // The agent records everything it was given, then prints the reply and runs `extra`.
    void install_agent(const std::string& id, const std::string& extra = "") {
        // The opening quote is closed by each use below, as in .argv', so the record path stays
        // one shell word.
        const std::string r = "'" + (record_dir() / id).string();
        // Each argument is followed by a NUL rather than a newline, because the prompt passed as
        // an argument contains newlines itself. A config.json is copied only if the working folder
        // has one, so a missing record means there was none. The extra commands run after the
        // reply is printed and so decide how the agent ends: with an exit status, or by staying
        // alive.
        write_program(bin() / id,
                      "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > " + r + ".argv'\n"
                      "/bin/cat > " + r + ".stdin'\n/usr/bin/env > " + r + ".env'\n/bin/pwd > " + r + ".cwd'\n"
                      "/bin/ls -l /proc/self/fd > " + r + ".fds'\n"
                      "[ -f config.json ] && /bin/cp config.json " + r + ".config'\n"
                      "/bin/cat '" + reply().string() + "'\n" + extra);
    }

    // Runs a fresh scan, so the entry reflects the project's files at the time of the call.
    nlohmann::json scanned_entry(IpcClient& client) {
        auto scan = client.wait_for(client.send("scan_builds"));
        EXPECT_EQ(scan["ok"], true) << scan.dump();
        return testing::entry_named(scan["value"]["entries"], "lantern");
    }
    // Takes the fingerprint and the directory identity from a scan made now, as the page would.
    // Build the request after changing the project's files, not before. The fingerprint is null
    // when the scan reports no project configuration.
    nlohmann::json request(IpcClient& client, const std::string& agent, const std::string& job = kJob) {
        const nlohmann::json entry = scanned_entry(client);
        nlohmann::json fingerprint = entry["projectConfig"].is_null() ? nlohmann::json(nullptr)
                                                                      : entry["projectConfig"]["fingerprint"];
        return {{"request",
                 {{"jobId", job},
                  {"local", {{"rootId", "w"}, {"folder", "lantern"}}},
                  {"agent", agent},
                  {"expectedFingerprint", fingerprint},
                  {"directoryIdentity", entry["directoryIdentity"]},
                  {"projectName", "Lantern"},
                  {"projectSummary", "A tiny lamp"},
                  {"language", "C"}}}};
    }
    // The tests read the front entry as the latest one, so call this after the answer of the
    // command it should describe. An empty list gives a null value, on which the field comparisons
    // fail.
    nlohmann::json last_activity(IpcClient& client) {
        auto catalog = client.wait_for(client.send("load_project_catalog"));
        EXPECT_EQ(catalog["ok"], true) << catalog.dump();
        const auto& activity = catalog["value"]["activity"];
        return activity.empty() ? nlohmann::json() : activity.front();
    }

    TempDir home;
    std::string root;
    // Declared after the temporary home, so the variables are restored before the folder they
    // point into is removed. A list builds its elements in place and never moves them.
    std::list<ScopedEnv> env;
};

// Runs the same generation with both agents in one project and checks three things in turn: the
// files installed, the activity recorded, and what the agent process was given.
TEST_F(AppIconCommands, GeneratesAndInstallsTheIconSet) {
    for (const std::string agent : {"claude", "copilot"}) {
        if (agent == "copilot") {
            // The first agent's icon is still installed, and a project with a valid icon is
            // refused; both the icon folder and the configuration that names it have to go.
            fs::remove_all(project() / ".vantorel");
            fs::remove(project() / ".vantorel.yaml");
        }
        IpcClient client(home.path());
        auto answer = client.wait_for(client.send("generate_project_app_icon", request(client, agent)));
        ASSERT_EQ(answer["ok"], true) << answer.dump();
        const auto& value = answer["value"];
        EXPECT_EQ(value["jobId"], kJob);
        EXPECT_EQ(value["agent"], agent);
        EXPECT_EQ(value["agentLabel"], agent == "claude" ? "Claude" : "GitHub Copilot");
        EXPECT_EQ(value["iconPath"], ".vantorel/app-icon/icon.png");
        EXPECT_EQ(value["warning"], nullptr);
        ASSERT_EQ(value["files"].size(), 9u);
        EXPECT_EQ(value["files"][0], ".vantorel/app-icon/icon.png");
        EXPECT_EQ(value["files"][8], ".vantorel/app-icon/manifest.json");

        // The installed files are exactly the set the artwork renders to.
        auto artwork = extract_artwork_document(read_file(reply()));
        ASSERT_TRUE(artwork);
        // The expected files come from the reply by the same two steps, extraction and rendering,
        // so each installed file is compared byte for byte.
        auto bundle = validate_and_render_artwork(agent, *artwork);
        ASSERT_TRUE(bundle);
        for (const ManagedIconFile& file : *bundle) {
            EXPECT_EQ(read_file(project() / ".vantorel" / "app-icon" / file.name), file.bytes) << file.name;
        }
        EXPECT_EQ(read_file(project() / ".vantorel.yaml"), "schemaVersion: 1\n\nicon: .vantorel/app-icon/icon.png\n");
        // Only the icon folder may remain: a journal, a stage or a quarantine folder would appear
        // here as a second name.
        std::vector<std::string> metadata;
        for (const auto& entry : fs::directory_iterator(project() / ".vantorel")) metadata.push_back(entry.path().filename());
        EXPECT_EQ(metadata, std::vector<std::string>{"app-icon"});
        EXPECT_TRUE(fs::is_empty(jobs_dir()));
        EXPECT_EQ(testing::count_temp_files(project()), 0);

        const nlohmann::json activity = last_activity(client);
        EXPECT_EQ(activity["action"], "app-icon");
        EXPECT_EQ(activity["target"], "w:lantern");
        EXPECT_EQ(activity["outcome"], "succeeded");
        EXPECT_EQ(activity["message"], "Managed app icon generation succeeded with " + value["agentLabel"].get<std::string>());

        // What the agent was given.
        const std::string r = (record_dir() / agent).string();
        // The project text is written out as JSON to pin its field order and escaping. The name,
        // summary and language come from the request, the excerpt from the README that SetUp
        // wrote.
        const std::string prompt = build_app_icon_prompt(
            R"({"projectName":"Lantern","projectSummary":"A tiny lamp","language":"C","rootReadmeExcerpt":"# Lantern\n\nA \"tiny\" lamp for the desk.\n"})");
        const std::string argv = read_file(r + ".argv");
        std::vector<std::string> arguments;
        // Splits the record at its NULs: "a", NUL, "bc", NUL gives "a" from 0 to 1 and "bc" from 2
        // to 4, and ends at 5. Empty arguments survive, such as the one after --tools. The loop
        // relies on the script ending every argument, the last one included, with a NUL.
        for (std::size_t at = 0; at < argv.size();) {
            const std::size_t end = argv.find('\0', at);
            arguments.push_back(argv.substr(at, end - at));
            at = end + 1;
        }
        // The text keeps the newline that pwd prints. The prefix check allows for the part of the
        // folder's name that differs between jobs.
        const std::string cwd = read_file(r + ".cwd");
        EXPECT_TRUE(cwd.starts_with((jobs_dir() / "managed-icon-").string())) << cwd;
        const std::string environment = read_file(r + ".env");
        EXPECT_EQ(environment.find("GIT_DIR="), std::string::npos);
        if (agent == "claude") {
            // This agent reads its prompt from standard input, so the prompt must not appear among
            // the arguments. The list is compared whole: an added, missing or reordered option
            // fails the test.
            EXPECT_EQ(arguments, (std::vector<std::string>{
                                     "--print", "--input-format", "text", "--output-format", "text", "--tools", "",
                                     "--disable-slash-commands", "--strict-mcp-config", "--mcp-config",
                                     R"({"mcpServers":{}})", "--no-session-persistence", "--permission-mode",
                                     "dontAsk", "--safe-mode", "--prompt-suggestions", "false"}));
            EXPECT_EQ(read_file(r + ".stdin"), prompt);
            EXPECT_NE(environment.find("COPILOT_HOME=/should/not/reach/the/agent"), std::string::npos);
            EXPECT_FALSE(fs::exists(r + ".config"));
        } else {
            // This agent takes the prompt as its last argument instead, and its standard input
            // must be empty.
            EXPECT_EQ(arguments, (std::vector<std::string>{
                                     "--silent", "--stream", "off", "--no-color", "--no-ask-user",
                                     "--no-custom-instructions", "--disable-builtin-mcps", "--no-remote",
                                     "--no-remote-export", "--no-auto-update",
                                     "--available-tools=__vantorel_no_managed_tools__", "--allow-all-tools",
                                     "--output-format", "text", "--log-level", "error", "--prompt", prompt}));
            EXPECT_EQ(read_file(r + ".stdin"), "");
            // Dropping the newline from the recorded working folder and adding one after the value
            // makes the match cover the whole line: the agent's home must be exactly the job
            // folder.
            const std::string own_home = "COPILOT_HOME=" + cwd.substr(0, cwd.size() - 1) + "\n";
            EXPECT_NE(environment.find(own_home), std::string::npos) << environment;
            // The first and the last match are the same place, so the variable occurs once and the
            // inherited value was replaced rather than joined by a second one.
            EXPECT_EQ(environment.find("COPILOT_HOME="), environment.rfind("COPILOT_HOME="));
            EXPECT_EQ(read_file(r + ".config"),
                      "{\"disableAllHooks\":true,\"ide\":{\"autoConnect\":false},\"experimental\":false,\"memory\":false}\n");
        }
        // What a program the agent starts inherits: the three standard descriptors only.
        const std::string fds = read_file(r + ".fds");
        // Each descriptor is a line of the listing that ends in "0 -> /dev/null" or the like. The
        // word before the arrow is the number and the rest of the line is the target; lines
        // without an arrow, such as the total, are passed over.
        for (std::size_t at = fds.find(" -> "); at != std::string::npos; at = fds.find(" -> ", at + 4)) {
            const std::size_t line_start = fds.rfind('\n', at) + 1;
            const std::string before = fds.substr(line_start, at - line_start);
            const std::string number = before.substr(before.rfind(' ') + 1);
            const std::size_t line_end = fds.find('\n', at);
            const std::string target = fds.substr(at + 4, line_end - at - 4);
            // Besides 0-2 only the listing's own descriptor of /proc.
            EXPECT_TRUE(number == "0" || number == "1" || number == "2" || target.starts_with("/proc/")) << fds;
        }

        // The project has its icon now: another generation is refused before any agent runs.
        fs::remove(r + ".argv");
        auto again = client.wait_for(client.send(
            "generate_project_app_icon", request(client, agent, "00000000-0000-4000-8000-00000000a002")));
        EXPECT_EQ(again["error"], "This project already has a valid configured or conventional app icon");
        // The record of the first run was deleted above, so a file here could only come from a
        // second start of the agent.
        EXPECT_FALSE(fs::exists(r + ".argv"));
        // A refused request is still entered in the activity list, as a failure.
        EXPECT_EQ(last_activity(client)["message"],
                  "Managed app icon generation failed with " + value["agentLabel"].get<std::string>());
    }
}

// Each case makes the agent fail in a different way: forbidden content in the artwork, an
// unsuccessful exit, and a reply without artwork. After each one the project must match its
// earlier snapshot and the job folder must be gone.
TEST_F(AppIconCommands, HostileOutputIsRefusedAndLeavesTheProjectAsItWas) {
    struct Case {
        const char* name;
        std::string reply;
        std::string extra;
        std::string expected;
    };
    const std::string open = R"~(<svg xmlns="http://www.w3.org/2000/svg" width="1024" height="1024" viewBox="0 0 1024 1024">)~";
    // The second case also pins how the agent's error output is quoted: the colour sequences
    // around "Error:" are stripped, and the exit status stands in brackets before the text.
    const std::vector<Case> cases = {
        {"script", open + "<script>fetch('x')</script></svg>", "", "Generated artwork contains the disallowed <script> element"},
        {"exit 2 with a coloured error line", "", "printf '\\033[31mError:\\033[0m not signed in\\n' >&2\nexit 2\n",
         "The managed coding agent exited unsuccessfully (2): Error: not signed in"},
        {"no artwork", "Sorry, I cannot help with that.", "", "Managed agent output must contain exactly one complete icon artwork document"},
    };
    int n = 0;
    for (const Case& c : cases) {
        write_file(reply(), c.reply);
        install_agent("claude", c.extra);
        const auto before = snapshot(project());
        IpcClient client(home.path());
        char id[37];
        // The prefix has 24 characters and the zero-padded counter 12, which with the ending NUL
        // fills the 37 bytes exactly. The first case gets the id that ends in 000000000001.
        std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", ++n);
        auto answer = client.wait_for(client.send("generate_project_app_icon", request(client, "claude", id)));
        EXPECT_EQ(answer["error"], c.expected) << c.name;
        EXPECT_EQ(snapshot(project()), before) << c.name;
        EXPECT_TRUE(fs::is_empty(jobs_dir())) << c.name;
        const nlohmann::json activity = last_activity(client);
        EXPECT_EQ(activity["outcome"], "failed") << c.name;
        // The activity names only the agent; the reason, which may quote the agent's output,
        // appears in the answer alone.
        EXPECT_EQ(activity["message"], "Managed app icon generation failed with Claude") << c.name;
    }
}

TEST_F(AppIconCommands, CancellingEndsTheAgentAndItsDescendants) {
    // The ids are written to one file that is then renamed, so pids.done appears only when both
    // are in it. The second sleeper has a session of its own, so a signal to the agent's process
    // group would not reach it. The final exec keeps the agent running until it is cancelled.
    install_agent("claude",
                  "/bin/sleep 120 &\necho $! > '" + (record_dir() / "pids").string() + "'\n"
                  "/usr/bin/setsid /bin/sleep 120 &\necho $! >> '" + (record_dir() / "pids").string() + "'\n"
                  "/bin/mv '" + (record_dir() / "pids").string() + "' '" + (record_dir() / "pids.done").string() +
                  "'\nexec /bin/sleep 120\n");
    const auto before = snapshot(project());
    {
        IpcClient client(home.path());
        // Sent without waiting: the answer comes only when the job ends, and the returned id
        // collects it further down.
        const int running = client.send("generate_project_app_icon", request(client, "claude"));
        ASSERT_TRUE(wait_for_record(record_dir() / "pids.done", std::chrono::seconds(30)));
        // A second job on the same folder is refused while the first one holds it.
        auto second = client.wait_for(client.send("generate_project_app_icon",
                                                  request(client, "claude", "00000000-0000-4000-8000-00000000b002")));
        EXPECT_EQ(second["error"], "Another app icon job is already using this project folder");
        auto cancelled = client.wait_for(client.send(
            "cancel_project_app_icon_jobs",
            {{"request", {{"jobIds", {kJob, "00000000-0000-4000-8000-00000000b003"}}}}}));
        // Two ids were sent but only the running job counts. The other one matches no job yet.
        EXPECT_EQ(cancelled["value"], 1) << cancelled.dump();
        EXPECT_EQ(client.wait_for(running)["error"], "App icon generation was cancelled");
        EXPECT_EQ(last_activity(client)["outcome"], "cancelled");
        // The other id was remembered: a job that registers under it later is refused.
        auto late = client.wait_for(client.send("generate_project_app_icon",
                                                request(client, "claude", "00000000-0000-4000-8000-00000000b003")));
        EXPECT_EQ(late["error"], "App icon generation was cancelled before it started");
        EXPECT_EQ(last_activity(client)["outcome"], "cancelled");
        auto bad = client.wait_for(client.send("cancel_project_app_icon_jobs", {{"request", {{"jobIds", {"x"}}}}}));
        EXPECT_EQ(bad["error"], "App icon job IDs must be valid UUIDs");
    }
    // Looks at both sleepers, the one in the agent's session and the one outside it, by the ids
    // they had while the job ran.
    for (pid_t pid : testing::recorded_pids(record_dir() / "pids.done")) EXPECT_TRUE(testing::process_ended(pid)) << pid;
    EXPECT_EQ(snapshot(project()), before);
    EXPECT_TRUE(fs::is_empty(jobs_dir()));

}

// A page that starts while a job of the page before it runs finds the job in the listing and
// cancels it by its id.
TEST_F(AppIconCommands, TheListingReachesAJobWhoseAnswerGoesElsewhere) {
    install_agent("claude", "echo up > '" + (record_dir() / "up").string() + "'\nexec /bin/sleep 120\n");
    IpcClient client(home.path());
    // Taken before the request is sent, in milliseconds since the epoch, so it is a lower bound
    // for the job's startedAt.
    const auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    const int running = client.send("generate_project_app_icon", request(client, "claude"));
    ASSERT_TRUE(wait_for_record(record_dir() / "up", std::chrono::seconds(30)));
    // Asks again on each call, so the same lambda shows the listing both during the job and after
    // it.
    auto listed = [&] {
        auto answer = client.wait_for(client.send("list_active_jobs"));
        EXPECT_EQ(answer["ok"], true) << answer.dump();
        return answer["value"];
    };
    auto active = listed();
    ASSERT_EQ(active["appIconJobs"].size(), 1u) << active.dump();
    const std::int64_t started = active["appIconJobs"][0]["startedAt"];
    EXPECT_GE(started, before);
    // The start time differs from run to run; with it removed the rest of the listing can be
    // compared as a whole, which also catches unexpected fields.
    active["appIconJobs"][0].erase("startedAt");
    EXPECT_EQ(active, nlohmann::json::parse(R"({"projectCommands":[],"appIconJobs":[{"jobId":")" + kJob +
                                            R"(","rootId":"w","folder":"lantern","agent":"claude","cancelling":false}]})"));

    auto cancelled = client.wait_for(
        client.send("cancel_project_app_icon_jobs", {{"request", {{"jobIds", {kJob}}}}}));
    EXPECT_EQ(cancelled["value"], 1) << cancelled.dump();
    EXPECT_EQ(client.wait_for(running)["error"], "App icon generation was cancelled");
    // The job's own answer was awaited just above, so its entry must already be gone here, without
    // polling.
    EXPECT_EQ(listed()["appIconJobs"], nlohmann::json::array()) << "the job left the listing when it ended";
}

// The agent leaves three sleepers that outlive it unless their tree is ended: one in the
// background, one in a session of its own, one whose parent exits at once (an orphan).
TEST_F(AppIconCommands, AKilledVantorelTakesTheAgentsWholeTreeWithIt) {
    const std::string pids = "'" + (record_dir() / "pids").string() + "'";
    // Four ids are recorded: the three sleepers and the shell itself, whose id $$ stays valid
    // because exec keeps the process. The subshell exits right after starting its sleeper, which
    // makes that one an orphan.
    install_agent("claude",
                  "/bin/sleep 600 &\necho $! > " + pids + "\n"
                  "/usr/bin/setsid /bin/sleep 600 &\necho $! >> " + pids + "\n"
                  "( /bin/sleep 600 & echo $! >> " + pids + " )\n"
                  "echo $$ >> " + pids + "\n/bin/mv " + pids + " '" + (record_dir() / "pids.done").string() +
                  "'\nexec /bin/sleep 600\n");
    IpcClient client(home.path());
    client.send("generate_project_app_icon", request(client, "claude"));
    ASSERT_TRUE(wait_for_record(record_dir() / "pids.done", std::chrono::seconds(30)));
    // The processes are looked up before the kill and must all be running; otherwise a sleeper
    // that had ended by itself would pass for one that was cleaned up.
    const auto tree = testing::running_processes(testing::recorded_pids(record_dir() / "pids.done"));
    ASSERT_EQ(tree.size(), 4u) << read_file(record_dir() / "pids.done");

    ::kill(client.pid(), SIGKILL);
    // SIGKILL cannot be caught, so the killed process runs no cleanup code of its own. The tree
    // ends some time after the signal, hence a check that waits.
    EXPECT_TRUE(testing::all_end_eventually(tree)) << read_file(record_dir() / "pids.done");
}

TEST_F(AppIconCommands, AnInstallationHeldByAnotherProcessIsRefused) {
    const auto before = snapshot(project());
    {
        // Stands for the other process and keeps its hold until the end of this block; the
        // generation after the block shows that the project can then be used again.
        testing::InstallLockHolder holder(project());
        ASSERT_TRUE(holder.holding());
        IpcClient client(home.path());
        auto answer = client.wait_for(client.send("generate_project_app_icon", request(client, "claude")));
        EXPECT_EQ(answer["error"], "Another Vantorel process is already installing an app icon in " + root + "/lantern");
    }
    auto after = snapshot(project());
    // Removes only the folder's own entry. Anything left inside it would have a key such as
    // ".vantorel/name" and would still fail the comparison, so the folder must be empty.
    after.erase(".vantorel");  // the installation prepares the metadata folder before it locks
    EXPECT_EQ(after, before);
    IpcClient client(home.path());
    auto answer = client.wait_for(client.send("generate_project_app_icon", request(client, "claude")));
    EXPECT_EQ(answer["ok"], true) << answer.dump();
}

// Waits (at most 60 s, a safety net only) for `name` (or a name beginning with it) to appear in
// `folder`, then freezes and kills the driver there.
bool kill_when_created(IpcClient& client, const fs::path& folder, const std::string& name, const nlohmann::json& args) {
    const int fd = ::inotify_init1(IN_CLOEXEC);
    // The watch is in place before the request is sent, so the creation cannot be missed. The
    // folder has to exist already. Names that arrive by a rename, as the finished files do, are
    // reported as moved in and not as created, so both events are watched.
    if (fd < 0 || ::inotify_add_watch(fd, folder.c_str(), IN_CREATE | IN_MOVED_TO) < 0) return false;
    client.send("generate_project_app_icon", args);
    bool seen = false;
    alignas(inotify_event) char buffer[8192];
    while (!seen) {
        pollfd waiting{fd, POLLIN, 0};
        // The limit applies to each wait and starts again after every batch of events. A timeout
        // or an error leaves seen false, and the caller's assertion reports it.
        if (::poll(&waiting, 1, 60000) <= 0) break;
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // One read can return several events of different lengths: each is a fixed header followed
        // by len bytes of name. With a 16-byte header and a 16-byte name field the next event
        // starts 32 bytes on.
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // The name is padded with NULs, which the string conversion cuts off. An event on the
            // watched folder itself has no name. The prefix "app-icon" does not match the journal
            // or the stage, whose names begin with a dot.
            if (event->len > 0 && std::string(event->name).starts_with(name)) seen = true;
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
    if (seen) {
        ::kill(client.pid(), SIGSTOP);
        ::kill(client.pid(), SIGKILL);
    }
    ::close(fd);
    return seen;
}

// Kills the process at one step of the installation after another and then generates again. Until
// the configuration names the icon the next generation must clear the remains and succeed; once it
// does, the icon counts as installed and the request is refused.
TEST_F(AppIconCommands, AGenerationKilledMidInstallationIsUndoneOrKeptByTheNext) {
    struct Case {
        const char* stop_at;
        bool in_metadata;  // where the name appears: `.vantorel` or the project folder
        bool configured;   // the configuration already names the icon when the process dies
    };
    // In the order in which an installation creates them: the journal, the stage, the icon folder,
    // and last the configuration.
    const std::vector<Case> cases = {
        {".app-icon-journal-", true, false},  // the journal while it is being written
        {".app-icon-install-", true, false},
        {".app-icon-stage-", true, false},
        {"app-icon", true, false},
        {".vantorel.yaml", false, true},
    };
    for (const Case& c : cases) {
        fs::remove_all(project() / ".vantorel");
        fs::remove(project() / ".vantorel.yaml");
        // The watch needs this folder before the installation would create it.
        fs::create_directory(project() / ".vantorel");
        {
            IpcClient client(home.path());
            // Built before the kill, because it needs a scan and therefore a living process.
            const nlohmann::json args = request(client, "claude");
            ASSERT_TRUE(kill_when_created(client, c.in_metadata ? project() / ".vantorel" : project(), c.stop_at, args))
                << c.stop_at;
        }
        IpcClient client(home.path());
        auto answer = client.wait_for(client.send("generate_project_app_icon", request(client, "claude")));
        if (c.configured) {
            // The icon shows; recovery runs only inside an installation, so nothing was touched.
            EXPECT_EQ(answer["error"], "This project already has a valid configured or conventional app icon") << c.stop_at;
            // The refusal alone does not show that the icon works; the scan must also deliver an
            // image for it.
            EXPECT_FALSE(scanned_entry(client)["projectConfig"]["iconDataUrl"].is_null());
            continue;
        }
        ASSERT_EQ(answer["ok"], true) << c.stop_at << ": " << answer.dump();
        EXPECT_EQ(answer["value"]["files"].size(), 9u);
        std::vector<std::string> metadata;
        for (const auto& entry : fs::directory_iterator(project() / ".vantorel")) metadata.push_back(entry.path().filename());
        EXPECT_EQ(metadata, std::vector<std::string>{"app-icon"}) << c.stop_at;
        EXPECT_EQ(read_file(project() / ".vantorel.yaml"), "schemaVersion: 1\n\nicon: .vantorel/app-icon/icon.png\n");
        // Counts every entry of the folder, so a partly written set or a stray extra file fails as
        // well.
        EXPECT_EQ(std::distance(fs::directory_iterator(project() / ".vantorel" / "app-icon"), fs::directory_iterator()), 9)
            << c.stop_at;
    }
}

// What `.vantorel` holds: each name (a journal or a quarantine folder by its prefix only) with the
// number of entries of a folder, -1 for a file.
std::map<std::string, int> metadata_state(const fs::path& metadata) {
    std::map<std::string, int> out;
    for (const auto& entry : fs::directory_iterator(metadata)) {
        std::string name = entry.path().filename().string();
        // The rest of these names differs from run to run, so it is cut off to let a test state
        // the expected names.
        for (const std::string prefix : {".app-icon-install-", ".app-icon-rollback-"}) {
            if (name.starts_with(prefix)) name = prefix;
        }
        // A link to a folder also counts as -1: is_directory follows links, so they are excluded
        // first.
        out[name] = entry.is_directory() && !entry.is_symlink()
                        ? static_cast<int>(std::distance(fs::directory_iterator(entry.path()), fs::directory_iterator()))
                        : -1;
    }
    return out;
}

TEST_F(AppIconCommands, ARecoveryKilledWhileDeletingAnIconFolderIsFinishedByTheNext) {
    // The recovery of the second generation deletes an installed icon folder that the
    // configuration no longer names, with or without the journal of the installation that left it.
    // strace counts each system call per thread: the installation's recovery makes the first
    // renameat2 (into the quarantine), unlink (the nine files, then the journal) and rmdir of its
    // thread. A kill stops the call it names; an error makes that call fail.
    struct Case {
        std::string inject;
        std::map<std::string, int> left;  // besides the journal, which stays unless said otherwise
        bool journal_goes = false;
        std::string error;  // the answer when the process lives on; "…" stands for the quarantine's id
    };
    // Eleven kills: one at the rename, one at each of the nine file deletions, one at the removal
    // of the emptied folder.
    const std::vector<Case> kills = [] {
        std::vector<Case> out{{"renameat2:signal=SIGKILL:when=1", {{"app-icon", 9}}, false, ""}};
        for (int n = 1; n <= 9; ++n) {
            // The kill comes before the nth deletion takes effect, so n - 1 files are gone and 10
            // - n remain: nine at the first call, one at the ninth.
            out.push_back({"unlink:signal=SIGKILL:when=" + std::to_string(n), {{".app-icon-rollback-", 10 - n}}, false, ""});
        }
        out.push_back({"rmdir:signal=SIGKILL:when=1", {{".app-icon-rollback-", 0}}, false, ""});
        return out;
    }();
    const std::string metadata = (project() / ".vantorel").string();
    // These cases need a journal. The tenth unlink is the journal's own, after the nine files. The
    // two errors leave the process alive, so their answers can be checked: with the fourth
    // deletion failing, three files are gone and six remain.
    const std::vector<Case> journaled_only = {
        {"unlink:signal=SIGKILL:when=10", {}, false, ""},  // the quarantine is gone, the journal not yet
        {"renameat2:error=EIO:when=1", {{"app-icon", 9}}, false,
         "Could not quarantine the recovered managed icon directory at " + metadata + "/app-icon: Could not move the "
         "managed icon directory without replacing another file: Input/output error (os error 5)"},
        {"unlink:error=EIO:when=4", {{".app-icon-rollback-", 6}}, false,
         "Could not remove recovered managed icon file 64x64.png from " + metadata + "/.app-icon-rollback-…: "
         "Input/output error (os error 5)"},
    };

    // Each round starts from an installed icon; the first one installs it.
    fs::remove_all(project() / ".vantorel");
    fs::remove(project() / ".vantorel.yaml");
    {
        IpcClient client(home.path());
        auto answer = client.wait_for(client.send("generate_project_app_icon", request(client, "claude")));
        ASSERT_EQ(answer["ok"], true) << answer.dump();
    }
    for (const bool journaled : {false, true}) {
        // With a journal the same deletion runs; its first and last steps show how the two meet.
        std::vector<Case> cases;
        for (const Case& c : kills) {
            // Keeps four of the eleven kills: the first rename, the first and ninth unlink, and
            // the rmdir. With the three cases added below, a journaled pass has seven rounds.
            if (!journaled || c.inject.ends_with("when=1") || c.inject.ends_with("when=9")) cases.push_back(c);
        }
        if (journaled) cases.insert(cases.end(), journaled_only.begin(), journaled_only.end());
        for (const Case& c : cases) {
            const std::string label = c.inject + (journaled ? " with a journal" : " without a journal");
            // The icon folder left by the generation before stays, but nothing names it any more,
            // which is the state the recovery deletes.
            fs::remove(project() / ".vantorel.yaml");
            std::map<std::string, int> expected = c.left;
            if (journaled) {
                // A journal written by hand in place of one left by a dead installation. Its
                // hashes are computed from the files on disk, so it describes exactly the folder
                // that is there.
                const std::string id = "4c7e4a3c-2d1f-4e5a-9b8c-7d6e5f4a3b2c";
                nlohmann::ordered_json journal = {{"schemaVersion", 1}, {"transactionId", id},
                                                  {"stageName", ".app-icon-stage-" + id}, {"files", nlohmann::json::array()}};
                for (std::string_view name : managed_icon_file_names) {
                    journal["files"].push_back(
                        {{"name", name}, {"sha256", sha256_hex(read_file(project() / ".vantorel" / "app-icon" / name))}});
                }
                write_file(project() / ".vantorel" / (".app-icon-install-" + id + ".json"), journal.dump(2) + "\n");
                if (!c.journal_goes) expected[".app-icon-install-"] = -1;
            }
            nlohmann::json args;
            {
                // The scan runs in a process without strace, which keeps its system calls out of
                // the traced one.
                IpcClient scanner(home.path());
                args = request(scanner, "claude");
            }
            {
                // The part before the first colon is the system call, such as "unlink"; tracing is
                // limited to it.
                const std::string call = c.inject.substr(0, c.inject.find(':'));
                IpcClient traced(home.path(), {}, {},
                                 {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + call, "-e",
                                  "inject=" + c.inject});
                const int sent = traced.send("generate_project_app_icon", args);
                // A killed process sends no answer, so only its unsuccessful end can be checked;
                // it must be over before the folder is inspected.
                if (c.error.empty()) {
                    EXPECT_NE(traced.finish(), 0) << label;
                } else {
                    std::string error = traced.wait_for(sent)["error"];
                    if (const std::size_t at = error.find(".app-icon-rollback-"); at != std::string::npos) {
                        // The prefix is 19 characters long and the id after it 36, the length of a
                        // UUID. Replacing the id lets the whole message be compared.
                        error.replace(at + 19, 36, "…");
                    }
                    EXPECT_EQ(error, c.error) << label;
                }
            }
            // Checked before the next client starts, since its generation runs the recovery that
            // clears this state.
            EXPECT_EQ(metadata_state(project() / ".vantorel"), expected) << label;

            IpcClient client(home.path());
            auto answer = client.wait_for(client.send("generate_project_app_icon", request(client, "claude")));
            ASSERT_EQ(answer["ok"], true) << label << ": " << answer.dump();
            // The recovery and the new installation together must leave no quarantine folder and
            // no journal, wherever the first recovery stopped. This result is also the starting
            // point of the next round.
            EXPECT_EQ(metadata_state(project() / ".vantorel"), (std::map<std::string, int>{{"app-icon", 9}})) << label;
            EXPECT_EQ(read_file(project() / ".vantorel.yaml"), "schemaVersion: 1\n\nicon: .vantorel/app-icon/icon.png\n")
                << label;
        }
    }
}

TEST_F(AppIconCommands, AnIconFolderThatCannotBeQuarantinedForRollbackIsKeptAndNamedAsSuch) {
    // The installation's thread renames the journal into place (1), the nine staged files (2 to
    // 10), the stage to app-icon (11), the new .vantorel.yaml into place (12) and then, rolling
    // back, app-icon into its quarantine (13): from the 12th on every rename fails.
    nlohmann::json args;
    {
        IpcClient scanner(home.path());
        args = request(scanner, "claude");
    }
    {
        // The plus sign makes every rename from the twelfth on fail, so both the step itself and
        // its rollback are hit.
        IpcClient traced(home.path(), {}, {},
                         {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=renameat2", "-e",
                          "inject=renameat2:error=EIO:when=12+"});
        auto answer = traced.wait_for(traced.send("generate_project_app_icon", args));
        // The message carries both failures, first the one that stopped the installation and then
        // the one that stopped the rollback, and says that the files were kept.
        EXPECT_EQ(answer["error"],
                  "Could not move the project configuration without replacing another file: Input/output error (os "
                  "error 5). Generated managed assets were preserved: Could not quarantine the unchanged managed icon "
                  "directory for rollback: Could not move the managed icon directory without replacing another "
                  "file: Input/output error (os error 5)");
    }
    // The icon folder is complete and the journal is still beside it, so the next recovery finds a
    // record of the unfinished installation.
    EXPECT_EQ(metadata_state(project() / ".vantorel"),
              (std::map<std::string, int>{{"app-icon", 9}, {".app-icon-install-", -1}}));
    EXPECT_FALSE(fs::exists(project() / ".vantorel.yaml"));

    // The next generation's recovery deletes the kept folder and installs afresh.
    IpcClient client(home.path());
    auto answer = client.wait_for(client.send("generate_project_app_icon", request(client, "claude")));
    ASSERT_EQ(answer["ok"], true) << answer.dump();
    EXPECT_EQ(metadata_state(project() / ".vantorel"), (std::map<std::string, int>{{"app-icon", 9}}));
}

TEST_F(AppIconCommands, AFailedInstallationStepEndsItsSentenceBeforeTheRollbackNote) {
    // The renames of the installation's thread, as above: 2 places the first staged file, 11 moves
    // the stage to app-icon, 12 puts the new .vantorel.yaml into place. Each failure is rolled
    // back whole, and its sentence ends with a full stop before the note on the rollback.
    struct Case {
        const char* inject;
        std::string error;
    };
    // Each injection hits a single call, unlike the one in the test before, so the renames of the
    // rollback itself go through. Both EIO and ENOSPC are used, which shows that the system's own
    // error text reaches the message.
    const std::vector<Case> cases = {
        {"renameat2:error=EIO:when=2",
         "Could not stage icon.png: Input/output error (os error 5). The generated managed assets were rolled back."},
        {"renameat2:error=EIO:when=11",
         "Could not install the managed app icon directory without replacing existing data: Could not move the "
         "managed icon directory without replacing another file: Input/output error (os error 5). The generated "
         "managed assets were rolled back."},
        {"renameat2:error=ENOSPC:when=12",
         "Could not move the project configuration without replacing another file: No space left on device (os "
         "error 28). Generated managed assets were rolled back."},
    };
    for (const Case& c : cases) {
        fs::remove_all(project() / ".vantorel");
        fs::remove(project() / ".vantorel.yaml");
        nlohmann::json args;
        {
            IpcClient scanner(home.path());
            args = request(scanner, "claude");
        }
        // At this point the project has no .vantorel folder, so the comparison at the end also
        // requires the rollback to remove the folder that the installation made.
        const auto before = snapshot(project());
        IpcClient traced(home.path(), {}, {},
                         {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=renameat2", "-e",
                          std::string("inject=") + c.inject});
        auto answer = traced.wait_for(traced.send("generate_project_app_icon", args));
        EXPECT_EQ(answer["error"], c.error) << c.inject;
        EXPECT_EQ(snapshot(project()), before) << c.inject;
    }
}

TEST_F(AppIconCommands, LeftoverJobFoldersGoAtStartUp) {
    fs::create_directories(jobs_dir() / "managed-icon-Ab12Cd" / "inner");
    write_file(jobs_dir() / "managed-icon-Ab12Cd" / "inner" / "prompt", "x");
    // A link out of the job folder into the project. The clean-up has to remove the link itself;
    // following it would delete the project's files, which the snapshot would show.
    fs::create_directory_symlink(project(), jobs_dir() / "managed-icon-Ab12Cd" / "project-link");
    const auto before = snapshot(project());
    IpcClient client(home.path());
    // Any command would do: by the time the first answer arrives the leftovers must be gone.
    EXPECT_EQ(client.wait_for(client.send("load_workspace_settings"))["ok"], true);
    EXPECT_TRUE(fs::is_empty(jobs_dir()));
    EXPECT_EQ(snapshot(project()), before);
}

}  // namespace
}  // namespace vantorel
