// Strings and heap blocks on the stack-slot path, with the meaning the
// virtual machine gives them: a string block holds capacity + 1 bytes and its
// text is always followed by a NUL; a copy owns its bytes unless the source
// is borrowed or empty; string_append grows to twice the capacity (or the
// needed length + 1) and copies the appended bytes before the old block is
// freed, so `s += s` never reads freed memory; heap blocks start zeroed.
// Only allocation and release are calls.
#include "x64.h"

static const u32 k_win_args[2] = {RCX, RDX};
static const u32 k_sysv_args[2] = {RDI, RSI};

static u32 arg_reg(const X64Context *ctx, u32 i) { return x64_is_win(ctx->target) ? k_win_args[i] : k_sysv_args[i]; }

// mov qword [base+disp], imm32 (sign-extended)
static void store_imm(CodegenResult *cb, u32 base, i32 disp, i32 v) {
    static const u8 op = 0xC7;
    emit_mem_op(cb, 1, false, &op, 1, 0, base, disp);
    emit32(cb, static_cast<u32>(v));
}

static u32 jcc8(CodegenResult *cb, u32 cc) {
    emit8(cb, 0x70 + cc);
    emit8(cb, 0);
    return cb->code_len - 1;
}

static u32 jmp8(CodegenResult *cb) {
    emit8(cb, 0xEB);
    emit8(cb, 0);
    return cb->code_len - 1;
}

static void land8(CodegenResult *cb, u32 at) { cb->code[at] = static_cast<u8>(cb->code_len - at - 1); }

static void land32(CodegenResult *cb, u32 at) { patch_rel32(cb, at, cb->code_len); }

static void test_reg(CodegenResult *cb, u32 r) { emit_alu_rr(cb, 0x85, r, r); }

static void rep_movsb(CodegenResult *cb) { emit8(cb, 0xF3), emit8(cb, 0xA4); }

// fn(GetProcessHeap(), flags, rcx) through the process heap: HeapAlloc or
// HeapFree of the block or size in rcx, with the home area a Win64 call needs.
static void win_heap_call(X64Context *ctx, i32 fn, u64 flags) {
    CodegenResult *cb = ctx->code;
    emit_sub_rsp_imm32(cb, 48);
    emit_store64(cb, RSP, 32, RCX);
    emit_call_fn(ctx, static_cast<u32>(ctx->heap_fn));
    emit_mov_reg_reg(cb, RCX, RAX);
    emit_mov_imm(cb, RDX, flags);
    emit_load64(cb, R8, RSP, 32);
    emit_call_fn(ctx, static_cast<u32>(fn));
    emit_add_rsp_imm32(cb, 48);
}

// A block of rcx bytes, zeroed, into rax.
static void x_alloc(X64Context *ctx) {
    CodegenResult *cb = ctx->code;
    switch (ctx->alloc_mode) {
    case X64_ALLOC_RT:
        if (arg_reg(ctx, 0) != RCX) emit_mov_reg_reg(cb, arg_reg(ctx, 0), RCX);
        emit_call_fn(ctx, static_cast<u32>(ctx->alloc_fn));
        break;
    case X64_ALLOC_LIBC:
        emit_mov_reg_reg(cb, RDI, RCX);
        emit_mov_imm(cb, RSI, 1);
        emit_call_fn(ctx, static_cast<u32>(ctx->alloc_fn));
        break;
    case X64_ALLOC_WINHEAP:
        win_heap_call(ctx, ctx->alloc_fn, 8);  // HEAP_ZERO_MEMORY
        break;
    default:
        x_refuse(ctx, "heap memory is needed but the module has no allocator for this target");
        break;
    }
}

// Frees the block in rcx of rdx bytes.
static void x_free(X64Context *ctx) {
    CodegenResult *cb = ctx->code;
    switch (ctx->alloc_mode) {
    case X64_ALLOC_RT:
        if (!x64_is_win(ctx->target)) {
            emit_mov_reg_reg(cb, RSI, RDX);
            emit_mov_reg_reg(cb, RDI, RCX);
        }
        emit_call_fn(ctx, static_cast<u32>(ctx->free_fn));
        break;
    case X64_ALLOC_LIBC:
        emit_mov_reg_reg(cb, RDI, RCX);
        emit_call_fn(ctx, static_cast<u32>(ctx->free_fn));
        break;
    case X64_ALLOC_WINHEAP:
        win_heap_call(ctx, ctx->free_fn, 0);
        break;
    default:
        x_refuse(ctx, "heap memory is released but the module has no allocator for this target");
        break;
    }
}

