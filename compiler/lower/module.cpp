// The lowering entry point and the module driver: type tables, globals, one
// TAC function per declaration, the generated enum functions, the module
// initialiser, the C boundary (signatures of externs and C entry wrappers),
// then every body.
#include <cstdlib>
#include <cstring>

#include "check/decls.h"
#include "check/modlookup.h"
#include "codegen/pool.h"
#include "front/asm_x64.h"
#include "lower_ctx.h"
#include "tac/tac_dce.h"
#include "tac/tac_emit.h"

// ---- settings

// Declarations handed to the pool go in runs of this many. Their count goes
// to waiting helpers from two runs on: it wakes the helpers that the fill
// after it takes (10,000 lines: the count 45 us here, 27 on the pool).
enum : u32 { DECL_RUN = 128, DECL_POOL_FROM = 2 * DECL_RUN };

static bool g_lower_global_drops = false;
static bool g_lower_t0_bounds = false;
static bool g_checking = false;
static SourceOverlayFn g_overlay = nullptr;
static void *g_overlay_user = nullptr;

void zirk_set_lower_global_drops(bool on) { g_lower_global_drops = on; }
void zirk_set_t0_bounds_checks(bool on) { g_lower_t0_bounds = on; }
void zirk_set_checking(bool on) { g_checking = on; }
bool zirk_checking(void) { return g_checking; }
void zirk_module_set_overlay(SourceOverlayFn fn, void *user) {
    g_overlay = fn;
    g_overlay_user = fn ? user : nullptr;
}
SourceOverlayFn zirk_module_overlay(void **out_user) {
    if (out_user) *out_user = g_overlay_user;
    return g_overlay;
}

// ---- the C boundary

// Flattens a struct into its scalar leaves (depth first, then sorted by
// offset); false beyond 16 levels or 256 leaves.
static bool flatten(LowerContext *c, i32 s, u32 base, CabiField *out, u32 *n, u32 depth) {
    if (s < 0 || depth > 16) return false;
    StructLayout *L = &c->structs[s];
    for (u32 f = 0; f < L->field_count; f++) {
        u32 rk = lwr_sl_rtypes(L)[f], off = base + lwr_sl_offsets(L)[f];
        if (rk == RK_STRUCT && lwr_sl_struct(L)[f] >= 0) {
            if (!flatten(c, lwr_sl_struct(L)[f], off, out, n, depth + 1)) return false;
            continue;
        }
        u32 count = 1, kind = rk, stride = 0;
        if (rk == RK_ARRAY) {
            count = lwr_sl_counts(L)[f];
            kind = lwr_sl_elem(L)[f];
            if (kind == RK_STRUCT) {
                u32 es = lwr_struct_byte_size(c, lwr_sl_struct(L)[f]);
                for (u32 i = 0; i < count; i++)
                    if (!flatten(c, lwr_sl_struct(L)[f], off + i * es, out, n, depth + 1)) return false;
                continue;
            }
            stride = lwr_rtype_field_size(kind);
        }
        if (kind == RK_FN || kind == RK_OPTIONAL) kind = RK_PTR;
        if (kind == RK_COLOR || kind == RK_ENUM) kind = RK_I64;
        if (!(kind >= RK_BOOL && kind <= RK_PTR)) return false;
        for (u32 i = 0; i < count; i++) {
            if (*n >= 256) return false;
            out[(*n)++] = CabiField{off + i * stride, kind};
        }
    }
    return true;
}

// The C type of a Zirk type; false (strict) for a type with no C form. A
// lenient signature records optionals and T or E by their kind and anything
// else without a C form as a pointer.
static bool cabi_of(LowerContext *c, AstTypeRef *t, bool strict, CabiType *ct) {
    memset(ct, 0, sizeof *ct);
    AstTypeRef *r = lwr_resolve_alias(c, t);
    if (!r) return true;
    ValueKind v = lwr_vkind_of_type(c, r);
    u32 rk = v.kind ? v.kind : lwr_resolve_rtype(c, r);
    if (r->kind == TREF_NAMED && lwr_find_enum(c, r->name, r->name_len) >= 0) rk = RK_I64;
    if (rk == RK_COLOR) rk = RK_I64;
    if (rk == RK_FN) rk = RK_PTR;
    if (rk == RK_STRUCT && v.struct_index >= 0 && !c->structs[v.struct_index].is_union) {
        StructLayout *L = &c->structs[v.struct_index];
        CabiField tmp[256];
        u32 n = 0;
        if (!flatten(c, v.struct_index, 0, tmp, &n, 0)) {
            if (strict) return false;
            ct->kind = RK_PTR;
            ct->size = ct->align = 8;
            return true;
        }
        for (u32 i = 1; i < n; i++)  // stable insertion sort by offset
            for (u32 j = i; j > 0 && tmp[j - 1].offset > tmp[j].offset; j--) {
                CabiField x = tmp[j];
                tmp[j] = tmp[j - 1];
                tmp[j - 1] = x;
            }
        ct->kind = RK_STRUCT;
        ct->size = L->size;
        ct->align = L->align ? L->align : 8;
        ct->fields = static_cast<CabiField *>(zirk_arena_alloc(c->arena, sizeof(CabiField) * (n ? n : 1), 8));
        if (!ct->fields) return false;
        memcpy(ct->fields, tmp, sizeof(CabiField) * n);
        ct->field_count = n;
        return true;
    }
    if (rk == RK_VOID) return true;
    if (rk >= RK_BOOL && rk <= RK_PTR) {
        ct->kind = rk;
        ct->size = ct->align = rk == RK_PTR ? 8 : lwr_rtype_field_size(rk);
        return true;
    }
    if (strict) return false;
    ct->kind = rk == RK_OPTIONAL || rk == RK_FALLIBLE ? rk : static_cast<u32>(RK_PTR);
    ct->size = ct->align = 8;
    return true;
}

static TacCabiSig *cabi_sig_of(LowerContext *c, AstFn *d, bool strict) {
    TacCabiSig *s = static_cast<TacCabiSig *>(zirk_arena_alloc(c->arena, sizeof(TacCabiSig), 8));
    if (!s) return nullptr;
    memset(s, 0, sizeof *s);
    s->param_count = d->param_count;
    s->params = static_cast<CabiType *>(zirk_arena_alloc(c->arena, sizeof(CabiType) * (d->param_count ? d->param_count : 1), 8));
    if (!s->params) return nullptr;
    for (u32 i = 0; i < d->param_count; i++)
        if (!cabi_of(c, d->params[i].type, strict, &s->params[i])) return nullptr;
    if (!cabi_of(c, d->result, strict, &s->result)) return nullptr;
    s->variadic = d->is_variadic;
    return s;
}

// The strict C signature of an `extern fn` pointer type, or null.
TacCabiSig *lwr_cabi_fnptr_sig(LowerContext *c, AstTypeRef *ft) {
    if (!ft || ft->kind != TREF_FN) return nullptr;
    TacCabiSig *s = static_cast<TacCabiSig *>(zirk_arena_alloc(c->arena, sizeof(TacCabiSig), 8));
    if (!s) return nullptr;
    memset(s, 0, sizeof *s);
    s->param_count = ft->param_count;
    s->params = static_cast<CabiType *>(zirk_arena_alloc(c->arena, sizeof(CabiType) * (ft->param_count ? ft->param_count : 1), 8));
    if (!s->params) return nullptr;
    for (u32 i = 0; i < ft->param_count; i++)
        if (!cabi_of(c, ft->params[i], true, &s->params[i])) return nullptr;
    if (!cabi_of(c, ft->result, true, &s->result)) return nullptr;
    return s;
}

// The runtime's query whether the calling thread is one zirk started.
static i32 thread_query(LowerContext *c) {
    i32 q = lwr_find_fn(c, "__zirkrt_on_zirk_thread", 23);
    if (q >= 0 && c->module->fns[q].block_count == 0) return q;
    TacFn *f = tac_fn_create(c->module, "__zirkrt_on_zirk_thread", 23, 0);
    if (!f) return -1;
    f->lib_name = "zirkrt100";
    f->lib_name_len = 9;
    f->ret_kind = RK_I64;
    f->module_index = TAC_NONE;
    u32 fi = c->module->fn_count - 1;
    lwr_fn_index_add(c, fi);
    return static_cast<i32>(fi);
}

