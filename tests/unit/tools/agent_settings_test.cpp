// agent-tools.json: its stored form, the start-up recovery, validation, the argument splitter and
// the view, with fake terminals and editors on a PATH of the test's own.
#include <gtest/gtest.h>

#include "support/fake_programs.hpp"
#include "support/temp_dir.hpp"
#include "tools/agent_settings.hpp"
#include "tools/detection.hpp"

namespace vantorel {
namespace {

using testing::read_file;
using testing::ScopedEnv;
using testing::TempDir;
using testing::write_file;
using testing::write_program;

// Runs the settings code on real files in a temporary data folder, with detection limited to the
// fake programs a test installs. A test usually installs programs first, because defaults, strict
// saves and the view all depend on what is detected, then plants a primary, a backup or an
// obstacle, calls load or save, and compares bytes and messages. The invalid path is where a
// damaged primary is kept. Tests of the record reader and the argument functions use no fixture,
// as they work on text alone.
class AgentSettingsFiles : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(bin());
        std::filesystem::create_directories(data());
        // The second entry is relative, so detection meets such an entry in each test that keeps
        // this PATH.
        path_env.emplace("PATH", bin().string() + ":relative/bin");
        // The home folder is named but not created; a test that wants a program there makes the
        // folders itself.
        home_env.emplace("HOME", (temp / "home").string());
    }

    std::filesystem::path bin() const { return temp / "bin"; }
    std::filesystem::path data() const { return temp / "data"; }
    std::filesystem::path primary() const { return data() / "agent-tools.json"; }
    std::filesystem::path backup() const { return data() / "agent-tools.backup.json"; }
    std::filesystem::path invalid() const { return data() / "agent-tools.invalid.json"; }
    // An installed program does nothing but exit with 0; detection needs an executable file of the
    // right name.
    void install(const std::string& name) { write_program(bin() / name, "exit 0\n"); }

    // Declared ahead of the overrides so that it is destroyed after them.
    TempDir temp;
    std::optional<ScopedEnv> path_env;
    std::optional<ScopedEnv> home_env;
};

// Compared byte for byte, so key order, the two-space indent and the final newline all count. The
// load warning has no key here: it belongs to the loaded record and is not stored.
constexpr const char* stored_kitty_form =
    "{\n  \"schemaVersion\": 1,\n  \"terminalId\": \"kitty\",\n  \"todoEditorId\": \"vscode\",\n"
    "  \"copilotArgs\": \"\",\n  \"claudeArgs\": \"\"\n}\n";

// With kitty and xterm both present, detection order picks the default. The backup must hold the
// same bytes as the primary, and a second load must read back an equal record.
TEST_F(AgentSettingsFiles, FirstRunWritesTheBackupThenThePrimaryInTheStoredForm) {
    install("kitty");
    install("xterm");
    install("code");
    auto loaded = load_agent_tool_settings_file(primary());
    ASSERT_TRUE(loaded) << loaded.error().message;
    EXPECT_EQ(loaded->terminal_id, "kitty");  // the first detected, in the fixed order
    EXPECT_EQ(loaded->todo_editor_id, "vscode");
    EXPECT_FALSE(loaded->load_warning);
    EXPECT_EQ(read_file(primary()), stored_kitty_form);
    EXPECT_EQ(read_file(backup()), stored_kitty_form);

    auto again = load_agent_tool_settings_file(primary());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *loaded);
}

// No program is installed, so the terminal id stays empty while the editor falls back to "system".
// The load still succeeds, and the lack of a terminal reaches the user through the view's warning.
TEST_F(AgentSettingsFiles, FirstRunWithoutATerminalWritesNothingAndTheViewSaysSo) {
    auto loaded = load_agent_tool_settings_file(primary());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->terminal_id, "");
    EXPECT_EQ(loaded->todo_editor_id, "system");
    EXPECT_FALSE(std::filesystem::exists(primary()));
    EXPECT_FALSE(std::filesystem::exists(backup()));
    auto view = build_agent_tools_view(*loaded);
    EXPECT_EQ(view["platform"], "Linux");
    EXPECT_EQ(view["terminals"].size(), 0u);
    std::string warning = view["warning"];
    EXPECT_NE(warning.find("No supported terminal was detected on Linux. Install one before using "
                           "Open Agent."),
              std::string::npos)
        << warning;
}

