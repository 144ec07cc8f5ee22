/*
 * Turns the settings document into an AgentToolSettings value and back, and splits each agent's
 * argument text into words. Loading and saving share one validator with two switches: decoding
 * runs it leniently, saving runs it strictly. A load that meets a damaged primary preserves it
 * first, then looks to the backup and finally to the defaults, leaving an explanation in
 * load_warning. The view joins that warning with those from fresh detection of terminals and
 * editors. Nothing here locks, so callers must keep two saves or a load and a save from
 * overlapping.
 */
#include "tools/agent_settings.hpp"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "base/text.hpp"
#include "platform/atomic_file.hpp"
#include "platform/fs.hpp"
#include "tools/detection.hpp"

namespace vantorel {

namespace fs = std::filesystem;

namespace {

// The position of a row is the index that read_agent_tool_settings receives for its value, so
// reordering rows without changing the switch there would store values in the wrong members.
constexpr std::array<RecordField, 5> settings_fields{{{"schemaVersion"},
                                                      {"terminalId"},
                                                      {"todoEditorId", true},
                                                      {"copilotArgs", true},
                                                      {"claudeArgs", true}}};

// Covers terminals of several platforms, because this list only decides whether an id is
// recognised. A file naming "iterm2" therefore still decodes on Linux, while a save also needs the
// id among the detected terminals.
constexpr std::array<std::string_view, 11> known_terminal_ids{
    "windows-terminal", "powershell", "terminal",  "iterm2", "gnome-terminal", "konsole",
    "xfce4-terminal",   "x-terminal-emulator", "alacritty", "kitty", "xterm"};

// The member pointer lets loops over the agents reach the right argument text without a branch for
// each agent.
struct AgentRow {
    std::string_view id;
    std::string_view label;
    std::string AgentToolSettings::*arguments;
};
// Row order sets the order of agents in the view and which agent's problem is reported first when
// both have one.
constexpr std::array<AgentRow, 2> agent_rows{{{"copilot", "GitHub Copilot", &AgentToolSettings::copilot_args},
                                              {"claude", "Claude", &AgentToolSettings::claude_args}}};

// A path without a directory has an empty parent, so the result is then the bare name, relative to
// the working directory.
fs::path sibling(const fs::path& path, const char* name) { return path.parent_path() / name; }

// Equal to the flag, or the flag followed by "=" and a value (ASCII case ignored).
bool is_long_flag(std::string_view word, std::string_view flag) {
    if (ascii_equal_ignoring_case(word, flag)) return true;
    // The size test must come first, as it makes the index valid. For the flag "--resume", the
    // word "--resume=abc" has '=' at position 8 and matches, while "--resumed" has 'd' there and
    // does not.
    return word.size() > flag.size() && word[flag.size()] == '=' &&
           ascii_starts_with_ignoring_case(word, flag);
}

// Reports only the first problem in row order, so a conflict in the second agent's arguments shows
// up once the first agent's is gone.
std::optional<std::string> session_warning(const AgentToolSettings& settings) {
    for (const AgentRow& row : agent_rows) {
        auto words = parse_agent_arguments(settings.*row.arguments);
        if (!words) return words.error().message;
        // An error status means that a flag was found; success means that the words hold none.
        if (auto found = find_session_selection_argument(row.id, *words); !found) {
            return found.error().message;
        }
    }
    return std::nullopt;
}

// The bytes of P when they could be read, else the file itself, kept byte for byte.
Status preserve_invalid(const fs::path& path, const std::optional<std::string>& bytes) {
    // The name is fixed, so preserving another damaged file later targets the same path as the
    // earlier one.
    const fs::path invalid = sibling(path, "agent-tools.invalid.json");
    constexpr std::string_view label = "invalid agent tool settings preservation";
    if (bytes) return write_file_atomically(invalid, *bytes, label);
    // Reached when the primary exceeded the read limit and so was never held in memory.
    return copy_file_atomically(path, invalid, label);
}

// Why a damaged primary is not rewritten when its copy could not be made.
constexpr std::string_view kept_in_place =
    "the unusable file was kept in place because it could not be preserved";

}  // namespace

Decoded<AgentToolSettings> read_agent_tool_settings(const JsonNode& node) {
    AgentToolSettings settings;
    // Tells a missing key from one that is present but empty. An empty string is kept as given and
    // validation then refuses it.
    bool editor_given = false;
    auto done = read_record(
        node, RecordShape{"AgentToolSettings", settings_fields, 2},
        [&](std::size_t index, const JsonNode& value) -> Decoded<void> {
            // Index 0, the schema version, is the one numeric field; all the others are read as
            // strings below.
            if (index == 0) {
                auto version = read_u32(value);
                if (!version) return tl::unexpected(version.error());
                settings.schema_version = *version;
                return {};
            }
            auto text = read_string(value);
            if (!text) return tl::unexpected(text.error());
            switch (index) {
                case 1: settings.terminal_id = std::move(*text); break;
                case 2: settings.todo_editor_id = std::move(*text); editor_given = true; break;
                case 3: settings.copilot_args = std::move(*text); break;
                // With indexes 0 to 3 handled, this is index 4, the last row of settings_fields. A
                // new field needs its own case, or its value would land here.
                default: settings.claude_args = std::move(*text); break;
            }
            return {};
        });
    if (!done) return tl::unexpected(done.error());
    // Runs after the whole record is read, since keys may come in any order. Editor detection is
    // only paid for when the key is absent.
    if (!editor_given) settings.todo_editor_id = default_todo_editor_id();
    return settings;
}

// Feeds both the stored file and the view's "settings" object, so a change to a key alters both.
OrderedJson to_json(const AgentToolSettings& settings) {
    OrderedJson out = OrderedJson::object();
    out["schemaVersion"] = settings.schema_version;
    out["terminalId"] = settings.terminal_id;
    out["todoEditorId"] = settings.todo_editor_id;
    out["copilotArgs"] = settings.copilot_args;
    out["claudeArgs"] = settings.claude_args;
    return out;
}

Result<AgentToolSettings> decode_agent_tool_settings(std::string_view text, std::string_view label) {
    auto settings = decode_text<AgentToolSettings>(text, read_agent_tool_settings);
    // Decode errors get the label naming the file; validation errors below are passed on without
    // it.
    if (!settings) return fail("Could not parse " + std::string(label) + ": " + settings.error().message);
    // Lenient on purpose: a terminal that has since been uninstalled, or a session flag in the
    // arguments, must not make the load treat the file as damaged and replace it.
    if (auto valid = validate_agent_tool_settings(*settings, false, false); !valid) {
        return tl::unexpected(valid.error());
    }
    return settings;
}

Result<AgentToolSettings> load_agent_tool_settings_file(const fs::path& path) {
    const std::string read_prefix = "Could not read agent tool settings at " + path.string() + ": ";
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        // Copied at once, because later library calls may change errno.
        const int error = errno;
        // Only a missing file is a first run; anything else must not be written over.
        if (error != ENOENT && error != ENOTDIR) return fail(read_prefix + platform::os_error_text(error));
        AgentToolSettings defaults = default_agent_tool_settings();
        // A save with no terminal would fail strict validation, so nothing is written. The next
        // load finds no file again and repeats detection, picking up a terminal installed in
        // between.
        if (!defaults.terminal_id.empty()) {
            // A failed write does not fail the load: the defaults are still returned and the
            // failure travels in load_warning.
            if (auto saved = save_agent_tool_settings_file(path, defaults); !saved) {
                defaults.load_warning =
                    "Vantorel could not persist the initial coding agent settings: " +
                    saved.error().message;
            }
        }
        return defaults;
    }
    // Checked before any read, since opening a FIFO for reading can block until a writer appears.
    // stat follows symbolic links, so a link to a regular file is accepted.
    if (!S_ISREG(info.st_mode)) return fail(read_prefix + "the path is not a regular file");

