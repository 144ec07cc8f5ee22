/*
 * Turns the text of .vantorel.yaml into a checked ProjectConfigState and renders that state as
 * JSON. Text goes through two stages: the read functions map YAML nodes onto raw structs and stop
 * at the first shape error, with its position, then the validate functions trim, limit and
 * cross-check the values and report faults by field path. load_project_config drives both in a
 * fixed order, because the version rules need the raw structs and the fingerprint needs the
 * resolved icon. Bad configuration comes back as a state with an issue instead of an exception,
 * and a bad icon is merely a warning on a loaded state. configured_icon_path is a shorter route
 * that reads the same text but skips the field validators.
 */
#include "config/project_config.hpp"

#include <array>
#include <limits>
#include <set>
#include <span>
#include <utility>

#include <sodium.h>

#include "base/text.hpp"
#include "config/project_icon.hpp"
#include "config/yaml_subset.hpp"

namespace vantorel {
namespace {

// The scalar limits are compared with scalar_count, not with byte length, so a label of 80
// two-byte characters still fits. The group ID limit is the exception: it is compared with bytes,
// which is the same there because is_group_id accepts ASCII alone.
constexpr std::size_t label_scalar_limit = 80;
// Applied to the list as written, before duplicates are dropped.
constexpr std::size_t label_list_limit = 64;
constexpr std::size_t group_id_scalar_limit = 80;
// Must stay within 16 bits, since validate_project_group narrows the checked order to uint16_t.
constexpr std::uint32_t group_order_limit = 9999;
constexpr std::size_t command_limit = 32;
constexpr std::size_t argv_limit = 64;
constexpr std::size_t argument_scalar_limit = 4096;

// Result of the reading stage: a value, or the first syntax fault met. Read<void> is used where
// the value is written through a reference, and there `return {}` means success.
template <class T>
using Read = tl::expected<T, ConfigSyntaxFault>;

// Puts the position in twice: as a suffix of the description for people and as separate line and
// column for the issue. Returning tl::unexpected lets one call serve functions with different
// Read<T> results.
tl::unexpected<ConfigSyntaxFault> fault_at(std::string description, const YamlMark& mark) {
    return tl::unexpected(
        ConfigSyntaxFault{description + yaml_position_suffix(mark), mark.line, mark.column});
}

// Null as an unquoted scalar: nothing at all, ~, or one of three spellings of null. A quoted
// "null" or "" is not plain, so it stays a string.
bool is_null_form(const YamlNode& node) {
    if (node.kind != YamlNodeKind::scalar || !node.plain) return false;
    return node.text.empty() || node.text == "~" || node.text == "null" || node.text == "Null" ||
           node.text == "NULL";
}

// Narrower than is_null_form: matches a key with nothing after it, but not ~ or null. The list and
// defaults readers use this one, so `tags:` is an empty list while `tags: ~` is an invalid type.
bool is_empty_value(const YamlNode& node) {
    return node.kind == YamlNodeKind::scalar && node.plain && node.text.empty();
}

// Three outcomes: true, false, or nullopt when the node is no boolean. Quoted words and spellings
// such as yes or tRUE give nullopt.
std::optional<bool> plain_boolean(const YamlNode& node) {
    if (node.kind != YamlNodeKind::scalar || !node.plain) return std::nullopt;
    const std::string& t = node.text;
    if (t == "true" || t == "True" || t == "TRUE") return true;
    if (t == "false" || t == "False" || t == "FALSE") return false;
    return std::nullopt;
}

// An unquoted integer: optional sign, then decimal digits without a leading zero, or 0x/0o/0b and
// digits of that base. Negative values are recognised so they can be named in the message.
struct PlainInteger {
    // Set from the sign alone, so "-0" has negative true and magnitude 0.
    bool negative = false;
    bool overflow = false;  // beyond 64 bits
    // Meaningful only while overflow is false; past 64 bits it has wrapped round.
    std::uint64_t magnitude = 0;
};

// Gives nullopt for text that is not an integer, but still returns a value for one that is too
// large, so that the caller can call it out of range instead of a string. Example: "-0x1F" drops
// the sign, picks base 16 and runs 1, then 1 * 16 + 15 = 31, with negative set.
std::optional<PlainInteger> plain_integer(const YamlNode& node) {
    if (node.kind != YamlNodeKind::scalar || !node.plain) return std::nullopt;
    std::string_view t = node.text;
    PlainInteger result;
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
        result.negative = t.front() == '-';
        t.remove_prefix(1);
    }
    unsigned base = 10;
    // More than two characters are needed, so a bare "0x" has no digits to read and falls to the
    // next branch, which rejects it for its leading zero.
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'o' || t[1] == 'b')) {
        base = t[1] == 'x' ? 16 : t[1] == 'o' ? 8 : 2;
        t.remove_prefix(2);
    } else if (t.empty() || (t.size() > 1 && t[0] == '0')) {
        // Nothing left after the sign, or a leading zero as in "007": both are treated as strings.
        // A single "0" passes.
        return std::nullopt;
    }
    for (char c : t) {
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        // Letters are decoded for every base and refused here if too large: in "1e3" the e is 14,
        // which is not below 10, so the text is not an integer and can still be recognised as a
        // float.
        if (digit >= base) return std::nullopt;
        // Tests before multiplying, since the unsigned product would wrap unnoticed. In base 10
        // with digit 6 the bound is (2^64 - 1 - 6) / 10 = 1844674407370955160, so
        // 18446744073709551616 is flagged and the same number ending in 5 is not. The loop goes on
        // after an overflow so that a later bad character still makes the whole text a string.
        if (result.magnitude > (UINT64_MAX - digit) / base) result.overflow = true;
        result.magnitude = result.magnitude * base + digit;
    }
    return result;
}

