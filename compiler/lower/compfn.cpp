// The functions of a component: its methods, its var setters and the
// generated `$alloc`, `$free_block`, `$vtable`, `$init_vars`,
// `$drop_fields`, `$init_props` and `$init_view`, the vtable global they
// fill, and the emitters that creation sites use. The module driver
// declares them all once the declared functions exist (so calls resolve
// by name) and fills their bodies after every declared body is lowered.
#include <cstdio>
#include <cstring>

#include "../check/modlookup.h"
#include "../tac/tac_emit.h"
#include "lower_ctx.h"

// Equal lengths are required first, so memcmp does not read past the shorter name.
static bool same(const char *a, u32 al, const char *b, u32 bl) { return al == bl && memcmp(a, b, al) == 0; }

// Indexed by the TAC_COMP_ constants, so the order has to follow them, and the parameter counts in
// lwr_comp_declare_fns use the same order. The first seven are generated; the last two are methods
// the component may declare itself.
static const char *const k_gen_suffix[TAC_COMP_FN_COUNT] = {"$alloc",     "$free_block", "$vtable",
                                                            "$init_vars", "$drop_fields", "$init_props",
                                                            "$init_view", "__on_mount",  "__on_unmount"};

// A stub declaration or a dotted name such as `m.C` marks a component whose functions are neither
// declared nor filled here. Creation sites look functions up by name, not through gen_fns, which
// stays -1 for such a component.
bool lwr_is_imported_component(const ComponentLayout *L) {
    return L->decl->is_stub || memchr(L->name, '.', L->name_len) != nullptr;
}

// Decides whether `$init_props` gets declared. Without a default there is no such function, and
// creation sites find nothing to call.
bool lwr_comp_has_prop_defaults(const AstComponent *d) {
    for (u32 i = 0; i < d->prop_count; i++)
        if (d->props[i].default_) return true;
    return false;
}

// Scans linearly and returns a pointer into c->comps, not a copy, so changes made through it are
// seen by later phases.
ComponentLayout *lwr_find_comp(LowerContext *c, const char *name, u32 len) {
    for (u32 i = 0; i < c->comp_count; i++) {
        c->work++;
        if (same(c->comps[i].name, c->comps[i].name_len, name, len)) return &c->comps[i];
    }
    return nullptr;
}

// A named type that is a component (and no struct or tagged union). A
// pointer to a component is the instance itself, the address of its block,
// so `*C` names the component too.
ComponentLayout *lwr_comp_of_type(LowerContext *c, AstTypeRef *t) {
    // One pointer level is looked through: `*C` gives C, `**C` gives null. Aliases are resolved
    // both before and behind the pointer.
    if (!c->comp_count || !t) return nullptr;
    t = lwr_resolve_alias(c, t);
    if (t && t->kind == TREF_POINTER && t->elem) t = lwr_resolve_alias(c, t->elem);
    if (!t || (t->kind != TREF_NAMED && t->kind != TREF_COMPONENT) || !t->name) return nullptr;
    ComponentLayout *L = lwr_find_comp(c, t->name, t->name_len);
    // A struct or tagged union of the same name takes precedence over the component.
    if (!L || lwr_find_struct(c, t->name, t->name_len) >= 0 || lwr_find_tagged_type(c, t->name, t->name_len) >= 0) return nullptr;
    return L;
}

// Slots 0 to 31 fill bytes 0 to 255. The 56 bytes from 256 to 311 are kept for the fixed entries
// vtable_body writes, so slot 32 begins at 32 * 8 + 56 = 312. Slot 63 begins at 560 and ends at
// 568, where the next fixed entries start.
u32 lwr_vt_slot_offset(u32 slot) { return slot < 32 ? slot * 8 : slot * 8 + 56; }

// ---- declaring the functions

// `<C><suffix>` (at most 299 bytes) with `params` parameters, or -1.
static i32 make_fn(LowerContext *c, const ComponentLayout *L, const char *suffix, u32 sl, const char *tail, u32 tl,
                   u32 params) {
    u32 n = L->name_len + sl + tl;
    // 299 bytes plus the terminator is what the 300-byte buffer in named_fn can hold; a longer
    // name could be created but not looked up there.
    if (n == 0 || n > 299) return -1;
    char *name = static_cast<char *>(zirk_arena_alloc(c->arena, n + 1, 1));
    if (!name) return -1;
    memcpy(name, L->name, L->name_len);
    memcpy(name + L->name_len, suffix, sl);
    if (tl) memcpy(name + L->name_len + sl, tail, tl);
    name[n] = 0;
    TacFn *f = tac_fn_create(c->module, name, n, params);
    if (!f) return -1;
    f->module_index = 0;  // no owner: the name is the whole name, found in the function index
    // The parameters are the function's first registers, 0 to params - 1. All begin as pointers;
    // type_fn and lwr_comp_declare_fns then correct the ones that hold something else.
    for (u32 i = 0; i < params; i++) {
        tac_fn_alloc_reg(f);
        tac_fn_set_reg_type(f, i, RK_PTR);
    }
    // The function just created is the last one in the module, so its index has to be taken before
    // another is created.
    u32 fi = c->module->fn_count - 1;
    lwr_fn_index_add(c, fi);
    return static_cast<i32>(fi);
}

// Wide values are passed by address, as RK_PTR, except a string, which keeps its own kind. A type
// that resolves to nothing is passed as i64.
static u32 param_rtype(LowerContext *c, AstTypeRef *t) {
    ValueKind pv = lwr_vkind_of_type(c, t);
    u32 pk = pv.kind ? pv.kind : lwr_resolve_rtype(c, t);
    return lwr_vkind_is_wide(pv) && pk != RK_STRING ? RK_PTR : (pk ? pk : RK_I64);
}

static void type_fn(LowerContext *c, i32 fi, const AstFn *d) {
    if (fi < 0) return;
    TacFn *f = &c->module->fns[fi];
    // Register 0 is the instance, so declared parameter i sits in register i + 1. lower_method
    // stores its parameters by the same rule.
    for (u32 i = 0; i < d->param_count; i++) tac_fn_set_reg_type(f, i + 1, param_rtype(c, d->params[i].type));
    ValueKind rv = lwr_vkind_of_type(c, d->result);
    f->ret_kind = d->result ? (rv.kind ? rv.kind : lwr_resolve_rtype(c, d->result)) : 0;
    f->pub = d->is_pub;
}

