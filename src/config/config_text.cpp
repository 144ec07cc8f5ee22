/*
 * Edits the text of a project configuration to set its icon or its group while leaving the
 * surrounding lines and comments as they were. The old text is parsed and validated, then indexed
 * into top-level keys with byte offsets, and the edit is a splice at those offsets or an insertion
 * before the document end. The result is parsed again and compared with the values read
 * beforehand, so an edit that disturbs them is refused. Offsets hold only for the text they were
 * indexed from. Nothing here touches the disk: callers get the new text or a failure.
 */
#include "config/config_text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <utility>

#include "base/text.hpp"
#include "config/yaml_subset.hpp"

namespace vantorel {

namespace {

constexpr std::string_view block_mapping_message =
    ".vantorel.yaml must use a top-level block mapping so Vantorel can preserve its formatting";
constexpr std::string_view schema_line_message =
    "schemaVersion 1 must be written as a scalar on its top-level line so Vantorel can preserve "
    "the file";
// U+FEFF does not have the Unicode White_Space property, so the white space helpers here do not
// skip it and the key indexer has to step over it itself.
constexpr std::string_view utf8_bom = "\xEF\xBB\xBF";

// The scalar starting at `pos` (advanced past it); ill-formed bytes count as one non-space unit.
UChar32 scalar_at(std::string_view text, std::size_t& pos) {
    // `pos` must be below text.size(), because U8_NEXT reads the first byte without checking the
    // bound. The offsets go through int32_t, so the text must also be short enough to fit one.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    auto at = static_cast<std::int32_t>(pos);
    UChar32 c = 0;
    U8_NEXT(bytes, at, static_cast<std::int32_t>(text.size()), c);
    pos = static_cast<std::size_t>(at);
    return c;
}

// ICU reports an ill-formed sequence as a negative value; the sign check keeps such bytes from
// being looked up as a code point, so they count as content and are never trimmed away.
bool is_white(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

// Works on a copy of the position and commits it only after a white scalar, so the result is the
// offset of the first non-white one, or text.size() when there is none.
std::size_t skip_white(std::string_view text, std::size_t pos) {
    while (pos < text.size()) {
        std::size_t next = pos;
        if (!is_white(scalar_at(text, next))) break;
        pos = next;
    }
    return pos;
}

// The end of the text without its trailing white space.
std::size_t end_without_white(std::string_view text) {
    // Scans forwards and remembers the offset just past the last non-white scalar, so a multi-byte
    // character is never cut. "ab  " gives 2; text that is all white space gives 0.
    std::size_t end = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        if (!is_white(scalar_at(text, pos))) end = pos;
    }
    return end;
}

bool is_blank(std::string_view line) { return skip_white(line, 0) == line.size(); }

bool is_comment_line(std::string_view line) {
    std::size_t first = skip_white(line, 0);
    return first < line.size() && line[first] == '#';
}

// The start of the line counts as white space, so a '#' at offset 0 opens a comment. Otherwise the
// whole scalar before the offset is decoded backwards, which also recognises multi-byte spaces.
bool white_before(std::string_view line, std::size_t offset) {
    if (offset == 0) return true;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(line.data());
    auto at = static_cast<std::int32_t>(offset);
    UChar32 c = 0;
    U8_PREV(bytes, 0, at, c);
    return is_white(c);
}

// Calls `visit(offset)` for every byte outside single and double quotes until it returns true;
// the offset it stopped at, or npos.
template <class Visit>
std::size_t scan_outside_quotes(std::string_view line, Visit visit) {
    // Scanning bytes is enough because the bytes of a multi-byte UTF-8 character are all 0x80 or
    // above and cannot equal a quote or a backslash. The quote characters themselves are not
    // passed to `visit`, and quote state starts afresh on each call, so a quoted string spanning
    // lines is not tracked.
    bool single = false;
    bool dbl = false;
    bool escaped = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (dbl) {
            // A backslash protects the next byte in double quotes only, so in "a\"b" the inner
            // quote does not end the string.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                dbl = false;
            }
            continue;
        }
        if (single) {
            // A doubled '' inside single quotes closes and at once reopens the string, so it needs
            // no case of its own.
            if (c == '\'') single = false;
            continue;
        }
        if (c == '\'') {
            single = true;
        } else if (c == '"') {
            dbl = true;
        } else if (visit(i)) {
            return i;
        }
    }
    return std::string_view::npos;
}

