/*
 * Takes one SVG text through rendering into a nine-file icon bundle and on to a folder on disk,
 * checking the error sentence where a step must refuse. Four tests share one bundle, rendered on
 * first use and handed out by const reference; if rendering fails it is empty, and their size
 * assertion stops them before they index it. Digests and pixels are worked out here with libsodium
 * and libpng rather than taken from the bundle. The two folder tests write the bundle into a
 * temporary project and change it step by step, so the order of their statements matters.
 */
#include "app_icon/render.hpp"

#include <gtest/gtest.h>
#include <png.h>
#include <sodium.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/artwork.hpp"
#include "support/temp_dir.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

using testing::kRootOpen;

// A half-transparent red left half and an opaque blue right half.
const std::string kArtwork = kRootOpen +
                             R"~(<rect x="0" y="0" width="512" height="1024" fill="#ff0000" fill-opacity="0.5"/>)~"
                             R"~(<rect x="512" y="0" width="512" height="1024" fill="#0000ff"/></svg>)~";

struct Decoded {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgba;
};

Decoded decode_png(const std::string& bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    Decoded out;
    // The zero-sized result makes the caller's width assertion fail before it looks up a pixel in
    // the empty vector.
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return out;
    // The file itself must be 8-bit RGBA.
    EXPECT_EQ(image.format, static_cast<png_uint_32>(PNG_FORMAT_RGBA));
    // The expectation above does not stop the function, so asking for RGBA here makes libpng
    // convert a file of another format too. It has to come before PNG_IMAGE_SIZE, which computes
    // the buffer size from this field: 16 x 16 pixels give 1,024 bytes.
    image.format = PNG_FORMAT_RGBA;
    out.width = static_cast<int>(image.width);
    out.height = static_cast<int>(image.height);
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr));
    return out;
}

// Gives lower-case hex, two digits a byte and 64 in total. Byte 0xaf becomes hex[10] and hex[15],
// so "af"; the unsigned type keeps the shifted value within 0 to 15.
std::string digest_of(const std::string& bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned char byte : digest) {
        out.push_back(hex[byte >> 4]);
        out.push_back(hex[byte & 15]);
    }
    return out;
}

// The static is initialised once, so a failed expectation is recorded just in the test that made
// the first call. EXPECT is used because ASSERT returns void and would not compile in a lambda
// that yields a bundle.
const ManagedIconBundle& rendered_bundle() {
    static const ManagedIconBundle bundle = [] {
        auto made = validate_and_render_artwork("copilot", kArtwork);
        EXPECT_TRUE(made) << (made ? "" : made.error().message);
        return made ? *made : ManagedIconBundle{};
    }();
    return bundle;
}

void write_bundle(const fs::path& folder, const ManagedIconBundle& bundle) {
    fs::create_directories(folder);
    for (const ManagedIconFile& file : bundle) write_file(folder / file.name, file.bytes);
}

TEST(ManagedIconBundle, RendersNineFilesAndTheManifest) {
    const ManagedIconBundle& bundle = rendered_bundle();
    ASSERT_EQ(bundle.size(), 9u);
    for (std::size_t i = 0; i < bundle.size(); ++i) {
        EXPECT_EQ(bundle[i].name, managed_icon_file_names[i]);
        EXPECT_EQ(bundle[i].sha256, digest_of(bundle[i].bytes)) << bundle[i].name;
    }
    EXPECT_EQ(bundle[0].bytes, bundle[5].bytes);  // icon.png is the 256-pixel rendering
    EXPECT_EQ(bundle[0].sha256, bundle[5].sha256);

    std::string expected = "{\n  \"schemaVersion\": 1,\n  \"agent\": \"copilot\",\n"
                           "  \"basePrompt\": \"Create a beautiful, slick modern App icon set for this app\",\n"
                           "  \"files\": [\n";
    // The manifest lists the eight images and leaves itself out, because a file cannot contain its
    // own digest. Entries 0 to 6 are followed by a comma, entry 7 is not.
    for (std::size_t i = 0; i < 8; ++i) {
        expected += "    {\n      \"name\": \"" + bundle[i].name + "\",\n      \"sha256\": \"" + bundle[i].sha256 +
                    "\"\n    }" + (i < 7 ? ",\n" : "\n");
    }
    expected += "  ]\n}\n";
    EXPECT_EQ(bundle[8].bytes, expected);
    EXPECT_EQ(bundle[8].sha256, digest_of(expected));
}

