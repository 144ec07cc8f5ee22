// The REST operations on one repository, against the fake GitHub on loopback.
#include <gtest/gtest.h>

#include "fakes/fake_github.hpp"
#include "github/credentials.hpp"
#include "github/repositories.hpp"
#include "support/memory_credentials.hpp"

namespace vantorel {
namespace {

using testing::FakeGithub;
using testing::FakeResponse;

// Both hosts are the same loopback address, so whichever one a call picks, its request lands in
// the fake. The fake must stay declared above the client: members are built in declaration order,
// and the constructor reads fake.base_url() while it builds the client.
class Repositories : public ::testing::Test {
protected:
    Repositories() : client(GithubHosts{fake.base_url(), fake.base_url()}, *HttpClient::create()) {}

    // Runs after each test of the fixture, so anything the fake noted as a problem fails a test
    // whose own checks passed. The streamed problems.front() is evaluated only when the
    // expectation fails, which is when the list has an element.
    void TearDown() override {
        const auto problems = fake.problems();
        EXPECT_TRUE(problems.empty()) << problems.front();
    }

    FakeGithub fake{"tok"};
    GithubClient client;
};

// Limits are tried at their edge: the largest accepted length and one more. The same validator
// also trims, so several rows check whether a limit applies before or after trimming.
TEST(IssueText, TitleAndBodyLimits) {
    const std::string a256(256, 'a');
    struct Case {
        std::string title;
        std::string body;
        // std::nullopt means the pair must be accepted; otherwise this is the complete message,
        // compared for equality.
        std::optional<std::string> error;
    };
    // Tells a limit on scalars from one on bytes: 256 copies are 1,024 bytes and must still pass
    // as a title, while the 257th copy must be refused.
    const std::string astral = "\xF0\x9F\x98\x80";  // one scalar, four bytes
    std::string astral256;
    for (int i = 0; i < 256; ++i) astral256 += astral;
    // The padded title is 22 + 256 + 22 = 300 characters and passes, so the count is taken after
    // trimming. A newline, a tab or the two-byte control character U+0085 inside the title gets
    // the same message as excess length, whereas a title of nothing but white space is reported as
    // empty. The last body is still 65,537 characters once its outer spaces are gone, one over the
    // limit.
    const Case cases[] = {
        {a256, "", std::nullopt},
        {a256 + "a", "", "Issue title must contain at most 256 characters on one line"},
        {std::string(22, ' ') + a256 + std::string(22, '\t'), "", std::nullopt},
        {astral256, "", std::nullopt},
        {astral256 + astral, "", "Issue title must contain at most 256 characters on one line"},
        {"two\nlines", "", "Issue title must contain at most 256 characters on one line"},
        {"tab\there", "", "Issue title must contain at most 256 characters on one line"},
        {"c1\xC2\x85here", "", "Issue title must contain at most 256 characters on one line"},
        {"\n  \t", "body", "Issue title cannot be empty"},
        {"ok", std::string(65536, 'b'), std::nullopt},
        {"ok", " " + std::string(65537, 'b') + " ", "Issue body must contain at most 65,536 characters"},
    };
    for (const Case& c : cases) {
        auto text = validate_issue_text(c.title, c.body);
        // The assertion has to come before error() is read, because a result that holds a value
        // has no error to read. In the other branch the streamed error is evaluated only on
        // failure.
        if (c.error) {
            ASSERT_FALSE(text.has_value()) << c.title.size();
            EXPECT_EQ(text.error().message, *c.error);
        } else {
            EXPECT_TRUE(text.has_value()) << c.title.size() << ": " << text.error().message;
        }
    }
    // The title starts with a newline and is still accepted, so the one-line rule looks at the
    // trimmed text. In the body only the outer white space goes; the break between the two lines
    // is kept.
    auto trimmed = validate_issue_text("\n  Words here \t", " \n line one\nline two \n");
    ASSERT_TRUE(trimmed.has_value());
    EXPECT_EQ(trimmed->title, "Words here");
    EXPECT_EQ(trimmed->body, "line one\nline two");
    // A body of white space alone becomes no body rather than an empty string. Issue creation
    // depends on the difference, since an absent body leaves the member out of the request.
    EXPECT_EQ(validate_issue_text("t", " \n\t ")->body, std::nullopt);
}

TEST_F(Repositories, UpdateSendsTheOneMemberBodyAndReportsGithubsRefusal) {
    fake.respond("PATCH", "/repos/octo/tool", FakeResponse{200, R"({"id":1})"});
    ASSERT_TRUE(update_github_repository(client, "tok", "octo", "tool", R"({"archived":true})"));
    // The expected sentence is built from the status and its reason in brackets, then the message
    // member of the JSON reply. Both happen to read Not Found here.
    fake.respond("PATCH", "/repos/octo/gone", FakeResponse{404, R"({"message":"Not Found"})"});
    auto missing = update_github_repository(client, "tok", "octo", "gone", R"({"private":false})");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, "GitHub repository update failed (404 Not Found): Not Found");
    // An error body past the bound is not read into the sentence.
    fake.respond("PATCH", "/repos/octo/loud",
                 FakeResponse{500, R"({"message":")" + std::string(github_reply_limit, 'x') + R"("})"});
    // The reply is the limit plus the 14 characters of JSON around the filler. The size error
    // takes the place of the usual refusal, so neither the status 500 nor any of the filler shows
    // up in the sentence.
    auto loud = update_github_repository(client, "tok", "octo", "loud", R"({"private":true})");
    ASSERT_FALSE(loud.has_value());
    EXPECT_EQ(loud.error().message, "GitHub returned an invalid repository response: the response is "
                                    "larger than " + std::to_string(github_reply_limit) + " bytes");
    // The fake keeps requests in the order of the calls, so the indexes below follow the three
    // updates. The bodies must match byte for byte what the caller passed in.
    const auto requests = fake.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].body, R"({"archived":true})");
    EXPECT_EQ(requests[1].body, R"({"private":false})");
}

