// Idle workers help the files still running: a pool worker that finds no
// file left runs the independent calls that running files hand out, until
// the batch closes. Every pool worker either runs its own file or helps, so
// no more threads are busy than the batch has workers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "util/parallel_for.h"
#include "util/work_gate.h"

namespace pixlane {

class IdleHelpers : public std::enable_shared_from_this<IdleHelpers> {
public:
    // The ParallelFor one file runs its calls with: the file's own thread
    // takes calls too, so it finishes with or without help. Idle workers
    // take calls only while `wanted` holds; a file given up by its time
    // limit clears it, and its helpers leave after the call in hand.
    // Holds this object, so it stays usable after the batch has closed
    // (everything then runs on the file's own thread).
    ParallelFor for_file(std::shared_ptr<const WorkGate> gate);

    // Run by a pool worker that has no file left: takes calls of running
    // files, none while `paused` is set, and returns once close() is called
    // and the call in hand is done.
    void help(const std::atomic<bool>& paused);

    // The batch has no file left to run: helpers return.
    void close();

    struct Job;

private:
    void run(std::size_t count, const std::function<void(std::size_t)>& body,
             const std::shared_ptr<const WorkGate>& gate);
    std::shared_ptr<Job> job_to_help();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<Job>> jobs_;
    bool closed_ = false;
};

}  // namespace pixlane
