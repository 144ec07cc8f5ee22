#include "git/read_only.hpp"

#include <algorithm>
#include <array>

namespace vantorel {

namespace {

constexpr std::uint64_t kFilterListingLimit = 65'536;
constexpr std::chrono::seconds kFilterListingTimeout{3};

// The settings of a driver that hold a program; a driver with none of them runs nothing.
constexpr std::array<std::string_view, 3> kDriverPrograms = {"clean", "smudge", "process"};

bool is_project_scope(std::string_view scope) { return scope == "local" || scope == "worktree"; }

// "filter.NAME.VARIABLE" with a program variable: NAME (which may itself hold dots or "=").
std::optional<std::string_view> driver_name(std::string_view key) {
    constexpr std::string_view prefix = "filter.";
    if (!key.starts_with(prefix)) return std::nullopt;
    const std::string_view rest = key.substr(prefix.size());
    const std::size_t dot = rest.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;  // "filter.x" names no driver
    const std::string_view variable = rest.substr(dot + 1);
    if (std::find(kDriverPrograms.begin(), kDriverPrograms.end(), variable) ==
        kDriverPrograms.end()) {
        return std::nullopt;
    }
    return rest.substr(0, dot);
}

}  // namespace

std::optional<std::vector<ScopedConfigEntry>> parse_scoped_config_listing(std::string_view output) {
    std::vector<ScopedConfigEntry> entries;
    // Every entry is "SCOPE\0KEY\nVALUE\0" (or "SCOPE\0KEY\0" without a value).
    while (!output.empty()) {
        const std::size_t scope_end = output.find('\0');
        if (scope_end == std::string_view::npos || scope_end == 0) return std::nullopt;
        const std::string_view scope = output.substr(0, scope_end);
        output.remove_prefix(scope_end + 1);
        const std::size_t entry_end = output.find('\0');
        if (entry_end == std::string_view::npos || entry_end == 0) return std::nullopt;
        const std::string_view entry = output.substr(0, entry_end);
        output.remove_prefix(entry_end + 1);
        ScopedConfigEntry parsed{scope, entry, std::nullopt};
        if (const std::size_t line_feed = entry.find('\n'); line_feed != std::string_view::npos) {
            parsed.key = entry.substr(0, line_feed);
            parsed.value = entry.substr(line_feed + 1);
        }
        entries.push_back(parsed);
    }
    return entries;
}

std::optional<ProjectFilterDrivers> parse_project_filter_drivers(std::string_view listing) {
    auto entries = parse_scoped_config_listing(listing);
    if (!entries) return std::nullopt;
    ProjectFilterDrivers drivers;
    for (const ScopedConfigEntry& entry : *entries) {
        if (!is_project_scope(entry.scope)) continue;
        auto name = driver_name(entry.key);
        if (!name) continue;
        if (std::find(drivers.names.begin(), drivers.names.end(), *name) != drivers.names.end())
            continue;
        drivers.names.emplace_back(*name);
    }
    return drivers;
}

GitCommand scoped_config_listing_command(const std::filesystem::path& folder,
                                         const std::string& pattern) {
    GitCommand command = read_only_git_command(folder);
    command.env("GIT_TERMINAL_PROMPT", "0");
    command.arg("config")
        .arg("--includes")
        .arg("--null")
        .arg("--show-scope")
        .arg("--get-regexp")
        .arg(pattern);
    return command;
}

Result<ProjectFilterDrivers> read_project_filter_drivers(const std::filesystem::path& folder,
                                                         const std::string& context) {
    // Git answers 1 when no key matches: a project without filter drivers.
    auto listing = run_git_bounded(
        scoped_config_listing_command(folder, std::string(filter_driver_key_pattern)),
        BoundedRun{kFilterListingLimit, kFilterListingTimeout, 1, context});
    if (!listing) return tl::unexpected(listing.error());
    auto drivers = parse_project_filter_drivers(*listing);
    if (!drivers) return fail(context + ": Git returned a malformed configuration listing");
    return std::move(*drivers);
}

GitCommand read_only_git_command(const std::filesystem::path& folder) {
    GitCommand command = git_command(folder);
    // "/dev/null" as the hooks folder: every hook path below it fails with ENOTDIR.
    command.arg("--no-pager").arg("-c").arg("core.hooksPath=/dev/null");
    return command;
}

GitCommand read_only_git_command(const std::filesystem::path& folder,
                                 const ProjectFilterDrivers& filters) {
    GitCommand command = read_only_git_command(folder);
    if (filters.names.empty()) return command;
    // Through the environment rather than "-c": Git splits "-c" at its first "=", and a driver's
    // name may hold one. An empty program makes Git skip the driver; "required" would then turn
    // the skipped driver into a fatal error.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> settings = {{
        {"clean", ""}, {"smudge", ""}, {"process", ""}, {"required", "false"}}};
    std::size_t count = 0;
    for (const std::string& name : filters.names) {
        for (const auto& [variable, value] : settings) {
            const std::string index = std::to_string(count++);
            command.env("GIT_CONFIG_KEY_" + index, "filter." + name + "." + std::string(variable));
            command.env("GIT_CONFIG_VALUE_" + index, std::string(value));
        }
    }
    command.env("GIT_CONFIG_COUNT", std::to_string(count));
    return command;
}

Result<std::string> read_only_git_output(const std::filesystem::path& folder,
                                         std::initializer_list<std::string_view> args,
                                         const std::string& context) {
    GitCommand command = read_only_git_command(folder);
    for (std::string_view arg : args) command.arg(std::string(arg));
    return run_git_output(command, context);
}

}  // namespace vantorel
