/*
 * Finds the Git remotes of a project that point at one GitHub repository, and removes them once
 * that repository is deleted. Both steps share one search: it reads the configured fetch and push
 * URLs, groups the fetch URLs by remote, refuses a remote that mixes destinations, and then asks
 * Git which URLs it would really use. The removal runs that search before and after its work,
 * first to learn what matches now and then to prove that nothing is left. The first failure ends
 * either step.
 */
#include "publish/remote_cleanup.hpp"

#include <algorithm>
#include <chrono>
#include <set>

#include "base/text.hpp"
#include "git/init.hpp"
#include "git/runner.hpp"
#include "publish/push.hpp"
#include "workspace/remotes.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;

// These bounds hold for the removal of one remote, not for the whole loop, so several remotes
// together may take longer than ten seconds.
constexpr std::uint64_t kRemoveOutputLimit = 65536;
constexpr std::chrono::seconds kRemoveTimeout{10};

// The remote identity: owner and name as GitHub sees them, without regard to letter case.
struct RepositoryIdentity {
    std::string owner;
    std::string name;
};

// Remotes in the order Git first printed them, each with its values.
struct RemoteUrls {
    std::string name;
    // Never empty: an entry is created together with its first URL.
    std::vector<std::string> urls;
};

// A linear search keeps the order of first appearance, which a map sorted by name would lose. For
// example origin=a, backup=b, origin=c becomes origin {a, c}, backup {b}.
std::vector<RemoteUrls> group_by_remote(const std::vector<GitRemote>& remotes) {
    std::vector<RemoteUrls> grouped;
    for (const GitRemote& remote : remotes) {
        auto found = std::find_if(grouped.begin(), grouped.end(), [&](const RemoteUrls& entry) {
            return entry.name == remote.name;
        });
        if (found == grouped.end()) {
            grouped.push_back(RemoteUrls{remote.name, {remote.url}});
        } else {
            found->urls.push_back(remote.url);
        }
    }
    return grouped;
}

}  // namespace

Result<std::vector<std::string>> find_matching_local_remotes(const fs::path& project_folder,
                                                             std::string_view owner,
                                                             std::string_view name) {
    if (Status valid = verify_initialized_repository(project_folder, std::nullopt); !valid) {
        return tl::unexpected(valid.error());
    }
    // same_remote_repository expects both parts lower-cased already, so the folding happens once
    // here.
    const RepositoryIdentity identity{lower_case_full(owner), lower_case_full(name)};

    Result<std::vector<GitRemote>> fetch = read_configured_remotes(project_folder, "url");
    if (!fetch) return tl::unexpected(fetch.error());
    const std::vector<RemoteUrls> remotes = group_by_remote(*fetch);
    // Push URLs stay ungrouped. A remote that has only a push URL is missing from `remotes` and is
    // neither matched nor refused.
    Result<std::vector<GitRemote>> push = read_configured_remotes(project_folder, "pushurl");
    if (!push) return tl::unexpected(push.error());

    std::vector<std::string> matches;
    for (const RemoteUrls& remote : remotes) {
        // A count tells three cases apart: zero is an unrelated remote, all is a candidate, and
        // anything between is a mix. With two fetch URLs of which one names the repository,
        // `naming` is 1 and the remote is refused below.
        const auto naming = static_cast<std::size_t>(
            std::count_if(remote.urls.begin(), remote.urls.end(),
                          [&](const std::string& url) { return same_remote_repository(url, identity.owner, identity.name); }));
        // A matching push URL alone does not make a match: the remote fetches from elsewhere.
        if (naming == 0) continue;
        const bool push_elsewhere =
            std::any_of(push->begin(), push->end(), [&](const GitRemote& entry) {
                return entry.name == remote.name && !same_remote_repository(entry.url, identity.owner, identity.name);
            });
        if (naming != remote.urls.size() || push_elsewhere) {
            return fail("Local Git remote " + remote.name +
                        " mixes the selected GitHub repository with other fetch or push URLs");
        }
        // Git's URL rewriting may send a matching URL elsewhere; what Git would really use decides.
        Result<std::vector<std::string>> effective_fetch =
            read_effective_push_urls(project_folder, remote.name, false);
        if (!effective_fetch) return tl::unexpected(effective_fetch.error());
        Result<std::vector<std::string>> effective_push =
            read_effective_push_urls(project_folder, remote.name, true);
        if (!effective_push) return tl::unexpected(effective_push.error());
        // One URL that names another repository is enough to refuse the remote, even when the rest
        // match.
        auto elsewhere = [&](const std::vector<std::string>& urls) {
            return std::any_of(urls.begin(), urls.end(), [&](const std::string& url) {
                return !same_remote_repository(url, identity.owner, identity.name);
            });
        };
        if (elsewhere(*effective_fetch) || elsewhere(*effective_push)) {
            return fail("Local Git remote " + remote.name +
                        " resolves to another fetch or push destination");
        }
        matches.push_back(remote.name);
    }
    // Stable, so names that the comparison ranks equal keep Git's order.
    std::stable_sort(matches.begin(), matches.end(),
                     [](const std::string& a, const std::string& b) {
                         return name_less_case_insensitive(a, b);
                     });
    return matches;
}

Result<std::vector<std::string>> remove_matching_local_remotes(
    const fs::path& project_folder, std::string_view owner, std::string_view name,
    const std::vector<std::string>& listed_before_deletion) {
    const std::set<std::string> listed(listed_before_deletion.begin(),
                                       listed_before_deletion.end());
    Result<std::vector<std::string>> found =
        find_matching_local_remotes(project_folder, owner, name);
    if (!found) return tl::unexpected(found.error());

    std::vector<std::string> removed;
    for (const std::string& remote : *found) {
        // Only what the user saw listed before the deletion is removed.
        if (listed.count(remote) == 0) continue;
        GitCommand command = git_command(project_folder);
        command.env("GIT_TERMINAL_PROMPT", "0");
        // Removing a remote deletes its tracking refs, and newer Git versions run the
        // repository's reference-transaction hook for that; a project's hooks never run here.
        command.arg("-c").arg("core.hooksPath=/dev/null");
        // The `--` ends the options, so a remote whose name starts with a dash is still read as a
        // name.
        command.arg("remote").arg("remove").arg("--").arg(remote);
        Result<std::string> run = run_git_bounded(
            std::move(command), BoundedRun{kRemoveOutputLimit, kRemoveTimeout, std::nullopt,
                                           "Could not remove local Git remote " + remote});
        // A failure part-way returns only the error; the names removed so far are not reported.
        if (!run) return tl::unexpected(run.error());
        removed.push_back(remote);
    }

    Result<std::vector<std::string>> left =
        find_matching_local_remotes(project_folder, owner, name);
    if (!left) return tl::unexpected(left.error());
    // A matching remote that was not listed is skipped above and so turns up here. With `origin`
    // listed and both `origin` and `mirror` matching, `origin` is removed and the call still fails
    // because of `mirror`.
    if (!left->empty()) {
        return fail(
            "The matching local Git remotes changed during deletion; refresh the project before "
            "cleaning up the remaining remote");
    }
    return removed;
}

}  // namespace vantorel
