/*
 * Checks a publish request from its JSON form to its validation, and the small helpers that shape
 * the answer. Decoding settles whether the keys and types are right; validation then judges the
 * name, description and snapshot, and reports the first one that fails. The remaining tests fix
 * the wording of combined error messages, the choice of origin URLs and the exact JSON text of a
 * result.
 */
#include <string>

#include <gtest/gtest.h>

#include "ipc/json_record.hpp"
#include "publish/request.hpp"

namespace vantorel {
namespace {

// A request that passes validation as it stands. The table test replaces three of its fields, so a
// refusal there comes from those values.
PublishRequest valid_request() {
    PublishRequest request;
    request.root_id = "r1";
    request.folder = "app";
    request.name = "app";
    request.scan_snapshot = "tree:" + std::string(40, 'a');
    return request;
}

TEST(PublishRequestCheck, NameDescriptionAndSnapshotInThatOrder) {
    const std::string name_message =
        "Repository names must be 1-100 characters using letters, numbers, dots, hyphens, or underscores";
    const std::string description_message = "Repository descriptions cannot exceed 350 characters";
    const std::string snapshot_message = "The reviewed safety snapshot is missing or invalid";
    struct Case {
        std::string name;
        std::string description;
        std::string snapshot;
        std::string error;  // empty: accepted
    };
    const std::string tree = "tree:" + std::string(40, 'a');
    // Rows sit on both sides of each limit: 100 and 101 characters for a name, 350 and 351 for a
    // description, 39, 40, 64 and 65 digits for a snapshot. The description limit counts
    // characters, not bytes: 350 times the two-byte \xc3\xa9 is 700 bytes and still passes. A
    // trailing newline is trimmed from a name but makes a snapshot invalid. The last row has a bad
    // name and a bad snapshot, and the name is what gets reported.
    const std::vector<Case> cases = {
        {"  app  ", "", tree, ""},
        {std::string(100, 'a'), "", tree, ""},
        {std::string(101, 'a'), "", tree, name_message},
        {"", "", tree, name_message},
        {"   ", "", tree, name_message},
        {".", "", tree, name_message},
        {"..", "", tree, name_message},
        {"...", "", tree, ""},
        {".github", "", tree, ""},
        {"a.b", "", tree, ""},
        {"a b", "", tree, name_message},
        {"a/b", "", tree, name_message},
        {"a+b", "", tree, name_message},
        {"caf\xc3\xa9", "", tree, name_message},
        {"app\n", "", tree, ""},  // trimmed first
        {"app", std::string(350, 'x'), tree, ""},
        {"app", [] { std::string s; for (int i = 0; i < 350; ++i) s += "\xc3\xa9"; return s; }(), tree, ""},
        {"app", std::string(351, 'x'), tree, description_message},
        {"app", "", "tree:" + std::string(64, 'f'), ""},
        {"app", "", "commit:" + std::string(40, '0'), ""},
        {"app", "", "tree:" + std::string(40, 'A'), snapshot_message},
        {"app", "", "tree:" + std::string(39, 'a'), snapshot_message},
        {"app", "", "tree:" + std::string(65, 'a'), snapshot_message},
        {"app", "", "blob:" + std::string(40, 'a'), snapshot_message},
        {"app", "", tree + "\n", snapshot_message},
        {"a b", "", "blob:", name_message},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name + " | " + c.snapshot);
        PublishRequest request = valid_request();
        request.name = c.name;
        request.description = c.description;
        request.scan_snapshot = c.snapshot;
        auto checked = validate_publish_request(request);
        if (c.error.empty()) {
            EXPECT_TRUE(checked) << checked.error().message;
        } else {
            // Has to stop here on success, because the next line reads the error, which exists
            // only after a refusal.
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error().message, c.error);
        }
    }
}