// rcx = max(0, [r], the length word of descriptor r) (r is not rcx).
static void load_len(CodegenResult *cb, u32 dst, u32 desc) {
    emit_load64(cb, dst, desc, 8);
    test_reg(cb, dst);
    u32 ok = jcc8(cb, CC_NS);
    emit_alu_rr(cb, 0x31, dst, dst);
    land8(cb, ok);
}

// Copies rcx bytes from rsi to rdi, safe for overlap (memmove), rdi ends
// past the copy when copying forward. Uses rax.
static void move_rsi_rdi(CodegenResult *cb) {
    // Forward unless the destination lies above the source within the count.
    emit_mov_reg_reg(cb, RAX, RDI);
    emit_alu_rr(cb, 0x29, RAX, RSI);  // rax = rdi - rsi
    emit_alu_rr(cb, 0x39, RAX, RCX);  // cmp rax, rcx
    u32 fwd = jcc8(cb, CC_AE);
    // Backward: std; lea rsi,[rsi+rcx-1]; lea rdi,[rdi+rcx-1]; rep movsb; cld
    static const u8 k_back[] = {0xFD, 0x48, 0x8D, 0x74, 0x0E, 0xFF, 0x48, 0x8D, 0x7C, 0x0F, 0xFF, 0xF3, 0xA4, 0xFC};
    emit_bytes(cb, k_back, sizeof k_back);
    u32 end = jmp8(cb);
    land8(cb, fwd);
    rep_movsb(cb);
    land8(cb, end);
}

// Copies the text of string value v to rdi (rep movsb; rdi ends past it).
static void copy_text(X64Context *ctx, u32 v) {
    CodegenResult *cb = ctx->code;
    ld(ctx, R11, v);
    load_len(cb, RCX, R11);
    emit_load64(cb, RSI, R11, 0);
    rep_movsb(cb);
}

static void emit_heap(X64Context *ctx, const TacInstr *in) {
    CodegenResult *cb = ctx->code;
    if (in->op == TAC_HEAP_FREE) {
        ld(ctx, RCX, static_cast<u32>(in->a.value));
        test_reg(cb, RCX);
        u32 end = x_jcc32(cb, CC_E);
        emit_mov_imm(cb, RDX, 0);
        x_free(ctx);
        land32(cb, end);
        return;
    }
    if (in->a_kind == TAC_OPND_REG) {
        ld(ctx, RCX, static_cast<u32>(in->a.value));
        emit8(cb, 0x89), emit8(cb, 0xC9);  // mov ecx,ecx: the count is 32 bits
    } else {
        emit_mov_imm(cb, RCX, static_cast<u32>(in->a.value ? in->a.value : in->extra));
    }
    emit_alu_rr(cb, 0x31, RAX, RAX);
    test_reg(cb, RCX);
    u32 zero = x_jcc32(cb, CC_E);
    x_alloc(ctx);
    land32(cb, zero);
    st(ctx, in->dst, RAX);
}

static void emit_copy(X64Context *ctx, const TacInstr *in) {
    CodegenResult *cb = ctx->code;
    i32 t = x_take_temp(ctx, 24);
    ld(ctx, RAX, static_cast<u32>(in->a.value));
    test_reg(cb, RAX);
    u32 null = x_jcc32(cb, CC_E);
    emit_mov_reg_reg(cb, R11, RAX);
    emit_load64(cb, RAX, R11, 0);
    emit_store64(cb, RBP, t, RAX);
    load_len(cb, RCX, R11);
    emit_store64(cb, RBP, t + 8, RCX);
    store_imm(cb, RBP, t + 16, 0);
    test_reg(cb, RCX);
    u32 done1 = x_jcc32(cb, CC_E);
    emit_load64(cb, RDX, R11, 16);
    test_reg(cb, RDX);
    u32 done2 = x_jcc32(cb, CC_LE);
    emit_lea(cb, RCX, RCX, 1);
    x_alloc(ctx);
    emit_store64(cb, RBP, t, RAX);
    emit_load64(cb, RCX, RBP, t + 8);
    emit_store64(cb, RBP, t + 16, RCX);
    ld(ctx, R11, static_cast<u32>(in->a.value));
    emit_mov_reg_reg(cb, RDI, RAX);
    emit_load64(cb, RSI, R11, 0);
    rep_movsb(cb);
    emit8(cb, 0xC6), emit8(cb, 0x07), emit8(cb, 0x00);  // mov byte [rdi],0
    land32(cb, done1);
    land32(cb, done2);
    emit_lea(cb, RAX, RBP, t);
    u32 end = emit_jmp_rel32(cb);
    land32(cb, null);
    emit_alu_rr(cb, 0x31, RAX, RAX);
    land32(cb, end);
    st(ctx, in->dst, RAX);
}

