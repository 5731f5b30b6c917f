#include "engine/timeout_guard.h"

#include <condition_variable>
#include <limits>
#include <optional>
#include <system_error>

#include "platform/platform.h"

namespace pixlane {
namespace {

using Clock = std::chrono::steady_clock;

std::uint64_t unix_ms_now() {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// A single-use result channel between one timeout worker and one pool worker.
struct ResultChannel {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<FileOutcome> value;
    bool closed = false;
};

FileOutcome failed_outcome(const std::filesystem::path& path, std::uint64_t size, std::string error,
                           const char* outcome, std::uint64_t elapsed_ms) {
    FileOutcome o;
    o.result = FileResult{path, path, size, 0, false, false, false, error, elapsed_ms};
    o.row.file_path = path;
    o.row.thread = platform::current_thread_label();
    o.row.error_msg = std::move(error);
    o.row.outcome = outcome;
    o.row.unix_ms = unix_ms_now();
    o.row.size_before = size;
    o.row.size_after = 0;
    o.row.total_ms = elapsed_ms;
    return o;
}

// Deadline for a limit, or none when now + limit cannot be represented.
std::optional<Clock::time_point> deadline_after(std::uint64_t limit_seconds) {
    const Clock::time_point now = Clock::now();
    const auto headroom = std::chrono::duration_cast<std::chrono::seconds>(Clock::time_point::max() - now).count();
    if (headroom <= 0 || limit_seconds >= static_cast<std::uint64_t>(headroom)) return std::nullopt;
    return now + std::chrono::seconds(static_cast<std::int64_t>(limit_seconds));
}

}  // namespace

void TimeoutWorkerList::add(Worker worker) {
    std::lock_guard lock(mutex_);
    workers_.push_back(std::move(worker));
}

std::vector<TimeoutWorkerList::Worker> TimeoutWorkerList::take_all() {
    std::lock_guard lock(mutex_);
    return std::exchange(workers_, {});
}

EndOfBatchWait end_of_batch_wait(TimeoutWorkerList& list, std::chrono::milliseconds bound,
                                 std::chrono::milliseconds poll) {
    std::vector<TimeoutWorkerList::Worker> remaining = list.take_all();
    EndOfBatchWait wait;
    wait.total = remaining.size();
    if (remaining.empty()) return wait;
    const Clock::time_point start = Clock::now();
    for (;;) {
        std::erase_if(remaining, [&](TimeoutWorkerList::Worker& w) {
            if (!w.finished->load()) return false;
            w.thread.join();
            ++wait.joined;
            return true;
        });
        if (remaining.empty()) return wait;
        if (Clock::now() - start >= bound) {
            for (auto& w : remaining) w.thread.detach();
            wait.detached = remaining.size();
            return wait;
        }
        std::this_thread::sleep_for(poll);
    }
}

std::string fault_message(const std::exception_ptr& fault) {
    try {
        std::rethrow_exception(fault);
    } catch (const std::exception& e) {
        return e.what();
    } catch (const std::string& s) {
        return s;
    } catch (const char* s) {
        return s ? s : "panic (unknown payload type)";
    } catch (...) {
        return "panic (unknown payload type)";
    }
}

FileOutcome fault_outcome(const std::filesystem::path& path, std::uint64_t size, const std::string& message) {
    return failed_outcome(path, size, "PANIC: " + message, "error", 0);
}

FileOutcome timeout_outcome(const std::filesystem::path& path, std::uint64_t size, std::uint64_t limit_seconds) {
    const std::uint64_t elapsed = limit_seconds > std::numeric_limits<std::uint64_t>::max() / 1000
                                      ? std::numeric_limits<std::uint64_t>::max()
                                      : limit_seconds * 1000;
    return failed_outcome(path, size, "TIMEOUT: encode took > " + std::to_string(limit_seconds) + "s", "timeout",
                          elapsed);
}

FileOutcome optimize_with_timeout(const std::filesystem::path& path, const BatchSettings& settings,
                                  std::uint64_t limit_seconds, std::uint64_t size, TimeoutWorkerList& given_up,
                                  const PerFileTask& task) {
    auto channel = std::make_shared<ResultChannel>();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::thread worker;
    try {
        // The thread owns copies of everything it needs: it may outlive the
        // batch that started it.
        worker = std::thread([channel, finished, task, path_copy = path, settings_copy = settings] {
            platform::set_current_thread_name(kTimeoutThreadName);
            std::optional<FileOutcome> outcome;
            try {
                outcome = task(path_copy, settings_copy);
            } catch (...) {
                // A fault ends the thread without a result; the waiting
                // worker then reports the file as timed out.
            }
            {
                std::lock_guard lock(channel->mutex);
                channel->value = std::move(outcome);
                channel->closed = true;
            }
            channel->ready.notify_all();
            finished->store(true);
        });
    } catch (const std::system_error&) {
        return task(path, settings);
    }

    const std::optional<Clock::time_point> deadline = deadline_after(limit_seconds);
    std::optional<FileOutcome> received;
    {
        std::unique_lock lock(channel->mutex);
        const auto done = [&] { return channel->closed; };
        if (deadline) {
            channel->ready.wait_until(lock, *deadline, done);
        } else {
            channel->ready.wait(lock, done);
        }
        if (channel->value) received = std::move(channel->value);
    }
    if (received) {
        worker.join();
        return std::move(*received);
    }
    given_up.add({std::move(worker), finished});
    return timeout_outcome(path, size, limit_seconds);
}

}  // namespace pixlane
