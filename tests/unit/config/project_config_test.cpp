/*
 * Checks the loading of a `.vantorel.yaml` project file into a state that is loaded, invalid or
 * unsupported, along with its JSON form and the validators and comparisons beside it. Most tests
 * write text to a temporary folder through load_text and compare the returned state. The refusal
 * tables go through expect_refused, and their cases fix an order of checks: refused YAML
 * constructs, then field names and types, then the schema version, then the values in the
 * sections. A file with faults in two of these stages is reported for the earlier one, so
 * reordering the loader changes the results expected here.
 */
#include "config/project_config.hpp"

#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/sha256.hpp"
#include "support/temp_dir.hpp"

namespace vantorel {
namespace {

using testing::sha256_of;
using testing::TempDir;
using testing::write_file;

// An empty result means that no file was found, which cannot be right just after writing one.
// Throwing turns that into a test failure instead of a dereference of nothing. The state is
// returned by value and so does not depend on the local folder object.
ProjectConfigState load_text(const std::string& text) {
    TempDir root;
    write_file(root / ".vantorel.yaml", text);
    auto state = load_project_config(root.path());
    if (!state) throw std::runtime_error("no state for a present file");
    return *state;
}

// The item is pasted in as YAML source, so an empty string has to be passed with its quotes, as
// `''`. repeat_list(3, "a") gives `[a, a, a]`, and a count of 0 gives `[]`.
std::string repeat_list(std::size_t count, const std::string& item) {
    std::string list = "[";
    for (std::size_t i = 0; i < count; ++i) list += (i ? ", " : "") + item;
    return list + "]";
}

// The number in the name equals the command's position from zero: commands_text(2) holds c0 and
// c1. The test of command indexes relies on this.
std::string commands_text(std::size_t count) {
    std::string text = "schemaVersion: 3\ncommands:\n";
    for (std::size_t i = 0; i < count; ++i) text += "  - {name: c" + std::to_string(i) + ", argv: [x]}\n";
    return text;
}

const std::string group_v2 = "schemaVersion: 2\ngroup:\n";

// A refused file: its state, version, the one error and its position.
struct RefusedCase {
    const char* name;
    std::string text;
    std::string state;
    // Empty when the file is refused for its encoding, a YAML construct or a field's name or type,
    // even if the text holds a good version. Once those stages are passed, the version is kept in
    // the state, also when it is unsupported.
    std::optional<std::uint32_t> schema_version;
    std::string code;
    // Path of the faulty value, such as `commands[0].argv[1]`. It stays empty for syntax faults,
    // whose message names the key itself.
    std::optional<std::string> field;
    std::string message;
    // Cases that leave out line and column do not skip the check: expect_refused then demands that
    // the issue has no position.
    std::optional<std::uint64_t> line = std::nullopt;
    std::optional<std::uint64_t> column = std::nullopt;
};

// This has to return void, because a failed ASSERT returns from the function it stands in. That
// ends the current case, while the caller's loop goes on with the next one.
void expect_refused(const RefusedCase& c) {
    // The cases share the checks below, so without the trace a failure would not tell which case
    // it belongs to.
    SCOPED_TRACE(c.name);
    ProjectConfigState state = load_text(c.text);
    EXPECT_EQ(state.state, c.state);
    EXPECT_EQ(state.source, ".vantorel.yaml");
    EXPECT_EQ(state.schema_version, c.schema_version);
    // Sections that were good on their own must be dropped too. In the case `defaults before a
    // valid group` the group has no fault, yet the state must not carry it.
    EXPECT_FALSE(state.defaults.has_value());
    EXPECT_FALSE(state.group.has_value());
    EXPECT_TRUE(state.commands.empty());
    EXPECT_FALSE(state.icon_data_url.has_value());
    // The file's bytes were available, but a fingerprint belongs to a loaded state alone.
    EXPECT_FALSE(state.fingerprint.has_value());
    // Exactly one issue, even for files with several faults. The check must stop here on failure,
    // since the next line takes the first element.
    ASSERT_EQ(state.issues.size(), 1u);
    const ProjectConfigIssue& issue = state.issues[0];
    EXPECT_EQ(issue.code, c.code);
    EXPECT_EQ(issue.severity, "error");
    EXPECT_EQ(issue.field, c.field);
    EXPECT_EQ(issue.message, c.message);
    EXPECT_EQ(issue.line, c.line);
    EXPECT_EQ(issue.column, c.column);
}

const std::string parse = "Could not parse .vantorel.yaml: ";
// The order of the names is part of the message, so a new top-level field has to be put at the
// same place here as in the loader.
const std::string top_fields =
    "one of `schemaVersion`, `defaults`, `group`, `commands`, `icon`";

// A number that is an integer but does not fit the field is an invalid value: `-1`, `4294967296`
// for 32 bits, `256` for 8 bits, and also `-0`, although it equals zero. Text not taken as an
// integer is an invalid type: `01` and `0x+1` count as strings, `1.0` as floating point and a
// quoted `'1'` as a string.
TEST(ProjectConfigLoad, syntax_faults_name_the_key_and_its_position) {
    // Lines and columns count from 1. `schemaVersion: ` is 15 characters long, so its value starts
    // at column 16. An unknown key is placed at the key, a duplicate at its second occurrence, and
    // a missing field at the start of the mapping that lacks it: `group: {}` gives column 8. An
    // empty document has no such mapping, so its message and issue carry no position. A value left
    // out after `destructive:` is placed right behind the colon, at column 17.
    const RefusedCase cases[] = {
        {"empty file", "", "invalid", {}, "config-syntax", {}, parse + "missing field `schemaVersion`"},
        {"comments only", "# nothing\n\n   # more\n", "invalid", {}, "config-syntax", {},
         parse + "missing field `schemaVersion`"},
        {"quoted version", "schemaVersion: '1'\n", "invalid", {}, "config-syntax", {},
         parse + "invalid type: string \"1\", expected u32 at line 1 column 16", 1, 16},
        {"leading zero", "schemaVersion: 01\n", "invalid", {}, "config-syntax", {},
         parse + "invalid type: string \"01\", expected u32 at line 1 column 16", 1, 16},
        {"fraction", "schemaVersion: 1.0\n", "invalid", {}, "config-syntax", {},
         parse + "invalid type: floating point `1.0`, expected u32 at line 1 column 16", 1, 16},
        {"negative", "schemaVersion: -1\n", "invalid", {}, "config-syntax", {},
         parse + "invalid value: integer `-1`, expected u32 at line 1 column 16", 1, 16},
        {"negative zero", "schemaVersion: -0\n", "invalid", {}, "config-syntax", {},
         parse + "invalid value: integer `-0`, expected u32 at line 1 column 16", 1, 16},
        {"negative zero order", "schemaVersion: 2\ngroup: {id: a, label: A, role: parent, order: -0}\n",
         "invalid", {}, "config-syntax", {},
         parse + "invalid value: integer `-0`, expected u32 at line 2 column 47", 2, 47},
        {"beyond 32 bits", "schemaVersion: 4294967296\n", "invalid", {}, "config-syntax", {},
         parse + "invalid value: integer `4294967296`, expected u32 at line 1 column 16", 1, 16},
        {"sign after prefix", "schemaVersion: 0x+1\n", "invalid", {}, "config-syntax", {},
         parse + "invalid type: string \"0x+1\", expected u32 at line 1 column 16", 1, 16},
        {"null version", "schemaVersion: ~\n", "invalid", {}, "config-syntax", {},
         parse + "invalid type: unit value, expected u32 at line 1 column 16", 1, 16},
        {"key case matters", "schemaVersion: 1\nSchemaVersion: 1\n", "invalid", {}, "config-syntax", {},
         parse + "unknown field `SchemaVersion`, expected " + top_fields + " at line 2 column 1", 2, 1},
        {"future key is not a version fault", "schemaVersion: 4\nplugins: []\n", "invalid", {},
         "config-syntax", {},
         parse + "unknown field `plugins`, expected " + top_fields + " at line 2 column 1", 2, 1},
        {"unknown group key", group_v2 + "  id: a\n  label: A\n  role: parent\n  colour: red\n",
         "invalid", {}, "config-syntax", {},
         parse + "unknown field `colour`, expected one of `id`, `label`, `role`, `component`, "
                 "`order` at line 6 column 3",
         6, 3},
        {"unknown command key", "schemaVersion: 3\ncommands:\n  - {name: x, argv: [a], cwd: b}\n",
         "invalid", {}, "config-syntax", {},
         parse + "unknown field `cwd`, expected one of `name`, `argv`, `destructive` at line 3 "
                 "column 26",
         3, 26},
        {"duplicate top-level key", "schemaVersion: 1\nicon: a.png\nicon: b.png\n", "invalid", {},
         "config-syntax", {}, parse + "duplicate field `icon` at line 3 column 1", 3, 1},
        {"duplicate nested key", "schemaVersion: 1\ndefaults:\n  role: a\n  role: b\n", "invalid", {},
         "config-syntax", {}, parse + "duplicate field `role` at line 4 column 3", 4, 3},
        {"empty flow group", "schemaVersion: 2\ngroup: {}\n", "invalid", {}, "config-syntax", {},
         parse + "missing field `id` at line 2 column 8", 2, 8},
        {"missing argv", "schemaVersion: 3\ncommands:\n  - name: x\n", "invalid", {}, "config-syntax",
         {}, parse + "missing field `argv` at line 3 column 5", 3, 5},
        {"null defaults", "schemaVersion: 1\ndefaults: null\n", "invalid", {}, "config-syntax", {},
         parse + "invalid type: unit value, expected struct RawProjectDefaults at line 2 column 11", 2,
         11},
        {"null tags", "schemaVersion: 1\ndefaults:\n  tags: ~\n", "invalid", {}, "config-syntax", {},
         parse + "invalid type: unit value, expected a sequence at line 3 column 9", 3, 9},
        {"scalar for a list", "schemaVersion: 1\ndefaults:\n  tags: web\n", "invalid", {},
         "config-syntax", {}, parse + "invalid type: string \"web\", expected a sequence at line 3 column 9",
         3, 9},
        {"nested list item", "schemaVersion: 1\ndefaults:\n  tags: [[a]]\n", "invalid", {},
         "config-syntax", {}, parse + "invalid type: sequence, expected a string at line 3 column 10", 3,
         10},
        {"sequence for a section", "schemaVersion: 1\ndefaults: [a]\n", "invalid", {}, "config-syntax",
         {}, parse + "invalid type: sequence, expected struct RawProjectDefaults at line 2 column 11", 2,
         11},
        {"mapping for commands", "schemaVersion: 3\ncommands: {name: x}\n", "invalid", {},
         "config-syntax", {}, parse + "invalid type: map, expected a sequence at line 2 column 11", 2,
         11},
        {"scalar command", "schemaVersion: 3\ncommands: [x]\n", "invalid", {}, "config-syntax", {},
         parse + "invalid type: string \"x\", expected struct RawProjectCommand at line 2 column 12", 2,
         12},
        {"mapping for text", "schemaVersion: 1\nicon: {a: b}\n", "invalid", {}, "config-syntax", {},
         parse + "invalid type: map, expected a string at line 2 column 7", 2, 7},
        {"destructive yes", "schemaVersion: 3\ncommands:\n  - name: x\n    argv: [a]\n    destructive: yes\n",
         "invalid", {}, "config-syntax", {},
         parse + "invalid type: string \"yes\", expected a boolean at line 5 column 18", 5, 18},
        {"destructive empty", "schemaVersion: 3\ncommands:\n  - name: x\n    argv: [a]\n    destructive:\n",
         "invalid", {}, "config-syntax", {},
         parse + "invalid type: unit value, expected a boolean at line 5 column 17", 5, 17},
        {"quoted boolean", "schemaVersion: 3\ncommands: [{name: x, argv: [a], destructive: 'true'}]\n",
         "invalid", {}, "config-syntax", {},
         parse + "invalid type: string \"true\", expected a boolean at line 2 column 46", 2, 46},
        {"priority beyond 8 bits", "schemaVersion: 1\ndefaults:\n  priority: 256\n", "invalid", {},
         "config-syntax", {}, parse + "invalid value: integer `256`, expected u8 at line 3 column 13", 3,
         13},
        {"order beyond 32 bits",
         "schemaVersion: 2\ngroup: {id: a, label: A, role: parent, order: 4294967296}\n", "invalid", {},
         "config-syntax", {},
         parse + "invalid value: integer `4294967296`, expected u32 at line 2 column 47", 2, 47},
        {"root is a list", "- a\n", "invalid", {}, "config-syntax", {},
         parse + "invalid type: sequence, expected struct RawProjectConfig at line 1 column 1", 1, 1},
        {"complex key", "schemaVersion: 1\n? [a]\n: b\n", "invalid", {}, "config-syntax", {},
         parse + "invalid type: sequence, expected a field identifier at line 2 column 3", 2, 3},
        {"unclosed quote", "schemaVersion: 1\nicon: 'x\n", "invalid", {}, "config-syntax", {},
         parse + "while scanning a quoted scalar, found unexpected end of stream at line 3 column 1", 3,
         1},
        {"control character in the text", std::string("schemaVersion: 1\nicon: a\x01b\n"), "invalid", {},
         "config-syntax", {}, parse + "control characters are not allowed at line 2 column 8", 2, 8},
        {"syntax error before an alias", "schemaVersion: [1\nicon: *a\n", "invalid", {},
         "config-syntax", {},
         parse + "while parsing a flow sequence, did not find expected ',' or ']' at line 2 column 5",
         2, 5},
    };
    for (const RefusedCase& c : cases) expect_refused(c);
}

// A refused construct is reported without a position. Against a syntax fault, the one met first in
// the text wins: `icon: *a` followed by an unclosed `bad: [` is an alias fault, while the unclosed
// `[1` before `icon: *a` in the test above is a syntax fault. Against a schema fault the construct
// wins in either order, as the quoted version `'9'` before `unknown: *a` shows.
TEST(ProjectConfigLoad, refused_constructs_encoding_and_versions) {
    const std::string cannot = ".vantorel.yaml cannot use ";
    // The byte E9 alone is not UTF-8, and C0 AF is an overlong form, which UTF-8 forbids; the
    // first is refused even inside a comment. `<<` is refused by its text, whether quoted or used
    // as a value. With an anchor and a tag on one node, the anchor is reported. Version 4 with
    // priority 9 and the id `BAD` is reported for the version, as the sections are not checked
    // then. `commands: []` counts as present in version 2, although it holds no command.
    const RefusedCase cases[] = {
        {"invalid byte in a comment", "schemaVersion: 1\n# caf\xE9\n", "invalid", {}, "config-encoding",
         {}, ".vantorel.yaml must use UTF-8 text"},
        {"overlong encoding", "schemaVersion: 1\nicon: \xC0\xAF\n", "invalid", {}, "config-encoding", {},
         ".vantorel.yaml must use UTF-8 text"},
        {"second document", "schemaVersion: 1\n---\nschemaVersion: 1\n", "invalid", {},
         "unsupported-yaml-feature", {}, cannot + "multiple YAML documents"},
        {"alias", "schemaVersion: 1\nicon: *a\n", "invalid", {}, "unsupported-yaml-feature", {},
         cannot + "YAML anchors, aliases, or merge keys"},
        {"alias before a later syntax fault", "schemaVersion: 1\nicon: *a\nbad: [\n", "invalid", {},
         "unsupported-yaml-feature", {}, cannot + "YAML anchors, aliases, or merge keys"},
        {"alias despite schema faults", "schemaVersion: '9'\nunknown: *a\n", "invalid", {},
         "unsupported-yaml-feature", {}, cannot + "YAML anchors, aliases, or merge keys"},
        {"anchor in a section", "schemaVersion: 1\ndefaults:\n  role: &r x\n", "invalid", {},
         "unsupported-yaml-feature", {}, cannot + "YAML anchors, aliases, or merge keys"},
        {"merge key quoted", "schemaVersion: 1\ndefaults:\n  \"<<\": x\n", "invalid", {},
         "unsupported-yaml-feature", {}, cannot + "YAML anchors, aliases, or merge keys"},
        {"merge text as a value", "schemaVersion: 1\nicon: <<\n", "invalid", {},
         "unsupported-yaml-feature", {}, cannot + "YAML anchors, aliases, or merge keys"},
        {"anchor and tag", "schemaVersion: !!int &v 1\n", "invalid", {}, "unsupported-yaml-feature",
         {}, cannot + "YAML anchors, aliases, or merge keys"},
        {"standard integer tag", "schemaVersion: !!int 1\n", "invalid", {}, "unsupported-yaml-feature",
         {}, cannot + "custom YAML tags"},
        {"tag inside a command", "schemaVersion: 3\ncommands:\n  - name: !x n\n    argv: [a]\n",
         "invalid", {}, "unsupported-yaml-feature", {}, cannot + "custom YAML tags"},
        {"version 4", "schemaVersion: 4\n", "unsupported", 4, "unsupported-schema", "schemaVersion",
         "Unsupported .vantorel.yaml schema version 4; expected 1, 2, or 3"},
        {"version 0", "schemaVersion: 0\n", "unsupported", 0, "unsupported-schema", "schemaVersion",
         "Unsupported .vantorel.yaml schema version 0; expected 1, 2, or 3"},
        {"version 4 leaves sections alone",
         "schemaVersion: 4\ndefaults: {priority: 9}\ngroup: {id: BAD, label: x, role: y}\n",
         "unsupported", 4, "unsupported-schema", "schemaVersion",
         "Unsupported .vantorel.yaml schema version 4; expected 1, 2, or 3"},
        {"group in version 1 is looked at first",
         "schemaVersion: 1\ngroup: {id: a, label: A, role: parent}\ncommands: []\n", "invalid", 1,
         "group-requires-schema-2", "group", "Project groups require .vantorel.yaml schemaVersion 2"},
        {"empty command list in version 2", "schemaVersion: 2\ncommands: []\n", "invalid", 2,
         "commands-require-schema-3", "commands",
         "Project commands require .vantorel.yaml schemaVersion 3"},
        {"commands in version 1", "schemaVersion: 1\ncommands:\n  - {name: x, argv: [a]}\n", "invalid",
         1, "commands-require-schema-3", "commands",
         "Project commands require .vantorel.yaml schemaVersion 3"},
    };
    for (const RefusedCase& c : cases) expect_refused(c);
}

// These values have the right type and break a range or form, so the version is known and the
// issue names a path. Priority shows the border: 256 does not fit 8 bits and fails earlier, as a
// syntax fault with a position, while 6 fits and fails here, against the range 1 to 5.
TEST(ProjectConfigLoad, value_rules_report_the_first_fault_with_its_path) {
    // One more than the 80 characters a label may have. The group id is held to the same length.
    const std::string label81(81, 'x');
    // Each of these 65 values is also an invalid label by itself. The message about the count
    // therefore proves that the list is counted before its values are looked at.
    const std::string tags65 = repeat_list(65, "''");
    // One more than the 4096 characters an argument may have; the accepted length is tested
    // further down.
    const std::string argument4097(4097, 'a');
    auto group = [&](const std::string& body) { return group_v2 + body; };
    // The argument is YAML source for the list. command("") leaves `argv:` without a value, which
    // reads as an empty list and is reported for its count, not for its type.
    auto command = [](const std::string& argv) {
        return "schemaVersion: 3\ncommands:\n  - name: run\n    argv: " + argv + "\n";
    };
    const std::string slug =
        "Group ID must be a lowercase slug using letters, numbers, dots, dashes, or underscores";
    const std::string argument_message =
        "Project command arguments cannot contain control characters or exceed 4096 characters";
    const std::string argv_count = "Project command argv must contain between 1 and 64 arguments";
    // Where a file has two faults, the case fixes which one is found first: `defaults` before
    // `group`, and the id before the label. The first argument has a rule of its own: `''` is
    // refused as an empty executable, while a tab there is refused as a control character. The
    // escapes in double quotes, such as `\\x85`, reach the YAML reader as escapes, so the control
    // character appears when the value is decoded and not in the file's text.
    const RefusedCase cases[] = {
        {"priority 0", "schemaVersion: 1\ndefaults: {priority: 0}\n", "invalid", 1, "invalid-default",
         "defaults.priority", "Project priority must be between 1 and 5"},
        {"priority 6", "schemaVersion: 1\ndefaults: {priority: 6}\n", "invalid", 1, "invalid-default",
         "defaults.priority", "Project priority must be between 1 and 5"},
        {"defaults before a valid group",
         "schemaVersion: 2\ndefaults: {priority: 9}\ngroup: {id: a, label: A, role: parent}\n",
         "invalid", 2, "invalid-default", "defaults.priority", "Project priority must be between 1 and 5"},
        {"category of 81", "schemaVersion: 1\ndefaults: {category: " + label81 + "}\n", "invalid", 1,
         "invalid-default", "defaults.category", "defaults.category contains an invalid label"},
        {"role of spaces", "schemaVersion: 1\ndefaults: {role: '   '}\n", "invalid", 1,
         "invalid-default", "defaults.role", "defaults.role contains an invalid label"},
        {"tab inside a label", "schemaVersion: 1\ndefaults: {role: \"a\\tb\"}\n", "invalid", 1,
         "invalid-default", "defaults.role", "defaults.role contains an invalid label"},
        {"line break inside a label", "schemaVersion: 1\ndefaults: {role: \"a\\nb\"}\n", "invalid", 1,
         "invalid-default", "defaults.role", "defaults.role contains an invalid label"},
        {"C1 control inside a label", "schemaVersion: 1\ndefaults: {category: \"a\\x85b\"}\n", "invalid",
         1, "invalid-default", "defaults.category", "defaults.category contains an invalid label"},
        {"65 tags fail on the count", "schemaVersion: 1\ndefaults: {tags: " + tags65 + "}\n", "invalid",
         1, "invalid-default", "defaults.tags", "defaults.tags cannot contain more than 64 values"},
        {"empty pillar", "schemaVersion: 1\ndefaults: {pillars: [ok, '']}\n", "invalid", 1,
         "invalid-default", "defaults.pillars", "defaults.pillars contains an invalid label"},
        {"upper-case id", group("  id: My-app\n  label: x\n  role: parent\n"), "invalid", 2,
         "invalid-group", "group.id", slug},
        {"leading dash", group("  id: -app\n  label: x\n  role: parent\n"), "invalid", 2,
         "invalid-group", "group.id", slug},
        {"trailing dash", group("  id: app-\n  label: x\n  role: parent\n"), "invalid", 2,
         "invalid-group", "group.id", slug},
        {"inner space", group("  id: my app\n  label: x\n  role: parent\n"), "invalid", 2,
         "invalid-group", "group.id", slug},
        {"id of 81", group("  id: " + label81 + "\n  label: x\n  role: parent\n"), "invalid", 2,
         "invalid-group", "group.id", slug},
        {"non-ASCII id", group("  id: caf\xC3\xA9\n  label: x\n  role: parent\n"), "invalid", 2,
         "invalid-group", "group.id", slug},
        {"bad id and bad label report the id", group("  id: BAD\n  label: ''\n  role: parent\n"),
         "invalid", 2, "invalid-group", "group.id", slug},
        {"bad label", group("  id: a\n  label: ' '\n  role: parent\n"), "invalid", 2, "invalid-group",
         "group.label", "group.label contains an invalid label"},
        {"order 10000", group("  id: a\n  label: A\n  role: parent\n  order: 10000\n"), "invalid", 2,
         "invalid-group", "group.order", "Group component order must be between 0 and 9999"},
        {"component without label", group("  id: a\n  label: A\n  role: component\n"), "invalid", 2,
         "invalid-group", "group.component", "Component projects must define a component label"},
        {"parent with a label", group("  id: a\n  label: A\n  role: parent\n  component: ui\n"),
         "invalid", 2, "invalid-group", "group.component",
         "Parent projects cannot define a component label"},
        {"capital role", group("  id: a\n  label: A\n  role: Parent\n"), "invalid", 2, "invalid-group",
         "group.role", "Group role must be parent or component"},
        {"invalid component label",
         group("  id: a\n  label: A\n  role: component\n  component: \"\\t\"\n"), "invalid", 2,
         "invalid-group", "group.component", "group.component contains an invalid label"},
        {"33 commands", commands_text(33), "invalid", 3, "invalid-command", "commands",
         "Project commands cannot contain more than 32 entries"},
        {"second command without a name",
         "schemaVersion: 3\ncommands:\n  - {name: a, argv: [x]}\n  - {name: '', argv: [x]}\n",
         "invalid", 3, "invalid-command", "commands[1].name", "commands[1].name contains an invalid label"},
        {"empty argv", command("[]"), "invalid", 3, "invalid-command", "commands[0].argv", argv_count},
        {"argv left empty", command(""), "invalid", 3, "invalid-command", "commands[0].argv", argv_count},
        {"65 arguments", command(repeat_list(65, "a")), "invalid", 3, "invalid-command",
         "commands[0].argv", argv_count},
        {"empty executable", command("['', b]"), "invalid", 3, "invalid-command", "commands[0].argv[0]",
         "Project command executable cannot be empty"},
        {"tab as the executable", command("[\"\\t\"]"), "invalid", 3, "invalid-command",
         "commands[0].argv[0]", argument_message},
        {"argument of 4097", command("[a, " + argument4097 + "]"), "invalid", 3, "invalid-command",
         "commands[0].argv[1]", argument_message},
        {"DEL inside an argument", command("[a, \"x\\x7Fy\"]"), "invalid", 3, "invalid-command",
         "commands[0].argv[1]", argument_message},
    };
    for (const RefusedCase& c : cases) expect_refused(c);
}

TEST(ProjectConfigLoad, loaded_state_has_every_field_in_order) {
    // Several conversions meet in this text. `0x2` becomes 2, the unquoted 123 becomes the text
    // "123", and `True` becomes true. The quoted id and role lose their outer spaces before they
    // are checked. `web` and `'  WEB  '` equal `Web` once trimmed and lower-cased, so the first
    // form stays. The arguments `' '` and `''` are kept as they are.
    const std::string text =
        "schemaVersion: 3\n"
        "defaults:\n"
        "  category:  Tools  \n"
        "  priority: 0x2\n"
        "  tags: [Web, web, '  WEB  ', cli]\n"
        "group:\n"
        "  id: ' my-app.core_1 '\n"
        "  label: App\n"
        "  role: ' component '\n"
        "  component: UI\n"
        "commands:\n"
        "  - name: 123\n"
        "    argv: [' ', '', \"tab\"]\n"
        "  - name: Deploy\n"
        "    argv: [make, deploy]\n"
        "    destructive: True\n";
    ProjectConfigState state = load_text(text);
    OrderedJson json = project_config_state_json(state);
    // Values absent from the file still appear: `role` as null, `pillars` as an empty list, and
    // the group's order as 0. The fingerprint is the SHA-256 of the file text.
    const std::string expected =
        R"({"state":"loaded","source":".vantorel.yaml","schemaVersion":3,)"
        R"("defaults":{"category":"Tools","role":null,"priority":2,"tags":["Web","cli"],"pillars":[]},)"
        R"("group":{"id":"my-app.core_1","label":"App","role":"component","component":"UI","order":0},)"
        R"("commands":[{"index":0,"name":"123","argv":[" ","","tab"],"destructive":false},)"
        R"({"index":1,"name":"Deploy","argv":["make","deploy"],"destructive":true}],)"
        R"("iconDataUrl":null,"fingerprint":")" +
        sha256_of(text) + R"(","issues":[]})";
    // Comparing the whole dumped string fixes the order of the keys as well as their values, so
    // moving a key in the writer fails here.
    EXPECT_EQ(json.dump(), expected);

    // A refused state is written with the same keys as a loaded one. Absent sections become null,
    // but `commands` stays an empty list, so a consumer can walk it without a null check.
    ProjectConfigState refused = load_text("schemaVersion: 4\n");
    EXPECT_EQ(project_config_state_json(refused).dump(),
              R"({"state":"unsupported","source":".vantorel.yaml","schemaVersion":4,"defaults":null,)"
              R"("group":null,"commands":[],"iconDataUrl":null,"fingerprint":null,"issues":[)"
              R"({"code":"unsupported-schema","severity":"error","field":"schemaVersion",)"
              R"("message":"Unsupported .vantorel.yaml schema version 4; expected 1, 2, or 3",)"
              R"("line":null,"column":null}]})");
    // The position appears twice, in the message text and as the numbers `line` and `column`.
    EXPECT_EQ(project_config_state_json(load_text("schemaVersion: '1'\n"))["issues"][0].dump(),
              R"({"code":"config-syntax","severity":"error","field":null,"message":)"
              R"("Could not parse .vantorel.yaml: invalid type: string \"1\", expected u32 at line 1 )"
              R"(column 16","line":1,"column":16})");
}

