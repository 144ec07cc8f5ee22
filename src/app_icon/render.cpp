/*
 * Turns artwork text into a bundle of hashed files held in memory, and checks such bundles again
 * once they are folders on disk. On the way out, the text is validated, parsed once by librsvg,
 * drawn at each size, encoded by libpng into a string, hashed, and listed in a manifest that is
 * added last. On the way back, a folder is listed without following links, its manifest is read
 * and checked first, and the images are then compared with the digests it lists. Failures travel
 * as Result values, except for one logic_error on a caller's mistake.
 */
#include "app_icon/render.hpp"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <limits>
#include <memory>
#include <set>
#include <stdexcept>

#include <cairo.h>
#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <librsvg/rsvg.h>
#include <png.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/text.hpp"
#include "config/project_files.hpp"
#include "platform/fs.hpp"

namespace vantorel {

namespace fs = std::filesystem;
using platform::os_error_text;

namespace {

// Used for messages and for file names alike: 16 gives "16x16", and with ".png" added that must
// match an entry of managed_icon_file_names.
std::string size_text(int size) {
    return std::to_string(size) + "x" + std::to_string(size);
}

// Takes void* so that one deleter serves both the input stream and the librsvg handle.
struct GObjectDeleter {
    void operator()(void* object) const { g_object_unref(object); }
};
struct SurfaceDeleter {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
struct ContextDeleter {
    void operator()(cairo_t* context) const { cairo_destroy(context); }
};

// Takes ownership of the error: the message is copied before the GError is freed, so the caller
// must not use the pointer again. Null is accepted and reads "unknown error".
std::string take_render_error(GError* error) {
    std::string text = error != nullptr && error->message != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return text;
}

// The handle librsvg builds from the bytes alone: no base file, so every reference to another
// file or URL is refused by the library itself.
Result<std::unique_ptr<RsvgHandle, GObjectDeleter>> load_handle(std::string_view source) {
    // The stream borrows the bytes, with no copy and no free function, so `source` has to stay
    // alive until the synchronous parse below has finished.
    std::unique_ptr<GInputStream, GObjectDeleter> stream(
        g_memory_input_stream_new_from_data(source.data(), static_cast<gssize>(source.size()), nullptr));
    GError* error = nullptr;
    RsvgHandle* handle = rsvg_handle_new_from_stream_sync(stream.get(), nullptr, RSVG_HANDLE_FLAGS_NONE, nullptr, &error);
    if (handle == nullptr) return fail("Could not parse the safe artwork for rendering: " + take_render_error(error));
    return std::unique_ptr<RsvgHandle, GObjectDeleter>(handle);
}

// Handed to libpng twice, as the error pointer and as the write pointer. After a failure `bytes`
// may hold the start of a PNG, so it counts only when write_png returns true.
struct PngSink {
    std::string bytes;
    std::string error;
};

// libpng requires that an error handler does not return. The message is stored first, then the
// jump lands at the setjmp in write_png.
void png_on_error(png_structp png, png_const_charp message) {
    auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
    sink->error = message != nullptr ? message : "unknown error";
    png_longjmp(png, 1);
}

// An empty handler keeps warnings quiet; with a null one libpng would print them to stderr.
void png_on_warning(png_structp, png_const_charp) {}

void png_on_write(png_structp png, png_bytep data, png_size_t length) {
    static_cast<PngSink*>(png_get_io_ptr(png))->bytes.append(reinterpret_cast<const char*>(data), length);
}

// Nothing to flush for a string in memory, but the function must be given: in its place libpng's
// default would treat the write pointer as a FILE*.
void png_on_flush(png_structp) {}

// Kept free of objects with destructors between setjmp and the end, as libpng's longjmp needs.
bool write_png(PngSink& sink, const std::vector<png_bytep>& rows, int size) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, png_on_error, png_on_warning);
    if (png == nullptr) {
        sink.error = "the encoder could not be created";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        sink.error = "the encoder could not be created";
        return false;
    }
    // An error in the libpng calls below comes back here with a nonzero value. `png` and `info`
    // are not assigned between setjmp and those calls, so both still hold their values and can be
    // destroyed; the message is already in the sink.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &sink, png_on_write, png_on_flush);
    png_set_IHDR(png, info, static_cast<png_uint_32>(size), static_cast<png_uint_32>(size), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // The cast is needed because the function takes a non-const row array; writing only reads the
    // rows.
    png_write_image(png, const_cast<png_bytepp>(rows.data()));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool is_managed_name(std::string_view name) {
    return std::find(managed_icon_file_names.begin(), managed_icon_file_names.end(), name) !=
           managed_icon_file_names.end();
}

// 64 digits are the 32 bytes of a SHA-256. Upper case is refused because digests are compared as
// plain text later on.
bool is_lower_hex_digest(std::string_view digest) {
    return digest.size() == 64 &&
           std::all_of(digest.begin(), digest.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// "a/b" of plain names only: no root, no drive, no "." at the start and no ".." anywhere.
bool is_plain_relative_name(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.front() == '\\') return false;
    // Refuses a drive prefix such as "C:", which a leading slash test would let through.
    if (name.size() >= 2 && name[1] == ':') return false;
    std::size_t at = 0;
    bool first = true;
    // The bound includes name.size() so that the text after a trailing separator is visited as an
    // empty part. For "a/b" the parts start at 0 and 2, and `at` becomes 4, past the size of 3,
    // which ends the loop. For "a/../b" the second part is ".." and the name is refused.
    while (at <= name.size()) {
        std::size_t next = name.find_first_of("/\\", at);
        if (next == std::string_view::npos) next = name.size();
        std::string_view part = name.substr(at, next - at);
        if (part == ".." || (first && part == ".")) return false;
        first = false;
        at = next + 1;
    }
    return true;
}

// Gives a path relative to the project root, the form passed to open_bounded_project_file, and not
// one that can be opened as it stands.
std::string metadata_relative(std::string_view folder, std::string_view file) {
    return ".vantorel/" + std::string(folder) + "/" + std::string(file);
}

}  // namespace


namespace {

// Draws onto a fresh canvas, converts the pixels to straight RGBA and encodes them. The handle is
// only borrowed, so one parsed document can be drawn at several sizes in turn.
Result<std::string> render_handle_png(RsvgHandle* handle, int size) {
    std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size));
    // On failure cairo returns a surface in an error state and not null, so the status has to be
    // asked for.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        return fail("Could not allocate the " + size_text(size) + " icon canvas");
    }
    {
        // The inner block destroys the drawing context before the pixels are read.
        std::unique_ptr<cairo_t, ContextDeleter> context(cairo_create(surface.get()));
        // Dividing by 1024.0 keeps the fraction: size 16 gives 0.015625, where integer division
        // would give 0. The viewport stays 1024 units wide at any size, and the scale alone maps
        // it to the canvas.
        cairo_scale(context.get(), size / 1024.0, size / 1024.0);
        const RsvgRectangle viewport{0, 0, 1024, 1024};
        GError* error = nullptr;
        if (!rsvg_handle_render_document(handle, context.get(), &viewport, &error)) {
            return fail("Could not render the " + size_text(size) + " icon: " + take_render_error(error));
        }
    }
    // Cairo asks for a flush before its pixel memory is read directly, so that pending drawing has
    // reached it.
    cairo_surface_flush(surface.get());
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    const int stride = cairo_image_surface_get_stride(surface.get());
    if (data == nullptr) return fail("Could not allocate the " + size_text(size) + " icon canvas");

