// Builtins written `@name(args)` that are not vector operations: traps,
// square roots, wide multiplies and carries, sizes, branch-free selection,
// replacing a place's value, byte moves and fills, atomics and drops. A
// builtin is told apart by its name and argument count; one that matches no
// row yields a 0 with no recorded type.
#include <cstring>

#include "lower_ctx.h"
#include "tac/tac_cpu.h"
#include "tac/tac_emit.h"

// The length is compared first, so a prefix never matches ("sqrt" is 4 bytes, "sqrtx" 5) and
// memcmp stays inside both names.
static bool named(const AstExpr *e, const char *name) {
    u32 n = static_cast<u32>(strlen(name));
    return e->name_len == n && memcmp(e->name, name, n) == 0;
}

// A builtin without a result still hands its caller a register: a fresh i64 constant 0, so no
// caller has to test for TAC_NONE.
static u32 nothing(LowerContext *c, SrcLoc at) { return lwr_const(c, 0, RK_I64, at); }

// Sets the third register of the instruction just emitted.
static void set_extra_reg(LowerContext *c, u32 r) {
    // lwr_emit takes two operands; a third is patched into the last instruction of the current
    // block. It must therefore run directly after the lwr_emit it belongs to, with its register
    // computed beforehand: an instruction emitted in between would receive the operand instead.
    TacBlock *b = lwr_cur_block(c);
    if (b->arena && b->instr_count) b->instrs[b->instr_count - 1].extra_reg = r;
}

// Null when `p` is not a pointer. Aliases are resolved first, so a named pointer type works like a
// spelled one.
static AstTypeRef *pointee_type(LowerContext *c, AstExpr *p) {
    AstTypeRef *t = lwr_resolve_alias(c, lwr_expr_type(c, p));
    return t && t->kind == TREF_POINTER ? t->elem : nullptr;
}

static ValueKind pointee_vkind(LowerContext *c, AstExpr *p) { return lwr_vkind_of_type(c, pointee_type(c, p)); }

// The element type an atomic works on, from the checker's record.
static u32 atomic_kind(LowerContext *c, AstExpr *e) {
    // Four integer kinds are accepted. Anything else is reported and then treated as i64, so
    // lowering goes on with a usable width.
    u32 k = e->scalar_code;
    if (k == RK_I32 || k == RK_I64 || k == RK_U32 || k == RK_U64) return k;
    lwr_error(c, e->loc, "internal error: an atomic builtin the typechecker did not check");
    return RK_I64;
}

// The operands are lowered in source order before the name is looked at, because the third one has
// to exist before TAC_ATOMIC_CAS is emitted. args[0] is read untested: lwr_lower_builtin lets 1 to
// 3 arguments through.
static u32 lower_atomic(LowerContext *c, AstExpr *e) {
    SrcLoc at = e->loc;
    u32 k = atomic_kind(c, e);
    // Operand width in bytes: 4 for i32 and u32, 8 for the 64-bit kinds.
    u32 w = k == RK_I32 || k == RK_U32 ? 4 : 8;
    u32 n = e->arg_count;
    u32 p = lwr_lower_expr_as(c, e->args[0], RK_PTR, nullptr);
    u32 v = n >= 2 ? lwr_lower_expr_as(c, e->args[1], k, nullptr) : TAC_NONE;
    u32 x = n >= 3 ? lwr_lower_expr_as(c, e->args[2], k, nullptr) : TAC_NONE;
    if (named(e, "atomic_load") && n >= 1) {
        u32 r = lwr_reg(c, k);
        lwr_emit(c, TAC_ATOMIC_LOAD, r, tac_reg(p), k_tac_none, w, at);
        return r;
    }
    if (named(e, "atomic_store") && n >= 2) {
        lwr_emit(c, TAC_ATOMIC_STORE, TAC_NONE, tac_reg(p), tac_reg(v), w, at);
        return nothing(c, at);
    }
    if (named(e, "atomic_add") && n >= 2) {
        u32 r = lwr_reg(c, k);
        lwr_emit(c, TAC_ATOMIC_ADD, r, tac_reg(p), tac_reg(v), w, at);
        return r;
    }
    if (named(e, "atomic_cas") && n >= 3) {
        // The result is a bool, while both value operands have the element kind k. The third
        // argument travels as the extra register.
        u32 r = lwr_reg(c, RK_BOOL);
        lwr_emit(c, TAC_ATOMIC_CAS, r, tac_reg(p), tac_reg(v), w, at);
        set_extra_reg(c, x);
        return r;
    }
    return nothing(c, at);
}

