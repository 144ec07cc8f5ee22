// The asynchronous runtime: command tasks run on a growable worker pool, and every file-system,
// Git, process or network step of a task runs on a separate blocking pool and is awaited.
//
// Both pools grow when every thread is busy, so a long scan never starves a short command; idle
// threads above the floor end after a while. The destructor stops accepting work and joins.
// run_blocking_step turns an exception escaping a step into "The {task} task failed: {cause}";
// run_closing_step does the same for a step a task must still take when a quit stops the runtime.
#pragma once

#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>

#include "base/result.hpp"
#include "platform/group_watch.hpp"

namespace vantorel {

class ElasticPool {
public:
    ElasticPool(std::string name, std::size_t max_threads);
    ~ElasticPool();
    ElasticPool(const ElasticPool&) = delete;
    ElasticPool& operator=(const ElasticPool&) = delete;

    // Queues the job; returns false when the pool is shutting down (the job is dropped).
    bool post(std::function<void()> job);
    // Refuses new jobs, drops the queued ones and waits for the running ones; the pool itself
    // stays, so a job still running elsewhere may post to it and be refused. Repeatable.
    void stop();
    // True once stop() has begun: every job posted from then on is refused.
    bool stopping() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class Runtime {
public:
    Runtime();
    ~Runtime();

    // Starts a command task on a worker thread. A task dropped because the runtime shut down is
    // destroyed, which rejects its responder.
    void spawn(std::function<void()> task);

    ElasticPool& blocking_pool() { return blocking_; }
    // True once a quit has begun stopping the runtime: no blocking step starts any more.
    bool stopping() const { return blocking_.stopping(); }

private:
    ElasticPool workers_;
    ElasticPool blocking_;
};

std::string task_failed_message(const std::string& task, const std::string& cause);

namespace detail {

// The step's own Result, or "The {task} task failed: {cause}" for an exception escaping it.
template <class Step>
auto run_step_here(const std::string& task, Step& step) -> std::invoke_result_t<Step&> {
    try {
        return step();
    } catch (const std::exception& e) {
        return fail(task_failed_message(task, e.what()));
    } catch (...) {
        return fail(task_failed_message(task, "unknown error"));
    }
}

}  // namespace detail

// Runs `step` on the blocking pool and waits for it. The step returns Result<T>; its own message
// passes through unchanged.
template <class Step>
auto run_blocking_step(Runtime& runtime, const std::string& task, Step step)
    -> std::invoke_result_t<Step> {
    using R = std::invoke_result_t<Step>;
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    bool queued = runtime.blocking_pool().post([promise, task, step = std::move(step)]() mutable {
        promise->set_value(detail::run_step_here(task, step));
    });
    if (!queued) return fail(task_failed_message(task, "the blocking pool has shut down"));
    try {
        return future.get();
    } catch (const std::future_error& e) {
        // The pool dropped the step unrun (shut-down).
        return fail(task_failed_message(task, e.what()));
    }
}

// A step that leaves a task's work as the task promises once that work has begun: a rollback, a
// recovery set-up, the local clean-up after a GitHub request that went through. Runs like
// run_blocking_step; but where a quit's stopping runtime refuses the step, or drops it unrun, it
// runs here, on the task's own thread: the quit waits for the task. Its Git runs are closing
// runs (platform::ClosingRuns), which a quit lets finish, however long GitHub took to answer
// before the step began.
template <class Step>
auto run_closing_step(Runtime& runtime, const std::string& task, Step step)
    -> std::invoke_result_t<Step> {
    using R = std::invoke_result_t<Step>;
    // Shared, so that a step the pool drops unrun is still here to run.
    auto held = std::make_shared<Step>(std::move(step));
    auto promise = std::make_shared<std::promise<R>>();
    auto future = promise->get_future();
    const bool queued = runtime.blocking_pool().post([promise, task, held] {
        platform::ClosingRuns closing;
        promise->set_value(detail::run_step_here(task, *held));
    });
    if (queued) {
        try {
            return future.get();
        } catch (const std::future_error&) {
            // Dropped from the queue by the quit before any thread took it.
        }
    }
    platform::ClosingRuns closing;
    return detail::run_step_here(task, *held);
}

}  // namespace vantorel