    // Cairo keeps each pixel as one native-endian 32-bit word of premultiplied A, R, G, B.
    const auto edge = static_cast<std::size_t>(size);
    std::vector<unsigned char> rgba(edge * edge * 4);
    bool visible = false;
    for (std::size_t y = 0; y < edge; ++y) {
        // Rows are found by cairo's own stride, while the output is packed with exactly four bytes
        // a pixel.
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * static_cast<std::size_t>(stride));
        for (std::size_t x = 0; x < edge; ++x) {
            // Reading whole words and shifting gives the same channels on little-endian and
            // big-endian machines; reading single bytes would not.
            const std::uint32_t pixel = row[x];
            const unsigned alpha = pixel >> 24;
            unsigned char* out = &rgba[(y * edge + x) * 4];
            // Leaves early because the division by alpha below would be a division by zero. The
            // colour of a fully transparent pixel is written as 0.
            if (alpha == 0) {
                out[0] = out[1] = out[2] = out[3] = 0;
                continue;
            }
            visible = true;
            // Undoes the premultiplication, with alpha / 2 added to round to nearest. For alpha
            // 128 and a stored 64 this is (16320 + 64) / 128 = 128. The cap at 255 keeps a channel
            // larger than its alpha from wrapping in the cast.
            auto straight = [alpha](unsigned premultiplied) {
                return static_cast<unsigned char>(std::min(255u, (premultiplied * 255 + alpha / 2) / alpha));
            };
            out[0] = straight((pixel >> 16) & 0xff);
            out[1] = straight((pixel >> 8) & 0xff);
            out[2] = straight(pixel & 0xff);
            out[3] = static_cast<unsigned char>(alpha);
        }
    }
    // One pixel with alpha 1 is enough to pass. The test runs for each size, so artwork that
    // vanishes entirely at 16x16 fails the whole bundle even if it shows at 1024x1024.
    if (!visible) return fail("The generated artwork has no visible nontransparent content");