TEST_F(Repositories, ReadmeIsHtmlTextOrNoneOn404) {
    // The reply declares Latin-1 and sends é as the single byte E9. The reader must heed the
    // charset and hand back UTF-8, where the same letter is the two bytes C3 A9.
    fake.respond("GET", "/repos/octo/tool/readme",
                 FakeResponse{200, "<h1>caf\xE9</h1>", "text/html; charset=ISO-8859-1"});
    auto readme = fetch_repository_readme(client, "tok", "octo", "tool");
    ASSERT_TRUE(readme.has_value()) << readme.error().message;
    EXPECT_EQ(*readme, std::optional<std::string>("<h1>caf\xC3\xA9</h1>"));

    // There are two layers to check: the outer result says whether the fetch worked, the inner
    // optional whether a README exists. A 404 is a successful answer with nothing in it, while the
    // 403 below is an error.
    fake.respond("GET", "/repos/octo/none/readme", FakeResponse{404, R"({"message":"Not Found"})"});
    auto none = fetch_repository_readme(client, "tok", "octo", "none");
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(*none, std::nullopt);

    fake.respond("GET", "/repos/octo/secret/readme", FakeResponse{403, R"({"message":"Forbidden"})"});
    auto refused = fetch_repository_readme(client, "tok", "octo", "secret");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "README fetch failed (403 Forbidden): Forbidden");

    // One byte over is the smallest body that must be refused. READMEs have a bound of their own,
    // readme_reply_limit, separate from the github_reply_limit used for the update replies.
    fake.respond("GET", "/repos/octo/huge/readme",
                 FakeResponse{200, std::string(readme_reply_limit + 1, 'x'), "text/html"});
    auto huge = fetch_repository_readme(client, "tok", "octo", "huge");
    ASSERT_FALSE(huge.has_value());
    EXPECT_EQ(huge.error().message, "Could not read the README response: the response is larger than " +
                                        std::to_string(readme_reply_limit) + " bytes");
    // Two Accept values go out with the README request, the general JSON type first and the HTML
    // type second. The comparison covers their order as well as their presence.
    const auto accepts = fake.requests()[0].header_values("accept");
    EXPECT_EQ(accepts, (std::vector<std::string>{"application/vnd.github+json",
                                                 "application/vnd.github.html+json"}));
}

