// The page's own origin: the "vantorel" URI scheme of the web context, serving the embedded
// assets decompressed at vantorel://localhost/ (index.html at "/").
//
// The scheme is registered secure and CORS-enabled, so the page is a secure context and its
// crossorigin module script loads. Every load of the document gets a fresh random nonce in place
// of the style nonce placeholder, and the content security policy header that admits exactly
// that nonce and the build's style hash. Unknown paths and other hosts answer "not found".
#pragma once

#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

#include "app/context.hpp"

namespace vantorel::shell {

// True for <scheme>://localhost/… with no user, port or other host: the only page we serve and
// the only page whose calls the bridge answers.
bool is_app_uri(const AppContext& context, std::string_view uri);
// vantorel://localhost/
std::string app_start_uri(const AppContext& context);

class PageServer {
public:
    explicit PageServer(const AppContext& context);

    // Registers the scheme on `web_context` and marks it secure and CORS-enabled. The server
    // must outlive the web context.
    void register_scheme(WebKitWebContext* web_context);

private:
    static void on_request(WebKitURISchemeRequest* request, void* self);
    void serve(WebKitURISchemeRequest* request);

    const AppContext& context_;
};

}  // namespace vantorel::shell
