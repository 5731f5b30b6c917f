// run_process for Windows: CreateProcessW with the arguments quoted by the
// rules CommandLineToArgvW reads back, both output pipes read together.
#include <windows.h>
#include <psapi.h>

#include <thread>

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

// Reads until ReadFile fails, which happens once every write handle of the pipe is closed, the
// parent's copy included.
std::string read_all(HANDLE pipe) {
    std::string text;
    char buffer[4096];
    DWORD n = 0;
    while (::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
    return text;
}

std::string error_text(DWORD code) { return "os error " + std::to_string(code); }

}  // namespace

ProcessResult run_process(const std::vector<std::string>& argv, const std::filesystem::path& cwd) {
    ProcessResult result;
    if (argv.empty()) {
        result.start_error = "no program to start";
        return result;
    }
    // The child can only use inheritable handles. CreatePipe applies this to both ends, so the
    // read ends are taken out of inheritance afterwards.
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
        // Even an empty argument adds two quotes, so the line is only empty before the first one.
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
    // CreateProcessW may modify the command line, so it gets the writable buffer. Passing TRUE for
    // inheritance is what lets the standard handles reach the child.
    const BOOL started = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                          nullptr, cwd.empty() ? nullptr : folder.c_str(), &startup, &process);
    // Saved at once, because the CloseHandle calls below may overwrite the last error.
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
    // One reader per pipe, so a child filling one cannot stall on it.
    std::thread err_reader([&] { result.err = read_all(err_read); });
    result.out = read_all(out_read);
    // The thread writes result.err and reads from err_read, so it must finish before the handle is
    // closed and the result returned.
    err_reader.join();
    ::CloseHandle(out_read);
    ::CloseHandle(err_read);

    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 0;
    // Asked only after the wait, since a running process would report STILL_ACTIVE instead of its
    // exit code.
    if (::GetExitCodeProcess(process.hProcess, &status)) result.status = static_cast<int>(status);
    PROCESS_MEMORY_COUNTERS memory{};
    if (::GetProcessMemoryInfo(process.hProcess, &memory, sizeof memory)) {
        // The counter is in bytes, so 1048576 becomes 1024 KiB.
        result.peak_rss_kib = static_cast<long>(memory.PeakWorkingSetSize / 1024);
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return result;
}

}  // namespace pixlane::test
