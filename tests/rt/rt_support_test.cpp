// Support for the suites: the loaded library and the child program.
#include "rt_test.h"

// Loads the library once per process and looks up its functions by name, converts between UTF-8
// and UTF-16, makes a folder per test and runs the child program with its output on a pipe.
// rt_proc goes through rt_dll, so the first lookup does the load and later ones reuse the handle.
// rt_tmp_dir needs a running test, whose name it puts in the path. run_child_raw hands its mode to
// the child through this process's own environment, so calls must not overlap on several threads.
HMODULE rt_dll() {
    static HMODULE dll = LoadLibraryW(widen(ZIRKRT_DLL).c_str());
    return dll;
}

void *rt_proc(const char *name) {
    FARPROC p = rt_dll() ? GetProcAddress(rt_dll(), name) : nullptr;
    if (!p) {
        fprintf(stderr, "zirkrt100 lacks %s\n", name);
        abort();
    }
    return reinterpret_cast<void *>(p);
}

std::wstring widen(const std::string &s) {
    if (s.empty()) return {};
    // The explicit length keeps embedded NULs and leaves the terminator out of the count, so n is
    // exactly the string's size.
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), nullptr, 0);
    std::wstring w(n, 0);
    MultiByteToWideChar(CP_UTF8, 0, s.data(), (int)s.size(), w.data(), n);
    return w;
}

std::string narrow(const std::wstring &w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), nullptr, 0, nullptr, nullptr);
    std::string s(n, 0);
    WideCharToMultiByte(CP_UTF8, 0, w.data(), (int)w.size(), s.data(), n, nullptr, nullptr);
    return s;
}

std::string rt_tmp_dir() {
    const testing::TestInfo *t = testing::UnitTest::GetInstance()->current_test_info();
    // One folder per test and run: the start time of the run keeps runs apart
    // (Wine hands out the same few process ids again and again).
    static const unsigned long long run = [] {
        FILETIME ft;
        GetSystemTimePreciseAsFileTime(&ft);
        // FILETIME counts 100 ns units; dividing by 10 gives microseconds.
        return ((unsigned long long)ft.dwHighDateTime << 32 | ft.dwLowDateTime) / 10;
    }();
    std::string dir = std::string(RT_TMP) + "/" + t->test_suite_name() + "." + t->name() + "." + std::to_string(run);
    for (char &c : dir)
        if (c == '/') c = '\\';
    CreateDirectoryW(widen(dir).c_str(), nullptr);
    return dir;
}

std::string run_child_raw(const std::wstring &command_line, const std::string &mode, DWORD *exit_code) {
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE r, w;
    CreatePipe(&r, &w, &sa, 0);
    SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = w;
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi = {};
    SetEnvironmentVariableW(L"RT_CHILD", widen(mode).c_str());
    SetEnvironmentVariableW(L"RT_DLL", widen(ZIRKRT_DLL).c_str());
    // CreateProcessW may write into the command line buffer, so it gets a modifiable copy.
    std::wstring line = command_line;
    std::wstring app = widen(RT_CHILD);
    BOOL ok = CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    SetEnvironmentVariableW(L"RT_CHILD", nullptr);
    // ReadFile sees the end of the pipe only when no write handle is left: with this one open, the
    // loop below would hang after the child exits.
    CloseHandle(w);
    std::string out;
    if (ok) {
        char buf[4096];
        DWORD n;
        while (ReadFile(r, buf, sizeof buf, &n, nullptr) && n) out.append(buf, n);
        WaitForSingleObject(pi.hProcess, INFINITE);
        if (exit_code) GetExitCodeProcess(pi.hProcess, exit_code);
        CloseHandle(pi.hProcess);
        CloseHandle(pi.hThread);
    } else {
        ADD_FAILURE() << "child did not start: " << GetLastError();
    }
    CloseHandle(r);
    return out;
}

// A NUL ends a piece rather than separating two: "a\0\0b\0" gives "a", "" and "b", with no empty
// piece last. A tail without a NUL still counts, and empty input gives no pieces.
std::vector<std::string> split_nul(const std::string &s) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < s.size()) {
        size_t end = s.find('\0', at);
        if (end == std::string::npos) end = s.size();
        out.push_back(s.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

// Wine's ntdll exports wine_get_version, which Windows' own does not.
bool on_wine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version");
}
