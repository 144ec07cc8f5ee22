#include "base/text.hpp"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace vantorel {
namespace {

using namespace std::string_literals;

const std::string kReplacement = "\xEF\xBF\xBD";

// ---------------------------------------------------------------------------------------------
// Hexadecimal

TEST(HexLower, AppendsTwoLowerCaseDigitsPerByteAfterExistingText) {
    std::string out = "id:";
    hex_lower("\x00\x0F\xA0\xFF"s, out);
    EXPECT_EQ(out, "id:000fa0ff");
}

TEST(HexLower, EmptyBytesAppendNothing) {
    std::string out = "kept";
    hex_lower("", out);
    EXPECT_EQ(out, "kept");
    EXPECT_EQ(hex_lower_string(""), "");
}

TEST(HexLower, EveryByteValueGivesItsTwoDigits) {
    std::string bytes;
    std::string expected;
    for (int value = 0; value < 256; ++value) {
        bytes.push_back(static_cast<char>(value));
        char digits[3];
        std::snprintf(digits, sizeof digits, "%02x", value);
        expected += digits;
    }
    EXPECT_EQ(hex_lower_string(bytes), expected);
}

TEST(HexLower, DigestOfThirtyTwoBytesGivesSixtyFourCharacters) {
    std::string digest;
    for (int i = 0; i < 32; ++i) {
        digest.push_back(static_cast<char>(i * 8));
    }
    const std::string text = hex_lower_string(digest);
    EXPECT_EQ(text.size(), 64u);
    EXPECT_EQ(text, "0008101820283038404850586068707880889098a0a8b0b8c0c8d0d8e0e8f0f8");
}

// ---------------------------------------------------------------------------------------------
// Case mapping

struct CaseMappingCase {
    const char* label;
    std::string input;
    std::string lower;
    std::string upper;
};

class CaseMapping : public ::testing::TestWithParam<CaseMappingCase> {};

TEST_P(CaseMapping, MapsFullUnicode) {
    const CaseMappingCase& c = GetParam();
    EXPECT_EQ(lower_case_full(c.input), c.lower);
    EXPECT_EQ(upper_case_full(c.input), c.upper);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CaseMapping,
    ::testing::Values(
        CaseMappingCase{"empty", "", "", ""},
        CaseMappingCase{"ascii", "Path_Ext-9", "path_ext-9", "PATH_EXT-9"},
        CaseMappingCase{"embedded_nul", "A\0b"s, "a\0b"s, "A\0B"s},
        CaseMappingCase{"latin1", "\xC3\x80g\xC3\xA9", "\xC3\xA0g\xC3\xA9", "\xC3\x80G\xC3\x89"},
        // sharp s grows to two letters when upper-cased
        CaseMappingCase{"sharp_s", "Stra\xC3\x9F" "e", "stra\xC3\x9F" "e", "STRASSE"},
        // the fi ligature has no single upper-case letter
        CaseMappingCase{"ligature", "\xEF\xAC\x81", "\xEF\xAC\x81", "FI"},
        // dotted capital I lower-cases to i plus a combining dot above (root locale, not Turkish)
        CaseMappingCase{"dotted_capital_i", "\xC4\xB0", "i\xCC\x87", "\xC4\xB0"},
        // a final capital sigma becomes the final form
        CaseMappingCase{"final_sigma", "\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82",
                        "\xCE\xA3\xCE\x91\xCE\xA3"},
        // the title-case digraph has distinct lower and upper forms
        CaseMappingCase{"titlecase_digraph", "\xC7\x85", "\xC7\x86", "\xC7\x84"},
        CaseMappingCase{"astral_deseret", "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8",
                        "\xF0\x90\x90\x80"},
        CaseMappingCase{"invalid_lead_byte", "A\xFF" "b", "a" + kReplacement + "b",
                        "A" + kReplacement + "B"},
        CaseMappingCase{"truncated_sequence_at_end", "Z\xE2\x82", "z" + kReplacement,
                        "Z" + kReplacement},
        // a surrogate code point is three maximal subparts, hence three replacements
        CaseMappingCase{"encoded_surrogate", "\xED\xA0\x80",
                        kReplacement + kReplacement + kReplacement,
                        kReplacement + kReplacement + kReplacement}),
    [](const ::testing::TestParamInfo<CaseMappingCase>& info) { return info.param.label; });

TEST(CaseMappingLongText, CharactersAcrossInternalPieceBoundariesStayWhole) {
    // One ASCII byte first puts every two-byte letter off the even boundaries, and the text is
    // long enough to need more than one piece.
    const std::size_t letters = 9u << 20;
    std::string input = "A";
    std::string expected = "a";
    input.reserve(1 + letters * 2);
    expected.reserve(1 + letters * 2);
    for (std::size_t i = 0; i < letters; ++i) {
        input += "\xC3\x89";
        expected += "\xC3\xA9";
    }
    const std::string lowered = lower_case_full(input);
    EXPECT_EQ(lowered.size(), expected.size());
    EXPECT_TRUE(lowered == expected);
    EXPECT_TRUE(is_valid_utf8(lowered));
}

// ---------------------------------------------------------------------------------------------
// Orderings

enum class Order { Less, Equal, Greater };

struct OrderingCase {
    std::string a;
    std::string b;
    Order expected;
};

template <class Less>
void expect_orders(const std::vector<OrderingCase>& cases, Less less) {
    for (const OrderingCase& c : cases) {
        SCOPED_TRACE("a=\"" + c.a + "\" b=\"" + c.b + "\"");
        EXPECT_EQ(less(c.a, c.b), c.expected == Order::Less);
        EXPECT_EQ(less(c.b, c.a), c.expected == Order::Greater);
    }
}

TEST(NameLessCaseInsensitive, OrdersByLowerCasedBytes) {
    expect_orders(
        {
            {"alpha", "Beta", Order::Less},
            {"Beta", "beta2", Order::Less},
            {"Beta", "beta", Order::Equal},
            {"", "a", Order::Less},
            {"", "", Order::Equal},
            {"ab", "abc", Order::Less},
            // the underscore lies below every lower-case letter
            {"path_ext", "pathext", Order::Less},
            {"a_b", "ab", Order::Less},
            {"a_b", "AB", Order::Less},
            // non-ASCII letters fold too, and their UTF-8 bytes lie above all of ASCII
            {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89", Order::Equal},
            {"zeta", "\xC3\x89ta", Order::Less},
            // sharp s lower-cases to itself, so it is not the same as "ss"
            {"strasse", "STRA\xC3\x9F" "E", Order::Less},
            {"\xCE\xA3\xCE\x91\xCE\xA3", "\xCF\x83\xCE\xB1\xCF\x82", Order::Equal},
        },
        name_less_case_insensitive);
}

TEST(NameLessCaseInsensitive, StableSortKeepsEqualNamesInInputOrder) {
    std::vector<std::string> names = {"beta", "zeta", "Beta", "alpha", "beta2", "BETA"};
    std::stable_sort(names.begin(), names.end(),
                     [](const std::string& a, const std::string& b) {
                         return name_less_case_insensitive(a, b);
                     });
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "beta", "Beta", "BETA", "beta2", "zeta"}));
}