// Arrays that are not needed or can't be allocated stay null, and the code that reads them tests
// for that. method_fns and method_ret_fns run parallel to the d->methods list, setter_fns to
// d->vars, so an index counted along one is valid in the other.
void lwr_comp_declare_fns(LowerContext *c) {
    for (u32 k = 0; k < c->comp_count; k++) {
        ComponentLayout *L = &c->comps[k];
        // Set before the early exits below, so a component that is skipped has -1 everywhere and
        // the body functions return at once for it.
        for (u32 g = 0; g < TAC_COMP_FN_COUNT; g++) L->gen_fns[g] = -1;
        L->method_fns = nullptr;
        L->method_ret_fns = nullptr;
        L->setter_fns = nullptr;
        if (lwr_is_imported_component(L)) continue;
        const AstComponent *d = L->decl;
        if (L->name_len + 12 > 299) {
            // Without its `$drop_fields` (the longest suffix) and the rest an
            // instance would go uninitialised and undropped.
            lwr_error(c, d->loc, "component name is %u bytes long: its generated functions' names would pass 299 bytes; "
                                 "use a name of at most 287 bytes",
                      static_cast<unsigned>(L->name_len));
            continue;
        }
        u32 nm = 0;
        for (const AstFn *m = d->methods; m; m = m->next) nm++;
        if (nm) L->method_fns = static_cast<i32 *>(zirk_arena_alloc(c->arena, sizeof(i32) * nm, 4));
        if (nm && L->method_fns) L->method_ret_fns = static_cast<i32 *>(zirk_arena_alloc(c->arena, sizeof(i32) * nm, 4));
        // -2 means undecided, -1 that the method has no separate result function, and 0 or more is
        // that function's index. lwr_comp_method_ret settles the entry on first use.
        for (u32 j = 0; j < nm && L->method_ret_fns; j++) L->method_ret_fns[j] = -2;
        if (d->var_count) L->setter_fns = static_cast<i32 *>(zirk_arena_alloc(c->arena, sizeof(i32) * d->var_count, 4));
        u32 i = 0;
        for (const AstFn *m = d->methods; m; m = m->next, i++) {
            if (!L->method_fns) break;
            // An entry without a function still takes its place, so the indexes after it keep
            // matching the method list.
            L->method_fns[i] = -1;
            if (m->is_coroutine && m->frame_words) continue;  // its statements become its frame's __body
            // Named `<C>__<method>`, with one parameter more than declared for the instance.
            L->method_fns[i] = make_fn(c, L, "__", 2, m->name, m->name_len, m->param_count + 1);
            type_fn(c, L->method_fns[i], m);
        }
        for (u32 v = 0; v < d->var_count && L->setter_fns; v++) {
            L->setter_fns[v] = -1;
            const AstFn *s = L->setters ? &L->setters[v] : nullptr;
            if (!s || !s->name) continue;
            // A setter takes the instance and the new value. A var without a setter keeps -1.
            L->setter_fns[v] = make_fn(c, L, "__", 2, s->name, s->name_len, 2);
            if (L->setter_fns[v] < 0) continue;
            ComponentMemberRef m;
            // The value register gets the var's kind; a kind handled by address keeps the pointer
            // type make_fn gave it.
            if (lwr_comp_field(L, d->vars[v].name, d->vars[v].name_len, &m) && !lwr_vkind_by_address(m.vk))
                tac_fn_set_reg_type(&c->module->fns[L->setter_fns[v]], 1, m.vk.kind ? m.vk.kind : RK_I64);
        }
        // In the order of k_gen_suffix: `$alloc` and `$vtable` take nothing, `$init_props` takes
        // the instance and the mask of given props, the others take the instance. The last two
        // entries are not read, since the loop ends at TAC_COMP_INIT_VIEW.
        static const u8 params[TAC_COMP_FN_COUNT] = {0, 1, 0, 1, 1, 2, 1, 0, 0};
        for (u32 g = 0; g <= TAC_COMP_INIT_VIEW; g++) {
            if (g == TAC_COMP_INIT_PROPS && !lwr_comp_has_prop_defaults(d)) continue;
            L->gen_fns[g] = make_fn(c, L, k_gen_suffix[g], static_cast<u32>(strlen(k_gen_suffix[g])), nullptr, 0, params[g]);
            if (L->gen_fns[g] < 0) continue;
            TacFn *f = &c->module->fns[L->gen_fns[g]];
            f->module_index = TAC_NONE;
            if (g == TAC_COMP_ALLOC || g == TAC_COMP_VTABLE) f->ret_kind = RK_PTR;
            // Register 1 is the bit mask of given props, an integer and not a pointer.
            if (g == TAC_COMP_INIT_PROPS) tac_fn_set_reg_type(f, 1, RK_I64);
        }
        // These are the component's own methods, found by name, so the lookup has to come after
        // the method loop has declared them.
        L->gen_fns[TAC_COMP_ON_MOUNT] = lwr_find_comp_fn(c, L, "__on_mount");
        L->gen_fns[TAC_COMP_ON_UNMOUNT] = lwr_find_comp_fn(c, L, "__on_unmount");
    }
}

// Matches the declaration by address, not by name. The result is -1 for a declaration that belongs
// to no component here, and also for a method that was given no function.
i32 lwr_comp_method_fn(LowerContext *c, const AstFn *d) {
    for (u32 k = 0; k < c->comp_count; k++) {
        const ComponentLayout *L = &c->comps[k];
        if (!L->method_fns) continue;
        u32 i = 0;
        for (const AstFn *m = L->decl->methods; m; m = m->next, i++) {
            c->work++;
            if (m == d) return L->method_fns[i];
        }
    }
    return -1;
}

// ---- bodies

static SrcLoc decl_loc(const ComponentLayout *L) { return L->decl->loc; }

// Gives `__self` the component's named type, so member accesses through it resolve like those on
// any other value of that type. Null when the arena is exhausted.
AstTypeRef *lwr_comp_tref(LowerContext *c, const ComponentLayout *L) {
    AstTypeRef *t = zirk_arena_new<AstTypeRef>(c->arena);
    if (!t) return nullptr;
    t->kind = TREF_NAMED;
    t->name = L->name;
    t->name_len = L->name_len;
    t->loc = L->decl->loc;
    return t;
}

