// The page built into the executable: its document and its one script, Brotli-compressed at
// build time by tools/embed_assets from web/dist, and the SHA-256 (base64) of the document's
// inline style element, which the page's policy names. The table and the hash are generated.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace vantorel::shell {

struct EmbeddedAsset {
    std::string_view path;  // "/index.html", "/assets/index-<hash>.js"
    std::string_view mime;  // "text/html", "text/javascript"
    const unsigned char* compressed;
    std::size_t compressed_size;
    std::size_t served_size;  // bytes after decompression
};

// The script first, the document second.
std::span<const EmbeddedAsset> embedded_assets();
std::string_view embedded_style_hash();

}  // namespace vantorel::shell
