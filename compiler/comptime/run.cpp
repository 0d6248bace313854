// Running one piece of compile-time code: the image made current, the
// piece's entry function called in a machine kept between runs, under the
// fuel, memory, depth and string limits, with the intrinsic hook and the
// call gate installed; and the report of a run that went wrong, with the
// chain of calls that led there.
#include <cstdlib>
#include <cstring>

#include "../front/arena.h"
#include "ct_emit.h"

// Bounds the call chain in a report. With 1000 trace entries and none filtered out, the frames at
// 1 to 12 are shown, 13 to 993 are counted, and 994 to 999 are shown, since half of this number is
// kept for the outermost calls.
enum : u32 { CT_CHAIN_NOTES = 12 };

// A request for zero bytes becomes one byte, because malloc(0) may return null and null has to
// mean failure.
static void *ct_malloc(void *, u64 size) { return malloc(static_cast<size_t>(size ? size : 1)); }
static void ct_free(void *, void *block, u64) { free(block); }

static SrcLoc loc_of(SourcePos p) { return p; }

static bool fn_is_ct(const TacFn *f) { return f->name && f->name_len >= 5 && memcmp(f->name, "__ct_", 5) == 0; }

// Two positions without a file never compare equal, so an unknown position cannot suppress a note.
static bool same_loc(SrcLoc a, SrcLoc b) {
    return a.line == b.line && a.col == b.col && zirk_loc_file(a) && zirk_loc_file(b) && strcmp(zirk_loc_file(a), zirk_loc_file(b)) == 0;
}

// "trap: WHAT at FILE:L:C\n" -> "WHAT".
static const char *trap_text(ZirkArena *a, const char *stop) {
    if (!stop) return "failed";
    const char *s = strncmp(stop, "trap: ", 6) == 0 ? stop + 6 : stop;
    const char *end = strstr(s, " at ");
    // With no " at " in the text the whole of it is used, less trailing spaces and newlines.
    size_t n = end ? static_cast<size_t>(end - s) : strlen(s);
    while (n && (s[n - 1] == ' ' || s[n - 1] == '\n')) n--;
    char *c = static_cast<char *>(zirk_arena_alloc(a, n + 1, 1));
    if (!c) return "failed";
    memcpy(c, s, n);
    c[n] = 0;
    return c;
}

