// Dispatch glue of host-driven components: the planner's type lookup that
// every glue generator gives the host-exchange planner, and the unpack
// methods `__dx_<dispatch>` through which the embedding API's flat dispatch
// calls a handler whose arguments or result need more than plain slots
// (they arrive and leave as rows of 64-bit slots and strings).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../check/modlookup.h"
#include "../front/regions.h"
#include "../lower/hx.h"
#include "ct_local.h"

// The lengths are compared first, so memcmp never reads past the shorter name; the names come with
// a length and need no terminator.
static bool same(const char *a, u32 an, const char *b, u32 bn) { return an == bn && memcmp(a, b, an) == 0; }

// The last component of a module's path without ".zirk".
static void short_name(const AstModule *m, char *out, u32 cap) {
    // A null module or path yields an empty name. The loop keeps the position after the last
    // separator of either style, so "ui/hud.zirk" becomes "hud.zirk" and then "hud".
    const char *p = m && m->path ? m->path : "";
    const char *s = p;
    for (const char *q = p; *q; q++)
        if (*q == '/' || *q == '\\') s = q + 1;
    u32 n = static_cast<u32>(strlen(s));
    if (n > 5 && memcmp(s + n - 5, ".zirk", 5) == 0) n -= 5;
    snprintf(out, cap, "%.*s", static_cast<int>(n), s);
}

// Finds the declaration behind a type name as seen from `module` and writes into `text` the
// spelling that code in `lk->st->module` must use for it. On success exactly one of the three
// declaration outputs is non-null. They can also be set when the result is false: the type was
// found, but the current module has no way to name it, and `lk->qualified` is filled to tell that
// case apart.
bool ct_hx_lookup(void *user, AstModule *module, const char *name, u32 len, AstStruct **out_struct, AstEnum **out_enum,
                  AstTagged **out_tagged, AstModule **out_module, char *text, u32 text_cap, char *err, u32 err_cap) {
    GlueTypeLookup *lk = static_cast<GlueTypeLookup *>(user);
    AstModule *cur = lk->st->module;
    // Type aliases of the module lead to their named targets.
    for (u32 step = 0; step < 16 && module; step++) {
        ModuleDeclRef r = zirk_module_lookup(module, name, len);
        if (r.kind != DECL_TYPE_ALIAS) break;
        AstTypeAlias *a = static_cast<AstTypeAlias *>(r.decl);
        if (!a->type || a->type->kind != TREF_NAMED) break;
        name = a->type->name;
        len = a->type->name_len;
    }
    AstModule *search = module;
    const char *alias = nullptr;
    u32 alias_len = 0;
    const char *dot = static_cast<const char *>(memchr(name, '.', len));
    const char *bare = name;
    u32 bare_len = len;
    if (dot) {
        alias = name;
        alias_len = static_cast<u32>(dot - name);
        bare = dot + 1;
        bare_len = len - alias_len - 1;
        AstModule *found = nullptr;
        // There is no early exit, so the last resolved import with this alias wins. The imports
        // searched are those of the module the type is looked up from, not of the one that
        // receives the code.
        for (const AstImport *im = module ? module->imports : nullptr; im; im = im->next)
            if (same(im->alias, im->alias_len, alias, alias_len) && im->resolved) found = im->resolved;
        if (!found) {
            if (err_cap) snprintf(err, err_cap, "'%.*s' is not a type it can see", static_cast<int>(len), name);
            return false;
        }
        search = found;
    }
    AstStruct *sd = nullptr;
    AstEnum *ed = nullptr;
    AstTagged *gd = nullptr;
    // Structs come first, then enums, then tagged unions, each searched only while nothing has
    // matched, so at most one of the three pointers gets set.
    for (AstStruct *s = search ? search->structs : nullptr; s && !sd; s = s->next)
        if (!s->stub_origin && same(s->name, s->name_len, bare, bare_len)) sd = s;
    for (AstEnum *e = search && !sd ? search->enums : nullptr; e && !ed; e = e->next)
        if (!e->stub_origin && same(e->name, e->name_len, bare, bare_len)) ed = e;
    for (AstTagged *t = search && !sd && !ed ? search->tagged : nullptr; t && !gd; t = t->next)
        if (!t->stub_origin && same(t->name, t->name_len, bare, bare_len)) gd = t;
    if (!sd && !ed && !gd) {
        if (err_cap) snprintf(err, err_cap, "'%.*s' is not a struct, enum or tagged union", static_cast<int>(len), name);
        return false;
    }
    *out_struct = sd;
    *out_enum = ed;
    *out_tagged = gd;
    *out_module = search;
    // A type that lives in `lk->m` is spelled with the alias the caller supplied, ahead of the
    // other spellings. ct_dispatch_unpack leaves both fields zero, so it never takes this branch.
    if (search == lk->m && lk->alias_len) {
        snprintf(text, text_cap, "%.*s.%.*s", static_cast<int>(lk->alias_len), lk->alias, static_cast<int>(bare_len), bare);
        return true;
    }
    if (search == cur) {
        snprintf(text, text_cap, "%.*s", static_cast<int>(bare_len), bare);
        return true;
    }
    for (const AstImport *im = cur ? cur->imports : nullptr; im; im = im->next)
        if (im->resolved == search && im->name_count == 0) {
            snprintf(text, text_cap, "%.*s.%.*s", static_cast<int>(im->alias_len), im->alias, static_cast<int>(bare_len), bare);
            return true;
        }
    // Both names are kept in `lk` for the caller's own message. Without a written alias the module
    // is called after its file, so a type Color from "ui/hud.zirk" is reported as "hud.Color".
    memset(lk->module_name, 0, sizeof lk->module_name);
    memset(lk->qualified, 0, sizeof lk->qualified);
    if (alias) snprintf(lk->module_name, sizeof lk->module_name, "%.*s", static_cast<int>(alias_len), alias);
    else short_name(search, lk->module_name, sizeof lk->module_name);
    snprintf(lk->qualified, sizeof lk->qualified, "%s.%.*s", lk->module_name, static_cast<int>(bare_len), bare);
    if (err_cap) snprintf(err, err_cap, "the game cannot name %s", lk->qualified);
    return false;
}

