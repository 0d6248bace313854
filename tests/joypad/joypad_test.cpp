// joypad100 under Wine with the tests' own stand-in xinput1_4.dll (or, when
// that is missing, xinput9_1_0.dll: JOYPAD_XINPUT), or with XInput missing
// altogether (JOYPAD_EXPECT=missing).
#include <gtest/gtest.h>
#include <windows.h>
#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <vector>
#include "joypad.h"

// The DLL is loaded once, on the first call, and the handle is kept for the whole process. The
// tests therefore share whatever state the library holds, and a failed load stays null on later
// calls too.
static HMODULE joypad() {
    static HMODULE dll = LoadLibraryA(JOYPAD_DLL);
    return dll;
}

// A null module or an absent export gives null, which the casts in PAD and SI pass on, so callers
// assert on the module or the pointer before they call through it.
static void *proc(HMODULE m, const char *name) {
    FARPROC p = m ? GetProcAddress(m, name) : nullptr;
    return reinterpret_cast<void *>(p);
}

// The type comes from the declaration in joypad.h and the address from the loaded DLL. decltype
// does not evaluate its operand, so the test needs no import of the symbol.
#define PAD(name) reinterpret_cast<decltype(&name)>(proc(joypad(), #name))

struct StandInState {
    uint32_t packet;
    uint16_t buttons;
    uint8_t lt, rt;
    int16_t lx, ly, rx, ry;
};

static bool expect_missing() {
    const char *e = getenv("JOYPAD_EXPECT");
    return e && strcmp(e, "missing") == 0;
}

// The library the stand-in is loaded as: xinput1_4.dll, or the fallback.
static const char *xinput_name() {
    const char *e = getenv("JOYPAD_XINPUT");
    // An empty variable counts as unset.
    return e && *e ? e : "xinput1_4.dll";
}

// Runs first in its process: the exports that need no controller leave
// XInput unloaded; the first count loads it.
TEST(JoypadLoad, OnlyCountReadAndRumbleLoadXInput) {
    ASSERT_NE(joypad(), nullptr);
    if (expect_missing()) GTEST_SKIP() << "XInput is missing in this run";
    // GetModuleHandleA never loads a module, so null here means that nothing in the process has
    // loaded XInput yet.
    ASSERT_EQ(GetModuleHandleA(xinput_name()), nullptr) << "run this test first in its process";
    uint8_t buf[4];
    PAD(__gamepad_name)(0, buf, 4);
    PAD(__gamepad_status)();
    PAD(__gamepad_update)();
    PAD(__gamepad_probe_ms)();
    PAD(__gamepad_close)();
    EXPECT_EQ(GetModuleHandleA(xinput_name()), nullptr);
    EXPECT_EQ(PAD(__gamepad_count)(), 4);
    EXPECT_NE(GetModuleHandleA(xinput_name()), nullptr);
    if (strcmp(xinput_name(), "xinput1_4.dll") != 0) {
        EXPECT_EQ(GetModuleHandleA("xinput1_4.dll"), nullptr);
    }
}

// The stand-in, once the library loaded it.
static HMODULE stand_in() {
    // Called for its side effect: counting makes the library load XInput, and before that the
    // lookup below would return null.
    PAD(__gamepad_count)();
    return GetModuleHandleA(xinput_name());
}

#define SI(name, type) reinterpret_cast<type>(proc(stand_in(), name))
typedef void (*script_fn)(int, const StandInState *);
typedef void (*refuse_fn)(int, int);
typedef int (*rumbles_fn)(int64_t (*)[3], int);
typedef void (*calls_fn)(int *, int *);

class Joypad : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(joypad(), nullptr);
        if (expect_missing()) GTEST_SKIP() << "XInput is missing in this run";
        ASSERT_NE(proc(stand_in(), "stand_in_script"), nullptr) << "the stand-in xinput1_4.dll was not loaded";
        script = SI("stand_in_script", script_fn);
        refuse = SI("stand_in_refuse_rumble", refuse_fn);
        rumbles_of = SI("stand_in_rumbles", rumbles_fn);
        // A null state empties the slot. Each test then starts with slots 0 and 2 connected and 1
        // and 3 empty, which the tests below count on.
        for (int i = 0; i < 4; i++) script(i, nullptr);
        StandInState rest = {};
        script(0, &rest);
        script(2, &rest);
        // Stops motors that an earlier test left running. Those stops land in the log too, so the
        // log is drained after this and not before.
        PAD(__gamepad_close)();
        rumbles();
    }
    // Returns one {slot, left, right} row for each logged call and empties the log, so tests also
    // call it just to discard earlier entries.
    std::vector<std::vector<int64_t>> rumbles() {
        int64_t log[64][3];
        int n = rumbles_of(log, 64);
        std::vector<std::vector<int64_t>> out;
        for (int i = 0; i < n; i++) out.push_back({log[i][0], log[i][1], log[i][2]});
        return out;
    }
    script_fn script = nullptr;
    refuse_fn refuse = nullptr;
    rumbles_fn rumbles_of = nullptr;
};