TEST_F(AgentSettingsFiles, AnUnreadablePrimaryFailsStartUpAndNothingIsWritten) {
    // A folder at the primary's path exists but cannot be read as a file. That is an error and not
    // damage, so neither recovery nor preservation may begin.
    std::filesystem::create_directory(primary());
    // With a terminal present, defaults could be built, so the failure can't be put down to an
    // empty detection.
    install("xterm");
    auto loaded = load_agent_tool_settings_file(primary());
    ASSERT_FALSE(loaded);
    // Searching backwards from position 0 can match at the start alone, which makes this a prefix
    // test; the system's own reason after the colon is left open.
    EXPECT_EQ(loaded.error().message.rfind("Could not read agent tool settings at " +
                                               primary().string() + ": ",
                                           0),
              0u)
        << loaded.error().message;
    EXPECT_FALSE(std::filesystem::exists(backup()));
    EXPECT_FALSE(std::filesystem::exists(invalid()));
    EXPECT_TRUE(std::filesystem::is_directory(primary()));
}

TEST_F(AgentSettingsFiles, ADamagedPrimaryIsRepairedFromAValidBackup) {
    install("xterm");
    // Well-formed JSON naming an installed terminal: the version, 2 instead of 1, is what fails.
    const std::string damaged =
        "{\"schemaVersion\":2,\"terminalId\":\"xterm\",\"todoEditorId\":\"system\"}";
    write_file(primary(), damaged);
    // Copilot's arguments are left out, so the backup also relies on the default for an absent
    // key.
    const std::string kept =
        "{\"schemaVersion\":1,\"terminalId\":\"xterm\",\"todoEditorId\":\"zed\",\"claudeArgs\":"
        "\"--model sonnet\"}";
    write_file(backup(), kept);
    auto loaded = load_agent_tool_settings_file(primary());
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->todo_editor_id, "zed");
    EXPECT_EQ(loaded->claude_args, "--model sonnet");
    EXPECT_EQ(*loaded->load_warning,
              "Recovered coding agent settings from backup after the primary file failed "
              "validation: Unsupported agent tool settings schema version 2; expected 1. The "
              "invalid file was preserved at " +
                  invalid().string());
    EXPECT_EQ(read_file(invalid()), damaged);
    EXPECT_EQ(read_file(backup()), kept);
    // The space after the colon shows that the primary was written anew in the stored form; the
    // backup's compact text has none.
    EXPECT_NE(read_file(primary()).find("\"todoEditorId\": \"zed\""), std::string::npos);
}

TEST_F(AgentSettingsFiles, ADamagedPrimaryWithoutBackupGivesDefaultsAndKeepsItsBytes) {
    install("konsole");
    struct Case {
        std::string name;
        std::string bytes;
        std::string problem_start;
    };
    const std::string label = "agent tool settings at " + primary().string();
    // Each case stops at a different step: parsing, UTF-8 decoding (the byte 0xff cannot occur in
    // UTF-8), validation, and the size limit, passed by one byte at 1048577.
    const std::vector<Case> cases{
        {"not JSON", "not json", "Could not parse " + label + ": "},
        {"not UTF-8", "{\"schemaVersion\":1,\"terminalId\":\"\xff\"}", "Could not decode " + label},
        {"unknown terminal", "{\"schemaVersion\":1,\"terminalId\":\"wt\"}",
         "The agent tool settings contain an unknown terminal"},
        {"past the limit", std::string(agent_tool_settings_read_limit + 1, ' '),
         "Could not read " + label + ": the file is larger than the limit of 1048576 bytes"},
    };
    for (const Case& test : cases) {
        write_file(primary(), test.bytes);
        // Cleared for each case, so the preserved bytes compared below come from this pass. The
        // backup is not cleared: the expected "restored platform defaults" wording in later cases
        // therefore also requires that earlier passes left no usable backup.
        std::filesystem::remove(invalid());
        auto loaded = load_agent_tool_settings_file(primary());
        ASSERT_TRUE(loaded) << test.name;
        EXPECT_EQ(loaded->terminal_id, "konsole") << test.name;
        const std::string& warning = *loaded->load_warning;
        const std::string head =
            "Coding agent settings were invalid and Vantorel restored platform defaults: ";
        EXPECT_EQ(warning.rfind(head + test.problem_start, 0), 0u) << test.name << ": " << warning;
        EXPECT_NE(warning.find(". The invalid file was preserved at " + invalid().string()),
                  std::string::npos)
            << test.name;
        EXPECT_EQ(read_file(invalid()), test.bytes) << test.name;
        EXPECT_NE(read_file(primary()).find("\"terminalId\": \"konsole\""), std::string::npos)
            << test.name;
    }
}

