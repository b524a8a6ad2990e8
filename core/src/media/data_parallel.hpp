// DataParallelPool: a fixed set of worker threads that split an index range between them; the
// calling thread works too and returns when every index is done. One shared pool sized to the cores
// serves the whole process (shared_data_pool()); benchmarks may build pools of their own size.
// parallel_for is not re-entrant from inside its own body and runs one range at a time.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ovra {

class DataParallelPool {
public:
    // threads counts the caller: 1 runs everything on the calling thread. 0 = one per core.
    explicit DataParallelPool(unsigned threads = 0);
    DataParallelPool(const DataParallelPool&) = delete;
    DataParallelPool& operator=(const DataParallelPool&) = delete;
    ~DataParallelPool();

    unsigned threads() const noexcept { return static_cast<unsigned>(workers_.size()) + 1; }

    // Calls body(begin, end) over [0, count) in chunks of `grain` indices, in parallel.
    void parallel_for(std::size_t count, std::size_t grain,
                      const std::function<void(std::size_t, std::size_t)>& body);

private:
    struct Job;
    void worker_main();
    static void run_chunks(Job& job);

    std::mutex call_m_;  // one range at a time
    std::mutex m_;
    std::condition_variable wake_;
    std::condition_variable done_;
    Job* job_ = nullptr;
    std::uint64_t generation_ = 0;
    unsigned busy_ = 0;
    bool stop_ = false;
    std::vector<std::jthread> workers_;
};

DataParallelPool& shared_data_pool();

}  // namespace ovra