// Used to word error messages; no field takes a float. "1.5", ".5", "5." and "1e3" match, while
// "5" does not because it has neither point nor exponent.
bool plain_float(const YamlNode& node) {
    if (node.kind != YamlNodeKind::scalar || !node.plain) return false;
    std::string_view t = node.text;
    if (!t.empty() && (t.front() == '+' || t.front() == '-')) t.remove_prefix(1);
    if (t == ".inf" || t == ".Inf" || t == ".INF") return true;
    // Compares the whole text, not the part after the sign, so "-.inf" is a float but "-.nan" is a
    // string.
    if (node.text == ".nan" || node.text == ".NaN" || node.text == ".NAN") return true;
    std::size_t i = 0;
    std::size_t digits = 0;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
    bool fraction = false;
    if (i < t.size() && t[i] == '.') {
        fraction = true;
        ++i;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
    }
    // At least one digit is needed on either side of the point, which rules out "." and "e5".
    if (digits == 0) return false;
    bool exponent = false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        exponent = true;
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
        std::size_t exponent_digits = 0;
        while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i, ++exponent_digits;
        if (exponent_digits == 0) return false;
    }
    // The scan must reach the end, so "1.2.3" stops at the second point and remains a string.
    return i == t.size() && (fraction || exponent);
}

// Prints decimal whatever the base was, so 0x10 shows as 16. An overflowed magnitude has wrapped,
// so the written text is shown instead.
std::string integer_text(const PlainInteger& value, std::string_view written) {
    if (value.overflow) return std::string(written);
    return (value.negative ? "-" : "") + std::to_string(value.magnitude);
}

// How a node that does not fit is described: "string \"x\"", "integer `5`", "sequence", ...
std::string unexpected_text(const YamlNode& node) {
    if (node.kind == YamlNodeKind::sequence) return "sequence";
    if (node.kind == YamlNodeKind::mapping) return "map";
    // The order matters: null, boolean, integer, float, and whatever is left is a string. Quoted
    // scalars skip these tests, so "5" in quotes is reported as a string.
    if (node.plain) {
        if (is_null_form(node)) return "unit value";
        if (auto flag = plain_boolean(node)) return *flag ? "boolean `true`" : "boolean `false`";
        if (auto number = plain_integer(node)) {
            return "integer `" + integer_text(*number, node.text) + "`";
        }
        if (plain_float(node)) return "floating point `" + node.text + "`";
    }
    return "string \"" + node.text + "\"";
}

// Blames the node itself, so the position is that of the value, or of the key when a key is passed
// in.
tl::unexpected<ConfigSyntaxFault> invalid_type(const YamlNode& node, std::string_view expected) {
    return fault_at("invalid type: " + unexpected_text(node) + ", expected " + std::string(expected),
                    node.mark);
}

// Takes the text of any scalar, quoted or not: `name: 5` gives "5" and `name:` gives "". Empty
// names and labels are caught later by validate_config_label.
Read<std::string> read_text(const YamlNode& node) {
    if (node.kind != YamlNodeKind::scalar) return invalid_type(node, "a string");
    return node.text;
}

// The null test must come before read_text, which would accept ~ as the one-character string "~".
// Quoting it keeps it as text.
Read<std::optional<std::string>> read_optional_text(const YamlNode& node) {
    if (is_null_form(node)) return std::optional<std::string>();
    auto text = read_text(node);
    if (!text) return tl::unexpected(text.error());
    return std::optional<std::string>(std::move(*text));
}