// Takes one of two routes: the run reached a function that does not check, or it stopped with an
// error or a trap. Both set main_loc, which the call chain below uses to avoid pointing at the
// same place twice.
static void report_failure(CtRun *run, VmState *vm, SrcLoc fallback) {
    ComptimeState *st = run->st;
    ZirkArena *a = st->arena;
    CtImage *img = run->img;
    SrcLoc main_loc = fallback;
    bool reported = run->reported != 0;
    // ct_run_entry sets not_ready to -1, so a negative index means that no unchecked function was
    // reached.
    if (run->not_ready >= 0 && img && run->not_ready < static_cast<i64>(img->unready_count) && !reported) {
        const CtNotReady *r = &img->unready[run->not_ready];
        const char *names[8];
        u32 lens[8], n = 0;
        SrcLoc uses[8];
        for (u32 i = 0; i < r->count && n < 8; i++)
            if ((names[n] = ct_missing_name(r->messages[i], &lens[n]))) uses[n++] = r->locs[i];
        // When ct_say_later takes the case, its report replaces the errors, the note and the call
        // chain.
        if (n && ct_say_later(st, r->name, r->name_len, run->not_ready_site, names, lens, uses, n)) return;
        for (u32 i = 0; i < r->count; i++) ct_error(st, r->locs[i], r->messages[i]);
        // If messages were recorded, the errors point into the function and this note gives the
        // call. If none were, the call site is the one place left to put an error.
        if (r->count)
            ct_note(st, run->not_ready_site,
                    ct_fmt(a, "'%.*s' is called here at compile time, and it does not check", static_cast<int>(r->name_len), r->name));
        else
            ct_error(st, run->not_ready_site,
                     ct_fmt(a, "'%.*s' cannot run at compile time: it does not check", static_cast<int>(r->name_len), r->name));
        st->failed = 1;
        main_loc = run->not_ready_site;
    } else {
        const char *msg = run->error;
        SrcLoc at = run->error_loc;
        // An error set on the run wins over the machine's own state. Otherwise the message is
        // chosen by trap kind, and the position comes from the trace instead of error_loc.
        if (!msg) {
            if (vm->trap_kind == VM_TRAP_FUEL)
                msg = ct_fmt(a, "compile-time execution exceeded its fuel (%lld operations); raise the budget with --zirk-fuel <n>",
                             static_cast<long long>(vm->fuel));
            else if (vm->trap_kind == VM_TRAP_MEMORY)
                msg = ct_fmt(a, "compile-time execution exceeded its memory limit (%lld bytes); raise it with --zirk-memory <n>",
                             static_cast<long long>(vm->mem_limit));
            else if (vm->trap_kind == VM_TRAP_DEPTH)
                msg = ct_fmt(a, "compile-time execution exceeded its call depth (%lld calls); raise it with --zirk-depth <n>",
                             static_cast<long long>(vm->depth_limit));
            else if (vm->trap_kind == VM_TRAP_STRING)
                msg = ct_fmt(a, "compile-time execution made a string longer than its limit (%lld bytes); raise it with --zirk-string <n>",
                             static_cast<long long>(vm->string_limit));
            else if (vm->trapped) msg = ct_fmt(a, "trap at compile time: %s", trap_text(a, vm->error));
            else msg = ct_fmt(a, "compile-time execution failed: %s", vm->error ? vm->error : "unknown error");
            at = SrcLoc{};
            // Walks outward from the innermost frame to the first one that has a file and is not a
            // `__ct_` function, so the error lands in code that has a source position.
            for (u32 i = 0; vm->trace_taken && i < vm->trace_count && !zirk_loc_file(at); i++)
                if (!fn_is_ct(&vm->module->fns[vm->trace[i].fn_index])) at = loc_of(vm->trace[i].pos);
        }
        if (!zirk_loc_file(at)) at = fallback;
        main_loc = at;
        // An error that was already reported is not emitted again, but the notes and the call
        // chain below still follow it.
        if (reported) st->failed = 1;
        else ct_error(st, at, msg);
        if (run->call_note && !same_loc(run->note_loc, at)) ct_note(st, run->note_loc, run->call_note);
    }
    if (!st->diag || !vm->trace_taken) return;
    // The chain of calls, innermost first: where each function was called.
    // Deep recursion would give thousands of notes: the innermost ones and
    // the outermost ones are shown, with a count of those between.
    u32 shown = 0, skipped = 0;
    // Entry i - 1 is the callee and entry i its caller, so a trace with one entry gives no notes.
    // The position is taken from the caller's entry.
    for (u32 i = 1; i < vm->trace_count; i++) {
        const TacFn *callee = &vm->module->fns[vm->trace[i - 1].fn_index];
        const TacFn *caller = &vm->module->fns[vm->trace[i].fn_index];
        SrcLoc at = loc_of(vm->trace[i].pos);
        // last_note holds the call site ct_error may just have noted. Comparing with it keeps the
        // chain from repeating that note.
        if (!zirk_loc_file(at) || same_loc(at, main_loc) || same_loc(at, st->last_note) || fn_is_ct(callee) || fn_is_ct(caller)) continue;
        if (callee->name_len >= 10 && memcmp(callee->name, "__ctentry_", 10) == 0) continue;
        if (shown >= CT_CHAIN_NOTES && i + CT_CHAIN_NOTES / 2 < vm->trace_count) {
            skipped++;
            continue;
        }
        // The count of skipped calls is placed at the next frame that is shown, just before that
        // frame's own note.
        if (skipped) {
            ct_note(st, at, ct_fmt(a, "... %u more calls ...", skipped));
            skipped = 0;
        }
        ct_note(st, at, ct_fmt(a, "in %.*s, called here", static_cast<int>(callee->name_len), callee->name));
        shown++;
    }
}

