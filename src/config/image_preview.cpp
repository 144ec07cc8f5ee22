/*
 * Recognises an image by its first bytes, reads its size or decodes it to RGBA8, scales it, and
 * encodes the result as PNG and base64 text. PNG, JPEG and WebP each have a size reader and a
 * decoder, chosen by the format that sniff_image_format returns. The decoders all produce tightly
 * packed rows of four bytes per pixel, the layout that scale_image and encode_png expect. Errors
 * of the libraries come back as messages in a Result, and library state is released before
 * returning.
 */
#include "config/image_preview.hpp"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <png.h>
#include <sodium.h>
#include <webp/decode.h>

namespace vantorel {

namespace {

// The libraries take unsigned bytes where a string view holds char. Nothing is copied, so the
// viewed bytes must stay alive during the call.
const unsigned char* data_of(std::string_view bytes) {
    return reinterpret_cast<const unsigned char*>(bytes.data());
}

// --- PNG (simplified API: palette, gray, 16-bit, tRNS and interlacing all become RGBA8) ------

// The header read into `image`, which must stay where it is: libpng keeps its address. On failure
// the image is already freed and libpng's message is the error.
Status begin_png_read(png_image& image, std::string_view bytes) {
    // libpng requires a cleared struct with its version set before the first call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
        std::string message = image.message;
        png_image_free(&image);
        return fail(message);
    }
    return {};
}

Result<ImageSize> png_dimensions(std::string_view bytes) {
    png_image image;
    if (Status begun = begin_png_read(image, bytes); !begun) return tl::unexpected(begun.error());
    ImageSize size{image.width, image.height};
    // A successful header read leaves decoder state attached to the image, so it must be freed
    // although no pixels were asked for.
    png_image_free(&image);
    return size;
}

Result<RgbaImage> png_decode(std::string_view bytes) {
    png_image image;
    if (Status begun = begin_png_read(image, bytes); !begun) return tl::unexpected(begun.error());
    // Must be set before the buffer is sized, because PNG_IMAGE_SIZE depends on the format: 16 x
    // 16 pixels in RGBA take 1024 bytes. The row stride of 0 passed below means packed rows.
    image.format = PNG_FORMAT_RGBA;
    RgbaImage out;
    out.width = image.width;
    out.height = image.height;
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
        std::string message = image.message;
        png_image_free(&image);
        return fail(message);
    }
    png_image_free(&image);
    return out;
}

// --- JPEG ---------------------------------------------------------------------------------------

// Everything the library touches between setjmp and a longjmp out of its error handler lives
// here, outside the frame that calls setjmp, so no value there is left indeterminate.
struct JpegSession {
    jpeg_decompress_struct info;
    jpeg_error_mgr errors;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    std::uint32_t width;
    std::uint32_t height;
};

// libjpeg expects error_exit never to return, and its default handler ends the process. This one
// keeps the text in the session and jumps back into run_jpeg, which cleans up and reports false.
void jpeg_fail(j_common_ptr info) {
    JpegSession* session = static_cast<JpegSession*>(info->client_data);
    (*info->err->format_message)(info, session->message);
    std::longjmp(session->jump, 1);
}

// Warnings would go to standard error; previews have no use for them.
void jpeg_quiet(j_common_ptr) {}

