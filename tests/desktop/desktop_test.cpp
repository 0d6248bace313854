// desktop100 through its exports under Wine (the test links the library's
// import table; the DLL is found through WINEPATH).
#include <gtest/gtest.h>

#include "desktop.h"

#include <windows.h>
#include <string.h>
#include <string>
#include <vector>

namespace {

// Lengths travel with the pointers, so an empty string arrives as length 0 and text needs no
// terminator.
int64_t reg_set(const std::string& key, const std::string& name, const std::string& value) {
    return __shell_reg_set(key.data(), (int64_t)key.size(), name.data(), (int64_t)name.size(), value.data(),
                           (int64_t)value.size());
}

std::wstring reg_read(const wchar_t* key, const wchar_t* name) {
    wchar_t buf[512];
    DWORD bytes = sizeof(buf), type = 0;
    // The size goes in and out in bytes, not characters: 1024 here for 512 wchar_t. RegGetValueW
    // ends string data with a zero, so buf can be returned as it is.
    if (RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_ANY, &type, buf, &bytes) != ERROR_SUCCESS) return L"<none>";
    if (type != REG_SZ) return L"<type>";
    return buf;
}

TEST(Desktop, TextIsStrictUtf8WithinTheLimit) {
    const char* key = "Software\\ZirkDesktopTest";
    // Surrogates, overlong forms and truncated sequences are not text.
    const char* bad[] = {"\xED\xA0\x80", "\xC0\xAF", "\xE2\x82", "\xFF"};
    // A failing case is named by its first byte as a number (237 for \xED), since the bytes
    // themselves do not print as text.
    for (const char* b : bad) EXPECT_EQ(reg_set(key, "v", b), -10) << (unsigned)(uint8_t)b[0];
    // A negative length is refused with the same code as malformed text.
    EXPECT_EQ(__shell_reg_set(key, (int64_t)strlen(key), "v", -1, "x", 1), -10);
    // The limit is 1,000,000 bytes: that many convert, one more does not.
    std::string big(1000000, 'a');
    EXPECT_EQ(reg_set(key, "big", big), 0);
    EXPECT_EQ(reg_set(key, "big", big + "a"), -10);
    EXPECT_EQ(reg_set(key, "empty", ""), 0);
    EXPECT_EQ(reg_read(L"Software\\ZirkDesktopTest", L"empty"), L"");
    // Removes the key with all the values set above, so the next test starts without them.
    EXPECT_EQ(__shell_reg_delete(key, (int64_t)strlen(key)), 0);
}

TEST(Desktop, RegistryValues) {
    const std::string key = "Software\\ZirkDesktopTest\\Sub";
    // Five bytes go in and four characters must come out: C3 A9 is the single character U+00E9.
    // Bytes widened one by one would give five.
    ASSERT_EQ(reg_set(key, "name", "caf\xC3\xA9"), 0);
    EXPECT_EQ(reg_read(L"Software\\ZirkDesktopTest\\Sub", L"name"), L"caf\u00e9");
    // A name of length 0 is the key's default value.
    ASSERT_EQ(reg_set(key, "", "default"), 0);
    EXPECT_EQ(reg_read(L"Software\\ZirkDesktopTest\\Sub", nullptr), L"default");
    // 24 is the length of "Software\ZirkDesktopTest" (8 + 1 + 15). The key still holds Sub, so
    // this passes only if the delete takes the whole tree.
    EXPECT_EQ(__shell_reg_delete("Software\\ZirkDesktopTest", 24), 0);
    EXPECT_EQ(reg_read(L"Software\\ZirkDesktopTest\\Sub", L"name"), L"<none>");
    // A missing key is already deleted; the whole root is never a subkey.
    EXPECT_EQ(__shell_reg_delete("Software\\ZirkDesktopTest", 24), 0);
    EXPECT_EQ(__shell_reg_delete("", 0), -10);
}

TEST(Desktop, TakeWithNothingPending) {
    uint8_t buf[8];
    // A null buffer is accepted when its capacity is 0.
    EXPECT_EQ(__shell_take(nullptr, 0), 0);
    EXPECT_EQ(__shell_take(buf, sizeof(buf)), 0);
}