// Makes function fi current with `C` as the current component and
// `__self` holding register 0; returns the register the self pointer was
// loaded back into.
static u32 begin_body(LowerContext *c, ComponentLayout *L, i32 fi, AstFn *decl) {
    // `decl` is null for generated functions, which have no source declaration and no result type
    // of their own. end_body undoes the component state set here.
    c->cur_fn = decl;
    c->ret_type = decl ? decl->result : nullptr;
    lwr_begin_fn(c, static_cast<u32>(fi));
    c->cur_comp = L;
    c->self_local = lwr_add_local(c, "__self", 6, lwr_comp_tref(c, L), true);
    SrcLoc at = decl_loc(L);
    // Without the local, register 0 is still the incoming instance, so the caller gets a usable
    // number.
    if (c->self_local < 0) return 0;
    u32 tl = c->locals[c->self_local].tac_local;
    // The instance goes through a local so that code lowered later in the body, in whatever block,
    // can fetch it again with lwr_comp_load_self.
    lwr_emit(c, TAC_STORE, TAC_NONE, tac_imm(tl), tac_reg(0), 0, at);
    u32 r = lwr_reg(c, RK_PTR);
    lwr_emit(c, TAC_LOAD, r, tac_imm(tl), k_tac_none, 0, at);
    return r;
}

static void end_body(LowerContext *c, SrcLoc at) {
    // Adds the return a generated body leaves out; a block that already ended with a trap or
    // return gets nothing more.
    if (!lwr_block_ended(c)) lwr_emit(c, TAC_RET, TAC_NONE, k_tac_none, k_tac_none, 0, at);
    lwr_promote_locals(c, lwr_fn(c));
    tac_fn_keep_reached(lwr_fn(c));
    // Cleared so that what is lowered next is not taken to be inside this component:
    // lwr_lower_comp_literal, for one, chooses a handler's owner by cur_comp and self_local.
    c->cur_comp = nullptr;
    c->self_local = -1;
    c->cur_fn = nullptr;
}

// A method returning a string, slice, struct or array has its body in a
// function that writes the result into the slot its caller passes (the one
// its dispatch slot holds and direct calls reach), as a plain function's
// does.
i32 lwr_comp_method_ret(LowerContext *c, ComponentLayout *L, i32 fi) {
    // Settled once per method and remembered, so a call site that asks before the method is
    // lowered and lower_method itself get the same function.
    if (fi < 0 || !L->method_fns || !L->method_ret_fns || lwr_is_imported_component(L)) return -1;
    u32 j = 0;
    const AstFn *d = L->decl->methods;
    // Walks the method list and method_fns in step. Entries of -1 can't match, as fi is not
    // negative here.
    for (; d && L->method_fns[j] != fi; d = d->next) j++;
    if (!d) return -1;
    if (L->method_ret_fns[j] != -2) return L->method_ret_fns[j];
    // Recorded before the attempt, so a method that doesn't qualify, or a query made while its
    // function is being created, answers -1 and doesn't start over.
    L->method_ret_fns[j] = -1;
    u32 size = 0;
    // Only a method whose body is lowered (lwr_comp_phase) gets one.
    if (d->body && !d->is_comptime && !d->is_export && !d->is_coroutine && !d->co_origin &&
        c->module->fns[fi].param_count + 1 <= TAC_MAX_ARGS && lwr_result_by_address(c, d->result, &size))
        L->method_ret_fns[j] = lwr_make_ret_body(c, static_cast<u32>(fi));
    return L->method_ret_fns[j];
}

// When the result is returned by address, the body is lowered into the separate function `bi`, and
// `fi`, the one with the declared signature, is filled as a wrapper at the end. Otherwise the body
// goes straight into `fi`.
static void lower_method(LowerContext *c, ComponentLayout *L, i32 fi, AstFn *d) {
    c->comptime_fn = d->is_comptime;
    u32 size = 0;
    i32 bi = lwr_comp_method_ret(c, L, fi);
    // lwr_comp_method_ret gives back just an index, so the size of the result is computed again
    // here.
    if (bi >= 0) lwr_result_by_address(c, d->result, &size);
    begin_body(c, L, bi >= 0 ? bi : fi, d);
    lwr_check_keeps_params(c, d);
    for (u32 i = 0; i < d->param_count; i++) {
        // A vector parameter is set up by its own routine; the others are stored from register i +
        // 1 into a named local.
        if (lwr_vec_param(c, &d->params[i], i + 1, d->loc)) continue;
        i32 l = lwr_add_local(c, d->params[i].name, d->params[i].name_len, d->params[i].type, true);
        if (l < 0) continue;
        lwr_emit(c, TAC_STORE, TAC_NONE, tac_imm(c->locals[l].tac_local), tac_reg(i + 1), 0, d->loc);
    }
    lwr_lower_block_stmts(c, d->body ? d->body->stmts : nullptr);
    c->comptime_fn = 0;
    // Reached when control can run off the end of the body. Pending cleanup is emitted first, then
    // a trap if the method owes a result, or a plain return if it does not.
    if (!lwr_block_ended(c) && !lwr_return_void_success(c, d->loc)) {
        lwr_emit_cleanup(c, -1, false, d->loc);
        if (d->result && lwr_resolve_rtype(c, d->result) != RK_VOID)
            lwr_emit_trap(c, "a function with a result ended without return", d->loc);
        else
            lwr_emit(c, TAC_RET, TAC_NONE, k_tac_none, k_tac_none, 0, d->loc);
    }
    // Has to run while the body function is still current, before end_body promotes its locals and
    // clears the state.
    if (bi >= 0) lwr_ret_into_slot(c, size);
    end_body(c, d->loc);
    if (bi >= 0) {
        lwr_ret_wrapper(c, static_cast<u32>(fi), static_cast<u32>(bi), size, d->loc);
        // end_body handled the body function, so the wrapper's locals need their own promotion.
        lwr_promote_locals(c, lwr_fn(c));
    }
}

// Var n sets bit n of the dirty word; vars from 63 on and a negative
// number (a prop or a state field, no var) share bit 63.
void lwr_emit_mark_dirty(LowerContext *c, u32 inst, i32 var_index, SrcLoc at) {
    // Var 5 gives bit 5, value 32; var 70 and index -1 both give bit 63, so a change there can't
    // be told apart from other changes sharing that bit.
    u32 bit = var_index < 0 || var_index > 63 ? 63u : static_cast<u32>(var_index);
    // The dirty word is at byte 8 of the instance, right behind the vtable pointer. It is read,
    // combined by OR and written back, so marks made earlier survive.
    u32 m = lwr_load_field(c, inst, 8, 8, RK_U64, at);
    // The constant is unsigned 64-bit because a shift up to 63 would not fit a plain int.
    u32 b = lwr_const(c, static_cast<i64>(1ull << bit), RK_U64, at);
    u32 o = lwr_reg(c, RK_U64);
    lwr_emit(c, TAC_OR, o, tac_reg(m), tac_reg(b), 0, at);
    lwr_store_field(c, inst, 8, 8, o, at);
}