// `type` appears in both messages but sets no limit; `max` does, so the two have to agree. A
// non-integer is an invalid type, while an integer with a minus sign or out of range is an invalid
// value.
Read<std::uint64_t> read_unsigned(const YamlNode& node, std::uint64_t max, std::string_view type) {
    auto number = plain_integer(node);
    if (!number) return invalid_type(node, type);
    // No field takes a sign other than "+": "-0" is refused like any negative number.
    if (number->overflow || number->negative || number->magnitude > max) {
        return fault_at("invalid value: integer `" + integer_text(*number, node.text) +
                            "`, expected " + std::string(type),
                        node.mark);
    }
    return number->magnitude;
}

// The limit comes from T, so the narrowing cast below cannot lose bits. For uint8_t, 255 passes
// here and 256 is a syntax fault with a position.
template <class T>
Read<std::optional<T>> read_optional_unsigned(const YamlNode& node, std::string_view type) {
    if (is_null_form(node)) return std::optional<T>();
    auto number = read_unsigned(node, std::numeric_limits<T>::max(), type);
    if (!number) return tl::unexpected(number.error());
    return std::optional<T>(static_cast<T>(*number));
}

Read<bool> read_boolean(const YamlNode& node) {
    auto flag = plain_boolean(node);
    if (!flag) return invalid_type(node, "a boolean");
    return *flag;
}

// A key with nothing after it counts as an empty list. Items go through read_text, so an unquoted
// 5 or true becomes text, and a nested list or map fails the whole list.
Read<std::vector<std::string>> read_text_list(const YamlNode& node) {
    if (is_empty_value(node)) return std::vector<std::string>();
    if (node.kind != YamlNodeKind::sequence) return invalid_type(node, "a sequence");
    std::vector<std::string> values;
    values.reserve(node.items.size());
    for (const YamlNode& item : node.items) {
        auto text = read_text(item);
        if (!text) return tl::unexpected(text.error());
        values.push_back(std::move(*text));
    }
    return values;
}

// For the command fields this gives: one of `name`, `argv`, `destructive`.
std::string expected_fields_text(std::span<const std::string_view> fields) {
    std::string text = "one of ";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) text += ", ";
        text += "`";
        text += fields[i];
        text += "`";
    }
    return text;
}

// Walks a mapping's entries in file order: unknown and repeated keys are refused at the key, each
// known value goes to `on_field`, and the required fields missing at the end are named at the
// mapping. `required` lists indexes into `fields`.
template <class OnField>
Read<void> read_struct(const YamlNode& node, std::string_view struct_name,
                       std::span<const std::string_view> fields,
                       std::initializer_list<std::size_t> required, OnField on_field) {
    if (node.kind != YamlNodeKind::mapping) {
        return invalid_type(node, "struct " + std::string(struct_name));
    }
    // Indexed like `fields`; it serves both the duplicate check and the search for missing fields.
    std::vector<bool> seen(fields.size(), false);
    for (const auto& [key, value] : node.entries) {
        // Only the kind of the key is tested, so a quoted key matches a field just like an
        // unquoted one.
        if (key.kind != YamlNodeKind::scalar) return invalid_type(key, "a field identifier");
        std::size_t index = 0;
        while (index < fields.size() && fields[index] != key.text) ++index;
        if (index == fields.size()) {
            return fault_at("unknown field `" + key.text + "`, expected " +
                                expected_fields_text(fields),
                            key.mark);
        }
        // Checked before on_field runs, so a repeated key cannot overwrite the first value.
        if (seen[index]) return fault_at("duplicate field `" + key.text + "`", key.mark);
        seen[index] = true;
        // The first failing field ends the walk, so later keys are not looked at and one fault is
        // reported per read.
        if (auto read = on_field(index, value); !read) return read;
    }
    // Reports the first absent index in the order of `required`. A key present with a null value
    // counts as seen; whether null is acceptable is up to the field's reader.
    for (std::size_t index : required) {
        if (!seen[index]) {
            return fault_at("missing field `" + std::string(fields[index]) + "`", node.mark);
        }
    }
    return {};
}

// Joins a reader to a struct member: the target is written only on success, and the fault is
// passed on with its type changed to Read<void>.
template <class T>
Read<void> assign(Read<T> read, T& target) {
    if (!read) return tl::unexpected(read.error());
    target = std::move(*read);
    return {};
}

// Position is meaning in these tables: the switch cases and the `required` indexes in the matching
// readers refer to it. Reordering or inserting a name without changing them would store values in
// the wrong member. The order also shows up in the unknown-field message.
constexpr std::array<std::string_view, 5> config_key_names = {"schemaVersion", "defaults", "group",
                                                            "commands", "icon"};
constexpr std::array<std::string_view, 5> defaults_fields = {"category", "role", "priority", "tags",
                                                              "pillars"};
constexpr std::array<std::string_view, 5> group_key_names = {"id", "label", "role", "component",
                                                           "order"};
