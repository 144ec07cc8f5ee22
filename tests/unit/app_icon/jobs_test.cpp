/*
 * Tests the registry that limits, binds and cancels app icon jobs, along with the parsing of job
 * ids and of the JSON records around them. A registration handle keeps its job active until the
 * handle is destroyed, so block scopes in the tests decide when a place becomes free. Cancelling
 * an active job flags it and ends the process group in its slot, while cancelling an unknown id is
 * remembered and turns away a later registration. The registry reads its time from the fixture, so
 * expiry is tested by moving that clock; the two tests with a real child process wait on the
 * system clock instead.
 */
#include "app_icon/jobs.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ipc/json_value.hpp"
#include "support/temp_dir.hpp"

namespace vantorel {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;

// Written in the canonical form, lower case with hyphens, because ids handed back by the code are
// compared with these texts exactly.
const std::string kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";
const std::string kOther = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kThird = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

// A registry whose clock the test moves.
struct Fixture {
    // The registry's clock callback reads this member through the captured this pointer. A fixture
    // must therefore stay where it was built: a copy would share a registry that still follows the
    // original's clock.
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
    std::shared_ptr<AppIconJobRegistry> registry =
        std::make_shared<AppIconJobRegistry>([this] { return now; });
};

// Makes distinct, well-formed ids from a counter: 24 fixed characters plus 12 hex digits is 36,
// and the terminator fills the 37th byte. For n = 33 the id ends in 000000000021.
std::string id_number(std::size_t n) {
    char text[37];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012zx", n);
    return text;
}

TEST(AppIconJobIds, ReadsTheStandardFormsIntoTheCanonicalOne) {
    // Hyphenated, bare upper-case digits, braces and the urn prefix name the same id, so they must
    // all come back as the same text.
    for (const char* text : {"67e55044-10b1-426f-9247-bb680e5fe0c8", "67E5504410B1426F9247BB680E5FE0C8",
                             "{67E55044-10b1-426f-9247-bb680e5fe0c8}", "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"}) {
        auto id = parse_app_icon_job_id(text);
        ASSERT_TRUE(id) << text;
        EXPECT_EQ(*id, kId);
    }
    // The urn prefix is accepted in lower case but not in upper case. Surrounding spaces, newlines
    // and control characters are not trimmed away but make the id invalid.
    for (const std::string& text : {std::string("URN:UUID:67e55044-10b1-426f-9247-bb680e5fe0c8"), std::string("x"),
                                    std::string(""), kId + std::string(40, ' '), kId + "\n", "\x01" + kId}) {
        auto id = parse_app_icon_job_id(text);
        ASSERT_FALSE(id) << text;
        EXPECT_EQ(id.error().message, "App icon job IDs must be valid UUIDs");
    }
}

TEST(AppIconJobRegistry, AdmitsTwoJobsAndOneRegistrationPerId) {
    Fixture f;
    // Registered in braces and repeated below without them, so the duplicate check has to compare
    // canonical ids, not the texts passed in.
    auto first = register_app_icon_job(*f.registry, "{" + kId + "}");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->id(), kId);
    auto again = register_app_icon_job(*f.registry, kId);
    ASSERT_FALSE(again);
    // One job is active at this point, so it is the repeated id and not the limit of two that
    // refuses the request.
    EXPECT_EQ(again.error(), (AppIconJobFailure{"An app icon job with this ID is already active", "failed"}));
    {
        auto second = register_app_icon_job(*f.registry, kOther);
        ASSERT_TRUE(second);
        auto third = register_app_icon_job(*f.registry, kThird);
        ASSERT_FALSE(third);
        EXPECT_EQ(third.error(), (AppIconJobFailure{"Vantorel can run at most 2 managed app icon jobs at once", "failed"}));
        // The refused third registration must not have taken a place: the count is still two.
        EXPECT_EQ(f.registry->active_count(), 2u);
    }
    // Leaving the block destroyed the second handle, which is what frees its place.
    EXPECT_EQ(f.registry->active_count(), 1u);
    // The handle is a temporary that ends with this statement, so kThird gives its place back at
    // once and the next request fails for its id, not for the limit.
    EXPECT_TRUE(register_app_icon_job(*f.registry, kThird));
    auto bad = register_app_icon_job(*f.registry, "not-a-uuid");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), (AppIconJobFailure{"App icon job IDs must be valid UUIDs", "failed"}));
}

