#include "parallel_for.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

unsigned WorkerThreadCount() {
    if (const char* text = std::getenv("ZPK_THREADS"); text != nullptr && *text != '-') {
        char* end = nullptr;
        const unsigned long n = std::strtoul(text, &end, 10);
        if (end != text && *end == '\0' && n > 0) return static_cast<unsigned>(std::min(n, 1024ul));
    }
    // The core count is read from /sys on every call; it is asked per batch of work.
    static const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    return cores;
}

namespace {

// One ParallelFor call: its items, taken one by one by the calling thread and by the pool
// threads that join it (at most `helpers` of them). It lives on the caller's stack; a pool thread
// touches it only while it counts in `active`, which the caller waits to fall to zero.
struct Job {
    const std::function<void(size_t)>* body;
    size_t count;
    std::atomic<size_t> next{0};
    size_t helpers;
    size_t joined = 0;  // under the pool's mutex
    size_t active = 0;  // under the pool's mutex
    std::condition_variable idle;
    // Called after each item a pool thread finishes (ordered jobs wake their reporter).
    std::function<void(size_t)> after;

    void RunItems() {
        for (size_t i = next++; i < count; i = next++) {
            (*body)(i);
            if (after) after(i);
        }
    }
};

// Threads kept for the life of the process, so that a job over a few files does not pay for
// making and ending a thread per core (and the cross-core flushes that come with it). Jobs may
// run at once from several threads, and a job's body may start a job of its own: the caller
// always works on its own job too, so every job ends even when no pool thread is free.
class WorkerPool {
  public:
    static WorkerPool& Instance() {
        static WorkerPool* pool = new WorkerPool;  // never destroyed: threads may still wait
        return *pool;
    }

    // Runs the job on the calling thread and up to job->helpers pool threads.
    void Run(Job* job) {
        Submit(job);
        job->RunItems();
        Finish(job);
    }

    void Submit(Job* job) {
        std::lock_guard<std::mutex> lock(mutex_);
        Grow(job->helpers);
        jobs_.push_back(job);
        wake_.notify_all();
    }

    // Takes the job off the queue and waits for the pool threads still on it.
    void Finish(Job* job) {
        std::unique_lock<std::mutex> lock(mutex_);
        Unqueue(job);
        job->idle.wait(lock, [job] { return job->active == 0; });
    }

  private:
    // Adds threads up to `wanted`; where no more can be had, the ones there do the work.
    void Grow(size_t wanted) {
        while (threads_ < wanted) {
            try {
                std::thread(&WorkerPool::Serve, this).detach();
            } catch (const std::system_error&) {
                return;
            }
            ++threads_;
        }
    }

    void Unqueue(Job* job) {
        for (auto it = jobs_.begin(); it != jobs_.end(); ++it) {
            if (*it == job) {
                jobs_.erase(it);
                return;
            }
        }
    }

    // A job with items left and room for one more helper, or null.
    Job* Pick() {
        for (Job* job : jobs_)
            if (job->joined < job->helpers && job->next.load() < job->count) return job;
        return nullptr;
    }

    void Serve() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            Job* job = nullptr;
            wake_.wait(lock, [&] { return (job = Pick()) != nullptr; });
            ++job->joined;
            ++job->active;
            lock.unlock();
            job->RunItems();
            lock.lock();
            if (--job->active == 0) job->idle.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Job*> jobs_;
    size_t threads_ = 0;
};

}  // namespace

void ParallelFor(size_t count, const std::function<void(size_t)>& body) {
    const size_t threads = std::min<size_t>(WorkerThreadCount(), count);
    if (threads <= 1) {
        for (size_t i = 0; i < count; ++i) body(i);
        return;
    }
    Job job;
    job.body = &body;
    job.count = count;
    job.helpers = threads - 1;
    WorkerPool::Instance().Run(&job);
}

void ParallelForOrdered(size_t count, const std::function<void(size_t)>& body,
                        const std::function<void(size_t)>& in_order) {
    const size_t threads = std::min<size_t>(WorkerThreadCount(), count);
    if (threads <= 1) {
        for (size_t i = 0; i < count; ++i) {
            body(i);
            in_order(i);
        }
        return;
    }
    std::unique_ptr<std::atomic<bool>[]> done(new std::atomic<bool>[count]);
    for (size_t i = 0; i < count; ++i) done[i].store(false, std::memory_order_relaxed);
    // The item the calling thread waits for: only its worker wakes it, so a finished item costs
    // no wake-up while the reports are behind.
    std::atomic<size_t> wanted{SIZE_MAX};
    std::mutex mutex;
    std::condition_variable ready;
    Job job;
    job.body = &body;
    job.count = count;
    job.helpers = threads;
    job.after = [&](size_t i) {
        done[i].store(true);
        if (wanted.load() == i) {
            std::lock_guard<std::mutex> lock(mutex);
            ready.notify_one();
        }
    };
    WorkerPool& pool = WorkerPool::Instance();
    pool.Submit(&job);
    for (size_t r = 0; r < count; ++r) {
        while (!done[r].load()) {
            // With items left and no pool thread free, the reporter works too; else it waits.
            if (const size_t i = job.next++; i < count) {
                body(i);
                done[i].store(true);
                continue;
            }
            std::unique_lock<std::mutex> lock(mutex);
            wanted.store(r);
            ready.wait(lock, [&] { return done[r].load(); });
        }
        in_order(r);
    }
    pool.Finish(&job);
}
