/*
 * Checks validation of a ProjectCatalog, its JSON form in both directions, and the conversion of a
 * clock time to milliseconds. The rule table starts from one valid catalog with records of all
 * kinds, applies a single change function and compares the resulting error message in full. The
 * count tests instead fill a list up to its limit and then go one past it. The JSON tests
 * serialize and decode, and compare the result with catalogs built in memory, so they depend on
 * the equality operator of the records.
 */
#include "catalog/catalog.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace vantorel {
namespace {

// The hyphenated form of the id. The braces and URN cases are built from it, and full_catalog()
// already holds a session with it, so adding a second one triggers the duplicate rule.
constexpr const char* session_uuid = "123e4567-e89b-12d3-a456-426614174000";

// The defaults describe a valid session for root/app. It is created at 10 and last opened at 20,
// so the table can break the time order just by setting the opening time to 5.
AgentSessionRecord catalog_session(std::string id, std::string folder = "app",
                                   std::string agent = "claude") {
    return AgentSessionRecord{
        std::move(id), {"root", std::move(folder)}, std::move(agent), "Work", 10, 20};
}

// Gives a distinct session id for each n, in the form of 32 digits without hyphens: 7 becomes 31
// zeros followed by a 7.
std::string numbered_uuid(std::size_t n) {
    std::string digits = std::to_string(n);
    // A size_t has far fewer than 32 decimal digits, so the subtraction cannot wrap around.
    return std::string(32 - digits.size(), '0') + digits;
}

// One record of every kind, all valid together.
ProjectCatalog full_catalog() {
    // The validation table changes these records by index, so their order and contents matter. A
    // new record must not clash with the existing ones, or the cases that expect a valid catalog
    // fail.
    ProjectCatalog catalog;
    catalog.links.push_back({"octo", {"root", "app"}, "app-repo", 5});
    // This link has no repository, so a case can give it one that clashes with the first link, or
    // add another link without a repository beside it.
    catalog.links.push_back({"octo", {"root", "tool"}, std::nullopt, 6});
    catalog.protections.push_back({LocalProjectRequest{"root", "app"},
                                   RepoRequest{"octo", "app-repo"}, "keeps client work", 7});
    // Only the GitHub target is set here. Resetting it leaves a protection with no target at all,
    // while the first protection would still have its local one.
    catalog.protections.push_back({std::nullopt, RepoRequest{"octo", "other"}, std::nullopt, 8});
    catalog.activity.push_back(
        {"1-0", 1, "link", "root:app", "success", "Linked to octo/app-repo"});
    catalog.discoveries.push_back(
        {{"root", "app"}, 100, "folder-created", 90, std::string(64, 'a')});
    // Leaves out both the creation time and the identity, so the valid catalog and the round trip
    // also cover a discovery without them.
    catalog.discoveries.push_back(
        {{"root", "tool"}, 101, "first-seen", std::nullopt, std::nullopt});
    catalog.discovery_tracking_started_at = 50;
    catalog.agent_sessions.push_back(catalog_session(session_uuid));
    catalog.project_config_overrides.push_back({{"root", "app"}, false, 9});
    return catalog;
}

// One row of the table: change edits a fresh full catalog, and expected is the whole message, not
// a part of it.
struct ValidationCase {
    std::string name;
    std::function<void(ProjectCatalog&)> change;
    std::string expected;  // empty: valid
};

TEST(CatalogValidation, AppliesEachRuleWithItsMessage) {
    const std::string local = "The project catalog contains an invalid local project reference";
    const std::string bad_session = "The project catalog contains an invalid coding-agent session";
    const std::string bad_discovery = "The project catalog contains an invalid discovery record";
    const std::string bad_override =
        "The project catalog contains an invalid project configuration override";
    const std::string bad_activity = "The project catalog contains an invalid activity entry";
    // Returns a function that runs later, so the name is captured by value. The parameter of the
    // outer lambda is gone by the time the loop calls the inner one.
    auto set_folder = [](std::string folder) {
        return [folder](ProjectCatalog& c) { c.links[0].local.folder = folder; };
    };
    // Numeric limits are mostly tested on both sides: a start time of 8640000000000000 passes and
    // one more fails, a name of 120 characters passes and 121 fails, and an identity must have
    // exactly 64 digits.
    std::vector<ValidationCase> cases = {
        {"full catalog", [](ProjectCatalog&) {}, ""},
        {"schema 3", [](ProjectCatalog& c) { c.schema_version = 3; },
         "Unsupported project catalog schema version 3; expected 4"},
        {"start time at bound",
         [](ProjectCatalog& c) { c.discovery_tracking_started_at = 8640000000000000ULL; }, ""},
        {"start time past bound",
         [](ProjectCatalog& c) { c.discovery_tracking_started_at = 8640000000000001ULL; },
         "The project catalog contains an invalid discovery timestamp"},
        // Linux folder names: only "/", NUL and the two dot names are refused.
        {"folder with backslash", set_folder("a\\b"), ""},
        {"folder ending in a backslash", set_folder("end\\"), ""},
        {"folder with slash", set_folder("a/b"), local},
        {"folder dot dot", set_folder(".."), local},
        {"folder dot", set_folder("."), local},
        {"drive", set_folder("C:"), ""},
        {"drive-like name", set_folder("D:data"), ""},
        {"colon inside", set_folder("notes:2024"), ""},
        {"rooted", set_folder("/app"), local},
        {"trailing separators", set_folder("app//"), local},
        {"surrounding spaces", set_folder("  app  "), ""},
        {"only a space", set_folder(" "), ""},
        {"dot dot and a space", set_folder(".. "), ""},
        {"empty folder", set_folder(""), local},
        {"nul in folder", set_folder(std::string("ap\0p", 4)), local},
        {"nul in root id",
         [](ProjectCatalog& c) { c.links[0].local.root_id = std::string("r\0", 2); }, local},
        {"blank root id", [](ProjectCatalog& c) { c.links[0].local.root_id = "   "; }, local},
        {"folder of 256 characters", set_folder(std::string(256, 'x')), local},
        {"bad owner", [](ProjectCatalog& c) { c.links[1].owner = "-bad-"; },
         "Invalid GitHub repository coordinate"},
        {"folder linked twice", [](ProjectCatalog& c) { c.links[1].local.folder = "app"; },
         "The project catalog links one local project more than once"},
        // Folders that differ only in case are two folders on Linux.
        {"links of case-only siblings", [](ProjectCatalog& c) { c.links[1].local.folder = "APP"; },
         ""},
        {"repository differing in case",
         [](ProjectCatalog& c) {
             // Octo/APP-REPO counts as the octo/app-repo of the first link. Repository coordinates
             // are compared without regard to case, while local folders are compared exactly.
             c.links[1].repository = "APP-REPO";
             c.links[1].owner = "Octo";
         },
         "The project catalog links one GitHub repository more than once"},
        {"two null repositories under one owner",
         [](ProjectCatalog& c) {
             // Together with links[1] this makes two links of octo without a repository. A missing
             // repository takes no part in the duplicate check.
             c.links.push_back({"octo", {"root", "third"}, std::nullopt, 1});
         },
         ""},
        {"protection without target", [](ProjectCatalog& c) { c.protections[1].github.reset(); },
         "A project protection has no target"},
        {"protected repository twice",
         [](ProjectCatalog& c) {
             // Differs from the octo/app-repo of the first protection only in letter case, which
             // is enough to count as the same repository.
             c.protections[1].github = RepoRequest{"OCTO", "App-Repo"};
         },
         "The project catalog protects one GitHub repository more than once"},
        {"protected local twice",
         [](ProjectCatalog& c) {
             // The protection keeps its own repository, octo/other, so the local folder is the
             // only thing the two protections share.
             c.protections[1].local = LocalProjectRequest{"root", "app"};
         },
         "The project catalog protects one local project more than once"},
        {"protections of case-only siblings",
         [](ProjectCatalog& c) {
             c.protections[1].local = LocalProjectRequest{"root", "App"};
         },
         ""},
        {"reason of 500 multibyte characters",
         [](ProjectCatalog& c) {
             std::string reason;
             // Each step appends one two-byte UTF-8 character, giving 500 characters in 1000
             // bytes. The row passes only if the limit counts characters and not bytes.
             for (int i = 0; i < 500; ++i) reason += "\xC3\xA9";
             c.protections[0].reason = reason;
         },
         ""},
        {"reason of 501 characters",
         [](ProjectCatalog& c) { c.protections[0].reason = std::string(501, 'r'); },
         "A project protection reason exceeds 500 characters"},
        {"empty message", [](ProjectCatalog& c) { c.activity[0].message.clear(); }, ""},
        {"empty outcome", [](ProjectCatalog& c) { c.activity[0].outcome.clear(); }, bad_activity},
        {"target of 501 bytes",
         [](ProjectCatalog& c) { c.activity[0].target = std::string(501, 't'); }, bad_activity},
        {"identity upper case",
         [](ProjectCatalog& c) { c.discoveries[0].folder_identity = std::string(64, 'F'); }, ""},
        {"identity of 63 digits",
         [](ProjectCatalog& c) { c.discoveries[0].folder_identity = std::string(63, 'a'); },
         bad_discovery},
        {"identity of 65 digits",
         [](ProjectCatalog& c) { c.discoveries[0].folder_identity = std::string(65, 'a'); },
         bad_discovery},
        {"identity not hexadecimal",
         [](ProjectCatalog& c) { c.discoveries[0].folder_identity = std::string(63, 'a') + "g"; },
         bad_discovery},
        {"unknown source", [](ProjectCatalog& c) { c.discoveries[0].source = "guessed"; },
         bad_discovery},
        {"discovered twice", [](ProjectCatalog& c) { c.discoveries[1].local.folder = "app"; },
         "The project catalog tracks one local project more than once"},
        {"discoveries of case-only siblings",
         [](ProjectCatalog& c) { c.discoveries[1].local.folder = "APP"; }, ""},
        {"session id in braces",
         [](ProjectCatalog& c) { c.agent_sessions[0].id = std::string("{") + session_uuid + "}"; },
         ""},
        {"session id as urn",
         [](ProjectCatalog& c) {
             // With the prefix the id is still read as a UUID, just as it is within braces.
             c.agent_sessions[0].id = std::string("urn:uuid:") + session_uuid;
         },
         ""},
        {"session id not a uuid", [](ProjectCatalog& c) { c.agent_sessions[0].id = "session-1"; },
         bad_session},
        {"opened before created", [](ProjectCatalog& c) { c.agent_sessions[0].last_opened_at = 5; },
         bad_session},
        {"name of 120 characters",
         [](ProjectCatalog& c) { c.agent_sessions[0].name = std::string(120, 'n'); }, ""},
        {"name of 121 characters",
         [](ProjectCatalog& c) { c.agent_sessions[0].name = std::string(121, 'n'); }, bad_session},
        {"name with leading space", [](ProjectCatalog& c) { c.agent_sessions[0].name = " Work"; },
         bad_session},
        {"name with tab", [](ProjectCatalog& c) { c.agent_sessions[0].name = "Wo\trk"; },
         bad_session},
        {"unknown agent", [](ProjectCatalog& c) { c.agent_sessions[0].agent = "other"; },
         bad_session},
        {"duplicate session id",
         [](ProjectCatalog& c) { c.agent_sessions.push_back(catalog_session(session_uuid)); },
         "The project catalog contains a duplicate coding-agent session"},
        {"enabled override",
         [](ProjectCatalog& c) { c.project_config_overrides[0].enabled = true; }, bad_override},
        {"override twice",
         [](ProjectCatalog& c) {
             // Same folder as the override already in the catalog, with another time. The time
             // does not make it a separate override.
             c.project_config_overrides.push_back({{"root", "app"}, false, 1});
         },
         bad_override},
        {"overrides of case-only siblings",
         [](ProjectCatalog& c) {
             c.project_config_overrides.push_back({{"root", "App"}, false, 1});
         },
         ""},
        {"override with bad folder",
         [](ProjectCatalog& c) { c.project_config_overrides[0].local.folder = ".."; }, local},
        {"too many links win over an invalid session",
         [](ProjectCatalog& c) {
             // Breaks two rules at once to pin their order: the count of links is reported before
             // the bad session id.
             c.agent_sessions[0].id = "bad";
             // The added links are copies of the first one, so the count must also be checked
             // before the search for links that repeat a folder or repository.
             c.links.resize(max_catalog_links + 1, c.links[0]);
         },
         "The project catalog contains too many links"},
    };
    for (const ValidationCase& test : cases) {
        // Built anew for each row, so a change made by one case cannot reach the next.
        ProjectCatalog catalog = full_catalog();
        test.change(catalog);
        Status result = validate_project_catalog(catalog);
        if (test.expected.empty()) {
            // The text after << is evaluated only when the expectation fails, so error() is not
            // called on a successful result.
            EXPECT_TRUE(result) << test.name << ": " << result.error().message;
        } else {
            // An ASSERT, because the next line reads the error and needs a failed result. It ends
            // the whole test, so later rows are not run after such a failure.
            ASSERT_FALSE(result) << test.name;
            EXPECT_EQ(result.error().message, test.expected) << test.name;
        }
    }
}

// Pins the limits as inclusive: a list of exactly the maximum size is valid, and one more entry is
// refused.
TEST(CatalogValidation, CountLimitsAllowTheLimitItself) {
    ProjectCatalog catalog;
    // Folder and repository both carry the index, so no two links clash and the count is the only
    // rule that can fail.
    for (std::size_t i = 0; i < max_catalog_links; ++i) {
        catalog.links.push_back(
            {"octo", {"root", "p" + std::to_string(i)}, "r" + std::to_string(i), 1});
    }
    EXPECT_TRUE(validate_project_catalog(catalog));
    catalog.links.push_back({"octo", {"root", "extra"}, "extra", 1});
    EXPECT_EQ(validate_project_catalog(catalog).error().message,
              "The project catalog contains too many links");

    ProjectCatalog activity;
    // All the entries are copies with the same id. The catalog is still valid, so activity ids
    // need not be unique.
    activity.activity.assign(max_catalog_activity, {"1-0", 1, "a", "t", "o", ""});
    EXPECT_TRUE(validate_project_catalog(activity));
    activity.activity.push_back({"1-1", 1, "a", "t", "o", ""});
    EXPECT_EQ(validate_project_catalog(activity).error().message,
              "The project catalog contains too many activity entries");

    ProjectCatalog overrides;
    // The <= is intended: the loop makes one override more than allowed. The refusal is checked
    // first, and removing the last one then brings the list back to the limit.
    for (std::size_t i = 0; i <= max_catalog_config_overrides; ++i) {
        overrides.project_config_overrides.push_back({{"root", "p" + std::to_string(i)}, false, 1});
    }
    EXPECT_EQ(validate_project_catalog(overrides).error().message,
              "The project catalog contains too many project configuration overrides");
    overrides.project_config_overrides.pop_back();
    EXPECT_TRUE(validate_project_catalog(overrides));
}

// Shows that the session limit applies to the combination of folder and agent, and not to the
// catalog as a whole.
TEST(CatalogValidation, SessionsAreCountedPerRootFolderAndAgentExactly) {
    ProjectCatalog catalog;
    // Runs on across both agents and the extra sessions below, because a repeated id would fail as
    // a duplicate before it could show anything about the count.
    std::size_t n = 0;
    // Fills the limit for root/app twice, once per agent. The catalog holds double the limit and
    // must still pass.
    for (const char* agent : {"claude", "copilot"}) {
        for (std::size_t i = 0; i < max_agent_sessions_per_project; ++i) {
            catalog.agent_sessions.push_back(catalog_session(numbered_uuid(n++), "app", agent));
        }
    }
    // Folders differing only in case are different projects for this count.
    catalog.agent_sessions.push_back(catalog_session(numbered_uuid(n++), "APP", "claude"));
    EXPECT_TRUE(validate_project_catalog(catalog));
    // One more claude session for root/app, whose group is already full, so this single addition
    // tips the count.
    catalog.agent_sessions.push_back(catalog_session(numbered_uuid(n++), "app", "claude"));
    EXPECT_EQ(validate_project_catalog(catalog).error().message,
              "The project catalog contains too many coding-agent sessions for one project");
}

TEST(CatalogJson, RoundTripsEveryRecordInBothForms) {
    ProjectCatalog catalog = full_catalog();
    auto compact = serialize_project_catalog(catalog);
    ASSERT_TRUE(compact);
    // Compares decoded values instead of text, so this test does not depend on field order or
    // spacing.
    auto decoded = decode_project_catalog_json(*compact);
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(*decoded, catalog);

    // The same document with every object written as an array of its values.
    std::string arrays =
        "[4, [[\"octo\", [\"root\", \"app\"], \"app-repo\", 5], [\"octo\", [\"root\", \"tool\"], "
        "null, 6]],"
        " [[[\"root\", \"app\"], [\"octo\", \"app-repo\"], \"keeps client work\", 7],"
        "  [null, [\"octo\", \"other\"], null, 8]],"
        " [[\"1-0\", 1, \"link\", \"root:app\", \"success\", \"Linked to octo/app-repo\"]],"
        " [[[\"root\", \"app\"], 100, \"folder-created\", 90, \"" +
        std::string(64, 'a') +
        "\"],"
        "  [[\"root\", \"tool\"], 101, \"first-seen\", null, null]], 50,"
        " [[\"" +
        session_uuid +
        "\", [\"root\", \"app\"], \"claude\", \"Work\", 10, 20]],"
        " [[[\"root\", \"app\"], false, 9]]]";
    // In the array form a value is known only by its position, so absent values must be written as
    // null to keep the later ones in place. A reordered field in a record would break this.
    auto from_arrays = decode_project_catalog_json(arrays);
    ASSERT_TRUE(from_arrays) << from_arrays.error().message;
    EXPECT_EQ(*from_arrays, catalog);
}

TEST(CatalogJson, WritesEveryFieldInOrderWithNulls) {
    ProjectCatalog catalog;
    // The single protection lacks a local target and a reason, which puts nulls inside a record as
    // well as at the top level.
    catalog.protections.push_back({std::nullopt, RepoRequest{"o", "n"}, std::nullopt, 3});
    // An exact text comparison: it fixes the key names, their order and the lack of spaces. Empty
    // lists are written as [] and absent values as null, so nothing is left out.
    EXPECT_EQ(*serialize_project_catalog(catalog),
              "{\"schemaVersion\":4,\"links\":[],\"protections\":[{\"local\":null,\"github\":"
              "{\"owner\":\"o\",\"name\":\"n\"},\"reason\":null,\"updatedAt\":3}],\"activity\":[],"
              "\"discoveries\":[],\"discoveryTrackingStartedAt\":null,\"agentSessions\":[],"
              "\"projectConfigOverrides\":[]}");
}

TEST(CatalogJson, ReadsLenientlyButRefusesMalformedDocuments) {
    // Only the schema version is required. The other fields fall back to the values of a default
    // catalog.
    auto minimal = decode_project_catalog_json("{\"schemaVersion\": 4}");
    ASSERT_TRUE(minimal);
    EXPECT_EQ(*minimal, ProjectCatalog{});
    // The top-level array may stop early, and the values it lacks are treated like missing fields.
    auto short_array = decode_project_catalog_json("[4]");
    ASSERT_TRUE(short_array);
    EXPECT_EQ(*short_array, ProjectCatalog{});

    // Holds an unknown field at the top level and another inside a link, and leaves out the link's
    // repository. Decoding skips the first two and leaves the repository empty.
    auto extra = decode_project_catalog_json(
        "{\"schemaVersion\": 4, \"future\": {\"x\": [1]}, \"links\": [{\"owner\": \"o\", "
        "\"local\": "
        "{\"rootId\": \"r\", \"folder\": \"f\"}, \"updatedAt\": 1, \"note\": 2}]}");
    ASSERT_TRUE(extra) << extra.error().message;
    ASSERT_EQ(extra->links.size(), 1u);
    EXPECT_FALSE(extra->links[0].repository);
    // Unknown fields are dropped and not carried along, so reading and writing a document loses
    // them.
    EXPECT_EQ(serialize_project_catalog(*extra)->find("note"), std::string::npos);

    // error_part need only occur somewhere in the message, so the rows do not depend on the rest
    // of its wording.
    struct Refused {
        std::string text;
        std::string error_part;
    };
    // Marks where the leniency ends. A list may be missing but not null, 4294967296 is one above
    // the largest u32, a protection given as an array needs all four values, and a top-level array
    // of nine has one more than the eight fields.
    std::vector<Refused> cases = {
        {"{\"schemaVersion\": 4, \"schemaVersion\": 4}", "duplicate field `schemaVersion`"},
        {"{\"links\": []}", "missing field `schemaVersion`"},
        {"{\"schemaVersion\": 4, \"links\": null}", "invalid type: null"},
        {"[4, null]", "invalid type: null"},
        {"{\"schemaVersion\": 4294967296}", "expected u32"},
        {"{\"schemaVersion\": 4, \"protections\": [[null, null, null]]}",
         "struct ProjectProtection with 4 elements"},
        {"{\"schemaVersion\": 4, \"discoveryTrackingStartedAt\": -1}", "integer `-1`"},
        {"{\"schemaVersion\": 4, \"discoveryTrackingStartedAt\": 1.5}", "invalid type"},
        {"{\"schemaVersion\": 4} x", "at line 1 column"},
        {"{\"schemaVersion\": 4, \"activity\": [{\"id\": \"1\", \"timestamp\": 1, \"action\": "
         "\"a\", "
         "\"target\": \"t\", \"outcome\": \"o\"}]}",
         "missing field `message`"},
        {"[4, [], [], [], [], null, [], [], 1]", "invalid length 9"},
    };
    for (const Refused& test : cases) {
        auto result = decode_project_catalog_json(test.text);
        ASSERT_FALSE(result) << test.text;
        EXPECT_NE(result.error().message.find(test.error_part), std::string::npos)
            << test.text << " -> " << result.error().message;
    }
}

TEST(CatalogClock, MillisecondsClampAtTheEpoch) {
    using namespace std::chrono;
    // A time before the epoch gives 0. Converted straight to an unsigned number, -5000 would
    // become a huge value.
    EXPECT_EQ(millis_since_epoch(system_clock::time_point(seconds(-5))), 0u);
    // 1500.999 milliseconds become 1500: the fraction is cut off and not rounded.
    EXPECT_EQ(millis_since_epoch(system_clock::time_point(microseconds(1'500'999))), 1500u);
    EXPECT_EQ(millis_since_epoch(system_clock::time_point()), 0u);
}

}  // namespace
}  // namespace vantorel