    // The row pointers lead into `rgba`, which must not be resized or freed before write_png
    // returns. Rows and sink are created here because write_png itself may not own objects with
    // destructors.
    std::vector<png_bytep> rows(edge);
    for (std::size_t y = 0; y < edge; ++y) rows[y] = &rgba[y * edge * 4];
    PngSink sink;
    if (!write_png(sink, rows, size)) return fail("Could not encode the " + size_text(size) + " icon: " + sink.error);
    // The explicit move is needed since a member of a local object is otherwise copied on return.
    return std::move(sink.bytes);
}

}  // namespace

// Parses the document anew on each call and does not check the canvas size, which
// validate_and_render_artwork does for its own handle.
Result<std::string> render_artwork_png(const ArtworkDocument& document, int size) {
    auto handle = load_handle(document.source);
    if (!handle) return tl::unexpected(handle.error());
    return render_handle_png(handle->get(), size);
}

// Builds the bundle in the order of managed_icon_file_names: icon.png, the seven sizes, then the
// manifest. The first failure ends the work and nothing partial is returned.
Result<ManagedIconBundle> validate_and_render_artwork(std::string_view agent, std::string_view text) {
    Result<ArtworkDocument> document = validate_artwork(text);
    if (!document) return tl::unexpected(document.error());
    auto handle = load_handle(document->source);
    if (!handle) return tl::unexpected(handle.error());
    gdouble width = 0;
    gdouble height = 0;
    // Asks librsvg for the size it will really use, since drawing assumes 1024 units a side. The
    // call returns false when the size cannot be converted directly to pixels.
    if (!rsvg_handle_get_intrinsic_size_in_pixels(handle->get(), &width, &height) || width != 1024 || height != 1024) {
        return fail("The rendered artwork must have an exact 1024x1024 canvas");
    }

    // Filled in the order of managed_icon_sizes, so index i here and there mean the same size; the
    // fixed indexes below depend on it.
    std::vector<std::string> renderings;
    for (int size : managed_icon_sizes) {
        Result<std::string> png = render_handle_png(handle->get(), size);
        if (!png) return tl::unexpected(png.error());
        renderings.push_back(std::move(*png));
    }
    // renderings[3] is 128, renderings[4] is 256.
    Result<std::string> config_icon = choose_config_icon(renderings[3], renderings[4]);
    if (!config_icon) return tl::unexpected(config_icon.error());

    ManagedIconBundle bundle;
    Result<ManagedIconFile> icon = hash_managed_icon_file("icon.png", std::move(*config_icon));
    if (!icon) return tl::unexpected(icon.error());
    bundle.push_back(std::move(*icon));
    // This loop moves the renderings out, so icon.png has to be chosen before it.
    // choose_config_icon returned a copy, which leaves the 128 and 256 renderings whole for their
    // own files.
    for (std::size_t i = 0; i < managed_icon_sizes.size(); ++i) {
        Result<ManagedIconFile> file =
            hash_managed_icon_file(size_text(managed_icon_sizes[i]) + ".png", std::move(renderings[i]));
        if (!file) return tl::unexpected(file.error());
        bundle.push_back(std::move(*file));
    }
    // The hashes are taken while the bundle holds only the eight images, because a manifest cannot
    // contain its own digest.
    ManagedIconManifest manifest{1, std::string(agent), std::string(managed_icon_base_prompt), bundle_file_hashes(bundle)};
    Result<std::string> manifest_text = serialize_managed_icon_manifest(manifest);
    if (!manifest_text) return fail("Could not serialize the app icon manifest: " + manifest_text.error().message);
    // The newline is added before hashing, so it belongs to the file's bytes and digest.
    Result<ManagedIconFile> manifest_file = hash_managed_icon_file("manifest.json", *manifest_text + "\n");
    if (!manifest_file) return tl::unexpected(manifest_file.error());
    bundle.push_back(std::move(*manifest_file));
    return validate_managed_icon_bundle(std::move(bundle));
}

