#include "secrets/scan.hpp"

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <unordered_set>

#include "base/text.hpp"
#include "git/default_gitignore.hpp"
#include "git/index_limit.hpp"
#include "git/publish_guards.hpp"
#include "git/read_only.hpp"
#include "git/runner.hpp"
#include "git/validation.hpp"
#include "platform/fs.hpp"
#include "platform/pipe_io.hpp"
#include "platform/process.hpp"
#include "platform/temp_directory.hpp"

namespace vantorel {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kGlobalIgnoreLimit = 1'048'576;
// Small answers (a configuration value, a key listing) that we need the exit code of.
constexpr std::uint64_t kAnswerLimit = 16 * 1024 * 1024;

BoundedRun history_run(std::string context) {
    return BoundedRun{history_listing_limit, history_listing_timeout, std::nullopt,
                      std::move(context)};
}

GitCommand with_args(GitCommand command, std::initializer_list<std::string> args) {
    for (const std::string& arg : args) command.arg(arg);
    return command;
}

Result<std::string> git_text(const GitCommand& command, const std::string& context) {
    auto out = run_git_output(command, context);
    if (!out) return tl::unexpected(out.error());
    return git_stdout_text(*out);
}

// A finished run whose exit code the caller weighs itself.
struct FinishedRun {
    int wait_status = 0;
    std::string out;
    std::string err;
    bool exited_with(int code) const { return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == code; }
};

// Why such a run did not finish: it could not start, its input could not be written, waiting
// for it failed (a failed read, the time limit, output past the limit), or it ended without an
// exit of Git's own (the quit or a signal), which is no answer to weigh. `cause` is bare.
struct RunFailure {
    enum class Step { start, write, wait, ended } step;
    std::string cause;
};

// Runs the command with `input` on its standard input (the null device when there is none).
tl::expected<FinishedRun, RunFailure> run_with_status(GitCommand command,
                                                      std::optional<std::string_view> input = {}) {
    using Step = RunFailure::Step;
    command.in = GitCommand::Stream::null;
    command.out = GitCommand::Stream::pipe;
    command.err = GitCommand::Stream::pipe;
    std::optional<platform::OwnedPipe> pipe;
    if (input) {
        auto made = platform::OwnedPipe::create();
        if (!made) return tl::unexpected(RunFailure{Step::start, made.error().message});
        pipe = std::move(*made);
    }
    auto child = spawn_git(command, pipe ? pipe->read_fd() : -1);
    if (!child) return tl::unexpected(RunFailure{Step::start, child.error().message});
    if (pipe) {
        pipe->close_read();
        // Our inputs are far below a pipe's capacity, so writing before reading cannot block.
        if (auto written = platform::write_all_no_sigpipe(pipe->write_fd(), *input); !written) {
            return tl::unexpected(RunFailure{Step::write, written.error().message});
        }
        pipe->close_write();
    }
    auto capture = platform::capture_bounded(
        *child, platform::BoundedCaptureSettings{
                    kAnswerLimit,
                    std::chrono::duration_cast<std::chrono::milliseconds>(history_listing_timeout),
                    std::chrono::milliseconds(5000)});
    auto waiting = [](std::string cause) { return tl::unexpected(RunFailure{Step::wait, std::move(cause)}); };
    if (capture.failure != platform::BoundedCapture::Failure::none) return waiting(capture.failure_error);
    if (child->ended_by_quit()) return tl::unexpected(RunFailure{Step::ended, std::string(git_stopped_by_quit)});
    if (capture.out.error) return waiting(*capture.out.error);
    if (capture.err.error) return waiting(*capture.err.error);
    if (capture.timed_out) {
        return waiting("git exceeded the " + std::to_string(history_listing_timeout.count()) +
                       " second timeout");
    }
    if (capture.out.data.size() > kAnswerLimit || capture.err.data.size() > kAnswerLimit) {
        return waiting("output exceeded the " + std::to_string(kAnswerLimit) + "-byte safety limit");
    }
    FinishedRun finished{capture.wait_status, std::move(capture.out.data), std::move(capture.err.data)};
    if (!WIFEXITED(finished.wait_status)) {
        return tl::unexpected(RunFailure{
            Step::ended, git_failure_detail(GitCapturedOutput{finished.wait_status, {}, std::move(finished.err)})});
    }
    return finished;
}

bool is_special_file(mode_t mode) {
    return S_ISFIFO(mode) || S_ISSOCK(mode) || S_ISCHR(mode) || S_ISBLK(mode);
}

Status check_grafts(const fs::path& folder) {
    auto printed = read_only_git_output(folder, {"rev-parse", "--git-path", "info/grafts"},
                                        "Could not inspect Git history overrides");
    if (!printed) return tl::unexpected(printed.error());
    const std::string text = git_stdout_path(*printed);
    if (text.empty()) return {};
    const fs::path path = resolve_git_output_path(folder, text);
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return {};
    // Git opens a pipe or device there and waits on it; it can hide history just as well.
    const bool refused = is_special_file(info.st_mode) || (S_ISREG(info.st_mode) && info.st_size > 0);
    if (refused) {
        return fail("Git graft files are not supported because they can hide history from the "
                    "safety scan");
    }
    return {};
}

Result<std::string> combined_ignore_rules(const GitScanContext& context) {
    GitCommand query = with_args(scan_git_command(context),
                                 {"config", "--path", "--get", "core.excludesFile"});
    auto answer = run_with_status(std::move(query));
    if (!answer) return fail("Could not inspect global Git ignore rules: " + answer.error().cause);
    std::optional<fs::path> source;
    if (answer->exited_with(0)) {
        const std::string text = git_stdout_path(answer->out);
        if (!text.empty()) source = resolve_git_output_path(context.folder, text);
    } else {
        source = default_user_git_file(UserGitFile::ignore);
    }
    std::string content;
    if (source) {
        // Outside input: read without blocking, regular files only, bounded. Git reads the whole
        // file for the publish, so rules that are not read whole here are no rules at all: the
        // scan is refused rather than reviewing a tree that the publish would never prepare.
        auto read = platform::read_file_bounded(*source, kGlobalIgnoreLimit);
        if (read) {
            content = std::move(*read);
            if (content.empty() || content.back() != '\n') content += '\n';
        } else if (read.error().too_large) {
            return fail(user_git_file_label(*source, UserGitFile::ignore) + " is larger than the limit of " +
                        std::to_string(kGlobalIgnoreLimit) +
                        " bytes that the safety snapshot reads; Vantorel will not publish this folder");
        } else if (auto special = refuse_special_user_git_file(*source, UserGitFile::ignore); !special) {
            return tl::unexpected(special.error());
        }
    }
    content += DEFAULT_GITIGNORE;
    return content;
}

Status write_whole_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return fail(platform::os_error_text(errno));
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) return fail(platform::os_error_text(errno));
    return {};
}