// The wrapper `__cabi$<name>` through which C calls function fn.
static i32 make_c_entry(LowerContext *c, i32 fn, TacCabiSig *sig) {
    u32 nl = c->module->fns[fn].name_len;
    char *name = static_cast<char *>(zirk_arena_alloc(c->arena, nl + 8, 1));
    if (!name) return -1;
    memcpy(name, "__cabi$", 7);
    memcpy(name + 7, c->module->fns[fn].name, nl);
    name[nl + 7] = 0;
    AstFn *d = static_cast<u32>(fn) < c->ast_fn_count ? c->ast_fns[fn] : nullptr;
    bool checked = !(d && d->is_any_thread) && !c->ast->is_runtime && c->profile != AST_PROFILE_T0;
    i32 query = checked ? thread_query(c) : -1;
    if (checked && query < 0) return -1;
    u32 np = c->module->fns[fn].param_count, ret_kind = c->module->fns[fn].ret_kind;
    TacFn *w = tac_fn_create(c->module, name, nl + 7, np);
    if (!w) return -1;
    u32 wi = c->module->fn_count - 1;
    const TacFn *f = &c->module->fns[fn];
    w->c_entry = 1;
    w->host_entry = f->host_entry;  // a trap inside goes to the host through the result block
    w->cabi_sig = sig;
    w->ret_kind = ret_kind;
    w->module_index = f->module_index;
    w->exported = f->exported;
    w->any_thread = f->any_thread;
    for (u32 i = 0; i < np; i++) {
        u32 k = f->reg_kinds && i < f->reg_kind_cap ? f->reg_kinds[i] : 0;
        if (!k && sig && i < sig->param_count) k = sig->params[i].kind == RK_STRUCT ? RK_PTR : sig->params[i].kind;
        tac_fn_alloc_reg(w);
        tac_fn_set_reg_type(w, i, k ? k : RK_I64);
    }
    SourcePos none = {};
    TacBlock *entry = tac_block_create(w);
    u32 main_block = tac_block_index(w, entry);
    if (checked) {
        TacFn *wf = &c->module->fns[wi];
        u32 ok = tac_block_index(wf, tac_block_create(wf));
        u32 bad = tac_block_index(wf, tac_block_create(wf));
        u32 r = tac_new_reg(wf, RK_I64);
        tac_emit(&wf->blocks[main_block], TAC_CALL, r, tac_imm(query), k_tac_none, 0, none);
        lwr_note_call(c, query);
        tac_emit(&wf->blocks[0], TAC_BRANCH, TAC_NONE, tac_reg(r), tac_imm(ok), bad, none);
        char text[400];
        int n = snprintf(text, sizeof text, "trap: C called '%.*s' on a thread zirk did not start (mark it @any_thread)\n",
                         static_cast<int>(nl), c->module->fns[fn].name);
        u32 len = n < 0 ? 0 : n > 319 ? 319 : static_cast<u32>(n);
        u32 si = tac_module_add_string(c->module, text, len);
        tac_emit(&c->module->fns[wi].blocks[bad], TAC_TRAP, TAC_NONE, tac_imm(si == TAC_NONE ? 0 : si), k_tac_none, 0, none);
        main_block = ok;
    }
    TacFn *wf = &c->module->fns[wi];
    for (u32 i = 0; i < np; i++) tac_emit(&wf->blocks[main_block], TAC_ARG, TAC_NONE, tac_reg(i), tac_imm(i), 0, none);
    u32 r = ret_kind ? tac_new_reg(wf, ret_kind) : TAC_NONE;
    tac_emit(&wf->blocks[main_block], TAC_CALL, r, tac_imm(fn), k_tac_none, np, none);
    lwr_note_call(c, fn);
    tac_emit(&wf->blocks[main_block], TAC_RET, TAC_NONE, r == TAC_NONE ? k_tac_none : tac_reg(r), k_tac_none, 0, none);
    lwr_fn_index_add(c, wi);
    return static_cast<i32>(wi);
}

// The function C calls for Zirk function `fn` (made on first use), or -1
// after a report when its parameters and result have no C form.
i32 lwr_c_entry(LowerContext *c, i32 fn, SrcLoc at) {
    if (fn < 0 || static_cast<u32>(fn) >= c->ast_fn_count) return -1;
    AstFn *d = c->ast_fns[fn];
    // Already a C function; an import stub is one only when what it was
    // copied from is.
    const AstFn *o = d;
    for (u32 n = 0; o->is_stub && o->stub_origin && n < 64; n++) o = o->stub_origin;
    if (o->is_extern) return fn;
    if (c->c_entries && c->c_entries[fn] >= 0) return c->c_entries[fn];
    if (lwr_spec_refused(c)) return -1;
    if (!c->c_entries) {
        c->c_entries = static_cast<i32 *>(zirk_arena_alloc(c->arena, 4ull * c->ast_fn_count, 4));
        if (!c->c_entries) return -1;
        for (u32 i = 0; i < c->ast_fn_count; i++) c->c_entries[i] = -1;
    }
    TacCabiSig *sig = cabi_sig_of(c, d, true);
    if (!sig) {
        lwr_error(c, at, "'%.*s' cannot be called from C: its parameters and result must be C types",
                  static_cast<int>(d->name_len), d->name);
        return -1;
    }
    i32 w = make_c_entry(c, fn, sig);
    c->c_entries[fn] = w;
    return w;
}

// Exported functions that C cannot call directly (more than 8 parameters, or
// a struct parameter or result) are exported through a wrapper.
static void export_wrappers(LowerContext *c) {
    for (u32 i = 0; i < c->ast_fn_count; i++) {
        AstFn *d = c->ast_fns[i];
        if (!d->is_export || !d->body || d->is_extern || d->is_comptime) continue;
        bool wrap = d->param_count > 8 || lwr_resolve_rtype(c, d->result) == RK_STRUCT;
        for (u32 p = 0; p < d->param_count && !wrap; p++) wrap = lwr_resolve_rtype(c, d->params[p].type) == RK_STRUCT;
        if (!wrap) continue;
        TacCabiSig *sig = cabi_sig_of(c, d, false);
        i32 w = sig ? make_c_entry(c, static_cast<i32>(i), sig) : -1;
        if (w < 0) continue;
        TacFn *wf = &c->module->fns[w];
        wf->exported = 1;
        wf->link_name = d->c_name ? d->c_name : d->name;
        wf->link_name_len = d->c_name ? d->c_name_len : d->name_len;
        c->module->fns[i].exported = 0;
    }
}

// ---- globals

static bool constant_init(AstExpr *e, i64 *out, u32 kind) {
    if (!e) return false;
    if (e->kind == EXPR_INT) {
        if (kind == RK_F64) {
            double d = static_cast<double>(e->int_value);
            memcpy(out, &d, 8);
        } else if (kind == RK_F32) {
            float f = static_cast<float>(e->int_value);
            u32 b;
            memcpy(&b, &f, 4);
            *out = b;
        } else {
            *out = e->int_value;
        }
        return true;
    }
    if (e->kind == EXPR_BOOL) { *out = e->bool_value ? 1 : 0; return true; }
    if (e->kind == EXPR_FLOAT) {
        if (kind == RK_F32) {
            float f = static_cast<float>(e->float_value);
            u32 b;
            memcpy(&b, &f, 4);
            *out = b;
        } else {
            memcpy(out, &e->float_value, 8);
        }
        return true;
    }
    if (e->kind == EXPR_UNARY && e->op == TOK_MINUS && e->operand && e->operand->kind == EXPR_INT && kind != RK_F32 && kind != RK_F64) {
        *out = -e->operand->int_value;
        return true;
    }
    return false;
}

static void add_globals(LowerContext *c) {
    u32 n = 0;
    for (AstVar *v = c->ast->vars; v; v = v->next) n++;
    c->globals = static_cast<LowerGlobal *>(zirk_arena_alloc(c->arena, sizeof(LowerGlobal) * (n ? n : 1), 8));
    if (!c->globals) return;
    for (AstVar *v = c->ast->vars; v; v = v->next) {
        LowerGlobal *G = &c->globals[c->global_count];
        memset(G, 0, sizeof *G);
        G->name = v->name;
        G->name_len = v->name_len;
        G->decl = v;
        G->type = v->type;
        if (!G->type && v->init) {
            // An untyped global takes its initialiser's type; globals before it are known.
            c->global_count++;
            G->type = lwr_expr_type(c, v->init);
            c->global_count--;
        }
        G->vk = lwr_vkind_of_type(c, G->type);
        G->rtype = G->vk.kind ? G->vk.kind : lwr_resolve_rtype(c, G->type);
        G->is_wide = lwr_vkind_is_wide(G->vk) || G->vk.kind == RK_OPTIONAL || G->vk.kind == RK_FALLIBLE;
        u32 tg = tac_module_add_global(c->module, v->name, v->name_len, G->is_wide ? RK_PTR : (G->rtype ? G->rtype : RK_I64));
        if (tg == TAC_NONE) return;
        G->tac_global = tg;
        TacGlobal *T = &c->module->globals[tg];
        T->stub = v->is_stub;
        if (G->is_wide) {
            u32 size = 8, align = 8;
            if (!lwr_type_layout(c, G->type, &size, &align)) size = lwr_vkind_size(c, G->vk);
            T->storage_size = size ? size : 8;
            T->align = align < 8 ? 8 : align;
        } else {
            i64 iv;
            if (constant_init(v->init, &iv, G->rtype)) {
                T->init_value = static_cast<u64>(iv);
                T->has_init = 1;
            }
        }
        c->global_count++;
    }
}

// Starts the lowering of one function body: per-function state reset.
static void begin_fn(LowerContext *c, u32 fn) {
    c->fn_index = fn;
    c->local_count = 0;
    c->cleanup_count = 0;
    c->loop_depth = 0;
    c->temp_count = c->temp_base = 0;
    c->defer_depth = 0;
    c->scope_depth = 0;
    c->inline_result_local = -1;
    c->inline_fn = -1;
    c->inline_depth = 0;
    c->local_floor = 0;
    lwr_reset_local_names(c);
    c->block = lwr_new_block(c);
}

void lwr_begin_fn(LowerContext *c, u32 fn) { begin_fn(c, fn); }

// A new generated function without parameters, made current.
static bool begin_generated(LowerContext *c, const char *name, u32 len) {
    TacFn *f = tac_fn_create(c->module, name, len, 0);
    if (!f) return false;
    f->module_index = TAC_NONE;
    u32 fi = c->module->fn_count - 1;
    lwr_fn_index_add(c, fi);
    c->cur_fn = nullptr;
    c->ret_type = nullptr;
    begin_fn(c, fi);
    return true;
}

static bool global_needs_code(LowerGlobal *G) {
    AstExpr *e = G->decl->init;
    if (!e || e->kind == EXPR_NULL) return false;
    i64 iv;
    return G->is_wide || !constant_init(e, &iv, G->rtype);
}

// True when an array literal in a global's initialiser would be viewed by a
// slice after the initialiser has returned (reported at the literal); the
// literals of struct fields are followed field by field.
static bool constant_elems(const AstExpr *lit) {
    for (u32 i = 0; i < lit->elem_count; i++) {
        const AstExpr *x = lit->elems[i];
        bool k = x && (x->kind == EXPR_INT || x->kind == EXPR_FLOAT || x->kind == EXPR_BOOL || x->kind == EXPR_STRING ||
                       (x->kind == EXPR_UNARY && x->op == TOK_MINUS && x->operand &&
                        (x->operand->kind == EXPR_INT || x->operand->kind == EXPR_FLOAT)));
        if (!k) return false;
    }
    return true;
}