constexpr std::array<std::string_view, 3> command_fields = {"name", "argv", "destructive"};

// `defaults:` with nothing after it gives the empty defaults, but ~ or null reaches read_struct
// and is refused as not being a struct.
Read<RawProjectDefaults> read_defaults(const YamlNode& node) {
    RawProjectDefaults raw;
    if (is_empty_value(node)) return raw;
    auto read = read_struct(node, "RawProjectDefaults", defaults_fields, {},
                            [&](std::size_t field, const YamlNode& value) -> Read<void> {
                                switch (field) {
                                case 0: return assign(read_optional_text(value), raw.category);
                                case 1: return assign(read_optional_text(value), raw.role);
                                case 2:
                                    return assign(read_optional_unsigned<std::uint8_t>(value, "u8"),
                                                  raw.priority);
                                case 3: return assign(read_text_list(value), raw.tags);
                                default: return assign(read_text_list(value), raw.pillars);
                                }
                            });
    if (!read) return tl::unexpected(read.error());
    return raw;
}

// Null in any form means no group, which matters later: a version 1 file may contain an empty
// `group:` key. Otherwise id, label and role must be present, and component and order may be left
// out.
Read<std::optional<RawProjectGroup>> read_group(const YamlNode& node) {
    if (is_null_form(node)) return std::optional<RawProjectGroup>();
    RawProjectGroup raw;
    auto read = read_struct(node, "RawProjectGroup", group_key_names, {0, 1, 2},
                            [&](std::size_t field, const YamlNode& value) -> Read<void> {
                                switch (field) {
                                case 0: return assign(read_text(value), raw.id);
                                case 1: return assign(read_text(value), raw.label);
                                case 2: return assign(read_text(value), raw.role);
                                case 3: return assign(read_optional_text(value), raw.component);
                                default:
                                    return assign(read_optional_unsigned<std::uint32_t>(value, "u32"),
                                                  raw.order);
                                }
                            });
    if (!read) return tl::unexpected(read.error());
    return std::optional<RawProjectGroup>(std::move(raw));
}

// name and argv are required; destructive keeps the raw struct's initial value when the key is
// absent. An explicit null there is an error, since read_boolean takes no null.
Read<RawProjectCommand> read_command(const YamlNode& node) {
    RawProjectCommand raw;
    auto read = read_struct(node, "RawProjectCommand", command_fields, {0, 1},
                            [&](std::size_t field, const YamlNode& value) -> Read<void> {
                                switch (field) {
                                case 0: return assign(read_text(value), raw.name);
                                case 1: return assign(read_text_list(value), raw.argv);
                                default: return assign(read_boolean(value), raw.destructive);
                                }
                            });
    if (!read) return tl::unexpected(read.error());
    return raw;
}

// Keeps absent apart from empty: null gives nullopt, while `commands: []` gives an engaged, empty
// vector. Under schema versions 1 and 2 the second is refused and the first is not.
Read<std::optional<std::vector<RawProjectCommand>>> read_commands(const YamlNode& node) {
    using Commands = std::optional<std::vector<RawProjectCommand>>;
    if (is_null_form(node)) return Commands();
    if (node.kind != YamlNodeKind::sequence) return invalid_type(node, "a sequence");
    std::vector<RawProjectCommand> commands;
    commands.reserve(node.items.size());
    for (const YamlNode& item : node.items) {
        auto command = read_command(item);
        if (!command) return tl::unexpected(command.error());
        commands.push_back(std::move(*command));
    }
    return Commands(std::move(commands));
}

// Fault of the validation stage. It names a field path instead of a line, since the raw structs
// carry no positions.
tl::unexpected<ConfigFault> config_fault(std::string field, std::string message) {
    return tl::unexpected(ConfigFault{std::move(field), std::move(message)});
}

