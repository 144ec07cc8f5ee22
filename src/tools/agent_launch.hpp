// Opening a coding agent (GitHub Copilot CLI "copilot", Claude Code "claude") in a terminal
// window inside a project folder, as a new named session, a resumed one, or the agent's picker.
//
// No value ever becomes shell code: the terminal runs one fixed /bin/sh script, and the folder,
// the agent's path and every argument reach it only as positional arguments. The script changes
// to the folder, runs the agent when one is given, then execs the user's $SHELL so the window
// stays open:
//   /bin/sh -c 'cd -- "$1" || exit 1; shift; [ "$#" -eq 0 ] || "$@"; exec "${SHELL:-/bin/sh}"'
//           vantorel <folder> [<agent> <words>...]
//
// Calling sequence of a launch: check_agent_launch before anything is recorded, then
// launch_agent_in_terminal, which plans again, starts the terminal detached and looks at it once
// 150 ms later (a terminal that has already failed is reported; a later failure is not noticed).
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "catalog/catalog.hpp"
#include "ipc/json_record.hpp"
#include "tools/agent_settings.hpp"
#include "tools/detection.hpp"

namespace vantorel {

inline constexpr std::chrono::milliseconds agent_launcher_look_after{150};

struct AgentSessionChoice {
    enum class Kind { new_session, resume, picker };
    Kind kind = Kind::picker;
    std::string id;    // new and resume
    std::string name;  // new and resume
};
std::string_view choice_action_name(AgentSessionChoice::Kind kind);

struct AgentLaunchPlan {
    std::filesystem::path agent;
    std::string agent_label;
    std::vector<std::string> arguments;  // the user's words with the session words inserted
    DetectedTerminal terminal;
};

struct AgentLaunchResult {
    std::string agent_label;
    std::string terminal_label;
    AgentSessionChoice::Kind action = AgentSessionChoice::Kind::picker;
    std::optional<std::string> session_id;
    std::optional<std::string> session_name;
    std::optional<std::string> warning;
};
OrderedJson to_json(const AgentLaunchResult& result);

Result<AgentLaunchPlan> plan_agent_launch(const AgentToolSettings& settings,
                                          std::string_view agent_id,
                                          const AgentSessionChoice& choice);
Status check_agent_launch(const AgentToolSettings& settings, std::string_view agent_id,
                          const AgentSessionChoice& choice);
Result<AgentLaunchResult> launch_agent_in_terminal(
    const AgentToolSettings& settings, const std::filesystem::path& folder,
    std::string_view agent_id, const AgentSessionChoice& choice,
    std::chrono::milliseconds look_after = agent_launcher_look_after);

// Refuses shell metacharacters in the arguments of a `.bat` or `.cmd` launcher.
Status check_batch_launcher_arguments(const std::filesystem::path& agent,
                                      const std::vector<std::string>& arguments);

Result<std::string> require_agent_session_id(const std::optional<std::string>& session_id);
Result<AgentSessionRecord> require_stored_agent_session(
    const std::optional<AgentSessionRecord>& record);

// The terminal's arguments (after its own path): its "run this" option, then the fixed script.
// `command` is the agent's path and words; empty for a plain shell in the folder.
std::vector<std::string> terminal_arguments(const DetectedTerminal& terminal,
                                            const std::filesystem::path& folder,
                                            const std::vector<std::string>& command);

// A plain terminal in the folder: the first detected terminal, detached.
Status open_terminal_in_folder(const std::filesystem::path& folder);

}  // namespace vantorel
