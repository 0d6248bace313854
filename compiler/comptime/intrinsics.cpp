// The intrinsic dispatcher and the call gate: the machine hands every call
// of a `__ct__` extern to ct_call and asks ct_gate before every call. Every
// address compile-time code passes is checked against the machine's own
// memory (its blocks, its globals, the module's string constants and the
// blocks the engine handed out) before a byte is read or written, so no
// compile-time code reaches the compiler's memory.
#include <cstdlib>
#include <cstring>

#include "../front/arena.h"
#include "../module/comptime.h"
#include "ct_emit.h"

// Lengths are compared before the bytes, so the match is exact and f->name needs no terminator:
// "__ct_enter2" does not match "__ct_enter". A function without a name matches nothing.
static bool name_is(const TacFn *f, const char *s) {
    u32 n = static_cast<u32>(strlen(s));
    return f->name && f->name_len == n && memcmp(f->name, s, n) == 0;
}

static SrcLoc loc_of(SourcePos p) { return p; }

// The fifth character must be an underscore: "__ct_sizeof" passes, while a "__ctentry_" name does
// not and so counts as user code in ct_user_loc.
static bool is_ct_name(const TacFn *f) { return f->name && f->name_len >= 5 && memcmp(f->name, "__ct_", 5) == 0; }

// Walks from the innermost frame outward and returns the first position that has a file and is not
// in a "__ct_" function. With frames user, __ct_a, __ct_b the answer lies in the user frame, so
// errors point at code the user wrote. Without a machine, or when no frame fits, the result is an
// empty SrcLoc.
SrcLoc ct_user_loc(CtRun *run) {
    VmState *vm = run->vm;
    for (u32 d = vm ? vm->depth : 0; d > 0; d--) {
        const VmFrame *f = vm->frames[d - 1];
        if (is_ct_name(&vm->module->fns[f->fn_index])) continue;
        SourcePos p = zirk_vm_frame_loc(vm, f);
        if (zirk_loc_file(p)) return loc_of(p);
    }
    return SrcLoc{};
}

// The first error wins: later calls keep its message and place, so a follow-on failure cannot hide
// the cause. The message is kept by pointer, not copied, so it must be a literal or live in the
// arena.
void ct_record(CtRun *run, SrcLoc loc, const char *message) {
    if (!run->error) {
        run->error = message;
        run->error_loc = loc;
    }
    // The machine gets a fixed text even when an earlier error is already held; the message meant
    // for the user stays in run->error.
    if (run->vm) {
        run->vm->error = "compile-time execution stopped";
        run->vm->trapped = false;
    }
}

// Makes engine memory readable to compile-time code through ct_mem_ok. The bytes are not copied,
// so they must stay alive as long as the range is listed. The array starts at 64 entries and
// doubles when full.
void ct_add_range(ComptimeState *st, const void *p, u64 n) {
    if (!p || !n) return;
    if (st->range_count == st->range_cap) {
        u32 c = st->range_cap ? st->range_cap * 2 : 64;
        CtRange *r = static_cast<CtRange *>(realloc(st->engine_ranges, sizeof(CtRange) * c));
        // The old array is still valid after a failed realloc. The new range is then not listed,
        // and ct_mem_ok will not find it here.
        if (!r) return;
        st->engine_ranges = r;
        st->range_cap = c;
    }
    st->engine_ranges[st->range_count++] = CtRange{static_cast<const u8 *>(p), n};
}

static bool inside(u64 addr, u64 len, const void *p, u64 n) {
    u64 b = reinterpret_cast<u64>(p);
    // Written with subtractions so that no step can wrap: the offset is taken only once addr >= b,
    // and n minus the offset only once the offset is at most n. For a block of 16 bytes, offset 12
    // accepts length 4 and refuses 5; offset 16 accepts only length 0.
    return addr >= b && addr - b <= n && len <= n - (addr - b);
}