// The key text read as a YAML scalar; none when it is not one.
std::optional<std::string> read_key_scalar(std::string_view key_text) {
    // The key goes through the YAML reader so that a quoted key can be compared by its value
    // instead of its spelling. An empty document, a parse error and a non-scalar all give none.
    auto document = read_yaml_document(key_text);
    if (!document || !*document || (*document)->kind != YamlNodeKind::scalar) return std::nullopt;
    return std::move((*document)->text);
}

std::string config_message(std::string_view prefix, std::string_view detail) {
    return std::string(prefix) + std::string(detail);
}

}  // namespace

// Spans exclude the line ending, whether "\n" or "\r\n": "a\r\nb" gives {0,1} and {3,4}. A final
// newline adds no empty span, and empty text gives no spans. The end of one span is therefore not
// the start of the next; use the start offsets when cutting whole lines.
std::vector<LineSpan> split_line_spans(std::string_view text) {
    std::vector<LineSpan> spans;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t newline = text.find('\n', pos);
        if (newline == std::string_view::npos) {
            spans.push_back({pos, text.size()});
            break;
        }
        std::size_t end = newline;
        if (end > pos && text[end - 1] == '\r') --end;
        spans.push_back({pos, end});
        pos = newline + 1;
    }
    return spans;
}

// The marker must start in column 0 and be followed by nothing but white space or a '#', so a line
// such as "...more" is not taken for one. The first match wins, and its line start is returned so
// that text can be inserted ahead of it.
std::optional<std::size_t> find_document_end_marker(std::string_view text) {
    for (const LineSpan& span : split_line_spans(text)) {
        std::string_view line = text.substr(span.start, span.end - span.start);
        if (!line.starts_with("...")) continue;
        std::string_view rest = line.substr(3);
        std::size_t first = skip_white(rest, 0);
        if (first == rest.size() || rest[first] == '#') return span.start;
    }
    return std::nullopt;
}

std::size_t document_end(std::string_view text) {
    return find_document_end_marker(text).value_or(text.size());
}

// One CRLF anywhere selects CRLF for the inserted lines. The returned view points at a literal, so
// it stays valid when the caller later modifies or drops the text.
std::string_view config_line_ending(std::string_view text) {
    return text.find("\r\n") != std::string_view::npos ? "\r\n" : "\n";
}

Result<std::vector<TopLevelKey>> index_top_level_yaml_keys(std::string_view text) {
    std::vector<TopLevelKey> keys;
    const std::size_t end = document_end(text);
    for (const LineSpan& span : split_line_spans(text)) {
        if (span.start >= end) break;
        std::size_t from = span.start;
        // Starting after the byte order mark keeps it out of the first key's name and leaves it in
        // place if that key's block is later replaced.
        if (span.start == 0 && text.starts_with(utf8_bom)) from = utf8_bom.size();
        std::string_view line = text.substr(from, span.end - std::min(span.end, from));
        std::string trimmed = trim_unicode_whitespace(line);
        if (trimmed.empty() || trimmed.front() == '#' || trimmed.front() == '%' || trimmed == "---") {
            continue;
        }
        std::size_t probe = 0;
        // An indented line belongs to the key above it. The line is known to be non-empty here,
        // which scalar_at requires.
        if (is_white(scalar_at(line, probe))) continue;
        // A flow collection has no separate lines per key, so there would be nothing to splice by
        // line.
        if (line.front() == '{' || line.front() == '[') return fail(std::string(block_mapping_message));
        std::size_t colon = scan_outside_quotes(line, [&](std::size_t i) { return line[i] == ':'; });
        if (colon == std::string_view::npos) continue;
        std::string key_text = trim_unicode_whitespace(line.substr(0, colon));
        if (key_text.empty()) continue;
        std::optional<std::string> key = read_key_scalar(key_text);
        if (!key) continue;
        keys.push_back(TopLevelKey{std::move(*key), from, span.end, from + colon, 0});
    }
    for (std::size_t i = 0; i < keys.size(); ++i) {
        // A block runs to the next key's line, so it takes in blank lines and comments that may
        // really introduce that next key; trim_trailing_comment_lines gives those back. The last
        // block stops at the document end marker, not after it.
        keys[i].block_end = i + 1 < keys.size() ? keys[i + 1].line_start : end;
    }
    return keys;
}

