/*
 * Checks the application context: its identity, main window, content security policy and the table
 * of shell commands the page may call. The first tests take the generated context as it stands and
 * compare it with literal values, so a deliberate change to the configuration or the table has to
 * be made here too. The ContextFromConfig tests instead edit a parsed copy of the embedded
 * configuration and pass its text to AppContext::from_config, checking either the exact error
 * message or the resulting policy. The tests share no state, since each builds its own context or
 * document.
 */
#include "app/context.hpp"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vantorel {
namespace {

// Gives the calling test its own context, moved out of the local result. A failed creation is
// reported here with its error message.
AppContext generated() {
    auto context = create_generated_context();
    EXPECT_TRUE(context.has_value()) << (context ? "" : context.error().message);
    return std::move(*context);
}

// The values are spelled out rather than read from the configuration, so a version bump, for
// example, fails here until the literal follows.
TEST(GeneratedContext, IdentityAndWindowDeclaration) {
    AppContext context = generated();
    EXPECT_EQ(context.product_name(), "Vantorel");
    EXPECT_EQ(context.version(), "0.6.1");
    EXPECT_EQ(context.identifier(), "com.tessary.vantorel");
    EXPECT_EQ(context.scheme(), "vantorel");
    EXPECT_EQ(context.style_nonce_placeholder(), "__VANTOREL_STYLE_NONCE__");

    const WindowDeclaration& window = context.main_window();
    EXPECT_EQ(window.label, "main");
    EXPECT_EQ(window.title, "Vantorel");
    EXPECT_EQ(window.width, 1680);
    EXPECT_EQ(window.height, 1270);
    EXPECT_EQ(window.min_width, 1080);
    EXPECT_EQ(window.min_height, 650);
    EXPECT_TRUE(window.center);
    EXPECT_TRUE(window.resizable);
    EXPECT_TRUE(window.maximizable);
    EXPECT_TRUE(window.minimizable);
    EXPECT_TRUE(window.closable);
    EXPECT_FALSE(window.fullscreen);
    EXPECT_EQ(window.url, "index.html");
}

TEST(GeneratedContext, PolicyKeepsTheTenDirectivesInOrderAndAddsNonceAndHashToStyleSrc) {
    AppContext context = generated();
    std::vector<std::string> names;
    for (const PolicyDirective& directive : context.policy_directives()) {
        names.push_back(directive.name);
    }
    // Comparing whole vectors checks the order and the number of directives as well as their
    // names; a set would miss a reordering or a duplicate.
    EXPECT_EQ(names, (std::vector<std::string>{"default-src", "connect-src", "img-src", "style-src",
                                               "style-src-attr", "font-src", "script-src",
                                               "object-src", "base-uri", "form-action"}));

    // The nonce holds '+', '/' and '=' to show that base64 characters arrive unchanged. Both added
    // sources follow the configured 'self' of style-src, while style-src-attr, whose name begins
    // the same way, gets neither. Directives are joined by "; " with none after the last.
    EXPECT_EQ(context.content_security_policy("n0nce+/A==", "aGFzaA=="),
              "default-src 'self'; "
              "connect-src 'self' vantorel:; "
              "img-src 'self' vantorel: data: blob: https://github.com "
              "https://avatars.githubusercontent.com https://*.githubusercontent.com; "
              "style-src 'self' 'nonce-n0nce+/A==' 'sha256-aGFzaA=='; "
              "style-src-attr 'unsafe-inline'; "
              "font-src 'self' data:; "
              "script-src 'self'; "
              "object-src 'none'; "
              "base-uri 'none'; "
              "form-action 'none'");

    // A fresh nonce per load changes only the nonce source.
    std::string first = context.content_security_policy("AAAA", "hash");
    // The same context and hash are used again, so the nonce is the one input that differs between
    // the two policies.
    std::string second = context.content_security_policy("BBBB", "hash");
    EXPECT_NE(first, second);
    EXPECT_NE(first.find("'nonce-AAAA'"), std::string::npos);
    EXPECT_EQ(first.find("BBBB"), std::string::npos);
}

// Checks the table in steps: its size, no duplicates, the form of each key, then the count per
// plugin. The counts below add up to 100, so adding a permission means changing both the total and
// its plugin's count.
TEST(ShellPermissions, ExactlyTheHundredEntriesPerPlugin) {
    AppContext context = generated();
    auto permissions = AppContext::shell_permissions();
    ASSERT_EQ(permissions.size(), 100u);

    // A repeated key would collapse in the set and make it smaller than the list. The size check
    // above alone would let a duplicate hide a lost entry.
    std::set<std::string_view> unique(permissions.begin(), permissions.end());
    EXPECT_EQ(unique.size(), permissions.size()) << "an entry is listed twice";

    std::map<std::string, int> per_plugin;
    for (std::string_view key : permissions) {
        // A key must read "plugin:NAME|COMMAND", with exactly one bar and a command that is not
        // empty. The assertions stop at the first malformed key, before the slicing below relies
        // on that form.
        ASSERT_EQ(key.substr(0, 7), "plugin:") << key;
        auto bar = key.find('|');
        ASSERT_NE(bar, std::string_view::npos) << key;
        ASSERT_EQ(key.find('|', bar + 1), std::string_view::npos) << key;
        ASSERT_LT(bar + 1, key.size()) << key;
        // The prefix is 7 characters long and holds no bar, so bar - 7 cannot go below zero. In
        // "plugin:window|close" the bar is at 13, and substr(7, 6) gives "window". An empty plugin
        // name would pass the checks above but show up as an extra "" key in the map.
        ++per_plugin[std::string(key.substr(7, bar - 7))];
        EXPECT_TRUE(context.shell_command_permitted(key)) << key;
    }
    EXPECT_EQ(per_plugin, (std::map<std::string, int>{{"app", 8},
                                                      {"dialog", 1},
                                                      {"event", 4},
                                                      {"image", 5},
                                                      {"menu", 22},
                                                      {"path", 8},
                                                      {"process", 1},
                                                      {"resources", 1},
                                                      {"tray", 12},
                                                      {"webview", 4},
                                                      {"window", 34}}));
}

// Matching must be exact: differences in case, outer spaces, a trailing newline, a missing prefix
// or a missing command each lead to a refusal, as do whole commands that are not listed.
TEST(ShellPermissions, RefusesWhatIsNotListedExactly) {
    AppContext context = generated();
    for (const char* key : {
             "plugin:updater|check",       // updates go through the core's own commands
             "plugin:updater|download_and_install",
             "plugin:os|platform",         // the page reads the system name from the shell value
             "plugin:opener|open_url",     // URLs open through the core
             "plugin:window|set_title",
             "plugin:window|set_decorations",
             "plugin:webview|create_webview_window",
             "plugin:Window|close",        // case matters
             "plugin:window|Close",
             "plugin:window|close ",       // no trimming
             " plugin:window|close",
             "plugin:window|close\n",
             "window|close",               // the prefix is part of the key
             "plugin:window|",
             "plugin:window",
             "plugin:",
             "",
             "load_workspace_settings",    // core commands are not shell permissions
         }) {
        // The quotes in the message make an empty key or a stray space visible.
        EXPECT_FALSE(context.shell_command_permitted(key)) << '"' << key << '"';
    }
    // The length is given because a view made from the bare literal would end at the first NUL and
    // equal the permitted "plugin:window|close". These 22 characters take in the embedded NUL, the
    // x and the literal's closing NUL, so a lookup that stopped at a NUL would wrongly accept the
    // key.
    EXPECT_FALSE(context.shell_command_permitted(std::string_view("plugin:window|close\0x", 22)));
}

TEST(ShellPermissions, ImplementedCommandsAreTheUsedOnesAndAllPermitted) {
    AppContext context = generated();
    // begin() and end() come from two separate calls, so both calls must give a view of the same
    // storage. The set ignores order and would hide a duplicate.
    std::set<std::string_view> implemented(AppContext::implemented_shell_commands().begin(),
                                           AppContext::implemented_shell_commands().end());
    EXPECT_EQ(implemented, (std::set<std::string_view>{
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
                           }));
    // Implemented must remain a subset of permitted: a command with a handler but no permission
    // would fail here.
    for (std::string_view key : implemented) {
        EXPECT_TRUE(context.shell_command_permitted(key)) << key;
        EXPECT_TRUE(context.shell_command_implemented(key)) << key;
    }
    // Being permitted does not make a command implemented. The last key is neither, as the refusal
    // test above shows.
    for (const char* key : {"plugin:menu|append", "plugin:window|start_dragging",
                            "plugin:window|title", "plugin:app|name", "plugin:updater|check"}) {
        EXPECT_FALSE(context.shell_command_implemented(key)) << key;
    }
}

// Parses the embedded text afresh on each call, so one case's edits cannot leak into the next.
nlohmann::json builtin_document() {
    return nlohmann::json::parse(embedded_builtin_config());
}

TEST(ContextFromConfig, BrokenConfigurationsFailWithTheEntryNamed) {
    struct Case {
        const char* what;
        // Called in the loop below, so a case's document is built when that case runs.
        std::function<std::string()> config;
        std::string message;
    };
    // Turns an edit of the document into a config function. The inner lambda holds the edit by
    // copy, because the parameter is gone by the time the loop calls it.
    auto edited = [](auto edit) {
        return [edit] {
            nlohmann::json document = builtin_document();
            edit(document);
            return document.dump();
        };
    };
    // Apart from the first two, which replace the whole text, each case makes one change to a
    // valid document, so the expected message can be traced to that entry. An empty window list is
    // reported at the first window's label, the path that is looked up and not found.
    std::vector<Case> cases = {
        {"not JSON", [] { return std::string("{\"productName\":"); },
         "The built-in configuration is not a JSON object"},
        {"an array", [] { return std::string("[]"); },
         "The built-in configuration is not a JSON object"},
        {"no version", edited([](nlohmann::json& d) { d.erase("version"); }),
         "The built-in configuration has no value at /version"},
        {"version a number", edited([](nlohmann::json& d) { d["version"] = 6; }),
         "The built-in configuration has no string at /version"},
        {"empty scheme", edited([](nlohmann::json& d) { d["app"]["security"]["scheme"] = ""; }),
         "The built-in configuration has no non-empty string at /app/security/scheme"},
        {"no window", edited([](nlohmann::json& d) { d["app"]["windows"] = nlohmann::json::array(); }),
         "The built-in configuration has no value at /app/windows/0/label"},
        {"negative width",
         edited([](nlohmann::json& d) { d["app"]["windows"][0]["width"] = -1; }),
         "The built-in configuration has no window size in pixels at /app/windows/0/width"},
        {"resizable a string",
         edited([](nlohmann::json& d) { d["app"]["windows"][0]["resizable"] = "yes"; }),
         "The built-in configuration has no boolean at /app/windows/0/resizable"},
        {"directive of one element",
         edited([](nlohmann::json& d) {
             // Positions follow the built-in directive order: 2 is img-src here, and 3 in the next
             // case is style-src. Reordering the built-in policy means changing these indexes.
             d["app"]["security"]["csp"][2] = nlohmann::json::array({"img-src"});
         }),
         "The built-in configuration has no list of [name, sources] directives at "
         "/app/security/csp"},
        {"no style-src",
         edited([](nlohmann::json& d) { d["app"]["security"]["csp"].erase(3); }),
         "The built-in configuration has no style-src directive at /app/security/csp"},
    };
    for (const Case& c : cases) {
        auto context = AppContext::from_config(c.config());
        // Stops the test if a broken configuration is accepted, since there would be no error to
        // read on the next line.
        ASSERT_FALSE(context.has_value()) << c.what;
        EXPECT_EQ(context.error().message, c.message) << c.what;
    }
}

TEST(ContextFromConfig, PolicyFollowsTheConfiguration) {
    nlohmann::json document = builtin_document();
    // The outer array() is needed: a plain braced list of two-element arrays that begin with a
    // text would become a JSON object, losing the list form and the order.
    document["app"]["security"]["csp"] = nlohmann::json::array(
        {nlohmann::json::array({"style-src", "'self'"}),
         nlohmann::json::array({"default-src", "'none'"})});
    auto context = AppContext::from_config(document.dump());
    ASSERT_TRUE(context.has_value()) << context.error().message;
    // style-src comes first here, unlike in the built-in policy, which shows that the order comes
    // from the configuration. The nonce and hash go to the directive by name, not by position, and
    // default-src stays as configured.
    EXPECT_EQ(context->content_security_policy("N", "H"),
              "style-src 'self' 'nonce-N' 'sha256-H'; default-src 'none'");
}

}  // namespace
}  // namespace vantorel
