// The gate between a coding agent's output and the renderer. Nothing the agent prints is trusted:
// `extract_artwork_document` takes exactly one svg document out of the output, parses it and cuts
// every filter effect out of it (the one rewrite ever made to the artwork); `validate_artwork`
// parses the cut text again and checks it against a closed set of rules, answering with the fixed
// sentence of the first rule that fails. All functions are pure: no file, no state, no log.
//
// The XML parser is expat, configured the same way for both parses: a document type declaration
// stops the parse, no entity outside the five predefined ones can be defined, and a document of
// more than 2048 nodes (elements, text runs, comments, processing instructions) stops the parse.
// Element and attribute byte ranges refer to the parsed text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace vantorel {

inline constexpr std::size_t artwork_source_limit = 262144;
inline constexpr std::size_t artwork_node_limit = 2048;
inline constexpr std::size_t artwork_element_limit = 512;
inline constexpr std::size_t artwork_attribute_limit = 4096;
inline constexpr std::size_t artwork_value_limit = 131072;
inline constexpr std::uint64_t artwork_path_bytes_limit = 131072;
inline constexpr std::uint64_t artwork_path_letters_limit = 20000;
inline constexpr std::uint64_t artwork_points_limit = 20000;

inline constexpr std::string_view svg_namespace = "http://www.w3.org/2000/svg";

struct ArtworkAttribute {
    std::string local_name;
    std::optional<std::string> namespace_name;
    std::string value;  // after the parser's attribute-value normalisation
    std::size_t begin = 0;  // first character of the name
    std::size_t end = 0;    // just past the closing quote
};

// One node of the parsed document. The nodes are kept flat, in document order (pre-order), so
// that walking a deep document never recurses; an element's descendants are the nodes from the
// one after it up to `subtree_end`.
struct ArtworkNode {
    enum class Kind { element, text, comment, processing_instruction };
    Kind kind = Kind::element;
    std::string local_name;  // elements (and the target of a processing instruction)
    std::optional<std::string> namespace_name;
    std::vector<ArtworkAttribute> attributes;  // source order; namespace declarations excluded
    std::string text;                          // text runs and comments
    std::size_t begin = 0;                     // "<" of the start tag
    std::size_t end = 0;                       // just past the end tag or the empty-element tag
    std::size_t depth = 0;
    std::size_t subtree_end = 0;  // index just past the last descendant
};

struct ArtworkDocument {
    std::string source;  // the exact text that was parsed
    std::vector<ArtworkNode> nodes;
    std::size_t root = 0;  // index of the root element in `nodes`
};

// The parse both stages share; the error is the parser's description with its position.
Result<ArtworkDocument> parse_artwork_tree(std::string_view text);

// Agent output -> the artwork text with filters removed.
Result<std::string> extract_artwork_document(std::string_view output);
// The artwork document text -> the same text with every filter element and attribute cut out.
Result<std::string> parse_artwork_xml(std::string_view document);
// The cut text -> the parsed document, which the renderer draws.
Result<ArtworkDocument> validate_artwork(std::string_view text);

bool is_allowed_artwork_element(std::string_view local_name);
bool is_allowed_artwork_attribute(std::string_view element, std::string_view attribute);
// `name` is "width" or "height".
Status check_artwork_dimension(const std::optional<std::string>& value, std::string_view name);
Status check_artwork_view_box(const std::optional<std::string>& value);
Status check_artwork_attribute_value(std::string_view value);
std::size_t count_list_tokens(std::string_view value);
std::optional<std::vector<double>> parse_number_list(std::string_view value);

}  // namespace vantorel
