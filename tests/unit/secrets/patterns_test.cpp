#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "secrets/patterns.hpp"
#include "unit/secrets/fixture.hpp"

namespace vantorel {
namespace {

using testing::token;

struct Seen {
    std::string rule;
    std::optional<std::uint64_t> line;
    std::string match;
};

std::vector<Seen> scan(const std::string& text, FindingSource source = FindingSource::worktree) {
    std::vector<SecretFinding> findings;
    scan_text_for_secrets(text, "file.txt", source, findings);
    std::vector<Seen> seen;
    for (const auto& finding : findings) {
        EXPECT_EQ(finding.file, "file.txt");
        EXPECT_EQ(finding.where, source);
        EXPECT_TRUE(finding.can_override);
        seen.push_back({finding.rule, finding.line, finding.match});
    }
    return seen;
}

std::vector<std::string> rules_of(const std::string& text) {
    std::vector<std::string> rules;
    for (const auto& seen : scan(text)) rules.push_back(seen.rule);
    return rules;
}

std::string redacted(std::size_t characters) {
    return "[redacted: " + std::to_string(characters) + " characters]";
}

// A case names its line by a label; the line itself is never printed.
struct RowCase {
    const char* label;
    std::string line;
    std::vector<std::string> rules;
};

TEST(SecretPatterns, EachRowMatchesAndItsNearMissesDoNot) {
    const std::string gh = "gh";
    const std::string aws_id = std::string("AK") + "IA";
    const std::string pem = std::string(5, '-') + "BEGIN ";
    const std::string pem_end = "PRIVATE KEY" + std::string(5, '-');
    const std::string upper = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
    const std::vector<RowCase> cases = {
        {"pem rsa", pem + "RSA " + pem_end, {"Private key block"}},
        {"pem plain", pem + pem_end, {"Private key block"}},
        {"pem block word", pem + "OPENSSH PRIVATE KEY BLOCK" + std::string(5, '-'), {"Private key block"}},
        {"pem public", pem + "PUBLIC KEY" + std::string(5, '-'), {}},
        {"pem lower type", pem + "rsa " + pem_end, {}},
        {"pem four hyphens", std::string(4, '-') + "BEGIN RSA " + pem_end, {}},
        {"pem four closing", pem + "RSA PRIVATE KEY" + std::string(4, '-'), {}},
        {"github 36", token(gh + "p_", 36), {"GitHub token"}},
        {"github 35", token(gh + "p_", 35), {}},
        {"github each prefix o", token(gh + "o_", 40), {"GitHub token"}},
        {"github each prefix u", token(gh + "u_", 40), {"GitHub token"}},
        {"github each prefix s", token(gh + "s_", 40), {"GitHub token"}},
        {"github each prefix r", token(gh + "r_", 40), {"GitHub token"}},
        {"github other prefix", token(gh + "x_", 40), {}},
        {"github upper prefix", token("GHP_", 40), {}},
        {"github glued letter", "x" + token(gh + "p_", 36), {}},
        {"github glued digit", "7" + token(gh + "p_", 36), {}},
        {"github then underscore", token(gh + "p_", 36) + "_", {}},
        {"github then space", token(gh + "p_", 36) + " tail", {"GitHub token"}},
        {"github then quote", "'" + token(gh + "p_", 36) + "'", {"GitHub token"}},
        {"fine grained 22", token("github_" "pat_", 22, "ab_1"), {"GitHub token"}},
        {"fine grained 21", token("github_" "pat_", 21, "ab1"), {}},
        {"aws id", aws_id + upper.substr(0, 16), {"AWS access key ID"}},
        {"aws temporary id", std::string("AS") + "IA" + upper.substr(0, 16), {"AWS access key ID"}},
        {"aws id 15", aws_id + upper.substr(0, 15), {}},
        {"aws id 17", aws_id + upper.substr(0, 17), {}},
        {"aws id lower", aws_id + "abcdefghijklmnop", {}},
        {"aws id glued", "Z" + aws_id + upper.substr(0, 16), {}},
        {"aws secret", "AWS_SECRET_ACCESS_KEY = " + token("", 30, "aB3/+="), {"AWS secret key assignment"}},
        {"aws secret colon", "aws_secret_access_key:" + token("", 40, "xY9"), {"AWS secret key assignment"}},
        {"aws secret 29", "aws_secret_access_key=" + token("", 29, "xY9"), {}},
        {"slack", token(std::string("xo") + "xb-", 10, "12-ab"), {"Slack token"}},
        {"slack 9", token(std::string("xo") + "xb-", 9, "12ab"), {}},
        {"slack other type", token(std::string("xo") + "xq-", 20, "12ab"), {}},
        {"google", token(std::string("AI") + "za", 35, "aZ_-9"), {"Google API key"}},
        {"google 34", token(std::string("AI") + "za", 34, "aZ9"), {}},
        {"google 36", token(std::string("AI") + "za", 36, "aZ9"), {}},
        {"anthropic 20", token(std::string("sk") + "-ant-", 20, "aZ_9"), {"Anthropic API key"}},
        {"anthropic 19", token(std::string("sk") + "-ant-", 19, "aZ9"), {}},
        {"anthropic long also openai", token(std::string("sk") + "-ant-", 40, "aZ9"),
         {"Anthropic API key", "OpenAI API key"}},
        {"openai 40", token(std::string("sk") + "-", 40, "aZ9_"), {"OpenAI API key"}},
        {"openai 39", token(std::string("sk") + "-", 39, "aZ9"), {}},
        {"openai project", token(std::string("sk") + "-proj-", 40, "aZ9"), {"OpenAI API key"}},
        {"stripe secret", token(std::string("sk") + "_live_", 16), {"Stripe live key"}},
        {"stripe restricted", token(std::string("rk") + "_live_", 24), {"Stripe live key"}},
        {"stripe 15", token(std::string("sk") + "_live_", 15), {}},
        {"stripe test mode", token(std::string("sk") + "_test_", 24), {}},
        {"npm 36", token(std::string("np") + "m_", 36), {"npm token"}},
        {"npm 35", token(std::string("np") + "m_", 35), {}},
        {"npm 37", token(std::string("np") + "m_", 37), {}},
        {"generic 8", "password = \"abcdefgh\"", {"Generic secret assignment"}},
        {"generic 7", "password = \"abcdefg\"", {}},
        {"generic unquoted", "password = abcdefghijkl", {}},
        {"generic upper key", "PASSWORD: 'abcdefghij'", {"Generic secret assignment"}},
        {"generic mixed quotes", "api-key=\"abcdefghij'", {"Generic secret assignment"}},
        {"generic quoted key", "\"auth_token\": \"abcdefghij\"", {"Generic secret assignment"}},
        {"generic contains keyword", "client_secret='abcdefghij'", {"Generic secret assignment"}},
        {"generic two separators", "api__key='abcdefghij'", {}},
    };
    for (const RowCase& c : cases) {
        EXPECT_EQ(rules_of(c.line), c.rules) << c.label;
    }
}

TEST(SecretPatterns, AUnicodeLetterBeforeAPrefixIsNoBoundary) {
    const std::string ghp = token(std::string("gh") + "p_", 36);
    EXPECT_EQ(rules_of("\xC3\xA9" + ghp), std::vector<std::string>{});       // é
    EXPECT_EQ(rules_of("\xD0\x96" + ghp), std::vector<std::string>{});       // Cyrillic Zhe
    EXPECT_EQ(rules_of("\xE2\x80\x94" + ghp), std::vector<std::string>{"GitHub token"});  // em dash
    EXPECT_EQ(rules_of(ghp + "\xC3\xA9"), std::vector<std::string>{});
}

TEST(SecretPatterns, LinesAreNumberedTheSameWithCrLfAndLf) {
    const std::string aws = std::string("AK") + "IA" + "ABCDEFGHIJKLMNOP";
    const std::string lf = "one\n\n" + aws + "\nfour\npassword='abcdefghij'";
    std::string crlf;
    for (char c : lf) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    auto a = scan(lf);
    auto b = scan(crlf);
    ASSERT_EQ(a.size(), 2u);
    ASSERT_EQ(b.size(), 2u);
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].line, b[i].line);
        EXPECT_EQ(a[i].match, b[i].match);
    }
    EXPECT_EQ(a[0].line, 3u);
    EXPECT_EQ(a[0].match, redacted(20));
    EXPECT_EQ(a[1].line, 5u);
    // A lone carriage return is an ordinary character inside a line.
    auto lone = scan("x\r" + aws + "\ry");
    ASSERT_EQ(lone.size(), 1u);
    EXPECT_EQ(lone[0].line, 1u);
}

