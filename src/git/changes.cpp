/*
 * Reads the state of a Git worktree through Git commands and turns it into a snapshot of changes
 * ready for JSON. inspect_git_changes repeats a pass of three commands (status, staged counts,
 * unstaged counts) until two passes in a row agree, and build_git_change_snapshot then parses
 * those texts and joins status records with line counts by path. Joining and hashing use the raw
 * path bytes; escaping happens only for display. A failed command or malformed record ends the
 * whole inspection with an error rather than a partial snapshot.
 */
#include "git/changes.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include <sodium.h>

#include "base/text.hpp"
#include "git/runner.hpp"
#include "git/validation.hpp"
#include "ipc/requests.hpp"

namespace vantorel {

namespace {

// ---- the request ----

constexpr std::array<RecordField, 3> request_fields{
    {{"rootId"}, {"folder"}, {"directoryIdentity", true}}};

// ---- pieces of a NUL-separated output ----

// Walks the pieces between zero bytes, including empty ones, so a caller that consumes a
// follower record (a rename's source path) sees exactly the next piece Git wrote.
class NulPieces {
public:
    // An empty output is finished at once and gives no piece, not one empty piece. The pieces are
    // views, so the output must outlive them.
    explicit NulPieces(std::string_view output) : rest_(output), done_(output.empty()) {}

