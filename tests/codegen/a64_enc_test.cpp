// The A64 encoders: every form, judged by llvm-mc-14 (the words must equal its
// encoding of the same instructions), the choices of the composite encoders,
// and the refusal of operands that a form cannot hold.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>
#ifndef _WIN32
#include <unistd.h>
#endif

#include "codegen/arm64/a64_enc.h"

namespace {

// Runs the A64 encoders into code buffers and checks the resulting 32-bit words against
// independent references. A table pairs encoder calls with assembly text; the main test joins the
// text, has llvm-mc-14 assemble it in one run and compares the two word lists by position, so each
// text line must stand for exactly one emitted word. Other tests need no assembler: they compare
// with literal words, decode the result, search for it by brute force, or check buffer growth,
// branch patching and refusals. The last test scans the generator's sources for literal words and
// sends their trailing comments through the same assembler path.
struct Form {
    const char *name;
    const char *asm_text;  // one instruction per line
    void (*emit)(A64Code *c);
};

// The body becomes a lambda without captures, so it converts to the plain function pointer in
// Form; it can use nothing local but c. It may hold several statements, but a comma outside
// parentheses would split the macro's arguments.
#define F(name, text, body) {name, text, [](A64Code *c) { body; }}

// Branch targets in the text are byte distances from the instruction itself, so a form encodes
// alike wherever it lands in the joined text: in "patched cbz back" the cbz sits at 4 and is aimed
// at 0, hence #-4. Neighbouring rows of emit_ls and emit_addsub_imm straddle a limit. With 8-byte
// accesses, 32760 / 8 = 4095 still fits the 12-bit scaled field, 32768 / 8 = 4096 does not and
// goes through x17, and 12 is no multiple of 8 and takes the unscaled ldur.
const Form k_forms[] = {
    F("fadd_s", "fadd s0, s0, s1", emit_fadd_s(c)),
    F("fsub_s", "fsub s0, s0, s1", emit_fsub_s(c)),
    F("fmul_s", "fmul s0, s0, s1", emit_fmul_s(c)),
    F("fdiv_s", "fdiv s0, s0, s1", emit_fdiv_s(c)),
    F("fadd", "fadd d0, d0, d1", emit_fadd(c)),
    F("fsub", "fsub d0, d0, d1", emit_fsub(c)),
    F("fmul", "fmul d0, d0, d1", emit_fmul(c)),
    F("fdiv", "fdiv d0, d0, d1", emit_fdiv(c)),
    F("mul_reg", "mul x0, x0, x1", emit_mul_reg(c)),
    F("udiv_reg", "udiv x2, x0, x1", emit_udiv_reg(c)),
    F("sdiv_reg", "sdiv x2, x0, x1", emit_sdiv_reg(c)),
    F("and_reg", "and x0, x0, x1", emit_and_reg(c)),
    F("orr_reg", "orr x0, x0, x1", emit_orr_reg(c)),
    F("eor_reg", "eor x0, x0, x1", emit_eor_reg(c)),
    F("lsl_reg", "lslv x0, x0, x1", emit_lsl_reg(c)),
    F("lsr_reg", "lsrv x0, x0, x1", emit_lsr_reg(c)),
    F("asr_reg", "asrv x0, x0, x1", emit_asr_reg(c)),
    F("ldrsb_imm", "ldrsb x0, [x0]", emit_ldrsb_imm(c)),
    F("ldrsh_imm", "ldrsh x0, [x0]", emit_ldrsh_imm(c)),
    F("ldrsw_imm", "ldrsw x0, [x0]", emit_ldrsw_imm(c)),
    F("fcvtzs_x_s", "fcvtzs x0, s0", emit_fcvtzs_x_s(c)),
    F("fcvtzs_x_d", "fcvtzs x0, d0", emit_fcvtzs_x_d(c)),
    F("scvtf_s_x", "scvtf s0, x0", emit_scvtf_s_x(c)),
    F("scvtf_d_x", "scvtf d0, x0", emit_scvtf_d_x(c)),
    F("blr", "blr x16", emit_blr(c)),
    F("clrex", "clrex", emit_clrex(c)),
    F("ldar w", "ldar w0, [x9]", emit_ldar(c, false)),
    F("ldar x", "ldar x0, [x9]", emit_ldar(c, true)),
    F("stlr w", "stlr w1, [x9]", emit_stlr(c, false)),
    F("stlr x", "stlr x1, [x9]", emit_stlr(c, true)),
    F("ldaxr w", "ldaxr w0, [x9]", emit_ldaxr(c, false)),
    F("ldaxr x", "ldaxr x0, [x9]", emit_ldaxr(c, true)),
    F("stlxr w", "stlxr w16, w2, [x9]", emit_stlxr(c, false)),
    F("stlxr x", "stlxr w16, x2, [x9]", emit_stlxr(c, true)),
    F("add_w w", "add w2, w0, w1", emit_add_w(c, false)),
    F("add_w x", "add x2, x0, x1", emit_add_w(c, true)),
    F("cmp_w w", "cmp w0, w1", emit_cmp_w(c, false)),
    F("cmp_w x", "cmp x0, x1", emit_cmp_w(c, true)),
    F("mov_reg", "mov x3, x25", emit_mov_reg(c, 3, 25)),
    F("mov_reg to sp", "add sp, x29, #0", emit_mov_reg(c, 31, 29)),
    F("mov_reg from sp", "add x29, sp, #0", emit_mov_reg(c, 29, 31)),
    F("mov32", "mov w7, w30", emit_mov32(c, 7, 30)),
    F("add_reg", "add x1, x2, x3", emit_add_reg(c, 1, 2, 3)),
    F("sub_reg", "sub x30, x29, x28", emit_sub_reg(c, 30, 29, 28)),
    F("cmp_reg", "cmp x4, x5", emit_cmp_reg(c, 4, 5)),
    F("neg", "neg x6, x7", emit_neg(c, 6, 7)),
    F("csel", "csel x1, x2, x3, lt", emit_csel(c, 1, 2, 3, A64_LT)),
    F("csel hi", "csel x9, x10, x11, hi", emit_csel(c, 9, 10, 11, A64_HI)),
    F("cset eq", "cset x0, eq", emit_cset(c, 0, A64_EQ)),
    F("cset le", "cset x12, le", emit_cset(c, 12, A64_LE)),
    F("cset lo", "cset x3, lo", emit_cset(c, 3, A64_LO)),
    F("fmov_w_s", "fmov w1, s2", emit_fmov_w_s(c, 1, 2)),
    F("fmov_x_d", "fmov x3, d4", emit_fmov_x_d(c, 3, 4)),
    F("fmov_s_w", "fmov s5, w6", emit_fmov_s_w(c, 5, 6)),
    F("fmov_d_x", "fmov d7, x8", emit_fmov_d_x(c, 7, 8)),
    F("fcvt_s_d", "fcvt s9, d10", emit_fcvt_s_d(c, 9, 10)),
    F("fcvt_d_s", "fcvt d11, s12", emit_fcvt_d_s(c, 11, 12)),
    F("sxtb", "sxtb x1, w2", emit_sxtb(c, 1, 2)),
    F("sxth", "sxth x3, w4", emit_sxth(c, 3, 4)),
    F("sxtw", "sxtw x5, w6", emit_sxtw(c, 5, 6)),
    F("uxtb", "uxtb w7, w8", emit_uxtb(c, 7, 8)),
    F("uxth", "uxth w9, w10", emit_uxth(c, 9, 10)),
    F("adrp", "adrp x16, #0", emit_adrp(c, 16)),
    F("add_pageoff", "add x16, x16, #0", emit_add_pageoff(c, 16, 16)),
    F("bl", "bl #0", emit_bl(c)),
    F("b forward", "b #64", emit_b(c, 64)),
    F("b backward", "b #-8", emit_b(c, -8)),
    F("b far", "b #134217724", emit_b(c, 134217724)),
    F("cbz", "cbz x3, #0", emit_cbz(c, 3)),
    F("cbnz", "cbnz x21, #0", emit_cbnz(c, 21)),
    F("ldrb post", "ldrb w2, [x1], #1", a64_ls_post(c, 0x39400000, 2, 1)),
    F("strb post", "strb w2, [x0], #1", a64_ls_post(c, 0x39000000, 2, 0)),
    F("dup 1", "dup v3.16b, w1", a64_dup(c, 3, 1)),
    F("dup 2", "dup v4.8h, w1", a64_dup(c, 4, 2)),
    F("dup 4", "dup v5.4s, w1", a64_dup(c, 5, 4)),
    F("dup 8", "dup v31.2d, x1", a64_dup(c, 31, 8)),
    F("movi0", "movi v4.2d, #0", a64_movi0(c, 4)),
    F("vmov", "mov v1.16b, v2.16b", a64_vmov(c, 1, 2)),
    F("v3 add 4s", "add v0.4s, v1.4s, v2.4s", a64_v3(c, 0x4e208400, 2, 0, 1, 2)),
    F("v3 add 16b", "add v3.16b, v4.16b, v5.16b", a64_v3(c, 0x4e208400, 0, 3, 4, 5)),
    F("v3 cmeq 8h", "cmeq v6.8h, v7.8h, v8.8h", a64_v3(c, 0x6e208c00, 1, 6, 7, 8)),
    F("v3 fadd 2d", "fadd v0.2d, v1.2d, v2.2d", a64_v3(c, 0x4e60d400, 0, 0, 1, 2)),
    F("v2 neg 2d", "neg v0.2d, v1.2d", a64_v2(c, 0x6e20b800, 3, 0, 1)),
    F("v2 abs 8h", "abs v9.8h, v10.8h", a64_v2(c, 0x4e20b800, 1, 9, 10)),
    F("emit32", "nop", emit32(c, 0xd503201f)),
    // emit_mov_imm: each rule.
    F("mov_imm 0", "mov x0, xzr", emit_mov_imm(c, 0, 0)),
    F("mov_imm -1", "movn x0, #0", emit_mov_imm(c, 0, ~0ull)),
    F("mov_imm chunk 2", "movz x1, #0xffff, lsl #32", emit_mov_imm(c, 1, 0x0000ffff00000000ull)),
    F("mov_imm pattern", "orr x2, xzr, #0x5555555555555555", emit_mov_imm(c, 2, 0x5555555555555555ull)),
    F("mov_imm bytes", "orr x2, xzr, #0x00ff00ff00ff00ff", emit_mov_imm(c, 2, 0x00ff00ff00ff00ffull)),
    F("mov_imm chunks 0 3", "movz x3, #0x1234\nmovk x3, #0x5678, lsl #48",
      emit_mov_imm(c, 3, 0x5678000000001234ull)),
    F("mov_imm inverted", "movn x4, #0xedcb\nmovk x4, #0x5678, lsl #16",
      emit_mov_imm(c, 4, 0xffffffff56781234ull)),
    F("mov_imm four", "movz x5, #0x1111\nmovk x5, #0x2222, lsl #16\nmovk x5, #0x3333, lsl #32\nmovk x5, #0x4444, lsl #48",
      emit_mov_imm(c, 5, 0x4444333322221111ull)),
    F("mov_imm small", "movz x17, #4097", emit_mov_imm(c, 17, 4097)),
    F("mov_imm negative", "movn x6, #7", emit_mov_imm(c, 6, (u64)-8)),
    F("mov_imm negative slot", "movn x17, #4103", emit_mov_imm(c, 17, (u64)-4104)),
    F("mov_imm negative low zero", "movn x7, #0xffff", emit_mov_imm(c, 7, 0xffffffffffff0000ull)),
    F("mov_imm top small", "movz x8, #0xffff", emit_mov_imm(c, 8, 0xffff)),
    // emit_addsub_imm.
    F("add imm12", "add x1, x2, #4095", emit_addsub_imm(c, false, 1, 2, 4095)),
    F("sub imm12 sp", "sub sp, sp, #16", emit_addsub_imm(c, true, 31, 31, 16)),
    F("add shifted", "add x1, x2, #1, lsl #12", emit_addsub_imm(c, false, 1, 2, 4096)),
    F("sub shifted", "sub sp, sp, #0xfff, lsl #12", emit_addsub_imm(c, true, 31, 31, 0xfff000)),
    F("add via x17", "movz x17, #4097\nadd x1, x2, x17, uxtx", emit_addsub_imm(c, false, 1, 2, 4097)),
    F("sub via x17 sp", "movz x17, #0x100, lsl #16\nsub sp, sp, x17, uxtx",
      emit_addsub_imm(c, true, 31, 31, 0x1000000)),
    // emit_ls.
    F("ldr x scaled", "ldr x0, [x1, #32760]", emit_ls(c, 0xf9400000, 8, 0, 1, 32760)),
    F("ldr x unscaled neg", "ldur x0, [x29, #-8]", emit_ls(c, 0xf9400000, 8, 0, 29, -8)),
    F("ldr x unscaled odd", "ldur x0, [x1, #12]", emit_ls(c, 0xf9400000, 8, 0, 1, 12)),
    F("ldr x via x17", "movz x17, #32768\nldr x0, [x1, x17]", emit_ls(c, 0xf9400000, 8, 0, 1, 32768)),
    F("str x scaled", "str x2, [sp, #16]", emit_ls(c, 0xf9000000, 8, 2, 31, 16)),
    F("str x via x17 neg", "movn x17, #999\nstr x2, [x29, x17]", emit_ls(c, 0xf9000000, 8, 2, 29, -1000)),
    F("ldr w", "ldr w3, [x4, #8]", emit_ls(c, 0xb9400000, 4, 3, 4, 8)),
    F("ldrh", "ldrh w3, [x4, #4094]", emit_ls(c, 0x79400000, 2, 3, 4, 4094)),
    F("ldrb", "ldrb w3, [x4, #4095]", emit_ls(c, 0x39400000, 1, 3, 4, 4095)),
    F("ldrb far", "movz x17, #4096\nldrb w3, [x4, x17]", emit_ls(c, 0x39400000, 1, 3, 4, 4096)),
    F("ldrsw", "ldrsw x5, [x6, #-4]", emit_ls(c, 0xb9800000, 4, 5, 6, -4)),
    F("ldr q", "ldr q7, [x8, #65520]", emit_ls(c, 0x3dc00000, 16, 7, 8, 65520)),
    F("str q unscaled", "stur q7, [x8, #-16]", emit_ls(c, 0x3d800000, 16, 7, 8, -16)),
    F("ldr d", "ldr d1, [sp, #8]", emit_ls(c, 0xfd400000, 8, 1, 31, 8)),
    // Byte moves.
    F("store 7 bytes", "str w1, [x0, #4]\nlsr x1, x1, #32\nstrh w1, [x0, #8]\nlsr x1, x1, #16\nstrb w1, [x0, #10]",
      a64_store_bytes(c, 0, 4, 1, 7)),
    F("store 8 bytes", "str x1, [x0]", a64_store_bytes(c, 0, 0, 1, 8)),
    F("load 7 bytes", "ldr w2, [x3]\nldrh w14, [x3, #4]\norr x2, x2, x14, lsl #32\nldrb w14, [x3, #6]\norr x2, x2, x14, lsl #48",
      a64_load_bytes(c, 2, 3, 0, 7)),
    F("load 3 bytes", "ldurh w2, [x3, #-3]\nldurb w14, [x3, #-1]\norr x2, x2, x14, lsl #16",
      a64_load_bytes(c, 2, 3, -3, 3)),
    // Narrow kinds.
    F("normalize bool", "uxtb w1, w1", a64_normalize(c, 1, RK_BOOL)),
    F("normalize i8", "sxtb x1, w1", a64_normalize(c, 1, RK_I8)),
    F("normalize i16", "sxth x1, w1", a64_normalize(c, 1, RK_I16)),
    F("normalize i32", "sxtw x1, w1", a64_normalize(c, 1, RK_I32)),
    F("normalize u16", "uxth w1, w1", a64_normalize(c, 1, RK_U16)),
    F("normalize u32", "mov w1, w1", a64_normalize(c, 1, RK_U32)),
    F("normalize u8", "uxtb w30, w30", a64_normalize(c, 30, RK_U8)),
    F("extend i8", "sxtb x2, w3", a64_extend(c, 2, 3, RK_I8)),
    F("extend i16", "sxth x2, w3", a64_extend(c, 2, 3, RK_I16)),
    F("extend i32", "sxtw x2, w3", a64_extend(c, 2, 3, RK_I32)),
    F("extend u16", "uxth w2, w3", a64_extend(c, 2, 3, RK_U16)),
    F("extend ptr to sp", "add sp, x3, #0", a64_extend(c, 31, 3, RK_PTR)),
    // Patched branches, forward and back.
    F("patched cbnz", "cbnz x3, #12\nnop\nnop",
      u32 at = emit_cbnz(c, 3); emit32(c, 0xd503201f); emit32(c, 0xd503201f); a64_patch_branch(c, at, at + 12)),
    F("patched cbz back", "nop\ncbz x4, #-4",
      emit32(c, 0xd503201f); u32 at = emit_cbz(c, 4); a64_patch_branch(c, at, at - 4)),
    F("patched b.ne", "b.ne #8\nnop", emit32(c, 0x54000001); emit32(c, 0xd503201f); a64_patch_branch(c, 0, 8)),
    F("patched tbz", "nop\ntbz w2, #5, #-4",
      emit32(c, 0xd503201f); emit32(c, 0x36280002); a64_patch_branch(c, 4, 0)),
    F("patched bl", "nop\nnop\nbl #-8",
      emit32(c, 0xd503201f); emit32(c, 0xd503201f); u32 at = emit_bl(c); a64_patch_branch(c, at, 0)),
    F("patched b", "b #1048576", u32 at = emit_b(c, 0); a64_patch_branch(c, at, 1048576)),
    F("extend u8", "uxtb w2, w3", a64_extend(c, 2, 3, RK_U8)),
    F("extend u32", "mov w2, w3", a64_extend(c, 2, 3, RK_U32)),
    F("extend bool", "mov x2, x3", a64_extend(c, 2, 3, RK_BOOL)),
    F("extend i64", "mov x2, x3", a64_extend(c, 2, 3, RK_I64)),
};

#undef F

// Counting starts at 1 because the table's texts have no newline at the end. Even an empty text
// counts as one line, so an encoder call that emits nothing cannot be a row of k_forms; such calls
// are checked in CompositeChoices.
u32 count_lines(const char *text) {
    u32 n = 1;
    for (const char *p = text; *p; p++) n += *p == '\n';
    return n;
}

// Walks the buffer by byte offset, four at a time, since len counts bytes and not words.
std::vector<u32> words_of(const A64Code &c) {
    std::vector<u32> w;
    for (u32 at = 0; at < c.len; at += 4) w.push_back(a64_word_at(&c, at));
    return w;
}

// Gives each call a fresh buffer, so offsets start at 0 and no failure carries over from another
// form. The checks are EXPECT because the fatal ASSERT forms can only be used in functions
// returning void.
std::vector<u32> emitted(void (*emit)(A64Code *)) {
    A64Code c;
    EXPECT_TRUE(a64_code_init(&c, 4096));
    emit(&c);
    EXPECT_FALSE(c.failed) << (c.reason ? c.reason : "");
    // The words are copied out before the buffer is freed, so the result does not depend on c.
    std::vector<u32> w = words_of(c);
    a64_code_free(&c);
    return w;
}

// The "encoding: [0x.., 0x.., 0x.., 0x..]" words of llvm-mc's output, in order.
std::vector<u32> parse_encodings(const std::string &out) {
    std::vector<u32> words;
    size_t at = 0;
    while ((at = out.find("encoding: [", at)) != std::string::npos) {
        // Steps over the 11 characters of "encoding: [" to the first byte.
        at += 11;
        u32 w = 0, shift = 0;
        while (at < out.size() && out[at] != ']') {
            // The bytes come in memory order, lowest first, so each goes 8 bits above the last:
            // 0xe0, 0x03, 0x1f, 0xaa gives 0xaa1f03e0. strtoul takes the 0x prefix in base 16 and
            // stops by itself at the comma or bracket.
            w |= (u32)strtoul(out.c_str() + at, nullptr, 16) << shift;
            shift += 8;
            at = out.find_first_of(",]", at);
            // A list cut off before its bracket leaves at as npos; the outer find then finds
            // nothing and the scan ends.
            if (at == std::string::npos) break;
            // Only a comma is stepped over; at a bracket the position stays, which is what ends
            // the inner loop.
            if (out[at] == ',') at++;
        }
        words.push_back(w);
    }
    return words;
}

// Runs llvm-mc-14 over the lines; false (with why) when it cannot be run here.
bool llvm_encode(const std::string &lines, std::string *out, std::string *why) {
#ifdef _WIN32
    (void)lines;
    (void)out;
    *why = "llvm-mc-14 is a Linux program, not run from the Windows build";
    return false;
#else
    // The shell's command -v returns non-zero when the program is not on the path, so a missing
    // assembler is told apart from one that runs and rejects the text.
    if (system("command -v llvm-mc-14 >/dev/null 2>&1") != 0) {
        *why = "llvm-mc-14 not installed (scripts/packages/arm64.list)";
        return false;
    }
    // This must be a writable array, not a pointer to a literal: mkstemp replaces the X characters
    // in place, and the command and unlink below use the changed name.
    char path[] = "/tmp/zirk_a64encXXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) {
        *why = "no temporary file";
        return false;
    }
    // A short write counts as failure and keeps the assembler from being started on truncated
    // text.
    bool ok = write(fd, lines.data(), lines.size()) == (ssize_t)lines.size();
    close(fd);
    // Sends the error stream into the same pipe, so the assembler's complaints end up in out,
    // which the tests print when the number of encodings is wrong.
    std::string cmd = std::string("llvm-mc-14 -triple=aarch64 -show-encoding ") + path + " 2>&1";
    FILE *p = ok ? popen(cmd.c_str(), "r") : nullptr;
    if (p) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
        pclose(p);
    }
    // The file is removed only after pclose has waited for the assembler, which opens it by name.
    // This line is also reached when the write or popen failed, so no file stays behind.
    unlink(path);
    // A run whose output lacks encodings fails the comparison, with its messages.
    if (!p) *why = "llvm-mc-14 could not be started";
    return p != nullptr;
