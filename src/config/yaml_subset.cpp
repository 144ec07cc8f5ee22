/*
 * Drives libyaml over one text, either to look for refused features or to build a tree of nodes.
 * Both entry points pull one event per loop turn from an EventParser and free it through an
 * EventGuard before the next. The tree reader keeps a stack of open containers beside a stack of
 * pending keys; a finished node goes into the innermost container, or becomes the root when none
 * is open. A syntax fault makes the check return nothing, so an empty answer there does not mean
 * that the text parses.
 */
#include "config/yaml_subset.hpp"

#include <algorithm>

#include <yaml.h>

namespace vantorel {
namespace {

constexpr std::string_view yaml_utf8_bom = "\xEF\xBB\xBF";

// Narrows the view without copying. A text shorter than three bytes compares unequal, because
// substr clamps its length.
std::string_view without_bom(std::string_view text) {
    if (text.substr(0, yaml_utf8_bom.size()) == yaml_utf8_bom) text.remove_prefix(yaml_utf8_bom.size());
    return text;
}

YamlMark to_mark(const yaml_mark_t& mark) {
    return YamlMark{static_cast<std::uint64_t>(mark.line) + 1,
                    static_cast<std::uint64_t>(mark.column) + 1};
}

// Line breaks are LF, CRLF or a lone CR; columns count characters, as the scanner's marks do.
YamlMark mark_at_offset(std::string_view text, std::size_t offset) {
    YamlMark mark;
    offset = std::min(offset, text.size());
    for (std::size_t i = 0; i < offset; ++i) {
        char c = text[i];
        // The CR of a CRLF pair is left to its LF, so the pair counts as one break; a CR at the
        // very end of the text counts by itself.
        if (c == '\n' || (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
            ++mark.line;
            mark.column = 1;
        } else if ((static_cast<unsigned char>(c) & 0xC0) != 0x80 && c != '\r') {
            // UTF-8 continuation bytes (10xxxxxx) are not counted, so a two-byte character moves
            // one column.
            ++mark.column;
        }
    }
    return mark;
}

// One parser over one text; deleted on every way out.
class EventParser {
public:
    // libyaml keeps pointers into the text, so the bytes must outlive this object. Test ready()
    // before calling next().
    explicit EventParser(std::string_view text) : text_(text) {
        if (yaml_parser_initialize(&parser_) == 0) return;
        ready_ = true;
        // A declared encoding stops libyaml from detecting one from the leading bytes.
        yaml_parser_set_encoding(&parser_, YAML_UTF8_ENCODING);
        yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()),
                                     text.size());
    }
    ~EventParser() {
        if (ready_) yaml_parser_delete(&parser_);
    }
    // A copy would share libyaml's buffers, and both destructors would free them.
    EventParser(const EventParser&) = delete;
    EventParser& operator=(const EventParser&) = delete;

    bool ready() const { return ready_; }
    // False means that the parser failed; error() then describes the failure, and the event holds
    // nothing to free.
    bool next(yaml_event_t& event) { return yaml_parser_parse(&parser_, &event) != 0; }

    YamlSyntaxError error() const {
        std::string description;
        if (parser_.context != nullptr) {
            description += parser_.context;
            description += ", ";
        }
        description += parser_.problem != nullptr ? parser_.problem : "unknown YAML error";
        // The reader reports a byte offset rather than a mark.
        YamlMark mark = parser_.error == YAML_READER_ERROR ? mark_at_offset(text_, parser_.problem_offset)
                                                           : to_mark(parser_.problem_mark);
        description += yaml_position_suffix(mark);
        return YamlSyntaxError{description, mark};
    }

private:
    std::string_view text_;
    yaml_parser_t parser_{};
    bool ready_ = false;
};

// Made only after next() succeeded, so the early returns inside the switch free the event too.
struct EventGuard {
    yaml_event_t& event;
    ~EventGuard() { yaml_event_delete(&event); }
};

// Tests presence, not length: libyaml leaves the pointer null when a node has no anchor or tag.
bool has_text(const yaml_char_t* value) { return value != nullptr; }

}  // namespace

std::string yaml_position_suffix(const YamlMark& mark) {
    return " at line " + std::to_string(mark.line) + " column " + std::to_string(mark.column);
}

