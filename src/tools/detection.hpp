// Finding the programs Vantorel starts for the user but does not carry: terminals, the two coding
// agents and the code editors. Nothing is cached and nothing is changed: every call reads PATH,
// HOME and the file system afresh, so a program installed while Vantorel runs is seen next time.
//
// A found program is an executable regular file (links followed) named by an absolute path, in
// the canonical form the system reports for the opened file (/proc/self/fd). PATH is split at
// ":" and only absolute entries count; there is no suffix pass. Every function may run on any
// thread at once; only resolve_managed_agent reports an error, the others answer "not found".
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "ipc/json_record.hpp"

namespace vantorel {

// The absolute entries of PATH, in their order; an unset PATH gives none.
std::vector<std::filesystem::path> path_directories();
// The canonical path of an absolute path naming an executable regular file; nothing otherwise.
std::optional<std::filesystem::path> absolute_existing_file(const std::filesystem::path& path);
// The first PATH directory holding an executable file of that bare name, canonical.
std::optional<std::filesystem::path> find_executable_on_path(std::string_view name);

// "~/.local/bin/{id}", "~/.cargo/bin/{id}", for claude "~/.claude/local/claude", then PATH.
std::optional<std::filesystem::path> locate_coding_agent(std::string_view agent_id);

struct ManagedAgent {
    std::filesystem::path executable;
    std::string label;
};
Result<ManagedAgent> resolve_managed_agent(std::string_view agent_id);

struct DetectedTerminal {
    std::string id;
    std::string label;
    std::filesystem::path executable;
};
// In the fixed order: x-terminal-emulator, gnome-terminal, konsole, xfce4-terminal, alacritty,
// kitty, xterm; each present when its executable of the same name is on PATH.
std::vector<DetectedTerminal> detect_agent_terminals();

struct EditorOption {
    std::string id;
    std::string label;

    bool operator==(const EditorOption&) const = default;
};

struct EditorEntry {
    std::string_view id;
    std::string_view label;
    std::vector<std::string_view> commands;  // absolute paths or bare names, in search order
};
const std::vector<EditorEntry>& editor_catalogue();
std::optional<std::filesystem::path> find_editor_executable(const EditorEntry& entry);

// Compact {id, label} objects, in list order.
OrderedJson to_json(const std::vector<EditorOption>& editors);

// The installed editors of the catalogue, in its order.
std::vector<EditorOption> detect_project_editors();
// vscode and zed when installed, then "system" when the desktop has a default application for
// plain text.
std::vector<EditorOption> detect_todo_editors();

inline constexpr std::string_view system_text_editor_label = "Default text editor";

}  // namespace vantorel