TEST(SecretPatterns, OneFindingPerRowAndLineInTableOrder) {
    const std::string aws1 = std::string("AK") + "IA" + "ABCDEFGHIJKLMNOP";
    const std::string aws2 = std::string("AS") + "IA" + "QRSTUVWXYZ234567890";  // 19: no match
    const std::string aws3 = std::string("AS") + "IA" + "QRSTUVWXYZ234567";
    auto two_ids = scan(aws1 + " " + aws3);
    ASSERT_EQ(two_ids.size(), 1u);
    EXPECT_EQ(two_ids[0].rule, "AWS access key ID");
    (void)aws2;
    const std::string ghp = token(std::string("gh") + "p_", 40);
    auto mixed = scan("x=" + aws1 + " y=" + ghp + "\n");
    ASSERT_EQ(mixed.size(), 2u);
    EXPECT_EQ(mixed[0].rule, "GitHub token");
    EXPECT_EQ(mixed[0].match, redacted(44));
    EXPECT_EQ(mixed[1].rule, "AWS access key ID");
    EXPECT_EQ(mixed[0].line, 1u);
    EXPECT_EQ(mixed[1].line, 1u);
}

TEST(SecretPatterns, CountsCharactersNotBytesAndHistoryHasNoLine) {
    // "pässwörd" is no keyword, but the value may hold any character: 9 characters, 11 bytes.
    auto found = scan("password = \"p\xC3\xA4sswo\xC3\xB6rd\"");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].match, redacted(22));  // password = "…" is 22 characters, 24 bytes
    auto history = scan("a\npassword = 'abcdefghij'\n", FindingSource::history);
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].line, std::nullopt);
    SecretFinding finding{"f", std::nullopt, "r", "m", FindingSeverity::warning,
                          FindingSource::history, true};
    EXPECT_EQ(to_json(finding).dump(),
              R"({"file":"f","line":null,"rule":"r","match":"m","severity":"warning","where":"history","canOverride":true})");
    finding.line = 7;
    finding.where = FindingSource::worktree;
    finding.severity = FindingSeverity::critical;
    EXPECT_EQ(to_json(finding).dump(),
              R"({"file":"f","line":7,"rule":"r","match":"m","severity":"critical","where":"worktree","canOverride":true})");
}