// An owned string made of the bytes the view at `view` (a []const u8) holds.
static u32 string_from_view(LowerContext *c, u32 view, SrcLoc at) {
    // A string takes 24 bytes here, with the pointer at 0 and the length at 8; the remainder is
    // zero. `s` merely borrows the view's bytes and is not registered for dropping. The
    // concatenation with an empty string is what produces the separate string.
    u32 s = lwr_alloca(c, 24, at);
    lwr_zero_bytes(c, s, 24, at);
    u32 bytes = lwr_load_field(c, view, 0, 8, RK_PTR, at);
    lwr_store_field(c, s, 0, 8, bytes, at);
    lwr_store_field(c, s, 8, 8, lwr_load_field(c, view, 8, 8, RK_I64, at), at);
    // The empty second part points at the same bytes: a concatenation copies
    // from both parts' pointers, so neither may be null.
    u32 empty = lwr_alloca(c, 24, at);
    lwr_zero_bytes(c, empty, 24, at);
    lwr_store_field(c, empty, 0, 8, bytes, at);
    tac_fn_set_reg_type(lwr_fn(c), s, RK_STRING);
    tac_fn_set_reg_type(lwr_fn(c), empty, RK_STRING);
    u32 r = lwr_reg(c, RK_STRING);
    lwr_emit(c, TAC_STRING_CONCAT, r, tac_reg(s), tac_reg(empty), 0, at);
    return r;
}

static void setter_body(LowerContext *c, ComponentLayout *L, u32 v) {
    i32 fi = L->setter_fns ? L->setter_fns[v] : -1;
    const AstCompVar *var = &L->decl->vars[v];
    ComponentMemberRef m;
    // Checked before begin_body, so no body is started for a var without a setter or without a
    // place in the layout.
    if (fi < 0 || !lwr_comp_field(L, var->name, var->name_len, &m)) return;
    SrcLoc at = decl_loc(L);
    u32 self = begin_body(c, L, fi, nullptr);
    AstFn *s = &L->setters[v];
    // The parameter's type comes from the setter's declaration, which for a string var is a view
    // of bytes and not a string.
    i32 vl = lwr_add_local(c, "__val", 5, s->params[0].type, true);
    if (vl < 0) return;
    lwr_emit(c, TAC_STORE, TAC_NONE, tac_imm(c->locals[vl].tac_local), tac_reg(1), 0, at);
    // By-address values and string views arrive as a pointer; other values are loaded with the
    // var's own kind.
    u32 val = lwr_reg(c, lwr_vkind_by_address(m.vk) || m.vk.kind == RK_STRING ? RK_PTR : (m.vk.kind ? m.vk.kind : RK_I64));
    lwr_emit(c, TAC_LOAD, val, tac_imm(c->locals[vl].tac_local), k_tac_none, 0, at);
    bool owned = false;
    if (m.vk.kind == RK_STRING) {
        // The caller keeps its bytes, so the instance gets a string of its own. It is freshly
        // made, so `owned` lets the field take it without a further copy.
        val = string_from_view(c, val, at);
        owned = true;
    }
    // The flag after `owned` is true here and false in store_member_init: a setter overwrites a
    // field that already holds a value, an initialiser writes one that does not.
    lwr_emit_comp_field_store_reg(c, self, &m, val, owned, true, at);
    // Marked after the store, with the var's own bit, so the change is recorded together with the
    // new value.
    lwr_emit_mark_dirty(c, self, m.var_index, at);
    end_body(c, at);
}

// Evaluates `value` and stores it into member m of `inst` as an
// initialisation, taking over an owned temporary; with `drops` the
// temporaries the value left are dropped after the store.
static void store_member_init(LowerContext *c, u32 inst, const ComponentMemberRef *m, AstExpr *value, SrcLoc at,
                              bool drops = false) {
    // A view kept in an instance outlives the statement: never of a temporary.
    if (m->type && lwr_report_stored_view_temp(c, value, m->type)) return;
    // Remembers how many temporaries were pending, so that the drops at the end cover those this
    // value created and not older ones.
    u32 temps = c->temp_count;
    bool owned = lwr_is_owned_temp(c, value);
    u32 want = m->vk.kind;
    u32 v = lwr_lower_expr_as(c, value, want, m->type);
    // Claiming takes the temporary off the pending list, so it is not dropped after the field has
    // it. If it can't be claimed, the store treats the value as not owned.
    if (owned && !lwr_temp_claim(c, v)) owned = false;
    lwr_emit_comp_field_store_reg(c, inst, m, v, owned, false, at);
    if (drops) lwr_temp_emit_drops(c, temps, at);
}

void lwr_emit_prop_store(LowerContext *c, u32 inst, const ComponentMemberRef *m, AstExpr *value, SrcLoc at) {
    store_member_init(c, inst, m, value, at, true);
}

u32 lwr_comp_load_self(LowerContext *c, SrcLoc at) {
    // Needs a current component body: self_local is used as an index without a test.
    u32 r = lwr_reg(c, RK_PTR);
    lwr_emit(c, TAC_LOAD, r, tac_imm(c->locals[c->self_local].tac_local), k_tac_none, 0, at);
    return r;
}

