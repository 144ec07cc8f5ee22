// One coding agent, GitHub Copilot CLI or Claude Code, run non-interactively for one app icon job:
// fixed arguments, a scrubbed environment, Copilot's home isolated in the job's private folder,
// the prompt from an anonymous file, everything inside a managed process group
// (git/managed_process.hpp) that is ended as a whole.
//
// The run polls the agent, both output pipes and the job's cancelled flag every poll interval on
// its own thread, without reader threads. Output is capped; the run has a time limit counted from
// its start; an exit with code 0 while a descendant still holds the inherited pipes is waited out
// up to that limit. It returns only after the whole group is gone, or, 5 s after the first
// termination, with a sentence that says what remained. The agent gets descriptors 0-2 only.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "app_icon/jobs.hpp"

namespace vantorel {

inline constexpr std::size_t managed_agent_input_limit = 15360;

struct ManagedAgentLimits {
    std::size_t output_limit = 524288;
    std::size_t error_limit = 131072;
    std::chrono::milliseconds time_limit{std::chrono::seconds(900)};
    std::chrono::milliseconds poll{50};
    // The group gets this long after its first termination, then is terminated again and gets
    // the second span; the clean-up failure names their sum.
    std::chrono::milliseconds second_termination{std::chrono::seconds(3)};
    std::chrono::milliseconds cleanup_deadline{std::chrono::seconds(2)};
};

// The command line and standard input of one agent for `prompt`: "claude" reads the prompt from
// standard input, "copilot" gets it as its 18th argument and reads nothing.
struct ManagedAgentInvocation {
    std::vector<std::string> arguments;
    std::string input;
};
ManagedAgentInvocation managed_agent_invocation(std::string_view agent, const std::string& prompt);

// The 89 bytes of Copilot's isolated "config.json".
inline constexpr std::string_view isolated_copilot_config =
    "{\"disableAllHooks\":true,\"ide\":{\"autoConnect\":false},\"experimental\":false,\"memory\":false}\n";

// For "copilot", writes config.json into the private folder and reads it back; nothing for "claude".
Status write_isolated_copilot_config(std::string_view agent, const std::filesystem::path& private_dir);

// True when the variable may pass to the agent (names compared ignoring ASCII case).
bool scrub_managed_agent_env(std::string_view name, std::string_view agent);
// Our environment without the refused variables, in the order we hold it, and for "copilot"
// COPILOT_HOME set to the private folder last.
std::vector<std::pair<std::string, std::string>> managed_agent_environment(std::string_view agent,
                                                                           const std::filesystem::path& private_dir);

// "{} seconds" with the whole seconds when they are not 0, else "{} milliseconds".
std::string duration_text(std::chrono::milliseconds duration);
// Appends ": " and the cleaned tail of the error output (its last 2,048 bytes, escape sequences,
// controls and white space runs turned into single spaces), nothing when that is empty.
std::string append_agent_output_excerpt(std::string message, std::string_view error_output);

// The agent's standard output, or the run's failure ("failed" or "cancelled").
AppIconJobResult<std::string> run_managed_coding_agent(const std::filesystem::path& executable,
                                                       const std::vector<std::string>& arguments,
                                                       const std::filesystem::path& private_dir,
                                                       std::string_view agent, std::string_view input,
                                                       AppIconJob& job, const ManagedAgentLimits& limits = {});

}  // namespace vantorel