TEST(ManagedIconBundle, RenderingsAreStraightAlphaRgbaAtTheirSize) {
    const ManagedIconBundle& bundle = rendered_bundle();
    ASSERT_EQ(bundle.size(), 9u);
    // Entries 1 to 7 are the sized renderings; 0 repeats one of them and 8 is JSON.
    // managed_icon_sizes starts with the first rendering, hence i - 1.
    for (std::size_t i = 1; i <= 7; ++i) {
        Decoded image = decode_png(bundle[i].bytes);
        const int size = managed_icon_sizes[i - 1];
        ASSERT_EQ(image.width, size) << bundle[i].name;
        ASSERT_EQ(image.height, size);
        // Far from the seam: the left pixel keeps full red at half alpha (not premultiplied), the
        // right one is opaque blue.
        const unsigned char* left = &image.rgba[(static_cast<std::size_t>(size / 2) * size + 1) * 4];
        const unsigned char* right = &image.rgba[(static_cast<std::size_t>(size / 2) * size + size - 2) * 4];
        EXPECT_EQ(left[0], 255) << size;
        EXPECT_EQ(left[1], 0);
        EXPECT_EQ(left[2], 0);
        // Half of 255 is 127.5, so 127 to 129 is accepted and the rounding direction does not
        // matter.
        EXPECT_NEAR(left[3], 128, 1);
        EXPECT_EQ(std::vector<unsigned char>(right, right + 4), (std::vector<unsigned char>{0, 0, 255, 255})) << size;
    }
}

// The first three documents hold no forbidden element but leave nothing to see: an empty root, a
// tiny square and a fully transparent one. At 16 pixels the tiny square is 1/64 pixel wide and
// covers 1/4096 of a pixel, about 0.06 of 255, which rounds to zero alpha. The last case shows
// that a validation error comes through with its own sentence.
TEST(ManagedIconBundle, RefusesArtworkThatCannotBeShown) {
    struct Case {
        std::string text;
        std::string message;
    };
    const std::vector<Case> cases = {
        {kRootOpen + "</svg>", "The generated artwork has no visible nontransparent content"},
        // Visible at 1024 pixels but gone at 16.
        {kRootOpen + R"~(<rect x="3" y="3" width="1" height="1" fill="#000"/></svg>)~",
         "The generated artwork has no visible nontransparent content"},
        {kRootOpen + R"~(<rect width="10" height="10" fill="#000" fill-opacity="0"/></svg>)~",
         "The generated artwork has no visible nontransparent content"},
        {kRootOpen + "<script/></svg>", "Generated artwork contains the disallowed <script> element"},
    };
    for (const Case& c : cases) {
        auto made = validate_and_render_artwork("claude", c.text);
        ASSERT_FALSE(made) << c.text;
        EXPECT_EQ(made.error().message, c.message);
    }
}

// The second argument is preferred and the first is the fallback. The limit is 256 * 1024 =
// 262,144 bytes inclusive, so exact may be returned from either position while over is refused in
// both.
TEST(ManagedIconBundle, ConfigIconFallsBackToTheSmallerRendering) {
    const std::string exact(262144, 'a');
    const std::string over(262145, 'b');
    const std::string small(1000, 'c');
    EXPECT_EQ(*choose_config_icon(small, exact), exact);
    EXPECT_EQ(*choose_config_icon(small, over), small);
    EXPECT_EQ(*choose_config_icon(exact, over), exact);
    auto refused = choose_config_icon(over, over);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "The generated config icon exceeds the 256 KiB icon limit");
}