std::optional<std::size_t> find_yaml_comment_start(std::string_view line) {
    std::size_t found = scan_outside_quotes(
        line, [&](std::size_t i) { return line[i] == '#' && white_before(line, i); });
    if (found == std::string_view::npos) return std::nullopt;
    return found;
}

// Doubles each apostrophe, the one escape that YAML single quotes have: it's becomes it''s. The
// enclosing quotes are left for the caller to add.
std::string yaml_single_quote(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out.push_back(c);
        if (c == '\'') out.push_back('\'');
    }
    return out;
}

// Walks backwards over blank and comment lines so that replacing a block keeps them. In "group:\n
// id: x\n\n# next\n" the block ends at 23, and the result moves to 16 for the comment and to 15
// for the blank line, then stops at the id line.
std::size_t trim_trailing_comment_lines(std::string_view text, std::size_t block_start,
                                        std::size_t block_end) {
    std::string_view block = text.substr(block_start, block_end - block_start);
    std::vector<LineSpan> spans = split_line_spans(block);
    std::size_t end = block_end;
    for (std::size_t i = spans.size(); i-- > 0;) {
        std::string_view line = block.substr(spans[i].start, spans[i].end - spans[i].start);
        if (!is_blank(line) && !is_comment_line(line)) break;
        end = block_start + spans[i].start;
    }
    return std::max(end, block_start);
}

// Changes a single byte, so the length of the text and every other offset stay the same. The value
// must be a bare 1: a quoted "1" or a value on another line is refused.
Status upgrade_schema_version_line(std::string& text, const TopLevelKey& schema_version) {
    const std::size_t value_start = schema_version.colon + 1;
    std::string_view value(text.data() + value_start, schema_version.line_end - value_start);
    // Cutting at the '#' keeps a digit in a trailing comment out of the check and out of the
    // search below; when there is no '#', find returns npos and the whole value stays.
    value = value.substr(0, value.find('#'));
    if (trim_unicode_whitespace(value) != "1") return fail(std::string(schema_line_message));
    text[value_start + value.find('1')] = '2';
    return {};
}

// Replaces the half-open range from `start` to `end` and needs start <= end <= text.size(); the
// size passed to reserve would wrap around otherwise.
std::string splice_text(std::string_view text, std::size_t start, std::size_t end,
                        std::string_view replacement) {
    std::string out;
    out.reserve(text.size() - (end - start) + replacement.size());
    out.append(text.substr(0, start));
    out.append(replacement);
    out.append(text.substr(end));
    return out;
}

// Adds `lines` as the last block, set off by one blank line: "a: 1" becomes "a: 1\n\n" and then
// the lines. `lines` must end with a line ending, or a following "..." marker would no longer
// start its own line.
std::string insert_before_document_end(std::string_view text, std::string_view lines,
                                       std::string_view line_ending) {
    const std::size_t point = document_end(text);
    std::string out(text.substr(0, point));
    if (!out.empty()) {
        if (out.back() != '\n') out.append(line_ending);
        const std::string twice = std::string(line_ending) + std::string(line_ending);
        if (!std::string_view(out).ends_with(twice)) out.append(line_ending);
    }
    out.append(lines);
    out.append(text.substr(point));
    return out;
}