Result<std::string> hash_generated_gitignore(const GitScanContext& context) {
    const std::string context_text = "Could not hash the generated .gitignore";
    auto run = run_with_status(with_args(scan_git_command(context), {"hash-object", "-w", "--stdin"}),
                               DEFAULT_GITIGNORE);
    if (!run) {
        switch (run.error().step) {
            case RunFailure::Step::start:
                return fail(context_text + ": could not start git: " + run.error().cause);
            case RunFailure::Step::write:
                return fail(context_text + ": could not write to git: " + run.error().cause);
            case RunFailure::Step::wait:
                return fail(context_text + ": could not wait for git: " + run.error().cause);
            case RunFailure::Step::ended:
                return fail(context_text + ": " + run.error().cause);
        }
    }
    GitCapturedOutput output{run->wait_status, std::move(run->out), std::move(run->err)};
    if (!run->exited_with(0)) return fail(context_text + ": " + git_failure_detail(output));
    return git_stdout_text(output.out);
}

void add_tree_listing(std::string_view listing, ScanObjectMap& objects) {
    std::size_t position = 0;
    while (position < listing.size()) {
        std::size_t end = listing.find('\0', position);
        if (end == std::string_view::npos) end = listing.size();
        std::string_view record = listing.substr(position, end - position);
        position = end + 1;
        if (record.empty()) continue;
        const std::size_t tab = record.find('\t');
        if (tab == std::string_view::npos) continue;
        const auto fields = split_git_fields(record.substr(0, tab));
        if (fields.size() >= 3 && fields[1] == "blob") {
            objects[std::string(fields[2])].insert(replace_invalid_utf8(record.substr(tab + 1)));
        }
    }
}

