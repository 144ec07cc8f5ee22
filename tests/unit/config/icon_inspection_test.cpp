/*
 * Checks how the files in a project folder determine its fingerprints and its icon preview.
 * project_config_fingerprint hashes a record for .vantorel.yaml, one per icon candidate in a fixed
 * order, and a last one for a configured icon; ExpectedDigest rebuilds these records by hand for
 * comparison. inspect_project_icon searches the candidates for a preview, while
 * load_project_config loads the configured icon and computes a fingerprint of its own. Tests work
 * in temporary folders filled by put and make_png, and share nothing else but the candidate list.
 */
#include "config/icon_inspection.hpp"

#include <unistd.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>
#include <sodium.h>

#include "base/text.hpp"
#include "config/project_icon.hpp"
#include "support/sha256.hpp"
#include "support/temp_dir.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using testing::sha256_of;
using testing::TempDir;

// Written out here on purpose rather than taken from the header, so a reordered or renamed
// candidate shows up as a changed digest.
const std::vector<std::string> candidate_names = {
    ".vantorel/icon.png",
    ".vantorel/icon.jpg",
    ".vantorel/icon.jpeg",
    ".vantorel/icon.webp",
    "icon.png",
    "icon.jpg",
    "icon.jpeg",
    "icon.webp",
    "app/icon.png",
    "src/app/icon.png",
    "build/icon.png",
    "resources/icon.png",
    "src-tauri/icons/128x128@2x.png",
    "src-tauri/icons/128x128.png",
    "src-tauri/icons/Square310x310Logo.png",
    "assets/icon.png",
    "src/assets/icon.png",
    "public/icon.png",
    "public/apple-touch-icon.png",
    "public/android-chrome-512x512.png",
    "public/icons/icon-512x512.png",
    "public/logo512.png",
    "web/icons/Icon-512.png",
    "android/app/src/main/res/mipmap-xxxhdpi/ic_launcher.png",
    "src-tauri/icons/icon.png",
    "logo.png",
    "logo.jpg",
    "logo.jpeg",
    "logo.webp",
    "assets/logo.png",
    "src/assets/logo.png",
    "public/logo.png",
};

// Encodes a real PNG of one solid colour, so tests can tell images apart by colour or size. A
// libpng failure throws, which ends the test instead of passing on an empty image.
std::string make_png(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 4> rgba) {
    std::vector<std::uint8_t> pixels;
    for (std::uint32_t i = 0; i < width * height; ++i) pixels.insert(pixels.end(), rgba.begin(), rgba.end());
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // The null buffer makes this first call compute the size and store it in size; the second call
    // writes into a buffer of that length and sets size to the bytes written. The zero row stride
    // lets libpng derive it from the width and format.
    if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr)) {
        throw std::runtime_error("png size");
    }
    std::string bytes(size, '\0');
    if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels.data(), 0, nullptr)) {
        throw std::runtime_error("png write");
    }
    bytes.resize(size);
    return bytes;
}

// Creates missing parent folders and also serves to overwrite: tests change a file and later put
// the old bytes back with the same call.
void put(const TempDir& root, const std::string& relative, const std::string& bytes) {
    fs::path path = root.path() / relative;
    fs::create_directories(path.parent_path());
    testing::write_file(path, bytes);
}

