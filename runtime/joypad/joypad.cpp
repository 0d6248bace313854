// Game controllers through XInput, loaded at run time.
#include <windows.h>
#include <stdint.h>
#include <string.h>
#include "joypad.h"

// The records XInput fills and takes, as it lays them out.
struct PadXGamepad {
    uint16_t buttons;
    uint8_t left_trigger, right_trigger;
    int16_t lx, ly, rx, ry;
};
struct PadXState {
    uint32_t packet;
    PadXGamepad pad;
};
struct PadXVibration {
    uint16_t left, right;
};
typedef DWORD(WINAPI *PadGetState)(DWORD user, PadXState *state);
typedef DWORD(WINAPI *PadSetState)(DWORD user, PadXVibration *vibration);

static bool pad_load_tried;
static PadGetState pad_get_state;
static PadSetState pad_set_state;
static bool pad_rumbling[4];

// Loads XInput at most once per process; a failed load is not retried.
static void pad_xinput_load() {
    if (pad_load_tried) return;
    pad_load_tried = true;
    HMODULE lib = LoadLibraryA("xinput1_4.dll");
    if (!lib) lib = LoadLibraryA("xinput9_1_0.dll");
    if (!lib) return;
    // The entry at ordinal 100 takes the same arguments as XInputGetState.
    FARPROC get = GetProcAddress(lib, MAKEINTRESOURCEA(100));
    if (!get) get = GetProcAddress(lib, "XInputGetState");
    pad_get_state = reinterpret_cast<PadGetState>(reinterpret_cast<void *>(get));
    pad_set_state = reinterpret_cast<PadSetState>(reinterpret_cast<void *>(GetProcAddress(lib, "XInputSetState")));
}

JOYPAD_API int64_t __gamepad_count(void) {
    pad_xinput_load();
    return pad_get_state ? 4 : 0;
}

JOYPAD_API int64_t __gamepad_probe_ms(void) { return 500; }
JOYPAD_API int64_t __gamepad_status(void) { return 0; }
JOYPAD_API int64_t __gamepad_update(void) { return 0; }

JOYPAD_API int64_t __gamepad_read(int64_t slot, PadState *out) {
    pad_xinput_load();
    if (!pad_get_state || slot < 0 || slot > 3 || !out) return 0;
    PadXState st;
    memset(&st, 0, sizeof st);
    if (pad_get_state((DWORD)slot, &st) != ERROR_SUCCESS) return 0;
    memset(out, 0, sizeof *out);
    out->connected = 1;
    out->id = slot + 1;
    out->buttons = st.pad.buttons;
    out->buttons2 = st.pad.buttons;
    out->slot = slot;
    out->axis[0] = st.pad.lx;
    out->axis[1] = st.pad.ly;
    out->axis[2] = st.pad.rx;
    out->axis[3] = st.pad.ry;
    out->axis[4] = st.pad.left_trigger;
    out->axis[5] = st.pad.right_trigger;
    for (int i = 0; i < 4; i++) {
        out->axis_min[i] = -32768;
        out->axis_max[i] = 32767;
    }
    out->axis_max[4] = out->axis_max[5] = 255;
    return 1;
}

static const char pad_name[] = "XInput controller";

JOYPAD_API int64_t __gamepad_name(int64_t, uint8_t *buffer, int64_t capacity) {
    if (!buffer || capacity <= 0) return 0;
    int64_t n = (int64_t)sizeof pad_name - 1;
    if (n > capacity) n = capacity;
    memcpy(buffer, pad_name, (size_t)n);
    return n;
}

// A strength outside 0..1 would wrap or be undefined when converted: it is
// clamped first, and NaN counts as 0.
static uint16_t pad_motor_speed(float s) {
    if (!(s > 0.0f)) return 0;
    if (s >= 1.0f) return 65535;
    return (uint16_t)(int64_t)(s * 65535.0f);
}

JOYPAD_API int64_t __gamepad_rumble(int64_t slot, float low, float high) {
    pad_xinput_load();
    if (!pad_set_state || slot < 0 || slot > 3) return 0;
    PadXVibration v = {pad_motor_speed(low), pad_motor_speed(high)};
    if (pad_set_state((DWORD)slot, &v) != ERROR_SUCCESS) return 0;
    // A strength above 0 too small to turn a motor still counts as rumbling,
    // so close sends it a stop (NaN is not above 0).
    pad_rumbling[slot] = low > 0.0f || high > 0.0f;
    return 1;
}

JOYPAD_API int64_t __gamepad_close(void) {
    for (int slot = 0; slot < 4; slot++) {
        if (!pad_rumbling[slot]) continue;
        if (pad_set_state) {
            PadXVibration stop = {0, 0};
            pad_set_state((DWORD)slot, &stop);
        }
        pad_rumbling[slot] = false;
    }
    return 0;
}
