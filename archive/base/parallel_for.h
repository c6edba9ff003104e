#pragma once
// Jobs over many items (pieces, rows, files) on every core. Results are gathered per item and
// reported in item order by the caller, so the output is the same whatever the thread count.
#include <cstddef>
#include <functional>

// Threads for such jobs: ZPK_THREADS when set to a positive number (1 runs them on the calling
// thread, the sequential path), else the number of cores.
unsigned WorkerThreadCount();

// Calls body(i) for every i in [0, count), on up to WorkerThreadCount() threads that each take
// the next item not yet taken; returns when every call has returned. `body` must be safe to
// run concurrently for different items and must not throw.
void ParallelFor(size_t count, const std::function<void(size_t)>& body);

// Calls body(i) for every i as ParallelFor does, and in_order(i) on the calling thread for
// every i in ascending order, each as soon as body(i) and all the calls before it have
// returned: results go out while later items are still worked on, with no wait at batch ends.
// With one thread each body(i) is followed by its in_order(i). Neither may throw.
void ParallelForOrdered(size_t count, const std::function<void(size_t)>& body,
                        const std::function<void(size_t)>& in_order);
