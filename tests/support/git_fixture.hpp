// The fixture of the suites that run real Git in repositories made in a private folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "git/runner.hpp"
#include "support/temp_dir.hpp"

namespace vantorel::testing {

// Every test gets its own HOME, so the machine's own Git configuration never takes part and a
// test can plant a hostile global one.
class GitFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ::setenv("HOME", home_.path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home_.path() / "xdg").c_str(), 1);
        ::unsetenv("GIT_CONFIG");
        write_file(home_.path() / ".gitconfig",
                   "[user]\n\tname = Fixture\n\temail = fixture@example.com\n");
    }

    static void git(const std::filesystem::path& folder, std::initializer_list<std::string_view> args) {
        const Result<std::string> run = git_output(folder, args, "fixture");
        ASSERT_TRUE(run) << run.error().message;
    }

    static std::string git_text(const std::filesystem::path& folder,
                                std::initializer_list<std::string_view> args) {
        const Result<std::string> run = git_output(folder, args, "fixture");
        EXPECT_TRUE(run) << run.error().message;
        return run ? git_stdout_text(*run) : std::string();
    }

    std::filesystem::path make_repo(const std::string& name) {
        const std::filesystem::path folder = work_.path() / name;
        std::filesystem::create_directories(folder);
        git(folder, {"init", "-q", "-b", "main"});
        return folder;
    }

    TempDir home_;
    TempDir work_;
};

}  // namespace vantorel::testing