TEST_F(Joypad, FixedAnswers) {
    EXPECT_EQ(PAD(__gamepad_count)(), 4);
    EXPECT_EQ(PAD(__gamepad_probe_ms)(), 500);
    EXPECT_EQ(PAD(__gamepad_status)(), 0);
    EXPECT_EQ(PAD(__gamepad_update)(), 0);
}

TEST_F(Joypad, NameIsCopiedWithoutTerminatorUpToTheCapacity) {
    uint8_t buf[100];
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(PAD(__gamepad_name)(0, buf, 6), 6);
    // The '#' at index 6 shows that neither a terminator nor a seventh character was written.
    EXPECT_EQ(memcmp(buf, "XInput#", 7), 0);
    memset(buf, '#', sizeof buf);
    // The slot number is not checked here: slot 9 gets the full 17-character name.
    EXPECT_EQ(PAD(__gamepad_name)(9, buf, 100), 17);
    EXPECT_EQ(memcmp(buf, "XInput controller#", 18), 0);
    EXPECT_EQ(PAD(__gamepad_name)(0, buf, 0), 0);
    EXPECT_EQ(PAD(__gamepad_name)(0, buf, -5), 0);
    EXPECT_EQ(PAD(__gamepad_name)(0, nullptr, 10), 0);
}

TEST_F(Joypad, ReadMapsEachScriptedStateThroughTheOrdinalEntry) {
    struct Case {
        StandInState s;
    } cases[] = {
        {{1, 0, 0, 0, 0, 0, 0, 0}},
        {{2, 0xFFFF, 255, 255, -32768, 32767, -32768, 32767}},
        {{3, 0x1234, 7, 200, -1, 1, 12345, -12345}},
    };
    calls_fn calls = SI("stand_in_state_calls", calls_fn);
    int ex0, plain0, ex1, plain1;
    calls(&ex0, &plain0);
    for (const Case &c : cases) {
        script(2, &c.s);
        PadState st;
        // The non-zero fill makes a field that the read leaves unwritten show up in the
        // comparison.
        memset(&st, 0x77, sizeof st);
        ASSERT_EQ(PAD(__gamepad_read)(2, &st), 1);
        // Four rows of eight: the identity and button fields, then the current axes, their minima
        // and their maxima. Stick and trigger values pass through unscaled, with no axis flipped.
        int64_t want[32] = {1, 3, c.s.buttons, c.s.buttons, 0, 0, 2, 0,
                            c.s.lx, c.s.ly, c.s.rx, c.s.ry, c.s.lt, c.s.rt, 0, 0,
                            -32768, -32768, -32768, -32768, 0, 0, 0, 0,
                            32767, 32767, 32767, 32767, 255, 255, 0, 0};
        EXPECT_EQ(memcmp(&st, want, sizeof want), 0) << "buttons " << c.s.buttons;
    }
    calls(&ex1, &plain1);
    EXPECT_EQ(ex1 - ex0, 3);
    EXPECT_EQ(plain1 - plain0, 0);
}

TEST_F(Joypad, ReadOfAnEmptyOrBadSlotLeavesTheRecord) {
    calls_fn calls = SI("stand_in_state_calls", calls_fn);
    int ex0, plain0, ex1, plain1;
    PadState st;
    memset(&st, 0x5A, sizeof st);
    PadState before = st;
    calls(&ex0, &plain0);
    EXPECT_EQ(PAD(__gamepad_read)(4, &st), 0);
    EXPECT_EQ(PAD(__gamepad_read)(-1, &st), 0);
    EXPECT_EQ(PAD(__gamepad_read)(INT64_MIN, &st), 0);
    // The low 32 bits of this value are 0, a connected slot, so the range check must see all 64
    // bits before any narrowing.
    EXPECT_EQ(PAD(__gamepad_read)((int64_t)1 << 32, &st), 0);
    calls(&ex1, &plain1);
    EXPECT_EQ(ex1, ex0);  // XInput was not asked
    EXPECT_EQ(PAD(__gamepad_read)(1, &st), 0);
    EXPECT_EQ(memcmp(&st, &before, sizeof st), 0);
    // Slot 0 is connected, so it is the null record that makes this read fail.
    EXPECT_EQ(PAD(__gamepad_read)(0, nullptr), 0);
    // Plugged in again: read as connected at once.
    StandInState rest = {};
    script(1, &rest);
    EXPECT_EQ(PAD(__gamepad_read)(1, &st), 1);
    // The id is the slot number plus one.
    EXPECT_EQ(st.id, 2);
}