// Whether Git reads a worktree-scoped configuration file at all. Without the extension it reads
// none, and `git config --worktree` either repeats the local file (one work tree) or refuses to
// run (a repository with linked worktrees). Git takes the extension from the repository's own
// configuration file, includes not followed, so the question is asked of exactly that file.
Result<bool> has_worktree_config(const fs::path& folder) {
    GitCommand command = with_args(read_only_git_command(folder),
                                   {"config", "--local", "--no-includes", "--type=bool", "--get",
                                    "extensions.worktreeConfig"});
    auto run = run_with_status(std::move(command));
    const std::string prefix = "Could not inspect --worktree Git configuration: ";
    if (!run) return fail(prefix + run.error().cause);
    if (run->exited_with(1)) return false;
    if (!run->exited_with(0)) {
        return fail(prefix + trim_unicode_whitespace(replace_invalid_utf8(run->err)));
    }
    return git_stdout_text(run->out) == "true";
}

// The snapshot starts from the project's own index, as the first commit will: a file staged
// with `add -f` despite an ignore rule stays in, and entries marked skip-worktree or
// assume-unchanged keep their staged content. No index yet means a fresh one.
Status copy_project_index(const fs::path& folder, const fs::path& target) {
    auto printed = read_only_git_output(folder, {"rev-parse", "--git-path", "index"},
                                        "Could not locate the Git index");
    if (!printed) return tl::unexpected(printed.error());
    const fs::path index = resolve_git_output_path(folder, git_stdout_path(*printed));
    // Read as the publish backs it up: non-blocking, regular files only, within the same limit.
    auto read = platform::read_file_bounded(index, git_index_backup_limit);
    if (!read) {
        if (read.error().not_found) return {};
        return fail("Could not copy the Git index at " + shown_path_text(index) +
                    " into the safety snapshot: " + read.error().cause);
    }
    if (auto written = write_whole_file(target, *read); !written) {
        return fail("Could not copy the Git index at " + shown_path_text(index) +
                    " into the safety snapshot: " + written.error().message);
    }
    return {};
}

std::uint64_t line_key(const SecretFinding& finding) { return finding.line.value_or(0); }

}  // namespace

OrderedJson to_json(const SecretScanReport& report) {
    OrderedJson json = OrderedJson::object();
    json["files"] = report.files;
    json["skipped"] = report.skipped;
    json["skippedFiles"] = report.skipped_files;
    json["historyScanned"] = report.history_scanned;
    OrderedJson findings = OrderedJson::array();
    for (const SecretFinding& finding : report.findings) findings.push_back(to_json(finding));
    json["findings"] = std::move(findings);
    json["snapshot"] = report.snapshot;
    return json;
}

SecretScanReport finish_scan_report(ScanAccumulator&& accumulator, bool history_scanned,
                                    std::string snapshot) {
    SecretScanReport report;
    report.skipped_files = std::move(accumulator.skipped_files);
    std::sort(report.skipped_files.begin(), report.skipped_files.end());
    report.skipped_files.erase(std::unique(report.skipped_files.begin(), report.skipped_files.end()),
                               report.skipped_files.end());
    report.skipped = report.skipped_files.size();
    std::unordered_set<std::string> seen;
    for (SecretFinding& finding : accumulator.findings) {
        std::string key = finding.file + "|" + std::string(source_display(finding.where)) + "|" +
                          finding.rule + "|" + finding.match + "|" +
                          std::to_string(line_key(finding));
        if (seen.insert(std::move(key)).second) report.findings.push_back(std::move(finding));
    }
    report.files = accumulator.files;
    report.history_scanned = history_scanned;
    report.snapshot = std::move(snapshot);
    return report;
}

