/*
 * Tests how commands get from a name to an answer, and how the runtime beneath them runs and stops
 * long work. The dispatcher tests send named calls through a real Dispatcher over a temporary data
 * folder and read back the JSON or the error sentence. The runtime tests spawn tasks that hand
 * steps to the blocking pool, and use promises to fix the order of events where timing would
 * decide otherwise. The last test covers the rule the command path relies on: a Responder gives
 * one answer, even when it is dropped unused.
 */
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "surface/dispatcher.hpp"
#include "app/runtime.hpp"
#include "base/shell_interfaces.hpp"
#include "app/state.hpp"
#include "support/temp_dir.hpp"

namespace vantorel {
namespace {

class NoEvents : public EventSink {
public:
    void emit(std::string_view, const nlohmann::ordered_json&) override {}
};

class DispatcherTest : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp keeps the test body from running, so the tests can use dispatcher
    // without checking it.
    void SetUp() override {
        auto created = AppState::create_in(dir / "data");
        ASSERT_TRUE(created) << created.error().message;
        state = *created;
        dispatcher = std::make_unique<Dispatcher>(state, runtime, events);
    }

    // Dispatches and returns whether it was handled; a synchronous answer lands in `answer`.
    bool call(const std::string& name, nlohmann::json args, std::optional<Answer>& answer) {
        // The callback writes to the caller's `answer` by reference, so this helper suits commands
        // that answer before invoke returns. A later answer could reach a variable that no longer
        // exists.
        Invocation invocation{name, std::move(args),
                              Responder(name, [&answer](Answer a) { answer = std::move(a); })};
        // std::move is only a cast. When invoke does not know the name it must not take the
        // contents, because the invocation is used again just below.
        bool handled = dispatcher->invoke(std::move(invocation));
        if (!handled) {
            // Left untouched, so the caller can still give the not-found answer.
            EXPECT_FALSE(invocation.responder.answered()) << name;
            // Without this the dropped responder would give its own "ended without an answer"
            // error, and the tests for unknown names could not see the not-found sentence.
            invocation.responder.reject(not_found_message(name));
        }
        return handled;
    }

    // Members are destroyed in reverse order: the dispatcher goes before the state, events and
    // runtime it was given, and the temporary folder goes last.
    testing::TempDir dir;
    Runtime runtime;
    NoEvents events;
    std::shared_ptr<AppState> state;
    std::unique_ptr<Dispatcher> dispatcher;
};

// The cast from the index requires the Command values to run without gaps from 0 to command_count
// - 1.
TEST(CommandNames, EveryNameMatchesItselfOnly) {
    std::set<std::size_t> lengths;
    for (std::size_t i = 0; i < command_count; ++i) {
        auto command = static_cast<Command>(i);
        std::string_view name = command_name(command);
        EXPECT_EQ(match_command(name), command) << name;
        lengths.insert(name.size());
        std::string upper(name);
        // Works for a name that begins with a lower case ASCII letter: 'l' - 'a' + 'A' gives 'L'.
        upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
        EXPECT_FALSE(match_command(upper)) << upper;
        EXPECT_FALSE(match_command(std::string(name) + " ")) << name;
        EXPECT_FALSE(match_command(name.substr(0, name.size() - 1))) << name;
    }
    // The exact set of name lengths in use. A new command whose name has a length not listed here
    // fails this check until the set is extended.
    EXPECT_EQ(lengths, (std::set<std::size_t>{11, 12, 13, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,
                                              25, 26, 28, 31}));
    EXPECT_FALSE(match_command(""));
    EXPECT_EQ(not_found_message("nope"), "command nope not found");
}

TEST_F(DispatcherTest, LeavesUnknownAndNearMissNamesToTheCaller) {
    // The first two differ from a real name by one letter's case and by a trailing space. Their
    // lengths, 23 and 24, both belong to existing commands, so length alone cannot rule them out.
    for (const char* name :
         {"Load_workspace_settings", "load_workspace_settings ", "unknown", "teleport_project_folder"}) {
        std::optional<Answer> answer;
        EXPECT_FALSE(call(name, nlohmann::json::object(), answer)) << name;
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->error, "command " + std::string(name) + " not found");
    }
}

TEST_F(DispatcherTest, AnswersSettingsAndIgnoresExtraArguments) {
    std::optional<Answer> answer;
    ASSERT_TRUE(call("load_workspace_settings", {{"request", 1}, {"other", {1, 2}}}, answer));
    ASSERT_TRUE(answer);
    ASSERT_TRUE(answer->ok) << answer->error;
    EXPECT_EQ(answer->value_json, R"({"schemaVersion":2,"defaultRootId":null,"roots":[],"warning":null})");
}