TEST(ManagedIconBundle, FileAndBundleChecks) {
    EXPECT_EQ(hash_managed_icon_file("icon.svg", "x").error().message, "Unsupported managed app icon file: icon.svg");
    EXPECT_EQ(hash_managed_icon_file("16x16.png", "").error().message, "Managed app icon file 16x16.png has an invalid size");
    EXPECT_EQ(hash_managed_icon_file("16x16.png", std::string(8388609, 'x')).error().message,
              "Managed app icon file 16x16.png has an invalid size");
    EXPECT_TRUE(hash_managed_icon_file("16x16.png", std::string(8388608, 'x')));

    // Makes entries from name and size with the digest left empty. Since the unmodified list is
    // accepted below, the bundle check covers names and sizes and does not compare digests.
    auto bundle_of = [](std::vector<std::pair<std::string, std::size_t>> files) {
        ManagedIconBundle out;
        for (auto& [name, size] : files) out.push_back(ManagedIconFile{name, std::string(size, 'x'), ""});
        return out;
    };
    std::vector<std::pair<std::string, std::size_t>> nine;
    for (std::string_view name : managed_icon_file_names) nine.emplace_back(std::string(name), 10);
    EXPECT_TRUE(validate_managed_icon_bundle(bundle_of(nine)));

    auto duplicated = nine;
    duplicated[2].first = "16x16.png";
    EXPECT_EQ(validate_managed_icon_bundle(bundle_of(duplicated)).error().message,
              "Managed app icon assets are incomplete or duplicated");
    auto eight = nine;
    eight.pop_back();
    EXPECT_EQ(validate_managed_icon_bundle(bundle_of(eight)).error().message,
              "Managed app icon assets are incomplete or duplicated");
    auto large = nine;
    // These three reach the per-file limit without passing it, so the sum is what fails:
    // 25,165,824 is 24 MiB exactly, and the 2 and five times 10 bytes take it 52 over.
    for (std::size_t i = 1; i <= 3; ++i) large[i].second = 8388608;
    large[4].second = 2;  // 3 x 8 MiB + 2 + the rest: over 24 MiB
    EXPECT_EQ(validate_managed_icon_bundle(bundle_of(large)).error().message,
              "Managed app icon assets exceed the total size limit");
    auto big_icon = nine;
    big_icon[0].second = 262145;
    EXPECT_EQ(validate_managed_icon_bundle(bundle_of(big_icon)).error().message,
              "The managed config icon exceeds the existing icon size limit");
}

TEST(ManagedIconBundle, DigestListCheck) {
    const std::string digest(64, 'a');
    std::vector<ManagedIconHash> list;
    for (std::string_view name : manifest_file_names()) list.push_back({std::string(name), digest});
    ASSERT_EQ(list.size(), 8u);
    auto map = hash_managed_icon_file_set(list, manifest_file_names(), "The managed icon manifest");
    ASSERT_TRUE(map);
    EXPECT_EQ(map->size(), 8u);

    const std::string invalid = "The managed icon manifest contains invalid or duplicate file metadata";
    auto changed = [&](auto edit) {
        auto copy = list;
        edit(copy);
        auto result = hash_managed_icon_file_set(copy, manifest_file_names(), "The managed icon manifest");
        return result ? std::string() : result.error().message;
    };
    EXPECT_EQ(changed([](auto& l) { l[3].sha256[10] = 'A'; }), invalid);
    EXPECT_EQ(changed([](auto& l) { l[3].sha256.pop_back(); }), invalid);
    EXPECT_EQ(changed([](auto& l) { l[3].name = l[2].name; }), invalid);
    EXPECT_EQ(changed([](auto& l) { l[3].name = "manifest.json"; }), invalid);
    // The ninth entry also repeats a name, yet the answer is the file-set sentence, so that rule
    // is reported ahead of the duplicate one.
    EXPECT_EQ(changed([&](auto& l) { l.push_back({"icon.png", digest}); }),
              "The managed icon manifest does not contain the exact managed icon file set");
}

