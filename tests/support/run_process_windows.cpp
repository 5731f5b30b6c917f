// run_process for Windows: CreateProcessW with the arguments quoted by the
// rules CommandLineToArgvW reads back, both output pipes read together.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <string>

#include "support/run_process.h"
#include "util/text.h"

namespace pixlane::test {
namespace {

// wchar_t is 16 bits wide on Windows, so the UTF-16 units carry over one to one, surrogate pairs
// included.
std::wstring wide(std::string_view utf8) {
    const std::u16string text = utf8_to_utf16(utf8);
    return std::wstring(text.begin(), text.end());
}

// One argument as the C runtime and CommandLineToArgvW parse it: quotes
// around it, a quote inside escaped, backslashes doubled only before a quote.
void append_quoted(std::wstring& line, const std::wstring& arg) {
    line += L'"';
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // One backslash before a quote becomes 1 * 2 + 1 = 3, which reads back as a backslash and
        // a literal quote. Before any other character the count stays as it was.
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    // The closing quote follows, so trailing backslashes are doubled; otherwise the last one would
    // escape it and the argument would run into the next.
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

// Appends what the pipe holds now, without waiting; false once it is closed.
bool read_available(HANDLE pipe, std::string& text) {
    char buffer[4096];
    for (;;) {
        DWORD available = 0;
        if (!::PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
        if (available == 0) return true;
        DWORD n = 0;
        if (!::ReadFile(pipe, buffer, std::min<DWORD>(available, sizeof buffer), &n, nullptr) || n == 0) return false;
        text.append(buffer, n);
    }
}

// Reads both pipes until the program has ended and they are drained. Not
// until they close: a process the program started may hold them open (under
// Wine, the desktop process a GUI call starts inherits them and outlives
// the program).
void read_until_exit(HANDLE process, HANDLE out, HANDLE err, std::string& out_text, std::string& err_text) {
    bool out_open = true;
    bool err_open = true;
    for (;;) {
        const bool ended = ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
        if (out_open) out_open = read_available(out, out_text);
        if (err_open) err_open = read_available(err, err_text);
        // Everything written before the end is in the pipes by now.
        if (ended || (!out_open && !err_open)) break;
        ::WaitForSingleObject(process, 2);
    }
    if (out_open) (void)read_available(out, out_text);
    if (err_open) (void)read_available(err, err_text);
}

std::string error_text(DWORD code) { return "os error " + std::to_string(code); }

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const std::filesystem::path& cwd) {
    ProcessResult result;
    if (argv.empty()) {
        result.start_error = "no program to start";
        return result;
    }
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE out_read = nullptr, out_write = nullptr, err_read = nullptr, err_write = nullptr;
    if (!::CreatePipe(&out_read, &out_write, &inherit, 0) || !::CreatePipe(&err_read, &err_write, &inherit, 0)) {
        result.start_error = "pipe: " + error_text(::GetLastError());
        return result;
    }
    ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    HANDLE null_input = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                      OPEN_EXISTING, 0, nullptr);

    std::wstring line;
    for (const std::string& arg : argv) {
        if (!line.empty()) line += L' ';
        append_quoted(line, wide(arg));
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null_input;
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    PROCESS_INFORMATION process{};
    const std::wstring program = wide(argv[0]);
    const std::wstring folder = cwd.native();
    const BOOL started = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                          nullptr, cwd.empty() ? nullptr : folder.c_str(), &startup, &process);
    const DWORD start_error = started ? 0 : ::GetLastError();
    ::CloseHandle(out_write);
    ::CloseHandle(err_write);
    if (null_input != INVALID_HANDLE_VALUE) ::CloseHandle(null_input);
    if (!started) {
        ::CloseHandle(out_read);
        ::CloseHandle(err_read);
        result.start_error = "cannot start " + argv[0] + ": " + error_text(start_error);
        return result;
    }
    // Both pipes read as they fill, so a child filling one cannot stall on it.
    read_until_exit(process.hProcess, out_read, err_read, result.out, result.err);
    ::CloseHandle(out_read);
    ::CloseHandle(err_read);

    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    if (::GetExitCodeProcess(process.hProcess, &status)) result.status = static_cast<int>(status);
    PROCESS_MEMORY_COUNTERS memory{};
    if (::GetProcessMemoryInfo(process.hProcess, &memory, sizeof memory)) {
        result.peak_rss_kib = static_cast<long>(memory.PeakWorkingSetSize / 1024);
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return result;
}

}  // namespace pixlane::test