// The size and alignment the argument of @sizeof or @alignof names.
static bool size_of_arg(LowerContext *c, AstExpr *e, u32 *size, u32 *align) {
    // Tried in order: a type argument, a lone argument that is a type node, an expression that
    // spells a type, and last the type of an ordinary expression. The argument is not lowered, so
    // a call inside it does not run.
    AstTypeRef *t = e->type_arg;
    if (!t && e->arg_count == 1 && e->args[0] && e->args[0]->kind == EXPR_TYPE) t = e->args[0]->type;
    if (t) return lwr_type_layout(c, t, size, align);
    if (e->arg_count != 1) return false;
    if (lwr_type_expr_layout(c, e->args[0], size, align)) return true;
    return lwr_type_layout(c, lwr_expr_type(c, e->args[0]), size, align);
}

// c ? a : b without a branch: b ^ ((a ^ b) & (0 - c)).
static u32 lower_select(LowerContext *c, AstExpr *e) {
    SrcLoc at = e->loc;
    u32 t = lwr_expr_rkind(c, e);
    // A narrow integer is computed in an i64 register and normalised to its own kind at the end;
    // an unknown or void kind is treated as i64 too.
    u32 k = t && t != RK_VOID && !lwr_is_narrow_int(t) ? t : RK_I64;
    u32 cr = lwr_lower_cond(c, e->args[0]);
    u32 a = lwr_lower_expr_as(c, e->args[1], t, nullptr);
    u32 b = lwr_lower_expr_as(c, e->args[2], t, nullptr);
    u32 z = lwr_const(c, 0, RK_I64, at);
    u32 m = lwr_reg(c, RK_I64);
    lwr_emit(c, TAC_SUB, m, tac_reg(z), tac_reg(cr), 0, at);
    u32 x = lwr_reg(c, RK_I64);
    lwr_emit(c, TAC_XOR, x, tac_reg(a), tac_reg(b), 0, at);
    u32 y = lwr_reg(c, RK_I64);
    lwr_emit(c, TAC_AND, y, tac_reg(x), tac_reg(m), 0, at);
    u32 r = lwr_reg(c, k);
    lwr_emit(c, TAC_XOR, r, tac_reg(b), tac_reg(y), 0, at);
    return lwr_is_narrow_int(t) ? lwr_normalize(c, r, t, at) : r;
}

