/*
 * Turns one project folder into a LocalProjectEntry and writes such records out as JSON. For a Git
 * folder, inspect_local_project starts inspect_git through a future, walks the files and reads the
 * icon and configuration on the calling thread, then joins the two halves. Inside the Git half the
 * order matters: the configuration listing yields both the remotes and the filter drivers, and the
 * status run needs those drivers before it can start. Failures travel as text inside the record,
 * either as a remote error or as the error of the health. The to_json functions at the end only
 * read a finished record.
 */
#include "workspace/inspection.hpp"

#include <charconv>
#include <future>
#include <limits>
#include <system_error>

#include "base/text.hpp"
#include "config/icon_inspection.hpp"
#include "git/read_only.hpp"
#include "git/runner.hpp"

namespace vantorel {

namespace {

constexpr std::uint64_t kStatusOutputLimit = 2'097'152;
constexpr std::chrono::seconds kStatusTimeout{5};
constexpr const char* kHealthContext = "Could not inspect local Git health";
// A status run waits for the filter drivers, so a failed listing is what the health reports.
constexpr const char* kHealthListingContext =
    "Could not inspect local Git health: could not list the Git configuration";

// The list is spelled out because std::isspace depends on the locale and is undefined for negative
// char values, which bytes above 127 can be.
bool is_ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The parts are views into `text`, so they last only as long as its buffer. Runs of white space
// count as one separator and no part is ever empty: " +3  -1" gives "+3" and "-1".
std::vector<std::string_view> split_white_space(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && is_ascii_space(text[i])) ++i;
        std::size_t start = i;
        while (i < text.size() && !is_ascii_space(text[i])) ++i;
        // The part is empty only when white space ran up to the end of the text; skipping it keeps
        // the no-empty-parts rule that read_ahead_behind relies on.
        if (i > start) parts.push_back(text.substr(start, i - start));
    }
    return parts;
}

// An unsigned 32-bit decimal number; like the usual unsigned reading it accepts one leading "+".
std::optional<std::uint32_t> read_u32(std::string_view text) {
    // std::from_chars does not accept a plus sign itself, so it is taken off here. A lone "+" then
    // leaves nothing and is rejected by the next check.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Both conditions are needed: the error catches non-digits at the start and overflow
    // (4294967296 does not fit), while the end pointer catches trailing text such as "12x", which
    // from_chars would otherwise read as 12.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// "+A -B": the two counts, or none when the line is malformed.
std::optional<std::pair<std::uint32_t, std::uint32_t>> read_ahead_behind(std::string_view rest) {
    auto parts = split_white_space(rest);
    if (parts.size() != 2) return std::nullopt;
    // front() is defined here because split_white_space yields no empty parts. For "+3 -1" the
    // signs are checked and cut off, giving the pair 3 and 1; the minus marks the behind count and
    // does not make it negative.
    if (parts[0].front() != '+' || parts[1].front() != '-') return std::nullopt;
    auto ahead = read_u32(parts[0].substr(1));
    auto behind = read_u32(parts[1].substr(1));
    if (!ahead || !behind) return std::nullopt;
    return std::pair{*ahead, *behind};
}

}  // namespace

GitCommand git_health_command(const std::filesystem::path& folder,
                              const ProjectFilterDrivers& filters) {
    GitCommand command = read_only_git_command(folder, filters);
    // Without this, git status may refresh the index and write it back, taking the repository's
    // index lock while the user's own Git commands are running.
    command.env("GIT_OPTIONAL_LOCKS", "0");
    // In a partial clone Git would otherwise fetch missing objects from the remote on demand,
    // turning a local check into network access.
    command.env("GIT_NO_LAZY_FETCH", "1");
    // Nobody can answer a prompt here, so Git has to fail at once rather than wait for credentials
    // until the timeout.
    command.env("GIT_TERMINAL_PROMPT", "0");
    // parse_git_status_output depends on these options: porcelain v2 fixes the line format and
    // --branch adds the "# branch." headers. Stating --ahead-behind and --untracked-files
    // overrides the user's own status settings; "normal" names an untracked directory once instead
    // of listing each file in it.
    command.arg("status")
        .arg("--porcelain=v2")
        .arg("--branch")
        .arg("--ahead-behind")
        .arg("--untracked-files=normal");
    return command;
}

