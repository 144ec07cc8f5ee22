/*
 * Checks the rules that workspace settings must meet and the JSON forms they are read from and
 * written to. Validation takes the new settings and, when saving, the current ones; a null pointer
 * stands for loading a file, where nothing exists to compare with. It either returns a normalized
 * copy or reports the first rule that fails, so the tests fix the order of the rules as well as
 * their wording. The JSON tests need no folders, because decoding does not look at the disk.
 */
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "workspace/settings.hpp"

namespace vantorel {
namespace {

using testing::TempDir;

// The folder names are chosen for the path rules: "alphabet" starts with "alpha" without lying
// inside it, and "Beta" differs from "beta" only in case, which needs a case-sensitive file
// system.
class WorkspaceValidation : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"alpha", "beta", "alphabet", "Beta"}) {
            std::filesystem::create_directories(dir / name);
        }
        std::filesystem::create_directories(dir / "alpha" / "inner");
        testing::write_file(dir / "file.txt", "x");
    }

    std::string at(const std::string& name) const { return (dir.path() / name).string(); }

    // Leaves the schema version and the warning at their defaults, so a case fails only because of
    // its roots or its default id.
    static WorkspaceSettings settings(std::vector<WorkspaceRoot> roots,
                                      std::optional<std::string> default_id) {
        WorkspaceSettings out;
        out.roots = std::move(roots);
        out.default_root_id = std::move(default_id);
        return out;
    }

    TempDir dir;
};

TEST_F(WorkspaceValidation, FirstFailingRuleIsReportedInOrder) {
    std::vector<WorkspaceRoot> thirty_three;
    // The paths are relative and so invalid as well. The limit of 32 must be reported before any
    // single root is examined.
    for (int i = 0; i < 33; ++i) thirty_three.push_back({"r" + std::to_string(i), "L", "relative"});
    // Labels are limited in characters, not bytes. Each character here is the two-byte C3 A9, so
    // 80 of them take 160 bytes and must pass, while 81 take 162 and must fail.
    std::string two_byte_80(160, '\0'), two_byte_81(162, '\0');
    for (std::size_t i = 0; i < two_byte_81.size(); i += 2) {
        two_byte_81[i] = '\xC3';
        two_byte_81[i + 1] = '\xA9';
        // One loop fills both strings; the guard skips the last pair, at index 160, which exists
        // only in the longer one.
        if (i < two_byte_80.size()) {
            two_byte_80[i] = '\xC3';
            two_byte_80[i + 1] = '\xA9';
        }
    }

    // The expected text is only the beginning of the message, so a case can stop before a
    // temporary path or a long id.
    struct Case {
        const char* name;
        WorkspaceSettings input;
        const char* expected;  // nullptr: valid
    };
    WorkspaceSettings schema_one = settings({}, std::nullopt);
    schema_one.schema_version = 1;
    // Some cases fix contrasts that are easy to break. Root ids clash without regard to case
    // ("Main" and "main"), yet the default must match an id exactly, so "A" does not find "a". An
    // empty default differs from null: with no roots, null is valid and "" is not. Overlap goes by
    // whole path components, so "alpha" and "alphabet" may stand side by side. "alpha/../beta" is
    // refused although it leads to a real folder.
    const std::vector<Case> cases = {
        {"schema_1", schema_one, "Unsupported workspace settings schema version 1; expected 2"},
        {"33_roots_before_any_root", settings(thirty_three, "r0"),
         "Configure no more than 32 workspace roots"},
        {"no_roots_null_default", settings({}, std::nullopt), nullptr},
        {"no_roots_with_default", settings({}, "x"),
         "The checkout destination must be empty when no workspace folders are configured"},
        {"no_roots_empty_default", settings({}, ""),
         "The checkout destination must be empty when no workspace folders are configured"},
        {"empty_id", settings({{"", "A", at("alpha")}}, ""), "Invalid workspace root id "},
        {"id_101", settings({{std::string(101, 'a'), "A", at("alpha")}}, "a"),
         "Invalid workspace root id aaaa"},
        {"id_space", settings({{"a b", "A", at("alpha")}}, "a b"), "Invalid workspace root id a b"},
        {"label_spaces_only", settings({{"a", "   ", at("alpha")}}, "a"),
         "Workspace root labels must contain 1-80 characters"},
        {"label_80_two_byte", settings({{"a", two_byte_80, at("alpha")}}, "a"), nullptr},
        {"label_81_two_byte", settings({{"a", two_byte_81, at("alpha")}}, "a"),
         "Workspace root labels must contain 1-80 characters"},
        {"relative_path", settings({{"a", "Alpha", "alpha"}}, "a"),
         "Workspace root Alpha must use an absolute path"},
        {"parent_component", settings({{"a", "Alpha", at("alpha") + "/../beta"}}, "a"),
         "Workspace root Alpha must not contain . or .. path components"},
        {"not_a_directory", settings({{"a", "F", at("file.txt")}}, "a"),
         "Workspace root F is not a directory"},
        {"duplicate_id_case", settings({{"Main", "A", at("alpha")}, {"main", "B", at("beta")}}, "Main"),
         "Duplicate workspace root id main"},
        {"duplicate_path", settings({{"a", "A", at("beta")}, {"b", "B", at("beta") + "/"}}, "a"),
         "Duplicate workspace root path "},
        // Linux paths: "beta" and "Beta" are two folders, so two roots.
        {"paths_differing_in_case", settings({{"a", "A", at("beta")}, {"b", "B", at("Beta")}}, "a"),
         nullptr},
        {"later_inside_earlier", settings({{"a", "A", at("alpha")}, {"b", "B", at("alpha/inner")}}, "a"),
         "Workspace roots cannot overlap: "},
        {"earlier_inside_later", settings({{"b", "B", at("alpha/inner")}, {"a", "A", at("alpha")}}, "a"),
         "Workspace roots cannot overlap: "},
        {"siblings_sharing_a_prefix",
         settings({{"a", "A", at("alpha")}, {"b", "B", at("alphabet")}}, "a"), nullptr},
        {"roots_without_default", settings({{"a", "A", at("alpha")}}, std::nullopt),
         "Choose a checkout destination for the configured workspace folders"},
        {"default_case_differs", settings({{"a", "A", at("alpha")}}, "A"),
         "The default workspace root is missing"},
        {"default_empty_text", settings({{"a", "A", at("alpha")}}, ""),
         "The default workspace root is missing"},
    };
    for (const Case& c : cases) {
        auto result = validate_workspace_settings(c.input, nullptr);
        if (c.expected == nullptr) {
            EXPECT_TRUE(result) << c.name << ": " << result.error().message;
        } else if (result) {
            // An invalid case that passes is reported without reading result.error(), because a
            // successful result has no error.
            ADD_FAILURE() << c.name << " was accepted";
        } else {
            EXPECT_EQ(result.error().message.rfind(c.expected, 0), 0u)
                << c.name << ": " << result.error().message;
        }
    }
}

