/*
 * Checks how an offered update is compared with the raw feed it came from, with the naming rules
 * for artifacts and with the signed attestation inside the feed. The fixture builds a signed
 * release, offered() turns it into the update a client would select, and verify() runs the whole
 * check with a fresh key slot. Most failures are made by changing the offer, the feed or both, so
 * the two agree except where a case wants them to differ. The expected sentences also fix the
 * order of the checks, starting with the loading of the key.
 */
#include "update/manifest.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/minisign.hpp"
#include "support/update_release.hpp"

namespace vantorel {
namespace {

using testing::base64;
using testing::MinisignKey;
using testing::UpdateRelease;

const std::string origin = "https://updates.example.com";
// The host part of origin in parsed form. It carries no port, so an offer that names port 8443
// must be refused.
const UpdateHost host{"https", "updates.example.com", std::nullopt};

// Holds one release that each test may change freely, since it is built anew for every test and,
// in the table below, for every case.
class ManifestCheck : public ::testing::Test {
protected:

    void SetUp() override { release = testing::make_update_release(testing::updater_test_key(), origin, "0.7.0", "AppImage bytes"); }

    // What the update service offers for the feed as it stands.
    OfferedUpdate offered() const {
        OfferedUpdate update;
        update.current_version = "0.6.1";
        // The fallback serves feeds whose version is no string. The key itself must be there,
        // because this method is const and nlohmann's const operator[] does not allow a missing
        // key. That is why the table calls offered() before a case erases the version.
        update.version = release.feed["version"].is_string() ? release.feed["version"].get<std::string>() : "0.7.0";
        update.target = "linux-x86_64";
        update.download_url = *parse_url(release.url);
        update.signature = release.signature;
        // This is a copy of the feed, so a later change to release.feed reaches the update only
        // when it is assigned again.
        update.raw_document = release.feed;
        return update;
    }

    // Each call gets its own slot, so no key or failed load is carried from one verification to
    // the next. The slot is given a function, not a key, and the key is read through it.
    Result<UpdateAttestation> verify(const OfferedUpdate& update) {
        UpdaterKeySlot slot([] { return Result<std::string>(testing::updater_test_key().public_key_base64()); });
        return verify_update_manifest(update, host, slot);
    }

