// The frame every asynchronous command follows: the invocation moves into a task on a worker
// thread; the body decodes its one argument key before any work (decode_argument gives the
// shell's argument message), runs each blocking step through run_blocking_step, and returns its
// result as an ordered JSON value or one message. The frame answers exactly once: the compact
// encoding, the message unchanged, or the encoder's error. An exception that escapes the body
// becomes "The {command} task failed: {cause}" instead of taking the worker down.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "app/invocation.hpp"
#include "app/runtime.hpp"
#include "ipc/json_record.hpp"

namespace vantorel {

template <class Body>
void spawn_command(Runtime& runtime, Invocation&& invocation, Body body) {
    // The pools take copyable jobs; the move-only invocation travels behind a shared pointer.
    auto held = std::make_shared<Invocation>(std::move(invocation));
    runtime.spawn([held, body = std::move(body)]() mutable {
        Invocation& invocation = *held;
        Result<OrderedJson> result;
        try {
            result = body(static_cast<const Invocation&>(invocation));
        } catch (const std::exception& e) {
            result = fail(task_failed_message(invocation.name, e.what()));
        } catch (...) {
            result = fail(task_failed_message(invocation.name, "unknown error"));
        }
        if (!result) return invocation.responder.reject(result.error().message);
        auto text = to_compact_text(*result);
        if (!text) return invocation.responder.reject(text.error().message);
        invocation.responder.resolve_json(std::move(*text));
    });
}

}  // namespace vantorel
