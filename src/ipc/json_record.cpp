/*
 * Decodes parsed JSON nodes into records, strings, booleans, integers and enum positions, and
 * builds the matching error texts. The record readers own the structure (which keys exist,
 * duplicates, missing fields, array length) and leave each value to the caller's FieldReader,
 * which usually calls one of the scalar readers here. The first error ends the reading and travels
 * up as a DecodeError with a message and an offset. The last functions phrase argument errors for
 * commands and serialize results to text.
 */
#include "ipc/json_record.hpp"

#include <limits>

namespace vantorel {

// The offset is copied from the node, so it is no_offset for a value without text positions;
// read_field relies on this to decide whether to add the field name.
DecodeError invalid_type(const JsonNode& node, std::string_view expected) {
    return DecodeError{"invalid type: " + describe_found(node) + ", expected " + std::string(expected),
                       node.end_offset};
}

namespace {

// Text has positions (" at line L column C" is added by decode_text); a value from the shell has
// none, so its wrong types say which field they were found in.
Decoded<void> read_field(const FieldReader& read, std::size_t index, const JsonNode& value,
                         std::string_view key) {
    Decoded<void> done = read(index, value);
    // The name is added only to a type error that has neither a position nor a name yet. In nested
    // records the innermost field is named first, and names_field keeps the outer records from
    // appending theirs: the text ends in "for field `title`" once, not once per level.
    if (done || done.error().names_field || done.error().offset != no_offset ||
        !done.error().message.starts_with("invalid type: ")) {
        return done;
    }
    DecodeError named = std::move(done.error());
    named.message += " for field `" + std::string(key) + "`";
    named.names_field = true;
    return tl::unexpected(std::move(named));
}

}  // namespace

// Calls the reader in the order of the object's members, or by position for an array, so a reader
// must not count on earlier table fields being set. Values stored before an error stay stored;
// callers have to discard their target on failure.
Decoded<void> read_record(const JsonNode& node, const RecordShape& shape, const FieldReader& read) {
    const std::size_t count = shape.fields.size();
    if (node.kind == JsonNode::Kind::object) {
        std::vector<bool> seen(count, false);
        for (const JsonNode::Member& member : node.members) {
            std::size_t index = 0;
            while (index < count && shape.fields[index].key != member.key) ++index;
            // An unknown key is skipped without an error; read_strict_record is the variant that
            // refuses it.
            if (index == count) continue;
            if (seen[index]) {
                return decode_fail("duplicate field `" + member.key + "`", member.key_offset);
            }
            // Marked before the null test, so an optional key given as null still counts as seen,
            // and a second one is a duplicate even if both are null.
            seen[index] = true;
            if (shape.fields[index].optional && member.value.is_null()) continue;
            if (auto done = read_field(read, index, member.value, member.key); !done) return done;
        }
        // Reports the first missing field in table order, whatever order the object used. Optional
        // fields keep the target's initial value.
        for (std::size_t index = 0; index < count; ++index) {
            if (!seen[index] && !shape.fields[index].optional) {
                return decode_fail("missing field `" + std::string(shape.fields[index].key) + "`",
                                   node.end_offset);
            }
        }
        return {};
    }
    if (node.kind == JsonNode::Kind::array) {
        const std::size_t length = node.items.size();
        // The limit is array_min, but the message names the full field count: two items for a
        // shape with three fields and array_min 3 give "invalid length 2, expected struct ... with
        // 3 elements". Where array_min is smaller than the count, the trailing fields of a short
        // array are never passed to the reader.
        if (length < shape.array_min) {
            return decode_fail("invalid length " + std::to_string(length) + ", expected struct " +
                                   std::string(shape.name) + " with " + std::to_string(count) +
                                   (count == 1 ? " element" : " elements"),
                               node.end_offset);
        }
        if (length > count) {
            // The offset points at the first surplus item, which exists because length is greater
            // than count.
            return decode_fail("invalid length " + std::to_string(length) +
                                   ", expected fewer elements in array",
                               node.items[count].end_offset);
        }
        for (std::size_t index = 0; index < length; ++index) {
            if (shape.fields[index].optional && node.items[index].is_null()) continue;
            if (auto done = read_field(read, index, node.items[index], shape.fields[index].key); !done) {
                return done;
            }
        }
        return {};
    }
    return tl::unexpected(invalid_type(node, "struct " + std::string(shape.name)));
}

namespace {

// "`a` or `b`" for two keys, "one of `a`, `b`, `c`" for more.
std::string expected_keys(std::span<const RecordField> fields) {
    if (fields.size() == 2) return "`" + std::string(fields[0].key) + "` or `" + std::string(fields[1].key) + "`";
    std::string text = "one of ";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) text += ", ";
        text += "`" + std::string(fields[i].key) + "`";
    }
    return text;
}

}  // namespace

