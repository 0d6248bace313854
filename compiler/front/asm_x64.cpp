// The x86-64 assembler's driver: the label pass, operand resolution, the
// parameter and mode checks, the directives, the operand encoding (prefixes,
// REX, ModRM), fixups and relocations, and the three entry points. The
// mnemonics themselves are in asm_x64_insn.cpp.
#include "asm_x64.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace zasm;

// Where the unknown-instruction message sends the reader.
static const char k_doc_address[] = "https://zirk-lang.org/docs/regions/bytecode";

// ---------------------------------------------------------------------------
// Register tables

struct RegRow {
    // The tables hold string literals and are searched in order; a row is handed out by pointer
    // and lives as long as the program.
    const char *name;
    // Hardware number, 0 to 15 for general registers: the low three bits go into ModRM and bit 3
    // into the REX prefix, so r9 is 1 in ModRM plus a REX bit.
    u8 number;
    // Width in bytes; 0 in the control and segment tables, whose rows are told apart by operand
    // kind instead.
    u8 size;
};

// General registers by name; there are no ah, ch, dh, bh.
static const RegRow REGS[64] = {
    {"rax", 0, 8},   {"rcx", 1, 8},   {"rdx", 2, 8},    {"rbx", 3, 8},    {"rsp", 4, 8},
    {"rbp", 5, 8},   {"rsi", 6, 8},   {"rdi", 7, 8},    {"r8", 8, 8},     {"r9", 9, 8},
    {"r10", 10, 8},  {"r11", 11, 8},  {"r12", 12, 8},   {"r13", 13, 8},   {"r14", 14, 8},
    {"r15", 15, 8},  {"eax", 0, 4},   {"ecx", 1, 4},    {"edx", 2, 4},    {"ebx", 3, 4},
    {"esp", 4, 4},   {"ebp", 5, 4},   {"esi", 6, 4},    {"edi", 7, 4},    {"r8d", 8, 4},
    {"r9d", 9, 4},   {"r10d", 10, 4}, {"r11d", 11, 4},  {"r12d", 12, 4},  {"r13d", 13, 4},
    {"r14d", 14, 4}, {"r15d", 15, 4}, {"ax", 0, 2},     {"cx", 1, 2},     {"dx", 2, 2},
    {"bx", 3, 2},    {"sp", 4, 2},    {"bp", 5, 2},     {"si", 6, 2},     {"di", 7, 2},
    {"r8w", 8, 2},   {"r9w", 9, 2},   {"r10w", 10, 2},  {"r11w", 11, 2},  {"r12w", 12, 2},
    {"r13w", 13, 2}, {"r14w", 14, 2}, {"r15w", 15, 2},  {"al", 0, 1},     {"cl", 1, 1},
    {"dl", 2, 1},    {"bl", 3, 1},    {"spl", 4, 1},    {"bpl", 5, 1},    {"sil", 6, 1},
    {"dil", 7, 1},   {"r8b", 8, 1},   {"r9b", 9, 1},    {"r10b", 10, 1},  {"r11b", 11, 1},
    {"r12b", 12, 1}, {"r13b", 13, 1}, {"r14b", 14, 1},  {"r15b", 15, 1},
};

// The number is the one the instruction encodes, not the row index: cr3 sits in row 2.
static const RegRow CRS[] = {
    {"cr0", 0, 0}, {"cr2", 2, 0}, {"cr3", 3, 0}, {"cr4", 4, 0}, {"cr8", 8, 0},
};

// Numbers follow the segment register encoding of x86, es to gs as 0 to 5.
static const RegRow SEGS[] = {
    {"es", 0, 0}, {"cs", 1, 0}, {"ss", 2, 0}, {"ds", 3, 0}, {"fs", 4, 0}, {"gs", 5, 0},
};

// The registers the first four parameters arrive in, per ABI mode.
static const u8 PARAM_REGS[2][4] = {
    {1, 2, 8, 9},  // Windows and UEFI: rcx, rdx, r8, r9
    {7, 6, 2, 1},  // Linux, macOS and Vexo: rdi, rsi, rdx, rcx
};

// Indexed by the ABI mode, so its order must stay that of PARAM_REGS and CALL_CLOBBERS.
static const char *const PLATFORMS[2] = {"Windows and UEFI", "Linux, macOS and Vexo"};

// Registers a `call` overwrites, per ABI mode.
static const u8 CALL_CLOBBERS[2][9] = {
    {0, 1, 2, 8, 9, 10, 11, NO_REG, NO_REG},
    {0, 1, 2, 8, 9, 10, 11, 6, 7},
};

// Mnemonics whose first operand, when it is a plain register, counts as overwritten. An
// instruction that writes its first operand and is missing here would let a later read of a
// parameter in that register pass unnoticed.
static const char *const WRITES_FIRST[] = {
    "mov", "lea", "pop", "add", "or",  "and",    "sub",    "xor",  "shl", "shr",
    "sar", "inc", "dec", "not", "neg", "in",     "rdrand", "rdseed", "xchg",
};

// Registers an instruction changes without naming them as operands.
struct ImpliedWrites {
    const char *mnemonic;
    u8 regs[4];  // NO_REG ends the list
};

