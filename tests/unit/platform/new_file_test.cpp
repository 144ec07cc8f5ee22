/*
 * Creates files through a temporary name beside the destination and checks both names afterwards.
 * On success only the destination is left; on refusal the error carries the failed step and a
 * cause, and the file that stood in the way keeps its contents.
 */
#include <gtest/gtest.h>

#include "platform/fs.hpp"
#include "support/temp_dir.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using Step = platform::NewFileFailure::Step;
using testing::TempDir;

TEST(CreateFileWhole, TheFileAppearsUnderItsNameAndTheTemporaryIsGone) {
    TempDir dir;
    auto created = platform::create_file_whole(dir / ".journal.tmp", dir / "journal.json", "{\"a\": 1}\n");
    ASSERT_TRUE(created) << created.error().cause;
    EXPECT_EQ(testing::read_file(dir / "journal.json"), "{\"a\": 1}\n");
    EXPECT_FALSE(fs::exists(dir / ".journal.tmp"));
}

// What is already there is never replaced, and a refused creation leaves no temporary behind.
TEST(CreateFileWhole, RefusesATakenNameAndLeavesWhatWasThere) {
    struct Case {
        const char* name;
        bool destination_taken;
        bool temporary_taken;
    };
    // One name is taken in each round, so the failure has a single cause; both are reported as the
    // step placing.
    for (const Case& c : {Case{"destination taken", true, false}, Case{"temporary taken", false, true}}) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.destination_taken) testing::write_file(dir / "icon.png", "theirs");
        if (c.temporary_taken) testing::write_file(dir / ".icon.png.tmp", "left by another writer");
        auto created = platform::create_file_whole(dir / ".icon.png.tmp", dir / "icon.png", "ours");
        ASSERT_FALSE(created);
        EXPECT_EQ(created.error().step, Step::placing);
        EXPECT_FALSE(created.error().cause.empty());
        if (c.destination_taken) {
            EXPECT_EQ(testing::read_file(dir / "icon.png"), "theirs");
            EXPECT_FALSE(fs::exists(dir / ".icon.png.tmp"));
        } else {
            // This temporary belongs to another writer, so cleaning up after a refusal must leave
            // it alone; only one made by the call itself may go.
            EXPECT_EQ(testing::read_file(dir / ".icon.png.tmp"), "left by another writer");
            EXPECT_FALSE(fs::exists(dir / "icon.png"));
        }
    }
}

}  // namespace
}  // namespace vantorel
