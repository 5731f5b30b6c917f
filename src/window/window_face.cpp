// Starting the window face: the window module from the program's own bytes,
// then its entry. What the window does is the module's (window/gtk).
#include "window/window_face.h"

#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "util/text.h"
#include "window/embedded_assets.h"

namespace pixlane {
namespace {

void fail_line(const std::string& text) {
    std::fprintf(stderr, "[Pixlane] アプリケーションコンテキストの作成に失敗: %s\n", utf8_lossy(text).c_str());
    std::fflush(stderr);
}

}  // namespace

int run_window_face() {
    const auto module = load_asset(kWindowModuleAssets, kWindowModuleName);
    if (!module) {
        fail_line("ウィンドウのモジュールが埋め込まれていない");
        return kWindowExitFailed;
    }
    const auto entry = platform::load_module_function(*module, kWindowModuleName, kWindowModuleEntry);
    if (!entry) {
        fail_line(entry.error());
        return kWindowExitFailed;
    }
    return entry.value().call();
}

}  // namespace pixlane
