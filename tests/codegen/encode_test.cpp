// Every encoder form the x86-64 generator emits, judged by llvm-mc-14: the
// bytes must equal its encoding of the same instruction, and objdump must
// decode the whole run back into exactly these instructions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "codegen/x64/x64.h"
#include "run_capture.h"

namespace {

// One row of the form table: an emitter call paired with the text llvm-mc assembles for the same
// instruction. The emitter is a plain function pointer, so the lambda given for it must capture
// nothing and reach the buffer only through its argument. The name serves only to label a failed
// comparison, together with the text.
struct Form {
    const char *name;
    const char *asm_text;  // Intel syntax, as llvm-mc reads it
    void (*emit)(CodegenResult *cb);
    // The encoder writes a REX byte that changes nothing (REX 0x40 of the
    // byte and 32-bit forms, REX.W of call r11); llvm-mc leaves it out or
    // writes the bare REX.B: compared without it.
    bool spare_rex;
};

// Opcode bytes for the register and memory forms below, which take a pointer to the opcode and its
// length in bytes. Even one-byte opcodes are therefore named objects with an address, and at
// namespace scope the capture-free lambdas can still use them.
const u8 k_imul[2] = {0x0F, 0xAF}, k_s8[2] = {0x0F, 0xBE}, k_z16[2] = {0x0F, 0xB7};
const u8 k_83 = 0x83, k_81 = 0x81, k_6b = 0x6B, k_31 = 0x31, k_8b = 0x8B, k_63 = 0x63, k_88 = 0x88, k_89 = 0x89,
         k_c7 = 0xC7, k_c6 = 0xC6, k_8d = 0x8D;

// Builds a memory operand that can be passed by pointer inside one expression. The result points
// to a single static object that the next call overwrites, so use it before calling again and
// never hold two at once. An index of -1 stands for no index register, and scale is the multiplier
// itself: addr(RDI, R9, 8, -16) is [rdi + 8*r9 - 16].
const X64Address *addr(u32 base, i32 index, u32 scale, i32 disp) {
    static X64Address a;
    a = X64Address{base, index, scale, disp};
    return &a;
}

// Wraps the body in a capture-free lambda whose buffer is called cb, the name each body must use.
// A row that needs two calls, such as an opcode followed by its immediate, joins them with the
// comma operator inside an extra pair of parentheses. Without these the preprocessor would split
// the body at the comma and see too many arguments.
#define F(name, text, body) {name, text, [](CodegenResult *cb) { body; }, false}
// Like F, but the emitted bytes go through without_spare_rex before the comparison. Use it only
// where the prefix changes nothing: "movzx esi, sil" needs its REX 0x40, because without it the
// same register number means dh, so that row is an F.
#define FR(name, text, body) {name, text, [](CodegenResult *cb) { body; }, true}

// Row i is compared with the i-th encoding in llvm-mc's output, so each text must assemble to
// exactly one instruction. Displacements such as 4096 do not fit a signed byte, which makes
// llvm-mc use the four-byte field too. The bases rsp, r12, rbp and r13 have rows of their own
// because x86-64 encodes them specially: the first two need a SIB byte, and the last two need a
// displacement even when it is zero.
const Form k_forms[] = {
    F("push r12", "push r12", emit_push(cb, R12)),
    F("pop rbx", "pop rbx", emit_pop(cb, RBX)),
    F("push rbp", "push rbp", emit_push(cb, RBP)),
    F("sub rsp imm32", "sub rsp, 4096", emit_sub_rsp_imm32(cb, 4096)),
    F("add rsp imm32", "add rsp, 4096", emit_add_rsp_imm32(cb, 4096)),
    F("mov reg reg", "mov rax, rcx", emit_mov_reg_reg(cb, RAX, RCX)),
    F("mov reg reg high", "mov r9, r10", emit_mov_reg_reg(cb, R9, R10)),
    F("mov imm64", "movabs rdx, 0x123456789", emit_mov_reg_imm64(cb, RDX, 0x123456789ull)),
    F("mov imm64 r11", "movabs r11, 0x101010101010101", emit_mov_reg_imm64(cb, R11, 0x0101010101010101ull)),
    F("mov imm32", "mov ecx, 0xffffffff", emit_mov_imm(cb, RCX, 0xFFFFFFFFull)),
    F("mov imm32 high", "mov r9d, 5", emit_mov_imm(cb, R9, 5)),
    F("mov simm32", "mov rcx, -1", emit_mov_imm(cb, RCX, ~0ull)),
    F("mov imm wide", "movabs rcx, 0x100000000", emit_mov_imm(cb, RCX, 0x100000000ull)),
    F("movq xmm gpr", "movq xmm1, rax", emit_mov_xmm_gpr(cb, 1, RAX, false)),
    F("movd xmm gpr", "movd xmm2, eax", emit_mov_xmm_gpr(cb, 2, RAX, true)),
    F("movq xmm gpr high", "movq xmm9, r10", emit_mov_xmm_gpr(cb, 9, R10, false)),
    F("movq gpr xmm", "movq rax, xmm3", emit_mov_gpr_xmm(cb, RAX, 3, false)),
    F("movd gpr xmm", "movd eax, xmm0", emit_mov_gpr_xmm(cb, RAX, 0, true)),
    F("movq gpr xmm high", "movq rdx, xmm7", emit_mov_gpr_xmm(cb, RDX, 7, false)),
    F("movapd", "movapd xmm1, xmm9", emit_movapd_xx(cb, 1, 9)),
    F("addsd", "addsd xmm0, xmm1", emit_sse_rr(cb, 0xF2, 0x58, 0, 1, 0)),
    F("subss", "subss xmm0, xmm1", emit_sse_rr(cb, 0xF3, 0x5C, 0, 1, 0)),
    F("mulsd", "mulsd xmm0, xmm1", emit_sse_rr(cb, 0xF2, 0x59, 0, 1, 0)),
    F("divss", "divss xmm0, xmm1", emit_sse_rr(cb, 0xF3, 0x5E, 0, 1, 0)),
    F("cvtss2sd", "cvtss2sd xmm3, xmm3", emit_sse_rr(cb, 0xF3, 0x5A, 3, 3, 0)),
    F("movsx i8", "movsx rax, al", emit_normalize_int_reg(cb, RAX, RK_I8)),
    F("movsx i16", "movsx r9, r9w", emit_normalize_int_reg(cb, R9, RK_I16)),
    F("movsxd i32", "movsxd rcx, ecx", emit_normalize_int_reg(cb, RCX, RK_I32)),
    F("movzx u8 sil", "movzx esi, sil", emit_normalize_int_reg(cb, RSI, RK_U8)),
    F("movzx u16 high", "movzx r9d, r9w", emit_normalize_int_reg(cb, R9, RK_U16)),
    F("mov u32 high", "mov r9d, r9d", emit_normalize_int_reg(cb, R9, RK_U32)),
    FR("movzx u8 al", "movzx eax, al", emit_normalize_int_reg(cb, RAX, RK_U8)),
    FR("mov u32 eax", "mov eax, eax", emit_normalize_int_reg(cb, RAX, RK_U32)),
    F("shl imm", "shl rax, 5", emit_shift_imm(cb, RAX, true, 5)),
    F("shr imm high", "shr r10, 24", emit_shift_imm(cb, R10, false, 24)),
    F("store slot", "mov qword ptr [rbp - 4096], rax", emit_store_slot(cb, RAX, -4096)),
    F("store slot high", "mov qword ptr [rbp - 0x12340], r9", emit_store_slot(cb, R9, -0x12340)),
    F("load slot", "mov rcx, qword ptr [rbp - 4096]", emit_load_slot(cb, RCX, -4096)),
    F("load slot high", "mov r11, qword ptr [rbp + 4096]", emit_load_slot(cb, R11, 4096)),
    F("store slot near", "mov qword ptr [rbp - 8], rax", emit_store_slot(cb, RAX, -8)),
    F("load slot near top", "mov r12, qword ptr [rbp + 127]", emit_load_slot(cb, R12, 127)),
    F("load slot near bottom", "mov rdx, qword ptr [rbp - 128]", emit_load_slot(cb, RDX, -128)),
    F("store slot past near", "mov qword ptr [rbp - 129], r15", emit_store_slot(cb, R15, -129)),
    F("load slot zero", "mov rax, qword ptr [rbp]", emit_load_slot(cb, RAX, 0)),
    F("movdqu store", "movdqu xmmword ptr [rbp - 4096], xmm9", emit_movdqu_rbp(cb, true, 9, -4096)),
    F("movdqu load", "movdqu xmm6, xmmword ptr [rbp - 4096]", emit_movdqu_rbp(cb, false, 6, -4096)),
    F("store8 rsp", "mov qword ptr [rsp + 4096], rax", emit_store_pow2(cb, RSP, 4096, RAX, 8)),
    F("store8 r12", "mov qword ptr [r12 + 4096], rdx", emit_store_pow2(cb, R12, 4096, RDX, 8)),
    F("store8 r13", "mov qword ptr [r13 + 4096], rdx", emit_store_pow2(cb, R13, 4096, RDX, 8)),
    F("store4 high", "mov dword ptr [r11 + 4096], r8d", emit_store_pow2(cb, R11, 4096, R8, 4)),
    FR("store4", "mov dword ptr [rax + 4096], ecx", emit_store_pow2(cb, RAX, 4096, RCX, 4)),
    FR("store2", "mov word ptr [rdx + 4096], cx", emit_store_pow2(cb, RDX, 4096, RCX, 2)),
    F("store1 sil", "mov byte ptr [rax + 4096], sil", emit_store_pow2(cb, RAX, 4096, RSI, 1)),
    F("load8", "mov rax, qword ptr [r11 + 4096]", emit_load_pow2(cb, RAX, R11, 4096, 8)),
    F("load4 high", "mov r10d, dword ptr [rsp + 4096]", emit_load_pow2(cb, R10, RSP, 4096, 4)),
    F("load2 high", "movzx r8d, word ptr [r11 + 4096]", emit_load_pow2(cb, R8, R11, 4096, 2)),
    F("load1 high", "movzx r10d, byte ptr [rax + 4096]", emit_load_pow2(cb, R10, RAX, 4096, 1)),
    F("lea", "lea rax, [rbp - 4096]", emit_lea(cb, RAX, RBP, -4096)),
    F("lea high", "lea r8, [rsp + 4096]", emit_lea(cb, R8, RSP, 4096)),
    F("movd xmm eax", "movd xmm5, eax", emit_movd_xmmN_eax(cb, 5)),
    F("movq xmm rax", "movq xmm7, rax", emit_movq_xmmN_rax(cb, 7)),
    F("movd eax xmm", "movd eax, xmm4", emit_movd_eax_xmmN(cb, 4)),
    F("movq rax xmm", "movq rax, xmm1", emit_movq_rax_xmmN(cb, 1)),
    F("add", "add rax, rcx", emit_alu_rr(cb, 0x01, RAX, RCX)),
    F("sub", "sub rax, rcx", emit_alu_rr(cb, 0x29, RAX, RCX)),
    F("and", "and rax, rcx", emit_alu_rr(cb, 0x21, RAX, RCX)),
    F("or", "or rax, rcx", emit_alu_rr(cb, 0x09, RAX, RCX)),
    F("xor", "xor rax, rcx", emit_alu_rr(cb, 0x31, RAX, RCX)),
    F("cmp", "cmp rax, rcx", emit_alu_rr(cb, 0x39, RAX, RCX)),
    F("test high", "test r11, r11", emit_alu_rr(cb, 0x85, R11, R11)),
    F("add high", "add r8, rcx", emit_alu_rr(cb, 0x01, R8, RCX)),
    F("cqo", "cqo", emit_cqo(cb)),
    F("sete", "sete al", emit_setcc(cb, CC_E)),
    F("setb", "setb al", emit_setcc(cb, CC_B)),
    F("setg", "setg al", emit_setcc(cb, CC_G)),
    F("movzx rax al", "movzx rax, al", emit_movzx_rax_al(cb)),
    F("test rax", "test rax, rax", emit_test_rax_rax(cb)),
    F("paddd", "paddd xmm4, xmm5", emit_sse_rr(cb, 0x66, 0xFE, 4, 5, 0)),
    F("pcmpgtw", "pcmpgtw xmm2, xmm3", emit_sse_rr(cb, 0x66, 0x65, 2, 3, 0)),
    F("pmuludq", "pmuludq xmm2, xmm3", emit_sse_rr(cb, 0x66, 0xF4, 2, 3, 0)),
    F("punpcklqdq", "punpcklqdq xmm0, xmm3", emit_sse_rr(cb, 0x66, 0x6C, 0, 3, 0)),
    F("packssdw", "packssdw xmm0, xmm2", emit_sse_rr(cb, 0x66, 0x6B, 0, 2, 0)),
    F("pmovmskb", "pmovmskb eax, xmm0", emit_sse_rr(cb, 0x66, 0xD7, 0, 0, 0)),
    F("movdqa", "movdqa xmm4, xmm2", emit_sse_rr(cb, 0x66, 0x6F, 4, 2, 0)),
    // The planned path's register and memory forms.
    F("xr imul", "imul r12, rsi", xr(cb, true, k_imul, 2, R12, RSI)),
    F("xr add imm8", "add r9, -3", (xr(cb, true, &k_83, 1, 0, R9), emit8(cb, 0xFD))),
    F("xr cmp imm32", "cmp rbx, 900000", (xr(cb, true, &k_81, 1, 7, RBX), emit32(cb, 900000))),
    F("xr imul imm8", "imul r13, r13, 12", (xr(cb, true, &k_6b, 1, R13, R13), emit8(cb, 12))),
    F("xr xor32", "xor r11d, r11d", xr(cb, false, &k_31, 1, R11, R11)),
    F("xm load base", "mov rax, qword ptr [rbx]", xm(cb, false, true, false, &k_8b, 1, RAX, addr(RBX, -1, 1, 0))),
    F("xm load rbp", "mov rcx, qword ptr [rbp]", xm(cb, false, true, false, &k_8b, 1, RCX, addr(RBP, -1, 1, 0))),
    F("xm load r13", "mov r9, qword ptr [r13]", xm(cb, false, true, false, &k_8b, 1, R9, addr(R13, -1, 1, 0))),
    F("xm load rsp", "mov rdx, qword ptr [rsp + 8]", xm(cb, false, true, false, &k_8b, 1, RDX, addr(RSP, -1, 1, 8))),
    F("xm load r12 disp32", "mov r10, qword ptr [r12 + 4096]", xm(cb, false, true, false, &k_8b, 1, R10, addr(R12, -1, 1, 4096))),
    F("xm load index", "mov rsi, qword ptr [rdi + 8*r9 - 16]", xm(cb, false, true, false, &k_8b, 1, RSI, addr(RDI, R9, 8, -16))),
    F("xm load index rbp", "mov eax, dword ptr [rbp + 2*rcx]", xm(cb, false, false, false, &k_8b, 1, RAX, addr(RBP, RCX, 2, 0))),
    F("xm movsx8", "movsx r8, byte ptr [rsi + 1]", xm(cb, false, true, false, k_s8, 2, R8, addr(RSI, -1, 1, 1))),
    F("xm movzx16", "movzx r11d, word ptr [r14 + 4*rax]", xm(cb, false, false, false, k_z16, 2, R11, addr(R14, RAX, 4, 0))),
    F("xm movsxd", "movsxd rbx, dword ptr [r15 - 128]", xm(cb, false, true, false, &k_63, 1, RBX, addr(R15, -1, 1, -128))),
    F("xm store8 sil", "mov byte ptr [rbx], sil", xm(cb, false, false, true, &k_88, 1, RSI, addr(RBX, -1, 1, 0))),
    F("xm store16", "mov word ptr [r8 + 2], r9w", xm(cb, true, false, false, &k_89, 1, R9, addr(R8, -1, 1, 2))),
    F("xm store imm32", "mov qword ptr [rdi + 8], -1", (xm(cb, false, true, false, &k_c7, 1, 0, addr(RDI, -1, 1, 8)), emit32(cb, 0xFFFFFFFFu))),
    F("xm lea disp8", "lea rbx, [rsi + 5]", xm(cb, false, true, false, &k_8d, 1, RBX, addr(RSI, -1, 1, 5))),
    F("xm lea r13", "lea rbx, [r13]", xm(cb, false, true, false, &k_8d, 1, RBX, addr(R13, -1, 1, 0))),
    F("xm lea index", "lea r8, [r12 + r15]", xm(cb, false, true, false, &k_8d, 1, R8, addr(R12, R15, 1, 0))),
    F("xm store imm8", "mov byte ptr [r10 + r11], 7", (xm(cb, false, false, false, &k_c6, 1, 0, addr(R10, R11, 1, 0)), emit8(cb, 7))),
    F("psraw by xmm", "psraw xmm4, xmm2", emit_sse_rr(cb, 0x66, 0xE1, 4, 2, 0)),
    F("psllq by xmm", "psllq xmm4, xmm2", emit_sse_rr(cb, 0x66, 0xF3, 4, 2, 0)),
    F("pminsw", "pminsw xmm0, xmm1", emit_sse_rr(cb, 0x66, 0xEA, 0, 1, 0)),
    F("pavgb", "pavgb xmm4, xmm5", emit_sse_rr(cb, 0x66, 0xE0, 4, 5, 0)),
};

// Fixed byte sequences that the instruction emitters write as they are.
struct Fixed {
    // Must assemble to exactly one instruction, since rows and encodings are paired by position.
    const char *asm_text;
    // Literal bytes, not taken from an emitter at run time: when an emitter's sequence changes,
    // the row here has to change with it.
    std::vector<u8> bytes;
};

// The bytes are compared as they stand, with no allowance for a spare REX. Where x86-64 has two
// valid encodings of one instruction, the row must hold the one llvm-mc chooses.
const Fixed k_fixed[] = {
    {"neg rdx", {0x48, 0xF7, 0xDA}},
    {"neg rax", {0x48, 0xF7, 0xD8}},
    {"cmp rcx, -1", {0x48, 0x83, 0xF9, 0xFF}},
    {"cmove rax, rdx", {0x48, 0x0F, 0x44, 0xC2}},
    {"cmove rcx, rdx", {0x48, 0x0F, 0x44, 0xCA}},
    {"div rcx", {0x48, 0xF7, 0xF1}},
    {"idiv rcx", {0x48, 0xF7, 0xF9}},
    {"imul rax, rcx", {0x48, 0x0F, 0xAF, 0xC1}},
    {"shl rax, cl", {0x48, 0xD3, 0xE0}},
    {"shr rax, cl", {0x48, 0xD3, 0xE8}},
    {"sar rax, cl", {0x48, 0xD3, 0xF8}},
    {"ucomisd xmm0, xmm1", {0x66, 0x0F, 0x2E, 0xC1}},
    {"ucomiss xmm0, xmm1", {0x0F, 0x2E, 0xC1}},
    {"setnp cl", {0x0F, 0x9B, 0xC1}},
    {"setp cl", {0x0F, 0x9A, 0xC1}},
    {"and al, cl", {0x20, 0xC8}},
    {"or al, cl", {0x08, 0xC8}},
    {"cvtsd2ss xmm0, xmm0", {0xF2, 0x0F, 0x5A, 0xC0}},
    {"cvttsd2si rax, xmm0", {0xF2, 0x48, 0x0F, 0x2C, 0xC0}},
    {"cvttss2si rax, xmm0", {0xF3, 0x48, 0x0F, 0x2C, 0xC0}},
    {"cvtsi2sd xmm0, rax", {0xF2, 0x48, 0x0F, 0x2A, 0xC0}},
    {"cvtsi2ss xmm0, rcx", {0xF3, 0x48, 0x0F, 0x2A, 0xC1}},
    {"comisd xmm0, xmm1", {0x66, 0x0F, 0x2F, 0xC1}},
    {"movq xmm1, rcx", {0x66, 0x48, 0x0F, 0x6E, 0xC9}},
    {"btc rax, 63", {0x48, 0x0F, 0xBA, 0xF8, 0x3F}},
    {"shr rcx, 1", {0x48, 0xD1, 0xE9}},
    {"and eax, 1", {0x83, 0xE0, 0x01}},
    {"sqrtsd xmm0, xmm0", {0xF2, 0x0F, 0x51, 0xC0}},
    {"mul rcx", {0x48, 0xF7, 0xE1}},
    {"imul rcx", {0x48, 0xF7, 0xE9}},
    {"adc rax, rcx", {0x48, 0x11, 0xC8}},
    {"sbb rax, rcx", {0x48, 0x19, 0xC8}},
    {"xchg qword ptr [rcx], rdx", {0x48, 0x87, 0x11}},
    {"lock xadd qword ptr [rcx], rax", {0xF0, 0x48, 0x0F, 0xC1, 0x01}},
    {"lock cmpxchg qword ptr [rcx], rdx", {0xF0, 0x48, 0x0F, 0xB1, 0x11}},
    {"movsxd rax, dword ptr [rcx]", {0x48, 0x63, 0x01}},
    {"cpuid", {0x0F, 0xA2}},
    {"xgetbv", {0x0F, 0x01, 0xD0}},
    {"rep movsb byte ptr es:[rdi], byte ptr [rsi]", {0xF3, 0xA4}},
    {"rep stosb byte ptr es:[rdi], al", {0xF3, 0xAA}},
    {"repe cmpsb byte ptr [rsi], byte ptr es:[rdi]", {0xF3, 0xA6}},
    {"mov qword ptr [rax + 8*rdx - 8], rcx", {0x48, 0x89, 0x4C, 0xD0, 0xF8}},
    {"mov rax, qword ptr [rsi + rcx]", {0x48, 0x8B, 0x04, 0x0E}},
    {"mov byte ptr [rdi + rcx], al", {0x88, 0x04, 0x0F}},
    {"imul rax, r11", {0x49, 0x0F, 0xAF, 0xC3}},
    {"mov r11, rsp", {0x49, 0x89, 0xE3}},
    {"sub r11, 4096", {0x49, 0x81, 0xEB, 0x00, 0x10, 0x00, 0x00}},
    {"test dword ptr [r11], eax", {0x41, 0x85, 0x03}},
    {"dec eax", {0xFF, 0xC8}},
    {"mul r11", {0x49, 0xF7, 0xE3}},
    {"lea rcx, [rdx + 4*rdx]", {0x48, 0x8D, 0x0C, 0x92}},
    {"add r11b, 48", {0x41, 0x80, 0xC3, 0x30}},
    {"mov byte ptr [rsi], r11b", {0x44, 0x88, 0x1E}},
    {"mov byte ptr [rax + r8], 0", {0x42, 0xC6, 0x04, 0x00, 0x00}},
    {"movdqu xmm4, xmmword ptr [rax]", {0xF3, 0x0F, 0x6F, 0x20}},
    {"movdqu xmmword ptr [rax], xmm4", {0xF3, 0x0F, 0x7F, 0x20}},
    {"pshufd xmm2, xmm4, 177", {0x66, 0x0F, 0x70, 0xD4, 0xB1}},
    {"psrldq xmm4, 8", {0x66, 0x0F, 0x73, 0xDC, 0x08}},
    {"psrad xmm2, 31", {0x66, 0x0F, 0x72, 0xE2, 0x1F}},
    {"aesenc xmm4, xmm5", {0x66, 0x0F, 0x38, 0xDC, 0xE5}},
    {"aeskeygenassist xmm4, xmm4, 27", {0x66, 0x0F, 0x3A, 0xDF, 0xE4, 0x1B}},
    {"pclmulqdq xmm4, xmm5, 17", {0x66, 0x0F, 0x3A, 0x44, 0xE5, 0x11}},
    {"lea rdx, [rdx + 4*rcx]", {0x48, 0x8D, 0x14, 0x8A}},
    {"std", {0xFD}},
    {"cld", {0xFC}},
    {"lea rsi, [rsi + rcx - 1]", {0x48, 0x8D, 0x74, 0x0E, 0xFF}},
};

#ifndef _WIN32
// Runs one emitter on a fresh buffer of its own, so the result does not depend on the rows before
// it.
std::vector<u8> bytes_of(const Form &f) {
    CodegenResult cb;
    // All zero means no storage, no length and no capacity, so the emitter has to allocate before
    // its first byte.
    memset(&cb, 0, sizeof cb);
    f.emit(&cb);
    // Copied out before the buffer is freed. The code pointer is read only after the emitter ran,
    // since it was null until then.
    std::vector<u8> v(cb.code, cb.code + cb.code_len);
    free(cb.code);
    return v;
}

// Inside this namespace the one-argument version hides the global function of the same name, so
// the call needs the leading :: to reach the one from the header.
std::string run_capture(const std::string &cmd) { return ::run_capture(cmd, nullptr); }

// Asks the shell whether the tool is on the path; exit status 0 means found. The name is pasted
// into the command unquoted, so pass a plain word.
bool have(const char *tool) { return system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

// llvm-mc-14's encodings of the lines of Intel-syntax text, in order.
std::vector<std::vector<u8>> llvm_encodings(const std::string &lines, std::string *raw);

// The "encoding: [0x.., ...]" lists of llvm-mc's output, in order.
std::vector<std::vector<u8>> parse_encodings(const std::string &out) {
    std::vector<std::vector<u8>> enc;
    size_t at = 0;
    // Each match is one instruction; other text in the output, such as the echoed assembly or
    // error messages, is passed over. No match at all gives an empty list.
    while ((at = out.find("encoding: [", at)) != std::string::npos) {
        // 11 is the length of "encoding: [", which leaves the position on the first byte's "0x".
        at += 11;
        std::vector<u8> v;
        while (at < out.size() && out[at] != ']') {
            // Base 16 accepts the 0x prefix, and the conversion stops by itself at the comma or
            // bracket. For "[0x41,0x54]" the loop stores 0x41, steps over the comma, stores 0x54
            // and ends on the bracket.
            v.push_back(static_cast<u8>(strtoul(out.c_str() + at, nullptr, 16)));
            at = out.find_first_of(",]", at);
            if (out[at] == ',') at++;
        }
        // One list per instruction, so the caller can compare the number of lists with the number
        // of lines it sent.
        enc.push_back(v);
    }
    return enc;
}

// Hands the text to llvm-mc in a temporary file and parses what it prints. The full output, error
// messages included, goes to raw so that a caller can show it. Any failure on the way gives too
// few encodings rather than an error code, and callers must check the count before they pair by
// index.
std::vector<std::vector<u8>> llvm_encodings(const std::string &lines, std::string *raw) {
    // A writable array, because mkstemp replaces the six X characters in place; path is the real
    // file name only after that call.
    char path[] = "/tmp/zirk_encodeXXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return {};
    // llvm-mc reads AT&T syntax by default. The directive switches it to Intel syntax, and
    // noprefix lets registers be written without a percent sign.
    std::string text = ".intel_syntax noprefix\n" + lines;
    // A short write counts as a failure: the tool is then not run and raw becomes empty, so a
    // truncated file cannot pass for a shorter list.
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    *raw = ok ? run_capture(std::string("llvm-mc-14 -triple=x86_64 -show-encoding ") + path + " 2>&1") : "";
    // Removed only after the tool's output has been collected, and also when the write failed.
    unlink(path);
    return parse_encodings(*raw);
}

// Drops a REX byte that carries no information, working on a copy. Legacy prefixes are stepped
// over first, since REX comes after them and directly before the opcode. So 40 0F B6 C0 becomes 0F
// B6 C0, and in a word store that begins 66 40 89 the 66 stays while the 40 goes.
std::vector<u8> without_spare_rex(std::vector<u8> v) {
    for (size_t i = 0; i < v.size(); i++) {
        if (v[i] == 0x66 || v[i] == 0xF2 || v[i] == 0xF3) continue;
        if (v[i] == 0x40) v.erase(v.begin() + static_cast<long>(i));
        else if ((v[i] & 0xF8) == 0x48 && v.size() > i + 1 && v[i + 1] == 0xFF) v[i] &= ~0x08;  // call r11
        // Only the first byte after the legacy prefixes can be a REX. Going further would mistake
        // a 0x40 in an operand or displacement for one.
        break;
    }
    return v;
}

#endif

// Assembles all the texts in one llvm-mc run and compares row by row with what the emitters write.
TEST(Encode, FormsEqualLlvmMc) {
#ifdef _WIN32
    // The helpers above are compiled out on Windows as well, so nothing outside the #else branch
    // may use them.
    GTEST_SKIP() << "llvm-mc-14 runs on the Linux side";
#else
    if (!have("llvm-mc-14")) GTEST_SKIP() << "llvm-mc-14 is missing (scripts/packages/codegen.list)";
    std::string text, out;
    for (const Form &f : k_forms) text += std::string(f.asm_text) + "\n";
    std::vector<std::vector<u8>> enc = llvm_encodings(text, &out);
    // Has to stop the test, not just record a failure: if one line were rejected, each later row
    // would be compared with its neighbour's encoding and the loop could run with the wrong
    // length. The tool's output is printed to show which line it refused.
    ASSERT_EQ(enc.size(), ZIRK_COUNTOF(k_forms)) << out;
    for (size_t i = 0; i < enc.size(); i++) {
        std::vector<u8> ours = bytes_of(k_forms[i]);
        // Only our side is trimmed; llvm-mc's bytes are always taken as printed.
        if (k_forms[i].spare_rex) ours = without_spare_rex(ours);
        EXPECT_EQ(ours, enc[i]) << k_forms[i].name << " (" << k_forms[i].asm_text << ")";
    }
#endif
}

TEST(Encode, FixedSequencesEqualLlvmMc) {
#ifdef _WIN32
    GTEST_SKIP() << "llvm-mc-14 runs on the Linux side";
#else
    if (!have("llvm-mc-14")) GTEST_SKIP() << "llvm-mc-14 is missing (scripts/packages/codegen.list)";
    std::string text, out;
    for (const Fixed &f : k_fixed) text += std::string(f.asm_text) + "\n";
    std::vector<std::vector<u8>> enc = llvm_encodings(text, &out);
    // Stops here on a count mismatch for the same reason as in the form test: the loop below
    // indexes both lists together.
    ASSERT_EQ(enc.size(), ZIRK_COUNTOF(k_fixed)) << out;
    for (size_t i = 0; i < enc.size(); i++) EXPECT_EQ(k_fixed[i].bytes, enc[i]) << k_fixed[i].asm_text;
#endif
}

// Lays all the forms end to end, lets objdump decode them as one run and checks that an
// instruction begins at each recorded offset. A form whose length the decoder sees differently
// moves the decoding out of step, which the separate comparisons with llvm-mc cannot show. The
// spare REX bytes stay in, so the decoder sees what the generator really writes.
TEST(Encode, ObjdumpDecodesEveryForm) {
#ifdef _WIN32
    GTEST_SKIP() << "objdump runs on the Linux side";
#else
    if (!have("objdump")) GTEST_SKIP() << "objdump is missing (scripts/packages/codegen.list)";
    char path[] = "/tmp/zirk_encodeXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::vector<u32> starts;
    std::vector<u8> all;
    for (const Form &f : k_forms) {
        // Taken before the bytes are appended, so it is the offset of this form's first byte. The
        // two bytes of push r12 start at 0, the one byte of pop rbx at 2, and push rbp follows at
        // 3.
        starts.push_back(static_cast<u32>(all.size()));
        std::vector<u8> v = bytes_of(f);
        all.insert(all.end(), v.begin(), v.end());
    }
    // The fixed jump and call forms too.
    CodegenResult cb;
    // The four calls below share one buffer that is appended to the run only at the end, so their
    // offsets are the size of the run so far plus the length already in this buffer.
    memset(&cb, 0, sizeof cb);
    // The comma operator evaluates left to right, so the offset is recorded before the emitter
    // lengthens the buffer. The buffer is still empty here, hence no code_len in the sum.
    starts.push_back(static_cast<u32>(all.size())), emit_call_rel32(&cb);
    starts.push_back(static_cast<u32>(all.size() + cb.code_len)), emit_jmp_rel32(&cb);
    starts.push_back(static_cast<u32>(all.size() + cb.code_len)), x_jcc32(&cb, CC_NE);
    // Only the start of the whole sequence is recorded, however many instructions it takes to load
    // the three bytes.
    starts.push_back(static_cast<u32>(all.size() + cb.code_len)), emit_load_bytes(&cb, RAX, RBP, -4096, 3);
    all.insert(all.end(), cb.code, cb.code + cb.code_len);
    free(cb.code);
    ASSERT_EQ(write(fd, all.data(), all.size()), static_cast<ssize_t>(all.size()));
    close(fd);
    // The file is raw bytes without headers, so the format and machine must be named. -D is needed
    // because objdump treats the contents of a raw binary as data, which -d would leave out.
    // Addresses count from 0 and so match the recorded offsets directly.
    std::string out = run_capture(std::string("objdump -D -b binary -mi386:x86-64 -M intel ") + path + " 2>&1");
    unlink(path);
    // objdump prints "(bad)" where the bytes form no instruction it knows.
    EXPECT_EQ(out.find("(bad)"), std::string::npos) << out;
    std::vector<u32> decoded;
    size_t at = 0;
    // Moves from newline to newline and looks at the start of the line that follows, so the very
    // first line of output is never examined.
    while ((at = out.find('\n', at)) != std::string::npos) {
        at++;
        char *end = nullptr;
        unsigned long off = strtoul(out.c_str() + at, &end, 16);
        // An instruction line is indented and has a hex offset followed by a colon, as in "   2:".
        // The test for a leading space drops the "0000000000000000 <.data>:" heading, and the
        // pointer comparison drops lines where no number was read.
        if (end && *end == ':' && end > out.c_str() + at && out[at] == ' ') decoded.push_back(static_cast<u32>(off));
    }
    // The search goes one way: decoded may hold more offsets than starts, as it does when one
    // recorded form consists of several instructions.
    for (u32 s : starts)
        EXPECT_NE(std::find(decoded.begin(), decoded.end(), s), decoded.end()) << "no instruction starts at " << s;
#endif
}

// A slot's load or store is written whole while the buffer has room and
// byte by byte when it must grow first: the same bytes either way, at every
// register and at both ends of each displacement size.
TEST(Encode, SlotFormsSameWithRoomAndWhileGrowing) {
    // Both sides of the one-byte limits are here (127 and 128, -128 and -129), along with zero and
    // the extremes of the 32-bit field.
    const i32 disps[] = {0, 8, -8, 127, 128, -128, -129, 4096, -0x12340, INT32_MIN, INT32_MAX};
    // 0 tests the load and 1 the store; with 16 registers and 11 displacements that makes 352
    // combinations. No outside tool is needed, so this test runs on Windows too.
    for (u32 store = 0; store < 2; store++)
        for (u32 reg = 0; reg < 16; reg++)
            for (i32 disp : disps) {
                auto emit = [&](CodegenResult *cb) {
                    if (store) emit_store_slot(cb, reg, disp);
                    else emit_load_slot(cb, reg, disp);
                };
                // The same instruction goes into three buffers: one with no storage, one with
                // ample room and one that is too small for the seven-byte form.
                CodegenResult grown, room, tight;
                memset(&grown, 0, sizeof grown);
                memset(&room, 0, sizeof room);
                memset(&tight, 0, sizeof tight);
                emit(&grown);  // an empty buffer: grown first
                // Comes from malloc because the buffer is released with free below, like the
                // storage an emitter allocates itself.
                room.code = static_cast<u8 *>(malloc(64));
                room.code_cap = 64;
                emit(&room);
                tight.code = static_cast<u8 *>(malloc(6));  // one byte short of the longest form
                // The capacity must state the real size of the allocation, as it is what tells the
                // emitter how much it may write. The four-byte forms fit into these 6 bytes; the
                // seven-byte ones force the buffer to grow.
                tight.code_cap = 6;
                emit(&tight);
                // The pointers are read again after emitting, since growing may have moved the
                // storage.
                std::vector<u8> a(grown.code, grown.code + grown.code_len), b(room.code, room.code + room.code_len),
                    c(tight.code, tight.code + tight.code_len);
                EXPECT_EQ(a, b) << "store " << store << " reg " << reg << " disp " << disp;
                EXPECT_EQ(a, c) << "store " << store << " reg " << reg << " disp " << disp;
                // REX, opcode and ModRM take three bytes, then comes a displacement of one byte or
                // four: 127 gives 4 bytes in all and 128 gives 7. Displacement 0 also gives 4,
                // because an rbp base has no form without a displacement. This also catches an
                // error in size that all three buffers share.
                EXPECT_EQ(a.size(), disp >= -128 && disp <= 127 ? 4u : 7u);
                free(grown.code);
                free(room.code);
                free(tight.code);
            }
}

}  // namespace
