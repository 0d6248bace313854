// A stand-in xinput1_4.dll of the tests' own (loaded with
// WINEDLLOVERRIDES=xinput1_4=n): the tests script each slot's state and read
// back every rumble the library sent.
#include <windows.h>
#include <stdint.h>
#include <string.h>

struct StandInState {
    uint32_t packet;
    uint16_t buttons;
    uint8_t lt, rt;
    int16_t lx, ly, rx, ry;
};
struct StandInVibration {
    uint16_t left, right;
};

static StandInState states[4];
static bool connected[4];
static bool refuse[4];
static int64_t rumble_log[64][3];
static int rumble_count;
static int plain_calls, ex_calls;

static DWORD get_state(DWORD user, StandInState *out) {
    if (user > 3) return ERROR_BAD_ARGUMENTS;
    if (!connected[user]) return ERROR_DEVICE_NOT_CONNECTED;
    *out = states[user];
    return ERROR_SUCCESS;
}

extern "C" DWORD WINAPI XInputGetState(DWORD user, StandInState *out) {
    plain_calls++;
    return get_state(user, out);
}

extern "C" DWORD WINAPI stand_in_get_state_ex(DWORD user, StandInState *out) {
    ex_calls++;
    return get_state(user, out);
}

extern "C" DWORD WINAPI XInputSetState(DWORD user, StandInVibration *v) {
    if (user > 3) return ERROR_BAD_ARGUMENTS;
    if (!connected[user] || refuse[user]) return ERROR_DEVICE_NOT_CONNECTED;
    if (rumble_count < 64) {
        rumble_log[rumble_count][0] = user;
        rumble_log[rumble_count][1] = v->left;
        rumble_log[rumble_count][2] = v->right;
        rumble_count++;
    }
    return ERROR_SUCCESS;
}

// Sets a slot's state; a null state disconnects it.
extern "C" void stand_in_script(int slot, const StandInState *state) {
    if (slot < 0 || slot > 3) return;
    connected[slot] = state != nullptr;
    if (state) states[slot] = *state;
}

extern "C" void stand_in_refuse_rumble(int slot, int on) {
    if (slot >= 0 && slot <= 3) refuse[slot] = on != 0;
}

// Copies the rumbles sent since the last call (slot, left, right each) and clears them.
extern "C" int stand_in_rumbles(int64_t (*out)[3], int capacity) {
    int n = rumble_count < capacity ? rumble_count : capacity;
    memcpy(out, rumble_log, sizeof(rumble_log[0]) * (size_t)n);
    rumble_count = 0;
    return n;
}

// State calls so far: through the ordinal-100 entry and through XInputGetState.
extern "C" void stand_in_state_calls(int *ex, int *plain) {
    *ex = ex_calls;
    *plain = plain_calls;
}