TEST(Desktop, PipeMessagesAndLimits) {
    // The process id keeps two test runs at the same time from claiming each other's pipe.
    std::string name = "zirk-desktop-test-" + std::to_string(GetCurrentProcessId());
    void* pipe = nullptr;
    uint8_t buf[64];
    // Nobody owns it yet: a sender gets -2 at once.
    EXPECT_EQ(__shell_pipe_send(name.data(), (int64_t)name.size(), (const uint8_t*)"x", 1), -2);
    // Claim answers 1 to the first owner and 2 when the name is already owned; only the first gets
    // a pipe to close.
    ASSERT_EQ(__shell_pipe_claim(name.data(), (int64_t)name.size(), &pipe), 1);
    ASSERT_NE(pipe, nullptr);
    // Starts as a non-null value, so the null check below proves that the refused claim wrote it.
    void* second = (void*)1;
    EXPECT_EQ(__shell_pipe_claim(name.data(), (int64_t)name.size(), &second), 2);
    EXPECT_EQ(second, nullptr);
    // No sender yet: take does not wait.
    EXPECT_EQ(__shell_pipe_take(pipe, buf, sizeof(buf)), -2);
    HANDLE wait = __shell_pipe_wait_handle(pipe);
    // A timeout of 0 only polls the handle: with no sender it must not be signalled.
    EXPECT_EQ(WaitForSingleObject(wait, 0), (DWORD)WAIT_TIMEOUT);
    // Send returns 0 before anyone has called take, so one thread can play both sides here.
    ASSERT_EQ(__shell_pipe_send(name.data(), (int64_t)name.size(), (const uint8_t*)"hello", 5), 0);
    // Waiting first matters, since take does not wait: called before the message has arrived it
    // would give -2. Two seconds bound the wait if the signal never comes.
    EXPECT_EQ(WaitForSingleObject(wait, 2000), (DWORD)WAIT_OBJECT_0);
    ASSERT_EQ(__shell_pipe_take(pipe, buf, sizeof(buf)), 5);
    EXPECT_EQ(std::string((char*)buf, 5), "hello");
    // A message longer than the buffer is cut at its capacity, and its rest
    // is gone with its connection: the next message comes whole.
    ASSERT_EQ(__shell_pipe_send(name.data(), (int64_t)name.size(), (const uint8_t*)"0123456789", 10), 0);
    EXPECT_EQ(WaitForSingleObject(wait, 2000), (DWORD)WAIT_OBJECT_0);
    EXPECT_EQ(__shell_pipe_take(pipe, buf, 4), 4);
    EXPECT_EQ(std::string((char*)buf, 4), "0123");
    ASSERT_EQ(__shell_pipe_send(name.data(), (int64_t)name.size(), (const uint8_t*)"next", 4), 0);
    EXPECT_EQ(WaitForSingleObject(wait, 2000), (DWORD)WAIT_OBJECT_0);
    ASSERT_EQ(__shell_pipe_take(pipe, buf, sizeof(buf)), 4);
    EXPECT_EQ(std::string((char*)buf, 4), "next");
    // With the last message taken, the pipe is back to the answer it gave before the first sender.
    EXPECT_EQ(__shell_pipe_take(pipe, buf, sizeof(buf)), -2);
    EXPECT_EQ(__shell_pipe_close(pipe), 0);
    // Instance names are 1 to 200 bytes.
    std::string n200(200, 'p'), n201(201, 'p');
    EXPECT_EQ(__shell_pipe_claim(n201.data(), 201, &pipe), -10);
    EXPECT_EQ(__shell_pipe_claim("", 0, &pipe), -10);
    EXPECT_EQ(__shell_pipe_send(n201.data(), 201, (const uint8_t*)"x", 1), -10);
    // The longest accepted name must work in full, so the limit is tested from both sides: 200
    // claims, 201 is refused.
    ASSERT_EQ(__shell_pipe_claim(n200.data(), 200, &pipe), 1);
    EXPECT_EQ(__shell_pipe_close(pipe), 0);
}

