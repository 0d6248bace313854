// Block copy and fill of a run-time length: rep movsb / rep stosb from 64
// bytes, 8-byte then 1-byte loops below, and a backward loop when a copy's
// destination overlaps its source from above (memmove).
#include <initializer_list>

#include "x64.h"

static void emit_b(CodegenResult *cb, std::initializer_list<u8> bytes) {
    for (u8 b : bytes) emit8(cb, b);
}

// Whole groups of eight bytes go first, then single bytes: a count of 13 takes one pass of the
// first loop and five of the second. The exit at count zero has no target yet, so its position is
// appended to ends and the caller must patch it.
static void x_small_forward(CodegenResult *cb, bool fill, u32 *ends, u32 *n_end) {
    u32 l8 = cb->code_len;
    emit_b(cb, {0x48, 0x83, 0xF9, 0x08});
    u32 to_l1 = x_jcc32(cb, CC_B);
    if (fill) emit_b(cb, {0x48, 0x89, 0x07});
    else emit_b(cb, {0x48, 0x8B, 0x06, 0x48, 0x89, 0x07, 0x48, 0x83, 0xC6, 0x08});
    emit_b(cb, {0x48, 0x83, 0xC7, 0x08, 0x48, 0x83, 0xE9, 0x08});
    x_jmp_back(cb, l8);
    patch_rel32(cb, to_l1, cb->code_len);
    u32 l1 = cb->code_len;
    emit_b(cb, {0x48, 0x85, 0xC9});
    ends[(*n_end)++] = x_jcc32(cb, CC_E);
    if (fill) emit_b(cb, {0x88, 0x07});
    else emit_b(cb, {0x8A, 0x06, 0x88, 0x07, 0x48, 0xFF, 0xC6});
    emit_b(cb, {0x48, 0xFF, 0xC7, 0x48, 0xFF, 0xC9});
    x_jmp_back(cb, l1);
}

void emit_move_bytes(X64Context *ctx, const TacInstr *in) {
    CodegenResult *cb = ctx->code;
    // Three exits below and the one x_small_forward appends fill this array exactly; a further
    // early exit needs a larger one.
    u32 ends[4], n = 0;
    ld(ctx, RAX, in->dst);
    ld(ctx, RDX, static_cast<u32>(in->a.value));
    ld(ctx, RCX, static_cast<u32>(in->b.value));
    emit_b(cb, {0x48, 0x89, 0xC7, 0x48, 0x89, 0xD6, 0x48, 0x85, 0xC9});
    // The test is signed, so a negative length copies nothing, just like zero.
    ends[n++] = x_jcc32(cb, CC_LE);
    emit_b(cb, {0x48, 0x89, 0xF8, 0x48, 0x29, 0xF0, 0x48, 0x39, 0xC8});
    // The distance, destination minus source, is compared unsigned with the length. With length
    // 16, a distance of 4 goes backward and 16 goes forward; a destination below the source wraps
    // to a huge distance and goes forward as well.
    u32 fwd = x_jcc32(cb, CC_AE);
    emit_test_rax_rax(cb);
    ends[n++] = x_jcc32(cb, CC_E);
    // The remaining count doubles as the index, so the tail moves before it can be overwritten: 13
    // bytes go as 5 to 12, then 4 down to 0.
    u32 back8 = cb->code_len;
    emit_b(cb, {0x48, 0x83, 0xF9, 0x08});
    u32 to_b1 = x_jcc32(cb, CC_B);
    emit_b(cb, {0x48, 0x83, 0xE9, 0x08, 0x48, 0x8B, 0x04, 0x0E, 0x48, 0x89, 0x04, 0x0F});
    x_jmp_back(cb, back8);
    patch_rel32(cb, to_b1, cb->code_len);
    u32 back1 = cb->code_len;
    emit_b(cb, {0x48, 0x85, 0xC9});
    ends[n++] = x_jcc32(cb, CC_E);
    emit_b(cb, {0x48, 0xFF, 0xC9, 0x8A, 0x04, 0x0E, 0x88, 0x04, 0x0F});
    x_jmp_back(cb, back1);
    patch_rel32(cb, fwd, cb->code_len);
    emit_b(cb, {0x48, 0x83, 0xF9, 0x40});
    u32 small = x_jcc32(cb, CC_B);
    emit_b(cb, {0xF3, 0xA4});
    u32 end_all = emit_jmp_rel32(cb);
    patch_rel32(cb, small, cb->code_len);
    x_small_forward(cb, false, ends, &n);
    patch_rel32(cb, end_all, cb->code_len);
    for (u32 i = 0; i < n; i++) patch_rel32(cb, ends[i], cb->code_len);
}

void emit_fill_bytes(X64Context *ctx, const TacInstr *in) {
    CodegenResult *cb = ctx->code;
    u32 ends[4], n = 0;
    ld(ctx, RAX, in->dst);
    ld(ctx, RDX, static_cast<u32>(in->a.value));
    ld(ctx, RCX, static_cast<u32>(in->b.value));
    emit_b(cb, {0x48, 0x89, 0xC7, 0x48, 0x85, 0xC9});
    ends[n++] = x_jcc32(cb, CC_LE);
    // Multiplying the zero-extended byte by the constant repeats it eight times, 0xAB becoming
    // 0xABABABABABABABAB. The 8-byte loop stores the whole register, while rep stosb needs only
    // the low byte.
    emit_b(cb, {0x48, 0x89, 0xD0, 0x0F, 0xB6, 0xC0, 0x49, 0xBB});
    emit64(cb, 0x0101010101010101ull);
    emit_b(cb, {0x49, 0x0F, 0xAF, 0xC3, 0x48, 0x83, 0xF9, 0x40});
    u32 small = x_jcc32(cb, CC_B);
    emit_b(cb, {0xF3, 0xAA});
    u32 end_all = emit_jmp_rel32(cb);
    patch_rel32(cb, small, cb->code_len);
    x_small_forward(cb, true, ends, &n);
    patch_rel32(cb, end_all, cb->code_len);
    for (u32 i = 0; i < n; i++) patch_rel32(cb, ends[i], cb->code_len);
}
