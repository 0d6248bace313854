// Helpers shared by the modules of zirkrt100: error mapping, text and path
// conversion, command-line splitting and quoting, the heap, and the socket
// state that the signal socket shares with the socket exports.
#pragma once
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <stdint.h>

// The process heap (zero-filled blocks); null for sizes below 1 or too large.
void *rt_alloc(int64_t size);
void rt_free_if(void *p);

// Win32 error -> RtErrorCode (unlisted errors -255); the calling thread's last error.
int64_t rt_error_from_win32(DWORD error);
int64_t rt_last_error(void);
// WinSock error (or a GetAddrInfoW result) -> RtErrorCode.
int64_t rt_error_from_wsa(int error);

// UTF-8 argument -> new NUL-terminated UTF-16 string, or null with *err set
// (-1 empty, -7 NUL byte / invalid UTF-8 / null pointer, -255 no memory).
wchar_t *rt_text_to_wide(const uint8_t *text, int64_t len, int64_t *err);
// The same with the long-path rule (248 units or more: absolute, \\?\ form).
wchar_t *rt_path_to_wide(const uint8_t *text, int64_t len, int64_t *err);
// The long-path rule alone on a converted string; takes ownership of `wide`.
wchar_t *rt_long_path(wchar_t *wide, int64_t *err);
// Text result: the UTF-8 bytes `units` UTF-16 units need, written to buf
// only when cap is at least that; 0 for no units, -7 when refused.
int64_t rt_wide_to_text(const wchar_t *wide, int64_t units, uint8_t *buf, int64_t cap);
int64_t rt_wide_length(const wchar_t *wide);

// RtFd -> native handle (0, 1, 2 are the standard streams, looked up anew).
HANDLE rt_std_handle(int64_t fd);

// Splits a command line by the process argument rule: returns the number of
// arguments; the units of argument `want` go to out (sized for the whole line)
// and their count to *out_len. want = -1 only counts.
int64_t rt_parse_command_line(const wchar_t *line, int64_t want, wchar_t *out, int64_t *out_len);
// Quotes one argument so that the splitting rule gives it back unchanged;
// writes at most 2 * len + 2 bytes to out and returns the count written.
int64_t rt_quote_arg(const uint8_t *arg, int64_t len, uint8_t *out);

// FILETIME (100 ns since 1601) -> ns since 1970, wrapping arithmetic.
int64_t rt_filetime_to_unix_nanos(uint64_t filetime);
// Sleeps at least ns nanoseconds in whole milliseconds (ns > 0).
void rt_sleep_millis(int64_t ns);

// Records handed out by address (rt_handles.cpp): registered while live.
bool rt_handle_add(void *p);
void rt_handle_remove(void *p);
bool rt_handle_known(const void *p);

// Sockets (rt_net.cpp), shared with the signal socket (rt_thread.cpp).
void rt_sock_startup(void);
// Switches blocking mode and keeps the non-blocking table; 0 or RtErrorCode.
int64_t rt_sock_set_nonblocking(SOCKET s, bool on);
void rt_nb_table_remove(SOCKET s);
void rt_sock_connreset(SOCKET s, bool on);
// When s is the open signal socket (rt_thread.cpp), removes the console
// handler and forgets the signal state, so that a socket closed through the
// socket exports is never written to or closed again under a reused value.
bool rt_signals_forget(SOCKET s);
