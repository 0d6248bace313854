// Strings and heap blocks, with the meaning the virtual machine gives them: a
// string block holds capacity + 1 bytes and its text is always followed by a
// NUL; a copy owns its bytes unless the source is borrowed or empty;
// string_append grows to twice the capacity (or the needed length + 1) and
// copies the appended bytes before the old block is freed, so `s += s` never
// reads freed memory; heap blocks start zeroed. Only allocation and release
// are calls, to the module's rt_alloc and rt_free or the C library's calloc
// and free. A descriptor is {bytes, length, capacity}.
#include "a64.h"

static void ldr(A64Code *c, u32 t, u32 n, i32 off) { emit_ls(c, 0xf9400000, 8, t, n, off); }
static void str(A64Code *c, u32 t, u32 n, i32 off) { emit_ls(c, 0xf9000000, 8, t, n, off); }




static void cmp0(A64Code *c, u32 n) { emit32(c, 0xf100001f | n << 5); }  // cmp xn, #0

// A zeroed block of x1 bytes into x0.
static void a_alloc(A64GenContext *ctx) {
    A64Code *c = ctx->code;
    switch (ctx->alloc_mode) {
    case A64_ALLOC_RT:
        emit_mov_reg(c, 0, 1);
        emit_call_fn(ctx, static_cast<u32>(ctx->alloc_fn));
        break;
    case A64_ALLOC_LIBC:
        emit_mov_reg(c, 0, 1);
        emit_mov_imm(c, 1, 1);
        emit_call_fn(ctx, static_cast<u32>(ctx->alloc_fn));
        break;
    default:
        a_refuse(ctx, "heap memory is needed but the module has no allocator for this target");
        break;
    }
}

// Frees the block in x1 of x2 bytes.
static void a_free(A64GenContext *ctx) {
    A64Code *c = ctx->code;
    switch (ctx->alloc_mode) {
    case A64_ALLOC_RT:
        emit_mov_reg(c, 0, 1);
        emit_mov_reg(c, 1, 2);
        emit_call_fn(ctx, static_cast<u32>(ctx->free_fn));
        break;
    case A64_ALLOC_LIBC:
        emit_mov_reg(c, 0, 1);
        emit_call_fn(ctx, static_cast<u32>(ctx->free_fn));
        break;
    default:
        a_refuse(ctx, "heap memory is released but the module has no allocator for this target");
        break;
    }
}

// dst = max(0, the length word of descriptor desc).
static void load_len(A64Code *c, u32 dst, u32 desc) {
    ldr(c, dst, desc, 8);
    cmp0(c, dst);
    emit_csel(c, dst, dst, 31, A64_GE);
}

// Copies x1 bytes from x4 to x5 forward; x4 and x5 end past the copy.
static void copy_fwd(A64Code *c) {
    u32 loop = c->len;
    u32 end = emit_cbz(c, 1);
    a64_ls_post(c, 0x39400000, 9, 4);
    a64_ls_post(c, 0x39000000, 9, 5);
    emit_addsub_imm(c, true, 1, 1, 1);
    a_patch(c, emit_b(c, 0), loop);
    a_land(c, end);
}

// Copies x1 bytes from x4 to x5, safe for overlap (a memory move).
static void move_bytes(A64Code *c) {
    emit_sub_reg(c, 9, 5, 4);
    emit_cmp_reg(c, 9, 1);
    u32 fwd = a_bcond(c, A64_HS);
    u32 loop = c->len;
    u32 end = emit_cbz(c, 1);
    emit_addsub_imm(c, true, 1, 1, 1);
    emit32(c, 0x38616889);  // ldrb w9, [x4, x1]
    emit32(c, 0x382168a9);  // strb w9, [x5, x1]
    a_patch(c, emit_b(c, 0), loop);
    u32 done = emit_b(c, 0);
    a_land(c, fwd);
    copy_fwd(c);
    a_land(c, end);
    a_land(c, done);
}

static void nul_at_x5(A64Code *c) { emit32(c, 0x390000bf); }  // strb wzr, [x5]

// Copies the text of string value v to x5 (x5 ends past it).
static void copy_text(A64GenContext *ctx, u32 v) {
    A64Code *c = ctx->code;
    ld(ctx, 10, v);
    load_len(c, 1, 10);
    ldr(c, 4, 10, 0);
    copy_fwd(c);
}