// A file that loads, and what must hold of its state.
struct LoadedCase {
    const char* name;
    std::string text;
    std::uint32_t schema_version;
    // Not optional, unlike the group: a loaded state has defaults even when the file has no such
    // section, and they are then empty.
    ProjectConfigDefaults defaults;
    std::optional<ProjectConfigGroup> group;
    std::size_t command_count = 0;
};

TEST(ProjectConfigLoad, accepted_forms_and_null_versus_empty) {
    const std::string label80(80, 'l');
    std::string sixty_four = "[";
    // Alternates `A` and `a` up to the limit of 64 values. The list passes the count and then
    // shrinks to the first form, `A`.
    for (int i = 0; i < 64; ++i) sixty_four += (i ? ", " : "") + std::string(i % 2 ? "a" : "A");
    sixty_four += "]";
    const ProjectConfigGroup parent{"a", "A", "parent", std::nullopt, 0};
    // A value left out and a written null differ by field. `defaults:` and `tags:` may be left
    // empty, though `defaults: null` and `tags: ~` are refused in the syntax test. For `group`,
    // `commands`, `icon`, `category`, `role` and `priority` a written null means absent, so
    // `commands: null` passes in version 2 where `commands: []` does not. Quotes turn null into
    // text: `component: 'null'` is a label, while `component: null` is none.
    const LoadedCase cases[] = {
        {"plus sign", "schemaVersion: +1\n", 1, {}, {}},
        {"hexadecimal", "schemaVersion: 0x1\n", 1, {}, {}},
        {"octal and binary", "schemaVersion: 0o2\ngroup:\n  id: a\n  label: A\n  role: parent\n", 2, {},
         parent},
        {"binary", "schemaVersion: 0b11\n", 3, {}, {}},
        {"flow mapping at the top", "{schemaVersion: 1}", 1, {}, {}},
        {"leading separator", "---\nschemaVersion: 1\n", 1, {}, {}},
        {"defaults left empty", "schemaVersion: 1\ndefaults:\n", 1, {}, {}},
        {"empty flow defaults", "schemaVersion: 1\ndefaults: {}\n", 1, {}, {}},
        {"empty lists", "schemaVersion: 1\ndefaults:\n  tags:\n  pillars: []\n", 1, {}, {}},
        {"null optional values",
         "schemaVersion: 1\ndefaults:\n  category: ~\n  role: NULL\n  priority: Null\nicon: null\n", 1, {},
         {}},
        {"group left empty", "schemaVersion: 2\ngroup:\n", 2, {}, {}},
        {"group tilde", "schemaVersion: 2\ngroup: ~\n", 2, {}, {}},
        {"group in version 1 left empty", "schemaVersion: 1\ngroup:\n", 1, {}, {}},
        {"commands left empty in version 2", "schemaVersion: 2\ncommands:\n", 2, {}, {}},
        {"commands null in version 2", "schemaVersion: 2\ncommands: null\n", 2, {}, {}},
        {"label of 80", "schemaVersion: 1\ndefaults: {role: " + label80 + "}\n", 1,
         ProjectConfigDefaults{{}, label80, {}, {}, {}}, {}},
        {"spaces trimmed", "schemaVersion: 1\ndefaults: {category: '  x  '}\n", 1,
         ProjectConfigDefaults{"x", {}, {}, {}, {}}, {}},
        {"64 pillars shrink to one", "schemaVersion: 1\ndefaults:\n  pillars: " + sixty_four + "\n", 1,
         ProjectConfigDefaults{{}, {}, {}, {}, {"A"}}, {}},
        {"full lower-casing folds tags", "schemaVersion: 1\ndefaults: {tags: [\xC3\x84pfel, \xC3\xA4PFEL]}\n",
         1, ProjectConfigDefaults{{}, {}, {}, {"\xC3\x84pfel"}, {}}, {}},
        {"priority bounds", "schemaVersion: 1\ndefaults: {priority: 5}\n", 1,
         ProjectConfigDefaults{{}, {}, 5, {}, {}}, {}},
        {"order 9999 and text scalars",
         "schemaVersion: 2\ngroup: {id: '007', label: true, role: parent, component: null, order: 9999}\n",
         2, {}, ProjectConfigGroup{"007", "true", "parent", std::nullopt, 9999}},
        {"quoted null component",
         "schemaVersion: 2\ngroup: {id: a, label: A, role: component, component: 'null'}\n", 2, {},
         ProjectConfigGroup{"a", "A", "component", "null", 0}},
        {"32 commands", commands_text(32), 3, {}, {}, 32},
    };
    for (const LoadedCase& c : cases) {
        SCOPED_TRACE(c.name);
        ProjectConfigState state = load_text(c.text);
        // Shows the loader's message when a file is refused unexpectedly. The empty check comes
        // first, since there may be no issue to print.
        ASSERT_EQ(state.state, "loaded") << (state.issues.empty() ? "" : state.issues[0].message);
        EXPECT_EQ(state.schema_version, c.schema_version);
        // Has to hold before the next line dereferences the defaults.
        ASSERT_TRUE(state.defaults.has_value());
        EXPECT_EQ(*state.defaults, c.defaults);
        EXPECT_EQ(state.group, c.group);
        EXPECT_EQ(state.commands.size(), c.command_count);
        EXPECT_TRUE(state.issues.empty());
        EXPECT_EQ(state.fingerprint, sha256_of(c.text));
    }
}