bool is_slug_edge(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Bytes outside ASCII fail the character test, so counting bytes equals counting characters for
// any ID accepted. "my-app.2" passes; "-app", "app_" and "App" do not, as both ends must be a
// lowercase letter or a digit.
bool is_group_id(std::string_view id) {
    if (id.empty() || id.size() > group_id_scalar_limit) return false;
    for (char c : id) {
        if (!is_slug_edge(c) && c != '.' && c != '-' && c != '_') return false;
    }
    return is_slug_edge(id.front()) && is_slug_edge(id.back());
}

OrderedJson issue_json(const ProjectConfigIssue& issue) {
    OrderedJson json = OrderedJson::object();
    json["code"] = issue.code;
    json["severity"] = issue.severity;
    json["field"] = optional_json(issue.field);
    json["message"] = issue.message;
    json["line"] = optional_json(issue.line);
    json["column"] = optional_json(issue.column);
    return json;
}

OrderedJson defaults_json(const ProjectConfigDefaults& defaults) {
    OrderedJson json = OrderedJson::object();
    json["category"] = optional_json(defaults.category);
    json["role"] = optional_json(defaults.role);
    json["priority"] = optional_json(defaults.priority);
    json["tags"] = defaults.tags;
    json["pillars"] = defaults.pillars;
    return json;
}

OrderedJson group_json(const ProjectConfigGroup& group) {
    OrderedJson json = OrderedJson::object();
    json["id"] = group.id;
    json["label"] = group.label;
    json["role"] = group.role;
    json["component"] = optional_json(group.component);
    json["order"] = group.order;
    return json;
}

OrderedJson command_json(const ProjectConfigCommand& command) {
    OrderedJson json = OrderedJson::object();
    json["index"] = command.index;
    json["name"] = command.name;
    json["argv"] = command.argv;
    json["destructive"] = command.destructive;
    return json;
}

// Feeds both parts into one hash, giving the digest of `first` followed directly by `second`
// without building the joined string. An empty `second` leaves the digest of `first` alone. The 32
// digest bytes become 64 hex characters.
std::string sha256_hex(std::string_view first, std::string_view second) {
    crypto_hash_sha256_state hasher;
    crypto_hash_sha256_init(&hasher);
    crypto_hash_sha256_update(&hasher, reinterpret_cast<const unsigned char*>(first.data()),
                              first.size());
    crypto_hash_sha256_update(&hasher, reinterpret_cast<const unsigned char*>(second.data()),
                              second.size());
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256_final(&hasher, digest.data());
    return hex_lower_string(
        std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string parse_message(std::string_view description) {
    return "Could not parse .vantorel.yaml: " + std::string(description);
}

}  // namespace

// Reading stage for the whole document: checks shape, types and integer widths, but not whether
// the version is supported or the labels are valid. Both load_project_config and
// configured_icon_path start from its result, after they have checked the encoding and the YAML
// subset.
tl::expected<RawProjectConfig, ConfigSyntaxFault> read_raw_project_config(std::string_view text) {
    auto document = read_yaml_document(text);
    // The YAML reader may fail without a position, so line and column are carried over only when
    // there is a mark.
    if (!document) {
        const YamlSyntaxError& error = document.error();
        return tl::unexpected(ConfigSyntaxFault{
            error.description,
            error.mark ? std::optional<std::uint64_t>(error.mark->line) : std::nullopt,
            error.mark ? std::optional<std::uint64_t>(error.mark->column) : std::nullopt});
    }
    // An empty file, or one of comments only, is one empty mapping.
    if (!*document || is_empty_value(**document)) {
        return tl::unexpected(ConfigSyntaxFault{"missing field `schemaVersion`", std::nullopt,
                                                std::nullopt});
    }
    RawProjectConfig raw;
    auto read = read_struct(**document, "RawProjectConfig", config_key_names, {0},
                            [&](std::size_t field, const YamlNode& value) -> Read<void> {
                                switch (field) {
                                case 0: {
                                    // The u32 range is the only limit here; 0 or 4 is read without
                                    // complaint and refused afterwards by the callers.
                                    auto version = read_unsigned(value, UINT32_MAX, "u32");
                                    if (!version) return tl::unexpected(version.error());
                                    raw.schema_version = static_cast<std::uint32_t>(*version);
                                    return {};
                                }
                                case 1: return assign(read_defaults(value), raw.defaults);
                                case 2: return assign(read_group(value), raw.group);
                                case 3: return assign(read_commands(value), raw.commands);
                                default: return assign(read_optional_text(value), raw.icon);
                                }
                            });
    if (!read) return tl::unexpected(read.error());
    return raw;
}

// Returns the trimmed text, which callers must store in place of the input. Trimming comes first,
// so outer whitespace does not count towards the 80 characters and a label of spaces alone is
// refused as empty. `path` becomes both the fault's field and the start of its message.
tl::expected<std::string, ConfigFault> validate_config_label(std::string_view text,
                                                             std::string_view path) {
    std::string trimmed = trim_unicode_whitespace(text);
    if (trimmed.empty() || scalar_count(trimmed) > label_scalar_limit ||
        has_control_character(trimmed)) {
        return config_fault(std::string(path), std::string(path) + " contains an invalid label");
    }
    return trimmed;
}

// Faults name the list, not the item, because each value is checked under the same path. The
// result keeps the order of the input.
tl::expected<std::vector<std::string>, ConfigFault> validate_config_label_list(
    std::vector<std::string> values, std::string_view path) {
    if (values.size() > label_list_limit) {
        return config_fault(std::string(path), std::string(path) + " cannot contain more than " +
                                                   std::to_string(label_list_limit) + " values");
    }
    std::vector<std::string> kept;
    std::set<std::string> seen;
    for (std::string& value : values) {
        auto label = validate_config_label(value, path);
        if (!label) return tl::unexpected(label.error());
        // Duplicates are found by the trimmed, lowercased text, but the first spelling is what is
        // kept: "Web", " web ", "API" becomes "Web", "API". The insert is done once and its result
        // says whether the label is new.
        if (seen.insert(lower_case_full(*label)).second) kept.push_back(std::move(*label));
    }
    return kept;
}

// Absent values stay absent; nothing is filled in. The first fault ends the check, with priority
// tested before the labels and lists.
tl::expected<ProjectConfigDefaults, ConfigFault> validate_project_defaults(RawProjectDefaults raw) {
    ProjectConfigDefaults defaults;
    if (raw.priority) {
        // The reader has already limited priority to 0 to 255, so this catches 0 and 6 to 255 as a
        // fault on the field, while 256 was a syntax fault before.
        if (*raw.priority < 1 || *raw.priority > 5) {
            return config_fault("defaults.priority", "Project priority must be between 1 and 5");
        }
        defaults.priority = raw.priority;
    }
    if (raw.category) {
        auto category = validate_config_label(*raw.category, "defaults.category");
        if (!category) return tl::unexpected(category.error());
        defaults.category = std::move(*category);
    }
    if (raw.role) {
        auto role = validate_config_label(*raw.role, "defaults.role");
        if (!role) return tl::unexpected(role.error());
        defaults.role = std::move(*role);
    }
    auto tags = validate_config_label_list(std::move(raw.tags), "defaults.tags");
    if (!tags) return tl::unexpected(tags.error());
    defaults.tags = std::move(*tags);
    auto pillars = validate_config_label_list(std::move(raw.pillars), "defaults.pillars");
    if (!pillars) return tl::unexpected(pillars.error());
    defaults.pillars = std::move(*pillars);
    return defaults;
}

// Checks id, label, order and then role with component, so a group with several faults reports the
// first in that sequence.
tl::expected<ProjectConfigGroup, ConfigFault> validate_project_group(RawProjectGroup raw) {
    ProjectConfigGroup group;
    group.id = trim_unicode_whitespace(raw.id);
    if (!is_group_id(group.id)) {
        return config_fault("group.id",
                            "Group ID must be a lowercase slug using letters, numbers, dots, "
                            "dashes, or underscores");
    }
    auto label = validate_config_label(raw.label, "group.label");
    if (!label) return tl::unexpected(label.error());
    group.label = std::move(*label);
    // An order that is left out or null counts as 0.
    std::uint32_t order = raw.order.value_or(0);
    if (order > group_order_limit) {
        return config_fault("group.order", "Group component order must be between 0 and 9999");
    }
    // Cannot truncate: the value is at most 9999 here.
    group.order = static_cast<std::uint16_t>(order);
    std::string role = trim_unicode_whitespace(raw.role);
    // The role decides whether a component label is required or forbidden, and it is matched
    // exactly after trimming, so "Component" is refused. A null component was read as absent,
    // hence `component: ~` is fine for a parent and an error for a component.
    if (role == "component") {
        if (!raw.component) {
            return config_fault("group.component", "Component projects must define a component label");
        }
        auto component = validate_config_label(*raw.component, "group.component");
        if (!component) return tl::unexpected(component.error());
        group.component = std::move(*component);
    } else if (role == "parent") {
        if (raw.component) {
            return config_fault("group.component", "Parent projects cannot define a component label");
        }
    } else {
        return config_fault("group.role", "Group role must be parent or component");
    }
    group.role = std::move(role);
    return group;
}

// One bad command rejects the list, so the stored index i matches both the position in the file
// and the position in the result. Names are not compared with each other, so duplicates are kept.
tl::expected<std::vector<ProjectConfigCommand>, ConfigFault> validate_project_commands(
    std::vector<RawProjectCommand> raw) {
    if (raw.size() > command_limit) {
        return config_fault("commands", "Project commands cannot contain more than " +
                                            std::to_string(command_limit) + " entries");
    }
    std::vector<ProjectConfigCommand> commands;
    commands.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        std::string prefix = "commands[" + std::to_string(i) + "]";
        auto name = validate_config_label(raw[i].name, prefix + ".name");
        if (!name) return tl::unexpected(name.error());
        std::vector<std::string>& argv = raw[i].argv;
        if (argv.empty() || argv.size() > argv_limit) {
            return config_fault(prefix + ".argv", "Project command argv must contain between 1 and " +
                                                      std::to_string(argv_limit) + " arguments");
        }
        // Arguments are stored exactly as written, without trimming. An empty string is allowed
        // from the second argument on, but the first one names the executable and may not be
        // empty.
        for (std::size_t j = 0; j < argv.size(); ++j) {
            std::string field = prefix + ".argv[" + std::to_string(j) + "]";
            if (scalar_count(argv[j]) > argument_scalar_limit || has_control_character(argv[j])) {
                return config_fault(field,
                                    "Project command arguments cannot contain control characters "
                                    "or exceed " + std::to_string(argument_scalar_limit) +
                                        " characters");
            }
            if (j == 0 && argv[j].empty()) {
                return config_fault(field, "Project command executable cannot be empty");
            }
        }
        // Moving the name and argv out is fine because this raw entry is not read again after this
        // statement.
        commands.push_back(
            ProjectConfigCommand{i, std::move(*name), std::move(argv), raw[i].destructive});
    }
    return commands;
}

// Tags and pillars are compared in order and with case, so the same tags in another order count as
// different.
bool defaults_equal(const ProjectConfigDefaults& a, const ProjectConfigDefaults& b) {
    return a.category == b.category && a.role == b.role && a.priority == b.priority &&
           a.tags == b.tags && a.pillars == b.pillars;
}

// Compares position by position and leaves out the stored index; moving a command to another place
// still makes the lists differ unless its neighbours are identical.
bool commands_equal(const std::vector<ProjectConfigCommand>& a,
                    const std::vector<ProjectConfigCommand>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].destructive != b[i].destructive || a[i].name != b[i].name || a[i].argv != b[i].argv) {
            return false;
        }
    }
    return true;
}