// The old value of a place, and the place given a new one (or left empty).
static u32 lower_replace(LowerContext *c, AstExpr *e) {
    SrcLoc at = e->loc;
    // The old value is read out before the new one is evaluated, so a new value that reads the
    // place still sees the old contents. The pointer is lowered once into `p` and serves both the
    // read and the write.
    ValueKind k = pointee_vkind(c, e->args[0]);
    bool one = e->arg_count == 1;
    // Empty is written as all zero bytes further down, which is accepted for strings and for
    // structs that own memory. Other types need an explicit value.
    bool emptyable = k.kind == RK_STRING || (k.kind == RK_STRUCT && lwr_vkind_managed(c, k));
    if (one && !emptyable) {
        lwr_error(c, at,
                  "@replace(&place) leaves a string or a container that owns memory empty: give the value to leave for any "
                  "other type, @replace(&place, value)");
        return lwr_lower_expr(c, e->args[0]);
    }
    u32 n = lwr_vkind_size(c, k);
    u32 p = lwr_lower_expr_as(c, e->args[0], RK_PTR, nullptr);
    bool wide = lwr_vkind_is_wide(k);
    u32 old;
    if (wide) {
        // A wide value is handled by address, so its bytes move to a stack slot of their own;
        // keeping `p` itself would make the old value change as soon as the place is overwritten.
        old = lwr_alloca(c, n, at);
        if (k.kind == RK_STRING || k.kind == RK_SLICE) tac_fn_set_reg_type(lwr_fn(c), old, k.kind);
        lwr_copy_bytes(c, old, p, n, at);
    } else {
        old = lwr_load_value(c, p, k, at);
    }
    if (one) {
        // Zeroing makes the place give up the memory that `old` now refers to. No deep copy is
        // needed, and a later drop of the place does not free that memory a second time.
        lwr_zero_bytes(c, p, n, at);
    } else {
        AstExpr *v = e->args[1];
        bool owned = lwr_is_owned_temp(c, v);
        u32 nv = lwr_lower_expr_as(c, v, k.kind, pointee_type(c, e->args[0]));
        // The store does not drop what the place held, since `old` has taken it over.
        lwr_store_value(c, p, nv, k, at);
        // The stored bytes may still share memory with the value's source. Unless the value was an
        // owned temporary that could be claimed, the place gets its own copy, made in place.
        if (lwr_vkind_managed(c, k) && !(owned && lwr_temp_claim(c, nv))) lwr_emit_copy_in_place(c, p, k, at);
    }
    // The old value is the caller's now: a statement that drops it, drops it once.
    if (lwr_vkind_managed(c, k)) lwr_temp_add(c, old, k);
    return old;
}

// One TAC_ADDC gives the sum or difference, a second with TAC_ADDC_CARRY_OUT gives the carry or
// borrow, both from the same three inputs. For an add with a = 2^64 - 1, b = 1 and carry in 0, the
// returned value is 0 and 1 is stored as 8 bytes through the fourth argument. The store comes
// last, so an output pointer that aliases an input's variable cannot disturb the operands, already
// in registers.
static u32 lower_carry(LowerContext *c, AstExpr *e, bool sub) {
    SrcLoc at = e->loc;
    u32 a = lwr_lower_expr_as(c, e->args[0], RK_U64, nullptr);
    u32 b = lwr_lower_expr_as(c, e->args[1], RK_U64, nullptr);
    u32 ci = lwr_lower_expr_as(c, e->args[2], RK_U64, nullptr);
    u32 o = lwr_lower_expr_as(c, e->args[3], RK_PTR, nullptr);
    u32 flag = sub ? static_cast<u32>(TAC_ADDC_SUB) : 0u;
    u32 s = lwr_reg(c, RK_U64);
    lwr_emit(c, TAC_ADDC, s, tac_reg(a), tac_reg(b), flag, at);
    set_extra_reg(c, ci);
    u32 k = lwr_reg(c, RK_U64);
    lwr_emit(c, TAC_ADDC, k, tac_reg(a), tac_reg(b), flag | static_cast<u32>(TAC_ADDC_CARRY_OUT), at);
    set_extra_reg(c, ci);
    lwr_store_ptr(c, o, 8, k, at);
    return s;
}

static u32 lower_bytes(LowerContext *c, AstExpr *e, u32 op) {
    SrcLoc at = e->loc;
    // The destination pointer goes into the instruction's result position although it is an input
    // here. The second operand is a source pointer for a move and a single byte value for a fill.
    u32 d = lwr_lower_expr_as(c, e->args[0], RK_PTR, nullptr);
    u32 a = lwr_lower_expr_as(c, e->args[1], op == TAC_MOVE_BYTES ? RK_PTR : RK_U8, nullptr);
    u32 n = lwr_lower_expr_as(c, e->args[2], RK_I64, nullptr);
    lwr_emit(c, op, d, tac_reg(a), tac_reg(n), 0, at);
    return nothing(c, at);
}