TEST(ManagedIconFolders, InstalledFolderMustHoldExactlyTheBundle) {
    const ManagedIconBundle& bundle = rendered_bundle();
    ASSERT_EQ(bundle.size(), 9u);
    TempDir project;
    const fs::path folder = project.path() / ".vantorel" / "app-icon";
    auto verify = [&] {
        auto checked = verify_installed_managed_icon_dir(project.path(), "app-icon", bundle);
        return checked ? std::string() : checked.error().message;
    };
    EXPECT_EQ(verify(), "Could not inspect " + folder.string() + ": No such file or directory (os error 2)");
    write_bundle(folder, bundle);
    EXPECT_EQ(verify(), "");

    write_file(folder / "notes.txt", "mine");
    EXPECT_EQ(verify(), "The managed app icon directory contains unexpected data: notes.txt");
    fs::remove(folder / "notes.txt");

    fs::remove(folder / "64x64.png");
    EXPECT_EQ(verify(), "The managed app icon directory is incomplete");
    fs::create_directory(folder / "64x64.png");
    EXPECT_EQ(verify(), "The managed app icon directory contains unexpected data: 64x64.png");
    fs::remove(folder / "64x64.png");
    // The link leads to a regular file in the same folder and is still refused, so entries are
    // judged without following links.
    fs::create_symlink(folder / "32x32.png", folder / "64x64.png");
    EXPECT_EQ(verify(), "The managed app icon directory contains unexpected data: 64x64.png");
    // Removes the link, not its target. If it stayed, the write below could go through it and
    // overwrite 32x32.png.
    fs::remove(folder / "64x64.png");

    std::string same_size = bundle[3].bytes;
    // Flipping one bit keeps the length, so a size comparison cannot notice the change.
    same_size[same_size.size() / 2] ^= 1;
    write_file(folder / "64x64.png", same_size);
    EXPECT_EQ(verify(), "Managed icon file 64x64.png changed during installation");
    write_file(folder / "64x64.png", bundle[3].bytes);
    EXPECT_EQ(verify(), "");

    const fs::path elsewhere = project.path() / "elsewhere";
    // The contents are still right here, but the folder itself becomes a link. This comes last
    // because the folder is not put back.
    fs::rename(folder, elsewhere);
    fs::create_directory_symlink(elsewhere, folder);
    EXPECT_EQ(verify(), folder.string() + " is not a real directory");
}

TEST(ManagedIconFolders, ReadsAManagedSetAgainstItsManifest) {
    const ManagedIconBundle& bundle = rendered_bundle();
    ASSERT_EQ(bundle.size(), 9u);
    TempDir project;
    const fs::path folder = project.path() / ".vantorel" / ".app-icon-stage-x";
    write_bundle(folder, bundle);
    auto read = [&] {
        auto digests = read_managed_icon_set(project.path(), ".app-icon-stage-x");
        return digests ? std::string() : digests.error().message;
    };
    auto digests = read_managed_icon_set(project.path(), ".app-icon-stage-x");
    ASSERT_TRUE(digests) << digests.error().message;
    ASSERT_EQ(digests->size(), 9u);
    // Nine digests come back although the manifest lists eight; the ninth is that of the manifest
    // itself.
    for (const ManagedIconFile& file : bundle) EXPECT_EQ(digests->at(file.name), file.sha256);

    for (const char* bad : {"../app-icon", "./x", "/abs", "a/../b", ""}) {
        auto refused = read_managed_icon_set(project.path(), bad);
        ASSERT_FALSE(refused) << bad;
        EXPECT_EQ(refused.error().message, "A managed icon recovery directory has an invalid name");
    }

    const std::string original = bundle[8].bytes;
    auto with_manifest = [&](const std::string& text) {
        write_file(folder / "manifest.json", text);
        return read();
    };
    // Starts from the saved text, so edits do not add up. The searched text must occur, as replace
    // throws when find returns npos.
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string text = original;
        text.replace(text.find(from), from.size(), to);
        return text;
    };
    EXPECT_EQ(with_manifest(replaced("\"copilot\"", "\"Copilot\"")), "The managed icon manifest has invalid identity metadata");
    EXPECT_EQ(with_manifest(replaced("for this app", "for this project")),
              "The managed icon manifest has invalid identity metadata");
    EXPECT_TRUE(with_manifest(replaced("\"agent\"", "\"extra\": 1,\n  \"agent\"")).starts_with(
        "The managed icon manifest is invalid: unknown field `extra`"));
    // Trailing spaces keep the JSON valid, so the size alone fails: the text becomes 65,537 bytes,
    // one over 64 KiB.
    EXPECT_EQ(with_manifest(original + std::string(65537 - original.size(), ' ')),
              (folder / "manifest.json").string() + " must be a bounded regular file");
    EXPECT_EQ(with_manifest(original), "");

    write_file(folder / "16x16.png", bundle[2].bytes);
    EXPECT_EQ(read(), "The managed icon manifest checksum does not match 16x16.png");
    write_file(folder / "16x16.png", bundle[1].bytes);
    write_file(folder / "extra.png", "x");
    EXPECT_EQ(read(), "The managed icon recovery directory contains unexpected data: extra.png");
    fs::remove(folder / "extra.png");
    fs::remove(folder / "icon.png");
    EXPECT_EQ(read(), "The managed icon recovery directory is incomplete");
}

}  // namespace
}  // namespace vantorel
