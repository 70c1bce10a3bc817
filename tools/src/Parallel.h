#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <mutex>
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

} // namespace Morvane::Tool