Result<std::string> choose_config_icon(const std::string& png128, const std::string& png256) {
    // The limit itself is allowed: 262144 bytes are taken, while 262145 fall through to the 128
    // rendering, which must meet the same limit.
    if (png256.size() <= managed_config_icon_limit) return png256;
    if (png128.size() <= managed_config_icon_limit) return png128;
    return fail("The generated config icon exceeds the 256 KiB icon limit");
}

Result<ManagedIconFile> hash_managed_icon_file(std::string_view name, std::string bytes) {
    if (!is_managed_name(name)) return fail("Unsupported managed app icon file: " + std::string(name));
    // Accepts from 1 byte up to and including 8388608.
    if (bytes.empty() || bytes.size() > managed_icon_file_limit) {
        return fail("Managed app icon file " + std::string(name) + " has an invalid size");
    }
    // Must be computed before the braces below move `bytes` away.
    std::string digest = sha256_hex(bytes);
    return ManagedIconFile{std::string(name), std::move(bytes), std::move(digest)};
}

Result<ManagedIconBundle> validate_managed_icon_bundle(ManagedIconBundle bundle) {
    // Holds views into the bundle's own strings, so the bundle must not change while the set is in
    // use.
    std::set<std::string_view> names;
    for (const ManagedIconFile& file : bundle) {
        if (is_managed_name(file.name)) names.insert(file.name);
    }
    // Both counts are needed. Nine files with 16x16.png twice and 32x32.png absent have the right
    // size but only eight names; all nine names plus a stranger have the right names but a size of
    // ten.
    if (bundle.size() != managed_icon_file_names.size() || names.size() != managed_icon_file_names.size()) {
        return fail("Managed app icon assets are incomplete or duplicated");
    }
    std::uint64_t total = 0;
    for (const ManagedIconFile& file : bundle) {
        // Written as a subtraction so that the test itself cannot wrap around.
        if (file.bytes.size() > std::numeric_limits<std::uint64_t>::max() - total) {
            return fail("Managed app icon assets are unexpectedly large");
        }
        total += file.bytes.size();
    }
    // Tighter than the single limits added up: three files of 8388608 bytes already make 25165824,
    // the whole allowance.
    if (total > managed_icon_total_limit) return fail("Managed app icon assets exceed the total size limit");
    for (const ManagedIconFile& file : bundle) {
        if (file.name == "icon.png" && file.bytes.size() > managed_config_icon_limit) {
            return fail("The managed config icon exceeds the existing icon size limit");
        }
    }
    return bundle;
}