TEST_F(AgentSettingsFiles, AnUnpreservableDamagedPrimaryIsNeverOverwritten) {
    install("xterm");
    write_file(primary(), "garbage");
    // A file cannot be renamed over a folder, and the file inside keeps a plain remove from
    // clearing the way. The load must still succeed and report both failures, since overwriting
    // the primary would destroy the sole copy of the user's bytes.
    std::filesystem::create_directory(invalid());
    write_file(invalid() / "keep", "x");
    auto loaded = load_agent_tool_settings_file(primary());
    ASSERT_TRUE(loaded);
    EXPECT_NE(loaded->load_warning->find(". The invalid settings file could not be preserved: "),
              std::string::npos);
    EXPECT_NE(loaded->load_warning->find(". The replacement settings could not be persisted: "),
              std::string::npos);
    EXPECT_EQ(read_file(primary()), "garbage");
}

TEST_F(AgentSettingsFiles, StrictSavesRefuseAndLeaveBothFilesUnchanged) {
    install("xterm");
    write_file(primary(), "primary");
    write_file(backup(), "backup");
    // Kitty is not installed, so the unchanged record is already refused, with the same message as
    // an empty terminal id.
    AgentToolSettings settings{1, "kitty", "vscode", "", "", std::nullopt};
    struct Case {
        std::function<void(AgentToolSettings&)> change;
        std::string message;
    };
    // The later cases switch to the installed xterm first; otherwise the terminal message would
    // hide the fault they are about.
    const std::vector<Case> cases{
        {[](AgentToolSettings&) {}, "Choose an available terminal"},
        {[](AgentToolSettings& s) { s.terminal_id = ""; }, "Choose an available terminal"},
        {[](AgentToolSettings& s) { s.terminal_id = "xterm"; s.todo_editor_id = "cursor"; },
         "The agent tool settings contain an unknown TODO editor"},
        {[](AgentToolSettings& s) { s.terminal_id = "xterm"; s.claude_args = "--resume abc"; },
         "Remove the session-selection argument --resume from Settings; choose New or Resume "
         "from Vantorel's Open Agent menu"},
        {[](AgentToolSettings& s) { s.terminal_id = "xterm"; s.copilot_args = "'open"; },
         "Agent parameters contain invalid quoting: missing closing quote"},
    };
    for (const Case& test : cases) {
        // Each case alters a copy, so the shared record still names the missing kitty when the
        // lenient check after the loop uses it.
        AgentToolSettings changed = settings;
        test.change(changed);
        auto saved = save_agent_tool_settings_file(primary(), changed);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().message, test.message);
        EXPECT_EQ(read_file(primary()), "primary");
        EXPECT_EQ(read_file(backup()), "backup");
    }
    // Lenient validation lets a saved-elsewhere session flag and a missing terminal load.
    settings.claude_args = "--resume abc";
    EXPECT_TRUE(validate_agent_tool_settings(settings, false, false));
}

TEST_F(AgentSettingsFiles, AFailedBackupWriteKeepsThePrimary) {
    install("xterm");
    write_file(primary(), "primary");
    // The non-empty folder blocks the backup's path. The settings themselves are valid, so the
    // save gets past validation and fails at the backup, which must stop it before the primary is
    // touched.
    std::filesystem::create_directory(backup());
    write_file(backup() / "keep", "x");
    auto saved = save_agent_tool_settings_file(primary(), {1, "xterm", "system", "", "", {}});
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().message.find("agent tool settings backup"), std::string::npos)
        << saved.error().message;
    EXPECT_EQ(read_file(primary()), "primary");
}

TEST(AgentSettingsRecord, ReadsEitherFormWithDefaultsAndRefusesRepeatedKeys) {
    auto read = [](const std::string& text) {
        return decode_text<AgentToolSettings>(text, read_agent_tool_settings);
    };
    // Keys may come in any order and an unknown one is ignored. The absent copilotArgs becomes an
    // empty string, while an absent editor gets a non-empty default.
    auto object = read(R"({"claudeArgs":"-x","terminalId":"xterm","schemaVersion":1,"other":[1]})");
    ASSERT_TRUE(object) << object.error().message;
    EXPECT_EQ(object->claude_args, "-x");
    EXPECT_EQ(object->copilot_args, "");
    EXPECT_FALSE(object->todo_editor_id.empty());
    // The array form goes by position: version, terminal, editor. The trailing argument strings
    // may be left out.
    auto array = read(R"([1,"kitty","zed"])");
    ASSERT_TRUE(array);
    EXPECT_EQ(array->todo_editor_id, "zed");
    // Unlike the editor and the arguments, the terminal id has no default and must be present,
    // though it may be empty.
    EXPECT_FALSE(read(R"({"schemaVersion":1})"));
    // Both values are equal, so it is the repetition that is refused and not a conflict between
    // them.
    auto twice = read(R"({"schemaVersion":1,"terminalId":"","terminalId":""})");
    ASSERT_FALSE(twice);
    EXPECT_NE(twice.error().message.find("duplicate field `terminalId`"), std::string::npos);
}