// The fingerprint input, built independently of the code under test.
class ExpectedDigest {
public:
    ExpectedDigest() { crypto_hash_sha256_init(&state_); }
    ExpectedDigest& missing(const std::string& name) { return tagged(name, "missing"); }
    ExpectedDigest& invalid(const std::string& name) { return tagged(name, "invalid"); }
    // A present file is recorded as its name, a NUL, its size as eight bytes with the lowest
    // first, then the content. A size of 3 gives 03 and seven 00 bytes. The size tells where the
    // content ends and the next record begins.
    ExpectedDigest& present(const std::string& name, const std::string& bytes) {
        add(name);
        // Needs the explicit count: a string made from the literal "\0" would be empty and the
        // separator lost.
        add(std::string(1, '\0'));
        std::string length;
        for (int i = 0; i < 8; ++i) length += static_cast<char>((bytes.size() >> (8 * i)) & 0xFF);
        add(length);
        add(bytes);
        return *this;
    }
    // Finalising ends the running hash, so call this once, after the last record. The 32 digest
    // bytes give 64 hex characters.
    std::string hex() {
        std::array<unsigned char, 32> digest{};
        crypto_hash_sha256_final(&state_, digest.data());
        return hex_lower_string(std::string_view(reinterpret_cast<const char*>(digest.data()), 32));
    }

private:
    // Name and tag each end in a NUL, and no size follows. The two tags differ, so a file that
    // turns from missing to unusable changes the digest too.
    ExpectedDigest& tagged(const std::string& name, const std::string& tag) {
        add(name);
        add(std::string(1, '\0'));
        add(tag);
        add(std::string(1, '\0'));
        return *this;
    }
    void add(const std::string& bytes) {
        crypto_hash_sha256_update(&state_, reinterpret_cast<const unsigned char*>(bytes.data()),
                                  bytes.size());
    }
    // One running hash takes in the records one after another, so the order in which they are
    // added is part of the result.
    crypto_hash_sha256_state state_{};
};

TEST(ProjectConfigFingerprint, empty_folder_is_thirty_three_missing_records) {
    TempDir root;
    ExpectedDigest expected;
    // One configuration record and 32 candidates make 33. Without a configuration no icon is
    // configured, so no further record follows.
    expected.missing(".vantorel.yaml");
    for (const std::string& name : candidate_names) expected.missing(name);
    const std::string fingerprint = project_config_fingerprint(root.path());
    EXPECT_EQ(fingerprint.size(), 64u);
    EXPECT_EQ(fingerprint, expected.hex());
}

TEST(ProjectConfigFingerprint, configured_candidate_is_fed_twice_and_bad_files_are_invalid) {
    TempDir root;
    const std::string config = "schemaVersion: 2\nicon: ' icon.png '\n";
    const std::string icon = make_png(8, 8, {255, 0, 0, 255});
    const std::string logo = make_png(4, 4, {0, 0, 255, 255});
    put(root, ".vantorel.yaml", config);
    put(root, "icon.png", icon);
    put(root, "real-logo.png", logo);
    // The target is relative to the link's own folder. This link, the folder named like a file and
    // the file one byte over the limit must give invalid records, not missing ones.
    ASSERT_EQ(symlink("real-logo.png", (root / "logo.png").c_str()), 0);
    fs::create_directories(root / "public" / "logo.png");
    put(root, "assets/logo.png", std::string(project_icon_file_limit + 1, 'x'));
    // Exactly at the limit still counts as present. Its content is no image, which shows that the
    // fingerprint takes raw bytes without decoding them.
    put(root, "src/assets/logo.png", std::string(project_icon_file_limit, 'y'));

    ExpectedDigest expected;
    expected.present(".vantorel.yaml", config);
    for (const std::string& name : candidate_names) {
        if (name == "icon.png") {
            expected.present(name, icon);
        } else if (name == "logo.png" || name == "public/logo.png" || name == "assets/logo.png") {
            expected.invalid(name);
        } else if (name == "src/assets/logo.png") {
            expected.present(name, std::string(project_icon_file_limit, 'y'));
        } else {
            expected.missing(name);
        }
    }
    // The configured icon gets its own record after the candidates even though it is one of them.
    // The name here has no blanks, so the padded value in the configuration must be trimmed first.
    expected.present("icon.png", icon);
    EXPECT_EQ(project_config_fingerprint(root.path()), expected.hex());
}