namespace {

// Everything but the error keeps its default, so in such a record dirty == false and zero counts
// mean "not known" rather than "no changes".
GitHealth health_failure(std::string message) {
    GitHealth failed;
    failed.error = std::move(message);
    return failed;
}

// `filters` are those the remote listing named; without them (the listing failed) they are
// listed on their own first, and the status never runs while they are unknown.
GitHealth inspect_git_health(const std::filesystem::path& folder,
                             std::optional<ProjectFilterDrivers> filters) {
    if (!filters) {
        auto listed = read_project_filter_drivers(folder, kHealthListingContext);
        if (!listed) return health_failure(listed.error().message);
        filters = std::move(*listed);
    }
    GitCommand command = git_health_command(folder, *filters);
    auto output = run_git_bounded(
        std::move(command),
        BoundedRun{kStatusOutputLimit, kStatusTimeout, std::nullopt, kHealthContext});
    if (!output) return health_failure(output.error().message);
    return parse_git_status_output(*output);
}

}  // namespace

// Goes through the output line by line and never fails outright: malformed counts set the error
// while the remaining lines are still read. For example, the lines "# branch.head main", "#
// branch.upstream origin/main", "# branch.ab +2 -1" and one changed file give branch main, ahead
// 2, behind 1 and dirty. Empty output gives a default GitHealth.
GitHealth parse_git_status_output(std::string_view output) {
    // Every view below points into this copy, so it has to live until the loop ends; branch and
    // upstream are copied into strings of their own before they leave the function.
    const std::string text = replace_invalid_utf8(output);
    GitHealth health;
    bool counts_seen = false;
    std::string_view rest_of_text = text;
    while (!rest_of_text.empty()) {
        std::size_t end = rest_of_text.find('\n');
        std::string_view line = rest_of_text.substr(0, end);
        // A last line without a newline makes find return npos. The rest must then become empty by
        // hand, because end + 1 would wrap to 0 and the same line would be read forever.
        rest_of_text = end == std::string_view::npos ? std::string_view() : rest_of_text.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        if (line.starts_with("# branch.oid ")) {
            // Git prints "(initial)" in place of a commit id while the branch has no commit yet; a
            // real id makes the comparison false.
            health.unborn = line == "# branch.oid (initial)";
        } else if (line.starts_with("# branch.head ")) {
            // 14 is the length of the prefix "# branch.head "; the 18 and 12 below are likewise
            // the lengths of their prefixes and must change together with them.
            std::string_view rest = line.substr(14);
            if (rest == "(detached)") {
                // The branch stays absent here, so "(detached)" is never shown as if it were a
                // branch name.
                health.detached = true;
            } else {
                health.branch = std::string(rest);
            }
        } else if (line.starts_with("# branch.upstream ")) {
            health.upstream = std::string(line.substr(18));
        } else if (line.starts_with("# branch.ab ")) {
            if (auto counts = read_ahead_behind(line.substr(12))) {
                health.ahead = counts->first;
                health.behind = counts->second;
                counts_seen = true;
            } else {
                health.error = "Git did not provide valid ahead/behind counts";
            }
        } else if (line.front() != '#') {
            // Lines without "#" are entries for changed, unmerged or untracked paths, and a single
            // one is enough. Header lines not handled above fall through without effect.
            health.dirty = true;
        }
    }
    // Git leaves out the "# branch.ab" line when the upstream is configured but its ref does not
    // exist locally, and zero counts would then look like "up to date". An unborn branch has no
    // commit to compare, so missing counts are normal there. An error already set by malformed
    // counts is kept.
    if (!health.error && !health.unborn && !health.detached && health.upstream && !counts_seen) {
        health.error =
            "The configured upstream ref is unavailable locally; check branch tracking or fetch "
            "the canonical remote with Git, then refresh";
    }
    return health;
}

