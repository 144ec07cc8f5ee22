// Small-image work for icon previews: format sniffing from the leading bytes, dimensions read
// from the header alone (so a huge image is refused before anything decodes), decoding to 8-bit
// straight-alpha RGBA, area-averaged scaling to fit a box, PNG encoding into memory and base64.
// Decoders: libpng (simplified API), libjpeg-turbo, libwebp. Errors carry the library's text only;
// callers put it into their own sentence.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace vantorel {

enum class ImageFormat {
    png,
    jpeg,
    webp,
    other,    // a recognised image format that previews do not take (GIF, BMP, TIFF, ...)
    unknown,  // not an image format at all
};

ImageFormat sniff_image_format(std::string_view bytes);

struct ImageSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const ImageSize&) const = default;
};

struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;  // width * height * 4, rows top to bottom, straight alpha
};

// Reads only the header of a PNG, JPEG or WebP image.
Result<ImageSize> read_image_dimensions(ImageFormat format, std::string_view bytes);

// Decodes a PNG, JPEG or WebP image (palette, gray, 16-bit, interlaced PNG; baseline,
// progressive, gray and CMYK/YCCK JPEG, Adobe-inverted CMYK included; lossy and lossless WebP).
Result<RgbaImage> decode_image(ImageFormat format, std::string_view bytes);

// The size that fits within box x box with the aspect ratio kept; each side rounded, at least 1.
ImageSize fit_within(ImageSize size, std::uint32_t box);

// Resamples by area averaging (alpha-weighted, so transparent pixels lend no colour).
RgbaImage scale_image(const RgbaImage& image, ImageSize target);

// PNG with libpng's default settings.
Result<std::string> encode_png(const RgbaImage& image);

// Standard base64 (RFC 4648 alphabet, padded).
std::string base64_standard(std::string_view bytes);

}  // namespace vantorel