// An absent key is a success holding null; only a duplicate is a failure. The pointer refers into
// `keys`, so it is valid only until that vector is changed or destroyed.
Result<const TopLevelKey*> find_unique_top_level_key(const std::vector<TopLevelKey>& keys, std::string_view key) {
    const TopLevelKey* found = nullptr;
    for (const TopLevelKey& entry : keys) {
        if (entry.key != key) continue;
        if (found != nullptr) {
            return fail(".vantorel.yaml contains more than one top-level " + std::string(key) + " key");
        }
        found = &entry;
    }
    return found;
}

Status check_updated_config_size(std::string_view text) {
    if (text.size() <= project_config_size_limit) return {};
    return fail("The updated .vantorel.yaml would exceed the " + std::to_string(project_config_size_limit) +
                " byte size limit");
}

// The subset check comes first, so an unsupported feature is reported by name before any parsing.
// Version limits come before the content checks: a group needs version 2 or later and commands
// need version 3.
Result<ValidatedConfigText> read_validated_config_text(std::string_view text) {
    if (auto feature = check_yaml_subset(text)) {
        return fail(config_message(".vantorel.yaml cannot use ", *feature));
    }
    auto raw = read_raw_project_config(text);
    if (!raw) return fail(config_message("Could not parse .vantorel.yaml: ", raw.error().description));
    const std::uint32_t version = raw->schema_version;
    if (version < 1 || version > 3) {
        return fail("Unsupported .vantorel.yaml schema version " + std::to_string(version) +
                    "; expected 1, 2, or 3");
    }
    if (version == 1 && raw->group) return fail("Project groups require .vantorel.yaml schemaVersion 2");
    if (version < 3 && raw->commands) {
        return fail("Project commands require .vantorel.yaml schemaVersion 3");
    }
    ValidatedConfigText out;
    auto defaults = validate_project_defaults(raw->defaults);
    if (!defaults) return fail(defaults.error().message);
    out.defaults = std::move(*defaults);
    auto commands = validate_project_commands(raw->commands.value_or(std::vector<RawProjectCommand>()));
    if (!commands) return fail(commands.error().message);
    out.commands = std::move(*commands);
    if (raw->group) {
        auto group = validate_project_group(*raw->group);
        if (!group) return fail(group.error().message);
        out.group = std::move(*group);
    }
    // Moved last, because the checks above still read the group and commands from `raw`.
    out.raw = std::move(*raw);
    return out;
}

// A valid text without a group succeeds with an empty optional, so callers must tell that apart
// from a failure.
Result<std::optional<ProjectConfigGroup>> validate_project_config_text(std::string_view text) {
    auto validated = read_validated_config_text(text);
    if (!validated) return tl::unexpected(validated.error());
    return std::move(validated->group);
}

Status validate_sibling_group_config(const RawProjectGroup& group) {
    auto validated = validate_project_group(group);
    if (!validated) return fail(validated.error().message);
    return {};
}

