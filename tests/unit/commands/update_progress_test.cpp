/*
 * Feeds chunk lengths to UpdateProgressEvents and compares the JSON payloads that reach an event
 * sink. The running byte count is kept between on_chunk calls, and on_finished sends one closing
 * event from it.
 */
#include "commands/update_commands.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/shell_interfaces.hpp"

namespace vantorel {
namespace {

// Keeps each delivered payload as text, so key order is compared too. The first `failures` calls
// throw instead.
class RecordingEvents : public EventSink {
public:
    void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
        // Counted before the throw, so failed calls are included: with failures = 2, calls 1 and 2
        // throw and call 3 is recorded.
        ++attempts;
        if (attempts <= failures) throw std::runtime_error("the page is gone");
        EXPECT_EQ(event, "app-update-progress");
        texts.push_back(payload.dump());
    }
    int failures = 0;
    int attempts = 0;
    std::vector<std::string> texts;
};

TEST(UpdateProgress, EveryChunkIsOneEventAndTheEndOneMore) {
    const struct {
        std::optional<std::uint64_t> total;
        std::vector<std::string> events;
    } cases[] = {
        {35,
         {R"({"downloaded":10,"total":35,"finished":false})", R"({"downloaded":30,"total":35,"finished":false})",
          R"({"downloaded":35,"total":35,"finished":false})", R"({"downloaded":35,"total":35,"finished":true})"}},
        {std::nullopt,
         {R"({"downloaded":10,"total":null,"finished":false})", R"({"downloaded":30,"total":null,"finished":false})",
          R"({"downloaded":35,"total":null,"finished":false})", R"({"downloaded":35,"total":35,"finished":true})"}},
    };
    for (const auto& c : cases) {
        RecordingEvents events;
        UpdateProgressEvents progress(events);
        // The lengths add up as 10, 30, 35. With an unknown total the chunk events say null, yet
        // the closing event reports 35 as the total.
        for (std::size_t length : {10, 20, 5}) progress.on_chunk(length, c.total);
        progress.on_finished();
        EXPECT_EQ(events.texts, c.events);
    }
    RecordingEvents empty;
    UpdateProgressEvents nothing(empty);
    // Finishing without a chunk still sends an event, with zero for both numbers.
    nothing.on_finished();
    EXPECT_EQ(empty.texts, std::vector<std::string>{R"({"downloaded":0,"total":0,"finished":true})"});
}

TEST(UpdateProgress, TheCounterSaturatesAndAFailedEmitIsOnlyLogged) {
    RecordingEvents events;
    events.failures = 2;
    UpdateProgressEvents progress(events);
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    progress.on_chunk(7, std::nullopt);  // cannot be emitted
    // With a 64-bit size_t, 7 plus the maximum would wrap to 6; the count must stay at the maximum
    // instead.
    progress.on_chunk(std::numeric_limits<std::size_t>::max(), std::nullopt);  // cannot be emitted
    // The first event to get through already shows the maximum, so the two failed emits did not
    // stop the counting. Adding 1 leaves it there.
    progress.on_chunk(1, std::nullopt);
    progress.on_finished();
    // Three chunks and one finish, with no retry of the two that failed.
    ASSERT_EQ(events.attempts, 4);
    EXPECT_EQ(events.texts, (std::vector<std::string>{
                                "{\"downloaded\":" + std::to_string(most) + ",\"total\":null,\"finished\":false}",
                                "{\"downloaded\":" + std::to_string(most) + ",\"total\":" + std::to_string(most) +
                                    ",\"finished\":true}"}));
}

}  // namespace
}  // namespace vantorel