    const std::string label = "agent tool settings at " + path.string();
    std::optional<std::string> bytes;
    std::string problem;
    auto read = platform::read_file_bounded(path, agent_tool_settings_read_limit);
    if (!read) {
        // Only the size limit leads on to recovery. Other read errors end the load here, before
        // anything is written. In the oversized case bytes stays empty, which tells
        // preserve_invalid to copy the file itself.
        if (!read.error().too_large) return fail(read_prefix + read.error().cause);
        problem = "Could not read " + label + ": " + read.error().cause;
    } else {
        bytes = std::move(*read);
        if (!is_valid_utf8(*bytes)) {
            problem = "Could not decode " + label + ": stream did not contain valid UTF-8";
        } else {
            auto decoded = decode_agent_tool_settings(*bytes, label);
            if (decoded) return decoded;
            problem = decoded.error().message;
        }
    }

    const fs::path backup_path = sibling(path, "agent-tools.backup.json");
    const fs::path invalid_path = sibling(path, "agent-tools.invalid.json");
    std::optional<AgentToolSettings> backup;
    // A missing, oversized, badly encoded or invalid backup is passed over without a message of
    // its own, and the load falls through to the defaults.
    if (auto backup_text = platform::read_file_bounded(backup_path, agent_tool_settings_read_limit);
        backup_text && is_valid_utf8(*backup_text)) {
        auto decoded = decode_agent_tool_settings(
            *backup_text, "agent tool settings backup at " + backup_path.string());
        if (decoded) backup = std::move(*decoded);
    }

