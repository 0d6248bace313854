// The child program of the zirkrt100 suites. What it does is chosen by the
// environment variable RT_CHILD, so that its command line is free for the
// cases being tested:
//   argv      its arguments as the C runtime splits them, each followed by a
//             NUL byte; then a byte 1 and the arguments as zirkrt100 gives them
//   exit      ends with the code in RT_EXIT
//   echo      copies standard input to standard output until the end
//   out       writes RT_OUT_N bytes 'o' to standard output and RT_ERR_N bytes
//             'e' to standard error, in interleaved pieces
//   env       for each name in RT_NAMES (comma separated): NAME=VALUE or NAME!
//             when it is not set, each followed by a NUL byte
//   cwd       its current directory
//   signals   opens zirkrt100's signal socket with the mask RT_MASK, raises
//             the console event RT_EVENT (0 Ctrl-C, 1 Ctrl-Break) on its own
//             console, waits for the socket to be readable and ends with 100
//             plus the signal number read (100 when none came; 90 when the
//             event could not be raised)
//   sleep     sleeps a minute
//   console   writes "out" to standard output and ends with a code whose bits
//             say: 1 standard output is a console, 2 it is null, 4 standard
//             error is null, 8 standard input is null
//   rtecho    copies standard input to standard output through zirkrt100's
//             read and write on the streams 0 and 1, then puts RT_OUT and
//             ends with __zirkrt_exit(RT_EXIT) (a 64-bit value)
#include <windows.h>
#include <stdint.h>
#include <stdlib.h>
#include <string>

static void put(const std::string &s) {
    DWORD n;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), s.data(), (DWORD)s.size(), &n, nullptr);
}

static std::string utf8(const wchar_t *w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? n - 1 : 0, 0);
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    return s;
}

static std::string env(const char *name) {
    wchar_t buf[32768];
    std::wstring w(name, name + strlen(name));
    DWORD n = GetEnvironmentVariableW(w.c_str(), buf, 32768);
    if (n == 0 || n >= 32768) return {};
    return utf8(buf);
}

int wmain(int argc, wchar_t **argv) {
    std::string mode = env("RT_CHILD");
    if (mode == "argv") {
        std::string out;
        for (int i = 0; i < argc; i++) out += utf8(argv[i]) + '\0';
        out += '\1';
        HMODULE dll = LoadLibraryW(std::wstring(L"").append(_wgetenv(L"RT_DLL")).c_str());
        if (dll) {
            auto count = (int64_t(*)())(void *)GetProcAddress(dll, "__zirkrt_args_count");
            auto get = (char *(*)(int64_t))(void *)GetProcAddress(dll, "__zirkrt_arg_get");
            auto release = (int64_t(*)(void *))(void *)GetProcAddress(dll, "__zirkrt_free");
            int64_t n = count();
            for (int64_t i = 0; i < n; i++) {
                char *a = get(i);
                out += std::string(a ? a : "<null>") + '\0';
                release(a);
            }
        }
        put(out);
        return 0;
    }
    if (mode == "exit") return (int)strtoul(env("RT_EXIT").c_str(), nullptr, 0);
    if (mode == "echo") {
        char buf[4096];
        DWORD n, w;
        while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buf, sizeof buf, &n, nullptr) && n)
            WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), buf, n, &w, nullptr);
        return 0;
    }
    if (mode == "out") {
        long long o = atoll(env("RT_OUT_N").c_str()), e = atoll(env("RT_ERR_N").c_str());
        std::string po(8192, 'o'), pe(8192, 'e');
        while (o > 0 || e > 0) {
            DWORD n;
            if (o > 0) {
                DWORD k = (DWORD)(o < 8192 ? o : 8192);
                WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), po.data(), k, &n, nullptr);
                o -= k;
            }
            if (e > 0) {
                DWORD k = (DWORD)(e < 8192 ? e : 8192);
                WriteFile(GetStdHandle(STD_ERROR_HANDLE), pe.data(), k, &n, nullptr);
                e -= k;
            }
        }
        return 0;
    }
    if (mode == "env") {
        std::string names = env("RT_NAMES"), out;
        size_t at = 0;
        while (at <= names.size()) {
            size_t end = names.find(',', at);
            if (end == std::string::npos) end = names.size();
            std::string name = names.substr(at, end - at);
            std::wstring w(name.begin(), name.end());
            wchar_t buf[32768];
            SetLastError(0);
            DWORD n = GetEnvironmentVariableW(w.c_str(), buf, 32768);
            if (n == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) out += name + "!" + '\0';
            else out += name + "=" + utf8(n ? buf : L"") + '\0';
            at = end + 1;
        }
        put(out);
        return 0;
    }
    if (mode == "cwd") {
        wchar_t buf[4096];
        GetCurrentDirectoryW(4096, buf);
        put(utf8(buf));
        return 0;
    }
    if (mode == "rtecho") {
        HMODULE dll = LoadLibraryW(_wgetenv(L"RT_DLL"));
        if (!dll) return 98;
        auto rd = (int64_t(*)(int64_t, void *, uint64_t))(void *)GetProcAddress(dll, "__zirkrt_read");
        auto wr = (int64_t(*)(int64_t, const void *, uint64_t))(void *)GetProcAddress(dll, "__zirkrt_write");
        auto puts_ = (int64_t(*)(const char *))(void *)GetProcAddress(dll, "__zirkrt_puts");
        auto exit_ = (void (*)(int64_t))(void *)GetProcAddress(dll, "__zirkrt_exit");
        char buf[4096];
        int64_t n;
        while ((n = rd(0, buf, sizeof buf)) > 0) wr(1, buf, n);
        std::string text = env("RT_OUT");
        puts_(text.c_str());
        exit_((int64_t)strtoull(env("RT_EXIT").c_str(), nullptr, 0));
        return 97;
    }
    if (mode == "console") {
        HANDLE o = GetStdHandle(STD_OUTPUT_HANDLE);
        DWORD console_mode;
        int code = (GetConsoleMode(o, &console_mode) ? 1 : 0) | (o ? 0 : 2) |
                   (GetStdHandle(STD_ERROR_HANDLE) ? 0 : 4) | (GetStdHandle(STD_INPUT_HANDLE) ? 0 : 8);
        put("out");
        return code;
    }
    if (mode == "signals") {
        HMODULE dll = LoadLibraryW(_wgetenv(L"RT_DLL"));
        if (!dll) return 98;
        auto open = (int64_t(*)(int64_t))(void *)GetProcAddress(dll, "__zirkrt_signals_open");
        auto next = (int64_t(*)(int64_t))(void *)GetProcAddress(dll, "__zirkrt_signals_next");
        auto poll = (int64_t(*)(void *, int64_t, int64_t))(void *)GetProcAddress(dll, "__zirkrt_sock_poll");
        int64_t s = open((int64_t)strtoull(env("RT_MASK").c_str(), nullptr, 0));
        if (s <= 0) return 97;
        if (!GenerateConsoleCtrlEvent((DWORD)atoi(env("RT_EVENT").c_str()), 0)) return 90;
        struct {
            int64_t sock;
            uint32_t requested, reported;
        } entry = {s, 1, 0};
        poll(&entry, 1, 5000);
        int64_t got = next(s);
        return got > 0 ? 100 + (int)got : 100;
    }
    if (mode == "sleep") {
        Sleep(60000);
        return 0;
    }
    return 99;
}
