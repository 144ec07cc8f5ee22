/*
 * Sees to it that a command's caller gets one answer, using sink_ itself as the state: while it is
 * set, an answer is still owed. Resolving, rejecting, destroying and overwriting all go through
 * finish, which empties it.
 */
#include "app/invocation.hpp"

#include <utility>

namespace vantorel {

Responder::Responder(std::string command, AnswerSink sink)
    : command_(std::move(command)), sink_(std::move(sink)) {}

Responder& Responder::operator=(Responder&& other) noexcept {
    if (this != &other) {
        if (sink_) finish(Answer{false, {}, "The " + command_ + " command ended without an answer"});
        command_ = std::move(other.command_);
        // Emptying the source keeps its destructor from answering the command that this object has
        // just taken over.
        sink_ = std::exchange(other.sink_, nullptr);
    }
    return *this;
}

Responder::~Responder() {
    if (sink_) finish(Answer{false, {}, "The " + command_ + " command ended without an answer"});
}

void Responder::resolve_json(std::string compact_json) {
    if (sink_) finish(Answer{true, std::move(compact_json), {}});
}

void Responder::reject(std::string message) {
    if (sink_) finish(Answer{false, {}, std::move(message)});
}

void Responder::finish(Answer answer) {
    // The member is emptied before the call, so a sink that throws or comes back to this Responder
    // cannot cause a second answer.
    AnswerSink sink = std::exchange(sink_, nullptr);
    try {
        sink(std::move(answer));
    } catch (...) {
        // A sink that fails must not take the answering thread down with it.
    }
}

}  // namespace vantorel