#endif
}

// Without the judge the test is skipped, except under CI, whose test command installs it.
#define SKIP_WITHOUT_JUDGE(why)                                           \
    do {                                                                  \
        if (getenv("CI") && strstr((why).c_str(), "Windows") == nullptr) \
            FAIL() << (why);                                              \
        GTEST_SKIP() << (why);                                            \
    } while (0)

// Collects words and text for the whole table first, so the assembler is started once and not once
// per form.
TEST(A64Enc, EveryFormEqualsLlvmMc) {
    std::string text;
    std::vector<u32> ours;
    std::vector<size_t> first;  // index of each form's first word
    for (const Form &f : k_forms) {
        std::vector<u32> w = emitted(f.emit);
        // Fatal because everything after it relies on position: one extra or missing word would
        // shift each later form against the assembler's list and blame the wrong names.
        ASSERT_EQ(w.size(), count_lines(f.asm_text)) << f.name;
        // Taken before the form's words are appended, so it is the index where they begin.
        first.push_back(ours.size());
        ours.insert(ours.end(), w.begin(), w.end());
        text += f.asm_text;
        text += '\n';
    }
    std::string out, why;
    // The macro returns from the test body, by FAIL when CI is set and otherwise by GTEST_SKIP, so
    // the lines below run only with assembler output in hand. A reason that contains "Windows" is
    // skipped even under CI, so that word in the message matters.
    if (!llvm_encode(text, &out, &why)) SKIP_WITHOUT_JUDGE(why);
    std::vector<u32> theirs = parse_encodings(out);
    // Must hold before the loop indexes theirs with positions from ours; on a mismatch the
    // assembler's whole output is shown.
    ASSERT_EQ(theirs.size(), ours.size()) << out;
    for (size_t i = 0; i < ZIRK_COUNTOF(k_forms); i++) {
        // A form's words end where the next form's begin; the last form has no successor and ends
        // with the list.
        size_t end = i + 1 < ZIRK_COUNTOF(k_forms) ? first[i + 1] : ours.size();
        for (size_t k = first[i]; k < end; k++)
            EXPECT_EQ(ours[k], theirs[k]) << k_forms[i].name << " word " << (k - first[i]) << std::hex
                                          << ": ours 0x" << ours[k] << ", llvm-mc 0x" << theirs[k];
    }
}

