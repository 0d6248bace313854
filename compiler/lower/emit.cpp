// TAC emission helpers: blocks, registers, loads and stores of every width,
// block copies, casts, the wrap of narrow integer results, runtime checks,
// and loads, stores, copies and drops of whole values by their kind.
#include <cstdarg>
#include <cstring>

#include "lower_ctx.h"
#include "tac/tac_emit.h"

// Appends an empty block to the current function without making it the current one. The result is
// an index, not a pointer, since making another block can move the table. It is TAC_NONE when the
// created block has no arena, so a caller can tell that creation failed.
u32 lwr_new_block(LowerContext *c) {
    TacBlock *b = tac_block_create(lwr_fn(c));
    return b->arena ? tac_block_index(lwr_fn(c), b) : TAC_NONE;
}

// Only redirects later emission; the block left behind gets no jump, so callers emit its transfer
// first. Aiming at a block that is already closed is allowed: the next lwr_emit_instr opens a
// fresh one.
void lwr_set_block(LowerContext *c, u32 b) { c->block = b; }

// A kind of 0 means the caller has none to give, and the register is typed as a 64-bit signed
// integer.
u32 lwr_reg_grown(LowerContext *c, u32 kind) { return tac_new_reg(lwr_fn(c), kind ? kind : RK_I64); }

SourcePos lwr_pos(SrcLoc at) { return at; }

// Looks at every place an allocation may have failed: the scratch flag, the lowering arena, the
// tables' arena if there is one, and the module's arena when it is a different one.
bool lwr_out_of_memory(const LowerContext *c) {
    return c->scratch_oom || zirk_arena_out_of_memory(c->arena) || (c->tables && zirk_arena_out_of_memory(c->tables)) ||
           (c->module && c->module->arena != c->arena && zirk_arena_out_of_memory(c->module->arena));
}

// Counts every error, even when no callback is set or the out-of-memory message was already given,
// so error_count can exceed the number of diagnostics delivered. The Diagnostic and its text live
// on this stack frame: a callback that keeps them must copy them. Text beyond 511 characters is
// cut.
void lwr_error(LowerContext *c, SrcLoc at, const char *fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    c->error_count++;
    if (!c->diag || c->oom_said) return;
    // Once memory has run out, what fails next is that failure's echo (a
    // place, a local or a table that was never made): the one diagnostic
    // given is that the memory ran out.
    bool oom = lwr_out_of_memory(c);
    if (oom) c->oom_said = 1;
    Diagnostic d;
    d.severity = 2;
    d.loc = at;
    d.message = oom ? zirk_arena_oom_message() : buf;
    d.note = nullptr;
    c->diag(&d, c->diag_user);
}

// Once the current block is closed, c->block changes here. A caller that needs the block it is
// emitting into must therefore read c->block after the emit, not before.
void lwr_emit_instr(LowerContext *c, u32 op, u32 dst, TacOperand a, TacOperand b, u32 extra, SrcLoc at) {
    // Code after a block's end is unreachable: it goes to a fresh block so
    // every block ends in one transfer.
    TacBlock *blk = lwr_cur_block(c);
    if (lwr_block_closed(blk)) {
        c->block = lwr_new_block(c);
        blk = lwr_cur_block(c);  // the new block may have moved the table
    }
    tac_emit(blk, op, dst, a, b, extra, at);
}

u32 lwr_const(LowerContext *c, i64 v, u32 kind, SrcLoc at) {
    u32 r = lwr_reg(c, kind);
    lwr_emit(c, TAC_CONST_INT, r, tac_imm(v), k_tac_none, 0, at);
    return r;
}

// The register holds the slot's address. A size of 0 still reserves 8 bytes.
u32 lwr_alloca(LowerContext *c, u32 size, SrcLoc at) {
    u32 r = lwr_reg(c, RK_PTR);
    lwr_emit(c, TAC_ALLOCA, r, tac_imm(size ? size : 8), k_tac_none, 0, at);
    return r;
}