Result<ScanObjectMap> parse_reachable_objects(std::string_view output) {
    ScanObjectMap objects;
    if (output.find('\0') == std::string_view::npos) {
        std::size_t position = 0;
        while (position < output.size()) {
            std::size_t end = output.find('\n', position);
            if (end == std::string_view::npos) end = output.size();
            std::string_view line = output.substr(position, end - position);
            position = end + 1;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (line.empty()) continue;
            const std::size_t space = line.find(' ');
            auto id = parse_object_id(line.substr(0, space));
            if (!id) return tl::unexpected(id.error());
            auto& paths = objects[*id];
            if (space != std::string_view::npos && space + 1 < line.size()) {
                paths.insert(replace_invalid_utf8(line.substr(space + 1)));
            }
        }
        return objects;
    }
    std::set<std::string>* latest = nullptr;
    std::size_t position = 0;
    while (position < output.size()) {
        std::size_t end = output.find('\0', position);
        if (end == std::string_view::npos) end = output.size();
        std::string_view piece = output.substr(position, end - position);
        position = end + 1;
        if (piece.empty()) continue;
        if (piece.starts_with("path=")) {
            if (latest != nullptr) latest->insert(replace_invalid_utf8(piece.substr(5)));
            continue;
        }
        auto id = parse_object_id(piece);
        if (!id) return tl::unexpected(id.error());
        latest = &objects[*id];
    }
    return objects;
}

Result<std::set<std::string>> list_config_keys_matching(const fs::path& folder,
                                                        std::string_view expression) {
    auto worktree_scope = has_worktree_config(folder);
    if (!worktree_scope) return tl::unexpected(worktree_scope.error());
    std::set<std::string> keys;
    for (const char* scope : {"--local", "--worktree"}) {
        if (std::string_view(scope) == "--worktree" && !*worktree_scope) continue;
        GitCommand command = with_args(read_only_git_command(folder),
                                       {"config", scope, "--includes", "--name-only",
                                        "--get-regexp", std::string(expression)});
        auto run = run_with_status(std::move(command));
        const std::string prefix = std::string("Could not inspect ") + scope + " Git configuration: ";
        if (!run) return fail(prefix + run.error().cause);
        if (run->exited_with(1)) continue;
        if (!run->exited_with(0)) {
            return fail(prefix + trim_unicode_whitespace(replace_invalid_utf8(run->err)));
        }
        const std::string text = replace_invalid_utf8(run->out);
        std::size_t position = 0;
        while (position < text.size()) {
            std::size_t end = text.find('\n', position);
            if (end == std::string::npos) end = text.size();
            std::string key = trim_unicode_whitespace(std::string_view(text).substr(position, end - position));
            position = end + 1;
            if (!key.empty()) keys.insert(std::move(key));
        }
    }
    return keys;
}

Status check_publish_git_config(const fs::path& folder) {
    auto joined = [](const std::set<std::string>& keys) {
        std::string text;
        for (const std::string& key : keys) {
            if (!text.empty()) text += ", ";
            text += key;
        }
        return text;
    };
    auto refused = list_config_keys_matching(folder, refused_settings_pattern);
    if (!refused) return tl::unexpected(refused.error());
    if (!refused->empty()) {
        return fail("Automatic publishing is disabled because this repository configures "
                    "executable or redirecting Git settings: " + joined(*refused));
    }
    auto promisor = list_config_keys_matching(folder, promisor_settings_pattern);
    if (!promisor) return tl::unexpected(promisor.error());
    if (!promisor->empty()) {
        return fail("Automatic publishing is disabled for partial-clone or promisor repositories "
                    "because all reviewed objects must already exist locally: " + joined(*promisor));
    }
    return {};
}

Result<SecretScanReport> scan_git_history(const fs::path& folder, const std::string& commit) {
    const GitScanContext context{folder, std::nullopt, std::nullopt};
    auto listing = run_git_bounded(
        with_args(scan_git_command(context), {"rev-list", "--objects", "-z", commit}),
        history_run("Could not enumerate the reachable Git objects"));
    if (!listing) return tl::unexpected(listing.error());
    auto map = parse_reachable_objects(*listing);
    if (!map) return tl::unexpected(map.error());
    listing->clear();
    auto objects = inspect_git_objects(context, *map);
    if (!objects) return tl::unexpected(objects.error());
    map->clear();

    ScanAccumulator accumulator;
    // The log keeps every name whole, also one that holds a line feed.
    auto paths = run_git_bounded(
        with_args(scan_git_command(context),
                  {"log", "-m", "--format=", "--name-only", "-z", "--no-renames", commit, "--"}),
        history_run("Could not enumerate historical Git paths"));
    if (!paths) return tl::unexpected(paths.error());
    std::size_t position = 0;
    while (position < paths->size()) {
        std::size_t end = paths->find('\0', position);
        if (end == std::string::npos) end = paths->size();
        std::string_view piece = std::string_view(*paths).substr(position, end - position);
        position = end + 1;
        if (piece.empty() || !is_environment_file(piece)) continue;
        accumulator.findings.push_back(
            environment_file_finding(replace_invalid_utf8(piece), FindingSource::history));
    }
    if (auto scanned = scan_git_objects(context, *objects, FindingSource::history, accumulator);
        !scanned) {
        return tl::unexpected(scanned.error());
    }
    return finish_scan_report(std::move(accumulator), true, "commit:" + commit);
}

