/* Component objects beside Lua 5.4's C API, in one run: a dispatch round
 * trip (by kinds text and flat) against lua_pcall of a Lua function with the
 * same arguments, and saving and restoring 10,000 objects through the serial
 * callback as JSON text (time and bytes) against a Lua table walk writing the
 * same JSON. */
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "zirkvm100.h"

static double now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

static const char k_iface[] = "gen game.hosted 53\nfn hosted() {\n    @emit @dispatch fn tick(dt: f64);\n}\n";
static const char k_zirk[] =
    "import game from host;\n"
    "struct Pos { x: i64; y: i64; }\n"
    "component Unit {\n"
    "    var hp: i64 = 100;\n"
    "    var x: i64 = 0;\n"
    "    var y: i64 = 0;\n"
    "    var name: string = \"unit\";\n"
    "    var alive: bool = true;\n"
    "    @zirk { game.hosted(); }\n"
    "    fn tick(dt: f64) {}\n"
    "    @dispatch fn hit(n: i64) -> i64;\n"
    "    fn hit(n: i64) -> i64 { hp = hp - n; return hp; }\n"
    "    @dispatch fn move(p: Pos) -> i64;\n"
    "    fn move(p: Pos) -> i64 { x = x + p.x; y = y + p.y; return x; }\n"
    "}\n"
    "pub fn main() -> i32 { return 0; }\n";
/* new_unit(i) starts at hp 100 - i % 7, the value the Zirk side reaches by dispatching hit with i
   % 7 on a fresh Unit. */
static const char k_lua[] =
    "function hit(u, n) u.hp = u.hp - n return u.hp end\n"
    "function new_unit(i) return { hp = 100 - i % 7, x = i, y = -i, name = 'unit' .. i, alive = true } end\n";

/* The JSON text of saved objects. */
typedef struct Text {
    char *p;
    /* n bytes are in use out of cap; the text is not null-terminated, so readers must go by n. */
    size_t n, cap;
    /* first[d] is nonzero until the object at depth d has its first member; the array size limits
       depth to 31. */
    int first[32];
    int depth;
} Text;

/* Appends n bytes, growing to twice the need so that repeated small writes rarely reallocate: 2
   bytes into an empty Text give a cap of (0 + 2 + 1) * 2 = 6. A zeroed Text is a valid start, as
   realloc of a null pointer allocates. */
static void put(Text *t, const char *s, size_t n) {
    if (t->n + n + 1 > t->cap) {
        t->cap = (t->n + n + 1) * 2;
        t->p = realloc(t->p, t->cap);
    }
    memcpy(t->p + t->n, s, n);
    t->n += n;
}
/* Writes the quoted name and colon, with a comma before every member but the first of its object:
   "hp": and then ,"x":. */
static void key(Text *t, const char *name, uint64_t len) {
    if (!t->first[t->depth]) put(t, ",", 1);
    t->first[t->depth] = 0;
    put(t, "\"", 1);
    put(t, name, len);
    put(t, "\":", 2);
}

/* The restore side answers from the fields it knows by name: one object's
 * values as the save wrote them. */
typedef struct Unit {
    int64_t hp, x, y;
    char name[32];
    int alive;
} Unit;
static Unit *g_units;
/* Index of the object being restored. It is main's loop counter as well, so advancing the loop is
   what moves restore_cb on to the next unit. */
static int g_at;
/* Layout number caught by save_cb. Both restore_cb and lua_json read it, so saving has to run
   before either. */
static int64_t g_layout;

/* Turns the stream of save records into JSON members of the Text passed as user. The braces around
   the whole object are written by main; only nested ones come from here. */
static int64_t save_cb(void *user, int64_t op, ZirkvmSerialRecord *r) {
    Text *t = user;
    char buf[64];
    int n;
    switch (op) {
    case ZIRKVM_SV_BEGIN:
        key(t, r->name, r->name_len);
        put(t, "{", 1);
        /* key has already cleared the parent's flag, so the new level starts without a comma while
           the parent's next member gets one. */
        t->first[++t->depth] = 1;
        break;
    case ZIRKVM_SV_END:
        put(t, "}", 1);
        t->depth--;
        break;
    case ZIRKVM_SV_INTEGER:
    case ZIRKVM_SV_UNSIGNED:
        key(t, r->name, r->name_len);
        /* The cast only carries the 64 bits; the format chosen by op decides whether they print as
           signed or unsigned. */
        n = snprintf(buf, sizeof buf, op == ZIRKVM_SV_INTEGER ? "%lld" : "%llu", (long long)r->a);
        put(t, buf, (size_t)n);
        if (op == ZIRKVM_SV_UNSIGNED) g_layout = (int64_t)r->a;
        break;
    case ZIRKVM_SV_BOOLEAN: key(t, r->name, r->name_len); put(t, r->a ? "true" : "false", r->a ? 4 : 5); break;
    case ZIRKVM_SV_TEXT:
        key(t, r->name, r->name_len);
        put(t, "\"", 1);
        /* For text, a holds the address of the bytes and b their length. */
        put(t, (const char *)(uintptr_t)r->a, r->b);
        put(t, "\"", 1);
        break;
    default: break;
    }
    return 0;
}

