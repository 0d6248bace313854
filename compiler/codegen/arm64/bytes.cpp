// Block copy and fill of a run-time length as inline loops: 16 bytes per
// step with one load pair and one store pair, then single bytes. The copy is
// a memory move: overlapping ranges in either direction are copied right.
// x0 destination, x1 source or fill value, x2 count, x9 distance and
// address, x16/x17 the data pair.
#include "a64.h"



static void load_inputs(A64GenContext *ctx, const TacInstr *in) {
    ld(ctx, 0, in->dst);
    ld_opnd(ctx, 1, tac_a(in));
    ld_opnd(ctx, 2, tac_b(in));
}

void emit_move_bytes(A64GenContext *ctx, const TacInstr *in) {
    A64Code *c = ctx->code;
    load_inputs(ctx, in);
    emit32(c, 0xf100005f);  // cmp x2, #0
    u32 end1 = a_bcond(c, A64_LE);
    emit32(c, 0xcb010009);  // sub x9, x0, x1
    emit32(c, 0xeb02013f);  // cmp x9, x2
    u32 forward = a_bcond(c, A64_HS);
    u32 end2 = emit_cbz(c, 9);
    // The destination starts inside the source: copy from the end.
    u32 back16 = c->len;
    emit32(c, 0xf100405f);  // cmp x2, #16
    u32 to_back1 = a_bcond(c, A64_LO);
    emit32(c, 0xd1004042);  // sub x2, x2, #16
    emit32(c, 0x8b020029);  // add x9, x1, x2
    emit32(c, 0xa9404530);  // ldp x16, x17, [x9]
    emit32(c, 0x8b020009);  // add x9, x0, x2
    emit32(c, 0xa9004530);  // stp x16, x17, [x9]
    a_patch(c, emit_b(c, 0), back16);
    u32 back1 = c->len;
    a_patch(c, to_back1, back1);
    u32 end3 = emit_cbz(c, 2);
    emit32(c, 0xd1000442);  // sub x2, x2, #1
    emit32(c, 0x38626830);  // ldrb w16, [x1, x2]
    emit32(c, 0x38226810);  // strb w16, [x0, x2]
    a_patch(c, emit_b(c, 0), back1);
    u32 fwd16 = c->len;
    a_patch(c, forward, fwd16);
    emit32(c, 0xf100405f);
    u32 to_fwd1 = a_bcond(c, A64_LO);
    emit32(c, 0xa8c14430);  // ldp x16, x17, [x1], #16
    emit32(c, 0xa8814410);  // stp x16, x17, [x0], #16
    emit32(c, 0xd1004042);
    a_patch(c, emit_b(c, 0), fwd16);
    u32 fwd1 = c->len;
    a_patch(c, to_fwd1, fwd1);
    u32 end4 = emit_cbz(c, 2);
    emit32(c, 0x38401430);  // ldrb w16, [x1], #1
    emit32(c, 0x38001410);  // strb w16, [x0], #1
    emit32(c, 0xd1000442);
    a_patch(c, emit_b(c, 0), fwd1);
    u32 end = c->len;
    a_patch(c, end1, end), a_patch(c, end2, end), a_patch(c, end3, end), a_patch(c, end4, end);
}

void emit_fill_bytes(A64GenContext *ctx, const TacInstr *in) {
    A64Code *c = ctx->code;
    load_inputs(ctx, in);
    emit32(c, 0xf100005f);  // cmp x2, #0
    u32 end1 = a_bcond(c, A64_LE);
    emit32(c, 0x92401c21);  // and x1, x1, #0xff
    emit32(c, 0xb200c3f1);  // mov x17, #0x0101010101010101
    emit32(c, 0x9b117c30);  // mul x16, x1, x17
    u32 fill16 = c->len;
    emit32(c, 0xf100405f);  // cmp x2, #16
    u32 to_fill1 = a_bcond(c, A64_LO);
    emit32(c, 0xa8814010);  // stp x16, x16, [x0], #16
    emit32(c, 0xd1004042);  // sub x2, x2, #16
    a_patch(c, emit_b(c, 0), fill16);
    u32 fill1 = c->len;
    a_patch(c, to_fill1, fill1);
    u32 end2 = emit_cbz(c, 2);
    emit32(c, 0x38001410);  // strb w16, [x0], #1
    emit32(c, 0xd1000442);  // sub x2, x2, #1
    a_patch(c, emit_b(c, 0), fill1);
    a_patch(c, end1, c->len), a_patch(c, end2, c->len);
}