static void emit_heap(A64GenContext *ctx, const TacInstr *in) {
    A64Code *c = ctx->code;
    if (in->op == TAC_HEAP_FREE) {
        ld_opnd(ctx, 1, tac_a(in));
        u32 end = emit_cbz(c, 1);
        emit_mov_imm(c, 2, 0);
        a_free(ctx);
        a_land(c, end);
        return;
    }
    if (in->a_kind == TAC_OPND_REG) {
        ld(ctx, 1, static_cast<u32>(in->a.value));
        emit_mov32(c, 1, 1);  // the count is 32 bits
    } else {
        emit_mov_imm(c, 1, static_cast<u32>(in->a.value ? in->a.value : in->extra));
    }
    emit_mov_imm(c, 0, 0);
    u32 zero = emit_cbz(c, 1);
    a_alloc(ctx);
    a_land(c, zero);
    st(ctx, in->dst, 0);
}

static void emit_copy(A64GenContext *ctx, const TacInstr *in) {
    A64Code *c = ctx->code;
    i32 t = a_take_temp(ctx, 24);
    ld_opnd(ctx, 0, tac_a(in));
    u32 null = emit_cbz(c, 0);
    emit_mov_reg(c, 10, 0);
    ldr(c, 0, 10, 0);
    str(c, 0, 29, t);
    load_len(c, 1, 10);
    str(c, 1, 29, t + 8);
    str(c, 31, 29, t + 16);
    u32 done1 = emit_cbz(c, 1);
    ldr(c, 2, 10, 16);
    cmp0(c, 2);
    u32 done2 = a_bcond(c, A64_LE);
    emit_addsub_imm(c, false, 1, 1, 1);
    a_alloc(ctx);
    str(c, 0, 29, t);
    ldr(c, 1, 29, t + 8);
    str(c, 1, 29, t + 16);
    ld_opnd(ctx, 10, tac_a(in));
    emit_mov_reg(c, 5, 0);
    ldr(c, 4, 10, 0);
    copy_fwd(c);
    nul_at_x5(c);
    a_land(c, done1);
    a_land(c, done2);
    a_frame_addr(ctx, 0, t);
    u32 end = emit_b(c, 0);
    a_land(c, null);
    emit_mov_imm(c, 0, 0);
    a_land(c, end);
    st(ctx, in->dst, 0);
}

static void emit_drop(A64GenContext *ctx, const TacInstr *in) {
    A64Code *c = ctx->code;
    ld_opnd(ctx, 0, tac_a(in));
    u32 e1 = emit_cbz(c, 0);
    ldr(c, 2, 0, 16);
    cmp0(c, 2);
    u32 e2 = a_bcond(c, A64_LE);
    ldr(c, 1, 0, 0);
    u32 e3 = emit_cbz(c, 1);
    emit_addsub_imm(c, false, 2, 2, 1);
    a_free(ctx);
    a_land(c, e1), a_land(c, e2), a_land(c, e3);
}

// Two string operands into registers ra and rb; a null one jumps to the
// null result that string_result_or_null lands.
struct NullJumps {
    u32 first, second;
};

static NullJumps load_two_strings(A64GenContext *ctx, u32 ra, const TacOperand &a, u32 rb, const TacOperand &b) {
    ld_opnd(ctx, ra, a);
    ld_opnd(ctx, rb, b);
    NullJumps j;
    j.first = emit_cbz(ctx->code, ra);
    j.second = emit_cbz(ctx->code, rb);
    return j;
}

// The result in x0 goes to the destination; a null operand gives null.
static void string_result_or_null(A64GenContext *ctx, const TacInstr *in, NullJumps j) {
    A64Code *c = ctx->code;
    u32 end = emit_b(c, 0);
    a_land(c, j.first), a_land(c, j.second);
    emit_mov_imm(c, 0, 0);
    a_land(c, end);
    st(ctx, in->dst, 0);
}