// Keeps the order of the input and checks nothing, so it also works on a bundle that has no
// manifest yet.
std::vector<ManagedIconHash> bundle_file_hashes(std::span<const ManagedIconFile> files) {
    std::vector<ManagedIconHash> out;
    out.reserve(files.size());
    for (const ManagedIconFile& file : files) out.push_back(ManagedIconHash{file.name, file.sha256});
    return out;
}

// Walks the fixed names and not the bundle, so the result has the same order however the bundle is
// sorted. Unlike bundle_file_hashes, it insists on manifest.json too.
std::vector<ManagedIconHash> collect_icon_files(const ManagedIconBundle& bundle) {
    std::vector<ManagedIconHash> out;
    for (std::string_view name : managed_icon_file_names) {
        auto found = std::find_if(bundle.begin(), bundle.end(), [&](const ManagedIconFile& file) { return file.name == name; });
        // A validated bundle holds every name; anything else is a fault of the caller.
        if (found == bundle.end()) throw std::logic_error("managed icon bundle without " + std::string(name));
        out.push_back(ManagedIconHash{found->name, found->sha256});
    }
    return out;
}

std::span<const std::string_view> manifest_file_names() {
    // Drops the last name, so manifest.json must stay at the end of managed_icon_file_names. The
    // span points into a constant with static lifetime and stays valid.
    return std::span<const std::string_view>(managed_icon_file_names.data(), managed_icon_file_names.size() - 1);
}

Result<std::string> serialize_managed_icon_manifest(const ManagedIconManifest& manifest) {
    OrderedJson out = OrderedJson::object();
    out["schemaVersion"] = manifest.schema_version;
    out["agent"] = manifest.agent;
    out["basePrompt"] = manifest.base_prompt;
    OrderedJson files = OrderedJson::array();
    for (const ManagedIconHash& hash : manifest.files) files.push_back(managed_icon_hash_json(hash));
    out["files"] = std::move(files);
    return to_document_text(out);
}

// Only parses; whether the version, agent, prompt and file list are acceptable is decided in
// read_managed_icon_files.
Result<ManagedIconManifest> decode_managed_icon_manifest_json(std::string_view bytes) {
    return parse_managed_icon_manifest(bytes);
}

// Proves that the list names exactly the required files, in any order. With equal counts, no
// unknown name and no repeat, none can be missing. `label` starts the error message.
Result<ManagedIconDigests> hash_managed_icon_file_set(std::span<const ManagedIconHash> list,
                                                      std::span<const std::string_view> required,
                                                      std::string_view label) {
    if (list.size() != required.size()) {
        return fail(std::string(label) + " does not contain the exact managed icon file set");
    }
    ManagedIconDigests out;
    for (const ManagedIconHash& entry : list) {
        const bool known = std::find(required.begin(), required.end(), entry.name) != required.end();
        if (!known || !is_lower_hex_digest(entry.sha256) || out.contains(entry.name)) {
            return fail(std::string(label) + " contains invalid or duplicate file metadata");
        }
        out.emplace(entry.name, entry.sha256);
    }
    return out;
}

