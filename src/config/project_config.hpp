// The project's own settings file, `.vantorel.yaml`: its records, their JSON form for the page and
// the load that turns a project root into a ProjectConfigState.
//
// A load never fails: every fault of the file becomes the one error entry of an "invalid" or
// "unsupported" state, and a folder without the file has no state at all. The file is read once,
// bounded to 65,536 bytes, through the project-file primitives (no links, nothing outside the root),
// checked for UTF-8 and for the accepted YAML subset, then read into the raw records with unknown
// and repeated keys refused, checked against its schema version and validated section by section.
// Nothing is cached; concurrent loads are independent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "config/project_files.hpp"
#include "ipc/json_record.hpp"

namespace vantorel {

inline constexpr std::string_view project_config_file_name = ".vantorel.yaml";

struct ProjectConfigIssue {
    std::string code;
    std::string severity;  // "error" or "warning"
    std::optional<std::string> field;
    std::string message;
    std::optional<std::uint64_t> line;    // 1-based
    std::optional<std::uint64_t> column;  // 1-based

    bool operator==(const ProjectConfigIssue&) const = default;
};

struct ProjectConfigDefaults {
    std::optional<std::string> category;
    std::optional<std::string> role;
    std::optional<std::uint8_t> priority;
    std::vector<std::string> tags;
    std::vector<std::string> pillars;

    bool operator==(const ProjectConfigDefaults&) const = default;
};

struct ProjectConfigGroup {
    std::string id;
    std::string label;
    std::string role;  // "parent" or "component"
    std::optional<std::string> component;
    std::uint16_t order = 0;

    bool operator==(const ProjectConfigGroup&) const = default;
};

struct ProjectConfigCommand {
    std::size_t index = 0;
    std::string name;
    std::vector<std::string> argv;
    bool destructive = false;

    bool operator==(const ProjectConfigCommand&) const = default;
};

struct ProjectConfigState {
    std::string state;  // "loaded", "invalid" or "unsupported"
    std::string source{project_config_file_name};
    std::optional<std::uint32_t> schema_version;
    std::optional<ProjectConfigDefaults> defaults;
    std::optional<ProjectConfigGroup> group;
    std::vector<ProjectConfigCommand> commands;
    std::optional<std::string> icon_data_url;
    std::optional<std::string> fingerprint;
    std::vector<ProjectConfigIssue> issues;

    bool operator==(const ProjectConfigState&) const = default;
};

// The records exactly as the file wrote them, before validation.
struct RawProjectDefaults {
    std::optional<std::string> category;
    std::optional<std::string> role;
    std::optional<std::uint8_t> priority;
    std::vector<std::string> tags;
    std::vector<std::string> pillars;
};

struct RawProjectGroup {
    std::string id;
    std::string label;
    std::string role;
    std::optional<std::string> component;
    std::optional<std::uint32_t> order;
};

struct RawProjectCommand {
    std::string name;
    std::vector<std::string> argv;
    bool destructive = false;
};

struct RawProjectConfig {
    std::uint32_t schema_version = 0;
    RawProjectDefaults defaults;  // empty when absent
    std::optional<RawProjectGroup> group;
    std::optional<std::vector<RawProjectCommand>> commands;  // an empty list is still set
    std::optional<std::string> icon;
};

// A fault of the record reading: the reader's description and, when known, its 1-based position.
struct ConfigSyntaxFault {
    std::string description;
    std::optional<std::uint64_t> line;
    std::optional<std::uint64_t> column;
};

// A fault of a validator: the key's path and the sentence.
struct ConfigFault {
    std::string field;
    std::string message;
};

// Reads UTF-8 text into the raw records. Run the subset check first: refused constructs are
// reported there, not here.
tl::expected<RawProjectConfig, ConfigSyntaxFault> read_raw_project_config(std::string_view text);

tl::expected<std::string, ConfigFault> validate_config_label(std::string_view text,
                                                             std::string_view path);
tl::expected<std::vector<std::string>, ConfigFault> validate_config_label_list(
    std::vector<std::string> values, std::string_view path);
tl::expected<ProjectConfigDefaults, ConfigFault> validate_project_defaults(RawProjectDefaults raw);
tl::expected<ProjectConfigGroup, ConfigFault> validate_project_group(RawProjectGroup raw);
tl::expected<std::vector<ProjectConfigCommand>, ConfigFault> validate_project_commands(
    std::vector<RawProjectCommand> raw);

bool defaults_equal(const ProjectConfigDefaults& a, const ProjectConfigDefaults& b);
// The caller compares the lengths; `index` takes no part.
bool commands_equal(const std::vector<ProjectConfigCommand>& a,
                    const std::vector<ProjectConfigCommand>& b);

ProjectConfigIssue new_config_issue(std::string code, std::string severity,
                                    std::optional<std::string> field, std::string message,
                                    std::optional<std::uint64_t> line = std::nullopt,
                                    std::optional<std::uint64_t> column = std::nullopt);

// The state of a refused file: one error entry, no sections, no preview, no fingerprint.
ProjectConfigState invalid_config_state(std::string state, std::optional<std::uint32_t> schema_version,
                                        std::string code, std::optional<std::string> field,
                                        std::string message,
                                        std::optional<std::uint64_t> line = std::nullopt,
                                        std::optional<std::uint64_t> column = std::nullopt);

// Previews the configured icon: its data URL, or nothing after appending the one "invalid-icon"
// warning (a missing file or any refusal of the path or the image).
std::optional<std::string> check_project_icon_issue(const std::filesystem::path& root,
                                                    std::string_view icon,
                                                    std::vector<ProjectConfigIssue>& issues);

// The JSON form the page receives; every field is written, absent values as null.
OrderedJson project_config_state_json(const ProjectConfigState& state);

// nullopt when the root holds no `.vantorel.yaml`; otherwise the state, whatever went wrong.
std::optional<ProjectConfigState> load_project_config(const std::filesystem::path& root);

// The configured icon path of a file that reads and has a supported schema version, after the icon
// path rule; nothing in every other case. The configuration fingerprint feeds this file.
std::optional<std::string> configured_icon_path(std::string_view file_bytes);

}  // namespace vantorel
