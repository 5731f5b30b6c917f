/*
 * Names the calling thread for diagnostics: the label set on it, else "main", else a number drawn
 * at its first request and kept.
 */
#include "platform/thread_label.h"

#include <atomic>
#include <cstdint>
#include <thread>

#include "platform/platform.h"

namespace pixlane::platform {
namespace {

// Initialised during static initialisation, on the thread that goes on to run main.
const std::thread::id kMainThread = std::this_thread::get_id();
std::atomic<std::uint64_t> g_next_thread_number{2};  // the main thread is 1
thread_local std::string t_label;
thread_local std::uint64_t t_number = 0;

}  // namespace

void set_thread_label(const std::string& label) { t_label = label; }

std::string current_thread_label() {
    if (!t_label.empty()) return t_label;
    if (std::this_thread::get_id() == kMainThread) return "main";
    if (t_number == 0) t_number = g_next_thread_number.fetch_add(1);
    return "ThreadId(" + std::to_string(t_number) + ")";
}

}  // namespace pixlane::platform