TEST(Desktop, SecretStore) {
    const char* svc = "zirk-test-service";
    const int64_t svc_len = (int64_t)strlen(svc);
    std::vector<uint8_t> max(2560, 0x5A);
    // One byte over the limit is refused with -5, the code that get uses further down for a buffer
    // that is too small.
    EXPECT_EQ(__shell_secret_put(svc, svc_len, "big", 3, max.data(), 2561), -5);
    ASSERT_EQ(__shell_secret_put(svc, svc_len, "big", 3, max.data(), 2560), 0);
    std::vector<uint8_t> back(2560);
    // Starts at -1, so the 2560 checked below must have been written by the call.
    int64_t len = -1;
    ASSERT_EQ(__shell_secret_get(svc, svc_len, "big", 3, back.data(), 2560, &len), 0);
    EXPECT_EQ(len, 2560);
    EXPECT_EQ(back, max);
    EXPECT_EQ(__shell_secret_remove(svc, svc_len, "big", 3), 0);

    ASSERT_EQ(__shell_secret_put(svc, svc_len, "alice", 5, (const uint8_t*)"0123456789", 10), 0);
    uint8_t buf[16];
    // Capacity 0: too small, with the length needed.
    EXPECT_EQ(__shell_secret_get(svc, svc_len, "alice", 5, buf, 0, &len), -5);
    EXPECT_EQ(len, 10);
    // A capacity equal to the stored length is enough: the secret comes back as 10 bytes with no
    // room needed for a terminator.
    EXPECT_EQ(__shell_secret_get(svc, svc_len, "alice", 5, buf, 10, &len), 0);
    EXPECT_EQ(std::string((char*)buf, 10), "0123456789");
    // Another account, or nothing stored: -2, and no length.
    EXPECT_EQ(__shell_secret_get(svc, svc_len, "bob", 3, buf, 16, &len), -2);
    EXPECT_EQ(len, 0);
    // Removing what is not stored gives -2, unlike __shell_reg_delete, where a missing key counts
    // as success.
    EXPECT_EQ(__shell_secret_remove(svc, svc_len, "bob", 3), -2);
    EXPECT_EQ(__shell_secret_remove(svc, svc_len, "alice", 5), 0);
    EXPECT_EQ(__shell_secret_remove(svc, svc_len, "alice", 5), -2);
    EXPECT_EQ(__shell_secret_get(svc, svc_len, "alice", 5, buf, 16, &len), -2);
    EXPECT_EQ(__shell_secret_put(svc, svc_len, "\xFF", 1, buf, 1), -10);
    EXPECT_EQ(__shell_secret_prompts(), 0);
}

TEST(Desktop, KeyStoreRefusals) {
    // The handle starts non-null so that the checks show each refusal clearing it; a caller can
    // then test the pointer alone.
    void* key = (void*)1;
    EXPECT_EQ(__shell_key_open("k", 1, 3, 0, &key), -9);
    EXPECT_EQ(key, nullptr);
    EXPECT_EQ(__shell_key_open("\xC0\xAF", 2, 1, 0, &key), -10);
    EXPECT_EQ(key, nullptr);
}

// Tray icons: the window of an icon receives the notification area's
// callbacks; posting them as the shell would drives the event ring.
HWND tray_window() { return FindWindowW(L"ZirkShellTray", L"ZirkShellTray"); }

// Dispatches what is queued for the calling thread and returns when the queue is empty. Posted
// messages reach a window procedure only this way, so it must run on the thread that owns the tray
// window, after the posts and before the results are read.
void pump() {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
}

