// The rules a metadata document must pass, one case per rule, in the order they are checked.
#include <gtest/gtest.h>

#include <functional>

#include "metadata/validation.hpp"

namespace vantorel {
namespace {

// The color mixes upper and lower case, so every store built from this helper also shows that both
// are accepted as hex digits.
MetadataDefinition definition(std::string id, std::string label, std::uint32_t order = 0) {
    return MetadataDefinition{std::move(id), std::move(label), "#A0b1C2", "", order};
}

// The spaces around label and URL and the upper-case scheme are deliberate. They must pass, so the
// rules have to trim and to ignore the case of the scheme. The two equal timestamps are the
// closest pair allowed, since an update before the creation is refused.
ProjectResource resource(std::string id = "r-1") {
    ProjectResource out;
    out.id = std::move(id);
    out.label = " Site ";
    out.url = " HTTPS://example.test/a ";
    out.kind = "website";
    out.source = "manual";
    out.created_at = 5;
    out.updated_at = 5;
    return out;
}

// This store is valid but sits close to several limits, so that one small change breaks exactly
// the rule under test. Priority is at its upper bound of 5 and the notes are at 2,000 characters.
// Every id the project uses is defined in the matching list.
MetadataStore valid_store() {
    MetadataStore store;
    // The ids differ only in case and are both accepted, so ids are compared exactly. Labels are
    // not: a later case finds "  TOOLS " to be a duplicate of "Tools".
    store.categories = {definition("apps", "Apps"), definition("Apps", "Tools")};
    store.tags = {definition("apps", "Apps")};  // the same id in another list
    store.roles = {definition("lead", "Lead")};
    store.pillars = {definition("p", "Pillar")};
    ProjectMetadata project;
    project.category_id = "apps";
    project.role_id = "lead";
    project.tag_ids = {"apps"};
    project.pillar_ids = {"p"};
    project.priority = 5;
    project.notes = std::string(2000, 'n');
    project.resources = {resource("6f1c2a9e-4b7d-4e1a-9c3b-2d5e8f0a1b2c")};
    store.projects["local:w:a"] = project;
    return store;
}

using Mutation = std::function<void(MetadataStore&)>;

// Using at() makes a missing key throw instead of quietly adding an empty project, which would
// leave the intended rule untested.
ProjectMetadata& project(MetadataStore& store) { return store.projects.at("local:w:a"); }
ProjectResource& first_resource(MetadataStore& store) { return project(store).resources.at(0); }

TEST(MetadataValidation, AValidStorePasses) {
    auto store = valid_store();
    EXPECT_TRUE(validate_metadata_store(store));
    store.projects["x"] = ProjectMetadata{};
    // This is the lower bound of the priority; the project from valid_store already holds the
    // upper one.
    store.projects["x"].priority = 1;
    // The last letter takes two bytes, so the text has 501 bytes but 500 characters. It passes
    // because descriptions are limited by characters.
    store.categories.at(0).description = std::string(499, 'd') + "\xC3\xA9";  // 500 characters
    // The longest key allowed, in plain ASCII, where bytes and characters are the same number.
    std::string key(500, 'k');
    store.projects[key] = ProjectMetadata{};
    EXPECT_TRUE(validate_metadata_store(store));
}

TEST(MetadataValidation, EachBrokenRuleGivesItsMessage) {
    // The rule name is used only in failure output, to tell which row went wrong. The message is
    // compared in full.
    struct Case {
        const char* rule;
        Mutation change;
        std::string message;
    };
    const std::string key = "local:w:a";
    // Messages quote the label after trimming: the resource holds " Site " and the text says Site.
    const std::string named = "Project local:w:a resource Site";
    // Some rows break more than one rule, and their message fixes which check comes first. With
    // the tags x and x, the unknown id is reported before the repeat. Most sizes are one past a
    // value that passes, such as a 101-character id against the 100 accepted further down.
    const Case cases[] = {
        {"schema", [](MetadataStore& s) { s.schema_version = 3; },
         "Unsupported project metadata schema version 3; expected 2"},
        {"too many categories",
         [](MetadataStore& s) {
             // Clearing the list also leaves the project's category undefined. The expected
             // message is still the one about the count, so list sizes are checked before project
             // references.
             s.categories.clear();
             for (int i = 0; i < 201; ++i) s.categories.push_back(definition("c" + std::to_string(i), "C" + std::to_string(i)));
         },
         "Project metadata contains too many category definitions"},
        {"invalid id", [](MetadataStore& s) { s.tags.at(0).id = "a.b"; }, "Invalid tag id a.b"},
        {"empty id", [](MetadataStore& s) { s.roles.at(0).id = ""; }, "Invalid role id "},
        {"long id", [](MetadataStore& s) { s.pillars.at(0).id = std::string(101, 'x'); },
         "Invalid pillar id " + std::string(101, 'x')},
        {"duplicate id", [](MetadataStore& s) { s.categories.push_back(definition("apps", "Other")); },
         "Duplicate category id apps"},
        {"blank label", [](MetadataStore& s) { s.tags.at(0).label = "  "; },
         "tag labels must contain 1-80 characters"},
        {"duplicate label",
         [](MetadataStore& s) { s.categories.push_back(definition("other", "  TOOLS ")); },
         "Duplicate category label TOOLS"},
        {"short color", [](MetadataStore& s) { s.roles.at(0).color = "#abc"; },
         "role Lead has invalid color #abc; expected #RRGGBB"},
        {"color letter", [](MetadataStore& s) { s.roles.at(0).color = "#abcdeg"; },
         "role Lead has invalid color #abcdeg; expected #RRGGBB"},
        {"no number sign", [](MetadataStore& s) { s.roles.at(0).color = "abcdef0"; },
         "role Lead has invalid color abcdef0; expected #RRGGBB"},
        {"description", [](MetadataStore& s) { s.pillars.at(0).description = std::string(501, 'd'); },
         "pillar Pillar description exceeds 500 characters"},
        {"too many projects",
         [](MetadataStore& s) {
             // With the project already in the store this makes 10,001, one more than the bound
             // tested below.
             for (int i = 0; i < 10000; ++i) s.projects["p" + std::to_string(i)] = ProjectMetadata{};
         },
         "Project metadata contains too many project assignments"},
        {"blank key", [](MetadataStore& s) { s.projects["   "] = ProjectMetadata{}; },
         "Project metadata contains an invalid project key"},
        {"long key", [](MetadataStore& s) {
             // Keys are limited by bytes, unlike descriptions. This one is far below 500
             // characters and is still refused, so a check that counted characters would let it
             // through.
             std::string key;
             for (int i = 0; i < 167; ++i) key += "\xC3\xA9";  // 334 bytes
             key += std::string(167, 'k');                     // 501 bytes, 334 characters
             s.projects[key] = ProjectMetadata{};
         },
         "Project metadata contains an invalid project key"},
        {"unknown category", [](MetadataStore& s) { project(s).category_id = "none"; },
         "Project " + key + " refers to unknown category none"},
        {"unknown role", [](MetadataStore& s) { project(s).role_id = "none"; },
         "Project " + key + " refers to unknown role none"},
        {"unknown tag before repeat", [](MetadataStore& s) { project(s).tag_ids = {"x", "x"}; },
         "Project " + key + " refers to unknown tag x"},
        {"repeated tag", [](MetadataStore& s) { project(s).tag_ids = {"apps", "apps"}; },
         "Project " + key + " repeats tag apps"},
        {"unknown pillar", [](MetadataStore& s) { s.pillars.clear(); },
         "Project " + key + " refers to unknown pillar p"},
        {"priority 0", [](MetadataStore& s) { project(s).priority = 0; },
         "Project " + key + " has priority 0; expected 1-5"},
        {"priority 6", [](MetadataStore& s) { project(s).priority = 6; },
         "Project " + key + " has priority 6; expected 1-5"},
        {"notes", [](MetadataStore& s) { project(s).notes += "n"; },
         "Project " + key + " notes exceed 2,000 characters"},
        {"too many resources",
         [](MetadataStore& s) {
             // The valid store already has one resource, so the total is 101. The new ids are all
             // different, which keeps the duplicate rule out of the way.
             for (int i = 0; i < 100; ++i) project(s).resources.push_back(resource("r" + std::to_string(i)));
         },
         "Project " + key + " contains too many resources"},
        {"duplicate resource id",
         [](MetadataStore& s) { project(s).resources.push_back(project(s).resources.at(0)); },
         "Project " + key + " contains an invalid or duplicate resource id"},
        {"resource label", [](MetadataStore& s) { first_resource(s).label = std::string(81, 'l'); },
         "Project " + key + " resource labels must contain 1-80 characters"},
        {"kind", [](MetadataStore& s) { first_resource(s).kind = "Website"; }, named + " has an invalid type"},
        {"provider", [](MetadataStore& s) { first_resource(s).provider = std::string(81, 'p'); },
         named + " provider exceeds 80 characters"},
        {"environment", [](MetadataStore& s) { first_resource(s).environment = "Production"; },
         named + " has an invalid environment"},
        {"resource notes", [](MetadataStore& s) { first_resource(s).notes = std::string(501, 'n'); },
         named + " notes exceed 500 characters"},
        {"source", [](MetadataStore& s) { first_resource(s).source = "page"; }, named + " has an invalid source"},
        {"source key", [](MetadataStore& s) { first_resource(s).source_key = std::string(201, 'k'); },
         named + " source key is too long"},
        {"evidence", [](MetadataStore& s) { first_resource(s).evidence = std::string(501, 'e'); },
         named + " evidence is too long"},
        {"url length", [](MetadataStore& s) { first_resource(s).url = "https://x.test/" + std::string(2034, 'a'); },
         named + " URL is too long"},
        {"relative url", [](MetadataStore& s) { first_resource(s).url = "/path"; }, named + " has an invalid URL"},
        {"empty host", [](MetadataStore& s) { first_resource(s).url = "http://"; }, named + " has an invalid URL"},
        {"user name", [](MetadataStore& s) { first_resource(s).url = "https://me@x.test"; },
         named + " must use an HTTP(S) URL without embedded credentials"},
        {"password", [](MetadataStore& s) { first_resource(s).url = "https://:pw@x.test"; },
         named + " must use an HTTP(S) URL without embedded credentials"},
        {"ftp", [](MetadataStore& s) { first_resource(s).url = "ftp://x.test"; },
         named + " must use an HTTP(S) URL without embedded credentials"},
        {"mailto", [](MetadataStore& s) { first_resource(s).url = "mailto:a@x.test"; },
         named + " must use an HTTP(S) URL without embedded credentials"},
        {"timestamps", [](MetadataStore& s) { first_resource(s).updated_at = 4; }, named + " has invalid timestamps"},
        {"first of two broken rules",
         [](MetadataStore& s) {
             // Both fields are wrong, but only the type is reported: validation stops at the first
             // broken rule and does not collect a list.
             first_resource(s).kind = "x";
             first_resource(s).source = "y";
         },
         named + " has an invalid type"},
    };
    for (const Case& item : cases) {
        // Each row starts from a fresh valid store, so no change carries over and the message can
        // come only from that row.
        MetadataStore store = valid_store();
        item.change(store);
        auto result = validate_metadata_store(store);
        // This has to be an assertion, because the next line reads the error, and there is none if
        // the store was accepted. A wrong message, by contrast, lets the remaining rows run.
        ASSERT_FALSE(result) << item.rule;
        EXPECT_EQ(result.error().message, item.message) << item.rule;
    }
}

TEST(MetadataValidation, ListLimitsSitExactlyAtTheirBound) {
    std::vector<MetadataDefinition> tags;
    // Ids and labels both carry the number, so none repeats and only the size of the list is at
    // stake.
    for (int i = 0; i < 1000; ++i) tags.push_back(definition("t" + std::to_string(i), "T" + std::to_string(i)));
    EXPECT_TRUE(validate_metadata_definitions("tag", tags, 1000));
    // The 1,001st entry is well formed, hyphen included, so only the count can refuse it.
    tags.push_back(definition("t-last", "Last"));
    auto refused = validate_metadata_definitions("tag", tags, 1000);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Project metadata contains too many tag definitions");

    MetadataStore store = valid_store();
    // The existing project is removed first, so the loop ends at exactly 10,000. The same is done
    // with the resources below, to reach exactly 100.
    store.projects.clear();
    for (int i = 0; i < 10000; ++i) store.projects["p" + std::to_string(i)] = ProjectMetadata{};
    EXPECT_TRUE(validate_metadata_store(store));
    auto hundred = valid_store();
    project(hundred).resources.clear();
    for (int i = 0; i < 100; ++i) project(hundred).resources.push_back(resource("r" + std::to_string(i)));
    EXPECT_TRUE(validate_metadata_store(hundred));
    auto long_id = valid_store();
    long_id.tags.at(0).id = std::string(100, 'x');
    // Renaming the tag leaves the project pointing at the old id apps. Without this line the store
    // would fail as an unknown tag and say nothing about the length.
    long_id.projects.clear();
    EXPECT_TRUE(validate_metadata_store(long_id));
}

TEST(MetadataValidation, AnEmptyKnownSetKnowsNoId) {
    // An empty set of known ids must not be read as "no restriction": any id is unknown against
    // it. An empty list still passes, because there is nothing to look up.
    auto refused = validate_project_id_list("k", "pillar", {"a"}, {});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Project k refers to unknown pillar a");
    EXPECT_TRUE(validate_project_id_list("k", "pillar", {}, {}));
}

}  // namespace
}  // namespace vantorel
