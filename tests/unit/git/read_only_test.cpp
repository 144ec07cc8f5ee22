/*
 * Checks which filter drivers count as a project's own, and that a read-only Git command switches
 * those off while the user's driver still runs. The first test feeds hand-made configuration
 * listings to the parser. The fixture's tests use a real repository under a temporary HOME, where
 * a small script records that a driver was started. read_project_filter_drivers finds the names
 * and its result goes into read_only_git_command, so the listing must come first.
 */
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "git/read_only.hpp"
#include "git/runner.hpp"
#include "support/temp_dir.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Builds NUL-terminated pairs of scope and entry, the shape of git config's -z listing with
// scopes. In an entry, a line feed parts key from value, so an entry without one is a key with no
// value.
std::string listing(std::initializer_list<std::pair<std::string_view, std::string_view>> entries) {
    std::string out;
    for (const auto& [scope, entry] : entries) {
        out.append(scope).push_back('\0');
        out.append(entry).push_back('\0');
    }
    return out;
}

TEST(ProjectFilterDrivers, AreTheProgramDriversOfTheProjectsOwnConfiguration) {
    struct Case {
        const char* name;
        std::string output;
        std::optional<std::vector<std::string>> names;
    };
    // Only local and worktree scopes yield names here. The last two strings pass their length
    // because they hold NUL bytes, at which a plain C string would end: the five letters of local
    // and one NUL make 6. Malformed input gives nullopt, unlike an empty listing, which gives an
    // empty vector.
    const Case cases[] = {
        {"nothing listed", "", std::vector<std::string>{}},
        {"each program setting, each driver once",
         listing({{"local", "filter.a.clean\nx"},
                  {"local", "filter.a.smudge\nx"},
                  {"worktree", "filter.b.process\nx"},
                  {"local", "filter.a.process\nx"}}),
         std::vector<std::string>{"a", "b"}},
        {"the user's and the system's drivers stay",
         listing({{"global", "filter.lfs.clean\ngit-lfs clean -- %f"},
                  {"system", "filter.sys.process\nx"},
                  {"command", "filter.cmd.clean\nx"},
                  {"local", "filter.own.clean\nx"}}),
         std::vector<std::string>{"own"}},
        {"names with dots, '=' and upper case kept whole",
         listing({{"local", "filter.a.b=c.clean\nx"}, {"local", "filter.Mixed Case.smudge\nx"}}),
         std::vector<std::string>{"a.b=c", "Mixed Case"}},
        {"settings that hold no program, and a value-less key",
         listing({{"local", "filter.a.required\ntrue"},
                  {"local", "filter.a.other\nx"},
                  {"local", "filter.clean\nx"},
                  {"local", "filter.b.clean"},
                  {"local", "remote.origin.url\nhttps://example.invalid/x.git"}}),
         std::vector<std::string>{"b"}},
        {"a scope without its entry", std::string("local\0", 6), std::nullopt},
        {"an empty entry", std::string("local\0\0", 7), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parse_project_filter_drivers(c.output);
        ASSERT_EQ(parsed.has_value(), c.names.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->names, *c.names);
        }
    }
}

// Real repositories with the real git; HOME holds the fixture's own global configuration.
class ReadOnlyGitRuns : public ::testing::Test {
protected:
    // mark.sh leaves a file named after its argument and then copies its input through, so a
    // driver's run is visible without changing the content. An unset HOME is kept apart from an
    // empty one, for TearDown to put back.
    void SetUp() override {
        const char* value = std::getenv("HOME");
        saved_home_ = value ? std::optional<std::string>(value) : std::nullopt;
        ::setenv("HOME", home_.path().c_str(), 1);
        marks_ = home_ / "marks";
        fs::create_directories(marks_);
        mark_ = home_ / "mark.sh";
        write_file(mark_, "#!/bin/sh\ntouch '" + marks_.string() + "'/\"$1\"\ncat\n");
        fs::permissions(mark_, fs::perms::owner_all);
        write_file(home_ / ".gitconfig",
                   "[user]\n\tname = Test\n\temail = test@example.invalid\n[filter \"user\"]\n"
                   "\tclean = " + mark_.string() + " user\n");
        repo_ = home_ / "repo";
        fs::create_directories(repo_);
        git({"init", "-q", "-b", "main"});
    }

    void TearDown() override {
        if (saved_home_) ::setenv("HOME", saved_home_->c_str(), 1);
        else ::unsetenv("HOME");
    }

    void git(std::initializer_list<std::string> args) {
        GitCommand command = git_command(repo_);
        for (const std::string& arg : args) command.arg(arg);
        auto out = run_git_output(command, "fixture git");
        if (!out) ADD_FAILURE() << out.error().message;
    }

    // Moves the file's time a minute ahead with its content unchanged. Git can then no longer rely
    // on the times cached in the index and has to read the file again, through the clean filter if
    // one applies.
    void make_stat_dirty(const std::string& file) {
        fs::last_write_time(repo_ / file,
                            fs::file_time_type::clock::now() + std::chrono::seconds(60));
    }

    bool marked(const std::string& name) { return fs::exists(marks_ / name); }

    TempDir home_;
    std::optional<std::string> saved_home_;
    fs::path marks_, mark_, repo_;
};

TEST_F(ReadOnlyGitRuns, SwitchOffTheProjectsDriversAndKeepTheUsersOwn) {
    write_file(repo_ / ".gitattributes", "user.txt filter=user\nown.txt filter=own\n");
    write_file(repo_ / "user.txt", "u\n");
    write_file(repo_ / "own.txt", "o\n");
    // The user's driver is blanked for this add, and own has no program yet, so both files are
    // stored as written.
    git({"-c", "filter.user.clean=", "add", "."});
    git({"-c", "core.hooksPath=/dev/null", "commit", "-q", "-m", "start"});
    git({"config", "filter.own.clean", mark_.string() + " own"});
    // With required set, Git treats a driver that cannot run as an error, so switching it off has
    // to deal with this setting too.
    git({"config", "filter.own.required", "true"});

    auto filters = read_project_filter_drivers(repo_, "Could not list");
    ASSERT_TRUE(filters) << filters.error().message;
    EXPECT_EQ(filters->names, std::vector<std::string>{"own"});

    // Clears a mark that an earlier command may have left, so the one found below comes from the
    // status run.
    fs::remove(marks_ / "user");
    make_stat_dirty("user.txt");
    make_stat_dirty("own.txt");
    GitCommand status = read_only_git_command(repo_, *filters);
    status.arg("status").arg("--porcelain");
    auto out = run_git_bounded(std::move(status),
                               BoundedRun{65536, std::chrono::seconds(10), std::nullopt, "status"});
    ASSERT_TRUE(out) << out.error().message;
    EXPECT_EQ(*out, "");
    EXPECT_FALSE(marked("own"));
    // The user's driver (Git LFS, say) still reads the file, so the status stays as it was.
    EXPECT_TRUE(marked("user"));
}

TEST_F(ReadOnlyGitRuns, AListingThatFailsNamesTheContext) {
    write_file(repo_ / ".git" / "config", "[broken\n");
    auto filters = read_project_filter_drivers(repo_, "Could not list");
    ASSERT_FALSE(filters);
    // rfind from position 0 tests for a prefix, which leaves Git's wording after the line number
    // open.
    EXPECT_EQ(filters.error().message.rfind("Could not list: fatal: bad config line 1", 0), 0u)
        << filters.error().message;
}

}  // namespace
}  // namespace vantorel
