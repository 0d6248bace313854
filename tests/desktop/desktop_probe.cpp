// desktop100's probe for the checks judged from the Linux side:
//   desktop_probe reg-set KEY NAME VALUE     __shell_reg_set; prints its result
//   desktop_probe url TARGET                 __shell_open_url; prints its result
//   desktop_probe pipe-send NAME TEXT        __shell_pipe_send; prints its result
//   desktop_probe pipe-own NAME SECONDS      claims NAME, prints "claimed N" and
//       each message taken ("message TEXT") until SECONDS pass
//   desktop_probe tray SECONDS               adds a tray icon with a menu, prints
//       "added" and each event ("event KIND VALUE"), removes it after SECONDS
#include "desktop.h"

#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string>
#include <vector>

static std::string utf8(const wchar_t* w) {
    int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
    return s;
}

static void pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
}

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    std::wstring cmd = argv[1];
    std::vector<std::string> a;
    for (int i = 2; i < argc; i++) a.push_back(utf8(argv[i]));
    if (cmd == L"reg-set" && a.size() == 3) {
        printf("%lld\n", (long long)__shell_reg_set(a[0].data(), (int64_t)a[0].size(), a[1].data(),
                                                    (int64_t)a[1].size(), a[2].data(), (int64_t)a[2].size()));
        return 0;
    }
    if (cmd == L"url" && a.size() == 1) {
        printf("%lld\n", (long long)__shell_open_url(a[0].data(), (int64_t)a[0].size()));
        return 0;
    }
    if (cmd == L"pipe-send" && a.size() == 2) {
        printf("%lld\n", (long long)__shell_pipe_send(a[0].data(), (int64_t)a[0].size(), (const uint8_t*)a[1].data(),
                                                      (int64_t)a[1].size()));
        return 0;
    }
    if (cmd == L"pipe-own" && a.size() == 2) {
        void* pipe = nullptr;
        int64_t r = __shell_pipe_claim(a[0].data(), (int64_t)a[0].size(), &pipe);
        printf("claimed %lld\n", (long long)r);
        fflush(stdout);
        if (r != 1) return 0;
        DWORD end = GetTickCount() + (DWORD)(atof(a[1].c_str()) * 1000);
        while ((int)(end - GetTickCount()) > 0) {
            if (WaitForSingleObject(__shell_pipe_wait_handle(pipe), 100) != WAIT_OBJECT_0) continue;
            char buf[512];
            int64_t n = __shell_pipe_take(pipe, (uint8_t*)buf, sizeof(buf));
            if (n >= 0) printf("message %.*s\n", (int)n, buf);
            fflush(stdout);
        }
        __shell_pipe_close(pipe);
        return 0;
    }
    if (cmd == L"tray" && a.size() == 1) {
        std::vector<uint32_t> px(16 * 16, 0xFFE02020);
        IconSize size = {16, 16};
        void* tray = nullptr;
        int64_t r = __shell_tray_add(px.data(), &size, 1, "Zirk tray", 9, &tray);
        if (r != 0) {
            printf("add %lld\n", (long long)r);
            return 1;
        }
        const char texts[] = "OpenQuit";
        int64_t lengths[3] = {4, 0, 4};
        int32_t flags[3] = {1, 4, 1};
        __shell_tray_set_menu(tray, texts, lengths, flags, 3);
        printf("added\n");
        fflush(stdout);
        DWORD end = GetTickCount() + (DWORD)(atof(a[0].c_str()) * 1000);
        HANDLE h = __shell_tray_wait_handle(tray);
        while ((int)(end - GetTickCount()) > 0) {
            MsgWaitForMultipleObjects(1, &h, FALSE, 50, QS_ALLINPUT);
            pump();
            TrayEvent e;
            while (__shell_tray_next(tray, &e) == 1) printf("event %lld %lld\n", (long long)e.kind, (long long)e.value);
            fflush(stdout);
        }
        __shell_tray_remove(tray);
        printf("removed\n");
        return 0;
    }
    return 2;
}
