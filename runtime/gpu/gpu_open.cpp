// __gpu_open: the choice of back end, the loading and binding of the OpenGL
// back end beside render100, and the text of the last failed open.
#include <cstring>

#include "gpu_front.h"
#include "gpu_sys.h"
#include "vk_internal.h"

// Kept after a failed bind, so a later open looks the names up again without loading the library
// again.
static void *gl_module;
static void *gl_table[GL_ENTRY_COUNT];
static int gl_complete;
static char open_text[1023];
// The length is what ends open_text: no terminator is stored.
static int open_len;

// Text beyond 1023 bytes is dropped without notice.
static void text_add(const char *s, I64 n) {
    for (I64 i = 0; i < n && open_len < 1023; i++) open_text[open_len++] = s[i];
}
static void text_add(const char *s) { text_add(s, (I64)strlen(s)); }

// gl_complete hides a half-filled table, so a caller gets either the whole back end or none of it.
void *gpu_gl_entry(int entry) { return gl_complete && entry >= 0 && entry < GL_ENTRY_COUNT ? gl_table[entry] : nullptr; }

I64 gpu_open_error_text(I64 dst, I64 cap) { return vk_copy_text(open_text, open_len, dst, cap); }

static int gl_bind() {
    if (gl_complete) return 1;
    if (!gl_module) gl_module = gpu_sys_load_beside(GPU_GL_BACKEND);
    if (!gl_module) return 0;
    int missing = 0;
    // Stops before GL_open, the last entry, which is looked up on its own below. A missing name
    // does not end the loop, but it makes the bind fail.
    for (int i = 0; i < GL_ENTRY_COUNT - 1; i++) {
        gl_table[i] = gpu_sys_symbol(gl_module, gpu_gl_names[i]);
        if (!gl_table[i]) missing = 1;
    }
    void *open = gpu_sys_symbol(gl_module, gpu_gl_names[GL_open]);
    if (missing || !open) return 0;
    gl_table[GL_open] = open;
    gl_complete = 1;
    return 1;
}

static void add_vulkan_text() {
    char buf[512];
    text_add("Vulkan: ");
    text_add(buf, vk_open_error_text(buf, sizeof buf));
    text_add("; OpenGL: ");
}

static void add_gl_text() {
    char buf[512];
    I64 n = GL_ENTRY(error_text) ? GL_ENTRY(error_text)(0, (I64)buf, (I64)sizeof buf) : 0;
    text_add(buf, n < 0 ? 0 : n > 512 ? 512 : n);
}

GPU_EXPORT I64 __gpu_open(I64 display, I64 window, I64 flags, I64 out) {
    open_len = 0;
    if (!out) {
        text_add("no place for the device handle");
        return -1;
    }
    I64 *handle = (I64 *)out;
    *handle = 0;
    // For flags 0x203 wanted is 2 (OpenGL) and low is 3 (vsync and debug); the back ends are given
    // low alone.
    I64 wanted = (flags >> 8) & 0xFF, low = flags & 0xFF;
    if (wanted != GPU_BACKEND_CHOOSE && wanted != GPU_BACKEND_GL && wanted != GPU_BACKEND_VULKAN) {
        text_add("Metal is macOS's: this render100 has Vulkan and OpenGL");
        return -2;
    }
    if (wanted == GPU_BACKEND_VULKAN) {
        I64 r = vk_device_open(display, window, low, 1, handle);
        if (r != 0) {
            char buf[512];
            text_add(buf, vk_open_error_text(buf, sizeof buf));
        }
        return r;
    }
    int tried_vulkan = 0;
    if (wanted == GPU_BACKEND_CHOOSE) {
        // When the choice is free, Vulkan is tried first with 0 as the fourth argument. It is
        // tried again with 1 only after OpenGL could not be used.
        if (vk_device_open(display, window, low, 0, handle) == 0) return 0;
        tried_vulkan = 1;
    }
    if (gl_bind()) {
        I64 number = 0;
        I64 r = GL_ENTRY(open)(display, window, low, (I64)&number);
        if (r == 0) {
            *handle = number + GPU_GL_DEVICE_BASE;
            return 0;
        }
        // Without a window this answer goes straight back to the caller, and the second Vulkan
        // attempt is skipped.
        if (r == -7 && window == 0) {
            add_gl_text();
            return -7;
        }
        I64 vr = -1;
        if (tried_vulkan && (vr = vk_device_open(display, window, low, 1, handle)) == 0) return 0;
        if (tried_vulkan) add_vulkan_text();
        add_gl_text();
        // The code returned is OpenGL's even after Vulkan failed twice; the text names both.
        return r;
    }
    if (tried_vulkan) {
        if (vk_device_open(display, window, low, 1, handle) == 0) return 0;
        add_vulkan_text();
    }
    text_add("the OpenGL backend (");
    text_add(GPU_GL_BACKEND);
    text_add(") is not beside render100");
    return -1;
}
