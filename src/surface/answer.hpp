// Turns an operation's Result into the page's one answer: the encoded value, or the message.
#pragma once

#include <utility>

#include "app/invocation.hpp"
#include "base/result.hpp"
#include "ipc/json_record.hpp"

namespace vantorel {

template <class T, class Encode>
void answer_with(Responder& responder, const Result<T>& result, Encode encode) {
    if (!result) return responder.reject(result.error().message);
    auto text = to_compact_text(encode(*result));
    if (!text) return responder.reject(text.error().message);
    responder.resolve_json(std::move(*text));
}

}  // namespace vantorel
