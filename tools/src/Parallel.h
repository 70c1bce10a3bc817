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

/// Runs `count` items on up to `jobs` threads, the calling thread among them. Each thread
/// calls `makeWorker(thread)` once (thread 0 is the calling one), which returns what works
/// the items on that thread only, with its own file objects: a callable taking the item's
/// number. Items are handed out in increasing order, in runs of neighbours (which, for files,
/// tend to share a folder: threads that work in different folders do not wait for each
/// other's folder). Once an item fails, only items before it are still worked, and when every
/// thread is done the failure of the lowest item is rethrown (one made by `makeWorker` counts
/// as the first item its thread would have taken), so that a run stops with the error a single
/// thread would have met first.
template <class MakeWorker>
void ForEachInParallel(std::size_t count, unsigned jobs, MakeWorker makeWorker) {
    const unsigned threads =
        static_cast<unsigned>(std::clamp<std::size_t>(count, 1, std::max(jobs, 1U)));
    // Small enough runs that the threads end together, large enough to span a folder.
    const std::size_t run = std::clamp<std::size_t>(count / (std::size_t{threads} * 16), 1, 256);
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> failedItem{count}; // the lowest item that failed, or count
    std::mutex failureLock;
    std::exception_ptr failure;
    const auto record = [&](std::size_t item, std::exception_ptr error) {
        const std::lock_guard lock(failureLock);
        if (!failure || item < failedItem) {
            failure = std::move(error);
            failedItem = item;
        }
    };
    const auto work = [&](unsigned thread) {
        std::size_t item = next.fetch_add(run);
        try {
            auto worker = makeWorker(thread);
            for (; item < std::min(count, failedItem.load()); item = next.fetch_add(run))
                for (const std::size_t end = std::min(item + run, count); item < end; ++item) {
                    if (item >= failedItem)
                        return;
                    worker(item);
                }
        } catch (...) {
            record(item, std::current_exception());
        }
    };
    {
        std::vector<std::jthread> helpers;
        helpers.reserve(threads - 1);
        for (unsigned thread = 1; thread < threads; ++thread)
            helpers.emplace_back(work, thread);
        work(0);
    } // the helpers are joined here
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace Morvane::Tool