TEST(SecretPatterns, TheLineFilterGivesExactlyThePerLineFindings) {
    // Texts stitched at random from fragments around every row's fixed texts, their near misses,
    // upper and lower case, the two non-ASCII letters that match "k" and "s" without regard to
    // case, CR, LF and multi-byte letters; both scans must agree finding for finding.
    const std::vector<std::string> fragments = {
        token(std::string("gh") + "p_", 36), token(std::string("gh") + "s_", 35), "github_" "pat_",
        std::string("AK") + "IAABCDEFGHIJKLMNOP", std::string("as") + "ia", "AWS_SECRET_ACCESS_KEY=",
        "aws_secret_access_key: ", token("", 31, "aZ9/"), "aws_\xC5\xBF" "ecret_access_\xE2\x84\xAA" "ey=",
        std::string("xo") + "xp-", token("", 12, "ab-9"), std::string("AI") + "za", token("", 35, "aZ_9"),
        std::string("sk") + "-ant-", std::string("sk") + "-", "proj-", token("", 42, "aZ9_-"),
        std::string("sk") + "_live_", std::string("rk") + "_live_", std::string("np") + "m_",
        token("", 36), "PASSWORD", "passwd", "Secret", "api_key", "Auth-Token", "accesstoken",
        "pa\xC5\xBFsword", "\"", "'", " = ", ":", "=", "abcdefgh", std::string(5, '-') + "BEGIN ",
        "EC ", "PRIVATE KEY", std::string(5, '-'), "\n", "\r\n", "\r", " ", "_", "\xC3\xA9", "x",
    };
    std::mt19937 random(20261215);
    std::size_t total = 0;
    for (int round = 0; round < 400; ++round) {
        std::string text;
        const int pieces = 1 + static_cast<int>(random() % 60);
        for (int i = 0; i < pieces; ++i) text += fragments[random() % fragments.size()];
        for (FindingSource source : {FindingSource::worktree, FindingSource::history}) {
            std::vector<SecretFinding> filtered;
            std::vector<SecretFinding> reference;
            scan_text_for_secrets(text, "t", source, filtered);
            scan_text_for_secrets_by_line(text, "t", source, reference);
            // Compared without printing either list: findings hold no text of the input.
            ASSERT_EQ(filtered.size(), reference.size()) << "round " << round;
            total += filtered.size();
            for (std::size_t i = 0; i < filtered.size(); ++i) {
                EXPECT_TRUE(filtered[i] == reference[i]) << "round " << round << " finding " << i;
            }
        }
    }
    EXPECT_GT(total, 400u);
    // The long s and the Kelvin sign are case partners of "s" and "k" for the caseless rows.
    EXPECT_EQ(rules_of("aws_\xC5\xBF" "ecret_access_\xE2\x84\xAA" "ey=" + token("", 30)),
              std::vector<std::string>{"AWS secret key assignment"});
}

