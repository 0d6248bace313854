// A hidden Win32 window of the tests' own class: what an OpenGL context is
// made on when nothing is to be shown.
#pragma once
#include <windows.h>

#include <cstring>

inline HWND hidden_window(int w, int h) {
    static bool registered = false;
    if (!registered) {
        WNDCLASSW wc;
        memset(&wc, 0, sizeof wc);
        wc.style = CS_OWNDC;
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"gl_test_window";
        RegisterClassW(&wc);
        registered = true;
    }
    return CreateWindowExW(0, L"gl_test_window", L"gl test", WS_OVERLAPPEDWINDOW, 0, 0, w, h, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
}
