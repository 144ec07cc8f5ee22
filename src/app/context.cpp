/*
 * Turns the built-in JSON text into a checked AppContext, then answers from it and from two fixed
 * key tables. from_config walks the required entries in order through small typed readers, stops
 * at the first one that is missing or malformed, and hands out a context only when everything has
 * passed. The policy directives keep their configured order, and content_security_policy later
 * joins them into a header for each page load. The tables of shell commands are compiled in and do
 * not depend on the configuration.
 */
#include "app/context.hpp"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

namespace vantorel {

namespace {

using nlohmann::json;

// The shell commands window `main` may call. Everything else a page asks of the shell is refused
// before it runs; the core's own commands need no entry here.
constexpr std::array<std::string_view, 100> permissions = {
    // app
    "plugin:app|bundle_type",
    "plugin:app|identifier",
    "plugin:app|name",
    "plugin:app|register_listener",
    "plugin:app|remove_listener",
    "plugin:app|supports_multiple_windows",
    "plugin:app|version",
    "plugin:app|shell_version",
    // dialog
    "plugin:dialog|open",
    // event
    "plugin:event|emit",
    "plugin:event|emit_to",
    "plugin:event|listen",
    "plugin:event|unlisten",
    // image
    "plugin:image|from_bytes",
    "plugin:image|from_path",
    "plugin:image|new",
    "plugin:image|rgba",
    "plugin:image|size",
    // menu
    "plugin:menu|append",
    "plugin:menu|create_default",
    "plugin:menu|get",
    "plugin:menu|insert",
    "plugin:menu|is_checked",
    "plugin:menu|is_enabled",
    "plugin:menu|items",
    "plugin:menu|new",
    "plugin:menu|popup",
    "plugin:menu|prepend",
    "plugin:menu|remove",
    "plugin:menu|remove_at",
    "plugin:menu|set_accelerator",
    "plugin:menu|set_as_app_menu",
    "plugin:menu|set_as_help_menu_for_nsapp",
    "plugin:menu|set_as_window_menu",
    "plugin:menu|set_as_windows_menu_for_nsapp",
    "plugin:menu|set_checked",
    "plugin:menu|set_enabled",
    "plugin:menu|set_icon",
    "plugin:menu|set_text",
    "plugin:menu|text",
    // path
    "plugin:path|basename",
    "plugin:path|dirname",
    "plugin:path|extname",
    "plugin:path|is_absolute",
    "plugin:path|join",
    "plugin:path|normalize",
    "plugin:path|resolve",
    "plugin:path|resolve_directory",
    // process
    "plugin:process|restart",
    // resources
    "plugin:resources|close",
    // tray
    "plugin:tray|get_by_id",
    "plugin:tray|new",
    "plugin:tray|remove_by_id",
    "plugin:tray|set_icon",
    "plugin:tray|set_icon_as_template",
    "plugin:tray|set_icon_with_as_template",
    "plugin:tray|set_menu",
    "plugin:tray|set_show_menu_on_left_click",
    "plugin:tray|set_temp_dir_path",
    "plugin:tray|set_title",
    "plugin:tray|set_tooltip",
    "plugin:tray|set_visible",
    // webview
    "plugin:webview|get_all_webviews",
    "plugin:webview|internal_toggle_devtools",
    "plugin:webview|webview_position",
    "plugin:webview|webview_size",
    // window
    "plugin:window|activity_name",
    "plugin:window|available_monitors",
    "plugin:window|close",
    "plugin:window|current_monitor",
    "plugin:window|cursor_position",
    "plugin:window|get_all_windows",
    "plugin:window|inner_position",
    "plugin:window|inner_size",
    "plugin:window|internal_toggle_maximize",
    "plugin:window|is_always_on_top",
    "plugin:window|is_closable",
    "plugin:window|is_decorated",
    "plugin:window|is_enabled",
    "plugin:window|is_focused",
    "plugin:window|is_fullscreen",
    "plugin:window|is_maximizable",
    "plugin:window|is_maximized",
    "plugin:window|is_minimizable",
    "plugin:window|is_minimized",
    "plugin:window|is_resizable",
    "plugin:window|is_visible",
    "plugin:window|minimize",
    "plugin:window|monitor_from_point",
    "plugin:window|outer_position",
    "plugin:window|outer_size",
    "plugin:window|primary_monitor",
    "plugin:window|scale_factor",
    "plugin:window|scene_identifier",
    "plugin:window|set_position",
    "plugin:window|set_size",
    "plugin:window|start_dragging",
    "plugin:window|theme",
    "plugin:window|title",
    "plugin:window|toggle_maximize",
};

// What the page uses (folder picker, version, restart, events, window buttons) and what the
// project table's window widening needs.
constexpr std::array<std::string_view, 16> implemented = {
    "plugin:dialog|open",
    "plugin:app|version",
    "plugin:process|restart",
    "plugin:event|listen",
    "plugin:event|unlisten",
    "plugin:window|is_maximized",
    "plugin:window|minimize",
    "plugin:window|toggle_maximize",
    "plugin:window|close",
    "plugin:window|is_fullscreen",
    "plugin:window|scale_factor",
    "plugin:window|outer_size",
    "plugin:window|outer_position",
    "plugin:window|current_monitor",
    "plugin:window|set_size",
    "plugin:window|set_position",
};

constexpr std::string_view builtin_config_name = "The built-in configuration";

// Builds the one error sentence shared by absent and malformed entries; expected names what was
// wanted. A number at /version, for example, gives "The built-in configuration has no string at
// /version".
tl::unexpected<Error> missing(std::string_view pointer, std::string_view expected) {
    return fail(std::string(builtin_config_name) + " has no " + std::string(expected) + " at " +
                std::string(pointer));
}

// The result points into document and is not a copy, so it must not outlive the document or be
// kept across a change to it. The pointer text must be valid JSON Pointer syntax, because
// json_pointer throws on anything else.
Result<const json*> member(const json& document, const char* pointer) {
    json::json_pointer at(pointer);
    // Testing first turns an absent path, such as a window entry in an empty list, into an
    // ordinary error; at() would throw for it.
    if (!document.contains(at)) return missing(pointer, "value");
    return &document.at(at);
}

Result<std::string> string_at(const json& document, const char* pointer) {
    auto value = member(document, pointer);
    if (!value) return tl::unexpected(value.error());
    if (!(*value)->is_string()) return missing(pointer, "string");
    return (*value)->get<std::string>();
}

// Reads a whole number from 0 to 100000. The parser stores non-negative integers as unsigned, so
// -5 and 800.0 are refused by type, and 100001 by the limit. Checking the limit on the wide type
// first keeps the cast to int from losing digits.
Result<int> size_at(const json& document, const char* pointer) {
    auto value = member(document, pointer);
    if (!value) return tl::unexpected(value.error());
    if (!(*value)->is_number_unsigned() || (*value)->get<unsigned long long>() > 100000) {
        return missing(pointer, "window size in pixels");
    }
    return static_cast<int>((*value)->get<unsigned long long>());
}

// Accepts only true or false; 0, 1 and "true" are refused rather than converted.
Result<bool> flag_at(const json& document, const char* pointer) {
    auto value = member(document, pointer);
    if (!value) return tl::unexpected(value.error());
    if (!(*value)->is_boolean()) return missing(pointer, "boolean");
    return (*value)->get<bool>();
}

// A linear search for the whole key, so the tables need no sorting. Their declared lengths must
// equal the number of entries: a larger length would compile, fill the end with empty views and
// make an empty key match.
bool listed(std::span<const std::string_view> keys, std::string_view key) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

}  // namespace

Result<AppContext> AppContext::from_config(std::string_view config_json) {
    // With exceptions off, a syntax error yields a discarded value, which the next test turns into
    // a normal error result.
    json document = json::parse(config_json, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded() || !document.is_object()) {
        return fail(std::string(builtin_config_name) + " is not a JSON object");
    }

    // The context is filled step by step but stays local until the end, so a caller never receives
    // a partly filled one.
    AppContext context;
    struct Text {
        const char* pointer;
        std::string* target;
    };
    // Each row pairs a JSON path with the member it fills, so a further required text needs just
    // one more row. These texts must also be non-empty: "" at /identifier fails here although
    // string_at accepts it.
    for (const Text& text : {
             Text{"/productName", &context.product_name_},
             Text{"/version", &context.version_},
             Text{"/identifier", &context.identifier_},
             Text{"/app/security/scheme", &context.scheme_},
             Text{"/app/security/styleNoncePlaceholder", &context.style_nonce_placeholder_},
         }) {
        auto value = string_at(document, text.pointer);
        if (!value) return tl::unexpected(value.error());
        if (value->empty()) return missing(text.pointer, "non-empty string");
        *text.target = std::move(*value);
    }

    // The one window is the first entry; the program declares no other.
    WindowDeclaration& window = context.main_window_;
    struct WindowText {
        const char* pointer;
        std::string* target;
    };
    // Unlike the identity texts above, the window's label, title and url may be empty; they only
    // have to be present and be strings.
    for (const WindowText& text : {
             WindowText{"/app/windows/0/label", &window.label},
             WindowText{"/app/windows/0/title", &window.title},
             WindowText{"/app/windows/0/url", &window.url},
         }) {
        auto value = string_at(document, text.pointer);
        if (!value) return tl::unexpected(value.error());
        *text.target = std::move(*value);
    }
    struct WindowSize {
        const char* pointer;
        int* target;
    };
    // Each size is checked on its own. A minWidth above width is not refused here.
    for (const WindowSize& size : {
             WindowSize{"/app/windows/0/width", &window.width},
             WindowSize{"/app/windows/0/height", &window.height},
             WindowSize{"/app/windows/0/minWidth", &window.min_width},
             WindowSize{"/app/windows/0/minHeight", &window.min_height},
         }) {
        auto value = size_at(document, size.pointer);
        if (!value) return tl::unexpected(value.error());
        *size.target = *value;
    }
    struct WindowFlag {
        const char* pointer;
        bool* target;
    };
    // Every flag must be present. Leaving one out is an error and does not fall back to the false
    // that WindowDeclaration starts with.
    for (const WindowFlag& flag : {
             WindowFlag{"/app/windows/0/center", &window.center},
             WindowFlag{"/app/windows/0/resizable", &window.resizable},
             WindowFlag{"/app/windows/0/maximizable", &window.maximizable},
             WindowFlag{"/app/windows/0/minimizable", &window.minimizable},
             WindowFlag{"/app/windows/0/closable", &window.closable},
             WindowFlag{"/app/windows/0/fullscreen", &window.fullscreen},
         }) {
        auto value = flag_at(document, flag.pointer);
        if (!value) return tl::unexpected(value.error());
        *flag.target = *value;
    }

    constexpr const char* csp_pointer = "/app/security/csp";
    auto csp = member(document, csp_pointer);
    if (!csp) return tl::unexpected(csp.error());
    // The policy is a list of pairs because nlohmann::json sorts the keys of an object, which
    // would lose the configured order.
    if (!(*csp)->is_array() || (*csp)->empty()) return missing(csp_pointer, "list of directives");
    bool has_style_src = false;
    for (const json& entry : **csp) {
        // The order of these tests matters: type and length are settled before entry[0] and
        // entry[1] are read, since indexing a const array past its end is undefined. A directive
        // needs a name, but its sources may be empty.
        if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string() ||
            !entry[1].is_string() || entry[0].get_ref<const std::string&>().empty()) {
            return missing(csp_pointer, "list of [name, sources] directives");
        }
        PolicyDirective directive{entry[0].get<std::string>(), entry[1].get<std::string>()};
        if (directive.name == "style-src") has_style_src = true;
        context.policy_.push_back(std::move(directive));
    }
    // content_security_policy adds the nonce and hash only to style-src. Without that directive
    // they would silently be missing from every header, so the configuration is refused here.
    if (!has_style_src) return missing(csp_pointer, "style-src directive");