// Relies on the signed kinds being numbered in one unbroken run from RK_I8 to RK_I64.
static bool signed_kind(u32 k) { return k >= RK_I8 && k <= RK_I64; }

u32 lwr_load_field(LowerContext *c, u32 base, u32 off, u32 width, u32 kind, SrcLoc at) {
    u32 r = lwr_reg(c, kind);
    // The extra word carries the width and, for a signed kind narrower than 8 bytes, the sign
    // flag. Without the flag a 1-byte field holding 0xFF would read as 255 instead of -1. At 8
    // bytes there is nothing to extend.
    u32 extra = width | (signed_kind(kind) && width < 8 ? static_cast<u32>(TAC_LOAD_FIELD_SIGNED) : 0u);
    lwr_emit(c, TAC_LOAD_FIELD, r, tac_reg(base), tac_imm(off), extra, at);
    return r;
}

// A store uses both operands, for the base and the value, so width and offset share the extra
// word: the width shifted up, the offset in the low bits. An offset over the mask would run into
// the width's bits, hence the detour below. Loads have no such limit here, as their offset is an
// operand of its own.
void lwr_store_field(LowerContext *c, u32 base, u32 off, u32 width, u32 val, SrcLoc at) {
    if (off > TAC_STORE_FIELD_OFFSET_MASK || width > 15) {
        // Beyond the packed operand: through an address.
        u32 o = lwr_const(c, off, RK_I64, at);
        u32 a = lwr_reg(c, RK_PTR);
        lwr_emit(c, TAC_ADD, a, tac_reg(base), tac_reg(o), 0, at);
        lwr_store_ptr(c, a, width, val, at);
        return;
    }
    lwr_emit(c, TAC_STORE_FIELD, TAC_NONE, tac_reg(base), tac_reg(val), (width << TAC_STORE_FIELD_WIDTH_SHIFT) | off, at);
}

u32 lwr_load_ptr(LowerContext *c, u32 addr, u32 width, u32 kind, SrcLoc at) {
    u32 r = lwr_reg(c, kind);
    lwr_emit(c, TAC_LOAD_PTR, r, tac_reg(addr), k_tac_none, width, at);
    return r;
}

void lwr_store_ptr(LowerContext *c, u32 addr, u32 width, u32 val, SrcLoc at) {
    lwr_emit(c, TAC_STORE_PTR, TAC_NONE, tac_reg(addr), tac_reg(val), width, at);
}

bool lwr_constant_time(LowerContext *c) { return lwr_fn(c)->constant_time != 0; }

// The widest of 8, 4, 2 or 1 bytes that fits in what is left. Callers stop at 0 left, which would
// otherwise also give 1.
static u32 step_width(u32 left) { return left >= 8 ? 8 : left >= 4 ? 4 : left >= 2 ? 2 : 1; }

// Small blocks, and every block in constant-time code (which never gets
// move_bytes or fill_bytes), are copied and zeroed by unrolled stores.
void lwr_copy_bytes(LowerContext *c, u32 dst, u32 src, u32 n, SrcLoc at) {
    // TAC_MOVE_BYTES takes the destination address in its dst field, so that register is read
    // there, not written.
    if (n > 512 && !lwr_constant_time(c)) {
        u32 len = lwr_const(c, n, RK_I64, at);
        lwr_emit(c, TAC_MOVE_BYTES, dst, tac_reg(src), tac_reg(len), 0, at);
        return;
    }
    // Steps down through the widths: 15 bytes become 8 at offset 0, 4 at 8, 2 at 12 and 1 at 14. A
    // size of 0 emits nothing. The loads carry no sign flag, as only the low w bytes are stored
    // again.
    for (u32 off = 0; off < n;) {
        u32 w = step_width(n - off);
        u32 v = lwr_reg(c, RK_I64);
        lwr_emit(c, TAC_LOAD_FIELD, v, tac_reg(src), tac_imm(off), w, at);
        lwr_store_field(c, dst, off, w, v, at);
        off += w;
    }
}