// For an object, unknown keys fail and every field must be present: the optional flag is not
// consulted, and a null goes to the reader, which must accept or refuse it. Arrays and other kinds
// go to read_record, where the optional flag and array_min do apply.
Decoded<void> read_strict_record(const JsonNode& node, const RecordShape& shape, const FieldReader& read) {
    if (node.kind != JsonNode::Kind::object) return read_record(node, shape, read);
    const std::size_t count = shape.fields.size();
    std::vector<bool> seen(count, false);
    for (const JsonNode::Member& member : node.members) {
        std::size_t index = 0;
        while (index < count && shape.fields[index].key != member.key) ++index;
        if (index == count) {
            return decode_fail("unknown field `" + member.key + "`, expected " + expected_keys(shape.fields),
                               member.key_offset);
        }
        if (seen[index]) return decode_fail("duplicate field `" + member.key + "`", member.key_offset);
        seen[index] = true;
        if (auto done = read_field(read, index, member.value, member.key); !done) return done;
    }
    for (std::size_t index = 0; index < count; ++index) {
        if (!seen[index]) {
            return decode_fail("missing field `" + std::string(shape.fields[index].key) + "`", node.end_offset);
        }
    }
    return {};
}

Decoded<std::string> read_string(const JsonNode& node) {
    if (node.kind != JsonNode::Kind::string) return tl::unexpected(invalid_type(node, "a string"));
    return node.string;
}

// Meant for a shape with one field: the index is ignored, so with several fields the last value
// read would win.
Decoded<std::string> read_string_record(const JsonNode& node, const RecordShape& shape) {
    std::string text;
    auto done = read_record(node, shape, [&](std::size_t, const JsonNode& value) -> Decoded<void> {
        auto read = read_string(value);
        if (!read) return tl::unexpected(read.error());
        text = std::move(*read);
        return {};
    });
    if (!done) return tl::unexpected(done.error());
    return text;
}

Decoded<std::optional<std::string>> read_optional_string(const JsonNode& node) {
    // Null is a successful result holding no string, distinct from the error returned for other
    // non-string kinds.
    if (node.is_null()) return std::optional<std::string>();
    auto text = read_string(node);
    if (!text) return tl::unexpected(text.error());
    return std::optional<std::string>(std::move(*text));
}

Decoded<bool> read_bool(const JsonNode& node) {
    if (node.kind != JsonNode::Kind::boolean) return tl::unexpected(invalid_type(node, "a boolean"));
    return node.boolean;
}

Decoded<std::uint32_t> read_u32(const JsonNode& node) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint32_t>::max();
    if (node.kind == JsonNode::Kind::unsigned_integer) {
        // The range is tested before the cast, which would otherwise wrap: 4294967295 passes,
        // while 4294967296 would become 0 and is refused instead.
        if (node.unsigned_integer <= max) return static_cast<std::uint32_t>(node.unsigned_integer);
        return decode_fail("invalid value: integer `" + std::to_string(node.unsigned_integer) +
                               "`, expected u32",
                           node.end_offset);
    }
    // Integers held as signed pass under the same upper bound; -1 fails as an invalid value, not
    // as an invalid type.
    if (node.kind == JsonNode::Kind::integer) {
        if (node.integer >= 0 && static_cast<std::uint64_t>(node.integer) <= max) {
            return static_cast<std::uint32_t>(node.integer);
        }
        return decode_fail("invalid value: integer `" + std::to_string(node.integer) +
                               "`, expected u32",
                           node.end_offset);
    }
    return tl::unexpected(invalid_type(node, "u32"));
}

// Returns the position of the name in `names`, so a caller that maps it to an enum depends on the
// order of that list. Accepts "a" as well as {"a": null}; names are compared exactly, including
// case.
Decoded<std::size_t> read_variant(const JsonNode& node, std::string_view enum_name,
                                  std::span<const std::string_view> names) {
    auto unknown = [&](const std::string& name, std::size_t offset) {
        std::string expected;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (i > 0) expected += ", ";
            expected += "`" + std::string(names[i]) + "`";
        }
        return decode_fail("unknown variant `" + name + "`, expected one of " + expected, offset);
    };
    auto lookup = [&](const std::string& name, std::size_t offset) -> Decoded<std::size_t> {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name) return i;
        }
        return unknown(name, offset);
    };
    if (node.kind == JsonNode::Kind::string) return lookup(node.string, node.end_offset);
    if (node.kind == JsonNode::Kind::object) {
        if (node.members.size() != 1) {
            return decode_fail("invalid type: map, expected a map with a single key",
                               node.end_offset);
        }
        const JsonNode::Member& member = node.members.front();
        // The key is looked up before its value is examined, so an unknown name is reported first,
        // at the key's own offset.
        auto index = lookup(member.key, member.key_offset);
        if (!index) return index;
        if (!member.value.is_null()) {
            return tl::unexpected(invalid_type(member.value, "unit variant"));
        }
        return index;
    }
    return tl::unexpected(invalid_type(node, "enum " + std::string(enum_name)));
}

std::string missing_argument_message(std::string_view command, std::string_view key) {
    return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_argument_message(std::string_view command, std::string_view key,
                                     std::string_view description) {
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
           "`: " + std::string(description);
}

// dump throws on a string that is not valid UTF-8, for example; the catch turns this into a failed
// Result carrying the library's text.
Result<std::string> to_compact_text(const OrderedJson& value) {
    try {
        return value.dump();
    } catch (const nlohmann::json::exception& e) {
        return fail(e.what());
    }
}

// Same failure handling as to_compact_text, but spread over lines with an indent of two spaces per
// level.
Result<std::string> to_document_text(const OrderedJson& value) {
    try {
        return value.dump(2);
    } catch (const nlohmann::json::exception& e) {
        return fail(e.what());
    }
}

}  // namespace vantorel