// Adobe applications store CMYK inverted (0 = full ink) and mark the file with their APP14
// segment; other writers store plain ink values.
void cmyk_row_to_rgba(unsigned char* row, std::uint32_t width, bool inverted) {
    // Works in place, since a CMYK pixel and an RGBA pixel both take four bytes. Each colour is
    // its remaining light times that of black, scaled back to 0..255; adding 127 rounds to
    // nearest. With c and k both at 128, 128 * 128 + 127 = 16511, and dividing by 255 gives 64.
    for (std::uint32_t x = 0; x < width; ++x) {
        unsigned char* px = row + std::size_t{x} * 4;
        unsigned c = px[0], m = px[1], y = px[2], k = px[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        // c, m, y, k now hold the remaining light (255 = no ink).
        px[0] = static_cast<unsigned char>((c * k + 127) / 255);
        px[1] = static_cast<unsigned char>((m * k + 127) / 255);
        px[2] = static_cast<unsigned char>((y * k + 127) / 255);
        px[3] = 255;
    }
}

// The frame that calls setjmp holds no object with a destructor. With `pixels` null only the
// header is read; otherwise `pixels` must hold width * height * 4 bytes for the size that a
// header-only run reported.
bool run_jpeg(JpegSession* session, const unsigned char* data, std::size_t size, unsigned char* pixels) {
    // The handlers and the jump target must be in place before the decompressor is created,
    // because creation itself can report an error. jpeg_std_error fills in every handler, so the
    // two replacements come after it. Creation clears the struct but keeps `err` and
    // `client_data`.
    session->info.err = jpeg_std_error(&session->errors);
    session->errors.error_exit = jpeg_fail;
    session->errors.output_message = jpeg_quiet;
    session->info.client_data = session;
    session->message[0] = '\0';
    // An error in any library call below returns here a second time with a nonzero value. If
    // creation failed before the memory manager existed, the destroy call has nothing to release.
    if (setjmp(session->jump) != 0) {
        jpeg_destroy_decompress(&session->info);
        return false;
    }
    jpeg_create_decompress(&session->info);
    // The library reads straight from `data` without copying it, so the bytes must remain valid
    // until the decompressor is destroyed.
    jpeg_mem_src(&session->info, data, static_cast<unsigned long>(size));
    // TRUE makes a stream that holds only tables, and no image, an error.
    jpeg_read_header(&session->info, TRUE);
    session->width = session->info.image_width;
    session->height = session->info.image_height;
    if (pixels == nullptr) {
        jpeg_destroy_decompress(&session->info);
        return true;
    }
    // libjpeg turns YCCK into CMYK but cannot turn CMYK into RGB, so both are requested as CMYK
    // and converted row by row below. Other colour spaces come out as RGBA directly, with alpha
    // 255. These choices need the header and must precede jpeg_start_decompress.
    const bool cmyk = session->info.jpeg_color_space == JCS_CMYK || session->info.jpeg_color_space == JCS_YCCK;
    const bool inverted = session->info.saw_Adobe_marker != 0;
    session->info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
    jpeg_start_decompress(&session->info);
    // The caller's buffer was sized as width * height * 4 from the header; another output layout
    // would write past its end or leave gaps, so it is refused before any row is written.
    if (session->info.output_width != session->width || session->info.output_height != session->height ||
        session->info.output_components != 4) {
        std::snprintf(session->message, sizeof session->message, "unexpected decoder output layout");
        jpeg_destroy_decompress(&session->info);
        return false;
    }
    const std::size_t stride = std::size_t{session->width} * 4;
    while (session->info.output_scanline < session->info.output_height) {
        // The library writes each row directly into its place in the caller's buffer, and the CMYK
        // conversion then rewrites that row.
        JSAMPROW row = pixels + std::size_t{session->info.output_scanline} * stride;
        if (jpeg_read_scanlines(&session->info, &row, 1) != 1) {
            std::snprintf(session->message, sizeof session->message, "the image data ended early");
            jpeg_destroy_decompress(&session->info);
            return false;
        }
        if (cmyk) cmyk_row_to_rgba(row, session->width, inverted);
    }
    // Allowed only once all rows have been read; otherwise the library raises an error.
    jpeg_finish_decompress(&session->info);
    jpeg_destroy_decompress(&session->info);
    return true;
}

Result<ImageSize> jpeg_dimensions(std::string_view bytes) {
    JpegSession session{};
    if (!run_jpeg(&session, data_of(bytes), bytes.size(), nullptr)) return fail(session.message);
    return ImageSize{session.width, session.height};
}

Result<RgbaImage> jpeg_decode(std::string_view bytes) {
    // A first run reads only the header to size the buffer, and a second run with a fresh session
    // decodes into it. Both see the same bytes and therefore the same dimensions.
    Result<ImageSize> size = jpeg_dimensions(bytes);
    if (!size) return tl::unexpected(size.error());
    RgbaImage out;
    out.width = size->width;
    out.height = size->height;
    // Widening to size_t comes first, because the product can pass 32 bits: 40000 * 40000 * 4 is
    // 6.4 billion.
    out.pixels.resize(std::size_t{out.width} * out.height * 4);
    JpegSession session{};
    if (!run_jpeg(&session, data_of(bytes), bytes.size(), out.pixels.data())) return fail(session.message);
    return out;
}

// --- WebP ---------------------------------------------------------------------------------------

std::string webp_status_text(VP8StatusCode status) {
    switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "invalid WebP bitstream";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported WebP feature";
    case VP8_STATUS_SUSPENDED: return "WebP decoding suspended";
    case VP8_STATUS_USER_ABORT: return "WebP decoding aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "truncated WebP data";
    default: return "invalid WebP data";
    }
}

Result<ImageSize> webp_dimensions(std::string_view bytes) {
    WebPBitstreamFeatures features;
    VP8StatusCode status = WebPGetFeatures(data_of(bytes), bytes.size(), &features);
    if (status != VP8_STATUS_OK) return fail(webp_status_text(status));
    // Checked before the casts, which would turn a negative number into a huge unsigned one.
    if (features.width <= 0 || features.height <= 0) return fail("invalid WebP dimensions");
    return ImageSize{static_cast<std::uint32_t>(features.width), static_cast<std::uint32_t>(features.height)};
}