TEST(AppIconJobRegistry, BindsEachFolderToOneJob) {
    Fixture f;
    TempDir dir;
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    // Gives folder a second path, so that comparing path texts alone would miss the clash tested
    // below.
    fs::create_directory_symlink(dir / "a", dir / "link-to-a");
    auto first = register_app_icon_job(*f.registry, kId);
    auto second = register_app_icon_job(*f.registry, kOther);
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(bind_app_icon_job_to_project(*first, dir / "a"));
    // The same folder reached through a link is the same folder.
    auto clash = bind_app_icon_job_to_project(*second, dir / "link-to-a");
    ASSERT_FALSE(clash);
    EXPECT_EQ(clash.error(), (AppIconJobFailure{"Another app icon job is already using this project folder", "failed"}));
    // The failed attempt left the second job unbound but usable; it can still take another folder.
    EXPECT_TRUE(bind_app_icon_job_to_project(*second, dir / "b"));
    EXPECT_TRUE(bind_app_icon_job_to_project(*first, dir / "a"));  // binding again replaces

    auto missing = bind_app_icon_job_to_project(*first, dir / "gone");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message,
              "Could not resolve the app icon project folder: No such file or directory (os error 2)");

    // The result counts the active jobs that were reached. The handle is still held, so the job
    // exists but is marked cancelled, and even the folder it already has is refused.
    ASSERT_EQ(*cancel_project_app_icon_jobs(*f.registry, {kOther}), 1u);
    auto cancelled = bind_app_icon_job_to_project(*second, dir / "b");
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), (AppIconJobFailure{"App icon generation was cancelled before project binding", "cancelled"}));
}

TEST(AppIconJobRegistry, RemembersCancellationsOfIdsNotYetRegistered) {
    Fixture f;
    // An empty request is valid and reaches nothing.
    EXPECT_EQ(*cancel_project_app_icon_jobs(*f.registry, {}), 0u);
    // Zero because no such job is active yet. The id is remembered in canonical form, which is why
    // the plain spelling is refused further down.
    EXPECT_EQ(*cancel_project_app_icon_jobs(*f.registry, {"urn:uuid:" + kId}), 0u);
    f.now += 1800s;  // strictly older entries are dropped: this one still counts
    auto early = register_app_icon_job(*f.registry, kId);
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error(), (AppIconJobFailure{"App icon generation was cancelled before it started", "cancelled"}));
    // A new request refreshes the remembered time.
    EXPECT_EQ(*cancel_project_app_icon_jobs(*f.registry, {kId}), 0u);
    // The refresh happened at 1800 s, so the clock now reads 3601 s and the entry is 1801 s old,
    // one second past the limit.
    f.now += 1801s;
    EXPECT_TRUE(register_app_icon_job(*f.registry, kId));
    // The expired entry has been removed, not merely ignored.
    EXPECT_EQ(f.registry->early_cancellation_count(), 0u);
}

// A request is checked as a whole before any id takes effect, so one bad entry keeps the valid
// ones beside it from being remembered.
TEST(AppIconJobRegistry, RefusesBadCancelRequestsBeforeChangingAnything) {
    Fixture f;
    struct Case {
        std::vector<std::string> ids;
        std::string message;
    };
    std::vector<std::string> many;
    // One more than the 32 ids a request may carry.
    for (std::size_t i = 0; i < 33; ++i) many.push_back(id_number(i));
    // Uniqueness is judged on canonical ids, as the second row shows with two spellings of one id.
    // The last two rows hold the same ids in different order: checking runs from the front, so
    // whichever problem comes first is reported.
    const std::vector<Case> cases = {
        {many, "Cancel at most 32 app icon jobs at once"},
        {{kId, "67E55044-10B1-426F-9247-BB680E5FE0C8"}, "App icon cancellation IDs must be unique"},
        {{kOther, "bad", kOther}, "App icon job IDs must be valid UUIDs"},
        {{kOther, kOther, "bad"}, "App icon cancellation IDs must be unique"},
    };
    for (const Case& c : cases) {
        auto result = cancel_project_app_icon_jobs(*f.registry, c.ids);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, c.message);
    }
    EXPECT_EQ(f.registry->early_cancellation_count(), 0u);
    // kOther came first in two refused requests; that it registers now shows neither request left
    // a trace.
    EXPECT_TRUE(register_app_icon_job(*f.registry, kOther));
}

