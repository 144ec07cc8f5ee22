// Edits of `.vantorel.yaml` made line by line on the user's own text, so that every line the edit
// does not own keeps its bytes: comments, blank lines, quoting and line endings stay as written.
//
// The writers (the icon line here, the group block in project_groups) index the top-level keys of
// the block mapping, replace or insert exactly one span with splice_text, and read the result back
// before anyone writes it. A text these primitives cannot edit safely is refused with one sentence
// and never changed. All functions are pure; offsets are byte offsets on UTF-8 boundaries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "config/project_config.hpp"

namespace vantorel {

// The path the icon writer puts into `icon`.
inline constexpr std::string_view managed_icon_path = ".vantorel/app-icon/icon.png";

// [start, end) of one line without its "\n" (and without the "\r" before it).
struct LineSpan {
    std::size_t start = 0;
    std::size_t end = 0;
    bool operator==(const LineSpan&) const = default;
};

// One key of the top-level block mapping, in text order.
struct TopLevelKey {
    std::string key;            // the key read as a YAML scalar: 'group' and "group" are group
    std::size_t line_start = 0;
    std::size_t line_end = 0;
    std::size_t colon = 0;      // offset of the colon that ends the key
    std::size_t block_end = 0;  // next key's line_start, or the document end for the last key
};

// A text after the last "\n" is a line only when it is not empty.
std::vector<LineSpan> split_line_spans(std::string_view text);

// The start of the first line that begins with "..." followed by nothing but white space or a
// comment; none when there is no such line.
std::optional<std::size_t> find_document_end_marker(std::string_view text);
// The marker's offset, or the end of the text.
std::size_t document_end(std::string_view text);

// "\r\n" when the text holds one anywhere, else "\n".
std::string_view config_line_ending(std::string_view text);

Result<std::vector<TopLevelKey>> index_top_level_yaml_keys(std::string_view text);

// The offset of the "#" that begins a comment in one line, outside quotes and after white space
// (or at the start); none when the line has no comment.
std::optional<std::size_t> find_yaml_comment_start(std::string_view line);

// Every "'" doubled; the caller adds the surrounding quotes.
std::string yaml_single_quote(std::string_view text);

// Moves a block's end back over its trailing comment and blank lines, never before its start.
std::size_t trim_trailing_comment_lines(std::string_view text, std::size_t block_start,
                                        std::size_t block_end);

// Rewrites `schemaVersion: 1` to 2 in place, keeping spacing and comment.
Status upgrade_schema_version_line(std::string& text, const TopLevelKey& schema_version);

// text[0, start) + replacement + text[end, ...).
std::string splice_text(std::string_view text, std::size_t start, std::size_t end,
                        std::string_view replacement);

// Puts `lines` (already ended by the line ending) before the document end marker, or at the end,
// with one blank line between them and what precedes.
std::string insert_before_document_end(std::string_view text, std::string_view lines,
                                       std::string_view line_ending);

// The one entry named `key` (nullptr when there is none); a second one is refused, because an
// edit could not tell which of them the file means.
Result<const TopLevelKey*> find_unique_top_level_key(const std::vector<TopLevelKey>& keys, std::string_view key);

// An edited text must stay within the size a load reads.
Status check_updated_config_size(std::string_view text);

// A text read and validated as a writer needs it: the raw records (former values an edit must
// keep) and the validated sections.
struct ValidatedConfigText {
    RawProjectConfig raw;
    ProjectConfigDefaults defaults;
    std::vector<ProjectConfigCommand> commands;
    std::optional<ProjectConfigGroup> group;
};
Result<ValidatedConfigText> read_validated_config_text(std::string_view text);

// The validated group section, if any, or the message of the first problem.
Result<std::optional<ProjectConfigGroup>> validate_project_config_text(std::string_view text);

// The group section of another project, checked as a loaded file's would be.
Status validate_sibling_group_config(const RawProjectGroup& group);

// The new text with `icon` set to the managed icon path.
Result<std::string> generate_icon_project_config(const std::optional<std::string>& existing);

// The text of a member that had no `.vantorel.yaml`.
std::string new_group_project_config(const ProjectConfigGroup& group);

// `text` with its top-level group block replaced by (or, without one, extended with) the block of
// the validated `group`, a schema version of 1 raised to 2, and everything else kept.
Result<std::string> generate_group_project_config(std::string text, const ProjectConfigGroup& group);

// A generated group text must read back with the requested group and every former value.
Status verify_generated_group_config(std::string_view text, std::uint32_t expected_schema,
                                     const ProjectConfigGroup& requested,
                                     const ProjectConfigDefaults& former_defaults,
                                     const std::optional<std::vector<ProjectConfigCommand>>& former_commands,
                                     const std::optional<std::string>& former_icon);

}  // namespace vantorel
