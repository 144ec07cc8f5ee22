// Feeds arbitrary bytes through every step that reads `.vantorel.yaml` text: the encoding check,
// the YAML subset check, the record reader, the version rules, the validators and the JSON form.
// It must never crash, hang or leak, whatever the input. The formatting-preserving writers run on
// every input too: each either refuses the text or gives one that reads back through the record
// reader with the value it set.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/text.hpp"
#include "config/config_text.hpp"
#include "config/project_config.hpp"
#include "config/yaml_subset.hpp"

using namespace vantorel;

namespace {

void check_writers(std::string_view text) {
    auto keys = index_top_level_yaml_keys(text);
    if (keys) {
        for (const TopLevelKey& key : *keys) {
            if (key.line_start > key.colon || key.colon >= key.line_end || key.line_end > key.block_end ||
                key.block_end > text.size() || trim_trailing_comment_lines(text, key.line_start, key.block_end) < key.line_start) {
                __builtin_trap();
            }
        }
    }
    const std::string owned(text);
    if (auto icon = generate_icon_project_config(owned)) {
        auto raw = read_raw_project_config(*icon);
        if (!raw || raw->icon != std::optional<std::string>(managed_icon_path)) __builtin_trap();
    }
    static const ProjectConfigGroup group =
        *validate_project_group(RawProjectGroup{"fuzz", "It's \"fuzz\" # x", "component", std::string("a: b"), 7});
    if (auto grouped = generate_group_project_config(owned, group)) {
        auto raw = read_raw_project_config(*grouped);
        if (!raw || !raw->group) __builtin_trap();
        auto back = validate_project_group(*raw->group);
        if (!back || !(*back == group)) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > project_config_size_limit) return 0;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!is_valid_utf8(text)) return 0;
    (void)read_yaml_document(text);
    (void)configured_icon_path(text);
    check_writers(text);
    if (check_yaml_subset(text)) return 0;
    auto raw = read_raw_project_config(text);
    if (!raw) {
        ProjectConfigState state = invalid_config_state("invalid", std::nullopt, "config-syntax",
                                                        std::nullopt, raw.error().description,
                                                        raw.error().line, raw.error().column);
        (void)to_compact_text(project_config_state_json(state));
        return 0;
    }
    ProjectConfigState state;
    state.state = "loaded";
    state.schema_version = raw->schema_version;
    auto defaults = validate_project_defaults(std::move(raw->defaults));
    if (defaults) state.defaults = std::move(*defaults);
    if (raw->group) {
        if (auto group = validate_project_group(*raw->group)) state.group = std::move(*group);
    }
    if (raw->commands) {
        if (auto commands = validate_project_commands(std::move(*raw->commands))) {
            state.commands = std::move(*commands);
        }
    }
    // Every text that reaches the page must encode as JSON.
    if (!to_compact_text(project_config_state_json(state))) __builtin_trap();
    return 0;
}