    // Must come before either rewrite of the primary below, which would otherwise destroy the only
    // copy of what the user had.
    auto preserved = preserve_invalid(path, bytes);
    auto preservation_note = [&] {
        return preserved ? ". The invalid file was preserved at " + invalid_path.string()
                         : ". The invalid settings file could not be preserved: " +
                               preserved.error().message;
    };

    if (backup) {
        AgentToolSettings settings = std::move(*backup);
        // Writes the primary alone, so the backup that was just proved readable is not touched. If
        // this fails, the recovered settings are still used for this run.
        Status repaired = preserved ? write_agent_tool_settings_primary(path, settings)
                                    : Status(fail(std::string(kept_in_place)));
        std::string warning =
            repaired ? "Recovered coding agent settings from backup after the primary file failed "
                       "validation: " + problem
                     : "Recovered coding agent settings from backup after the primary file failed "
                       "validation (" + problem + "), but could not repair the primary file: " +
                           repaired.error().message;
        settings.load_warning = warning + preservation_note();
        return settings;
    }

    AgentToolSettings defaults = default_agent_tool_settings();
    std::string warning =
        "Coding agent settings were invalid and Vantorel restored platform defaults: " + problem +
        preservation_note();
    // Without a terminal the damaged primary stays where it is, and the next load goes through
    // recovery again.
    if (!defaults.terminal_id.empty()) {
        // The backup is not written here; it is next replaced by a successful backup write in
        // save_agent_tool_settings_file.
        Status written = preserved ? write_agent_tool_settings_primary(path, defaults)
                                   : Status(fail(std::string(kept_in_place)));
        if (!written) warning += ". The replacement settings could not be persisted: " + written.error().message;
    }
    defaults.load_warning = std::move(warning);
    return defaults;
}

// Neither validates nor creates the directory. Recovery needs this, because a backup may name a
// terminal that is not installed at the moment, which the strict save would refuse.
Status write_agent_tool_settings_primary(const fs::path& path, const AgentToolSettings& settings) {
    auto text = to_document_text(to_json(settings));
    if (!text) return fail("Could not serialize agent tool settings: " + text.error().message);
    *text += '\n';
    return write_file_atomically(path, *text, "agent tool settings");
}

