#include "engine/worker_pool.h"

#include <system_error>

#include "platform/platform.h"

namespace pixlane {

WorkerPool::WorkerPool(std::size_t workers, const std::string& name_prefix, const std::string& short_prefix) {
    threads_.reserve(workers);
    for (std::size_t i = 0; i < workers; ++i) {
        try {
            const std::string number = std::to_string(i);
            threads_.emplace_back(&WorkerPool::worker_loop, this, i, name_prefix + number,
                                  short_prefix.empty() ? std::string() : short_prefix + number);
        } catch (const std::system_error&) {
            if (threads_.empty()) throw;
            break;  // run with the workers we have
        }
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& t : threads_) t.join();
}

void WorkerPool::parallel_for_workers(std::size_t count, const std::function<void(std::size_t, std::size_t)>& fn,
                                      const std::function<void(std::size_t)>& when_idle) {
    if (count == 0) return;
    std::unique_lock lock(mutex_);
    job_ = &fn;
    when_idle_ = when_idle ? &when_idle : nullptr;
    job_count_ = count;
    next_.store(0);
    // Counts threads, not items: with 8 workers and 3 items all 8 must check out, so none still
    // holds the pointer to `fn` when the caller returns.
    busy_workers_ = threads_.size();
    ++job_generation_;
    wake_.notify_all();
    done_.wait(lock, [&] { return busy_workers_ == 0; });
    job_ = nullptr;
    when_idle_ = nullptr;
}

void WorkerPool::worker_loop(std::size_t worker_index, std::string name, std::string short_name) {
    platform::set_current_thread_name(name, short_name);
    std::uint64_t seen_generation = 0;
    for (;;) {
        const std::function<void(std::size_t, std::size_t)>* job;
        const std::function<void(std::size_t)>* when_idle;
        std::size_t count;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || job_generation_ != seen_generation; });
            if (stopping_) return;
            seen_generation = job_generation_;
            job = job_;
            when_idle = when_idle_;
            count = job_count_;
        }
        for (;;) {
            const std::size_t i = next_.fetch_add(1);
            if (i >= count) break;
            (*job)(i, worker_index);
        }
        if (when_idle) (*when_idle)(worker_index);
        {
            std::lock_guard lock(mutex_);
            if (--busy_workers_ == 0) done_.notify_all();
        }
    }
}

}  // namespace pixlane
