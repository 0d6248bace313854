// The machine instructions of the x86-64 assembler: the mnemonic tables and
// the encoding of each operand form. The operands arrive resolved and checked
// (asm_x64.cpp); a form a mnemonic does not have is "does not take these
// operands". Where x86 offers several encodings, the tables below fix one:
// the register-to-r/m direction of two-register forms, sign-extended 8-bit
// immediates when they fit, 32-bit jump displacements (16-bit in 16-bit code).
#include <cstring>

#include "asm_x64.h"

namespace zasm {

// ---------------------------------------------------------------------------
// Tables

struct FixedRow {
    // Mnemonic the row matches, compared with the written one by length because source names carry
    // no terminating NUL.
    const char *name;
    u8 bytes[3];
    // How many entries of `bytes` to emit. The unused ones are zero, but zero is also a valid
    // machine code byte, so the length has to be stated and kept in step when a row is added.
    u8 count;
};

// Instructions without operands, emitted as they stand.
static const FixedRow FIXED[] = {
    {"cli", {0xFA}, 1},               {"sti", {0xFB}, 1},
    {"hlt", {0xF4}, 1},               {"pause", {0xF3, 0x90}, 2},
    {"nop", {0x90}, 1},               {"int3", {0xCC}, 1},
    {"ud2", {0x0F, 0x0B}, 2},         {"cpuid", {0x0F, 0xA2}, 2},
    {"rdtsc", {0x0F, 0x31}, 2},       {"rdmsr", {0x0F, 0x32}, 2},
    {"wrmsr", {0x0F, 0x30}, 2},       {"swapgs", {0x0F, 0x01, 0xF8}, 3},
    {"wbinvd", {0x0F, 0x09}, 2},      {"monitor", {0x0F, 0x01, 0xC8}, 3},
    {"mwait", {0x0F, 0x01, 0xC9}, 3}, {"mfence", {0x0F, 0xAE, 0xF0}, 3},
    {"lfence", {0x0F, 0xAE, 0xE8}, 3}, {"sfence", {0x0F, 0xAE, 0xF8}, 3},
    {"ret", {0xC3}, 1},               {"iretq", {0x48, 0xCF}, 2},
    {"retfq", {0x48, 0xCB}, 2},       {"cld", {0xFC}, 1},
    {"std", {0xFD}, 1},               {"syscall", {0x0F, 0x05}, 2},
    {"sysretq", {0x48, 0x0F, 0x07}, 3}, {"stac", {0x0F, 0x01, 0xCB}, 3},
    {"clac", {0x0F, 0x01, 0xCA}, 3},  {"pushfq", {0x9C}, 1},
    {"popfq", {0x9D}, 1},             {"rep_movsb", {0xF3, 0xA4}, 2},
    {"rep_stosb", {0xF3, 0xAA}, 2},   {"rep_movsq", {0xF3, 0x48, 0xA5}, 3},
    {"rep_stosq", {0xF3, 0x48, 0xAB}, 3},
};

// Refused outside 64-bit code.
static const char *const ONLY_64[] = {
    "popfq", "retfq", "iretq", "pushfq", "swapgs", "syscall",
    "sysretq", "rep_movsq", "rep_stosq", "fxsave", "fxrstor",
};

// Row for instructions that share an opcode and are told apart by the three-bit reg field of
// ModRM, so ext stays within 0-7.
struct ExtRow {
    const char *name;
    u8 ext;  // ModRM reg-field extension
};

// Arithmetic with two operands; the base opcode is the extension times 8.
static const ExtRow ALU[] = {
    {"add", 0}, {"or", 1}, {"and", 4}, {"sub", 5}, {"xor", 6}, {"cmp", 7},
};

// Extensions in the D0/D1, D2/D3 and C0/C1 opcode groups. There is no row for sal, so encode_insn
// answers false for it although it is the same operation as shl.
static const ExtRow SHIFT[] = {{"shl", 4}, {"shr", 5}, {"sar", 7}};

// Unlike the shifts, these mnemonics do not share one opcode pair: inc and dec live under FE/FF,
// not and neg under F6/F7. Each row therefore carries its opcodes as well as the extension.
struct UnaryRow {
    const char *name;
    u8 ext;
    // Opcode for a one-byte register; `op` serves the 2-, 4- and 8-byte sizes, which prefixes tell
    // apart.
    u8 byte_op;
    u8 op;
};

static const UnaryRow UNARY[] = {
    {"inc", 0, 0xFE, 0xFF}, {"dec", 1, 0xFE, 0xFF}, {"not", 2, 0xF6, 0xF7}, {"neg", 3, 0xF6, 0xF7},
};

// Synonyms such as jb, jc and jnae repeat one condition number and so assemble to identical bytes.
struct JccRow {
    const char *name;
    // Condition number 0-15, added to 0x80 to form the second opcode byte: jne is 5 and becomes 0F
    // 85, jg is 15 and becomes 0F 8F.
    u8 cc;
};

// Conditional jumps; parity jumps are not among them.
static const JccRow JCC[] = {
    {"jo", 0},    {"jno", 1},  {"jb", 2},   {"jc", 2},   {"jnae", 2}, {"jae", 3},  {"jnb", 3},
    {"jnc", 3},   {"je", 4},   {"jz", 4},   {"jne", 5},  {"jnz", 5},  {"jbe", 6},  {"jna", 6},
    {"ja", 7},    {"jnbe", 7}, {"js", 8},   {"jns", 9},  {"jl", 12},  {"jnge", 12}, {"jge", 13},
    {"jnl", 13},  {"jle", 14}, {"jng", 14}, {"jg", 15},  {"jnle", 15},
};

// When enc_memsys puts 0x66 before an instruction. The operands of these instructions have no size
// of their own, so the row decides instead of needs_66.
enum : u8 {
    P66_NONE = 0,
    P66_IN_16 = 1,  // 16-bit code: the 32-bit form (a 32-bit table base)
    P66_ALWAYS = 2, // part of the opcode
};

struct MemsysRow {
    const char *name;
    u8 op2;  // the opcode byte after 0x0F
    // Extension for the ModRM reg field. It separates rows with the same op2, such as lgdt (2),
    // lidt (3) and invlpg (7) under 0F 01.
    u8 ext;
    // One of the P66_ values. clflush and clflushopt are both 0F AE /7, so this prefix is the only
    // difference between them.
    u8 p66;
    u8 rex_w;  // the 64-bit form (fxsave64, fxrstor64)
};

// System instructions on one memory operand.
static const MemsysRow MEMSYS[] = {
    {"lgdt", 0x01, 2, P66_IN_16, 0},    {"lidt", 0x01, 3, P66_IN_16, 0},
    {"invlpg", 0x01, 7, P66_NONE, 0},   {"fxsave", 0xAE, 0, P66_NONE, 1},
    {"fxrstor", 0xAE, 1, P66_NONE, 1},  {"clflush", 0xAE, 7, P66_NONE, 0},
    {"clflushopt", 0xAE, 7, P66_ALWAYS, 0},
};

// ---------------------------------------------------------------------------
// Helpers

static bool fits_i8(i64 v) { return v >= -128 && v <= 127; }
static bool fits_i32(i64 v) { return v >= INT32_MIN && v <= INT32_MAX; }

// The range a register of `size` bytes takes an immediate in: its signed
// range together with its unsigned one (64-bit: the sign-extended 32 bits).
static bool imm_in_range(u32 size, i64 v) {
    // Both readings of a bit pattern are accepted: for one byte, 200 and -56 are the same 0xC8.
    // The 64-bit case is narrower, because the processor sign-extends the four stored bytes:
    // 4294967295 would arrive as -1 and is refused.
    switch (size) {
    case 1: return v >= -128 && v <= 255;
    case 2: return v >= -32768 && v <= 65535;
    case 4: return v >= INT32_MIN && v <= 4294967295LL;
    default: return fits_i32(v);
    }
}

// The immediate as a signed number of the operand's size.
static i64 as_signed(u32 size, i64 v) {
    // The casts drop the high bits, so the range check has to come first. With size 2, 65535
    // becomes -1, which lets enc_alu pick the one-byte immediate.
    switch (size) {
    case 1: return (i8)(u8)v;
    case 2: return (i16)(u16)v;
    case 4: return (i32)(u32)v;
    default: return v;
    }
}

// Compares the kind only; the fields that belong to that kind may be read after it holds.
static bool is(const EncOperand *op, u32 kind) { return op->kind == kind; }

// A general register named as itself (not a parameter or argN).
static bool is_named_reg(const EncOperand *op, u32 number, u32 size) {
    // Names of parameters and argN are excluded even when they land in the wanted register, since
    // which register they mean depends on the calling convention. A parameter passed in rcx is
    // thus not accepted as cl.
    return op->kind == EK_REG && !op->is_param && !op->is_arg && op->reg == number &&
           op->size == size;
}

// The size of a two-register form: a register named by a parameter takes
// the other's size, 64-bit when both are such names. 0 after a mismatch.
static u32 pair_size(AsmEncoder *e, const EncOperand *a, const EncOperand *b) {
    // same_size has already reported the mismatch, so a caller that gets 0 just emits nothing.
    if (!same_size(e, a, b)) return 0;
    // A parameter paired with ecx is used at 4 bytes; two parameters are used at 8.
    return a->size ? a->size : b->size ? b->size : 8;
}

// `what` is appended directly after "fit", so it is either empty or begins with a space.
static void no_fit(AsmEncoder *e, const char *what) {
    aerr(e, e->ins->loc, "'%.*s': the immediate does not fit%s", (int)e->ins->mnemonic_len,
         e->ins->mnemonic, what);
}

// The register's low bits added to an opcode, behind 0x66 and REX as due.
static void reg_in_opcode(AsmEncoder *e, u32 size, u32 opcode, const EncOperand *reg) {
    // The order is fixed: a REX prefix counts only when it stands immediately before the opcode,
    // so 0x66 has to precede it. The opcode holds the low three bits of the register number and
    // REX the fourth: mov(r9d, 1) starts 41 B9.
    if (needs_66(e, size)) put(e, 0x66);
    rex(e, size == 8, 0, reg, false);
    put(e, opcode + (reg->reg & 7));
}

// ---------------------------------------------------------------------------
// mov

static void mov_imm(AsmEncoder *e, const EncOperand *dst, i64 v) {
    u32 size = reg_size(dst);
    // An 8-byte register passes whatever the value, because the default case below has a form with
    // a full 64-bit immediate.
    if (!imm_in_range(size, v) && size != 8) {
        no_fit(e, " the register");
        return;
    }
    switch (size) {
    case 1:
        reg_in_opcode(e, 1, 0xB0, dst);
        put(e, (u32)v & 0xFF);
        return;
    case 2:
        reg_in_opcode(e, 2, 0xB8, dst);
        put16(e, (u64)v);
        return;
    case 4:
        reg_in_opcode(e, 4, 0xB8, dst);
        put32(e, (u64)v);
        return;
    default:
        if (fits_i32(v)) {  // sign-extended: REX.W C7 /0
            // Seven bytes instead of ten. mov(rax, -1) is 48 C7 C0 FF FF FF FF.
            rex(e, true, 0, dst, false);
            put(e, 0xC7);
            emit_modrm(e, 0, dst);
            put32(e, (u64)v);
        } else {
            // Reached by values outside the signed 32-bit range, including 4294967295, which the
            // shorter form would turn into -1. This is the one immediate here written as eight
            // bytes.
            reg_in_opcode(e, 8, 0xB8, dst);
            put64(e, (u64)v);
        }
    }
}

static void enc_mov(AsmEncoder *e) {
    if (e->nops != 2) {
        bad_operands(e);
        return;
    }
    const EncOperand *a = &e->ops[0], *b = &e->ops[1];
    if (is(a, EK_REG) && is(b, EK_REG)) {
        u32 size = pair_size(e, a, b);
        // The destination is the r/m operand and the source the reg field: mov(rax, rbx) is 48 89
        // D8. byte_rex matters at size 1, where register numbers 4-7 without REX mean ah, ch, dh
        // and bh instead of spl, bpl, sil and dil; one such operand on either side is enough to
        // need the prefix.
        if (size) enc_rm(e, size, 0x88, 0x89, b->reg, byte_rex(a) || byte_rex(b), a, false);
    } else if (is(a, EK_REG) && is(b, EK_MEM)) {
        // A memory operand has no size, so the register sets the width of the access; a parameter
        // or argN makes it 8 bytes.
        enc_rm(e, reg_size(a), 0x8A, 0x8B, a->reg, byte_rex(a), b, false);
    } else if (is(a, EK_MEM) && is(b, EK_REG)) {
        enc_rm(e, reg_size(b), 0x88, 0x89, b->reg, byte_rex(b), a, false);
    } else if (is(a, EK_REG) && is(b, EK_IMM)) {
        mov_imm(e, a, b->value);
    } else if (is(a, EK_REG) && is(b, EK_LABEL)) {
        if (!e->blob) {
            aerr(e, e->ins->loc, "a label as a value is in a code blob only");
            return;
        }
        u32 size = reg_size(a);
        reg_in_opcode(e, size, size == 1 ? 0xB0 : 0xB8, a);
        // The immediate field is as wide as the register and receives the label's absolute
        // address: two bytes for bx, four for ebx, eight for rbx.
        fixup(e, true, b->label, size, 0, e->ins->loc);
    } else if ((is(a, EK_CR) && is(b, EK_REG)) || (is(a, EK_REG) && is(b, EK_CR))) {
        // mov to or from a control register moves the code's full width.
        const EncOperand *cr = is(a, EK_CR) ? a : b, *gr = is(a, EK_CR) ? b : a;
        // The width is set by the processor mode and not by a prefix, so a register of another
        // size is refused rather than silently widened.
        if (reg_size(gr) != (e->bits == 64 ? 8u : 4u)) {
            bad_operands(e);
            return;
        }
        // No REX.W, as the move is already 64-bit in 64-bit code. REX still supplies the fourth
        // bit of either register number, as cr8 or r8-r15 need.
        rex(e, false, cr->reg, gr, false);
        put(e, 0x0F);
        // The control register is in the reg field in both directions, so only the opcode tells a
        // load (22) from a store (20).
        put(e, is(a, EK_CR) ? 0x22 : 0x20);
        emit_modrm(e, cr->reg, gr);
    } else if (is(a, EK_SEG) && is(b, EK_REG)) {
        if (a->reg == 1 || reg_size(b) == 1) {  // cs is not loaded by mov
            bad_operands(e);
            return;
        }
        enc_rm(e, reg_size(b), 0x8E, 0x8E, a->reg, false, b, false);
    } else if (is(a, EK_REG) && is(b, EK_SEG)) {
        if (reg_size(a) == 1) {
            bad_operands(e);
            return;
        }
        // enc_rm is bypassed because it would add 0x66 for a 2-byte register. mov(rax, ds) is 48
        // 8C D8.
        rex(e, reg_size(a) == 8, b->reg, a, false);  // no 0x66: the store is 16 bits anyway
        put(e, 0x8C);
        emit_modrm(e, b->reg, a);
    } else if (is(a, EK_MEM) && is(b, EK_IMM)) {
        aerr(e, e->ins->loc, "'%.*s': a store of an immediate has no size; move it to a register first",
             (int)e->ins->mnemonic_len, e->ins->mnemonic);
    } else {
        bad_operands(e);
    }
}

// ---------------------------------------------------------------------------
// lea, push and pop

static void enc_lea(AsmEncoder *e) {
    const EncOperand *a = &e->ops[0], *b = &e->ops[1];
    // lea has no byte form, so a one-byte destination is refused.
    if (e->nops != 2 || !is(a, EK_REG) || reg_size(a) == 1) {
        bad_operands(e);
        return;
    }
    u32 size = reg_size(a);
    // A memory operand has to have a base register here; an absolute address or a bracketed label
    // ends in the error below. The address of a label is asked for by its bare name.
    if (is(b, EK_MEM) && b->reg != NO_REG) {
        enc_rm(e, size, 0x8D, 0x8D, a->reg, false, b, false);
    } else if (is(b, EK_FN)) {
        if (needs_66(e, size)) put(e, 0x66);
        // There is no r/m register, hence the null operand; REX carries the width and the high bit
        // of the destination alone.
        rex(e, size == 8, a->reg, nullptr, false);
        put(e, 0x8D);
        // Mod 00 with r/m 101 selects a 32-bit displacement from the next instruction. For r9 the
        // bytes are 4C 8D 0D and then the field.
        put(e, 0x05 | (a->reg & 7) << 3);  // RIP-relative
        // The field has to end the instruction: the relocation counts from the end of the field
        // and the processor from the next instruction, and the two agree only when nothing
        // follows.
        rel32_fn(e, b->fn_index, e->ins->loc);
    } else if (is(b, EK_LABEL)) {
        // The label's address, encoded as the memory operand [label].
        EncOperand mem;
        // Clearing leaves base_size, seg_prefix and the displacement at 0. The base has to be set
        // to NO_REG explicitly, because 0 is a real register number.
        memset(&mem, 0, sizeof mem);
        mem.kind = EK_MEM;
        mem.reg = NO_REG;
        mem.is_label = 1;
        mem.label = b->label;
        mem.addr_bits = (u8)e->bits;
        mem.loc = b->loc;
        enc_rm(e, size, 0x8D, 0x8D, a->reg, false, &mem, false);
    } else {
        bad_operands(e);
    }
}

static void enc_push_pop(AsmEncoder *e, bool push) {
    const EncOperand *a = &e->ops[0];
    if (e->nops != 1) {
        bad_operands(e);
        return;
    }
    if (is(a, EK_REG)) {
        u32 size = reg_size(a);
        // 64-bit code has no 32-bit push or pop, while 16- and 32-bit code takes both 2- and
        // 4-byte registers, with 0x66 for the size that is not the mode's own.
        bool ok = e->bits == 64 ? size == 8 : size == 2 || size == 4;
        if (!ok) {
            bad_operands(e);
            return;
        }
        // Push and pop are 64-bit in 64-bit code without REX.W.
        reg_in_opcode(e, e->bits == 64 ? 4 : size, push ? 0x50 : 0x58, a);
        return;
    }
    if (push && is(a, EK_IMM)) {
        i64 v = a->value;
        // 16-bit code pushes a word, so signed and unsigned 16-bit values are both taken.
        // Otherwise the value must fit signed 32 bits, which 64-bit code sign-extends.
        if (e->bits == 16 ? v < -32768 || v > 65535 : !fits_i32(v)) {
            no_fit(e, "");
            return;
        }
        // The processor sign-extends this byte, so the test is for the signed range: push(-1) is
        // 6A FF, but push(255) needs the long form.
        if (fits_i8(v)) {
            put(e, 0x6A);
            put(e, (u32)v & 0xFF);
        } else {
            put(e, 0x68);
            if (e->bits == 16)
                put16(e, (u64)v);
            else
                put32(e, (u64)v);
        }
        return;
    }
    bad_operands(e);
}

// ---------------------------------------------------------------------------
// Arithmetic, test, shifts, unary operations

static void enc_alu(AsmEncoder *e, u32 ext) {
    const EncOperand *a = &e->ops[0], *b = &e->ops[1];
    // The group's opcodes follow from the base: +0/+1 store into r/m, +2/+3 load into the
    // register, the odd one being the wider size. For sub the base is 5 * 8 = 0x28, so a 64-bit
    // subtraction from memory into a register uses 2B.
    u32 base = ext * 8;
    if (e->nops != 2) {
        bad_operands(e);
    } else if (is(a, EK_REG) && is(b, EK_REG)) {
        u32 size = pair_size(e, a, b);
        if (size) enc_rm(e, size, base, base + 1, b->reg, byte_rex(a) || byte_rex(b), a, false);
    } else if (is(a, EK_MEM) && is(b, EK_REG)) {
        enc_rm(e, reg_size(b), base, base + 1, b->reg, byte_rex(b), a, false);
    } else if (is(a, EK_REG) && is(b, EK_MEM)) {
        enc_rm(e, reg_size(a), base + 2, base + 3, a->reg, byte_rex(a), b, false);
    } else if (is(a, EK_REG) && is(b, EK_IMM)) {
        u32 size = reg_size(a);
        if (!imm_in_range(size, b->value)) {
            no_fit(e, "");
            return;
        }
        // Taken after the range check, so that a value written unsigned can still use the short
        // form: add(ax, 65535) becomes -1 and encodes as 66 83 C0 FF.
        i64 v = as_signed(size, b->value);
        if (size == 1) {
            // Byte operations have their own opcode with a one-byte immediate, so this case comes
            // before the sign-extended 0x83 form, which is for wider registers.
            enc_rm(e, 1, 0x80, 0x80, ext, byte_rex(a), a, false);
            put(e, (u32)v & 0xFF);
        } else if (fits_i8(v)) {
            enc_rm(e, size, 0x83, 0x83, ext, false, a, false);
            put(e, (u32)v & 0xFF);
        } else {
            enc_rm(e, size, 0x81, 0x81, ext, false, a, false);
            // An 8-byte operation also stores four bytes here, which the processor sign-extends;
            // imm_in_range has limited the value to match.
            imm_of_size(e, size, v);
        }
    } else {
        bad_operands(e);
    }
}

static void enc_test(AsmEncoder *e) {
    const EncOperand *a = &e->ops[0], *b = &e->ops[1];
    if (e->nops != 2) {
        bad_operands(e);
    } else if ((is(a, EK_REG) || is(a, EK_MEM)) && is(b, EK_REG)) {
        // With a memory operand the register alone gives the size, so pair_size is called for two
        // registers only.
        u32 size = is(a, EK_REG) ? pair_size(e, a, b) : reg_size(b);
        if (size) enc_rm(e, size, 0x84, 0x85, b->reg, byte_rex(a) || byte_rex(b), a, false);
    } else if (is(a, EK_REG) && is(b, EK_IMM)) {
        u32 size = reg_size(a);
        if (!imm_in_range(size, b->value)) {
            no_fit(e, "");
            return;
        }
        // test has no sign-extended byte immediate, so there is no short form as in enc_alu:
        // test(rax, 1) is 48 F7 C0 followed by four immediate bytes.
        enc_rm(e, size, 0xF6, 0xF7, 0, byte_rex(a), a, false);
        imm_of_size(e, size, b->value);
    } else {
        bad_operands(e);
    }
}

static void enc_shift(AsmEncoder *e, u32 ext) {
    const EncOperand *a = &e->ops[0], *b = &e->ops[1];
    if (e->nops != 2 || !is(a, EK_REG)) {
        bad_operands(e);
        return;
    }
    u32 size = reg_size(a);
    if (is(b, EK_IMM) && b->value == 1) {
        // A shift by one has its own opcode without an immediate byte, so it is tried before the
        // general count.
        enc_rm(e, size, 0xD0, 0xD1, ext, byte_rex(a), a, false);
    } else if (is_named_reg(b, 1, 1)) {  // cl
        enc_rm(e, size, 0xD2, 0xD3, ext, byte_rex(a), a, false);
    } else if (is(b, EK_IMM) && b->value >= 0 && b->value < (i64)size * 8) {
        // Counts run from 0 to one less than the width in bits, 0-31 for a 4-byte register. Larger
        // ones are refused, since the processor would mask them to a different shift.
        enc_rm(e, size, 0xC0, 0xC1, ext, byte_rex(a), a, false);
        put(e, (u32)b->value);
    } else {
        bad_operands(e);
    }
}

static void enc_unary(AsmEncoder *e, const UnaryRow *row) {
    const EncOperand *a = &e->ops[0];
    if (e->nops != 1 || !is(a, EK_REG)) {
        bad_operands(e);
        return;
    }
    enc_rm(e, reg_size(a), row->byte_op, row->op, row->ext, byte_rex(a), a, false);
}

static void enc_rdrand(AsmEncoder *e, u32 ext) {
    const EncOperand *a = &e->ops[0];
    if (e->nops != 1 || !is(a, EK_REG) || reg_size(a) == 1) {
        bad_operands(e);
        return;
    }
    // 0F C7 /6 is rdrand and /7 is rdseed. Both opcode arguments are the same because the one-byte
    // size was refused above.
    enc_rm(e, reg_size(a), 0xC7, 0xC7, ext, false, a, true);
}

// ---------------------------------------------------------------------------
// Jumps and calls

static void enc_far_jump(AsmEncoder *e, bool long_form) {
    const EncOperand *sel = &e->ops[0], *target = &e->ops[1];
    if (e->nops != 2 || !is(sel, EK_IMM) || !is(target, EK_LABEL)) {
        bad_operands(e);
    } else if (!e->blob) {
        aerr(e, e->ins->loc, "a far jump (ljmp/ljmpl) is in a code blob only");
    } else if (e->bits == 64) {
        aerr(e, e->ins->loc, "ljmp/ljmpl is not available in 64-bit code");
    } else if (sel->value < 0 || sel->value >= 65536) {
        aerr(e, e->ins->loc, "a far jump's selector is a 16-bit value");
    } else {
        // The prefix makes a jump from 16-bit code take a 32-bit offset, as a switch to 32-bit
        // code needs; in 32-bit code that is already the size, so both mnemonics give the same
        // bytes there.
        if (long_form && e->bits == 16) put(e, 0x66);
        put(e, 0xEA);
        // The offset is stored before the selector although the selector is the first operand. In
        // 16-bit code ljmp takes 5 bytes and ljmpl 8; in 32-bit code either takes 7.
        fixup(e, true, target->label, !long_form && e->bits == 16 ? 2 : 4, 0, e->ins->loc);
        put16(e, (u64)sel->value);
    }
}

static void enc_jmp_call(AsmEncoder *e, bool call) {
    const EncOperand *a = &e->ops[0];
    if (e->nops != 1) {
        bad_operands(e);
    } else if (!call && is(a, EK_LABEL)) {
        put(e, 0xE9);
        // The displacement has one width per mode, however near the label is, so the instruction's
        // length is known before the label is defined and later offsets never shift. This form is
        // for jmp; call with a label ends in the error below.
        fixup(e, false, a->label, e->bits == 16 ? 2 : 4, 0, e->ins->loc);
    } else if (is(a, EK_FN)) {
        put(e, call ? 0xE8 : 0xE9);
        rel32_fn(e, a->fn_index, e->ins->loc);
    } else if (is(a, EK_REG) && reg_size(a) == e->bits / 8) {
        // A near jump or call through a register uses the mode's own width, which the check above
        // enforces, so neither 0x66 nor REX.W is due; REX appears for r8-r15.
        rex(e, false, 0, a, false);
        put(e, 0xFF);
        emit_modrm(e, call ? 2 : 4, a);
    } else {
        bad_operands(e);
    }
}

static void enc_jcc(AsmEncoder *e, u32 cc) {
    const EncOperand *a = &e->ops[0];
    if (e->nops != 1 || !is(a, EK_LABEL)) {
        bad_operands(e);
        return;
    }
    put(e, 0x0F);
    put(e, 0x80 + cc);
    // The same fixed-width rule as for jmp: six bytes in 32- and 64-bit code, four in 16-bit code.
    fixup(e, false, a->label, e->bits == 16 ? 2 : 4, 0, e->ins->loc);
}

// ---------------------------------------------------------------------------
// Ports, system instructions, exchanges

static void enc_in_out(AsmEncoder *e, bool out) {
    // The operands are written destination first, so in has the accumulator first and out has the
    // port first.
    const EncOperand *acc = &e->ops[out ? 1 : 0], *port = &e->ops[out ? 0 : 1];
    if (e->nops != 2 || !is(acc, EK_REG) || acc->is_param || acc->is_arg || acc->reg != 0 ||
        acc->size == 8) {
        // The accumulator must be named as al, ax or eax: its size selects the instruction, which
        // a parameter or argN does not state, and there is no 64-bit port access.
        bad_operands(e);
        return;
    }
    bool dx = is_named_reg(port, 2, 2);
    if (!dx && !(is(port, EK_IMM) && port->value >= 0 && port->value <= 255)) {
        aerr(e, e->ins->loc, "'%.*s': the port is dx or an 8-bit immediate (mov(dx, port) first)",
             (int)e->ins->mnemonic_len, e->ins->mnemonic);
        return;
    }
    if (needs_66(e, acc->size)) put(e, 0x66);
    // Bit 3 selects the dx form and bit 0 the wider access: out(dx, eax) is E6 + 8 + 1 = EF,
    // in(al, 0x60) is E4 60.
    u32 op = (out ? 0xE6 : 0xE4) + (dx ? 8 : 0) + (acc->size == 1 ? 0 : 1);
    put(e, op);
    if (!dx) put(e, (u32)port->value);
}

static void enc_memsys(AsmEncoder *e, const MemsysRow *row) {
    const EncOperand *a = &e->ops[0];
    if (e->nops != 1 || !is(a, EK_MEM) || a->seg_prefix) {
        bad_operands(e);
        return;
    }
    // The address-size prefix and 0x66 may come in either order, but both have to precede the REX
    // prefix, which must touch the 0x0F.
    mem_prefixes(e, a);
    if (row->p66 == P66_ALWAYS || (row->p66 == P66_IN_16 && e->bits == 16)) put(e, 0x66);
    rex(e, row->rex_w, 0, a, false);
    put(e, 0x0F);
    put(e, row->op2);
    emit_modrm(e, row->ext, a);
}

static void enc_xchg(AsmEncoder *e) {
    const EncOperand *a = &e->ops[0], *b = &e->ops[1];
    if (e->nops != 2) {
        bad_operands(e);
    } else if (is(a, EK_REG) && is(b, EK_REG)) {
        u32 size = pair_size(e, a, b);
        // The first operand is in the reg field and the second in r/m, the reverse of enc_mov:
        // xchg(rax, rbx) is 48 87 C3. The result is the same either way, as the exchange is
        // symmetric.
        if (size) enc_rm(e, size, 0x86, 0x87, a->reg, byte_rex(a) || byte_rex(b), b, false);
    } else if (is(a, EK_REG) && is(b, EK_MEM)) {
        enc_rm(e, reg_size(a), 0x86, 0x87, a->reg, byte_rex(a), b, false);
    } else if (is(a, EK_MEM) && is(b, EK_REG)) {
        enc_rm(e, reg_size(b), 0x86, 0x87, b->reg, byte_rex(b), a, false);
    } else {
        bad_operands(e);
    }
}

// lock_cmpxchg (B0/B1) and lock_xadd (C0/C1): the segment prefix goes
// before the lock prefix.
static void enc_lock(AsmEncoder *e, u32 byte_op) {
    const EncOperand *a = &e->ops[0], *b = &e->ops[1];
    if (e->nops != 2 || !is(a, EK_MEM) || !is(b, EK_REG)) {
        bad_operands(e);
        return;
    }
    // Works on a copy so that the segment prefix can be cleared once written; enc_rm would
    // otherwise write it again after the lock prefix.
    EncOperand mem = *a;
    if (mem.seg_prefix) put(e, mem.seg_prefix);
    mem.seg_prefix = 0;
    put(e, 0xF0);
    // cmpxchg compares memory with the accumulator of the same size, which is implicit and not
    // among the operands; the register given here is the new value.
    enc_rm(e, reg_size(b), byte_op, byte_op + 1, b->reg, byte_rex(b), &mem, true);
}

static void enc_ltr(AsmEncoder *e) {
    const EncOperand *a = &e->ops[0];
    // A size of 0 is a parameter or argN, accepted because ltr reads just the low 16 bits of the
    // register. A register named at 1, 4 or 8 bytes is refused.
    if (e->nops != 1 || !is(a, EK_REG) || (a->size != 2 && a->size != 0)) {
        bad_operands(e);
        return;
    }
    rex(e, false, 0, a, false);
    put(e, 0x0F);
    put(e, 0x00);
    emit_modrm(e, 3, a);
}

// ---------------------------------------------------------------------------
// Dispatch

template <typename Row, size_t N>
static const Row *find_row(const Row (&rows)[N], const char *name, u32 len) {
    // The array is taken by reference so that its length is deduced, and a new table row needs no
    // count changed. The result points into the static table, and the first match wins.
    for (size_t i = 0; i < N; i++)
        if (name_is(name, len, rows[i].name)) return &rows[i];
    return nullptr;
}

bool encode_insn(AsmEncoder *e) {
    const char *m = e->ins->mnemonic;
    u32 len = e->ins->mnemonic_len;
    // Checked before the tables because the list spans two of them: fxsave and fxrstor are rows of
    // MEMSYS, the others of FIXED.
    for (const char *name : ONLY_64)
        if (name_is(m, len, name) && e->bits != 64) {
            aerr(e, e->ins->loc, "'%.*s' is a 64-bit instruction: not available in 16- or 32-bit code",
                 (int)len, m);
            // True means that the mnemonic was recognized, not that it was encoded. After an error
            // the caller has to look at the error flag; false would call a known mnemonic unknown.
            return true;
        }
    if (const FixedRow *row = find_row(FIXED, m, len)) {
        if (e->nops != 0) {
            bad_operands(e);
            return true;
        }
        for (u32 i = 0; i < row->count; i++) put(e, row->bytes[i]);
        return true;
    }
    if (name_is(m, len, "mov")) {
        enc_mov(e);
    } else if (name_is(m, len, "lea")) {
        enc_lea(e);
    } else if (name_is(m, len, "push") || name_is(m, len, "pop")) {
        // The name has already matched, so one letter settles which of the two it is: the second
        // is u in push and o in pop. The dispatch lines below use the same shortcut, with the
        // length 5 for ljmpl.
        enc_push_pop(e, m[1] == 'u');
    } else if (const ExtRow *alu = find_row(ALU, m, len)) {
        enc_alu(e, alu->ext);
    } else if (name_is(m, len, "test")) {
        enc_test(e);
    } else if (const ExtRow *shift = find_row(SHIFT, m, len)) {
        enc_shift(e, shift->ext);
    } else if (const UnaryRow *unary = find_row(UNARY, m, len)) {
        enc_unary(e, unary);
    } else if (name_is(m, len, "rdrand") || name_is(m, len, "rdseed")) {
        enc_rdrand(e, name_is(m, len, "rdrand") ? 6 : 7);
    } else if (name_is(m, len, "ljmp") || name_is(m, len, "ljmpl")) {
        enc_far_jump(e, len == 5);
    } else if (name_is(m, len, "jmp") || name_is(m, len, "call")) {
        enc_jmp_call(e, m[0] == 'c');
    } else if (const JccRow *jcc = find_row(JCC, m, len)) {
        enc_jcc(e, jcc->cc);
    } else if (name_is(m, len, "in") || name_is(m, len, "out")) {
        enc_in_out(e, m[0] == 'o');
    } else if (const MemsysRow *sys = find_row(MEMSYS, m, len)) {
        enc_memsys(e, sys);
    } else if (name_is(m, len, "xchg")) {
        enc_xchg(e);
    } else if (name_is(m, len, "lock_cmpxchg") || name_is(m, len, "lock_xadd")) {
        // The letter after "lock_" is c for cmpxchg and x for xadd.
        enc_lock(e, m[5] == 'c' ? 0xB0 : 0xC0);
    } else if (name_is(m, len, "ltr")) {
        enc_ltr(e);
    } else {
        // No byte has been written and no error reported here, so the caller is free to treat the
        // mnemonic otherwise.
        return false;
    }
    return true;
}

}  // namespace zasm