static bool has_method(const AstComponent *c, const char *name, u32 len) {
    for (const AstFn *f = c->methods; f; f = f->next)
        if (same(f->name, f->name_len, name, len)) return true;
    return false;
}

static bool has_fn(const AstModule *m, const char *name) {
    u32 n = static_cast<u32>(strlen(name));
    for (const AstFn *f = m->fns; f; f = f->next)
        if (!f->receiver && same(f->name, f->name_len, name, n)) return true;
    return false;
}

// A handler the host cannot reach is said where the dispatch is declared,
// not left as a gap the host finds at run time; the script's own calls of it
// still compile.
static void dx_skipped(ComptimeState *st, const AstComponent *c, const AstDispatch *d, const char *why) {
    if (!st->diag) return;
    const char *msg = ct_fmt(st->arena, "dispatch '%.*s' of host-driven component '%.*s' cannot be called by the host: %s",
                             static_cast<int>(d->name_len), d->name, static_cast<int>(c->name_len), c->name, why);
    zirk_diag_emit(st->diag, st->user, DIAG_WARNING, d->loc, msg ? msg : why, nullptr);
}

bool ct_dispatch_unpack(ComptimeState *st, AstModule *m, AstComponent *c, AstDispatch *ds, u32 count) {
    // `top` gathers the free helper functions and `meth` the methods of all dispatches, so one
    // parse at the end extends the module. Both are heap buffers, freed at the function's single
    // exit.
    HxBuffer top, meth;
    memset(&top, 0, sizeof top);
    memset(&meth, 0, sizeof meth);
    u32 written = 0;
    bool ok = true;
    for (u32 i = 0; i < count && ok; i++) {
        AstDispatch *d = &ds[i];
        if (!has_method(c, d->name, d->name_len) || d->param_count > 64) continue;
        GlueTypeLookup lk;
        memset(&lk, 0, sizeof lk);
        lk.st = st;
        HxPlan *plans[65];
        char err[512];
        bool crosses = true;
        for (u32 k = 0; k < d->param_count && crosses; k++) {
            plans[k] = zirk_hx_plan(st->arena, ct_hx_lookup, &lk, m, d->params[k].type, err, sizeof err);
            if (!plans[k]) {
                dx_skipped(st, c, d,
                           ct_fmt(st->arena, "parameter '%.*s' does not cross: %s", static_cast<int>(d->params[k].name_len),
                                  d->params[k].name, err));
                crosses = false;
            }
        }
        if (!crosses) continue;
        HxPlan *res = zirk_hx_plan(st->arena, ct_hx_lookup, &lk, m, d->result, err, sizeof err);
        if (!res) {
            dx_skipped(st, c, d, ct_fmt(st->arena, "its result does not cross: %s", err));
            continue;
        }
        bool agg_param = false;
        for (u32 k = 0; k < d->param_count; k++) agg_param = agg_param || plans[k]->kind >= HX_STRUCT;
        bool agg_res = res->kind >= HX_STRUCT;
        // A handler that takes and returns integers gets no unpacker; one with a struct parameter
        // or a struct result does. A fallible result in the aggregate range rules it out, whatever
        // the parameters are.
        bool needs = (agg_res && res->kind != HX_FALLIBLE) || (!agg_res && agg_param);
        if (!needs) continue;
        u64 in_slots = 0, in_strs = 0;
        for (u32 k = 0; k < d->param_count; k++) in_slots += plans[k]->i64_count, in_strs += plans[k]->str_count;
        // Each of the four counts gets 16 bits in the number `__dxn_<dispatch>` returns, so 65535
        // is the largest that fits. A bigger one would run into its neighbour's bits.
        if (in_slots > 0xFFFF || in_strs > 0xFFFF || res->i64_count > 0xFFFF || res->str_count > 0xFFFF) {
            dx_skipped(st, c, d, "its arguments or result take more than 65535 slots");
            continue;
        }
        char prefix[300];
        // Component Door with dispatch open gives "__dx_Door_open_", which keeps the helpers of
        // different dispatches apart in the module's function list. snprintf returns the full
        // length wanted, so a value of 300 or more means the prefix was cut.
        int pn = snprintf(prefix, sizeof prefix, "__dx_%.*s_%.*s_", static_cast<int>(c->name_len), c->name,
                          static_cast<int>(d->name_len), d->name);
        if (pn < 0 || static_cast<u32>(pn) >= sizeof prefix) {
            dx_skipped(st, c, d, "its name is too long for the generated unpacker");
            ok = false;
            break;
        }
        u32 counter = 1;
        for (u32 k = 0; k < d->param_count; k++) zirk_hx_emit(&top, plans[k], 1, prefix, "__dxf_", &counter);
        zirk_hx_emit(&top, res, 1, prefix, "__dxf_", &counter);
        zirk_hx_printf(&meth, "    fn __dx_%.*s(r: *const i64, rs: *const string, s: *i64, ss: *string) {\n",
                       static_cast<int>(d->name_len), d->name);
        // Running offsets into the slot row and the string row. If the first parameter takes 3
        // slots and 1 string and the second 1 slot, they are read at 0/0 and 3/1, and the totals
        // end as 4 and 1.
        u64 io = 0, so = 0;
        HxBuffer args;
        memset(&args, 0, sizeof args);
        for (u32 k = 0; k < d->param_count; k++) {
            char slot[32], spos[32];
            snprintf(slot, sizeof slot, "%llu", static_cast<unsigned long long>(io));
            snprintf(spos, sizeof spos, "%llu", static_cast<unsigned long long>(so));
            zirk_hx_printf(&meth, "        let __p%u: %s = ", k, plans[k]->type_text);
            zirk_hx_read(&meth, plans[k], 1, prefix, "__dxf_", slot, spos);
            zirk_hx_printf(&meth, ";\n");
            zirk_hx_printf(&args, "%s__p%u", k ? ", " : "", k);
            io += plans[k]->i64_count;
            so += plans[k]->str_count;
        }
        HxBuffer call;
        memset(&call, 0, sizeof call);
        zirk_hx_printf(&call, "%.*s(%s)", static_cast<int>(d->name_len), d->name, args.text ? args.text : "");
        zirk_hx_printf(&meth, "    ");
        zirk_hx_write_result(&meth, res, 1, prefix, "__dxf_", call.text ? call.text : "", "0", "0");
        zirk_hx_printf(&meth, "    }\n");
        // The rows the unpacker reads and writes, for the host's flat
        // dispatch to check its own against: a row of another size would be
        // read past its end or written past the result row.
        u64 rsz = res->i64_count, rzs = res->str_count;
        // From the lowest bits up: argument slots, argument strings, result slots, result strings.
        // With 4, 1, 2 and 0 the method returns 4 + 65536 + 2 * 4294967296 = 8590000132.
        zirk_hx_printf(&meth, "    fn __dxn_%.*s() -> i64 { return %llu; }\n", static_cast<int>(d->name_len), d->name,
                       static_cast<unsigned long long>(io | so << 16 | rsz << 32 | rzs << 48));
        // These two buffers are freed here, so a failed allocation in either is carried over to
        // `meth`; otherwise cut-off text would reach the parser unnoticed.
        if (args.oom || call.oom) meth.oom = 1;
        free(args.text);
        free(call.text);
        written++;
    }
    bool result = ok;
    if (ok && written) {
        HxBuffer all;
        memset(&all, 0, sizeof all);
        // An earlier component of the same module may already have brought the helpers in. The
        // presence of this one function stands for the whole set, which must not be defined twice.
        if (!has_fn(m, "__dxf_f64_bits")) zirk_hx_float_helpers(&all, "__dxf_");
        zirk_hx_printf(&all, "%s", top.text ? top.text : "");
        // The methods are wrapped in a throwaway component so that they parse as methods. Only its
        // method list is used, spliced into `c` below, where the handlers they call by bare name
        // live.
        zirk_hx_printf(&all, "component __Dx {\n%s}\n", meth.text ? meth.text : "");
        char *text = (all.oom || top.oom || meth.oom) ? nullptr : zirk_arena_strndup(st->arena, all.text, all.len);
        u64 len = all.len;
        free(all.text);
        AstModule *parsed = text ? zirk_parse_source(st->arena, text, len, zirk_loc_file(c->loc) ? zirk_loc_file(c->loc) : "<dispatch code>",
                                                     st->diag, st->user)
                                 : nullptr;
        if (!parsed || !parsed->components) {
            st->failed = 1;
            result = false;
        } else {
            AstFn **tail = &m->fns;
            while (*tail) tail = &(*tail)->next;
            // The generated functions take the component's location, since positions inside the
            // generated text match nothing in the user's source. The marks are set before the list
            // is linked in, so the walk touches new functions only.
            for (AstFn *f = parsed->fns; f; f = f->next) {
                f->is_generated = 1;
                f->loc = c->loc;
            }
            *tail = parsed->fns;
            tail = &c->methods;
            while (*tail) tail = &(*tail)->next;
            for (AstFn *f = parsed->components->methods; f; f = f->next) {
                f->is_generated = 1;
                f->loc = c->loc;
            }
            *tail = parsed->components->methods;
        }
    }
    free(top.text);
    free(meth.text);
    return result;
}

