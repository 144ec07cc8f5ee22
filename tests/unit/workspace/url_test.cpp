/*
 * Checks parse_url and the Url record it yields against a JSON table of Node's answers. The table
 * test parses each input, turns the record into the ten fields that the JavaScript class exposes,
 * and compares them one by one. A second pass feeds the tabled hrefs back in to show that
 * serialising is stable. The last two tests need no table: they look at the record itself, where
 * absent and empty parts differ, and at bytes that are not UTF-8.
 */
#include "workspace/url.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vantorel {
namespace {

// The table beside this file holds Node's answers for every input; make_url_cases.mjs made it.
nlohmann::json load_cases() {
    // The path comes from the compiled source location, so the source tree must be present when
    // the test runs.
    const std::filesystem::path file =
        std::filesystem::path(__FILE__).parent_path() / "url_cases.json";
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // A missing file leaves the text empty, and parsing empty text throws, so a lost table fails
    // the test instead of passing with no cases.
    return nlohmann::json::parse(text.str());
}

std::string port_text(const Url& url) { return url.port ? std::to_string(*url.port) : ""; }

// The getters of the JavaScript URL class, built from the parsed record.
nlohmann::json as_node_fields(const Url& url) {
    nlohmann::json out;
    out["href"] = url.href();
    out["protocol"] = url.scheme + ":";
    out["username"] = url.username;
    out["password"] = url.password;
    out["hostname"] = url.hostname();
    out["host"] = url.hostname() + (url.port ? ":" + port_text(url) : "");
    out["port"] = port_text(url);
    out["pathname"] = url.pathname();
    // An empty query and an absent one both give "" here, as does the fragment below.
    out["search"] = (url.query && !url.query->empty()) ? "?" + *url.query : "";
    out["hash"] = (url.fragment && !url.fragment->empty()) ? "#" + *url.fragment : "";
    return out;
}

TEST(UrlParser, AgreesWithNodeOnEveryTabledCase) {
    const nlohmann::json cases = load_cases();
    ASSERT_TRUE(cases.is_array());
    ASSERT_GT(cases.size(), 200u);
    int failures_expected = 0;
    for (const nlohmann::json& entry : cases) {
        const std::string input = entry.at("input").get<std::string>();
        SCOPED_TRACE("input: " + nlohmann::json(input).dump());
        const std::optional<Url> url = parse_url(input);
        if (entry.at("failure").get<bool>()) {
            ++failures_expected;
            EXPECT_FALSE(url.has_value()) << "parsed as " << (url ? url->href() : "");
            continue;
        }
        // A fatal assertion, because the record is dereferenced next; it ends the whole test, not
        // just this case.
        ASSERT_TRUE(url.has_value());
        const nlohmann::json got = as_node_fields(*url);
        for (const char* field : {"href", "protocol", "username", "password", "host", "hostname",
                                  "port", "pathname", "search", "hash"}) {
            EXPECT_EQ(got.at(field), entry.at(field)) << "field " << field;
        }
    }
    // Both outcomes are well represented, so neither half of the table is vacuous.
    EXPECT_GT(failures_expected, 40);
    EXPECT_GT(static_cast<int>(cases.size()) - failures_expected, 120);
}

TEST(UrlParser, SerialisationReparsesToItself) {
    for (const nlohmann::json& entry : load_cases()) {
        // Rejected inputs have no serialised form to parse again.
        if (entry.at("failure").get<bool>()) continue;
        const std::string href = entry.at("href").get<std::string>();
        const std::optional<Url> url = parse_url(href);
        ASSERT_TRUE(url.has_value()) << href;
        EXPECT_EQ(url->href(), href);
    }
}

TEST(UrlParser, RecordFieldsSeparateQueryAndFragmentFromEmptyOnes) {
    // Both delimiters are present with nothing after them, so both fields must be set yet empty.
    const std::optional<Url> empty = parse_url("https://h/p?#");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->query, std::optional<std::string>(""));
    EXPECT_EQ(empty->fragment, std::optional<std::string>(""));
    const std::optional<Url> none = parse_url("https://h/p");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->query.has_value());
    EXPECT_FALSE(none->fragment.has_value());
    EXPECT_TRUE(none->is_special());

    const std::optional<Url> opaque = parse_url("mailto:x@example.com");
    ASSERT_TRUE(opaque);
    EXPECT_TRUE(opaque->has_opaque_path);
    EXPECT_FALSE(opaque->host.has_value());
    EXPECT_FALSE(opaque->is_special());

    const std::optional<Url> empty_host = parse_url("ssh:///x");
    ASSERT_TRUE(empty_host);
    EXPECT_EQ(empty_host->host, std::optional<std::string>(""));
}

TEST(UrlParser, InvalidUtf8CountsAsReplacementCharacter) {
    // The byte 0xFF cannot start a UTF-8 sequence; it is taken as U+FFFD, as a decoder would.
    const std::optional<Url> in_path = parse_url("https://h/a\xFF" "b");
    ASSERT_TRUE(in_path);
    // U+FFFD is EF BF BD in UTF-8, and each of those bytes is percent-encoded.
    EXPECT_EQ(in_path->pathname(), "/a%EF%BF%BDb");
    // The same replacement inside a host makes the parse fail.
    EXPECT_FALSE(parse_url("https://h\xFF.com/").has_value());
}

}  // namespace
}  // namespace vantorel
