// The portfolio metadata document: both record forms, defaults, nulls, refusals and the writers.
#include <gtest/gtest.h>

#include "metadata/document.hpp"

namespace vantorel {
namespace {

// Feeds JSON text to the metadata decoder and checks either the decoded structs or a piece of the
// error message. Decoded stores then go back through the compact and indented writers, where exact
// text comparisons pin the format. Inputs are whole documents, or a projects object spliced into
// an otherwise empty store. The tests share only constant text and touch no files, so their order
// does not matter.
const std::string empty_store =
    R"({"schemaVersion":2,"categories":[],"tags":[],"roles":[],"pillars":[],"projects":{}})";

// The argument is spliced in unchecked, so a refusal case can pass a record of the wrong shape.
// The fixed keys stand in the order the compact writer uses, which lets the same helper build
// expected output as well as input.
std::string with_projects(const std::string& projects) {
    return R"({"schemaVersion":2,"categories":[],"tags":[],"roles":[],"pillars":[],"projects":)" +
           projects + "}";
}

// When a text is decoded against expectation, the failure is recorded here with that text and an
// empty string comes back, so error() is never called on a result that holds a value.
std::string error_of(const std::string& text) {
    auto decoded = decode_metadata_store_json(text);
    EXPECT_FALSE(decoded.has_value()) << text;
    return decoded ? std::string() : decoded.error().message;
}

TEST(MetadataDocument, AnEmptyProjectRecordReadsAsDefaultsAndIsWrittenWhole) {
    // `extra` is not a field of the record: it is accepted, then dropped, as the written text
    // below shows.
    auto store = decode_metadata_store_json(with_projects(R"({"local:w:a":{"extra":[1,2]}})"));
    ASSERT_TRUE(store) << store.error().message;
    const ProjectMetadata& project = store->projects.at("local:w:a");
    EXPECT_EQ(project, ProjectMetadata{});
    // Comparing the whole text pins the field order, and that unset values are written as null or
    // [] instead of being left out.
    EXPECT_EQ(*metadata_compact_text(*store),
              with_projects(R"({"local:w:a":{"categoryId":null,"tagIds":[],"roleId":null,)"
                            R"("priority":null,"pillarIds":[],"notes":"","resources":[]}})"));
}

TEST(MetadataDocument, DefaultsOfDefinitionsAndResources) {
    auto store = decode_metadata_store_json(
        R"({"schemaVersion":2,"categories":[{"id":"a","label":"A","color":"#000000","order":3}],)"
        R"("tags":[],"roles":[],"pillars":[],"projects":{"k":{"resources":[{"id":"r","label":"L",)"
        R"("url":"https://x.test","kind":"website","source":"manual","createdAt":1,"updatedAt":2}]}}})");
    ASSERT_TRUE(store) << store.error().message;
    EXPECT_EQ(store->categories.at(0).description, "");
    EXPECT_EQ(store->categories.at(0).order, 3u);
    const ProjectResource& resource = store->projects.at("k").resources.at(0);
    EXPECT_EQ(resource.provider, "");
    EXPECT_EQ(resource.notes, "");
    EXPECT_FALSE(resource.pinned);
    EXPECT_FALSE(resource.environment);
    // createdAt is 1 and updatedAt is 2, so a mix-up of the two would show.
    EXPECT_EQ(resource.updated_at, 2u);
    auto text = *metadata_compact_text(*store);
    EXPECT_NE(text.find(R"("description":"")"), std::string::npos) << text;
    // `sourceKey` and `evidence` were absent from the input, yet must appear as null. One unbroken
    // piece also pins the order of these fields.
    EXPECT_NE(text.find(R"("environment":null,"notes":"","pinned":false,"source":"manual",)"
                        R"("sourceKey":null,"evidence":null,"createdAt":1,"updatedAt":2)"),
              std::string::npos)
        << text;
}

TEST(MetadataDocument, RefusesWhatTheRecordsDoNotAllow) {
    struct Case {
        std::string text;
        std::string expected;  // a piece of the reader's message
    };
    // The numeric cases sit just outside their types: 256 is one past the u8 maximum of 255, and
    // 4294967296 is one past the u32 maximum. 1.0 is refused although its value is whole. A null
    // `tagIds` or `description` is refused although leaving the field out gives the default.
    const Case cases[] = {
        {with_projects(R"({"k":{"priority":1.0}})"), "expected u8"},
        {with_projects(R"({"k":{"priority":-1}})"), "invalid value: integer `-1`, expected u8"},
        {with_projects(R"({"k":{"priority":256}})"), "invalid value: integer `256`, expected u8"},
        {with_projects(R"({"k":{"tagIds":null}})"), "invalid type: null"},
        {with_projects(R"({"k":[null,[]]})"),
         "invalid length 2, expected struct ProjectMetadata with 7 elements"},
        {with_projects(R"({"k":{"resources":[{"id":"r","label":"L","url":"https://x.test",)"
                       R"("kind":"website","source":"manual","updatedAt":2}]}})"),
         "missing field `createdAt`"},
        {R"({"schemaVersion":2,"categories":[],"roles":[],"pillars":[],"projects":{}})",
         "missing field `tags`"},
        {R"({"schemaVersion":2,"schemaVersion":2,"categories":[],"tags":[],"roles":[],"pillars":[],"projects":{}})",
         "duplicate field `schemaVersion`"},
        {R"({"schemaVersion":2,"categories":[{"id":"a","label":"A","color":"#000000","description":null,"order":0}],"tags":[],"roles":[],"pillars":[],"projects":{}})",
         "invalid type: null"},
        {R"([2,[],[],[],[]])", "invalid length 5, expected struct MetadataStore with 6 elements"},
        {R"({"schemaVersion":2,"categories":[[1]],"tags":[],"roles":[],"pillars":[],"projects":{}})",
         "expected struct MetadataDefinition with 5 elements"},
        {R"({"schemaVersion":2,"categories":[],"tags":[],"roles":[],"pillars":[],"projects":[]})",
         "invalid type"},
        {"7", "expected struct MetadataStore"},
        {with_projects(R"({"k":{"resources":[5]}})"), "expected struct ProjectResource"},
        {empty_store + " x", "expected end of input"},
        {R"({"schemaVersion":4294967296,"categories":[],"tags":[],"roles":[],"pillars":[],"projects":{}})",
         "expected u32"},
    };
    for (const Case& item : cases) {
        std::string message = error_of(item.text);
        EXPECT_NE(message.find(item.expected), std::string::npos)
            << item.text << "\n  gave: " << message;
    }
}

TEST(MetadataDocument, AcceptsArrayFormsNullsAndRepeatedProjectKeys) {
    // Array form goes by position: version, categories, tags, roles, pillars, projects. The space
    // and newline after the closing bracket are accepted, unlike the stray `x` in the refusals.
    auto store = decode_metadata_store_json(
        R"([1,[["a","A","#000000","",0]],[],[],[],{"k":[null,[],null,null],"j":{"categoryId":null},)"
        R"("j":{"notes":"second"}}] )"
        "\n");
    ASSERT_TRUE(store) << store.error().message;
    EXPECT_EQ(store->schema_version, 1u);  // the upgrade belongs to the file reader
    EXPECT_EQ(store->categories.at(0).id, "a");
    // `k` gave four of the seven elements; the three left out at the end take their defaults. The
    // two-element form among the refusals is too short for this.
    EXPECT_EQ(store->projects.at("k"), ProjectMetadata{});
    // A repeated project key is no error and the later record's notes stand, while a repeated
    // field such as `schemaVersion` is refused.
    EXPECT_EQ(store->projects.at("j").notes, "second");
}

TEST(MetadataDocument, KeyOrderDoesNotChangeTheWrittenText) {
    // The two inputs hold the same data with the projects, their fields and the top-level keys in
    // different orders.
    auto one = decode_metadata_store_json(with_projects(
        R"({"b":{"notes":"x","tagIds":[]},"a":{"priority":2,"categoryId":null}})"));
    auto two = decode_metadata_store_json(
        R"({"projects":{"a":{"categoryId":null,"priority":2},"b":{"tagIds":[],"notes":"x"}},)"
        R"("pillars":[],"roles":[],"tags":[],"categories":[],"schemaVersion":2})");
    ASSERT_TRUE(one && two);
    EXPECT_EQ(*metadata_compact_text(*one), *metadata_compact_text(*two));
    EXPECT_EQ(*metadata_indented_text(*one), *metadata_indented_text(*two));
    // Equal texts alone would not show which order was chosen. The first input lists `b` before
    // `a`, so finding `a` first shows that projects are written by key and not by arrival.
    EXPECT_EQ(metadata_compact_text(*one)->find(R"("projects":{"a":)") != std::string::npos, true);
}

TEST(MetadataDocument, TheBuiltInStoreHoldsTenCategoriesAndSevenRoles) {
    auto store = decode_metadata_store_json(builtin_metadata_store_text());
    ASSERT_TRUE(store) << store.error().message;
    // These sizes are asserted because the checks below index up to categories[9] and roles[6],
    // which must exist.
    ASSERT_EQ(store->categories.size(), 10u);
    ASSERT_EQ(store->roles.size(), 7u);
    EXPECT_TRUE(store->tags.empty());
    EXPECT_TRUE(store->projects.empty());
    EXPECT_EQ(store->categories[1].label, "Finance & markets");
    EXPECT_EQ(store->categories[9].description,
              "Archive, reference, backup, and learning material.");
    EXPECT_EQ(store->roles[6].label, "Artifact / reference");
    EXPECT_EQ(store->roles[0].color, "#f0b429");
    // `order` must equal the position, 0 to 9, so a category added or moved in the built-in text
    // needs its neighbours renumbered.
    for (std::size_t i = 0; i < store->categories.size(); ++i) EXPECT_EQ(store->categories[i].order, i);
}

}  // namespace
}  // namespace vantorel
