// desktop100's probe for the checks judged from the Linux side:
//   desktop_probe reg-set KEY NAME VALUE     __shell_reg_set; prints its result
//   desktop_probe url TARGET                 __shell_open_url; prints its result
//   desktop_probe pipe-send NAME TEXT        __shell_pipe_send; prints its result
//   desktop_probe pipe-own NAME SECONDS      claims NAME, prints "claimed N" and
//       each message taken ("message TEXT") until SECONDS pass
//   desktop_probe dialog KIND FOLDER FILTERS ANSWER   runs a file dialog titled
//       "ZirkDialog" that a watcher thread answers: ANSWER "cancel", or a text
//       typed into the file name box and accepted; prints the result and the
//       taken paths ("path P")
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

// Finds the dialog by its title, then cancels it or types the answer into its
// file name box and presses its default button.
static BOOL CALLBACK find_edit(HWND w, LPARAM out) {
    wchar_t cls[32];
    GetClassNameW(w, cls, 32);
    if (!wcscmp(cls, L"Edit") && IsWindowVisible(w)) {
        *(HWND*)out = w;
        return FALSE;
    }
    return TRUE;
}

static DWORD WINAPI dialog_watch(void* param) {
    const std::wstring& answer = *(const std::wstring*)param;
    HWND dlg = nullptr;
    for (int i = 0; i < 200 && !dlg; i++) {
        Sleep(50);
        dlg = FindWindowW(nullptr, L"ZirkDialog");
    }
    if (!dlg) return 1;
    Sleep(300);
    if (answer == L"cancel") {
        PostMessageW(dlg, WM_COMMAND, IDCANCEL, 0);
        return 0;
    }
    HWND edit = nullptr;
    EnumChildWindows(dlg, find_edit, (LPARAM)&edit);
    if (edit) SendMessageW(edit, WM_SETTEXT, 0, (LPARAM)answer.c_str());
    PostMessageW(dlg, WM_COMMAND, IDOK, 0);
    return 0;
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
    if (cmd == L"dialog" && a.size() == 4) {
        static std::wstring answer;
        answer = argv[5];
        HANDLE watcher = CreateThread(nullptr, 0, dialog_watch, &answer, 0, nullptr);
        std::string filters = a[2];
        for (char& c : filters) {
            if (c == '|') c = '\t';
            if (c == ';' && false) c = ';';
        }
        for (size_t i = 0; i + 1 < filters.size(); i++)
            if (filters[i] == '/' && filters[i + 1] == '/') filters.replace(i, 2, "\n");
        int64_t r = __shell_dialog_run(atoi(a[0].c_str()), nullptr, "ZirkDialog", 10, a[1].data(), (int64_t)a[1].size(),
                                       nullptr, 0, filters.data(), (int64_t)filters.size());
        WaitForSingleObject(watcher, 10000);
        printf("result %lld\n", (long long)r);
        int64_t need = __shell_take(nullptr, 0);
        std::vector<uint8_t> buf((size_t)need + 1);
        if (need > 0 && __shell_take(buf.data(), need) == need) {
            for (int64_t i = 0; i < need;) {
                std::string p((char*)buf.data() + i);
                printf("path %s\n", p.c_str());
                i += (int64_t)p.size() + 1;
            }
        }
        printf("after %lld\n", (long long)__shell_take(nullptr, 0));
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