bool lwr_lit_views_frame(LowerContext *c, AstExpr *init, AstTypeRef *type, bool comp_field, u32 depth) {
    AstTypeRef *t = lwr_resolve_alias(c, type);
    if (depth > 32 || !init || !t) return false;
    if (t->kind == TREF_SLICE) {
        if (init->kind != EXPR_ARRAY_LIT || init->elem_count == 0) return false;
        if (t->is_const && constant_elems(init) && lwr_array_lit_is_static(c, init, t)) return false;
        if (comp_field)
            lwr_error(c, init->loc, "a component's slice field can't view an array literal unless it is a []const T of constant "
                                    "elements: it would outlive the code building it; keep the array in a component var");
        else if (depth > 0)
            lwr_error(c, init->loc, "a global's slice field can't view an array literal unless it is a []const T of constant "
                                    "elements: it would outlive the initializer; view a const array or a global array instead");
        else
            lwr_error(c, init->loc, "a global slice can't view an array literal unless it is a []const T of constant elements: "
                                    "it would outlive the initializer; view a const array or a global array instead");
        return true;
    }
    if (init->kind != EXPR_STRUCT_LIT) return false;
    ValueKind vk = lwr_vkind_of_type(c, t);
    if (vk.kind != RK_STRUCT || vk.struct_index < 0 || !c->structs[vk.struct_index].fields) return false;
    bool any = false;
    for (u32 i = 0; i < init->field_count; i++) {
        AstLitField *f = &init->fields[i];
        if (!f->value) continue;
        i32 fi = lwr_struct_field_index(c, vk.struct_index, f->name, f->name_len);
        if (fi < 0) continue;
        if (lwr_lit_views_frame(c, f->value, c->structs[vk.struct_index].fields[fi].type, comp_field, depth + 1)) any = true;
    }
    return any;
}

static void build_init(LowerContext *c) {
    bool any = false;
    for (u32 i = 0; i < c->global_count; i++)
        if (!c->globals[i].decl->is_stub && global_needs_code(&c->globals[i])) any = true;
    if (!any && !c->cpu_global) return;
    if (!begin_generated(c, "__zirk_init", 11)) return;
    lwr_emit_cpu_init(c, SrcLoc{});
    for (u32 i = 0; i < c->global_count; i++) {
        LowerGlobal *G = &c->globals[i];
        if (G->decl->is_stub || !global_needs_code(G)) continue;
        AstExpr *e = G->decl->init;
        SrcLoc at = e->loc;
        c->temp_base = c->temp_count;
        if (lwr_lit_views_frame(c, e, G->type, false, 0)) continue;
        lwr_report_stored_view_temp(c, e, G->type);
        if (G->is_wide && e->kind == EXPR_ARRAY_LIT && e->elem_count == 0 && G->vk.kind == RK_SLICE) continue;  // zeroed: empty
        if (G->is_wide) {
            bool owned = lwr_is_owned_temp(c, e);
            u32 v = lwr_lower_expr_as(c, e, G->vk.kind, G->type);
            u32 a = lwr_reg(c, RK_PTR);
            lwr_emit(c, TAC_GLOBAL_ADDR, a, tac_imm(G->tac_global), k_tac_none, 0, at);
            lwr_store_value(c, a, v, G->vk, at);
            if (lwr_vkind_managed(c, G->vk) && !(owned && lwr_temp_claim(c, v))) lwr_emit_copy_in_place(c, a, G->vk, at);
        } else {
            u32 v = lwr_lower_expr_as(c, e, G->rtype, G->type);
            lwr_emit(c, TAC_STORE_GLOBAL, TAC_NONE, tac_imm(G->tac_global), tac_reg(v), 0, at);
        }
        lwr_temp_emit_drops(c, c->temp_base, at);
        c->temp_count = c->temp_base = 0;
    }
    lwr_emit(c, TAC_RET, TAC_NONE, k_tac_none, k_tac_none, 0, SrcLoc{});
}

// The module's managed globals are dropped by `__zirk_fini`, which the
// machine runs after main, so a run ends with nothing left allocated.
static void build_fini(LowerContext *c) {
    if (!c->global_drops) return;
    bool any = false;
    for (u32 i = 0; i < c->global_count; i++)
        if (!c->globals[i].decl->is_stub && lwr_vkind_managed(c, c->globals[i].vk)) any = true;
    if (!any) return;
    if (!begin_generated(c, "__zirk_fini", 11)) return;
    for (u32 i = 0; i < c->global_count; i++) {
        LowerGlobal *G = &c->globals[i];
        if (G->decl->is_stub || !lwr_vkind_managed(c, G->vk)) continue;
        u32 a = lwr_reg(c, RK_PTR);
        lwr_emit(c, TAC_GLOBAL_ADDR, a, tac_imm(G->tac_global), k_tac_none, 0, SrcLoc{});
        lwr_emit_drop_value(c, a, G->vk, SrcLoc{});
        lwr_zero_bytes(c, a, lwr_vkind_size(c, G->vk), SrcLoc{});
    }
    lwr_emit(c, TAC_RET, TAC_NONE, k_tac_none, k_tac_none, 0, SrcLoc{});
}

// ---- generated enum functions

// Ends the current block returning a view {pointer, length}.
static void view_return(LowerContext *c, u32 ptr, u64 len) {
    u32 slot = lwr_alloca(c, 16, SrcLoc{});
    lwr_store_field(c, slot, 0, 8, ptr, SrcLoc{});
    u32 n = lwr_const(c, static_cast<i64>(len), RK_I64, SrcLoc{});
    lwr_store_field(c, slot, 8, 8, n, SrcLoc{});
    lwr_emit(c, TAC_RET, TAC_NONE, tac_reg(slot), k_tac_none, 0, SrcLoc{});
}

static void opt_return(LowerContext *c, u64 tag, u32 payload) {
    u32 slot = lwr_alloca(c, 16, SrcLoc{});
    u32 t = lwr_const(c, static_cast<i64>(tag), RK_I64, SrcLoc{});
    lwr_store_field(c, slot, 0, 8, t, SrcLoc{});
    lwr_store_field(c, slot, 8, 8, payload, SrcLoc{});
    lwr_emit(c, TAC_RET, TAC_NONE, tac_reg(slot), k_tac_none, 0, SrcLoc{});
}

static i32 make_fn(LowerContext *c, const char *base, u32 base_len, const char *suffix, u32 ret_kind) {
    u32 sl = static_cast<u32>(strlen(suffix));
    char *name = static_cast<char *>(zirk_arena_alloc(c->arena, base_len + sl + 1, 1));
    if (!name) return -1;
    memcpy(name, base, base_len);
    memcpy(name + base_len, suffix, sl + 1);
    i32 have = lwr_find_fn(c, name, base_len + sl);
    if (have >= 0) return -1;  // written by the program itself
    TacFn *f = tac_fn_create(c->module, name, base_len + sl, 1);
    if (!f) return -1;
    f->ret_kind = ret_kind;
    f->module_index = TAC_NONE;
    u32 fi = c->module->fn_count - 1;
    tac_fn_alloc_reg(f);
    tac_fn_set_reg_type(f, 0, RK_I64);
    lwr_fn_index_add(c, fi);
    return static_cast<i32>(fi);
}

static u32 enum_arg(LowerContext *c) {
    u32 l = tac_fn_add_local(lwr_fn(c));
    tac_fn_set_local_type(lwr_fn(c), l, RK_I64);
    lwr_emit(c, TAC_STORE, TAC_NONE, tac_imm(l), tac_reg(0), 0, SrcLoc{});
    u32 v = lwr_reg(c, RK_I64);
    lwr_emit(c, TAC_LOAD, v, tac_imm(l), k_tac_none, 0, SrcLoc{});
    return v;
}

static void build_enum_text_fn(LowerContext *c, EnumLayout *E, bool desc) {
    if (E->name_len >= 250) return;
    i32 fi = make_fn(c, E->name, E->name_len, desc ? "__desc" : "__name", RK_SLICE);
    if (fi < 0) return;
    begin_fn(c, static_cast<u32>(fi));
    u32 v = enum_arg(c);
    for (u32 i = 0; i < E->variant_count; i++) {
        AstEnumVariant *ev = &E->variants[i];
        const char *text = desc ? ev->doc : ev->name;
        u32 tl = desc ? ev->doc_len : ev->name_len;
        if (!text) continue;
        u32 k = lwr_const(c, ev->value, RK_I64, SrcLoc{});
        u32 t = lwr_reg(c, RK_BOOL);
        lwr_emit(c, TAC_CMP_EQ, t, tac_reg(v), tac_reg(k), 0, SrcLoc{});
        u32 hit = lwr_new_block(c), next = lwr_new_block(c);
        lwr_branch(c, t, hit, next, SrcLoc{});
        lwr_set_block(c, hit);
        u32 s = lwr_add_string(c, text, tl);
        u32 p = lwr_reg(c, RK_PTR);
        lwr_emit(c, TAC_CONST_STR, p, tac_imm(s == TAC_NONE ? 0 : s), k_tac_none, 0, SrcLoc{});
        view_return(c, p, tl);
        lwr_set_block(c, next);
    }
    view_return(c, lwr_const(c, 0, RK_PTR, SrcLoc{}), 0);
}

