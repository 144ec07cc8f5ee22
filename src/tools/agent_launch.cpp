/*
 * Starts a coding agent, or just a shell, in a terminal window opened on a project folder.
 * plan_agent_launch checks the settings and works out the agent, its arguments and the terminal
 * without starting anything; check_agent_launch stops there, while launch_agent_in_terminal turns
 * the plan into a process and looks briefly for an early failure. Both ways of opening a terminal
 * build their command line in terminal_arguments, around one small shell script.
 */
#include "tools/agent_launch.hpp"

#include <algorithm>

#include "git/runner.hpp"
#include "platform/desktop.hpp"
#include "platform/process.hpp"

namespace vantorel {

namespace fs = std::filesystem;

namespace {

// The folder arrives as $1 and the agent's command as the words after it, so paths and arguments
// are never pasted into script text and need no quoting. The "--" keeps a folder name starting
// with a dash from being read as an option. With no command left after the shift the script goes
// straight to the shell; otherwise the shell follows once the agent ends, whatever its exit
// status, and keeps the window open.
constexpr std::string_view kTerminalScript =
    "cd -- \"$1\" || exit 1; shift; [ \"$#\" -eq 0 ] || \"$@\"; exec \"${SHELL:-/bin/sh}\"";

// The terminal's own "run the rest of the line" option; kitty runs its arguments as they are.
std::optional<std::string_view> run_option(std::string_view terminal_id) {
    if (terminal_id == "xfce4-terminal") return "-x";
    if (terminal_id == "gnome-terminal") return "--";
    // An empty option means a supported terminal that needs none; nullopt, below, means an
    // unsupported one. Callers must keep the two apart.
    if (terminal_id == "kitty") return std::string_view();
    if (terminal_id == "x-terminal-emulator" || terminal_id == "konsole" ||
        terminal_id == "alacritty" || terminal_id == "xterm") {
        return "-e";
    }
    return std::nullopt;
}

std::string agent_label(std::string_view agent_id) {
    // Any id other than "claude" gets the Copilot label, so the id has to be validated first.
    return agent_id == "claude" ? "Claude" : "GitHub Copilot";
}

bool has_batch_extension(const fs::path& path) {
    std::string extension = path.extension().string();
    // The cast to unsigned char matters: std::tolower is undefined for the negative values that
    // non-ASCII bytes can have as plain char.
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".bat" || extension == ".cmd";
}

}  // namespace

std::string_view choice_action_name(AgentSessionChoice::Kind kind) {
    switch (kind) {
        case AgentSessionChoice::Kind::new_session: return "new";
        case AgentSessionChoice::Kind::resume: return "resume";
        case AgentSessionChoice::Kind::picker: break;
    }
    return "picker";
}

OrderedJson to_json(const AgentLaunchResult& result) {
    OrderedJson out = OrderedJson::object();
    out["agentLabel"] = result.agent_label;
    out["terminalLabel"] = result.terminal_label;
    out["action"] = std::string(choice_action_name(result.action));
    out["sessionId"] = optional_json(result.session_id);
    out["sessionName"] = optional_json(result.session_name);
    out["warning"] = optional_json(result.warning);
    return out;
}

Status check_batch_launcher_arguments(const fs::path& agent,
                                      const std::vector<std::string>& arguments) {
    // Only batch files are restricted, as their arguments are parsed again by the command
    // interpreter. A session named "fix (ui)" is refused for claude.cmd and accepted for claude.
    if (!has_batch_extension(agent)) return {};
    // The length is given explicitly because a view made from the literal alone would stop before
    // the NUL, which must be in the set.
    constexpr std::string_view refused("&|<>^%!()\"\r\n\0", 14);
    for (const std::string& argument : arguments) {
        if (argument.find_first_of(refused) != std::string::npos) {
            return fail("Windows batch-based agent launchers do not support shell metacharacters "
                        "in arguments; remove them from Settings or the session name");
        }
    }
    return {};
}

Result<AgentLaunchPlan> plan_agent_launch(const AgentToolSettings& settings,
                                          std::string_view agent_id,
                                          const AgentSessionChoice& choice) {
    if (auto valid = validate_agent_tool_settings(settings, false, false); !valid) {
        return tl::unexpected(valid.error());
    }
    if (agent_id != "claude" && agent_id != "copilot") return fail("Choose GitHub Copilot or Claude");
    const std::string label = agent_label(agent_id);
    auto agent = locate_coding_agent(agent_id);
    if (!agent) return fail(label + " is not installed or available");
    auto words = parse_agent_arguments(agent_id == "claude" ? settings.claude_args
                                                            : settings.copilot_args);
    if (!words) return tl::unexpected(words.error());
    // This has to come before the insertion below, while the list holds only the user's own words
    // and not the session options added here.
    if (auto found = find_session_selection_argument(agent_id, *words); !found) {
        return tl::unexpected(found.error());
    }

    std::vector<std::string> session;
    switch (choice.kind) {
        case AgentSessionChoice::Kind::new_session:
            session = {"--session-id", choice.id, "--name", choice.name};
            break;
        case AgentSessionChoice::Kind::resume:
            if (agent_id == "claude") {
                session = {"--resume", choice.id};
            } else {
                session = {"--resume=" + choice.id};
            }
            break;
        case AgentSessionChoice::Kind::picker:
            session = {"--resume"};
            break;
    }
    // The user's words from the first "--" on stay last.
    auto separator = std::find(words->begin(), words->end(), "--");
    // Without a "--" the session options go at the end. For Claude, {"--model", "x", "--", "hi"}
    // resumed with id s1 becomes {"--model", "x", "--resume", "s1", "--", "hi"}. The picker's bare
    // --resume is thus never followed by a user's word that could pass for its value.
    words->insert(separator, session.begin(), session.end());

    std::optional<DetectedTerminal> terminal;
    for (DetectedTerminal& detected : detect_agent_terminals()) {
        if (detected.id == settings.terminal_id) {
            terminal = std::move(detected);
            break;
        }
    }
    // There is no fallback to another detected terminal; the configured one must be present.
    if (!terminal) return fail(configured_terminal_unavailable());
    // Checked after the insertion so that the session id and name are covered too.
    if (auto batch = check_batch_launcher_arguments(*agent, *words); !batch) {
        return tl::unexpected(batch.error());
    }
    return AgentLaunchPlan{std::move(*agent), label, std::move(*words), std::move(*terminal)};
}

Status check_agent_launch(const AgentToolSettings& settings, std::string_view agent_id,
                          const AgentSessionChoice& choice) {
    auto plan = plan_agent_launch(settings, agent_id, choice);
    if (!plan) return tl::unexpected(plan.error());
    return {};
}

std::vector<std::string> terminal_arguments(const DetectedTerminal& terminal, const fs::path& folder,
                                            const std::vector<std::string>& command) {
    std::vector<std::string> arguments;
    if (auto option = run_option(terminal.id); option && !option->empty()) {
        arguments.emplace_back(*option);
    }
    // "vantorel" fills $0, which makes the folder $1. For xterm the line is -e /bin/sh -c, the
    // script, vantorel, the folder, then the command; for kitty it is the same without -e.
    arguments.insert(arguments.end(),
                     {"/bin/sh", "-c", std::string(kTerminalScript), "vantorel", folder.string()});
    arguments.insert(arguments.end(), command.begin(), command.end());
    return arguments;
}

Result<AgentLaunchResult> launch_agent_in_terminal(const AgentToolSettings& settings,
                                                   const fs::path& folder,
                                                   std::string_view agent_id,
                                                   const AgentSessionChoice& choice,
                                                   std::chrono::milliseconds look_after) {
    auto plan = plan_agent_launch(settings, agent_id, choice);
    if (!plan) return tl::unexpected(plan.error());
    if (auto batch = check_batch_launcher_arguments(plan->agent, plan->arguments); !batch) {
        return tl::unexpected(batch.error());
    }
    // terminal_arguments silently leaves out an unknown terminal's option, so such a terminal has
    // to be stopped here.
    if (!run_option(plan->terminal.id)) return fail("The configured Windows terminal is unsupported");

    std::vector<std::string> command{plan->agent.string()};
    command.insert(command.end(), plan->arguments.begin(), plan->arguments.end());
    platform::SpawnRequest request;
    request.program = plan->terminal.executable;
    request.args = terminal_arguments(plan->terminal, folder, command);
    request.environment = platform::detached_environment();
    auto started = platform::spawn_detached_watched(std::move(request), look_after);
    const std::string prefix = "Could not open the coding agent terminal: ";
    if (!started) {
        if (started.error().inspect_failed) {
            return fail(prefix + "could not inspect the launcher process: " + started.error().cause);
        }
        return fail(prefix + started.error().cause);
    }
    // No early status, or an early exit with 0, counts as success. Some terminals hand the window
    // to a running server and exit at once, so an early end alone is no failure.
    if (started->early_wait_status && *started->early_wait_status != 0) {
        return fail(prefix + "launcher exited with " + exit_status_text(*started->early_wait_status));
    }

    AgentLaunchResult result;
    result.agent_label = plan->agent_label;
    result.terminal_label = plan->terminal.label;
    result.action = choice.kind;
    // With the picker the session is chosen inside the agent, so there is no id or name to report.
    if (choice.kind != AgentSessionChoice::Kind::picker) {
        result.session_id = choice.id;
        result.session_name = choice.name;
    }
    return result;
}

Result<std::string> require_agent_session_id(const std::optional<std::string>& session_id) {
    // Only a missing id is refused; an empty string is passed on.
    if (!session_id) return fail("Choose a managed coding-agent session to resume");
    return *session_id;
}

Result<AgentSessionRecord> require_stored_agent_session(
    const std::optional<AgentSessionRecord>& record) {
    if (!record) return fail("The selected coding-agent session is no longer available");
    return *record;
}

Status open_terminal_in_folder(const fs::path& folder) {
    const auto terminals = detect_agent_terminals();
    if (terminals.empty()) return fail("Could not open a terminal: no supported terminal was found on PATH");
    platform::SpawnRequest request;
    // Takes the first terminal detected and does not consult the configured one.
    request.program = terminals.front().executable;
    request.args = terminal_arguments(terminals.front(), folder, {});
    request.environment = platform::detached_environment();
    // Only a failure to start is reported, as no early exit is watched for here.
    if (auto started = platform::spawn_detached(std::move(request)); !started) {
        return fail("Could not open a terminal: " + started.error().message);
    }
    return {};
}

}  // namespace vantorel
