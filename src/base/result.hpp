// Errors as values. Every fallible operation of the core returns Result<T>; the Error carries the
// one sentence that reaches the page unchanged. Callers add context only where a message says so.
#pragma once

#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace vantorel {

struct Error {
    std::string message;

    Error() = default;
    explicit Error(std::string text) : message(std::move(text)) {}
};

template <class T>
using Result = tl::expected<T, Error>;

using Status = tl::expected<void, Error>;

inline tl::unexpected<Error> fail(std::string message) {
    return tl::unexpected<Error>(Error(std::move(message)));
}

}  // namespace vantorel
