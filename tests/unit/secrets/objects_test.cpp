#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "secrets/objects.hpp"
#include "unit/secrets/fixture.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using testing::contains_none;
using testing::token;

class GitObjectReading : public testing::ScanEnvironment {
protected:
    // Every blob of HEAD's tree with its paths, and HEAD's commit without paths.
    ScanObjectMap head_objects(const fs::path& dir) {
        ScanObjectMap map;
        const std::string listing = git(dir, {"ls-tree", "-r", "HEAD"});
        std::size_t position = 0;
        while (position < listing.size()) {
            std::size_t end = listing.find('\n', position);
            std::string line = listing.substr(position, end - position);
            position = end + 1;
            const std::size_t tab = line.find('\t');
            map[line.substr(12, 40)].insert(line.substr(tab + 1));
        }
        map[git_line(dir, {"rev-parse", "HEAD"})];
        return map;
    }

    ScanAccumulator scan_head(const fs::path& dir, FindingSource source) {
        GitScanContext context{dir, std::nullopt, std::nullopt};
        auto objects = inspect_git_objects(context, head_objects(dir));
        EXPECT_TRUE(objects.has_value()) << (objects ? "" : objects.error().message);
        ScanAccumulator accumulator;
        if (!objects) return accumulator;
        auto scanned = scan_git_objects(context, *objects, source, accumulator);
        EXPECT_TRUE(scanned.has_value()) << (scanned ? "" : scanned.error().message);
        return accumulator;
    }

    static std::vector<std::string> rules(const ScanAccumulator& accumulator) {
        std::vector<std::string> out;
        for (const auto& finding : accumulator.findings) out.push_back(finding.file + " | " + finding.rule);
        return out;
    }
};

TEST(GitObjectChecks, ObjectIdsAndEnvironmentFileNames) {
    struct IdCase { std::string text; bool ok; };
    for (const IdCase& c : std::vector<IdCase>{{std::string(40, 'a'), true},
                                               {std::string(64, 'F'), true},
                                               {std::string(39, 'a'), false},
                                               {std::string(41, 'a'), false},
                                               {std::string(63, '0'), false},
                                               {std::string(39, 'a') + "g", false},
                                               {"", false}}) {
        auto parsed = parse_object_id(c.text);
        EXPECT_EQ(parsed.has_value(), c.ok) << c.text;
        if (!parsed) {
            EXPECT_EQ(parsed.error().message, "Git returned an invalid object identifier");
        }
    }
    struct EnvCase { const char* path; bool env; };
    for (const EnvCase& c : std::vector<EnvCase>{{".env", true},
                                                 {"a/b/.ENV.Local", true},
                                                 {"a\\b\\.env.production", true},
                                                 {".env.example", false},
                                                 {"x/.ENV.EXAMPLE", false},
                                                 {".env.example.local", true},
                                                 {".envrc", false},
                                                 {"env", false},
                                                 {"", false},
                                                 {"a/..", false},
                                                 {"dir/.env/", true}}) {
        EXPECT_EQ(is_environment_file(c.path), c.env) << c.path;
    }
}

TEST(GitObjectChecks, LfsPointerNeedsVersionOidAndSize) {
    const std::string version = "version https://git-lfs.github.com/spec/v1\n";
    const std::string oid = "oid sha256:" + std::string(64, 'a') + "\n";
    EXPECT_TRUE(is_git_lfs_pointer(version + oid + "size 12\n"));
    EXPECT_TRUE(is_git_lfs_pointer(version + "size 12\r\n" + oid));
    EXPECT_FALSE(is_git_lfs_pointer(version + oid));
    EXPECT_FALSE(is_git_lfs_pointer(version + "size 12\n"));
    EXPECT_FALSE(is_git_lfs_pointer("x" + version + oid + "size 12\n"));
}