static void build_enum_fns(LowerContext *c) {
    for (u32 e = 0; e < c->enum_count; e++) {
        EnumLayout *E = &c->enums[e];
        build_enum_text_fn(c, E, false);
        bool has_desc = false;
        for (u32 i = 0; i < E->variant_count; i++)
            if (E->variants[i].doc) has_desc = true;
        if (has_desc) build_enum_text_fn(c, E, true);
        if (E->name_len >= 244) continue;
        i32 fi = make_fn(c, E->name, E->name_len, "__from_value", RK_OPTIONAL);
        if (fi < 0) continue;
        begin_fn(c, static_cast<u32>(fi));
        u32 v = enum_arg(c);
        u32 found = lwr_new_block(c);
        for (u32 i = 0; i < E->variant_count; i++) {
            bool seen = false;
            for (u32 j = 0; j < i && !seen; j++) seen = E->variants[j].value == E->variants[i].value;
            if (seen) continue;
            u32 k = lwr_const(c, E->variants[i].value, RK_I64, SrcLoc{});
            u32 t = lwr_reg(c, RK_BOOL);
            lwr_emit(c, TAC_CMP_EQ, t, tac_reg(v), tac_reg(k), 0, SrcLoc{});
            u32 next = lwr_new_block(c);
            lwr_branch(c, t, found, next, SrcLoc{});
            lwr_set_block(c, next);
        }
        opt_return(c, 0, lwr_const(c, 0, RK_I64, SrcLoc{}));
        lwr_set_block(c, found);
        opt_return(c, 1, v);
    }
}

// ---- #bytecode functions

// The assembler's resolver: the first function of that name that is not an
// import stub, or -1.
u32 lower_asm_lookup(TacModule *m, const char *name, u32 len) {
    for (u32 i = 0; i < m->fn_count; i++)
        if (!m->fns[i].stub && m->fns[i].name_len == len && memcmp(m->fns[i].name, name, len) == 0) return i;
    return TAC_NONE;
}

static i32 asm_resolve(void *user, const char *name, u32 len) {
    u32 i = lower_asm_lookup(static_cast<TacModule *>(user), name, len);
    return i == TAC_NONE ? -1 : static_cast<i32>(i);
}

// A #bytecode body assembled for both x86-64 conventions; the function's one
// block holds a single `asm`. A failed encoding (reported by the assembler)
// leaves the function without code.
static void lower_bytecode(LowerContext *c, u32 fi, AstFn *d) {
    TacAsmCode *code = static_cast<TacAsmCode *>(zirk_arena_alloc(c->arena, sizeof(TacAsmCode), 8));
    if (!code) return;
    memset(code, 0, sizeof *code);
    AsmReloc *rw = nullptr, *rs = nullptr;
    u32 nw = 0, ns = 0;
    if (!asm_x64_encode(c->arena, d, ASM_ABI_WIN64, asm_resolve, c->module, &code->code_win64, &code->len_win64, &rw, &nw,
                        c->diag, c->diag_user) ||
        !asm_x64_encode(c->arena, d, ASM_ABI_SYSV, asm_resolve, c->module, &code->code_sysv, &code->len_sysv, &rs, &ns,
                        c->diag, c->diag_user)) {
        c->error_count++;
        return;
    }
    static_assert(sizeof(AsmReloc) == sizeof(TacAsmReloc), "one relocation record");
    code->relocs_win64 = reinterpret_cast<TacAsmReloc *>(rw);
    code->relocs_sysv = reinterpret_cast<TacAsmReloc *>(rs);
    code->reloc_count_win64 = nw;
    code->reloc_count_sysv = ns;
    TacFn *f = &c->module->fns[fi];
    f->asm_code = code;
    TacBlock *b = tac_block_create(f);
    tac_emit(b, TAC_ASM, TAC_NONE, k_tac_none, k_tac_none, 0, lwr_pos(d->loc));
}

// ---- functions

// Results a function hands back by the address of their bytes.
bool lwr_result_by_address(LowerContext *c, AstTypeRef *result, u32 *size) {
    if (!result) return false;
    ValueKind rv = lwr_vkind_of_type(c, result);
    u32 rk = rv.kind ? rv.kind : lwr_resolve_rtype(c, result);
    bool wide = rk == RK_STRING || rk == RK_SLICE || (rk == RK_STRUCT && lwr_vkind_is_wide(rv)) ||
                (rk == RK_ARRAY && rv.elem_count > 0);
    if (!wide) return false;
    *size = lwr_vkind_size(c, rv);
    return *size > 0 && *size != 0xFFFFFFFFu;
}

static bool result_by_address(LowerContext *c, const AstFn *d, u32 *size) {
    return lwr_result_by_address(c, d->result, size);
}

// A function "F$ret" beside function fi, of its parameters and one more,
// the caller's slot; -1 when it cannot be made.
i32 lwr_make_ret_body(LowerContext *c, u32 fi) {
    if (lwr_spec_refused(c)) return -1;
    const TacFn *f = &c->module->fns[fi];
    char name[300];
    if (f->name_len > sizeof name - 5) return -1;
    memcpy(name, f->name, f->name_len);
    memcpy(name + f->name_len, "$ret", 4);
    const char *nm = zirk_arena_strndup(c->arena, name, f->name_len + 4);
    if (!nm) return -1;
    u32 np = f->param_count;
    TacFn *b = tac_fn_create(c->module, nm, f->name_len + 4, np + 1);
    if (!b) return -1;
    f = &c->module->fns[fi];  // the table may have moved
    u32 bi = c->module->fn_count - 1;
    b->constant_time = f->constant_time;
    b->any_thread = f->any_thread;
    b->module_index = f->module_index;
    b->owner = f->owner;
    b->owner_len = f->owner_len;
    b->ret_kind = f->ret_kind;
    for (u32 i = 0; i < np; i++) {
        tac_fn_alloc_reg(b);
        tac_fn_set_reg_type(b, i, f->reg_kinds && i < f->reg_kind_cap ? static_cast<u32>(f->reg_kinds[i]) : RK_I64);
    }
    tac_fn_alloc_reg(b);
    tac_fn_set_reg_type(b, np, RK_PTR);
    c->module->fns[fi].ret_form = bi + 1;
    lwr_fn_index_add(c, bi);
    return static_cast<i32>(bi);
}

// Whether declared function fi keeps its body (no "F$ret" is made for it).
static bool keeps_own_body(LowerContext *c, u32 fi) {
    AstFn *d = c->ast_fns[fi];
    const TacFn *f = &c->module->fns[fi];
    u32 size;
    return !d || d->is_extern || d->is_stub || d->is_bytecode || !d->body || d->co_origin || d->is_coroutine ||
           d->is_comptime || f->lib_export || f->c_entry || f->cabi_sig || f->part_twin || f->twin_source ||
           f->param_count != d->param_count || d->param_count + 1 > TAC_MAX_ARGS || !result_by_address(c, d, &size);
}

static bool make_ret_bodies_table(LowerContext *c) {
    if (c->ret_bodies) return true;
    c->ret_bodies = static_cast<i32 *>(zirk_arena_alloc(c->arena, 4ull * c->ast_fn_count, 4));
    if (!c->ret_bodies) return false;
    for (u32 i = 0; i < c->ast_fn_count; i++) c->ret_bodies[i] = -2;
    return true;
}

// A function returning a string, slice, struct or array keeps its name and
// its way of returning (the address of the value, in its frame) for every
// caller that reaches it by address: function values, tables, and C for an
// `@export` (whose entry, and the `__cabi$` wrapper around it, keep their C
// form). Its body moves to a function of its own that takes the caller's slot as one
// more argument and copies the value there before it returns: a direct
// call gets its result in its own frame, with no moment at which it lies
// only in a finished frame that a signal handler could overwrite.
i32 lwr_ret_body(LowerContext *c, i32 fi) {
    if (fi < 0 || static_cast<u32>(fi) >= c->ast_fn_count) return -1;
    if (!make_ret_bodies_table(c)) return -1;
    if (c->ret_bodies[fi] != -2) return c->ret_bodies[fi];
    if (lwr_spec_refused(c)) return -1;
    c->ret_bodies[fi] = -1;
    if (keeps_own_body(c, static_cast<u32>(fi))) return -1;
    i32 bi = lwr_make_ret_body(c, static_cast<u32>(fi));
    if (bi < 0) return -1;
    c->ret_bodies[fi] = bi;
    return bi;
}

// Whether import stub d stands for a function of Zirk code (not a C
// function another module declares, whose result comes by its C signature).
static bool stub_of_zirk_fn(const AstFn *d) {
    const AstFn *o = d;
    for (u32 depth = 0; o->stub_origin && depth < 64; depth++) o = o->stub_origin;
    return d->is_stub && !o->is_bytecode && !(o->is_extern && !o->is_stub);
}

