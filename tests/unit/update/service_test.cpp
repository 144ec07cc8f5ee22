/*
 * Checks how the updater picks a platform target, reads its endpoint, orders versions, rewrites
 * release dates and builds its settings. Tables pair an input with the expected result, where a
 * refusal shows as an error message, a null origin or an empty optional. The last test follows a
 * configuration text into UpdaterSettings, then into the key's load and UpdateService::create. The
 * tests share no state.
 */
#include "update/service.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantorel {
namespace {

// A refusal quotes the target it would have used, so "i686" appears as linux-i686. An empty
// machine name leaves nothing to quote and gets the general message.
TEST(UpdateService, TargetIsLinuxAndTheMachine) {
    auto x86 = update_target_for_machine("x86_64");
    ASSERT_TRUE(x86);
    EXPECT_EQ(*x86, "linux-x86_64");
    const struct {
        const char* machine;
        const char* error;
    } cases[] = {
        {"aarch64", "Vantorel updates are not supported for platform target linux-aarch64"},
        {"i686", "Vantorel updates are not supported for platform target linux-i686"},
        {"", "Vantorel updates are not supported on this platform"},
    };
    for (const auto& c : cases) {
        auto target = update_target_for_machine(c.machine);
        ASSERT_FALSE(target) << c.machine;
        EXPECT_EQ(target.error().message, c.error);
    }
}

// The origin comes back in lower case, and the loopback rows keep their port. Plain http passes
// for a loopback host with an explicit port and is refused for the named host, even on port 80.
// User info, a query, a fragment or a different path also refuses the endpoint.
TEST(UpdateService, TheUpdateHostIsTheEndpointsOrigin) {
    const struct {
        const char* endpoint;
        const char* origin;  // null: refused
    } cases[] = {
        {"https://updates.example.com/updates/latest.json", "https://updates.example.com"},
        {"https://Updates.EXAMPLE.com:443/updates/latest.json", "https://updates.example.com"},
        {"https://updates.example.com:8443/updates/latest.json", "https://updates.example.com"},
        {"http://127.0.0.1:8080/updates/latest.json", "http://127.0.0.1:8080"},
        {"http://localhost:9/updates/latest.json", "http://localhost:9"},
        {"http://[::1]:9/updates/latest.json", "http://[::1]:9"},
        {"http://127.0.0.1/updates/latest.json", nullptr},       // loopback without a port
        {"http://updates.example.com:80/updates/latest.json", nullptr},
        {"https://user@updates.example.com/updates/latest.json", nullptr},
        {"https://updates.example.com/updates/latest.json?x=1", nullptr},
        {"https://updates.example.com/updates/latest.json#top", nullptr},
        {"https://updates.example.com/latest.json", nullptr},
        {"ftp://updates.example.com/updates/latest.json", nullptr},
        {"not a url", nullptr},
    };
    for (const auto& c : cases) {
        auto host = update_host_from_endpoint(c.endpoint);
        if (c.origin == nullptr) {
            EXPECT_FALSE(host) << c.endpoint;
        } else {
            // The streamed text is evaluated only when the check fails, so error() is not called
            // on a host that was accepted.
            ASSERT_TRUE(host) << c.endpoint << ": " << host.error().message;
            EXPECT_EQ(host->origin(), c.origin) << c.endpoint;
        }
    }
}

// Numeric parts compare as numbers, not as text: beta.2 comes before beta.11, and 0.9.9 before
// 0.10.0. A leading v and leading zeros are tolerated, but "1.2" is not padded to 1.2.0.
TEST(UpdateService, VersionsCompareBySemanticPrecedenceReadLeniently) {
    const struct {
        const char* left;
        const char* right;
        // 1 when left is newer, 0 when equal, -1 when older; empty when left cannot be read, which
        // must not look like 0.
        std::optional<int> order;
    } cases[] = {
        {"0.7.0", "0.6.1", 1},
        {"0.6.1", "0.6.1", 0},
        {"0.6.0", "0.6.1", -1},
        {"v0.7.0", "0.6.1", 1},
        {"1.0.0-beta", "0.6.1", 1},
        {"1.0.0-beta", "1.0.0", -1},
        {"1.0.0-alpha", "1.0.0-alpha.1", -1},
        {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
        {"1.0.0-beta.2", "1.0.0-beta.11", -1},
        {"1.0.0-rc.1", "1.0.0-beta.11", 1},
        {"1.0.0+build.5", "1.0.0", 0},
        {"0.10.0", "0.9.9", 1},
        {"01.002.3", "1.2.3", 0},
        {"1.2", "1.2.0", std::nullopt},
        {"1.2.3.4", "1.2.0", std::nullopt},
        {"1.2.x", "1.2.0", std::nullopt},
        {"1.2.3-", "1.2.0", std::nullopt},
        {"", "1.2.0", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compare_versions(c.left, c.right), c.order) << c.left << " vs " << c.right;
    }
}

// The offset is kept rather than converted to UTC, but -00:00 is written as Z. Trailing zeros of a
// fraction go, so .250 becomes .25. A tenth fraction digit is lost: .0000000001 leaves nine zeros,
// and these print as no fraction at all.
TEST(UpdateService, ReleaseDatesReadAsRfc3339AndWriteInOneRfc3339Form) {
    const struct {
        const char* text;
        std::optional<std::string> date;
    } cases[] = {
        {"2026-03-01T09:05:00Z", "2026-03-01T09:05:00Z"},
        {"2026-03-01T19:05:07.250Z", "2026-03-01T19:05:07.25Z"},
        {"2026-03-01t00:00:00.123456789+02:30", "2026-03-01T00:00:00.123456789+02:30"},
        {"2026-03-01 00:00:00.000z", "2026-03-01T00:00:00Z"},
        {"2026-03-01T23:59:59.0000000001-05:00", "2026-03-01T23:59:59-05:00"},
        {"2024-02-29T12:00:00-00:00", "2024-02-29T12:00:00Z"},
        {"2026-02-29T12:00:00Z", std::nullopt},
        {"2026-13-01T12:00:00Z", std::nullopt},
        {"2026-03-01T24:00:00Z", std::nullopt},
        {"2026-03-01T12:00:00", std::nullopt},
        {"2026-03-01T12:00:00.Z", std::nullopt},
        {"2026-03-01", std::nullopt},
        {"yesterday", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(format_release_date(c.text), c.date) << c.text;
}

TEST(UpdateService, SettingsComeFromTheBuiltInConfiguration) {
    const std::string config =
        R"({"productName":"Vantorel","plugins":{"updater":{"endpoint":"https://updates.example.com/updates/latest.json","pubkey":"QUJD"}}})";
    UpdaterSettings settings = updater_settings_from_config(config, "0.6.1", 1000);
    EXPECT_EQ(settings.endpoint, "https://updates.example.com/updates/latest.json");
    EXPECT_EQ(settings.max_bytes, 1000u);
    EXPECT_EQ(settings.running_version, "0.6.1");
    ASSERT_TRUE(settings.key);
    // Building the settings does not read the key, so a bad pubkey surfaces at load() and not in
    // updater_settings_from_config.
    EXPECT_FALSE(settings.key->filled());
    auto key = settings.key->load();
    ASSERT_FALSE(key);
    // "QUJD" is "ABC": a comment line without a key line.
    EXPECT_EQ(key.error().message, "The updater public key is invalid: Invalid encoding in minisign data");

    UpdaterSettings without = updater_settings_from_config(R"({"productName":"Vantorel"})", "0.6.1", 1000);
    EXPECT_FALSE(without.endpoint);
    auto missing = without.key->load();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "The built-in configuration lacks the updater public key");
    // These settings lack both an endpoint and a usable key; the endpoint is the one reported.
    auto service = UpdateService::create(without, "linux-x86_64");
    ASSERT_FALSE(service);
    EXPECT_EQ(service.error().message, "this build has no update endpoint");
}

}  // namespace
}  // namespace vantorel
