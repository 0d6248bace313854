// Value fingerprints: TAC that computes, at run time, a 64-bit FNV-1a hash
// of a value that follows the value into what it refers to (the elements a
// slice views, the bytes of a string) rather than only the view's pointer.
// Each mixed item is one loaded value: h = (h ^ item) * prime. The hash
// lives in a hidden TAC local so the emitted loops and branches can update
// it. Tagged unions and `T or E` values mix their tag and the live part
// only, never the bytes a smaller variant leaves unset.
#include <cstring>

#include "lower_ctx.h"
#include "tac/tac_emit.h"

struct FpState {
    LowerContext *c;
    u32 hash;   // the hash's TAC local
    SrcLoc at;
};

typedef void (*FpElemFn)(FpState *s, u32 addr, AstTypeRef *t, u32 depth);

static const u64 k_fnv_basis = 0xcbf29ce484222325ull;
static const u64 k_fnv_prime = 0x100000001b3ull;

static u32 fp_const(FpState *s, i64 v) { return lwr_const(s->c, v, RK_I64, s->at); }

static u32 fp_add(FpState *s, u32 addr, u32 off) {
    if (off == 0) return addr;
    u32 k = fp_const(s, off);
    u32 r = lwr_reg(s->c, RK_PTR);
    lwr_emit(s->c, TAC_ADD, r, tac_reg(addr), tac_reg(k), 0, s->at);
    return r;
}

static void fp_mix(FpState *s, u32 v) {
    LowerContext *c = s->c;
    u32 a = lwr_reg(c, RK_I64);
    lwr_emit(c, TAC_LOAD, a, tac_imm(s->hash), k_tac_none, 0, s->at);
    u32 b = lwr_reg(c, RK_I64);
    lwr_emit(c, TAC_XOR, b, tac_reg(a), tac_reg(v), 0, s->at);
    u32 e = fp_const(s, static_cast<i64>(k_fnv_prime));
    u32 m = lwr_reg(c, RK_I64);
    lwr_emit(c, TAC_MUL, m, tac_reg(b), tac_reg(e), 0, s->at);
    lwr_emit(c, TAC_STORE, TAC_NONE, tac_imm(s->hash), tac_reg(m), 0, s->at);
}

// A scalar of width w at addr, zero-extended by its load.
static void fp_scalar(FpState *s, u32 addr, u32 w) {
    u32 k = w == 1 ? RK_U8 : w == 2 ? RK_U16 : w == 4 ? RK_U32 : RK_I64;  // an unsigned load zero-extends
    fp_mix(s, lwr_load_ptr(s->c, addr, w, k, s->at));
}

static void fp_byte(FpState *s, u32 addr, AstTypeRef *, u32) { fp_scalar(s, addr, 1); }

static void fp_raw(FpState *s, u32 addr, u32 n) {
    u32 off = 0;
    for (; off + 8 <= n; off += 8) fp_scalar(s, fp_add(s, addr, off), 8);
    for (; off < n; off++) fp_scalar(s, fp_add(s, addr, off), 1);
}

// Walks `count` elements of `stride` bytes from `base` with `fn`; lowering
// continues in the block after the loop.
static void fp_loop(FpState *s, u32 base, u32 count, u32 stride, AstTypeRef *t, u32 depth, FpElemFn fn) {
    LowerContext *c = s->c;
    u32 i = tac_fn_add_local(lwr_fn(c));
    tac_fn_set_local_type(lwr_fn(c), i, RK_I64);
    lwr_emit(c, TAC_STORE, TAC_NONE, tac_imm(i), tac_reg(fp_const(s, 0)), 0, s->at);
    u32 head = lwr_new_block(c), body = lwr_new_block(c), exit = lwr_new_block(c);
    lwr_jump(c, head, s->at);
    lwr_set_block(c, head);
    u32 g = lwr_reg(c, RK_I64);
    lwr_emit(c, TAC_LOAD, g, tac_imm(i), k_tac_none, 0, s->at);
    u32 more = lwr_reg(c, RK_BOOL);
    lwr_emit(c, TAC_CMP_LT, more, tac_reg(g), tac_reg(count), 0, s->at);
    lwr_branch(c, more, body, exit, s->at);
    lwr_set_block(c, body);
    u32 k = fp_const(s, stride);
    u32 off = lwr_reg(c, RK_I64);
    lwr_emit(c, TAC_MUL, off, tac_reg(g), tac_reg(k), 0, s->at);
    u32 v = lwr_reg(c, RK_PTR);
    lwr_emit(c, TAC_ADD, v, tac_reg(base), tac_reg(off), 0, s->at);
    fn(s, v, t, depth);
    u32 g2 = lwr_reg(c, RK_I64);
    lwr_emit(c, TAC_LOAD, g2, tac_imm(i), k_tac_none, 0, s->at);
    u32 n = lwr_reg(c, RK_I64);
    lwr_emit(c, TAC_ADD, n, tac_reg(g2), tac_reg(fp_const(s, 1)), 0, s->at);
    lwr_emit(c, TAC_STORE, TAC_NONE, tac_imm(i), tac_reg(n), 0, s->at);
    lwr_jump(c, head, s->at);
    lwr_set_block(c, exit);
}