// The words the composite encoders choose, without the judge (these run under Wine too).
TEST(A64Enc, CompositeChoices) {
    // An empty words list is a real expectation: the call must emit no instruction at all, as for
    // a vmov of a register onto itself.
    struct Case {
        const char *name;
        void (*emit)(A64Code *c);
        std::vector<u32> words;
    };
    // The words can be decoded by hand. For 0xffffffff00020001 two of the four chunks are all
    // ones, so the encoder starts from movn: 0x929fffc0 carries 0xfffe and yields
    // 0xffffffffffff0001, then 0xf2a00040 puts 2 into bits 16 to 31. Two words suffice where movz
    // would need four. In "store 7" the source is shifted right by 32 and then 16, so the word,
    // halfword and byte stores at offsets 0, 4 and 6 each take the low bits of the register.
    const Case cases[] = {
        {"mov_imm 0", [](A64Code *c) { emit_mov_imm(c, 0, 0); }, {0xaa1f03e0}},
        {"mov_imm -1", [](A64Code *c) { emit_mov_imm(c, 0, ~0ull); }, {0x92800000}},
        {"mov_imm chunk 2", [](A64Code *c) { emit_mov_imm(c, 0, 0x0000ffff00000000ull); }, {0xd2dfffe0}},
        {"mov_imm alternating", [](A64Code *c) { emit_mov_imm(c, 0, 0xaaaaaaaaaaaaaaaaull); }, {0xb201f3e0}},
        {"mov_imm chunks 0 3", [](A64Code *c) { emit_mov_imm(c, 0, 0x0001000000000002ull); },
         {0xd2800040, 0xf2e00020}},
        {"mov_imm inverted", [](A64Code *c) { emit_mov_imm(c, 0, 0xffffffff00020001ull); },
         {0x929fffc0, 0xf2a00040}},
        {"addsub 4095", [](A64Code *c) { emit_addsub_imm(c, false, 0, 1, 4095); }, {0x913ffc20}},
        {"addsub 4096", [](A64Code *c) { emit_addsub_imm(c, false, 0, 1, 4096); }, {0x91400420}},
        {"addsub 4097", [](A64Code *c) { emit_addsub_imm(c, false, 0, 1, 4097); }, {0xd2820031, 0x8b316020}},
        {"ls -8", [](A64Code *c) { emit_ls(c, 0xf9400000, 8, 0, 1, -8); }, {0xf85f8020}},
        {"ls 32760", [](A64Code *c) { emit_ls(c, 0xf9400000, 8, 0, 1, 32760); }, {0xf97ffc20}},
        {"ls 32768", [](A64Code *c) { emit_ls(c, 0xf9400000, 8, 0, 1, 32768); }, {0xd2900011, 0xf8716820}},
        {"ls 12", [](A64Code *c) { emit_ls(c, 0xf9400000, 8, 0, 1, 12); }, {0xf840c020}},
        {"store 7", [](A64Code *c) { a64_store_bytes(c, 0, 0, 1, 7); },
         {0xb9000001, 0xd360fc21, 0x79000801, 0xd350fc21, 0x39001801}},
        {"mov sp x29", [](A64Code *c) { emit_mov_reg(c, 31, 29); }, {0x910003bf}},
        {"vmov same", [](A64Code *c) { a64_vmov(c, 5, 5); }, {}},
        {"extend same", [](A64Code *c) { a64_extend(c, 5, 5, RK_I64); }, {}},
        {"normalize i64", [](A64Code *c) { a64_normalize(c, 5, RK_I64); }, {}},
    };
    for (const Case &k : cases) EXPECT_EQ(emitted(k.emit), k.words) << k.name;
}