static void emit_concat(A64GenContext *ctx, const TacInstr *in) {
    A64Code *c = ctx->code;
    i32 t = a_take_temp(ctx, 24);
    NullJumps nulls = load_two_strings(ctx, 0, tac_a(in), 2, tac_b(in));
    load_len(c, 1, 0);
    load_len(c, 3, 2);
    emit_add_reg(c, 1, 1, 3);  // total
    str(c, 1, 29, t + 8);
    str(c, 31, 29, t);
    str(c, 31, 29, t + 16);
    u32 empty = emit_cbz(c, 1);
    emit_mov_imm(c, 9, in->extra);
    emit_add_reg(c, 1, 1, 9);  // capacity
    str(c, 1, 29, t + 16);
    emit_addsub_imm(c, false, 1, 1, 1);
    a_alloc(ctx);
    str(c, 0, 29, t);
    emit_mov_reg(c, 5, 0);
    copy_text(ctx, static_cast<u32>(in->a.value));
    copy_text(ctx, static_cast<u32>(in->b.value));
    nul_at_x5(c);
    a_land(c, empty);
    a_frame_addr(ctx, 0, t);
    string_result_or_null(ctx, in, nulls);
}

static void emit_append(A64GenContext *ctx, const TacInstr *in) {
    A64Code *c = ctx->code;
    u32 a = static_cast<u32>(in->a.value), b = static_cast<u32>(in->b.value);
    i32 t = a_take_temp(ctx, 32);  // [t] new block, [t+8] new capacity, [t+16] needed length
    NullJumps nulls = load_two_strings(ctx, 10, tac_a(in), 2, tac_b(in));
    load_len(c, 0, 10);
    load_len(c, 1, 2);
    emit_add_reg(c, 3, 0, 1);  // x3 = needed length
    str(c, 3, 29, t + 16);
    ldr(c, 2, 10, 16);  // capacity
    emit_cmp_reg(c, 3, 2);
    u32 grow = a_bcond(c, A64_GE);
    // Fits: move the appended bytes behind the text.
    ldr(c, 5, 10, 0);
    emit_add_reg(c, 5, 5, 0);
    ld(ctx, 2, b);
    ldr(c, 4, 2, 0);
    move_bytes(c);
    u32 write = emit_b(c, 0);
    a_land(c, grow);
    // New capacity: needed + 1 when the block is borrowed or too small to
    // double, else twice the old one.
    emit_addsub_imm(c, false, 1, 3, 1);
    cmp0(c, 2);
    u32 keep = a_bcond(c, A64_LE);
    emit_add_reg(c, 2, 2, 2);
    emit_cmp_reg(c, 2, 3);
    u32 keep2 = a_bcond(c, A64_LE);
    emit_mov_reg(c, 1, 2);
    a_land(c, keep), a_land(c, keep2);
    str(c, 1, 29, t + 8);
    emit_addsub_imm(c, false, 1, 1, 1);
    a_alloc(ctx);
    str(c, 0, 29, t);
    // Old text, then the appended bytes, both read before anything is freed.
    emit_mov_reg(c, 5, 0);
    copy_text(ctx, a);
    copy_text(ctx, b);
    ld(ctx, 10, a);
    ldr(c, 2, 10, 16);
    cmp0(c, 2);
    u32 nofree = a_bcond(c, A64_LE);
    ldr(c, 1, 10, 0);
    emit_addsub_imm(c, false, 2, 2, 1);
    a_free(ctx);
    a_land(c, nofree);
    ld(ctx, 10, a);
    ldr(c, 0, 29, t);
    str(c, 0, 10, 0);
    ldr(c, 0, 29, t + 8);
    str(c, 0, 10, 16);
    a_land(c, write);
    // Length and terminating NUL.
    ld(ctx, 10, a);
    ldr(c, 3, 29, t + 16);
    str(c, 3, 10, 8);
    ldr(c, 0, 10, 0);
    emit32(c, 0x3823681f);  // strb wzr, [x0, x3]
    emit_mov_reg(c, 0, 10);
    string_result_or_null(ctx, in, nulls);
}

static void emit_eq(A64GenContext *ctx, const TacInstr *in) {
    A64Code *c = ctx->code;
    ld_opnd(ctx, 0, tac_a(in));
    ld_opnd(ctx, 1, tac_b(in));
    emit32(c, 0xaa01000a);  // orr x10, x0, x1
    u32 some = emit_cbnz(c, 10);
    emit_mov_imm(c, 0, 1);  // both null
    u32 e0 = emit_b(c, 0);
    a_land(c, some);
    u32 f1 = emit_cbz(c, 0);
    u32 f2 = emit_cbz(c, 1);
    ldr(c, 2, 0, 8);
    ldr(c, 3, 1, 8);
    emit_cmp_reg(c, 2, 3);
    u32 f3 = a_bcond(c, A64_NE);
    ldr(c, 4, 0, 0);
    ldr(c, 5, 1, 0);
    emit_mov_imm(c, 0, 1);
    cmp0(c, 2);
    u32 t1 = a_bcond(c, A64_LE);
    emit_cmp_reg(c, 4, 5);
    u32 t2 = a_bcond(c, A64_EQ);
    u32 loop = c->len;
    u32 t3 = emit_cbz(c, 2);
    a64_ls_post(c, 0x39400000, 9, 4);
    a64_ls_post(c, 0x39400000, 11, 5);
    emit_addsub_imm(c, true, 2, 2, 1);
    emit_cmp_reg(c, 9, 11);
    a_patch(c, a_bcond(c, A64_EQ), loop);
    a_land(c, f1), a_land(c, f2), a_land(c, f3);
    emit_mov_imm(c, 0, 0);
    a_land(c, e0), a_land(c, t1), a_land(c, t2), a_land(c, t3);
    st(ctx, in->dst, 0);
}