TEST_F(GitObjectReading, ReadsEachBlobOnceAndDecidesHowToTreatIt) {
    auto dir = repo("objects");
    const std::string ghp = token(std::string("gh") + "p_", 40);
    const std::string npm = token(std::string("np") + "m_", 36);
    // Same content under two paths: one blob, the first path in byte order names the finding.
    put(dir / "b.txt", "key=" + ghp + "\n");
    put(dir / "a/.env.local", "key=" + ghp + "\n");
    // Exactly the text limit is scanned whole; one byte more is only peeked.
    std::string exact = "head\n" + npm + "\n";
    exact += std::string(scan_text_limit - exact.size() - 1, 'x') + "\n";
    ASSERT_EQ(exact.size(), scan_text_limit);
    put(dir / "exact.txt", exact);
    std::string larger = exact + "z";
    put(dir / "larger.txt", larger);
    // A zero byte after the peek window leaves a large text skipped; one inside it makes it binary.
    std::string late_zero(scan_text_limit + 10, 'q');
    late_zero[scan_peek_size + 5] = '\0';
    put(dir / "late-zero.txt", late_zero);
    std::string early_zero(scan_text_limit + 10, 'q');
    early_zero[100] = '\0';
    put(dir / "early-zero.bin", early_zero);
    put(dir / "small.bin", std::string("abc\0", 4) + ghp);
    put(dir / "latin1.txt", "caf\xE9 " + ghp + "\n");
    put(dir / "empty.txt", "");
    const std::string version = "version https://git-lfs.github.com/spec/v1\n";
    put(dir / "pointer.bin", version + "oid sha256:" + std::string(64, 'a') + "\nsize 5\n" + ghp + "\n");
    put(dir / "not-pointer.txt", version + "oid sha256:" + std::string(64, 'b') + "\n" + ghp + "\n");
    commit_all(dir, "subject\n\nbody with " + npm + "\n");

    auto result = scan_head(dir, FindingSource::worktree);
    EXPECT_EQ(result.files, 10u);  // the shared blob once
    std::vector<std::string> skipped = result.skipped_files;
    std::sort(skipped.begin(), skipped.end());
    EXPECT_EQ(skipped, (std::vector<std::string>{"larger.txt", "late-zero.txt", "latin1.txt"}));
    const std::string commit = git_line(dir, {"rev-parse", "HEAD"});
    const std::string commit_name = "commit " + commit.substr(0, 12) + " message";
    // Object order is by id, so compare as sets of findings.
    std::vector<std::string> found = rules(result);
    std::sort(found.begin(), found.end());
    std::vector<std::string> expected = {
        "a/.env.local | Environment file would be pushed",
        "a/.env.local | GitHub token",
        commit_name + " | npm token",
        "exact.txt | npm token",
        "not-pointer.txt | GitHub token",
        "pointer.bin | Git LFS content was not inspected",
    };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(found, expected);
    for (const auto& finding : result.findings) {
        EXPECT_TRUE(contains_none(finding.match + finding.file, {ghp, npm}));
        if (finding.rule == "npm token" && finding.file == commit_name) {
            EXPECT_EQ(finding.where, FindingSource::history);  // whatever the pass was given
            EXPECT_EQ(finding.line, std::nullopt);
        }
        if (finding.rule == "Git LFS content was not inspected") {
            EXPECT_FALSE(finding.can_override);
            EXPECT_EQ(finding.match, "[LFS pointer redacted]");
        }
        if (finding.file == "exact.txt") {
            EXPECT_EQ(finding.line, 2u);
        }
    }
}

TEST_F(GitObjectReading, ALargeCommitIsSkippedAndAMissingObjectFailsTheScan) {
    auto dir = repo("large-commit");
    put(dir / "f.txt", "x\n");
    git(dir, {"add", "-A"});
    // Longer than one argument may be: the message comes from a file.
    put(work_ / "message.txt", "subject\n\n" + std::string(scan_text_limit, 'm'));
    git(dir, {"commit", "-q", "-F", (work_ / "message.txt").string()});
    auto result = scan_head(dir, FindingSource::history);
    const std::string commit = git_line(dir, {"rev-parse", "HEAD"});
    EXPECT_EQ(result.skipped_files, std::vector<std::string>{"commit " + commit.substr(0, 12) + " message"});

    ScanObjectMap missing = {{std::string(40, '1'), {}}};
    auto listed = inspect_git_objects(GitScanContext{dir, std::nullopt, std::nullopt}, missing);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().message, "Git returned invalid object metadata for " + std::string(40, '1'));

    // A tree in the map is dropped without its size being looked at.
    ScanObjectMap tree = {{git_line(dir, {"rev-parse", "HEAD^{tree}"}), {}}};
    auto trees = inspect_git_objects(GitScanContext{dir, std::nullopt, std::nullopt}, tree);
    ASSERT_TRUE(trees) << trees.error().message;
    EXPECT_TRUE(trees->empty());
}

TEST_F(GitObjectReading, AnObjectThatChangedSizeOrAGitThatCannotStartFails) {
    auto dir = repo("changed");
    put(dir / "f.txt", "hello\n");
    commit_all(dir);
    const std::string blob = git_line(dir, {"rev-parse", "HEAD:f.txt"});
    GitScanContext context{dir, std::nullopt, std::nullopt};
    ScanAccumulator accumulator;
    auto changed = scan_git_objects(context, {ScanObject{blob, {"f.txt"}, 5, ScanObjectKind::blob}},
                                    FindingSource::history, accumulator);
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().message, "Git object " + blob + " changed while scanning");

    GitScanContext nowhere{dir / "missing-folder", std::nullopt, std::nullopt};
    auto started = inspect_git_objects(nowhere, {{blob, {}}});
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message.rfind("Could not start Git object inspection: ", 0), 0u)
        << started.error().message;
}

}  // namespace
}  // namespace vantorel
