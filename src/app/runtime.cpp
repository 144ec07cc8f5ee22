/*
 * Runs posted jobs on thread pools that grow on demand and shrink when idle. post queues a job and
 * either wakes a waiting thread or starts a new one; each thread loops in work until it has been
 * idle too long or the pool stops. One mutex guards the queue, the counters and the stop flag, and
 * it is released while a job runs. Runtime owns two such pools, one for command tasks and one for
 * blocking steps.
 */
#include "app/runtime.hpp"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "base/log.hpp"

namespace vantorel {

namespace {
constexpr auto idle_timeout = std::chrono::seconds(30);
}

struct ElasticPool::Impl {
    std::string name;
    std::size_t max_threads;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable all_done;
    std::deque<std::function<void()>> queue;
    std::size_t threads = 0;
    std::size_t idle = 0;
    bool stopping = false;

    void work() {
        std::unique_lock lock(mutex);
        for (;;) {
            while (queue.empty() && !stopping) {
                ++idle;
                bool woke = wake.wait_for(lock, idle_timeout, [&] { return !queue.empty() || stopping; });
                --idle;
                // A timeout with an empty queue ends this thread, so a quiet pool shrinks to no
                // threads at all.
                if (!woke && queue.empty()) {
                    retire();
                    return;
                }
            }
            if (queue.empty() && stopping) {
                retire();
                return;
            }
            auto job = std::move(queue.front());
            queue.pop_front();
            lock.unlock();
            // An exception leaving a detached thread would end the whole program, so it is logged
            // and the thread goes on with the next job.
            try {
                job();
            } catch (const std::exception& e) {
                logger("vantorel_lib")->error("A job of the {} pool failed: {}", name, e.what());
            } catch (...) {
                logger("vantorel_lib")->error("A job of the {} pool failed", name);
            }
            // Destroys the job's captured objects while the mutex is still released, since one of
            // their destructors may post to this pool and would otherwise block on it.
            job = nullptr;
            lock.lock();
        }
    }

    // Must be called with the mutex held, as the last use of the counters by this thread; stop
    // waits for the count to reach zero.
    void retire() {
        --threads;
        if (threads == 0) all_done.notify_all();
    }
};

ElasticPool::ElasticPool(std::string name, std::size_t max_threads) : impl_(std::make_unique<Impl>()) {
    impl_->name = std::move(name);
    impl_->max_threads = max_threads;
}

ElasticPool::~ElasticPool() { stop(); }

// Drops jobs that have not started and waits for the running ones to finish. It must not be called
// from a job of the same pool, which would wait for itself. A second call finds no threads and
// returns at once.
void ElasticPool::stop() {
    std::unique_lock lock(impl_->mutex);
    impl_->stopping = true;
    impl_->queue.clear();
    impl_->wake.notify_all();
    impl_->all_done.wait(lock, [&] { return impl_->threads == 0; });
}

bool ElasticPool::stopping() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->stopping;
}

bool ElasticPool::post(std::function<void()> job) {
    std::unique_lock lock(impl_->mutex);
    if (impl_->stopping) return false;
    impl_->queue.push_back(std::move(job));
    // The new job is already counted in the queue. With one idle thread, the first post sees 1 >=
    // 1 and wakes it; a second post before it has taken the job sees 1 < 2 and starts another
    // thread. At max_threads the job simply waits its turn.
    if (impl_->idle >= impl_->queue.size() || impl_->threads >= impl_->max_threads) {
        impl_->wake.notify_one();
        return true;
    }
    // Counted before the thread exists, so a stop that comes right after still waits for it. That
    // wait is also what keeps the raw impl pointer valid in the detached thread.
    ++impl_->threads;
    Impl* impl = impl_.get();
    std::thread([impl] {
        // Linux limits a thread name to 15 characters plus the terminator and refuses longer ones,
        // so the name is cut to fit.
        std::string short_name = impl->name.substr(0, 15);
        pthread_setname_np(pthread_self(), short_name.c_str());
        impl->work();
    }).detach();
    return true;
}

Runtime::Runtime() : workers_("vantorel-worker", 256), blocking_("vantorel-block", 512) {}

Runtime::~Runtime() {
    // Blocking steps first, as before; but a task that outlives its step posts its next one to a
    // pool that must still be there to refuse it, so both stop before either goes.
    blocking_.stop();
    workers_.stop();
}

void Runtime::spawn(std::function<void()> task) {
    if (!workers_.post(std::move(task))) {
        logger("vantorel_lib")->warn("A command task was dropped because the runtime is shutting down");
    }
}

std::string task_failed_message(const std::string& task, const std::string& cause) {
    return "The " + task + " task failed: " + cause;
}

}  // namespace vantorel