void lwr_zero_bytes(LowerContext *c, u32 dst, u32 n, SrcLoc at) {
    // One zero register serves every store below, and is the fill value in the large case.
    u32 z = lwr_const(c, 0, RK_I64, at);
    if (n > 512 && !lwr_constant_time(c)) {
        u32 len = lwr_const(c, n, RK_I64, at);
        lwr_emit(c, TAC_FILL_BYTES, dst, tac_reg(z), tac_reg(len), 0, at);
        return;
    }
    for (u32 off = 0; off < n;) {
        u32 w = step_width(n - off);
        lwr_store_field(c, dst, off, w, z, at);
        off += w;
    }
}

// Equal kinds need no instruction, except narrow integers: a cast from a narrow kind to itself is
// what wraps the register to its width, and lwr_normalize depends on it being emitted. The extra
// word holds the source kind in its low byte and the target kind in the next.
u32 lwr_emit_cast(LowerContext *c, u32 reg, u32 from, u32 to, SrcLoc at) {
    if (from == to && !lwr_is_narrow_int(to)) return reg;
    u32 r = lwr_reg(c, to);
    lwr_emit(c, TAC_CAST, r, tac_reg(reg), k_tac_none, (from & 0xFF) | ((to & 0xFF) << 8), at);
    return r;
}

// A narrow integer result is wrapped to its width at once, so every reader
// (calls, C, comparisons, stores) sees the value C would.
u32 lwr_normalize(LowerContext *c, u32 reg, u32 kind, SrcLoc at) {
    if (!lwr_is_narrow_int(kind)) return reg;
    return lwr_emit_cast(c, reg, kind, kind, at);
}

void lwr_jump(LowerContext *c, u32 target, SrcLoc at) {
    lwr_emit(c, TAC_JUMP, TAC_NONE, tac_imm(target), k_tac_none, 0, at);
}

// The condition and the true target fill the two operands, so the false target travels in the
// extra word. Any nonzero condition is meant to go to t; callers pass pointers and tags as well as
// booleans.
void lwr_branch(LowerContext *c, u32 cond, u32 t, u32 f, SrcLoc at) {
    lwr_emit(c, TAC_BRANCH, TAC_NONE, tac_reg(cond), tac_imm(t), f, at);
}

void lwr_emit_trap(LowerContext *c, const char *what, SrcLoc at) {
    char buf[512];
    int n = snprintf(buf, sizeof buf, "trap: %s at %s:%u:%u\n", what, zirk_loc_file(at) ? zirk_loc_file(at) : "?", at.line, at.col);
    // snprintf returns the length the whole text would have had, so a long message has to be
    // clamped to the 511 characters that buf really holds. A negative result, an encoding failure,
    // gives an empty string.
    u32 len = n < 0 ? 0 : n > 511 ? 511 : static_cast<u32>(n);
    u32 s = lwr_add_string(c, buf, len);
    lwr_emit(c, TAC_TRAP, TAC_NONE, tac_imm(s == TAC_NONE ? 0 : s), k_tac_none, 0, at);
    // Gives the trap's block a closing transfer. It is emitted straight into the current block,
    // past the check in lwr_emit_instr that could divert it to a fresh one.
    tac_emit(lwr_cur_block(c), TAC_RET, TAC_NONE, k_tac_none, k_tac_none, 0, lwr_pos(at));
}

// A check: continue when `ok` holds, else trap with `what`.
static void check(LowerContext *c, u32 ok, const char *what, SrcLoc at) {
    u32 good = lwr_new_block(c), bad = lwr_new_block(c);
    lwr_branch(c, ok, good, bad, at);
    lwr_set_block(c, bad);
    lwr_emit_trap(c, what, at);
    lwr_set_block(c, good);
}