Result<RgbaImage> webp_decode(std::string_view bytes) {
    int width = 0;
    int height = 0;
    std::uint8_t* decoded = WebPDecodeRGBA(data_of(bytes), bytes.size(), &width, &height);
    if (decoded == nullptr) {
        // WebPDecodeRGBA reports failure only as a null pointer, so the header is examined again
        // to find a reason. When the header is sound, the fault lies in the image data and is
        // reported as a bitstream error.
        WebPBitstreamFeatures features;
        VP8StatusCode status = WebPGetFeatures(data_of(bytes), bytes.size(), &features);
        return fail(webp_status_text(status == VP8_STATUS_OK ? VP8_STATUS_BITSTREAM_ERROR : status));
    }
    RgbaImage out;
    out.width = static_cast<std::uint32_t>(width);
    out.height = static_cast<std::uint32_t>(height);
    // The pixels belong to libwebp; they are copied into the image and then released with the
    // library's own function.
    out.pixels.assign(decoded, decoded + std::size_t{out.width} * out.height * 4);
    WebPFree(decoded);
    return out;
}

// One source span of a destination coordinate: the first source index and its weights.
struct Span {
    std::uint32_t first = 0;
    std::vector<double> weights;
};

// Divides the source axis into equal stretches, one per target pixel, and weights each source
// pixel by how much of it the stretch covers. From 5 to 2 the scale is 2.5: target 0 takes pixels
// 0, 1 and 2 with weights 1, 1 and 0.5, target 1 takes pixels 2, 3 and 4 with 0.5, 1 and 1. When
// enlarging, a stretch can lie inside a single pixel. The weights are not normalised; scale_image
// divides by their sum.
std::vector<Span> area_spans(std::uint32_t source, std::uint32_t target) {
    std::vector<Span> spans(target);
    const double scale = static_cast<double>(source) / target;
    for (std::uint32_t d = 0; d < target; ++d) {
        const double from = d * scale;
        const double to = std::min(static_cast<double>(source), (d + 1) * scale);
        std::uint32_t first = static_cast<std::uint32_t>(std::floor(from));
        std::uint32_t last = std::min(source, static_cast<std::uint32_t>(std::ceil(to)));
        // Gives every target at least one source pixel, even if rounding leaves an empty stretch.
        if (last <= first) last = first + 1;
        spans[d].first = first;
        for (std::uint32_t s = first; s < last; ++s) {
            const double w = std::min(to, s + 1.0) - std::max(from, static_cast<double>(s));
            spans[d].weights.push_back(w > 0 ? w : 0);
        }
    }
    return spans;
}

}  // namespace

ImageFormat sniff_image_format(std::string_view bytes) {
    if (bytes.starts_with("\x89PNG\r\n\x1a\n")) return ImageFormat::png;
    if (bytes.starts_with("\xFF\xD8\xFF")) return ImageFormat::jpeg;
    // The size test comes first because substr throws when its start lies beyond the end. Bytes 4
    // to 7 hold the RIFF length and are skipped.
    if (bytes.size() >= 12 && bytes.starts_with("RIFF") && bytes.substr(8, 4) == "WEBP") return ImageFormat::webp;
    // Formats that are recognised but have no decoder here, so a caller can tell them from unknown
    // data. Signatures with a zero byte need an explicit length, or the view would end at that
    // byte.
    static constexpr std::string_view other_signatures[] = {
        "GIF87a", "GIF89a", "BM", std::string_view("II*\0", 4), std::string_view("MM\0*", 4),
        std::string_view("\0\0\1\0", 4), "#?RADIANCE", "farbfeld", "qoif", "\x76\x2f\x31\x01", "DDS ",
        "P1", "P2", "P3", "P4", "P5", "P6", "P7",
    };
    for (std::string_view signature : other_signatures) {
        if (bytes.starts_with(signature)) return ImageFormat::other;
    }
    // ISO media with an AVIF brand.
    if (bytes.size() >= 12 && bytes.substr(4, 4) == "ftyp" &&
        (bytes.substr(8, 4) == "avif" || bytes.substr(8, 4) == "avis")) {
        return ImageFormat::other;
    }
    return ImageFormat::unknown;
}

Result<ImageSize> read_image_dimensions(ImageFormat format, std::string_view bytes) {
    switch (format) {
    case ImageFormat::png: return png_dimensions(bytes);
    case ImageFormat::jpeg: return jpeg_dimensions(bytes);
    case ImageFormat::webp: return webp_dimensions(bytes);
    default: return fail("unsupported image format");
    }
}

Result<RgbaImage> decode_image(ImageFormat format, std::string_view bytes) {
    switch (format) {
    case ImageFormat::png: return png_decode(bytes);
    case ImageFormat::jpeg: return jpeg_decode(bytes);
    case ImageFormat::webp: return webp_decode(bytes);
    default: return fail("unsupported image format");
    }
}