Result<std::vector<FolderEntry>> list_real_directory(const fs::path& folder, const FolderListingTexts& texts) {
    struct stat info {};
    // lstat looks at the path itself, so a link to a directory is refused as not being a real one.
    if (::lstat(folder.c_str(), &info) != 0) {
        return fail("Could not inspect " + folder.string() + ": " + os_error_text(errno));
    }
    if (!S_ISDIR(info.st_mode)) return fail(folder.string() + " is not a real directory");
    // The path may have been replaced since lstat; O_NOFOLLOW and O_DIRECTORY make the open fail
    // if it is now a link or a plain file.
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return fail("Could not read " + folder.string() + ": " + os_error_text(errno));
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        // Saved because close may overwrite errno. When fdopendir fails the descriptor still
        // belongs to this function; once it succeeds, closedir closes it.
        const int error = errno;
        ::close(fd);
        return fail("Could not read " + folder.string() + ": " + os_error_text(error));
    }
    std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
    std::vector<FolderEntry> out;
    for (;;) {
        // readdir returns null both at the end and on an error, and only errno tells them apart,
        // so it is cleared before each call.
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) {
            if (errno != 0) return fail(std::string(texts.entry_error) + os_error_text(errno));
            break;
        }
        std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        if (!is_valid_utf8(name)) return fail(std::string(texts.not_utf8));
        struct stat entry_info {};
        // Looks the entry up relative to the open directory, so a rename of the folder during the
        // listing does not lead elsewhere. A link is reported as a link and not as its target.
        if (::fstatat(::dirfd(dir), entry->d_name, &entry_info, AT_SYMLINK_NOFOLLOW) != 0) {
            return fail(std::string(texts.entry_error) + os_error_text(errno));
        }
        // The name is copied because the next readdir may overwrite the entry it came from.
        out.push_back(FolderEntry{std::string(name), S_ISDIR(entry_info.st_mode) || S_ISLNK(entry_info.st_mode)});
    }
    return out;
}

// Compares names first and contents second, so a stray entry is reported before any file is read.
Status verify_installed_managed_icon_dir(const fs::path& project, std::string_view folder,
                                         std::span<const ManagedIconFile> files) {
    const fs::path path = project / ".vantorel" / std::string(folder);
    auto entries = list_real_directory(
        path, {"Could not read an installed icon entry: ", "Managed app icon file names must use UTF-8"});
    if (!entries) return tl::unexpected(entries.error());
    std::set<std::string> found;
    for (const FolderEntry& entry : *entries) {
        const bool expected = std::any_of(files.begin(), files.end(), [&](const ManagedIconFile& file) { return file.name == entry.name; });
        if (entry.directory_or_link || !expected) {
            return fail("The managed app icon directory contains unexpected data: " + entry.name);
        }
        found.insert(entry.name);
    }
    // Only expected names reach `found`, so with distinct names in `files` equal counts mean that
    // none is missing.
    if (found.size() != files.size()) return fail("The managed app icon directory is incomplete");
    for (const ManagedIconFile& file : files) {
        auto bytes = open_bounded_project_file(project, metadata_relative(folder, file.name), managed_icon_file_limit);
        if (!bytes) return tl::unexpected(bytes.error());
        // An empty inner value means the file was listed above but is gone now, which is kept
        // apart from a read error.
        if (!*bytes) return fail("Managed icon file " + file.name + " disappeared");
        // With equal bytes, the second test still catches a bundle entry whose recorded digest
        // does not belong to its bytes.
        if (**bytes != file.bytes || sha256_hex(**bytes) != file.sha256) {
            return fail("Managed icon file " + file.name + " changed during installation");
        }
    }
    return {};
}

