#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "workspace/onboarding.hpp"

namespace vantorel {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

OnboardingState state(OnboardingStep step, bool completed,
                      std::optional<OnboardingGitHubMode> mode = std::nullopt) {
    OnboardingState out;
    out.step = step;
    out.completed = completed;
    out.github_mode = mode;
    return out;
}

TEST(OnboardingLoad, FirstStartDependsOnEarlierData) {
    TempDir empty;
    auto fresh = load_onboarding_state_file(empty / "onboarding.json");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(*fresh, state(OnboardingStep::welcome, false));
    EXPECT_EQ(read_file(empty / "onboarding.json"),
              "{\n  \"schemaVersion\": 1,\n  \"step\": \"welcome\",\n  \"completed\": false,\n  "
              "\"githubMode\": null,\n  \"warning\": null\n}");

    for (const char* earlier : {"agent-tools.json", "metadata-local.json", "workspace.backup.json"}) {
        TempDir dir;
        write_file(dir / earlier, "{}");
        auto migrated = load_onboarding_state_file(dir / "onboarding.json");
        ASSERT_TRUE(migrated) << earlier;
        EXPECT_EQ(*migrated, state(OnboardingStep::done, true, OnboardingGitHubMode::migrated)) << earlier;
    }
}

TEST(OnboardingLoad, AnUnusableFileIsPreservedAndReplacedWithAWarning) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* problem;
    };
    const std::vector<Case> cases = {
        {"empty_object", "{}", "Could not parse onboarding state: missing field `schemaVersion`"},
        {"done_not_completed",
         R"({"schemaVersion":1,"step":"done","completed":false,"githubMode":null})",
         "Completed onboarding must use the done step"},
        {"unknown_step", R"({"schemaVersion":1,"step":"Done","completed":true})",
         "unknown variant `Done`, expected one of `welcome`, `workspace`, `github`, `done`"},
        {"byte_order_mark", "\xEF\xBB\xBF{}", "byte-order mark"},
        {"not_utf8", "\xff\xfe", "Could not read onboarding state: stream did not contain valid UTF-8"},
        {"too_large", std::string(onboarding_read_limit + 1, ' '),
         "Could not read onboarding state: the file is larger than the limit of 1048576 bytes"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        write_file(dir / "onboarding.json", c.bytes);
        auto loaded = load_onboarding_state_file(dir / "onboarding.json");
        ASSERT_TRUE(loaded) << c.name;
        ASSERT_TRUE(loaded->warning) << c.name;
        EXPECT_EQ(loaded->warning->rfind("Vantorel repaired invalid onboarding state (", 0), 0u) << c.name;
        EXPECT_NE(loaded->warning->find(c.problem), std::string::npos) << c.name << ": " << *loaded->warning;
        EXPECT_NE(loaded->warning->find("). The invalid file was preserved at " +
                                        (dir / "onboarding.invalid.json").string() + "."),
                  std::string::npos)
            << *loaded->warning;
        EXPECT_EQ(read_file(dir / "onboarding.invalid.json"), c.bytes) << c.name;
        auto reread = load_onboarding_state_file(dir / "onboarding.json");
        ASSERT_TRUE(reread);
        EXPECT_FALSE(reread->warning) << c.name << ": the fresh state was not written";
    }
}

TEST(OnboardingLoad, AFileThatCannotBeCopiedAsideIsLeftInPlace) {
    TempDir dir;
    std::filesystem::create_directory(dir / "onboarding.json");
    write_file(dir / "onboarding.json" / "keep", "x");
    auto loaded = load_onboarding_state_file(dir / "onboarding.json");
    ASSERT_TRUE(loaded);
    ASSERT_TRUE(loaded->warning);
    EXPECT_NE(loaded->warning->find("), but could not preserve the invalid file: "), std::string::npos)
        << *loaded->warning;
    EXPECT_EQ(read_file(dir / "onboarding.json" / "keep"), "x");
}