ProjectConfigIssue new_config_issue(std::string code, std::string severity,
                                    std::optional<std::string> field, std::string message,
                                    std::optional<std::uint64_t> line,
                                    std::optional<std::uint64_t> column) {
    return ProjectConfigIssue{std::move(code), std::move(severity), std::move(field),
                              std::move(message), line, column};
}

// Builds a state with one issue of severity "error". Defaults, group, commands and icon stay as
// the struct initialises them, so nothing from a half-checked file gets out.
ProjectConfigState invalid_config_state(std::string state, std::optional<std::uint32_t> schema_version,
                                        std::string code, std::optional<std::string> field,
                                        std::string message, std::optional<std::uint64_t> line,
                                        std::optional<std::uint64_t> column) {
    ProjectConfigState result;
    result.state = std::move(state);
    result.schema_version = schema_version;
    result.issues.push_back(new_config_issue(std::move(code), "error", std::move(field),
                                             std::move(message), line, column));
    return result;
}

// Returns the icon's data URL, or nullopt after adding one warning to `issues`. There are three
// outcomes: an error carrying its own message, success without a preview, reported as a missing
// icon, and success with one. A bad icon therefore does not stop the configuration from loading.
std::optional<std::string> check_project_icon_issue(const std::filesystem::path& root,
                                                    std::string_view icon,
                                                    std::vector<ProjectConfigIssue>& issues) {
    auto preview = normalize_project_icon(root, icon);
    std::string message;
    if (!preview) {
        message = preview.error().message;
    } else if (!*preview) {
        message = "Project icon does not exist: " + std::string(icon);
    } else {
        return std::move(**preview);
    }
    issues.push_back(new_config_issue("invalid-icon", "warning", "icon", std::move(message)));
    return std::nullopt;
}

