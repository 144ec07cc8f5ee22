// Shared by the secret-scan suites: a private HOME, XDG configuration and TMPDIR for every test,
// real repositories made with the real git, and tokens assembled at run time so that no
// credential-shaped text is written in the sources. Failure output never prints a token: texts
// that may hold one are compared with contains_none, which reports only which token leaked.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "git/runner.hpp"
#include "support/temp_dir.hpp"

namespace vantorel::testing {

// A token of `count` characters after `prefix`, cycling through `alphabet`.
inline std::string token(const std::string& prefix, std::size_t count,
                         const std::string& alphabet = "A1b2C3d4E5f6G7h8J9k0") {
    std::string text = prefix;
    for (std::size_t i = 0; i < count; ++i) text += alphabet[i % alphabet.size()];
    return text;
}

// Names a leaked token by its index only.
inline ::testing::AssertionResult contains_none(const std::string& text,
                                                const std::vector<std::string>& tokens) {
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (!tokens[i].empty() && text.find(tokens[i]) != std::string::npos) {
            return ::testing::AssertionFailure() << "planted token #" << i << " appears in the text";
        }
    }
    return ::testing::AssertionSuccess();
}

class ScanEnvironment : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "TMPDIR"}) {
            const char* value = std::getenv(name);
            saved_.push_back({name, value ? std::optional<std::string>(value) : std::nullopt});
        }
        std::filesystem::create_directories(home_ / ".config");
        std::filesystem::create_directories(tmp_);
        setenv("HOME", home_.path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home_ / ".config").c_str(), 1);
        setenv("TMPDIR", tmp_.c_str(), 1);
        write_file(home_ / ".gitconfig",
                   "[user]\n\tname = Vantorel Test\n\temail = test@example.invalid\n"
                   "[init]\n\tdefaultBranch = main\n"
                   "[core]\n\tautocrlf = false\n");
    }

    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }

    static std::string git(const std::filesystem::path& dir, std::initializer_list<std::string> args) {
        GitCommand command = git_command(dir);
        for (const std::string& arg : args) command.arg(arg);
        auto out = run_git_output(command, "fixture git");
        if (!out) {
            ADD_FAILURE() << "fixture git failed";
            return {};
        }
        return *out;
    }
    static std::string git_line(const std::filesystem::path& dir, std::initializer_list<std::string> args) {
        return git_stdout_text(git(dir, args));
    }

    std::filesystem::path project(const std::string& name) {
        std::filesystem::path dir = work_ / name;
        std::filesystem::create_directories(dir);
        return dir;
    }
    std::filesystem::path repo(const std::string& name) {
        auto dir = project(name);
        git(dir, {"init", "-q"});
        return dir;
    }
    static void commit_all(const std::filesystem::path& dir, const std::string& message = "change") {
        git(dir, {"add", "-A"});
        git(dir, {"commit", "-q", "--allow-empty", "-m", message});
    }
    static void put(const std::filesystem::path& path, const std::string& content) {
        std::filesystem::create_directories(path.parent_path());
        write_file(path, content);
    }
    bool tmp_is_empty() const { return std::filesystem::is_empty(tmp_); }

    TempDir home_;
    TempDir work_;
    std::filesystem::path tmp_ = home_ / "tmp";

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace vantorel::testing
