// Where GitHub lives for this process: the REST/GraphQL API host and the web host (device flow,
// repository pages). Both default to GitHub's own https hosts; tests and enterprise setups point
// them elsewhere with VANTOREL_GITHUB_API_URL and VANTOREL_GITHUB_WEB_URL. An override is accepted
// only for https, or for plain http on a loopback address (127.0.0.0/8, ::1, localhost), so a
// token is never sent in the clear across a network; each accepted override is logged as a warning.
#pragma once

#include <string>

#include "base/result.hpp"

namespace vantorel {

struct GithubHosts {
    std::string api_base;  // no trailing slash, e.g. "https://api.github.com"
    std::string web_base;  // no trailing slash, e.g. "https://github.com"
};

Result<GithubHosts> github_hosts_from_environment();

// The check behind the environment reader, for one value; `variable` names it in the messages.
Result<std::string> accept_github_host_override(const std::string& variable, const std::string& value);

}  // namespace vantorel
