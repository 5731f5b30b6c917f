/*
 * Writes the diagnostic files of one batch: the CSV through a memory buffer while files finish,
 * the summary and activity files at the end. create_logger() decides once whether logging is on,
 * and the later calls return early when `enabled` is false, since `csv` then holds no writer.
 * finish_logs() has to come after the last write_row(), because rows still in the buffer reach the
 * file only through a flush.
 */
#include "diagnostics/diagnostic_logger.h"

#include "diagnostics/csv_rows.h"
#include "util/text.h"

namespace pixlane {

void BufferedWriter::write(std::string_view bytes) {
    // Flushing before the append keeps a line whole in the buffer: with 8000 bytes held, a
    // 300-byte line first sends the 8000 out and then waits alone.
    if (buffer_.size() + bytes.size() > kCsvBufferBytes) flush();
    // Text as large as the buffer skips it. Older bytes have already gone out above, so the order
    // holds.
    if (bytes.size() >= kCsvBufferBytes) {
        (void)file_.write(bytes);
        return;
    }
    buffer_ += bytes;
}

void BufferedWriter::flush() {
    if (buffer_.empty()) return;
    (void)file_.write(buffer_);
    buffer_.clear();
}

std::unique_ptr<DiagnosticLogger> create_logger(const BatchSettings& settings) {
    if (!settings.diagnostic_mode) return std::make_unique<DiagnosticLogger>();
    return create_logger_in(settings, platform::diagnostic_dir(), unix_seconds_now());
}

std::unique_ptr<DiagnosticLogger> create_logger_in(const BatchSettings& settings, const std::filesystem::path& folder,
                                                   std::uint64_t unix_seconds) {
    auto logger = std::make_unique<DiagnosticLogger>();
    if (!settings.diagnostic_mode) return logger;
    if (!platform::create_directories(folder)) return logger;
    const DiagnosticPaths paths = diagnostic_paths(folder, diagnostic_timestamp(unix_seconds));
    Result<platform::WritableFile> file = platform::WritableFile::create(paths.csv);
    if (!file) return logger;
    // Set only once the file is open; the earlier returns hand back the disabled logger.
    logger->enabled = true;
    logger->paths = paths;
    logger->csv.emplace(std::move(file).value());
    // The header reaches the file with the first flush, like every row.
    logger->csv->write(kDiagnosticCsvHeader);
    return logger;
}

void write_row(DiagnosticLogger& logger, const DiagnosticRow& row) {
    if (!logger.enabled) return;
    // Formatted before taking the lock, so workers wait for each other only during the append.
    const std::string line = diagnostic_csv_line(row);
    std::lock_guard lock(logger.csv_mutex);
    logger.csv->write(line);
}

void finish_logs(DiagnosticLogger& logger, const std::string& summary_text,
                 const std::vector<ActivitySample>& samples) {
    if (!logger.enabled) return;
    {
        std::lock_guard lock(logger.csv_mutex);
        logger.csv->flush();
    }
    if (Result<platform::WritableFile> summary = platform::WritableFile::create(logger.paths.summary)) {
        (void)summary.value().write(summary_text);
    }
    // Without samples no activity file is created, not even one with just the header.
    if (samples.empty()) return;
    Result<platform::WritableFile> activity = platform::WritableFile::create(logger.paths.activity);
    if (!activity) return;
    if (!activity.value().write(kActivityCsvHeader)) return;
    for (const ActivitySample& sample : samples) {
        if (!activity.value().write(activity_csv_line(sample))) return;
    }
}

DiagnosticDisplayPaths display_paths(const DiagnosticLogger& logger) {
    if (!logger.enabled) return {};
    return {path_display(logger.paths.csv), path_display(logger.paths.summary), path_display(logger.paths.activity)};
}

}  // namespace pixlane