    UpdateRelease release;
};

TEST_F(ManifestCheck, ASignedReleasePassesAndYieldsItsAttestation) {
    auto attestation = verify(offered());
    ASSERT_TRUE(attestation) << attestation.error().message;
    EXPECT_EQ(attestation->version, "0.7.0");
    EXPECT_EQ(attestation->filename, "Vantorel_0.7.0_amd64.AppImage");
    EXPECT_EQ(attestation->sha256, sha256_hex("AppImage bytes"));

    // The entry may also be written as the array of its four strings.
    auto& entry = release.linux_entry();
    // The order of the four strings is fixed, as an array has no names to go by. The right side is
    // complete before the assignment, so reading from entry while replacing it is sound. As entry
    // is a reference into the feed, the next offered() picks up the new form.
    entry = nlohmann::json::array({entry["signature"], entry["url"], entry["attestation"], entry["attestation_signature"]});
    auto from_array = verify(offered());
    EXPECT_TRUE(from_array) << from_array.error().message;
}

TEST_F(ManifestCheck, EveryRuleAnswersWithItsSentence) {
    const std::string file_name = "Vantorel_0.7.0_amd64.AppImage";
    const std::string inexact = "The update manifest URL does not exactly identify linux-x86_64 artifact " + file_name;
    const std::string exact_set = "The update manifest does not contain the exact supported platform set";
    const std::string invalid_entry = "The update metadata for linux-x86_64 is invalid: ";
    // Changes only the selected URL and leaves the feed's own url as it was. These offers
    // therefore differ from the raw entry too, and the sentence they get shows that the exact name
    // is checked before that comparison.
    auto offer_url = [](std::string url) {
        // The text is captured by value because the returned function runs later, when the
        // parameter no longer exists.
        return [url](UpdateRelease&, OfferedUpdate& update) { update.download_url = *parse_url(url); };
    };
    // Applies a change to the feed and then copies the feed into the offer again; without the copy
    // the check would still see the unchanged document.
    auto feed = [](std::function<void(nlohmann::json&)> change) {
        return [change](UpdateRelease& release, OfferedUpdate& update) {
            change(release.feed);
            update.raw_document = release.feed;
        };
    };
    // Replaces the attestation and signs the new bytes as well, so a case can get past the
    // signature and fail on the content, or fail on the key or the legacy form with content that
    // is correct.
    auto attest = [](std::string bytes, const MinisignKey* signer, bool legacy) {
        return [bytes, signer, legacy](UpdateRelease& release, OfferedUpdate& update) {
            release.linux_entry()["attestation"] = base64(bytes);
            release.linux_entry()["attestation_signature"] = signer->sign_base64(bytes, legacy);
            update.raw_document = release.feed;
        };
    };
    const std::string digest = sha256_hex("AppImage bytes");
    // Each case starts from a release that would pass, so the one change decides the answer. Cases
    // near the end are signed by the right key and differ from the offer in a single field, which
    // leaves only the agreement check to refuse them. The attestation with spaces is reported for
    // its missing target, so the fields are read before the exact form is compared.
    const struct {
        std::string name;
        std::function<void(UpdateRelease&, OfferedUpdate&)> change;
        std::string error;  // a prefix for the reader's errors
    } cases[] = {
        {"leading v", [](UpdateRelease&, OfferedUpdate& u) { u.version = "v0.7.0"; },
         "The update manifest contains an invalid stable version: v0.7.0"},
        {"pre-release", [](UpdateRelease&, OfferedUpdate& u) { u.version = "0.7.0-beta"; },
         "The update manifest contains an invalid stable version: 0.7.0-beta"},
        {"fifth target", [](UpdateRelease&, OfferedUpdate& u) { u.target = "linux-aarch64"; },
         "The update manifest contains unsupported platform target linux-aarch64"},
        {"other target's folder", offer_url(origin + "/updates/" + file_name), inexact},
        {"explicit port", offer_url("https://updates.example.com:8443/downloads/" + file_name), inexact},
        {"query", offer_url(origin + "/downloads/" + file_name + "?v=1"), inexact},
        {"fragment", offer_url(origin + "/downloads/" + file_name + "#x"), inexact},
        {"user name", offer_url("https://me@updates.example.com/downloads/" + file_name), inexact},
        {"plain http", offer_url("http://updates.example.com/downloads/" + file_name), inexact},
        {"other host", offer_url("https://mirror.example.com/downloads/" + file_name), inexact},
        {"other version's file", offer_url(origin + "/downloads/Vantorel_0.6.9_amd64.AppImage"), inexact},
        {"default port written out",
         [](UpdateRelease& r, OfferedUpdate& u) {
             // Port 443 is the default for https and falls away in parsing, so the parsed URL
             // passes the naming check. Only the raw text, which still has ":443", differs from
             // it.
             r.linux_entry()["url"] = "https://updates.example.com:443/downloads/Vantorel_0.7.0_amd64.AppImage";
             u.download_url = *parse_url(r.linux_entry()["url"].get<std::string>());
             u.raw_document = r.feed;
         },
         "The raw update URL does not match the selected download URL"},
        {"upper-case host",
         [](UpdateRelease& r, OfferedUpdate& u) {
             // The same trap with the host: parsing turns it into lower case, and the raw text
             // keeps the capitals.
             r.linux_entry()["url"] = "https://UPDATES.example.com/downloads/Vantorel_0.7.0_amd64.AppImage";
             u.download_url = *parse_url(r.linux_entry()["url"].get<std::string>());
             u.raw_document = r.feed;
         },
         "The raw update URL does not match the selected download URL"},
        {"no version", feed([](nlohmann::json& f) { f.erase("version"); }), "The update manifest is missing its version"},
        {"version a number", feed([](nlohmann::json& f) { f["version"] = 7; }), "The update manifest is missing its version"},
        {"other version", feed([](nlohmann::json& f) { f["version"] = "0.6.2"; }),
         "The update manifest version does not match the selected update"},
        {"no platforms", feed([](nlohmann::json& f) { f.erase("platforms"); }), "The update manifest is missing platform metadata"},
        {"platforms a list", feed([](nlohmann::json& f) { f["platforms"] = nlohmann::json::array(); }),
         "The update manifest is missing platform metadata"},
        {"three platforms", feed([](nlohmann::json& f) { f["platforms"].erase("darwin-x86_64"); }), exact_set},
        {"a fifth member", feed([](nlohmann::json& f) { f["platforms"]["linux-aarch64"] = f["platforms"]["linux-x86_64"]; }), exact_set},
        {"renamed member",
         feed([](nlohmann::json& f) {
             // The entry is copied before the old name is erased, so the count stays at four and
             // only the names can give the set away.
             f["platforms"]["windows-x86_64-nsis"] = f["platforms"]["windows-x86_64"];
             f["platforms"].erase("windows-x86_64");
         }),
         exact_set},
        {"only this platform",
         feed([](nlohmann::json& f) { f["platforms"] = {{"linux-x86_64", f["platforms"]["linux-x86_64"]}}; }), exact_set},
        {"extra entry member", feed([](nlohmann::json& f) { f["platforms"]["linux-x86_64"]["notes"] = "x"; }),
         invalid_entry + "unknown field `notes`, expected one of `signature`, `url`, `attestation`, `attestation_signature`"},
        {"no attestation signature", feed([](nlohmann::json& f) { f["platforms"]["linux-x86_64"].erase("attestation_signature"); }),
         invalid_entry + "missing field `attestation_signature`"},
        {"url a number", feed([](nlohmann::json& f) { f["platforms"]["linux-x86_64"]["url"] = 5; }),
         invalid_entry + "invalid type: integer `5`, expected a string"},
        {"4097-byte signature",
         [](UpdateRelease& r, OfferedUpdate& u) {
             // The same long text goes into the offer and the feed. If only one had it, the two
             // would differ and the size rule could not be seen on its own.
             u.signature = std::string(4097, 'A');
             r.linux_entry()["signature"] = u.signature;
             u.raw_document = r.feed;
         },
         "The update metadata for linux-x86_64 exceeds safe size limits"},
        {"other signature offered", [](UpdateRelease&, OfferedUpdate& u) { u.signature = base64("other"); },
         "The raw update signature does not match the selected artifact signature"},
        {"CR LF signature",
         [](UpdateRelease& r, OfferedUpdate& u) {
             std::string text = testing::updater_test_key().sign("AppImage bytes");
             std::string crlf;
             // Puts a carriage return before each line feed. The signature's values are untouched,
             // but its text is no longer the canonical form, and that is enough for a refusal.
             for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
             u.signature = base64(crlf);
             r.linux_entry()["signature"] = u.signature;
             u.raw_document = r.feed;
         },
         "The artifact signature is not a canonical minisign signature"},
        {"attestation not canonical", feed([](nlohmann::json& f) { f["platforms"]["linux-x86_64"]["attestation"] = "QUJD\n"; }),
         "The update attestation is not canonical base64"},
        {"attestation by another key", attest(testing::attestation_bytes("0.7.0", "linux-x86_64", file_name, digest), &testing::other_test_key(), false),
         "The update attestation signature is invalid: The signature was created with a different key than the one provided"},
        {"legacy attestation signature", attest(testing::attestation_bytes("0.7.0", "linux-x86_64", file_name, digest), &testing::updater_test_key(), true),
         "The update attestation signature is invalid: Unexpected signature algorithm"},
        {"tampered attestation",
         [](UpdateRelease& r, OfferedUpdate& u) {
             std::string bytes = r.attestation_bytes;
             // The searched text is 10 characters long, so the index lands on the first digit of
             // the digest. One flipped bit there leaves the JSON readable, and the old signature,
             // which stays in the entry, no longer fits the bytes.
             bytes[bytes.find("\"sha256\":\"") + 10] ^= 1;
             r.linux_entry()["attestation"] = base64(bytes);
             u.raw_document = r.feed;
         },
         "The update attestation signature is invalid: The signature verification failed"},
        {"attestation with spaces", attest("{\"version\": \"0.7.0\"}\n", &testing::updater_test_key(), false),
         "The update attestation is invalid JSON: missing field `target`"},
        {"attestation of another version", attest(testing::attestation_bytes("0.7.1", "linux-x86_64", file_name, digest), &testing::updater_test_key(), false),
         "The signed update attestation version does not match the manifest"},
        {"attestation of another target", attest(testing::attestation_bytes("0.7.0", "windows-x86_64", file_name, digest), &testing::updater_test_key(), false),
         "The signed update attestation target does not match the manifest"},
        {"attestation of another file", attest(testing::attestation_bytes("0.7.0", "linux-x86_64", "Vantorel_0.7.0_x86_64.AppImage", digest), &testing::updater_test_key(), false),
         "The signed update attestation filename does not match the download URL"},
    };
    for (const auto& c : cases) {
        // Builds the release again, because the case before may have removed or rewritten parts of
        // it. The order matters: fresh release, then the offer taken from it, then the change to
        // both.
        SetUp();
        OfferedUpdate update = offered();
        c.change(release, update);
        auto result = verify(update);
        ASSERT_FALSE(result) << c.name;
        // A prefix is enough, as parser errors may go on with details after the part listed in the
        // table.
        EXPECT_TRUE(result.error().message.starts_with(c.error)) << c.name << ": " << result.error().message;
    }
}

TEST_F(ManifestCheck, AFailedKeyLoadEndsEveryVerificationFirst) {
    int reads = 0;
    // The function counts its calls and returns the error for a configuration without the key, so
    // the count shows how often the slot really tried to load.
    UpdaterKeySlot missing([&] {
        ++reads;
        return updater_key_entry(R"({"plugins":{}})");
    });
    OfferedUpdate update = offered();
    // The version is broken as well and would have its own sentence. Getting the key's sentence
    // instead shows that the key is loaded before the offer is looked at.
    update.version = "not even a version";
    for (int i = 0; i < 3; ++i) {
        auto result = verify_update_manifest(update, host, missing);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, "The built-in configuration lacks the updater public key");
    }
    // Three verifications and one read: the slot keeps a failed load as it would a result and does
    // not try again.
    EXPECT_EQ(reads, 1);
}

TEST(ManifestNaming, EachTargetHasItsFolderAndSuffix) {
    // The Linux and Windows files lie under /downloads and both macOS files under /updates. The
    // same processor is written differently in each suffix: x86_64 becomes amd64 for Linux and x64
    // for Windows and macOS, so the name cannot be put together from the target text alone.
    const struct {
        const char* target;
        const char* path;
    } cases[] = {
        {"linux-x86_64", "/downloads/Vantorel_0.7.0_amd64.AppImage"},
        {"windows-x86_64", "/downloads/Vantorel_0.7.0_x64-setup.exe"},
        {"darwin-x86_64", "/updates/Vantorel_0.7.0_x64.app.tar.gz"},
        {"darwin-aarch64", "/updates/Vantorel_0.7.0_aarch64.app.tar.gz"},
    };
    for (const auto& c : cases) EXPECT_EQ(expected_artifact_path("0.7.0", c.target), c.path);
    // Targets are compared with their case, so a capital W makes an unknown target, which has no
    // artifact name at all.
    EXPECT_FALSE(expected_artifact_name("0.7.0", "Windows-x86_64"));
}

}  // namespace
}  // namespace vantorel