static void emit_drop(X64Context *ctx, const TacInstr *in) {
    CodegenResult *cb = ctx->code;
    ld(ctx, RAX, static_cast<u32>(in->a.value));
    test_reg(cb, RAX);
    u32 e1 = x_jcc32(cb, CC_E);
    emit_load64(cb, RDX, RAX, 16);
    test_reg(cb, RDX);
    u32 e2 = x_jcc32(cb, CC_LE);
    emit_load64(cb, RCX, RAX, 0);
    test_reg(cb, RCX);
    u32 e3 = x_jcc32(cb, CC_E);
    emit_lea(cb, RDX, RDX, 1);
    x_free(ctx);
    land32(cb, e1), land32(cb, e2), land32(cb, e3);
}

// Two string operands into registers ra and rb; a null one jumps to the
// null result that string_result_or_null lands.
struct NullJumps {
    u32 first, second;
};

static NullJumps load_two_strings(X64Context *ctx, u32 ra, u32 a, u32 rb, u32 b) {
    CodegenResult *cb = ctx->code;
    ld(ctx, ra, a);
    ld(ctx, rb, b);
    NullJumps j;
    test_reg(cb, ra);
    j.first = x_jcc32(cb, CC_E);
    test_reg(cb, rb);
    j.second = x_jcc32(cb, CC_E);
    return j;
}

// The result in rax goes to the destination; a null operand gives null.
static void string_result_or_null(X64Context *ctx, const TacInstr *in, NullJumps j) {
    CodegenResult *cb = ctx->code;
    u32 end = emit_jmp_rel32(cb);
    land32(cb, j.first), land32(cb, j.second);
    emit_alu_rr(cb, 0x31, RAX, RAX);
    land32(cb, end);
    st(ctx, in->dst, RAX);
}

static void emit_concat(X64Context *ctx, const TacInstr *in) {
    CodegenResult *cb = ctx->code;
    i32 t = x_take_temp(ctx, 24);
    NullJumps nulls = load_two_strings(ctx, RAX, static_cast<u32>(in->a.value), RDX, static_cast<u32>(in->b.value));
    load_len(cb, RCX, RAX);
    load_len(cb, R8, RDX);
    emit_alu_rr(cb, 0x01, RCX, R8);  // total
    emit_store64(cb, RBP, t + 8, RCX);
    store_imm(cb, RBP, t, 0);
    store_imm(cb, RBP, t + 16, 0);
    test_reg(cb, RCX);
    u32 empty = x_jcc32(cb, CC_E);
    emit_lea(cb, RCX, RCX, static_cast<i32>(in->extra));  // capacity
    emit_store64(cb, RBP, t + 16, RCX);
    emit_lea(cb, RCX, RCX, 1);
    x_alloc(ctx);
    emit_store64(cb, RBP, t, RAX);
    emit_mov_reg_reg(cb, RDI, RAX);
    copy_text(ctx, static_cast<u32>(in->a.value));
    copy_text(ctx, static_cast<u32>(in->b.value));
    emit8(cb, 0xC6), emit8(cb, 0x07), emit8(cb, 0x00);
    land32(cb, empty);
    emit_lea(cb, RAX, RBP, t);
    string_result_or_null(ctx, in, nulls);
}

