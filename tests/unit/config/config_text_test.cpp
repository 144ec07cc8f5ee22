/*
 * Checks the text-level handling of .vantorel.yaml: lines, the end marker, top-level keys and
 * comments are located as byte offsets, and the icon and group writers must change a file without
 * reformatting the rest. The tests are mostly tables whose rows put an input beside the exact
 * bytes or message expected. Failures come back as values carrying a message, so a row can
 * describe a refusal as well as a result. Groups go through validate_project_group before they
 * reach the writer. No test leaves state for another.
 */
#include "config/config_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/result_message.hpp"

namespace vantorel {
namespace {

using testing::error_of;

// Folds both outcomes into one list so a table can hold them side by side: a failure becomes a
// single entry, its message wrapped in angle brackets.
std::vector<std::string> key_names(std::string_view text) {
    auto keys = index_top_level_yaml_keys(text);
    std::vector<std::string> out;
    if (!keys) return {"<" + keys.error().message + ">"};
    for (const TopLevelKey& key : *keys) out.push_back(key.key);
    return out;
}

TEST(ConfigText, SplitsLinesWithoutTheirBreaks) {
    using Spans = std::vector<LineSpan>;
    EXPECT_EQ(split_line_spans(""), Spans{});
    EXPECT_EQ(split_line_spans("a\n"), (Spans{{0, 1}}));
    // Spans are byte offsets with the end exclusive: "a" stops at 1 before its two break bytes,
    // "bc" covers 3 to 5, the empty line is 6 to 6, and "d" ends at 8 without a break.
    EXPECT_EQ(split_line_spans("a\r\nbc\n\nd"), (Spans{{0, 1}, {3, 5}, {6, 6}, {7, 8}}));
    EXPECT_EQ(split_line_spans("\r\n"), (Spans{{0, 0}}));
}

TEST(ConfigText, FindsTheDocumentEndMarker) {
    struct Case {
        std::string text;
        std::optional<std::size_t> marker;
    };
    // The marker is three dots at the very start of a line, with nothing after them but white
    // space or a comment, which may touch the dots. The offset is that of the first dot: "a: 1"
    // and a line feed fill bytes 0 to 4, giving 5, and a CRLF break makes it 6.
    const std::vector<Case> cases = {
        {"a: 1\n...\n", 5},
        {"a: 1\n... # end\nb\n", 5},
        {"a: 1\n...# end\n", 5},
        {"a: 1\r\n...   \r\n", 6},
        {"a: 1\n...\xE2\x80\xA8\n", 5},  // U+2028 counts as white space after the dots
        {"a: 1\n....\n", std::nullopt},
        {"a: 1\n ...\n", std::nullopt},
        {"a: 1\n... x\n", std::nullopt},
        {"a: '...'\n", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(find_document_end_marker(c.text), c.marker) << c.text;
    EXPECT_EQ(document_end("a: 1\n"), 5u);
}

TEST(ConfigText, IndexesTopLevelKeysByTheirScalarValue) {
    struct Case {
        std::string text;
        std::vector<std::string> keys;
    };
    // Keys are reported by decoded value, so 'group' and group are the same key, and a colon
    // inside quotes does not end one. Comments, directives, indented lines, sequence items and
    // lines without a colon yield no key. A line that opens a flow collection is refused even
    // after a valid key.
    const std::vector<Case> cases = {
        {"schemaVersion: 1\nicon: a.png\n", {"schemaVersion", "icon"}},
        {"'group':\n  id: x\n\"icon\": y\n", {"group", "icon"}},
        {"\xEF\xBB\xBFschemaVersion: 2\n", {"schemaVersion"}},
        {"# c: d\n%YAML 1.2\n---\na: 1\n", {"a"}},
        {"a:\n  b: 1\n\tc: 2\n d: 3\n", {"a"}},
        {"'x: y': 1\n\"p\\\": q\": 2\n", {"x: y", "p\": q"}},
        {"\xC2\x85x: 1\n\xE3\x80\x80y: 2\nz: 3\n", {"z"}},  // lines led by U+0085 or U+3000 are indented
        {"plain line\n- item: x\na: 1\n", {"a"}},
        {"a: 1\n...\nb: 2\n", {"a"}},
        {"{a: 1}\n", {"<.vantorel.yaml must use a top-level block mapping so Vantorel can preserve its formatting>"}},
        {"a: 1\n[b, c]\n", {"<.vantorel.yaml must use a top-level block mapping so Vantorel can preserve its formatting>"}},
    };
    for (const Case& c : cases) EXPECT_EQ(key_names(c.text), c.keys) << c.text;

    const std::string text = "\xEF\xBB\xBFschemaVersion: 2 # v\n\n# about the group\ngroup:\n  id: x\n...\n";
    auto keys = index_top_level_yaml_keys(text);
    ASSERT_TRUE(keys);
    ASSERT_EQ(keys->size(), 2u);
    EXPECT_EQ((*keys)[0].line_start, 3u);  // after the byte-order mark, which stays untouched
    EXPECT_EQ((*keys)[0].colon, 16u);
    // A block runs up to the line of the next key, so this one takes in the blank line and "#
    // about the group". A writer that must keep such lines has to trim the range first.
    EXPECT_EQ((*keys)[0].block_end, text.find("group:"));
    EXPECT_EQ((*keys)[1].block_end, text.find("..."));
}

TEST(ConfigText, FindsCommentsOnlyAfterWhiteSpaceAndOutsideQuotes) {
    EXPECT_EQ(find_yaml_comment_start(" a.png # c"), 7u);
    EXPECT_EQ(find_yaml_comment_start("# c"), 0u);
    EXPECT_EQ(find_yaml_comment_start(" a#b.png"), std::nullopt);
    EXPECT_EQ(find_yaml_comment_start(" 'a # b' # c"), 9u);
    // The escaped quote at 5 must not end the string, or the "#" at 7 would pass for a comment.
    // The closing quote is at 10, which leaves the comment at 12.
    EXPECT_EQ(find_yaml_comment_start(" \"a \\\" # b\" # c"), 12u);
    EXPECT_EQ(find_yaml_comment_start(" x\xE3\x80\x80# c"), 5u);  // U+3000 before the "#"
    // Returns the inner text with apostrophes doubled; the surrounding quotes are not part of the
    // result.
    EXPECT_EQ(yaml_single_quote("it's 'x'"), "it''s ''x''");
}

TEST(ConfigText, TrimsTrailingCommentAndBlankLinesOfABlock) {
    // Trimming walks back from the end over blank and comment lines, including the indented
    // comment and the line holding just U+3000, and stops after "id: x". Replacing the range up to
    // there leaves those lines in place.
    const std::string text = "group:\n  id: x\n  # inner\n\n# after\n\xE3\x80\x80\nicon: y\n";
    const std::size_t end = text.find("icon");
    EXPECT_EQ(trim_trailing_comment_lines(text, 0, end), text.find("  # inner"));
    // With no content line the result is the start of the range, so the range becomes empty.
    EXPECT_EQ(trim_trailing_comment_lines("# a\n", 0, 4), 0u);
    const std::string tail = "group:\n  id: x\n# c";
    EXPECT_EQ(trim_trailing_comment_lines(tail, 0, tail.size()), tail.find("# c"));
}

TEST(ConfigText, UpgradesOnlyAPlainSchemaVersionOne) {
    struct Case {
        std::string text;
        std::string out;  // empty: refused
    };
    // The edit swaps a single plain "1" for "2" and leaves spacing, comment and line break alone.
    // Other spellings, such as 01 or 0x1, are refused rather than rewritten.
    const std::vector<Case> cases = {
        {"schemaVersion: 1 # c\n", "schemaVersion: 2 # c\n"},
        {"schemaVersion:    1\r\n", "schemaVersion:    2\r\n"},
        {"schemaVersion: 1\xE3\x80\x80# c\n", "schemaVersion: 2\xE3\x80\x80# c\n"},
        {"schemaVersion: '1'\n", ""},
        {"schemaVersion: 01\n", ""},
        {"schemaVersion: 0x1\n", ""},
        {"schemaVersion:\n  1\n", ""},
    };
    for (const Case& c : cases) {
        std::string text = c.text;
        auto keys = index_top_level_yaml_keys(text);
        ASSERT_TRUE(keys && !keys->empty()) << c.text;
        auto upgraded = upgrade_schema_version_line(text, keys->front());
        if (c.out.empty()) {
            EXPECT_EQ(error_of(upgraded),
                      "schemaVersion 1 must be written as a scalar on its top-level line so Vantorel can "
                      "preserve the file")
                << c.text;
            // The function edits its argument in place, so a refusal has to come before the first
            // change to the text.
            EXPECT_EQ(text, c.text);
        } else {
            EXPECT_TRUE(upgraded) << c.text;
            EXPECT_EQ(text, c.out);
        }
    }
}

TEST(ConfigText, IconWriterEditsOneLineAndKeepsEverythingElse) {
    const std::string path(managed_icon_path);
    struct Case {
        std::string name;
        std::string in;
        std::string out;
    };
    // A new icon line goes at the end of the document, before "..." if there is one, after one
    // blank line; a blank line already there serves. One CRLF anywhere makes the inserted breaks
    // CRLF, even in a mixed file. When a value is replaced, the key's spelling, the blanks around
    // the value and the comment survive.
    const std::vector<Case> cases = {
        {"crlf", "schemaVersion: 1\r\n# keep\r\n", "schemaVersion: 1\r\n# keep\r\n\r\nicon: " + path + "\r\n"},
        {"one crlf anywhere", "schemaVersion: 1\n# a\r\n", "schemaVersion: 1\n# a\r\n\r\nicon: " + path + "\r\n"},
        {"no final line feed", "schemaVersion: 1\ndefaults:\n  role: cli",
         "schemaVersion: 1\ndefaults:\n  role: cli\n\nicon: " + path + "\n"},
        {"trailing blank line", "schemaVersion: 1\n\n", "schemaVersion: 1\n\nicon: " + path + "\n"},
        {"document end with comment", "schemaVersion: 1\n... # end\n# after\n",
         "schemaVersion: 1\n\nicon: " + path + "\n... # end\n# after\n"},
        {"replaced value keeps blanks and comment", "schemaVersion: 1\nicon:   old.png   # mine\n",
         "schemaVersion: 1\nicon:   " + path + "   # mine\n"},
        {"hash after a character is value", "schemaVersion: 1\nicon: a#b.png # c\n",
         "schemaVersion: 1\nicon: " + path + " # c\n"},
        {"double-quoted key", "schemaVersion: 1\n\"icon\": 'x.png'\ndefaults: {}\n",
         "schemaVersion: 1\n\"icon\": " + path + "\ndefaults: {}\n"},
        {"quoted value with hash", "schemaVersion: 1\nicon: 'a # b.png'\n", "schemaVersion: 1\nicon: " + path + "\n"},
        {"bom", "\xEF\xBB\xBFicon: x.png\nschemaVersion: 1\n", "\xEF\xBB\xBFicon: " + path + "\nschemaVersion: 1\n"},
        {"indented icon is not top-level", "schemaVersion: 3\ncommands:\n  - name: icon\n    argv: [x]\n",
         "schemaVersion: 3\ncommands:\n  - name: icon\n    argv: [x]\n\nicon: " + path + "\n"},
    };
    for (const Case& c : cases) {
        auto out = generate_icon_project_config(c.in);
        // The streamed message is evaluated just when the check fails, so error() is not called on
        // a success; the ASSERT also stops the test before *out is read from a failure.
        ASSERT_TRUE(out) << c.name << ": " << out.error().message;
        EXPECT_EQ(*out, c.out) << c.name;
    }
    // With no existing text the writer starts a file at schemaVersion 1, as an icon does not need
    // version 2.
    EXPECT_EQ(*generate_icon_project_config(std::nullopt), "schemaVersion: 1\n\nicon: " + path + "\n");
}

TEST(ConfigText, IconWriterRefusesWhatItCannotEditSafely) {
    struct Case {
        std::string in;
        std::string message;
    };
    // Plain and quoted spellings of icon are one key, hence the duplicate. A block scalar or a
    // value on the next line cannot be swapped within the key's line. Faults elsewhere, such as a
    // group under schemaVersion 1, stop the edit too, though the icon could be written.
    const std::vector<Case> cases = {
        {"{schemaVersion: 1}\n",
         ".vantorel.yaml must use a top-level block mapping so Vantorel can preserve its formatting"},
        {"schemaVersion: 1\nicon: a\n'icon': b\n", "Could not parse .vantorel.yaml: duplicate field"},
        {"schemaVersion: 1\nicon: |\n  a.png\n",
         "The top-level icon must be a scalar on its own line so Vantorel can preserve its formatting"},
        {"schemaVersion: 1\nicon:\n  a.png\n",
         "The top-level icon must be a scalar on its own line so Vantorel can preserve its formatting"},
        {"schemaVersion: 1\ngroup:\n  id: a\n  label: A\n  role: parent\n",
         "Project groups require .vantorel.yaml schemaVersion 2"},
        {"schemaVersion: 1\nicon: &a x\n", ".vantorel.yaml cannot use YAML anchors, aliases, or merge keys"},
        {"schemaVersion: 7\n", "Unsupported .vantorel.yaml schema version 7; expected 1, 2, or 3"},
    };
    for (const Case& c : cases) {
        auto out = generate_icon_project_config(c.in);
        ASSERT_FALSE(out) << c.in;
        // Compares prefixes, because parser messages can go on with a field name and a position.
        EXPECT_TRUE(out.error().message.starts_with(c.message)) << c.in << " -> " << out.error().message;
    }
}

TEST(ConfigText, IconWriterKeepsTheSizeLimit) {
    // The blank line and the icon line add 35 bytes with "\n" and 37 with "\r\n".
    const std::string head = "schemaVersion: 1\n# ";
    // head has 19 bytes, so 65481 letters and a line feed make 65501; the 35 added bytes give
    // exactly 65536, which is still accepted.
    std::string fits = head + std::string(65501 - head.size() - 1, 'x') + "\n";
    auto grown = generate_icon_project_config(fits);
    ASSERT_TRUE(grown) << grown.error().message;
    EXPECT_EQ(grown->size(), 65536u);
    const std::string crlf_head = "schemaVersion: 1\r\n# ";
    // 20 + 65478 + 2 bytes make 65500, and 37 more reach 65537, one past the limit. The input
    // alone would fit, so the check has to look at the result.
    std::string over = crlf_head + std::string(65500 - crlf_head.size() - 2, 'x') + "\r\n";
    ASSERT_EQ(over.size(), 65500u);
    EXPECT_EQ(error_of(generate_icon_project_config(over)),
              "The updated .vantorel.yaml would exceed the 65536 byte size limit");
}


// Builds a group with the fixed id "app" through the real validation, so the writer gets trimmed
// fields. A failure is recorded without stopping the test, and an empty group is returned instead
// of dereferencing an error.
ProjectConfigGroup validated_group(std::string label, std::string role, std::optional<std::string> component,
                                   std::uint32_t order) {
    auto group = validate_project_group(RawProjectGroup{"app", std::move(label), std::move(role),
                                                        std::move(component), order});
    EXPECT_TRUE(group) << group.error().message;
    return group ? *group : ProjectConfigGroup{};
}

TEST(ConfigText, GroupWriterReplacesOnlyTheGroupBlock) {
    const ProjectConfigGroup component = validated_group("It's App", "component", "UI", 2);
    const std::string block =
        "group:\n  id: app\n  label: 'It''s App'\n  role: component\n  component: 'UI'\n  order: 2\n";
    const std::string crlf_block =
        "group:\r\n  id: app\r\n  label: 'It''s App'\r\n  role: component\r\n  component: 'UI'\r\n  order: 2\r\n";
    struct Case {
        std::string name;
        std::string in;
        std::string out;
    };
    // A missing group is appended after a blank line; an existing one is replaced from its key
    // line to its last content line, with no blank line added. Comments inside the old block go
    // with it, those after it stay. Version 1 is raised to 2, but 3 is not lowered, and a quoted
    // group key comes back plain.
    const std::vector<Case> cases = {
        {"no final line feed", "schemaVersion: 2\ndefaults:\n  role: cli",
         "schemaVersion: 2\ndefaults:\n  role: cli\n\n" + block},
        {"schema 1 becomes 2 with its comment", "schemaVersion: 1 # c\n# keep\n",
         "schemaVersion: 2 # c\n# keep\n\n" + block},
        {"schema 3 stays", "schemaVersion: 3\ncommands:\n  - name: b\n    argv: [make]\n",
         "schemaVersion: 3\ncommands:\n  - name: b\n    argv: [make]\n\n" + block},
        {"crlf", "schemaVersion: 2\r\n", "schemaVersion: 2\r\n\r\n" + crlf_block},
        {"one crlf anywhere", "schemaVersion: 2\n# x\r\n", "schemaVersion: 2\n# x\r\n\r\n" + crlf_block},
        {"trailing blank line", "schemaVersion: 2\n\n", "schemaVersion: 2\n\n" + block},
        {"document end with comment", "schemaVersion: 2\n... # end\n", "schemaVersion: 2\n\n" + block + "... # end\n"},
        {"old block: inner comments go, trailing ones stay",
         "schemaVersion: 2\ngroup:\n  # inner\n  id: old\n  label: Old # c\n  role: parent\n# after group\n\n"
         "icon: x.png\n",
         "schemaVersion: 2\n" + block + "# after group\n\nicon: x.png\n"},
        {"quoted key", "schemaVersion: 2\n'group':\n  id: old\n  label: Old\n  role: parent\n", "schemaVersion: 2\n" + block},
        {"double-quoted key last without line feed", "schemaVersion: 2\n\"group\": {id: old, label: Old, role: parent}",
         "schemaVersion: 2\n" + block},
        {"byte-order mark", "\xEF\xBB\xBFgroup:\n  id: old\n  label: Old\n  role: parent\nschemaVersion: 2\n",
         "\xEF\xBB\xBF" + block + "schemaVersion: 2\n"},
        {"colon and hash inside quotes", "schemaVersion: 2\ndefaults:\n  category: 'a: b # c'\n  role: \"x#y\"\n",
         "schemaVersion: 2\ndefaults:\n  category: 'a: b # c'\n  role: \"x#y\"\n\n" + block},
        {"hash right after a character", "schemaVersion: 2\nicon: a#b.png\n", "schemaVersion: 2\nicon: a#b.png\n\n" + block},
    };
    for (const Case& c : cases) {
        auto out = generate_group_project_config(c.in, component);
        ASSERT_TRUE(out) << c.name << ": " << out.error().message;
        EXPECT_EQ(*out, c.out) << c.name;
    }

    // Labels are trimmed of Unicode white space (U+3000, U+0085, U+2028) before they are written.
    const ProjectConfigGroup parent = validated_group("\xE3\x80\x80Tools\xC2\x85\xE2\x80\xA8", " parent ", std::nullopt, 0);
    // A parent with order 0 is written without component and order lines, and its role loses its
    // blanks as the label does.
    EXPECT_EQ(new_group_project_config(parent), "schemaVersion: 2\n\ngroup:\n  id: app\n  label: 'Tools'\n  role: parent\n");
}

TEST(ConfigText, GroupWriterRefusesWhatItCannotEditSafely) {
    const ProjectConfigGroup component = validated_group("App", "component", "UI", 1);
    struct Case {
        std::string in;
        std::string message;
        ProjectConfigGroup group;
    };
    const std::string block_mapping =
        ".vantorel.yaml must use a top-level block mapping so Vantorel can preserve its formatting";
    // Parsing comes before the check of the form: the stray flow line gets the parser's message,
    // while {schemaVersion: 2} parses and is then refused. 0x1 reads as version 1 but is no plain
    // "1" to upgrade. The "? key" form is valid YAML that the line index does not find. A group
    // already under schemaVersion 1 is an error, not a reason to upgrade.
    const std::vector<Case> cases = {
        {"{schemaVersion: 2}\n", block_mapping, component},
        {"schemaVersion: 2\nicon: x\n{a: 1}\n",
         "Could not parse .vantorel.yaml: while scanning a simple key, could not find expected ':' at line 4 column 1",
         component},
        {"schemaVersion: 2\ngroup:\n  id: a\n  label: A\n  role: parent\n'group':\n  id: b\n  label: B\n  role: parent\n",
         "Could not parse .vantorel.yaml: duplicate field `group` at line 6 column 1", component},
        {"schemaVersion: '1'\n", "Could not parse .vantorel.yaml: invalid type: string \"1\", expected u32 at line 1 column 16", component},
        {"schemaVersion: 0x1\n",
         "schemaVersion 1 must be written as a scalar on its top-level line so Vantorel can preserve the file", component},
        {"? schemaVersion\n: 2\n", ".vantorel.yaml must use one top-level schemaVersion key in block-map form", component},
        {"schemaVersion: 1\ngroup:\n  id: a\n  label: A\n  role: parent\n",
         "Project groups require .vantorel.yaml schemaVersion 2", component},
        {"schemaVersion: 2\n", "The generated project group did not match the requested values",
         validated_group("App", "parent", std::nullopt, 3)},
    };
    // The last row passes validation but asks for a parent with order 3; the writer has to report
    // the mismatch rather than drop the order silently.
    for (const Case& c : cases) {
        auto out = generate_group_project_config(c.in, c.group);
        ASSERT_FALSE(out) << c.in << " -> " << *out;
        EXPECT_EQ(out.error().message, c.message) << c.in;
    }

    const std::string head = "schemaVersion: 2\r\n# ";
    // The input has 20 + 65478 + 2 = 65500 bytes, leaving 36. With CRLF breaks the blank,
    // "group:", id and label lines already take 2 + 8 + 11 + 16 = 37, so the block cannot fit.
    const std::string big = head + std::string(65500 - head.size() - 2, 'x') + "\r\n";
    EXPECT_EQ(error_of(generate_group_project_config(big, component)),
              "The updated .vantorel.yaml would exceed the 65536 byte size limit");
}

}  // namespace
}  // namespace vantorel
