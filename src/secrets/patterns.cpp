#include "secrets/patterns.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>
#include <cstdio>
#include <cstdlib>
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
};

// \b is Unicode-aware (PCRE2_UCP): a letter of any script before a prefix is no boundary. Every
// explicit character class is ASCII.
constexpr std::array<PatternRow, 11> kRows = {{
    {"Private key block", FindingSeverity::critical, false,
     "-----BEGIN [A-Z ]*PRIVATE KEY(?: BLOCK)?-----"},
    {"GitHub token", FindingSeverity::critical, false,
     "\\bgh[pousr]_[A-Za-z0-9]{36,}\\b|\\bgithub_pat_[A-Za-z0-9_]{22,}\\b"},
    {"AWS access key ID", FindingSeverity::critical, false, "\\b(?:AKIA|ASIA)[A-Z0-9]{16}\\b"},
    {"AWS secret key assignment", FindingSeverity::critical, true,
     "aws_secret_access_key\\s*[:=]\\s*[A-Za-z0-9/+=]{30,}"},
    {"Slack token", FindingSeverity::critical, false, "\\bxox[abprs]-[A-Za-z0-9-]{10,}\\b"},
    {"Google API key", FindingSeverity::critical, false, "\\bAIza[A-Za-z0-9_-]{35}\\b"},
    {"Anthropic API key", FindingSeverity::critical, false, "\\bsk-ant-[A-Za-z0-9_-]{20,}\\b"},
    {"OpenAI API key", FindingSeverity::critical, false,
     "\\bsk-(?:proj-)?[A-Za-z0-9_-]{40,}\\b"},
    {"Stripe live key", FindingSeverity::critical, false, "\\b(?:sk|rk)_live_[A-Za-z0-9]{16,}\\b"},
    {"npm token", FindingSeverity::critical, false, "\\bnpm_[A-Za-z0-9]{36}\\b"},
    {"Generic secret assignment", FindingSeverity::warning, true,
     "(?:password|passwd|secret|api[_-]?key|auth[_-]?token|access[_-]?token)[\"']?\\s*[:=]\\s*"
     "[\"'][^\"']{8,}[\"']"},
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
        }
    });
    return table;
}

std::vector<std::string_view> secret_rule_names() {
    std::vector<std::string_view> names;
    for (const PatternRow& row : kRows) names.push_back(row.rule);
    return names;
}

void scan_text_for_secrets(std::string_view text, const std::string& display_name,
                           FindingSource source, std::vector<SecretFinding>& findings) {
    const SecretPatternTable& table = secret_patterns();
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> match(
        pcre2_match_data_create(1, nullptr));
    std::uint64_t number = 0;
    std::size_t position = 0;
    while (position < text.size()) {
        std::size_t end = text.find('\n', position);
        const std::size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(position, end - position);
        if (end < text.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        position = next;
        ++number;
        if (line.empty()) continue;
        for (const auto& row : table.rows) {
            const int rc = pcre2_match(row.code.get(), reinterpret_cast<PCRE2_SPTR>(line.data()),
                                       line.size(), 0, PCRE2_NO_UTF_CHECK, match.get(), nullptr);
            if (rc < 0) continue;
            const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match.get());
            const std::size_t characters =
                scalar_count(line.substr(ovector[0], ovector[1] - ovector[0]));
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
    }
}

}  // namespace vantorel