// Trimming applies to the name but not to the arguments, since a space or an empty string can be a
// meaningful argument. The last argument has 4096 characters, the longest that is accepted.
TEST(ProjectConfigLoad, command_items_are_kept_as_written) {
    const std::string argument4096(4096, 'a');
    ProjectConfigState state = load_text("schemaVersion: 3\ncommands:\n  - name: '  Build  '\n    argv: [' ', '', " +
                                         argument4096 + "]\n");
    ASSERT_EQ(state.state, "loaded");
    ASSERT_EQ(state.commands.size(), 1u);
    EXPECT_EQ(state.commands[0].name, "Build");
    EXPECT_EQ(state.commands[0].argv, (std::vector<std::string>{" ", "", argument4096}));
    EXPECT_FALSE(state.commands[0].destructive);

    ProjectConfigState many = load_text(commands_text(3));
    for (std::size_t i = 0; i < many.commands.size(); ++i) {
        // The index is the position in the file, counted from zero.
        EXPECT_EQ(many.commands[i].index, i);
        EXPECT_EQ(many.commands[i].name, "c" + std::to_string(i));
    }
}

TEST(ProjectConfigLoad, byte_order_mark_and_crlf_read_like_plain_text) {
    const std::string plain = "schemaVersion: 3\ndefaults:\n  role: x\ncommands:\n  - {name: a, argv: [b]}\n";
    std::string crlf = "\xEF\xBB\xBF";
    // Each line feed becomes a carriage return and a line feed, behind the three bytes of the
    // UTF-8 byte order mark.
    for (char c : plain) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    ProjectConfigState a = load_text(plain);
    ProjectConfigState b = load_text(crlf);
    ASSERT_EQ(a.state, "loaded");
    ASSERT_EQ(b.state, "loaded");
    // The fingerprint covers the bytes as stored, with the mark and the carriage returns, so the
    // two files have different fingerprints although they mean the same.
    EXPECT_EQ(b.fingerprint, sha256_of(crlf));
    // Evens out the one expected difference, so that the comparison below covers the remaining
    // fields.
    b.fingerprint = a.fingerprint;
    EXPECT_EQ(a, b);
}