// Writes may go to the machine's blocks and globals; reads also to the
// module's string constants and what the engine handed out.
bool ct_mem_ok(CtRun *run, u64 addr, u64 len, bool write) {
    VmState *vm = run->vm;
    // Address 0 and ranges that wrap past the end of the address space are refused before any
    // block is looked at.
    if (!vm || !addr || addr + len < addr) return false;
    // A block's data starts right behind its header, hence h + 1. Blocks whose tag is 0 are passed
    // over.
    for (const HostBlockHeader *h = vm->host_blocks; h; h = h->older)
        if (h->tag && inside(addr, len, h + 1, h->size)) return true;
    // A global takes 8 bytes, so 3 globals give a range of 24 bytes.
    if (vm->globals && inside(addr, len, vm->globals, static_cast<u64>(vm->global_count) * 8)) return true;
    // What follows is read-only to compile-time code; moving this line down would let it overwrite
    // string constants or engine data.
    if (write) return false;
    const TacModule *m = vm->module;
    for (u32 i = 0; i < m->str_count; i++) {
        u64 n = m->str_lens ? m->str_lens[i] : strlen(m->strings[i]);
        // The extra byte admits the one that follows the text, so a constant can be read together
        // with its terminator.
        if (m->strings[i] && inside(addr, len, m->strings[i], n + 1)) return true;
    }
    const ComptimeState *st = run->st;
    for (u32 i = 0; i < st->range_count; i++)
        if (inside(addr, len, st->engine_ranges[i].p, st->engine_ranges[i].n)) return true;
    return false;
}

// The position of the code that called the function making the intrinsic
// call; with a single frame, the user's position.
static SrcLoc caller_loc(CtRun *run) {
    VmState *vm = run->vm;
    // frames[depth - 1] is the function making the intrinsic call, so its caller is one below:
    // with depth 3, frames[1]. A position without a file falls back to ct_user_loc.
    if (vm && vm->depth >= 2) {
        SourcePos p = zirk_vm_frame_loc(vm, vm->frames[vm->depth - 2]);
        if (zirk_loc_file(p)) return loc_of(p);
    }
    return ct_user_loc(run);
}

// Turns an address and length from compile-time code into a host pointer. Length 0 succeeds
// without a look at the address. On false the error is already recorded and *out is not set, so
// the caller must return without using it.
static bool bytes_arg(CtRun *run, const char *what, u64 p, u64 n, const char **out) {
    if (n == 0) {
        *out = "";
        return true;
    }
    if (n > (1ull << 32) || !ct_mem_ok(run, p, n, false)) {
        ct_record(run, ct_user_loc(run),
                  ct_fmt(run->st->arena, "%s was given memory outside the compile-time machine", what));
        return false;
    }
    *out = reinterpret_cast<const char *>(static_cast<uintptr_t>(p));
    return true;
}

// Checks a destination before the engine writes to it. String constants and engine ranges fail
// here, since they are only readable.
static bool out_arg(CtRun *run, const char *what, u64 p, u64 n) {
    if (ct_mem_ok(run, p, n, true)) return true;
    ct_record(run, ct_user_loc(run), ct_fmt(run->st->arena, "%s was given memory outside the compile-time machine", what));
    return false;
}