static void init_props_body(LowerContext *c, ComponentLayout *L) {
    i32 fi = L->gen_fns[TAC_COMP_INIT_PROPS];
    if (fi < 0) return;
    SrcLoc at = decl_loc(L);
    begin_body(c, L, fi, nullptr);
    // Bit i of `__given` is set when the creation site has already stored prop i; those props keep
    // their value and their default is not evaluated.
    i32 gl = lwr_add_local(c, "__given", 7, lwr_prim_ref(c, TOK_I64), true);
    if (gl < 0) return;
    lwr_emit(c, TAC_STORE, TAC_NONE, tac_imm(c->locals[gl].tac_local), tac_reg(1), 0, at);
    const AstComponent *d = L->decl;
    // The mask has 64 bits, so props from index 64 on are not covered by it.
    for (u32 i = 0; i < d->prop_count && i < 64; i++) {
        const AstProp *p = &d->props[i];
        ComponentMemberRef m;
        if (!p->default_ || !lwr_comp_field(L, p->name, p->name_len, &m) || m.offset < 0) continue;
        u32 g = lwr_reg(c, RK_I64);
        lwr_emit(c, TAC_LOAD, g, tac_imm(c->locals[gl].tac_local), k_tac_none, 0, at);
        // With props 0 and 2 defaulted and a mask of 4, prop 0 tests 4 & 1 = 0 and gets its
        // default, while prop 2 tests 4 & 4 = 4 and is skipped.
        u32 bit = lwr_const(c, static_cast<i64>(1ull << i), RK_I64, at);
        u32 a = lwr_reg(c, RK_I64);
        lwr_emit(c, TAC_AND, a, tac_reg(g), tac_reg(bit), 0, at);
        u32 z = lwr_const(c, 0, RK_I64, at);
        u32 t = lwr_reg(c, RK_BOOL);
        lwr_emit(c, TAC_CMP_EQ, t, tac_reg(a), tac_reg(z), 0, at);
        u32 set = lwr_new_block(c), next = lwr_new_block(c);
        lwr_branch(c, t, set, next, at);
        lwr_set_block(c, set);
        // The instance is loaded inside the conditional block, and the default's temporaries are
        // dropped there too: past the join, the path that skipped the default would drop
        // temporaries it never made.
        store_member_init(c, lwr_comp_load_self(c, p->default_->loc), &m, p->default_, p->default_->loc, true);
        lwr_jump(c, next, at);
        // The next prop's test is emitted into `next`, so the checks form a chain.
        lwr_set_block(c, next);
    }
    end_body(c, at);
}

// Vars with an initialiser in declaration order, then the state fields
// with one (a state field declared `= true` starts true), then every dirty
// bit set.
static void init_vars_body(LowerContext *c, ComponentLayout *L) {
    i32 fi = L->gen_fns[TAC_COMP_INIT_VARS];
    if (fi < 0) return;
    SrcLoc at = decl_loc(L);
    u32 self = begin_body(c, L, fi, nullptr);
    const AstComponent *d = L->decl;
    for (u32 i = 0; i < d->var_count; i++) {
        ComponentMemberRef m;
        // The lookup goes by name; comparing var_index makes sure the member found is this var and
        // not another one answering to the same name.
        if (!d->vars[i].init || !lwr_comp_field(L, d->vars[i].name, d->vars[i].name_len, &m) || m.var_index != static_cast<i32>(i))
            continue;
        store_member_init(c, lwr_comp_load_self(c, d->vars[i].init->loc), &m, d->vars[i].init, d->vars[i].init->loc, true);
    }
    for (u32 i = 0; i < d->state_count; i++) {
        if (!d->states[i].init) continue;
        // The layout lists vars first, then props, then state fields: with 2 vars and 3 props,
        // state field 1 is entry 2 + 3 + 1 = 6. The reference is built by hand, with -1 as its var
        // index because a state field is no var.
        ComponentMemberRef m = {L->offsets[d->var_count + d->prop_count + i], L->kinds[d->var_count + d->prop_count + i],
                                nullptr, -1, -1};
        u32 v = lwr_lower_expr_as(c, d->states[i].init, RK_BOOL, lwr_prim_ref(c, TOK_BOOL));
        lwr_emit_comp_field_store_reg(c, lwr_comp_load_self(c, d->states[i].init->loc), &m, v, false, false, d->states[i].init->loc);
    }
    // -1 is all ones, so every var counts as changed at first. Written after the initialisers have
    // run, it replaces whatever they left in the word.
    lwr_store_field(c, self, 8, 8, lwr_const(c, -1, RK_I64, at), at);
    end_body(c, at);
}

static void drop_fields_body(LowerContext *c, ComponentLayout *L) {
    i32 fi = L->gen_fns[TAC_COMP_DROP_FIELDS];
    if (fi < 0) return;
    SrcLoc at = decl_loc(L);
    u32 self = begin_body(c, L, fi, nullptr);
    // Drops what the fields hold and leaves the block itself alone; releasing that is the job of
    // `$free_block`, reached through a separate vtable entry.
    lwr_emit_comp_drop_fields(c, self, L, at);
    end_body(c, at);
}

static void free_block_body(LowerContext *c, ComponentLayout *L) {
    i32 fi = L->gen_fns[TAC_COMP_FREE_BLOCK];
    // A function that already has blocks keeps the body it has.
    if (fi < 0 || c->module->fns[fi].block_count) return;
    SrcLoc at = decl_loc(L);
    // No begin_body is needed: the instance in register 0 is used once, directly, and no local
    // refers to it.
    lwr_begin_fn(c, static_cast<u32>(fi));
    lwr_emit(c, TAC_HEAP_FREE, TAC_NONE, tac_reg(0), k_tac_none, 0, at);
    lwr_emit(c, TAC_RET, TAC_NONE, k_tac_none, k_tac_none, 0, at);
}

// The least `$init_view`: the vtable, the vars, and an empty cell array;
// a view tree is built by the view lowering.
static void init_view_body(LowerContext *c, ComponentLayout *L) {
    i32 fi = L->gen_fns[TAC_COMP_INIT_VIEW];
    if (fi < 0) return;
    // A view that has no code of its own yet gets its body from the view lowering, which then
    // replaces everything below.
    if (L->decl->view && !L->decl->has_view_code) return lwr_view_init_view(c, L, fi);
    SrcLoc at = decl_loc(L);
    u32 self = begin_body(c, L, fi, nullptr);
    // The vtable pointer is stored before `$init_vars` is called, so initialisers run on an
    // instance that already has it.
    lwr_emit_vtable_inline(c, self, L, at);
    i32 iv = L->gen_fns[TAC_COMP_INIT_VARS];
    if (iv >= 0) {
        // Arguments are emitted one by one ahead of the call, each with its position; the call
        // then carries their count.
        lwr_emit(c, TAC_ARG, TAC_NONE, tac_reg(self), tac_imm(0), 0, at);
        lwr_emit(c, TAC_CALL, TAC_NONE, tac_imm(static_cast<u32>(iv)), k_tac_none, 1, at);
    }
    lwr_store_field(c, self, 24, 8, lwr_const(c, 0, RK_I64, at), at);
    end_body(c, at);
}

