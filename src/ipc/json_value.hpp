// A JSON value as the record readers see it, from either source: JSON text of a stored document
// (parsed strictly: no byte-order mark, no NUL, every occurrence of a repeated key kept so the
// reader can refuse it, byte offsets kept for "at line L column C"), or a command argument that
// the shell already parsed (no positions; a repeated key has already collapsed to the later one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"

namespace vantorel {

inline constexpr std::size_t no_offset = static_cast<std::size_t>(-1);

struct JsonNode {
    enum class Kind { null, boolean, integer, unsigned_integer, floating, string, array, object };

    struct Member;

    Kind kind = Kind::null;
    bool boolean = false;
    std::int64_t integer = 0;
    std::uint64_t unsigned_integer = 0;
    double floating = 0;
    std::string string;
    std::vector<JsonNode> items;
    std::vector<Member> members;  // every occurrence, in text order
    std::size_t end_offset = no_offset;  // just past the value in the text

    bool is_null() const { return kind == Kind::null; }
};

struct JsonNode::Member {
    std::string key;
    std::size_t key_offset = no_offset;  // just past the key in the text
    JsonNode value;
};

// Parses one JSON document; only white space may follow the value. The error is the reader's
// description followed by " at line L column C".
Result<JsonNode> parse_json_text(std::string_view text);

JsonNode json_node_from_value(const nlohmann::json& value);

// 1-based line and column of a byte offset, as " at line L column C" (empty without a position).
std::string position_suffix(std::string_view text, std::size_t offset);

// How an invalid-type error names what it found: `string "x"`, `integer `5``, `map`, ...
std::string describe_found(const JsonNode& node);

}  // namespace vantorel
