// desktop100: the desktop shell's services for programs (Windows only):
// toast notifications and a taskbar badge, tray icons with menus, file
// dialogs, registry values, opening URLs, a single-instance pipe, a key store
// of P-256 keys and a secret store.
//
// Every export returns a signed 64-bit value: 0 or a count on success, a
// DesktopStatus on failure; the wait-handle exports return an event handle.
// Texts are a UTF-8 pointer and a byte length, never read past the length, at
// most 1,000,000 bytes; a text that is not valid UTF-8 gives DESKTOP_BAD_TEXT.
#pragma once
#include <stdint.h>

#ifdef DESKTOP_BUILDING
#define DESKTOP_API extern "C" __declspec(dllexport)
#else
#define DESKTOP_API extern "C" __declspec(dllimport)
#endif

typedef int64_t DesktopStatus;
static const int64_t DESKTOP_UNAVAILABLE = -1;   // platform service unavailable; no logon session
static const int64_t DESKTOP_NOTHING = -2;       // nothing is there (no secret, no taskbar, no pipe owner, no sender)
static const int64_t DESKTOP_REFUSED = -3;       // notifications turned off; access denied
static const int64_t DESKTOP_CANCELLED = -4;     // the user cancelled the dialog
static const int64_t DESKTOP_TOO_LARGE = -5;     // secret over 2,560 bytes, or buffer too small
static const int64_t DESKTOP_NO_WINDOW = -6;     // taskbar badge without a window
static const int64_t DESKTOP_WRONG_KEY = -7;     // a key of another kind, or one that cannot do it
static const int64_t DESKTOP_BAD_PEER = -8;      // malformed peer point, or the agreement failed
static const int64_t DESKTOP_PLATFORM = -9;      // any other failure of the platform
static const int64_t DESKTOP_BAD_TEXT = -10;     // bad text, bad instance name, or no memory

// One image of an icon list; the images' BGRA pixels lie back to back in order.
struct IconSize {
    int32_t width, height;
};

struct NotifyEvent {
    int64_t kind;    // 1 activated, 2 dismissed by the user
    uint64_t id;     // the notification's id, 0 when another run showed it
    int64_t length;  // text bytes written
};

struct TrayEvent {
    int64_t kind;   // 1 selected, 2 menu item chosen
    int64_t value;  // the item's index for kind 2 (separators counted), else 0
};

// The pending result of the last file dialog: returns its size, copying it
// out and clearing it only when capacity is at least that size.
DESKTOP_API int64_t __shell_take(uint8_t* buffer, int64_t capacity);

// Notifications.
DESKTOP_API int64_t __shell_notify_init(const char* app_id, int64_t app_id_len, const char* display_name,
                                        int64_t display_name_len);
DESKTOP_API int64_t __shell_notify_show(const char* title, int64_t title_len, const char* body, int64_t body_len,
                                        const char* args, int64_t args_len, const char* image, int64_t image_len,
                                        int64_t reserved1, int64_t reserved2, const char* logo, int64_t logo_len,
                                        int32_t silent, uint64_t* out_id);
DESKTOP_API int64_t __shell_notify_withdraw(uint64_t id);
DESKTOP_API int64_t __shell_notify_withdraw_tag(const char* group, int64_t group_len);
DESKTOP_API void* __shell_notify_handle(void);
DESKTOP_API int64_t __shell_notify_next(NotifyEvent* out, uint8_t* text, int64_t capacity);
DESKTOP_API int64_t __shell_notify_activator(const uint8_t* class_id);
DESKTOP_API int64_t __shell_notify_badge(void* window, int64_t show, const char* description, int64_t description_len,
                                         const uint32_t* pixels, int32_t size);

// Tray icons; each belongs to the thread that added it, which dispatches its
// window messages.
DESKTOP_API int64_t __shell_tray_add(const uint32_t* pixels, const IconSize* sizes, int32_t count, const char* tooltip,
                                     int64_t tooltip_len, void** out);
DESKTOP_API int64_t __shell_tray_set_icon(void* tray, const uint32_t* pixels, const IconSize* sizes, int32_t count);
DESKTOP_API int64_t __shell_tray_set_tooltip(void* tray, const char* text, int64_t len);
DESKTOP_API int64_t __shell_tray_set_menu(void* tray, const char* texts, const int64_t* lengths, const int32_t* flags,
                                          int32_t count);
DESKTOP_API void* __shell_tray_wait_handle(void* tray);
DESKTOP_API int64_t __shell_tray_next(void* tray, TrayEvent* out);
DESKTOP_API int64_t __shell_tray_remove(void* tray);

// File dialogs (kind 0 open, 1 open several, 2 folder, 3 save), registry
// values under the current user, URLs.
DESKTOP_API int64_t __shell_dialog_run(int32_t kind, void* owner, const char* title, int64_t title_len,
                                       const char* folder, int64_t folder_len, const char* file_name,
                                       int64_t file_name_len, const char* filters, int64_t filters_len);
DESKTOP_API int64_t __shell_reg_set(const char* subkey, int64_t subkey_len, const char* name, int64_t name_len,
                                    const char* value, int64_t value_len);
DESKTOP_API int64_t __shell_reg_delete(const char* subkey, int64_t subkey_len);
DESKTOP_API int64_t __shell_open_url(const char* target, int64_t target_len);

// The single-instance pipe: claim gives 1 (this process owns it) or 2
// (another does).
DESKTOP_API int64_t __shell_pipe_claim(const char* name, int64_t name_len, void** out);
DESKTOP_API int64_t __shell_pipe_send(const char* name, int64_t name_len, const uint8_t* bytes, int64_t count);
DESKTOP_API void* __shell_pipe_wait_handle(void* pipe);
DESKTOP_API int64_t __shell_pipe_take(void* pipe, uint8_t* buffer, int64_t capacity);
DESKTOP_API int64_t __shell_pipe_close(void* pipe);

// Key store: named P-256 keys (kind 1 signing, 2 agreement) in the system's
// key storage providers; flags bit 0 keeps to the software provider. Points
// are 65-byte uncompressed, signatures r||s, secrets the shared X, all
// most significant byte first.
DESKTOP_API int64_t __shell_key_open(const char* name, int64_t name_len, int32_t kind, uint32_t flags, void** out);
DESKTOP_API int64_t __shell_key_public(void* key, uint8_t* out65);
DESKTOP_API int64_t __shell_key_sign(void* key, const uint8_t* hash32, uint8_t* out64);
DESKTOP_API int64_t __shell_key_agree(void* key, const uint8_t* peer65, uint8_t* out32);
DESKTOP_API int64_t __shell_key_hardware(void* key);
DESKTOP_API int64_t __shell_key_remove(void* key);
DESKTOP_API int64_t __shell_key_close(void* key);

// Secret store: generic credentials named by service and account, at most
// 2,560 bytes each.
DESKTOP_API int64_t __shell_secret_put(const char* service, int64_t service_len, const char* account,
                                       int64_t account_len, const uint8_t* secret, int64_t secret_len);
DESKTOP_API int64_t __shell_secret_get(const char* service, int64_t service_len, const char* account,
                                       int64_t account_len, uint8_t* buffer, int64_t capacity, int64_t* out_len);
DESKTOP_API int64_t __shell_secret_remove(const char* service, int64_t service_len, const char* account,
                                          int64_t account_len);
DESKTOP_API int64_t __shell_secret_prompts(void);