// Every value within one 16-bit chunk of zero, either side, is one movz or
// movn of the low chunk that sets exactly that value.
TEST(A64Enc, MovImmNearZeroIsOneWord) {
    // The bounds go one step past what a single low chunk can express: 65535 is the largest movz
    // value, and -65536, the complement of 0xffff, is the lowest movn value.
    for (i64 v = -65537; v <= 65536; v++) {
        A64Code c = {};
        emit_mov_imm(&c, 9, static_cast<u64>(v));
        ASSERT_FALSE(c.failed);
        // These three are checked only for not failing; the decoding below assumes a movz or movn
        // with an unshifted chunk.
        if (v == 0 || v == -65537 || v == 65536) {  // xzr, and two that need two chunks
            a64_code_free(&c);
            continue;
        }
        ASSERT_EQ(c.len, 4u) << v;
        // Puts the word together from the raw bytes and not through a64_word_at, so the
        // little-endian order in the buffer is checked as well.
        u32 w = static_cast<u32>(c.bytes[0]) | static_cast<u32>(c.bytes[1]) << 8 | static_cast<u32>(c.bytes[2]) << 16 |
                static_cast<u32>(c.bytes[3]) << 24;
        // Splits a move-wide instruction: bits 23 and up select the operation, bits 21 and 22 the
        // chunk, bits 5 to 20 hold the immediate and bits 0 to 4 the register.
        u32 op = w & 0xff800000, hw = (w >> 21) & 3, imm = (w >> 5) & 0xffff;
        ASSERT_TRUE(op == 0xd2800000 || op == 0x92800000) << v;
        ASSERT_EQ(hw, 0u) << v;
        ASSERT_EQ(w & 31, 9u) << v;
        // movn writes the complement of its immediate, so -8 is held as 7. The immediate is
        // widened before the complement, otherwise the upper 32 bits would come out as zero.
        u64 got = op == 0xd2800000 ? imm : ~static_cast<u64>(imm);
        ASSERT_EQ(got, static_cast<u64>(v)) << v;
        a64_code_free(&c);
    }
}