// Strengths are clamped to 0..1 and NaN counts as 0, so no strength wraps
// around or converts out of range.
TEST_F(Joypad, RumbleSendsClampedMotorSpeeds) {
    // The low strength drives the left motor and the high one the right. Strengths scale by 65535
    // and drop the fraction: 0.5 gives 32767.5, sent as 32767, and 0.75 gives 49151.25, sent as
    // 49151.
    struct Case {
        float low, high;
        int64_t left, right;
    } cases[] = {
        {1.0f, 0.5f, 65535, 32767},
        {0.25f, 0.0f, 16383, 0},
        {1.5f, 0.0f, 65535, 0},
        {-0.5f, -1.0f, 0, 0},
        {NAN, 1e30f, 0, 65535},
        {-INFINITY, INFINITY, 0, 65535},
        {-NAN, 0.75f, 0, 49151},
    };
    for (const Case &c : cases) {
        ASSERT_EQ(PAD(__gamepad_rumble)(0, c.low, c.high), 1);
        auto got = rumbles();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], (std::vector<int64_t>{0, c.left, c.right})) << c.low << " " << c.high;
    }
    EXPECT_EQ(PAD(__gamepad_rumble)(4, 1, 1), 0);
    EXPECT_EQ(PAD(__gamepad_rumble)(-1, 1, 1), 0);
    EXPECT_EQ(PAD(__gamepad_rumble)(1, 1, 1), 0);  // not connected
    EXPECT_TRUE(rumbles().empty());
}

TEST_F(Joypad, CloseStopsEveryMotorStartedAndOnlyThose) {
    ASSERT_EQ(PAD(__gamepad_rumble)(0, 0.5f, 0), 1);
    ASSERT_EQ(PAD(__gamepad_rumble)(2, 0, 0.5f), 1);
    // Drops the two start entries, so that the next reading holds only what close sends.
    rumbles();
    EXPECT_EQ(PAD(__gamepad_close)(), 0);
    auto got = rumbles();
    // Stops go out in slot order. Further down, slot 2 is started before slot 0 and the stops
    // still come as 0, then 2.
    EXPECT_EQ(got, (std::vector<std::vector<int64_t>>{{0, 0, 0}, {2, 0, 0}}));
    EXPECT_EQ(PAD(__gamepad_close)(), 0);
    EXPECT_TRUE(rumbles().empty());
    PadState st;
    EXPECT_EQ(PAD(__gamepad_read)(0, &st), 1);
    // Stopping a slot's motors clears its flag; a NaN or negative strength starts none.
    ASSERT_EQ(PAD(__gamepad_rumble)(0, 1, 1), 1);
    ASSERT_EQ(PAD(__gamepad_rumble)(0, 0, 0), 1);
    ASSERT_EQ(PAD(__gamepad_rumble)(2, NAN, -3), 1);
    rumbles();
    PAD(__gamepad_close)();
    EXPECT_TRUE(rumbles().empty());
    // A strength above 0 rumbles even when it rounds to a stopped motor:
    // close stops that slot too.
    ASSERT_EQ(PAD(__gamepad_rumble)(2, 0.000001f, 0), 1);
    // 1e-9 * 65535 is far below 1, so the speed sent is 0 and the log entry looks like a stop.
    // Only the later close shows that the slot was flagged as started.
    ASSERT_EQ(PAD(__gamepad_rumble)(0, 0, 1e-9f), 1);
    EXPECT_EQ(rumbles(), (std::vector<std::vector<int64_t>>{{2, 0, 0}, {0, 0, 0}}));
    PAD(__gamepad_close)();
    EXPECT_EQ(rumbles(), (std::vector<std::vector<int64_t>>{{0, 0, 0}, {2, 0, 0}}));
    // A refused rumble keeps the slot's flag as it was.
    ASSERT_EQ(PAD(__gamepad_rumble)(2, 1, 0), 1);
    refuse(2, 1);
    // The stop does not get through, so the slot must still count as running.
    EXPECT_EQ(PAD(__gamepad_rumble)(2, 0, 0), 0);
    // The refusal is lifted first so that the stop sent by close is accepted and logged.
    refuse(2, 0);
    rumbles();
    PAD(__gamepad_close)();
    EXPECT_EQ(rumbles(), (std::vector<std::vector<int64_t>>{{2, 0, 0}}));
}

TEST(JoypadMissing, WithoutXInputNothingIsAvailable) {
    if (!expect_missing()) GTEST_SKIP() << "runs with XInput missing (JOYPAD_EXPECT=missing)";
    ASSERT_NE(joypad(), nullptr);
    EXPECT_EQ(PAD(__gamepad_count)(), 0);
    PadState st;
    memset(&st, 0x11, sizeof st);
    EXPECT_EQ(PAD(__gamepad_read)(0, &st), 0);
    // The fill pattern is intact: a failed read does not even clear the connected field.
    EXPECT_EQ(st.connected, 0x1111111111111111);
    EXPECT_EQ(PAD(__gamepad_rumble)(0, 1, 1), 0);
    EXPECT_EQ(PAD(__gamepad_close)(), 0);
    EXPECT_EQ(PAD(__gamepad_count)(), 0);
    // Confirms that the run really had neither library, so the zeros above come from a missing
    // XInput and not from empty slots.
    EXPECT_EQ(GetModuleHandleA("xinput1_4.dll"), nullptr);
    EXPECT_EQ(GetModuleHandleA("xinput9_1_0.dll"), nullptr);
}
