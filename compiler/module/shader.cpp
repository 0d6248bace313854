// The shader emitter. It translates nothing itself: a driver program,
// compiled with the standard library's `gpu_shader` (the emitter) and `mem`,
// is run once per stage on the stage's JSON and answers one block of text,
// which is read here and stored into the stage constant's literal.
#include "shader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../check/check.h"
#include "../check/stage_json.h"
#include "../front/diag.h"
#include "../front/regions.h"
#include "../vm/vm.h"

// Runs a Zirk program inside the compiler to fill the text fields of a module's stage constants.
// While collection is on, type checks push the JSON of their stages onto g_stages;
// zirk_shader_emit_module later finds a constant's JSON by its stage function, compiles the driver
// into a private arena, calls it in a virtual machine and passes the reply through
// shader_read_answer to store. The list is shared state, so the nested compile of the driver has
// to save and restore it. A stage that fails is reported and the loop goes on to the next one.
static const char k_driver[] =
    "import gs from \"gpu_shader\";\n"
    "import mem from \"mem\";\n"
    "\n"
    "// The emitter's answer as one block: \"OK <glsl> <msl> <layout> <spirv>\\n\" (lengths)\n"
    "// then the four texts, or \"ER <line> <col> \" and the message; NUL-ended\n"
    "fn frame(h: []const u8, a: []const u8, b: []const u8, c: []const u8, d: []const u8) -> *u8 {\n"
    "    let total = h.len + a.len + b.len + c.len + d.len + 1;\n"
    "    let out = mem.alloc_or_trap(total);\n"
    "    var at: i64 = 0;\n"
    "    for (i in 0..h.len) { out[at] = h[i]; at = at + 1; }\n"
    "    for (i in 0..a.len) { out[at] = a[i]; at = at + 1; }\n"
    "    for (i in 0..b.len) { out[at] = b[i]; at = at + 1; }\n"
    "    for (i in 0..c.len) { out[at] = c[i]; at = at + 1; }\n"
    "    for (i in 0..d.len) { out[at] = d[i]; at = at + 1; }\n"
    "    out[at] = 0;\n"
    "    return out;\n"
    "}\n"
    "\n"
    "pub fn __shader_drive(p: *const u8, n: i64) -> *u8 {\n"
    "    let tree: []const u8 = p[0..n];\n"
    "    let sh = gs.compile_shader(tree) or {\n"
    "        match (err) {\n"
    "            gs.EmitError.At { line; col; message } => {\n"
    "                return frame(\"ER {line} {col} \", message, \"\", \"\", \"\");\n"
    "            }\n"
    "        }\n"
    "        return frame(\"ER 0 0 \", \"the emitter failed\", \"\", \"\", \"\");\n"
    "    };\n"
    "    return frame(\"OK {sh.glsl.len} {sh.msl.len} {sh.layout.len} {sh.spirv.len}\\n\", sh.glsl, sh.msl, sh.layout, "
    "sh.spirv);\n"
    "}\n"
    "\n"
    "pub fn main() -> i32 { return 0; }\n";

// ---------------------------------------------------------------------------
// Stage descriptions, collected while a module is checked.
// ---------------------------------------------------------------------------

struct StageJson {
    // The lookup key: json_of compares this pointer, not a name, so the list fits just the tree
    // whose functions were checked.
    AstFn *stage;
    // Not copied, so the checker's text has to live until the emit has run.
    const char *json;
    u32 len;
    StageJson *next;
};

static ZirkArena *g_collect_arena;
static StageJson *g_stages;

// Pushes at the head, so a stage that is checked twice is found with its latest text.
static void collect_stage(void *, AstFn *stage, const char *, u32, const char *json, u32 len) {
    StageJson *s = (StageJson *)zirk_arena_alloc(g_collect_arena, sizeof(StageJson), 8);
    if (!s) return;
    *s = StageJson{stage, json, len, g_stages};
    g_stages = s;
}

void shader_collect_begin(ZirkArena *arena) {
    g_collect_arena = arena;
    g_stages = nullptr;
    zirk_typecheck_stage_json(collect_stage, nullptr);
}

// Takes the callback away but leaves g_stages alone, since the emit reads the list after this.
void shader_collect_end(void) { zirk_typecheck_stage_json(nullptr, nullptr); }