    // "a\0b\0" gives a, then b, then one empty piece for what follows the last zero byte, then
    // nothing. The parsers below skip that empty piece.
    std::optional<std::string_view> next() {
        if (done_) return std::nullopt;
        std::size_t end = rest_.find('\0');
        if (end == std::string_view::npos) {
            done_ = true;
            std::string_view last = rest_;
            rest_ = {};
            return last;
        }
        std::string_view piece = rest_.substr(0, end);
        rest_.remove_prefix(end + 1);
        return piece;
    }

private:
    std::string_view rest_;
    bool done_;
};

// Digits with an optional leading plus sign; nothing else, not empty, within `max`.
std::optional<std::uint64_t> parse_unsigned_decimal(std::string_view text, std::uint64_t max) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // Tested after the sign is removed, so a lone "+" is refused as well.
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying. With max 4294967295 and value 429496729, digit 5
        // gives the bound 429496729 and passes, while digit 6 gives 429496728 and is refused.
        // `max` must be at least 9, or the subtraction could wrap.
        if (value > (max - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// ---- status records ----

// Splits at spaces into at most `count` fields, the last taking the rest with its spaces.
Result<std::vector<std::string_view>> split_status_record(std::string_view record, std::size_t count,
                                                          std::string_view label) {
    std::vector<std::string_view> fields;
    fields.reserve(count);
    std::string_view rest = record;
    // Stops one field short of `count`, so spaces in a path stay in the last field: with count 9,
    // a record ending in "my file" keeps that as one path.
    while (fields.size() + 1 < count) {
        std::size_t space = rest.find(' ');
        if (space == std::string_view::npos) break;
        fields.push_back(rest.substr(0, space));
        rest.remove_prefix(space + 1);
    }
    fields.push_back(rest);
    // A record with too few spaces ends up with fewer fields, and one that ends right after its
    // last separator has an empty path; both are refused. Empty fields in the middle pass and are
    // left to the field parsers.
    if (fields.size() != count || fields.back().empty()) {
        return fail("Git returned a malformed " + std::string(label) + " record");
    }
    return fields;
}

// The first letter is the index column and the second the worktree column: ".M" leaves the index
// status empty and sets the worktree status to modified.
Status parse_status_pair(std::string_view field, GitStatusRecord& record) {
    if (field.size() != 2) return fail("Git returned a malformed two-column change status");
    record.index_status = git_change_status_from_letter(field[0]);
    record.worktree_status = git_change_status_from_letter(field[1]);
    return {};
}

// "N..." marks a path that is no submodule and leaves the flags as they are. "SC.U" sets the
// commit and untracked flags and clears the modified one; a letter other than the expected one
// counts as not set.
Status parse_submodule_state(std::string_view field, GitStatusRecord& record) {
    if (field.size() != 4) return fail("Git returned a malformed submodule status");
    if (field == "N...") return {};
    if (field[0] != 'S') return fail("Git returned a malformed submodule status");
    record.submodule_commit_changed = field[1] == 'C';
    record.submodule_modified = field[2] == 'M';
    record.submodule_untracked = field[3] == 'U';
    return {};
}

// Fills the columns and submodule flags of a `1`, `2` or `u` record from its split fields.
Status parse_change_columns(const std::vector<std::string_view>& fields, GitStatusRecord& record) {
    // Reads fields 1 and 2 without a size check, so the record must have gone through
    // split_status_record first.
    if (auto pair = parse_status_pair(fields[1], record); !pair) return pair;
    return parse_submodule_state(fields[2], record);
}

// The sign is required and then dropped, so "-3" read with '-' gives 3: behind is stored as a
// positive count.
Result<std::uint32_t> parse_ahead_behind_count(std::string_view piece, char sign,
                                               std::string_view label) {
    if (piece.empty() || piece.front() != sign) {
        return fail("Git returned a malformed " + std::string(label) + " count");
    }
    std::string_view rest = piece.substr(1);
    if (!is_valid_utf8(rest)) return fail("Git returned a non-UTF-8 " + std::string(label) + " count");
    // The 32-bit maximum is what makes the narrowing cast below lossless.
    auto value = parse_unsigned_decimal(rest, std::numeric_limits<std::uint32_t>::max());
    if (!value) return fail("Git returned an invalid " + std::string(label) + " count");
    return static_cast<std::uint32_t>(*value);
}

// Used for numstat columns, which carry no required sign and may use the full 64-bit range.
Result<std::uint64_t> parse_change_count(std::string_view field, std::string_view label) {
    if (!is_valid_utf8(field)) return fail("Git returned a non-UTF-8 " + std::string(label) + " count");
    auto value = parse_unsigned_decimal(field, std::numeric_limits<std::uint64_t>::max());
    if (!value) return fail("Git returned an invalid " + std::string(label) + " count");
    return *value;
}

// Adds what one header tells to the report. Git writes these headers as separate records, so each
// call touches only its own fields, and a header Git leaves out leaves the report's initial values
// standing.
Status parse_branch_header(std::string_view record, GitStatusReport& report) {
    if (record.size() <= 1 || !record.starts_with("# ")) {
        return fail("Git returned a malformed branch header");
    }
    constexpr std::string_view oid = "# branch.oid ";
    constexpr std::string_view head = "# branch.head ";
    constexpr std::string_view upstream = "# branch.upstream ";
    constexpr std::string_view ab = "# branch.ab ";
    if (record.starts_with(oid)) {
        // Git writes "(initial)" in place of a commit id while the branch has no commit yet.
        report.unborn = record == "# branch.oid (initial)";
    } else if (record.starts_with(head)) {
        // The whole record is compared, so a branch whose name merely begins with "(detached)" is
        // still taken as a name.
        if (record == "# branch.head (detached)") {
            report.detached = true;
            report.branch.reset();
        } else {
            std::string_view name = record.substr(head.size());
            if (!is_valid_utf8(name)) return fail("Git returned a non-UTF-8 branch name");
            report.branch = std::string(name);
        }
    } else if (record.starts_with(upstream)) {
        std::string_view name = record.substr(upstream.size());
        if (!is_valid_utf8(name)) return fail("Git returned a non-UTF-8 upstream name");
        report.upstream = std::string(name);
    } else if (record.starts_with(ab)) {
        std::string_view rest = record.substr(ab.size());
        std::size_t space = rest.find(' ');
        // Exactly one space is accepted: "+2 -1" gives ahead 2 and behind 1, while a missing or
        // third part is an error.
        if (space == std::string_view::npos ||
            rest.find(' ', space + 1) != std::string_view::npos) {
            return fail("Git returned malformed ahead/behind counts");
        }
        auto ahead = parse_ahead_behind_count(rest.substr(0, space), '+', "ahead");
        if (!ahead) return tl::unexpected(ahead.error());
        auto behind = parse_ahead_behind_count(rest.substr(space + 1), '-', "behind");
        if (!behind) return tl::unexpected(behind.error());
        // Stored only after both parts have parsed, so the two counts change together.
        report.ahead = *ahead;
        report.behind = *behind;
    }
    // Any other header (a stash count, for example) tells nothing about the changes.
    return {};
}

// A byte shown as the character with the same code (Latin-1 above 0x7F), as UTF-8.
std::string byte_as_character(unsigned char byte) {
    std::string out;
    if (byte < 0x80) {
        out.push_back(static_cast<char>(byte));
    } else {
        // 0xE9 becomes the two bytes C3 A9. This keeps the error message valid UTF-8 even when
        // Git's record starts with a byte above 0x7F.
        out.push_back(static_cast<char>(0xC0 | (byte >> 6)));
        out.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
    }
    return out;
}

// ---- display form of paths ----

constexpr char upper_hex[] = "0123456789ABCDEF";

// Covers the control characters (below 0x20, and 0x7F to 0x9F) and the Unicode direction marks,
// embeddings, overrides and isolates, which are invisible and can reorder the text around them on
// screen.
bool needs_code_point_escape(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

void append_code_point_escape(char32_t c, std::string& out) {
    std::string digits;
    // Takes the lowest four bits each time and inserts the digit in front, so the highest digit
    // ends up first. Zero yields no digit here and is filled up by the padding.
    for (char32_t rest = c; rest != 0; rest >>= 4) digits.insert(digits.begin(), upper_hex[rest & 0xF]);
    while (digits.size() < 4) digits.insert(digits.begin(), '0');
    out += "\\u{";
    out += digits;
    out += '}';
}

// Length of the UTF-8 sequence that starts with `lead` (the text is already known to be valid).
std::size_t sequence_length(unsigned char lead) {
    // Plain comparisons are enough because valid text has no continuation byte (0x80 to 0xBF) at
    // the start of a sequence.
    if (lead < 0x80) return 1;
    if (lead < 0xE0) return 2;
    if (lead < 0xF0) return 3;
    return 4;
}

// Expects exactly one whole sequence. E2 80 AE has three bytes, so the mask is 0x7F >> 3 = 0x0F
// and leaves 2; adding six bits twice gives 0x80 and then 0x202E.
char32_t decode_sequence(std::string_view bytes) {
    const auto lead = static_cast<unsigned char>(bytes[0]);
    if (bytes.size() == 1) return lead;
    char32_t c = lead & (0x7F >> bytes.size());
    for (std::size_t i = 1; i < bytes.size(); ++i) {
        c = (c << 6) | (static_cast<unsigned char>(bytes[i]) & 0x3F);
    }
    return c;
}

// ---- identifiers ----

class Sha256 {
public:
    Sha256() {
        // A function-local static runs once per process, and the language makes that safe across
        // threads, so libsodium is set up before the first hash without a separate start-up step.
        static const bool ready = sodium_init() >= 0;
        (void)ready;
        crypto_hash_sha256_init(&state_);
    }

    // Piece borders leave no trace in the digest: "ab" then "c" hashes like "a" then "bc". Fields
    // of variable length therefore go through length_prefixed.
    void bytes(std::string_view data) {
        crypto_hash_sha256_update(&state_, reinterpret_cast<const unsigned char*>(data.data()),
                                  data.size());
    }

    // A fixed ASCII tag and a zero byte open every identifier.
    void tag(std::string_view name) {
        bytes(name);
        // The explicit length is needed, since a view made from the literal alone would stop at
        // the zero byte and be empty.
        bytes(std::string_view("\0", 1));
    }

    // Its length as 8 bytes little-endian, then the bytes, so no two field lists collide.
    void length_prefixed(std::string_view data) {
        std::array<char, 8> length{};
        std::uint64_t n = data.size();
        for (char& byte : length) {
            // Shifting the number out byte by byte gives the same digest on every byte order: a
            // length of 300 is written as 2C 01 and six zero bytes.
            byte = static_cast<char>(n & 0xFF);
            n >>= 8;
        }
        bytes(std::string_view(length.data(), length.size()));
        bytes(data);
    }

    // Always one byte, so it needs no length in front.
    void flag(bool value) { bytes(value ? std::string_view("\1", 1) : std::string_view("\0", 1)); }

    // Finishes the state, so it must be the last call on the object; a further identifier needs a
    // new Sha256.
    std::string hex() {
        std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
        crypto_hash_sha256_final(&state_, digest.data());
        return hex_lower_string(
            std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
    }

private:
    crypto_hash_sha256_state state_{};
};

// No status has an empty name, so an absent status stays distinct from a present one in the hash.
std::string_view optional_status_name(const std::optional<GitChangeStatus>& status) {
    return status ? git_change_status_name(*status) : std::string_view();
}

OrderedJson status_json(const std::optional<GitChangeStatus>& status) {
    return status ? OrderedJson(std::string(git_change_status_name(*status))) : OrderedJson(nullptr);
}

// ---- Git commands ----

Result<std::string> run_change_command(const std::filesystem::path& folder,
                                       const ProjectFilterDrivers& filters,
                                       std::initializer_list<std::string_view> args,
                                       std::string_view context) {
    GitCommand command = read_only_git_command(folder, filters);
    // Makes Git fail instead of waiting for credentials typed at a terminal.
    command.env("GIT_TERMINAL_PROMPT", "0");
    for (std::string_view arg : args) command.arg(std::string(arg));
    BoundedRun settings;
    // The limit and the timeout hold for one command, not for a whole pass or inspection.
    settings.limit = git_change_output_limit;
    settings.timeout = git_change_timeout;
    settings.context = std::string(context);
    return run_git_bounded(std::move(command), settings);
}

}  // namespace

// ---- the request ----

Decoded<GitChangeInspectionRequest> read_git_change_inspection_request(const JsonNode& node) {
    GitChangeInspectionRequest request;
    auto done = read_record(
        node, RecordShape{"GitChangeInspectionRequest", request_fields, 2},
        [&](std::size_t index, const JsonNode& value) -> Decoded<void> {
            // The index is the position in request_fields, so reordering or inserting a field
            // there means changing the numbers here.
            if (index == 2) {
                auto identity = read_optional_string(value);
                if (!identity) return tl::unexpected(identity.error());
                request.directory_identity = std::move(*identity);
                return {};
            }
            // The folder passes through the stricter folder-name reader, while the root id is read
            // as a plain string.
            auto text = index == 0 ? read_string(value) : read_folder_name(value);
            if (!text) return tl::unexpected(text.error());
            (index == 0 ? request.root_id : request.folder) = std::move(*text);
            return {};
        });
    if (!done) return tl::unexpected(done.error());
    return request;
}

// Uses the key names listed in request_fields; the two have to change together.
OrderedJson to_json(const GitChangeInspectionRequest& request) {
    OrderedJson out = OrderedJson::object();
    out["rootId"] = request.root_id;
    out["folder"] = request.folder;
    out["directoryIdentity"] = optional_json(request.directory_identity);
    return out;
}

// ---- statuses ----

std::optional<GitChangeStatus> git_change_status_from_letter(char letter) {
    switch (letter) {
        // Git's porcelain v2 writes a dot for a column without a change, which is kept as no
        // status.
        case '.': return std::nullopt;
        case 'A': return GitChangeStatus::added;
        case 'C': return GitChangeStatus::copied;
        case 'D': return GitChangeStatus::deleted;
        case 'M': return GitChangeStatus::modified;
        case 'R': return GitChangeStatus::renamed;
        case 'T': return GitChangeStatus::type_changed;
        case 'U': return GitChangeStatus::unmerged;
        // A letter not listed here is shown as unknown instead of failing the whole report.
        default: return GitChangeStatus::unknown;
    }
}

// These texts go to the page and also into git_change_id, so rewording one changes the id of every
// change with that status.
std::string_view git_change_status_name(GitChangeStatus status) {
    switch (status) {
        case GitChangeStatus::added: return "added";
        case GitChangeStatus::copied: return "copied";
        case GitChangeStatus::deleted: return "deleted";
        case GitChangeStatus::modified: return "modified";
        case GitChangeStatus::renamed: return "renamed";
        case GitChangeStatus::type_changed: return "type changed";
        case GitChangeStatus::unmerged: return "unmerged";
        // Leaves the switch for the final return, which also serves a value outside the
        // enumeration. Without a default case, compilers can warn when a new status lacks a name.
        case GitChangeStatus::unknown: break;
    }
    return "unknown";
}

// ---- parsing ----

Result<GitStatusReport> parse_git_status(std::string_view output) {
    // Records keep the order in which Git wrote them, and the entry limit applied later depends on
    // that order.
    GitStatusReport report;
    NulPieces pieces(output);
    while (auto piece = pieces.next()) {
        std::string_view record = *piece;
        if (record.empty()) continue;
        GitStatusRecord change;
        switch (record.front()) {
            case '!':
                // Ignored files are no changes. Like the headers, they use continue and so skip
                // the push at the end of the loop.
                continue;
            case '#':
                if (auto header = parse_branch_header(record, report); !header) {
                    return tl::unexpected(header.error());
                }
                continue;
            case '1': {
                // Nine fields: the type, the status pair, the submodule state, three file modes,
                // two object ids and the path.
                auto fields = split_status_record(record, 9, "ordinary change");
                if (!fields) return tl::unexpected(fields.error());
                if (auto columns = parse_change_columns(*fields, change); !columns) {
                    return tl::unexpected(columns.error());
                }
                change.path = std::string(fields->back());
                break;
            }
            case '2': {
                // With -z Git writes the old path as a piece of its own after the record. It has
                // to be taken here, or the loop would read that path as the next record.
                auto source = pieces.next();
                if (!source || source->empty()) {
                    return fail("Git returned an incomplete rename or copy record");
                }
                // One field more than an ordinary change: the similarity score stands before the
                // path.
                auto fields = split_status_record(record, 10, "rename or copy");
                if (!fields) return tl::unexpected(fields.error());
                if (auto columns = parse_change_columns(*fields, change); !columns) {
                    return tl::unexpected(columns.error());
                }
                change.path = std::string(fields->back());
                change.source_path = std::string(*source);
                break;
            }
            case 'u': {
                // Eleven fields, since an unmerged path lists four modes and three object ids,
                // covering the three conflict stages and the worktree.
                auto fields = split_status_record(record, 11, "unmerged change");
                if (!fields) return tl::unexpected(fields.error());
                if (auto columns = parse_change_columns(*fields, change); !columns) {
                    return tl::unexpected(columns.error());
                }
                change.path = std::string(fields->back());
                change.conflict = true;
                break;
            }
            case '?':
                // Three bytes is the least that holds "? " and a path. Both status columns stay
                // empty for such a record.
                if (record.size() < 3 || !record.starts_with("? ")) {
                    return fail("Git returned a malformed untracked-file record");
                }
                change.path = std::string(record.substr(2));
                change.untracked = true;
                break;
            default:
                return fail("Git returned an unsupported status record type: " +
                            byte_as_character(static_cast<unsigned char>(record.front())));
        }
        report.records.push_back(std::move(change));
    }
    return report;
}

// An ordinary entry is "12\t3\ta.c" and one piece long. A rename is "1\t0\t" with an empty path,
// followed by the old and the new path as two more pieces.
Result<GitLineStatsMap> parse_git_numstat(std::string_view output) {
    GitLineStatsMap stats;
    NulPieces pieces(output);
    while (auto piece = pieces.next()) {
        std::string_view entry = *piece;
        if (entry.empty()) continue;
        std::size_t first_tab = entry.find('\t');
        // A missing first tab is passed on as npos, so the single test below covers both tabs.
        std::size_t second_tab =
            first_tab == std::string_view::npos ? first_tab : entry.find('\t', first_tab + 1);
        if (second_tab == std::string_view::npos) {
            return fail("Git returned malformed change statistics");
        }
        std::string_view additions = entry.substr(0, first_tab);
        // For "12\t3\ta.c" the tabs are at 2 and 4, so the deletions start at 3 and are 4 - 2 - 1
        // = 1 long. Later tabs belong to the path.
        std::string_view deletions = entry.substr(first_tab + 1, second_tab - first_tab - 1);
        std::string_view path = entry.substr(second_tab + 1);
        if (path.empty()) {
            // A rename: the source and the destination follow as pieces of their own.
            auto source = pieces.next();
            auto destination = source ? pieces.next() : std::nullopt;
            if (!source || source->empty() || !destination || destination->empty()) {
                return fail("Git returned incomplete rename statistics");
            }
            // The counts are filed under the new path, the same one a status record holds in
            // `path`.
            path = *destination;
        }
        GitLineStats line_stats;
        // Git writes dashes in both columns for a binary file. A dash in just one column falls
        // through to the number parser and is refused.
        if (additions == "-" && deletions == "-") {
            line_stats.binary = true;
        } else {
            auto added = parse_change_count(additions, "addition");
            if (!added) return tl::unexpected(added.error());
            auto deleted = parse_change_count(deletions, "deletion");
            if (!deleted) return tl::unexpected(deleted.error());
            line_stats.additions = *added;
            line_stats.deletions = *deleted;
        }
        // A second entry for the same path replaces the first.
        stats.insert_or_assign(std::string(path), line_stats);
    }
    return stats;
}

// Makes a path printable in one of two ways. Valid UTF-8 keeps its characters, backslashes
// included, and only control and direction characters are replaced. Anything else is written byte
// by byte. The `escaped` flag matters to a reader: a name holding a line feed and one holding a
// backslash and an n give the same text, but only the first sets the flag.
EscapedGitPath escape_git_path(std::string_view bytes) {
    EscapedGitPath out;
    out.text.reserve(bytes.size());
    if (is_valid_utf8(bytes)) {
        std::size_t at = 0;
        while (at < bytes.size()) {
            const std::size_t length = sequence_length(static_cast<unsigned char>(bytes[at]));
            std::string_view sequence = bytes.substr(at, length);
            at += length;
            const char32_t c = decode_sequence(sequence);
            if (c == '\t') {
                out.text += "\\t";
            } else if (c == '\n') {
                out.text += "\\n";
            } else if (c == '\r') {
                out.text += "\\r";
            } else if (needs_code_point_escape(c)) {
                append_code_point_escape(c, out.text);
            } else {
                out.text += sequence;
                // Skips the flag below, which is thus set only when something was replaced.
                continue;
            }
            out.escaped = true;
        }
        return out;
    }
    // Set for every path that is not valid UTF-8, since at least one of its bytes needs the \x
    // form.
    out.escaped = true;
    for (char ch : bytes) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte == '\t') {
            out.text += "\\t";
        } else if (byte == '\n') {
            out.text += "\\n";
        } else if (byte == '\r') {
            out.text += "\\r";
        } else if (byte == '\\') {
            // Doubled in this form so that a name containing the characters \xE9 cannot be
            // mistaken for the escaped byte E9.
            out.text += "\\\\";
        } else if (byte >= 0x20 && byte <= 0x7E) {
            out.text.push_back(ch);
        } else {
            // Bytes of well-formed multi-byte characters land here too: once a path is invalid
            // anywhere, all its non-ASCII bytes are shown in hex.
            out.text += "\\x";
            out.text.push_back(upper_hex[byte >> 4]);
            out.text.push_back(upper_hex[byte & 0xF]);
        }
    }
    return out;
}

// ---- identifiers ----

std::string git_change_id(const GitStatusRecord& record) {
    // Built from raw path bytes, statuses and flags, without line counts, so further edits to a
    // file keep its id while its statuses and flags stay the same. The tag, the field order and
    // the encodings together define the id; changing one changes every id.
    Sha256 hash;
    hash.tag("vantorel-git-change-v1");
    hash.length_prefixed(record.path);
    // An absent source hashes like an empty one. The two cannot clash for parsed records, because
    // parse_git_status refuses an empty source path.
    hash.length_prefixed(record.source_path ? std::string_view(*record.source_path) : std::string_view());
    hash.length_prefixed(optional_status_name(record.index_status));
    hash.length_prefixed(optional_status_name(record.worktree_status));
    hash.flag(record.conflict);
    hash.flag(record.untracked);
    hash.flag(record.submodule_commit_changed);
    hash.flag(record.submodule_modified);
    hash.flag(record.submodule_untracked);
    return hash.hex();
}

std::string git_snapshot_id(const std::optional<std::string>& directory_identity,
                            const GitStatusOutputs& outputs) {
    Sha256 hash;
    hash.tag("vantorel-git-change-snapshot-v1");
    // An absent identity hashes exactly like an empty one.
    hash.length_prefixed(directory_identity ? std::string_view(*directory_identity)
                                            : std::string_view());
    // Hashes the raw command outputs, not the parsed snapshot, so the id also reacts to branch
    // headers and to changes cut off by the entry limit.
    hash.length_prefixed(outputs.status);
    hash.length_prefixed(outputs.staged);
    hash.length_prefixed(outputs.unstaged);
    return hash.hex();
}

// ---- the inspection ----

Result<std::string> read_git_numstat(const std::filesystem::path& folder,
                                     const ProjectFilterDrivers& filters, bool cached) {
    // With --cached Git compares the last commit with the index; the call further down compares
    // the index with the worktree. Both use the same 50% rename threshold as the status command,
    // so that renames are paired alike and the counts are found under the record's path.
    if (cached) {
        return run_change_command(folder, filters,
                                  {"diff", "--cached", "--find-renames=50%", "--numstat", "-z",
                                   "--no-ext-diff", "--no-textconv", "--"},
                                  git_staged_stats_context);
    }
    // --no-ext-diff and --no-textconv keep Git from running configured diff and conversion
    // programs, so the counts come from Git's own comparison.
    return run_change_command(folder, filters,
                              {"diff", "--find-renames=50%", "--numstat", "-z", "--no-ext-diff",
                               "--no-textconv", "--"},
                              git_unstaged_stats_context);
}

Result<GitStatusOutputs> read_git_status_snapshot(const std::filesystem::path& folder,
                                                  const ProjectFilterDrivers& filters) {
    GitStatusOutputs outputs;
    // The explicit options take the place of the user's Git settings for these points. -z gives
    // paths unquoted and ended by zero bytes, and --untracked-files=all lists single files instead
    // of whole new folders.
    auto status = run_change_command(
        folder, filters,
        {"status", "--porcelain=v2", "-z", "--branch", "--ahead-behind", "--untracked-files=all",
         "--ignore-submodules=none", "--find-renames=50%"},
        git_changes_context);
    if (!status) return tl::unexpected(status.error());
    outputs.status = std::move(*status);
    // The three commands run one after another, so the tree may change between them. One pass
    // alone is therefore no consistent picture; read_stable_git_outputs compares passes for that
    // reason.
    auto staged = read_git_numstat(folder, filters, true);
    if (!staged) return tl::unexpected(staged.error());
    outputs.staged = std::move(*staged);
    auto unstaged = read_git_numstat(folder, filters, false);
    if (!unstaged) return tl::unexpected(unstaged.error());
    outputs.unstaged = std::move(*unstaged);
    return outputs;
}

// Takes the pass as a function, so the repetition itself does not depend on Git. An error in any
// pass is returned at once and not retried.
Result<GitStatusOutputs> read_stable_git_outputs(
    const std::function<Result<GitStatusOutputs>()>& read_pass) {
    auto previous = read_pass();
    if (!previous) return previous;
    // No pause between passes: two identical consecutive reads are the proof of a quiet tree.
    for (int pass = 1; pass < git_change_max_passes; ++pass) {
        auto current = read_pass();
        if (!current) return current;
        // Only neighbouring passes are compared: A, B, B succeeds at the third read, while A, B, A
        // goes on until the passes run out.
        if (*current == *previous) return current;
        previous = std::move(current);
    }
    return fail(
        "The Git worktree changed during inspection; wait for active edits or builds to finish and "
        "try again");
}

// Works on the given texts alone and runs no command, so equal outputs and identity give an equal
// snapshot.
Result<GitChangeSnapshot> build_git_change_snapshot(
    const GitStatusOutputs& outputs, const std::optional<std::string>& directory_identity) {
    auto report = parse_git_status(outputs.status);
    if (!report) return tl::unexpected(report.error());
    auto staged = parse_git_numstat(outputs.staged);
    if (!staged) return tl::unexpected(staged.error());
    auto unstaged = parse_git_numstat(outputs.unstaged);
    if (!unstaged) return tl::unexpected(unstaged.error());

    GitChangeSnapshot snapshot;
    snapshot.directory_identity = directory_identity;
    snapshot.branch = report->branch;
    snapshot.upstream = report->upstream;
    snapshot.ahead = report->ahead;
    snapshot.behind = report->behind;
    snapshot.detached = report->detached;
    snapshot.unborn = report->unborn;
    // Taken before the entry limit cuts the list, as are the counters below, so the totals cover
    // changes that are not listed.
    snapshot.total_changes = report->records.size();
    for (const GitStatusRecord& record : report->records) {
        if (record.conflict) ++snapshot.conflict_count;
        if (record.untracked) ++snapshot.untracked_count;
        // Conflicts and untracked files have counters of their own and are left out of the staged
        // and unstaged ones. A file with both columns set, such as "MM", counts in both, so those
        // two may add up to more than the total.
        if (record.conflict || record.untracked) continue;
        if (record.index_status) ++snapshot.staged_count;
        if (record.worktree_status) ++snapshot.unstaged_count;
    }
    snapshot.snapshot_id = git_snapshot_id(directory_identity, outputs);

    // Keeps the first records in Git's order when there are more than the limit.
    const std::size_t kept = std::min(report->records.size(), git_change_entry_limit);
    snapshot.changes.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) {
        const GitStatusRecord& record = report->records[i];
        GitChangeEntry entry;
        // Hashes the record before its paths are escaped, so a change to the display form leaves
        // the ids alone.
        entry.id = git_change_id(record);
        EscapedGitPath path = escape_git_path(record.path);
        entry.path = std::move(path.text);
        entry.path_escaped = path.escaped;
        if (record.source_path) {
            EscapedGitPath source = escape_git_path(*record.source_path);
            entry.original_path = std::move(source.text);
            entry.original_path_escaped = source.escaped;
        }
        entry.index_status = record.index_status;
        entry.worktree_status = record.worktree_status;
        entry.conflict = record.conflict;
        entry.untracked = record.untracked;
        entry.submodule_commit_changed = record.submodule_commit_changed;
        entry.submodule_modified = record.submodule_modified;
        entry.submodule_untracked = record.submodule_untracked;
        // Looks up the raw path, which is how the map is keyed; the escaped entry.path could miss.
        // Without a match, as for an untracked file, the counts stay unset.
        if (auto found = staged->find(record.path); found != staged->end()) {
            entry.staged_additions = found->second.additions;
            entry.staged_deletions = found->second.deletions;
            entry.staged_binary = found->second.binary;
        }
        if (auto found = unstaged->find(record.path); found != unstaged->end()) {
            entry.unstaged_additions = found->second.additions;
            entry.unstaged_deletions = found->second.deletions;
            entry.unstaged_binary = found->second.binary;
        }
        snapshot.changes.push_back(std::move(entry));
    }
    // Exactly as many changes as the limit is still a complete list.
    snapshot.truncated = snapshot.total_changes > git_change_entry_limit;
    return snapshot;
}

Result<GitChangeSnapshot> inspect_git_changes(const std::filesystem::path& folder,
                                              const std::optional<std::string>& directory_identity) {
    // Only success matters here: the resolved root is not used, and the commands below run in
    // `folder` itself.
    if (auto root = resolve_worktree_root(folder, std::string(git_changes_context)); !root) {
        return tl::unexpected(root.error());
    }
    // Read once before the passes, so all of them run with the same filter settings.
    auto filters = read_project_filter_drivers(folder, std::string(git_changes_context));
    if (!filters) return tl::unexpected(filters.error());
    auto outputs =
        read_stable_git_outputs([&] { return read_git_status_snapshot(folder, *filters); });
    if (!outputs) return tl::unexpected(outputs.error());
    return build_git_change_snapshot(*outputs, directory_identity);
}

// ---- JSON ----

OrderedJson to_json(const GitChangeEntry& entry) {
    // Paths go out in display form, so they suit showing and not opening a file; the two escaped
    // flags tell when a path was altered.
    OrderedJson out = OrderedJson::object();
    out["id"] = entry.id;
    out["path"] = entry.path;
    out["originalPath"] = optional_json(entry.original_path);
    out["pathEscaped"] = entry.path_escaped;
    out["originalPathEscaped"] = entry.original_path_escaped;
    out["indexStatus"] = status_json(entry.index_status);
    out["worktreeStatus"] = status_json(entry.worktree_status);
    out["conflict"] = entry.conflict;
    out["untracked"] = entry.untracked;
    out["submoduleCommitChanged"] = entry.submodule_commit_changed;
    out["submoduleModified"] = entry.submodule_modified;
    out["submoduleUntracked"] = entry.submodule_untracked;
    // A count that was not set stays distinct from 0, which means that Git reported the file with
    // no lines added.
    out["stagedAdditions"] = optional_json(entry.staged_additions);
    out["stagedDeletions"] = optional_json(entry.staged_deletions);
    out["stagedBinary"] = entry.staged_binary;
    out["unstagedAdditions"] = optional_json(entry.unstaged_additions);
    out["unstagedDeletions"] = optional_json(entry.unstaged_deletions);
    out["unstagedBinary"] = entry.unstaged_binary;
    return out;
}

OrderedJson to_json(const GitChangeSnapshot& snapshot) {
    OrderedJson changes = OrderedJson::array();
    for (const GitChangeEntry& entry : snapshot.changes) changes.push_back(to_json(entry));
    OrderedJson out = OrderedJson::object();
    out["snapshotId"] = snapshot.snapshot_id;
    out["directoryIdentity"] = optional_json(snapshot.directory_identity);
    out["branch"] = optional_json(snapshot.branch);
    out["upstream"] = optional_json(snapshot.upstream);
    out["ahead"] = snapshot.ahead;
    out["behind"] = snapshot.behind;
    out["detached"] = snapshot.detached;
    out["unborn"] = snapshot.unborn;
    // Moved to avoid copying the list; `changes` must not be read after this line.
    out["changes"] = std::move(changes);
    // May be larger than the length of "changes"; "truncated" is true in just that case.
    out["totalChanges"] = snapshot.total_changes;
    out["stagedCount"] = snapshot.staged_count;
    out["unstagedCount"] = snapshot.unstaged_count;
    out["untrackedCount"] = snapshot.untracked_count;
    out["conflictCount"] = snapshot.conflict_count;
    out["truncated"] = snapshot.truncated;
    return out;
}

}  // namespace vantorel