// Answers one intrinsic call. Failures are recorded in the run and the returned value then carries
// no result. Names are tried in order: the emit intrinsics, the chain below, then ct_call_handles;
// what is left ends as a bad id or an unknown intrinsic.
u64 ct_call(VmState *vm, u32 fn, u64 *args, u32 *, u32 argc, void *) {
    CtRun *run = static_cast<CtRun *>(vm->intrinsic_user);
    if (!run) return 0;
    run->vm = vm;
    const TacFn *f = &vm->module->fns[fn];
    // Arguments not passed read as 0, so the branches can use a, b and c without checking argc. A
    // fourth or fifth argument needs its own check.
    u64 a = argc > 0 ? args[0] : 0, b = argc > 1 ? args[1] : 0, c = argc > 2 ? args[2] : 0;
    ZirkArena *arena = run->st->arena;
    u64 emitted = 0;
    if (ct_emit_intrinsic(run, f, args, argc, &emitted)) return emitted;
    if (name_is(f, "__ct_print_raw")) {
        const char *t;
        if (b > 0 && bytes_arg(run, "@print", a, b, &t)) zirk_ct_out(t, static_cast<u32>(b));
        return 0;
    }
    if (name_is(f, "__ct_assert")) {
        if (!a) ct_record(run, ct_user_loc(run), "@assert failed at compile time");
        return 0;
    }
    if (name_is(f, "__ct_compile_error_raw")) {
        const char *t;
        if (!bytes_arg(run, "@compile_error", a, b, &t)) return 0;
        // ct_record keeps only the pointer, and the text lies in the machine's memory without a
        // sure terminator, so it is copied to the arena with one byte more for the zero.
        char *copy = static_cast<char *>(zirk_arena_alloc(arena, b + 1, 1));
        if (copy) {
            memcpy(copy, t, b);
            copy[b] = 0;
        }
        // An empty message still says where the compile stopped.
        ct_record(run, ct_user_loc(run), copy && b ? copy : "@compile_error");
        return 0;
    }
    if (name_is(f, "__ct_embed_raw")) {
        const char *path;
        // The destination is checked before ct_embed runs, so a bad address stops the call before
        // any embedding work.
        if (!bytes_arg(run, "@embed", a, b, &path) || !out_arg(run, "@embed", c, sizeof(StringDesc))) return 0;
        const u8 *data = nullptr;
        u64 len = 0;
        // Taken before the call so that `reported` becomes true only when this very call set
        // st->failed, not when an earlier failure had.
        u8 failed = run->st->failed;
        if (!ct_embed(run->st, ct_user_loc(run), path, static_cast<u32>(b), &data, &len)) {
            run->reported = run->st->failed && !failed;
            ct_record(run, ct_user_loc(run), "@embed");
            return 0;
        }
        StringDesc d = {const_cast<u8 *>(data), static_cast<i64>(len), 0};
        // ct_mem_ok vouches for the range of c but not its alignment, so the descriptor is copied
        // as bytes. It points at the embedded data itself, which is not duplicated.
        memcpy(reinterpret_cast<void *>(static_cast<uintptr_t>(c)), &d, sizeof d);
        return 0;
    }
    if (name_is(f, "__ct_result")) {
        const char *reason = nullptr;
        // Turns the value at address a into an expression of type const_type. On failure this
        // branch only stores the reason and records no error itself.
        AstExpr *e = ct_mem_to_expr(run, a, run->const_type, ct_user_loc(run), &reason);
        if (e) run->const_value = e;
        else run->reason = reason;
        return 0;
    }
    if (name_is(f, "__ct_type_named")) {
        // a is unsigned, so this one comparison also catches negative ids.
        if (a >= run->st->type_ref_count) {
            ct_record(run, ct_user_loc(run), "internal error: a bad id given to the compile-time intrinsic '__ct_type_named'");
            return 0;
        }
        u8 failed = run->st->failed;
        AstTypeRef *t = run->st->type_refs[a];
        // The type's own position is preferred; the user's call is the fallback when that has no
        // file.
        SrcLoc at = zirk_loc_file(t->loc) ? t->loc : ct_user_loc(run);
        i64 v = ct_type_value_at(run->st, t, at);
        if (v < 0) {
            run->reported = run->st->failed && !failed;
            // If ct_type_value_at has set the failure itself, a short word is enough; otherwise
            // the failure is put down to memory.
            ct_record(run, at, run->reported ? "type" : "out of memory for compile-time execution");
        }
        return static_cast<u64>(v);
    }
    if (name_is(f, "__ct_type_make")) {
        i64 v = ct_type_make(run->st, static_cast<i64>(a), static_cast<i64>(b), c != 0, argc > 3 && args[3] != 0,
                             argc > 4 ? static_cast<i64>(args[4]) : 0);
        if (v < 0) ct_record(run, ct_user_loc(run), "this type cannot be a type value");
        return static_cast<u64>(v);
    }
    // These intrinsics all take a type value first, so it is checked once here, before the
    // branches split by name.
    if (name_is(f, "__ct_sizeof") || name_is(f, "__ct_alignof") || name_is(f, "__ct_type_name_raw") ||
        name_is(f, "__ct_inner_type") || name_is(f, "__ct_has_field_raw") || name_is(f, "__ct_has_method_raw") ||
        name_is(f, "__ct_field_type_raw") || name_is(f, "__ct_typeof_into")) {
        AstTypeRef *t = ct_type_at(run->st, static_cast<i64>(a));
        if (!t) {
            ct_record(run, ct_user_loc(run), "not a type value (a type value from another compile-time execution, or none)");
            return 0;
        }
        i64 v = static_cast<i64>(a);
        if (name_is(f, "__ct_type_name_raw")) {
            // 16 bytes hold the two 8-byte words written below: the address of the name, then its
            // length.
            if (!out_arg(run, "@typename", b, 16)) return 0;
            u32 len = 0;
            const char *n = ct_type_name(run->st, v, &len);
            char *copy = static_cast<char *>(zirk_arena_alloc(arena, len + 1, 1));
            if (!copy) {
                ct_record(run, ct_user_loc(run), "out of memory for compile-time execution");
                return 0;
            }
            memcpy(copy, n, len);
            copy[len] = 0;
            // Without this the program would hold an address it may not read. For "i32" the range
            // is 4 bytes, terminator included.
            ct_add_range(run->st, copy, len + 1);
            u64 view[2] = {reinterpret_cast<u64>(copy), len};
            memcpy(reinterpret_cast<void *>(static_cast<uintptr_t>(b)), view, sizeof view);
            return 0;
        }
        if (name_is(f, "__ct_inner_type")) {
            i64 in = ct_type_inner(run->st, v);
            if (in < 0) ct_record(run, ct_user_loc(run), "@inner_type: type has no inner type");
            return static_cast<u64>(in);
        }
        if (name_is(f, "__ct_typeof_into")) {
            CtValue info;
            u8 failed = run->st->failed;
            if (!ct_typeof(run->st, v, &info)) {
                run->reported = run->st->failed && !failed;
                ct_record(run, ct_user_loc(run), "@typeof");
                return 0;
            }
            ct_pl_store(run, "__ct_TypeInfo", &info, b);
            return 0;
        }
        if (name_is(f, "__ct_has_field_raw") || name_is(f, "__ct_has_method_raw") || name_is(f, "__ct_field_type_raw")) {
            const char *name;
            const char *what = name_is(f, "__ct_has_field_raw") ? "@has_field" : name_is(f, "__ct_has_method_raw") ? "@has_method" : "@field_type";
            if (!bytes_arg(run, what, b, c, &name)) return 0;
            u32 len = static_cast<u32>(c);
            if (name_is(f, "__ct_has_field_raw")) return ct_type_has_field(run->st, v, name, len);
            if (name_is(f, "__ct_has_method_raw")) return ct_type_has_method(run->st, v, name, len);
            i64 r = ct_type_field_type(run->st, v, name, len);
            // -2 means there is no such field; any other negative value means the field's type
            // could not be resolved.
            if (r == -2) ct_record(run, ct_user_loc(run), "@field_type: field not found");
            else if (r < 0) ct_record(run, ct_user_loc(run), "@field_type: cannot resolve field type");
            return static_cast<u64>(r);
        }
        u64 size = 0;
        u32 align = 1;
        if (!ct_type_layout(run->st, t, &size, &align)) {
            ct_record(run, ct_user_loc(run), "this type has no size at compile time");
            return 0;
        }
        return name_is(f, "__ct_sizeof") ? size : align;
    }
    if (name_is(f, "__ct_enter")) {
        // Only the first 256 levels are stored, but depth counts on past them so that enter and
        // leave stay paired. Code that indexes calls or call_sites by depth must keep this bound.
        if (run->depth < 256) {
            run->calls[run->depth] = static_cast<i64>(a);
            run->call_sites[run->depth] = caller_loc(run);
        }
        run->depth++;
        // Bindings belong to the call just entered, so __ct_fn_bind_type has to come after
        // __ct_enter. Leaving does not bring the outer call's bindings back.
        memset(run->bound_set, 0, sizeof run->bound_set);
        return 0;
    }
    if (name_is(f, "__ct_leave")) {
        if (run->depth) run->depth--;
        return 0;
    }
    if (name_is(f, "__ct_fn_bind_type")) {
        // Slots run from 0 to 63; a binding beyond them is dropped without an error.
        if (a < 64) {
            run->bound[a] = static_cast<i64>(b);
            run->bound_set[a] = 1;
        }
        return 0;
    }
    if (name_is(f, "__ct_named")) return 0;
    {
        u64 r;
        if (ct_call_handles(run, f, args, argc, &r)) return r;
    }
    // Reached only when ct_call_handles did not take the call, so these known names are reported
    // as a bad id and not as unknown.
    static const char *const k_tabled[] = {"__ct_fn_check", "__ct_fn_refused", "__ct_fn_addr", "__ct_attr_into"};
    for (const char *n : k_tabled)
        if (name_is(f, n)) {
            ct_record(run, ct_user_loc(run),
                      ct_fmt(arena, "internal error: a bad id given to the compile-time intrinsic '%.*s'",
                             static_cast<int>(f->name_len), f->name));
            return 0;
        }
    if (name_is(f, "__ct_not_ready")) {
        run->not_ready = static_cast<i64>(a);
        // The site is one call further out than the function making the intrinsic call, and it
        // serves as the error's position too.
        run->not_ready_site = caller_loc(run);
        ct_record(run, run->not_ready_site, "a function that cannot run at compile time here");
        return 0;
    }
    ct_record(run, ct_user_loc(run),
              ct_fmt(arena, "unknown compile-time intrinsic '%.*s'", static_cast<int>(f->name_len), f->name));
    return 0;
}