// The field comes back already in instruction position, N at bit 22, immr from bit 16 and imms
// from bit 10, ready to be combined with an opcode. Zero and all ones are refused because no
// logical immediate can express them.
TEST(A64Enc, Bitmask) {
    u32 f = 0;
    EXPECT_FALSE(a64_bitmask(0, true, &f));
    EXPECT_FALSE(a64_bitmask(~0ull, true, &f));
    EXPECT_FALSE(a64_bitmask(0xffffffffull, false, &f));  // all ones as a 32-bit pattern
    EXPECT_FALSE(a64_bitmask(0x5, true, &f));             // two runs of ones
    ASSERT_TRUE(a64_bitmask(0x00ff00ff00ff00ffull, true, &f));
    EXPECT_EQ(f, 0x00009c00u);  // element 16: N 0, immr 0, imms 100111
    ASSERT_TRUE(a64_bitmask(0xffffffffffff0000ull, true, &f));
    EXPECT_EQ(f, 0x0070bc00u);  // element 64, 48 ones rotated right by 48
    ASSERT_TRUE(a64_bitmask(0x0000fff0u, false, &f));
    EXPECT_EQ(f, 0x001c2c00u);  // element 32, 12 ones rotated right by 28
}

// Every logical immediate, built from its element size, run of ones and
// rotation, encodes as exactly those fields; its neighbours one bit off
// encode as the brute-force search over rotations says.
static bool bitmask_by_search(u64 v, u32 *field) {
    // Neither value has a boundary between ones and zeros, so there is no run to describe; without
    // this exit all ones would shrink to a two-bit element that is full.
    if (v == 0 || v == ~0ull) return false;
    // Finds the smallest repeating element by halving the size while both halves of the low
    // element are equal. Comparing the low element is enough, as the value is by then known to
    // repeat at the current size. 0x00ff00ff00ff00ff goes 64, 32, 16 and stops, since 0x00 differs
    // from 0xff.
    u32 size = 64;
    while (size > 2 && ((v >> size / 2) & ((1ull << size / 2) - 1)) == (v & ((1ull << size / 2) - 1))) size /= 2;
    // Shifting a 64-bit value by 64 is undefined, so the full-width mask is written out.
    u64 mask = size == 64 ? ~0ull : (1ull << size) - 1, elem = v & mask;
    u32 ones = static_cast<u32>(__builtin_popcountll(elem));
    // Tries each right rotation until the ones sit together at the bottom. An element with more
    // than one run, such as 0101 within a wider zero field, never gets there and the search
    // returns false.
    for (u32 r = 0; r < size; r++) {
        // Rotation 0 is kept apart because the left shift would then be by the whole size, which
        // is undefined for 64.
        u64 rot = r == 0 ? elem : ((elem >> r) | (elem << (size - r))) & mask;
        // On a match r leads from the element to the plain run, while immr leads the other way,
        // hence size - r. For 0xffffffffffff0000 r is 16, which gives immr 48. The upper imms bits
        // encode the size: for 16, -32 & 0x3c is 0x20, and with eight ones the result is 0x27.
        if (rot != (1ull << ones) - 1) continue;
        *field = (size == 64 ? 1u : 0u) << 22 | ((size - r) % size) << 16 | (((0u - 2 * size) & 0x3c) | (ones - 1)) << 10;
        return true;
    }
    return false;
}