TEST(ProjectConfigLoad, file_size_kind_and_absence) {
    TempDir root;
    // A folder without the file gives no state at all. That differs from the invalid states below,
    // where something is there but cannot be used.
    EXPECT_FALSE(load_project_config(root.path()).has_value());

    std::string text = "schemaVersion: 1\n#";
    // Fills a YAML comment, so the content stays valid at any length. The start has 18 characters,
    // so 65536 - 18 - 1 = 65517 fillers and a final newline reach the limit exactly.
    text += std::string(project_config_size_limit - text.size() - 1, 'x') + "\n";
    ASSERT_EQ(text.size(), 65536u);
    write_file(root / ".vantorel.yaml", text);
    auto at_limit = load_project_config(root.path());
    ASSERT_TRUE(at_limit.has_value());
    EXPECT_EQ(at_limit->state, "loaded");

    // The size seen before reading already refuses it.
    write_file(root / ".vantorel.yaml", text + "\n");
    // The file now has 65537 bytes, one more than the limit.
    auto over = load_project_config(root.path());
    ASSERT_TRUE(over.has_value());
    EXPECT_EQ(over->state, "invalid");
    ASSERT_EQ(over->issues.size(), 1u);
    EXPECT_EQ(over->issues[0].code, "config-file");
    EXPECT_EQ(over->issues[0].field, std::nullopt);
    // This message carries the full path, unlike the parse messages, which give the bare file
    // name.
    EXPECT_EQ(over->issues[0].message,
              (root / ".vantorel.yaml").string() + " must be a bounded regular file");

    // A pipe in its place must neither block nor be read.
    std::filesystem::remove(root / ".vantorel.yaml");
    // mkfifo fails if the name exists, so the old file had to go first. Opening a pipe for reading
    // normally waits for a writer, and there is none here, so a loader using a plain open would
    // hang this test.
    ASSERT_EQ(mkfifo((root / ".vantorel.yaml").c_str(), 0600), 0);
    auto fifo = load_project_config(root.path());
    ASSERT_TRUE(fifo.has_value());
    EXPECT_EQ(fifo->state, "invalid");
    ASSERT_EQ(fifo->issues.size(), 1u);
    EXPECT_EQ(fifo->issues[0].code, "config-file");
    EXPECT_EQ(fifo->issues[0].message,
              (root / ".vantorel.yaml").string() + " must be a bounded regular file");

    // The pipe has to be removed before a folder can take its name.
    std::filesystem::remove(root / ".vantorel.yaml");
    std::filesystem::create_directory(root / ".vantorel.yaml");
    auto folder = load_project_config(root.path());
    ASSERT_TRUE(folder.has_value());
    // at(0) throws on an empty list, which fails the test without a separate size check.
    EXPECT_EQ(folder->issues.at(0).code, "config-file");

    // A root that is not a folder cannot be opened at all.
    TempDir other;
    write_file(other / "file", "x");
    auto unopenable = load_project_config(other / "file");
    // A root that cannot be opened must not look like a project without a config file, so a state
    // is expected here.
    ASSERT_TRUE(unopenable.has_value());
    EXPECT_EQ(unopenable->state, "invalid");
    EXPECT_EQ(unopenable->issues.at(0).code, "config-file");
    // The wording is left open here; some message must be given.
    EXPECT_FALSE(unopenable->issues.at(0).message.empty());
}