static u32 type_size(LowerContext *c, AstTypeRef *t) {
    u32 size = 0, align = 0;
    return lwr_type_layout(c, t, &size, &align) ? size : 0;
}

static void fp_value(FpState *s, u32 addr, AstTypeRef *t, u32 depth);

// A view or string descriptor: its count, then (to four levels of views)
// what it shows, else its data pointer.
static void fp_view(FpState *s, u32 desc, AstTypeRef *elem, bool string, u32 depth) {
    LowerContext *c = s->c;
    u32 data = lwr_load_field(c, desc, 0, 8, RK_PTR, s->at);
    u32 count = lwr_load_field(c, desc, 8, 8, RK_I64, s->at);
    fp_mix(s, count);
    if (depth < 4) {
        if (string) return fp_loop(s, data, count, 1, nullptr, depth, fp_byte);
        u32 f = elem ? type_size(c, elem) : 0;
        if (f) return fp_loop(s, data, count, f, elem, depth + 1, fp_value);
    }
    fp_mix(s, data);
}

// A tagged union: the tag word, then the fields of the variant it names.
static void fp_tagged(FpState *s, u32 addr, i32 ti, u32 depth) {
    LowerContext *c = s->c;
    TaggedLayout *T = &c->tagged[ti];
    u32 tag = lwr_load_field(c, addr, 0, 8, RK_I64, s->at);
    fp_mix(s, tag);
    u32 done = lwr_new_block(c);
    for (u32 v = 0; v < T->variant_count; v++) {
        const TaggedVariantInfo *V = &T->variants[v];
        if (!V->field_count || !T->offsets || !T->offsets[v]) continue;
        u32 yes = lwr_new_block(c), next = lwr_new_block(c);
        u32 is = lwr_reg(c, RK_BOOL);
        lwr_emit(c, TAC_CMP_EQ, is, tac_reg(tag), tac_reg(fp_const(s, v)), 0, s->at);
        lwr_branch(c, is, yes, next, s->at);
        lwr_set_block(c, yes);
        for (u32 f = 0; f < V->field_count; f++) fp_value(s, fp_add(s, addr, T->offsets[v][f]), V->fields[f].type, depth);
        lwr_jump(c, done, s->at);
        lwr_set_block(c, next);
    }
    lwr_jump(c, done, s->at);
    lwr_set_block(c, done);
}

// One part of a `T or E` (its payload word at offset 8 holds a scalar
// itself, or the address of a wide part).
static void fp_part(FpState *s, u32 addr, AstTypeRef *t, u32 depth) {
    LowerContext *c = s->c;
    if (!t) return;
    if (lwr_vkind_is_wide(lwr_vkind_of_type(c, t))) {
        u32 p = lwr_load_field(c, addr, 8, 8, RK_PTR, s->at);
        fp_value(s, p, t, depth);
        return;
    }
    fp_value(s, fp_add(s, addr, 8), t, depth);
}

