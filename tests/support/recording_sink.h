// A ProgressSink that keeps every event, for tests.
#pragma once

#include <mutex>
#include <vector>

#include "model/progress.h"

namespace pixlane::test {

// One mutex guards the list, so threads may emit while a test reads; readers get copies, not
// references.
class RecordingSink final : public ProgressSink {
public:
    void emit(ProgressEvent event) override {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }

    std::vector<ProgressEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

    template <class T>
    std::vector<T> of_type() const {
        std::vector<T> out;
        // Walks a snapshot, with the mutex already released, so matches keep emission order and
        // later events are not included.
        for (const auto& e : events()) {
            if (const T* t = std::get_if<T>(&e)) out.push_back(*t);
        }
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<ProgressEvent> events_;
};

}  // namespace pixlane::test
