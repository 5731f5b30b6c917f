// A fixed set of named worker threads that run indexed parallel loops.
// Items are handed out through one shared index in list order, so with a
// largest-first list every worker always takes the largest file left.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pixlane {

class WorkerPool {
public:
    // Starts `workers` threads named "<name_prefix><i>" (i from 0), with the
    // OS name "<short_prefix><i>" where the OS keeps fewer characters. Throws
    // std::system_error when no thread can be started.
    WorkerPool(std::size_t workers, const std::string& name_prefix, const std::string& short_prefix = {});
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    std::size_t size() const { return threads_.size(); }

    // Calls fn(i, worker) for every i in [0, count) on the workers, telling
    // which worker (0 .. size()-1) runs item i, and returns when all calls
    // have returned. fn must not throw. A worker that finds no item left
    // calls when_idle(worker) (when given) before it counts as done.
    void parallel_for_workers(std::size_t count, const std::function<void(std::size_t, std::size_t)>& fn,
                              const std::function<void(std::size_t)>& when_idle = {});

private:
    void worker_loop(std::size_t worker_index, std::string name, std::string short_name);

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void(std::size_t, std::size_t)>* job_ = nullptr;
    const std::function<void(std::size_t)>* when_idle_ = nullptr;
    std::size_t job_count_ = 0;
    std::uint64_t job_generation_ = 0;
    std::atomic<std::size_t> next_{0};
    std::size_t busy_workers_ = 0;
    bool stopping_ = false;
};

}  // namespace pixlane
