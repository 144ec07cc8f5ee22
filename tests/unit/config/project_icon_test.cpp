/*
 * Tests the project icon code by generating images with libpng, libjpeg and libwebp, writing them
 * into a temporary project, and checking the PNG data URL or the error message that comes back.
 * The colour fixtures are red on the left and blue on the right and the gray ones black and white,
 * so one colour check can serve many formats. A returned URL goes through read_preview, which
 * decodes it to RGBA pixels that the tests sample by coordinate. The last tests call the sniffing,
 * dimension, scaling and base64 helpers directly, without any project on disk.
 */
#include "config/project_icon.hpp"

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>
#include <sodium.h>
#include <sys/stat.h>
#include <webp/encode.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "config/image_preview.hpp"
#include "support/result_message.hpp"
#include "support/temp_dir.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Channels run from 0 to 255 but are held as unsigned, so that sums such as 255 - c.r and v * 257
// need no widening casts.
struct Rgb {
    unsigned r, g, b;
};
constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kBlue{0, 0, 255};

// --- fixtures made with the real encoders --------------------------------------------------

void append_png(png_structp png, png_bytep data, png_size_t length) {
    // The io pointer is the std::string that encode_test_png hands to png_set_write_fn. libpng
    // calls this many times per image, so it has to append rather than assign.
    static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), length);
}

