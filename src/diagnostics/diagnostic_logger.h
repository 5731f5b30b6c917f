// The per-batch diagnostic logger: the per-file CSV written as files finish,
// and at the end of the batch the summary text and the activity CSV.
// A logger is enabled only in diagnostic mode when its folder and CSV file
// could be created; the disabled form owns no file at all and ignores every
// call, so a batch never fails because of diagnostics.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "model/batch_settings.h"
#include "diagnostics/activity_sampler.h"
#include "diagnostics/diagnostic_paths.h"
#include "model/file_outcome.h"
#include "platform/platform.h"

namespace pixlane {

// Tens of thousands of rows then cost a few hundred writes.
inline constexpr std::size_t kCsvBufferBytes = 8192;

// A file behind a write buffer that reaches the disk when it fills up or at
// flush(). Errors stick in the file and are the caller's to ignore.
class BufferedWriter {
public:
    explicit BufferedWriter(platform::WritableFile file) : file_(std::move(file)) { buffer_.reserve(kCsvBufferBytes); }
    void write(std::string_view bytes);
    void flush();

private:
    platform::WritableFile file_;
    std::string buffer_;
};

struct DiagnosticLogger {
    bool enabled = false;
    DiagnosticPaths paths;  // empty when disabled
    std::mutex csv_mutex;   // one line at a time from every worker
    std::optional<BufferedWriter> csv;
};

// The three path texts for the "finished" event; empty texts when disabled.
struct DiagnosticDisplayPaths {
    std::string csv;
    std::string summary;
    std::string activity;
};

// Enabled logger in diagnostic mode when the folder (platform::diagnostic_dir)
// and the CSV file can be created, the disabled logger otherwise.
std::unique_ptr<DiagnosticLogger> create_logger(const BatchSettings& settings);

// Same, with the folder and the wall-clock second given.
std::unique_ptr<DiagnosticLogger> create_logger_in(const BatchSettings& settings, const std::filesystem::path& folder,
                                                   std::uint64_t unix_seconds);

// Appends one CSV line; nothing when disabled. Write errors are dropped.
void write_row(DiagnosticLogger& logger, const DiagnosticRow& row);

// Flushes the CSV, writes the summary file and, when there is a sample, the
// activity CSV. Nothing when disabled; errors are dropped.
void finish_logs(DiagnosticLogger& logger, const std::string& summary_text, const std::vector<ActivitySample>& samples);

DiagnosticDisplayPaths display_paths(const DiagnosticLogger& logger);

}  // namespace pixlane