// 128 batches of 32 ids fill the memory to exactly 4096 entries. One more id then has to push out
// an old one instead of growing the store.
TEST(AppIconJobRegistry, EvictsTheOldestRememberedCancellation) {
    Fixture f;
    for (std::size_t batch = 0; batch < 128; ++batch) {
        std::vector<std::string> ids;
        for (std::size_t i = 0; i < 32; ++i) ids.push_back(id_number(batch * 32 + i));
        ASSERT_TRUE(cancel_project_app_icon_jobs(*f.registry, ids));
        // Gives each batch its own time, so that age can decide between batches.
        f.now += 1ms;
    }
    EXPECT_EQ(f.registry->early_cancellation_count(), 4096u);
    // Refreshing the first batch makes the second one the oldest.
    std::vector<std::string> first;
    for (std::size_t i = 0; i < 32; ++i) first.push_back(id_number(i));
    ASSERT_TRUE(cancel_project_app_icon_jobs(*f.registry, first));
    // With ids 0 to 31 refreshed, ids 32 to 63 are the oldest and share one time. Adding kId drops
    // a single entry, and the three checks below show it is 32: 0 and 33 are still remembered and
    // refused.
    ASSERT_TRUE(cancel_project_app_icon_jobs(*f.registry, {kId}));
    EXPECT_EQ(f.registry->early_cancellation_count(), 4096u);
    EXPECT_TRUE(register_app_icon_job(*f.registry, id_number(32)));
    EXPECT_FALSE(register_app_icon_job(*f.registry, id_number(0)));
    EXPECT_FALSE(register_app_icon_job(*f.registry, id_number(33)));
}

// A real managed group standing in for the agent.
std::shared_ptr<ManagedJob> start_sleeper(ManagedProcess& process) {
    // This function keeps ownership of the descriptor and closes it after the spawn, whether or
    // not that succeeded.
    int input = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    // Sixty seconds is far beyond the ten the tests wait, so a group that ends in time was ended
    // by the cancellation and did not simply finish.
    auto spawned = spawn_managed_process("/bin/sleep", {"60"}, "/", {{"PATH", "/usr/bin:/bin"}}, input);
    ::close(input);
    EXPECT_TRUE(spawned) << (spawned ? "" : spawned.error().message);
    if (!spawned) return nullptr;
    // Handed to the caller, who keeps the process object while using the job. On failure the
    // caller's object is left as it was and the result is null.
    process = std::move(*spawned);
    return process.job;
}

// Polls every 20 ms, since a group disappears some time after it is told to end. A failed query
// counts as not yet empty and is tried again until the limit.
bool group_ends_within(ManagedJob& job, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        auto empty = query_managed_job(job);
        if (empty && *empty) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

TEST(AppIconJobRegistry, CancellingARunningJobEndsItsAgentGroup) {
    Fixture f;
    auto registration = register_app_icon_job(*f.registry, kId);
    ASSERT_TRUE(registration);
    ManagedProcess process;
    std::shared_ptr<ManagedJob> group = start_sleeper(process);
    ASSERT_TRUE(group);
    {
        // The mutex guards the slot's job pointer. It is released before the cancel call, which
        // runs on this same thread and has to reach the slot itself.
        std::lock_guard lock(registration->job()->slot.mutex);
        registration->job()->slot.job = group;
    }
    const pid_t pid = group->process_id();
    // Signal 0 delivers nothing and merely tests that the process exists, so the later
    // disappearance means something.
    EXPECT_EQ(::kill(pid, 0), 0);

    EXPECT_EQ(*cancel_project_app_icon_jobs(*f.registry, {kId}), 1u);
    // Both flags are set by the time the call returns, whereas the end of the processes has to be
    // waited for.
    EXPECT_TRUE(registration->job()->cancelled.load());
    EXPECT_TRUE(group->terminated.load());
    EXPECT_TRUE(group_ends_within(*group, 10s));
    // Still active until its registration goes.
    EXPECT_EQ(*cancel_project_app_icon_jobs(*f.registry, {kId}), 1u);
}

TEST(AppIconJobRegistry, TeardownCancelsEveryJobAndRefusesNewOnes) {
    Fixture f;
    auto running = register_app_icon_job(*f.registry, kId);
    ASSERT_TRUE(running);
    ManagedProcess process;
    std::shared_ptr<ManagedJob> group = start_sleeper(process);
    ASSERT_TRUE(group);
    {
        std::lock_guard lock(running->job()->slot.mutex);
        running->job()->slot.job = group;
    }

    // Reaches jobs without being given their ids, and from here on registering and binding fail
    // with one shared message about shutting down.
    cancel_all_app_icon_jobs(*f.registry);
    EXPECT_TRUE(running->job()->cancelled.load());
    EXPECT_TRUE(group_ends_within(*group, 10s));

    const AppIconJobFailure shutting_down{"App icon generation was cancelled because Vantorel is shutting down",
                                          "cancelled"};
    auto later = register_app_icon_job(*f.registry, kOther);
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error(), shutting_down);
    TempDir dir;
    running->job()->cancelled.store(false);  // only to reach the shutting-down check of the binding
    auto bound = bind_app_icon_job_to_project(*running, dir.path());
    ASSERT_FALSE(bound);
    EXPECT_EQ(bound.error(), shutting_down);
    // Cancel requests still reach active jobs but no longer remember ids.
    EXPECT_EQ(*cancel_project_app_icon_jobs(*f.registry, {kId, kThird}), 1u);
    EXPECT_EQ(f.registry->early_cancellation_count(), 0u);
}

