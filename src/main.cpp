// Program entry: the arguments alone choose the face. With any argument
// besides the program path the console face runs one batch; without, the
// window face starts (in a build that has one).
#include <exception>
#include <string>
#include <variant>
#include <vector>

#include "console/cli_options.h"
#include "console/console_batch.h"
#include "platform/platform.h"
#include "util/text.h"
#if PIXLANE_WINDOW_FACE
#include "window/window_face.h"
#endif

namespace {

using pixlane::platform::StandardStream;
using pixlane::platform::write_standard;

int run_console_face(const std::vector<std::string>& argv) {
    // A program built for the Windows GUI subsystem has no console of its
    // own: its lines go to the console it was started from, if any.
    pixlane::platform::attach_parent_console();
    const pixlane::CliParse parsed = pixlane::parse_command_line(argv);
    if (const auto* done = std::get_if<pixlane::CliExit>(&parsed)) {
        write_standard(StandardStream::Output, done->out);
        write_standard(StandardStream::Error, done->err);
        return done->status;
    }
    const auto& args = std::get<pixlane::CliArgs>(parsed);
    // A settings error comes back before anything is collected or touched.
    const pixlane::Status status = pixlane::run_console_batch(args);
    if (!status) {
        write_standard(StandardStream::Error,
                       "[Pixlane] エラー: " + pixlane::escape_controls(pixlane::utf8_lossy(status.error())) + "\n");
        return pixlane::kExitSettingsError;
    }
    return pixlane::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::vector<std::string> args = pixlane::platform::command_line_arguments(argc, argv);
        if (args.size() > 1) return run_console_face(args);
#if PIXLANE_WINDOW_FACE
        // The window face runs on the main thread until its window closes.
        return pixlane::run_window_face();
#else
        pixlane::platform::attach_parent_console();
        write_standard(StandardStream::Error, pixlane::kNoWindowMessage);
        return pixlane::kExitNoWindow;
#endif
    } catch (const std::exception& e) {
        write_standard(StandardStream::Error,
                       "[Pixlane] 致命的なエラー: " + pixlane::escape_controls(pixlane::utf8_lossy(e.what())) + "\n");
    } catch (...) {
        write_standard(StandardStream::Error, "[Pixlane] 致命的なエラー\n");
    }
    return pixlane::kExitFatal;
}
