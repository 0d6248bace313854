// joypad100: up to four game controllers through XInput, which is loaded by
// name the first time it is needed. Every export is a plain C function with
// the Win64 calling convention and answers 0 or 1 (or a count); none
// reports an error code.
#pragma once
#include <stdint.h>

#ifdef JOYPAD_BUILDING
#define JOYPAD_API extern "C" __declspec(dllexport)
#else
#define JOYPAD_API extern "C" __declspec(dllimport)
#endif

// PadState: 32 signed 64-bit fields filled by __gamepad_read.
struct PadState {
    int64_t connected;
    int64_t id;         // slot + 1
    int64_t buttons;
    int64_t buttons2;   // the same value again
    int64_t reserved0[2];
    int64_t slot;
    int64_t reserved1;
    int64_t axis[8];    // left x, left y, right x, right y, left trigger, right trigger, 0, 0
    int64_t axis_min[8];
    int64_t axis_max[8];
};

JOYPAD_API int64_t __gamepad_count(void);
JOYPAD_API int64_t __gamepad_probe_ms(void);
JOYPAD_API int64_t __gamepad_status(void);
JOYPAD_API int64_t __gamepad_update(void);
JOYPAD_API int64_t __gamepad_read(int64_t slot, PadState *out);
JOYPAD_API int64_t __gamepad_name(int64_t slot, uint8_t *buffer, int64_t capacity);
// Strengths are clamped to 0..1 (NaN counts as 0); 1 gives the motor's full speed.
JOYPAD_API int64_t __gamepad_rumble(int64_t slot, float low, float high);
JOYPAD_API int64_t __gamepad_close(void);