static i32 named_fn(LowerContext *c, const ComponentLayout *L, const char *mid, const char *name, u32 len) {
    char buf[300];
    int n = snprintf(buf, sizeof buf, "%.*s%s%.*s", static_cast<int>(L->name_len), L->name, mid, static_cast<int>(len), name);
    // snprintf returns the length the whole name needs, so a result over 299 means it was cut.
    // Searching for a cut name could find a different function.
    if (n <= 0 || n > 299) return -1;
    return lwr_find_fn(c, buf, static_cast<u32>(n));
}

static void store_fn_addr(LowerContext *c, u32 base, u32 off, i32 fn, SrcLoc at) {
    // A missing function leaves the slot as it was.
    if (fn < 0) return;
    u32 r = lwr_reg(c, RK_FN);
    lwr_emit(c, TAC_FN_ADDR, r, tac_imm(static_cast<u32>(fn)), k_tac_none, 0, at);
    lwr_store_field(c, base, off, 8, r, at);
}

static bool has_method(const AstComponent *d, const char *name, u32 len) {
    for (const AstFn *m = d->methods; m; m = m->next)
        if (same(m->name, m->name_len, name, len)) return true;
    return false;
}

// `$vtable` returns the address of the component's one vtable global and fills it on the first
// call. The word at byte 304 tells whether that has happened, so it has to be zero when the
// program starts.
static void vtable_body(LowerContext *c, ComponentLayout *L) {
    i32 fi = L->gen_fns[TAC_COMP_VTABLE];
    if (fi < 0) return;
    char name[300];
    int n = snprintf(name, sizeof name, "%.*s$vt", static_cast<int>(L->name_len), L->name);
    if (n <= 0 || n > 299) return;
    // The global keeps its name beyond this call, so the name is copied out of the stack buffer.
    char *gname = zirk_arena_strndup(c->arena, name, static_cast<u64>(n));
    u32 g = gname ? tac_module_add_global(c->module, gname, static_cast<u32>(n), RK_PTR) : TAC_NONE;
    if (g == TAC_NONE) return;
    // The last fixed entry starts at byte 576 and takes 8, which makes 584. A new entry at the end
    // has to raise this too.
    c->module->globals[g].storage_size = 584;
    c->module->globals[g].align = 8;
    SrcLoc at = decl_loc(L);
    c->cur_fn = nullptr;
    c->ret_type = nullptr;
    lwr_begin_fn(c, static_cast<u32>(fi));
    u32 fill = lwr_new_block(c), done = lwr_new_block(c);
    u32 v = lwr_reg(c, RK_PTR);
    lwr_emit(c, TAC_GLOBAL_ADDR, v, tac_imm(g), k_tac_none, 0, at);
    u32 f = lwr_load_field(c, v, 304, 8, RK_I64, at);
    lwr_branch(c, f, done, fill, at);
    lwr_set_block(c, fill);
    const AstComponent *d = L->decl;
    for (u32 k = 0; k < d->dispatch_count && k < L->dispatch_count; k++) {
        const AstDispatch *x = &d->dispatches[k];
        i32 s = static_cast<i32>(L->dispatch_ids[k]);
        // A dispatch without a registry slot has the id -1 and gets no entry.
        if (s < 0) continue;
        // A dispatch of a string, slice, struct or array result is called
        // with the caller's slot as one more argument.
        i32 m = named_fn(c, L, "__", x->name, x->name_len);
        i32 target = lwr_fn_value_target(c, m);
        u32 j = 0;
        // method_fns is searched for the function just found; a result function at the same index
        // replaces the ordinary target.
        for (const AstFn *f = d->methods; f && L->method_fns && L->method_ret_fns; f = f->next, j++)
            if (L->method_fns[j] == m && m >= 0 && L->method_ret_fns[j] >= 0) target = L->method_ret_fns[j];
        store_fn_addr(c, v, lwr_vt_slot_offset(static_cast<u32>(s)), target, at);
    }
    if (c->registry) {
        for (u32 i = 0; i < c->registry->count && i < ZIRK_DISPATCH_MAX; i++) {
            const DispatchEntry *e = &c->registry->entries[i];
            // Registry entries with a field type name fields, not methods. They share the slot
            // numbering with dispatches but are filled from the layout.
            if (!e->field_type) continue;
            ComponentMemberRef m;
            if (!lwr_comp_field(L, e->name, e->name_len, &m) || !m.type || m.offset < 0) continue;
            if (!type_eq(e->field_type, m.type)) continue;
            // The offset is stored plus one so that 0 can stand for a component without the field:
            // a field at byte 40 is stored as 41.
            lwr_store_field(c, v, lwr_vt_slot_offset(i), 8, lwr_const(c, m.offset + 1, RK_I64, at), at);
        }
    }
    // These fixed entries lie between slots 31 and 32 or behind slot 63, clear of the bytes
    // lwr_vt_slot_offset hands out for those slots.
    store_fn_addr(c, v, 264, named_fn(c, L, "__on_unmount", "", 0), at);
    store_fn_addr(c, v, 568, named_fn(c, L, "__on_reload", "", 0), at);
    // A flag, not an address: 1 when the component declares a method of that name.
    lwr_store_field(c, v, 576, 8, lwr_const(c, has_method(d, "handle_key", 10) ? 1 : 0, RK_I64, at), at);
    store_fn_addr(c, v, 272, L->gen_fns[TAC_COMP_DROP_FIELDS], at);
    store_fn_addr(c, v, 296, L->gen_fns[TAC_COMP_FREE_BLOCK], at);
    lwr_store_field(c, v, 280, 8, lwr_const(c, d->slot_count, RK_I64, at), at);
    lwr_store_field(c, v, 288, 8, lwr_const(c, L->slots_start, RK_I64, at), at);
    // Written last, once all the other entries are in place, so the word reads 1 for a filled
    // table.
    lwr_store_field(c, v, 304, 8, lwr_const(c, 1, RK_I64, at), at);
    lwr_jump(c, done, at);
    lwr_set_block(c, done);
    lwr_emit(c, TAC_RET, TAC_NONE, tac_reg(v), k_tac_none, 0, at);
}