// The glue of a host-driven component, in order: save and load methods,
// the unpackers of every dispatch, then (with a view) its view glue.
bool ct_component_glue(ComptimeState *st, AstComponent *c) {
    if (!ct_save_code(st, c)) return false;
    if (!ct_dispatch_unpack(st, st->module, c, c->dispatches, c->dispatch_count)) return false;
    return !c->view || ct_view_code(st, st->module, c);
}

static bool host_call(const AstModule *m, const AstStmt *s) {
    // Only a call that is a statement by itself counts, and its callee must be exactly `alias.f`.
    // A call whose value is bound or used in a larger expression is not recognised.
    if (s->kind != STMT_EXPR || !s->expr || s->expr->kind != EXPR_CALL) return false;
    const AstExpr *callee = s->expr->callee;
    if (!callee || callee->kind != EXPR_FIELD || !callee->base || callee->base->kind != EXPR_IDENT) return false;
    for (const AstImport *im = m->imports; im; im = im->next)
        if (im->from_host && same(im->alias, im->alias_len, callee->base->name, callee->base->name_len)) return true;
    return false;
}

// The statements directly inside the component's blocks: one that calls a
// function of a host import (`alias.f(...)`) makes the component host-driven.
bool ct_component_hosted(const AstModule *m, const AstComponent *c) {
    for (const AstStmt *b = c->comptime_blocks; b; b = b->next) {
        // Blocks of another kind are passed over here, while ct_component_only_host_calls answers
        // false on them. The search does not go into nested statements, so a host call inside a
        // condition's body goes unseen.
        if (b->kind != STMT_COMPTIME_BLOCK && b->kind != STMT_BLOCK) continue;
        for (const AstStmt *s = b->stmts; s; s = s->next)
            if (host_call(m, s)) return true;
    }
    return false;
}

bool ct_component_only_host_calls(const AstModule *m, const AstComponent *c) {
    // With no blocks, or only empty ones, the answer is true although ct_component_hosted says
    // false for the same component. Use both to learn that host calls exist and that nothing else
    // does.
    for (const AstStmt *b = c->comptime_blocks; b; b = b->next) {
        if (b->kind != STMT_COMPTIME_BLOCK && b->kind != STMT_BLOCK) return false;
        for (const AstStmt *s = b->stmts; s; s = s->next)
            if (!host_call(m, s)) return false;
    }
    return true;
}
