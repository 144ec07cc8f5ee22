// A document guarded by a reader/writer lock that becomes unusable when a holder fails while
// holding it (an exception escapes the work). Every later access then fails with the lock's fixed
// sentence ("The project catalog lock is unavailable"): the state is not repaired, the user
// restarts the program. The lock is held only for the duration of one call.
#pragma once

#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "base/result.hpp"

namespace vantorel {

template <class T>
class Locked {
public:
    Locked(T value, std::string unavailable_message)
        : value_(std::move(value)), unavailable_(std::move(unavailable_message)) {}

    // `work` gets a const reference and returns a plain value or a Result.
    template <class F>
    auto read(F&& work) const {
        std::shared_lock lock(mutex_);
        return run(lock, [&] { return work(std::as_const(value_)); });
    }

    template <class F>
    auto write(F&& work) {
        std::unique_lock lock(mutex_);
        return run(lock, [&] { return work(value_); });
    }

    Result<T> snapshot() const {
        return read([](const T& value) { return value; });
    }

    const std::string& unavailable_message() const { return unavailable_; }

private:
    template <class R>
    struct AsResult {
        using type = Result<R>;
    };
    template <class R>
    struct AsResult<Result<R>> {
        using type = Result<R>;
    };

    template <class Lock, class F>
    auto run(Lock&, F&& work) const -> typename AsResult<std::invoke_result_t<F>>::type {
        if (poisoned_.load()) return fail(unavailable_);
        try {
            return work();
        } catch (...) {
            poisoned_.store(true);
            throw;
        }
    }

    mutable std::shared_mutex mutex_;
    mutable std::atomic<bool> poisoned_{false};
    T value_;
    std::string unavailable_;
};

}  // namespace vantorel