TEST_F(Repositories, IssueCreationBodyAndReplies) {
    fake.respond("POST", "/repos/octo/tool/issues",
                 FakeResponse{201, R"({"number":42,"html_url":"https://github.com/octo/tool/issues/42","id":7})"});
    // With no body given, the request must hold the title alone, not a null or empty body member.
    auto created = create_repository_issue(client, "tok", "octo", "tool", IssueText{"Title", std::nullopt});
    ASSERT_TRUE(created.has_value()) << created.error().message;
    EXPECT_EQ(created->number, 42u);
    EXPECT_EQ(created->html_url, "https://github.com/octo/tool/issues/42");
    EXPECT_EQ(fake.requests().back().body, R"({"title":"Title"})");

    // A 201 status is not enough: the reply must also decode as an issue. Only the start of the
    // message is compared, which leaves the wording of the decoding error free to change.
    fake.respond("POST", "/repos/octo/bad/issues", FakeResponse{201, R"({"number":-1,"html_url":"x"})"});
    auto bad = create_repository_issue(client, "tok", "octo", "bad", IssueText{"T", "B"});
    ASSERT_FALSE(bad.has_value());
    EXPECT_TRUE(bad.error().message.starts_with("GitHub returned an invalid issue response: "))
        << bad.error().message;
    EXPECT_EQ(fake.requests().back().body, R"({"title":"T","body":"B"})");

    fake.respond("POST", "/repos/octo/locked/issues",
                 FakeResponse{410, R"({"message":"Issues are disabled for this repo"})"});
    auto gone = create_repository_issue(client, "tok", "octo", "locked", IssueText{"T", std::nullopt});
    EXPECT_EQ(gone.error().message,
              "GitHub issue creation (requires Issues: read and write permission) failed (410 Gone): "
              "Issues are disabled for this repo");
}

TEST_F(Repositories, LoginAndNameAvailability) {
    // The reply is an array, not an object with named members, and the login must still be read
    // from its first element.
    fake.respond("GET", "/user", FakeResponse{200, R"(["octo"])"});
    EXPECT_EQ(fetch_github_login(client, "tok").value(), "octo");
    fake.respond("GET", "/repos/octo/taken", FakeResponse{200, R"({"archived":true,"name":"taken"})"});
    auto taken = check_repository_name(client, "tok", "octo", "taken");
    ASSERT_TRUE(taken.has_value());
    EXPECT_TRUE(taken->exists);
    EXPECT_TRUE(taken->archived);
    // The 404 alone settles that the name is free. Its body is not valid JSON, so the check would
    // fail here if it tried to parse it.
    fake.respond("GET", "/repos/octo/free", FakeResponse{404, "not json"});
    EXPECT_FALSE(check_repository_name(client, "tok", "octo", "free")->exists);
    // A success status other than 200 proves neither that the repository exists nor that the name
    // is free, so it must be an error. The 410 below is likewise an error and not a free name.
    fake.respond("GET", "/repos/octo/odd", FakeResponse{204, ""});
    EXPECT_EQ(check_repository_name(client, "tok", "octo", "odd").error().message,
              "GitHub returned an unexpected repository response");
    fake.respond("GET", "/repos/octo/old", FakeResponse{410, R"({"message":"Gone away"})"});
    EXPECT_EQ(check_repository_name(client, "tok", "octo", "old").error().message,
              "Repository availability check failed (410 Gone): Gone away");
}

TEST_F(Repositories, BranchVerificationEscapesSegmentsAndRefusesDotSegments) {
    // The slash stays as a separator between path segments, while the space becomes %20 and the
    // hash %23. Left as it is, the hash would start a URL fragment and cut the branch name short.
    auto url = branch_reference_url(client, "octo", "tool", "feature/lo gin#1");
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(*url, fake.base_url() + "/repos/octo/tool/git/ref/heads/feature/lo%20gin%231");
    // Three names have an empty segment and three a segment of one or two dots; the empty name
    // counts among the first. Dot segments matter because URL normalisation would resolve x/.. to
    // a different path.
    for (const char* branch : {"", "a//b", "./x", "x/..", "..", "a/"}) {
        auto refused = branch_reference_url(client, "octo", "tool", branch);
        ASSERT_FALSE(refused.has_value()) << branch;
        EXPECT_EQ(refused.error().message, "Invalid Git branch name for GitHub verification");
        EXPECT_FALSE(verify_pushed_branch(client, "tok", "octo", "tool", branch, "abc").has_value());
    }
    // Verification was called for each refused name, so an empty request list shows that the name
    // is checked before anything is sent.
    EXPECT_TRUE(fake.requests().empty());

    fake.respond("GET", "/repos/octo/tool/git/ref/heads/feature/login",
                 FakeResponse{200, R"({"ref":"refs/heads/feature/login","object":{"sha":"abcdef"}})"});
    EXPECT_TRUE(verify_pushed_branch(client, "tok", "octo", "tool", "feature/login", "abcdef"));
    // The ids must be equal exactly: another letter case or a prefix is another answer.
    for (const char* expected : {"ABCDEF", "abcDEF", "abcde", "abcdef0"}) {
        EXPECT_EQ(verify_pushed_branch(client, "tok", "octo", "tool", "feature/login", expected).error().message,
                  std::string("GitHub branch verification returned abcdef, expected ") + expected);
    }
}

TEST(DeletionScopes, ReauthorizationRule) {
    const std::string read_org = "repo, read:org";
    const std::string with_delete = "repo,delete_repo";
    const std::string spaced = "repo delete_repo";
    const std::string wrong_case = "repo, Delete_Repo";
    const std::string binary = "repo\x01";
    // The second argument points to the scope list, or is null when there is none. A 401 asks for
    // new authorization even without a list.
    EXPECT_TRUE(deletion_requires_reauthorization(401, nullptr));
    EXPECT_TRUE(deletion_requires_reauthorization(403, &read_org));
    // Both comma and space separate scopes, and the name must match in letter case. A 403 asks for
    // reauthorization only when a readable list lacks delete_repo: a missing list, or one with a
    // control character, proves nothing and gives false. With a 404 the list makes no difference.
    EXPECT_FALSE(deletion_requires_reauthorization(403, &with_delete));
    EXPECT_FALSE(deletion_requires_reauthorization(403, &spaced));
    EXPECT_TRUE(deletion_requires_reauthorization(403, &wrong_case));
    EXPECT_FALSE(deletion_requires_reauthorization(403, nullptr));
    EXPECT_FALSE(deletion_requires_reauthorization(403, &binary));
    EXPECT_FALSE(deletion_requires_reauthorization(404, &read_org));
}

// A refused deletion authorization: GitHub's message, with or without a full stop of its own, is
// followed by the next sentence after exactly one full stop, whether the authorization is withdrawn
// or its withdrawal fails.
TEST_F(Repositories, ARefusedDeletionAuthorizationEndsGithubsMessageWithOneFullStop) {
    struct Case {
        const char* message;
        bool withdrawal_fails;
        std::string expected;
    };
    const std::string refused = "GitHub repository deletion failed (403 Forbidden): Must have admin rights to Repository";
    const std::string unremoved = "Vantorel could not invalidate the rejected deletion authorization: Could not remove the "
                                  "GitHub deletion authorization from the system credential store: injected remove "
                                  "failure of github-delete-token";
    // Each outcome appears twice, with and without GitHub's own full stop, and both rows of a pair
    // expect the same text.
    const Case cases[] = {
        {"Must have admin rights to Repository.", false, refused + ". Authorize repository deletion again to continue."},
        {"Must have admin rights to Repository", false, refused + ". Authorize repository deletion again to continue."},
        {"Must have admin rights to Repository.", true, refused + ". " + unremoved},
        {"Must have admin rights to Repository", true, refused + ". " + unremoved},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // A new store for each row keeps an injected failure, or a token already removed, from
        // reaching the next row.
        auto store = std::make_shared<testing::MemoryCredentialStore>();
        store->put("github-delete-token", "tok");
        if (c.withdrawal_fails) store->fail_call("remove", "github-delete-token");
        GitHubCredentials credentials(store);
        // The scope header lists repo without delete_repo, so by the rule tested above this 403
        // calls for new authorization, which leads to the withdrawal of the stored token.
        fake.respond_next("DELETE", "/repos/octo/tool",
                          FakeResponse{403, nlohmann::json({{"message", c.message}}).dump(), "application/json",
                                       {{"x-oauth-scopes", "repo"}}});
        auto deletion = delete_github_repository(client, credentials, GitHubDeletionCredential{"tok", false}, "octo", "tool");
        // When the token cannot be removed the whole call is an error and the token is still
        // stored. When it can, the refusal comes back as a value with the reauthorization status,
        // and the entry is gone.
        if (c.withdrawal_fails) {
            ASSERT_FALSE(deletion.has_value());
            EXPECT_EQ(deletion.error().message, c.expected);
            EXPECT_EQ(store->entry("github-delete-token"), "tok");
        } else {
            ASSERT_TRUE(deletion.has_value()) << deletion.error().message;
            EXPECT_EQ(deletion->status, RepositoryDeletionStatus::reauthorization_required);
            EXPECT_EQ(deletion->authorization_message, c.expected);
            EXPECT_EQ(store->entry("github-delete-token"), std::nullopt);
        }
    }
}

}  // namespace
}  // namespace vantorel