Status save_agent_tool_settings_file(const fs::path& path, const AgentToolSettings& settings) {
    // Comes before any file system change, so refused settings leave the directory and both files
    // as they were.
    if (auto valid = validate_agent_tool_settings(settings, true, true); !valid) return valid;
    // A bare "agent-tools.json" has an empty parent path and is refused, as is a path ending in a
    // slash, which has no file name.
    if (!path.has_filename() || path.parent_path().empty()) {
        return fail("The agent tool settings path has no parent directory");
    }
    std::error_code error;
    // A directory that already exists is not an error. The error_code form reports failures
    // through the status instead of throwing a filesystem exception.
    fs::create_directories(path.parent_path(), error);
    if (error) {
        return fail("Could not create the agent tool settings directory: " +
                    platform::os_error_text(error.value()));
    }
    // Serialised once, so the backup and the primary receive identical bytes.
    auto text = to_document_text(to_json(settings));
    if (!text) return fail("Could not serialize agent tool settings: " + text.error().message);
    *text += '\n';
    if (auto backup = write_file_atomically(sibling(path, "agent-tools.backup.json"), *text,
                                            "agent tool settings backup");
        !backup) {
        return backup;
    }
    // If this write fails after the backup succeeded, the backup already holds the new settings
    // while the caller gets an error. A later load still prefers the primary as long as it
    // decodes.
    return write_file_atomically(path, *text, "agent tool settings");
}

std::string default_todo_editor_id() {
    const auto editors = detect_todo_editors();
    // Preference is the outer loop, so "vscode" wins over "zed" whatever order detection lists
    // them in.
    for (std::string_view id : {"vscode", "zed"}) {
        for (const EditorOption& editor : editors) {
            if (editor.id == id) return editor.id;
        }
    }
    // Returned without looking for it in the detected list, so the result is never empty and
    // always passes the editor check in validation.
    return "system";
}

AgentToolSettings default_agent_tool_settings() {
    AgentToolSettings settings;
    const auto terminals = detect_agent_terminals();
    // With nothing detected the id stays empty, which lenient validation accepts and the load
    // reads as "do not write yet".
    if (!terminals.empty()) settings.terminal_id = terminals.front().id;
    settings.todo_editor_id = default_todo_editor_id();
    return settings;
}

bool is_known_terminal_id(std::string_view id) {
    for (std::string_view known : known_terminal_ids) {
        if (known == id) return true;
    }
    return false;
}

std::string configured_terminal_unavailable() {
    return "The configured terminal is not available on this computer";
}

// Stops at the first failing check, so the order here decides which message the user sees.
Status validate_agent_tool_settings(const AgentToolSettings& settings,
                                    bool require_available_terminal,
                                    bool refuse_session_selection) {
    if (settings.schema_version != 1) {
        return fail("Unsupported agent tool settings schema version " +
                    std::to_string(settings.schema_version) + "; expected 1");
    }
    // An empty id passes this check; under strict validation the availability check below is what
    // turns it away.
    if (!settings.terminal_id.empty() && !is_known_terminal_id(settings.terminal_id)) {
        return fail("The agent tool settings contain an unknown terminal");
    }
    if (require_available_terminal) {
        bool available = false;
        for (const DetectedTerminal& terminal : detect_agent_terminals()) {
            available = available || terminal.id == settings.terminal_id;
        }
        if (!available) return fail("Choose an available terminal");
    }
    if (settings.todo_editor_id != "vscode" && settings.todo_editor_id != "zed" &&
        settings.todo_editor_id != "system") {
        return fail("The agent tool settings contain an unknown TODO editor");
    }
    // Entry i belongs to agent_rows[i], so this size must grow with that table. Keeping the words
    // spares the session check a second parse.
    std::array<std::vector<std::string>, 2> words;
    for (std::size_t i = 0; i < agent_rows.size(); ++i) {
        // Runs in lenient mode too, so a stored file with an unclosed quote counts as invalid and
        // goes to recovery. Both texts are parsed before session flags are examined, so a quoting
        // error in the second agent is reported ahead of a session flag in the first.
        auto parsed = parse_agent_arguments(settings.*agent_rows[i].arguments);
        if (!parsed) return tl::unexpected(parsed.error());
        words[i] = std::move(*parsed);
    }
    if (refuse_session_selection) {
        for (std::size_t i = 0; i < agent_rows.size(); ++i) {
            if (auto found = find_session_selection_argument(agent_rows[i].id, words[i]); !found) {
                return found;
            }
        }
    }
    return {};
}

