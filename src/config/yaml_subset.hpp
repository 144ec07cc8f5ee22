// The YAML subset `.vantorel.yaml` may use, read from libyaml's event stream.
//
// `check_yaml_subset` walks the events and names the first refused construct (a second document,
// an anchor, alias or merge key, a tag); a syntax error ends it with no finding, because the
// record reading reports syntax faults with their position. `read_yaml_document` builds the one
// document as a small node tree with 1-based positions for the record reader. Both strip a leading
// UTF-8 byte-order mark, declare UTF-8 input and release every event and the parser on every way
// out. Nesting is bounded so a hostile file cannot exhaust the stack.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

namespace vantorel {

inline constexpr std::string_view yaml_feature_documents = "multiple YAML documents";
inline constexpr std::string_view yaml_feature_anchors = "YAML anchors, aliases, or merge keys";
inline constexpr std::string_view yaml_feature_tags = "custom YAML tags";
inline constexpr std::string_view yaml_feature_parser = "unsupported YAML parser state";

// Deepest nesting of sequences and mappings the reader accepts.
inline constexpr std::size_t yaml_nesting_limit = 128;

// Nothing when acceptable, else one of the four feature texts above.
std::optional<std::string> check_yaml_subset(std::string_view text);

struct YamlMark {
    std::uint64_t line = 1;    // 1-based
    std::uint64_t column = 1;  // 1-based
};

enum class YamlNodeKind { scalar, sequence, mapping };

struct YamlEntry;

struct YamlNode {
    YamlNodeKind kind = YamlNodeKind::scalar;
    std::string text;    // scalars only
    bool plain = false;  // a scalar written without quotes or block indicator
    YamlMark mark;
    std::vector<YamlNode> items;                          // sequences
    std::vector<YamlEntry> entries;  // mappings, in file order
};

struct YamlEntry {
    YamlNode key;
    YamlNode value;
};

struct YamlSyntaxError {
    std::string description;  // ends with " at line L column C" when the position is known
    std::optional<YamlMark> mark;
};

// The root node of the only document, or nothing for a stream without a document (an empty file,
// or one of comments only). Syntax errors come with the parser's description and position.
tl::expected<std::optional<YamlNode>, YamlSyntaxError> read_yaml_document(std::string_view text);

// " at line L column C".
std::string yaml_position_suffix(const YamlMark& mark);

}  // namespace vantorel