TEST(ProjectConfigValidators, label_list_counts_before_looking_and_keeps_first_forms) {
    // Empty labels are invalid too, so getting the count message shows which check runs first.
    std::vector<std::string> sixty_five(65, "");
    auto count = validate_config_label_list(sixty_five, "defaults.tags");
    ASSERT_FALSE(count.has_value());
    EXPECT_EQ(count.error().message, "defaults.tags cannot contain more than 64 values");

    // " web " is trimmed and matches "Web", and "ss" matches "SS", so both are dropped. Case
    // folding, unlike lower-casing, would turn the bytes C3 9F into "ss" and drop "SS" as well.
    auto kept = validate_config_label_list({"Web", " web ", "\xC3\x9F", "SS", "ss"}, "defaults.tags");
    ASSERT_TRUE(kept.has_value());
    // Full lower-casing keeps "ß" apart from "ss".
    EXPECT_EQ(*kept, (std::vector<std::string>{"Web", "\xC3\x9F", "SS"}));
}

TEST(ProjectConfigValidators, section_comparisons) {
    ProjectConfigDefaults a{"c", {}, 3, {"x"}, {}};
    ProjectConfigDefaults b = a;
    EXPECT_TRUE(defaults_equal(a, b));
    b.priority.reset();
    EXPECT_FALSE(defaults_equal(a, b));
    // Starts again from a, so that the tags are the sole difference in the next check.
    b = a;
    b.tags = {"x", "y"};
    EXPECT_FALSE(defaults_equal(a, b));

    // The indexes 0 and 5 differ on purpose: the comparison ignores where a command stands in its
    // file and looks at what it holds.
    std::vector<ProjectConfigCommand> first{{0, "n", {"a"}, false}};
    std::vector<ProjectConfigCommand> second{{5, "n", {"a"}, false}};
    EXPECT_TRUE(commands_equal(first, second));
    second[0].destructive = true;
    EXPECT_FALSE(commands_equal(first, second));
    // Undoes the previous change, so the extra argument alone must make the lists differ.
    second[0].destructive = false;
    second[0].argv.push_back("b");
    EXPECT_FALSE(commands_equal(first, second));
}

}  // namespace
}  // namespace vantorel