void lwr_check_divisor(LowerContext *c, u32 divisor, SrcLoc at) {
    u32 z = lwr_const(c, 0, RK_I64, at);
    u32 ok = lwr_reg(c, RK_BOOL);
    lwr_emit(c, TAC_CMP_NE, ok, tac_reg(divisor), tac_reg(z), 0, at);
    check(c, ok, "division by zero", at);
}

// The pointer itself is the branch condition, as null is zero. Compile-time functions are checked
// whatever the profile, since lwr_profile never reports T0 for them.
void lwr_check_fn_ptr(LowerContext *c, u32 fp, SrcLoc at) {
    if (lwr_profile(c) == AST_PROFILE_T0) return;
    check(c, fp, "call through a null function pointer", at);
}

// Division and remainder by 2^k in constant-time code: shifts and masks,
// rounding toward zero as division does.
u32 lwr_div_pow2(LowerContext *c, u32 op, u32 left, u32 kind, u64 divisor, SrcLoc at) {
    u32 k = 0;
    while (k < 63 && (1ull << k) != divisor) k++;
    bool is_signed = kind >= RK_I8 && kind <= RK_I64;
    u32 work = is_signed ? RK_I64 : RK_U64;
    u32 r;
    // Dividing by 1 is kept apart because the signed path would shift by 64 - k = 64, the full
    // register width. The OR with zero copies the operand into a register of its own; the
    // remainder is always 0.
    if (k == 0) {
        u32 z = lwr_const(c, 0, work, at);
        if (op == TAC_DIV) {
            r = lwr_reg(c, work);
            lwr_emit(c, TAC_OR, r, tac_reg(left), tac_reg(z), 0, at);
        } else {
            r = z;
        }
    } else if (!is_signed) {
        u32 x = lwr_emit_cast(c, left, kind, RK_U64, at);
        // For k = 3 the constant is 3 for a quotient and 7 for a remainder: 13 >> 3 = 1 and 13 & 7
        // = 5.
        u32 m = lwr_const(c, op == TAC_DIV ? static_cast<i64>(k) : static_cast<i64>((1ull << k) - 1), RK_U64, at);
        r = lwr_reg(c, RK_U64);
        lwr_emit(c, op == TAC_DIV ? TAC_SHR : TAC_AND, r, tac_reg(x), tac_reg(m), 0, at);
    } else {
        u32 x = lwr_emit_cast(c, left, kind, RK_I64, at);
        // A plain arithmetic shift rounds down, so negative values first get a bias of 2^k - 1.
        // The sign shift yields 0 or -1, and the unsigned shift by 64 - k keeps its top k bits as
        // the bias. For -7 / 4, k = 2: sign -1, bias 3, -7 + 3 = -4, and -4 >> 2 = -1.
        u32 k63 = lwr_const(c, 63, RK_I64, at), sgn = lwr_reg(c, RK_I64);
        lwr_emit(c, TAC_SHR, sgn, tac_reg(x), tac_reg(k63), 0, at);
        // The cast to unsigned makes the next shift fill with zeros; on a signed register the -1
        // would stay -1 instead of becoming the bias.
        u32 su = lwr_emit_cast(c, sgn, RK_I64, RK_U64, at);
        u32 kk = lwr_const(c, 64 - k, RK_U64, at), bias = lwr_reg(c, RK_U64);
        lwr_emit(c, TAC_SHR, bias, tac_reg(su), tac_reg(kk), 0, at);
        u32 bi = lwr_emit_cast(c, bias, RK_U64, RK_I64, at);
        u32 t = lwr_reg(c, RK_I64);
        lwr_emit(c, TAC_ADD, t, tac_reg(x), tac_reg(bi), 0, at);
        u32 kr = lwr_const(c, k, RK_I64, at), q = lwr_reg(c, RK_I64);
        lwr_emit(c, TAC_SHR, q, tac_reg(t), tac_reg(kr), 0, at);
        if (op == TAC_DIV) {
            r = q;
        } else {
            // The remainder is what the quotient leaves over, so it takes the sign of the left
            // side: for -7 and 4, back is -4 and the result is -7 + 4 = -3.
            u32 back = lwr_reg(c, RK_I64);
            lwr_emit(c, TAC_SHL, back, tac_reg(q), tac_reg(kr), 0, at);
            r = lwr_reg(c, RK_I64);
            lwr_emit(c, TAC_SUB, r, tac_reg(x), tac_reg(back), 0, at);
        }
    }
    if (lwr_is_narrow_int(kind)) return lwr_emit_cast(c, r, RK_I64, kind, at);
    if (work != kind) return lwr_emit_cast(c, r, work, kind, at);
    return r;
}

