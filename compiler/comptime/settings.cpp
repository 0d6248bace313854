// The engine's process-wide settings (fuel, limits, the `@print` sink), its
// work counters, and the error reporter every compile-time routine uses.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "../front/arena.h"
#include "ct_local.h"

// Used until a budget is set, and again whenever a budget of zero is given.
enum : u64 { CT_DEFAULT_FUEL = 10000000 };
// 256 MiB of memory (268435456 bytes), 10000 nested calls and strings of 16 MiB (16777216 bytes).
static const CtLimits k_default_limits = {256ll << 20, 10000, 16ll << 20};

static u64 g_fuel = CT_DEFAULT_FUEL;
static CtLimits g_limits = k_default_limits;
static CtOutputFn g_out;
static void *g_out_user;
static u64 g_builds, g_vms;

u64 zirk_comptime_set_fuel(u64 fuel) {
    g_fuel = fuel ? fuel : CT_DEFAULT_FUEL;
    return g_fuel;
}

u64 zirk_comptime_fuel(void) { return g_fuel; }

// Starts from the defaults, not from the current values. Passing depth 500 with the other fields
// zero gives 256 MiB, 500 and 16 MiB, whatever was set before.
void zirk_comptime_set_limits(const CtLimits *l) {
    g_limits = k_default_limits;
    if (!l) return;
    if (l->memory > 0) g_limits.memory = l->memory;
    if (l->depth > 0) g_limits.depth = l->depth;
    if (l->string_bytes > 0) g_limits.string_bytes = l->string_bytes;
}

CtLimits zirk_comptime_limits(void) { return g_limits; }

void zirk_comptime_set_output(CtOutputFn fn, void *user) {
    g_out = fn;
    // With no sink the user pointer is dropped too, and output goes back to stderr.
    g_out_user = fn ? user : nullptr;
}

void zirk_ct_out(const char *text, u32 len) {
    if (!len) return;
    if (g_out) {
        g_out(g_out_user, text, len);
        return;
    }
    fwrite(text, 1, len, stderr);
    fflush(stderr);
}

u64 zirk_comptime_image_builds(void) { return g_builds; }
u64 zirk_comptime_vm_creates(void) { return g_vms; }
void ct_count_build(void) { g_builds++; }
void ct_count_vm(void) { g_vms++; }

const char *ct_fmt(ZirkArena *arena, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const char *p = ct_vfmt(arena, fmt, ap);
    va_end(ap);
    return p;
}

// Messages are cut at 1199 characters. The result is never null: if the arena is full, a fixed
// text is returned.
const char *ct_vfmt(ZirkArena *arena, const char *fmt, va_list ap) {
    char buf[1200];
    vsnprintf(buf, sizeof buf, fmt, ap);
    u64 n = strlen(buf);
    char *p = static_cast<char *>(zirk_arena_alloc(arena, n + 1, 1));
    if (!p) return "compile-time error";
    memcpy(p, buf, n + 1);
    return p;
}

// Takes in the same line from the call's column onward. For a call at 12:5, a position at 12:20
// lies within it and one at 13:1 does not.
bool ct_loc_within_call(SrcLoc loc, SrcLoc call) {
    if (!zirk_loc_file(loc) || !zirk_loc_file(call)) return false;
    if (zirk_loc_file(loc) != zirk_loc_file(call) && strcmp(zirk_loc_file(loc), zirk_loc_file(call)) != 0) return false;
    return loc.line == call.line && loc.col >= call.col;
}

// Marks the compile as failed even when there is no diagnostic callback. Returns 1 if the error
// was emitted and 0 if there was no callback.
int ct_error(ComptimeState *st, SrcLoc loc, const char *message) {
    st->failed = 1;
    if (!st->diag) return 0;
    st->last_error = loc;
    // Cleared first, so that last_note can only describe a note that belongs to this error.
    st->last_note = SrcLoc{};
    zirk_diag_emit(st->diag, st->user, DIAG_ERROR, loc, message && message[0] ? message : "compile-time error", nullptr);
    // An error inside a generator's expansion also points at the call that
    // expanded it, unless it already lies on the call itself.
    if (st->gen_name && !ct_loc_within_call(loc, st->call_site)) {
        char buf[160];
        // Gives "in m.g, called here", or "in g, called here" when the generator has no module
        // name.
        snprintf(buf, sizeof buf, "in %.*s%s%.*s, called here", static_cast<int>(st->gen_module_len),
                 st->gen_module ? st->gen_module : "", st->gen_module_len ? "." : "", static_cast<int>(st->gen_name_len),
                 st->gen_name);
        u64 n = strlen(buf);
        char *note = static_cast<char *>(zirk_arena_alloc(st->arena, n + 1, 1));
        if (note) {
            memcpy(note, buf, n + 1);
            zirk_diag_emit(st->diag, st->user, DIAG_NOTE, st->call_site, note, nullptr);
            st->last_note = st->call_site;
        }
    }
    return 1;
}

// Leaves failed, last_error and last_note as they are.
void ct_note(ComptimeState *st, SrcLoc loc, const char *message) {
    if (st->diag) zirk_diag_emit(st->diag, st->user, DIAG_NOTE, loc, message, nullptr);
}
