// Secret patterns and line scanning: the fixed table of credential patterns, the scan of one text
// line by line against it, and the record of one finding.
//
// A finding never holds what matched: it names the file, the line (worktree text only), the rule
// and the number of characters that matched. The table is compiled once, on first use, and then
// shared read-only by every scan; concurrent first callers wait for the one build.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/json_record.hpp"

namespace vantorel {

enum class FindingSeverity { critical, warning };
enum class FindingSource { worktree, history };

std::string_view severity_json(FindingSeverity severity);
std::string_view source_json(FindingSource source);
// "Worktree" or "History".
std::string_view source_display(FindingSource source);

struct SecretFinding {
    std::string file;
    std::optional<std::uint64_t> line;
    std::string rule;
    std::string match;  // "[redacted: N characters]" or a fixed stand-in, never the matched text
    FindingSeverity severity = FindingSeverity::critical;
    FindingSource where = FindingSource::history;
    bool can_override = true;

    bool operator==(const SecretFinding&) const = default;
};

OrderedJson to_json(const SecretFinding& finding);

struct SecretPatternTable;

// The compiled table (eleven rows); built on the first call.
const SecretPatternTable& secret_patterns();

// The rule names of the table in order.
std::vector<std::string_view> secret_rule_names();

// Appends to `findings`, in the order found, at most one finding per row and line. `text` must be
// valid UTF-8 (the caller checks); it is matched without a second check. Only the lines that hold
// one of a row's fixed texts (which every match of the row holds) are matched against that row.
void scan_text_for_secrets(std::string_view text, const std::string& display_name,
                           FindingSource source, std::vector<SecretFinding>& findings);
// The same findings from every row on every line: what the line filter of scan_text_for_secrets
// must give exactly.
void scan_text_for_secrets_by_line(std::string_view text, const std::string& display_name,
                                   FindingSource source, std::vector<SecretFinding>& findings);

}  // namespace vantorel
