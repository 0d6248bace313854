// desktop100's probe for the checks judged from the Linux side:
//   desktop_probe reg-set KEY NAME VALUE     __shell_reg_set; prints its result
//   desktop_probe url TARGET                 __shell_open_url; prints its result
//   desktop_probe pipe-send NAME TEXT        __shell_pipe_send; prints its result
//   desktop_probe pipe-own NAME COUNT SECONDS  claims NAME, prints "claimed N"
//       and each message taken ("message TEXT") until COUNT messages came or
//       SECONDS passed (a hang guard)
//   desktop_probe dialog KIND FOLDER FILTERS ANSWER   runs a file dialog titled
//       "ZirkDialog" that a watcher thread answers: ANSWER "cancel", or a text
//       typed into the file name box and accepted; prints the result and the
//       taken paths ("path P")
//   desktop_probe notify                    the notification family against the
//       test's stand-in platform: init, two toasts, the events they bring,
//       withdrawals, and activations through the registered activator
//   desktop_probe key NAME KIND FLAGS OP [HEX]  opens (or creates) a named key
//       and prints "open R hardware H", then OP: "pub" (the point), "sign HASH",
//       "agree PEER_POINT" or "remove", printing the result and its bytes in hex
//   desktop_probe tray SECONDS               adds a tray icon with a menu, prints
//       "added" and each event ("event KIND VALUE"), removes it after a menu
//       item's event (kind 2) or after SECONDS, a hang guard
#include "desktop.h"

#include <windows.h>
#include <objbase.h>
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

// On a loaded machine the dialog can take long to appear and can still be
// filling its controls when it is found (clearing the box or passing over the
// button), so the answer is given again until the dialog goes away.
static DWORD WINAPI dialog_watch(void* param) {
    const std::wstring& answer = *(const std::wstring*)param;
    HWND dlg = nullptr;
    for (int i = 0; i < 600 && !dlg; i++) {
        Sleep(50);
        dlg = FindWindowW(nullptr, L"ZirkDialog");
    }
    if (!dlg) return 1;
    Sleep(300);
    for (int k = 0; k < 40 && IsWindow(dlg); k++) {
        if (answer == L"cancel") {
            PostMessageW(dlg, WM_COMMAND, IDCANCEL, 0);
        } else {
            HWND edit = nullptr;
            EnumChildWindows(dlg, find_edit, (LPARAM)&edit);
            if (edit) SendMessageW(edit, WM_SETTEXT, 0, (LPARAM)answer.c_str());
            PostMessageW(dlg, WM_COMMAND, IDOK, 0);
        }
        for (int j = 0; j < 20 && IsWindow(dlg); j++) Sleep(50);
    }
    return 0;
}

