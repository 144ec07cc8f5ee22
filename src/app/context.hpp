// The application context: everything about the program that is fixed when it is built. It is
// read from the built-in configuration (config/builtin-config.json, embedded into the library)
// and holds the identity, the declaration of the one window, the page's content security policy
// and the permissions the page holds towards the shell.
//
// Calling sequence: create_generated_context() once at start-up (the shell does it on a thread of
// its own), then read the context from any thread; it never changes afterwards. A configuration
// that cannot be read fails with one sentence naming the missing or malformed entry.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace vantorel {

// The bytes of config/builtin-config.json (generated at build time).
std::string_view embedded_builtin_config();

struct WindowDeclaration {
    std::string label;
    std::string title;
    int width = 0;  // logical pixels
    int height = 0;
    int min_width = 0;
    int min_height = 0;
    bool center = false;
    bool resizable = false;
    bool maximizable = false;
    bool minimizable = false;
    bool closable = false;
    bool fullscreen = false;
    std::string url;  // the page document, relative to the app origin
};

struct PolicyDirective {
    std::string name;     // "style-src"
    std::string sources;  // "'self'"
};

class AppContext {
public:
    // Reads a configuration text of the form of config/builtin-config.json.
    static Result<AppContext> from_config(std::string_view config_json);

    const std::string& product_name() const { return product_name_; }
    const std::string& version() const { return version_; }
    const std::string& identifier() const { return identifier_; }
    // The URI scheme that serves the page ("vantorel"); the page lives at <scheme>://localhost/.
    const std::string& scheme() const { return scheme_; }
    // The text in index.html that each load replaces with a fresh nonce.
    const std::string& style_nonce_placeholder() const { return style_nonce_placeholder_; }
    const WindowDeclaration& main_window() const { return main_window_; }
    const std::vector<PolicyDirective>& policy_directives() const { return policy_; }

    // The policy header of one page load: "name sources" per directive, in order, joined by
    // "; ", with 'nonce-<nonce>' and 'sha256-<style_hash>' added to style-src. Both values are
    // base64 text made by the shell and the build.
    std::string content_security_policy(std::string_view nonce, std::string_view style_hash) const;

    // True when `key` ("plugin:window|minimize") is one of the shell commands window `main` may
    // call. Exact, case-sensitive match of the whole key.
    bool shell_command_permitted(std::string_view key) const;
    // True when the Linux shell carries out `key`; every such key is also permitted. A permitted
    // key that is not implemented answers that the operation is not supported here.
    bool shell_command_implemented(std::string_view key) const;

    static std::span<const std::string_view> shell_permissions();
    static std::span<const std::string_view> implemented_shell_commands();

private:
    AppContext() = default;

    std::string product_name_;
    std::string version_;
    std::string identifier_;
    std::string scheme_;
    std::string style_nonce_placeholder_;
    WindowDeclaration main_window_;
    std::vector<PolicyDirective> policy_;
};

// The context of this build, from the embedded configuration.
Result<AppContext> create_generated_context();

}  // namespace vantorel
