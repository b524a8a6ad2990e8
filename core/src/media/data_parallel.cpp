/*
 * Splits an index range into chunks that the calling thread and a set of sleeping workers claim
 * from one atomic counter. parallel_for publishes a Job that lives on its own stack and raises
 * generation_; worker_main wakes on the new generation and runs the same run_chunks loop as the
 * caller. The pool's job_, generation_, busy_ and stop_ are guarded by m_, while claiming a chunk
 * takes no lock.
 */
#include "media/data_parallel.hpp"

#include <atomic>
#include <exception>

namespace ovra {

struct DataParallelPool::Job {
    const std::function<void(std::size_t, std::size_t)>* body;
    std::size_t count;
    std::size_t grain;
    std::atomic<std::size_t> next{0};
    std::mutex error_m;
    std::exception_ptr error;
};

DataParallelPool::DataParallelPool(unsigned threads) {
    if (threads == 0) threads = std::max(1u, std::thread::hardware_concurrency());
    // Starts at 1 because the caller counts as one thread.
    for (unsigned i = 1; i < threads; ++i) workers_.emplace_back([this] { worker_main(); });
}

DataParallelPool::~DataParallelPool() {
    {
        std::lock_guard lock(m_);
        stop_ = true;
    }
    wake_.notify_all();
    // Joins the threads; stop_ must be set first or the join would never end.
    workers_.clear();
}

void DataParallelPool::run_chunks(Job& job) {
    for (;;) {
        // With count 10 and grain 4 the claims begin at 0, 4 and 8 (the last one ends at 10), and
        // a claim of 12 ends the loop.
        const std::size_t begin = job.next.fetch_add(job.grain, std::memory_order_relaxed);
        if (begin >= job.count) return;
        const std::size_t end = std::min(job.count, begin + job.grain);
        try {
            (*job.body)(begin, end);
        } catch (...) {
            // Only the first exception is kept, and the remaining chunks still run.
            std::lock_guard lock(job.error_m);
            if (!job.error) job.error = std::current_exception();
        }
    }
}

void DataParallelPool::worker_main() {
    std::uint64_t seen = 0;
    for (;;) {
        Job* job = nullptr;
        {
            std::unique_lock lock(m_);
            wake_.wait(lock, [&] { return stop_ || generation_ != seen; });
            if (stop_) return;
            // Recorded before the null check, so a late waker goes back to sleep instead of
            // looping on the same generation.
            seen = generation_;
            job = job_;
            if (!job) continue;
            // Counted under the lock that read job_, so parallel_for cannot return and destroy the
            // Job while this worker uses it.
            ++busy_;
        }
        run_chunks(*job);
        {
            std::lock_guard lock(m_);
            if (--busy_ == 0) done_.notify_all();
        }
    }
}

void DataParallelPool::parallel_for(std::size_t count, std::size_t grain,
                                    const std::function<void(std::size_t, std::size_t)>& body) {
    if (count == 0) return;
    if (grain == 0) grain = 1;
    Job job;
    job.body = &body;
    job.count = count;
    job.grain = grain;
    if (workers_.empty() || count <= grain) {
        run_chunks(job);
    } else {
        std::lock_guard call(call_m_);
        {
            std::lock_guard lock(m_);
            job_ = &job;
            ++generation_;
        }
        wake_.notify_all();
        run_chunks(job);
        std::unique_lock lock(m_);
        job_ = nullptr;  // late wakers find no job
        done_.wait(lock, [&] { return busy_ == 0; });
    }
    if (job.error) std::rethrow_exception(job.error);
}

DataParallelPool& shared_data_pool() {
    static DataParallelPool pool(0);
    return pool;
}

}  // namespace ovra