// The inner folder is listed first here. The message follows list order and not which root
// contains the other.
TEST_F(WorkspaceValidation, OverlapNamesTheEarlierRootFirst) {
    auto result = validate_workspace_settings(
        settings({{"b", "B", at("alpha/inner")}, {"a", "A", at("alpha")}}, "a"), nullptr);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message,
              "Workspace roots cannot overlap: " + at("alpha/inner") + " and " + at("alpha"));
}

TEST_F(WorkspaceValidation, NormalisesLabelsPathsAndWarning) {
    // A single dot component and a trailing slash are dropped from the path, whereas a double dot
    // is refused in the table above. The label loses the spaces and the tab around it.
    WorkspaceSettings input = settings({{"a", "  Alpha \t", at("alpha") + "/./"}}, "a");
    input.warning = "from the page";
    auto result = validate_workspace_settings(input, nullptr);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->roots[0].label, "Alpha");
    EXPECT_EQ(result->roots[0].path, at("alpha"));
    // A warning sent in with the settings is discarded, so a caller cannot store or echo one.
    EXPECT_FALSE(result->warning);
}

// The same missing folder is judged in three ways, depending on the second argument: accepted when
// loading, refused when the current settings do not have the root, and accepted when they do. A
// folder that is absent for a while therefore does not block saving other changes.
TEST_F(WorkspaceValidation, MissingFoldersDependOnWhetherTheRootIsNew) {
    const std::string gone = at("gone");
    // Loading a file: the root stays with its stored text.
    auto loaded = validate_workspace_settings(settings({{"g", "Gone", gone}}, "g"), nullptr);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->roots[0].path, gone);

    // Saving a new root whose folder is missing fails.
    WorkspaceSettings current = settings({}, std::nullopt);
    // The current settings are given but hold no roots, so "g" counts as new and its folder has to
    // resolve.
    auto added = validate_workspace_settings(settings({{"g", "Gone", gone}}, "g"), &current);
    ASSERT_FALSE(added);
    EXPECT_EQ(added.error().message.rfind("Could not resolve workspace root Gone at " + gone +
                                              ": No such file or directory",
                                          0),
              0u);

    // Saving while an unchanged root's folder is missing keeps it.
    current = *loaded;
    // The root has the same id and path as in the current settings, so the missing folder is
    // tolerated.
    auto kept = validate_workspace_settings(settings({{"g", "Gone", gone}}, "g"), &current);
    ASSERT_TRUE(kept) << kept.error().message;
}

