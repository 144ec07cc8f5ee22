// The developer tool settings, `agent-tools.json` in the data folder: which terminal opens coding
// agents, which editor opens TODO.md, and the extra arguments of each coding agent ("copilot",
// "claude") in shell-word syntax. This module owns the document, its start-up load with recovery,
// its lenient and strict validation, the agent argument splitter and the view the page receives.
//
// Start-up (load_agent_tool_settings_file): only "not found" means a first run (defaults,
// written with a backup when a terminal is detected). A file that exists but cannot be read (a
// folder or FIFO in its place, access denied) fails start-up and nothing is written. A file that
// does not decode or validate, or is larger than 1 MiB, is preserved byte for byte in
// `agent-tools.invalid.json` and replaced from `agent-tools.backup.json` or by the defaults; the
// primary is never rewritten unless that preservation succeeded. Every recovery is explained in
// `load_warning`, which lives only in memory and reaches the page through the view's warning.
//
// A save (save_agent_tool_settings_file) validates strictly, writes the backup, then the primary,
// both through the atomic write; a failed backup leaves the primary untouched. The caller
// (AppState) serialises saves under its settings lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "ipc/json_record.hpp"

namespace vantorel {

inline constexpr std::size_t agent_tool_settings_read_limit = 1024 * 1024;
inline constexpr std::size_t agent_arguments_max_characters = 2000;
inline constexpr std::size_t agent_arguments_max_words = 64;
inline constexpr std::size_t agent_argument_max_characters = 1000;

struct AgentToolSettings {
    std::uint32_t schema_version = 1;    // "schemaVersion"
    std::string terminal_id;             // "terminalId"
    std::string todo_editor_id;          // "todoEditorId"
    std::string copilot_args;            // "copilotArgs"
    std::string claude_args;             // "claudeArgs"
    std::optional<std::string> load_warning;  // memory only

    bool operator==(const AgentToolSettings&) const = default;
};

// The stored record: the five keys in any order (others skipped, none twice), or the array form.
Decoded<AgentToolSettings> read_agent_tool_settings(const JsonNode& node);
// The five stored keys, in their order (never the load warning).
OrderedJson to_json(const AgentToolSettings& settings);

Result<AgentToolSettings> load_agent_tool_settings_file(const std::filesystem::path& path);
Result<AgentToolSettings> decode_agent_tool_settings(std::string_view text, std::string_view label);
Status save_agent_tool_settings_file(const std::filesystem::path& path,
                                     const AgentToolSettings& settings);
Status write_agent_tool_settings_primary(const std::filesystem::path& path,
                                         const AgentToolSettings& settings);

AgentToolSettings default_agent_tool_settings();
std::string default_todo_editor_id();

// Lenient: both flags false (load, backup, agent launch); strict: both true (save).
Status validate_agent_tool_settings(const AgentToolSettings& settings,
                                    bool require_available_terminal,
                                    bool refuse_session_selection);

// POSIX shell quoting without any expansion: `$HOME`, backticks and `$(...)` stay literal.
// The only error is "missing closing quote".
Result<std::vector<std::string>> split_shell_words(std::string_view text);
Result<std::vector<std::string>> parse_agent_arguments(std::string_view text);
Status find_session_selection_argument(std::string_view agent_id,
                                       const std::vector<std::string>& words);

std::string configured_terminal_unavailable();
bool is_known_terminal_id(std::string_view id);

// The answer of load_agent_tool_settings and save_agent_tool_settings; detects afresh.
OrderedJson build_agent_tools_view(const AgentToolSettings& settings);

inline constexpr std::string_view tools_platform_name = "Linux";

}  // namespace vantorel