static void emit_append(X64Context *ctx, const TacInstr *in) {
    CodegenResult *cb = ctx->code;
    u32 a = static_cast<u32>(in->a.value), b = static_cast<u32>(in->b.value);
    i32 t = x_take_temp(ctx, 32);  // [t] new block, [t+8] new capacity, [t+16] needed length
    NullJumps nulls = load_two_strings(ctx, R11, a, RDX, b);
    load_len(cb, RAX, R11);
    load_len(cb, RCX, RDX);
    emit_mov_reg_reg(cb, R8, RAX);
    emit_alu_rr(cb, 0x01, R8, RCX);  // r8 = needed length
    emit_store64(cb, RBP, t + 16, R8);
    emit_load64(cb, RDX, R11, 16);   // capacity
    emit_alu_rr(cb, 0x39, R8, RDX);  // cmp needed, capacity
    u32 grow = x_jcc32(cb, CC_GE);
    // Fits: move the appended bytes behind the text.
    emit_load64(cb, RDI, R11, 0);
    emit_alu_rr(cb, 0x01, RDI, RAX);
    ld(ctx, RDX, b);
    emit_load64(cb, RSI, RDX, 0);
    move_rsi_rdi(cb);
    u32 write = emit_jmp_rel32(cb);
    land32(cb, grow);
    // New capacity: needed + 1 when the block is borrowed or too small to
    // double, else twice the old one.
    emit_lea(cb, RCX, R8, 1);
    test_reg(cb, RDX);
    u32 keep = jcc8(cb, CC_LE);
    emit_alu_rr(cb, 0x01, RDX, RDX);
    emit_alu_rr(cb, 0x39, RDX, R8);
    u32 keep2 = jcc8(cb, CC_LE);
    emit_mov_reg_reg(cb, RCX, RDX);
    land8(cb, keep), land8(cb, keep2);
    emit_store64(cb, RBP, t + 8, RCX);
    emit_lea(cb, RCX, RCX, 1);
    x_alloc(ctx);
    emit_store64(cb, RBP, t, RAX);
    // Old text, then the appended bytes, both read before anything is freed.
    emit_mov_reg_reg(cb, RDI, RAX);
    copy_text(ctx, a);
    copy_text(ctx, b);
    ld(ctx, R11, a);
    emit_load64(cb, RDX, R11, 16);
    test_reg(cb, RDX);
    u32 nofree = x_jcc32(cb, CC_LE);
    emit_load64(cb, RCX, R11, 0);
    emit_lea(cb, RDX, RDX, 1);
    x_free(ctx);
    land32(cb, nofree);
    ld(ctx, R11, a);
    emit_load64(cb, RAX, RBP, t);
    emit_store64(cb, R11, 0, RAX);
    emit_load64(cb, RAX, RBP, t + 8);
    emit_store64(cb, R11, 16, RAX);
    land32(cb, write);
    // Length and terminating NUL.
    ld(ctx, R11, a);
    emit_load64(cb, R8, RBP, t + 16);
    emit_store64(cb, R11, 8, R8);
    emit_load64(cb, RAX, R11, 0);
    emit8(cb, 0x42), emit8(cb, 0xC6), emit8(cb, 0x04), emit8(cb, 0x00), emit8(cb, 0x00);  // mov byte [rax+r8],0
    emit_mov_reg_reg(cb, RAX, R11);
    string_result_or_null(ctx, in, nulls);
}

static void emit_eq(X64Context *ctx, const TacInstr *in) {
    CodegenResult *cb = ctx->code;
    ld(ctx, RAX, static_cast<u32>(in->a.value));
    ld(ctx, RCX, static_cast<u32>(in->b.value));
    emit_mov_reg_reg(cb, R11, RAX);
    emit_alu_rr(cb, 0x09, R11, RCX);
    u32 some = jcc8(cb, CC_NE);
    emit_mov_imm(cb, RAX, 1);  // both null
    u32 e0 = x_jcc32(cb, CC_E);  // always taken: ZF still set
    land8(cb, some);
    test_reg(cb, RAX);
    u32 f1 = x_jcc32(cb, CC_E);
    test_reg(cb, RCX);
    u32 f2 = x_jcc32(cb, CC_E);
    emit_load64(cb, RDX, RAX, 8);
    emit_load64(cb, R8, RCX, 8);
    emit_alu_rr(cb, 0x39, RDX, R8);
    u32 f3 = x_jcc32(cb, CC_NE);
    emit_load64(cb, RSI, RAX, 0);
    emit_load64(cb, RDI, RCX, 0);
    emit_mov_reg_reg(cb, RCX, RDX);
    emit_mov_imm(cb, RAX, 1);
    test_reg(cb, RCX);
    u32 t1 = x_jcc32(cb, CC_LE);
    emit_alu_rr(cb, 0x39, RSI, RDI);
    u32 t2 = x_jcc32(cb, CC_E);
    emit_alu_rr(cb, 0x39, RCX, RCX);  // ZF set for an all-equal scan
    emit8(cb, 0xF3), emit8(cb, 0xA6);  // repe cmpsb
    emit_setcc(cb, CC_E);
    emit_movzx_rax_al(cb);
    u32 end = emit_jmp_rel32(cb);
    land32(cb, f1), land32(cb, f2), land32(cb, f3);
    emit_alu_rr(cb, 0x31, RAX, RAX);
    land32(cb, end), land32(cb, e0), land32(cb, t1), land32(cb, t2);
    st(ctx, in->dst, RAX);
}