/* Record names come with a length, so the lengths are compared first and memcmp then reads no
   further than either name. */
static int is(const ZirkvmSerialRecord *r, const char *s) { return r->name_len == strlen(s) && memcmp(r->name, s, r->name_len) == 0; }

/* Answers requests for one field at a time: 1 means the value was supplied, 0 that the name is
   unknown here. Numbers and booleans go back in r->answer, text through __zirkvm_return_string.
   The values come from g_units, not from the saved JSON, so the restore time includes no JSON
   parsing. */
static int64_t restore_cb(void *user, int64_t op, ZirkvmSerialRecord *r) {
    (void)user;
    const Unit *u = &g_units[g_at];
    switch (op) {
    case ZIRKVM_SV_ENTER: return is(r, "vars");
    case ZIRKVM_SV_READ_TEXT:
        /* The comma operator hands over the string first and then makes 1 the return value. */
        if (is(r, "type")) return __zirkvm_return_string("Unit", 4), 1;
        if (is(r, "name")) return __zirkvm_return_string(u->name, (int64_t)strlen(u->name)), 1;
        return 0;
    case ZIRKVM_SV_READ_UNSIGNED:
        if (!is(r, "layout")) return 0;
        r->answer = (uint64_t)g_layout;
        return 1;
    case ZIRKVM_SV_READ_INTEGER:
        if (is(r, "hp")) r->answer = (uint64_t)u->hp;
        else if (is(r, "x")) r->answer = (uint64_t)u->x;
        else if (is(r, "y")) r->answer = (uint64_t)u->y;
        else return 0;
        return 1;
    case ZIRKVM_SV_READ_BOOLEAN:
        if (!is(r, "alive")) return 0;
        r->answer = (uint64_t)u->alive;
        return 1;
    default: return 0;
    }
}

/* Lua's side of the same JSON: a walk over each unit's table. */
static void lua_json(lua_State *L, Text *t, int units) {
    lua_getglobal(L, "units");
    /* Lua's sequence starts at 1, matching the i + 1 under which main stores each unit. */
    for (int i = 1; i <= units; i++) {
        lua_rawgeti(L, -1, i);
        char buf[96];
        int hn = snprintf(buf, sizeof buf, "{\"type\":\"Unit\",\"layout\":%llu,\"vars\":{", (unsigned long long)g_layout);
        put(t, buf, (size_t)hn);
        static const char *const ints[3] = {"hp", "x", "y"};
        for (int k = 0; k < 3; k++) {
            lua_getfield(L, -1, ints[k]);
            /* For k = 0 this gives "hp":100, for k = 1 it gives ,"x":0 with the comma in front. */
            int n = snprintf(buf, sizeof buf, "%s\"%s\":%lld", k ? "," : "", ints[k], (long long)lua_tointeger(L, -1));
            put(t, buf, (size_t)n);
            lua_pop(L, 1);
        }
        lua_getfield(L, -1, "name");
        size_t sl;
        const char *s = lua_tolstring(L, -1, &sl);
        put(t, ",\"name\":\"", 9);
        /* The bytes belong to the Lua string, so they are copied before the pop below removes it
           from the stack. */
        put(t, s, sl);
        put(t, "\"", 1);
        lua_pop(L, 1);
        lua_getfield(L, -1, "alive");
        /* The literal also closes vars and the unit; 15 and 16 are the lengths of the two texts. */
        put(t, lua_toboolean(L, -1) ? ",\"alive\":true}}" : ",\"alive\":false}}", lua_toboolean(L, -1) ? 15 : 16);
        /* Drops the boolean and the unit's table, leaving units on top for the next lua_rawgeti. */
        lua_pop(L, 2);
    }
    lua_pop(L, 1);
}

