/*
 * Builds the JsonNode tree the record readers consume, from JSON text or from an already parsed
 * nlohmann value. For text, parse_json_text runs nlohmann's SAX parser over counting iterators.
 * The iterators and the tree builder share one byte counter, which is how nodes and keys get their
 * offsets; position_suffix later turns such an offset into a line and column. A tree made from a
 * parsed value has no offsets, so its errors carry no position.
 */
#include "ipc/json_value.hpp"

#include <cstring>
#include <iterator>
#include <optional>

namespace vantorel {

namespace {

// Lets the SAX handler know how far the reader has got: nlohmann's SAX interface reports no
// positions of its own except for syntax errors.
class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator() = default;
    // Copies of an iterator keep the same `reached` pointer, so whichever copy the parser advances
    // moves the one shared counter. The counter must outlive them all.
    CountingIterator(const char* at, const char* base, std::size_t* reached)
        : at_(at), base_(base), reached_(reached) {}

    reference operator*() const { return *at_; }
    CountingIterator& operator++() {
        ++at_;
        std::size_t now = static_cast<std::size_t>(at_ - base_);
        // The counter only grows, so a copy that trails behind cannot pull it back. The end
        // iterator has no counter and is only compared against.
        if (reached_ != nullptr && now > *reached_) *reached_ = now;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator before = *this;
        ++*this;
        return before;
    }
    bool operator==(const CountingIterator& other) const { return at_ == other.at_; }
    bool operator!=(const CountingIterator& other) const { return at_ != other.at_; }

private:
    const char* at_ = nullptr;
    const char* base_ = nullptr;
    std::size_t* reached_ = nullptr;
};

// Turns the flat run of SAX events into a tree. Open containers wait on stack_, and a key waits in
// pending_keys_ until its value is complete. For {"a":{"b":1}} the keys a and b are both pending
// when 1 arrives; 1 takes b, and the closed inner object then takes a.
class TreeBuilder : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit TreeBuilder(const std::size_t* reached) : reached_(reached) {}

    bool null() override { return add(JsonNode{}); }
    bool boolean(bool value) override {
        JsonNode node;
        node.kind = JsonNode::Kind::boolean;
        node.boolean = value;
        return add(std::move(node));
    }
    // nlohmann reports numbers with a minus sign here and other whole numbers as unsigned. A whole
    // number too big for 64 bits arrives at number_float instead.
    bool number_integer(number_integer_t value) override {
        JsonNode node;
        node.kind = JsonNode::Kind::integer;
        node.integer = value;
        return add(std::move(node));
    }
    bool number_unsigned(number_unsigned_t value) override {
        JsonNode node;
        node.kind = JsonNode::Kind::unsigned_integer;
        node.unsigned_integer = value;
        return add(std::move(node));
    }
    bool number_float(number_float_t value, const string_t&) override {
        JsonNode node;
        node.kind = JsonNode::Kind::floating;
        node.floating = value;
        return add(std::move(node));
    }
    bool string(string_t& value) override {
        JsonNode node;
        node.kind = JsonNode::Kind::string;
        node.string = std::move(value);
        return add(std::move(node));
    }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override {
        stack_.push_back(JsonNode{});
        stack_.back().kind = JsonNode::Kind::object;
        return true;
    }
    bool key(string_t& value) override {
        JsonNode::Member member;
        member.key = std::move(value);
        // The event comes right after the key's closing quote was read and before the colon, so
        // the counter stands just past the key.
        member.key_offset = *reached_;
        pending_keys_.push_back(std::move(member));
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override {
        stack_.push_back(JsonNode{});
        stack_.back().kind = JsonNode::Kind::array;
        return true;
    }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception& error) override {
        // Zero stays zero, to keep the unsigned subtraction from wrapping; parse_json_text adds
        // the one back.
        error_position_ = position == 0 ? 0 : position - 1;
        std::string text = error.what();
        // "[json.exception.parse_error.101] parse error at line 1, column 2: <cause>"
        if (auto colon = text.find(": "); colon != std::string::npos) text = text.substr(colon + 2);
        error_ = text;
        return false;
    }

    std::optional<JsonNode> root;
    std::string error_;
    std::size_t error_position_ = 0;

private:
    // The container must leave the stack before add runs, since add files the node under whatever
    // is then on top.
    bool close() {
        JsonNode done = std::move(stack_.back());
        stack_.pop_back();
        return add(std::move(done));
    }
    bool add(JsonNode node) {
        node.end_offset = *reached_;
        if (stack_.empty()) {
            root = std::move(node);
            return true;
        }
        JsonNode& parent = stack_.back();
        if (parent.kind == JsonNode::Kind::array) {
            parent.items.push_back(std::move(node));
        } else {
            // The newest pending key belongs to the innermost open object, because inner objects
            // have used up their own keys by the time they close.
            JsonNode::Member member = std::move(pending_keys_.back());
            pending_keys_.pop_back();
            member.value = std::move(node);
            parent.members.push_back(std::move(member));
        }
        return true;
    }