// `@offset(p, i)` is `&p[i]`.
static u32 lower_offset(LowerContext *c, AstExpr *e) {
    // Builds the nodes for `&p[i]` and lowers those, so the element size and index handling are
    // the ones of ordinary indexing. If the arena is exhausted the result is a null pointer
    // constant.
    AstExpr *ix = static_cast<AstExpr *>(zirk_arena_alloc(c->arena, sizeof(AstExpr), 8));
    AstExpr *amp = static_cast<AstExpr *>(zirk_arena_alloc(c->arena, sizeof(AstExpr), 8));
    if (!ix || !amp) return lwr_const(c, 0, RK_PTR, e->loc);
    memset(ix, 0, sizeof *ix);
    memset(amp, 0, sizeof *amp);
    ix->kind = EXPR_INDEX;
    ix->loc = e->loc;
    ix->base = e->args[0];
    ix->index = e->args[1];
    amp->kind = EXPR_UNARY;
    amp->op = TOK_AMP;
    amp->loc = e->loc;
    amp->operand = ix;
    return lwr_lower_expr(c, amp);
}

// Each row has to check the argument count before its helper runs, because the helpers index args
// without testing it. A new builtin that has a value also needs a row in lwr_builtin_type.
u32 lwr_lower_builtin(LowerContext *c, AstExpr *e) {
    SrcLoc at = e->loc;
    u32 n = e->arg_count;
    c->work++;
    if (e->name_len > 7 && memcmp(e->name, "atomic_", 7) == 0 && n >= 1 && n <= 3) return lower_atomic(c, e);
    if (named(e, "trap")) {
        AstExpr *m = n == 1 ? e->args[0] : nullptr;
        if (!m || m->kind != EXPR_STRING) return nothing(c, at);
        char text[256];
        // The message is cut at 255 bytes to leave room for the terminating zero.
        u32 len = m->len > 255 ? 255 : m->len;
        if (len) memcpy(text, m->bytes, len);
        text[len] = 0;
        lwr_emit_trap(c, text, at);
        // Whatever follows the trap is lowered into a fresh block that nothing here jumps to, so
        // no instruction lands behind the trap in its own block.
        lwr_set_block(c, lwr_new_block(c));
        return nothing(c, at);
    }
    if (named(e, "sqrt") && n == 1) {
        // An f32 argument stays f32; every other kind is lowered as f64.
        u32 k = lwr_expr_rkind(c, e->args[0]) == RK_F32 ? RK_F32 : RK_F64;
        u32 x = lwr_lower_expr_as(c, e->args[0], k, nullptr);
        u32 r = lwr_reg(c, k);
        lwr_emit(c, TAC_FSQRT, r, tac_reg(x), k_tac_none, k == RK_F32 ? 4 : 8, at);
        return r;
    }
    if (named(e, "mul_hi") && n == 2) {
        // The first operand's type decides the signedness, and flag 1 marks unsigned. For bit
        // patterns 2^63 and 4, the u64 product is 2^65 with high word 2, while as i64 it is -2^65
        // with high word -2.
        u32 k = lwr_expr_rkind(c, e->args[0]) == RK_U64 ? RK_U64 : RK_I64;
        u32 a = lwr_lower_expr_as(c, e->args[0], k, nullptr);
        u32 b = lwr_lower_expr_as(c, e->args[1], k, nullptr);
        u32 r = lwr_reg(c, k);
        lwr_emit(c, TAC_MULHI, r, tac_reg(a), tac_reg(b), k == RK_U64 ? 1 : 0, at);
        return r;
    }
    if (named(e, "sizeof") || named(e, "alignof")) {
        bool size = named(e, "sizeof");
        u32 s = 0, a = 0;
        if (!size_of_arg(c, e, &s, &a)) {
            lwr_error(c, at, size ? "@sizeof: unknown type" : "@alignof: unknown type");
            s = a = 0;
        }
        return lwr_const(c, size ? s : a, RK_I64, at);
    }
    if (named(e, "select") && n == 3) return lower_select(c, e);
    if (named(e, "replace") && (n == 1 || n == 2)) return lower_replace(c, e);
    if (named(e, "cpu_has") && n == 1 && e->args[0] && e->args[0]->kind == EXPR_IDENT) {
        // The argument is a bare feature name, looked up by its spelling and not evaluated as a
        // variable. An unknown name yields 0.
        i32 bit = zirk_cpu_feature_by_name(e->args[0]->name, e->args[0]->name_len);
        if (bit < 0) return nothing(c, at);
        return lwr_cpu_has(c, static_cast<u32>(bit), at);
    }
    if (named(e, "add_carry") && n == 4) return lower_carry(c, e, false);
    if (named(e, "sub_borrow") && n == 4) return lower_carry(c, e, true);
    // Emits no instruction of its own: the argument's value passes through unchanged.
    if (named(e, "declassify") && n == 1) return lwr_lower_expr(c, e->args[0]);
    if (named(e, "move_bytes") && n == 3) return lower_bytes(c, e, TAC_MOVE_BYTES);
    if (named(e, "fill_bytes") && n == 3) return lower_bytes(c, e, TAC_FILL_BYTES);
    if (named(e, "offset") && n == 2) return lower_offset(c, e);
    if (named(e, "drop") && n == 1) {
        // Component drops get the first chance; when that call returns true the argument has been
        // dealt with and must not be dropped again below.
        if (lwr_lower_comp_drop(c, e->args[0], at)) return nothing(c, at);
        ValueKind k = pointee_vkind(c, e->args[0]);
        u32 p = lwr_lower_expr_as(c, e->args[0], RK_PTR, nullptr);
        lwr_emit_drop_value(c, p, k, at);
        return nothing(c, at);
    }
    if (((named(e, "frame_save") || named(e, "frame_load")) && n == 2) || (named(e, "frame_layout") && n == 1))
        return lwr_lower_frame_builtin(c, e);
    if (named(e, "__task_slices")) return lwr_lower_task_slices(c, e);
    return nothing(c, at);
}

