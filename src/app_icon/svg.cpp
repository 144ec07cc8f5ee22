/*
 * Reduces free text to a single svg document and checks that document in two stages. The first
 * stage drops XML comments, finds the one svg element, parses it and cuts filter effects out by
 * byte range. The second takes the resulting string, parses it afresh and applies the limits and
 * allow lists, so no position from the first parse is carried over. Both go through
 * `parse_artwork_tree`, whose expat callbacks share one `ParseState`: they append nodes in
 * document order, keep open elements on a stack and record the first reason to stop.
 */
#include "app_icon/svg.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <limits>
#include <memory>
#include <utility>

#include <expat.h>

#include "base/text.hpp"

namespace vantorel {

namespace {

// Cannot occur in an XML 1.0 document at all, not even through a character reference, so it
// cannot be confused with a character of a namespace name.
constexpr char namespace_separator = '\x01';

bool is_list_separator(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == ',';
}

// Includes the form feed, which `is_xml_space` leaves out because XML knows just the other four as
// white space.
bool is_space(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

bool is_xml_space(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_digit_char(char c) {
    return c >= '0' && c <= '9';
}

// Touches ASCII letters only and ignores the locale, so bytes of multi-byte UTF-8 characters stay
// as they are and a lowered copy has the same byte offsets as its original.
char lower_ascii_char(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string ascii_lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = lower_ascii_char(c);
    return out;
}

// The result is a view into the argument, so the underlying text must outlive it. Text made of
// spaces alone gives an empty view.
std::string_view trim_spaces(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

// The comparison is made before adding, because an unsigned sum would wrap to a small number and
// slip under a limit.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// "uri\x01local" or "local", as expat reports names under namespace processing.
void split_name(const XML_Char* name, std::string& local, std::optional<std::string>& namespace_name) {
    std::string_view text(name);
    std::size_t cut = text.find(namespace_separator);
    if (cut == std::string_view::npos) {
        local.assign(text);
        // Reset rather than set to an empty string: callers read a missing value as "no
        // namespace".
        namespace_name.reset();
    } else {
        namespace_name.emplace(text.substr(0, cut));
        local.assign(text.substr(cut + 1));
    }
}

// A decimal number as the root dimensions are written: optional sign, digits with an optional
// fraction (or a fraction alone), optional exponent. No unit, nothing else.
std::optional<double> parse_decimal(std::string_view text) {
    std::size_t at = 0;
    const std::size_t n = text.size();
    // The sign is stepped over by hand, since `std::from_chars` accepts no leading "+"; the last
    // line puts a minus back.
    if (at < n && (text[at] == '+' || text[at] == '-')) ++at;
    const std::size_t mantissa = at;
    // Counts digits on both sides of the point together, so "5." and ".5" pass while "." fails.
    std::size_t digits = 0;
    while (at < n && is_digit_char(text[at])) ++at, ++digits;
    if (at < n && text[at] == '.') {
        ++at;
        while (at < n && is_digit_char(text[at])) ++at, ++digits;
    }
    // Empty input also ends here, which is what makes reading `text[0]` at the end valid.
    if (digits == 0) return std::nullopt;
    if (at < n && (text[at] == 'e' || text[at] == 'E')) {
        ++at;
        if (at < n && (text[at] == '+' || text[at] == '-')) ++at;
        std::size_t exponent_digits = 0;
        while (at < n && is_digit_char(text[at])) ++at, ++exponent_digits;
        if (exponent_digits == 0) return std::nullopt;
    }
    // Anything left over fails the whole number: "1024px" stops at offset 4 of 6.
    if (at != n) return std::nullopt;
    double value = 0;
    std::string_view body = text.substr(mantissa);
    auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
    // `std::from_chars` leaves `value` untouched in this case, so without the branch "1e999" would
    // come out as 0. A number too small to represent, such as "1e-999", becomes infinity as well.
    if (error == std::errc::result_out_of_range) {
        // Far outside any accepted value either way; only the comparison matters.
        value = std::numeric_limits<double>::infinity();
    } else if (error != std::errc() || end != body.data() + body.size()) {
        return std::nullopt;
    }
    return text[0] == '-' ? -value : value;
}

// Calls `piece` with each run of characters between separators. Neighbouring separators merge, so
// empty pieces are never passed: "0, 0 1024,,1024" gives four. The views point into `value`.
template <class F>
void for_each_list_piece(std::string_view value, F&& piece) {
    std::size_t at = 0;
    while (at < value.size()) {
        while (at < value.size() && is_list_separator(value[at])) ++at;
        std::size_t start = at;
        while (at < value.size() && !is_list_separator(value[at])) ++at;
        if (at > start) piece(value.substr(start, at - start));
    }
}

// --- the parse ----------------------------------------------------------------------------------

struct ParseState {
    // Borrowed: the `unique_ptr` in `parse_artwork_tree` owns the parser.
    XML_Parser parser = nullptr;
    // The caller's text, into which expat's byte indexes point. They match because the whole text
    // goes to expat in one call.
    std::string_view source;
    ArtworkDocument document;
    std::vector<std::size_t> open;  // indexes of the elements whose end tag is still to come
    bool in_text = false;           // the last event added to a text node
    bool stopped = false;
    std::string stop_reason;
    // Needed because `document.root` starts at 0, which is also a valid index.
    bool has_root = false;
};

// Ends the parse for good (`XML_FALSE` rules out resuming) and keeps the first reason given. expat
// may still deliver a few callbacks after this, which is why the handlers that build nodes test
// `stopped` first.
void stop(ParseState& state, std::string reason) {
    if (state.stopped) return;
    state.stopped = true;
    state.stop_reason = std::move(reason);
    XML_StopParser(state.parser, XML_FALSE);
}

// Appends a node, or stops the parse and returns false when the limit is already reached: node
// 2048 is accepted, the next is not. An element must be added before its index goes onto `open`,
// otherwise it would count itself in its depth; this way the root gets 0 and its children 1.
bool add_node(ParseState& state, ArtworkNode node) {
    if (state.document.nodes.size() >= artwork_node_limit) {
        stop(state, "the document has more than " + std::to_string(artwork_node_limit) + " nodes");
        return false;
    }
    node.depth = state.open.size();
    state.document.nodes.push_back(std::move(node));
    // A node starts out with no descendants, so its range ends one past its own index.
    // `on_end_element` widens it for elements.
    state.document.nodes.back().subtree_end = state.document.nodes.size();
    return true;
}

// The source ranges of the attributes in the start tag at [begin, end): from the first character
// of each name to its closing quote, namespace declarations left out. expat has already found
// the tag well formed, so the scan only has to follow names, "=" and quotes.
struct RawAttribute {
    std::string_view name;
    std::size_t begin;
    std::size_t end;
};

// `begin` is the offset of "<". For `<rect x="1" y='2'/>` starting at 0, the first entry is x with
// the range 6 to 11. On anything unexpected the scan returns what it has so far, and
// `on_start_element` notices the missing entry.
std::vector<RawAttribute> scan_start_tag(std::string_view source, std::size_t begin, std::size_t end) {
    std::vector<RawAttribute> out;
    std::size_t at = begin + 1;
    while (at < end && !is_xml_space(source[at]) && source[at] != '/' && source[at] != '>') ++at;
    for (;;) {
        while (at < end && is_xml_space(source[at])) ++at;
        if (at >= end || source[at] == '/' || source[at] == '>') break;
        const std::size_t name_begin = at;
        while (at < end && !is_xml_space(source[at]) && source[at] != '=') ++at;
        std::string_view name = source.substr(name_begin, at - name_begin);
        while (at < end && is_xml_space(source[at])) ++at;
        if (at >= end || source[at] != '=') break;
        ++at;
        while (at < end && is_xml_space(source[at])) ++at;
        if (at >= end) break;
        const char quote = source[at];
        // Jumps straight to the matching quote, because a value may itself contain "/", ">", "="
        // or the other kind of quote.
        std::size_t close = source.find(quote, at + 1);
        // The search runs over the whole source, so a quote found beyond this tag has to be turned
        // down.
        if (close == std::string_view::npos || close >= end) break;
        at = close + 1;
        // expat does not pass namespace declarations to the start handler as attributes. Keeping
        // them here would shift the later entries against expat's list, which is matched by
        // position.
        if (name == "xmlns" || name.starts_with("xmlns:")) continue;
        out.push_back(RawAttribute{name, name_begin, at});
    }
    return out;
}

// Builds the element from two sources: names and values from expat, byte ranges from
// `scan_start_tag`. The two lists are paired by index, and the names are compared as a check on
// that pairing.
void XMLCALL on_start_element(void* data, const XML_Char* name, const XML_Char** attributes) {
    auto& state = *static_cast<ParseState*>(data);
    if (state.stopped) return;
    state.in_text = false;
    const auto begin = static_cast<std::size_t>(XML_GetCurrentByteIndex(state.parser));
    const auto count = static_cast<std::size_t>(XML_GetCurrentByteCount(state.parser));
    ArtworkNode node;
    node.kind = ArtworkNode::Kind::element;
    split_name(name, node.local_name, node.namespace_name);
    node.begin = begin;
    node.end = begin + count;  // the start tag alone, until the end event comes
    std::vector<RawAttribute> raw = scan_start_tag(state.source, begin, begin + count);
    std::size_t index = 0;
    // expat passes names and values alternately in one array that ends with a null pointer, hence
    // the step of two.
    for (const XML_Char** at = attributes; at[0] != nullptr; at += 2, ++index) {
        ArtworkAttribute attribute;
        split_name(at[0], attribute.local_name, attribute.namespace_name);
        attribute.value = at[1];
        if (index >= raw.size()) {
            stop(state, "an attribute could not be located in its start tag");
            return;
        }
        std::string_view written = raw[index].name;
        std::size_t colon = written.find(':');
        // Only the local parts can be compared: the source has a prefix where expat reports the
        // namespace name.
        std::string_view written_local = colon == std::string_view::npos ? written : written.substr(colon + 1);
        if (written_local != attribute.local_name) {
            stop(state, "an attribute could not be located in its start tag");
            return;
        }
        attribute.begin = raw[index].begin;
        attribute.end = raw[index].end;
        node.attributes.push_back(std::move(attribute));
    }
    // Comments or processing instructions may come before the root, so its index need not be 0.
    // The current size is the index that `add_node` is about to give it.
    if (!state.has_root && state.open.empty()) {
        state.has_root = true;
        state.document.root = state.document.nodes.size();
    }
    if (!add_node(state, std::move(node))) return;
    state.open.push_back(state.document.nodes.size() - 1);
}

void XMLCALL on_end_element(void* data, const XML_Char*) {
    auto& state = *static_cast<ParseState*>(data);
    if (state.stopped || state.open.empty()) return;
    // This event adds no node, yet the flag must still be cleared. In `<g>a</g>b` the "b" would
    // otherwise be appended to the text node inside the element.
    state.in_text = false;
    ArtworkNode& node = state.document.nodes[state.open.back()];
    state.open.pop_back();
    // An empty-element tag's end event has no bytes of its own: the range is the tag itself.
    const auto count = static_cast<std::size_t>(XML_GetCurrentByteCount(state.parser));
    if (count > 0) node.end = static_cast<std::size_t>(XML_GetCurrentByteIndex(state.parser)) + count;
    // Everything added since the start tag is a descendant. For `<g><path/></g>` with g at index
    // 0, path ends its range at 2 and so does g.
    node.subtree_end = state.document.nodes.size();
}

// The text is not null-terminated, so `length` is the only bound.
void XMLCALL on_character_data(void* data, const XML_Char* text, int length) {
    auto& state = *static_cast<ParseState*>(data);
    if (state.stopped) return;
    // expat may deliver one run of text in several calls. Later calls extend the node opened by
    // the first, so a run counts once towards the node limit.
    if (!state.in_text) {
        ArtworkNode node;
        node.kind = ArtworkNode::Kind::text;
        node.begin = static_cast<std::size_t>(XML_GetCurrentByteIndex(state.parser));
        if (!add_node(state, std::move(node))) return;
        state.in_text = true;
    }
    // The last node is still the open text node, because the handlers for other nodes clear
    // `in_text` before adding theirs.
    ArtworkNode& node = state.document.nodes.back();
    node.text.append(text, static_cast<std::size_t>(length));
    node.end = static_cast<std::size_t>(XML_GetCurrentByteIndex(state.parser) + XML_GetCurrentByteCount(state.parser));
}

// Comments are kept as nodes so that they count towards the node limit and validation can refuse
// them.
void XMLCALL on_comment(void* data, const XML_Char* text) {
    auto& state = *static_cast<ParseState*>(data);
    if (state.stopped) return;
    state.in_text = false;
    ArtworkNode node;
    node.kind = ArtworkNode::Kind::comment;
    node.text = text;
    node.begin = static_cast<std::size_t>(XML_GetCurrentByteIndex(state.parser));
    node.end = node.begin + static_cast<std::size_t>(XML_GetCurrentByteCount(state.parser));
    add_node(state, std::move(node));
}

// The XML declaration does not arrive here, although it looks alike: expat reports it through a
// separate handler, which is not set.
void XMLCALL on_processing_instruction(void* data, const XML_Char* target, const XML_Char* text) {
    auto& state = *static_cast<ParseState*>(data);
    if (state.stopped) return;
    state.in_text = false;
    ArtworkNode node;
    node.kind = ArtworkNode::Kind::processing_instruction;
    node.local_name = target;
    node.text = text;
    node.begin = static_cast<std::size_t>(XML_GetCurrentByteIndex(state.parser));
    node.end = node.begin + static_cast<std::size_t>(XML_GetCurrentByteCount(state.parser));
    add_node(state, std::move(node));
}

// expat calls this before it reads the internal subset, so the parse ends before any declaration
// in there takes effect.
void XMLCALL on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    stop(*static_cast<ParseState*>(data), "document type declarations are not allowed");
}

// XML permits these declarations only within a document type declaration, which `on_doctype`
// already stops.
void XMLCALL on_entity_declaration(void* data, const XML_Char*, int, const XML_Char*, int, const XML_Char*,
                                   const XML_Char*, const XML_Char*, const XML_Char*) {
    stop(*static_cast<ParseState*>(data), "entity declarations are not allowed");
}

// `XML_STATUS_ERROR` is zero, which expat takes as a failure to handle the entity and answers by
// ending the parse with an error.
int XMLCALL refuse_external_entity(XML_Parser, const XML_Char*, const XML_Char*, const XML_Char*,
                                   const XML_Char*) {
    return XML_STATUS_ERROR;
}

// Lets a `unique_ptr` free the parser on each return path of `parse_artwork_tree`.
struct ParserDeleter {
    void operator()(XML_Parser parser) const { XML_ParserFree(parser); }
};

// --- validation tables --------------------------------------------------------------------------

constexpr std::array<std::string_view, 14> allowed_elements = {
    "svg",     "g",       "defs",     "path", "rect",     "circle",         "ellipse",
    "line",    "polyline", "polygon", "stop", "clipPath", "linearGradient", "radialGradient",
};

// Accepted on every element, whether or not they have an effect there. Names are compared with
// exact case, as XML requires.
constexpr std::array<std::string_view, 16> common_attributes = {
    "id",           "fill",           "fill-opacity",      "fill-rule",        "stroke",  "stroke-width",
    "stroke-opacity", "stroke-linecap", "stroke-linejoin", "stroke-miterlimit", "stroke-dasharray",
    "stroke-dashoffset", "opacity",   "transform",         "clip-path",        "shape-rendering",
};

// The array size fits the longest list, that of radialGradient with nine names; a longer list
// needs a larger size.
struct ElementAttributes {
    std::string_view element;
    std::array<std::string_view, 9> further;  // unused places are empty
};

// Goes together with `allowed_elements`: an element added there but not here would accept the
// common attributes alone.
constexpr std::array<ElementAttributes, 14> element_attributes = {{
    {"svg", {"width", "height", "viewBox", "version"}},
    {"g", {}},
    {"defs", {}},
    {"path", {"d"}},
    {"rect", {"x", "y", "width", "height", "rx", "ry"}},
    {"circle", {"cx", "cy", "r"}},
    {"ellipse", {"cx", "cy", "rx", "ry"}},
    {"line", {"x1", "y1", "x2", "y2"}},
    {"polyline", {"points"}},
    {"polygon", {"points"}},
    {"stop", {"offset", "stop-color", "stop-opacity"}},
    {"clipPath", {"clipPathUnits"}},
    {"linearGradient", {"x1", "y1", "x2", "y2", "gradientUnits", "gradientTransform", "spreadMethod"}},
    {"radialGradient", {"cx", "cy", "r", "fx", "fy", "fr", "gradientUnits", "gradientTransform", "spreadMethod"}},
}};

// Skips attributes that carry a namespace. The pointer refers into `element` and is null when the
// name is absent.
const ArtworkAttribute* plain_attribute(const ArtworkNode& element, std::string_view name) {
    for (const ArtworkAttribute& attribute : element.attributes) {
        if (!attribute.namespace_name && attribute.local_name == name) return &attribute;
    }
    return nullptr;
}

std::optional<std::string> plain_attribute_value(const ArtworkNode& element, std::string_view name) {
    const ArtworkAttribute* found = plain_attribute(element, name);
    if (found == nullptr) return std::nullopt;
    return found->value;
}


// Serves two purposes in `check_artwork_attribute_value`: it limits the characters of an id after
// "#", and it tells whether "url" is merely the tail of a longer word. A point or colon is not
// included, so `url(#a.b)` is refused.
bool is_fragment_character(char c) {
    return is_ascii_letter(c) || is_digit_char(c) || c == '-' || c == '_';
}

constexpr const char* unsafe_url_message = "Generated artwork contains an unsafe url() reference";

}  // namespace

Result<ArtworkDocument> parse_artwork_tree(std::string_view text) {
    // `XML_Parse` takes the length as an int; this keeps the cast below exact.
    if (text.size() > static_cast<std::size_t>(INT_MAX)) return fail("the document is too large to parse");
    // Naming the encoding here overrides one given in the XML declaration, so the bytes are read
    // as UTF-8 in any case.
    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreateNS("UTF-8", namespace_separator));
    if (!parser) return fail("the XML parser could not be created");
    ParseState state;
    state.parser = parser.get();
    state.source = text;
    XML_SetUserData(parser.get(), &state);
    XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
    XML_SetStartDoctypeDeclHandler(parser.get(), on_doctype);
    XML_SetEntityDeclHandler(parser.get(), on_entity_declaration);
    XML_SetExternalEntityRefHandler(parser.get(), refuse_external_entity);
    XML_SetElementHandler(parser.get(), on_start_element, on_end_element);
    XML_SetCharacterDataHandler(parser.get(), on_character_data);
    XML_SetCommentHandler(parser.get(), on_comment);
    XML_SetProcessingInstructionHandler(parser.get(), on_processing_instruction);
    // The final flag makes expat report elements still open at the end of the text as an error.
    const XML_Status status = XML_Parse(parser.get(), text.data(), static_cast<int>(text.size()), XML_TRUE);
    if (status != XML_STATUS_OK || state.stopped) {
        // After a deliberate stop, expat's own error says only that parsing was aborted, so the
        // recorded reason takes precedence.
        std::string description = state.stopped ? state.stop_reason
                                                : std::string(XML_ErrorString(XML_GetErrorCode(parser.get())));
        // expat counts lines from one but columns from zero, hence the added 1.
        description += " at line " + std::to_string(XML_GetCurrentLineNumber(parser.get())) + " column " +
                       std::to_string(XML_GetCurrentColumnNumber(parser.get()) + 1);
        return fail(std::move(description));
    }
    // Both callers rely on a returned document having a root; `validate_artwork` indexes `nodes`
    // with it unchecked.
    if (!state.has_root) return fail("no element found");
    state.document.source.assign(text);
    // A member of a local variable is not moved implicitly; without `std::move` the node list
    // would be copied.
    return std::move(state.document);
}

Result<std::string> extract_artwork_document(std::string_view output) {
    if (!is_valid_utf8(output)) return fail("Managed agent output was not valid UTF-8 text");

    // Comments are dropped before tags are counted, so an svg inside a comment is not taken for a
    // second document. The text on either side is joined directly.
    std::string text;
    text.reserve(output.size());
    std::size_t at = 0;
    for (;;) {
        std::size_t opener = output.find("<!--", at);
        if (opener == std::string_view::npos) break;
        text.append(output.substr(at, opener - at));
        // The search starts after the four characters of the opener, so that "<!-->" does not
        // count as closed by its own dashes.
        std::size_t closer = output.find("-->", opener + 4);
        if (closer == std::string_view::npos) return fail("Managed agent output contains an incomplete XML comment");
        at = closer + 3;
    }
    text.append(output.substr(at));

    // Used for searching only. Lowering keeps the byte offsets, so positions found here are valid
    // in `text`, which supplies the result in its original case.
    const std::string lowered = ascii_lowered(text);
    // Returns the offsets of a tag opener, counting a hit only when white space or ">" follows.
    // "<svgfoo" and "<svg/>" are therefore not counted, nor is a hit at the very end of the text.
    auto counted = [&](std::string_view needle) {
        std::vector<std::size_t> found;
        std::size_t from = 0;
        for (;;) {
            std::size_t hit = lowered.find(needle, from);
            if (hit == std::string::npos) break;
            from = hit + needle.size();
            if (from < lowered.size() && (is_space(lowered[from]) || lowered[from] == '>')) found.push_back(hit);
        }
        return found;
    };
    const std::vector<std::size_t> openings = counted("<svg");
    const std::vector<std::size_t> closings = counted("</svg");
    // Nested svg elements are refused here too, since they give two openings.
    if (openings.size() != 1 || closings.size() != 1) {
        return fail("Managed agent output must contain exactly one complete icon artwork document");
    }
    // White space may stand before the bracket, as in "</svg >", so the end is searched for
    // instead of computed.
    const std::size_t close_end = text.find('>', closings[0]);
    if (close_end == std::string::npos) return fail("Managed agent output contains an incomplete artwork closing tag");
    // Must come before the substring: for "</svg> <svg>" the length would be 5 + 1 - 7, which
    // wraps around.
    if (openings[0] >= closings[0]) return fail("Managed agent output contains an invalid artwork document");
    std::string_view document = std::string_view(text).substr(openings[0], close_end + 1 - openings[0]);
    // Measured on the svg alone; surrounding prose and comments do not count. The message shows
    // 262144 bytes as 256 KiB.
    if (document.size() > artwork_source_limit) {
        return fail("Generated artwork exceeds the " + std::to_string(artwork_source_limit / 1024) +
                    " KiB source limit");
    }
    return parse_artwork_xml(document);
}

Result<std::string> parse_artwork_xml(std::string_view document) {
    Result<ArtworkDocument> parsed = parse_artwork_tree(document);
    if (!parsed) return fail("Generated artwork is not valid XML: " + parsed.error().message);

    std::vector<std::pair<std::size_t, std::size_t>> cuts;
    std::size_t filter_end = 0;  // end of the latest cut filter element; its descendants start before it
    for (const ArtworkNode& node : parsed->nodes) {
        if (node.kind != ArtworkNode::Kind::element) continue;
        // The whole filter element is already cut. Recording ranges inside it would make cuts
        // overlap, and the copy loop below cannot handle that.
        if (node.begin < filter_end) continue;
        if (node.local_name == "filter") {
            cuts.emplace_back(node.begin, node.end);
            filter_end = node.end;
            continue;
        }
        for (const ArtworkAttribute& attribute : node.attributes) {
            // The white space around the attribute stays: `<g filter="x" id="a">` becomes `<g
            // id="a">`, which is still well formed.
            if (attribute.local_name == "filter") cuts.emplace_back(attribute.begin, attribute.end);
        }
    }
    if (cuts.empty()) return std::string(document);
    // The copy loop needs ranges in ascending order without overlap; otherwise `begin - at` would
    // wrap.
    std::sort(cuts.begin(), cuts.end());
    std::string out;
    out.reserve(document.size());
    std::size_t at = 0;
    // Copies the text between the cuts. Cutting 3 to 8 from ten bytes keeps 0 to 3 here and 8 to
    // 10 in the final append.
    for (const auto& [begin, end] : cuts) {
        out.append(document.substr(at, begin - at));
        at = end;
    }
    out.append(document.substr(at));
    return out;
}

Result<ArtworkDocument> validate_artwork(std::string_view text) {
    if (text.size() > artwork_source_limit) return fail("Generated artwork exceeds the source size limit");
    const std::string lowered = ascii_lowered(text);
    // A plain text search ahead of the parse, so it also applies inside comments. Refusing every
    // "&" excludes predefined entities and character references too, which means later checks see
    // attribute values as written, apart from white-space normalisation.
    if (lowered.find("<!doctype") != std::string::npos || lowered.find("<!entity") != std::string::npos ||
        text.find('&') != std::string_view::npos) {
        return fail("Generated artwork cannot contain DTDs or entity references");
    }
    Result<ArtworkDocument> parsed = parse_artwork_tree(text);
    if (!parsed) return fail("Generated artwork is not valid XML: " + parsed.error().message);
    const ArtworkDocument& document = *parsed;
    const ArtworkNode& root = document.nodes[document.root];
    // A root without any namespace is accepted; a namespace that is present must be the svg one.
    // The same rule holds for each element in the loop below.
    if (root.local_name != "svg" || (root.namespace_name && *root.namespace_name != svg_namespace)) {
        return fail("Generated artwork must use one supported vector root element");
    }
    if (auto checked = check_artwork_dimension(plain_attribute_value(root, "width"), "width"); !checked) {
        return tl::unexpected(checked.error());
    }
    if (auto checked = check_artwork_dimension(plain_attribute_value(root, "height"), "height"); !checked) {
        return tl::unexpected(checked.error());
    }
    if (auto checked = check_artwork_view_box(plain_attribute_value(root, "viewBox")); !checked) {
        return tl::unexpected(checked.error());
    }

    std::size_t elements = 0;
    std::size_t attributes = 0;
    std::uint64_t path_bytes = 0;
    std::uint64_t path_letters = 0;
    std::uint64_t points = 0;
    // Nodes lie in pre-order, so this index range is the root followed by all its descendants.
    for (std::size_t index = document.root; index < root.subtree_end; ++index) {
        const ArtworkNode& node = document.nodes[index];
        switch (node.kind) {
        case ArtworkNode::Kind::text:
            // Indentation and line breaks between tags arrive as text nodes and have to pass.
            if (!trim_unicode_whitespace(node.text).empty()) return fail("Generated artwork cannot contain text content");
            continue;
        case ArtworkNode::Kind::processing_instruction:
            return fail("Generated artwork cannot contain processing instructions");
        case ArtworkNode::Kind::comment:
            return fail("Generated artwork cannot contain comments");
        case ArtworkNode::Kind::element:
            break;
        }
        // The increment comes first, so element 512 passes and element 513 fails. The attribute
        // limit works the same way and runs over the whole document, not per element.
        if (++elements > artwork_element_limit) return fail("Generated artwork contains too many elements");
        if (node.namespace_name && *node.namespace_name != svg_namespace) {
            return fail("Generated artwork cannot contain foreign namespaces");
        }
        if (!is_allowed_artwork_element(node.local_name)) {
            return fail("Generated artwork contains the disallowed <" + node.local_name + "> element");
        }
        for (const ArtworkAttribute& attribute : node.attributes) {
            if (++attributes > artwork_attribute_limit) return fail("Generated artwork contains too many attributes");
            const std::string name = ascii_lowered(attribute.local_name);
            // Lowered so that spellings such as "onClick" or "STYLE" get this message instead of
            // the one for unsupported attributes. The namespace test matters in its own right: the
            // lookup below sees just the local name and would accept a prefixed "id".
            if ((name.size() >= 2 && name.starts_with("on")) || name == "style" || name == "href" ||
                attribute.namespace_name) {
                return fail("Generated artwork contains the disallowed " + attribute.local_name + " attribute");
            }
            if (!is_allowed_artwork_attribute(node.local_name, attribute.local_name)) {
                return fail("Generated artwork uses unsupported attribute " + attribute.local_name + " on <" +
                            node.local_name + ">");
            }
            if (auto checked = check_artwork_attribute_value(attribute.value); !checked) {
                return tl::unexpected(checked.error());
            }
            if (attribute.local_name == "points") {
                // Counts single coordinates, not pairs: "0,0 10,10" adds 4.
                points = saturating_add(points, count_list_tokens(attribute.value));
            } else if (attribute.local_name == "d") {
                path_bytes = saturating_add(path_bytes, attribute.value.size());
                // Letters stand for path commands, though the "e" of an exponent counts as well.
                // "M0 0L10 10Z" adds 3 letters and 11 bytes.
                path_letters = saturating_add(
                    path_letters, static_cast<std::uint64_t>(std::count_if(
                                      attribute.value.begin(), attribute.value.end(), is_ascii_letter)));
            }
        }
    }
    // These are totals over all elements, so splitting one path into many does not avoid the
    // limits. Reaching a limit exactly is allowed.
    if (path_bytes > artwork_path_bytes_limit || path_letters > artwork_path_letters_limit ||
        points > artwork_points_limit) {
        return fail("Generated artwork path complexity exceeds the safe limit");
    }
    // Moves out of `parsed`, so `document` and `root` must not be used after this.
    return std::move(*parsed);
}

bool is_allowed_artwork_element(std::string_view local_name) {
    return std::find(allowed_elements.begin(), allowed_elements.end(), local_name) != allowed_elements.end();
}

// The common list is consulted first and without regard to `element`, so a true result does not
// show that the element itself is allowed.
bool is_allowed_artwork_attribute(std::string_view element, std::string_view attribute) {
    // Unused places in `further` are empty strings, so an empty name would otherwise match them.
    if (attribute.empty()) return false;
    if (std::find(common_attributes.begin(), common_attributes.end(), attribute) != common_attributes.end()) {
        return true;
    }
    for (const ElementAttributes& entry : element_attributes) {
        if (entry.element != element) continue;
        return std::find(entry.further.begin(), entry.further.end(), attribute) != entry.further.end();
    }
    return false;
}

// Compares the value rather than the spelling: "1024", " 1024.0 " and "1.024e3" pass, while
// "1024px", "100%" and a missing attribute fail.
Status check_artwork_dimension(const std::optional<std::string>& value, std::string_view name) {
    if (value) {
        std::optional<double> number = parse_decimal(trim_spaces(*value));
        if (number && *number == 1024.0) return {};
    }
    return fail("Generated artwork must declare " + std::string(name) + "=\"1024\"");
}

// Commas and spaces both separate, so "0,0,1024,1024" passes as well. A fifth number fails.
Status check_artwork_view_box(const std::optional<std::string>& value) {
    if (value) {
        std::optional<std::vector<double>> numbers = parse_number_list(*value);
        if (numbers && numbers->size() == 4 && (*numbers)[0] == 0 && (*numbers)[1] == 0 && (*numbers)[2] == 1024 &&
            (*numbers)[3] == 1024) {
            return {};
        }
    }
    return fail("Generated artwork must declare viewBox=\"0 0 1024 1024\"");
}

Status check_artwork_attribute_value(std::string_view value) {
    if (value.size() > artwork_value_limit || has_control_character(value)) {
        return fail("Generated artwork contains an invalid attribute value");
    }
    const std::string lowered = ascii_lowered(value);
    // Matches anywhere in the value, so an id that merely contains "data:" is refused too.
    for (std::string_view scheme : {"@import", "javascript:", "data:", "file:", "http:", "https:"}) {
        if (lowered.find(scheme) != std::string::npos) {
            return fail("Generated artwork contains an external or unsafe reference");
        }
    }
    // Each `url(...)` in the value is checked, and `from` always moves past the current hit, so
    // the loop ends. A value without any passes.
    std::size_t from = 0;
    for (;;) {
        const std::size_t hit = lowered.find("url", from);
        if (hit == std::string::npos) return {};
        from = hit + 3;
        // In "curl(" the letters belong to another word, so this is not a reference.
        if (hit > 0 && is_fragment_character(lowered[hit - 1])) continue;
        std::size_t at = from;
        while (at < lowered.size() && is_space(lowered[at])) ++at;
        // Without a bracket "url" is an ordinary word, for example an id.
        if (at >= lowered.size() || lowered[at] != '(') continue;
        const std::size_t close = lowered.find(')', at + 1);
        if (close == std::string::npos) return fail(unsafe_url_message);
        // For `url( "#Grad-1" )` this gives the quoted text, and removing the quotes leaves
        // "#grad-1", which passes. `url(#)` fails for being too short and `url(a#b)` for not
        // starting with "#".
        std::string_view inside = trim_spaces(std::string_view(lowered).substr(at + 1, close - at - 1));
        while (!inside.empty() && (inside.front() == '\'' || inside.front() == '"')) inside.remove_prefix(1);
        while (!inside.empty() && (inside.back() == '\'' || inside.back() == '"')) inside.remove_suffix(1);
        if (inside.size() < 2 || inside.front() != '#' ||
            !std::all_of(inside.begin() + 1, inside.end(), is_fragment_character)) {
            return fail(unsafe_url_message);
        }
        from = close + 1;
    }
}

// Pieces are counted without being checked as numbers: "a b" gives 2.
std::size_t count_list_tokens(std::string_view value) {
    std::size_t count = 0;
    for_each_list_piece(value, [&](std::string_view) { ++count; });
    return count;
}

// One bad piece fails the whole list, whereas empty input succeeds with an empty vector; callers
// have to check the size.
std::optional<std::vector<double>> parse_number_list(std::string_view value) {
    std::vector<double> numbers;
    bool failed = false;
    for_each_list_piece(value, [&](std::string_view piece) {
        // The callback cannot end the iteration, so the remaining pieces are passed over by this
        // flag.
        if (failed) return;
        std::optional<double> number = parse_decimal(piece);
        if (!number) {
            failed = true;
            return;
        }
        numbers.push_back(*number);
    });
    if (failed) return std::nullopt;
    return numbers;
}

}  // namespace vantorel