Result<SecretScanReport> build_safety_snapshot(const fs::path& folder, bool has_git) {
    auto temp = platform::TempDirectory::create();
    if (!temp) return fail("Could not create a temporary Git index: " + temp.error().message);
    const fs::path& t = temp->path();
    GitScanContext context{folder, std::nullopt, std::nullopt};

    if (has_git) {
        auto printed = read_only_git_output(folder, {"rev-parse", "--git-path", "objects"},
                                            "Could not locate the Git object directory");
        if (!printed) return tl::unexpected(printed.error());
        auto objects = platform::canonical_path(resolve_git_output_path(folder, git_stdout_path(*printed)));
        if (!objects) return fail("Could not resolve the Git object directory: " + objects.error().message);
        std::error_code error;
        fs::create_directories(t / "objects" / "info", error);
        if (error) return fail("Could not create the temporary object directory: " + error.message());
        if (auto written = write_whole_file(t / "objects" / "info" / "alternates",
                                            git_alternate_entry(objects->path.string(), '\n') + "\n");
            !written) {
            return fail("Could not configure temporary Git object storage: " + written.error().message);
        }
        context.object_dir = t / "objects";
    } else {
        GitCommand init;
        init.working_dir = t;
        remove_git_environment(init);
        // The global configuration sink is the null device: no user setting shapes the repository.
        // Its branch is the one the publish gives the folder, so that settings included only on
        // that branch apply to the snapshot as they will to the commit.
        init.env("GIT_CONFIG_NOSYSTEM", "1").env("GIT_CONFIG_GLOBAL", "/dev/null");
        init.arg("init").arg("--bare").arg("--quiet").arg("--template=").arg("--object-format=sha1")
            .arg("-b").arg("main").arg((t / "repo.git").string());
        if (auto made = run_git_output(init, "Could not initialize the temporary Git repository"); !made) {
            return tl::unexpected(made.error());
        }
        context.git_dir = t / "repo.git";
        // Asked of the repository that stands for the folder's, before any Git reads the folder.
        if (auto blocking = refuse_blocking_user_git_files(scan_git_command(context), folder); !blocking) {
            return tl::unexpected(blocking.error());
        }
    }

    struct stat info {};
    bool own_ignore = true;
    if (::lstat((folder / ".gitignore").c_str(), &info) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) {
            return fail("Could not inspect the local .gitignore: " + platform::os_error_text(errno));
        }
        own_ignore = false;
    }
    std::error_code hooks_error;
    fs::create_directory(t / "hooks", hooks_error);
    if (hooks_error) {
        return fail("Could not isolate Git hooks for the safety snapshot: " + hooks_error.message());
    }
    std::optional<fs::path> combined;
    if (!own_ignore) {
        auto rules = combined_ignore_rules(context);
        if (!rules) return tl::unexpected(rules.error());
        if (auto written = write_whole_file(t / "combined-ignore", *rules); !written) {
            return fail("Could not write the combined Git ignore rules: " + written.error().message);
        }
        combined = t / "combined-ignore";
    }
    if (has_git) {
        if (auto copied = copy_project_index(folder, t / "index"); !copied) {
            return tl::unexpected(copied.error());
        }
    }
    auto index_command = [&](std::initializer_list<std::string> args) {
        GitCommand command = scan_git_command(context);
        set_snapshot_index_env(command, t / "index", t / "hooks",
                               context.git_dir ? std::optional<fs::path>(folder) : std::nullopt,
                               combined);
        // A split index would have Git write its shared part into the project's .git; a whole
        // index is written to T alone.
        command.arg("-c").arg("core.splitIndex=false");
        return with_args(std::move(command), args);
    };

    // The whole work tree without a pathspec, as the publish stages it: a pathspec that matches
    // only skip-worktree entries makes `add` refuse, while those entries are to keep their staged
    // content either way.
    if (auto staged = run_git_output(index_command({"-c", "core.autocrlf=false", "add", "-A"}),
                                     "Could not stage the files into the safety snapshot");
        !staged) {
        // Asked once the staging failed, to say why: a dry run without an answer leaves the
        // staging's own error.
        auto sparse = sparse_checkout_refusal(index_command({}), t / "index");
        if (sparse && *sparse) return fail(**sparse);
        return tl::unexpected(staged.error());
    }
    if (!own_ignore) {
        auto blob = hash_generated_gitignore(context);
        if (!blob) return tl::unexpected(blob.error());
        if (auto added = run_git_output(
                index_command({"update-index", "--add", "--cacheinfo", "100644," + *blob + ",.gitignore"}),
                "Could not add the generated .gitignore to the snapshot");
            !added) {
            return tl::unexpected(added.error());
        }
    }
    auto tree = git_text(index_command({"write-tree"}), "Could not write the safety snapshot");
    if (!tree) return tl::unexpected(tree.error());
    auto listing = run_git_output(
        with_args(scan_git_command(context), {"ls-tree", "-r", "-z", "--full-tree", *tree}),
        "Could not enumerate the safety snapshot");
    if (!listing) return tl::unexpected(listing.error());
    ScanObjectMap map;
    add_tree_listing(*listing, map);
    auto objects = inspect_git_objects(context, map);
    if (!objects) return tl::unexpected(objects.error());
    ScanAccumulator accumulator;
    if (auto scanned = scan_git_objects(context, *objects, FindingSource::worktree, accumulator);
        !scanned) {
        return tl::unexpected(scanned.error());
    }
    return finish_scan_report(std::move(accumulator), false, "tree:" + *tree);
}