OrderedJson project_config_state_json(const ProjectConfigState& state) {
    OrderedJson json = OrderedJson::object();
    json["state"] = state.state;
    json["source"] = state.source;
    json["schemaVersion"] = optional_json(state.schema_version);
    // An absent defaults or group is written as an explicit JSON null, so the key is present
    // either way.
    json["defaults"] = state.defaults ? defaults_json(*state.defaults) : OrderedJson(nullptr);
    json["group"] = state.group ? group_json(*state.group) : OrderedJson(nullptr);
    // Started as an array so that a state without commands gives [] and not null; issues below are
    // built the same way.
    OrderedJson commands = OrderedJson::array();
    for (const ProjectConfigCommand& command : state.commands) commands.push_back(command_json(command));
    json["commands"] = std::move(commands);
    json["iconDataUrl"] = optional_json(state.icon_data_url);
    json["fingerprint"] = optional_json(state.fingerprint);
    OrderedJson issues = OrderedJson::array();
    for (const ProjectConfigIssue& issue : state.issues) issues.push_back(issue_json(issue));
    json["issues"] = std::move(issues);
    return json;
}

// nullopt means there was no file content to load, which is different from an invalid file: that
// gives a state with an issue. Checks run from the bytes upwards, and the first failure decides
// the issue code.
std::optional<ProjectConfigState> load_project_config(const std::filesystem::path& root) {
    auto bytes = open_bounded_project_file(root, project_config_file_name, project_config_size_limit);
    if (!bytes) {
        return invalid_config_state("invalid", std::nullopt, "config-file", std::nullopt,
                                    bytes.error().message);
    }
    if (!*bytes) return std::nullopt;
    // Refers into `bytes`, which must stay alive and unmoved until the fingerprint is computed at
    // the end.
    const std::string& text = **bytes;
    // Encoding is checked first, because the subset check, the parser and the character counts
    // after it work on this text.
    if (!is_valid_utf8(text)) {
        return invalid_config_state("invalid", std::nullopt, "config-encoding", std::nullopt,
                                    ".vantorel.yaml must use UTF-8 text");
    }
    // A returned value names the feature that is refused; no value means the text may go on to the
    // parser.
    if (auto feature = check_yaml_subset(text)) {
        return invalid_config_state("invalid", std::nullopt, "unsupported-yaml-feature", std::nullopt,
                                    ".vantorel.yaml cannot use " + *feature);
    }
    auto raw = read_raw_project_config(text);
    if (!raw) {
        return invalid_config_state("invalid", std::nullopt, "config-syntax", std::nullopt,
                                    parse_message(raw.error().description), raw.error().line,
                                    raw.error().column);
    }
    std::uint32_t version = raw->schema_version;
    // Runs after the keys have been checked, so a version 4 file with an unknown key is reported
    // as a syntax error, not as an unsupported schema. The state here is "unsupported" rather than
    // "invalid", and it keeps the version number.
    if (version < 1 || version > 3) {
        return invalid_config_state("unsupported", version, "unsupported-schema", "schemaVersion",
                                    "Unsupported .vantorel.yaml schema version " +
                                        std::to_string(version) + "; expected 1, 2, or 3");
    }
    // group and commands are known keys in every version, so the reader accepts them and the
    // version rule is applied here. Groups are allowed from version 2 and commands from version 3.
    if (version == 1 && raw->group) {
        return invalid_config_state("invalid", version, "group-requires-schema-2", "group",
                                    "Project groups require .vantorel.yaml schemaVersion 2");
    }
    if (version < 3 && raw->commands) {
        return invalid_config_state("invalid", version, "commands-require-schema-3", "commands",
                                    "Project commands require .vantorel.yaml schemaVersion 3");
    }
    // From here on parts of `raw` are moved out. Its icon is left in place because it is used
    // further down.
    auto defaults = validate_project_defaults(std::move(raw->defaults));
    if (!defaults) {
        return invalid_config_state("invalid", version, "invalid-default", defaults.error().field,
                                    defaults.error().message);
    }
    std::optional<ProjectConfigGroup> group;
    if (raw->group) {
        auto validated = validate_project_group(std::move(*raw->group));
        if (!validated) {
            return invalid_config_state("invalid", version, "invalid-group", validated.error().field,
                                        validated.error().message);
        }
        group = std::move(*validated);
    }
    // Absent commands are validated as an empty list, so the state holds a vector in both cases.
    auto commands = validate_project_commands(raw->commands ? std::move(*raw->commands)
                                                            : std::vector<RawProjectCommand>());
    if (!commands) {
        return invalid_config_state("invalid", version, "invalid-command", commands.error().field,
                                    commands.error().message);
    }

    ProjectConfigState state;
    state.state = "loaded";
    state.schema_version = version;
    state.defaults = std::move(*defaults);
    state.group = std::move(group);
    state.commands = std::move(*commands);
    // Comes after all the checks that can reject the file, so a refused configuration does not
    // cause the icon to be read. Any warning goes into the issues of the state being returned.
    if (raw->icon) state.icon_data_url = check_project_icon_issue(root, *raw->icon, state.issues);
    // Covers the raw file text and the resolved icon data, so editing the image changes the
    // fingerprint even when the YAML stays the same. Without a usable icon it is the hash of the
    // text alone. Comments and spacing count too, since the text is hashed as read.
    state.fingerprint = sha256_hex(text, state.icon_data_url.value_or(std::string()));
    return state;
}

// Gives the checked icon path without loading the image. Every failure, from bad encoding to a
// missing icon key, becomes nullopt with no reason given. Defaults, group and commands need only
// the right shape here: a file with priority 9 still yields its icon path, although
// load_project_config would refuse it.
std::optional<std::string> configured_icon_path(std::string_view file_bytes) {
    if (!is_valid_utf8(file_bytes) || check_yaml_subset(file_bytes)) return std::nullopt;
    auto raw = read_raw_project_config(file_bytes);
    if (!raw || raw->schema_version < 1 || raw->schema_version > 3 || !raw->icon) {
        return std::nullopt;
    }
    auto path = validate_icon_path(*raw->icon);
    if (!path) return std::nullopt;
    return std::move(*path);
}

}  // namespace vantorel
