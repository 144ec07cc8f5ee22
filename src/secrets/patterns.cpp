#include "secrets/patterns.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "base/text.hpp"

namespace vantorel {

namespace {

struct PatternRow {
    std::string_view rule;
    FindingSeverity severity;
    bool caseless;
    std::string_view expression;
    // Texts of which every match holds at least one (in lower case for a caseless row), so that
    // only the lines holding one need the expression.
    std::array<std::string_view, 6> anchors;
};

// \b is Unicode-aware (PCRE2_UCP): a letter of any script before a prefix is no boundary. Every
// explicit character class is ASCII.
constexpr std::array<PatternRow, 11> kRows = {{
    {"Private key block", FindingSeverity::critical, false,
     "-----BEGIN [A-Z ]*PRIVATE KEY(?: BLOCK)?-----", {"-----BEGIN "}},
    {"GitHub token", FindingSeverity::critical, false,
     "\\bgh[pousr]_[A-Za-z0-9]{36,}\\b|\\bgithub_pat_[A-Za-z0-9_]{22,}\\b",
     {"ghp_", "gho_", "ghu_", "ghs_", "ghr_", "github_pat_"}},
    {"AWS access key ID", FindingSeverity::critical, false, "\\b(?:AKIA|ASIA)[A-Z0-9]{16}\\b",
     {"AKIA", "ASIA"}},
    {"AWS secret key assignment", FindingSeverity::critical, true,
     "aws_secret_access_key\\s*[:=]\\s*[A-Za-z0-9/+=]{30,}", {"aws_secret_access_key"}},
    {"Slack token", FindingSeverity::critical, false, "\\bxox[abprs]-[A-Za-z0-9-]{10,}\\b", {"xox"}},
    {"Google API key", FindingSeverity::critical, false, "\\bAIza[A-Za-z0-9_-]{35}\\b", {"AIza"}},
    {"Anthropic API key", FindingSeverity::critical, false, "\\bsk-ant-[A-Za-z0-9_-]{20,}\\b",
     {"sk-ant-"}},
    {"OpenAI API key", FindingSeverity::critical, false,
     "\\bsk-(?:proj-)?[A-Za-z0-9_-]{40,}\\b", {"sk-"}},
    {"Stripe live key", FindingSeverity::critical, false, "\\b(?:sk|rk)_live_[A-Za-z0-9]{16,}\\b",
     {"_live_"}},
    {"npm token", FindingSeverity::critical, false, "\\bnpm_[A-Za-z0-9]{36}\\b", {"npm_"}},
    {"Generic secret assignment", FindingSeverity::warning, true,
     "(?:password|passwd|secret|api[_-]?key|auth[_-]?token|access[_-]?token)[\"']?\\s*[:=]\\s*"
     "[\"'][^\"']{8,}[\"']",
     {"passw", "secret", "api", "auth", "access"}},
}};

struct CodeDeleter {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

}  // namespace

struct SecretPatternTable {
    struct Row {
        const PatternRow* row;
        std::unique_ptr<pcre2_code, CodeDeleter> code;
    };
    std::vector<Row> rows;
    // The anchors of every row, and for each of an anchor's first three bytes the set (one bit per
    // anchor) of anchors that may hold that byte there, in either ASCII case for a caseless row:
    // one pass over a text then tries an anchor only where all three bytes agree.
    struct Anchor {
        std::string_view text;
        std::size_t row;
        bool caseless;
    };
    std::vector<Anchor> anchors;
    std::array<std::array<std::uint32_t, 256>, 3> leading{};
};

std::string_view severity_json(FindingSeverity severity) {
    return severity == FindingSeverity::critical ? "critical" : "warning";
}

std::string_view source_json(FindingSource source) {
    return source == FindingSource::worktree ? "worktree" : "history";
}

std::string_view source_display(FindingSource source) {
    return source == FindingSource::worktree ? "Worktree" : "History";
}

OrderedJson to_json(const SecretFinding& finding) {
    OrderedJson json = OrderedJson::object();
    json["file"] = finding.file;
    json["line"] = optional_json(finding.line);
    json["rule"] = finding.rule;
    json["match"] = finding.match;
    json["severity"] = severity_json(finding.severity);
    json["where"] = source_json(finding.where);
    json["canOverride"] = finding.can_override;
    return json;
}

const SecretPatternTable& secret_patterns() {
    static std::once_flag built;
    static SecretPatternTable table;
    std::call_once(built, [] {
        for (const PatternRow& row : kRows) {
            int error = 0;
            PCRE2_SIZE offset = 0;
            std::uint32_t options = PCRE2_UTF | PCRE2_UCP;
            if (row.caseless) options |= PCRE2_CASELESS;
            pcre2_code* code =
                pcre2_compile(reinterpret_cast<PCRE2_SPTR>(row.expression.data()),
                              row.expression.size(), options, &error, &offset, nullptr);
            if (code == nullptr) {
                std::fputs("secret scanner regex must compile\n", stderr);
                std::abort();
            }
            // Without JIT support the interpreter gives the same matches, only slower.
            (void)pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
            table.rows.push_back({&row, std::unique_ptr<pcre2_code, CodeDeleter>(code)});
            for (std::string_view anchor : row.anchors) {
                if (anchor.empty()) break;
                if (anchor.size() < 3 || table.anchors.size() == 32) {
                    std::fputs("secret scanner anchors must be 32 texts of 3 bytes or more\n", stderr);
                    std::abort();
                }
                const std::uint32_t bit = 1u << table.anchors.size();
                for (std::size_t i = 0; i < 3; ++i) {
                    const auto byte = static_cast<unsigned char>(anchor[i]);
                    table.leading[i][byte] |= bit;
                    if (row.caseless && byte >= 'a' && byte <= 'z') table.leading[i][byte - 'a' + 'A'] |= bit;
                }
                table.anchors.push_back({anchor, table.rows.size() - 1, row.caseless});
            }
        }
    });
    return table;
}

std::vector<std::string_view> secret_rule_names() {
    std::vector<std::string_view> names;
    for (const PatternRow& row : kRows) names.push_back(row.rule);
    return names;
}

namespace {

std::string_view line_at(std::string_view text, std::size_t start, std::size_t& end) {
    end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // A carriage return belongs to the line break only directly before a line feed.
    if (end < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

void match_line(const SecretPatternTable::Row& row, pcre2_match_data* match, std::string_view line,
                std::uint64_t number, const std::string& display_name, FindingSource source,
                std::vector<SecretFinding>& findings) {
    const int rc = pcre2_match(row.code.get(), reinterpret_cast<PCRE2_SPTR>(line.data()),
                               line.size(), 0, PCRE2_NO_UTF_CHECK, match, nullptr);
    if (rc < 0) return;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match);
    const std::size_t characters = scalar_count(line.substr(ovector[0], ovector[1] - ovector[0]));
    SecretFinding finding;
    finding.file = display_name;
    if (source == FindingSource::worktree) finding.line = number;
    finding.rule = std::string(row.row->rule);
    finding.match = "[redacted: " + std::to_string(characters) + " characters]";
    finding.severity = row.row->severity;
    finding.where = source;
    finding.can_override = true;
    findings.push_back(std::move(finding));
}

using MatchData = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;

MatchData new_match_data() { return MatchData(pcre2_match_data_create(1, nullptr)); }

// Under Unicode caseless matching the Kelvin sign matches "k" and the long s matches "s"; a text
// holding either is matched line by line, since an ASCII lower-case copy would not find them.
bool has_ascii_case_partners(std::string_view text) {
    return text.find("\xE2\x84\xAA") != std::string_view::npos ||
           text.find("\xC5\xBF") != std::string_view::npos;
}

}  // namespace

void scan_text_for_secrets_by_line(std::string_view text, const std::string& display_name,
                                   FindingSource source, std::vector<SecretFinding>& findings) {
    const SecretPatternTable& table = secret_patterns();
    MatchData match = new_match_data();
    std::uint64_t number = 0;
    std::size_t position = 0;
    while (position < text.size()) {
        std::size_t end = 0;
        const std::string_view line = line_at(text, position, end);
        position = end + 1;
        ++number;
        if (line.empty()) continue;
        for (const auto& row : table.rows) {
            match_line(row, match.get(), line, number, display_name, source, findings);
        }
    }
}

void scan_text_for_secrets(std::string_view text, const std::string& display_name,
                           FindingSource source, std::vector<SecretFinding>& findings) {
    if (has_ascii_case_partners(text)) {
        scan_text_for_secrets_by_line(text, display_name, source, findings);
        return;
    }
    const SecretPatternTable& table = secret_patterns();
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    MatchData match;
    std::uint64_t number = 1;
    std::size_t counted_to = 0;
    // The rows whose anchors the line starting at `line_start` holds; matched when a hit on a
    // later line (or the end) shows the line is complete, so lines and rows come in order.
    std::size_t line_start = 0;
    std::uint32_t line_rows = 0;
    std::size_t searched_to = 0;
    auto match_rows = [&] {
        if (line_rows == 0) return;
        if (!match) match = new_match_data();
        number += static_cast<std::uint64_t>(
            std::count(text.begin() + static_cast<std::ptrdiff_t>(counted_to),
                       text.begin() + static_cast<std::ptrdiff_t>(line_start), '\n'));
        counted_to = line_start;
        std::size_t end = 0;
        const std::string_view line = line_at(text, line_start, end);
        for (std::size_t r = 0; r < table.rows.size(); ++r) {
            if ((line_rows >> r) & 1u) {
                match_line(table.rows[r], match.get(), line, number, display_name, source, findings);
            }
        }
    };
    for (std::size_t i = 0; i + 2 < size; ++i) {
        std::uint32_t possible = table.leading[0][bytes[i]] & table.leading[1][bytes[i + 1]] &
                                 table.leading[2][bytes[i + 2]];
        while (possible != 0) {
            const auto& anchor = table.anchors[static_cast<std::size_t>(__builtin_ctz(possible))];
            possible &= possible - 1;
            if (anchor.text.size() > size - i) continue;
            const std::string_view here = text.substr(i, anchor.text.size());
            if (anchor.caseless ? !ascii_equal_ignoring_case(here, anchor.text) : here != anchor.text) continue;
            // Anchors hold no line feed: the line of this hit starts after the last one before it.
            const void* feed = ::memrchr(bytes + searched_to, '\n', i - searched_to);
            searched_to = i;
            if (feed != nullptr) {
                const std::size_t start = static_cast<std::size_t>(static_cast<const unsigned char*>(feed) - bytes) + 1;
                if (start != line_start) {
                    match_rows();
                    line_start = start;
                    line_rows = 0;
                }
            }
            line_rows |= 1u << anchor.row;
        }
    }
    match_rows();
}

}  // namespace vantorel