TEST(EnvironmentNameLess, OrdersByUpperCasedBytes) {
    expect_orders(
        {
            {"Path", "PATH", Order::Equal},
            {"path", "PATH", Order::Equal},
            // 0x45 before 0x5F: upper-casing turns the order of the lower-casing rule around
            {"PATHEXT", "PATH_EXT", Order::Less},
            {"pathext", "path_ext", Order::Less},
            {"AB", "a_b", Order::Less},
            {"HOME", "HOMEPATH", Order::Less},
            {"", "A", Order::Less},
            // sharp s upper-cases to "SS"
            {"STRASSE", "stra\xC3\x9F" "e", Order::Equal},
            {"\xEF\xAC\x81LE", "FILE", Order::Equal},
            // ill-formed bytes all become U+FFFD before comparing
            {"X\xFE", "X\xFF", Order::Equal},
            {"X\xFF", "X" + kReplacement, Order::Equal},
            {"X\xC3", "X\xEF\xBF\xBE", Order::Less},
        },
        environment_name_less);
}

TEST(EnvironmentNameLess, StableSortOfEnvironmentBlock) {
    std::vector<std::string> names = {"PATH_EXT", "Path", "HOME", "PATHEXT", "PATH", "a_b", "AB"};
    std::stable_sort(names.begin(), names.end(),
                     [](const std::string& a, const std::string& b) {
                         return environment_name_less(a, b);
                     });
    EXPECT_EQ(names, (std::vector<std::string>{"AB", "a_b", "HOME", "Path", "PATH", "PATHEXT",
                                               "PATH_EXT"}));
}