TEST(ProjectConfigFingerprint, one_record_per_file) {
    TempDir root;
    // The length is given because the content holds a NUL, where a plain literal would stop. With
    // three bytes, limit 3 just fits and limit 2 is one too few.
    const std::string bytes("a\0b", 3);
    put(root, "dir/file.bin", bytes);
    struct Case {
        const char* name;
        std::size_t limit;
        std::function<void(ExpectedDigest&)> expected;
    };
    const Case cases[] = {
        {"dir/file.bin", 3, [&](ExpectedDigest& d) { d.present("dir/file.bin", bytes); }},
        {"dir/file.bin", 2, [](ExpectedDigest& d) { d.invalid("dir/file.bin"); }},
        {"dir", 10, [](ExpectedDigest& d) { d.invalid("dir"); }},
        {"dir/none.bin", 10, [](ExpectedDigest& d) { d.missing("dir/none.bin"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " limit " + std::to_string(c.limit));
        crypto_hash_sha256_state hasher;
        crypto_hash_sha256_init(&hasher);
        // Adds a single record to a hasher that the caller starts and finishes, so a fresh one per
        // case isolates that record.
        hash_fingerprint_input(hasher, root.path(), c.name, c.limit);
        std::array<unsigned char, 32> digest{};
        crypto_hash_sha256_final(&hasher, digest.data());
        ExpectedDigest expected;
        c.expected(expected);
        EXPECT_EQ(hex_lower_string(std::string_view(reinterpret_cast<const char*>(digest.data()), 32)),
                  expected.hex());
    }
}

TEST(ProjectConfigFingerprint, configured_icon_counts_only_for_a_readable_supported_file) {
    struct Case {
        const char* name;
        std::string config;
    };
    const Case cases[] = {
        {"version 4", "schemaVersion: 4\nicon: mine.png\n"},
        {"unparseable", "schemaVersion: 1\nicon: [mine.png\n"},
        {"anchor", "schemaVersion: 1\nicon: &a mine.png\n"},
        {"path rule refuses", "schemaVersion: 1\nicon: ../mine.png\n"},
        {"no icon", "schemaVersion: 1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        put(root, ".vantorel.yaml", c.config);
        // The icon file exists in each case, so if the configuration still led to it, a further
        // record would change the digest.
        put(root, "mine.png", make_png(2, 2, {1, 2, 3, 255}));
        ExpectedDigest expected;
        expected.present(".vantorel.yaml", c.config);
        for (const std::string& name : candidate_names) expected.missing(name);
        EXPECT_EQ(project_config_fingerprint(root.path()), expected.hex());
    }

    // A file that fails validation but parses with a supported version still names its icon.
    TempDir root;
    const std::string config = "schemaVersion: 1\ndefaults: {priority: 9}\nicon: mine.png\n";
    const std::string mine = make_png(2, 2, {1, 2, 3, 255});
    put(root, ".vantorel.yaml", config);
    put(root, "mine.png", mine);
    ExpectedDigest expected;
    expected.present(".vantorel.yaml", config);
    for (const std::string& name : candidate_names) expected.missing(name);
    // mine.png is not among the candidates, so it enters through this last record alone.
    expected.present("mine.png", mine);
    EXPECT_EQ(project_config_fingerprint(root.path()), expected.hex());
}

TEST(ProjectConfigFingerprint, stable_until_any_input_changes) {
    TempDir root;
    const std::string config = "schemaVersion: 1\nicon: art/app.png\n";
    const std::string logo = make_png(6, 6, {10, 20, 30, 255});
    const std::string app = make_png(6, 6, {200, 20, 30, 255});
    put(root, ".vantorel.yaml", config);
    put(root, "public/logo.png", logo);
    put(root, "art/app.png", app);
    const std::string base = project_config_fingerprint(root.path());
    EXPECT_EQ(project_config_fingerprint(root.path()), base);

    std::string changed = logo;
    // Flips one bit and keeps the size, so the difference lies in the content alone. Putting the
    // old bytes back must bring back the digest, which rules out any influence of file times.
    changed[changed.size() / 2] ^= 0x01;
    put(root, "public/logo.png", changed);
    EXPECT_NE(project_config_fingerprint(root.path()), base);
    put(root, "public/logo.png", logo);
    EXPECT_EQ(project_config_fingerprint(root.path()), base);

    // The same bytes under another candidate's name turn that record from missing to present.
    put(root, "icon.png", logo);
    EXPECT_NE(project_config_fingerprint(root.path()), base);
    fs::remove(root / "icon.png");
    EXPECT_EQ(project_config_fingerprint(root.path()), base);

    // art/app.png is no candidate and counts because the configuration names it. Its red value
    // goes from 200 to 201.
    put(root, "art/app.png", make_png(6, 6, {201, 20, 30, 255}));
    EXPECT_NE(project_config_fingerprint(root.path()), base);
    put(root, "art/app.png", app);

    put(root, ".vantorel.yaml", config + "# note\n");
    EXPECT_NE(project_config_fingerprint(root.path()), base);
    put(root, ".vantorel.yaml", config);
    // Also covers the restored art/app.png, which was put back above without a check of its own.
    EXPECT_EQ(project_config_fingerprint(root.path()), base);

    // The same bytes behind a link are refused, and so change the digest.
    put(root, "elsewhere.yaml", config);
    fs::remove(root / ".vantorel.yaml");
    ASSERT_EQ(symlink("elsewhere.yaml", (root / ".vantorel.yaml").c_str()), 0);
    EXPECT_NE(project_config_fingerprint(root.path()), base);
}

TEST(ProjectIconInspection, first_usable_candidate_and_first_failure) {
    TempDir root;
    // Begins with the PNG signature but holds no usable image, so it counts as a failure, not as
    // absent. In the list it comes before public/icon.png, which comes before logo.png: the first
    // gives the warning, the second the preview.
    put(root, "icon.png", "\x89PNG\r\n\x1a\n-truncated");
    put(root, "public/icon.png", make_png(128, 64, {0, 128, 0, 255}));
    put(root, "logo.png", make_png(8, 8, {0, 0, 0, 255}));

    ProjectIconInspection inspection = inspect_project_icon(root.path());
    EXPECT_FALSE(inspection.config.has_value());
    auto public_preview = normalize_project_icon(root.path(), "public/icon.png");
    // There are two layers: the outer value says the call did not fail, the inner one that there
    // is a preview. Both must hold before the double dereference below.
    ASSERT_TRUE(public_preview.has_value() && public_preview->has_value());
    EXPECT_EQ(inspection.icon_data_url, **public_preview);
    EXPECT_EQ(inspection.icon_data_url->rfind("data:image/png;base64,", 0), 0u);
    auto corrupt = normalize_project_icon(root.path(), "icon.png");
    ASSERT_FALSE(corrupt.has_value());
    EXPECT_EQ(inspection.warning, "icon.png: " + corrupt.error().message);

    // A linked candidate is refused, the warning is the earliest failure, the search goes on.
    TempDir linked;
    put(linked, "outside.png", make_png(4, 4, {9, 9, 9, 255}));
    fs::create_directories(linked / ".vantorel");
    ASSERT_EQ(symlink("../outside.png", (linked / ".vantorel" / "icon.png").c_str()), 0);
    // PNG bytes under a .jpg name. This candidate comes before assets/logo.png, so the expected
    // preview requires it to be passed over.
    put(linked, "icon.jpg", make_png(4, 4, {9, 9, 9, 255}));
    put(linked, "logo.webp", "RIFF\x10\0\0\0WEBPVP8 junk");
    put(linked, "assets/logo.png", make_png(16, 16, {1, 1, 1, 255}));
    ProjectIconInspection second = inspect_project_icon(linked.path());
    auto expected_preview = normalize_project_icon(linked.path(), "assets/logo.png");
    ASSERT_TRUE(expected_preview.has_value() && expected_preview->has_value());
    EXPECT_EQ(second.icon_data_url, **expected_preview);
    ASSERT_TRUE(second.warning.has_value());
    EXPECT_EQ(*second.warning,
              ".vantorel/icon.png: " + normalize_project_icon(linked.path(), ".vantorel/icon.png").error().message);
    EXPECT_NE(second.warning->find("symbolic links"), std::string::npos);

    TempDir empty;
    ProjectIconInspection none = inspect_project_icon(empty.path());
    EXPECT_FALSE(none.config.has_value());
    EXPECT_FALSE(none.icon_data_url.has_value());
    // Absent candidates are not failures: an empty folder yields neither a preview nor a warning.
    EXPECT_FALSE(none.warning.has_value());
}

TEST(ProjectIconInspection, carries_the_configuration_and_still_searches_candidates) {
    TempDir root;
    put(root, ".vantorel.yaml", "schemaVersion: 1\nicon: brand/mark.png\n");
    put(root, "brand/mark.png", make_png(32, 32, {50, 60, 70, 255}));
    put(root, "logo.png", make_png(8, 8, {0, 0, 0, 255}));
    ProjectIconInspection inspection = inspect_project_icon(root.path());
    ASSERT_TRUE(inspection.config.has_value());
    EXPECT_EQ(inspection.config->state, "loaded");
    EXPECT_EQ(inspection.config->icon_data_url, *normalize_project_icon(root.path(), "brand/mark.png").value());
    // The two previews are separate: the configuration carries that of brand/mark.png, while the
    // search takes logo.png, the one candidate present, and does not fall back on the configured
    // path.
    EXPECT_EQ(inspection.icon_data_url, *normalize_project_icon(root.path(), "logo.png").value());
    EXPECT_FALSE(inspection.warning.has_value());
}

TEST(ProjectConfigIcon, missing_icon_warns_and_present_icon_enters_the_fingerprint) {
    TempDir root;
    const std::string config = "schemaVersion: 1\nicon: ' brand/mark.png'\n";
    put(root, ".vantorel.yaml", config);

    auto missing = load_project_config(root.path());
    ASSERT_TRUE(missing.has_value());
    EXPECT_EQ(missing->state, "loaded");
    EXPECT_FALSE(missing->icon_data_url.has_value());
    ASSERT_EQ(missing->issues.size(), 1u);
    // The message repeats the configured value untrimmed, hence two blanks after the colon,
    // although the file put at brand/mark.png below is found without the leading blank.
    EXPECT_EQ(missing->issues[0],
              (ProjectConfigIssue{"invalid-icon", "warning", "icon",
                                  "Project icon does not exist:  brand/mark.png", std::nullopt,
                                  std::nullopt}));
    // Without a preview this fingerprint is the hash of the configuration text alone; once the
    // icon loads, its data URL is appended before hashing. It is not the record-based digest of
    // project_config_fingerprint.
    EXPECT_EQ(missing->fingerprint, sha256_of(config));

    put(root, "brand/mark.png", make_png(100, 50, {50, 60, 70, 255}));
    auto present = load_project_config(root.path());
    ASSERT_TRUE(present.has_value());
    EXPECT_TRUE(present->issues.empty());
    ASSERT_TRUE(present->icon_data_url.has_value());
    EXPECT_EQ(present->icon_data_url, *normalize_project_icon(root.path(), "brand/mark.png").value());
    EXPECT_EQ(present->fingerprint, sha256_of(config + *present->icon_data_url));
    EXPECT_NE(present->fingerprint, missing->fingerprint);
    EXPECT_EQ(load_project_config(root.path()), present);

    // Red goes from 50 to 51 while the configuration stays the same, so the new data URL alone has
    // to move the fingerprint.
    put(root, "brand/mark.png", make_png(100, 50, {51, 60, 70, 255}));
    auto repainted = load_project_config(root.path());
    ASSERT_TRUE(repainted.has_value());
    EXPECT_NE(repainted->fingerprint, present->fingerprint);

    // Any other refusal of the icon keeps its own message.
    put(root, ".vantorel.yaml", "schemaVersion: 1\nicon: brand/mark.gif\n");
    auto refused = load_project_config(root.path());
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->state, "loaded");
    ASSERT_EQ(refused->issues.size(), 1u);
    // No brand/mark.gif was written, yet normalize_project_icon returns an error here rather than
    // an empty value, so the wording for a missing icon must not replace it.
    EXPECT_EQ(refused->issues[0].message, normalize_project_icon(root.path(), "brand/mark.gif").error().message);
}

}  // namespace
}  // namespace vantorel
