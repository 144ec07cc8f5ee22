#include "workspace/remotes.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "git/runner.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// ---------------------------------------------------------------------------------------------
// The URL readers

struct ScpCase {
    std::string text;
    std::optional<ScpStyleRemote> expected;
};

TEST(ScpStyleRemote, ReadsTheShortFormAndRefusesEverythingElse) {
    const std::vector<ScpCase> cases = {
        {"git@github.com:owner/repo.git", ScpStyleRemote{"github.com", "git", "owner/repo.git"}},
        {"github.com:owner/repo", ScpStyleRemote{"github.com", std::nullopt, "owner/repo"}},
        {"a@b@host:path", ScpStyleRemote{"host", "a@b", "path"}},
        {"@host:path", ScpStyleRemote{"host", "", "path"}},
        {"host:path:with:colons", ScpStyleRemote{"host", std::nullopt, "path:with:colons"}},
        {"host:/abs/path", ScpStyleRemote{"host", std::nullopt, "/abs/path"}},
        {"C:repo", ScpStyleRemote{"C", std::nullopt, "repo"}},
        {"ü:/repo", std::nullopt},  // one character, then a separator: a drive
        {"üb:/repo", ScpStyleRemote{"üb", std::nullopt, "/repo"}},
        {"C:\\repo", std::nullopt},
        {"C:/repo", std::nullopt},
        {"a/b:c", std::nullopt},
        {"a\\b:c", std::nullopt},
        {"host:", std::nullopt},
        {"user@:path", std::nullopt},
        {":path", std::nullopt},
        {"no-colon-here", std::nullopt},
        {"git@github.com:owner/repo name", std::nullopt},
        {"git@github.com:owner/repo\tname", std::nullopt},
        {"git@github.com:owner/\x7Frepo", std::nullopt},
        {"git@github.com:owner/\xC2\x85repo", std::nullopt},       // U+0085, a C1 control
        {"git@github.com:owner/\xE3\x80\x80repo", std::nullopt},   // U+3000, white space
        {"git@github.com:owner/\xFFrepo", std::nullopt},           // not UTF-8
    };
    for (const ScpCase& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<ScpStyleRemote> got = parse_scp_style_remote(c.text);
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (!got) continue;
        EXPECT_EQ(got->host, c.expected->host);
        EXPECT_EQ(got->user, c.expected->user);
        EXPECT_EQ(got->path, c.expected->path);
    }
}

struct GitHubCase {
    std::string url;
    std::optional<std::pair<std::string, std::string>> expected;
};

TEST(GitHubRemoteUrl, NamesOwnerAndRepositoryOnlyForGitHubHosts) {
    using Pair = std::pair<std::string, std::string>;
    const std::vector<GitHubCase> cases = {
        {"https://github.com/owner/repo.git", Pair{"owner", "repo"}},
        {"https://github.com/owner/repo.git/", Pair{"owner", "repo"}},
        {"https://github.com//owner/repo//", Pair{"owner", "repo"}},
        {"https://github.com/owner/repo/extra", std::nullopt},
        {"https://github.com/owner", std::nullopt},
        {"https://GITHUB.COM/Owner/Repo", Pair{"Owner", "Repo"}},
        {"http://github.com/owner/repo", Pair{"owner", "repo"}},
        {"https://user:secret@github.com:8443/owner/repo.git?x=1#y", Pair{"owner", "repo"}},
        {"git://github.com/owner/repo.git", Pair{"owner", "repo"}},
        {"ssh://git@github.com/owner/repo.git", Pair{"owner", "repo"}},
        {"ssh://git@GitHub.com:22/owner/repo", Pair{"owner", "repo"}},
        {"ssh://git@ssh.github.com:443/owner/repo.git", Pair{"owner", "repo"}},
        {"ssh://git@SSH.GITHUB.COM/owner/repo.git", Pair{"owner", "repo"}},
        {"https://ssh.github.com/owner/repo.git", std::nullopt},
        {"git://ssh.github.com/owner/repo.git", std::nullopt},
        {"git+ssh://git@github.com/owner/repo.git", std::nullopt},
        {"ftp://github.com/owner/repo.git", std::nullopt},
        {"file://github.com/owner/repo.git", std::nullopt},
        {"https://gitlab.com/owner/repo.git", std::nullopt},
        {"https://github.com.evil.example/owner/repo.git", std::nullopt},
        {"https://evil.example/github.com/owner/repo", std::nullopt},
        {"ssh://git@github.com:owner/repo.git", std::nullopt},  // not a URL: the port is no number
        {"https://github.com/owner/.git", std::nullopt},
        {"https://github.com/owner/repo.git.git", Pair{"owner", "repo.git"}},
        {"https://github.com/owner/x.git", Pair{"owner", "x"}},
        {"https://github.com/owner/repo.GIT", Pair{"owner", "repo.GIT"}},
        {"https://github.com/owner/re%20po", Pair{"owner", "re%20po"}},
        {"git@github.com:owner/repo.git", Pair{"owner", "repo"}},
        {"github.com:owner/repo", Pair{"owner", "repo"}},
        {"deploy@GitHub.COM:Owner/Repo.git", Pair{"Owner", "Repo"}},
        {"git@ssh.github.com:owner/repo.git", Pair{"owner", "repo"}},
        {"git@github.com:/owner/repo.git/", Pair{"owner", "repo"}},
        {"git@github.com:owner/repo/extra", std::nullopt},
        {"git@github.com:.git", std::nullopt},
        {"git@gitlab.com:owner/repo.git", std::nullopt},
        {"/srv/github.com/owner/repo.git", std::nullopt},
        {"owner/repo", std::nullopt},
        {"", std::nullopt},
    };
    for (const GitHubCase& c : cases) {
        SCOPED_TRACE(c.url);
        const std::optional<GitHubRepoRef> got = parse_github_remote_url(c.url);
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (!got) continue;
        EXPECT_EQ(got->owner, c.expected->first);
        EXPECT_EQ(got->repo, c.expected->second);
    }
}