Result<SecretScanReport> scan_repository_for_publish(const fs::path& folder) {
    struct stat info {};
    // Not followed: a .git link, dangling or not, is a repository the standalone check refuses,
    // never a folder without Git (whose publish would then initialise where the link points).
    bool has_git = true;
    if (::lstat((folder / ".git").c_str(), &info) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) {
            return fail("The folder contains an invalid or unsupported Git repository: " +
                        platform::os_error_text(errno));
        }
        has_git = false;
    }
    if (auto blocking = refuse_blocking_git_inputs(folder); !blocking) {
        return tl::unexpected(blocking.error());
    }
    // Asked of Git once the folder's repository, if any, is known to be one Git can read; for a
    // folder without Git, of the snapshot's own repository.
    if (!has_git) return build_safety_snapshot(folder, false);
    if (auto standalone = validate_standalone_git_dir(folder, "Could not verify the project Git repository");
        !standalone) {
        return fail("The folder contains an invalid or unsupported Git repository: " +
                    standalone.error().message);
    }
    if (auto blocking = refuse_blocking_user_git_files(folder); !blocking) {
        return tl::unexpected(blocking.error());
    }
    if (auto grafts = check_grafts(folder); !grafts) return tl::unexpected(grafts.error());
    if (auto config = check_publish_git_config(folder); !config) return tl::unexpected(config.error());
    // Only Git's own "no" makes the snapshot: a history the question never reached is not a
    // repository without one, and a snapshot of it would show a history never read as clean.
    auto has_head = git_answers(folder, {"rev-parse", "--verify", "HEAD"},
                                "Could not determine whether the repository has a commit to scan");
    if (!has_head) return tl::unexpected(has_head.error());
    if (!*has_head) return build_safety_snapshot(folder, true);
    auto commit = read_only_git_output(folder, {"rev-parse", "HEAD"},
                                       "Could not resolve the committed revision");
    if (!commit) return tl::unexpected(commit.error());
    return scan_git_history(folder, git_stdout_text(*commit));
}

}  // namespace vantorel
