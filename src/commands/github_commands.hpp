// The GitHub commands of the page that act through the GitHub API client: fetch_all_repos (the
// inventory), fetch_readme_html, create_issue, set_private and set_archived; and open_external_url,
// which hands a credential-free http(s) URL to the desktop's default handler.
//
// Each decodes its argument before any work, checks the coordinates before reading the token,
// reads the token once from the credential store, and answers one JSON value or one sentence.
// Network requests are awaited on the task's worker; only the URL opener uses the blocking pool.
#pragma once

#include <memory>
#include <string_view>

#include "app/invocation.hpp"
#include "base/result.hpp"

namespace vantorel {

class AppState;
class Runtime;

void fetch_all_repos_command(std::shared_ptr<AppState> state, Runtime& runtime, Invocation&& invocation);
void fetch_readme_html_command(std::shared_ptr<AppState> state, Runtime& runtime, Invocation&& invocation);
void create_issue_command(std::shared_ptr<AppState> state, Runtime& runtime, Invocation&& invocation);
void set_private_command(std::shared_ptr<AppState> state, Runtime& runtime, Invocation&& invocation);
void set_archived_command(std::shared_ptr<AppState> state, Runtime& runtime, Invocation&& invocation);
void open_external_url_command(Runtime& runtime, Invocation&& invocation);

// "The external URL is invalid", "Only credential-free HTTP and HTTPS URLs can be opened", or
// "Could not open the external URL: {}". The handler receives the URL in its re-serialised form.
Status open_external_url_checked(std::string_view url);

// The blocking step of open_external_url; a fault of the step reads "The URL opener task failed: {}".
Status run_url_opener(Runtime& runtime, std::string url);

}  // namespace vantorel
