/*
 * Answers the web view's requests for the page's own scheme from the assets built into the
 * executable. A request passes an origin check, an exact lookup in the asset table and a
 * decompression into a fresh buffer, whose ownership then moves to the response stream. The
 * document alone also gets a nonce, written into its text and into its policy header, so the two
 * must come from the same request. The origin check is exported too, so that other code judges a
 * URI by the same rule as the server.
 */
#include "shell/scheme.hpp"

#include <sodium.h>

#include <brotli/decode.h>
#include <libsoup/soup.h>

#include <memory>

#include "shell/embedded_assets.hpp"
#include "base/log.hpp"

namespace vantorel::shell {

namespace {

constexpr std::string_view app_host = "localhost";
constexpr std::string_view document_path = "/index.html";

// Encodes 16 random bytes as 24 base64 characters; the buffer has 25, because the length macro
// counts the terminating NUL.
std::string fresh_nonce() {
    unsigned char bytes[16];
    randombytes_buf(bytes, sizeof bytes);
    char encoded[sodium_base64_ENCODED_LEN(sizeof bytes, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(encoded, sizeof encoded, bytes, sizeof bytes,
                      sodium_base64_VARIANT_ORIGINAL);
    return encoded;
}

// Matches the path exactly and case-sensitively, and returns a pointer into the embedded table, or
// null when nothing matches.
const EmbeddedAsset* find_asset(std::string_view path) {
    for (const EmbeddedAsset& asset : embedded_assets()) {
        if (asset.path == path) return &asset;
    }
    return nullptr;
}

bool decompress(const EmbeddedAsset& asset, std::string& out) {
    out.assign(asset.served_size, '\0');
    // In and out: the room in `out` before the call, the bytes written after it. A stream longer
    // than served_size fails for lack of room, and a shorter one fails the size comparison.
    std::size_t size = out.size();
    BrotliDecoderResult result = BrotliDecoderDecompress(
        asset.compressed_size, asset.compressed, &size, reinterpret_cast<uint8_t*>(out.data()));
    return result == BROTLI_DECODER_RESULT_SUCCESS && size == asset.served_size;
}

void replace_all(std::string& text, std::string_view placeholder, std::string_view value) {
    // The search resumes behind the inserted value, so a value that contains the placeholder is
    // not replaced again. The placeholder must not be empty: an empty one matches at every
    // position and the loop would not end.
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
    }
}

void finish_not_found(WebKitURISchemeRequest* request, const char* path) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "No page asset at %s", path);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

}  // namespace

bool is_app_uri(const AppContext& context, std::string_view uri) {
    std::string text(uri);
    GUri* parsed = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (parsed == nullptr) return false;
    const char* scheme = g_uri_get_scheme(parsed);
    const char* host = g_uri_get_host(parsed);
    bool ours = scheme != nullptr && g_ascii_strcasecmp(scheme, context.scheme().c_str()) == 0 &&
                host != nullptr && g_ascii_strcasecmp(host, std::string(app_host).c_str()) == 0 &&
                g_uri_get_userinfo(parsed) == nullptr && g_uri_get_port(parsed) == -1;
    // The scheme and host pointers belong to `parsed`, so it is released only after the
    // comparison.
    g_uri_unref(parsed);
    return ours;
}

// Must keep satisfying is_app_uri, or serve would refuse the page's first load; its path "/" is
// mapped to the document there.
std::string app_start_uri(const AppContext& context) {
    return context.scheme() + "://" + std::string(app_host) + "/";
}

PageServer::PageServer(const AppContext& context) : context_(context) {}

void PageServer::register_scheme(WebKitWebContext* web_context) {
    const char* scheme = context_.scheme().c_str();
    webkit_web_context_register_uri_scheme(web_context, scheme, on_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
}

void PageServer::on_request(WebKitURISchemeRequest* request, void* self) {
    static_cast<PageServer*>(self)->serve(request);
}

void PageServer::serve(WebKitURISchemeRequest* request) {
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* raw_path = webkit_uri_scheme_request_get_path(request);
    std::string_view path = raw_path != nullptr ? raw_path : "";
    // The path alone does not tell which host was asked for, so the whole URI is checked before
    // the lookup.
    if (uri == nullptr || !is_app_uri(context_, uri)) return finish_not_found(request, raw_path);
    if (path == "/" || path.empty()) path = document_path;

    const EmbeddedAsset* asset = find_asset(path);
    if (asset == nullptr) return finish_not_found(request, raw_path);

    // Each request decompresses into its own buffer, so the nonce replacement below never touches
    // the embedded table.
    auto body = std::make_unique<std::string>();
    if (!decompress(*asset, *body)) {
        logger("vantorel_lib")->error("The embedded page asset {} could not be decompressed",
                                      asset->path);
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_INVALID_DATA,
                                    "The page asset %s is damaged", raw_path);
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }

    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    // Tests the asset found, not the requested path, so "/" and "/index.html" both get the nonce
    // and the policy.
    if (asset->path == document_path) {
        std::string nonce = fresh_nonce();
        replace_all(*body, context_.style_nonce_placeholder(), nonce);
        std::string policy = context_.content_security_policy(nonce, embedded_style_hash());
        soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
        // Each load must come back here for its own nonce.
        soup_message_headers_append(headers, "Cache-Control", "no-store");
    }

    // Taken after the nonce replacement, which can change the length, so served_size would be
    // wrong here; and before release(), which leaves `body` null.
    gsize size = body->size();
    std::string* owned = body.release();
    // From here the GBytes owns the string and deletes it with its last reference. The stream
    // holds its own reference, so the local one can be dropped right after.
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), size, [](void* text) { delete static_cast<std::string*>(text); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);

    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    // The string_view need not end in NUL, hence the temporary string, which lives until the call
    // returns.
    webkit_uri_scheme_response_set_content_type(response, std::string(asset->mime).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

}  // namespace vantorel::shell