// Without an existing file the result is a minimal version 1 document. Otherwise the schema
// version is left alone and either the icon's value is replaced or a new icon line is added at the
// end.
Result<std::string> generate_icon_project_config(const std::optional<std::string>& existing) {
    if (!existing) return "schemaVersion: 1\n\nicon: " + std::string(managed_icon_path) + "\n";
    const std::string& text = *existing;
    auto former = read_validated_config_text(text);
    if (!former) return tl::unexpected(former.error());
    const std::string_view nl = config_line_ending(text);
    auto keys = index_top_level_yaml_keys(text);
    if (!keys) return tl::unexpected(keys.error());
    auto found = find_unique_top_level_key(*keys, "icon");
    if (!found) return tl::unexpected(found.error());
    const TopLevelKey* icon = *found;

    std::string generated;
    if (icon != nullptr) {
        const std::size_t value_start = icon->colon + 1;
        std::string_view value(text.data() + value_start, icon->line_end - value_start);
        // Cutting at the comment keeps it in the file. For "icon: old.png  # logo" the value is "
        // old.png  # logo", `first` is 1 and `last` is 8, so only old.png is replaced and the
        // spacing and comment stay.
        std::string_view before = value.substr(0, find_yaml_comment_start(value).value_or(value.size()));
        const std::size_t first = skip_white(before, 0);
        // With an empty value or a '>' or '|' block scalar, the content lies on the lines below,
        // and a splice on this line would leave it behind.
        if (first == before.size() || before[first] == '>' || before[first] == '|') {
            return fail(
                "The top-level icon must be a scalar on its own line so Vantorel can preserve its "
                "formatting");
        }
        const std::size_t last = end_without_white(before);
        generated = splice_text(text, value_start + first, value_start + last, managed_icon_path);
    } else {
        generated = insert_before_document_end(text, "icon: " + std::string(managed_icon_path) + std::string(nl), nl);
    }

    auto reread = read_raw_project_config(generated);
    if (!reread) {
        return fail(config_message("Could not validate the generated .vantorel.yaml: ",
                                   reread.error().description));
    }
    auto defaults = validate_project_defaults(reread->defaults);
    auto commands = validate_project_commands(reread->commands.value_or(std::vector<RawProjectCommand>()));
    std::optional<ProjectConfigGroup> group;
    bool group_ok = true;
    if (reread->group) {
        auto validated = validate_project_group(*reread->group);
        group_ok = validated.has_value();
        if (validated) group = std::move(*validated);
    }
    // The presence of commands is compared separately because a missing list and an empty one both
    // validate as an empty vector. `defaults` and `commands` are tested before they are
    // dereferenced, so the order of the operands matters.
    const bool preserved = reread->schema_version == former->raw.schema_version && defaults &&
                           defaults_equal(*defaults, former->defaults) && group_ok &&
                           group == former->group &&
                           reread->commands.has_value() == former->raw.commands.has_value() &&
                           commands && commands_equal(*commands, former->commands) &&
                           reread->icon == std::optional<std::string>(managed_icon_path);
    if (!preserved) {
        return fail("The generated project configuration did not preserve its schema, defaults, group, "
                    "and commands");
    }
    if (auto sized = check_updated_config_size(generated); !sized) return tl::unexpected(sized.error());
    return generated;
}

namespace {

// The label and component are free text and so are quoted and escaped, while id and role are
// written plain. The component and order lines appear only for the "component" role. Each line
// ends with `nl`, as both the splice and the insertion need.
std::string group_block(const ProjectConfigGroup& group, std::string_view nl) {
    const std::string end(nl);
    std::string block = "group:" + end;
    block += "  id: " + group.id + end;
    block += "  label: '" + yaml_single_quote(group.label) + "'" + end;
    block += "  role: " + group.role + end;
    if (group.role == "component") {
        block += "  component: '" + yaml_single_quote(group.component.value_or("")) + "'" + end;
        block += "  order: " + std::to_string(group.order) + end;
    }
    return block;
}

}  // namespace

std::string new_group_project_config(const ProjectConfigGroup& group) {
    return "schemaVersion: 2\n\n" + group_block(group, "\n");
}

