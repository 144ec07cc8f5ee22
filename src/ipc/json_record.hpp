// Strict readers for the records the page sends and the documents the core stores.
//
// A record is accepted as an object (keys matched exactly; other keys skipped whatever their
// value; a repeated key refused; optional fields absent or null) or as an array of its field
// values in declaration order (trailing optional fields may be left out; extra elements refused).
// Errors read like "missing field `rootId`", "duplicate field `roots`",
// "invalid type: integer `5`, expected a string", "invalid length 1, expected struct
// LocalProjectRequest with 2 elements" ("with 1 element" for a record of one field). A value
// handed over by the shell has no position to point at, so there a wrong type (null included)
// names the innermost field it stands in: "invalid type: null, expected a string for field
// `rootId`". Output is always the object form with every key present.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "base/result.hpp"
#include "ipc/json_value.hpp"

namespace vantorel {

struct DecodeError {
    std::string message;
    std::size_t offset = no_offset;
    bool names_field = false;  // the message already says which field it is about
};

template <class T>
using Decoded = tl::expected<T, DecodeError>;

inline tl::unexpected<DecodeError> decode_fail(std::string message,
                                               std::size_t offset = no_offset) {
    return tl::unexpected(DecodeError{std::move(message), offset});
}

DecodeError invalid_type(const JsonNode& node, std::string_view expected);

struct RecordField {
    std::string_view key;
    bool optional = false;  // may be absent or null in the object form
};

struct RecordShape {
    std::string_view name;               // "LocalProjectRequest"
    std::span<const RecordField> fields;  // in declaration order
    std::size_t array_min = 0;           // fewest elements of the array form
};

// Called once per field found, with the field's index in `keys`. Optional fields whose value is
// null are not reported.
using FieldReader = std::function<Decoded<void>(std::size_t index, const JsonNode& value)>;

Decoded<void> read_record(const JsonNode& node, const RecordShape& shape, const FieldReader& read);

// Like read_record, but no key is skipped: the keys are taken in the order of the text and the
// first unknown or repeated key, or faulty value, ends the read ("unknown field `notes`, expected
// one of `a`, `b`, `c`"; with two keys "expected `a` or `b`"). Every field is required.
Decoded<void> read_strict_record(const JsonNode& node, const RecordShape& shape, const FieldReader& read);

Decoded<std::string> read_string(const JsonNode& node);

// Moves a decoded value into its field, or passes the decoding error on.
template <class T, class Field>
Decoded<void> store_decoded(Decoded<T> value, Field& field) {
    if (!value) return tl::unexpected(value.error());
    field = std::move(*value);
    return {};
}
// A record of one required string field ({"url": "..."} or ["..."]), as that string.
Decoded<std::string> read_string_record(const JsonNode& node, const RecordShape& shape);
Decoded<std::optional<std::string>> read_optional_string(const JsonNode& node);
Decoded<bool> read_bool(const JsonNode& node);
Decoded<std::uint32_t> read_u32(const JsonNode& node);

// An enumeration value: a string that is exactly one of `names`, or an object whose only key is
// such a name and whose value is null. Returns the index of the name.
Decoded<std::size_t> read_variant(const JsonNode& node, std::string_view enum_name,
                                  std::span<const std::string_view> names);

template <class T, class ReadItem>
Decoded<std::vector<T>> read_list(const JsonNode& node, ReadItem read_item) {
    if (node.kind != JsonNode::Kind::array) return tl::unexpected(invalid_type(node, "a sequence"));
    std::vector<T> out;
    out.reserve(node.items.size());
    for (const JsonNode& item : node.items) {
        Decoded<T> value = read_item(item);
        if (!value) return tl::unexpected(value.error());
        out.push_back(std::move(*value));
    }
    return out;
}

// Reads JSON text and decodes it; the error carries " at line L column C".
template <class T, class Decode>
Result<T> decode_text(std::string_view text, Decode decode) {
    Result<JsonNode> node = parse_json_text(text);
    if (!node) return tl::unexpected(node.error());
    Decoded<T> value = decode(*node);
    if (!value) return fail(value.error().message + position_suffix(text, value.error().offset));
    return std::move(*value);
}

// The shell's argument messages.
// "command save_onboarding_state missing required key onboarding"
std::string missing_argument_message(std::string_view command, std::string_view key);
std::string invalid_argument_message(std::string_view command, std::string_view key,
                                     std::string_view description);

// Takes `key` from a command's argument object and decodes it.
template <class T, class Decode>
Result<T> decode_argument(const nlohmann::json& args, std::string_view command,
                          std::string_view key, Decode decode) {
    if (!args.is_object()) return fail(missing_argument_message(command, key));
    auto found = args.find(std::string(key));
    if (found == args.end()) return fail(missing_argument_message(command, key));
    Decoded<T> value = decode(json_node_from_value(*found));
    if (!value) return fail(invalid_argument_message(command, key, value.error().message));
    return std::move(*value);
}

// Writing: nlohmann's ordered object keeps keys in declaration order.
using OrderedJson = nlohmann::ordered_json;

// An absent value is written as null.
template <typename T>
OrderedJson optional_json(const std::optional<T>& value) {
    return value ? OrderedJson(*value) : OrderedJson(nullptr);
}

// Compact text (results, events) and the stored form (two spaces per level). Fails only on text
// that is not UTF-8.
Result<std::string> to_compact_text(const OrderedJson& value);
Result<std::string> to_document_text(const OrderedJson& value);

}  // namespace vantorel