// Each size allows size - 1 run lengths and size rotations. A full run is left out, as it would be
// all ones.
TEST(A64Enc, BitmaskEveryImmediate) {
    u32 seen = 0;
    for (u32 size = 2; size <= 64; size *= 2)
        for (u32 ones = 1; ones < size; ones++)
            for (u32 rot = 0; rot < size; rot++) {
                u64 mask = size == 64 ? ~0ull : (1ull << size) - 1, run = (1ull << ones) - 1;
                // Rotates the run left inside the element; the right shift brings back the bits
                // pushed out at the top, and the mask drops them there.
                u64 elem = rot == 0 ? run : ((run << rot) | (run >> (size - rot))) & mask, v = 0;
                // Repeats the element across 64 bits: a 16-bit element is placed at 0, 16, 32 and
                // 48.
                for (u32 at = 0; at < 64; at += size) v |= elem << at;
                // The run was turned left but immr counts to the right, so the field holds size -
                // rot, and the remainder maps rotation 0 to 0. Size 32 with 12 ones and rot 4
                // gives immr 28 and imms 11, the 0x001c2c00 of the test above.
                u32 f = 0, want = (size == 64 ? 1u : 0u) << 22 | ((size - rot) % size) << 16 | (((0u - 2 * size) & 0x3c) | (ones - 1)) << 10;
                ASSERT_TRUE(a64_bitmask(v, true, &f)) << std::hex << v;
                EXPECT_EQ(f, want) << std::hex << v;
                seen++;
                // Steps of 7 flip ten bits, 0 to 63, at differing places within the elements. Many
                // results are no longer encodable, but a flip at the edge of a run can give
                // another valid value, so both answers occur.
                for (u32 b = 0; b < 64; b += 7) {
                    u64 w = v ^ (1ull << b);
                    u32 g = 0, h = 0;
                    bool ok = bitmask_by_search(w, &h);
                    ASSERT_EQ(a64_bitmask(w, true, &g), ok) << std::hex << w;
                    // The field is compared only for encodable values; after a refusal neither g
                    // nor h carries a result.
                    if (ok) {
                        EXPECT_EQ(g, h) << std::hex << w;
                    }
                }
            }
    // The sum of size * (size - 1) over the six sizes: 2 + 12 + 56 + 240 + 992 + 4032. It shows
    // that the loops left nothing out.
    EXPECT_EQ(seen, 5334u);  // the number of A64 logical immediates
}

// A file-sized run of appends grows the buffer by doubling and keeps every word.
TEST(A64Enc, BufferGrows) {
    A64Code c;
    ASSERT_TRUE(a64_code_init(&c, 4096));
    // Each word equals its index, so a word lost or moved while the buffer grows shows up as a
    // wrong value.
    for (u32 i = 0; i < 100000; i++) emit32(&c, i);
    EXPECT_FALSE(c.failed);
    ASSERT_EQ(c.len, 400000u);
    // 100000 words take 400000 bytes; 4096 doubled six times is 262144, too small, and the seventh
    // doubling gives 524288.
    EXPECT_EQ(c.cap, 524288u);
    for (u32 i = 0; i < 100000; i += 997) EXPECT_EQ(a64_word_at(&c, 4 * i), i);
    a64_code_free(&c);
}

// A buffer that cannot grow (here: past the 2 GiB a code length can reach)
// fails and keeps its words; nothing is written beyond its room.
TEST(A64Enc, BufferThatCannotGrowFails) {
    A64Code c;
    ASSERT_TRUE(a64_code_init(&c, 16));
    // Kept to show further down that the failed growth left the old allocation in place.
    u8 *bytes = c.bytes;
    c.len = c.cap = 0x80000000u;  // as if full at the limit; the bytes are never read
    emit_clrex(&c);
    // A composite encoder would append several words here; the unchanged len shows that none of
    // them got in after the failure.
    emit_mov_imm(&c, 0, 0x1234567890abcdefull);
    EXPECT_TRUE(c.failed);
    EXPECT_NE(c.reason, nullptr);
    EXPECT_EQ(c.len, 0x80000000u);
    EXPECT_EQ(c.bytes, bytes);
    // Restores the true length and capacity before the record is released, undoing the pretended 2
    // GiB.
    c.len = 0;
    c.cap = 16;
    a64_code_free(&c);

    // A zeroed record starts its own buffer on the first word.
    A64Code z = {};
    emit_clrex(&z);
    EXPECT_FALSE(z.failed);
    EXPECT_EQ(words_of(z), std::vector<u32>{0xd5033f5f});
    a64_code_free(&z);
}

