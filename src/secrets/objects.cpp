#include "secrets/objects.hpp"

#include <sys/wait.h>

#include <charconv>
#include <cstring>

#include "base/text.hpp"
#include "git/read_only.hpp"
#include "platform/pipe_io.hpp"
#include "platform/process.hpp"

namespace vantorel {

namespace {

namespace fs = std::filesystem;
using platform::BufferedPipeReader;

constexpr std::string_view kLfsVersionLine = "version https://git-lfs.github.com/spec/v1\n";
static_assert(kLfsVersionLine.size() == 43);

std::optional<std::uint64_t> parse_size(std::string_view text) {
    std::uint64_t value = 0;
    if (text.empty()) return std::nullopt;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string short_id(const std::string& id) { return id.substr(0, 12); }

// Messages of one pass; the two passes differ only in their words.
struct PassWords {
    std::string_view cannot_start;
    std::string_view no_stdin;
    std::string_view no_stdout;
    std::string_view cannot_finish;
    std::string_view exited;
};

constexpr PassWords kInspectionWords{
    "Could not start Git object inspection: ", "Git object inspection stdin was unavailable",
    "Git object inspection stdout was unavailable", "Could not finish Git object inspection: ",
    "Git object inspection exited with "};
constexpr PassWords kScanningWords{
    "Could not start Git object scanning: ", "Git object scanner stdin was unavailable",
    "Git object scanner stdout was unavailable", "Could not finish Git object scanning: ",
    "Git object scanning exited with "};

// One cat-file child with its request pipe; dropping it mid-pass closes the pipe and kills and
// reaps the child.
class CatFilePass {
public:
    static Result<CatFilePass> start(const GitScanContext& context, std::string_view mode,
                                     const PassWords& words) {
        CatFilePass pass(words);
        auto pipe = platform::OwnedPipe::create();
        if (!pipe) return fail(std::string(words.cannot_start) + pipe.error().message);
        GitCommand command = scan_git_command(context);
        command.arg("cat-file").arg(std::string(mode));
        command.in = GitCommand::Stream::null;
        command.out = GitCommand::Stream::pipe;
        command.err = GitCommand::Stream::null;
        auto child = spawn_git(command, pipe->read_fd());
        if (!child) return fail(std::string(words.cannot_start) + child.error().message);
        pipe->close_read();
        pass.input_ = std::move(*pipe);
        pass.child_ = std::move(*child);
        if (pass.input_.write_fd() < 0) return fail(std::string(words.no_stdin));
        if (pass.child_.stdout_fd() < 0) return fail(std::string(words.no_stdout));
        pass.reader_.emplace(pass.child_.stdout_fd());
        return pass;
    }

    // Under the pass's SIGPIPE block. The answer cannot be there yet, so the reader first waits.
    Status request(platform::SigpipeBlock& block, const std::string& id) {
        request_.assign(id).push_back('\n');
        auto written = block.write_all(input_.write_fd(), request_);
        if (written) reader_->expect_wait();
        return written;
    }
    BufferedPipeReader& reader() { return *reader_; }

    Status finish() {
        input_.close_write();
        auto status = child_.wait();
        if (!status) return fail(std::string(words_.cannot_finish) + status.error().message);
        if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
            return fail(std::string(words_.exited) + exit_status_text(*status));
        }
        return {};
    }

private:
    explicit CatFilePass(const PassWords& words) : words_(words) {}

    PassWords words_;
    // Declared before the child: the request pipe closes first, so a living child sees the end
    // of its input before it is killed.
    platform::OwnedPipe input_;
    platform::ChildProcess child_;
    std::optional<BufferedPipeReader> reader_;
    std::string request_;
};

// `sink` is the pass's one content buffer: cleared here, its capacity kept from object to object
// so that reading a text neither reallocates nor touches fresh pages.
// A failure reads "{what}{id}: {cause}"; the sentence is built only then.
Status read_object_bytes(BufferedPipeReader& reader, std::uint64_t size, std::string& sink,
                         std::string_view what, const std::string& id) {
    sink.clear();
    sink.reserve(static_cast<std::size_t>(size));
    if (auto read = reader.read_exact(static_cast<std::size_t>(size), &sink); !read) {
        return fail(std::string(what) + id + ": " + read.error().message);
    }
    return {};
}

Status discard_object_bytes(BufferedPipeReader& reader, std::uint64_t count) {
    // The reader drops what it reads through its own 8 KiB buffer.
    while (count > 0) {
        const std::uint64_t piece = std::min<std::uint64_t>(count, scan_peek_size);
        if (auto read = reader.read_exact(static_cast<std::size_t>(piece), nullptr); !read) {
            return fail("Could not discard Git object bytes: " + read.error().message);
        }
        count -= piece;
    }
    return {};
}

bool has_zero_byte(std::string_view bytes) {
    return std::memchr(bytes.data(), '\0', bytes.size()) != nullptr;
}

Status scan_commit(BufferedPipeReader& reader, const ScanObject& object, std::string& bytes,
                   ScanAccumulator& accumulator) {
    const std::string display = object_display_name(object);
    if (object.size > scan_text_limit) {
        if (auto dropped = discard_object_bytes(reader, object.size); !dropped) return dropped;
        push_unique_skipped(accumulator, display);
        return {};
    }
    if (auto read = read_object_bytes(reader, object.size, bytes, "Could not read Git commit ",
                                      object.id);
        !read) {
        return read;
    }
    const std::string text = replace_invalid_utf8(bytes);
    const std::size_t blank = text.find("\n\n");
    const std::string_view message =
        blank == std::string::npos ? std::string_view() : std::string_view(text).substr(blank + 2);
    scan_text_for_secrets(message, display, FindingSource::history, accumulator.findings);
    return {};
}

Status scan_blob(BufferedPipeReader& reader, const ScanObject& object, FindingSource source,
                 std::string& bytes, ScanAccumulator& accumulator) {
    ++accumulator.files;
    for (const std::string& path : object.paths) {
        if (is_environment_file(path)) {
            accumulator.findings.push_back(environment_file_finding(path, source));
        }
    }
    const std::string display = object_display_name(object);
    if (object.size > scan_text_limit) {
        if (auto read = read_object_bytes(reader, scan_peek_size, bytes,
                                          "Could not inspect large Git blob ", object.id);
            !read) {
            return read;
        }
        if (auto dropped = discard_object_bytes(reader, object.size - scan_peek_size); !dropped) {
            return dropped;
        }
        if (!has_zero_byte(bytes)) push_unique_skipped(accumulator, display);
        return {};
    }
    if (auto read = read_object_bytes(reader, object.size, bytes, "Could not read Git blob ",
                                      object.id);
        !read) {
        return read;
    }
    if (has_zero_byte(bytes)) return {};
    if (!is_valid_utf8(bytes)) {
        push_unique_skipped(accumulator, display);
        return {};
    }
    if (is_git_lfs_pointer(bytes)) {
        SecretFinding finding;
        finding.file = display;
        finding.rule = "Git LFS content was not inspected";
        finding.match = "[LFS pointer redacted]";
        finding.severity = FindingSeverity::critical;
        finding.where = source;
        finding.can_override = false;
        accumulator.findings.push_back(std::move(finding));
        return {};
    }
    scan_text_for_secrets(bytes, display, source, accumulator.findings);
    return {};
}

}  // namespace

std::vector<std::string_view> split_git_fields(std::string_view line) {
    auto space = [](char c) {
        return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
    };
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && space(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !space(line[i])) ++i;
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

GitCommand scan_git_command(const GitScanContext& context) {
    GitCommand command = read_only_git_command(context.folder);
    if (context.git_dir) command.env("GIT_DIR", context.git_dir->string());
    if (context.object_dir) command.env("GIT_OBJECT_DIRECTORY", context.object_dir->string());
    return command;
}

Result<std::string> parse_object_id(std::string_view text) {
    const bool length_ok = text.size() == 40 || text.size() == 64;
    bool hex = true;
    for (char c : text) {
        hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'));
    }
    if (!length_ok || !hex) return fail("Git returned an invalid object identifier");
    return std::string(text);
}

bool is_environment_file(std::string_view path) {
    std::string_view last;
    bool any = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= path.size(); ++i) {
        if (i == path.size() || path[i] == '/' || path[i] == '\\') {
            std::string_view component = path.substr(start, i - start);
            start = i + 1;
            if (component.empty() || component == ".") continue;
            last = component;
            any = true;
        }
    }
    if (!any || last == "..") return false;
    const std::string name = lower_case_full(last);
    if (name == ".env") return true;
    return name.starts_with(".env.") && name != ".env.example";
}

bool is_git_lfs_pointer(std::string_view content) {
    if (!content.starts_with(kLfsVersionLine)) return false;
    bool oid = false;
    bool size = false;
    std::size_t position = 0;
    while (position < content.size()) {
        std::size_t end = content.find('\n', position);
        if (end == std::string_view::npos) end = content.size();
        std::string_view line = content.substr(position, end - position);
        if (end < content.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        oid = oid || line.starts_with("oid sha256:");
        size = size || line.starts_with("size ");
        position = end + 1;
    }
    return oid && size;
}

SecretFinding environment_file_finding(const std::string& path, FindingSource source) {
    SecretFinding finding;
    finding.file = path;
    finding.rule = source == FindingSource::history ? "Environment file appears in Git history"
                                                    : "Environment file would be pushed";
    finding.match = "[filename redacted]";
    finding.severity = FindingSeverity::critical;
    finding.where = source;
    finding.can_override = true;
    return finding;
}

std::string object_display_name(const ScanObject& object) {
    if (object.kind == ScanObjectKind::commit) return "commit " + short_id(object.id) + " message";
    if (!object.paths.empty()) return object.paths.front();
    return "blob " + short_id(object.id);
}

void push_unique_skipped(ScanAccumulator& accumulator, const std::string& display_name) {
    if (accumulator.skipped_seen.insert(display_name).second) {
        accumulator.skipped_files.push_back(display_name);
    }
}

Result<std::vector<ScanObject>> inspect_git_objects(const GitScanContext& context,
                                                    const ScanObjectMap& objects) {
    std::vector<ScanObject> listed;
    if (objects.empty()) return listed;
    auto pass = CatFilePass::start(context, "--batch-check", kInspectionWords);
    if (!pass) return tl::unexpected(pass.error());
    platform::SigpipeBlock block;
    for (const auto& [id, paths] : objects) {
        if (auto sent = pass->request(block, id); !sent) {
            return fail("Could not request Git object metadata: " + sent.error().message);
        }
        auto line = pass->reader().read_line(scan_answer_line_limit);
        if (!line) return fail("Could not read Git object metadata: " + line.error().message);
        if (line->too_long) return fail("Git returned invalid object metadata for " + id);
        const auto fields = split_git_fields(line->text);
        if (fields.size() != 3) return fail("Git returned invalid object metadata for " + id);
        ScanObjectKind kind;
        if (fields[1] == "blob") {
            kind = ScanObjectKind::blob;
        } else if (fields[1] == "commit") {
            kind = ScanObjectKind::commit;
        } else {
            continue;
        }
        auto size = parse_size(fields[2]);
        if (!size) return fail("Git returned an invalid object size for " + id);
        listed.push_back(ScanObject{id, std::vector<std::string>(paths.begin(), paths.end()),
                                    *size, kind});
    }
    if (auto finished = pass->finish(); !finished) return tl::unexpected(finished.error());
    return listed;
}

Status scan_git_objects(const GitScanContext& context, const std::vector<ScanObject>& objects,
                        FindingSource source, ScanAccumulator& accumulator) {
    if (objects.empty()) return {};
    auto pass = CatFilePass::start(context, "--batch", kScanningWords);
    if (!pass) return tl::unexpected(pass.error());
    BufferedPipeReader& reader = pass->reader();
    platform::SigpipeBlock block;
    std::string content;
    for (const ScanObject& object : objects) {
        if (auto sent = pass->request(block, object.id); !sent) {
            return fail("Could not request a Git object: " + sent.error().message);
        }
        auto header = reader.read_line(scan_answer_line_limit);
        if (!header) return fail("Could not read a Git object header: " + header.error().message);
        const auto fields = header->too_long ? std::vector<std::string_view>()
                                             : split_git_fields(header->text);
        if (fields.size() != 3 || fields[0] != object.id) {
            return fail("Git returned an invalid object header for " + object.id);
        }
        auto size = parse_size(fields[2]);
        if (!size) return fail("Git returned an invalid object size for " + object.id);
        if (*size != object.size) return fail("Git object " + object.id + " changed while scanning");
        Status read = object.kind == ScanObjectKind::commit
                          ? scan_commit(reader, object, content, accumulator)
                          : scan_blob(reader, object, source, content, accumulator);
        if (!read) return read;
        auto separator = reader.read_byte();
        if (!separator) {
            return fail("Could not finish reading Git object " + object.id + ": " +
                        separator.error().message);
        }
        if (*separator != '\n') return fail("Git returned malformed object data for " + object.id);
    }
    return pass->finish();
}

}  // namespace vantorel
