/*
 * Validates the path of a project icon and turns the image behind it into a PNG data URL that fits
 * a preview box. Both public overloads run the same chain: check the path, derive the format from
 * the extension, read the file up to a size limit, compare the real format, check the dimensions,
 * then decode, scale and encode. The result is an error, an empty optional when there are no bytes
 * to show, or the data URL.
 */
#include "config/project_icon.hpp"

#include <vector>

#include "base/text.hpp"
#include "config/image_preview.hpp"

namespace vantorel {

namespace {

// Looks at the first two characters only, so "C:", "c:icon.png" and "C:/icon.png" all match.
bool is_drive_prefix(std::string_view part) {
    return part.size() >= 2 && part[1] == ':' &&
           ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'));
}

std::string lower_ascii_name(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Only A to Z change and other bytes pass through, so the result does not depend on the
        // locale.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// The format an icon path promises by its extension, from the last name's final ".": a name
// that begins with its only dot (".png") has no extension.
std::optional<ImageFormat> expected_format(std::string_view path) {
    // Trailing slashes are ignored: "art/logo.PNG/" gives the name "logo.PNG" and so PNG. "logo."
    // has an empty extension and yields no format.
    std::size_t end = path.size();
    while (end > 0 && path[end - 1] == '/') --end;
    std::string_view name = path.substr(0, end);
    if (std::size_t slash = name.rfind('/'); slash != std::string_view::npos) name = name.substr(slash + 1);
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    const std::string extension = lower_ascii_name(name.substr(dot + 1));
    if (extension == "png") return ImageFormat::png;
    if (extension == "jpg" || extension == "jpeg") return ImageFormat::jpeg;
    if (extension == "webp") return ImageFormat::webp;
    return std::nullopt;
}

struct IconRequest {
    std::string path;
    ImageFormat format;
};

Result<IconRequest> check_icon_request(std::string_view icon_path) {
    Result<std::string> path = validate_icon_path(icon_path);
    if (!path) return tl::unexpected(path.error());
    std::optional<ImageFormat> format = expected_format(*path);
    if (!format) return fail("Project icons must use PNG, JPEG, or WebP");
    return IconRequest{std::move(*path), *format};
}

Result<std::optional<std::string>> preview_from_bytes(const IconRequest& request, std::string_view bytes) {
    const std::string& path = request.path;
    const ImageFormat found = sniff_image_format(bytes);
    if (found == ImageFormat::unknown) return fail("Project icon is not a valid PNG, JPEG, or WebP image: " + path);
    // The extension is only a promise and the bytes decide: a JPEG stored as "logo.png" is refused
    // rather than decoded.
    if (found != request.format) return fail("Project icon contents do not match its file extension: " + path);

    // The header alone bounds what a decode may allocate.
    Result<ImageSize> size = read_image_dimensions(found, bytes);
    if (!size) return fail("Could not inspect project icon " + path + ": " + size.error().message);
    if (size->width < 1 || size->width > project_icon_dimension_limit || size->height < 1 ||
        size->height > project_icon_dimension_limit) {
        return fail("Project icon dimensions must be between 1 and " + std::to_string(project_icon_dimension_limit) +
                    " pixels");
    }
    Result<RgbaImage> image = decode_image(found, bytes);
    if (!image) return fail("Could not decode project icon " + path + ": " + image.error().message);
    RgbaImage preview = scale_image(*image, fit_within(ImageSize{image->width, image->height}, project_icon_preview_box));
    Result<std::string> png = encode_png(preview);
    if (!png) return fail("Could not normalize project icon " + path + ": " + png.error().message);
    // The limit applies to the PNG itself; base64 then adds a third, so 300 bytes become 400
    // characters in the URL.
    if (png->size() > project_icon_preview_limit) return fail("The normalized project icon is unexpectedly large");
    return std::optional<std::string>("data:image/png;base64," + base64_standard(*png));
}

// Either a root path (opened afresh) or a root already open: the steps are the same.
template <typename Root>
Result<std::optional<std::string>> normalize_icon_below(const Root& root, std::string_view icon_path) {
    Result<IconRequest> request = check_icon_request(icon_path);
    if (!request) return tl::unexpected(request.error());
    Result<std::optional<std::string>> bytes = open_bounded_project_file(root, request->path, project_icon_file_limit);
    if (!bytes) return tl::unexpected(bytes.error());
    // No contents is not an error: the caller gets an empty optional and can tell it from a broken
    // icon.
    if (!*bytes) return std::optional<std::string>();
    return preview_from_bytes(*request, **bytes);
}

}  // namespace

Result<std::string> validate_icon_path(std::string_view text) {
    // Trimming comes first, so the length limit applies to the trimmed path, which is also what
    // gets returned and opened.
    std::string path = trim_unicode_whitespace(text);
    if (path.empty() || path.size() > project_icon_path_limit) {
        return fail("Project icon paths must contain between 1 and 500 characters");
    }
    if (path.find('\\') != std::string::npos) return fail("Project icon paths must use forward slashes");
    // Backslashes are gone, so the absolute forms left are a drive with a separator ("C:/") and
    // the UNC and device forms written with forward slashes ("//server/share", "//?/C:/").
    if ((is_drive_prefix(path) && path.size() > 2 && path[2] == '/') || path.rfind("//", 0) == 0) {
        return fail("Project icon paths must be relative to the project root");
    }
    constexpr const char* prefixes = "Project icon paths cannot use parent, current-directory, or platform prefixes";
    // Two forms are left for this test: a single leading slash ("/icon.png") and a drive without a
    // separator ("C:icon.png"). Calling front() needs the empty check above.
    if (path.front() == '/' || is_drive_prefix(path)) return fail(prefixes);
    std::size_t at = 0;
    bool first = true;
    // The equal sign lets the empty part after a trailing slash be visited too. For "a/b" the
    // parts start at 0 and 2, then `at` becomes 4, which is past the size of 3 and ends the loop.
    while (at <= path.size()) {
        std::size_t next = path.find('/', at);
        if (next == std::string::npos) next = path.size();
        std::string_view part = std::string_view(path).substr(at, next - at);
        // Whole parts are compared: ".." is refused anywhere, while "..a" is an ordinary name. A
        // "." is refused only in front, so "./a.png" fails and "a/./b.png" passes.
        if ((first && part == ".") || part == "..") return fail(prefixes);
        first = false;
        at = next + 1;
    }
    return path;
}

Result<std::optional<std::string>> normalize_project_icon(const std::filesystem::path& root,
                                                          std::string_view icon_path) {
    return normalize_icon_below(root, icon_path);
}

Result<std::optional<std::string>> normalize_project_icon(const ProjectRoot& root, std::string_view icon_path) {
    return normalize_icon_below(root, icon_path);
}

}  // namespace vantorel