// A module's name as messages show it: its file's name without folders and
// without its last extension; "module" without a path.
static void display_name(const AstModule *m, const char **out, u32 *len) {
    const char *p = m->path;
    if (!p || !*p) {
        *out = "module";
        *len = 6;
        return;
    }
    const char *s = p;
    for (const char *c = p; *c; c++)
        if (*c == '/' || *c == '\\') s = c + 1;
    // Only a dot after the first character cuts the name: "a/b.c.d" gives "b.c", while "a/.d"
    // stays ".d". The result points into the path and is not terminated at len, so it must be
    // printed with its length.
    const char *dot = strrchr(s, '.');
    *out = s;
    *len = static_cast<u32>(dot && dot > s ? dot - s : static_cast<long>(strlen(s)));
}

// A stub `alias.f` of an import whose module has effects (a capability
// module, which never enters the image): refused with why that module may
// not run. False when the stub is of no such import.
static bool capability_refusal(CtRun *run, const TacFn *f, SrcLoc at) {
    ComptimeHost *h = zirk_comptime_host();
    const char *dot = f->name ? static_cast<const char *>(memchr(f->name, '.', f->name_len)) : nullptr;
    if (!h || !h->purity || !dot) return false;
    // The dot splits the stub's name: "fs.read" has an alias of 2 characters and, by 7 - 2 - 1, a
    // function name of 4.
    u32 al = static_cast<u32>(dot - f->name);
    for (const AstImport *im = run->st->module->imports; im; im = im->next) {
        if (!im->resolved || im->alias_len != al || memcmp(im->alias, f->name, al) != 0) continue;
        const char *why = nullptr;
        // A purity of 0 means the module is no capability module; the caller then reports the stub
        // in its own words.
        if (h->purity(h->user, im->resolved, &why) != 0) return false;
        const char *dn;
        u32 dl;
        display_name(im->resolved, &dn, &dl);
        if (!why || !*why) why = "reaches the outside world";
        // Keeps the message from saying "it" twice: "it opens files" is used as it is, "opens
        // files" gets "it " in front.
        bool it = strncmp(why, "it ", 3) != 0;
        ct_record(run, at,
                  ct_fmt(run->st->arena,
                         "compile-time code cannot call %.*s.%.*s: %.*s is a capability module (%s%s); only pure modules run at "
                         "compile time",
                         static_cast<int>(dl), dn, static_cast<int>(f->name_len - al - 1), dot + 1, static_cast<int>(dl), dn,
                         it ? "it " : "", why));
        return true;
    }
    return false;
}

