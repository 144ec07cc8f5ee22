// One call of the page: the command's name, its JSON argument object and the channel on which
// exactly one answer goes back.
//
// A Responder is move-only and answers at most once; resolve/reject after the first answer is
// ignored. A Responder destroyed without an answer rejects with
// "The {command} command ended without an answer", so a lost task never leaves the page waiting.
// The AnswerSink decides on which thread the answer is delivered (the shell marshals to the GTK
// main thread); it is called exactly once.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace vantorel {

struct Answer {
    bool ok = false;
    std::string value_json;  // the result as compact JSON text when ok (key order kept)
    std::string error;       // the message when !ok
};

using AnswerSink = std::function<void(Answer)>;

class Responder {
public:
    Responder() = default;
    Responder(std::string command, AnswerSink sink);
    Responder(Responder&&) noexcept = default;
    Responder& operator=(Responder&&) noexcept;
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;
    ~Responder();

    // `compact_json` is the encoded result, exactly as the page receives it.
    void resolve_json(std::string compact_json);
    void reject(std::string message);
    bool answered() const { return !sink_; }

private:
    void finish(Answer answer);
    std::string command_;
    AnswerSink sink_;
};

struct Invocation {
    std::string name;
    nlohmann::json args = nlohmann::json::object();
    Responder responder;
};

}  // namespace vantorel