// The six words lie at offsets 0, 4, 8, 12, 16 and 20; the literal offsets below rely on this
// order. Targets are byte offsets within the same buffer, and the encoded distance is target minus
// branch, in words.
TEST(A64Enc, PatchBranch) {
    A64Code c;
    ASSERT_TRUE(a64_code_init(&c, 4096));
    u32 b = emit_b(&c, 0);
    u32 bl = emit_bl(&c);
    u32 cbnz = emit_cbnz(&c, 3);
    emit32(&c, 0x54000001);  // b.ne 0
    emit32(&c, 0x37080002);  // tbnz w2, #1, 0
    emit32(&c, 0xd503201f);  // nop
    EXPECT_TRUE(a64_patch_branch(&c, b, 0x40));
    // 0x40 bytes forward are 0x10 words in the 26-bit field.
    EXPECT_EQ(a64_word_at(&c, b), 0x14000010u);
    EXPECT_TRUE(a64_patch_branch(&c, bl, 0));
    EXPECT_EQ(a64_word_at(&c, bl), 0x97ffffffu);  // the link bit stays
    EXPECT_TRUE(a64_patch_branch(&c, cbnz, 0));
    // From 8 back to 0 is -2 words, 0x7fffe in the 19-bit field that starts at bit 5; the register
    // number 3 in the low bits survives.
    EXPECT_EQ(a64_word_at(&c, cbnz), 0xb5ffffc3u);
    // The farthest forward reach of a 19-bit word distance: 262143 words. The refusal below uses
    // one word more.
    EXPECT_TRUE(a64_patch_branch(&c, 12, 12 + 1048572));
    EXPECT_EQ(a64_word_at(&c, 12), 0x547fffe1u);
    // The test-bit branches have just 14 bits of distance, so 8191 words is their limit forward;
    // bit number and register stay as they were.
    EXPECT_TRUE(a64_patch_branch(&c, 16, 16 + 32764));
    EXPECT_EQ(a64_word_at(&c, 16), 0x370bffe2u);

    // Out of reach or misaligned: refused, the word unchanged. The caller
    // chooses a longer sequence, so the buffer is not failed.
    u32 before = a64_word_at(&c, cbnz);
    EXPECT_FALSE(a64_patch_branch(&c, cbnz, cbnz + 2 * 1048576));
    EXPECT_FALSE(a64_patch_branch(&c, 12, 12 + 1048576));
    EXPECT_FALSE(a64_patch_branch(&c, 16, 16 + 32768));
    // 6 bytes is well within reach but no whole number of instructions.
    EXPECT_FALSE(a64_patch_branch(&c, b, b + 6));
    // 0x8000000 is one word beyond the largest forward distance of the 26-bit field, 0x7fffffc.
    EXPECT_FALSE(a64_patch_branch(&c, b, 0x8000000));
    EXPECT_EQ(a64_word_at(&c, cbnz), before);
    EXPECT_FALSE(c.failed);

    // A word that is no branch, or an offset past the code: a fault of the caller.
    EXPECT_FALSE(a64_patch_branch(&c, 20, 0));
    EXPECT_TRUE(c.failed);
    EXPECT_EQ(a64_word_at(&c, 20), 0xd503201fu);
    a64_code_free(&c);
    // Failure sticks to a buffer, so the second fault needs a new one. It holds no code yet, which
    // already puts offset 0 past the end.
    ASSERT_TRUE(a64_code_init(&c, 4096));
    EXPECT_FALSE(a64_patch_branch(&c, 0, 8));
    EXPECT_TRUE(c.failed);
    a64_code_free(&c);
}

// Operands a form cannot hold: one udf #0 in place of the instruction, the
// buffer failed with a reason, never other bits.
TEST(A64Enc, RefusesOutOfRangeOperands) {
    struct Case {
        const char *name;
        void (*emit)(A64Code *c);
    };
    // Apart from plain range errors, several rows are register clashes. A far offset or large
    // immediate is built in x17 first, so x17 as base, source or stored register would be
    // overwritten before it is read. A multi-part load gathers later pieces in x14 and still needs
    // its base, and a multi-part store shifts its source, so these registers must differ. The
    // "filled word" rows pass an opcode whose operand bits are already partly set.
    const Case cases[] = {
        {"mov_reg 32", [](A64Code *c) { emit_mov_reg(c, 32, 1); }},
        {"mov_reg sp 40", [](A64Code *c) { emit_mov_reg(c, 31, 40); }},
        {"add_reg m", [](A64Code *c) { emit_add_reg(c, 0, 1, 33); }},
        {"csel cond", [](A64Code *c) { emit_csel(c, 0, 1, 2, 16); }},
        {"cset al", [](A64Code *c) { emit_cset(c, 0, A64_AL); }},
        {"cset reg", [](A64Code *c) { emit_cset(c, 32, A64_EQ); }},
        {"sxtw", [](A64Code *c) { emit_sxtw(c, 0, 99); }},
        {"adrp", [](A64Code *c) { emit_adrp(c, 32); }},
        {"cbz", [](A64Code *c) { emit_cbz(c, 32); }},
        {"b misaligned", [](A64Code *c) { emit_b(c, 6); }},
        {"b too far", [](A64Code *c) { emit_b(c, 134217728); }},
        {"b too far back", [](A64Code *c) { emit_b(c, -134217732); }},
        {"ls_post word", [](A64Code *c) { a64_ls_post(c, 0xf9400000, 0, 1); }},
        {"dup 3", [](A64Code *c) { a64_dup(c, 0, 3); }},
        {"dup 16", [](A64Code *c) { a64_dup(c, 0, 16); }},
        {"vmov 32", [](A64Code *c) { a64_vmov(c, 32, 32); }},
        {"v3 size", [](A64Code *c) { a64_v3(c, 0x4e208400, 4, 0, 1, 2); }},
        {"v3 filled word", [](A64Code *c) { a64_v3(c, 0x4e228400, 0, 0, 1, 2); }},
        {"v2 size", [](A64Code *c) { a64_v2(c, 0x6e20b800, 5, 0, 1); }},
        {"mov_imm reg", [](A64Code *c) { emit_mov_imm(c, 32, 5); }},
        {"addsub reg", [](A64Code *c) { emit_addsub_imm(c, false, 0, 32, 5); }},
        {"addsub x17 source", [](A64Code *c) { emit_addsub_imm(c, true, 0, 17, 4097); }},
        {"ls size", [](A64Code *c) { emit_ls(c, 0xf9400000, 3, 0, 1, 0); }},
        {"ls size mismatch", [](A64Code *c) { emit_ls(c, 0xf9400000, 4, 0, 1, 8); }},
        {"ls not unsigned-offset", [](A64Code *c) { emit_ls(c, 0xf8400000, 8, 0, 1, 8); }},
        {"ls filled word", [](A64Code *c) { emit_ls(c, 0xf9400020, 8, 0, 1, 8); }},
        {"ls x17 base far", [](A64Code *c) { emit_ls(c, 0xf9400000, 8, 0, 17, 40000); }},
        {"ls x17 stored far", [](A64Code *c) { emit_ls(c, 0xf9000000, 8, 17, 1, 40000); }},
        {"store 0 bytes", [](A64Code *c) { a64_store_bytes(c, 0, 0, 1, 0); }},
        {"store 9 bytes", [](A64Code *c) { a64_store_bytes(c, 0, 0, 1, 9); }},
        {"store src is base", [](A64Code *c) { a64_store_bytes(c, 1, 0, 1, 3); }},
        {"store offset wraps", [](A64Code *c) { a64_store_bytes(c, 0, INT32_MAX - 2, 1, 3); }},
        {"load 0 bytes", [](A64Code *c) { a64_load_bytes(c, 0, 1, 0, 0); }},
        {"load dst is base", [](A64Code *c) { a64_load_bytes(c, 1, 1, 0, 3); }},
        {"load dst x14", [](A64Code *c) { a64_load_bytes(c, 14, 1, 0, 5); }},
        {"load base x14", [](A64Code *c) { a64_load_bytes(c, 1, 14, 0, 6); }},
        {"normalize reg", [](A64Code *c) { a64_normalize(c, 32, RK_I32); }},
        {"normalize other reg", [](A64Code *c) { a64_normalize(c, 32, RK_I64); }},
        {"extend reg", [](A64Code *c) { a64_extend(c, 40, 40, RK_PTR); }},
    };
    for (const Case &k : cases) {
        A64Code c;
        ASSERT_TRUE(a64_code_init(&c, 4096));
        k.emit(&c);
        EXPECT_TRUE(c.failed) << k.name;
        EXPECT_NE(c.reason, nullptr) << k.name;
        // Exactly one zero word also means that composite encoders must check their operands
        // before the first instruction: a store refused halfway would leave real words ahead of
        // the udf.
        EXPECT_EQ(words_of(c), std::vector<u32>{0}) << k.name;
        a64_code_free(&c);
    }
    // Operands that only look alike are fine: one chunk of a byte move reads
    // base and writes dst once; x17 may be a destination.
    const Case fine[] = {
        {"load one chunk dst is base", [](A64Code *c) { a64_load_bytes(c, 1, 1, 0, 4); }},
        {"store one chunk src is base", [](A64Code *c) { a64_store_bytes(c, 1, 0, 1, 8); }},
        {"addsub into x17", [](A64Code *c) { emit_addsub_imm(c, false, 17, 2, 4097); }},
        {"ls load into x17", [](A64Code *c) { emit_ls(c, 0xf9400000, 8, 17, 1, 40000); }},
        {"ls q17 far", [](A64Code *c) { emit_ls(c, 0x3d800000, 16, 17, 1, 100000); }},
    };
    // emitted itself expects the buffer not to have failed; the test for emptiness adds that
    // something was written. Register 17 in the q row is a vector register and does not clash with
    // the x17 that holds the offset.
    for (const Case &k : fine) EXPECT_FALSE(emitted(k.emit).empty()) << k.name;
}

