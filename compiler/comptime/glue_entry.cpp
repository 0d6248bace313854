// Host-side glue for host programs written in Zirk: typed dispatch entries
// (`@dispatch_entries m.g`: one function per dispatch the generator g of
// module m emits, calling it through the `vm` module) and host entry
// adapters (`m.f` as a native entry taking an argument block and a result
// block).
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../front/arena.h"
#include "../front/regions.h"
#include "../lower/hx.h"
#include "ct_emit.h"

static bool same(const char *a, u32 an, const char *b, u32 bn) { return an == bn && memcmp(a, b, an) == 0; }

static bool has_fn(const AstModule *m, const char *name, u32 n) {
    for (const AstFn *f = m->fns; f; f = f->next)
        if (!f->receiver && same(f->name, f->name_len, name, n)) return true;
    return false;
}

// The format attribute lets the compiler check the arguments against `fmt`. It sits on a separate
// declaration because GCC does not accept it in this place on a definition.
static void report(ComptimeState *st, SrcLoc at, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
static void report(ComptimeState *st, SrcLoc at, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const char *msg = ct_vfmt(st->arena, fmt, ap);
    va_end(ap);
    ct_error(st, at, msg);
}

// The replay's index of module-level names is made again with the
// declarations appended here.
// The functions, structs and tagged unions of generated code go to the end
// of the module's lists; the names the emitter looked up are found again.
void ct_append_glue(ComptimeState *st, AstModule *parsed) {
    // Each list is extended at its tail, so pointers to existing declarations stay valid and the
    // earlier order is kept. Functions, structs and tagged unions are the lists carried over;
    // anything else in `parsed` is left behind.
    AstModule *m = st->module;
    AstFn **ft = &m->fns;
    while (*ft) ft = &(*ft)->next;
    *ft = parsed->fns;
    AstStruct **stt = &m->structs;
    while (*stt) stt = &(*stt)->next;
    *stt = parsed->structs;
    AstTagged **tt = &m->tagged;
    while (*tt) tt = &(*tt)->next;
    *tt = parsed->tagged;
    // Without an emitter there is no name index to drop. With one, a stale index would miss the
    // functions just added, so it is cleared and marked as not built.
    if (!st->emit) return;
    memset(&st->emit->names, 0, sizeof st->emit->names);
    st->emit->names_built = 0;
}

// Parses generated host code and appends its declarations to the module
// being compiled; false (failure flag set) when it does not parse.
static bool append_code(ComptimeState *st, HxBuffer *b, SrcLoc at, const char *fallback) {
    // An incomplete buffer is refused before parsing, since cut-off text could still parse. The
    // buffer stays the caller's to free on every path; the parser gets a copy in the arena.
    if (b->oom) {
        ct_error(st, at, zirk_arena_oom_message());
        return false;
    }
    char *text = zirk_arena_strndup(st->arena, b->text ? b->text : "", b->len);
    AstModule *parsed = text ? zirk_parse_source(st->arena, text, b->len, zirk_loc_file(at) ? zirk_loc_file(at) : fallback, st->diag, st->user) : nullptr;
    if (!parsed) {
        st->failed = 1;
        return false;
    }
    ct_append_glue(st, parsed);
    return true;
}

// ---------------------------------------------------------------------------
// Dispatch entries
// ---------------------------------------------------------------------------

static char letter(u32 kind) {
    switch (kind) {
    case HX_BOOL:
    case HX_INT:
    case HX_ENUM: return 'i';
    case HX_F32: return 'f';
    case HX_F64: return 'd';
    case HX_STRING: return 's';
    case HX_VOID: return 'v';
    default: return 'x';
    }
}

// Writes the source of one typed entry function and appends it to the current module. `opt` may be
// null; the entry is then private, is named after the dispatch and passes the dispatch name as its
// handler. A false result follows a reported error or a failed parse.
bool ct_dispatch_entry(ComptimeState *st, SrcLoc at, const char *alias, u32 alias_len, AstModule *m, const AstDispatch *d,
                       const CtEntryOptions *opt, const char *vm, u32 vm_len) {
    // This limit protects the fixed arrays below: `plans` holds 64 entries, and `kinds` needs at
    // most 64 letters, one for the result and a terminator, 66 of its 70.
    if (d->param_count > 64) {
        report(st, at, "vm.gen_dispatch: dispatch '%.*s' has too many parameters", static_cast<int>(d->name_len), d->name);
        return false;
    }
    GlueTypeLookup lk;
    memset(&lk, 0, sizeof lk);
    lk.st = st;
    lk.m = m;
    lk.alias = alias;
    lk.alias_len = alias_len;
    // Type names in the signature are looked up from this module, the current one unless `opt`
    // gives another. `lk.m` is separate: it only decides which types are spelled through `alias`.
    AstModule *pm = opt && opt->module ? opt->module : st->module;
    HxPlan *plans[64];
    bool agg = false;
    u32 slots = 0;
    char kinds[70];
    u32 nk = 0;
    for (u32 k = 0; k < d->param_count; k++) {
        char err[512];
        plans[k] = zirk_hx_plan(st->arena, ct_hx_lookup, &lk, pm, d->params[k].type, err, sizeof err);
        // The planner accepts void, which is right for a result but not for a parameter. Clearing
        // the plan sends it down the same error path as a type that cannot cross.
        if (plans[k] && plans[k]->kind == HX_VOID) {
            plans[k] = nullptr;
            snprintf(err, sizeof err, "void is not a parameter type");
        }
        if (!plans[k]) {
            report(st, at, "vm.gen_dispatch: parameter '%.*s' of dispatch '%.*s' does not cross to a script: %s",
                   static_cast<int>(d->params[k].name_len), d->params[k].name, static_cast<int>(d->name_len), d->name, err);
            return false;
        }
        char l = letter(plans[k]->kind);
        agg = agg || l == 'x';
        slots += l == 's' ? 2 : 1;
        kinds[nk++] = l;
    }
    char err[512];
    HxPlan *res = zirk_hx_plan(st->arena, ct_hx_lookup, &lk, pm, d->result, err, sizeof err);
    if (!res) {
        report(st, at, "vm.gen_dispatch: dispatch '%.*s' returns a type that does not cross to a script: %s",
               static_cast<int>(d->name_len), d->name, err);
        return false;
    }
    if (res->kind == HX_FALLIBLE) {
        report(st, at,
               "vm.gen_dispatch: dispatch '%.*s' returns a T or E, which a dispatch can't: its entry already returns R or "
               "vm.DispatchError; return a tagged union",
               static_cast<int>(d->name_len), d->name);
        return false;
    }
    kinds[nk++] = letter(res->kind);
    kinds[nk] = 0;
    const char *fname = opt && opt->name ? opt->name : nullptr;
    char fbuf[300];
    if (!fname) {
        snprintf(fbuf, sizeof fbuf, "%.*s", static_cast<int>(d->name_len), d->name);
        fname = fbuf;
    }
    char hname[320];
    // A handler from `opt` goes into the generated call as it stands, so it must be a complete
    // expression. The default is the dispatch name as a string literal, with its quotes.
    if (opt && opt->handler) snprintf(hname, sizeof hname, "%s", opt->handler);
    else snprintf(hname, sizeof hname, "\"%.*s\"", static_cast<int>(d->name_len), d->name);
    // `extra` is printed directly after the handle parameter, so when not empty it must bring its
    // own leading comma. `lead` becomes the first text of the body, ahead of the packing of
    // arguments.
    const char *extra = opt && opt->extra_params ? opt->extra_params : "";
    const char *lead = opt && opt->lead ? opt->lead : "";
    const char *pub = opt && opt->is_pub ? "pub " : "";
    int V = static_cast<int>(vm_len);
    HxBuffer b;
    memset(&b, 0, sizeof b);
    bool agg_res = res->kind >= HX_STRUCT;
    // Plain values go through dispatch_call in one slot array, and the result is fetched
    // afterwards. A single aggregate among the parameters or as the result moves the whole entry
    // to dispatch_flat with generated pack and unpack helpers.
    if (!agg && !agg_res) {
        zirk_hx_printf(&b, "%sfn %s(inst: *%.*s.Instance, h: %.*s.Handle%s", pub, fname, V, vm, V, vm, extra);
        for (u32 k = 0; k < d->param_count; k++)
            zirk_hx_printf(&b, ", %.*s: %s", static_cast<int>(d->params[k].name_len), d->params[k].name, plans[k]->type_text);
        if (res->kind == HX_VOID) zirk_hx_printf(&b, ") -> void or %.*s.DispatchError {\n", V, vm);
        else zirk_hx_printf(&b, ") -> %s or %.*s.DispatchError {\n", res->type_text, V, vm);
        zirk_hx_printf(&b, "%s", lead);
        // The array has at least one element because `&a[0]` is passed even when the dispatch
        // takes no parameters.
        zirk_hx_printf(&b, "    var a: [%u]i64;\n", slots ? slots : 1);
        // For (x: f64, name: string, on: bool), x goes to a[0], name to a[1] and a[2], and on to
        // a[3]. The step at the end of the loop must match the count behind `slots`, or the
        // generated code would index past its array.
        u32 s = 0;
        for (u32 k = 0; k < d->param_count; k++) {
            int pn = static_cast<int>(d->params[k].name_len);
            const char *p = d->params[k].name;
            switch (plans[k]->kind) {
            case HX_F64: zirk_hx_printf(&b, "    a[%u] = %.*s.host_f64_bits(%.*s);\n", s, V, vm, pn, p); break;
            case HX_F32: zirk_hx_printf(&b, "    a[%u] = %.*s.host_f32_bits(%.*s);\n", s, V, vm, pn, p); break;
            case HX_STRING: zirk_hx_printf(&b, "    %.*s.dispatch_string_arg(&a[0], %u, %.*s);\n", V, vm, s, pn, p); break;
            // Nothing is written for false, so the slot keeps what the array's declaration gave
            // it.
            case HX_BOOL: zirk_hx_printf(&b, "    if (%.*s) { a[%u] = 1; }\n", pn, p, s); break;
            default: zirk_hx_printf(&b, "    a[%u] = (%.*s) as i64;\n", s, pn, p); break;
            }
            s += plans[k]->kind == HX_STRING ? 2 : 1;
        }
        zirk_hx_printf(&b, "    let c: i64 = %.*s.dispatch_call(inst, h, %s, \"%s\", &a[0]);\n", V, vm, hname, kinds);
        // A non-zero code leaves as the error before any result is read. The result is held by the
        // instance and fetched with a second call, so this order must stay.
        zirk_hx_printf(&b, "    if (c != 0) { return c as %.*s.DispatchError; }\n", V, vm);
        switch (res->kind) {
        case HX_VOID: zirk_hx_printf(&b, "    return;\n"); break;
        case HX_F64: zirk_hx_printf(&b, "    return %.*s.host_f64_arg(%.*s.dispatch_result(inst));\n", V, vm, V, vm); break;
        case HX_F32: zirk_hx_printf(&b, "    return %.*s.host_f32_arg(%.*s.dispatch_result(inst));\n", V, vm, V, vm); break;
        case HX_STRING: zirk_hx_printf(&b, "    return %.*s.dispatch_string(inst);\n", V, vm); break;
        case HX_BOOL: zirk_hx_printf(&b, "    return %.*s.dispatch_result(inst) != 0;\n", V, vm); break;
        default: zirk_hx_printf(&b, "    return %.*s.dispatch_result(inst) as %s;\n", V, vm, res->type_text); break;
        }
        zirk_hx_printf(&b, "}\n");
    } else {
        char prefix[320];
        snprintf(prefix, sizeof prefix, "__gd_%s_", fname);
        char host[160];
        snprintf(host, sizeof host, "%.*s", V, vm);
        u32 counter = 1;
        for (u32 k = 0; k < d->param_count; k++) zirk_hx_emit(&b, plans[k], 2, prefix, host, &counter);
        zirk_hx_emit(&b, res, 2, prefix, host, &counter);
        // `ai` places each parameter after the slots of those before it. `as` is only added up, to
        // tell dispatch_flat how many strings the arguments hold.
        u64 ai = 0, as = 0;
        zirk_hx_printf(&b, "fn %spack(", prefix);
        // Each parameter ends with a comma because the output pointer always closes the list, so
        // an entry without parameters needs no special case. The call to the packer below is built
        // the same way.
        for (u32 k = 0; k < d->param_count; k++) zirk_hx_printf(&b, "p%u: %s, ", k, plans[k]->type_text);
        zirk_hx_printf(&b, "o: *i64) {\n");
        for (u32 k = 0; k < d->param_count; k++) {
            char v[16], si[32];
            snprintf(v, sizeof v, "p%u", k);
            snprintf(si, sizeof si, "%llu", static_cast<unsigned long long>(ai));
            zirk_hx_printf(&b, "    ");
            zirk_hx_write(&b, plans[k], 2, prefix, host, v, si, "0");
            zirk_hx_printf(&b, "\n");
            ai += plans[k]->i64_count;
            as += plans[k]->str_count;
        }
        zirk_hx_printf(&b, "}\n");
        if (res->kind != HX_VOID) {
            char sb[32];
            // The result's strings follow its i64 slots, two slots for each string. A result of 3
            // slots and 2 strings has its strings from slot 3 on and needs a row of 3 + 2 * 2 = 7,
            // the size `rn` gives `__res`.
            snprintf(sb, sizeof sb, "%u", res->i64_count);
            zirk_hx_printf(&b, "fn %sunpack(a: *const i64) -> %s {\n    return ", prefix, res->type_text);
            zirk_hx_read(&b, res, 2, prefix, host, "0", sb);
            zirk_hx_printf(&b, ";\n}\n");
        }
        zirk_hx_printf(&b, "%sfn %s(inst: *%.*s.Instance, h: %.*s.Handle%s", pub, fname, V, vm, V, vm, extra);
        for (u32 k = 0; k < d->param_count; k++)
            zirk_hx_printf(&b, ", %.*s: %s", static_cast<int>(d->params[k].name_len), d->params[k].name, plans[k]->type_text);
        if (res->kind == HX_VOID) zirk_hx_printf(&b, ") -> void or %.*s.DispatchError {\n", V, vm);
        else zirk_hx_printf(&b, ") -> %s or %.*s.DispatchError {\n", res->type_text, V, vm);
        zirk_hx_printf(&b, "%s", lead);
        zirk_hx_printf(&b, "    var __args: [%llu]i64;\n    %spack(", static_cast<unsigned long long>(ai ? ai : 1), prefix);
        for (u32 k = 0; k < d->param_count; k++)
            zirk_hx_printf(&b, "%.*s, ", static_cast<int>(d->params[k].name_len), d->params[k].name);
        zirk_hx_printf(&b, "&__args[0]);\n");
        u64 rn = static_cast<u64>(res->i64_count) + 2ull * res->str_count;
        zirk_hx_printf(&b, "    var __res: [%llu]i64;\n", static_cast<unsigned long long>(rn ? rn : 1));
        // Both sizes of the arguments and both sizes of the result go along. They are the same
        // four counts that the component's `__dxn_<dispatch>` method packs into one number.
        zirk_hx_printf(&b, "    let __c: i64 = %.*s.dispatch_flat(inst, h, %s, &__args[0], %llu, %llu, &__res[0], %u, %u);\n", V, vm,
                       hname, static_cast<unsigned long long>(ai), static_cast<unsigned long long>(as), res->i64_count,
                       res->str_count);
        zirk_hx_printf(&b, "    if (__c != 0) { return __c as %.*s.DispatchError; }\n", V, vm);
        if (res->kind == HX_VOID) zirk_hx_printf(&b, "    return;\n");
        else zirk_hx_printf(&b, "    return %sunpack(&__res[0] as *const i64);\n", prefix);
        zirk_hx_printf(&b, "}\n");
    }
    bool ok = append_code(st, &b, at, "<dispatch entry>");
    free(b.text);
    return ok;
}

// The generator `g` of the import `m` named by `m.g`: a pub `@zirk fn`
// without parameters.
static bool generator_of(ComptimeState *st, const AstExpr *e, const AstImport **im, const AstFn **g) {
    if (!e || e->kind != EXPR_FIELD || !e->base || e->base->kind != EXPR_IDENT) return false;
    const AstImport *found = nullptr;
    // An import of the current module itself is not accepted, and when several imports share the
    // alias the last one is taken. The outputs are written only when the function returns true.
    for (const AstImport *i = st->module->imports; i; i = i->next)
        if (i->resolved && i->resolved != st->module && same(i->alias, i->alias_len, e->base->name, e->base->name_len)) found = i;
    if (!found) return false;
    for (const AstFn *f = found->resolved->fns; f; f = f->next)
        if (f->is_comptime && f->is_pub && !f->receiver && !f->is_stub && f->param_count == 0 && f->body &&
            same(f->name, f->name_len, e->name, e->name_len)) {
            *im = found;
            *g = f;
            return true;
        }
    return false;
}

// Runs the generator to collect its dispatches, checks them as a set, then emits an entry for
// each. If one entry fails, those emitted before it stay in the module and the caller gets false.
bool ct_emit_dispatch_entries(CtRun *run, SrcLoc at, const AstExpr *arg, const char *vm, u32 vm_len) {
    ComptimeState *st = run->st;
    const AstImport *im = nullptr;
    const AstFn *g = nullptr;
    if (!generator_of(st, arg, &im, &g)) {
        ct_error(st, at, "@dispatch_entries takes a generator of an imported module (a pub @zirk fn without parameters): `m.g`");
        return false;
    }
    AstDispatch ds[64];
    i32 n = ct_scratch_dispatches(run, at, im->resolved, g, im->alias, im->alias_len, ds);
    // A negative count ends the work with no further message here, while zero is a valid run that
    // emitted nothing and is reported below.
    if (n < 0) return false;
    if (n == 0) {
        report(st, at, "vm.gen_dispatch: '%.*s.%.*s' emits no dispatch, so there is nothing to call", static_cast<int>(im->alias_len),
               im->alias, static_cast<int>(g->name_len), g->name);
        return false;
    }
    // Two entries of one name would be two functions of one name.
    for (i32 i = 1; i < n; i++)
        for (i32 k = 0; k < i; k++)
            if (same(ds[i].name, ds[i].name_len, ds[k].name, ds[k].name_len)) {
                // The later of the two is the one named. All pairs are compared before the first
                // entry is generated, so a duplicate leaves the module as it was.
                report(st, at, "vm.gen_dispatch: '%.*s.%.*s' emits dispatch '%.*s' twice", static_cast<int>(im->alias_len), im->alias,
                       static_cast<int>(g->name_len), g->name, static_cast<int>(ds[i].name_len), ds[i].name);
                return false;
            }
    // The emitted signatures name the generator module's types as this
    // module does, so they are planned here.
    for (i32 i = 0; i < n; i++)
        if (!ct_dispatch_entry(st, at, im->alias, im->alias_len, im->resolved, &ds[i], nullptr, vm, vm_len)) return false;
    return true;
}

// ---------------------------------------------------------------------------
// Host entry adapters
// ---------------------------------------------------------------------------

AstFn *ct_pub_fn(AstModule *m, const char *name, u32 len) {
    // A null module gives null. A function whose name fits but whose flags do not is passed over
    // and the search goes on, so a later usable function of that name is still found. Generated
    // functions are excluded and cannot be exposed by name.
    for (AstFn *f = m ? m->fns : nullptr; f; f = f->next)
        if (same(f->name, f->name_len, name, len))
            if (f->is_pub && !f->is_extern && !f->is_comptime && !f->receiver && !f->is_stub && !f->is_generated) return f;
    return nullptr;
}

static void host_refusal(ComptimeState *st, SrcLoc at, const GlueTypeLookup *lk, const char *alias, u32 al, const AstFn *f,
                         const char *param, u32 pl, const char *why) {
    // A filled `qualified` means the type exists but this module has no import for it, so that
    // message comes first and names the import to add. After that, a null `param` means the result
    // was at fault.
    if (lk->qualified[0])
        report(st, at, "vm.host: '%.*s.%.*s' uses %s; import %s in this module to expose it", static_cast<int>(al), alias,
               static_cast<int>(f->name_len), f->name, lk->qualified, lk->module_name);
    else if (param)
        report(st, at, "vm.host: parameter '%.*s' of '%.*s.%.*s' does not cross to a script: %s", static_cast<int>(pl), param,
               static_cast<int>(al), alias, static_cast<int>(f->name_len), f->name, why);
    else
        report(st, at, "vm.host: '%.*s.%.*s' returns a type that does not cross to a script: %s", static_cast<int>(al), alias,
               static_cast<int>(f->name_len), f->name, why);
}

// Adds two functions for `alias.f`: the adapter, which reads its arguments from one block and
// writes the result to another, and a small function that returns the adapter's address.
// `out_name` is the name of the second. Alias gfx and function draw give "gfx__host__draw" and
// "gfx__host__draw__entry".
bool ct_host_adapter(ComptimeState *st, SrcLoc at, const char *alias, u32 al, AstModule *m, const AstFn *f, const char **out_name,
                     u32 *out_len, const char *vm, u32 vm_len) {
    char a[256];
    int an = snprintf(a, sizeof a, "%.*s__host__%.*s", static_cast<int>(al), alias, static_cast<int>(f->name_len), f->name);
    if (an < 0 || static_cast<u32>(an) >= sizeof a) {
        report(st, at, "vm.host: the name of '%.*s.%.*s' is too long for its entry", static_cast<int>(al), alias,
               static_cast<int>(f->name_len), f->name);
        return false;
    }
    const char *entry = ct_fmt(st->arena, "%s__entry", a);
    if (!entry) {
        st->failed = 1;
        return false;
    }
    *out_name = entry;
    *out_len = static_cast<u32>(strlen(entry));
    // A second request for the same function reuses the pair made earlier. The output name is set
    // before this test, so this early return hands it over too.
    if (has_fn(st->module, entry, *out_len)) return true;
    GlueTypeLookup lk;
    memset(&lk, 0, sizeof lk);
    lk.st = st;
    lk.m = m;
    lk.alias = alias;
    lk.alias_len = al;
    HxPlan *plans[65];
    char err[512];
    if (f->param_count > 64) {
        report(st, at, "vm.host: '%.*s.%.*s' has more than 64 parameters", static_cast<int>(al), alias, static_cast<int>(f->name_len),
               f->name);
        return false;
    }
    bool flat = false;
    for (u32 k = 0; k < f->param_count; k++) {
        // One `lk` serves all the plans, so the name left by an earlier lookup is cleared each
        // time; otherwise host_refusal could blame a type that has nothing to do with this
        // parameter.
        memset(lk.qualified, 0, sizeof lk.qualified);
        // The types are looked up from `m`, where the function was declared, and are spelled
        // through `alias`, as the receiving module sees them.
        plans[k] = zirk_hx_plan(st->arena, ct_hx_lookup, &lk, m, f->params[k].type, err, sizeof err);
        if (plans[k] && plans[k]->kind == HX_VOID) {
            plans[k] = nullptr;
            snprintf(err, sizeof err, "void is not a parameter type");
        }
        if (!plans[k]) {
            host_refusal(st, at, &lk, alias, al, f, f->params[k].name, f->params[k].name_len, err);
            return false;
        }
        flat = flat || zirk_hx_param_flat(plans[k]);
    }
    memset(lk.qualified, 0, sizeof lk.qualified);
    HxPlan *res = zirk_hx_plan(st->arena, ct_hx_lookup, &lk, m, f->result, err, sizeof err);
    if (!res) {
        host_refusal(st, at, &lk, alias, al, f, nullptr, 0, err);
        return false;
    }
    // One flat parameter or a flat result is enough to switch the whole adapter to the flat
    // layout; the two layouts are not mixed.
    flat = flat || zirk_hx_result_flat(res);
    HxBuffer args, call, b;
    memset(&args, 0, sizeof args);
    memset(&call, 0, sizeof call);
    memset(&b, 0, sizeof b);
    for (u32 k = 0; k < f->param_count; k++) zirk_hx_printf(&args, "%sp%u", k ? ", " : "", k);
    zirk_hx_printf(&call, "%.*s.%.*s(%s)", static_cast<int>(al), alias, static_cast<int>(f->name_len), f->name,
                   args.text ? args.text : "");
    const char *ct = call.text ? call.text : "";
    int V = static_cast<int>(vm_len);
    char host[160];
    snprintf(host, sizeof host, "%.*s", V, vm);
    if (flat) {
        char prefix[300];
        snprintf(prefix, sizeof prefix, "%s__", a);
        u32 counter = 1;
        for (u32 k = 0; k < f->param_count; k++) zirk_hx_emit(&b, plans[k], 0, prefix, host, &counter);
        zirk_hx_emit(&b, res, 0, prefix, host, &counter);
        u64 total = 0, strs = 0;
        // All slots come first and all strings after them, so the slot total must be known before
        // the first read. With parameters of 2 slots and 1 string, then 1 slot and 1 string, the
        // total is 3: the first reads at 0 and 3, the second at 2 and 5.
        for (u32 k = 0; k < f->param_count; k++) total += plans[k]->i64_count;
        zirk_hx_printf(&b, "fn %s(a: *const i64, o: *i64) {\n", a);
        u64 io = 0;
        for (u32 k = 0; k < f->param_count; k++) {
            char si[32], sz[32];
            snprintf(si, sizeof si, "%llu", static_cast<unsigned long long>(io));
            snprintf(sz, sizeof sz, "%llu", static_cast<unsigned long long>(total + 2 * strs));
            zirk_hx_printf(&b, "    let p%u: %s = ", k, plans[k]->type_text);
            zirk_hx_read(&b, plans[k], 0, prefix, host, si, sz);
            zirk_hx_printf(&b, ";\n");
            io += plans[k]->i64_count;
            strs += plans[k]->str_count;
        }
        // Here the result starts at position 8 of the output block, while the plain form below
        // starts at 0 or 1. Whoever reads the block must know which form the adapter took.
        zirk_hx_write_result(&b, res, 0, prefix, host, ct, "8", "0");
        zirk_hx_printf(&b, "}\n");
    } else {
        zirk_hx_printf(&b, "fn %s(a: *const i64, o: *i64) {\n", a);
        // In this layout a string sits in line with the other arguments and takes two slots. For
        // (n: i64, s: string, b: bool) n is a[0], s starts at a[1] and b is a[3].
        u32 s = 0;
        for (u32 k = 0; k < f->param_count; k++) {
            const HxPlan *p = plans[k];
            switch (p->kind) {
            case HX_BOOL: zirk_hx_printf(&b, "    let p%u: bool = a[%u] != 0;\n", k, s); break;
            case HX_F32: zirk_hx_printf(&b, "    let p%u: f32 = %.*s.host_f32_arg(a[%u]);\n", k, V, vm, s); break;
            case HX_F64: zirk_hx_printf(&b, "    let p%u: f64 = %.*s.host_f64_arg(a[%u]);\n", k, V, vm, s); break;
            case HX_STRING: zirk_hx_printf(&b, "    let p%u: string = %.*s.host_string_arg(a, %u);\n", k, V, vm, s); break;
            default: zirk_hx_printf(&b, "    let p%u: %s = a[%u] as %s;\n", k, p->type_text, s, p->type_text); break;
            }
            s += p->kind == HX_STRING ? 2 : 1;
        }
        if (res->kind == HX_VOID) {
            zirk_hx_printf(&b, "    %s;\n", ct);
        } else if (res->kind == HX_OPTIONAL) {
            // o[0] tells whether there is a value, which then starts at o[1]. For null only o[0]
            // is written. The unwrapping `r!` stands inside the null test, so it applies to a
            // present value.
            zirk_hx_printf(&b, "    let r: %s = %s;\n    if (r != null) {\n    o[0] = 1;\n    ", res->type_text, ct);
            zirk_hx_write(&b, res->inner, 0, "", host, "r!", "1", "0");
            zirk_hx_printf(&b, "\n    } else { o[0] = 0; }\n");
        } else if (res->kind == HX_FALLIBLE && (!res->inner || res->inner->kind == HX_VOID)) {
            // For a fallible result o[0] has the opposite sense to the optional: 1 means failure,
            // with the error code in o[1], and 0 means success.
            zirk_hx_printf(&b, "    %s or { o[0] = 1; o[1] = err as i64; return; };\n    o[0] = 0;\n", ct);
        } else if (res->kind == HX_FALLIBLE) {
            // The error branch returns, so the lines after it run on success only, with `r`
            // already holding the bare value that goes to o[1] and on.
            zirk_hx_printf(&b, "    let r: %s = %s or { o[0] = 1; o[1] = err as i64; return; };\n    o[0] = 0;\n    ",
                           res->inner->type_text, ct);
            zirk_hx_write(&b, res->inner, 0, "", host, "r", "1", "0");
            zirk_hx_printf(&b, "\n");
        } else {
            zirk_hx_printf(&b, "    let r: %s = %s;\n    ", res->type_text, ct);
            // A result that is neither optional nor fallible has no flag in front, so its value
            // starts at o[0].
            zirk_hx_write(&b, res, 0, "", host, "r", "0", "0");
            zirk_hx_printf(&b, "\n");
        }
        zirk_hx_printf(&b, "}\n");
    }
    // The adapter is taken where a C function is wanted, so the address is
    // the one native code calls (its C entry), not the machine's own number
    // of the function, which a cast alone would give.
    zirk_hx_printf(&b, "fn %s() -> i64 {\n    let f: extern fn(*const i64, *i64) = %s;\n    return f as i64;\n}\n", entry, a);
    // The call text was already copied into `b`, perhaps incomplete, so a failure in either small
    // buffer must count as a failure of the whole.
    if (args.oom || call.oom) b.oom = 1;
    free(args.text);
    free(call.text);
    if (b.oom) {
        free(b.text);
        ct_error(st, at, zirk_arena_oom_message());
        return false;
    }
    char *text = zirk_arena_strndup(st->arena, b.text, b.len);
    u64 len = b.len;
    free(b.text);
    AstModule *parsed =
        text ? zirk_parse_source(st->arena, text, len, zirk_loc_file(at) ? zirk_loc_file(at) : "<host entry>", st->diag, st->user) : nullptr;
    if (!parsed) {
        st->failed = 1;
        return false;
    }
    // The marks have to be set while the new functions are still a list of their own, which is why
    // the parse is done here and not through append_code. `is_generated` also keeps both functions
    // out of ct_pub_fn's reach.
    for (AstFn *g = parsed->fns; g; g = g->next) {
        g->is_generated = 1;
        // The embedding calls an entry on whichever thread runs the script
        // that calls the host function.
        if (same(g->name, g->name_len, a, static_cast<u32>(an))) g->is_host_entry = g->is_any_thread = 1;
    }
    ct_append_glue(st, parsed);
    return true;
}

AstExpr *ct_host_entry_expr(ComptimeState *st, const AstExpr *e, const char *vm, u32 vm_len) {
    // Any argument count but one leaves `arg` null; then no import is found, `f` is null, and the
    // one error below covers every malformed use.
    const AstExpr *arg = e->arg_count == 1 ? e->args[0] : nullptr;
    const AstImport *im = nullptr;
    if (arg && arg->kind == EXPR_FIELD && arg->base && arg->base->kind == EXPR_IDENT)
        for (const AstImport *i = st->module->imports; i; i = i->next)
            if (i->resolved && i->resolved != st->module && !i->name_count &&
                same(i->alias, i->alias_len, arg->base->name, arg->base->name_len))
                im = i;
    AstFn *f = im ? ct_pub_fn(im->resolved, arg->name, arg->name_len) : nullptr;
    if (!f) {
        ct_error(st, e->loc, "@host_entry takes a pub function of an imported module: `m.f`");
        return nullptr;
    }
    const char *name = nullptr;
    u32 len = 0;
    if (!ct_host_adapter(st, e->loc, im->alias, im->alias_len, im->resolved, f, &name, &len, vm, vm_len)) {
        st->failed = 1;
        return nullptr;
    }
    // The expression is replaced by a call without arguments to the generated entry function,
    // which yields the adapter's address as an i64.
    AstExpr *call = ct_x_call(st->arena, name, e->loc, 0, nullptr);
    if (!call) st->failed = 1;
    return call;
}