// Compile-time code runs the module's code and the prelude; of externs only
// the intrinsics and the two allocation routines the machine answers itself.
bool ct_gate(VmState *vm, u32 fn, const SourcePos *pos) {
    CtRun *run = static_cast<CtRun *>(vm->intrinsic_user);
    if (!run || fn >= vm->module->fn_count) return true;
    const TacFn *f = &vm->module->fns[fn];
    // Only acceptances are remembered, so a body is scanned once per function, while a refused
    // function is examined again on its next call.
    if (run->gate_ok && run->gate_ok[fn]) return true;
    if (f->block_count) {
        // Compile-time code runs before the program has its state: a
        // function that reads or writes a module-level `var` is refused.
        bool prelude = is_ct_name(f) && !(f->name_len >= 10 && memcmp(f->name, "__ctentry_", 10) == 0);
        // The whole body is scanned, so a function is refused even if the branch that touches the
        // variable would not run. Functions it calls are not followed here; they meet the gate at
        // their own call.
        for (u32 b = 0; !prelude && run->var_globals && b < f->block_count; b++)
            for (u32 i = 0; i < f->blocks[b].instr_count; i++) {
                const TacInstr *in = &f->blocks[b].instrs[i];
                if (in->op != TAC_LOAD_GLOBAL && in->op != TAC_STORE_GLOBAL && in->op != TAC_GLOBAL_ADDR) continue;
                i64 g = in->a.value;
                if (g < 0 || static_cast<u64>(g) >= vm->module->global_count || !run->var_globals[g]) continue;
                // ct_user_loc and ct_record both work through run->vm, so it must be set before
                // either is called.
                run->vm = vm;
                SrcLoc at = pos ? loc_of(*pos) : ct_user_loc(run);
                const TacGlobal *gl = &vm->module->globals[g];
                ct_record(run, at,
                          ct_fmt(run->st->arena,
                                 "compile-time code cannot use the module variable '%.*s': @zirk code runs before the program "
                                 "has its state (a `let` or `const` it can read)",
                                 static_cast<int>(gl->name_len), gl->name));
                // The error sits at the call, so the note names the function whose body uses the
                // variable. A note already set is kept.
                if (!run->call_note && !is_ct_name(f) && !(f->name_len >= 10 && memcmp(f->name, "__ctentry_", 10) == 0)) {
                    run->call_note = ct_fmt(run->st->arena, "in %.*s, called here", static_cast<int>(f->name_len), f->name);
                    run->note_loc = at;
                }
                return false;
            }
        if (run->gate_ok) run->gate_ok[fn] = 1;
        return true;
    }
    const char *lib = f->lib_name;
    u32 ll = lib ? f->lib_name_len : 0;
    // A function without a body passes only by its library: any name from "__ct__", but just the
    // two allocation routines from "zirkrt100".
    if ((ll == 6 && memcmp(lib, "__ct__", 6) == 0) ||
        (ll == 9 && memcmp(lib, "zirkrt100", 9) == 0 && (name_is(f, "__zirkrt_alloc") || name_is(f, "__zirkrt_free")))) {
        if (run->gate_ok) run->gate_ok[fn] = 1;
        return true;
    }
    run->vm = vm;
    SrcLoc at = pos ? loc_of(*pos) : ct_user_loc(run);
    // On true the refusal has already been recorded with its reason, so the general stub message
    // below is skipped.
    if (f->stub && capability_refusal(run, f, at)) return false;
    if (f->stub)
        ct_record(run, at, ct_fmt(run->st->arena, "compile-time code cannot call '%.*s': its module is not part of the compile-time image",
                                  static_cast<int>(f->name_len), f->name));
    else
        ct_record(run, at, ct_fmt(run->st->arena, "compile-time code cannot call extern fn '%.*s': no library is called at compile time",
                                  static_cast<int>(f->name_len), f->name));
    return false;
}