// The first reason is kept; later words still go in, so offsets stay where
// the caller expects them until it sees the failure.
TEST(A64Enc, FirstReasonKept) {
    A64Code c;
    ASSERT_TRUE(a64_code_init(&c, 4096));
    emit_mov_reg(&c, 1, 2);
    a64_dup(&c, 0, 3);
    const char *first = c.reason;
    emit_csel(&c, 0, 1, 2, 17);
    u32 at = emit_bl(&c);
    // The mov and the two refused instructions take one word each, so the bl lands at 12, just as
    // if nothing had been refused.
    EXPECT_EQ(at, 12u);
    // Compares the pointers, so a later failure may not put another message in place of the first.
    EXPECT_EQ(c.reason, first);
    EXPECT_EQ(words_of(c), (std::vector<u32>{0xaa0203e1, 0, 0, 0x94000000}));
    a64_code_free(&c);
}

}  // namespace

namespace {

// The raw words the generator writes itself, as `emit32(c, 0x...);  // asm`
// lines of its sources (the asm text ends at a ':' or the line's end).
struct RawWord {
    // where is "file:line" of the source, used just for the failure message.
    u32 word;
    std::string asm_text, where;
};

// An empty result makes the caller skip or fail with why.
std::vector<RawWord> generator_words(std::string *why) {
    std::vector<RawWord> out;
    // The test data directory, not __FILE__: a compiler cache may spell the
    // source's name relative to the build directory.
    std::string dir = std::string(ZIRK_TEST_DATA) + "/../compiler/codegen/arm64/";
    // Sources are named one by one, so a generator file that is not in this list has its words
    // left unchecked.
    static const char *const k_files[] = {"emit.cpp", "frame.cpp", "call.cpp", "cabi.cpp", "strings.cpp",
                                          "bytes.cpp", "vec.cpp", "module.cpp"};
    for (const char *name : k_files) {
        FILE *f = fopen((dir + name).c_str(), "r");
        if (!f) {
            *why = "the generator's sources are not at " + dir;
            // One missing file discards the words already collected, so a partial set is never
            // compared as if it were complete.
            return {};
        }
        char line[512];
        for (u32 n = 1; fgets(line, sizeof line, f); n++) {
            const char *p = strstr(line, "emit32(c, 0x");
            if (!p) continue;
            char *end = nullptr;
            // Skips the 10 characters of "emit32(c, " so that parsing starts at the 0x; end is
            // left on the first character after the digits.
            unsigned long w = strtoul(p + 10, &end, 16);
            // Takes the line only if the literal is the whole argument and the comment follows
            // after exactly two spaces. A word combined with operands, or a comment spaced
            // differently, is passed over silently.
            if (!end || strncmp(end, ");  // ", 7) != 0) continue;
            std::string text = end + 7;
            text = text.substr(0, text.find_first_of(":\n"));
            out.push_back(RawWord{static_cast<u32>(w), text, std::string(name) + ":" + std::to_string(n)});
        }
        fclose(f);
    }
    return out;
}

}  // namespace

TEST(A64Enc, GeneratorWordsEqualLlvmMc) {
    std::string why, out;
#ifdef _WIN32
    // This wording makes the macro skip and not fail when CI is set.
    why = "llvm-mc-14 is a Linux program, not run from the Windows build";
    SKIP_WITHOUT_JUDGE(why);
#endif
    std::vector<RawWord> words = generator_words(&why);
    if (words.empty()) SKIP_WITHOUT_JUDGE(why);
    std::string text;
    for (const RawWord &w : words) text += w.asm_text + "\n";
    // The .arch line lets the assembler accept the crypto instructions. As a directive it produces
    // no encoding, so the output still matches the words one to one.
    if (!llvm_encode(std::string("\t.arch armv8-a+crypto\n") + text, &out, &why)) SKIP_WITHOUT_JUDGE(why);
    std::vector<u32> theirs = parse_encodings(out);
    ASSERT_EQ(theirs.size(), words.size()) << out;
    for (size_t i = 0; i < words.size(); i++)
        EXPECT_EQ(words[i].word, theirs[i]) << words[i].where << " '" << words[i].asm_text << "'" << std::hex << ": ours 0x"
                                            << words[i].word << ", llvm-mc 0x" << theirs[i];
    // A floor against a scan that quietly loses its matches, for instance after a change in how
    // the generator's lines are spaced; the comparison above would still pass on the few that
    // remain.
    EXPECT_GT(words.size(), 60u);
}
