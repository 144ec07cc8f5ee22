/*
 * Checks how JSON text becomes a manifest record, an install journal record and the file entries
 * that both hold, and how one entry is written back. A good document goes in and its fields are
 * compared; then faulty documents go in and the error messages are compared. The manifest and
 * journal tests share the entry text from hash_text, so a change there reaches both. Messages are
 * matched from their start, which leaves the exact position in the text open.
 */
#include "config/icon_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantorel {
namespace {

const std::string kDigest(64, 'a');
// This text is part of the expected messages, so the names, their order and the backquotes must
// match the reader's wording. A document that lacks both `schemaVersion` and `basePrompt` is
// reported for `schemaVersion`, the earlier one in this list.
const std::string kManifestKeys = "one of `schemaVersion`, `agent`, `basePrompt`, `files`";
const std::string kJournalKeys = "one of `schemaVersion`, `transactionId`, `stageName`, `files`";

// The name is pasted in without JSON escaping, so it must hold no quote or backslash.
std::string hash_text(const std::string& name) {
    return R"({"name": ")" + name + R"(", "sha256": ")" + kDigest + R"("})";
}

TEST(ManagedIconManifest, ReadsAWellFormedDocument) {
    const std::string text = R"({
  "schemaVersion": 1,
  "agent": "claude",
  "basePrompt": "Create a beautiful, slick modern App icon set for this app",
  "files": [)" + hash_text("icon.png") + ", " + hash_text("16x16.png") +
                             "]\n}\n";
    auto manifest = parse_managed_icon_manifest(text);
    // ASSERT rather than EXPECT, because the lines below dereference the result and would have
    // nothing to read after a failure.
    ASSERT_TRUE(manifest) << manifest.error().message;
    EXPECT_EQ(manifest->schema_version, 1u);
    EXPECT_EQ(manifest->agent, "claude");
    EXPECT_EQ(manifest->base_prompt, "Create a beautiful, slick modern App icon set for this app");
    ASSERT_EQ(manifest->files.size(), 2u);
    EXPECT_EQ(manifest->files[0], (ManagedIconHash{"icon.png", kDigest}));
    EXPECT_EQ(manifest->files[1].name, "16x16.png");
}

TEST(ManagedIconManifest, RejectsTheWholeDocumentAtTheFirstFault) {
    struct Case {
        std::string text;
        std::string message;  // before the position suffix
    };
    // A well-formed list, so that in the cases using it the fault lies in the other fields.
    const std::string files = R"("files": [)" + hash_text("icon.png") + "]";
    // A field can be called missing only after the object has ended, so duplicate and unknown keys
    // win over it: `{"agent": "a", "agent": "b", "zzz": 1}` also lacks `schemaVersion`, yet the
    // duplicate is reported. 4294967296 is 2^32, one more than a u32 holds, so it is an invalid
    // value; 5 for `agent` is the wrong kind and so an invalid type.
    const std::vector<Case> cases = {
        {R"({"schemaVersion": 1, "agent": "a", "basePrompt": "p", "version": 2, )" + files + "}",
         "unknown field `version`, expected " + kManifestKeys},
        // Key comparison is exact: case matters.
        {R"({"SchemaVersion": 1, "agent": "a", "basePrompt": "p", )" + files + "}",
         "unknown field `SchemaVersion`, expected " + kManifestKeys},
        {R"({"schemaVersion": 1, "agent": "a", "agent": "b", "basePrompt": "p", )" + files + "}",
         "duplicate field `agent`"},
        // The fault met first in the text wins: the duplicate comes before the unknown key.
        {R"({"agent": "a", "agent": "b", "zzz": 1})", "duplicate field `agent`"},
        {R"({"zzz": 1, "agent": "a", "agent": "b"})", "unknown field `zzz`, expected " + kManifestKeys},
        {R"({"agent": "a", )" + files + "}", "missing field `schemaVersion`"},
        {R"({"schemaVersion": 1, "agent": "a", )" + files + "}", "missing field `basePrompt`"},
        {R"({"schemaVersion": 4294967296, "agent": "a", "basePrompt": "p", )" + files + "}",
         "invalid value: integer `4294967296`, expected u32"},
        {R"({"schemaVersion": 1, "agent": 5, "basePrompt": "p", )" + files + "}",
         "invalid type: integer `5`, expected a string"},
        // A faulty entry inside `files` rejects the manifest.
        {R"({"schemaVersion": 1, "agent": "a", "basePrompt": "p", "files": [{"Name": "x", "sha256": "y"}]})",
         "unknown field `Name`, expected `name` or `sha256`"},
        {R"({"schemaVersion": 1, "agent": "a", "basePrompt": "p", "files": [{"name": "x"}]})",
         "missing field `sha256`"},
        {R"({"schemaVersion": 1, "agent": "a", "basePrompt": "p", "files": [{"name": "x", "sha256": "y", "name": "z"}]})",
         "duplicate field `name`"},
        {R"({"schemaVersion": 1, "agent": "a", "basePrompt": "p", "files": ["icon.png"]})",
         "invalid type: string \"icon.png\", expected struct ManagedIconHash"},
        {R"("manifest")", "invalid type: string \"manifest\", expected struct ManagedIconManifest"},
        {"7", "invalid type: integer `7`, expected struct ManagedIconManifest"},
        {"true", "invalid type: boolean `true`, expected struct ManagedIconManifest"},
        {"null", "invalid type: null, expected struct ManagedIconManifest"},
    };
    for (const Case& c : cases) {
        auto manifest = parse_managed_icon_manifest(c.text);
        ASSERT_FALSE(manifest) << c.text;
        // Cutting the message to the expected length makes this a prefix test. The next check
        // still demands that a position is given.
        EXPECT_EQ(manifest.error().message.substr(0, c.message.size()), c.message) << c.text;
        EXPECT_NE(manifest.error().message.find(" at line "), std::string::npos) << manifest.error().message;
    }
}

TEST(ManagedIconInstallJournal, ReadsAndRejects) {
    const std::string id = "0b7c7c8e-3f4a-4e59-9d2e-2f7d7f8a9b10";
    // The id goes in twice, as the transaction id and as the tail of the stage name, and both are
    // checked below.
    const std::string good = R"({"schemaVersion": 1, "transactionId": ")" + id + R"(", "stageName": ".app-icon-stage-)" +
                             id + R"(", "files": [)" + hash_text("manifest.json") + "]}";
    auto journal = parse_managed_icon_install_journal(good);
    ASSERT_TRUE(journal) << journal.error().message;
    EXPECT_EQ(journal->schema_version, 1u);
    EXPECT_EQ(journal->transaction_id, id);
    EXPECT_EQ(journal->stage_name, ".app-icon-stage-" + id);
    ASSERT_EQ(journal->files.size(), 1u);
    EXPECT_EQ(journal->files[0].name, "manifest.json");

    struct Case {
        std::string text;
        std::string message;
    };
    // `agent` is a good key in the manifest but unknown here, so the two records must keep
    // separate key lists.
    const std::vector<Case> cases = {
        // Lacking both `stageName` and `files`: the first in field order is named.
        {R"({"schemaVersion": 1, "transactionId": "t"})", "missing field `stageName`"},
        {R"({"schemaVersion": 1, "transactionId": "t", "stageName": "s", "files": [], "agent": "a"})",
         "unknown field `agent`, expected " + kJournalKeys},
        {R"({"schemaVersion": 1, "transactionId": "t", "stageName": "s", "files": [{"name": "a", "sha256": 1}]})",
         "invalid type: integer `1`, expected a string"},
        {R"({"schemaVersion": 1, "transactionId": "t", "stageName": "s", "files": {}})",
         "invalid type: map, expected a sequence"},
        {"false", "invalid type: boolean `false`, expected struct ManagedIconInstallJournal"},
    };
    for (const Case& c : cases) {
        auto result = parse_managed_icon_install_journal(c.text);
        ASSERT_FALSE(result) << c.text;
        EXPECT_EQ(result.error().message.substr(0, c.message.size()), c.message) << c.text;
    }
}

