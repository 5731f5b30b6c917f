// Program entry: the arguments alone choose the face. With any argument
// besides the program path the console face runs one batch; without, the
// window face starts.
#include <cstdio>
#include <exception>
#include <string>
#include <variant>
#include <vector>

#include "console/cli_options.h"
#include "console/console_batch.h"
#include "util/text.h"
#include "window/window_face.h"

namespace {

// Output errors are ignored: there is nobody left to tell.
void write_to(std::FILE* stream, const std::string& text) {
    if (text.empty()) return;
    (void)std::fwrite(text.data(), 1, text.size(), stream);
    (void)std::fflush(stream);
}

// On Linux a process started from a terminal already writes to it, so there is
// no console to attach to before printing.
int run_console_face(const std::vector<std::string>& argv) {
    const pixlane::CliParse parsed = pixlane::parse_command_line(argv);
    if (const auto* done = std::get_if<pixlane::CliExit>(&parsed)) {
        write_to(stdout, done->out);
        write_to(stderr, done->err);
        return done->status;
    }
    const auto& args = std::get<pixlane::CliArgs>(parsed);
    // A settings error comes back before anything is collected or touched.
    const pixlane::Status status = pixlane::run_console_batch(args);
    if (!status) {
        write_to(stderr, "[Pixlane] エラー: " + pixlane::utf8_lossy(status.error()) + "\n");
        return pixlane::kExitSettingsError;
    }
    return pixlane::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        std::vector<std::string> args(argv, argv + argc);
        if (args.size() > 1) return run_console_face(args);
        // The window face runs on the main thread until its window closes.
        return pixlane::run_window_face();
    } catch (const std::exception& e) {
        write_to(stderr, "[Pixlane] 致命的なエラー: " + pixlane::utf8_lossy(e.what()) + "\n");
    } catch (...) {
        write_to(stderr, "[Pixlane] 致命的なエラー\n");
    }
    return pixlane::kExitFatal;
}