// Adjacent quoted and plain pieces join into one word, since only an unquoted blank ends a word:
// a'b c'"d" becomes the single word "ab cd".
Result<std::vector<std::string>> split_shell_words(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    // Kept apart from word being non-empty, so that '' yields an empty argument instead of
    // vanishing. It also limits '#' to starting a comment between words: "a#b" stays one word,
    // while "a #b" gives just "a".
    bool in_word = false;
    const std::size_t n = text.size();
    auto missing = [] { return fail("missing closing quote"); };
    // There is no step in the loop header; each branch must move i past what it consumed, or the
    // loop would not end.
    for (std::size_t i = 0; i < n;) {
        const char c = text[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (in_word) words.push_back(std::move(word));
            // A moved-from string has an unspecified value, so it has to be cleared before the
            // next word is collected.
            word.clear();
            in_word = false;
            ++i;
        } else if (c == '#' && !in_word) {
            while (i < n && text[i] != '\n') ++i;
        } else if (c == '\\') {
            if (i + 1 == n) {
                // A backslash at the very end has nothing to escape and is kept literally rather
                // than treated as an error.
                word += '\\';
                in_word = true;
                ++i;
            } else if (text[i + 1] == '\n') {
                // A backslash before a newline joins the lines: both characters vanish and in_word
                // is unchanged, so a word may continue on the next line.
                i += 2;
            } else {
                word += text[i + 1];
                in_word = true;
                i += 2;
            }
        } else if (c == '\'') {
            // Backslashes mean nothing inside single quotes, so the next quote closes. For 'it' at
            // i = 0, close is 3 and the two characters from position 1 are taken.
            const std::size_t close = text.find('\'', i + 1);
            if (close == std::string_view::npos) return missing();
            word.append(text.substr(i + 1, close - i - 1));
            in_word = true;
            i = close + 1;
        } else if (c == '"') {
            // Set before any content is read, so "" also yields an empty word.
            in_word = true;
            std::size_t j = i + 1;
            for (;;) {
                if (j >= n) return missing();
                const char d = text[j];
                if (d == '"') break;
                if (d != '\\') {
                    word += d;
                    ++j;
                    continue;
                }
                // A backslash as the last character cannot be followed by the closing quote, so
                // the quote is unclosed.
                if (j + 1 >= n) return missing();
                const char next = text[j + 1];
                // Inside double quotes a backslash escapes only these four characters. Before any
                // other it is kept, so "\d" gives both characters, except before a newline, where
                // both are dropped.
                if (next == '$' || next == '`' || next == '"' || next == '\\') {
                    word += next;
                } else if (next != '\n') {
                    word += d;
                    word += next;
                }
                j += 2;
            }
            i = j + 1;
        } else {
            word += c;
            in_word = true;
            ++i;
        }
    }
    // The last word has no blank after it to push it.
    if (in_word) words.push_back(std::move(word));
    return words;
}

Result<std::vector<std::string>> parse_agent_arguments(std::string_view text) {
    // Counts the raw text, quotes and blanks included, before splitting. Exactly 2000 characters
    // still pass; empty text passes and gives no words.
    if (scalar_count(text) > agent_arguments_max_characters) {
        return fail("Agent parameters cannot exceed " +
                    std::to_string(agent_arguments_max_characters) + " characters");
    }
    auto words = split_shell_words(text);
    if (!words) return fail("Agent parameters contain invalid quoting: " + words.error().message);
    if (words->size() > agent_arguments_max_words) {
        return fail("Agent parameters cannot contain more than " +
                    std::to_string(agent_arguments_max_words) + " arguments");
    }
    for (const std::string& word : *words) {
        // A NUL is refused because program arguments are NUL-terminated strings, so anything after
        // it would be lost. It shares the length message.
        if (scalar_count(word) > agent_argument_max_characters ||
            word.find('\0') != std::string::npos) {
            return fail("Each agent argument must contain at most " +
                        std::to_string(agent_argument_max_characters) + " characters");
        }
    }
    return words;
}