// By register number: cpuid fills rax, rcx, rdx and rbx (0 to 3), syscall leaves its result in rax
// and destroys rcx and r11, and the string moves advance rsi (6) and rdi (7) while counting rcx
// (1) down.
static const ImpliedWrites WRITES_IMPLIED[] = {
    {"cpuid", {0, 1, 2, 3}},
    {"rdtsc", {0, 2, NO_REG, NO_REG}},
    {"rdmsr", {0, 2, NO_REG, NO_REG}},
    {"syscall", {0, 1, 11, NO_REG}},
    {"rep_movsb", {1, 6, 7, NO_REG}},
    {"rep_movsq", {1, 6, 7, NO_REG}},
    {"rep_stosb", {1, 7, NO_REG, NO_REG}},
    {"rep_stosq", {1, 7, NO_REG, NO_REG}},
    {"lock_cmpxchg", {0, NO_REG, NO_REG, NO_REG}},
};

// Data directives and their value widths.
struct DataRow {
    const char *name;
    u32 width;
};

// The widths also index the range tables in enc_data, which have entries for 1, 2, 4 and 8 only.
static const DataRow DATA[] = {{"db", 1}, {"dw", 2}, {"dd", 4}, {"dq", 8}};

// ---------------------------------------------------------------------------
// Small helpers