static void alloc_body(LowerContext *c, ComponentLayout *L) {
    i32 fi = L->gen_fns[TAC_COMP_ALLOC];
    // As in free_block_body, an existing body is kept.
    if (fi < 0 || c->module->fns[fi].block_count) return;
    SrcLoc at = decl_loc(L);
    lwr_begin_fn(c, static_cast<u32>(fi));
    u32 r = lwr_reg(c, RK_PTR);
    // Allocates the block and nothing more; the vtable pointer and the fields are stored by the
    // creation site and the `$init_` functions.
    lwr_emit(c, TAC_HEAP_ALLOC, r, k_tac_none, k_tac_none, L->size, at);
    lwr_emit(c, TAC_RET, TAC_NONE, tac_reg(r), k_tac_none, 0, at);
}

// The registry slot of each `@dispatch` declaration, by its name.
static void assign_dispatch_slots(LowerContext *c, ComponentLayout *L) {
    const AstComponent *d = L->decl;
    // At most 32 dispatches are recorded. Those beyond get no id, and vtable_body stops at this
    // count.
    L->dispatch_count = d->dispatch_count < 32 ? d->dispatch_count : 32;
    for (u32 k = 0; k < L->dispatch_count; k++) {
        // Stays -1 when no registry entry matches, which vtable_body reads back as a signed value
        // and skips.
        L->dispatch_ids[k] = static_cast<u32>(-1);
        for (u32 i = 0; c->registry && i < c->registry->count && i < ZIRK_DISPATCH_MAX; i++) {
            const DispatchEntry *e = &c->registry->entries[i];
            // Entries with a field type are passed over, and the first dispatch entry of the same
            // name wins.
            if (!e->field_type && same(e->name, e->name_len, d->dispatches[k].name, d->dispatches[k].name_len)) {
                L->dispatch_ids[k] = i;
                break;
            }
        }
    }
}

// Methods come first for all components, because lowering one settles its method_ret_fns entry,
// which vtable_body reads to choose the dispatch target. Dispatch slots are assigned before that
// table is built as well.
void lwr_comp_phase(LowerContext *c) {
    for (u32 k = 0; k < c->comp_count; k++) {
        ComponentLayout *L = &c->comps[k];
        if (lwr_is_imported_component(L)) continue;
        assign_dispatch_slots(c, L);
        u32 i = 0;
        for (AstFn *m = L->decl->methods; m && L->method_fns; m = m->next, i++) {
            // Skips coroutines turned into frames (index -1), declarations without a body and
            // compile-time methods. The conditions in lwr_comp_method_ret have to stay in line
            // with these, or a result function would be made that nothing fills.
            if (L->method_fns[i] < 0 || !m->body || m->is_comptime) continue;
            lower_method(c, L, L->method_fns[i], m);
        }
    }
    for (u32 k = 0; k < c->comp_count; k++)
        for (u32 v = 0; v < c->comps[k].decl->var_count && !lwr_is_imported_component(&c->comps[k]); v++)
            setter_body(c, &c->comps[k], v);
    void (*const steps[])(LowerContext *, ComponentLayout *) = {init_props_body, init_vars_body, drop_fields_body,
                                                                  free_block_body, init_view_body, vtable_body, alloc_body};
    // Each step is done for all components before the next one starts. The functions were declared
    // earlier, so a body may call one that is filled later.
    for (auto step : steps)
        for (u32 k = 0; k < c->comp_count; k++)
            if (!lwr_is_imported_component(&c->comps[k])) step(c, &c->comps[k]);
    lwr_view_finish(c);
    lwr_build_comp_descriptors(c);
}

// ---- creation sites

void lwr_emit_comp_alloc(LowerContext *c, u32 dst, const ComponentLayout *L, SrcLoc at) {
    // Looked up by name, so it also works for a component whose gen_fns are unset. Without
    // `$alloc` the same number of bytes is allocated right here.
    i32 fa = lwr_find_comp_fn(c, L, "$alloc");
    if (fa >= 0)
        lwr_emit(c, TAC_CALL, dst, tac_imm(static_cast<u32>(fa)), k_tac_none, 0, at);
    else
        lwr_emit(c, TAC_HEAP_ALLOC, dst, k_tac_none, k_tac_none, L->size, at);
}

void lwr_emit_vtable_inline(LowerContext *c, u32 inst, const ComponentLayout *L, SrcLoc at) {
    i32 fv = lwr_find_comp_fn(c, L, "$vtable");
    // With no `$vtable` function the instance's first word is not written.
    if (fv < 0) return;
    u32 r = lwr_reg(c, RK_PTR);
    lwr_emit(c, TAC_CALL, r, tac_imm(static_cast<u32>(fv)), k_tac_none, 0, at);
    // The vtable pointer is the first word of an instance.
    lwr_store_field(c, inst, 0, 8, r, at);
}

static void call1(LowerContext *c, i32 fn, u32 inst, SrcLoc at) {
    // Lets callers pass on a failed lookup: an optional function such as `__on_mount` is left out
    // when the component has none.
    if (fn < 0) return;
    lwr_emit(c, TAC_ARG, TAC_NONE, tac_reg(inst), tac_imm(0), 0, at);
    lwr_emit(c, TAC_CALL, TAC_NONE, tac_imm(static_cast<u32>(fn)), k_tac_none, 1, at);
}

// Order matters: prop defaults, then vars or view, then `__on_mount`, so an initialiser can read
// finished props and the mount method sees a complete instance. The given props must already be
// stored. With `caller_builds_body` just the vars are initialised; otherwise `$init_view` runs,
// which takes care of the vars itself in its plain form.
void lwr_emit_component_init_calls(LowerContext *c, u32 inst, const ComponentLayout *L, bool caller_builds_body, u64 given,
                                   SrcLoc at) {
    const AstComponent *d = L->decl;
    bool missing = false;
    // The call is emitted when at least one defaulted prop was not given. With two defaulted
    // props, mask 3 needs no call, while mask 1 leaves prop 1 missing and passes 1 on to
    // `$init_props`.
    for (u32 i = 0; i < d->prop_count && i < 64 && !missing; i++)
        if (d->props[i].default_ && !(given & (1ull << i))) missing = true;
    i32 ip = missing ? lwr_find_comp_fn(c, L, "$init_props") : -1;
    if (ip >= 0) {
        u32 m = lwr_const(c, static_cast<i64>(given), RK_I64, at);
        lwr_emit(c, TAC_ARG, TAC_NONE, tac_reg(inst), tac_imm(0), 0, at);
        lwr_emit(c, TAC_ARG, TAC_NONE, tac_reg(m), tac_imm(1), 0, at);
        lwr_emit(c, TAC_CALL, TAC_NONE, tac_imm(static_cast<u32>(ip)), k_tac_none, 2, at);
    }
    call1(c, lwr_find_comp_fn(c, L, caller_builds_body ? "$init_vars" : "$init_view"), inst, at);
    call1(c, lwr_find_comp_fn(c, L, "__on_mount"), inst, at);
}