// Takes the text by value because a version 1 file is upgraded in place before the group is added.
// The former defaults, commands and icon are read before that edit and serve as the reference for
// the final check.
Result<std::string> generate_group_project_config(std::string text, const ProjectConfigGroup& group) {
    if (auto valid = validate_project_config_text(text); !valid) return tl::unexpected(valid.error());
    const std::string_view nl = config_line_ending(text);
    auto keys = index_top_level_yaml_keys(text);
    if (!keys) return tl::unexpected(keys.error());
    const TopLevelKey* schema = nullptr;
    std::size_t schema_keys = 0;
    for (const TopLevelKey& key : *keys) {
        if (key.key == "schemaVersion") {
            schema = &key;
            ++schema_keys;
        }
    }
    // Counted here instead of using find_unique_top_level_key, which accepts a missing key; this
    // edit needs exactly one schema line.
    if (schema_keys != 1) return fail(".vantorel.yaml must use one top-level schemaVersion key in block-map form");
    auto raw = read_raw_project_config(text);
    if (!raw) return fail("Could not parse .vantorel.yaml: " + raw.error().description);
    auto former_defaults = validate_project_defaults(raw->defaults);
    if (!former_defaults) return fail(former_defaults.error().message);
    std::optional<std::vector<ProjectConfigCommand>> former_commands;
    if (raw->commands) {
        auto commands = validate_project_commands(*raw->commands);
        if (!commands) return fail(commands.error().message);
        former_commands = std::move(*commands);
    }
    if (raw->schema_version == 1) {
        // A copy, because assigning the new index to `keys` below invalidates `schema`, which
        // points into the old one.
        const TopLevelKey schema_key = *schema;
        if (auto upgraded = upgrade_schema_version_line(text, schema_key); !upgraded) {
            return tl::unexpected(upgraded.error());
        }
        keys = index_top_level_yaml_keys(text);
        if (!keys) return tl::unexpected(keys.error());
    }
    auto found = find_unique_top_level_key(*keys, "group");
    if (!found) return tl::unexpected(found.error());
    const TopLevelKey* existing = *found;
    const std::string block = group_block(group, nl);
    std::string generated;
    if (existing != nullptr) {
        // Only the lines of the old group are replaced; comments and blank lines after it stay
        // ahead of the next key.
        const std::size_t end = trim_trailing_comment_lines(text, existing->line_start, existing->block_end);
        generated = splice_text(text, existing->line_start, end, block);
    } else {
        generated = insert_before_document_end(text, block, nl);
    }
    // `raw` still holds the version from before the upgrade, so 1 and 2 both lead to 2, while 3
    // stays 3 and keeps its commands allowed.
    const std::uint32_t expected_schema = raw->schema_version == 3 ? 3 : 2;
    if (auto verified = verify_generated_group_config(generated, expected_schema, group, *former_defaults,
                                                      former_commands, raw->icon);
        !verified) {
        return tl::unexpected(verified.error());
    }
    if (auto sized = check_updated_config_size(generated); !sized) return tl::unexpected(sized.error());
    return generated;
}

// Reads the generated text afresh and proves two things: the group equals the requested one field
// by field, and the defaults, commands and icon equal those from before the edit. A value that the
// YAML reader interprets differently from how it was written is caught here.
Status verify_generated_group_config(std::string_view text, std::uint32_t expected_schema,
                                     const ProjectConfigGroup& requested,
                                     const ProjectConfigDefaults& former_defaults,
                                     const std::optional<std::vector<ProjectConfigCommand>>& former_commands,
                                     const std::optional<std::string>& former_icon) {
    auto raw = read_raw_project_config(text);
    if (!raw) return fail("Could not validate the generated .vantorel.yaml: " + raw.error().description);
    if (raw->schema_version != expected_schema) {
        return fail("The generated project configuration did not preserve schema " + std::to_string(expected_schema));
    }
    if (!raw->group) return fail("The generated project configuration has no group");
    auto group = validate_project_group(*raw->group);
    if (!group) return fail(group.error().message);
    if (group->order != requested.order || group->id != requested.id || group->label != requested.label ||
        group->role != requested.role || group->component != requested.component) {
        return fail("The generated project group did not match the requested values");
    }
    auto defaults = validate_project_defaults(raw->defaults);
    // Presence must match first, so a commands key that appeared or vanished counts as a change.
    // `former_commands` is dereferenced only when both sides have a list.
    bool commands_kept = raw->commands.has_value() == former_commands.has_value();
    if (commands_kept && raw->commands) {
        auto commands = validate_project_commands(*raw->commands);
        commands_kept = commands && commands_equal(*commands, *former_commands);
    }
    if (!defaults || !defaults_equal(*defaults, former_defaults) || !commands_kept || raw->icon != former_icon) {
        return fail("The generated project configuration did not preserve its defaults, commands, and icon");
    }
    return {};
}

}  // namespace vantorel