static void emit_int_to_str(A64GenContext *ctx, const TacInstr *in) {
    A64Code *c = ctx->code;
    bool inline_digits = (in->extra & TAC_INT_TO_STR_INLINE) != 0;
    i32 t = a_take_temp(ctx, 48);  // descriptor, then the digits at +24
    ld_opnd(ctx, 10, tac_a(in));
    a_frame_addr(ctx, 5, t + 24);
    u32 nonzero = emit_cbnz(c, 10);
    emit_mov_imm(c, 9, '0');
    emit32(c, 0x390000a9);  // strb w9, [x5]
    emit_mov_imm(c, 1, 1);
    u32 done = emit_b(c, 0);
    a_land(c, nonzero);
    emit_mov_imm(c, 3, 0);
    if (!(in->extra & TAC_INT_TO_STR_UNSIGNED)) {
        cmp0(c, 10);
        u32 pos = a_bcond(c, A64_GE);
        emit_neg(c, 10, 10);
        emit_mov_imm(c, 3, 1);
        a_land(c, pos);
    }
    emit_addsub_imm(c, false, 4, 5, 20);
    emit_mov_imm(c, 11, 10);
    u32 loop = c->len;
    emit_addsub_imm(c, true, 4, 4, 1);
    emit32(c, 0x9acb0942);  // udiv x2, x10, x11
    emit32(c, 0x9b0ba849);  // msub x9, x2, x11, x10
    emit_addsub_imm(c, false, 9, 9, '0');
    emit32(c, 0x39000089);  // strb w9, [x4]
    emit_mov_reg(c, 10, 2);
    a_patch(c, emit_cbnz(c, 10), loop);
    u32 nosign = emit_cbz(c, 3);
    emit_addsub_imm(c, true, 4, 4, 1);
    emit_mov_imm(c, 9, '-');
    emit32(c, 0x39000089);  // strb w9, [x4]
    a_land(c, nosign);
    emit_addsub_imm(c, false, 1, 5, 20);
    emit_sub_reg(c, 1, 1, 4);  // the length
    emit_mov_reg(c, 3, 1);
    copy_fwd(c);  // the digits to the buffer's start
    emit_mov_reg(c, 1, 3);
    a_land(c, done);
    str(c, 1, 29, t + 8);
    if (inline_digits) {
        a_frame_addr(ctx, 0, t + 24);
        str(c, 0, 29, t);
        str(c, 31, 29, t + 16);
    } else {
        str(c, 1, 29, t + 16);
        emit_addsub_imm(c, false, 1, 1, 1);
        a_alloc(ctx);
        str(c, 0, 29, t);
        emit_mov_reg(c, 5, 0);
        a_frame_addr(ctx, 4, t + 24);
        ldr(c, 1, 29, t + 8);
        copy_fwd(c);
        nul_at_x5(c);
    }
    a_frame_addr(ctx, 0, t);
    st(ctx, in->dst, 0);
}

void a_emit_string(A64GenContext *ctx, const TacInstr *in) {
    switch (in->op) {
    case TAC_HEAP_ALLOC: case TAC_HEAP_FREE: emit_heap(ctx, in); break;
    case TAC_STRING_COPY: emit_copy(ctx, in); break;
    case TAC_STRING_DROP: emit_drop(ctx, in); break;
    case TAC_STRING_CONCAT: emit_concat(ctx, in); break;
    case TAC_STRING_APPEND: emit_append(ctx, in); break;
    case TAC_STRING_EQ: emit_eq(ctx, in); break;
    default: emit_int_to_str(ctx, in); break;
    }
}