std::optional<std::string> check_yaml_subset(std::string_view text) {
    EventParser parser(without_bom(text));
    if (!parser.ready()) return std::string(yaml_feature_parser);
    bool seen_document = false;
    for (;;) {
        yaml_event_t event;
        if (!parser.next(event)) return std::nullopt;  // the record reading reports it
        EventGuard guard{event};
        switch (event.type) {
        case YAML_STREAM_END_EVENT:
            // The loop has to stop here: after the stream end libyaml keeps reporting success with
            // empty events.
            return std::nullopt;
        case YAML_DOCUMENT_START_EVENT:
            if (seen_document) return std::string(yaml_feature_documents);
            seen_document = true;
            break;
        case YAML_ALIAS_EVENT:
            return std::string(yaml_feature_anchors);
        case YAML_SCALAR_EVENT: {
            // The anchor is tested before the tag, so a node carrying both is reported for its
            // anchor.
            if (has_text(event.data.scalar.anchor)) return std::string(yaml_feature_anchors);
            if (has_text(event.data.scalar.tag)) return std::string(yaml_feature_tags);
            std::string_view value(reinterpret_cast<const char*>(event.data.scalar.value),
                                   event.data.scalar.length);
            // libyaml has no event for a merge key; it arrives as a scalar with this text.
            if (value == "<<") return std::string(yaml_feature_anchors);
            break;
        }
        case YAML_SEQUENCE_START_EVENT:
            if (has_text(event.data.sequence_start.anchor)) return std::string(yaml_feature_anchors);
            if (has_text(event.data.sequence_start.tag)) return std::string(yaml_feature_tags);
            break;
        case YAML_MAPPING_START_EVENT:
            if (has_text(event.data.mapping_start.anchor)) return std::string(yaml_feature_anchors);
            if (has_text(event.data.mapping_start.tag)) return std::string(yaml_feature_tags);
            break;
        default:
            break;
        }
    }
}

tl::expected<std::optional<YamlNode>, YamlSyntaxError> read_yaml_document(std::string_view text) {
    EventParser parser(without_bom(text));
    if (!parser.ready()) {
        return tl::unexpected(YamlSyntaxError{std::string(yaml_feature_parser), std::nullopt});
    }
    // Containers being filled, innermost last; a mapping's pending key waits in `keys`.
    std::vector<YamlNode> open;
    // One slot per open container, pushed and popped together with `open`, so keys.back() belongs
    // to open.back(). A sequence's slot stays empty.
    std::vector<std::optional<YamlNode>> keys;
    std::optional<YamlNode> root;
    int documents = 0;

    // For "a: [1, 2]" the scalar a fills the mapping's key slot, 1 and 2 go into the sequence's
    // items, the closed sequence becomes the value of a, and the closed mapping becomes the root.
    auto attach = [&](YamlNode node) {
        if (open.empty()) {
            root = std::move(node);
            return;
        }
        YamlNode& parent = open.back();
        if (parent.kind == YamlNodeKind::sequence) {
            parent.items.push_back(std::move(node));
        } else if (!keys.back()) {
            keys.back() = std::move(node);
        } else {
            // Entries are appended without a search for an equal key, so duplicate keys all reach
            // the caller.
            parent.entries.push_back(YamlEntry{std::move(*keys.back()), std::move(node)});
            // A moved-from optional still holds a value; without the reset the next key would be
            // taken for a value.
            keys.back().reset();
        }
    };

    for (;;) {
        yaml_event_t event;
        if (!parser.next(event)) return tl::unexpected(parser.error());
        EventGuard guard{event};
        YamlMark mark = to_mark(event.start_mark);
        switch (event.type) {
        case YAML_STREAM_END_EVENT:
            return root;
        case YAML_DOCUMENT_START_EVENT:
            if (++documents > 1) {
                return tl::unexpected(YamlSyntaxError{
                    std::string(yaml_feature_documents) + yaml_position_suffix(mark), mark});
            }
            break;
        case YAML_ALIAS_EVENT:
            return tl::unexpected(YamlSyntaxError{
                std::string(yaml_feature_anchors) + yaml_position_suffix(mark), mark});
        case YAML_SCALAR_EVENT: {
            YamlNode node;
            node.kind = YamlNodeKind::scalar;
            node.text.assign(reinterpret_cast<const char*>(event.data.scalar.value),
                             event.data.scalar.length);
            // Keeps an unquoted 12 apart from a quoted one, whose text is the same.
            node.plain = event.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
            node.mark = mark;
            attach(std::move(node));
            break;
        }
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT: {
            // Tested before the push: 128 open containers are accepted and the 129th is refused.
            if (open.size() >= yaml_nesting_limit) {
                return tl::unexpected(YamlSyntaxError{
                    "recursion limit exceeded" + yaml_position_suffix(mark), mark});
            }
            YamlNode node;
            node.kind = event.type == YAML_SEQUENCE_START_EVENT ? YamlNodeKind::sequence
                                                                : YamlNodeKind::mapping;
            node.mark = mark;
            open.push_back(std::move(node));
            keys.emplace_back();
            break;
        }
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT: {
            // The container leaves both stacks before attach runs, so that attach finds its parent
            // on top.
            YamlNode node = std::move(open.back());
            open.pop_back();
            keys.pop_back();
            attach(std::move(node));
            break;
        }
        default:
            break;
        }
    }
}

}  // namespace vantorel
