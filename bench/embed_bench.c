/* Embedding costs beside Lua 5.4's C API, in one run: a script load from
 * source (cold and from the program cache) against luaL_loadbuffer, a
 * host-call round trip against a C function called from Lua, a call into a
 * script function from the host against lua_pcall, and the cost of the time
 * budget against a count hook every 256 instructions. Each figure is the
 * best of BATCHES batches, taken in turns for both sides, so that a busy
 * machine's pauses fall on neither side's figure. */
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#include "zirkvm100.h"

static double now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

static double min(double a, double b) { return a < b ? a : b; }

static void h_spawn(uint64_t *args, uint64_t *result) { result[0] = args[0] + 1; }
static int l_spawn(lua_State *L) {
    lua_pushinteger(L, lua_tointeger(L, 1) + 1);
    return 1;
}
static void l_hook(lua_State *L, lua_Debug *ar) { (void)L, (void)ar; }

static const char k_iface[] = "fn game.spawn(kind: i64) -> i64\n";
static const char k_zirk[] =
    "import game from host;\n"
    "pub fn calls() -> i32 {\n    var i: i64 = 0;\n    while (i < 1000000) {\n        i = game.spawn(i);\n    }\n    return 0;\n}\n"
    "pub fn spin() -> i32 {\n    var i: i64 = 0;\n    var s: i64 = 0;\n    while (i < 20000000) {\n        s = s + i;\n        i = i + 1;\n    }\n"
    "    return (s & 1) as i32;\n}\n"
    "pub fn nothing() -> i32 {\n    return 0;\n}\n";
static const char k_lua[] =
    "function calls() local i = 0 while i < 1000000 do i = spawn(i) end return 0 end\n"
    "function spin() local i, s = 0, 0 while i < 20000000 do s = s + i i = i + 1 end return s & 1 end\n"
    "function nothing() return 0 end\n";

int main(void) {
    ZirkvmContext *c = __zirkvm_context_create("bench", 5, 0xFFFF & ~0x800u, NULL);
    int64_t g = __zirkvm_context_add_host(c, "game", 4, k_iface, (int64_t)strlen(k_iface));
    __zirkvm_context_add_entry(c, g, "spawn", 5, h_spawn);
    if (__zirkvm_context_seal(c, NULL) != 0) return 1;
    ZirkvmInstance *in = __zirkvm_instance_create(c, NULL, NULL, NULL);
    lua_State *L = luaL_newstate();
    luaL_openlibs(L);
    lua_register(L, "spawn", l_spawn);

    enum { BATCHES = 5, LOADS = 50 };
    double cold = 1e9, cached = 1e9, lload = 1e9, zc = 1e9, lc = 1e9, zn = 1e9, ln = 1e9;
    luaL_loadbuffer(L, k_lua, strlen(k_lua), "bench");
    lua_pcall(L, 0, 0, 0);
    for (int b = 0; b < BATCHES; b++) {
        /* Every path is new: each load compiles. */
        double t0 = now();
        for (int k = 0; k < LOADS; k++) {
            char path[32];
            snprintf(path, sizeof path, "cold%d-%d.zirk", b, k);
            if (__zirkvm_instance_load(in, k_zirk, (int64_t)strlen(k_zirk), path, (int64_t)strlen(path)) != 0) return 1;
        }
        cold = min(cold, (now() - t0) / LOADS);
        t0 = now();
        for (int k = 0; k < 1000; k++) __zirkvm_instance_load(in, k_zirk, (int64_t)strlen(k_zirk), "cold0-0.zirk", 12);
        cached = min(cached, (now() - t0) / 1000);
        t0 = now();
        for (int k = 0; k < 1000; k++) {
            luaL_loadbuffer(L, k_lua, strlen(k_lua), "bench");
            lua_pop(L, 1);
        }
        lload = min(lload, (now() - t0) / 1000);

        t0 = now();
        __zirkvm_instance_start(in, "calls", 5);
        __zirkvm_instance_run(in, 0);
        zc = min(zc, (now() - t0) / 1e6);
        t0 = now();
        lua_getglobal(L, "calls");
        lua_pcall(L, 0, 1, 0);
        lua_pop(L, 1);
        lc = min(lc, (now() - t0) / 1e6);

        t0 = now();
        for (int k = 0; k < 100000; k++) {
            __zirkvm_instance_start(in, "nothing", 7);
            __zirkvm_instance_run(in, 0);
        }
        zn = min(zn, (now() - t0) / 100000);
        t0 = now();
        for (int k = 0; k < 100000; k++) {
            lua_getglobal(L, "nothing");
            lua_pcall(L, 0, 1, 0);
            lua_pop(L, 1);
        }
        ln = min(ln, (now() - t0) / 100000);
    }
    printf("load from source      zirk %9.1f us   cached %7.2f us   lua loadbuffer %7.2f us\n", cold * 1e6, cached * 1e6,
           lload * 1e6);
    printf("host-call round trip  zirk %9.1f ns   lua %9.1f ns\n", zc * 1e9, lc * 1e9);
    printf("call into a script    zirk %9.1f ns   lua pcall %9.1f ns\n", zn * 1e9, ln * 1e9);

    double t0;
    __zirkvm_instance_start(in, "spin", 4);
    t0 = now();
    __zirkvm_instance_run(in, 0);
    double zs0 = now() - t0;
    __zirkvm_instance_start(in, "spin", 4);
    t0 = now();
    while (__zirkvm_instance_run(in, 10000000) == ZIRKVM_RUN_SUSPENDED) {}
    double zs1 = now() - t0;
    lua_getglobal(L, "spin");
    t0 = now();
    lua_pcall(L, 0, 1, 0);
    double ls0 = now() - t0;
    lua_pop(L, 1);
    lua_sethook(L, l_hook, LUA_MASKCOUNT, 256);
    lua_getglobal(L, "spin");
    t0 = now();
    lua_pcall(L, 0, 1, 0);
    double ls1 = now() - t0;
    lua_pop(L, 1);
    printf("budget cost (20M it.) zirk %6.1f -> %6.1f ms   lua hook %6.1f -> %6.1f ms\n", zs0 * 1e3, zs1 * 1e3, ls0 * 1e3,
           ls1 * 1e3);

    /* The 10 ms slices of an endless loop: the time of each run call. */
    __zirkvm_instance_start(in, "spin", 4);
    for (int k = 0; k < 5; k++) {
        t0 = now();
        int r = __zirkvm_instance_run(in, 10000);
        printf("slice %d: run gave %d after %.2f ms\n", k, r, (now() - t0) * 1e3);
    }
    lua_close(L);
    __zirkvm_instance_destroy(in);
    __zirkvm_context_destroy(c);
    return 0;
}
