// Stand-in for the compile-time engine's process-wide settings: the current
// compile target and the program text. The engine replaces this file with its
// own settings store; the interface in ct_stub.h stays.
#include "ct_stub.h"

#include "target.h"

static TargetId g_target = ZIRK_TARGET_WIN64;
static const char *g_program = "";
static u32 g_program_len = 0;

const char *zirk_ct_target(void) { return zirk_target_name(g_target); }

const char *zirk_ct_program(u32 *len) {
    if (len) *len = g_program_len;
    return g_program;
}

void zirk_comptime_set_target(u32 target) {
    // An id outside the table keeps the last valid target, so @target always
    // names one the back ends know.
    if (target < ZIRK_TARGET_COUNT) g_target = target;
}

u32 zirk_comptime_set_program(const char *text, u32 len) {
    if (!text) {
        g_program = "";
        g_program_len = 0;
    } else {
        g_program = text;
        g_program_len = len;
    }
    return g_program_len;
}