TEST(RedactRemoteUrl, ShowsNoSecretUserQueryOrFragment) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://user:secret@github.com/owner/repo.git", "https://github.com/owner/repo.git"},
        {"https://ghp_token@github.com/owner/repo.git", "https://github.com/owner/repo.git"},
        {"https://:secret@github.com/owner/repo.git", "https://github.com/owner/repo.git"},
        {"HTTPS://GitHub.COM:443/Owner/Repo?token=abc#frag", "https://github.com/Owner/Repo"},
        {"http://example.com:80/r", "http://example.com/r"},
        {"http://example.com:8080/r?", "http://example.com:8080/r"},
        {"ssh://git@github.com/owner/repo.git", "ssh://github.com/owner/repo.git"},
        {"ssh://deploy:pw@GitHub.COM:22/o/r?q#f", "ssh://GitHub.COM:22/o/r"},
        {"git://github.com/owner/repo.git", "git://github.com/owner/repo.git"},
        {"https://bücher.example/r", "https://xn--bcher-kva.example/r"},
        {"file:///srv/repo.git", "[local filesystem remote]"},
        {"file://user:pw@server/share/repo", "[unrecognized remote]"},  // no URL: file has no users
        {"ftp://user:pw@example.com/repo.git", "[unrecognized remote]"},
        {"git+ssh://git@github.com/owner/repo.git", "[unrecognized remote]"},
        {"https://exa mple.com/r", "[unrecognized remote]"},
        {"ssh://git@github.com:owner/repo.git", "[unrecognized remote]"},
        {"git@github.com:owner/repo.git", "git@github.com:owner/repo.git"},
        {"GIT@github.com:owner/repo.git", "git@github.com:owner/repo.git"},
        {"deploy@github.com:owner/repo.git", "[redacted]@github.com:owner/repo.git"},
        // Git reads host "a" and path "b@github.com:owner/repo.git" here.
        {"a:b@github.com:owner/repo.git", "a:b@github.com:owner/repo.git"},
        {"@host:path", "[redacted]@host:path"},
        {"github.com:owner/repo.git", "github.com:owner/repo.git"},
        {"git@github.com:owner/repo.git?token=abc", "git@github.com:owner/repo.git"},
        {"git@github.com:owner/repo.git#frag", "git@github.com:owner/repo.git"},
        {"host:path#a?b", "host:path"},
        {"/srv/repo.git", "[local filesystem remote]"},
        {"/", "[local filesystem remote]"},
        {"./repo", "[local filesystem remote]"},
        {"../repo", "[local filesystem remote]"},
        {"C:\\repo", "[local filesystem remote]"},
        {"C:/repo", "[local filesystem remote]"},
        {"\\\\server\\share\\repo", "[local filesystem remote]"},
        {"\\\\?\\C:\\repo", "[local filesystem remote]"},
        {"..\\repo", "[unrecognized remote]"},
        {"repo", "[unrecognized remote]"},
        {"~/repo", "[unrecognized remote]"},
        {"with space:path", "[unrecognized remote]"},
        {"", "[unrecognized remote]"},
    };
    for (const auto& [url, shown] : cases) {
        EXPECT_EQ(redact_remote_url(url), shown) << url;
    }
}