// Maps the failure to one of three fixed sentences, so the raw text does not reach the remoteError
// field. The choice rests on case-sensitive fragments of that text: if the wording of the failures
// changes, they drop to the general sentence. A text with both fragments counts as a size problem.
std::string remote_error_sentence(std::string_view failure) {
    if (failure.find("safety limit") != std::string_view::npos) {
        return "Configured Git remotes exceed the inspection size limit";
    }
    if (failure.find("timeout") != std::string_view::npos) {
        return "Inspecting configured Git remotes timed out";
    }
    return "Could not inspect configured Git remotes; check the local Git configuration and refresh";
}

// The result points into `remotes`, so it is valid only while that vector is alive and not
// resized; it is null when there are no remotes.
const GitRemote* primary_remote(const std::vector<GitRemote>& remotes) {
    for (const GitRemote& remote : remotes) {
        if (remote.name == "origin") return &remote;
    }
    return remotes.empty() ? nullptr : &remotes.front();
}

namespace {

// The Git half of an inspection: the remotes and the health, which need nothing of the walk.
struct GitInspection {
    std::optional<std::string> remote;
    std::vector<GitRemote> remotes;
    std::optional<std::string> remote_error;
    GitHealth health;
};

// One listing of the configuration serves two purposes, the remotes and the filter drivers for the
// status run. A failure of the remotes does not stop the health check, which runs in every case.
GitInspection inspect_git(const std::filesystem::path& folder) {
    GitInspection git;
    auto listing = list_configured_remotes(folder, "url");
    auto remotes = listing ? parse_configured_remotes(*listing, "url")
                           : Result<std::vector<GitRemote>>(tl::unexpected(listing.error()));
    std::optional<ProjectFilterDrivers> filters;
    // This depends on the listing alone: remotes that cannot be parsed still leave the drivers
    // known. Only a failed listing leaves `filters` empty and makes inspect_git_health list again.
    if (listing) filters = parse_project_filter_drivers(*listing);
    if (remotes) {
        git.remotes = std::move(*remotes);
    } else {
        git.remote_error = remote_error_sentence(remotes.error().message);
    }
    // `primary` points into git.remotes, so its URL is taken before the loop below rewrites those
    // URLs in place; the other order would redact it twice.
    if (const GitRemote* primary = primary_remote(git.remotes)) {
        git.remote = redact_remote_url(primary->url);
    }
    for (GitRemote& remote : git.remotes) remote.url = redact_remote_url(remote.url);

    git.health = inspect_git_health(folder, std::move(filters));
    // The health's own error wins. Otherwise the remote problem is repeated here, so a reader of
    // the health alone still sees that the inspection was incomplete.
    if (!git.health.error && git.remote_error) git.health.error = git.remote_error;
    return git;
}

// The Git runs of one project on a thread of their own while the calling thread walks the
// folder: a scan then waits for Git and for the disk at the same time instead of one after the
// other. Each project still runs its Git commands one after the other, so the number of Git
// processes at once stays the number of inspecting threads. With no thread to spare they run on
// the calling thread when their result is asked for.
std::future<GitInspection> start_git_inspection(const std::filesystem::path& folder) {
    try {
        // std::async stores its own copy of the path, so the thread does not depend on the
        // caller's reference. It throws std::system_error when no thread can be started.
        return std::async(std::launch::async, inspect_git, folder);
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, inspect_git, folder);
    }
}

}  // namespace

