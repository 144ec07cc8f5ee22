/*
 * Checks each stage an update attestation passes through: its exact bytes, its agreement with the
 * release on offer, the digest of the downloaded artifact and the signature over the attestation
 * itself. The tests share one canonical text and mostly work by changing a single thing in it,
 * then comparing the error sentence. Where an input breaks several rules, the expected sentence
 * also fixes which check answers first. The stages are separate functions, so each is tested here
 * without the others having run.
 */
#include "update/attestation.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/minisign.hpp"

namespace vantorel {
namespace {

using testing::base64;
using testing::MinisignKey;

// This has to stand before canonical, which is built from it: objects in one source file are
// initialised from top to bottom.
const std::string digest(64, 'a');
// The one accepted form: members in the order version, target, filename, sha256, no spaces between
// them, and a single line feed at the end.
const std::string canonical = R"({"version":"0.7.0","target":"linux-x86_64","filename":)"
                              R"("Vantorel_0.7.0_amd64.AppImage","sha256":")" + digest + "\"}\n";

TEST(UpdateAttestation, OnlyTheCanonicalBytesPass) {
    auto valid = validate_update_attestation(canonical);
    ASSERT_TRUE(valid) << valid.error().message;
    EXPECT_EQ(*valid, (UpdateAttestation{"0.7.0", "linux-x86_64", "Vantorel_0.7.0_amd64.AppImage", digest}));
    // The writer leaves out the final line feed that the reader demands, so whoever produces an
    // attestation has to add it.
    auto written = write_update_attestation_json(*valid);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written + "\n", canonical);

    const std::string body = canonical.substr(0, canonical.size() - 1);
    // Replaces only the first match, and from must occur in the text, since replace throws for a
    // position that was not found. The choice of from therefore matters: 0.7.0 followed by a quote
    // hits the version, because in the filename an underscore follows it.
    auto with = [&](const std::string& from, const std::string& to) {
        std::string text = canonical;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    const std::string not_deterministic = "The update attestation is not deterministic JSON";
    const std::string invalid_json = "The update attestation is invalid JSON: ";
    const struct {
        std::string name;
        std::string bytes;
        std::string error;  // a prefix for the reader's errors
    } cases[] = {
        {"no final LF", body, not_deterministic},
        {"CR LF", body + "\r\n", not_deterministic},
        {"two LF", canonical + "\n", not_deterministic},
        {"other order",
         R"({"target":"linux-x86_64","version":"0.7.0","filename":"Vantorel_0.7.0_amd64.AppImage","sha256":")" +
             digest + "\"}\n",
         not_deterministic},
        {"space after colon", with("\"version\":", "\"version\": "), not_deterministic},
        {"space after comma", with(",\"target\"", ", \"target\""), not_deterministic},
        {"escaped digit", with("\"0.7.0\"", "\"\\u0030.7.0\""), not_deterministic},
        {"extra member", with("{", "{\"notes\":\"x\","), invalid_json + "unknown field `notes`"},
        {"missing member", with(",\"target\":\"linux-x86_64\"", ""), invalid_json + "missing field `target`"},
        {"repeated member", with("{", "{\"version\":\"0.7.0\","), invalid_json + "duplicate field `version`"},
        {"number value", with("\"0.7.0\"", "7"), invalid_json + "invalid type: integer `7`, expected a string"},
        {"text after the value", canonical + "x", invalid_json},
        {"empty", "", "The update attestation exceeds safe size limits"},
        {"1025 bytes", with("\"0.7.0\"", "\"" + std::string(900, '1') + "\""),
         "The update attestation exceeds safe size limits"},
        {"not a stable version", with("0.7.0\"", "0.7.0-rc.1\""), "The update attestation does not contain a stable version"},
        {"fifth target", with("linux-x86_64", "linux-aarch64"),
         "The update attestation contains an unsupported platform target"},
        {"space in filename", with("Vantorel_0.7.0", "Vantorel 0.7.0"), "The update attestation contains an invalid filename"},
        {"slash in filename", with("Vantorel_0.7.0", "x/Vantorel_0.7.0"), "The update attestation contains an invalid filename"},
        {"161-byte filename", with("Vantorel_0.7.0_amd64.AppImage", std::string(161, 'a')),
         "The update attestation contains an invalid filename"},
        {"upper-case digit", with(digest, std::string(63, 'a') + "A"),
         "The update attestation contains an invalid lowercase SHA-256"},
        {"63 digits", with(digest, std::string(63, 'a')), "The update attestation contains an invalid lowercase SHA-256"},
        {"65 digits", with(digest, std::string(65, 'a')), "The update attestation contains an invalid lowercase SHA-256"},
    };
    for (const auto& c : cases) {
        auto result = validate_update_attestation(c.bytes);
        ASSERT_FALSE(result) << c.name;
        // Only the beginning is compared, since a parser message may continue with details that
        // the table leaves out.
        EXPECT_TRUE(result.error().message.starts_with(c.error)) << c.name << ": " << result.error().message;
    }
    // The longest filename that passes has 160 bytes; the table refuses 161.
    auto longest = validate_update_attestation(with("Vantorel_0.7.0_amd64.AppImage", std::string(160, 'a')));
    ASSERT_TRUE(longest) << longest.error().message;
}