TEST(AppIconJobRecords, DecodeTheRequestsAndWriteTheResult) {
    // An unknown member is ignored. An optional value may be null, like projectSummary, or absent,
    // like language and the fingerprint; both read as empty.
    auto node = parse_json_text(R"~({"jobId": "a", "local": {"rootId": "r", "folder": "f"}, "agent": "claude",
        "directoryIdentity": "d", "projectName": "P", "projectSummary": null, "other": 1})~");
    ASSERT_TRUE(node);
    auto request = read_app_icon_generate_request(*node);
    ASSERT_TRUE(request) << request.error().message;
    EXPECT_EQ(request->job_id, "a");
    EXPECT_EQ(request->local, (LocalProjectRequest{"r", "f"}));
    EXPECT_FALSE(request->expected_fingerprint);
    EXPECT_FALSE(request->project_summary);
    EXPECT_FALSE(request->language);

    // The positional form needs all eight values, with the local project as a nested pair. Leaving
    // out the last one, as in short_array, is refused and not read as an empty language.
    auto array = parse_json_text(R"~(["a", ["r", "f"], "copilot", "fp", "d", "P", "S", "C++"])~");
    ASSERT_TRUE(array);
    auto from_array = read_app_icon_generate_request(*array);
    ASSERT_TRUE(from_array) << from_array.error().message;
    EXPECT_EQ(from_array->expected_fingerprint, "fp");
    EXPECT_EQ(from_array->language, "C++");
    auto short_array = parse_json_text(R"~(["a", ["r", "f"], "copilot", "fp", "d", "P", "S"])~");
    EXPECT_FALSE(read_app_icon_generate_request(*short_array));
    // The text parses, so the repeated member has to survive into the node for the reader to find
    // and name it.
    auto repeated = parse_json_text(R"~({"jobId": "a", "jobId": "b"})~");
    auto refused = read_app_icon_generate_request(*repeated);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "duplicate field `jobId`");

    auto cancel = parse_json_text(R"~({"jobIds": ["x", "y"], "more": true})~");
    EXPECT_EQ(read_app_icon_cancel_request(*cancel)->job_ids, (std::vector<std::string>{"x", "y"}));
    // The outer array is the record and its single element is the list of ids, hence the double
    // brackets.
    auto cancel_array = parse_json_text(R"~([["x"]])~");
    EXPECT_EQ(read_app_icon_cancel_request(*cancel_array)->job_ids, (std::vector<std::string>{"x"}));

    AppIconGenerationResult result{kId, "claude", "Claude", ".vantorel/app-icon/icon.png", {".vantorel/app-icon/icon.png"}, 42,
                                   std::nullopt};
    // Fixes the member order and the compact spelling. An empty warning is written as null, not
    // left out.
    EXPECT_EQ(*to_compact_text(to_json(result)),
              R"~({"jobId":")~" + kId +
                  R"~(","agent":"claude","agentLabel":"Claude","iconPath":".vantorel/app-icon/icon.png","files":[".vantorel/app-icon/icon.png"],"durationMs":42,"warning":null})~");
}

}  // namespace
}  // namespace vantorel