// Uses the smaller of the two ratios, so both sides fit and the proportions hold: 1000 x 500 in a
// box of 128 gives 0.128 and 128 x 64. Small images are enlarged to the box too. A side that
// rounds to 0 becomes 1, as with 1000 x 3, which gives 128 x 1.
ImageSize fit_within(ImageSize size, std::uint32_t box) {
    if (size.width == 0 || size.height == 0) return ImageSize{1, 1};
    const double ratio = std::min(static_cast<double>(box) / size.width, static_cast<double>(box) / size.height);
    const auto side = [ratio](std::uint32_t length) {
        return static_cast<std::uint32_t>(std::max<long long>(1, std::llround(length * ratio)));
    };
    return ImageSize{side(size.width), side(size.height)};
}

RgbaImage scale_image(const RgbaImage& image, ImageSize target) {
    RgbaImage out;
    out.width = target.width;
    out.height = target.height;
    // Starts as transparent black, which is also what is returned when the source or the target
    // has a zero side.
    out.pixels.assign(std::size_t{target.width} * target.height * 4, 0);
    if (image.width == 0 || image.height == 0 || target.width == 0 || target.height == 0) return out;
    // The spans of the two axes are independent, so each is computed once; the weight of a source
    // pixel is the product of its row and column weights.
    const std::vector<Span> columns = area_spans(image.width, target.width);
    const std::vector<Span> rows = area_spans(image.height, target.height);
    for (std::uint32_t dy = 0; dy < target.height; ++dy) {
        const Span& row_span = rows[dy];
        for (std::uint32_t dx = 0; dx < target.width; ++dx) {
            const Span& column_span = columns[dx];
            double total = 0, alpha = 0, red = 0, green = 0, blue = 0;
            for (std::size_t j = 0; j < row_span.weights.size(); ++j) {
                const std::size_t sy = row_span.first + j;
                const std::uint8_t* line = image.pixels.data() + sy * image.width * 4;
                for (std::size_t i = 0; i < column_span.weights.size(); ++i) {
                    const double w = row_span.weights[j] * column_span.weights[i];
                    const std::uint8_t* px = line + (column_span.first + i) * 4;
                    // Colours are weighted by alpha as well as by area, so the hidden colour of
                    // transparent pixels does not bleed into edges. Opaque red and fully
                    // transparent green in equal parts give alpha 127.5 and red 127.5 * 255 /
                    // 127.5 = 255, with no green: the result is (255, 0, 0, 128).
                    const double wa = w * px[3];
                    total += w;
                    alpha += wa;
                    red += wa * px[0];
                    green += wa * px[1];
                    blue += wa * px[2];
                }
            }
            std::uint8_t* dest = out.pixels.data() + (std::size_t{dy} * target.width + dx) * 4;
            const auto clamp = [](double value) {
                return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
            };
            // A wholly transparent area has no colour to recover; it keeps the zeros and avoids a
            // division by zero.
            if (alpha > 0) {
                dest[0] = clamp(red / alpha);
                dest[1] = clamp(green / alpha);
                dest[2] = clamp(blue / alpha);
            }
            dest[3] = total > 0 ? clamp(alpha / total) : 0;
        }
    }
    return out;
}

Result<std::string> encode_png(const RgbaImage& image) {
    // libpng is given only a pointer and trusts the dimensions, so a buffer of another size would
    // be read past its end.
    if (image.width == 0 || image.height == 0 ||
        image.pixels.size() != std::size_t{image.width} * image.height * 4) {
        return fail("invalid image buffer");
    }
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = image.width;
    png.height = image.height;
    png.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With a null buffer the call only computes the encoded size; the second call writes into a
    // string of that size and updates `size` to the bytes used.
    if (!png_image_write_to_memory(&png, nullptr, &size, 0, image.pixels.data(), 0, nullptr)) {
        std::string message = png.message;
        png_image_free(&png);
        return fail(message);
    }
    std::string out(size, '\0');
    if (!png_image_write_to_memory(&png, out.data(), &size, 0, image.pixels.data(), 0, nullptr)) {
        std::string message = png.message;
        png_image_free(&png);
        return fail(message);
    }
    out.resize(size);
    png_image_free(&png);
    return out;
}

std::string base64_standard(std::string_view bytes) {
    const int variant = sodium_base64_VARIANT_ORIGINAL;
    // The macro counts the terminating zero that sodium writes: 3 bytes need 5 characters, of
    // which 4 are text. The resize below drops the terminator. This variant pads with "=", so one
    // input byte also gives 4 characters.
    std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), data_of(bytes), bytes.size(), variant);
    out.resize(std::strlen(out.c_str()));
    return out;
}

}  // namespace vantorel