// The function that calls declared function fi and writes its result,
// `size` bytes, into the slot its caller passes as one more argument
// (made once); -1 when it cannot be made. For an import stub it is marked
// so that the merge points its callers at the target's own such body.
static i32 ret_adapter(LowerContext *c, i32 fi, u32 size) {
    if (!c->ret_adapters) {
        c->ret_adapters = static_cast<i32 *>(zirk_arena_alloc(c->arena, 4ull * c->ast_fn_count, 4));
        if (!c->ret_adapters) return -1;
        for (u32 i = 0; i < c->ast_fn_count; i++) c->ret_adapters[i] = -1;
    }
    if (c->ret_adapters[fi] >= 0) return c->ret_adapters[fi];
    if (lwr_spec_refused(c)) return -1;
    const TacFn *f = &c->module->fns[fi];
    u32 np = f->param_count, nl = f->name_len;
    if (np + 1 > TAC_MAX_ARGS) return -1;
    char *name = static_cast<char *>(zirk_arena_alloc(c->arena, nl + 5, 1));
    if (!name) return -1;
    memcpy(name, f->name, nl);
    memcpy(name + nl, "$ret", 5);
    TacFn *w = tac_fn_create(c->module, name, nl + 4, np + 1);
    if (!w) return -1;
    u32 wi = c->module->fn_count - 1;
    f = &c->module->fns[fi];  // the table may have moved
    w->ret_kind = f->ret_kind;
    w->module_index = f->module_index;
    w->any_thread = f->any_thread;
    w->owner = f->owner;
    w->owner_len = f->owner_len;
    if (f->stub) w->ret_of = static_cast<u32>(fi) + 1;
    for (u32 i = 0; i < np; i++) {
        tac_fn_alloc_reg(w);
        tac_fn_set_reg_type(w, i, f->reg_kinds && i < f->reg_kind_cap ? static_cast<u32>(f->reg_kinds[i]) : RK_I64);
    }
    tac_fn_alloc_reg(w);
    tac_fn_set_reg_type(w, np, RK_PTR);
    SourcePos none = {};
    u32 entry = tac_block_index(w, tac_block_create(w));
    TacFn *wf = &c->module->fns[wi];
    for (u32 i = 0; i < np; i++) tac_emit(&wf->blocks[entry], TAC_ARG, TAC_NONE, tac_reg(i), tac_imm(i), 0, none);
    u32 r = tac_new_reg(wf, wf->ret_kind);
    tac_emit(&wf->blocks[0], TAC_CALL, r, tac_imm(static_cast<u32>(fi)), k_tac_none, np, none);
    lwr_note_call(c, static_cast<u32>(fi));
    u32 len = tac_new_reg(wf, RK_I64);
    tac_emit(&wf->blocks[0], TAC_CONST_INT, len, tac_imm(size), k_tac_none, 0, none);
    tac_emit(&wf->blocks[0], TAC_MOVE_BYTES, np, tac_reg(r), tac_reg(len), 0, none);
    tac_emit(&wf->blocks[0], TAC_RET, TAC_NONE, tac_reg(np), k_tac_none, 0, none);
    lwr_fn_index_add(c, wi);
    c->ret_adapters[fi] = static_cast<i32>(wi);
    return static_cast<i32>(wi);
}

i32 lwr_import_ret_form(LowerContext *c, i32 fi) {
    if (fi < 0 || static_cast<u32>(fi) >= c->ast_fn_count) return -1;
    AstFn *d = c->ast_fns[fi];
    u32 size;
    if (!d || !stub_of_zirk_fn(d) || !c->module->fns[fi].stub || c->module->fns[fi].param_count != d->param_count ||
        !result_by_address(c, d, &size))
        return -1;
    return ret_adapter(c, fi, size);
}

// The form of declared function fi that a function value or a vtable slot
// holds: for a string, slice, struct or array result, one that writes the
// value into the slot its caller passes as one more argument (the body, or
// for a function that keeps its own way of returning, such as an export or
// an import stub, a function calling it and copying its result there); fi
// itself otherwise.
i32 lwr_fn_value_target(LowerContext *c, i32 fi) {
    if (fi < 0 || static_cast<u32>(fi) >= c->ast_fn_count) return fi;
    AstFn *d = c->ast_fns[fi];
    if (d && d->is_stub) {
        i32 a = lwr_import_ret_form(c, fi);
        return a >= 0 ? a : fi;
    }
    u32 size;
    if (!d || d->is_extern || !result_by_address(c, d, &size)) return fi;
    i32 b = lwr_ret_body(c, fi);
    if (b >= 0) return b;
    i32 a = ret_adapter(c, fi, size);
    return a >= 0 ? a : fi;
}

// Every `ret` of the body's function b copies the value it hands back into
// the caller's slot (the last parameter) and returns the slot.
static void ret_into_slot(LowerContext *c, u32 size) {
    TacFn *b = lwr_fn(c);
    u32 dest = b->param_count - 1;
    for (u32 k = 0; k < lwr_fn(c)->block_count; k++) {
        TacBlock *blk = &lwr_fn(c)->blocks[k];
        if (!blk->instr_count || !blk->arena) continue;
        TacInstr last = blk->instrs[blk->instr_count - 1];
        if (last.op != TAC_RET || last.a_kind != TAC_OPND_REG || last.a.value == static_cast<i64>(dest)) continue;
        blk->instr_count--;
        SrcLoc at = last.pos;
        lwr_set_block(c, k);
        lwr_copy_bytes(c, dest, static_cast<u32>(last.a.value), size, at);
        lwr_emit(c, TAC_RET, TAC_NONE, tac_reg(dest), k_tac_none, 0, at);
    }
}

void lwr_ret_into_slot(LowerContext *c, u32 size) { ret_into_slot(c, size); }

// The function itself for callers reaching it by address: a slot of its
// own frame, filled by the body, as before.
static void ret_wrapper(LowerContext *c, u32 fi, u32 bi, u32 size, SrcLoc at) {
    begin_fn(c, fi);
    u32 np = lwr_fn(c)->param_count;
    u32 rk = lwr_fn(c)->ret_kind;
    u32 slot = lwr_alloca(c, size, at);
    tac_fn_set_reg_type(lwr_fn(c), slot, rk);
    for (u32 i = 0; i < np; i++) lwr_emit(c, TAC_ARG, TAC_NONE, tac_reg(i), tac_imm(i), 0, at);
    lwr_emit(c, TAC_ARG, TAC_NONE, tac_reg(slot), tac_imm(np), 0, at);
    u32 r = lwr_reg(c, rk);
    lwr_emit(c, TAC_CALL, r, tac_imm(bi), k_tac_none, np + 1, at);
    lwr_emit(c, TAC_RET, TAC_NONE, tac_reg(slot), k_tac_none, 0, at);
}

void lwr_ret_wrapper(LowerContext *c, u32 fi, u32 bi, u32 size, SrcLoc at) { ret_wrapper(c, fi, bi, size, at); }

// A body of this many bytes of tree on (some 3,000 lines of calls) has its
// entry block's instructions reserved at one per TREE_BYTES_PER_INSTR bytes
// of tree: a long straight body (a `main` that calls every function, 85,000
// to 171,000 instructions at 1,000,000 lines) then grows in place, where
// each doubling copied it whole beside the old copy (6 MB at once, some
// 3,000 fresh pages in all). What it does not fill is never touched.
enum : u64 { LONG_BODY_TREE = 1ull << 20, TREE_BYTES_PER_INSTR = 40, LONG_BODY_MAX_INSTRS = 1ull << 24 };

static void reserve_long_entry(LowerContext *c, const AstFn *d) {
    if (!d->tree_from || d->tree_to <= d->tree_from) return;
    u64 tree = static_cast<u64>(d->tree_to - d->tree_from);
    if (tree < LONG_BODY_TREE) return;
    u64 n = tree / TREE_BYTES_PER_INSTR;
    TacBlock *b = lwr_cur_block(c);
    ZirkArena *side = b->arena ? zirk_arena_side(b->arena) : nullptr;
    if (!side || zirk_arena_out_of_memory(side)) return;
    // A reserve the system refuses is no failure: the block grows as usual.
    if (!tac_block_reserve(b, static_cast<u32>(n < LONG_BODY_MAX_INSTRS ? n : LONG_BODY_MAX_INSTRS)))
        zirk_arena_clear_oom(side);
}

static void lower_function(LowerContext *c, u32 fi, AstFn *d) {
    c->cur_fn = d;
    c->comptime_fn = d->is_comptime;
    c->ret_type = d->result;
    i32 bi = static_cast<u32>(fi) < c->ast_fn_count && c->ast_fns[fi] == d ? lwr_ret_body(c, static_cast<i32>(fi)) : -1;
    u32 size = 0;
    if (bi >= 0 && !result_by_address(c, d, &size)) bi = -1;
    begin_fn(c, bi >= 0 ? static_cast<u32>(bi) : fi);
    reserve_long_entry(c, d);
    lwr_check_keeps_params(c, d);
    for (u32 i = 0; i < d->param_count; i++) {
        if (lwr_vec_param(c, &d->params[i], i, d->loc)) continue;
        i32 l = lwr_add_local(c, d->params[i].name, d->params[i].name_len, d->params[i].type, true);
        if (l < 0) continue;
        LowerLocal *L = &c->locals[l];
        lwr_emit(c, TAC_STORE, TAC_NONE, tac_imm(L->tac_local), tac_reg(i), 0, d->loc);
    }
    lwr_lower_block_stmts(c, d->body ? d->body->stmts : nullptr);
    c->comptime_fn = 0;
    if (!lwr_block_ended(c) && !lwr_return_void_success(c, d->loc)) {
        lwr_emit_cleanup(c, -1, false, d->loc);
        if (d->result && lwr_resolve_rtype(c, d->result) != RK_VOID) {
            // Falling off the end of a function with a result: the checker
            // proved the path unreachable, so the machine traps on it.
            lwr_emit_trap(c, "a function with a result ended without return", d->loc);
        } else {
            lwr_emit(c, TAC_RET, TAC_NONE, k_tac_none, k_tac_none, 0, d->loc);
        }
    }
    if (bi >= 0) ret_into_slot(c, size);
    lwr_thread_jumps(c, lwr_fn(c));
    lwr_promote_locals(c, lwr_fn(c));
    lwr_thread_jumps(c, lwr_fn(c));
    lwr_drop_repeated_checks(c, lwr_fn(c));
    if (bi >= 0) {
        ret_wrapper(c, fi, static_cast<u32>(bi), size, d->loc);
        lwr_promote_locals(c, lwr_fn(c));
    }
    lwr_merge_single_entries(c, lwr_fn(c));
    c->cur_fn = nullptr;
}

static void lower_twin(LowerContext *c, AstFn *d, u32 fi) {
    lower_function(c, fi, d);
    tac_fn_keep_reached(&c->module->fns[fi]);
}

// A body a helper thread may lower: a plain declared function that keeps
// its own body (its "F$ret" would be a new function).
static bool par_lowers(LowerContext *c, u32 fi) {
    AstFn *d = c->ast_fns[fi];
    return d && !d->is_extern && !d->is_stub && !d->is_bytecode && d->body && !(d->co_origin && d->receiver) &&
           c->ret_bodies && c->ret_bodies[fi] == -1;
}