static void emit_int_to_str(X64Context *ctx, const TacInstr *in) {
    CodegenResult *cb = ctx->code;
    bool inline_digits = (in->extra & TAC_INT_TO_STR_INLINE) != 0;
    i32 t = x_take_temp(ctx, 48);  // descriptor, then the digits at +24
    ld(ctx, R11, static_cast<u32>(in->a.value));
    emit_lea(cb, RDI, RBP, t + 24);
    test_reg(cb, R11);
    u32 nonzero = jcc8(cb, CC_NE);
    emit8(cb, 0xC6), emit8(cb, 0x07), emit8(cb, 0x30);  // mov byte [rdi],'0'
    emit_mov_imm(cb, RCX, 1);
    u32 done = emit_jmp_rel32(cb);
    land8(cb, nonzero);
    emit_alu_rr(cb, 0x31, R8, R8);
    if (!(in->extra & TAC_INT_TO_STR_UNSIGNED)) {
        test_reg(cb, R11);
        u32 pos = jcc8(cb, CC_NS);
        emit8(cb, 0x49), emit8(cb, 0xF7), emit8(cb, 0xDB);  // neg r11
        emit_mov_imm(cb, R8, 1);
        land8(cb, pos);
    }
    emit8(cb, 0x48), emit8(cb, 0x8D), emit8(cb, 0x77), emit8(cb, 0x14);  // lea rsi,[rdi+20]
    u32 loop = cb->code_len;
    static const u8 k_digit[] = {
        0x48, 0xFF, 0xCE,                                            // dec rsi
        0x48, 0xB8, 0xCD, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC, 0xCC,  // mov rax,0xCCCCCCCCCCCCCCCD
        0x49, 0xF7, 0xE3,                                            // mul r11
        0x48, 0xC1, 0xEA, 0x03,                                      // shr rdx,3
        0x48, 0x8D, 0x0C, 0x92,                                      // lea rcx,[rdx+rdx*4]
        0x48, 0x01, 0xC9,                                            // add rcx,rcx
        0x49, 0x29, 0xCB,                                            // sub r11,rcx
        0x41, 0x80, 0xC3, 0x30,                                      // add r11b,'0'
        0x44, 0x88, 0x1E,                                            // mov [rsi],r11b
        0x49, 0x89, 0xD3,                                            // mov r11,rdx
        0x4D, 0x85, 0xDB,                                            // test r11,r11
    };
    emit_bytes(cb, k_digit, sizeof k_digit);
    patch_rel32(cb, x_jcc32(cb, CC_NE), loop);
    test_reg(cb, R8);
    u32 nosign = jcc8(cb, CC_E);
    emit8(cb, 0x48), emit8(cb, 0xFF), emit8(cb, 0xCE);  // dec rsi
    emit8(cb, 0xC6), emit8(cb, 0x06), emit8(cb, 0x2D);  // mov byte [rsi],'-'
    land8(cb, nosign);
    emit8(cb, 0x48), emit8(cb, 0x8D), emit8(cb, 0x4F), emit8(cb, 0x14);  // lea rcx,[rdi+20]
    emit_alu_rr(cb, 0x29, RCX, RSI);
    emit_push(cb, RCX);
    rep_movsb(cb);
    emit_pop(cb, RCX);
    land32(cb, done);
    emit_store64(cb, RBP, t + 8, RCX);
    if (inline_digits) {
        emit_lea(cb, RAX, RBP, t + 24);
        emit_store64(cb, RBP, t, RAX);
        store_imm(cb, RBP, t + 16, 0);
    } else {
        emit_store64(cb, RBP, t + 16, RCX);
        emit_lea(cb, RCX, RCX, 1);
        x_alloc(ctx);
        emit_store64(cb, RBP, t, RAX);
        emit_mov_reg_reg(cb, RDI, RAX);
        emit_lea(cb, RSI, RBP, t + 24);
        emit_load64(cb, RCX, RBP, t + 8);
        rep_movsb(cb);
        emit8(cb, 0xC6), emit8(cb, 0x07), emit8(cb, 0x00);
    }
    emit_lea(cb, RAX, RBP, t);
    st(ctx, in->dst, RAX);
}

void emit_string_instr(X64Context *ctx, const TacInstr *in) {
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