// The type a builtin's value has, for the expressions around it.
AstTypeRef *lwr_builtin_type(LowerContext *c, AstExpr *e) {
    u32 n = e->arg_count;
    AstTypeRef *vt = lwr_vec_expr_type(c, e);
    if (vt) return vt;
    if (e->name_len > 7 && memcmp(e->name, "atomic_", 7) == 0) {
        if (named(e, "atomic_cas")) return lwr_prim_ref(c, TOK_BOOL);
        if (named(e, "atomic_store")) return nullptr;
        u32 k = e->scalar_code;
        // Falls back to i64 for an unexpected code, the same kind atomic_kind falls back to.
        return lwr_prim_ref(c, k == RK_I32 ? TOK_I32 : k == RK_U32 ? TOK_U32 : k == RK_U64 ? TOK_U64 : TOK_I64);
    }
    if ((named(e, "sqrt") || named(e, "declassify")) && n == 1) return lwr_expr_type(c, e->args[0]);
    if (named(e, "mul_hi") && n == 2) return lwr_expr_type(c, e->args[0]);
    if (named(e, "select") && n == 3) return lwr_expr_type(c, e->args[1]);
    if (named(e, "replace") && n >= 1) return pointee_type(c, e->args[0]);
    if (named(e, "cpu_has")) return lwr_prim_ref(c, TOK_BOOL);
    if (named(e, "add_carry") || named(e, "sub_borrow")) return lwr_prim_ref(c, TOK_U64);
    if (named(e, "sizeof") || named(e, "alignof")) return lwr_prim_ref(c, TOK_I64);
    if (named(e, "frame_layout")) return lwr_prim_ref(c, TOK_U64);
    if (named(e, "frame_save") || named(e, "frame_load")) return lwr_frame_result_type(c);
    if (named(e, "offset") && n == 2) {
        // The result points at the same element type, so the pointer's own resolved type is
        // returned.
        AstTypeRef *t = lwr_resolve_alias(c, lwr_expr_type(c, e->args[0]));
        return t && t->kind == TREF_POINTER ? t : nullptr;
    }
    return nullptr;
}