namespace zasm {

// The text is a slice with a length and need not end in a zero byte, so the lengths are compared
// first; that also keeps a prefix such as "mo" from matching "mov".
bool name_is(const char *text, u32 len, const char *name) {
    size_t n = strlen(name);
    return len == n && memcmp(text, name, n) == 0;
}

// Delivers a message already formatted by the caller; the first error only.
static void report(AsmEncoder *e, SrcLoc loc, const char *message) {
    // The flag is sticky: once it is set the encoding loops stop, and follow-on errors caused by
    // the first one stay silent.
    if (e->error) return;
    e->error = true;
    zirk_diag_emit(e->diag, e->diag_user, DIAG_ERROR, loc, message, nullptr);
}

// Formats into 300 bytes and truncates beyond that. A caller with a longer message formats it in
// its own buffer and passes it to report, as check_params does.
void aerr(AsmEncoder *e, SrcLoc loc, const char *fmt, ...) {
    if (e->error) return;
    char buf[300];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    report(e, loc, buf);
}

// Reads e->ins, so it may be called only once encode has set the current instruction; the label
// pass runs earlier and reports through aerr with its own location.
void bad_operands(AsmEncoder *e) {
    aerr(e, e->ins->loc, "'%.*s' does not take these operands", (int)e->ins->mnemonic_len,
         e->ins->mnemonic);
}

bool same_size(AsmEncoder *e, const EncOperand *a, const EncOperand *b) {
    // A size of 0 means unknown and agrees with anything. Parameters, arg0-arg3 and immediates
    // resolve with size 0, so only two registers or operands of explicit, different widths are
    // refused.
    if (a->size && b->size && a->size != b->size) {
        aerr(e, e->ins->loc, "'%.*s': the operands have different sizes",
             (int)e->ins->mnemonic_len, e->ins->mnemonic);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------
// The code buffer

static bool grow(AsmEncoder *e) {
    if (e->oom) return false;
    // Capacity starts at 256 bytes and doubles. Above 0x40000000 growth is refused, because
    // doubling 0x80000000 would wrap the 32-bit capacity to 0.
    u32 cap = e->cap ? e->cap * 2 : 256;
    u8 *bigger = e->cap > 0x40000000u ? nullptr : static_cast<u8 *>(realloc(e->code, cap));
    // A failed realloc leaves the old block valid and still owned by e->code, so run_free can
    // release it.
    if (!bigger) {
        e->oom = true;
        return false;
    }
    e->code = bigger;
    e->cap = cap;
    return true;
}

// Running out of memory is not reported here: the byte is dropped and oom stays set, so emitters
// need no checks. run_encode looks at the flag once, before anything relies on the buffer's
// contents.
void put(AsmEncoder *e, u32 byte) {
    if (e->oom) return;
    if (e->len == e->cap && !grow(e)) return;
    e->code[e->len++] = (u8)byte;
}

// Least significant byte first, as x86 stores values: 0x1234 becomes 34 12.
void put16(AsmEncoder *e, u64 v) {
    for (int i = 0; i < 2; i++) put(e, (u32)(v >> (8 * i)) & 0xFF);
}

void put32(AsmEncoder *e, u64 v) {
    for (int i = 0; i < 4; i++) put(e, (u32)(v >> (8 * i)) & 0xFF);
}

void put64(AsmEncoder *e, u64 v) {
    for (int i = 0; i < 8; i++) put(e, (u32)(v >> (8 * i)) & 0xFF);
}

// Size 8 takes the last branch too and gets four bytes, since x86-64 instructions with a 64-bit
// operand generally carry a 32-bit immediate that the processor sign-extends. A full eight-byte
// value goes through put64.
void imm_of_size(AsmEncoder *e, u32 size, i64 v) {
    if (size == 1)
        put(e, (u32)v & 0xFF);
    else if (size == 2)
        put16(e, (u64)v);
    else
        put32(e, (u64)v);
}

// Reserves the field as zero bytes and records where it starts; apply_fixups writes the real value
// once each label has its offset. This lets a jump refer to a label further down. The offset must
// be taken before the zeros are put, as e->len moves with them.
void fixup(AsmEncoder *e, bool absolute, u32 label, u32 width, i64 addend, SrcLoc loc) {
    if (e->fixup_count == MAX_FIXUPS) {
        aerr(e, loc, "too many label references in one function");
        return;
    }
    AsmFixup *f = &e->fixups[e->fixup_count++];
    f->absolute = absolute;
    f->width = (u8)width;
    f->offset = e->len;
    f->label = label;
    f->addend = addend;
    f->loc = loc;
    for (u32 i = 0; i < width; i++) put(e, 0);
}

// The function's address is not known here, so the four-byte field stays zero and its offset goes
// into the relocation list that asm_x64_encode returns with the code.
void rel32_fn(AsmEncoder *e, u32 fn_index, SrcLoc loc) {
    if (e->reloc_count == MAX_RELOCS) {
        aerr(e, loc, "too many function references");
        return;
    }
    e->relocs[e->reloc_count].offset = e->len;
    e->relocs[e->reloc_count].fn_index = fn_index;
    e->reloc_count++;
    put32(e, 0);
}

// ---------------------------------------------------------------------------
// Operand encoding

u32 reg_size(const EncOperand *op) { return op->size ? op->size : 8; }

// Operand-size prefix. 16-bit code defaults to 16-bit operands and 32- and 64-bit code to 32-bit
// ones, so the prefix selects the other of the two. Sizes 1 and 8 never need it: byte operations
// have their own opcodes and 64 bits come from REX.W.
bool needs_66(const AsmEncoder *e, u32 size) {
    return (size == 4 && e->bits == 16) || (size == 2 && e->bits != 16);
}

void mem_prefixes(AsmEncoder *e, const EncOperand *mem) {
    if (mem->kind != EK_MEM) return;
    if (mem->seg_prefix) put(e, mem->seg_prefix);
    // The address-size prefix is needed when the base's width differs from the current mode: [ebx]
    // in 16-bit code gets 67. An addr_bits of 0 means the mode's own addressing already fits.
    if (mem->addr_bits && mem->addr_bits != e->bits) put(e, 0x67);
}

// Builds 0100WRXB with X left clear, because no operand form here has an index register. The byte
// is emitted only if a bit is set or it is forced: a 64-bit operation with reg_field 9 and rm rax
// gives 0x40 + 8 + 4 = 4C. NO_REG must be excluded before the comparison with 8, or a memory
// operand without a base could set B.
void rex(AsmEncoder *e, bool w, u32 reg_field, const EncOperand *rm, bool force) {
    u32 b = 0x40;
    if (w) b |= 8;
    if (reg_field >= 8) b |= 4;
    if (rm && (rm->kind == EK_REG || rm->kind == EK_MEM) && rm->reg != NO_REG && rm->reg >= 8)
        b |= 1;
    if (rm && rm->low_byte) force = true;
    if (b != 0x40 || force) put(e, b);
}

static bool fits_i8(i64 v) { return v >= -128 && v <= 127; }

// ModRM r/m of 16-bit addressing for each base register number (bx, bp, si,
// di); 0xFF where the register is no 16-bit base.
static const u8 RM16[8] = {0xFF, 0xFF, 0xFF, 7, 0xFF, 6, 4, 5};

// Writes ModRM, then the SIB byte and displacement where the form has them. Bit 3 of both register
// numbers is dropped here, so rex must have been called with the same operands.
void emit_modrm(AsmEncoder *e, u32 reg_field, const EncOperand *rm) {
    u32 r = (reg_field & 7) << 3;
    if (rm->kind != EK_MEM) {
        // Mode 11, register direct: reg_field 3 with rm 1 gives C0 + 18 + 1 = D9.
        put(e, 0xC0 | r | (rm->reg & 7));
        return;
    }
    i64 disp = rm->value;
    // A label's address is not final yet, so its displacement is always the full-width form and is
    // filled in by a fixup. The same ModRM byte 05 means RIP-relative in 64-bit addressing and an
    // absolute 32-bit address in 32-bit addressing, hence the different absolute flag.
    if (rm->is_label) {
        if (rm->addr_bits == 64) {
            put(e, 0x05 | r);  // RIP-relative
            fixup(e, false, rm->label, 4, disp, rm->loc);
        } else if (rm->addr_bits == 32) {
            put(e, 0x05 | r);
            fixup(e, true, rm->label, 4, disp, rm->loc);
        } else {
            put(e, 0x06 | r);
            fixup(e, true, rm->label, 2, disp, rm->loc);
        }
        return;
    }
    if (rm->reg == NO_REG) {  // absolute [fs + d] / [gs + d]: SIB without base or index
        put(e, 0x04 | r);
        put(e, 0x25);
        put32(e, (u64)disp);
        return;
    }
    if (rm->addr_bits == 16) {
        u32 m = rm->reg < 8 ? RM16[rm->reg] : 0xFF;
        if (m == 0xFF) {
            aerr(e, rm->loc, "a 16-bit memory base is bx, si, di or bp");
            return;
        }
        // bp without a displacement has no encoding of its own: mode 0 with r/m 6 means a bare
        // 16-bit address, the form the label branch uses. [bp] is therefore written as [bp+0] with
        // a one-byte displacement.
        if (disp == 0 && rm->reg != 5) {
            put(e, r | m);
        } else if (fits_i8(disp)) {
            put(e, 0x40 | r | m);
            put(e, (u32)disp & 0xFF);
        } else if (disp >= -32768 && disp <= 65535) {
            put(e, 0x80 | r | m);
            put16(e, (u64)disp);
        } else {
            aerr(e, rm->loc, "displacement does not fit in 16 bits");
        }
        return;
    }
    u32 low = rm->reg & 7;
    // Picks the shortest displacement: none for 0, one byte for -128 to 127, otherwise four, so
    // [rax+200] takes four. rbp and r13 (low bits 5) cannot use mode 0, which would mean a bare
    // 32-bit displacement, and get an explicit zero byte.
    u32 mod = disp == 0 && low != 5 ? 0 : fits_i8(disp) ? 1 : 2;
    put(e, (mod << 6) | r | low);
    // Low bits 4 in r/m announce a SIB byte rather than a base. 24 says no index and base 4, and
    // REX.B tells r12 from rsp.
    if (low == 4) put(e, 0x24);  // rsp and r12 need a SIB byte
    if (mod == 1) put(e, (u32)disp & 0xFF);
    if (mod == 2) put32(e, (u64)disp);
}

// A parameter resolves with size 0 and so never has low_byte set; its register number has to be
// looked at instead. In the SysV mode the first two parameters are in rdi and rsi, which need
// this.
bool byte_rex(const EncOperand *op) {
    return op->low_byte ||
           (op->kind == EK_REG && (op->is_param || op->is_arg) && op->reg >= 4 && op->reg <= 7);
}

// The common form of an instruction with one register field and one register-or-memory operand.
// The order is fixed by the processor: legacy prefixes, then REX directly before the opcode
// (elsewhere it is ignored), then 0F, opcode and ModRM. Size 8, op 89, reg_field 1 and rm rax give
// 48 89 C8. force_rex lets the caller ask for a REX on behalf of the reg_field register and counts
// for byte operations only.
void enc_rm(AsmEncoder *e, u32 size, u32 byte_op, u32 op, u32 reg_field, bool force_rex,
            const EncOperand *rm, bool two_byte) {
    mem_prefixes(e, rm);
    if (needs_66(e, size)) put(e, 0x66);
    // Byte registers 4-7 without a REX are ah-bh: a byte operation on a
    // parameter in rsi or rdi (sil, dil) needs one as spl-dil by name do.
    rex(e, size == 8, reg_field, rm, size == 1 && (force_rex || byte_rex(rm)));
    if (two_byte) put(e, 0x0F);
    put(e, size == 1 ? byte_op : op);
    emit_modrm(e, reg_field, rm);
}

}  // namespace zasm

// ---------------------------------------------------------------------------
// Names and operands

static i32 find_label(const AsmEncoder *e, const char *name, u32 len) {
    // Labels come from label_pass, which refuses duplicates, so the first match is the only one.
    for (u32 i = 0; i < e->label_count; i++)
        if (e->labels[i].name_len == len && memcmp(e->labels[i].name, name, len) == 0) return (i32)i;
    return -1;
}

static bool find_reg(const RegRow *rows, u32 count, const char *name, u32 len, const RegRow **out) {
    for (u32 i = 0; i < count; i++)
        if (name_is(name, len, rows[i].name)) {
            *out = &rows[i];
            return true;
        }
    return false;
}

// A register, control or segment register, one of the first four
// parameters, or arg0-arg3.
static bool resolve_regname(const AsmEncoder *e, const char *name, u32 len, EncOperand *out) {
    // The order of the searches decides who wins a name: real registers hide a parameter called
    // "rax", and a parameter called "arg0" hides the built-in arg0. Fields not set here keep the
    // caller's values, so the caller must pass a zeroed operand.
    const RegRow *row;
    if (find_reg(REGS, ZIRK_COUNTOF(REGS), name, len, &row)) {
        out->kind = EK_REG;
        out->reg = row->number;
        out->size = row->size;
        out->low_byte = row->size == 1 && row->number >= 4 && row->number <= 7;
        return true;
    }
    if (find_reg(CRS, ZIRK_COUNTOF(CRS), name, len, &row)) {
        out->kind = EK_CR;
        out->reg = row->number;
        return true;
    }
    if (find_reg(SEGS, ZIRK_COUNTOF(SEGS), name, len, &row)) {
        out->kind = EK_SEG;
        out->reg = row->number;
        return true;
    }
    // Only the four register parameters can be named; a fifth one falls through and is looked up
    // as a label or function instead.
    u32 named = !e->fn->params ? 0 : e->fn->param_count < 4 ? e->fn->param_count : 4;
    for (u32 i = 0; i < named; i++) {
        const AstParam *p = &e->fn->params[i];
        if (p->name && p->name_len == len && memcmp(p->name, name, len) == 0) {
            out->kind = EK_REG;
            // The size stays 0 on purpose of reg_size: it reads as 8 where a width is required,
            // yet same_size accepts it beside an operand of any width.
            out->reg = PARAM_REGS[e->mode][i];
            out->is_param = 1;
            out->param_index = (u8)i;
            return true;
        }
    }
    if (len == 4 && memcmp(name, "arg", 3) == 0 && name[3] >= '0' && name[3] <= '3') {
        out->kind = EK_REG;
        // arg2, for example, is r8 in mode 0 and rdx in mode 1.
        out->reg = PARAM_REGS[e->mode][name[3] - '0'];
        out->is_arg = 1;
        out->param_index = (u8)(name[3] - '0');
        return true;
    }
    return false;
}

static void resolve_memory(AsmEncoder *e, const AsmOperand *src, EncOperand *out) {
    out->kind = EK_MEM;
    out->reg = NO_REG;
    out->value = src->value;
    EncOperand base;
    memset(&base, 0, sizeof base);
    // fs and gs are tested first, since resolve_regname would return them as segment registers,
    // which are no memory base. The operand keeps NO_REG and its value becomes the absolute offset
    // within the segment.
    if (name_is(src->name, src->name_len, "fs") || name_is(src->name, src->name_len, "gs")) {
        out->seg_prefix = src->name[0] == 'f' ? 0x64 : 0x65;
        // The SIB form of an absolute address is 32-bit addressing, which
        // 16-bit code reaches only through the address-size prefix.
        out->addr_bits = e->bits == 16 ? 32 : 0;
    } else if (resolve_regname(e, src->name, src->name_len, &base) && base.kind == EK_REG) {
        bool by_param = base.is_param || base.is_arg;
        out->reg = base.reg;
        out->is_param = base.is_param;
        out->is_arg = base.is_arg;
        out->param_index = base.param_index;
        // Parameters and arg0-arg3 have no size of their own but hold a full 64-bit address.
        out->base_size = by_param ? 8 : base.size;
        // Byte registers are refused even in a blob; x86 has no 8-bit addressing. Which of the
        // other widths suits the current mode is decided later, in check_operands.
        if ((!e->blob && out->base_size != 8) || out->base_size == 1) {
            aerr(e, src->loc,
                 "'%.*s': a memory operand's base is a 64-bit register or a parameter (or fs, gs); "
                 "the 16- and 32-bit registers are a base in a code blob",
                 (int)src->name_len, src->name);
            return;
        }
        out->addr_bits = (u8)(8 * out->base_size);
    } else if (find_label(e, src->name, src->name_len) >= 0) {
        if (!e->blob) {
            aerr(e, src->loc, "a label as memory ([label]) is in a code blob only");
            return;
        }
        out->is_label = 1;
        out->label = (u32)find_label(e, src->name, src->name_len);
        out->addr_bits = (u8)e->bits;
    } else {
        aerr(e, src->loc,
             "'%.*s': a memory operand's base is a register, a parameter, a label (in a blob), fs or gs",
             (int)src->name_len, src->name);
        return;
    }
    // Applies to each form, labels included, because the widest displacement field is four bytes.
    if (src->value < INT32_MIN || src->value > INT32_MAX)
        aerr(e, src->loc, "displacement does not fit in 32 bits");
}

static void resolve_operand(AsmEncoder *e, const AsmOperand *src, EncOperand *out) {
    // The operand slots are reused from one instruction to the next, so old flags such as is_param
    // or low_byte must be wiped here.
    memset(out, 0, sizeof *out);
    out->loc = src->loc;
    out->name = src->name;
    out->name_len = src->name_len;
    out->reg = NO_REG;
    switch (src->kind) {
    case ASM_OPERAND_NAME: {
        if (!src->name) break;
        // Lookup goes from registers and parameters to labels and then to functions, so a label
        // hides a function of the same name.
        if (resolve_regname(e, src->name, src->name_len, out)) return;
        i32 label = find_label(e, src->name, src->name_len);
        if (label >= 0) {
            out->kind = EK_LABEL;
            out->label = (u32)label;
            return;
        }
        // Without a resolver no function name is known, and such a name ends in the error below.
        i32 index = e->resolve ? e->resolve(e->resolve_user, src->name, src->name_len) : -1;
        if (index >= 0) {
            out->kind = EK_FN;
            out->fn_index = (u32)index;
            return;
        }
        aerr(e, src->loc, "'%.*s' is not a register, control register, parameter, label or function",
             (int)src->name_len, src->name);
        return;
    }
    case ASM_OPERAND_INT:
        out->kind = EK_IMM;
        out->value = src->value;
        return;
    case ASM_OPERAND_MEM:
        if (!src->name) break;
        resolve_memory(e, src, out);
        return;
    default:
        break;
    }
    bad_operands(e);  // a record no parser makes
}

// ---------------------------------------------------------------------------
// Checks before the mnemonic

static bool in_list(const char *const *list, u32 count, const char *name, u32 len) {
    for (u32 i = 0; i < count; i++)
        if (name_is(name, len, list[i])) return true;
    return false;
}

// Works because the first 16 rows of REGS are the 64-bit names in number order; reordering that
// table would break the message.
static const char *reg64_name(u32 number) { return REGS[number & 15].name; }

// A parameter read after an instruction above wrote its register.
static void check_params(AsmEncoder *e) {
    for (u32 i = 0; i < e->nops && !e->error; i++) {
        const EncOperand *op = &e->ops[i];
        // arg0-arg3 are not tested: they name the register for an outgoing call and carry no
        // promise about its old contents.
        if ((op->kind != EK_REG && op->kind != EK_MEM) || !op->is_param || !e->written[op->reg])
            continue;
        char buf[400];
        snprintf(buf, sizeof buf,
                 "parameter '%.*s' arrives in %s on %s, which an instruction above overwrites: "
                 "read the parameters before writing their registers",
                 (int)op->name_len, op->name, reg64_name(op->reg), PLATFORMS[e->mode]);
        zasm::report(e, e->ins->loc, buf);
    }
}

// Follows the text order, not control flow; the marks never clear.
static void mark_written(AsmEncoder *e) {
    const AsmInstr *ins = e->ins;
    const char *m = ins->mnemonic;
    u32 len = ins->mnemonic_len;
    const EncOperand *first = e->nops > 0 ? &e->ops[0] : nullptr;
    const EncOperand *second = e->nops > 1 ? &e->ops[1] : nullptr;
    if (first && first->kind == EK_REG && !first->is_param &&
        in_list(WRITES_FIRST, ZIRK_COUNTOF(WRITES_FIRST), m, len))
        e->written[first->reg] = 1;
    for (const ImpliedWrites &w : WRITES_IMPLIED)
        if (name_is(m, len, w.mnemonic))
            for (u8 r : w.regs)
                if (r != NO_REG) e->written[r] = 1;
    // These two also store into their second operand: xchg swaps, and xadd leaves the old value
    // there.
    if (e->nops == 2 && second->kind == EK_REG && !second->is_param &&
        (name_is(m, len, "xchg") || name_is(m, len, "lock_xadd")))
        e->written[second->reg] = 1;
    if (name_is(m, len, "call"))
        for (u8 r : CALL_CLOBBERS[e->mode])
            if (r != NO_REG) e->written[r] = 1;
}

// Mode rules that hold whatever the mnemonic is. Since bits(...) can change e->bits in mid-blob,
// each instruction is checked against the mode in force at its place.
static void check_operands(AsmEncoder *e) {
    SrcLoc at = e->ins->loc;
    for (u32 i = 0; i < e->nops && !e->error; i++) {
        const EncOperand *op = &e->ops[i];
        if (e->blob && op->kind == EK_FN) aerr(e, at, "a code blob may not name a zirk function");
        if (e->blob && op->is_arg) aerr(e, at, "a code blob may not use arg0-arg3 (it makes no zirk call)");
        if (e->bits == 64) continue;
        if (op->kind == EK_CR && op->reg == 8) aerr(e, at, "cr8 needs 64-bit code");
        // Parameters count as 8 bytes through reg_size, so 16- and 32-bit code cannot use them
        // either. Registers 8 to 15 and spl to dil need a REX prefix, which exists in 64-bit mode
        // only.
        if (op->kind == EK_REG && (reg_size(op) == 8 || op->reg >= 8 || op->low_byte))
            aerr(e, at, "a 64-bit register, r8-r15, or spl/bpl/sil/dil is not available in 16- or 32-bit code");
    }
    for (u32 i = 0; i < e->nops && !e->error; i++) {
        const EncOperand *op = &e->ops[i];
        // Operands on fs, gs or a label have no base register to check.
        if (op->kind != EK_MEM || op->reg == NO_REG) continue;
        if (e->bits != 64 && op->reg >= 8)
            aerr(e, at, "r8-r15 is not a memory base in 16- or 32-bit code");
        else if (op->base_size == 2 && e->bits != 16)
            aerr(e, at, "16-bit addressing (bx, si, di, bp) is only in 16-bit code");
        else if (op->base_size == 4 && e->bits == 64)
            aerr(e, at, "a 32-bit register is not a memory base in 64-bit code (use a 64-bit register)");
        else if (op->base_size == 8 && e->bits != 64)
            aerr(e, at, "a 64-bit register is not a memory base in 16- or 32-bit code");
    }
}

// ---------------------------------------------------------------------------
// Directives

static void enc_data(AsmEncoder *e, u32 width) {
    if (e->nops == 0) {
        bad_operands(e);
        return;
    }
    // Indexed by width. Up to four bytes, both signed and unsigned values are accepted, so db(-1)
    // and db(255) both store FF while db(256) is refused.
    static const i64 lo[9] = {0, -128, -32768, 0, INT32_MIN, 0, 0, 0, INT64_MIN};
    static const i64 hi[9] = {0, 255, 65535, 0, 4294967295LL, 0, 0, 0, INT64_MAX};
    for (u32 i = 0; i < e->nops && !e->error; i++) {
        const EncOperand *op = &e->ops[i];
        if (op->kind == EK_IMM) {
            if (op->value < lo[width] || op->value > hi[width]) {
                char buf[96];
                snprintf(buf, sizeof buf, "the value does not fit in %d byte%s", (int)width,
                         width > 1 ? "s" : "");
                zasm::report(e, op->loc, buf);
                return;
            }
            for (u32 b = 0; b < width; b++) put(e, (u32)((u64)op->value >> (8 * b)) & 0xFF);
        } else if (op->kind == EK_LABEL) {
            if (!e->blob) {
                aerr(e, op->loc, "a label as a data value is in a code blob only");
                return;
            }
            // The label's absolute address, origin included; whether it fits the width is checked
            // in apply_fixups.
            fixup(e, true, op->label, width, 0, e->ins->loc);
        } else {
            bad_operands(e);
        }
    }
}

// True when the instruction was a directive (encoded or reported).
static bool enc_directive(AsmEncoder *e) {
    const AsmInstr *ins = e->ins;
    // With no operands this slot still holds an earlier instruction's data, so each use below
    // tests e->nops first.
    const EncOperand *op = &e->ops[0];
    for (const DataRow &d : DATA)
        if (name_is(ins->mnemonic, ins->mnemonic_len, d.name)) {
            enc_data(e, d.width);
            return true;
        }
    if (name_is(ins->mnemonic, ins->mnemonic_len, "bits")) {
        // From here on the new mode decides prefixes and addressing for the instructions that
        // follow in the text; bytes already written are unaffected.
        if (!e->blob)
            aerr(e, ins->loc, "bits(...) is only in a code blob (a @bits #bytecode function)");
        else if (e->nops != 1 || op->kind != EK_IMM ||
                 (op->value != 16 && op->value != 32 && op->value != 64))
            aerr(e, ins->loc, "bits(16), bits(32) or bits(64) switches the mode");
        else
            e->bits = (u32)op->value;
        return true;
    }
    if (name_is(ins->mnemonic, ins->mnemonic_len, "label")) {
        // The label pass made sure of the one name; it resolves to its label.
        if (e->nops == 1 && op->kind == EK_LABEL)
            e->labels[op->label].offset = e->len;
        else
            aerr(e, ins->loc, "label(name) takes one name");
        return true;
    }
    if (name_is(ins->mnemonic, ins->mnemonic_len, "align")) {
        if (e->nops != 1 || op->kind != EK_IMM || op->value < 1 || op->value > 4096) {
            aerr(e, ins->loc, "align(n) pads with nop to a multiple of n bytes (1..4096)");
            return true;
        }
        while (e->len % (u32)op->value != 0 && !e->oom) put(e, 0x90);
        return true;
    }
    return false;
}

// ---------------------------------------------------------------------------
// One instruction and one run

static void encode(AsmEncoder *e, const AsmInstr *ins) {
    e->ins = ins;
    e->nops = ins->operand_count < AST_MAX_ASM_OPERANDS ? ins->operand_count : AST_MAX_ASM_OPERANDS;
    for (u32 i = 0; i < e->nops && !e->error; i++) resolve_operand(e, &ins->operands[i], &e->ops[i]);
    if (e->error) return;
    check_params(e);
    if (e->error) return;
    mark_written(e);
    check_operands(e);
    if (e->error) return;
    if (enc_directive(e)) return;
    if (encode_insn(e)) return;
    aerr(e, ins->loc, "unknown instruction '%.*s': #bytecode takes the instructions listed at %s",
         (int)ins->mnemonic_len, ins->mnemonic, k_doc_address);
}

// Registers the label names before any instruction is encoded, so that operands can refer to
// labels defined further down. Offsets stay -1 until the label directive is reached in the main
// pass.
static void label_pass(AsmEncoder *e) {
    const AstFn *fn = e->fn;
    for (u32 i = 0; i < fn->asm_count && !e->error; i++) {
        const AsmInstr *ins = &fn->asm_[i];
        if (!name_is(ins->mnemonic, ins->mnemonic_len, "label")) continue;
        const AsmOperand *op = &ins->operands[0];
        if (ins->operand_count != 1 || op->kind != ASM_OPERAND_NAME || !op->name) {
            aerr(e, ins->loc, "label(name) takes one name");
            return;
        }
        EncOperand probe;
        memset(&probe, 0, sizeof probe);
        // Operand lookup tries registers and parameters first, so a label with such a name could
        // never be referred to.
        if (resolve_regname(e, op->name, op->name_len, &probe)) {
            aerr(e, op->loc, "label '%.*s' has the name of a register or parameter", (int)op->name_len,
                 op->name);
            return;
        }
        if (find_label(e, op->name, op->name_len) >= 0) {
            aerr(e, op->loc, "label '%.*s' is defined twice", (int)op->name_len, op->name);
            return;
        }
        if (e->label_count == MAX_LABELS) {
            aerr(e, op->loc, "too many labels");
            return;
        }
        AsmLabel *l = &e->labels[e->label_count++];
        l->name = op->name;
        l->name_len = op->name_len;
        l->offset = -1;
    }
}

// Looks at the last entry in the text only. A label or data directive after the final jmp makes
// this false, as does an empty body, and run_encode then appends a ret.
static bool ends_in_jump(const AstFn *fn) {
    if (fn->asm_count == 0) return false;
    const AsmInstr *last = &fn->asm_[fn->asm_count - 1];
    static const char *const enders[] = {"ret", "jmp", "iretq", "retfq"};
    return in_list(enders, ZIRK_COUNTOF(enders), last->mnemonic, last->mnemonic_len);
}

// Runs after the whole text is encoded, when each label has its offset. It writes into the buffer
// directly, without put, so each field must already have been reserved in full.
static void apply_fixups(AsmEncoder *e) {
    for (u32 i = 0; i < e->fixup_count && !e->error; i++) {
        const AsmFixup *f = &e->fixups[i];
        i64 at = e->labels[f->label].offset;
        i64 v = 0;
        if (f->absolute) {
            // Address = offset + origin + addend. With origin 0x7C00 and offset 0x10, a two-byte
            // field gets 10 7C.
            bool over = __builtin_add_overflow(at, e->origin, &v);
            over |= __builtin_add_overflow(v, f->addend, &v);
            // The width test comes first because an eight-byte field would make the shift 64 bits,
            // which is undefined in C++.
            if (f->width < 8 && (over || v < 0 || (u64)v >> (8 * f->width) != 0)) {
                aerr(e, f->loc, "a label's address does not fit the value's width");
                return;
            }
        } else {
            // Relative to the end of the field: a one-byte field at offset 5 that targets offset 0
            // gets 0 - 6 = -6, stored as FA. One byte reaches from -128 to 127.
            v = at + f->addend - (i64)(f->offset + f->width);
            i64 lim = (i64)1 << (8 * f->width - 1);
            if (f->width < 8 && (v < -lim || v >= lim)) {
                aerr(e, f->loc, "a jump is too far for its displacement");
                return;
            }
        }
        for (u32 b = 0; b < f->width; b++) e->code[f->offset + b] = (u8)((u64)v >> (8 * b));
    }
}

static void run_encode(AsmEncoder *e) {
    const AstFn *fn = e->fn;
    label_pass(e);
    for (u32 i = 0; i < fn->asm_count && !e->error; i++) encode(e, &fn->asm_[i]);
    if (e->error) return;
    // An ordinary function that does not end in a jump gets a ret; a blob stays exactly as
    // written.
    if (!e->blob && !ends_in_jump(fn)) put(e, 0xC3);
    // Must come before apply_fixups: with bytes dropped, recorded offsets could lie outside the
    // buffer.
    if (e->oom) {
        aerr(e, fn->loc, "out of memory encoding the function");
        return;
    }
    apply_fixups(e);
}

// ---------------------------------------------------------------------------
// Entry points

static AsmEncoder *run_new(const AstFn *fn, u32 mode, AsmResolveFn resolve, void *resolve_user,
                           DiagFn diag, void *user) {
    // The mode indexes the two-row ABI tables, so it is bounded here once for all later uses. Bad
    // arguments give null without a diagnostic.
    if (!fn || mode > ASM_ABI_SYSV || (fn->asm_count && !fn->asm_)) return nullptr;
    // The zero fill matters: the counters, the written marks, the error flags and the empty code
    // buffer all start from it.
    AsmEncoder *e = static_cast<AsmEncoder *>(calloc(1, sizeof(AsmEncoder)));
    if (!e) return nullptr;
    e->fn = fn;
    e->mode = mode;
    e->blob = fn->blob_bits != 0;
    // Ordinary functions, and blobs whose width is not 16 or 32, start in 64-bit mode.
    e->bits = fn->blob_bits == 16 || fn->blob_bits == 32 ? fn->blob_bits : 64;
    e->origin = fn->has_org ? fn->org : 0;
    e->resolve = resolve;
    e->resolve_user = resolve_user;
    e->diag = diag;
    e->diag_user = user;
    run_encode(e);
    // Returned even when encoding failed, so callers must test both for null and for e->error, and
    // release it with run_free.
    return e;
}

static void run_free(AsmEncoder *e) {
    if (!e) return;
    free(e->code);
    free(e);
}

bool asm_x64_encode(ZirkArena *arena, const AstFn *fn, u32 mode, AsmResolveFn resolve,
                    void *resolve_user, u8 **out_code, u32 *out_len, AsmReloc **out_relocs,
                    u32 *out_reloc_count, DiagFn diag, void *user) {
    // The outputs are cleared first, so a caller sees null and 0 on each failing path. A null
    // output pointer is allowed.
    if (out_code) *out_code = nullptr;
    if (out_len) *out_len = 0;
    if (out_relocs) *out_relocs = nullptr;
    if (out_reloc_count) *out_reloc_count = 0;
    AsmEncoder *e = run_new(fn, mode, resolve, resolve_user, diag, user);
    if (!e || e->error) {
        run_free(e);
        return false;
    }
    bool ok = true;
    if (arena && out_code && out_len) {
        // One byte at least, so that an empty blob still has an address.
        u8 *code = static_cast<u8 *>(zirk_arena_alloc(arena, e->len ? e->len : 1, 16));
        // The encoder's buffer is temporary; the result is copied into the arena and outlives
        // run_free.
        if (code) {
            if (e->len) memcpy(code, e->code, e->len);
            *out_code = code;
            *out_len = e->len;
        } else {
            ok = false;
        }
    }
    if (ok && arena && out_relocs && out_reloc_count && e->reloc_count) {
        AsmReloc *relocs = zirk_arena_array<AsmReloc>(arena, e->reloc_count);
        if (relocs) {
            memcpy(relocs, e->relocs, e->reloc_count * sizeof(AsmReloc));
            *out_relocs = relocs;
            *out_reloc_count = e->reloc_count;
        } else {
            ok = false;
        }
    }
    // The code may already have been handed out when the relocation array fails, so everything is
    // taken back: the caller gets both or neither.
    if (!ok) {
        if (out_code) *out_code = nullptr;
        if (out_len) *out_len = 0;
        if (out_relocs) *out_relocs = nullptr;
        if (out_reloc_count) *out_reloc_count = 0;
    }
    run_free(e);
    return ok;
}

bool asm_x64_check(const AstFn *fn, AsmResolveFn resolve, void *resolve_user, DiagFn diag,
                   void *user) {
    // Both ABI modes are tried because a parameter's register differs between them, and so does
    // which write destroys it. Stopping at the first failure keeps the same mistake from being
    // reported twice.
    for (u32 mode = ASM_ABI_WIN64; mode <= ASM_ABI_SYSV; mode++) {
        AsmEncoder *e = run_new(fn, mode, resolve, resolve_user, diag, user);
        bool ok = e && !e->error;
        run_free(e);
        if (!ok) return false;
    }
    return true;
}

bool asm_x64_blob_label_offset(const AstFn *fn, const char *name, u32 len, i64 *out_offset,
                               DiagFn diag, void *user) {
    if (out_offset) *out_offset = -1;
    // The whole blob is encoded, as a label's offset depends on the length of everything before
    // it. No resolver is passed, since a blob may not name functions anyway.
    AsmEncoder *e = run_new(fn, ASM_ABI_WIN64, nullptr, nullptr, diag, user);
    bool ok = e && !e->error;
    if (ok && out_offset && name) {
        i32 label = find_label(e, name, len);
        // An unknown name is not an error: the result is still true and the offset stays -1. The
        // offset does not include the origin.
        if (label >= 0) *out_offset = e->labels[label].offset;
    }
    run_free(e);
    return ok;
}