static DWORD WINAPI activate_through_com(void*) {
    GUID clsid = {0x6C1E2A0B, 0x1B4C, 0x4E8A, {0x9D, 0x3E, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}};
    GUID iid_cf = {0x00000001, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    GUID iid_cb = {0x53E31837, 0x6600, 0x4A81, {0x93, 0x95, 0x75, 0xCF, 0xFE, 0x74, 0x6F, 0x94}};
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    IClassFactory* cf = nullptr;
    HRESULT hr = CoGetClassObject(clsid, CLSCTX_LOCAL_SERVER, nullptr, iid_cf, (void**)&cf);
    void* cb = nullptr;
    if (SUCCEEDED(hr) && cf) hr = cf->CreateInstance(nullptr, iid_cb, &cb);
    printf("class object %s\n", SUCCEEDED(hr) && cb ? "ok" : "missing");
    if (cb) {
        typedef HRESULT(STDMETHODCALLTYPE * ActivateFn)(void*, const wchar_t*, const wchar_t*, const void*, ULONG);
        ActivateFn activate = (ActivateFn)(*(void***)cb)[3];
        wchar_t text[128];
        swprintf(text, 128, L"n7;p%lu;open=3", GetCurrentProcessId());
        activate(cb, L"zirk.test.app", text, nullptr, 0);
        activate(cb, L"zirk.test.app", L"n8;p1;other", nullptr, 0);
        swprintf(text, 128, L"n9;p%lu", GetCurrentProcessId());
        activate(cb, L"zirk.test.app", text, nullptr, 0);
        swprintf(text, 128, L"n0;p%lu;zero", GetCurrentProcessId());
        activate(cb, L"zirk.test.app", text, nullptr, 0);
    }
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
    if (cmd == L"pipe-own" && a.size() == 3) {
        void* pipe = nullptr;
        int64_t r = __shell_pipe_claim(a[0].data(), (int64_t)a[0].size(), &pipe);
        printf("claimed %lld\n", (long long)r);
        fflush(stdout);
        if (r != 1) return 0;
        int want = atoi(a[1].c_str()), got = 0;
        DWORD end = GetTickCount() + (DWORD)(atof(a[2].c_str()) * 1000);
        while (got < want && (int)(end - GetTickCount()) > 0) {
            if (WaitForSingleObject(__shell_pipe_wait_handle(pipe), 100) != WAIT_OBJECT_0) continue;
            char buf[512];
            int64_t n = __shell_pipe_take(pipe, (uint8_t*)buf, sizeof(buf));
            if (n >= 0) printf("message %.*s\n", (int)n, buf), got++;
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
    if (cmd == L"notify") {
        printf("pid %lu\n", GetCurrentProcessId());
        printf("init %lld\n", (long long)__shell_notify_init("zirk.test.app", 13, "Zirk Test", 9));
        printf("init again %lld\n", (long long)__shell_notify_init("other", 5, "Other", 5));
        uint64_t id = 0;
        const char title[] = "a & b <c>", body[] = "it's", args[] = "x\"y";
        const char image[] = "C:\\img.png", logo[] = "C:\\logo.png";
        int64_t r = __shell_notify_show(title, 9, body, 4, args, 3, image, 10, 0, 0, logo, 11, 1, &id);
        printf("show %lld id %llu\n", (long long)r, (unsigned long long)id);
        r = __shell_notify_show("t2", 2, "", 0, "", 0, "", 0, 0, 0, "", 0, 0, &id);
        printf("show %lld id %llu\n", (long long)r, (unsigned long long)id);
        auto drain = [] {
            NotifyEvent e;
            uint8_t text[256];
            while (__shell_notify_next(&e, text, sizeof(text)) == 1)
                printf("event %lld %llu %.*s\n", (long long)e.kind, (unsigned long long)e.id, (int)e.length, text);
            printf("signalled %d\n", WaitForSingleObject(__shell_notify_handle(), 0) == WAIT_OBJECT_0);
        };
        drain();
        printf("withdraw %lld\n", (long long)__shell_notify_withdraw(1));
        printf("withdraw unknown %lld\n", (long long)__shell_notify_withdraw(42));
        printf("withdraw tag %lld\n", (long long)__shell_notify_withdraw_tag("x\"y", 3));
        static const uint8_t clsid_bytes[16] = {0x6C, 0x1E, 0x2A, 0x0B, 0x1B, 0x4C, 0x4E, 0x8A,
                                                0x9D, 0x3E, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
        printf("activator %lld\n", (long long)__shell_notify_activator(clsid_bytes));
        printf("activator again %lld\n", (long long)__shell_notify_activator(clsid_bytes));
        // The platform calls the activator on threads of the multithreaded
        // apartment: so does this one.
        HANDLE th = CreateThread(nullptr, 0, activate_through_com, nullptr, 0, nullptr);
        WaitForSingleObject(th, 10000);
        drain();
        r = __shell_notify_show("t3", 2, "", 0, "", 0, "", 0, 0, 0, "", 0, 0, &id);
        printf("show %lld id %llu\n", (long long)r, (unsigned long long)id);
        return 0;
    }
    if (cmd == L"key" && a.size() >= 4) {
        void* key = nullptr;
        int64_t r = __shell_key_open(a[0].data(), (int64_t)a[0].size(), atoi(a[1].c_str()),
                                     (uint32_t)atoi(a[2].c_str()), &key);
        printf("open %lld hardware %lld\n", (long long)r, (long long)(key ? __shell_key_hardware(key) : -1));
        if (r != 0) return 0;
        std::vector<uint8_t> in;
        if (a.size() > 4)
            for (size_t i = 0; i + 1 < a[4].size(); i += 2) in.push_back((uint8_t)strtoul(a[4].substr(i, 2).c_str(), nullptr, 16));
        uint8_t out[65];
        int64_t n = 0;
        const std::string& op = a[3];
        if (op == "pub") r = __shell_key_public(key, out), n = 65;
        else if (op == "sign" && in.size() == 32) r = __shell_key_sign(key, in.data(), out), n = 64;
        else if (op == "agree" && in.size() == 65) r = __shell_key_agree(key, in.data(), out), n = 32;
        else if (op == "remove") {
            printf("remove %lld\n", (long long)__shell_key_remove(key));
            return 0;
        } else return 2;
        printf("%s %lld ", op.c_str(), (long long)r);
        for (int64_t i = 0; r == 0 && i < n; i++) printf("%02x", out[i]);
        printf("\n");
        __shell_key_close(key);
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
        bool chosen = false;
        while (!chosen && (int)(end - GetTickCount()) > 0) {
            MsgWaitForMultipleObjects(1, &h, FALSE, 50, QS_ALLINPUT);
            pump();
            TrayEvent e;
            while (__shell_tray_next(tray, &e) == 1) {
                printf("event %lld %lld\n", (long long)e.kind, (long long)e.value);
                chosen = chosen || e.kind == 2;
            }
            fflush(stdout);
        }
        __shell_tray_remove(tray);
        printf("removed\n");
        return 0;
    }
    return 2;
}