TEST(OnboardingTransition, MovesForwardOneStepAtATime) {
    using S = OnboardingStep;
    using M = OnboardingGitHubMode;
    struct Case {
        const char* name;
        OnboardingState current;
        OnboardingState next;
        const char* expected;  // nullptr: accepted
    };
    const OnboardingState connected = state(S::done, true, M::connected);
    const std::vector<Case> cases = {
        {"advance_one", state(S::welcome, false), state(S::workspace, false), nullptr},
        {"repeat_step", state(S::workspace, false), state(S::workspace, false), nullptr},
        {"jump_two", state(S::welcome, false), state(S::github, false), "Onboarding steps must advance in order"},
        {"move_back", state(S::workspace, false), state(S::welcome, false), "Onboarding steps must advance in order"},
        {"finish_with_mode", state(S::github, false), connected, nullptr},
        {"finish_without_mode", state(S::github, false), state(S::done, true),
         "Completed onboarding must record the GitHub setup choice"},
        {"mode_while_running", state(S::workspace, false), state(S::workspace, false, M::local),
         "Completed onboarding must record the GitHub setup choice"},
        {"completed_not_done", state(S::github, false), state(S::github, true, M::local),
         "Completed onboarding must use the done step"},
        {"completed_saved_again", connected, connected, nullptr},
        {"completed_mode_changed", connected, state(S::done, true, M::local),
         "Completed onboarding cannot be restarted automatically"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        auto result = validate_onboarding_transition(dir / "onboarding.json", c.next, c.current);
        if (c.expected == nullptr) {
            ASSERT_TRUE(result) << c.name << ": " << result.error().message;
            EXPECT_EQ(*result, c.next) << c.name;
            EXPECT_TRUE(std::filesystem::exists(dir / "onboarding.json")) << c.name;
        } else {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error().message, c.expected) << c.name;
            EXPECT_FALSE(std::filesystem::exists(dir / "onboarding.json")) << c.name;
        }
    }
}

TEST(OnboardingTransition, AWarningFromThePageIsNeverStored) {
    TempDir dir;
    OnboardingState next = state(OnboardingStep::workspace, false);
    next.warning = "sent back";
    auto result = validate_onboarding_transition(dir / "onboarding.json", next, state(OnboardingStep::welcome, false));
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->warning);
    EXPECT_NE(read_file(dir / "onboarding.json").find("\"warning\": null"), std::string::npos);
}

TEST(OnboardingJson, ReadsArraysOfFourOrFiveAndTheObjectVariantForm) {
    auto four = decode_text<OnboardingState>(R"([1, "workspace", false, null])", read_onboarding_state);
    ASSERT_TRUE(four) << four.error().message;
    EXPECT_EQ(four->step, OnboardingStep::workspace);
    auto variant = decode_text<OnboardingState>(R"({"schemaVersion":1,"step":{"done":null},"completed":true,"githubMode":"local"})",
                                                read_onboarding_state);
    ASSERT_TRUE(variant) << variant.error().message;
    EXPECT_EQ(variant->github_mode, OnboardingGitHubMode::local);
    auto three = decode_text<OnboardingState>(R"([1, "workspace", false])", read_onboarding_state);
    ASSERT_FALSE(three);
    EXPECT_NE(three.error().message.find("invalid length 3, expected struct OnboardingState with 5 elements"),
              std::string::npos);
    auto two_keys = decode_text<OnboardingState>(R"({"schemaVersion":1,"step":{"done":null,"github":null},"completed":true})",
                                                 read_onboarding_state);
    EXPECT_FALSE(two_keys);
    EXPECT_EQ(to_compact_text(to_json(state(OnboardingStep::done, true, OnboardingGitHubMode::migrated))).value(),
              R"({"schemaVersion":1,"step":"done","completed":true,"githubMode":"migrated","warning":null})");
}

}  // namespace
}  // namespace vantorel
