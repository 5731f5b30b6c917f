// A stand-in for explorer.exe, for the Windows window tests only
// (tests/window/win32/run.sh puts it where the program looks for Explorer,
// in the Windows folder). It records how it was started: the number of
// arguments the command line splits into, then each argument, one line in
// UTF-8 appended to the file named by PIXLANE_EXPLORER_DOUBLE_LOG.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const wchar_t* text) {
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (length <= 1) return {};
    std::string out(static_cast<std::size_t>(length - 1), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), length, nullptr, nullptr);
    return out;
}

}  // namespace

int main() {
    wchar_t log[MAX_PATH];
    const DWORD length = ::GetEnvironmentVariableW(L"PIXLANE_EXPLORER_DOUBLE_LOG", log, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return 1;
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::string line = std::to_string(count);
    for (int i = 1; arguments && i < count; ++i) line += "\t" + utf8(arguments[i]);
    line += "\n";
    FILE* file = _wfopen(log, L"ab");
    if (!file) return 1;
    std::fwrite(line.data(), 1, line.size(), file);
    std::fclose(file);
    return 0;
}