    return context;
}

// With directives default-src and style-src, both with sources 'self', nonce abc and hash xyz, the
// result is: default-src 'self'; style-src 'self' 'nonce-abc' 'sha256-xyz'. The nonce and hash are
// inserted as given, without escaping, so they must contain no quotes, spaces or semicolons.
std::string AppContext::content_security_policy(std::string_view nonce,
                                                std::string_view style_hash) const {
    std::string policy;
    for (const PolicyDirective& directive : policy_) {
        // The separator goes before every directive but the first, so the header does not end in a
        // semicolon.
        if (!policy.empty()) policy += "; ";
        policy += directive.name;
        policy += ' ';
        policy += directive.sources;
        // The comparison is exact and matches the one in from_config, so the directive that
        // satisfied the check there is the one extended here.
        if (directive.name == "style-src") {
            policy += " 'nonce-";
            policy += nonce;
            policy += "' 'sha256-";
            policy += style_hash;
            policy += '\'';
        }
    }
    return policy;
}

bool AppContext::shell_command_permitted(std::string_view key) const {
    return listed(permissions, key);
}

// Looks only in the implemented table and does not consult permissions. A key added there must
// therefore be added to permissions as well, or the two answers will contradict each other.
bool AppContext::shell_command_implemented(std::string_view key) const {
    return listed(implemented, key);
}

// The span views a constant with static lifetime, so callers may keep it for as long as the
// program runs.
std::span<const std::string_view> AppContext::shell_permissions() { return permissions; }

std::span<const std::string_view> AppContext::implemented_shell_commands() { return implemented; }

// Parses the embedded text anew on each call, so callers should keep the result and not ask again.
Result<AppContext> create_generated_context() {
    return AppContext::from_config(embedded_builtin_config());
}

}  // namespace vantorel