// Success means that no such flag is present. Each word is tested on its own, so a word that is
// really the value of a preceding option is refused too if it looks like one of these flags.
Status find_session_selection_argument(std::string_view agent_id,
                                       const std::vector<std::string>& words) {
    for (const std::string& word : words) {
        bool matches = false;
        for (std::string_view flag : {"--resume", "--continue", "--session-id", "--name"}) {
            matches = matches || is_long_flag(word, flag);
        }
        // Two characters catch a short flag with its value attached, such as "-rabc". Long flags
        // have the head "--" and cannot match here. Unlike the long flags, short ones are compared
        // with case, so "-R" passes. A word shorter than two characters simply gives a shorter
        // view.
        const std::string_view head = std::string_view(word).substr(0, 2);
        if (agent_id == "claude") {
            matches = matches || head == "-c" || head == "-r" || head == "-n" ||
                      is_long_flag(word, "--from-pr") || is_long_flag(word, "--fork-session");
        } else if (agent_id == "copilot") {
            // For this agent "-c" is not refused, unlike in the branch above.
            matches = matches || head == "-r" || head == "-n" || is_long_flag(word, "--connect");
        }
        if (matches) {
            return fail("Remove the session-selection argument " + word +
                        " from Settings; choose New or Resume from Vantorel's Open Agent menu");
        }
    }
    return {};
}

OrderedJson build_agent_tools_view(const AgentToolSettings& settings) {
    const auto terminals = detect_agent_terminals();
    const auto editors = detect_todo_editors();
    const std::string platform(tools_platform_name);

    // The messages are gathered in display order: load, terminal, editor, then session flags.
    std::vector<std::string> warnings;
    if (settings.load_warning) warnings.push_back(*settings.load_warning);
    bool terminal_found = false;
    for (const auto& terminal : terminals) terminal_found = terminal_found || terminal.id == settings.terminal_id;
    // An empty list gets its own message, since asking the user to choose an installed terminal
    // would be no help when there is none.
    if (terminals.empty()) {
        warnings.push_back("No supported terminal was detected on " + platform +
                           ". Install one before using Open Agent.");
    } else if (!terminal_found) {
        warnings.push_back(
            "The configured terminal is unavailable. Choose an installed terminal and save the "
            "settings.");
    }
    bool editor_found = false;
    for (const auto& editor : editors) editor_found = editor_found || editor.id == settings.todo_editor_id;
    if (editors.empty()) {
        warnings.push_back("No supported TODO editor was detected on " + platform + ".");
    } else if (!editor_found) {
        warnings.push_back(
            "The configured TODO editor is unavailable. Choose an installed editor and save the "
            "settings.");
    }
    // Loading accepts session flags, so settings that contain them can get this far; this is where
    // the user learns of them.
    if (auto conflict = session_warning(settings)) {
        warnings.push_back(
            "Existing coding-agent settings were preserved, but Open Agent is blocked until the "
            "conflicting session flags are removed. " + *conflict);
    }

    OrderedJson view = OrderedJson::object();
    view["settings"] = to_json(settings);
    OrderedJson terminal_list = OrderedJson::array();
    for (const auto& terminal : terminals) {
        terminal_list.push_back(OrderedJson{{"id", terminal.id}, {"label", terminal.label}});
    }
    view["terminals"] = std::move(terminal_list);
    OrderedJson agents = OrderedJson::array();
    for (const AgentRow& row : agent_rows) {
        OrderedJson agent = OrderedJson::object();
        agent["id"] = std::string(row.id);
        agent["label"] = std::string(row.label);
        agent["available"] = locate_coding_agent(row.id).has_value();
        agent["managedAvailable"] = resolve_managed_agent(row.id).has_value();
        agents.push_back(std::move(agent));
    }
    view["agents"] = std::move(agents);
    view["todoEditors"] = to_json(editors);
    view["platform"] = platform;
    // The key is present either way, null when there is nothing to report.
    if (warnings.empty()) {
        view["warning"] = nullptr;
    } else {
        std::string joined;
        // The separator goes in front of every message but the first, so the text neither starts
        // nor ends with an added blank.
        for (const auto& warning : warnings) joined += (joined.empty() ? "" : " ") + warning;
        view["warning"] = joined;
    }
    return view;
}

}  // namespace vantorel
