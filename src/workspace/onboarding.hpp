// The first-run guide's progress (welcome, workspace, github, done) and, once finished, the GitHub
// setup it ended with, stored in onboarding.json. The guide only moves forward: a step may be
// repeated or advanced by one, and a completed guide cannot be reopened by the page. A first start
// beside earlier data files skips the guide ("migrated").
//
// An unusable file is copied to onboarding.invalid.json and replaced by a fresh state, with a
// warning held in memory until the next save. AppState's onboarding lock serialises saves.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "ipc/json_record.hpp"

namespace vantorel {

inline constexpr std::uint32_t onboarding_schema_version = 1;
inline constexpr std::size_t onboarding_read_limit = 1024 * 1024;

enum class OnboardingStep { welcome, workspace, github, done };
enum class OnboardingGitHubMode { connected, local, migrated };

struct OnboardingState {
    std::uint32_t schema_version = onboarding_schema_version;
    OnboardingStep step = OnboardingStep::welcome;
    bool completed = false;
    std::optional<OnboardingGitHubMode> github_mode;
    std::optional<std::string> warning;

    bool operator==(const OnboardingState&) const = default;
};

Decoded<OnboardingState> read_onboarding_state(const JsonNode& node);
OrderedJson to_json(const OnboardingState& state);

Status validate_onboarding_state(const OnboardingState& state);
bool detect_existing_installation(const std::filesystem::path& onboarding_path);
Status write_onboarding_state_file(const std::filesystem::path& path, const OnboardingState& state);
Result<OnboardingState> load_onboarding_state_file(const std::filesystem::path& path);
Result<OnboardingState> validate_onboarding_transition(const std::filesystem::path& path,
                                                       OnboardingState next,
                                                       const OnboardingState& current);

}  // namespace vantorel
