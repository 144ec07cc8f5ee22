/*
 * Builds the pair of GitHub base URLs: it starts from the public defaults and swaps in each
 * environment value that passes the URL check. The first refused value fails the whole call, so a
 * bad setting is reported instead of quietly falling back to the default.
 */
#include "github/hosts.hpp"

#include <cstdlib>

#include "base/log.hpp"
#include "workspace/url.hpp"

namespace vantorel {

Result<std::string> accept_github_host_override(const std::string& variable, const std::string& value) {
    const auto url = parse_url(value);
    const std::string refused = variable + " must be an https URL, or an http URL on a loopback address";
    if (!url || !url->host || url->host->empty()) return fail(refused);
    if (!url->username.empty() || !url->password.empty() || url->query || url->fragment) {
        return fail(variable + " must be a plain URL without user information, query or fragment");
    }
    if (url->scheme != "https" && !(url->scheme == "http" && is_loopback_host(*url->host))) {
        return fail(refused);
    }
    std::string base = url->href();
    while (base.ends_with('/')) base.pop_back();
    return base;
}

Result<GithubHosts> github_hosts_from_environment() {
    GithubHosts hosts{"https://api.github.com", "https://github.com"};
    const std::pair<const char*, std::string*> overrides[] = {
        {"VANTOREL_GITHUB_API_URL", &hosts.api_base},
        {"VANTOREL_GITHUB_WEB_URL", &hosts.web_base},
    };
    for (const auto& [variable, slot] : overrides) {
        const char* value = std::getenv(variable);
        // A variable set to the empty string counts as unset.
        if (value == nullptr || *value == '\0') continue;
        auto accepted = accept_github_host_override(variable, value);
        if (!accepted) return tl::unexpected(accepted.error());
        logger("vantorel_lib::github")->warn("{} overrides the GitHub host with {}", variable, *accepted);
        *slot = std::move(*accepted);
    }
    return hosts;
}

}  // namespace vantorel