TEST(GitRemote, WritesNameThenUrl) {
    const Result<std::string> text = to_compact_text(to_json(GitRemote{"my.Fork", "git@h:p"}));
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"({"name":"my.Fork","url":"git@h:p"})");
}

// ---------------------------------------------------------------------------------------------
// Reading remotes from real repositories

class RemoteRepository : public ::testing::Test {
protected:
    void SetUp() override {
        // Git reads the user's configuration from HOME; point it at an empty folder.
        ::setenv("HOME", home_.path().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home_.path() / "xdg").c_str(), 1);
        ::unsetenv("GIT_CONFIG");
        repo_ = work_.path() / "repo";
        fs::create_directories(repo_);
        git({"init", "-q", "-b", "main"});
    }
    void TearDown() override { ::unsetenv("GIT_CONFIG"); }

    void git(std::initializer_list<std::string_view> args) {
        const Result<std::string> run = git_output(repo_, args, "fixture");
        ASSERT_TRUE(run) << run.error().message;
    }

    // Appends raw text to the repository's own configuration file.
    void append_config(const std::string& text) {
        const fs::path config = repo_ / ".git" / "config";
        write_file(config, testing::read_file(config) + text);
    }

    TempDir home_;
    TempDir work_;
    fs::path repo_;
};

std::vector<std::pair<std::string, std::string>> pairs(const std::vector<GitRemote>& remotes) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const GitRemote& remote : remotes) out.emplace_back(remote.name, remote.url);
    return out;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST_F(RemoteRepository, ListsNothingWhenNoRemoteIsConfigured) {
    const auto fetch = read_configured_remotes(repo_, "url");
    ASSERT_TRUE(fetch) << fetch.error().message;
    EXPECT_TRUE(fetch->empty());
}

TEST_F(RemoteRepository, ListsRemotesInGitsOrderWithNamesAsConfigured) {
    git({"remote", "add", "origin", "git@github.com:owner/repo.git"});
    git({"config", "remote.my.Fork.url", "https://github.com/me/repo.git"});
    git({"config", "--add", "remote.origin.url", "https://mirror.example/repo.git"});
    git({"config", "remote.origin.pushurl", "ssh://git@github.com/owner/repo.git"});
    append_config("[remote \"spaced\"]\n\turl = \"  https://example.com/spaced  \"\n");
    // A key that only ends in "url" belongs to no remote of this key.
    git({"config", "remote.origin.notaurl", "x"});

    const auto fetch = read_configured_remotes(repo_, "url");
    ASSERT_TRUE(fetch) << fetch.error().message;
    EXPECT_EQ(pairs(*fetch), (Pairs{{"origin", "git@github.com:owner/repo.git"},
                                    {"origin", "https://mirror.example/repo.git"},
                                    {"my.Fork", "https://github.com/me/repo.git"},
                                    {"spaced", "https://example.com/spaced"}}));
    const auto push = read_configured_remotes(repo_, "pushurl");
    ASSERT_TRUE(push) << push.error().message;
    EXPECT_EQ(pairs(*push), (Pairs{{"origin", "ssh://git@github.com/owner/repo.git"}}));
}

TEST_F(RemoteRepository, FollowsIncludedConfiguration) {
    const fs::path extra = work_.path() / "extra.config";
    write_file(extra, "[remote \"included\"]\n\turl = https://github.com/inc/repo.git\n");
    git({"config", "include.path", extra.string()});
    const auto fetch = read_configured_remotes(repo_, "url");
    ASSERT_TRUE(fetch) << fetch.error().message;
    EXPECT_EQ(pairs(*fetch), (Pairs{{"included", "https://github.com/inc/repo.git"}}));
}