namespace {

// The managed files in `.vantorel/<folder>`: every entry one of the nine, all nine when `whole`;
// the manifest, when the folder holds anything, vouches for each image found.
Result<ManagedIconDigests> read_managed_icon_files(const fs::path& project, std::string_view folder, bool whole) {
    // Checked before the join below, because joining an absolute path would discard the project
    // part, and ".." would climb out of `.vantorel`.
    if (!is_plain_relative_name(folder)) return fail("A managed icon recovery directory has an invalid name");
    const fs::path path = project / ".vantorel" / std::string(folder);
    auto entries = list_real_directory(
        path, {"Could not read a managed icon entry: ", "Managed icon file names must use UTF-8"});
    if (!entries) return tl::unexpected(entries.error());
    std::set<std::string> found;
    for (const FolderEntry& entry : *entries) {
        if (entry.directory_or_link || !is_managed_name(entry.name)) {
            return fail("The managed icon recovery directory contains unexpected data: " + entry.name);
        }
        found.insert(entry.name);
    }
    ManagedIconDigests out;
    // An empty folder is what remains when a deletion stopped after manifest.json but before the
    // folder itself; it gives an empty map and no error.
    if (!whole && found.empty()) return out;
    // With `whole`, eight of the nine files are too few. Without it, icon.png alone still fails,
    // since no manifest is there to vouch for it.
    if ((whole && found.size() != managed_icon_file_names.size()) || !found.contains("manifest.json")) {
        return fail("The managed icon recovery directory is incomplete");
    }

    auto read = [&](std::string_view name) -> Result<std::string> {
        // The manifest gets the smaller limit of 65536 bytes, as it is parsed and not just hashed.
        const std::size_t limit = name == "manifest.json" ? managed_icon_manifest_read_limit : managed_icon_file_limit;
        const std::string relative = metadata_relative(folder, name);
        auto bytes = open_bounded_project_file(project, relative, limit);
        if (!bytes) return tl::unexpected(bytes.error());
        if (!*bytes) return fail("Managed icon file " + relative + " disappeared");
        return std::move(**bytes);
    };
    // Read before the images because they are judged by the digests it lists.
    Result<std::string> manifest_bytes = read("manifest.json");
    if (!manifest_bytes) return tl::unexpected(manifest_bytes.error());
    Result<ManagedIconManifest> manifest = decode_managed_icon_manifest_json(*manifest_bytes);
    if (!manifest) return fail("The managed icon manifest is invalid: " + manifest.error().message);
    // The prompt must match the constant exactly, so changing managed_icon_base_prompt makes this
    // function refuse folders written with the former text.
    if (manifest->schema_version != 1 || (manifest->agent != "claude" && manifest->agent != "copilot") ||
        manifest->base_prompt != managed_icon_base_prompt) {
        return fail("The managed icon manifest has invalid identity metadata");
    }
    // All eight images must be listed even when some are already deleted, because the manifest was
    // written for the full set.
    Result<ManagedIconDigests> listed =
        hash_managed_icon_file_set(manifest->files, manifest_file_names(), "The managed icon manifest");
    if (!listed) return tl::unexpected(listed.error());

    std::uint64_t total = 0;
    for (std::string_view name : managed_icon_file_names) {
        // Skips files that are absent, which can happen only for a partly deleted set.
        if (!found.contains(std::string(name))) continue;
        Result<std::string> bytes = read(name);
        if (!bytes) return tl::unexpected(bytes.error());
        // manifest.json is read again in this loop, so it counts towards the total and its digest
        // joins the result. The sum is tested after each file, so reading stops at the first one
        // that exceeds the limit.
        total += bytes->size();
        if (total > managed_icon_total_limit) return fail("Managed icon recovery data exceeds the total size limit");
        std::string digest = sha256_hex(*bytes);
        // The manifest has no listed digest of its own and is left out. For the images `at` cannot
        // throw, since the list was shown to hold all eight names.
        if (name != "manifest.json" && listed->at(std::string(name)) != digest) {
            return fail("The managed icon manifest checksum does not match " + std::string(name));
        }
        out.emplace(std::string(name), std::move(digest));
    }
    return out;
}

}  // namespace

// Here an empty or incomplete folder is an error, so success means nine digests.
Result<ManagedIconDigests> read_managed_icon_set(const fs::path& project, std::string_view folder) {
    return read_managed_icon_files(project, folder, true);
}

// The result may be empty or hold fewer than nine names, so a caller must look a name up before
// relying on it.
Result<ManagedIconDigests> read_partly_deleted_managed_icon_set(const fs::path& project, std::string_view folder) {
    return read_managed_icon_files(project, folder, false);
}

}  // namespace vantorel
