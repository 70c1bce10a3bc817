#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace Morvane::Tool {

/// The number of threads --jobs takes by default: the machine's cores (1 where unknown).
inline unsigned DefaultJobs() {
    return std::max(1U, std::thread::hardware_concurrency());
}

/// How many threads ForEachInParallel runs `count` items on with `jobs`.
inline unsigned ThreadsFor(std::size_t count, unsigned jobs) {
    return static_cast<unsigned>(std::clamp<std::size_t>(count, 1, std::max(jobs, 1U)));
}

/// Runs `count` items on ThreadsFor(count, jobs) threads, the calling thread among them. Each
/// thread calls `makeWorker(thread)` once (thread 0 is the calling one), which returns what works
/// the items on that thread only, with its own file objects: a callable taking a run of
/// items [first, end). Runs of neighbours are handed out in increasing order (files next to
/// each other tend to share a folder, and entries next to each other a stretch of the
/// archive: threads in different places do not wait for each other). Once a run fails, only
/// runs before it are still handed out, and when every thread is done the failure of the
/// lowest run is rethrown (one made by `makeWorker` counts as the run its thread would have
/// taken first), so that a worker that stops at its run's first failure stops the whole with
/// the error a single thread would have met first.
template <class MakeWorker>
void ForEachInParallel(std::size_t count, unsigned jobs, MakeWorker makeWorker) {
    const unsigned threads = ThreadsFor(count, jobs);
    // Small enough runs that the threads end together, large enough to span a folder.
    const std::size_t run = std::clamp<std::size_t>(count / (std::size_t{threads} * 16), 1, 256);
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> failedRun{count}; // the first item of the lowest failed run
    std::mutex failureLock;
    std::exception_ptr failure;
    const auto work = [&](unsigned thread) {
        std::size_t first = next.fetch_add(run);
        try {
            auto worker = makeWorker(thread);
            for (; first < std::min(count, failedRun.load()); first = next.fetch_add(run))
                worker(first, std::min(first + run, count));
        } catch (...) {
            const std::lock_guard lock(failureLock);
            if (!failure || first < failedRun) {
                failure = std::current_exception();
                failedRun = first;
            }
        }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(threads - 1);
    const auto joinHelpers = [&] {
        for (std::thread& helper : helpers)
            helper.join();
    };
    try {
        for (unsigned thread = 1; thread < threads; ++thread)
            helpers.emplace_back(work, thread);
    } catch (...) {
        joinHelpers(); // no thread to be had: those started finish first
        throw;
    }
    work(0); // never throws: failures are kept for below
    joinHelpers();
    if (failure)
        std::rethrow_exception(failure);
}

/// Works `count` items on ThreadsFor(count, jobs) threads as ForEachInParallel does (with
/// `makeWorker` as there), while the calling thread takes the items in their order, each as
/// soon as it and every item before it are worked: `take(first, end)` for each stretch
/// [first, end) worked since the last call, on the calling thread alone. So the calling
/// thread's part overlaps the threads' work instead of following it. Throws what
/// ForEachInParallel throws, once the items before the failed run are taken, else what
/// `take` throws; the threads are done in either case. On one thread, every item is worked
/// first and then taken.
template <class MakeWorker, class Take>
void ForEachInParallelTakenInOrder(std::size_t count, unsigned jobs, MakeWorker makeWorker,
                                   Take take) {
    if (ThreadsFor(count, jobs) == 1) {
        ForEachInParallel(count, jobs, makeWorker);
        take(std::size_t{0}, count);
        return;
    }
    std::mutex lock;
    std::condition_variable advanced;
    std::map<std::size_t, std::size_t> worked; // runs done past `ready`, by their first item
    std::size_t ready = 0;                     // every item before it is worked
    bool finished = false;
    std::exception_ptr failure;
    const auto finishRun = [&](std::size_t first, std::size_t end) {
        const std::lock_guard held(lock);
        worked.emplace(first, end);
        const std::size_t before = ready;
        for (auto next = worked.find(ready); next != worked.end(); next = worked.find(ready)) {
            ready = next->second;
            worked.erase(next);
        }
        if (ready != before)
            advanced.notify_one();
    };
    std::thread workers([&] {
        try {
            ForEachInParallel(count, jobs, [&](unsigned thread) {
                return
                    [&, worker = makeWorker(thread)](std::size_t first, std::size_t end) mutable {
                        worker(first, end);
                        finishRun(first, end);
                    };
            });
        } catch (...) {
            const std::lock_guard held(lock);
            failure = std::current_exception();
        }
        const std::lock_guard held(lock);
        finished = true;
        advanced.notify_one();
    });
    std::exception_ptr takeFailure;
    try {
        for (std::size_t taken = 0;;) {
            std::size_t end = 0;
            {
                std::unique_lock held(lock);
                advanced.wait(held, [&] { return ready > taken || finished; });
                end = ready;
            }
            if (end == taken)
                break; // the threads are done, and so is every item they worked
            take(taken, end);
            taken = end;
        }
    } catch (...) {
        takeFailure = std::current_exception();
    }
    workers.join();
    if (failure)
        std::rethrow_exception(failure);
    if (takeFailure)
        std::rethrow_exception(takeFailure);
}

/// Frees `owner` and `items` on up to `jobs` threads, `owner` on one of its own and the items
/// in runs on the others: many small blocks (names, paths) take longer to free on one thread
/// than the threads took to make them. What no thread is to be had for goes on this one.
template <class Owner, class T>
void ReleaseInParallel(Owner owner, std::vector<T>& items, unsigned jobs) noexcept {
    if (jobs <= 1) {
        { const Owner gone = std::move(owner); }
        items.clear();
        return;
    }
    std::optional<std::thread> ownerThread;
    try {
        ownerThread.emplace([gone = std::move(owner)] {});
    } catch (...) {
        // freed here on return
    }
    try {
        ForEachInParallel(items.size(), jobs - 1, [&](unsigned) {
            return [&](std::size_t first, std::size_t end) {
                for (std::size_t i = first; i < end; ++i)
                    const T gone = std::move(items[i]);
            };
        });
    } catch (...) {
        // the items that are left are freed below
    }
    items.clear();
    if (ownerThread)
        ownerThread->join();
}

} // namespace Morvane::Tool