bool lwr_bounds_checked(LowerContext *c) { return c->comptime_fn || c->profile != AST_PROFILE_T0 || c->t0_bounds; }

// Compile-time functions count as T1 whatever profile the program is built with, which keeps their
// runtime checks in.
u32 lwr_profile(LowerContext *c) { return c->comptime_fn ? AST_PROFILE_T1 : c->profile; }

void lwr_check_bounds(LowerContext *c, u32 index, u32 count_reg, SrcLoc at) {
    if (!lwr_bounds_checked(c)) return;
    // One unsigned comparison covers negative indexes too; a compare is
    // unsigned when either side is u64, so a u64 count needs no cast.
    const TacFn *f = lwr_fn(c);
    // A count register with no recorded kind is treated as signed, so the index gets the cast and
    // the comparison is unsigned either way. An index of -1 becomes 2^64 - 1 and fails against the
    // count.
    u32 ck = count_reg < f->reg_kind_cap && f->reg_kinds ? static_cast<u32>(f->reg_kinds[count_reg]) : RK_I64;
    u32 iu = ck == RK_U64 ? index : lwr_emit_cast(c, index, RK_I64, RK_U64, at);
    u32 ok = lwr_reg(c, RK_BOOL);
    lwr_emit(c, TAC_CMP_LT, ok, tac_reg(iu), tac_reg(count_reg), 0, at);
    check(c, ok, "index out of bounds", at);
}

// ---- whole values by kind

u32 lwr_load_value(LowerContext *c, u32 addr, ValueKind vk, SrcLoc at) {
    if (lwr_vkind_is_wide(vk) || vk.kind == RK_OPTIONAL || vk.kind == RK_FALLIBLE || vk.kind == RK_ARRAY) return addr;
    u32 w = lwr_vkind_size(c, vk);
    if (w == 0) w = 8;
    return lwr_load_ptr(c, addr, w, vk.kind ? vk.kind : RK_I64, at);
}

// The counterpart of lwr_load_value: for the kinds kept in memory, `val` is the source address.
// The bytes are copied as they are, so managed parts stay shared with the source until
// lwr_emit_copy_in_place gives the destination its own.
void lwr_store_value(LowerContext *c, u32 addr, u32 val, ValueKind vk, SrcLoc at) {
    if (lwr_vkind_is_wide(vk) || vk.kind == RK_OPTIONAL || vk.kind == RK_FALLIBLE || vk.kind == RK_ARRAY) {
        lwr_copy_bytes(c, addr, val, lwr_vkind_size(c, vk), at);
        return;
    }
    u32 w = lwr_vkind_size(c, vk);
    lwr_store_ptr(c, addr, w ? w : 8, val, at);
}

static u32 addr_plus(LowerContext *c, u32 base, u32 off, SrcLoc at) {
    if (off == 0) return base;
    u32 o = lwr_const(c, off, RK_I64, at);
    u32 r = lwr_reg(c, RK_PTR);
    lwr_emit(c, TAC_ADD, r, tac_reg(base), tac_reg(o), 0, at);
    return r;
}

