/*
 * Answers which terminals, coding agents and editors are present by trying candidate paths in a
 * fixed order. Nearly all lookups end in absolute_existing_file, which tests a candidate and makes
 * it canonical: find_executable_on_path applies it to each PATH directory, locate_coding_agent to
 * folders below HOME first, and find_editor_executable to the commands of a catalogue entry. The
 * detect functions turn these results into lists for the caller. The one lasting object is the
 * constant editor catalogue.
 */
#include "tools/detection.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/desktop.hpp"
#include "platform/fs.hpp"

namespace vantorel {

namespace fs = std::filesystem;

namespace {

// An empty or relative HOME counts as unset, since paths built on it would depend on the working
// directory.
std::optional<fs::path> home_folder() {
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home != '/') return std::nullopt;
    return fs::path(home);
}

struct TerminalRow {
    std::string_view id;
    std::string_view label;
};

// The id is also the executable name searched for on PATH, and the row order is the order of the
// result.
constexpr TerminalRow kTerminals[] = {
    {"x-terminal-emulator", "Default terminal"}, {"gnome-terminal", "GNOME Terminal"},
    {"konsole", "Konsole"},                       {"xfce4-terminal", "Xfce Terminal"},
    {"alacritty", "Alacritty"},                   {"kitty", "kitty"},
    {"xterm", "XTerm"},
};

}  // namespace

std::vector<fs::path> path_directories() {
    std::vector<fs::path> directories;
    const char* value = std::getenv("PATH");
    if (value == nullptr) return directories;
    std::string_view rest(value);
    for (;;) {
        const std::size_t colon = rest.find(':');
        const std::string_view entry = rest.substr(0, colon);
        // Empty and relative entries are dropped because they would mean the current directory or
        // something below it: "/usr/bin::bin:/opt" gives "/usr/bin" and "/opt".
        if (!entry.empty() && entry.front() == '/') directories.emplace_back(entry);
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return directories;
}

std::optional<fs::path> absolute_existing_file(const fs::path& path) {
    if (!path.is_absolute() || !platform::is_executable_regular_file(path)) return std::nullopt;
    auto canonical = platform::canonical_path(path);
    // The checks are repeated on the canonical path, because that is the path handed out and later
    // started, not the one first tested.
    if (!canonical || canonical->is_directory || !canonical->path.is_absolute() ||
        !platform::is_executable_regular_file(canonical->path)) {
        return std::nullopt;
    }
    return canonical->path;
}

std::optional<fs::path> find_executable_on_path(std::string_view name) {
    // A slash would let the name lead out of the directory it is joined to, and a leading one
    // would replace that directory altogether.
    if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") {
        return std::nullopt;
    }
    for (const fs::path& directory : path_directories()) {
        // A directory whose candidate fails the checks does not end the search; the next one is
        // tried.
        if (auto found = absolute_existing_file(directory / name)) return found;
    }
    return std::nullopt;
}

std::optional<fs::path> locate_coding_agent(std::string_view agent_id) {
    // The id becomes the last component of the paths below, so it must not contain a separator.
    if (agent_id.empty() || agent_id.find('/') != std::string_view::npos) return std::nullopt;
    // The folders below HOME come first, so a copy installed there wins over one on PATH. Without
    // a usable HOME only PATH is searched.
    if (auto home = home_folder()) {
        std::vector<fs::path> candidates{*home / ".local" / "bin" / agent_id,
                                         *home / ".cargo" / "bin" / agent_id};
        if (agent_id == "claude") candidates.push_back(*home / ".claude" / "local" / "claude");
        for (const fs::path& candidate : candidates) {
            if (auto found = absolute_existing_file(candidate)) return found;
        }
    }
    return find_executable_on_path(agent_id);
}

Result<ManagedAgent> resolve_managed_agent(std::string_view agent_id) {
    std::string label;
    // Only these two ids are accepted, although locate_coding_agent would look for other names
    // too.
    if (agent_id == "claude") {
        label = "Claude";
    } else if (agent_id == "copilot") {
        label = "GitHub Copilot";
    } else {
        return fail("Choose GitHub Copilot or Claude");
    }
    auto found = locate_coding_agent(agent_id);
    if (!found) return fail(label + " is not installed or available");
    // The extension is taken from the canonical path, so a batch launcher behind a link without a
    // suffix is still recognised. Lower-casing makes ".CMD" match as well.
    std::string extension = found->extension().string();
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == ".bat" || extension == ".cmd") {
        return fail(label + " is installed through a batch launcher that Vantorel cannot run as a "
                            "managed job");
    }
    return ManagedAgent{*found, label};
}

std::vector<DetectedTerminal> detect_agent_terminals() {
    std::vector<DetectedTerminal> terminals;
    for (const TerminalRow& row : kTerminals) {
        if (auto found = find_executable_on_path(row.id)) {
            terminals.push_back(
                DetectedTerminal{std::string(row.id), std::string(row.label), std::move(*found)});
        }
    }
    return terminals;
}

const std::vector<EditorEntry>& editor_catalogue() {
    // Built once, on first use; C++ makes this initialisation thread-safe. The reference stays
    // valid until the program exits, and the views in it point to string literals.
    static const std::vector<EditorEntry> catalogue{
        {"vscode",
         "Visual Studio Code",
         {"/Applications/Visual Studio Code.app/Contents/Resources/app/bin/code", "code"}},
        {"cursor", "Cursor", {"/Applications/Cursor.app/Contents/Resources/app/bin/cursor", "cursor"}},
        {"zed",
         "Zed",
         {"/Applications/Zed.app/Contents/MacOS/zed", "/usr/local/bin/zed", "/opt/homebrew/bin/zed",
          "zed"}},
    };
    return catalogue;
}

std::optional<fs::path> find_editor_executable(const EditorEntry& entry) {
    for (std::string_view command : entry.commands) {
        // A leading slash selects the direct test, anything else the PATH search. Commands must
        // not be empty, because front() on an empty view is undefined.
        auto found = command.front() == '/' ? absolute_existing_file(fs::path(command))
                                            : find_executable_on_path(command);
        if (found) return found;
    }
    return std::nullopt;
}

OrderedJson to_json(const std::vector<EditorOption>& editors) {
    OrderedJson list = OrderedJson::array();
    for (const EditorOption& editor : editors) {
        OrderedJson item = OrderedJson::object();
        item["id"] = editor.id;
        item["label"] = editor.label;
        list.push_back(std::move(item));
    }
    return list;
}

std::vector<EditorOption> detect_project_editors() {
    std::vector<EditorOption> editors;
    for (const EditorEntry& entry : editor_catalogue()) {
        if (find_editor_executable(entry)) {
            editors.push_back(EditorOption{std::string(entry.id), std::string(entry.label)});
        }
    }
    return editors;
}

// Leaves out "cursor" on purpose-built terms: open_project_todo_file accepts only ids from this
// list and opens just "vscode", "zed" and "system", so a new catalogue entry needs a branch there
// too.
std::vector<EditorOption> detect_todo_editors() {
    std::vector<EditorOption> editors;
    for (const EditorEntry& entry : editor_catalogue()) {
        if (entry.id == "cursor") continue;
        if (find_editor_executable(entry)) {
            editors.push_back(EditorOption{std::string(entry.id), std::string(entry.label)});
        }
    }
    if (platform::has_default_application_for_type("text/plain")) {
        // "system" is no catalogue id; open_project_todo_file recognises it and calls
        // open_in_system_text_editor instead of open_in_editor.
        editors.push_back(EditorOption{"system", std::string(system_text_editor_label)});
    }
    return editors;
}

}  // namespace vantorel