TEST_F(RemoteRepository, OneBadRecordFailsTheWholeListing) {
    struct BadConfig {
        std::string text;
        std::string message;
    };
    const std::vector<BadConfig> cases = {
        {"[remote \"\"]\n\turl = https://example.com/r\n",
         "Git returned an invalid remote configuration key"},
        {"[remote \"a\tb\"]\n\turl = https://example.com/r\n",
         "Git returned an invalid remote configuration key"},
        {"[remote \"a\xC2\x85z\"]\n\turl = https://example.com/r\n",
         "Git returned an invalid remote configuration key"},
        {"[remote \"blank\"]\n\turl = \"   \"\n",
         "Configured Git remotes contain an empty or invalid URL"},
        {"[remote \"tab\"]\n\turl = \"https://exa\\tmple.com/r\"\n",
         "Configured Git remotes contain an empty or invalid URL"},
        {"[remote \"c1\"]\n\turl = https://example.com/\xC2\x9Fr\n",
         "Configured Git remotes contain an empty or invalid URL"},
        {"[remote \"bytes\"]\n\turl = https://example.com/\xFFr\n",
         "Configured Git remotes are not valid UTF-8"},
    };
    for (const BadConfig& c : cases) {
        SCOPED_TRACE(c.text);
        const fs::path config = repo_ / ".git" / "config";
        const std::string original = testing::read_file(config);
        append_config(
            "[remote \"first\"]\n\turl = https://github.com/a/b.git\n"
            "[remote \"second\"]\n\turl = https://github.com/c/d.git\n" +
            c.text);
        const auto fetch = read_configured_remotes(repo_, "url");
        ASSERT_FALSE(fetch);
        EXPECT_EQ(fetch.error().message, c.message);
        write_file(config, original);
    }
}

TEST_F(RemoteRepository, ValueWithoutLineFeedIsMalformed) {
    // A key written without "=" is a boolean; Git prints it without a value.
    append_config("[remote \"bare\"]\n\turl\n");
    const auto fetch = read_configured_remotes(repo_, "url");
    ASSERT_FALSE(fetch);
    EXPECT_EQ(fetch.error().message, "Git returned malformed remote configuration");
}

TEST_F(RemoteRepository, GitFailureCarriesTheContext) {
    // Exit code 1 means "nothing matches"; a broken configuration file is a real failure.
    append_config("[broken\n");
    const auto fetch = read_configured_remotes(repo_, "url");
    ASSERT_FALSE(fetch);
    EXPECT_TRUE(fetch.error().message.starts_with("Could not inspect configured Git remotes: "))
        << fetch.error().message;
    const auto urls = read_effective_push_urls(repo_, "origin", false);
    ASSERT_FALSE(urls);
    EXPECT_TRUE(urls.error().message.starts_with("Could not inspect effective Git remote URLs: "))
        << urls.error().message;
}

// Runs git directly with our own environment, as a program without the runner would.
std::string unsanitised_git_stdout(const fs::path& folder, std::vector<std::string> args) {
    platform::SpawnRequest request;
    request.program = platform::find_program("git").value_or("git");
    request.args = std::move(args);
    request.working_dir = folder;
    request.environment = platform::current_environment();
    Result<platform::ChildProcess> child = platform::spawn_process(request);
    if (!child) return "spawn failed: " + child.error().message;
    std::string out;
    Result<int> status = child->wait();
    if (!status) return "wait failed";
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(child->stdout_fd(), buffer, sizeof buffer);
        if (got > 0) {
            out.append(buffer, static_cast<std::size_t>(got));
        } else if (got < 0 && errno == EINTR) {
            continue;
        } else {
            break;
        }
    }
    return out;
}