// Functions without blocks have no body to run and are passed over, so -1 also covers a name that
// is only declared.
static i32 tac_fn_named(const TacModule *m, const char *name, u32 len) {
    for (u32 i = 0; i < m->fn_count; i++)
        if (m->fns[i].block_count && m->fns[i].name_len == len && memcmp(m->fns[i].name, name, len) == 0) return static_cast<i32>(i);
    return -1;
}

// Reuses the image's machine if it can be reset. Otherwise the old one is destroyed and img->vm
// cleared before a new one is made, so a failed creation leaves no dangling pointer.
static VmState *image_vm(ComptimeState *st, CtImage *img) {
    if (img->vm && zirk_vm_reset(img->vm)) return img->vm;
    if (img->vm) zirk_vm_destroy(img->vm);
    img->vm = nullptr;
    VmOptions o;
    memset(&o, 0, sizeof o);
    o.host_alloc = ct_malloc;
    o.host_free = ct_free;
    o.fuel = static_cast<i64>(zirk_comptime_fuel());
    o.intercept_rt_alloc = true;
    VmState *vm = zirk_vm_create(img->tac, &o);
    if (!vm) return nullptr;
    ct_count_vm();
    (void)st;
    img->vm = vm;
    return vm;
}

static int run_fn(ComptimeState *st, CtImage *img, u32 fn, SrcLoc at, CtRun *run) {
    VmState *vm = image_vm(st, img);
    if (!vm) {
        ct_error(st, at, "out of memory for compile-time execution");
        return -1;
    }
    CtLimits lim = zirk_comptime_limits();
    // Fuel and limits are set again for each run, since a kept machine would still hold those of
    // the run before.
    vm->fuel = static_cast<i64>(zirk_comptime_fuel());
    vm->checked = true;
    vm->mem_limit = lim.memory;
    vm->depth_limit = lim.depth;
    vm->string_limit = lim.string_bytes;
    vm->optimize = false;
    vm->want_trace = true;
    vm->intrinsic_hook = ct_call;
    // The run belongs to the caller while the machine may outlive this call, so each way out from
    // here clears this pointer.
    vm->intrinsic_user = run;
    vm->gate_hook = ct_gate;
    run->vm = vm;
    run->img = img;
    TacModule *tm = vm->module;
    // The extra element keeps the request above zero bytes, so a null result means that memory ran
    // out. calloc also starts both tables with nothing marked.
    run->gate_ok = static_cast<u8 *>(calloc(tm->fn_count + 1, 1));
    run->var_globals = static_cast<u8 *>(calloc(tm->global_count + 1, 1));
    if (!run->gate_ok || !run->var_globals) {
        free(run->gate_ok);
        free(run->var_globals);
        run->gate_ok = run->var_globals = nullptr;
        vm->intrinsic_user = nullptr;
        ct_error(st, at, "out of memory for compile-time execution");
        return -1;
    }
    for (u32 g = 0; g < tm->global_count; g++) {
        const TacGlobal *gl = &tm->globals[g];
        if (gl->stub) continue;
        // Marks the globals that match a mutable, non-stub `var` of the module by name and length.
        for (const AstVar *v = st->module->vars; v; v = v->next)
            if (v->is_mutable && !v->is_stub && v->name_len == gl->name_len && memcmp(v->name, gl->name, v->name_len) == 0)
                run->var_globals[g] = 1;
    }
    // The module's initialisers give its lets their values; one that fails
    // stops the run with its own report.
    for (u32 i = 0; i < vm->module->fn_count; i++) {
        const TacFn *f = &vm->module->fns[i];
        if (!f->block_count || f->name_len != 11 || memcmp(f->name, "__zirk_init", 11) != 0) continue;
        zirk_vm_call(vm, i, nullptr, 0);
        if (vm->error || run->error) {
            report_failure(run, vm, at);
            free(run->gate_ok);
            free(run->var_globals);
            run->gate_ok = run->var_globals = nullptr;
            vm->intrinsic_user = nullptr;
            // A machine whose initialisers stopped midway has half-set globals, so it is destroyed
            // rather than kept for the next run.
            zirk_vm_destroy(vm);
            img->vm = nullptr;
            return -1;
        }
    }
    // The count starts again after the initialisers, so their instructions are not added to those
    // of the entry.
    vm->instr_count = 0;
    u32 logs = ct_emit_depth(st);
    // The entry passes the same gate as the calls it makes. If the gate refuses it, nothing is
    // called, and the test below notices through vm->error or run->error.
    if (ct_gate(vm, fn, nullptr)) zirk_vm_call(vm, fn, nullptr, 0);
    ct_emit_unwind(st, logs);
    int rc = 0;
    if (vm->error || run->error) {
        report_failure(run, vm, at);
        // Set here as well because report_failure can return early, after ct_say_later, without
        // setting it.
        st->failed = 1;
        rc = -1;
    }
    vm->intrinsic_user = nullptr;
    free(run->gate_ok);
    free(run->var_globals);
    run->gate_ok = run->var_globals = nullptr;
    // Only a machine that ended without an error and at depth zero is kept. After any other end
    // the next run builds a new one.
    if (rc != 0 || vm->depth != 0) {
        zirk_vm_destroy(vm);
        img->vm = nullptr;
    }
    return rc;
}