TEST_F(DispatcherTest, ArgumentErrorsRunNothing) {
    const std::string before = testing::read_file(dir / "data" / "onboarding.json");
    std::optional<Answer> answer;
    ASSERT_TRUE(call("save_onboarding_state", nlohmann::json::object(), answer));
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->error,
              "command save_onboarding_state missing required key onboarding");

    // Cleared so that the first call's answer cannot be mistaken for the second's.
    answer.reset();
    // This time the argument is present and is refused for its version, before anything reaches
    // the file compared below.
    ASSERT_TRUE(call("save_onboarding_state", {{"onboarding", {{"schemaVersion", 2}, {"step", "welcome"}, {"completed", false}}}}, answer));
    EXPECT_EQ(answer->error, "Unsupported onboarding schema version 2; expected 1");
    EXPECT_EQ(testing::read_file(dir / "data" / "onboarding.json"), before);
}

TEST_F(DispatcherTest, SavesOnboardingAndAnswersTheStoredState) {
    std::optional<Answer> answer;
    // The state is given as an array, so its fields are taken by position: version, step,
    // completed, githubMode, warning. The warning sent by the caller is not kept; the answer has
    // null there.
    ASSERT_TRUE(call("save_onboarding_state",
                     {{"onboarding", {1, "workspace", false, nullptr, "from the page"}}}, answer));
    ASSERT_TRUE(answer->ok) << answer->error;
    EXPECT_EQ(answer->value_json,
              R"({"schemaVersion":1,"step":"workspace","completed":false,"githubMode":null,"warning":null})");
    answer.reset();
    // Loads it again through a second command, which shows that the first answer was not just an
    // echo of the arguments.
    ASSERT_TRUE(call("load_onboarding_state", nlohmann::json::object(), answer));
    EXPECT_EQ(answer->value_json,
              R"({"schemaVersion":1,"step":"workspace","completed":false,"githubMode":null,"warning":null})");
}

TEST_F(DispatcherTest, SynchronousCommandsAreAnsweredWhileALongTaskRuns) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<std::string> task_result;
    runtime.spawn([&] {
        // The step holds a pool thread until `release` is set, which happens only after the other
        // command has been answered.
        auto result = run_blocking_step(runtime, "local scanner", [released]() -> Result<std::string> {
            released.wait();
            return std::string("scanned");
        });
        task_result.set_value(result ? *result : result.error().message);
    });
    std::optional<Answer> answer;
    ASSERT_TRUE(call("load_onboarding_state", nlohmann::json::object(), answer));
    ASSERT_TRUE(answer);  // answered before the handler returned
    EXPECT_TRUE(answer->ok);
    release.set_value();
    EXPECT_EQ(task_result.get_future().get(), "scanned");
}

TEST(RuntimeTest, AStepThatThrowsFailsWithTheTaskName) {
    Runtime runtime;
    // The exception does not leave the step: it comes back as a failed Result that carries the
    // task's name and the exception's text.
    auto result = run_blocking_step(runtime, "local scanner", []() -> Result<int> {
        throw std::runtime_error("disk on fire");
    });
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "The local scanner task failed: disk on fire");
    // An error the step returns itself passes through unchanged, without the "task failed"
    // wording.
    auto own = run_blocking_step(runtime, "x", []() -> Result<int> { return fail("its own words"); });
    EXPECT_EQ(own.error().message, "its own words");
}

// A quit stops the runtime while a task waits on its first step, which is let go once the stop
// has begun and waits for it (the blocking pool then refuses work; a job it takes before that
// does nothing); the task then goes on with `then`. Returns when the runtime is gone.
void stop_during_a_step(const std::function<void(Runtime&)>& then) {
    std::promise<void> first_running;
    std::atomic<bool> release{false};
    auto runtime = std::make_unique<Runtime>();
    // reset() empties the unique_ptr before the destructor runs, so the task and the releaser have
    // to reach the runtime through this reference while it stops.
    Runtime& held = *runtime;
    runtime->spawn([&] {
        auto first = run_blocking_step(held, "first", [&]() -> Result<int> {
            first_running.set_value();
            while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return 1;
        });
        EXPECT_TRUE(first);
        then(held);
    });
    // The first step must already be running when the stop begins, or it could be refused itself.
    first_running.get_future().wait();
    // Posts empty jobs until the pool refuses one, which is the sign that the stop has begun. It
    // needs its own thread because this one blocks in reset(). The runtime waits for the step, and
    // the step waits for `release`, so the pool still exists at every post.
    std::thread releaser([&] {
        while (held.blocking_pool().post([] {})) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        release = true;
    });
    runtime.reset();
    releaser.join();
}

