/*
 * Runs small command bodies through spawn_command and checks the single Answer that comes back. A
 * body receives the Invocation and returns a JSON result or an error; the frame turns a value into
 * JSON text and a returned error, an escaped exception or an encoding failure into a message.
 */
#include <future>

#include <gtest/gtest.h>

#include "app/runtime.hpp"
#include "commands/frame.hpp"
#include "ipc/requests.hpp"

namespace vantorel {
namespace {

// Runs one command through the frame and waits for its answer.
template <class Body>
Answer run(const std::string& name, nlohmann::json args, Body body) {
    // The callback refers to the local promise, so this function must wait for the answer before
    // it returns. A command that never answers shows up as a hang, and a second set_value would
    // throw std::future_error.
    Runtime runtime;
    std::promise<Answer> answered;
    spawn_command(runtime,
                  Invocation{name, std::move(args),
                             Responder(name, [&](Answer a) { answered.set_value(std::move(a)); })},
                  std::move(body));
    return answered.get_future().get();
}

Result<OrderedJson> echo_folder(const Invocation& invocation) {
    auto request = decode_argument<LocalProjectRequest>(invocation.args, invocation.name, "request",
                                                        read_local_project_request);
    // Returning here keeps a decoding error ahead of any work.
    if (!request) return tl::unexpected(request.error());
    return OrderedJson(request->folder);
}

TEST(CommandFrame, DecodesBeforeWorkAndAnswersOnce) {
    Answer ok = run("resolve_project_path", {{"request", {{"rootId", "r"}, {"folder", "app"}}}}, echo_folder);
    EXPECT_TRUE(ok.ok);
    // value_json is encoded JSON, so the string keeps its quotes.
    EXPECT_EQ(ok.value_json, "\"app\"");

    Answer missing = run("resolve_project_path", nlohmann::json::object(), echo_folder);
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.error,
              "command resolve_project_path missing required key request");
}

TEST(CommandFrame, StepFailuresAndEscapesBecomeOneMessage) {
    Answer step = run("scan_builds", nlohmann::json::object(), [](const Invocation&) -> Result<OrderedJson> {
        // The body is handed only the invocation, so it needs a runtime of its own for the
        // blocking step.
        Runtime inner;
        auto scanned = run_blocking_step(inner, "local scanner", []() -> Result<int> {
            throw std::runtime_error("no such root");
        });
        if (!scanned) return tl::unexpected(scanned.error());
        return OrderedJson(*scanned);
    });
    // The step has already worded its failure; the frame passes it on without wrapping it again
    // under the command's name.
    EXPECT_EQ(step.error, "The local scanner task failed: no such root");

    Answer escaped = run("scan_builds", nlohmann::json::object(),
                         [](const Invocation&) -> Result<OrderedJson> { throw std::logic_error("bug"); });
    EXPECT_EQ(escaped.error, "The scan_builds task failed: bug");

    // The body succeeds here. A JSON string can be built from the byte 0xFF, but encoding it
    // fails, so the error arises after the body has returned.
    Answer unencodable = run("scan_builds", nlohmann::json::object(),
                             [](const Invocation&) -> Result<OrderedJson> { return OrderedJson("\xff"); });
    EXPECT_FALSE(unencodable.ok);
    EXPECT_NE(unencodable.error.find("UTF-8"), std::string::npos) << unencodable.error;
}

}  // namespace
}  // namespace vantorel
