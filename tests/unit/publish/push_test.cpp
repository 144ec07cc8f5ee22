/*
 * Checks how a local repository is tied to its GitHub repository: comparing remote URLs, building
 * them, and setting up origin together with the branch's upstream. Outcomes are read back from the
 * repository's own configuration, so the tests cover what was stored as well as what was returned.
 */
#include <string>

#include <gtest/gtest.h>

#include "publish/push.hpp"
#include "unit/secrets/fixture.hpp"

namespace vantorel {
namespace {

TEST(SameRemoteRepository, NamesExactlyTheRepositoryWhateverTheUrlsLetterCase) {
    // Each URL is compared with octo/app. The app-two row rules out a mere prefix match, and the
    // example.com row shows that the host counts too.
    struct Case { const char* url; bool same; };
    for (const Case& c : {Case{"git@github.com:octo/app.git", true},
                          Case{"https://github.com/Octo/App", true},
                          Case{"ssh://git@github.com/OCTO/app.git", true},
                          Case{"git@github.com:octo/app-two.git", false},
                          Case{"git@github.com:other/app.git", false},
                          Case{"https://example.com/octo/app.git", false},
                          Case{"/srv/git/app.git", false},
                          Case{"", false}}) {
        EXPECT_EQ(same_remote_repository(c.url, "octo", "app"), c.same) << c.url;
    }
}

class PublishOrigin : public testing::ScanEnvironment {};

TEST_F(PublishOrigin, AddsOrVerifiesOriginAndSetsTheUpstream) {
    auto fresh = repo("fresh");
    auto added = configure_publish_origin(fresh, scp_remote_url("octo", "app"), "octo", "app", "main");
    ASSERT_TRUE(added) << added.error().message;
    // True means that origin was added; an existing origin that was accepted gives false, as in
    // the second part.
    EXPECT_TRUE(*added);
    EXPECT_EQ(git_line(fresh, {"remote", "get-url", "origin"}), "git@github.com:octo/app.git");
    EXPECT_EQ(git_line(fresh, {"config", "branch.main.remote"}), "origin");
    EXPECT_EQ(git_line(fresh, {"config", "branch.main.merge"}), "refs/heads/main");

    auto other_case = repo("other-case");
    git(other_case, {"remote", "add", "origin", "https://github.com/Octo/App.git"});
    auto verified = configure_publish_origin(other_case, scp_remote_url("octo", "app"), "octo", "app", "dev/x");
    ASSERT_TRUE(verified) << verified.error().message;
    EXPECT_FALSE(*verified);
    // The URL stays as the user wrote it, in https form and with its capitals, although the call
    // passed the scp form.
    EXPECT_EQ(git_line(other_case, {"remote", "get-url", "origin"}), "https://github.com/Octo/App.git");
    EXPECT_EQ(git_line(other_case, {"config", "branch.dev/x.merge"}), "refs/heads/dev/x");

    auto elsewhere = repo("elsewhere");
    git(elsewhere, {"remote", "add", "origin", "git@github.com:octo/other.git"});
    // Comparing the whole file before and after shows that a refusal writes nothing, neither a
    // remote nor the upstream keys of the branch.
    const std::string config_before = testing::read_file(elsewhere / ".git/config");
    auto refused = configure_publish_origin(elsewhere, scp_remote_url("octo", "app"), "octo", "app", "main");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "The existing origin remote does not point exclusively to octo/app");
    EXPECT_EQ(testing::read_file(elsewhere / ".git/config"), config_before);
}

TEST(PublishRemoteUrls, NameTheUserGitOnTheSshHost) {
    EXPECT_EQ(scp_remote_url("octo", "app"), "git@github.com:octo/app.git");
    EXPECT_EQ(ssh_remote_url("octo", "app"), "ssh://git@github.com/octo/app.git");
}

}  // namespace
}  // namespace vantorel
