// Launch plans: the session words each action adds, where they go, and what refuses a launch.
#include <gtest/gtest.h>

#include "support/fake_programs.hpp"
#include "support/temp_dir.hpp"
#include "tools/agent_launch.hpp"

namespace vantorel {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::write_program;
using Kind = AgentSessionChoice::Kind;

// Checks launch planning against programs the tests create themselves. The fixture gives each of
// its tests a temporary home and a PATH of one folder with a fake kitty and claude, while copilot
// lies under the home's .cargo/bin, off that PATH. Its tests build settings with the helper, ask
// for a plan and compare the words or the error message. The two plain tests at the end need no
// fixture, because they pass made-up paths and words straight to the functions.
class AgentPlans : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(temp / "bin");
        std::filesystem::create_directories(temp / "home" / ".cargo" / "bin");
        // The value replaces PATH instead of extending it, so an xterm installed on the machine
        // cannot turn the missing-terminal case into a success.
        path_env.emplace("PATH", (temp / "bin").string());
        home_env.emplace("HOME", (temp / "home").string());
        write_program(temp / "bin" / "kitty", "exit 0\n");
        write_program(temp / "bin" / "claude", "exit 0\n");
        write_program(temp / "home" / ".cargo" / "bin" / "copilot", "exit 0\n");
    }
    // Copilot's words come first and claude's second. Both are strings, so swapping them still
    // compiles and puts the words under the wrong agent.
    AgentToolSettings settings(std::string copilot, std::string claude) const {
        return {1, "kitty", "system", std::move(copilot), std::move(claude), std::nullopt};
    }

    // Members are destroyed in reverse order, so both overrides go before the folder they point
    // into.
    TempDir temp;
    std::optional<ScopedEnv> path_env;
    std::optional<ScopedEnv> home_env;
};

TEST_F(AgentPlans, InsertsTheSessionWordsBeforeTheFirstSeparator) {
    struct Case {
        std::string agent;
        std::string words;
        AgentSessionChoice choice;
        std::vector<std::string> expected;
    };
    // In the first case the words land after "sonnet" and before "--", so they count as options
    // and not as prompt text. In "-- a -- b" the first separator alone matters. A resume drops the
    // saved name "kept", and a default choice gives a bare --resume with no id.
    const std::vector<Case> cases{
        {"claude", "--model sonnet -- fix the tests", {Kind::new_session, "id-1", "My run"},
         {"--model", "sonnet", "--session-id", "id-1", "--name", "My run", "--", "fix", "the", "tests"}},
        {"copilot", "--model x", {Kind::resume, "id-2", "kept"}, {"--model", "x", "--resume=id-2"}},
        {"claude", "", {Kind::resume, "id-3", "kept"}, {"--resume", "id-3"}},
        {"copilot", "-- a -- b", {}, {"--resume", "--", "a", "--", "b"}},
        {"claude", "", {}, {"--resume"}},
    };
    for (const Case& test : cases) {
        auto plan = plan_agent_launch(test.agent == "claude" ? settings("", test.words)
                                                             : settings(test.words, ""),
                                      test.agent, test.choice);
        ASSERT_TRUE(plan) << test.agent << ": " << plan.error().message;
        EXPECT_EQ(plan->arguments, test.expected) << test.agent << " " << test.words;
        EXPECT_EQ(plan->terminal.id, "kitty");
    }
    auto copilot = plan_agent_launch(settings("", ""), "copilot", {});
    ASSERT_TRUE(copilot);
    // The folder is off the PATH, so this match shows that the home is searched too.
    EXPECT_EQ(copilot->agent, temp / "home" / ".cargo" / "bin" / "copilot");
    EXPECT_EQ(copilot->agent_label, "GitHub Copilot");
}

TEST_F(AgentPlans, RefusesBeforeAnythingStarts) {
    struct Case {
        AgentToolSettings settings;
        std::string agent;
        std::string message;
    };
    AgentToolSettings unknown_terminal = settings("", "");
    // An id outside the known set gets a different message from a known one such as xterm whose
    // program is absent.
    unknown_terminal.terminal_id = "tilix";
    AgentToolSettings missing_terminal = settings("", "");
    missing_terminal.terminal_id = "xterm";
    const std::vector<Case> cases{
        {unknown_terminal, "claude", "The agent tool settings contain an unknown terminal"},
        {settings("", ""), "Claude", "Choose GitHub Copilot or Claude"},
        {settings("", "-c"), "claude",
         "Remove the session-selection argument -c from Settings; choose New or Resume from "
         "Vantorel's Open Agent menu"},
        {settings("'x", ""), "copilot", "Agent parameters contain invalid quoting: missing closing quote"},
        {missing_terminal, "claude", "The configured terminal is not available on this computer"},
    };
    for (const Case& test : cases) {
        auto plan = plan_agent_launch(test.settings, test.agent, {});
        ASSERT_FALSE(plan) << test.message;
        EXPECT_EQ(plan.error().message, test.message);
    }
    // Kitty stays in place, so the agent is the one program missing here.
    std::filesystem::remove(temp / "bin" / "claude");
    EXPECT_EQ(check_agent_launch(settings("", ""), "claude", {}).error().message,
              "Claude is not installed or available");
}

TEST(BatchLaunchers, RefuseShellMetacharactersOnlyForBatchFiles) {
    const std::vector<std::string> risky{"--name", "a&b"};
    EXPECT_EQ(check_batch_launcher_arguments("/x/claude.CMD", risky).error().message,
              "Windows batch-based agent launchers do not support shell metacharacters in "
              "arguments; remove them from Settings or the session name");
    // The explicit length of 3 keeps the NUL and the "b"; a plain literal would end at "a".
    EXPECT_FALSE(check_batch_launcher_arguments("/x/claude.bat", {std::string("a\0b", 3)}));
    EXPECT_TRUE(check_batch_launcher_arguments("/x/claude.bat", {"plain words"}));
    // These words are refused for the .CMD path above, so the file's extension decides.
    EXPECT_TRUE(check_batch_launcher_arguments("/x/claude", risky));
}

TEST(TerminalArguments, PutEachTerminalsOptionBeforeTheFixedScript) {
    // The word after the script becomes $0, the folder $1. After the shift, "$@" holds /a/claude
    // and $(x), which run as plain words because the shell does not parse parameters again. A
    // failed cd exits with 1 before the agent starts, and a login shell or /bin/sh takes over once
    // it ends.
    const std::string script =
        "cd -- \"$1\" || exit 1; shift; [ \"$#\" -eq 0 ] || \"$@\"; exec \"${SHELL:-/bin/sh}\"";
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {"x-terminal-emulator", {"-e"}}, {"konsole", {"-e"}},   {"alacritty", {"-e"}},
        {"xterm", {"-e"}},               {"xfce4-terminal", {"-x"}}, {"gnome-terminal", {"--"}},
        {"kitty", {}},
    };
    for (const auto& [id, option] : cases) {
        auto words = terminal_arguments({id, "", "/usr/bin/" + id}, "/w/it's", {"/a/claude", "$(x)"});
        std::vector<std::string> expected = option;
        expected.insert(expected.end(), {"/bin/sh", "-c", script, "vantorel", "/w/it's", "/a/claude", "$(x)"});
        EXPECT_EQ(words, expected) << id;
    }
}

}  // namespace
}  // namespace vantorel