bool lwr_emit_event_bind(LowerContext *c, u32 child, const ComponentLayout *L, const char *event, u32 event_len,
                         AstExpr *handler, const char *owner, u32 owner_len, i32 owner_reg, SrcLoc at) {
    // False means that `event` is no event of this component. True means the name was an event,
    // even if no handler could be resolved and nothing was stored.
    i32 off = lwr_comp_event_handler_offset(L, event, event_len);
    if (off < 0) return false;
    if (!handler) return true;
    i32 fn = -1;
    bool with_owner = false;
    if (handler->kind == EXPR_IDENT) {
        // A plain name is tried as the owner's method `<owner>__<handler>` first, then as a free
        // function, so a method hides a function of the same name. Owner, two underscores and name
        // have to fit in 256 bytes, within the buffer.
        if (owner && owner_reg >= 0 && owner_len + handler->name_len + 2 <= 256) {
            char buf[260];
            memcpy(buf, owner, owner_len);
            memcpy(buf + owner_len, "__", 2);
            memcpy(buf + owner_len + 2, handler->name, handler->name_len);
            fn = lwr_find_fn(c, buf, owner_len + 2 + handler->name_len);
            // Only a method takes the instance, so this records which of the two lookups
            // succeeded.
            with_owner = fn >= 0;
        }
        if (fn < 0) fn = lwr_find_fn(c, handler->name, handler->name_len);
    } else if (handler->kind == EXPR_FIELD) {
        // `m.f` is turned into the imported function's name before the lookup.
        if (AstExpr *q = lwr_import_name(c, handler))
            if (q->kind == EXPR_IDENT) fn = lwr_find_fn(c, q->name, q->name_len);
    }
    if (fn < 0) return true;
    store_fn_addr(c, child, static_cast<u32>(off), fn, at);
    u32 self = with_owner ? static_cast<u32>(owner_reg) : lwr_const(c, 0, RK_PTR, at);
    // A handler is a pair of words: the function's address at `off` and the instance it is called
    // on at `off + 8`, null for a free function.
    lwr_store_field(c, child, static_cast<u32>(off) + 8, 8, self, at);
    return true;
}

// The component a struct literal instantiates: `C { ... }` when no struct
// or tagged union is named C, or `m.C { ... }` (the front end keeps C as a
// first initialiser without a value; *qualified is then 1).
ComponentLayout *lwr_struct_lit_comp(LowerContext *c, const AstExpr *e, u32 *qualified) {
    *qualified = 0;
    if (!c->comp_count || e->kind != EXPR_STRUCT_LIT) return nullptr;
    // A first initialiser without a value carries the second half of a qualified name: for
    // `ui.Button { ... }` the length is 2 + 1 + 6 = 9.
    if (e->field_count && !e->fields[0].value) {
        const AstLitField *t = &e->fields[0];
        char buf[256];
        u32 len = e->name_len + 1 + t->name_len;
        // If the first half names a tagged union, the literal is one of its variants and not a
        // component. A joined name over 255 bytes would not fit the buffer with the dot and is
        // turned down.
        if (lwr_find_tagged_type(c, e->name, e->name_len) >= 0 || len > 255) return nullptr;
        memcpy(buf, e->name, e->name_len);
        buf[e->name_len] = '.';
        memcpy(buf + e->name_len + 1, t->name, t->name_len);
        if (lwr_find_struct(c, buf, len) >= 0) return nullptr;
        *qualified = 1;
        // May still be null, with *qualified already 1, so callers have to test the result before
        // using the flag.
        return lwr_find_comp(c, buf, len);
    }
    if (lwr_find_struct(c, e->name, e->name_len) >= 0 || lwr_find_tagged_type(c, e->name, e->name_len) >= 0) return nullptr;
    return lwr_find_comp(c, e->name, e->name_len);
}

// `C { prop: value, event: handler }`: allocated, the given props stored,
// the handlers bound, then defaulted, initialised and mounted.
bool lwr_lower_comp_literal(LowerContext *c, AstExpr *e, u32 *out) {
    // False tells the caller that the literal is no component and nothing has been emitted for it.
    u32 qualified;
    ComponentLayout *L = lwr_struct_lit_comp(c, e, &qualified);
    if (!L) return false;
    SrcLoc at = e->loc;
    u32 r = lwr_reg(c, RK_PTR);
    // The block exists before any field value is evaluated, since every value is stored straight
    // into it, in source order.
    lwr_emit_comp_alloc(c, r, L, at);
    lwr_emit_vtable_inline(c, r, L, at);
    u64 given = 0;
    // Starts at 1 for a qualified name, as field 0 is then part of the name.
    for (u32 i = qualified; i < e->field_count; i++) {
        AstLitField *f = &e->fields[i];
        if (!f->value) continue;
        if (lwr_comp_event_handler_offset(L, f->name, f->name_len) >= 0) {
            i32 owner = -1;
            // Inside a component body the handler may be one of that component's methods, so its
            // own instance is passed as the owner. Elsewhere -1 limits the lookup to free
            // functions.
            if (c->cur_comp && c->self_local >= 0) owner = static_cast<i32>(lwr_comp_load_self(c, at));
            lwr_emit_event_bind(c, r, L, f->name, f->name_len, f->value, c->cur_comp ? c->cur_comp->name : nullptr,
                                c->cur_comp ? c->cur_comp->name_len : 0, owner, at);
            continue;
        }
        ComponentMemberRef m;
        if (!lwr_comp_field(L, f->name, f->name_len, &m)) continue;
        // Stored without dropping here: temporaries the value leaves stay pending for the
        // surrounding statement.
        store_member_init(c, r, &m, f->value, f->value->loc);
        // Gathers the props already set, so `$init_props` does not overwrite them with defaults.
        given |= lwr_comp_prop_bit(L, f->name, f->name_len);
    }
    lwr_emit_component_init_calls(c, r, L, false, given, at);
    *out = r;
    return true;
}