TEST_F(RemoteRepository, ListsInDisplayFormAlsoWhenGitConfigPointsElsewhere) {
    git({"remote", "add", "origin",
         "https://user:secret@github.com/owner/repo.git?token=abc#frag"});
    git({"config", "--add", "remote.origin.url", "deploy@github.com:owner/repo.git?x"});
    const fs::path elsewhere = work_.path() / "elsewhere.config";
    write_file(elsewhere, "[remote \"decoy\"]\n\turl = https://github.com/decoy/repo.git\n");
    ::setenv("GIT_CONFIG", elsewhere.c_str(), 1);

    // Without the runner the variable takes effect: Git lists only the decoy.
    const std::string raw = unsanitised_git_stdout(
        repo_, {"config", "--null", "--get-regexp", "^remote\\..*\\.url$"});
    ASSERT_NE(raw.find("decoy"), std::string::npos) << raw;
    ASSERT_EQ(raw.find("origin"), std::string::npos) << raw;

    const auto fetch = read_configured_remotes(repo_, "url");
    ASSERT_TRUE(fetch) << fetch.error().message;
    std::vector<std::string> shown;
    for (const GitRemote& remote : *fetch) shown.push_back(redact_remote_url(remote.url));
    EXPECT_EQ(shown, (std::vector<std::string>{"https://github.com/owner/repo.git",
                                               "[redacted]@github.com:owner/repo.git"}));
    for (const std::string& text : shown) {
        EXPECT_EQ(text.find("secret"), std::string::npos);
        EXPECT_EQ(text.find("user"), std::string::npos);
        EXPECT_EQ(text.find("deploy"), std::string::npos);
        EXPECT_EQ(text.find("token"), std::string::npos);
        EXPECT_EQ(text.find("frag"), std::string::npos);
    }

    const auto effective = read_effective_push_urls(repo_, "origin", false);
    ASSERT_TRUE(effective) << effective.error().message;
    EXPECT_EQ(effective->size(), 2u);
}

TEST_F(RemoteRepository, EffectiveUrlsFollowGitsRewritingAndPushUrls) {
    git({"remote", "add", "origin", "gh:owner/repo.git"});
    git({"config", "--add", "remote.origin.url", "https://mirror.example/repo.git"});
    git({"config", "url.https://github.com/.insteadOf", "gh:"});
    // Push rewriting applies to the URL as configured, before (and instead of) insteadOf.
    git({"config", "url.ssh://git@github.com/.pushInsteadOf", "gh:"});

    const auto fetch = read_effective_push_urls(repo_, "origin", false);
    ASSERT_TRUE(fetch) << fetch.error().message;
    EXPECT_EQ(*fetch, (std::vector<std::string>{"https://github.com/owner/repo.git",
                                                "https://mirror.example/repo.git"}));
    const auto push = read_effective_push_urls(repo_, "origin", true);
    ASSERT_TRUE(push) << push.error().message;
    // A push-rewritten URL becomes the remote's only push URL; the mirror is fetched from only.
    EXPECT_EQ(*push, (std::vector<std::string>{"ssh://git@github.com/owner/repo.git"}));

    git({"config", "remote.origin.pushurl", "git@github.com:owner/repo.git"});
    const auto explicit_push = read_effective_push_urls(repo_, "origin", true);
    ASSERT_TRUE(explicit_push) << explicit_push.error().message;
    EXPECT_EQ(*explicit_push, (std::vector<std::string>{"git@github.com:owner/repo.git"}));
}

TEST_F(RemoteRepository, EffectiveUrlsRefuseEmptyAndUndecodableAnswers) {
    // A rewrite to the empty base leaves an empty line between two URLs.
    append_config(
        "[remote \"gap\"]\n\turl = https://a.example/r\n\turl = zz\n\turl = https://b.example/r\n"
        "[url \"\"]\n\tinsteadOf = zz\n"
        "[remote \"bytes\"]\n\turl = https://example.com/\xFFr\n"
        "[remote \"single\"]\n\turl = https://example.com/single\n");
    const auto gap = read_effective_push_urls(repo_, "gap", false);
    ASSERT_FALSE(gap);
    EXPECT_EQ(gap.error().message, "Git did not resolve a usable remote URL");
    const auto bytes = read_effective_push_urls(repo_, "bytes", false);
    ASSERT_FALSE(bytes);
    EXPECT_EQ(bytes.error().message, "Effective Git remote URLs are not valid UTF-8");
    const auto single = read_effective_push_urls(repo_, "single", true);
    ASSERT_TRUE(single) << single.error().message;
    EXPECT_EQ(*single, (std::vector<std::string>{"https://example.com/single"}));
}

TEST_F(RemoteRepository, UnknownRemoteAndOptionLikeNamesFailWithGitsAnswer) {
    for (const std::string name : {"missing", "--push"}) {
        const auto urls = read_effective_push_urls(repo_, name, false);
        ASSERT_FALSE(urls) << name;
        EXPECT_EQ(urls.error().message,
                  "Could not inspect effective Git remote URLs: error: No such remote '" + name +
                      "'");
    }
}

}  // namespace
}  // namespace vantorel
