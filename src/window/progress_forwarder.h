// The window face's progress sink: workers put events into an unbounded queue
// without waiting, and one forwarder thread serializes them and hands them to
// the page in queue order.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "model/progress.h"

namespace pixlane {

// Delivers one named event (window/page_names.h) with its JSON payload to
// the page. Called from the forwarder thread only.
using EventEmitter = std::function<void(const std::string& name, const std::string& json_payload)>;

class ProgressForwarder final : public ProgressSink {
public:
    // Starts the forwarder thread; throws std::system_error when it cannot.
    explicit ProgressForwarder(EventEmitter emitter);
    // Closes the queue and waits, so nothing is left behind on a thread that
    // would outlive its emitter.
    ~ProgressForwarder() override;
    ProgressForwarder(const ProgressForwarder&) = delete;
    ProgressForwarder& operator=(const ProgressForwarder&) = delete;

    void emit(ProgressEvent event) override;

    // No more events come; returns once every queued event has been emitted.
    void close_and_drain();

private:
    void run();

    EventEmitter emitter_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<ProgressEvent> queue_;
    bool closed_ = false;
    std::thread thread_;
};

}  // namespace pixlane
