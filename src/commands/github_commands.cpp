/*
 * Turns page requests about GitHub repositories into tasks that end in one API call, and hands web
 * links to the desktop. A repository command decodes its request, checks owner and name, loads the
 * token and then calls GitHub through the client held by the state; the inventory command has
 * nothing to decode and starts at the token. An error ends the task at that step, so later lines
 * can rely on the earlier values. Visibility and archive changes share one template. Opening a
 * link needs neither state nor token.
 */
#include "commands/github_commands.hpp"

#include <gio/gio.h>

#include "app/state.hpp"
#include "commands/frame.hpp"
#include "github/client.hpp"
#include "github/credentials.hpp"
#include "github/inventory.hpp"
#include "github/repositories.hpp"
#include "github/requests.hpp"
#include "ipc/requests.hpp"
#include "workspace/repository_names.hpp"
#include "workspace/url.hpp"

namespace vantorel {

namespace {

constexpr RecordField external_url_fields[] = {{"url", false}};
// The 1 is the number of entries in external_url_fields, so the two lines change together.
constexpr RecordShape external_url_shape{"ExternalUrlRequest", external_url_fields, 1};

Decoded<std::string> read_external_url_request(const JsonNode& node) {
    return read_string_record(node, external_url_shape);
}

// Changes one boolean setting of a repository. Request is the decoded record, read its decoder,
// member the JSON key sent to GitHub and flag the field of Request that supplies the value. The
// task keeps member as a bare pointer, so the text has to outlive the task; the callers below pass
// string literals.
template <class Request>
void spawn_flag_update(std::shared_ptr<AppState> state, Runtime& runtime, Invocation&& invocation,
                       Decoded<Request> (*read)(const JsonNode&), const char* member,
                       bool Request::*flag) {
    spawn_command(runtime, std::move(invocation),
                  [state, read, member, flag](const Invocation& call) -> Result<OrderedJson> {
        auto request = decode_argument<Request>(call.args, call.name, "request", read);
        if (!request) return tl::unexpected(request.error());
        if (auto valid = validate_repository_coordinates(request->owner, request->name); !valid) {
            return tl::unexpected(valid.error());
        }
        auto token = process_github_credentials().load_github_token();
        if (!token) return tl::unexpected(token.error());
        // The body holds this one member, for example {"private":true} when is_private is set, so
        // the request names no other setting.
        OrderedJson body = OrderedJson::object();
        body[member] = (*request).*flag;
        auto updated = update_github_repository(state->github_client(), *token, request->owner,
                                                request->name, body.dump());
        if (!updated) return tl::unexpected(updated.error());
        // The page gets null on success; what GitHub answered to the update is not passed on.
        return OrderedJson(nullptr);
    });
}

}  // namespace

void fetch_all_repos_command(std::shared_ptr<AppState> state, Runtime& runtime, Invocation&& invocation) {
    spawn_command(runtime, std::move(invocation), [state](const Invocation&) -> Result<OrderedJson> {
        auto token = process_github_credentials().load_github_token();
        if (!token) return tl::unexpected(token.error());
        auto inventory = fetch_repository_inventory(state->github_client(), *token);
        if (!inventory) return tl::unexpected(inventory.error());
        return to_json(*inventory);
    });
}

void fetch_readme_html_command(std::shared_ptr<AppState> state, Runtime& runtime, Invocation&& invocation) {
    spawn_command(runtime, std::move(invocation), [state](const Invocation& call) -> Result<OrderedJson> {
        auto request = decode_argument<RepoRequest>(call.args, call.name, "request", read_repo_request);
        if (!request) return tl::unexpected(request.error());
        if (auto valid = validate_repository_coordinates(request->owner, request->name); !valid) {
            return tl::unexpected(valid.error());
        }
        auto token = process_github_credentials().load_github_token();
        if (!token) return tl::unexpected(token.error());
        auto readme = fetch_repository_readme(state->github_client(), *token, request->owner, request->name);
        if (!readme) return tl::unexpected(readme.error());
        // The outer result has been checked above; the inner optional tells whether there is a
        // readme. A repository without one answers null, which is not an error.
        return *readme ? OrderedJson(**readme) : OrderedJson(nullptr);
    });
}

void create_issue_command(std::shared_ptr<AppState> state, Runtime& runtime, Invocation&& invocation) {
    spawn_command(runtime, std::move(invocation), [state](const Invocation& call) -> Result<OrderedJson> {
        auto request = decode_argument<CreateIssueRequest>(call.args, call.name, "request",
                                                           read_create_issue_request);
        if (!request) return tl::unexpected(request.error());
        if (auto valid = validate_repository_coordinates(request->owner, request->name); !valid) {
            return tl::unexpected(valid.error());
        }
        // The issue is created from the text this check returns, not from the raw title and body.
        // It runs before the token is read, so refused text costs no credential access and no
        // request.
        auto text = validate_issue_text(request->title, request->body);
        if (!text) return tl::unexpected(text.error());
        auto token = process_github_credentials().load_github_token();
        if (!token) return tl::unexpected(token.error());
        auto created = create_repository_issue(state->github_client(), *token, request->owner,
                                               request->name, *text);
        if (!created) return tl::unexpected(created.error());
        // Only the number and the page address of the new issue go back to the page.
        return to_json(CreatedIssue{created->number, created->html_url});
    });
}

void set_private_command(std::shared_ptr<AppState> state, Runtime& runtime, Invocation&& invocation) {
    spawn_flag_update<VisibilityRequest>(std::move(state), runtime, std::move(invocation),
                                         read_visibility_request, "private",
                                         &VisibilityRequest::is_private);
}

void set_archived_command(std::shared_ptr<AppState> state, Runtime& runtime, Invocation&& invocation) {
    spawn_flag_update<ArchiveRequest>(std::move(state), runtime, std::move(invocation),
                                      read_archive_request, "archived", &ArchiveRequest::archived);
}

Status open_external_url_checked(std::string_view url) {
    const auto parsed = parse_url(url);
    if (!parsed) return fail("The external URL is invalid");
    if ((parsed->scheme != "http" && parsed->scheme != "https") || !parsed->host ||
        parsed->host->empty() || !parsed->username.empty() || !parsed->password.empty()) {
        return fail("Only credential-free HTTP and HTTPS URLs can be opened");
    }
    // The handler gets the parser's own serialisation, never the page's raw text.
    const std::string serialised = parsed->href();
    // GLib allocates the error when the launch fails. Its message is copied into cause before the
    // error is freed, because the text belongs to the error.
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(serialised.c_str(), nullptr, &error)) {
        std::string cause = error != nullptr ? error->message : "no handler could be started";
        if (error != nullptr) g_error_free(error);
        return fail("Could not open the external URL: " + cause);
    }
    return {};
}

Status run_url_opener(Runtime& runtime, std::string url) {
    // The closure owns the string, since the step runs on a pool thread and must not depend on the
    // caller's buffer.
    return run_blocking_step(runtime, "URL opener",
                             [url = std::move(url)]() -> Status { return open_external_url_checked(url); });
}

void open_external_url_command(Runtime& runtime, Invocation&& invocation) {
    // The runtime is captured by reference because the task itself starts a blocking step on it,
    // so it must outlive the task.
    spawn_command(runtime, std::move(invocation), [&runtime](const Invocation& call) -> Result<OrderedJson> {
        auto url = decode_argument<std::string>(call.args, call.name, "request", read_external_url_request);
        if (!url) return tl::unexpected(url.error());
        auto opened = run_url_opener(runtime, std::move(*url));
        if (!opened) return tl::unexpected(opened.error());
        return OrderedJson(nullptr);
    });
}

}  // namespace vantorel
