/*
 * Feeds literal texts to the two entry points of the YAML reader. check_yaml_subset turns a text
 * into an optional finding, while read_yaml_document gives either an error or an optional root
 * node, so a text without a document is a success that holds no node. A text that cannot be parsed
 * is an error for the reader but yields no finding from the check. Lines and columns in marks
 * count from one.
 */
#include "config/yaml_subset.hpp"

#include <string>

#include <gtest/gtest.h>

namespace vantorel {
namespace {

struct SubsetCase {
    const char* name;
    std::string text;
    // Empty when the check reports nothing, which covers accepted text as well as text that stops
    // at a syntax error before a refused feature is seen.
    std::optional<std::string> finding;
};

TEST(YamlSubset, refuses_documents_anchors_aliases_merge_keys_and_tags_anywhere) {
    const std::string anchors{yaml_feature_anchors};
    const std::string tags{yaml_feature_tags};
    const std::string documents{yaml_feature_documents};
    // Findings follow stream order: `a: 'x' y` stops the scan before the alias on the next line,
    // while an alias ahead of the error is reported. For `!!str &a x` the anchor finding wins
    // although the tag comes first. The text << is refused when quoted or used as a value too, not
    // just as a plain key.
    const SubsetCase cases[] = {
        {"plain mapping", "schemaVersion: 1\nicon: icon.png\n", std::nullopt},
        {"leading separator", "---\nschemaVersion: 1\n", std::nullopt},
        {"document end marker", "schemaVersion: 1\n...\n", std::nullopt},
        {"flow collections and block scalars",
         "schemaVersion: 3\ndefaults: {tags: [a, 'b', \"c\"]}\ncommands:\n  - name: |\n      x\n"
         "    argv: >\n      y\n",
         std::nullopt},
        {"directive without use", "%YAML 1.1\n---\nschemaVersion: 1\n", std::nullopt},
        {"comments only", "# nothing here\n\n", std::nullopt},
        {"empty", "", std::nullopt},
        {"second document", "schemaVersion: 1\n---\nschemaVersion: 2\n", documents},
        {"second empty document", "---\nschemaVersion: 1\n---\n", documents},
        {"alias", "a: &x 1\nb: *x\n", anchors},
        {"anchor on scalar", "schemaVersion: &v 1\n", anchors},
        {"anchor on nested sequence", "defaults:\n  tags: &t [a]\n", anchors},
        {"anchor on mapping", "defaults: &d\n  role: x\n", anchors},
        {"merge key plain", "defaults:\n  <<: {role: x}\n", anchors},
        {"merge key quoted", "defaults:\n  '<<': x\n", anchors},
        {"merge text as value", "icon: \"<<\"\n", anchors},
        {"core integer tag", "schemaVersion: !!int 1\n", tags},
        {"local tag on mapping", "group: !thing\n  id: a\n", tags},
        {"verbatim tag on sequence", "defaults:\n  tags: !<tag:example.com,2000:x> [a]\n", tags},
        {"non-specific tag", "icon: ! x\n", tags},
        {"directive tag used", "%TAG !e! tag:example.com,2000:\n---\nicon: !e!x y\n", tags},
        {"anchor and tag together", "icon: !!str &a x\n", anchors},
        {"alias after a syntax error is not reached", "a: 'x' y\nb: *x\n", std::nullopt},
        {"alias before a syntax error", "a: *x\nb: [\n", anchors},
        {"syntax error alone", "a: 'unclosed\n", std::nullopt},
    };
    for (const SubsetCase& c : cases) {
        EXPECT_EQ(check_yaml_subset(c.text), c.finding) << c.name;
    }
}

TEST(YamlSubset, skips_a_byte_order_mark_and_reads_crlf) {
    auto document = read_yaml_document("\xEF\xBB\xBFschemaVersion: 1\r\nicon: x\r\n");
    ASSERT_TRUE(document.has_value()) << document.error().description;
    ASSERT_TRUE(document->has_value());
    const YamlNode& root = **document;
    ASSERT_EQ(root.kind, YamlNodeKind::mapping);
    ASSERT_EQ(root.entries.size(), 2u);
    EXPECT_EQ(root.entries[0].key.text, "schemaVersion");
    EXPECT_EQ(root.entries[0].key.mark.line, 1u);
    EXPECT_EQ(root.entries[0].key.mark.column, 1u);
    EXPECT_EQ(root.entries[1].value.text, "x");
    EXPECT_EQ(root.entries[1].value.mark.line, 2u);
    EXPECT_EQ(root.entries[1].value.mark.column, 7u);
    EXPECT_FALSE(check_yaml_subset("\xEF\xBB\xBFschemaVersion: 1\r\n").has_value());
}

TEST(YamlSubset, builds_nodes_with_styles_and_one_based_positions) {
    auto document = read_yaml_document("a:\n  - 'q'\n  - p\n  -\nb: {c: \"\"}\n");
    ASSERT_TRUE(document.has_value()) << document.error().description;
    const YamlNode& root = **document;
    const YamlNode& list = root.entries[0].value;
    ASSERT_EQ(list.kind, YamlNodeKind::sequence);
    ASSERT_EQ(list.items.size(), 3u);
    EXPECT_FALSE(list.items[0].plain);
    EXPECT_EQ(list.items[0].text, "q");
    // A mark points at the opening character, here the quote: two spaces, the dash and one more
    // space put it at column 5.
    EXPECT_EQ(list.items[0].mark.line, 2u);
    EXPECT_EQ(list.items[0].mark.column, 5u);
    EXPECT_TRUE(list.items[1].plain);
    // The bare dash gives an empty scalar that is plain, whereas c below has empty text that is
    // not plain. Only this flag tells the two apart.
    EXPECT_TRUE(list.items[2].plain);
    EXPECT_EQ(list.items[2].text, "");
    const YamlNode& flow = root.entries[1].value;
    ASSERT_EQ(flow.kind, YamlNodeKind::mapping);
    EXPECT_EQ(flow.mark.line, 5u);
    EXPECT_EQ(flow.mark.column, 4u);
    EXPECT_FALSE(flow.entries[0].value.plain);
}

TEST(YamlSubset, empty_stream_has_no_document_and_syntax_errors_carry_positions) {
    auto empty = read_yaml_document("# only a comment\n");
    ASSERT_TRUE(empty.has_value());
    EXPECT_FALSE(empty->has_value());

    auto broken = read_yaml_document("a: 1\nb: 'open\n");
    ASSERT_FALSE(broken.has_value());
    ASSERT_TRUE(broken.error().mark.has_value());
    EXPECT_EQ(broken.error().mark->line, 3u);
    EXPECT_EQ(broken.error().mark->column, 1u);
    EXPECT_EQ(broken.error().description,
              "while scanning a quoted scalar, found unexpected end of stream at line 3 column 1");

    auto indentation = read_yaml_document("a:\n  b: 1\n c: 2\n");
    ASSERT_FALSE(indentation.has_value());
    ASSERT_TRUE(indentation.error().mark.has_value());
    // The key c at column 2 fits neither column 1 of a nor column 3 of b.
    EXPECT_EQ(indentation.error().mark->line, 3u);
    EXPECT_EQ(indentation.error().mark->column, 2u);
}

TEST(YamlSubset, bounds_nesting_depth) {
    std::string shallow(yaml_nesting_limit, '[');
    shallow += std::string(yaml_nesting_limit, ']');
    EXPECT_TRUE(read_yaml_document(shallow).has_value());

    // The brackets share one line, so the first one past the limit is at column yaml_nesting_limit
    // + 1.
    std::string deep(20000, '[');
    deep += std::string(20000, ']');
    auto result = read_yaml_document(deep);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().description,
              "recursion limit exceeded at line 1 column " + std::to_string(yaml_nesting_limit + 1));
    EXPECT_FALSE(check_yaml_subset(deep).has_value());
}

}  // namespace
}  // namespace vantorel