TEST(UpdateAttestation, AgreementIsCheckedInOrder) {
    const UpdateAttestation attestation{"0.7.0", "linux-x86_64", "Vantorel_0.7.0_amd64.AppImage", digest};
    EXPECT_TRUE(match_attestation(attestation, "0.7.0", "linux-x86_64", "Vantorel_0.7.0_amd64.AppImage"));
    // Each row is wrong in its first differing field and, except in the last, in the fields after
    // it. The first row differs in all three, yet only the version is named, so the order is
    // version, target, filename.
    const struct {
        const char* version;
        const char* target;
        const char* filename;
        const char* error;
    } cases[] = {
        {"0.7.1", "windows-x86_64", "x", "The signed update attestation version does not match the manifest"},
        {"0.7.0", "windows-x86_64", "x", "The signed update attestation target does not match the manifest"},
        {"0.7.0", "linux-x86_64", "Vantorel_0.7.1_amd64.AppImage",
         "The signed update attestation filename does not match the download URL"},
    };
    for (const auto& c : cases) {
        auto matched = match_attestation(attestation, c.version, c.target, c.filename);
        ASSERT_FALSE(matched);
        EXPECT_EQ(matched.error().message, c.error);
    }
}

TEST(UpdateAttestation, DownloadedBytesMustHaveTheAttestedDigest) {
    const std::string artifact = "the AppImage bytes";
    // The attestation is built directly and never validated, so the filename "f" can be a mere
    // filler: this check looks at the digest alone.
    const UpdateAttestation attestation{"0.7.0", "linux-x86_64", "f", sha256_hex(artifact)};
    // The published digest of empty input ties the hash function to a known value. Without it, the
    // expectations below would only compare the function with itself.
    EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_TRUE(verify_update_sha256(artifact, attestation));
    std::string changed = artifact;
    // Flipping the lowest bit turns the space at index 3 into "!". The length stays the same, so
    // nothing but the digest can show the change.
    changed[3] ^= 1;
    auto refused = verify_update_sha256(changed, attestation);
    ASSERT_FALSE(refused);
    // The sentence gives the attested digest first and the received one second, and says that
    // nothing was installed.
    EXPECT_EQ(refused.error().message,
              "The downloaded Vantorel update failed signed SHA-256 verification (expected " +
                  attestation.sha256 + ", received " + sha256_hex(changed) + "); no update was installed");
}

TEST(UpdateAttestation, SignatureIsPrehashedByTheUpdaterKey) {
    const MinisignKey& key = testing::updater_test_key();
    const MinisignKey& other = testing::other_test_key();
    // The key is parsed from the Base64 form, the same kind of text that a manifest check gets
    // from its key slot.
    auto public_key = parse_updater_public_key(key.public_key_base64());
    ASSERT_TRUE(public_key) << public_key.error().message;

    EXPECT_TRUE(verify_attestation_signature(canonical, key.sign_base64(canonical), *public_key));
    const std::string broken_json = "{not json\n";
    // Minisign has a legacy form that signs the message itself and a newer one that signs its
    // hash; the first row is correctly signed by the right key and is still refused for its form.
    // A signature by another key has its own sentence, apart from one that does not fit the bytes.
    // The broken JSON gets a signature error, so unsigned text is not parsed first. The 4097
    // characters are judged by size before any decoding.
    const struct {
        std::string name;
        std::string bytes;
        std::string signature;
        std::string error;
    } cases[] = {
        {"legacy", canonical, key.sign_base64(canonical, /*legacy=*/true),
         "The update attestation signature is invalid: Unexpected signature algorithm"},
        {"other key", canonical, other.sign_base64(canonical),
         "The update attestation signature is invalid: The signature was created with a different key than the one provided"},
        {"tampered bytes", canonical.substr(0, canonical.size() - 1) + " \n", key.sign_base64(canonical),
         "The update attestation signature is invalid: The signature verification failed"},
        {"signature fails before the JSON is read", broken_json, key.sign_base64(canonical),
         "The update attestation signature is invalid: The signature verification failed"},
        {"4097 bytes", canonical, std::string(4097, 'A'), "The update attestation signature exceeds safe size limits"},
        {"not base64", canonical, "!!!!", "The update attestation signature is not valid base64"},
    };
    for (const auto& c : cases) {
        auto verified = verify_attestation_signature(c.bytes, c.signature, *public_key);
        ASSERT_FALSE(verified) << c.name;
        EXPECT_EQ(verified.error().message, c.error) << c.name;
    }
}

}  // namespace
}  // namespace vantorel