    const std::size_t* reached_;
    std::vector<JsonNode> stack_;
    std::vector<JsonNode::Member> pending_keys_;
};

}  // namespace

std::string position_suffix(std::string_view text, std::size_t offset) {
    if (offset == no_offset) return {};
    // A parser that fails at the end of input can report a position past the last byte; the loop
    // would then read outside the view.
    if (offset > text.size()) offset = text.size();
    std::size_t line = 1;
    std::size_t column = 1;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    // The offset is just past the token; report the column of its last byte.
    if (column > 1) --column;
    return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

Result<JsonNode> parse_json_text(std::string_view text) {
    // nlohmann's lexer skips a byte-order mark silently, so it has to be caught before parsing.
    if (text.size() >= 3 && std::memcmp(text.data(), "\xEF\xBB\xBF", 3) == 0) {
        return fail("the document starts with a UTF-8 byte-order mark" + position_suffix(text, 1));
    }
    // The lexer takes a NUL for the end of input, so whatever follows one would be dropped
    // unnoticed.
    if (auto nul = text.find('\0'); nul != std::string_view::npos) {
        return fail("the document contains a NUL byte" + position_suffix(text, nul + 1));
    }
    std::size_t reached = 0;
    TreeBuilder builder(&reached);
    CountingIterator first(text.data(), text.data(), &reached);
    CountingIterator last(text.data() + text.size(), text.data(), nullptr);
    bool ok = nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json,
                                        /*strict=*/true);
    if (!ok || !builder.root) {
        std::string cause = builder.error_.empty() ? "invalid JSON document" : builder.error_;
        return fail(cause + position_suffix(text, builder.error_position_ + 1));
    }
    return std::move(*builder.root);
}

// Calls itself for items and members. Offsets stay at no_offset, which position_suffix turns into
// an empty string. An object's members come in nlohmann's sorted key order, not the order they
// were written in.
JsonNode json_node_from_value(const nlohmann::json& value) {
    JsonNode node;
    using V = nlohmann::json::value_t;
    switch (value.type()) {
        case V::null:
        case V::discarded:
            break;
        case V::boolean:
            node.kind = JsonNode::Kind::boolean;
            node.boolean = value.get<bool>();
            break;
        case V::number_integer:
            node.kind = JsonNode::Kind::integer;
            node.integer = value.get<std::int64_t>();
            break;
        case V::number_unsigned:
            node.kind = JsonNode::Kind::unsigned_integer;
            node.unsigned_integer = value.get<std::uint64_t>();
            break;
        case V::number_float:
            node.kind = JsonNode::Kind::floating;
            node.floating = value.get<double>();
            break;
        case V::string:
            node.kind = JsonNode::Kind::string;
            node.string = value.get<std::string>();
            break;
        // Binary has no kind of its own in JsonNode, so it becomes an array of numbers from 0 to
        // 255.
        case V::binary:
            node.kind = JsonNode::Kind::array;
            for (auto byte : value.get_binary()) {
                JsonNode item;
                item.kind = JsonNode::Kind::unsigned_integer;
                item.unsigned_integer = byte;
                node.items.push_back(std::move(item));
            }
            break;
        case V::array:
            node.kind = JsonNode::Kind::array;
            for (const auto& item : value) node.items.push_back(json_node_from_value(item));
            break;
        case V::object:
            node.kind = JsonNode::Kind::object;
            for (const auto& [key, item] : value.items()) {
                node.members.push_back(JsonNode::Member{key, no_offset, json_node_from_value(item)});
            }
            break;
    }
    return node;
}

// Strings go through dump, which quotes and escapes them, so a quote or newline inside cannot
// break up the message.
std::string describe_found(const JsonNode& node) {
    switch (node.kind) {
        case JsonNode::Kind::null:
            return "null";
        case JsonNode::Kind::boolean:
            return std::string("boolean `") + (node.boolean ? "true" : "false") + "`";
        case JsonNode::Kind::integer:
            return "integer `" + std::to_string(node.integer) + "`";
        case JsonNode::Kind::unsigned_integer:
            return "integer `" + std::to_string(node.unsigned_integer) + "`";
        case JsonNode::Kind::floating:
            return "floating point `" + nlohmann::json(node.floating).dump() + "`";
        case JsonNode::Kind::string:
            return "string " + nlohmann::json(node.string).dump();
        case JsonNode::Kind::array:
            return "sequence";
        case JsonNode::Kind::object:
            return "map";
    }
    return "value";
}

}  // namespace vantorel