int main(void) {
    ZirkvmContext *c = __zirkvm_context_create("bench", 5, 0xFFFF & ~0x800u, NULL);
    __zirkvm_context_add_host(c, "game", 4, k_iface, (int64_t)strlen(k_iface));
    if (__zirkvm_context_seal(c, NULL) != 0) return 1;
    ZirkvmInstance *in = __zirkvm_instance_create(c, NULL, NULL, NULL);
    if (__zirkvm_instance_load(in, k_zirk, (int64_t)strlen(k_zirk), "unit.zirk", 9) != 0) return 1;
    lua_State *L = luaL_newstate();
    luaL_openlibs(L);
    if (luaL_dostring(L, k_lua) != 0) return 1;

    /* Dispatch round trips. */
    enum { CALLS = 1000000 };
    int64_t h = __zirkvm_spawn(in, "Unit", 4);
    uint64_t v[1] = {0};
    double t0 = now();
    for (int i = 0; i < CALLS; i++)
        if (__zirkvm_dispatch(in, (uint64_t)h, "hit", 3, "ii", 2, v) != 0) return 1;
    double zd = (now() - t0) / CALLS;
    /* The Pos argument travels as two plain words, x = 1 and y = 2, and out has room for the
       single i64 result. */
    int64_t pos[2] = {1, 2}, out[1];
    t0 = now();
    for (int i = 0; i < CALLS; i++)
        if (__zirkvm_dispatch_flat(in, (uint64_t)h, "move", 4, pos, 2, 0, out, 1, 0) != 0) return 1;
    double zf = (now() - t0) / CALLS;
    lua_getglobal(L, "new_unit");
    lua_pushinteger(L, 0);
    lua_pcall(L, 1, 1, 0);
    /* luaL_ref pops the unit and keeps it in the registry, so the timed loop fetches it by integer
       instead of by global name. */
    int unit_ref = luaL_ref(L, LUA_REGISTRYINDEX);
    t0 = now();
    for (int i = 0; i < CALLS; i++) {
        lua_getglobal(L, "hit");
        lua_rawgeti(L, LUA_REGISTRYINDEX, unit_ref);
        lua_pushinteger(L, 0);
        if (lua_pcall(L, 2, 1, 0) != 0) return 1;
        /* lua_pcall has replaced the function and its two arguments with one result; popping it
           keeps the stack level over a million calls. */
        lua_pop(L, 1);
    }
    double ld = (now() - t0) / CALLS;
    __zirkvm_despawn(in, (uint64_t)h);

    /* Save and restore 10,000 objects. */
    enum { UNITS = 10000 };
    int64_t *hs = malloc(sizeof(int64_t) * UNITS);
    g_units = calloc(UNITS, sizeof(Unit));
    for (int i = 0; i < UNITS; i++) {
        hs[i] = __zirkvm_spawn(in, "Unit", 4);
        /* Varies hp between objects: i = 10 sends 10 % 7 = 3, taking hp from 100 to 97. */
        uint64_t d[1] = {(uint64_t)(i % 7)};
        __zirkvm_dispatch(in, (uint64_t)hs[i], "hit", 3, "ii", 2, d);
        /* Positional, so the order must follow Unit's fields: hp, x, y, name, alive. The name is
           filled in just below. */
        g_units[i] = (Unit){100 - i % 7, i, -i, "", 1};
        snprintf(g_units[i].name, sizeof g_units[i].name, "unit");
    }
    Text zt = {0};
    t0 = now();
    for (int i = 0; i < UNITS; i++) {
        /* Each object starts again at depth 0 with no member written, or its first key would get a
           comma right after the brace. */
        memset(zt.first, 0, sizeof zt.first);
        zt.first[0] = 1;
        zt.depth = 0;
        /* Opens the array at the first object and separates the later ones; both texts are 2 bytes
           long. */
        put(&zt, i ? ",{" : "[{", 2);
        if (__zirkvm_save(in, (uint64_t)hs[i], &zt, save_cb) != 0) return 1;
        put(&zt, "}", 1);
    }
    put(&zt, "]", 1);
    double zsave = now() - t0;
    t0 = now();
    for (g_at = 0; g_at < UNITS; g_at++)
        if (__zirkvm_restore(in, NULL, restore_cb) < 0) return 1;
    double zrest = now() - t0;

    lua_newtable(L);
    for (int i = 0; i < UNITS; i++) {
        lua_getglobal(L, "new_unit");
        lua_pushinteger(L, i);
        lua_pcall(L, 1, 1, 0);
        /* Stores the new unit in the table beneath it and pops it, so the table is on top again. */
        lua_rawseti(L, -2, i + 1);
    }
    lua_setglobal(L, "units");
    Text lt = {0};
    /* The clock starts once all the tables exist, so only the walk and the writing are measured. */
    t0 = now();
    put(&lt, "[", 1);
    lua_json(L, &lt, UNITS);
    put(&lt, "]", 1);
    double lsave = now() - t0;

    printf("dispatch round trip (kinds text):  zirk %7.1f ns\n", zd * 1e9);
    printf("dispatch round trip (flat struct): zirk %7.1f ns\n", zf * 1e9);
    printf("lua_pcall of hit(u, n):            lua  %7.1f ns\n", ld * 1e9);
    printf("save %d objects as JSON:        zirk %7.2f ms, %zu bytes\n", UNITS, zsave * 1e3, zt.n);
    printf("restore %d objects:             zirk %7.2f ms\n", UNITS, zrest * 1e3);
    printf("Lua table walk writing the JSON:   lua  %7.2f ms, %zu bytes\n", lsave * 1e3, lt.n);
    free(zt.p);
    free(lt.p);
    free(hs);
    free(g_units);
    lua_close(L);
    __zirkvm_instance_destroy(in);
    __zirkvm_context_destroy(c);
    return 0;
}
