#include "workspace/repository_names.hpp"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vantorel {
namespace {

using namespace std::string_literals;

const std::string kInvalid = "Invalid GitHub repository coordinate";

struct CoordinateCase {
    std::string owner;
    std::string name;
    bool valid;
};

// CTest runs each test in its own process, so here the threads race for the one-time
// compilation; declared first so that a plain run of the binary does the same.
TEST(RepositoryCoordinates, ConcurrentFirstUseGivesTheSameAnswers) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &wrong] {
            for (int i = 0; i < kRounds; ++i) {
                if (!validate_repository_coordinates("octo-org", "tools.repo")) {
                    ++wrong[t];
                }
                if (validate_repository_coordinates("-octo", "tools")) {
                    ++wrong[t];
                }
                if (validate_repository_coordinates("octo", "..")) {
                    ++wrong[t];
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(wrong[t], 0) << "thread " << t;
    }
}

TEST(RepositoryCoordinates, AcceptsAndRefusesByOwnerAndNameRules) {
    const std::vector<CoordinateCase> cases = {
        // lengths
        {"a", "b", true},
        {std::string(39, 'o'), "repo", true},
        {std::string(40, 'o'), "repo", false},
        {"owner", std::string(100, 'r'), true},
        {"owner", std::string(101, 'r'), false},
        {"", "repo", false},
        {"owner", "", false},
        {"", "", false},
        // owner characters
        {"Octo-Cat9", "repo", true},
        {"0", "repo", true},
        {"-owner", "repo", false},
        {"owner-", "repo", true},
        {"ow--ner", "repo", true},
        {"-", "repo", false},
        {"own_er", "repo", false},
        {"own.er", "repo", false},
        {"own er", "repo", false},
        {"own/er", "repo", false},
        {"\xC3\xA9quipe", "repo", false},
        {"owner\n", "repo", false},
        {"\nowner", "repo", false},
        {"owner\r\n", "repo", false},
        {"own\0er"s, "repo", false},
        {" owner", "repo", false},
        // name characters
        {"owner", "Repo_Name-1.0", true},
        {"owner", "_", true},
        {"owner", "-", true},
        {"owner", ".", false},
        {"owner", "..", false},
        {"owner", "...", true},
        {"owner", ".github", true},
        {"owner", "repo.", true},
        {"owner", "a/b", false},
        {"owner", "../repo", false},
        {"owner", "a\\b", false},
        {"owner", "my repo", false},
        {"owner", "caf\xC3\xA9", false},
        {"owner", "repo\n", false},
        {"owner", "repo\r", false},
        {"owner", "\nrepo", false},
        {"owner", "re\0po"s, false},
        {"owner", "repo\0"s, false},
        {"owner", "repo ", false},
        {"owner", "repo:x", false},
        // both bad at once still gives the one answer
        {"-owner", "..", false},
    };
    for (const CoordinateCase& c : cases) {
        SCOPED_TRACE("owner=\"" + c.owner + "\" name=\"" + c.name + "\"");
        const Status status = validate_repository_coordinates(c.owner, c.name);
        EXPECT_EQ(status.has_value(), c.valid);
        if (!status) {
            // The same sentence for every failure: it neither says which part failed nor echoes
            // the names.
            EXPECT_EQ(status.error().message, kInvalid);
        }
    }
}

TEST(RepositoryCoordinates, ChecksBorrowedViewsByTheirLengthOnly) {
    // A view into a longer buffer: the bytes after its end must play no part.
    const std::string buffer = "owner/repo\n";
    const std::string_view owner(buffer.data(), 5);
    const std::string_view name(buffer.data() + 6, 4);
    EXPECT_TRUE(validate_repository_coordinates(owner, name));
    EXPECT_FALSE(validate_repository_coordinates(owner, std::string_view(buffer.data() + 6, 5)));
    EXPECT_FALSE(validate_repository_coordinates(std::string_view(), name));
}

}  // namespace
}  // namespace vantorel