// On a helper: the body into the helper's own function record, its
// instruction arrays left in the span the mark opens (the job settles them
// once the body's tree is given back, see par.cpp).
static void par_lower(LowerContext *c, u32 fi, AstFn *d) {
    tac_instrs_mark(c->arena);
    lower_function(c, fi, d);
}

// The verdicts, on the pool in runs of consecutive functions (each writes
// its own entries; the look-ups count their work in a copy of the context).
struct KeepsPlan {
    LowerContext *c;
    u64 *work;
};

static void keeps_run(void *user, u32 r) {
    KeepsPlan *p = static_cast<KeepsPlan *>(user);
    LowerContext s = *p->c;
    s.work = 0;
    u32 end = (r + 1) * DECL_RUN < s.ast_fn_count ? (r + 1) * DECL_RUN : s.ast_fn_count;
    for (u32 i = r * DECL_RUN; i < end; i++) {
        if (i + 8 < end) __builtin_prefetch(s.ast_fns[i + 8]->result);  // as the declarations do
        if (s.ret_bodies[i] == -2 && keeps_own_body(&s, i)) s.ret_bodies[i] = -1;
    }
    p->work[r] = s.work;
}

bool lwr_prepare_facts(LowerContext *c) {
    u32 n = c->ast_fn_count;
    LowerRetMemo *all = static_cast<LowerRetMemo *>(zirk_arena_zalloc(c->arena, sizeof(LowerRetMemo) * (n ? n : 1), 8));
    if (!all) return false;
    c->ret_all = all;
    // Every body scanned asks it at every operator; the tables are set.
    c->ops_memo = module_has_operators(c) ? 2 : 1;
    return true;
}

bool lwr_facts_made(const LowerContext *c) { return c->ret_all != nullptr; }

bool lwr_publish_facts(LowerContext *c, u32 fi) {
    if (!c->ret_all || fi >= c->ast_fn_count) return false;
    // A body is read in its own scope: no caller's locals shadow its names.
    auto hide = c->hide_locals;
    c->hide_locals = 1;
    lwr_publish_writes(c, c->ast_fns[fi]);
    lwr_find_returns(c, fi, &c->ret_all[fi]);
    c->hide_locals = hide;
    return lwr_writes_known(c->ast_fns[fi]);
}

// Giving a tree back costs the facts others read of it (published by the
// job that keeps the body, while its tree is still in the caches: about a
// twentieth of what lowering the body costs) and the calls that give its
// pages back; the pages are lent to the jobs, which write their bodies
// there instead of faulting in new ones. Below this many bytes of trees in
// spans of their own (a program of some 30,000 lines) they all stay: the
// build is small, and its peak is mostly the process's own.
enum : u64 { RELEASE_MIN_TREE_BYTES = 8ull << 20 };
static u64 g_release_min = 0;

void zirk_lower_set_release_min(u64 tree_bytes) { g_release_min = tree_bytes; }

static bool trees_worth_release(const LowerContext *c) {
    u64 min = g_release_min ? g_release_min : RELEASE_MIN_TREE_BYTES, bytes = 0;
    for (u32 i = 0; i < c->ast_fn_count && bytes < min; i++) {
        const AstFn *d = c->ast_fns[i];
        if (d && d->tree_from && d->tree_to > d->tree_from) bytes += static_cast<u64>(d->tree_to - d->tree_from);
    }
    return bytes >= min;
}

// What the helpers read but would otherwise make at first use: the verdict
// of every declared function that keeps its own body, the primitive type
// nodes and the indexes by name. None of them changes the output: each is
// the same whenever it is made. Modules with components or coroutines stay
// on this thread, as do the silent runs that settle coroutine frames.
static bool par_prepare(LowerContext *c) {
    if (!lwr_par_wanted(c) || c->comp_count || !c->diag || c->has_coroutines) return false;
    if (!make_ret_bodies_table(c)) return false;
    u32 runs = (c->ast_fn_count + DECL_RUN - 1) / DECL_RUN;
    KeepsPlan kp = {c, static_cast<u64 *>(zirk_arena_alloc(c->arena, 8ull * (runs ? runs : 1), 8))};
    if (!kp.work) return false;
    codegen_parallel_for(lwr_small_threads(c->ast_fn_count, LWR_SMALL_POOL_FROM), runs, keeps_run, &kp);
    for (u32 r = 0; r < runs; r++) c->work += kp.work[r];
    for (u32 t = 0; t < 16; t++) lwr_prim_ref(c, TOK_I8 + t);
    lwr_index_free_fns(c);
    lwr_index_aliases(c);
    // The trees of the bodies lowered on the helpers go back only when no
    // other body's lowering reads them.
    if (lwr_par_release_wanted(c) && trees_worth_release(c)) lwr_prepare_facts(c);
    return !zirk_arena_out_of_memory(c->arena);
}

// A declared function lowered with nothing else in progress: its finished
// instructions, and those of the functions made on its way, leave the
// growing room of the side arena at their exact size, and that room is
// used again by the next function.
static void lower_top_function(LowerContext *c, u32 fi, AstFn *d) {
    u32 first_new = c->module->fn_count;
    tac_instrs_mark(c->arena);
    lower_function(c, fi, d);
    tac_fn_settle_instrs(&c->module->fns[fi]);
    i32 bi = c->ret_bodies ? c->ret_bodies[fi] : -1;
    if (bi >= 0 && static_cast<u32>(bi) < first_new) tac_fn_settle_instrs(&c->module->fns[bi]);
    for (u32 k = first_new; k < c->module->fn_count; k++) tac_fn_settle_instrs(&c->module->fns[k]);
    tac_instrs_release();
}

// The declarations lowering makes no function for.
static bool skipped(const AstFn *d) {
    return d->is_comptime || (d->is_support && !lwr_is_test_support(d)) || d->stage != AST_STAGE_NONE ||
           (d->is_coroutine && d->frame_words);  // its statements become its frame's __body
}

bool zirk_lower_makes_fn(const AstFn *d) { return !skipped(d); }

// ---- declared functions
//
// The records of the declared functions are made on the pool, in runs of
// consecutive declarations: a first pass counts the functions each run makes
// and the register-kind words they take, and a second fills each run's
// records where the counts before it put them, reading the front end's
// declarations (long out of the caches) on several threads at once. The
// second pass reads the type tables' names and kinds, not their layouts:
// this thread lays the types out meanwhile. What allocates or reads the
// layouts (the C signatures and library names of externs) and the index by
// name follow on this thread, in declaration order.

enum : u32 { DECL_KIND_WORDS = 32 };

// The kind words of a function of `params` parameters: the table that
// setting them one at a time grows (from DECL_KIND_WORDS, doubling).
static u32 decl_kind_words(u32 params) {
    if (!params) return 0;
    u32 n = DECL_KIND_WORDS;
    while (n <= params - 1) n *= 2;
    return n;
}

enum : u8 { DECL_INDEXED = 1, DECL_EXTERN = 2 };

struct DeclPlan {
    LowerContext *c;
    LowerContext snap;  // what the runs read while this thread lays the types out
    CodegenRun run;
    u32 base;          // the module's first declared function
    u32 *made;         // per run: functions it makes, then the first of them
    u64 *words;        // per run: kind words they take, then the first of those
    u64 *work;         // per run: the look-ups' work
    u8 *kinds;         // every declared function's kind table
    u8 *marks;         // per function: DECL_INDEXED, DECL_EXTERN
};

static void decl_count(void *user, u32 r) {
    DeclPlan *p = static_cast<DeclPlan *>(user);
    const LowerContext *c = p->c;
    u32 end = (r + 1) * DECL_RUN < c->all_fn_count ? (r + 1) * DECL_RUN : c->all_fn_count;
    u32 made = 0;
    u64 words = 0;
    for (u32 k = r * DECL_RUN; k < end; k++) {
        const AstFn *d = c->all_fns[k];
        if (skipped(d)) continue;
        made++;
        words += decl_kind_words(d->param_count);
    }
    p->made[r] = made;
    p->words[r] = words;
}

static void decl_fill(void *user, u32 r) {
    DeclPlan *p = static_cast<DeclPlan *>(user);
    // Look-ups count their work in the context: each run counts its own.
    LowerContext s = p->snap;
    s.work = 0;
    TacModule *m = s.module;
    u32 end = (r + 1) * DECL_RUN < s.all_fn_count ? (r + 1) * DECL_RUN : s.all_fn_count;
    u32 fi = p->base + p->made[r];
    u8 *kinds = p->kinds ? p->kinds + p->words[r] : nullptr;
    for (u32 k = r * DECL_RUN; k < end; k++) {
        // What the records a few places ahead point at (result and parameter
        // types, name) is asked for early, to arrive while these are made.
        if (k + 6 < end) {
            const AstFn *e = s.all_fns[k + 6];
            __builtin_prefetch(e->result);
            __builtin_prefetch(e->name);
            __builtin_prefetch(e->params);
            if (e->param_count) __builtin_prefetch(e->params[0].type);
        }
        AstFn *d = s.all_fns[k];
        if (skipped(d)) continue;
        s.ast_fns[fi - p->base] = d;
        TacFn *f = &m->fns[fi];
        memset(f, 0, sizeof *f);
        f->name = d->name;
        f->name_len = d->name_len;
        f->param_count = d->param_count;
        f->reg_count = d->param_count;
        f->arena = m->arena;
        f->pub = d->is_pub;
        f->exported = d->is_export;
        f->constant_time = d->is_constant_time;
        f->any_thread = d->is_any_thread;
        f->is_inline = d->is_inline;
        f->host_entry = d->is_host_entry;
        f->stub = d->is_stub;
        f->module_index = 0;
        if (d->receiver) {
            f->owner = d->receiver;
            f->owner_len = d->receiver_len;
        }
        ValueKind rv = lwr_vkind_of_type(&s, d->result);
        f->ret_kind = d->result ? (rv.kind ? rv.kind : lwr_resolve_rtype(&s, d->result)) : 0;
        if (u32 w = decl_kind_words(d->param_count)) {
            f->reg_kinds = kinds;
            f->reg_kind_cap = w;
            kinds += w;
        }
        for (u32 i = 0; i < d->param_count; i++) {
            tac_fn_alloc_reg(f);
            ValueKind pv = lwr_vkind_of_type(&s, d->params[i].type);
            u32 pk = pv.kind ? pv.kind : lwr_resolve_rtype(&s, d->params[i].type);
            tac_fn_set_reg_type(f, i, lwr_vkind_is_wide(pv) && pk != RK_STRING ? RK_PTR : (pk ? pk : RK_I64));
        }
        if (d->is_extern) {
            if (d->c_name) {
                f->link_name = d->c_name;
                f->link_name_len = d->c_name_len;
            }
        } else if (d->is_export && d->c_name) {
            f->link_name = d->c_name;
            f->link_name_len = d->c_name_len;
        }
        p->marks[fi - p->base] = static_cast<u8>((d->receiver ? 0 : DECL_INDEXED) | (d->is_extern ? DECL_EXTERN : 0));
        fi++;
    }
    p->work[r] = s.work;
}