// ---------------------------------------------------------------------------------------------
// Trimming

struct TrimCase {
    std::string input;
    std::string expected;
};

TEST(TrimUnicodeWhitespace, StripsWhiteSpaceCharactersAtBothEndsOnly) {
    const std::vector<TrimCase> cases = {
        {"", ""},
        {"   ", ""},
        {"name", "name"},
        {"  a b  ", "a b"},
        {"\t\n\v\f\r x \r\n", "x"},
        // next line, no-break space, ideographic space, line and paragraph separators
        {"\xC2\x85\xC2\xA0x\xE3\x80\x80\xE2\x80\xA8\xE2\x80\xA9", "x"},
        {"\xE2\x80\x83" "a\xC2\xA0" "b\xE2\x80\x83", "a\xC2\xA0" "b"},
        // zero-width space and the byte-order mark are not White_Space
        {"\xE2\x80\x8Bx\xEF\xBB\xBF", "\xE2\x80\x8Bx\xEF\xBB\xBF"},
        // a NUL is a control character, not white space
        {" \0x\0 "s, "\0x\0"s},
        {"\xC2\xA0\xC2\xA0", ""},
        // ill-formed bytes are not white space and come back unchanged
        {" \xFF ", "\xFF"},
        {"\xC2 a", "\xC2 a"},
    };
    for (const TrimCase& c : cases) {
        SCOPED_TRACE("input=\"" + c.input + "\"");
        EXPECT_EQ(trim_unicode_whitespace(c.input), c.expected);
    }
}

// ---------------------------------------------------------------------------------------------
// Counting and validity

struct Utf8Case {
    std::string text;
    std::size_t scalars;
    bool valid;
};

TEST(Utf8, CountsScalarsAndJudgesValidity) {
    const std::vector<Utf8Case> cases = {
        {"", 0, true},
        {"abc", 3, true},
        {"a\0b"s, 3, true},
        {"\xC3\xA9", 1, true},
        {"e\xCC\x81", 2, true},
        {"\xF0\x9F\x98\x80", 1, true},
        {"\xF4\x8F\xBF\xBF", 1, true},
        {"\xEF\xBF\xBE", 1, true},
        {"\xEF\xBF\xBD", 1, true},
        {"\x80", 1, false},
        {"a\xFF" "b", 3, false},
        {"\xC3", 1, false},
        {"\xE2\x82", 1, false},
        {"\xF0\x9F\x98", 1, false},
        {"\xC0\x80", 2, false},
        {"\xE0\x80\xAF", 3, false},
        {"\xED\xA0\x80", 3, false},
        {"\xF4\x90\x80\x80", 4, false},
        {"\xF8\x88\x80\x80\x80", 5, false},
        {"\xC3\xA9\xC3", 2, false},
    };
    for (const Utf8Case& c : cases) {
        SCOPED_TRACE("text=\"" + c.text + "\"");
        EXPECT_EQ(scalar_count(c.text), c.scalars);
        EXPECT_EQ(is_valid_utf8(c.text), c.valid);
        // Conversion replaces exactly the sequences that counting saw, one U+FFFD each.
        const std::string converted = lower_case_full(c.text);
        EXPECT_TRUE(is_valid_utf8(converted));
        EXPECT_EQ(scalar_count(converted), c.scalars);
    }
}

}  // namespace
}  // namespace vantorel