LocalProjectEntry inspect_local_project(const ProjectFolderCandidate& candidate) {
    LocalProjectEntry entry;
    entry.root_id = candidate.root_id;
    entry.root_label = candidate.root_label;
    entry.folder = candidate.folder;
    entry.is_git = candidate.is_git;

    // Declared before the walk on purpose: if the walk throws, the destructor of a future from an
    // async launch waits for the thread, so no Git run outlives this call.
    std::future<GitInspection> git_runs;
    if (candidate.is_git) git_runs = start_git_inspection(candidate.path);

    ProjectFilesSummary files = inspect_project_files(candidate.path);
    entry.resource_suggestions = std::move(files.resource_suggestions);
    entry.language = std::move(files.language);
    entry.language_color = std::move(files.language_color);
    entry.source_size_bytes = files.source_size_bytes;
    entry.has_readme = files.has_readme;
    entry.size_incomplete = files.size_incomplete;

    ProjectIconInspection icon = inspect_project_icon(candidate.path);
    entry.project_config = std::move(icon.config);
    entry.project_icon_data_url = std::move(icon.icon_data_url);
    entry.project_icon_warning = std::move(icon.warning);

    // A folder without Git never assigned the future, and get() on an invalid one is undefined.
    // Its git_health stays absent, which to_json writes as null. For the others get() waits for
    // the thread, or runs the deferred work right here.
    if (git_runs.valid()) {
        GitInspection git = git_runs.get();
        entry.remote = std::move(git.remote);
        entry.remotes = std::move(git.remotes);
        entry.remote_error = std::move(git.remote_error);
        entry.git_health = std::move(git.health);
    }

    // The identities and the creation time pass through unchanged for discovery tracking;
    // discovered_at and discovery_source stay empty at this point.
    entry.directory_identity = candidate.directory_identity;
    entry.discovery_identity = candidate.discovery_identity;
    entry.folder_created_at = candidate.created_at_ms;
    return entry;
}

OrderedJson to_json(const GitHealth& health) {
    OrderedJson out = OrderedJson::object();
    out["branch"] = optional_json(health.branch);
    out["upstream"] = optional_json(health.upstream);
    out["ahead"] = health.ahead;
    out["behind"] = health.behind;
    out["dirty"] = health.dirty;
    out["detached"] = health.detached;
    out["unborn"] = health.unborn;
    out["error"] = optional_json(health.error);
    return out;
}

OrderedJson to_json(const LocalProjectEntry& entry) {
    OrderedJson out = OrderedJson::object();
    out["rootId"] = entry.root_id;
    out["rootLabel"] = entry.root_label;
    out["folder"] = entry.folder;
    out["isGit"] = entry.is_git;
    out["remote"] = optional_json(entry.remote);
    // No remotes gives an empty array, not null, and the same holds for the suggestions below. The
    // URLs were already redacted by inspect_git and are written as they stand.
    OrderedJson remotes = OrderedJson::array();
    for (const GitRemote& remote : entry.remotes) remotes.push_back(to_json(remote));
    out["remotes"] = std::move(remotes);
    out["remoteError"] = optional_json(entry.remote_error);
    out["gitHealth"] = entry.git_health ? to_json(*entry.git_health) : OrderedJson(nullptr);
    out["hasReadme"] = entry.has_readme;
    out["language"] = optional_json(entry.language);
    out["languageColor"] = optional_json(entry.language_color);
    out["sourceSizeBytes"] = entry.source_size_bytes;
    out["sizeIncomplete"] = entry.size_incomplete;
    OrderedJson suggestions = OrderedJson::array();
    for (const ResourceSuggestion& suggestion : entry.resource_suggestions) {
        suggestions.push_back(resource_suggestion_json(suggestion));
    }
    out["resourceSuggestions"] = std::move(suggestions);
    out["projectConfig"] =
        entry.project_config ? project_config_state_json(*entry.project_config) : OrderedJson(nullptr);
    out["projectIconDataUrl"] = optional_json(entry.project_icon_data_url);
    out["projectIconWarning"] = optional_json(entry.project_icon_warning);
    out["discoveredAt"] = optional_json(entry.discovered_at);
    out["discoverySource"] = optional_json(entry.discovery_source);
    out["directoryIdentity"] = optional_json(entry.directory_identity);
    return out;
}

OrderedJson to_json(const WorkspaceRootError& error) {
    OrderedJson out = OrderedJson::object();
    out["rootId"] = error.root_id;
    out["label"] = error.label;
    out["message"] = error.message;
    return out;
}

}  // namespace vantorel