static const StageJson *json_of(const AstFn *stage) {
    for (const StageJson *s = g_stages; s; s = s->next)
        if (s->stage == stage) return s;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Answers
// ---------------------------------------------------------------------------

// A decimal number at *at, below `end`; false when there is none.
static bool read_number(const char *s, u64 end, u64 *at, u64 *out, bool allow_sign, bool *negative) {
    // Works on a copy of the position: *at and *out change only on success, while *negative may be
    // set even when no digit follows.
    u64 i = *at;
    if (negative) *negative = false;
    if (allow_sign && i < end && s[i] == '-') *negative = true, i++;
    if (i >= end || s[i] < '0' || s[i] > '9') return false;
    u64 v = 0;
    while (i < end && s[i] >= '0' && s[i] <= '9') {
        // Refuses before v * 10 + 9 could wrap. The limit is 1844674407370955160, after which a
        // last digit 9 still gives 18446744073709551609, below 2^64.
        if (v > (~0ull - 9) / 10) return false;
        v = v * 10 + (u64)(s[i++] - '0');
    }
    *at = i;
    *out = v;
    return true;
}

// The kind stays malformed until a branch has parsed to its end, so each early return is a
// refusal; lens and texts may be partly filled then and mean nothing. "OK 2 1 0 3\nabcdef" gives
// "ab", "c", "" and "def".
ShaderAnswer shader_read_answer(const char *a, u64 len) {
    ShaderAnswer r;
    memset(&r, 0, sizeof r);
    r.kind = SHADER_MALFORMED;
    if (!a || len < 3) return r;
    if (memcmp(a, "ER ", 3) == 0) {
        u64 at = 3, line, col;
        bool neg_line, neg_col;
        if (!read_number(a, len, &at, &line, true, &neg_line) || at >= len || a[at] != ' ') return r;
        at++;
        if (!read_number(a, len, &at, &col, true, &neg_col)) return r;
        if (at < len && a[at] == ' ') at++;
        r.kind = SHADER_ERROR;
        r.line = neg_line ? -(long)line : (long)line;
        r.col = neg_col ? -(long)col : (long)col;
        r.message = a + at;
        r.message_len = len - at;
        return r;
    }
    if (memcmp(a, "OK ", 3) != 0) return r;
    u64 at = 3;
    for (u32 k = 0; k < 4; k++) {
        // The first length follows "OK " directly, so a separating space is consumed only from the
        // second on.
        if (k && (at >= len || a[at++] != ' ')) return r;
        if (!read_number(a, len, &at, &r.lens[k], false, nullptr)) return r;
    }
    if (at >= len || a[at] != '\n') return r;
    at++;
    // The texts must lie inside the answer.
    u64 left = len - at;
    // Subtracting from what is left cannot overflow, as a sum of four claimed lengths could. For
    // lengths 2, 1, 0, 3 and 6 bytes, left goes 4, 3, 3, 0. Bytes after the fourth text are
    // ignored.
    for (u32 k = 0; k < 4; k++) {
        if (r.lens[k] > left) return r;
        r.texts[k] = a + at;
        at += r.lens[k];
        left -= r.lens[k];
    }
    r.kind = SHADER_OK;
    return r;
}

// ---------------------------------------------------------------------------
// The emitter
// ---------------------------------------------------------------------------

static void report(DiagFn diag, void *user, SrcLoc at, const char *msg) { zirk_diag_emit(diag, user, DIAG_ERROR, at, msg, nullptr); }

// The source is a stack buffer or a machine block that is soon freed, so a report gets its own
// copy, or the fixed fallback when memory runs out.
static const char *arena_text(ZirkArena *a, const char *s, u64 n, const char *fallback) {
    char *c = zirk_arena_strndup(a, s, n);
    return c ? c : fallback;
}

// The literal's fields 1 to 4 must be string literals in the answer's order: glsl, msl, layout,
// spirv. Field 0 is left as it is. A false return may come after some fields were already filled.
static bool store(ZirkArena *arena, AstConst *k, const ShaderAnswer *ans) {
    AstExpr *lit = k->value;
    if (!lit || lit->kind != EXPR_STRUCT_LIT || lit->field_count < 5) return false;
    for (u32 t = 0; t < 4; t++) {
        AstExpr *v = lit->fields[t + 1].value;
        char *text = zirk_arena_strndup(arena, ans->texts[t], ans->lens[t]);
        if (!text || !v || v->kind != EXPR_STRING || ans->lens[t] > 0xFFFFFFFFu) return false;
        v->bytes = text;
        v->len = (u32)ans->lens[t];
    }
    return true;
}

// The emitter's heap blocks are the machine's own (it answers the runtime
// bridge's allocations itself), so no runtime library needs loading.
static VmState *fresh_vm(TacModule *m) {
    VmOptions o;
    memset(&o, 0, sizeof o);
    o.intercept_rt_alloc = true;
    VmState *vm = zirk_vm_create(m, &o);
    if (vm) zirk_vm_run_inits(vm);
    return vm;
}

bool zirk_shader_emit_module(ZirkArena *arena, AstModule *module, const char *const *include_dirs, u32 include_count,
                             DiagFn diag, void *user) {
    AstConst *first = nullptr;
    // Looks for work first, so that a module without described stages does not pay for compiling
    // the driver.
    for (AstConst *k = module->consts; k && !first; k = k->next)
        if (k->shader_fn && json_of(k->shader_fn)) first = k;
    if (!first) return true;
    ZirkArena *priv = zirk_arena_create(64ull << 20);
    if (!priv) return false;
    AstModule *drv = zirk_parse_source(priv, k_driver, sizeof k_driver - 1, "__shader_driver.zirk", diag, user);
    TacModule *tac = nullptr;
    if (drv && zirk_inject_runtime_import(priv, drv)) {
        // The nested compile collects the stages of its own modules.
        StageJson *mine = g_stages;
        ZirkArena *mine_arena = g_collect_arena;
        tac = zirk_compile_modules_with_ast(priv, drv, "__shader_driver.zirk", include_dirs, include_count, diag, user);
        // The loop below calls json_of for this module's stages, which would search the driver's
        // list if the old head were not put back.
        g_stages = mine;
        g_collect_arena = mine_arena;
    }
    // Stays -1 when the parse, the import, the compile or the search fails, so one report covers
    // all four.
    i32 drive = -1;
    for (u32 i = 0; tac && i < tac->fn_count; i++)
        if (tac->fns[i].name_len == 14 && memcmp(tac->fns[i].name, "__shader_drive", 14) == 0) drive = (i32)i;
    if (drive < 0) {
        report(diag, user, first->loc, "the shaders could not be compiled: the stdlib's gpu_shader module (the emitter) did not build");
        zirk_arena_destroy(priv);
        return false;
    }
    VmState *vm = fresh_vm(tac);
    if (!vm) {
        zirk_arena_destroy(priv);
        return false;
    }
    bool ok = true;
    // The vm test ends the loop when no new machine could be made after a trap; ok is already
    // false by then.
    for (AstConst *k = first; k && vm; k = k->next) {
        const StageJson *sj = k->shader_fn ? json_of(k->shader_fn) : nullptr;
        if (!sj) continue;
        SrcLoc at = k->shader_fn->loc;
        char *mem = (char *)zirk_vm_alloc(vm, (u64)sj->len + 1);
        const char *answer = nullptr;
        if (mem) {
            memcpy(mem, sj->json, sj->len);
            mem[sj->len] = 0;
            u64 args[2] = {(u64)(uintptr_t)mem, sj->len};
            u64 r = zirk_vm_call(vm, (u32)drive, args, 2);
            answer = vm->error ? nullptr : (const char *)(uintptr_t)r;
        }
        if (!answer) {
            const char *e = vm->error ? vm->error : "";
            size_t n = strlen(e);
            while (n && (e[n - 1] == '\n' || e[n - 1] == '\r')) n--;
            // The trap text is cut to 400 bytes, which leaves room for the fixed words in the 600.
            // It is formatted and copied before the machine that holds it is destroyed.
            char msg[600];
            if (!n) snprintf(msg, sizeof msg, "the shader emitter stopped (a trap in gpu_shader)");
            else snprintf(msg, sizeof msg, "the shader emitter stopped (a trap in gpu_shader: %.*s)", (int)(n > 400 ? 400 : n), e);
            report(diag, user, at, arena_text(arena, msg, strlen(msg), "the shader emitter stopped"));
            ok = false;
            if (mem) vm_dealloc(vm, mem);
            zirk_vm_destroy(vm);
            // A machine that stopped with an error is not used again: the next stage gets a new
            // one with its initialisers run.
            vm = fresh_vm(tac);
            continue;
        }
        // The length comes from the NUL the driver writes last, so the texts must hold no zero
        // byte. The result points into the answer, which is therefore freed only after the report
        // or the store.
        ShaderAnswer a = shader_read_answer(answer, strlen(answer));
        bool stored = true;
        if (a.kind == SHADER_ERROR) {
            SrcLoc where = at;
            if (a.line > 0) where = zirk_loc(static_cast<u32>(at.file_id), (u32)a.line, a.col < 1 ? 1u : (u32)a.col);
            report(diag, user, where, arena_text(arena, a.message, a.message_len, "the shader does not compile"));
            ok = false;
        } else if (a.kind == SHADER_OK) {
            stored = store(arena, k, &a);
        } else {
            report(diag, user, at, "the shader emitter answered something unexpected");
            ok = false;
        }
        // Both blocks are the machine's (the emitter's answer, and the
        // description handed to it): given back after each stage.
        vm_dealloc(vm, (void *)answer);
        vm_dealloc(vm, mem);
        // A failed store ends the loop, unlike an error in one shader, but only after both blocks
        // are given back.
        if (!stored) {
            ok = false;
            break;
        }
    }
    if (vm) zirk_vm_destroy(vm);
    zirk_arena_destroy(priv);
    return ok;
}