u32 lwr_emit_ptr_add(LowerContext *c, u32 base, u32 off, SrcLoc at) { return addr_plus(c, base, off, at); }

// Walks the managed parts of a value: `drop` true drops them, else it
// replaces each by a copy of its own.
static void walk_managed(LowerContext *c, u32 addr, ValueKind vk, bool drop, SrcLoc at, u32 depth) {
    if (depth > 64 || !lwr_vkind_managed(c, vk)) return;
    switch (vk.kind) {
    case RK_STRING:
        if (drop) {
            lwr_emit(c, TAC_STRING_DROP, TAC_NONE, tac_reg(addr), k_tac_none, 0, at);
        } else {
            // The copy comes back as the address of a new 24-byte string value, which then
            // overwrites the one at addr. The old one is not dropped, because its contents still
            // belong to the value it was copied from.
            u32 n = lwr_reg(c, RK_STRING);
            lwr_emit(c, TAC_STRING_COPY, n, tac_reg(addr), k_tac_none, 0, at);
            lwr_copy_bytes(c, addr, n, 24, at);
        }
        return;
    case RK_STRUCT: {
        if (vk.struct_index >= 0 && static_cast<u32>(vk.struct_index) < c->struct_count) {
            StructLayout *L = &c->structs[vk.struct_index];
            i32 hook = drop ? L->drop_hook : L->copy_hook;
            // A hook takes over the whole value: it is called with the address as its one
            // argument, and the fields are not walked, which would handle them twice.
            if (hook >= 0) {
                lwr_emit(c, TAC_ARG, TAC_NONE, tac_reg(addr), tac_imm(0), 0, at);
                lwr_emit(c, TAC_CALL, TAC_NONE, tac_imm(hook), k_tac_none, 1, at);
                return;
            }
            // Nothing in a plain union tells which field is live, so without a hook its fields are
            // left alone.
            if (L->is_union) return;
            for (u32 f = 0; f < L->field_count; f++) {
                ValueKind fv = lwr_struct_field_vkind(c, vk.struct_index, static_cast<i32>(f));
                if (!lwr_vkind_managed(c, fv)) continue;
                walk_managed(c, addr_plus(c, addr, lwr_sl_offsets(L)[f], at), fv, drop, at, depth + 1);
            }
            return;
        }
        if (vk.tagged_index >= 0 && static_cast<u32>(vk.tagged_index) < c->tagged_count) {
            // By the tag: each variant's managed fields.
            TaggedLayout *T = &c->tagged[vk.tagged_index];
            // The tag is the first 8 bytes and equals the variant's index. What follows is a chain
            // of comparisons, each `no` block holding the next test; variants without managed
            // fields get no test and fall through to `done`.
            u32 tag = lwr_load_field(c, addr, 0, 8, RK_I64, at);
            u32 done = lwr_new_block(c);
            for (u32 v = 0; v < T->variant_count; v++) {
                bool any = false;
                for (u32 f = 0; f < T->variants[v].field_count; f++)
                    if (lwr_vkind_managed(c, lwr_vkind_of_type(c, T->variants[v].fields[f].type))) any = true;
                if (!any || !T->offsets || !T->offsets[v]) continue;
                u32 k = lwr_const(c, v, RK_I64, at);
                u32 eq = lwr_reg(c, RK_BOOL);
                lwr_emit(c, TAC_CMP_EQ, eq, tac_reg(tag), tac_reg(k), 0, at);
                u32 yes = lwr_new_block(c), no = lwr_new_block(c);
                lwr_branch(c, eq, yes, no, at);
                lwr_set_block(c, yes);
                for (u32 f = 0; f < T->variants[v].field_count; f++) {
                    ValueKind fv = lwr_vkind_of_type(c, T->variants[v].fields[f].type);
                    walk_managed(c, addr_plus(c, addr, T->offsets[v][f], at), fv, drop, at, depth + 1);
                }
                lwr_jump(c, done, at);
                lwr_set_block(c, no);
            }
            lwr_jump(c, done, at);
            lwr_set_block(c, done);
        }
        return;
    }
    case RK_ARRAY: {
        ValueKind ev = lwr_vkind_elem(vk);
        u32 es = lwr_vkind_size(c, ev);
        // Up to 8 elements are unrolled, each with a constant offset; an empty array emits
        // nothing.
        if (vk.elem_count <= 8) {
            for (i32 i = 0; i < vk.elem_count; i++) walk_managed(c, addr_plus(c, addr, static_cast<u32>(i) * es, at), ev, drop, at, depth + 1);
            return;
        }
        // A loop over the elements.
        u32 idx = tac_fn_add_local(lwr_fn(c));
        tac_fn_set_local_type(lwr_fn(c), idx, RK_I64);
        u32 z = lwr_const(c, 0, RK_I64, at);
        lwr_emit(c, TAC_STORE, TAC_NONE, tac_imm(idx), tac_reg(z), 0, at);
        u32 head = lwr_new_block(c), body = lwr_new_block(c), out = lwr_new_block(c);
        lwr_jump(c, head, at);
        lwr_set_block(c, head);
        u32 i = lwr_reg(c, RK_I64);
        lwr_emit(c, TAC_LOAD, i, tac_imm(idx), k_tac_none, 0, at);
        u32 n = lwr_const(c, vk.elem_count, RK_I64, at);
        u32 lt = lwr_reg(c, RK_BOOL);
        lwr_emit(c, TAC_CMP_LT, lt, tac_reg(i), tac_reg(n), 0, at);
        lwr_branch(c, lt, body, out, at);
        lwr_set_block(c, body);
        u32 s = lwr_const(c, es, RK_I64, at);
        u32 off = lwr_reg(c, RK_I64);
        lwr_emit(c, TAC_MUL, off, tac_reg(i), tac_reg(s), 0, at);
        u32 ea = lwr_reg(c, RK_PTR);
        lwr_emit(c, TAC_ADD, ea, tac_reg(addr), tac_reg(off), 0, at);
        walk_managed(c, ea, ev, drop, at, depth + 1);
        // The element's own code may have opened further blocks, so the increment and the jump
        // back go into whichever block is current now, not necessarily `body`.
        u32 one = lwr_const(c, 1, RK_I64, at);
        u32 i2 = lwr_reg(c, RK_I64);
        lwr_emit(c, TAC_ADD, i2, tac_reg(i), tac_reg(one), 0, at);
        lwr_emit(c, TAC_STORE, TAC_NONE, tac_imm(idx), tac_reg(i2), 0, at);
        lwr_jump(c, head, at);
        lwr_set_block(c, out);
        return;
    }
    case RK_OPTIONAL: {
        // The presence tag takes the first 8 bytes and the payload starts at offset 8. The tag is
        // the branch condition itself, so an empty optional skips its payload.
        u32 tag = lwr_load_field(c, addr, 0, 8, RK_I64, at);
        u32 yes = lwr_new_block(c), done = lwr_new_block(c);
        lwr_branch(c, tag, yes, done, at);
        lwr_set_block(c, yes);
        walk_managed(c, addr_plus(c, addr, 8, at), lwr_vkind_payload(vk), drop, at, depth + 1);
        lwr_jump(c, done, at);
        lwr_set_block(c, done);
        return;
    }
    default: return;
    }
}

void lwr_emit_drop_value(LowerContext *c, u32 addr, ValueKind vk, SrcLoc at) { walk_managed(c, addr, vk, true, at, 0); }
// Run it after the bytes have been copied to addr, and once only: each run replaces the managed
// parts with new copies and does not drop those it replaces.
void lwr_emit_copy_in_place(LowerContext *c, u32 addr, ValueKind vk, SrcLoc at) { walk_managed(c, addr, vk, false, at, 0); }