// A `T or E`: the tag word (0 the value, 1 the error; for ?T or E 0 the
// value, 1 null, 2 the error), then the live part only.
static void fp_fallible(FpState *s, u32 addr, AstTypeRef *t, u32 depth) {
    LowerContext *c = s->c;
    u32 tag = lwr_load_field(c, addr, 0, 8, RK_I64, s->at);
    fp_mix(s, tag);
    AstTypeRef *v = lwr_resolve_alias(c, t->value);
    bool opt = v && v->kind == TREF_OPTIONAL && lwr_vkind_of_type(c, v).kind == RK_OPTIONAL;
    u32 ok = lwr_new_block(c), not_ok = lwr_new_block(c), err = lwr_new_block(c), done = lwr_new_block(c);
    u32 is_ok = lwr_reg(c, RK_BOOL);
    lwr_emit(c, TAC_CMP_EQ, is_ok, tac_reg(tag), tac_reg(fp_const(s, 0)), 0, s->at);
    lwr_branch(c, is_ok, ok, not_ok, s->at);
    lwr_set_block(c, ok);
    fp_part(s, addr, opt ? v->elem : v, depth);
    lwr_jump(c, done, s->at);
    lwr_set_block(c, not_ok);
    u32 is_err = lwr_reg(c, RK_BOOL);
    lwr_emit(c, TAC_CMP_EQ, is_err, tac_reg(tag), tac_reg(fp_const(s, opt ? 2 : 1)), 0, s->at);
    lwr_branch(c, is_err, err, done, s->at);
    lwr_set_block(c, err);
    fp_part(s, addr, t->err_type, depth);
    lwr_jump(c, done, s->at);
    lwr_set_block(c, done);
}

static void fp_value(FpState *s, u32 addr, AstTypeRef *t, u32 depth) {
    LowerContext *c = s->c;
    t = lwr_resolve_alias(c, t);
    if (!t) return;
    u32 size = type_size(c, t);
    if (!size) size = 8;
    switch (t->kind) {
    case TREF_POINTER: case TREF_FN: case TREF_COMPONENT: return fp_scalar(s, addr, 8);
    case TREF_SLICE: return fp_view(s, addr, t->elem, false, depth);
    case TREF_ARRAY: {
        i32 n = static_cast<i32>(lwr_array_type_count(c, t));
        u32 e = type_size(c, t->elem);
        if (n <= 0 || !e) return fp_raw(s, addr, size);
        if (n <= 4) {
            for (i32 i = 0; i < n; i++) fp_value(s, fp_add(s, addr, e * static_cast<u32>(i)), t->elem, depth);
            return;
        }
        return fp_loop(s, addr, fp_const(s, n), e, t->elem, depth, fp_value);
    }
    case TREF_OPTIONAL: {
        if (lwr_vkind_of_type(c, t).kind != RK_OPTIONAL) return fp_scalar(s, addr, 8);
        u32 tag = lwr_load_field(c, addr, 0, 8, RK_I64, s->at);
        fp_mix(s, tag);
        u32 some = lwr_new_block(c), join = lwr_new_block(c);
        lwr_branch(c, tag, some, join, s->at);
        lwr_set_block(c, some);
        fp_value(s, fp_add(s, addr, 8), t->elem, depth);
        lwr_jump(c, join, s->at);
        lwr_set_block(c, join);
        return;
    }
    case TREF_ERROR_UNION: return fp_fallible(s, addr, t, depth);
    case TREF_NAMED: {
        i32 si = lwr_find_struct(c, t->name, t->name_len);
        if (si >= 0 && c->structs[si].fields && !c->structs[si].is_union) {
            StructLayout *S = &c->structs[si];
            for (u32 f = 0; f < S->field_count; f++) fp_value(s, fp_add(s, addr, lwr_sl_offsets(S)[f]), S->fields[f].type, depth);
            return;
        }
        i32 ti = si < 0 ? lwr_find_tagged_type(c, t->name, t->name_len) : -1;
        if (ti >= 0) return fp_tagged(s, addr, ti, depth);
        break;
    }
    default: break;
    }
    if (lwr_resolve_rtype(c, t) == RK_STRING) return fp_view(s, addr, nullptr, true, depth);
    if (size == 1 || size == 2 || size == 4 || size == 8) return fp_scalar(s, addr, size);
    fp_raw(s, addr, size);
}

u32 lwr_emit_fingerprint(LowerContext *c, u32 addr, AstTypeRef *type, SrcLoc at) {
    FpState s{c, tac_fn_add_local(lwr_fn(c)), at};
    tac_fn_set_local_type(lwr_fn(c), s.hash, RK_I64);
    lwr_emit(c, TAC_STORE, TAC_NONE, tac_imm(s.hash), tac_reg(fp_const(&s, static_cast<i64>(k_fnv_basis))), 0, at);
    fp_value(&s, addr, type, 0);
    u32 r = lwr_reg(c, RK_I64);
    lwr_emit(c, TAC_LOAD, r, tac_imm(s.hash), k_tac_none, 0, at);
    return r;
}
