#include "workspace/readme.hpp"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "base/text.hpp"
#include "platform/fs.hpp"
#include "workspace/folders.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;

struct ParserFree {
    void operator()(cmark_parser* parser) const { cmark_parser_free(parser); }
};
struct NodeFree {
    void operator()(cmark_node* node) const { cmark_node_free(node); }
};
struct CharFree {
    void operator()(char* text) const { std::free(text); }
};

struct IterFree {
    void operator()(cmark_iter* iter) const { cmark_iter_free(iter); }
};

// The library's extension registry is process-wide and not guarded against concurrent set-up.
void register_extensions_once() {
    static std::once_flag once;
    std::call_once(once, [] { cmark_gfm_core_extensions_ensure_registered(); });
}

// The schemes the library's safe mode refuses as link and image targets; its four image types
// stay allowed as data addresses.
bool is_dangerous_url(std::string_view url) {
    for (std::string_view image : {"data:image/png", "data:image/gif", "data:image/jpeg",
                                   "data:image/webp"}) {
        if (ascii_starts_with_ignoring_case(url, image)) return false;
    }
    for (std::string_view scheme : {"javascript:", "vbscript:", "file:", "data:"}) {
        if (ascii_starts_with_ignoring_case(url, scheme)) return true;
    }
    return false;
}

// Raw HTML needs the library's unsafe mode, which also lets every link scheme through: Markdown
// link and image targets are cleared the way safe mode clears them. What the raw HTML itself
// holds is left to the page's sanitiser.
void drop_dangerous_urls(cmark_node* document) {
    std::unique_ptr<cmark_iter, IterFree> iter(cmark_iter_new(document));
    for (cmark_event_type event = cmark_iter_next(iter.get()); event != CMARK_EVENT_DONE;
         event = cmark_iter_next(iter.get())) {
        if (event != CMARK_EVENT_ENTER) continue;
        cmark_node* node = cmark_iter_get_node(iter.get());
        cmark_node_type type = cmark_node_get_type(node);
        if (type != CMARK_NODE_LINK && type != CMARK_NODE_IMAGE) continue;
        const char* url = cmark_node_get_url(node);
        if (url != nullptr && is_dangerous_url(url)) cmark_node_set_url(node, "");
    }
}

}  // namespace

std::string render_readme_markdown(std::string_view markdown) {
    register_extensions_once();
    // Without CMARK_OPT_SMART quotes and dashes stay as written; raw HTML (centred logos,
    // <details>, <picture>, badges) is kept for the page to sanitise.
    const int options = CMARK_OPT_DEFAULT | CMARK_OPT_FOOTNOTES | CMARK_OPT_UNSAFE;
    std::unique_ptr<cmark_parser, ParserFree> parser(cmark_parser_new(options));
    if (!parser) return {};
    for (const char* name : {"table", "strikethrough", "tasklist"}) {
        if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name)) {
            cmark_parser_attach_syntax_extension(parser.get(), extension);
        }
    }
    cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
    std::unique_ptr<cmark_node, NodeFree> document(cmark_parser_finish(parser.get()));
    if (!document) return {};
    drop_dangerous_urls(document.get());
    std::unique_ptr<char, CharFree> html(cmark_render_html(
        document.get(), options, cmark_parser_get_syntax_extensions(parser.get())));
    std::string out;
    if (html) out = html.get();
    return out;
}

Result<std::optional<std::string>> render_local_readme(const fs::path& root_path,
                                                       std::string_view folder) {
    auto project = resolve_local_project_folder(root_path, folder);
    if (!project) return tl::unexpected(project.error());
    auto readme = find_readme_file(*project);
    if (!readme) return std::optional<std::string>();

    struct stat info {};
    if (::stat(readme->c_str(), &info) != 0) {
        return fail("Could not inspect " + readme->string() + ": " +
                    platform::os_error_text(errno));
    }
    if (static_cast<std::uint64_t>(info.st_size) > kLocalReadmeLimitBytes) {
        return fail("The local README exceeds the 2 MiB display limit");
    }
    // A FIFO, socket or device under a README name is refused before anything opens it.
    if (!S_ISREG(info.st_mode)) {
        return fail("Could not read " + readme->string() + ": the path is not a regular file");
    }
    // Opened non-blocking and refused unless regular, so a FIFO named README cannot hang the
    // step; the bound also holds if the file grew since it was examined.
    auto text = platform::read_file_bounded(*readme, kLocalReadmeLimitBytes);
    if (!text) return fail("Could not read " + readme->string() + ": " + text.error().cause);
    if (!is_valid_utf8(*text)) {
        return fail("Could not read " + readme->string() + ": stream did not contain valid UTF-8");
    }
    return std::optional<std::string>(render_readme_markdown(*text));
}

}  // namespace vantorel