// `rows` are already in the layout of the colour type and bit depth.
std::string encode_test_png(std::uint32_t width, std::uint32_t height, int color_type, int bit_depth, bool interlaced,
                            const std::vector<std::vector<unsigned char>>& rows,
                            const std::vector<png_color>& palette = {}, const std::vector<png_byte>& trans = {}) {
    std::string out;
    // The null arguments select libpng's built-in error and warning handlers.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &out, append_png, nullptr);
    png_set_IHDR(png, info, width, height, bit_depth, color_type,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // The palette and its transparency must be set before png_write_info, which writes both chunks
    // ahead of the pixel data. Empty vectors leave the chunks out.
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    if (!trans.empty()) png_set_tRNS(png, info, trans.data(), static_cast<int>(trans.size()), nullptr);
    png_write_info(png, info);
    std::vector<png_bytep> pointers;
    // png_write_image wants non-const row pointers but only reads through them. The pointers refer
    // into `rows`, so the caller's vectors must stay unchanged until the write is done.
    for (const auto& row : rows) pointers.push_back(const_cast<png_bytep>(row.data()));
    // Full rows are passed even for Adam7, because png_write_image runs the interlace passes
    // itself.
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Left half `left`, right half `right`, opaque.
Rgb split_color(std::uint32_t x, std::uint32_t width, Rgb left, Rgb right) { return x < width / 2 ? left : right; }

// Four bytes per pixel with alpha 255. A width of 1 gives a single blue pixel, since 1 / 2 is 0
// and x = 0 already falls in the right half.
std::string rgba_png(std::uint32_t width, std::uint32_t height, bool interlaced = false) {
    std::vector<std::vector<unsigned char>> rows(height);
    for (auto& row : rows) {
        for (std::uint32_t x = 0; x < width; ++x) {
            Rgb c = split_color(x, width, kRed, kBlue);
            row.insert(row.end(), {static_cast<unsigned char>(c.r), static_cast<unsigned char>(c.g),
                                   static_cast<unsigned char>(c.b), 255});
        }
    }
    return encode_test_png(width, height, PNG_COLOR_TYPE_RGB_ALPHA, 8, interlaced, rows);
}

std::string palette_png(std::uint32_t width, std::uint32_t height) {
    // Index 0 is the transparent entry and no pixel uses it: the left half is index 1 (red) and
    // the right half index 2 (blue). A decoder that mixes up indices or their alpha values shows
    // wrong colours or a hole in the preview.
    std::vector<png_color> palette = {{0, 0, 0}, {255, 0, 0}, {0, 0, 255}};
    std::vector<png_byte> trans = {0, 255, 255};  // index 0 transparent
    std::vector<std::vector<unsigned char>> rows(height);
    for (auto& row : rows) {
        for (std::uint32_t x = 0; x < width; ++x) row.push_back(x < width / 2 ? 1 : 2);
    }
    return encode_test_png(width, height, PNG_COLOR_TYPE_PALETTE, 8, false, rows, palette, trans);
}

std::string rgb16_png(std::uint32_t width, std::uint32_t height) {
    std::vector<std::vector<unsigned char>> rows(height);
    for (auto& row : rows) {
        for (std::uint32_t x = 0; x < width; ++x) {
            Rgb c = split_color(x, width, kRed, kBlue);
            for (unsigned v : {c.r, c.g, c.b}) {
                // Multiplying by 257 stretches 8 bits to 16 exactly: 255 becomes 65535 and 0 stays
                // 0. Reducing the image to 8 bits again therefore gives back the original colour,
                // and the test can ask for zero tolerance.
                const unsigned wide = v * 257;
                // PNG stores 16-bit samples with the high byte first.
                row.push_back(static_cast<unsigned char>(wide >> 8));
                row.push_back(static_cast<unsigned char>(wide & 0xFF));
            }
        }
    }
    return encode_test_png(width, height, PNG_COLOR_TYPE_RGB, 16, false, rows);
}

std::string gray_png(std::uint32_t width, std::uint32_t height, bool interlaced) {
    std::vector<std::vector<unsigned char>> rows(height);
    for (auto& row : rows) {
        // One byte per pixel, black on the left and white on the right.
        for (std::uint32_t x = 0; x < width; ++x) row.push_back(x < width / 2 ? 0 : 255);
    }
    return encode_test_png(width, height, PNG_COLOR_TYPE_GRAY, 8, interlaced, rows);
}

// The last three kinds have four components. The two Adobe kinds carry an Adobe marker and
// inverted ink values, one stored as CMYK and the other converted to YCCK; cmyk_plain has neither
// marker nor inversion.
enum class JpegKind { baseline, progressive, gray, cmyk_adobe, ycck_adobe, cmyk_plain };

std::string test_jpeg(std::uint32_t width, std::uint32_t height, JpegKind kind) {
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    // The standard error manager ends the process on a fatal encoder error, so there is no failure
    // path to handle below.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // libjpeg allocates the output with malloc and may replace it while growing, so buffer and
    // size are final only after jpeg_finish_compress.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = width;
    info.image_height = height;
    const bool cmyk = kind == JpegKind::cmyk_adobe || kind == JpegKind::ycck_adobe || kind == JpegKind::cmyk_plain;
    if (kind == JpegKind::gray) {
        info.input_components = 1;
        info.in_color_space = JCS_GRAYSCALE;
    } else if (cmyk) {
        info.input_components = 4;
        info.in_color_space = JCS_CMYK;
    } else {
        info.input_components = 3;
        info.in_color_space = JCS_RGB;
    }
    // The defaults depend on in_color_space, so the input format has to be set first. They also
    // pick the stored colour space and marker flags, so the changes for each kind must come
    // afterwards or they would be overwritten.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    if (kind == JpegKind::progressive) jpeg_simple_progression(&info);
    if (kind == JpegKind::ycck_adobe) jpeg_set_colorspace(&info, JCS_YCCK);
    // For CMYK the defaults turn the Adobe marker on. Without it a reader has to take the ink
    // values as they stand, which is why this kind is written uninverted below.
    if (kind == JpegKind::cmyk_plain) info.write_Adobe_marker = FALSE;
    jpeg_start_compress(&info, TRUE);
    std::vector<unsigned char> row;
    // jpeg_write_scanlines advances next_scanline, so the loop needs no counter of its own.
    while (info.next_scanline < height) {
        row.clear();
        for (std::uint32_t x = 0; x < width; ++x) {
            Rgb c = split_color(x, width, kRed, kBlue);
            if (kind == JpegKind::gray) {
                row.push_back(x < width / 2 ? 0 : 255);
            } else if (cmyk) {
                // Ink for the colour (no black ink), stored inverted where an Adobe segment says so.
                unsigned ink[4] = {255 - c.r, 255 - c.g, 255 - c.b, 0};
                // Red is ink {0, 255, 255, 0}. The plain kind stores just that, while the Adobe
                // kinds store 255 - v, giving {255, 0, 0, 255}.
                for (unsigned v : ink) {
                    row.push_back(static_cast<unsigned char>(kind == JpegKind::cmyk_plain ? v : 255 - v));
                }
            } else {
                row.insert(row.end(), {static_cast<unsigned char>(c.r), static_cast<unsigned char>(c.g),
                                       static_cast<unsigned char>(c.b)});
            }
        }
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&info, &pointer, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    // The bytes are copied before the malloc'ed buffer is freed. The length is explicit because
    // JPEG data contains zero bytes.
    std::string out(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return out;
}

std::string test_webp(std::uint32_t width, std::uint32_t height, bool lossless) {
    std::vector<std::uint8_t> rgba;
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            Rgb c = split_color(x, width, kRed, kBlue);
            rgba.insert(rgba.end(), {static_cast<std::uint8_t>(c.r), static_cast<std::uint8_t>(c.g),
                                     static_cast<std::uint8_t>(c.b), 255});
        }
    }
    std::uint8_t* output = nullptr;
    // The stride is in bytes, four for each RGBA pixel, with no padding between rows.
    const int stride = static_cast<int>(width * 4);
    std::size_t size = lossless
                           ? WebPEncodeLosslessRGBA(rgba.data(), static_cast<int>(width), static_cast<int>(height),
                                                    stride, &output)
                           : WebPEncodeRGBA(rgba.data(), static_cast<int>(width), static_cast<int>(height), stride,
                                            90, &output);
    std::string out(reinterpret_cast<const char*>(output), size);
    // The encoder allocated this buffer, so it goes back through WebPFree once the string has its
    // copy.
    WebPFree(output);
    return out;
}

// A real 1x1 GIF.
const std::string kGif("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff!\xf9\x04\x01\x00\x00\x00\x00,"
                       "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                       43);

// --- reading a preview back ----------------------------------------------------------------

struct Preview {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Rows from top to bottom, four bytes per pixel, with no padding.
    std::vector<unsigned char> rgba;
    // Size of the decoded PNG file in bytes, not the length of the base64 text.
    std::size_t png_size = 0;

    Rgb at(std::uint32_t x, std::uint32_t y) const {
        // Widening y first keeps the product out of 32-bit arithmetic. In a 64-pixel-wide preview,
        // (4, 31) starts at byte (31 * 64 + 4) * 4 = 7952. Coordinates are not checked, so tests
        // must stay within width and height.
        const unsigned char* px = rgba.data() + (std::size_t{y} * width + x) * 4;
        return Rgb{px[0], px[1], px[2]};
    }
    unsigned alpha(std::uint32_t x, std::uint32_t y) const { return rgba[(std::size_t{y} * width + x) * 4 + 3]; }
};

// Strips the data URL prefix, decodes the base64 and lets libpng's simplified API expand the PNG
// to RGBA. The checks are non-fatal, so after a failure the function still runs on and returns
// whatever it has.
Preview read_preview(const std::string& data_url) {
    const std::string prefix = "data:image/png;base64,";
    EXPECT_EQ(data_url.rfind(prefix, 0), 0u);
    const std::string payload = data_url.substr(prefix.size());
    // Base64 turns four characters into at most three bytes, so a buffer as long as the payload is
    // large enough. It is cut to the real length afterwards.
    std::string png(payload.size(), '\0');
    std::size_t length = 0;
    // With no characters to ignore and no end pointer, sodium reports failure unless the whole
    // payload is valid padded base64 in the standard alphabet. Line breaks or the URL-safe
    // alphabet would fail here.
    EXPECT_EQ(sodium_base642bin(reinterpret_cast<unsigned char*>(png.data()), png.size(), payload.data(),
                                payload.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    png.resize(length);
    Preview out;
    out.png_size = png.size();
    png_image image;
    // The simplified API requires a zeroed structure with its version set before the read begins.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    EXPECT_TRUE(png_image_begin_read_from_memory(&image, png.data(), png.size()));
    // The format must be chosen before PNG_IMAGE_SIZE, which computes the buffer size from it.
    // libpng then converts to 8-bit RGBA whatever colour type the preview was stored in.
    image.format = PNG_FORMAT_RGBA;
    out.width = image.width;
    out.height = image.height;
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    // A stride of 0 means tightly packed rows, which is the layout that Preview::at and
    // Preview::alpha index into.
    EXPECT_TRUE(png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr));
    return out;
}

bool near(Rgb a, Rgb b, unsigned tolerance) {
    // Subtracts the smaller value from the larger because unsigned subtraction would wrap. The
    // tolerance applies to each channel alone, so (250, 5, 0) is near red at tolerance 12.
    auto close = [tolerance](unsigned x, unsigned y) { return (x > y ? x - y : y - x) <= tolerance; };
    return close(a.r, b.r) && close(a.g, b.g) && close(a.b, b.b);
}

std::string describe(Rgb c) {
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

using testing::error_of;

struct IconProject {
    TempDir temp;
    // temp must stay declared before root, because members are initialised in declaration order
    // and root is built from temp.
    fs::path root = temp / "proj";
    IconProject() { fs::create_directory(root); }
    void put(const std::string& name, const std::string& bytes) const {
        // Creates the parent folders so that names such as "icons/rgba.png" work. For a bare name
        // the parent is root itself, which already exists.
        fs::create_directories((root / name).parent_path());
        write_file(root / name, bytes);
    }
};

// --- validate_icon_path --------------------------------------------------------------------

TEST(ValidateIconPath, AppliesThePathRule) {
    const std::string length = "Project icon paths must contain between 1 and 500 characters";
    const std::string slashes = "Project icon paths must use forward slashes";
    const std::string absolute = "Project icon paths must be relative to the project root";
    const std::string prefixes = "Project icon paths cannot use parent, current-directory, or platform prefixes";
    // The length limit counts bytes, although the message says characters: 250 two-byte letters
    // make 500 bytes and pass, while 251 make 502 and are refused.
    std::string two_byte_251;
    for (int i = 0; i < 251; ++i) two_byte_251 += "\xC3\xA9";  // é
    std::string two_byte_250;
    for (int i = 0; i < 250; ++i) two_byte_250 += "\xC3\xA9";

    struct Case {
        std::string text;
        std::string result;  // the path, or the message
        bool ok;
    };
    // The rows also fix which message wins. "C:\\icon.png" is both absolute and backslashed, and
    // the slash message comes first. Only drive-with-slash and double-slash paths count as
    // absolute; "/abs/icon.png" and "C:icon.png" get the prefix message. A dot segment is refused
    // at the start but kept inside a path, and accepted paths come back trimmed but otherwise
    // unchanged.
    const std::vector<Case> cases = {
        {"icon.png", "icon.png", true},
        {"  assets/icon.png \t\n", "assets/icon.png", true},
        {"\u3000icon.png\u00A0", "icon.png", true},  // Unicode white space trimmed too
        {"a/./b.png", "a/./b.png", true},
        {"a//b.png", "a//b.png", true},
        {".vantorel/icon.png", ".vantorel/icon.png", true},
        {std::string(500, 'a'), std::string(500, 'a'), true},
        {two_byte_250, two_byte_250, true},
        {"", length, false},
        {"   \t ", length, false},
        {std::string(501, 'a'), length, false},
        {two_byte_251, length, false},
        {"assets\\icon.png", slashes, false},
        {"C:\\icon.png", slashes, false},
        {"C:/icon.png", absolute, false},
        {"//server/share/icon.png", absolute, false},
        {"//?/C:/icon.png", absolute, false},
        {"/abs/icon.png", prefixes, false},
        {"C:icon.png", prefixes, false},
        {"../icon.png", prefixes, false},
        {"a/../icon.png", prefixes, false},
        {"assets/..", prefixes, false},
        {"./icon.png", prefixes, false},
        {".", prefixes, false},
    };
    for (const Case& c : cases) {
        auto result = validate_icon_path(c.text);
        if (c.ok) {
            // The fatal assertion stops the test before *result could be read from a failed
            // result.
            ASSERT_TRUE(result) << c.text << ": " << result.error().message;
            EXPECT_EQ(*result, c.result);
        } else {
            EXPECT_EQ(error_of(result), c.result) << c.text;
        }
    }
}

// --- normalize_project_icon ----------------------------------------------------------------

struct ImageCase {
    // Serves as file name and trace label. Its extension has to agree with the format of the
    // bytes, or the icon is refused.
    const char* name;
    std::string bytes;
    // Largest difference allowed per channel, on the 0 to 255 scale; 0 demands exact colours.
    unsigned tolerance;  // lossy encoders drift a little
};

TEST(NormalizeProjectIcon, PreviewsEveryKindOfImage) {
    const std::vector<ImageCase> cases = {
        {"rgba.png", rgba_png(128, 128), 0},
        {"interlaced.png", rgba_png(128, 128, true), 0},
        {"palette.png", palette_png(128, 128), 0},
        {"deep.png", rgb16_png(128, 128), 0},
        {"baseline.jpg", test_jpeg(128, 128, JpegKind::baseline), 12},
        {"progressive.jpeg", test_jpeg(128, 128, JpegKind::progressive), 12},
        {"cmyk-adobe.jpg", test_jpeg(128, 128, JpegKind::cmyk_adobe), 12},
        {"ycck-adobe.jpg", test_jpeg(128, 128, JpegKind::ycck_adobe), 12},
        {"cmyk-plain.jpg", test_jpeg(128, 128, JpegKind::cmyk_plain), 12},
        {"lossy.webp", test_webp(128, 128, false), 24},
        {"lossless.webp", test_webp(128, 128, true), 0},
        {"UPPER.PNG", rgba_png(128, 128), 0},
    };
    // All the images share one project, so their names must differ.
    IconProject p;
    for (const ImageCase& c : cases) {
        SCOPED_TRACE(c.name);
        p.put(std::string("icons/") + c.name, c.bytes);
        auto url = normalize_project_icon(p.root, std::string("icons/") + c.name);
        // The outer value says that no error occurred and the inner optional that the file
        // existed. Both are needed before **url can be read.
        ASSERT_TRUE(url && url->has_value()) << error_of(url);
        Preview preview = read_preview(**url);
        EXPECT_EQ(preview.width, 64u);
        EXPECT_EQ(preview.height, 64u);
        // Upper bound on the PNG itself, before base64 makes it about a third longer.
        EXPECT_LE(preview.png_size, 32768u);
        // Away from the seam the halves keep their colours.
        for (std::uint32_t y : {0u, 31u, 63u}) {
            EXPECT_TRUE(near(preview.at(4, y), kRed, c.tolerance)) << describe(preview.at(4, y));
            EXPECT_TRUE(near(preview.at(59, y), kBlue, c.tolerance)) << describe(preview.at(59, y));
            EXPECT_EQ(preview.alpha(4, y), 255u);
        }
    }

    // Gray images become gray RGBA (black left, white right); interlaced as well.
    for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
             {"gray.png", gray_png(100, 50, false)},
             {"gray-interlaced.png", gray_png(100, 50, true)},
             {"gray.jpg", test_jpeg(100, 50, JpegKind::gray)}}) {
        SCOPED_TRACE(name);
        p.put(name, bytes);
        auto url = normalize_project_icon(p.root, name);
        ASSERT_TRUE(url && url->has_value()) << error_of(url);
        Preview preview = read_preview(**url);
        EXPECT_EQ(preview.width, 64u);
        EXPECT_EQ(preview.height, 32u);
        // At 100 to 64 pixels the seam again falls at column 32. Columns 2 and 61 come from around
        // source columns 4 and 96, well inside the black and white halves.
        EXPECT_TRUE(near(preview.at(2, 16), Rgb{0, 0, 0}, 8)) << describe(preview.at(2, 16));
        EXPECT_TRUE(near(preview.at(61, 16), Rgb{255, 255, 255}, 8)) << describe(preview.at(61, 16));
    }
}

TEST(NormalizeProjectIcon, FitsTheBoxKeepingTheAspectRatio) {
    struct SizeCase {
        std::uint32_t width, height, preview_width, preview_height;
    };
    // The longer side always becomes 64, so small images are enlarged, and the other side is
    // scaled by the same factor and rounded to the nearest pixel. For 1024x10 that is 10 * 64 /
    // 1024 = 0.625, which rounds to 1.
    const SizeCase cases[] = {
        {1024, 10, 64, 1}, {10, 1024, 1, 64}, {1024, 1024, 64, 64}, {200, 100, 64, 32},
        {100, 30, 64, 19},  // 19.2 rounds down
        {100, 34, 64, 22},  // 21.76 rounds up
        {16, 16, 64, 64},   {1, 1, 64, 64},   {32, 8, 64, 16},
    };
    IconProject p;
    for (const SizeCase& c : cases) {
        const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) + ".png";
        SCOPED_TRACE(name);
        p.put(name, rgba_png(c.width, c.height));
        auto url = normalize_project_icon(p.root, name);
        ASSERT_TRUE(url && url->has_value()) << error_of(url);
        Preview preview = read_preview(**url);
        EXPECT_EQ(preview.width, c.preview_width);
        EXPECT_EQ(preview.height, c.preview_height);
    }
}

TEST(NormalizeProjectIcon, RefusesFilesThatAreNotUsableIcons) {
    IconProject p;
    const std::string png = rgba_png(8, 8);
    std::string oversized = png;
    // One byte more than 256 KiB. The front is still a valid 8x8 PNG, so only the file size can be
    // the reason for refusal.
    oversized.resize(262145, '\0');
    std::string truncated = rgba_png(64, 64);
    // The front half keeps the signature and header, so the dimensions can be read and the failure
    // shows up only when the pixels are decoded.
    truncated.resize(truncated.size() / 2);
    // A true 8-byte PNG signature followed by junk: recognised as PNG, but its header cannot be
    // read.
    std::string bad_header = png.substr(0, 8) + std::string(40, '\x07');
    // The explicit length of 16 keeps the zero bytes of the RIFF size field, which would otherwise
    // end the string early.
    std::string bad_webp = std::string("RIFF\x20\x00\x00\x00WEBPVP8 ", 16) + std::string(20, '\x01');
    std::string bad_jpeg = "\xFF\xD8\xFF\xE0" + std::string(30, '\x01');

    p.put("renamed.jpg", png);
    p.put("icon.png", kGif);
    p.put("text.png", "just some text, not an image");
    p.put("empty.webp", "");
    p.put("wide.png", rgba_png(1025, 10));
    p.put("tall.png", rgba_png(10, 1025));
    p.put("big.png", oversized);
    p.put("truncated.png", truncated);
    p.put("header.png", bad_header);
    p.put("header.webp", bad_webp);
    p.put("header.jpg", bad_jpeg);
    p.put("icon.gif", kGif);
    p.put("icon", png);
    // A name consisting of just ".png" is treated as having no extension, the same as "icon".
    p.put(".png", png);

    struct Case {
        const char* path;
        std::string message;
    };
    const std::string dimensions = "Project icon dimensions must be between 1 and 1024 pixels";
    const std::string extension = "Project icons must use PNG, JPEG, or WebP";
    // GIF bytes named icon.png are recognised as some other image and give the mismatch message,
    // while plain text gives the not-valid message. missing.bmp is never created, which shows that
    // the extension is judged before the file is looked for.
    const std::vector<Case> cases = {
        {"renamed.jpg", "Project icon contents do not match its file extension: renamed.jpg"},
        {"icon.png", "Project icon contents do not match its file extension: icon.png"},
        {"text.png", "Project icon is not a valid PNG, JPEG, or WebP image: text.png"},
        {"empty.webp", "Project icon is not a valid PNG, JPEG, or WebP image: empty.webp"},
        {"wide.png", dimensions},
        {"tall.png", dimensions},
        {"big.png", (p.root / "big.png").string() + " must be a bounded regular file"},
        {"icon.gif", extension},
        {"icon", extension},
        {".png", extension},
        {"missing.bmp", extension},
        {"../icon.png", "Project icon paths cannot use parent, current-directory, or platform prefixes"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(error_of(normalize_project_icon(p.root, c.path)), c.message) << c.path;
    }

    // Library failures are wrapped with the step that failed.
    const std::pair<const char*, const char*> library_cases[] = {
        {"truncated.png", "Could not decode project icon truncated.png: "},
        {"header.png", "Could not inspect project icon header.png: "},
        {"header.webp", "Could not inspect project icon header.webp: "},
        {"header.jpg", "Could not inspect project icon header.jpg: "},
    };
    for (const auto& [path, prefix] : library_cases) {
        const std::string message = error_of(normalize_project_icon(p.root, path));
        EXPECT_EQ(message.rfind(prefix, 0), 0u) << path << ": " << message;
        // Some detail must follow the prefix; an empty library message would fail here.
        EXPECT_GT(message.size(), std::strlen(prefix)) << path;
    }
}

TEST(NormalizeProjectIcon, ReadsOnlyPlainFilesInsideTheProject) {
    IconProject p;
    p.put("real/icon.png", rgba_png(8, 8));
    // One link is the file itself and the other a folder on the way to it. Both targets lie inside
    // the project, so the links are refused for being links and not for where they lead.
    fs::create_symlink(p.root / "real" / "icon.png", p.root / "icon.png");
    fs::create_directory_symlink(p.root / "real", p.root / "linked");
    // Opening a FIFO for reading normally blocks until a writer appears, so a reader that opened
    // it in the ordinary way would hang this test instead of failing it.
    ASSERT_EQ(::mkfifo((p.root / "fifo.png").c_str(), 0600), 0);

    EXPECT_EQ(error_of(normalize_project_icon(p.root, "icon.png")), "Project icon paths cannot contain symbolic links");
    EXPECT_EQ(error_of(normalize_project_icon(p.root, "linked/icon.png")),
              "Project icon paths cannot contain symbolic links");
    EXPECT_EQ(error_of(normalize_project_icon(p.root, "fifo.png")),
              (p.root / "fifo.png").string() + " must be a bounded regular file");

    // A missing icon is a success holding an empty optional, even when its folder is missing too.
    // Callers can therefore tell "no icon" from an error.
    auto missing = normalize_project_icon(p.root, "public/logo.png");
    ASSERT_TRUE(missing) << missing.error().message;
    EXPECT_FALSE(missing->has_value());

    // The same through a root opened once.
    auto root = ProjectRoot::open(p.root);
    ASSERT_TRUE(root) << root.error().message;
    // The surrounding spaces show that this overload trims the path as well.
    auto direct = normalize_project_icon(*root, " real/icon.png ");
    ASSERT_TRUE(direct && direct->has_value()) << error_of(direct);
    EXPECT_EQ(read_preview(**direct).width, 64u);
    EXPECT_EQ(error_of(normalize_project_icon(*root, "icon.png")), "Project icon paths cannot contain symbolic links");
    auto absent = normalize_project_icon(*root, "absent.webp");
    ASSERT_TRUE(absent) << absent.error().message;
    EXPECT_FALSE(absent->has_value());
}

// --- image_preview pieces ------------------------------------------------------------------

TEST(ImagePreview, SniffsFormatsFromLeadingBytes) {
    EXPECT_EQ(sniff_image_format(rgba_png(2, 2)), ImageFormat::png);
    EXPECT_EQ(sniff_image_format(test_jpeg(8, 8, JpegKind::baseline)), ImageFormat::jpeg);
    EXPECT_EQ(sniff_image_format(test_webp(8, 8, true)), ImageFormat::webp);
    // `other` stands for a recognised image format that is not supported, here GIF, BMP and TIFF;
    // `unknown` is for bytes that match nothing.
    EXPECT_EQ(sniff_image_format(kGif), ImageFormat::other);
    EXPECT_EQ(sniff_image_format(std::string("BM\x36\x00\x00\x00", 6)), ImageFormat::other);
    // The length is given because the fourth byte of the signature is a zero.
    EXPECT_EQ(sniff_image_format(std::string("II*\0", 4)), ImageFormat::other);
    // RIFF alone does not make a WebP, as other formats use the same container.
    EXPECT_EQ(sniff_image_format("RIFF1234WAVE"), ImageFormat::unknown);
    // A signature that is cut short must not match, nor be read past its end.
    EXPECT_EQ(sniff_image_format("\x89PN"), ImageFormat::unknown);
    EXPECT_EQ(sniff_image_format(""), ImageFormat::unknown);
}

TEST(ImagePreview, ReadsDimensionsFromTheHeaderAlone) {
    // Only the first bytes of each file: enough for the header, never for the pixels.
    const std::string png = rgba_png(300, 200);
    // A PNG signature and its first chunk take 8 + 25 = 33 bytes, so 100 bytes are ample for the
    // dimensions.
    auto png_size = read_image_dimensions(ImageFormat::png, png.substr(0, 100));
    ASSERT_TRUE(png_size) << png_size.error().message;
    EXPECT_EQ(*png_size, (ImageSize{300, 200}));
    const std::string jpeg = test_jpeg(300, 200, JpegKind::progressive);
    // The JPEG is passed whole, unlike the PNG and the WebP, which are cut to 100 and 40 bytes.
    auto jpeg_size = read_image_dimensions(ImageFormat::jpeg, jpeg);
    ASSERT_TRUE(jpeg_size) << jpeg_size.error().message;
    EXPECT_EQ(*jpeg_size, (ImageSize{300, 200}));
    const std::string webp = test_webp(300, 200, false);
    auto webp_size = read_image_dimensions(ImageFormat::webp, webp.substr(0, 40));
    ASSERT_TRUE(webp_size) << webp_size.error().message;
    EXPECT_EQ(*webp_size, (ImageSize{300, 200}));
}

TEST(ImagePreview, AveragesAreasWithoutBleedingTransparentColour) {
    RgbaImage image;
    image.width = 4;
    image.height = 1;
    // Opaque red, opaque blue, opaque red, fully transparent green.
    image.pixels = {255, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0, 255, 0, 255, 0, 0};
    // Each output pixel averages two inputs. Red and blue give 255 / 2 = 127.5, rounded to 128, in
    // both channels. Red and transparent green give pure red at alpha 128, because colours are
    // weighted by alpha; a plain average would give the muddy (128, 128, 0).
    RgbaImage half = scale_image(image, ImageSize{2, 1});
    // Two pixels of four bytes. This has to hold before the iterator arithmetic below, so it is
    // fatal.
    ASSERT_EQ(half.pixels.size(), 8u);
    EXPECT_EQ((std::vector<unsigned>(half.pixels.begin(), half.pixels.begin() + 4)),
              (std::vector<unsigned>{128, 0, 128, 255}));
    EXPECT_EQ((std::vector<unsigned>(half.pixels.begin() + 4, half.pixels.end())),
              (std::vector<unsigned>{255, 0, 0, 128}));
    EXPECT_EQ(fit_within(ImageSize{1024, 10}, 64), (ImageSize{64, 1}));
    // 3 * 64 / 1000 is 0.192, which would round to 0, so this case needs the minimum of one pixel
    // per side.
    EXPECT_EQ(fit_within(ImageSize{3, 1000}, 64), (ImageSize{1, 64}));
}

TEST(ImagePreview, EncodesBase64InTheStandardAlphabet) {
    EXPECT_EQ(base64_standard(""), "");
    // One, two and three input bytes cover each padding length: two signs, one and none.
    EXPECT_EQ(base64_standard("f"), "Zg==");
    EXPECT_EQ(base64_standard("fo"), "Zm8=");
    EXPECT_EQ(base64_standard("foo"), "Zm9v");
    // The bits of FB FF split into 62, 63 and 60, which are '+', '/' and '8'. The first two are
    // the characters in which the standard and URL-safe alphabets differ; the latter would give
    // "-_8=".
    EXPECT_EQ(base64_standard("\xfb\xff"), "+/8=");
}

}  // namespace
}  // namespace vantorel