TEST(PublishRequestCheck, CleanupFailuresAndOriginUrls) {
    // Without a cleanup failure the message comes back unchanged.
    EXPECT_EQ(append_cleanup_failure("Push failed.", {}), "Push failed.");
    // A sentence that ends with its own full stop (Git's do) gets none more.
    EXPECT_EQ(append_cleanup_failure("Push failed.", fail("Index kept")),
              "Push failed. Cleanup also failed: Index kept");
    // Here the full stop is missing, so one is put in before the second sentence.
    EXPECT_EQ(append_cleanup_failure("Push failed", fail("Index kept")),
              "Push failed. Cleanup also failed: Index kept");
    // A question mark also ends a sentence, so no full stop follows it.
    EXPECT_EQ(append_cleanup_failure("Is another Git running?", fail("Index kept")),
              "Is another Git running? Cleanup also failed: Index kept");
    // Both origin entries are kept, in their original order. The name is compared with regard to
    // case, so Origin with URL D is left out.
    EXPECT_EQ(collect_origin_remotes({{"origin", "A"}, {"upstream", "B"}, {"origin", "C"}, {"Origin", "D"}}),
              (std::vector<std::string>{"A", "C"}));
    EXPECT_TRUE(collect_origin_remotes({}).empty());
    EXPECT_TRUE(collect_origin_remotes({{"upstream", "B"}}).empty());
}

TEST(PublishRequestCheck, DecodesAllEightKeysOrTheArrayOfEight) {
    // The additional key at the end shows that unknown keys are ignored and do not cause a
    // refusal.
    const std::string object =
        R"({"rootId":"r1","folder":"my app","name":"app","description":"d","isPrivate":true,)"
        R"("useExistingRepository":false,"overrideRisks":true,"scanSnapshot":"tree:x","extra":1})";
    auto decoded = decode_text<PublishRequest>(object, read_publish_request);
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(decoded->folder, "my app");
    EXPECT_TRUE(decoded->is_private && decoded->override_risks && !decoded->use_existing_repository);
    // Values are taken by position, in the order of the object's keys above. The sixth is the only
    // true one and must end up in use_existing_repository, so swapped flags would be noticed.
    auto array = decode_text<PublishRequest>(R"(["r1","f","n","d",false,true,false,"commit:y"])",
                                             read_publish_request);
    ASSERT_TRUE(array) << array.error().message;
    EXPECT_TRUE(array->use_existing_repository);
    EXPECT_EQ(array->scan_snapshot, "commit:y");
    // In order: an array of seven values, an object without scanSnapshot, a null description, a
    // string where a boolean belongs, and rootId given twice. None is filled in with a default or
    // converted.
    for (const char* refused : {
             R"(["r1","f","n","d",false,true,false])",
             R"({"rootId":"r1","folder":"f","name":"n","description":"d","isPrivate":false,"useExistingRepository":false,"overrideRisks":false})",
             R"({"rootId":"r1","folder":"f","name":"n","description":null,"isPrivate":false,"useExistingRepository":false,"overrideRisks":false,"scanSnapshot":"s"})",
             R"({"rootId":"r1","folder":"f","name":"n","description":"d","isPrivate":"yes","useExistingRepository":false,"overrideRisks":false,"scanSnapshot":"s"})",
             R"({"rootId":"r1","rootId":"r2","folder":"f","name":"n","description":"d","isPrivate":false,"useExistingRepository":false,"overrideRisks":false,"scanSnapshot":"s"})"}) {
        EXPECT_FALSE(decode_text<PublishRequest>(refused, read_publish_request)) << refused;
    }
}

TEST(PublishRequestCheck, TheResultKeepsItsKeyOrder) {
    PublishResult result;
    result.url = "https://github.com/o/a";
    result.steps = {"one"};
    // The whole text is compared, so the order of the keys counts. The test sets only the URL and
    // the steps; ok comes out as true without being set here.
    EXPECT_EQ(to_json(result).dump(), R"({"ok":true,"url":"https://github.com/o/a","steps":["one"]})");
}

}  // namespace
}  // namespace vantorel