// Goes through the stages in order: image, entry, refusal, check errors, then the run. Returns 0
// on success and -1 on failure.
int ct_run_entry(ComptimeState *st, const void *key, SrcLoc at, CtRun *run) {
    run->st = st;
    // Zero is a valid index into the unready list, so "none" has to be -1.
    run->not_ready = -1;
    if (!ct_image_ready(st)) {
        CtImage *img = st->image;
        if (img && img->error_count) ct_error(st, img->errors[0].loc, img->errors[0].message);
        else ct_error(st, at, "the compile-time image could not be built");
        return -1;
    }
    CtImage *img = st->image;
    CtEntry *e = ct_image_entry(img, key);
    // Code an `@emit` added since the build (a component's own blocks).
    if (!e) {
        ct_image_invalidate(st);
        if (ct_image_ready(st)) e = ct_image_entry(st->image, key);
        // The rebuild may have replaced the image, so the pointer is read again before img is used
        // below.
        img = st->image;
    }
    if (!e) {
        ct_error(st, at, "internal error: a compile-time execution the image lacks");
        return -1;
    }
    ct_emit_note_run(st, key);
    if (e->refusal) {
        ct_error(st, e->refusal_loc, e->refusal);
        return -1;
    }
    if (!e->checks) {
        // Names a later block emits: the order is what is wrong.
        const char *names[8];
        u32 lens[8], n = 0;
        SrcLoc uses[8];
        for (u32 i = 0; i < img->error_count && n < 8; i++) {
            // Owners are compared as pointers, so only errors recorded against this very entry
            // function count.
            if (img->errors[i].owner != e->fn) continue;
            if ((names[n] = ct_missing_name(img->errors[i].message, &lens[n]))) uses[n++] = img->errors[i].loc;
        }
        if (n && ct_say_later(st, nullptr, 0, uses[0], names, lens, uses, n)) return -1;
        bool any = false;
        for (u32 i = 0; i < img->error_count; i++)
            if (img->errors[i].owner == e->fn) {
                ct_error(st, img->errors[i].loc, img->errors[i].message);
                any = true;
            }
        // What lowering refused in the entry.
        for (u32 i = 0; i < img->unready_count && !any; i++) {
            const CtNotReady *r = &img->unready[i];
            if (r->name != e->fn->name || !r->count) continue;
            for (u32 k = 0; k < r->count; k++) ct_error(st, r->locs[k], r->messages[k]);
            any = true;
        }
        // Errors outside any function (a const or a declaration it uses).
        for (u32 i = 0; i < img->error_count && !any; i++)
            if (!img->errors[i].owner) {
                ct_error(st, img->errors[i].loc, img->errors[i].message);
                any = true;
            }
        if (!any) ct_error(st, at, "this @zirk code cannot run: something it uses does not check");
        return -1;
    }
    i32 fn = tac_fn_named(img->tac, e->fn->name, e->fn->name_len);
    if (fn < 0) {
        ct_error(st, at, "internal error: a compile-time execution the image lacks");
        return -1;
    }
    return run_fn(st, img, static_cast<u32>(fn), at, run);
}
