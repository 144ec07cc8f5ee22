// Git object reading for the secret scan. The scan never reads the project's files: it reads the
// Git objects a push would send. Two long-lived `git cat-file` children do the reading, one for
// type and size (--batch-check) and one for content (--batch), each spoken to strictly in turn
// from the calling thread: one id written, its whole answer read, then the next, so neither pipe
// can fill against the other. Standard error goes to /dev/null, so no third pipe needs draining.
//
// Each distinct object is read once, in byte order of ids. No text over 1 MiB is held in memory:
// a larger blob is peeked (8 KiB) and the rest discarded in 8 KiB pieces. A Git that dies answers
// the next write with "Broken pipe"; on any failure the child is dropped (its tree killed and
// reaped) and the scan fails with one sentence naming the object.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "git/runner.hpp"
#include "secrets/patterns.hpp"

namespace vantorel {

// Where the Git commands of one scan run: the folder, and the temporary repository or object
// directory of a safety snapshot.
struct GitScanContext {
    std::filesystem::path folder;
    std::optional<std::filesystem::path> git_dir;
    std::optional<std::filesystem::path> object_dir;
};

// A read-only Git run in the scan's context (GIT_DIR / GIT_OBJECT_DIRECTORY as it says).
GitCommand scan_git_command(const GitScanContext& context);

// Object id -> its paths, both in byte order; an id may have none.
using ScanObjectMap = std::map<std::string, std::set<std::string>>;

enum class ScanObjectKind { blob, commit };

struct ScanObject {
    std::string id;
    std::vector<std::string> paths;
    std::uint64_t size = 0;
    ScanObjectKind kind = ScanObjectKind::blob;
};

struct ScanAccumulator {
    std::vector<std::string> skipped_files;  // in the order first met, each once
    std::set<std::string> skipped_seen;      // the same names, for the duplicate test
    std::vector<SecretFinding> findings;     // in the order found
    std::uint64_t files = 0;                 // blobs examined
};

inline constexpr std::uint64_t scan_text_limit = 1'048'576;
inline constexpr std::size_t scan_peek_size = 8'192;
// Longest header or metadata line accepted from cat-file; a longer one is malformed.
inline constexpr std::size_t scan_answer_line_limit = 4'096;

// The fields of a Git answer line, split at runs of ASCII white space.
std::vector<std::string_view> split_git_fields(std::string_view line);

// 40 or 64 ASCII hexadecimal digits, else "Git returned an invalid object identifier".
Result<std::string> parse_object_id(std::string_view text);
bool is_environment_file(std::string_view path);
// The published pointer form: the version line first, an "oid sha256:" line and a "size " line.
bool is_git_lfs_pointer(std::string_view content);

// "Environment file appears in Git history" / "Environment file would be pushed".
SecretFinding environment_file_finding(const std::string& path, FindingSource source);

std::string object_display_name(const ScanObject& object);
void push_unique_skipped(ScanAccumulator& accumulator, const std::string& display_name);

// The map's blobs and commits with their sizes, in byte order of ids; other types are dropped.
Result<std::vector<ScanObject>> inspect_git_objects(const GitScanContext& context,
                                                    const ScanObjectMap& objects);

// Reads every object and adds its findings, skips and count to the accumulator. Commit messages
// are always History findings, whatever `source` says.
Status scan_git_objects(const GitScanContext& context, const std::vector<ScanObject>& objects,
                        FindingSource source, ScanAccumulator& accumulator);

}  // namespace vantorel
