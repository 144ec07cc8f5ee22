/*
 * Checks how a path becomes an entry for Git's alternates, first against a table of expected texts
 * and then by letting real Git read a blob through such an entry. The repositories are built by a
 * helper that turns global and system configuration off.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "git/publish_guards.hpp"
#include "git/runner.hpp"
#include "support/temp_dir.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;

std::string git_without_config(const fs::path& dir, std::initializer_list<std::string> args) {
    GitCommand command = git_command(dir);
    command.env("GIT_CONFIG_GLOBAL", "/dev/null").env("GIT_CONFIG_NOSYSTEM", "1");
    for (const std::string& arg : args) command.arg(arg);
    // A failure is recorded without stopping the test, and the caller then gets an empty string.
    auto out = run_git_output(command, "fixture git");
    if (!out) ADD_FAILURE() << out.error().message;
    return out ? git_stdout_text(*out) : std::string();
}

// The colon in /a:b is quoted only when the separator is a colon. Tab, backslash and byte 1 stay
// bare until a line feed forces quotes, and then all are escaped.
TEST(GitAlternateEntry, QuotesOnlyWhatGitWouldMisread) {
    struct Case { std::string path; char separator; std::string entry; };
    for (const Case& c : std::vector<Case>{
             {"/plain/objects", '\n', "/plain/objects"},
             {"/a:b/objects", '\n', "/a:b/objects"},
             {"/a:b/objects", ':', "\"/a:b/objects\""},
             {"/a\nb/objects", '\n', "\"/a\\nb/objects\""},
             {"\"quoted", '\n', "\"\\\"quoted\""},
             {"/t\tb\\s\x01", '\n', "/t\tb\\s\x01"},
             {"/t\tb\\s\x01\n", '\n', "\"/t\\tb\\\\s\\001\\n\""}}) {
        EXPECT_EQ(git_alternate_entry(c.path, c.separator), c.entry) << c.path;
    }
}

TEST(GitAlternateEntry, GitFindsObjectsThroughAQuotedEntry) {
    testing::TempDir temp;
    const fs::path source = temp / "line\nfeed";
    fs::create_directories(source);
    git_without_config(source, {"init", "-q"});
    testing::write_file(source / "f.txt", "content\n");
    const std::string blob = git_without_config(source, {"hash-object", "-w", "f.txt"});
    const fs::path borrower = temp / "borrower.git";
    fs::create_directories(borrower);
    git_without_config(borrower, {"init", "-q", "--bare"});
    // The added line feed ends the entry; the one inside the folder's name is escaped.
    testing::write_file(borrower / "objects/info/alternates",
                        git_alternate_entry((source / ".git/objects").string(), '\n') + "\n");
    EXPECT_EQ(git_without_config(borrower, {"cat-file", "-t", blob}), "blob");
}

}  // namespace
}  // namespace vantorel
