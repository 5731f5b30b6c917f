#include "window/progress_forwarder.h"

#include <exception>
#include <utility>

#include "platform/platform.h"
#include "window/page_names.h"
#include "window/progress_json.h"

namespace pixlane {

ProgressForwarder::ProgressForwarder(EventEmitter emitter) : emitter_(std::move(emitter)) {
    thread_ = std::thread([this] { run(); });
}

ProgressForwarder::~ProgressForwarder() { close_and_drain(); }

void ProgressForwarder::emit(ProgressEvent event) {
    // Emission never fails the batch: a queue that cannot grow drops the event.
    try {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return;
            queue_.push_back(std::move(event));
        }
        ready_.notify_one();
    } catch (...) {}
}

void ProgressForwarder::close_and_drain() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    ready_.notify_one();
    if (thread_.joinable()) thread_.join();
}

void ProgressForwarder::run() {
    platform::set_current_thread_name("pixlane-forwarder", "pxl-forwarder");
    for (;;) {
        ProgressEvent event;
        {
            std::unique_lock lock(mutex_);
            ready_.wait(lock, [this] { return closed_ || !queue_.empty(); });
            if (queue_.empty()) return;
            event = std::move(queue_.front());
            queue_.pop_front();
        }
        // One event that cannot be written or delivered is dropped; the rest go on.
        try {
            if (auto json = to_json(event)) emitter_(kProgressEvent, *json);
        } catch (...) {}
    }
}

}  // namespace pixlane
