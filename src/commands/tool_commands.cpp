#include "commands/tool_commands.hpp"

#include "app/catalog_transactions.hpp"
#include "app/runtime.hpp"
#include "app/state.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "catalog/links.hpp"
#include "commands/frame.hpp"
#include "commands/project_steps.hpp"
#include "platform/desktop.hpp"
#include "tools/agent_launch.hpp"
#include "tools/launchers.hpp"
#include "tools/tool_requests.hpp"
#include "workspace/folders.hpp"

namespace vantorel {

namespace {

namespace fs = std::filesystem;

void log_warning(const std::string& text) { logger("vantorel_lib::commands")->warn("{}", text); }

// Joins both parts of the project's identity for activity records: root id "work" and folder
// "site" give "work:site".
std::string target_of(const LocalProjectRequest& local) { return local.root_id + ":" + local.folder; }

// Turns the request's action word into the choice that the launch check, the launch and the
// catalog calls all share. An unknown action fails here, before a session record is written or a
// terminal opened.
Result<AgentSessionChoice> session_choice(AppState& state, const LaunchProjectAgentRequest& request) {
    if (request.action == "new") {
        // A missing name and one made only of whitespace both end up empty and are refused.
        // Otherwise the trimmed form is kept, so "  Fix login " becomes "Fix login" for both the
        // catalog and the launch.
        std::string name = request.name ? trim_unicode_whitespace(*request.name) : std::string();
        if (name.empty()) return fail("Enter a name for the new coding-agent session");
        // The id is made here, not by the catalog, so the stored record and the launched session
        // carry the same one.
        return AgentSessionChoice{AgentSessionChoice::Kind::new_session, new_uuid_v4(), std::move(name)};
    }
    if (request.action == "resume") {
        // The id is checked before the catalog is read. The session is then looked up by project,
        // agent and id together, so an id stored for another project or agent is not accepted by
        // this search.
        auto id = require_agent_session_id(request.session_id);
        if (!id) return tl::unexpected(id.error());
        auto catalog = state.catalog_snapshot();
        if (!catalog) return tl::unexpected(catalog.error());
        auto record = require_stored_agent_session(
            find_agent_session(*catalog, request.local, request.agent, *id));
        if (!record) return tl::unexpected(record.error());
        // Id and name come from the stored record, so a name sent along with a resume request has
        // no effect.
        return AgentSessionChoice{AgentSessionChoice::Kind::resume, record->id, record->name};
    }
    if (request.action == "picker") return AgentSessionChoice{};
    return fail("Choose a new, managed, or external coding-agent session");
}

// Translates the launch choice into the action that open_agent_session records. New and resumed
// sessions keep their id and name; the picker leaves the switch and gets a default action, as no
// particular session is known. With no default label, compilers that check enum switches can point
// out a kind added later.
AgentLaunchAction catalog_action(const AgentSessionChoice& choice) {
    using Kind = AgentLaunchAction::Kind;
    switch (choice.kind) {
        case AgentSessionChoice::Kind::new_session:
            return {Kind::new_session, choice.id, choice.name};
        case AgentSessionChoice::Kind::resume:
            return {Kind::resumed_session, choice.id, choice.name};
        case AgentSessionChoice::Kind::picker:
            break;
    }
    return {};
}

// The three folder openers: one step that resolves the root and does the opener's work.
template <class Decode, class Work>
void spawn_folder_opener(std::shared_ptr<AppState> state, Runtime& runtime, Invocation&& invocation,
                         Decode decode, const char* task, Work work) {
    // decode must give a pair of local request and editor, and work receives the resolved root,
    // the folder name and that editor. The task name is captured as a bare pointer, so callers
    // must pass text that outlives the command, such as a string literal.
    spawn_command(runtime, std::move(invocation),
                  [state, &runtime, decode, task, work](const Invocation& call) -> Result<OrderedJson> {
        auto request = decode(call);
        if (!request) return tl::unexpected(request.error());
        auto root = state->configured_workspace_root(request->first.root_id);
        if (!root) return tl::unexpected(root.error());
        // The root id was read above, so the request can now be moved into the step. Resolving and
        // opening happen in this one step, and the first error from either becomes the command's
        // error.
        auto done = run_blocking_step(
            runtime, task, [root = std::move(*root), request = std::move(*request), work]() -> Status {
                auto root_path = resolve_workspace_root_path(root);
                if (!root_path) return tl::unexpected(root_path.error());
                return work(*root_path, request.first.folder, request.second);
            });
        if (!done) return tl::unexpected(done.error());
        return OrderedJson(nullptr);
    });
}

using LocalWithEditor = std::pair<LocalProjectRequest, std::string>;

// Gives a plain local request the same pair shape as an editor request, so one template serves
// both. The openers that use this decoder ignore the second value.
Result<LocalWithEditor> decode_local(const Invocation& call) {
    auto local = decode_argument<LocalProjectRequest>(call.args, call.name, "request",
                                                      read_local_project_request);
    if (!local) return tl::unexpected(local.error());
    return LocalWithEditor{std::move(*local), std::string()};
}

Result<LocalWithEditor> decode_editor(const Invocation& call) {
    auto request = decode_argument<ProjectEditorRequest>(call.args, call.name, "request",
                                                         read_project_editor_request);
    if (!request) return tl::unexpected(request.error());
    return LocalWithEditor{std::move(request->local), std::move(request->editor)};
}

}  // namespace

void launch_project_agent_command(std::shared_ptr<AppState> state, Runtime& runtime,
                                  Invocation&& invocation) {
    spawn_command(runtime, std::move(invocation),
                  [state, &runtime](const Invocation& call) -> Result<OrderedJson> {
        auto request = decode_argument<LaunchProjectAgentRequest>(call.args, call.name, "request",
                                                                  read_launch_project_agent_request);
        if (!request) return tl::unexpected(request.error());
        // One snapshot serves both the launch check and the launch, so settings changed in between
        // cannot make the two disagree.
        auto settings = state->agent_tool_settings_snapshot();
        if (!settings) return tl::unexpected(settings.error());
        auto root = state->configured_workspace_root(request->local.root_id);
        if (!root) return tl::unexpected(root.error());
        auto folder = run_blocking_step(runtime, "coding agent path",
                                        [root = *root, name = request->local.folder] {
                                            return resolve_project_folder(root, name);
                                        });
        if (!folder) return tl::unexpected(folder.error());
        auto choice = session_choice(*state, *request);
        if (!choice) return tl::unexpected(choice.error());
        // The check must stay ahead of the session record below: a refused launch then leaves
        // nothing in the catalog to take back.
        if (auto checked = check_agent_launch(*settings, request->agent, *choice); !checked) {
            return tl::unexpected(checked.error());
        }

        const bool new_session = choice->kind == AgentSessionChoice::Kind::new_session;
        // create_agent_session receives this object to fill, and the failure path below hands it
        // back for the undo. It stays unused for resumed sessions and the picker.
        NewAgentSession created;
        // Only a new session is stored before the launch. If storing it fails, no terminal opens.
        if (new_session) {
            auto added = create_agent_session(*state, created, request->local, request->agent,
                                              choice->id, choice->name);
            if (!added) return tl::unexpected(added.error());
        }
        auto launched = run_blocking_step(
            runtime, "coding agent launch",
            [settings = *settings, folder = *folder, agent = request->agent, choice = *choice] {
                return launch_agent_in_terminal(settings, folder, agent, choice);
            });
        if (!launched) {
            // A resumed session or the picker added nothing beforehand, so the launch error goes
            // back as it is. For a new session the catalog is restored first, and the text
            // returned by that call, which was given the launch error, becomes the command's
            // error.
            if (!new_session) return tl::unexpected(launched.error());
            return fail(state->restore_agent_sessions_after_failed_launch(launched.error().message,
                                                                          created));
        }
        // Runs only after a successful launch, since it needs the agent and terminal labels that
        // the launch reports. It applies to all three kinds of choice, the picker included.
        if (auto opened = open_agent_session(*state, catalog_action(*choice), request->local,
                                             request->agent, launched->agent_label,
                                             launched->terminal_label);
            !opened) {
            log_warning("The coding agent opened, but its session record could not be saved: " +
                 opened.error().message);
            // The agent is already running, so the command still succeeds. The user reads this
            // warning in the answer, while the log gets its own wording with the same cause.
            launched->warning =
                "The agent opened, but Vantorel could not save its session history: " +
                opened.error().message;
        }
        return to_json(*launched);
    });
}

void open_project_todo_command(std::shared_ptr<AppState> state, Runtime& runtime,
                               Invocation&& invocation) {
    spawn_command(runtime, std::move(invocation),
                  [state, &runtime](const Invocation& call) -> Result<OrderedJson> {
        auto request = decode_argument<ProjectEditorRequest>(call.args, call.name, "request",
                                                             read_project_todo_request);
        if (!request) return tl::unexpected(request.error());
        auto root = state->configured_workspace_root(request->local.root_id);
        if (!root) return tl::unexpected(root.error());
        auto folder = run_blocking_step(runtime, "TODO project validation",
                                        [root = *root, name = request->local.folder] {
                                            return resolve_project_folder(root, name);
                                        });
        if (!folder) return tl::unexpected(folder.error());
        auto guard = ProjectOperationGuard::acquire(*state, *folder);
        if (!guard) return tl::unexpected(guard.error());
        auto opened = run_blocking_step(runtime, "TODO file",
                                        [folder = *folder, editor = request->editor] {
                                            return open_project_todo_file(folder, editor);
                                        });
        if (!opened) return tl::unexpected(opened.error());
        std::string message = (opened->created ? "Created TODO.md and opened it in "
                                               : "Opened TODO.md in ") +
                              opened->editor_label;
        if (auto recorded = state->record_catalog_activity("open-todo", target_of(request->local),
                                                           "success", std::move(message));
            !recorded) {
            // Only the log hears of this; the answer has no warning, unlike the agent launch.
            log_warning("TODO.md opened, but its activity could not be recorded: " +
                 recorded.error().message);
        }
        return to_json(*opened);
    });
}

void open_project_editor_command(std::shared_ptr<AppState> state, Runtime& runtime,
                                 Invocation&& invocation) {
    // The template has already resolved the root, so the lookup here takes that path and the
    // folder name. The commands with separate steps call resolve_project_folder with the
    // configured root instead.
    spawn_folder_opener(std::move(state), runtime, std::move(invocation), decode_editor,
                        "project editor",
                        [](const fs::path& root, const std::string& name, const std::string& editor) -> Status {
                            auto folder = resolve_local_project_folder(root, name);
                            if (!folder) return tl::unexpected(folder.error());
                            return open_in_editor(*folder, editor);
                        });
}

void open_project_terminal_command(std::shared_ptr<AppState> state, Runtime& runtime,
                                   Invocation&& invocation) {
    spawn_folder_opener(std::move(state), runtime, std::move(invocation), decode_local,
                        "project terminal",
                        [](const fs::path& root, const std::string& name, const std::string&) -> Status {
                            auto folder = resolve_local_project_folder(root, name);
                            if (!folder) return tl::unexpected(folder.error());
                            return open_terminal_in_folder(*folder);
                        });
}

void open_local_folder_command(std::shared_ptr<AppState> state, Runtime& runtime,
                               Invocation&& invocation) {
    // Passes root and name on together instead of resolving the folder first, as the editor and
    // terminal openers do.
    spawn_folder_opener(std::move(state), runtime, std::move(invocation), decode_local,
                        "folder opener",
                        [](const fs::path& root, const std::string& name, const std::string&) {
                            return reveal_local_folder(root, name);
                        });
}

void trash_local_project_command(std::shared_ptr<AppState> state, Runtime& runtime,
                                 Invocation&& invocation) {
    spawn_command(runtime, std::move(invocation),
                  [state, &runtime](const Invocation& call) -> Result<OrderedJson> {
        auto request = decode_argument<LocalProjectRequest>(call.args, call.name, "request",
                                                            read_local_project_request);
        if (!request) return tl::unexpected(request.error());
        // Protection is looked up by root id and folder name, before any path is resolved, so a
        // protected project is refused without touching the disk. A failed lookup refuses the move
        // as well.
        auto protection = state->protection_for_local(*request);
        if (!protection) return tl::unexpected(protection.error());
        if (*protection) return fail(protection_block_message("local project", (*protection)->reason));
        auto root = state->configured_workspace_root(request->root_id);
        if (!root) return tl::unexpected(root.error());
        auto folder = run_blocking_step(runtime, "local project validation",
                                        [root = *root, name = request->folder] {
                                            return resolve_project_folder(root, name);
                                        });
        if (!folder) return tl::unexpected(folder.error());
        // Taken on the resolved path before the move and kept until the record is written, so the
        // folder's guard covers both.
        auto guard = ProjectOperationGuard::acquire(*state, *folder);
        if (!guard) return tl::unexpected(guard.error());
        // Adds the full path to the platform's error, as the cause alone may not tell which folder
        // stayed in place.
        auto moved = run_blocking_step(runtime, "local project Trash", [folder = *folder]() -> Status {
            if (auto trashed = platform::move_to_trash(folder); !trashed) {
                return fail("Could not move " + folder.string() + " to the system Trash: " +
                            trashed.error().message);
            }
            return {};
        });
        if (!moved) return tl::unexpected(moved.error());
        // The folder has left its old place by now, so the record identifies it by root id and
        // name, which need no lookup on disk.
        if (auto recorded = state->record_catalog_activity(
                "trash-local", target_of(*request), "success",
                "Moved to the system Trash; restore it with the operating system Trash UI");
            !recorded) {
            log_warning("The project was moved to Trash, but its activity could not be recorded: " +
                 recorded.error().message);
        }
        return OrderedJson(nullptr);
    });
}

// Needs neither state nor arguments: nothing is decoded, no guard is taken and no activity is
// recorded. The runtime is held by reference and must outlive the command.
void open_system_trash_command(Runtime& runtime, Invocation&& invocation) {
    spawn_command(runtime, std::move(invocation), [&runtime](const Invocation&) -> Result<OrderedJson> {
        auto opened = run_blocking_step(runtime, "system Trash opener", []() -> Status {
            if (auto shown = platform::open_trash(); !shown) {
                return fail("Could not open the Recycle Bin: " + shown.error().message);
            }
            return {};
        });
        if (!opened) return tl::unexpected(opened.error());
        return OrderedJson(nullptr);
    });
}

}  // namespace vantorel