TEST_F(WorkspaceValidation, AnUnchangedRootThatNowResolvesElsewhereMustBeReselected) {
    // The settings are passed as both the input and the current state, so the root counts as
    // unchanged. Its folder exists, but the link resolves to "beta", and the tolerance for missing
    // folders does not extend to that.
    std::filesystem::create_directory_symlink(dir / "beta", dir / "link");
    WorkspaceSettings current = settings({{"l", "Link", at("link")}}, "l");
    auto result = validate_workspace_settings(current, &current);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "Workspace root Link changed location; reselect it before saving");
}

TEST(WorkspaceSettingsJson, ReadsBothFormsAndWritesEveryKey) {
    // The keys of the root are out of order and "extra" holds nested values: key order must not
    // matter, and an unknown value has to be skipped whole.
    auto object = decode_text<WorkspaceSettings>(
        R"({"schemaVersion":2,"extra":[1,{"a":2}],"roots":[{"path":"/w","id":"a","label":"A"}],"defaultRootId":"a","warning":"w"})",
        read_workspace_settings);
    ASSERT_TRUE(object) << object.error().message;
    EXPECT_EQ(object->roots.size(), 1u);
    EXPECT_EQ(object->warning, "w");

    // The positions are version, default id, roots and warning. The last may be left out, so three
    // elements are enough, while the two-element case below fails.
    auto array = decode_text<WorkspaceSettings>(R"([2, null, [["a","A","/w"]]])", read_workspace_settings);
    ASSERT_TRUE(array) << array.error().message;
    EXPECT_FALSE(array->default_root_id);
    EXPECT_EQ(array->roots[0].path, "/w");

    // Keys come out in a fixed order, and unset values are written as null and not omitted.
    EXPECT_EQ(serialize_workspace_settings(*array).value(),
              R"({"schemaVersion":2,"defaultRootId":null,"roots":[{"id":"a","label":"A","path":"/w"}],"warning":null})");

    struct Bad {
        const char* text;
        const char* error;
    };
    // The cases cover a repeated key, a missing one, numbers that do not fit an unsigned 32-bit
    // field, arrays that are too short or too long, and null where text is required. Only part of
    // each message is compared.
    for (const Bad& bad : {Bad{R"({"schemaVersion":2,"roots":[],"roots":[]})", "duplicate field `roots`"},
                           Bad{R"({"schemaVersion":2})", "missing field `roots`"},
                           Bad{R"({"schemaVersion":-1,"roots":[]})", "invalid value: integer `-1`, expected u32"},
                           Bad{R"({"schemaVersion":2.5,"roots":[]})", "invalid type: floating point `2.5`"},
                           Bad{R"([2, null])", "invalid length 2, expected struct WorkspaceSettings with 4 elements"},
                           Bad{R"([2, null, [], null, 1])", "invalid length 5, expected fewer elements in array"},
                           Bad{R"([2, null, [["a","A"]]])", "struct WorkspaceRoot with 3 elements"},
                           Bad{R"({"schemaVersion":2,"roots":[{"id":"a","label":null,"path":"/"}]})",
                               "invalid type: null, expected a string"}}) {
        auto result = decode_text<WorkspaceSettings>(bad.text, read_workspace_settings);
        ASSERT_FALSE(result) << bad.text;
        EXPECT_NE(result.error().message.find(bad.error), std::string::npos) << result.error().message;
        // Each error must also carry a position. The texts have a single line, so the line is 1,
        // while the column is left open.
        EXPECT_NE(result.error().message.find(" at line 1 column "), std::string::npos)
            << result.error().message;
    }
}

}  // namespace
}  // namespace vantorel