TEST(SecretPatterns, TheLineFilterAgreesAtTextAndLineEdges) {
    // Where a one-pass filter can slip: anchors at the very start or end of a text, caseless
    // anchors in upper case, several rows on one line, lines without hits between hit lines, an
    // anchor cut by a line break, texts shorter than any anchor.
    const std::string ghp = token(std::string("gh") + "p_", 36);
    const std::string npm = token(std::string("np") + "m_", 36);
    const std::string aws_id = std::string("AK") + "IA" + "ABCDEFGHIJKLMNOP";
    const std::string slack = std::string("xo") + "xb-" + "1234567890";
    std::string many_lines;
    for (int i = 0; i < 1000; ++i) many_lines += "x\n";
    const struct {
        const char* name;
        std::string text;
        std::size_t findings;
    } cases[] = {
        {"token ends the text", "a\nb " + ghp, 1},
        {"token is the text", npm, 1},
        {"caseless anchor in upper case first", "AWS_SECRET_ACCESS_KEY=" + token("", 30), 1},
        {"caseless keyword in upper case", "x\r\nPASSWORD = 'abcdefghij'\r\n", 1},
        {"three rows on one line, a quiet line, a last line",
         "a\n" + ghp + " " + aws_id + " password='abcdefghij'\nplain\n\n" + npm + "\r\n", 4},
        {"first and last of many lines", "password='abcdefghij'\n" + many_lines + slack, 2},
        {"anchors cut by line breaks",
         "sec\nret = 'abcdefghij'\ngh\r\np_" + token("", 36) + "\naws_secret_access_\nkey=" + token("", 30), 0},
        {"anchor with nothing after it", "x gh" "p_", 0},
        {"shorter than an anchor", "gh", 0},
        {"empty", "", 0},
    };
    for (const auto& c : cases) {
        for (FindingSource source : {FindingSource::worktree, FindingSource::history}) {
            std::vector<SecretFinding> filtered;
            std::vector<SecretFinding> reference;
            scan_text_for_secrets(c.text, "t", source, filtered);
            scan_text_for_secrets_by_line(c.text, "t", source, reference);
            EXPECT_EQ(reference.size(), c.findings) << c.name;
            ASSERT_EQ(filtered.size(), reference.size()) << c.name;
            for (std::size_t i = 0; i < filtered.size(); ++i) {
                EXPECT_TRUE(filtered[i] == reference[i]) << c.name << ", finding " << i;
            }
        }
    }
    const auto lines = scan("password='abcdefghij'\n" + many_lines + slack);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].line, 1u);
    EXPECT_EQ(lines[1].line, 1002u);
}

TEST(SecretPatterns, EmptyTextsAndLineFeedsOnlyYieldNothing) {
    EXPECT_TRUE(scan("").empty());
    EXPECT_TRUE(scan("\n\n\n").empty());
    EXPECT_TRUE(scan("\r\n\r\n").empty());
    EXPECT_EQ(secret_rule_names().size(), 11u);
    // The table is built once and shared.
    EXPECT_EQ(&secret_patterns(), &secret_patterns());
}

}  // namespace
}  // namespace vantorel