// Once the step ends, the task's next step is refused with the task's name, not posted to a pool
// already gone.
TEST(RuntimeTest, AStepPostedWhileTheRuntimeStopsIsRefused) {
    std::promise<Result<int>> second;
    stop_during_a_step([&](Runtime& held) {
        second.set_value(run_blocking_step(held, "second", []() -> Result<int> { return 2; }));
    });
    // The task has finished by the time stop_during_a_step returns, so this does not wait.
    auto result = second.get_future().get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "The second task failed: the blocking pool has shut down");
}

// A closing step goes to the pool while the runtime runs; once a quit stops the runtime and
// refuses new steps, it runs on the task's own thread instead, with the task's failure form for
// an exception escaping it, and the quit waits for it.
TEST(RuntimeTest, AClosingStepRunsOnTheTaskItselfOnceTheRuntimeStops) {
    // Each call makes a step that returns the id of the thread it runs on, which is how the test
    // tells the pool from the task.
    auto thread_of = [] { return []() -> Result<std::thread::id> { return std::this_thread::get_id(); }; };
    {
        Runtime running;
        auto on_pool = run_closing_step(running, "closing", thread_of());
        ASSERT_TRUE(on_pool);
        EXPECT_NE(*on_pool, std::this_thread::get_id());
        EXPECT_FALSE(running.stopping());
    }
    // Filled on the task's thread and checked on the test's thread after the runtime is gone.
    struct Seen {
        std::thread::id task;
        bool stopping = false;
        Result<std::thread::id> closing;
        Result<int> thrown;
    };
    std::promise<Seen> seen;
    stop_during_a_step([&](Runtime& held) {
        Seen now;
        now.task = std::this_thread::get_id();
        now.stopping = held.stopping();
        now.closing = run_closing_step(held, "closing", thread_of());
        now.thrown = run_closing_step(held, "closing", []() -> Result<int> { throw std::runtime_error("boom"); });
        seen.set_value(std::move(now));
    });
    Seen after = seen.get_future().get();
    EXPECT_TRUE(after.stopping);
    ASSERT_TRUE(after.closing) << after.closing.error().message;
    // The same id means that the step ran in place on the task's thread and not on a pool thread.
    EXPECT_EQ(*after.closing, after.task);
    ASSERT_FALSE(after.thrown);
    EXPECT_EQ(after.thrown.error().message, "The closing task failed: boom");
}

// More waiting tasks than any fixed pool would hold: each waits for all the others, so the
// group only completes when both pools grow.
TEST(RuntimeTest, PoolsGrowSoBlockedTasksCannotStarveOthers) {
    Runtime runtime;
    constexpr int count = 48;
    std::mutex mutex;
    std::condition_variable all_arrived;
    int arrived = 0;
    std::vector<std::promise<bool>> done(count);
    for (int i = 0; i < count; ++i) {
        // i is captured by value because the loop changes it while earlier tasks may not have read
        // it yet.
        runtime.spawn([&, i] {
            auto result = run_blocking_step(runtime, "wait", [&]() -> Result<bool> {
                std::unique_lock lock(mutex);
                ++arrived;
                all_arrived.notify_all();
                // Waiting releases the mutex, so the other steps can count themselves in. With a
                // pool fixed at 16 threads, arrived would stop at 16 and the waits would end false
                // after 20 seconds instead of hanging.
                return all_arrived.wait_for(lock, std::chrono::seconds(20), [&] { return arrived == count; });
            });
            done[i].set_value(result && *result);
        });
    }
    for (auto& promise : done) EXPECT_TRUE(promise.get_future().get());
}

TEST(ResponderTest, AnswersExactlyOnceAndRejectsWhenDropped) {
    std::vector<Answer> answers;
    {
        // Resolved first and rejected second: only the first call counts, and the destructor at
        // the end of the block adds nothing.
        Responder responder("scan_builds", [&](Answer a) { answers.push_back(std::move(a)); });
        responder.resolve_json("true");
        responder.reject("ignored");
    }
    { Responder dropped("scan_builds", [&](Answer a) { answers.push_back(std::move(a)); }); }
    // One answer from each responder. The second comes from the destructor of the one that was
    // never used, and it is an error naming the command, so a caller is not left waiting.
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_TRUE(answers[0].ok);
    EXPECT_EQ(answers[0].value_json, "true");
    EXPECT_FALSE(answers[1].ok);
    EXPECT_EQ(answers[1].error, "The scan_builds command ended without an answer");
}

}  // namespace
}  // namespace vantorel