TEST(ManagedIconHash, ReadsStrictlyAndWritesNameFirst) {
    // Runs the entry reader on bare text, without a manifest or journal around it.
    auto read = [](const std::string& text) {
        return decode_text<ManagedIconHash>(text, read_managed_icon_hash);
    };
    // The keys come in reverse order, which must not matter. The digest `d` is accepted, so this
    // reader does not check a digest's length.
    auto hash = read(R"({"sha256": "d", "name": "icon.png"})");
    ASSERT_TRUE(hash) << hash.error().message;
    EXPECT_EQ(*hash, (ManagedIconHash{"icon.png", "d"}));
    // 49 is the length of the expected text; the position after it is cut off. The 22 below works
    // the same way, and 55 stops inside the struct name, after `Man`.
    EXPECT_EQ(read(R"({"Name": "x", "sha256": "d"})").error().message.substr(0, 49),
              "unknown field `Name`, expected `name` or `sha256`");
    EXPECT_EQ(read(R"({"name": "x"})").error().message.substr(0, 22), "missing field `sha256`");
    EXPECT_EQ(read("1.5").error().message.substr(0, 55), "invalid type: floating point `1.5`, expected struct Man");

    // Written in the indented layout of the enclosing document, `name` before `sha256`.
    OrderedJson document = OrderedJson::object();
    document["files"] = OrderedJson::array({managed_icon_hash_json({"icon.png", kDigest})});
    auto text = to_document_text(document);
    ASSERT_TRUE(text) << text.error().message;
    // The expected text ends at the closing brace, with no newline after it.
    EXPECT_EQ(*text, "{\n  \"files\": [\n    {\n      \"name\": \"icon.png\",\n      \"sha256\": \"" + kDigest +
                         "\"\n    }\n  ]\n}");
    // The name sorts after the digest here, so ordering by value would show up as a failure.
    EXPECT_EQ(managed_icon_hash_json({"b", "a"}).dump(), R"({"name":"b","sha256":"a"})");

    // What is written reads back.
    auto again = read(managed_icon_hash_json({"x.png", kDigest}).dump());
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(*again, (ManagedIconHash{"x.png", kDigest}));
}

}  // namespace
}  // namespace vantorel