TEST(Desktop, TrayIconsAndTheirRing) {
    // One buffer holds the three images end to end, 256 + 1024 + 2304 = 3584 pixels, matching the
    // entries of sizes in order.
    std::vector<uint32_t> px(16 * 16 + 32 * 32 + 48 * 48, 0xFF2060A0);
    IconSize sizes[3] = {{16, 16}, {32, 32}, {48, 48}};
    void* tray = (void*)1;
    EXPECT_EQ(__shell_tray_add(px.data(), sizes, 0, "t", 1, &tray), -9);
    EXPECT_EQ(tray, nullptr);
    EXPECT_EQ(__shell_tray_add(px.data(), sizes, 3, "\xFF", 1, &tray), -10);
    // Longer than the 128 characters that the shell's tooltip field holds, and still the add must
    // succeed.
    std::string tip(200, 'x');
    ASSERT_EQ(__shell_tray_add(px.data(), sizes, 3, tip.data(), (int64_t)tip.size(), &tray), 0);
    HWND w = tray_window();
    ASSERT_NE(w, nullptr);
    TrayEvent e;
    EXPECT_EQ(__shell_tray_next(tray, &e), 0);
    // 33 selections: 32 kept, the 33rd dropped, the event still signalled.
    for (int i = 0; i < 33; i++) PostMessageW(w, 0x8002, 0, MAKELPARAM(i % 2 ? 0x400 : 0x401, 1));
    pump();
    // Checked before the ring is drained, while its events are still pending.
    EXPECT_EQ(WaitForSingleObject(__shell_tray_wait_handle(tray), 0), (DWORD)WAIT_OBJECT_0);
    int n = 0;
    while (__shell_tray_next(tray, &e) == 1) {
        EXPECT_EQ(e.kind, 1);
        EXPECT_EQ(e.value, 0);
        n++;
    }
    EXPECT_EQ(n, 32);
    // Other notifications give no event.
    PostMessageW(w, 0x8002, 0, MAKELPARAM(WM_MOUSEMOVE, 1));
    pump();
    EXPECT_EQ(__shell_tray_next(tray, &e), 0);
    EXPECT_EQ(__shell_tray_set_tooltip(tray, "new tip", 7), 0);
    EXPECT_EQ(__shell_tray_set_tooltip(tray, "\xFF", 1), -10);
    EXPECT_EQ(__shell_tray_set_icon(tray, px.data(), sizes, 0), -9);
    EXPECT_EQ(__shell_tray_set_icon(tray, px.data(), sizes, 3), 0);
    const char texts[] = "OpenQuit";
    // The texts lie end to end without terminators and the lengths cut them: "Open", an empty one,
    // "Quit", 4 + 0 + 4 = 8 bytes.
    int64_t lengths[3] = {4, 0, 4};
    int32_t flags[3] = {1, 4, 3};
    EXPECT_EQ(__shell_tray_set_menu(tray, texts, lengths, flags, 3), 0);
    int64_t bad_len[1] = {1};
    int32_t bad_flags[1] = {1};
    EXPECT_EQ(__shell_tray_set_menu(tray, "\xFF", bad_len, bad_flags, 1), -10);
    // Null arrays are accepted with a count of 0.
    EXPECT_EQ(__shell_tray_set_menu(tray, nullptr, nullptr, nullptr, 0), 0);
    EXPECT_EQ(__shell_tray_remove(tray), 0);
    // Removing the icon must also destroy its window, so the search by class and title finds
    // nothing.
    EXPECT_EQ(tray_window(), nullptr);
}

TEST(Desktop, NotificationsBeforeAndWithoutThePlatform) {
    // Starts at 99, so the 0 checked below shows that a failed show clears the id.
    uint64_t id = 99;
    // Before init: -9 and no id.
    EXPECT_EQ(__shell_notify_show("t", 1, "", 0, "", 0, "", 0, 0, 0, "", 0, 0, &id), -9);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(__shell_notify_withdraw(1), -1);
    EXPECT_EQ(__shell_notify_withdraw_tag("g", 1), -1);
    NotifyEvent ev;
    uint8_t text[8];
    // Polling for events before init is no error: it gives 0, as an empty queue does.
    EXPECT_EQ(__shell_notify_next(&ev, text, sizeof(text)), 0);
    EXPECT_EQ(__shell_notify_handle(), nullptr);
    EXPECT_EQ(__shell_notify_badge(nullptr, 1, "", 0, nullptr, 16), -6);
}

TEST(Desktop, TaskbarBadge) {
    // The badge calls need a real top-level window; the predefined STATIC class saves registering
    // one.
    HWND w = CreateWindowW(L"STATIC", L"badge", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100, nullptr, nullptr,
                           nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    std::vector<uint32_t> px(16 * 16, 0xFF00FF00);
    EXPECT_EQ(__shell_notify_badge(w, 1, "new", 3, px.data(), 16), 0);
    // A badge that cannot be made is refused; showing none clears it.
    EXPECT_EQ(__shell_notify_badge(w, 1, "", 0, px.data(), 0), -9);
    // Clearing takes no pixels, so the null pointer and size 0 that would be refused for a shown
    // badge are accepted here.
    EXPECT_EQ(__shell_notify_badge(w, 0, "", 0, nullptr, 0), 0);
    DestroyWindow(w);
}

}  // namespace