// Counts the declarations and starts the runs that fill their records.
static bool declare_fns_start(LowerContext &c, DeclPlan &p) {
    TacModule *m = c.module;
    u32 runs = (c.all_fn_count + DECL_RUN - 1) / DECL_RUN;
    // A module with components declares their functions from these tables
    // as it goes: it stays on this thread.
    u32 threads = runs >= 2 && !c.comp_count ? lwr_small_threads(c.all_fn_count, DECL_POOL_FROM) : 1;
    // The fill overlaps the layouts this thread makes meanwhile: with a
    // pool's helpers waiting it is theirs at any size (10,000 lines: five
    // runs, some 0.2 ms that were this thread's after the layouts).
    u32 fill = threads == 1 && runs >= 2 && !c.comp_count && codegen_pool_ready() ? codegen_threads() : threads;
    memset(static_cast<void *>(&p), 0, sizeof p);
    p.c = &c;
    p.base = m->fn_count;
    u32 room = runs ? runs : 1;
    p.made = static_cast<u32 *>(zirk_arena_alloc(c.arena, 4ull * room, 4));
    p.words = static_cast<u64 *>(zirk_arena_alloc(c.arena, 8ull * room, 8));
    p.work = static_cast<u64 *>(zirk_arena_alloc(c.arena, 8ull * room, 8));
    if (!p.made || !p.words || !p.work) return false;
    codegen_parallel_for(threads, runs, decl_count, &p);
    u32 nf = 0;
    u64 words = 0;
    for (u32 r = 0; r < runs; r++) {
        u32 n = p.made[r];
        u64 w = p.words[r];
        p.made[r] = nf;
        p.words[r] = words;
        nf += n;
        words += w;
    }
    c.ast_fns = static_cast<AstFn **>(zirk_arena_alloc(c.arena, sizeof(AstFn *) * (nf ? nf : 1), 8));
    p.marks = static_cast<u8 *>(zirk_arena_alloc(c.arena, nf ? nf : 1, 1));
    if (!c.ast_fns || !p.marks || !tac_module_reserve_fns(m, p.base + 2 * nf + 8)) return false;
    if (words) {
        p.kinds = static_cast<u8 *>(zirk_arena_zalloc(c.arena, words, 1));
        if (!p.kinds) return false;
    }
    c.ast_fn_count = nf;
    m->fn_count = p.base + nf;
    // Made now, not at a first look-up during the runs.
    if (c.ast->aliases) lwr_index_aliases(&c);
    p.snap = c;
    codegen_run_start(&p.run, fill - 1, runs, decl_fill, &p);
    return true;
}

// Waits for the runs, then what allocates and the index by name.
static bool declare_fns_finish(LowerContext &c, DeclPlan &p) {
    TacModule *m = c.module;
    codegen_run_finish(&p.run);
    u32 runs = (c.all_fn_count + DECL_RUN - 1) / DECL_RUN, nf = c.ast_fn_count;
    for (u32 r = 0; r < runs; r++) c.work += p.work[r];
    for (u32 i = 0; i < nf; i++) {
        if (!(p.marks[i] & DECL_EXTERN)) continue;
        AstFn *d = c.ast_fns[i];
        TacFn *f = &m->fns[p.base + i];
        if (d->link_lib) {
            f->lib_name = zirk_arena_strndup(c.arena, d->link_lib, d->link_lib_len);
            f->lib_name_len = d->link_lib_len;
        }
        f->cabi_sig = cabi_sig_of(&c, d, false);
    }
    if (p.base == 0) {
        lwr_fn_index_add_marked(&c, p.marks, nf);
    } else {
        for (u32 i = 0; i < nf; i++)
            if (p.marks[i] & DECL_INDEXED) lwr_fn_index_add(&c, p.base + i);
    }
    return true;
}

// The body of declared function i, as its kind is lowered.
static void lower_declared(LowerContext *c, u32 i) {
    AstFn *d = c->ast_fns[i];
    if (d->is_bytecode && !d->is_stub) lower_bytecode(c, i, d);
    if (d->is_extern || d->is_stub || d->is_bytecode || !d->body) return;
    if (d->co_origin && d->receiver) {
        lwr_lower_co_body(c, i, d);
        return;
    }
    lower_top_function(c, i, d);
}

// ---- lowering only what can be reached
//
// A library module of a program's build lowers the bodies its importers
// name, those dead-function elimination keeps as roots and every function
// whose lowering is not a plain body's (bytecode, coroutine bodies,
// exports), then, in a queue, whatever the lowered code calls or takes the
// address of: the declared functions directly, a function whose body was
// moved to a result-writing form through that form. The order is the
// queue's, the same for every thread count.

struct ReachPlan {
    u8 *queued;       // per declared function
    u32 *queue;
    u32 head, tail;
    u32 scanned;      // functions below this index have been read
    i32 *origin;      // per function from the declared count on: whose result-writing body it is (-1: none)
    u32 origin_count;
};

static bool is_plain_body(const LowerContext *c, u32 i) {
    const AstFn *d = c->ast_fns[i];
    const TacFn *f = &c->module->fns[i];
    if (!d->body || d->is_extern || d->is_stub || d->is_bytecode || d->co_origin || d->is_export || d->is_coroutine ||
        d->is_host_entry || f->c_entry || f->part_twin || f->twin_source)
        return false;
    if (tac_dce_is_root(f)) return false;
    static const char *const k_entries[] = {"main", "efi_main"};
    for (const char *n : k_entries)
        if (zirk_same_bytes(f->name, f->name_len, n, static_cast<u32>(strlen(n)))) return false;
    return !(f->name_len >= 7 && memcmp(f->name, "__test_", 7) == 0);
}

static void reach_want(ReachPlan *r, u32 i) {
    if (r->queued[i]) return;
    r->queued[i] = 1;
    r->queue[r->tail++] = i;
}

static int cmp_ptr(const void *a, const void *b) {
    uintptr_t x = reinterpret_cast<uintptr_t>(*static_cast<const void *const *>(a));
    uintptr_t y = reinterpret_cast<uintptr_t>(*static_cast<const void *const *>(b));
    return x < y ? -1 : x > y ? 1 : 0;
}

static bool reach_begin(LowerContext *c, ReachPlan *r) {
    memset(r, 0, sizeof *r);
    u32 n = c->ast_fn_count;
    r->queued = static_cast<u8 *>(zirk_arena_zalloc(c->arena, n ? n : 1, 1));
    r->queue = static_cast<u32 *>(zirk_arena_alloc(c->arena, 4ull * (n ? n : 1), 4));
    if (!r->queued || !r->queue) return false;
    u32 nr = c->reach->root_count;
    const AstFn **roots = nullptr;
    if (nr) {
        roots = static_cast<const AstFn **>(zirk_arena_alloc(c->arena, sizeof(AstFn *) * nr, 8));
        if (!roots) return false;
        memcpy(roots, c->reach->roots, sizeof(AstFn *) * nr);
        qsort(roots, nr, sizeof *roots, cmp_ptr);
    }
    for (u32 i = 0; i < n; i++) {
        const AstFn *d = c->ast_fns[i];
        bool named = roots && bsearch(&d, roots, nr, sizeof *roots, cmp_ptr);
        if (named || !is_plain_body(c, i)) reach_want(r, i);
    }
    // The functions made before the bodies (enum helpers) are read first.
    r->scanned = n;
    return true;
}

// Which declared function's result-writing body function k is; -1 for none.
static i32 ret_origin(LowerContext *c, ReachPlan *r, u32 k) {
    u32 n = c->ast_fn_count;
    if (!c->ret_bodies || k < n) return -1;
    if (k - n >= r->origin_count) {
        u32 count = c->module->fn_count - n;
        r->origin = static_cast<i32 *>(zirk_arena_alloc(c->arena, 4ull * (count ? count : 1), 4));
        if (!r->origin) {
            r->origin_count = 0;
            return -1;
        }
        r->origin_count = count;
        for (u32 j = 0; j < count; j++) r->origin[j] = -1;
        for (u32 i = 0; i < n; i++) {
            i32 b = c->ret_bodies[i];
            if (b >= static_cast<i32>(n) && static_cast<u32>(b) - n < count) r->origin[b - n] = static_cast<i32>(i);
        }
        if (k - n >= count) return -1;
    }
    return r->origin[k - n];
}