TEST(AgentArguments, SplitsLikeAShellWithoutExpanding) {
    struct Case {
        std::string text;
        std::vector<std::string> words;
    };
    const std::vector<Case> cases{
        {"--model 'gpt x'", {"--model", "gpt x"}},
        {"C:\\tools", {"C:tools"}},
        {"''", {""}},
        {"# note", {}},
        {"a#b #c\nd", {"a#b", "d"}},
        {"  \t\n ", {}},
        {"$HOME `id` $(touch x)", {"$HOME", "`id`", "$(touch", "x)"}},
        {"\"$(touch y)\" '$HOME'", {"$(touch y)", "$HOME"}},
        {"\"a\\$b\\`c\\\"d\\\\e\\qf\"", {"a$b`c\"d\\e\\qf"}},
        {"one\\\ntwo", {"onetwo"}},
        {"\"x\\\ny\"", {"xy"}},
        {"end\\", {"end\\"}},
        {"a'b'\"c\"d", {"abcd"}},
        {"cr\rword", {"cr\rword"}},
        {"'a\\b'", {"a\\b"}},
    };
    for (const Case& test : cases) {
        auto words = parse_agent_arguments(test.text);
        ASSERT_TRUE(words) << test.text << ": " << words.error().message;
        EXPECT_EQ(*words, test.words) << test.text;
    }
    // The last text is a double quote, an "a" and a backslash. A final backslash is fine unquoted,
    // but here the quote is still open.
    for (const char* open : {"'open", "\"open", "\"a\\"}) {
        auto words = parse_agent_arguments(open);
        ASSERT_FALSE(words) << open;
        EXPECT_EQ(words.error().message,
                  "Agent parameters contain invalid quoting: missing closing quote");
    }
}

TEST(AgentArguments, EnforcesTheLengthAndCountLimits) {
    // 2000 characters are within the total limit, so it is the limit of 1000 per word that refuses
    // this.
    EXPECT_EQ(parse_agent_arguments(std::string(2000, 'a')).error().message,
              "Each agent argument must contain at most 1000 characters");
    // One letter and 1999 spaces make exactly 2000 characters, the longest text accepted.
    std::string exact(2000, ' ');
    exact[0] = 'a';
    EXPECT_EQ(*parse_agent_arguments(exact), std::vector<std::string>{"a"});
    // Blanks alone give no words, yet 2001 of them are refused: the total counts the raw text
    // before splitting.
    EXPECT_EQ(parse_agent_arguments(std::string(2001, ' ')).error().message,
              "Agent parameters cannot exceed 2000 characters");
    std::string sixty_four;
    // 64 times "w " is 128 characters, far below the length limits, so one more word can trip the
    // count alone.
    for (int i = 0; i < 64; ++i) sixty_four += "w ";
    EXPECT_EQ(parse_agent_arguments(sixty_four)->size(), 64u);
    EXPECT_EQ(parse_agent_arguments(sixty_four + "w").error().message,
              "Agent parameters cannot contain more than 64 arguments");
    EXPECT_TRUE(parse_agent_arguments(std::string(1000, 'x')));
    EXPECT_FALSE(parse_agent_arguments(std::string(1001, 'x')));
    // Only three characters long, but a NUL is reported with the same message as an overlong word.
    auto nul = parse_agent_arguments(std::string("a\0b", 3));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error().message, "Each agent argument must contain at most 1000 characters");
}

TEST(AgentArguments, RefusesSessionSelectionPerAgent) {
    struct Case {
        std::string agent;
        std::string word;
        bool refused;
    };
    // Long flags match whatever their case and with "=value" attached, but not as a mere prefix:
    // --resumed passes. Short flags keep their case and may carry a value, as in -c5. The sets
    // differ by agent: -c and --from-pr are refused for claude but not copilot, --connect for
    // copilot. An unknown agent still has --continue refused, while -r passes.
    const std::vector<Case> cases{
        {"claude", "--RESUME=abc", true}, {"claude", "-r", true},      {"claude", "-c5", true},
        {"claude", "-nfoo", true},        {"claude", "--from-pr", true}, {"claude", "--fork-session=x", true},
        {"claude", "-R", false},          {"claude", "--resumed", false}, {"copilot", "-c", false},
        {"copilot", "-R", false},         {"copilot", "--connect=1", true}, {"copilot", "-n", true},
        {"copilot", "--Name", true},      {"copilot", "--from-pr", false}, {"other", "-r", false},
        {"other", "--continue", true},
    };
    for (const Case& test : cases) {
        // The flag comes second, so the search has to look past the first word.
        auto found = find_session_selection_argument(test.agent, {"--model", test.word});
        // Success means that no session flag was found, so a failed result is the refusal. The
        // message repeats the word as typed, with its case and value.
        EXPECT_EQ(!found, test.refused) << test.agent << " " << test.word;
        if (!found) {
            EXPECT_EQ(found.error().message, "Remove the session-selection argument " + test.word +
                                                 " from Settings; choose New or Resume from "
                                                 "Vantorel's Open Agent menu");
        }
    }
}

