/*
 * Checks the strict text forms the updater relies on: stable versions, target names, canonical
 * base64, and minisign keys and signatures wrapped in base64. Most minisign cases start from a
 * text made by a test key, damage one detail and expect the exact error for it. Accepted texts
 * then go on to verify_minisign, which needs the decoded signature, the parsed key and the
 * message. The last tests take the key from the configuration and load it through UpdaterKeySlot,
 * whose single stored result is shared by its callers.
 */
#include "update/text_forms.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/minisign.hpp"

namespace vantorel {
namespace {

using testing::base64;
using testing::MinisignKey;

// Leading zeros are fine, but a sign, suffix, space or empty part is not, and 32 bytes is the
// longest text accepted. Thirty ones followed by ".2" is exactly 32 bytes, so that row fails for
// having two parts and not for its length.
TEST(UpdateTextForms, StableVersionsAreThreeDigitParts) {
    const struct {
        std::string text;
        bool stable;
    } cases[] = {
        {"0.6.1", true},
        {"01.002.3", true},
        {"10.20.30", true},
        {"1.2", false},
        {"1.2.3.4", false},
        {"1.2.3-beta", false},
        {"1.2.3+build", false},
        {"1..3", false},
        {"v1.2.3", false},
        {" 1.2.3", false},
        {"1.2.3 ", false},
        {"", false},
        {"1.2.a", false},
        {std::string(30, '1') + ".2", false},
        {"1.2." + std::string(28, '3'), true},             // 32 bytes
        {"1.2." + std::string(29, '3'), false},            // 33 bytes
    };
    for (const auto& c : cases) EXPECT_EQ(is_stable_version(c.text), c.stable) << c.text;
}

// There is no trimming or case folding, and an architecture known for one system does not carry
// over: darwin-aarch64 is a target, linux-aarch64 is not.
TEST(UpdateTextForms, TargetsAreTheFourNamesByteForByte) {
    for (const char* target : {"linux-x86_64", "darwin-x86_64", "darwin-aarch64", "windows-x86_64"}) {
        EXPECT_TRUE(is_update_target(target)) << target;
    }
    for (const char* target : {"Windows-x86_64", "windows-x86_64 ", "linux-aarch64", "linux", ""}) {
        EXPECT_FALSE(is_update_target(target)) << target;
    }
}

// Empty text, white space and excess size are reported as not canonical, while wrong characters,
// fill or trailing bits are reported as not valid. "QQ==" and "QR==" would both decode to the byte
// "A"; refusing the second keeps one spelling for each value.
TEST(UpdateTextForms, CanonicalBase64AcceptsOneSpelling) {
    const std::string not_canonical = "The update attestation is not canonical base64";
    const std::string not_valid = "The update attestation is not valid base64";
    const struct {
        std::string text;
        std::string error;  // empty: accepted
    } cases[] = {
        {"QUJD", ""},
        {"QUI=", ""},
        {"QQ==", ""},
        {"", not_canonical},
        {"QUJD\n", not_canonical},
        {"QU JD", not_canonical},
        {"QUJD\r", not_canonical},
        {"\tQUJD", not_canonical},
        {"QU\fJD", not_canonical},
        {"QUI", not_valid},          // no "=" fill
        {"QQ", not_valid},
        {"QR==", not_valid},         // non-zero trailing bits
        {"QUJ\vD", not_valid},       // vertical tab is no white space here
        {"QU-D", not_valid},         // URL-safe alphabet
        {"QUI==", not_valid},
        {std::string(2049, 'A'), not_canonical},                 // longer than 2 x 1024
        {std::string(1368, 'Q'), not_canonical},                 // decodes to 1026 bytes
        {base64(std::string(1025, 'x')), not_canonical},         // decodes to 1025 bytes
        {base64(std::string(1024, 'x')), ""},
    };
    for (const auto& c : cases) {
        // The limit has to be checked on the decoded bytes as well as on the text. 1024, 1025 and
        // 1026 bytes all encode to 342 groups of four, 1368 characters, so the text length alone
        // cannot tell the accepted row from the two refused ones.
        auto decoded = decode_canonical_base64(c.text, update_attestation_item, 1024);
        if (c.error.empty()) {
            ASSERT_TRUE(decoded) << c.text << ": " << decoded.error().message;
            // Encoding the result again must give back the input, which shows that the accepted
            // text was the one spelling.
            EXPECT_EQ(base64(*decoded), c.text);
        } else {
            ASSERT_FALSE(decoded) << c.text;
            // Some rows hold over a thousand characters, so a failure prints just the first 40.
            EXPECT_EQ(decoded.error().message, c.error) << c.text.substr(0, 40);
        }
    }
}

class MinisignTexts : public ::testing::Test {
protected:
    // EXPECT is used because a fatal ASSERT returns without a value and so compiles only in a void
    // function.
    static UpdaterPublicKey public_key(const MinisignKey& key) {
        auto parsed = parse_updater_public_key(key.public_key_base64());
        EXPECT_TRUE(parsed) << parsed.error().message;
        return *parsed;
    }
};

TEST_F(MinisignTexts, SignatureTextsMustBeFourLinesEndedByOneLf) {
    const std::string text = testing::updater_test_key().sign("artifact bytes");
    // The search resumes behind the inserted text. With "\n" replaced by "\r\n", resuming at the
    // same place would find the inserted LF again and never end.
    auto replace_all = [](std::string s, const std::string& from, const std::string& to) {
        for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) {
            s.replace(at, from.size(), to);
        }
        return s;
    };
    // The signature text without its final LF.
    const std::string lines = text.substr(0, text.size() - 1);
    const std::string not_canonical = "The artifact signature is not a canonical minisign signature";
    const std::string invalid = "The artifact signature is not a valid minisign signature: ";
    const struct {
        std::string name;
        std::string text;
        std::string error;
    } cases[] = {
        {"as made", text, ""},
        {"CR LF", replace_all(text, "\n", "\r\n"), not_canonical},
        {"two LF at the end", text + "\n", not_canonical},
        {"no final LF", lines, not_canonical},
        {"three lines", text.substr(text.find('\n') + 1), not_canonical},
        {"five lines", "untrusted comment: more\n" + text, not_canonical},
        {"not UTF-8", replace_all(text, "signature from", "signature \xff"),
         "The artifact signature is not valid UTF-8"},
        {"empty signature line", replace_all(text, text.substr(text.find('\n') + 1, text.find("\ntrusted") - text.find('\n')), "\n"), ""},
        {"bad inner base64", replace_all(text, "\ntrusted comment", "!\ntrusted comment"),
         invalid + "Invalid encoding in minisign data"},
        {"no trusted comment prefix", replace_all(text, "trusted comment: ", "comment: "),
         invalid + "Invalid encoding in minisign data"},
        {"unknown algorithm", [&] {
             // Four base64 characters carry three bytes. "RXg" fixes the first 18 bits: the
             // letters "E" and "x", then two zero bits of the third byte. The fourth character and
             // the rest of the line stay as signed.
             std::string line = text.substr(text.find('\n') + 1, 4);
             return replace_all(text, "\n" + line, "\nRXg" + line.substr(3));  // "Ex"
         }(),
         invalid + "This signature algorithm is not supported by this implementation"},
    };
    for (const auto& c : cases) {
        auto decoded = decode_minisign_signature(base64(c.text), artifact_signature_item);
        // This row has an empty error in the table but is a refusal, so it must be caught by name
        // before the branch that takes an empty error as success. Its signature line is replaced
        // by a bare LF: the text still has four lines, passes the shape check and fails only when
        // that line is decoded.
        if (c.name == "empty signature line") {
            ASSERT_FALSE(decoded);
            EXPECT_EQ(decoded.error().message, invalid + "Invalid encoding in minisign data");
        } else if (c.error.empty()) {
            ASSERT_TRUE(decoded) << c.name << ": " << decoded.error().message;
            EXPECT_TRUE(decoded->prehashed);
            // The stored comment leaves out the "trusted comment: " prefix of its line.
            EXPECT_EQ(decoded->trusted_comment, "timestamp:1767225600");
        } else {
            ASSERT_FALSE(decoded) << c.name;
            EXPECT_EQ(decoded.error().message, c.error) << c.name;
        }
    }
    // The plain minisign text without the outer base64 is refused at the outer layer, before its
    // lines are looked at.
    auto not_base64 = decode_minisign_signature(text, artifact_signature_item);
    ASSERT_FALSE(not_base64);
    EXPECT_EQ(not_base64.error().message, "The artifact signature is not canonical base64");
}

TEST_F(MinisignTexts, PublicKeyIsTheCommentLineAndTheKeyLine) {
    const std::string text = testing::updater_test_key().public_key_text();
    auto key = parse_updater_public_key(testing::updater_test_key().public_key_base64());
    ASSERT_TRUE(key) << key.error().message;
    EXPECT_EQ(key->comment, text.substr(0, text.find('\n')));
    // The key id in the comment loses its leading zeros, so the length follows the text, not a constant.
    EXPECT_EQ(testing::updater_test_key().public_key_base64().size(), (text.size() + 2) / 3 * 4);

    const std::string comment = text.substr(0, text.find('\n') + 1);
    // The key line without its LF, so that each row can choose its own line end.
    const std::string line = text.substr(comment.size(), text.size() - comment.size() - 1);
    const std::string invalid = "The updater public key is invalid: ";
    const struct {
        std::string name;
        std::string value;
        std::string error;
    } cases[] = {
        {"CR LF ends", comment.substr(0, comment.size() - 1) + "\r\n" + line + "\r\n", ""},
        {"no final line end", comment + line, ""},
        {"trailing lines ignored", comment + line + "\nanything\n", ""},
        {"no key line", comment, invalid + "Invalid encoding in minisign data"},
        {"short key", comment + line.substr(0, 40) + "\n", invalid + "Invalid encoding in minisign data"},
        {"other algorithm", comment + "RXg" + line.substr(3) + "\n",
         invalid + "This signature algorithm is not supported by this implementation"},
        {"not UTF-8", "\xfe\n" + line + "\n", "The updater public key is not valid UTF-8"},
    };
    // Line ends are read more loosely here than in a signature: CR LF, a missing last line end and
    // extra lines all give the same key. The short key keeps 40 characters, which is well-formed
    // base64 for 30 bytes, so it is refused for its length.
    for (const auto& c : cases) {
        auto parsed = parse_updater_public_key(base64(c.value));
        if (c.error.empty()) {
            ASSERT_TRUE(parsed) << c.name << ": " << parsed.error().message;
            EXPECT_EQ(parsed->public_key, key->public_key) << c.name;
            EXPECT_EQ(parsed->key_id, key->key_id) << c.name;
        } else {
            ASSERT_FALSE(parsed) << c.name;
            EXPECT_EQ(parsed.error().message, c.error) << c.name;
        }
    }
    // The looseness stops at the inner text; the outer base64 may not even end in a line feed.
    auto spaced = parse_updater_public_key(testing::updater_test_key().public_key_base64() + "\n");
    ASSERT_FALSE(spaced);
    EXPECT_EQ(spaced.error().message, "The updater public key is not canonical base64");
}

TEST_F(MinisignTexts, VerificationFollowsTheSignatureAndItsTrustedComment) {
    const std::string message = "the attested bytes\n";
    const UpdaterPublicKey key = public_key(testing::updater_test_key());
    auto decode = [](const std::string& text) {
        auto decoded = decode_minisign_signature(base64(text), attestation_signature_item);
        EXPECT_TRUE(decoded) << decoded.error().message;
        return *decoded;
    };
    const MinisignSignature prehashed = decode(testing::updater_test_key().sign(message));
    const MinisignSignature legacy = decode(testing::updater_test_key().sign(message, /*legacy=*/true));
    EXPECT_TRUE(prehashed.prehashed);
    EXPECT_FALSE(legacy.prehashed);

    // The last argument says whether a legacy signature may pass. True permits the legacy form
    // without demanding it, so the prehashed signature verifies either way.
    EXPECT_TRUE(verify_minisign(prehashed, key, message, false));
    EXPECT_TRUE(verify_minisign(legacy, key, message, true));
    EXPECT_TRUE(verify_minisign(prehashed, key, message, true));

    // The signature over the message still fits here. Verification fails because minisign signs
    // the trusted comment too, in its second signature, so neither can be changed alone.
    MinisignSignature changed_comment = prehashed;
    changed_comment.trusted_comment += "x";
    const struct {
        std::string name;
        Status outcome;
        std::string error;
    } cases[] = {
        {"legacy refused", verify_minisign(legacy, key, message, false), "Unexpected signature algorithm"},
        {"other key", verify_minisign(prehashed, public_key(testing::other_test_key()), message, false),
         "The signature was created with a different key than the one provided"},
        {"other bytes", verify_minisign(prehashed, key, "the attested bytes", false),
         "The signature verification failed"},
        {"legacy over other bytes", verify_minisign(legacy, key, "x", true),
         "The signature verification failed"},
        {"trusted comment changed", verify_minisign(changed_comment, key, message, false),
         "The signature verification failed"},
    };
    // The outcomes were computed while the table was built. The "other bytes" row lacks just the
    // final LF of the message, so one missing byte is enough to fail.
    for (const auto& c : cases) {
        ASSERT_FALSE(c.outcome) << c.name;
        EXPECT_EQ(c.outcome.error().message, c.error) << c.name;
    }
}

TEST_F(MinisignTexts, KeyEntryComesFromTheConfigurationPointer) {
    const std::string key = testing::updater_test_key().public_key_base64();
    // The entry is returned as it stands in the configuration; decoding it is left to
    // parse_updater_public_key.
    auto found = updater_key_entry(R"({"plugins":{"updater":{"pubkey":")" + key + R"("}}})");
    ASSERT_TRUE(found) << found.error().message;
    EXPECT_EQ(*found, key);
    // A missing entry, a number in its place, an array for plugins and an array at the root all
    // count as a lacking key, not as broken JSON.
    for (const char* config : {R"({"plugins":{"updater":{}}})", R"({"plugins":{"updater":{"pubkey":5}}})",
                               R"({"plugins":[]})", R"([])"}) {
        auto missing = updater_key_entry(config);
        ASSERT_FALSE(missing) << config;
        EXPECT_EQ(missing.error().message, "The built-in configuration lacks the updater public key");
    }
    auto broken = updater_key_entry("{\"plugins\":");
    ASSERT_FALSE(broken);
    // Only the prefix is compared, since the rest of the message describes the parse error.
    EXPECT_TRUE(broken.error().message.starts_with("Could not parse the built-in configuration: "))
        << broken.error().message;
}

TEST_F(MinisignTexts, TheKeySlotLoadsOnceAndKeepsAFailure) {
    std::atomic<int> reads{0};
    UpdaterKeySlot failing([&]() -> Result<std::string> {
        ++reads;
        return updater_key_entry("{}");
    });
    EXPECT_FALSE(failing.filled());
    std::vector<std::thread> callers;
    // Four threads may race for the first load, which is why the read counter is atomic. They are
    // joined before the counter is checked.
    for (int i = 0; i < 4; ++i) callers.emplace_back([&] { (void)failing.load(); });
    for (auto& caller : callers) caller.join();
    // Bound by reference, so that the next address check can show that a later load returns the
    // same stored object and not an equal copy.
    const Result<UpdaterPublicKey>& first = failing.load();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().message, "The built-in configuration lacks the updater public key");
    EXPECT_EQ(&failing.load(), &first);
    // Six loads have run by now, four in threads and two here, yet the reader was called once. A
    // failure is kept like a key and not tried again.
    EXPECT_EQ(reads.load(), 1);
    EXPECT_TRUE(failing.filled());

    UpdaterKeySlot working([&]() -> Result<std::string> { return testing::updater_test_key().public_key_base64(); });
    ASSERT_TRUE(working.load());
    EXPECT_EQ(working.load()->public_key, public_key(testing::updater_test_key()).public_key);
}

}  // namespace
}  // namespace vantorel