static void reach_ref(LowerContext *c, ReachPlan *r, u64 k) {
    if (k >= c->module->fn_count) return;
    if (k < c->ast_fn_count) {
        reach_want(r, static_cast<u32>(k));
        return;
    }
    i32 o = ret_origin(c, r, static_cast<u32>(k));
    if (o >= 0) reach_want(r, static_cast<u32>(o));
}

static void reach_scan(LowerContext *c, ReachPlan *r, u32 fi) {
    const TacFn *f = &c->module->fns[fi];
    for (u32 b = 0; b < f->block_count; b++) {
        const TacBlock *bl = &f->blocks[b];
        for (u32 i = 0; i < bl->instr_count; i++) {
            const TacInstr &in = bl->instrs[i];
            if ((in.op == TAC_CALL || in.op == TAC_FN_ADDR) && in.a_kind == TAC_OPND_IMM && in.a.value >= 0)
                reach_ref(c, r, static_cast<u64>(in.a.value));
        }
    }
    if (const TacAsmCode *a = f->asm_code) {
        for (u32 k = 0; k < a->reloc_count_win64 && a->relocs_win64; k++) reach_ref(c, r, a->relocs_win64[k].fn_index);
        for (u32 k = 0; k < a->reloc_count_sysv && a->relocs_sysv; k++) reach_ref(c, r, a->relocs_sysv[k].fn_index);
    }
}

// Lowers the queue's functions, reading each body lowered and every
// function made meanwhile for what they name, until nothing new is named.
static void reach_lower(LowerContext *c, ReachPlan *r) {
    for (;;) {
        while (r->scanned < c->module->fn_count) reach_scan(c, r, r->scanned++);
        if (r->head == r->tail || c->error_count || zirk_arena_out_of_memory(c->arena)) break;
        u32 i = r->queue[r->head++];
        lower_declared(c, i);
        reach_scan(c, r, i);
    }
}

static void reach_end(LowerContext *c, ReachPlan *r) {
    for (u32 i = 0; i < c->ast_fn_count; i++)
        if (!r->queued[i]) c->module->fns[i].unlowered = 1;
}

static thread_local u64 g_last_work;

u64 zirk_lower_last_work(void) { return g_last_work; }

static TacModule *lower_module(LowerContext &c, ZirkArena *arena, AstModule *module);

TacModule *zirk_lower(ZirkArena *arena, AstModule *module, DiagFn diag, void *user) {
    return zirk_lower_with_registry(arena, module, nullptr, diag, user);
}

// The dispatch registry is read by the lowering of components and dispatch
// calls.
TacModule *zirk_lower_with_registry(ZirkArena *arena, AstModule *module, DispatchRegistry *registry, DiagFn diag,
                                    void *user) {
    return zirk_lower_reach(arena, module, registry, nullptr, diag, user);
}

// The type tables' own arena, for a module of this many structs on (some
// 600 KB of tables), its first block a paged one (fresh pages, zero
// already); each large table comes in a block sized for it.
enum : u64 { TABLE_ARENA_MIN_STRUCTS = 2048, TABLE_BYTES_FIRST = 256u << 10 };

static void destroy_tables(void *arena) { zirk_arena_destroy(static_cast<ZirkArena *>(arena)); }

TacModule *zirk_lower_reach(ZirkArena *arena, AstModule *module, DispatchRegistry *registry, LowerReach *reach,
                            DiagFn diag, void *user) {
    if (!arena || !module) return nullptr;
    LowerContext c;
    memset(&c, 0, sizeof c);
    c.reach = reach;
    // Without the program's registry, the module's own dispatches and
    // constraint fields are the registry.
    DispatchRegistry own;
    if (!registry && module->components) {
        memset(&own, 0, sizeof own);
        zirk_dispatch_registry_add(&own, module);
        registry = &own;
    }
    c.registry = registry;
    c.self_local = -1;
    c.arena = arena;
    c.ast = module;
    c.profile = module->profile;
    c.global_drops = g_lower_global_drops;
    c.t0_bounds = g_lower_t0_bounds;
    c.diag = diag;
    c.diag_user = user;
    c.inline_result_local = -1;
    c.scratch = zirk_arena_create(1 << 18);
    ModuleLists lists;
    if (!zirk_module_lists_make(module, &lists)) {
        zirk_arena_destroy(c.scratch);
        lwr_error(&c, zirk_loc_in(module->path, 0, 0), "the compiler ran out of memory: the machine has no more to give it for this program.");
        return nullptr;
    }
    c.all_fns = lists.fns, c.all_fn_count = lists.fn_count;
    c.all_structs = lists.structs, c.all_struct_count = lists.struct_count;
    // A module of many structs has its type tables in an arena of their
    // own; a smaller one's are a few pages of the module's arena, where a
    // block of their own would come from the heap and be cleared for them.
    // The blocks take small pages: a table's large page would hold what the
    // table does not fill until lowering ends, where the build's peak is
    // (1,000,000 lines: some 4 MB).
    if (c.all_struct_count >= TABLE_ARENA_MIN_STRUCTS) {
        c.tables = zirk_arena_create(TABLE_BYTES_FIRST);
        zirk_arena_small_pages(c.tables);
    }
    for (u32 k = 0; k < c.all_fn_count && !c.has_coroutines; k++)
        c.has_coroutines = lwr_fn_of_coroutine(c.all_fns[k]);
    // Coroutine frames settle first: silent runs until no frame's word count
    // changes (each run starts from the counts the one before wrote back).
    if (c.has_coroutines) {
        for (u32 run = 0; run < 16; run++) {
            LowerContext s = c;
            s.diag = nullptr;
            s.diag_user = nullptr;
            if (!lower_module(s, arena, module) || !s.co_frame_changed) break;
        }
    }
    TacModule *m = lower_module(c, arena, module);
    // A step that stopped for want of memory may have said nothing: the
    // compile's caller counts on lowering to have said so.
    if (!m && lwr_out_of_memory(&c)) lwr_error(&c, zirk_loc_in(module->path, 0, 0), "%s", zirk_arena_oom_message());
    g_last_work = c.work;
    zirk_arena_destroy(c.scratch);
    // Nothing past lowering reads the type tables: their pages go back
    // before the module is generated (beside this thread, on a helper).
    if (c.tables) codegen_pool_defer(destroy_tables, c.tables);
    zirk_module_lists_free(&lists);
    if (m && c.co_frame_changed && diag) {
        lwr_error(&c, c.co_changed_pos, "a coroutine's frame has no size: one reaches itself through 'yield from', or a frame holds itself");
        return nullptr;
    }
    return m;
}

static TacModule *lower_module(LowerContext &c, ZirkArena *arena, AstModule *module) {
    c.module = tac_module_create(arena);
    if (!c.module) return nullptr;
    c.module->t0 = c.profile == AST_PROFILE_T0;
    if (!lwr_imports_resolved(&c)) return nullptr;

    lwr_fill_type_tables(&c);
    // One TAC function per declared function, in declaration order; room
    // for the result-writing bodies made beside some (lwr_ret_body). They
    // are made while the types are laid out, except in a module with
    // components, where a named type may be a component's, known once the
    // components are laid out.
    DeclPlan decls;
    bool early = !module->components;
    if (early && !declare_fns_start(c, decls)) return nullptr;
    lwr_compute_type_layouts(&c);
    lwr_compute_component_layouts(&c);
    if (!early && !declare_fns_start(c, decls)) return nullptr;
    if (!declare_fns_finish(c, decls)) return nullptr;
    lwr_comp_declare_fns(&c);
    if (module->uses_float_format)
        for (AstImport *im = module->imports; im; im = im->next)
            if (im->is_float_format && !lwr_merge_float_formatters(&c, im->loc)) return nullptr;
    lwr_fill_op_tables(&c);
    lwr_compute_managed(&c);
    add_globals(&c);
    lwr_build_indexes(&c);
    u32 before_twins = c.module->fn_count;
    lwr_part_create_variants(&c);
    bool twins = c.module->fn_count != before_twins;
    build_enum_fns(&c);
    if (c.reach && c.reach->want_called) {
        c.called_count = c.ast_fn_count;
        c.called = static_cast<u8 *>(zirk_arena_zalloc(arena, c.called_count ? c.called_count : 1, 1));
        if (!c.called) return nullptr;
        c.reach->called = c.called;
        c.reach->called_count = c.called_count;
    }
    bool lazy = c.reach && c.reach->lazy && !module->vars && !module->components && !c.has_coroutines && !twins &&
                !c.comp_count;
    if (c.reach) c.reach->was_lazy = lazy;
    ReachPlan reach;
    if (lazy && !reach_begin(&c, &reach)) return nullptr;

    LowerPar *par = !lazy && par_prepare(&c) ? lwr_par_run(&c, par_lowers, par_lower) : nullptr;
    for (u32 i = 0; i < c.ast_fn_count && !lazy; i++) {
        // A body a helper made is of a plain function with a body of its
        // own (par_lowers): it goes in without a look at the declaration,
        // whose record is no longer at hand.
        if (lwr_par_take(&c, par, i)) continue;
        lower_declared(&c, i);
    }
    lwr_par_end(par);
    if (lazy) reach_lower(&c, &reach);
    c.ops_memo = 0;
    lwr_part_lower_variants(&c, lower_twin);
    lwr_comp_phase(&c);
    build_init(&c);
    build_fini(&c);
    export_wrappers(&c);
    // What the module's own set-up code names is lowered too, then the
    // bodies nothing reached are marked.
    if (lazy) {
        reach_lower(&c, &reach);
        reach_end(&c, &reach);
    }
    if (zirk_arena_out_of_memory(arena) || c.scratch_oom || (c.tables && zirk_arena_out_of_memory(c.tables))) {
        lwr_error(&c, zirk_loc_in(module->path, 0, 0), "the compiler ran out of memory: the machine has no more to give it for this program.");
        return nullptr;
    }
    return c.error_count ? nullptr : c.module;
}