TEST_F(AgentSettingsFiles, TheViewListsDetectedToolsAndJoinsItsWarnings) {
    install("xterm");
    install("zed");
    install("cursor");
    std::filesystem::create_directories(temp / "home" / ".local" / "bin");
    // Claude is reachable through the home's .local/bin alone, which is not on the PATH, and must
    // still count as available.
    write_program(temp / "home" / ".local" / "bin" / "claude", "exit 0\n");
    // Kitty and vscode are not installed and the claude arguments hold a session flag, so together
    // with the load warning this record sets off four notices at once.
    AgentToolSettings settings{1, "kitty", "vscode", "", "--resume abc", "Loaded late."};
    auto view = build_agent_tools_view(settings);
    EXPECT_EQ(view["settings"].dump(),
              R"({"schemaVersion":1,"terminalId":"kitty","todoEditorId":"vscode","copilotArgs":"","claudeArgs":"--resume abc"})");
    EXPECT_EQ(view["terminals"].dump(), R"([{"id":"xterm","label":"XTerm"}])");
    EXPECT_EQ(view["agents"].dump(),
              R"([{"id":"copilot","label":"GitHub Copilot","available":false,"managedAvailable":false},{"id":"claude","label":"Claude","available":true,"managedAvailable":true}])");
    EXPECT_EQ(view["todoEditors"].dump(), R"([{"id":"zed","label":"Zed"}])");
    // The order is fixed: load warning, terminal, editor, then session flags, joined by single
    // spaces.
    EXPECT_EQ(view["warning"],
              "Loaded late. The configured terminal is unavailable. Choose an installed terminal "
              "and save the settings. The configured TODO editor is unavailable. Choose an "
              "installed editor and save the settings. Existing coding-agent settings were "
              "preserved, but Open Agent is blocked until the conflicting session flags are "
              "removed. Remove the session-selection argument --resume from Settings; choose New "
              "or Resume from Vantorel's Open Agent menu");
}

TEST_F(AgentSettingsFiles, DetectionFollowsPathOrderAndSkipsWhatIsNotAnExecutableFile) {
    std::filesystem::create_directories(temp / "second");
    std::filesystem::create_directories(bin() / "xterm");  // a folder is no program
    // The file has the right name but no execute permission, so the search must go on to the next
    // folder.
    write_file(bin() / "code", "not executable");
    write_program(temp / "second" / "xterm", "exit 0\n");
    write_program(temp / "second" / "code", "exit 0\n");
    std::filesystem::create_symlink(temp / "second" / "code", bin() / "zed");
    // Overrides the fixture's PATH until the test ends. The doubled colon leaves an empty entry,
    // which must not stop the search before "second" is reached.
    ScopedEnv path("PATH", bin().string() + "::" + (temp / "second").string());
    EXPECT_EQ(find_executable_on_path("xterm"), temp / "second" / "xterm");
    EXPECT_EQ(find_executable_on_path("code"), temp / "second" / "code");
    EXPECT_EQ(find_executable_on_path("zed"), temp / "second" / "code");  // canonical
    // Both names lead to the same file through the link, yet each is listed: editors are told
    // apart by id and not by resolved path.
    EXPECT_EQ(detect_project_editors(),
              (std::vector<EditorOption>{{"vscode", "Visual Studio Code"}, {"zed", "Zed"}}));
    // Agent ids are case-sensitive, so the label "Claude" is refused as a choice, while a valid id
    // without a program gets the "not installed" message.
    auto managed = resolve_managed_agent("Claude");
    ASSERT_FALSE(managed);
    EXPECT_EQ(managed.error().message, "Choose GitHub Copilot or Claude");
    EXPECT_EQ(resolve_managed_agent("copilot").error().message,
              "GitHub Copilot is not installed or available");
}

}  // namespace
}  // namespace vantorel
