// The x86-64 assembler of #bytecode functions and code blobs.
//
// A #bytecode function is a list of `mnemonic(operand, ...);` instructions
// (AsmInstr records, read by the parser). Without @bits it is an ordinary
// function of the program: 64-bit code, its first four parameters usable as
// the registers the C calling convention passes them in, calls and jumps to
// other functions left as relocations, and a `ret` appended at the end. With
// @bits(16|32) it is a code blob: raw machine code the program copies
// elsewhere, which may switch modes with bits(n), use labels as values, data
// and memory operands, and make far jumps, but names no function of the
// program and gets no `ret`.
//
// Every entry point assembles from scratch (nothing is kept between calls) and
// reports the first error it meets through the DiagFn, formatting the message
// into a short-lived local buffer; a receiver that keeps it copies it.
#pragma once

#include "ast.h"

// Calling conventions a function is assembled for; they decide which
// registers the parameters and arg0-arg3 stand for.
enum : u32 {
    ASM_ABI_WIN64 = 0,  // Windows and UEFI: rcx, rdx, r8, r9
    ASM_ABI_SYSV = 1,   // Linux, macOS and Vexo: rdi, rsi, rdx, rcx
};

// A call or jump to, or the address of, another function of the program.
// The 4-byte field at `offset` holds 0; whoever places the code writes into
// it the displacement from the end of the field to the function's entry.
struct AsmReloc {
    u32 offset;    // code offset of the 4-byte field
    u32 fn_index;  // as the resolver answered it
};

// Looks up a function of the program by name (not NUL-terminated): its index,
// or a negative value when there is none. A null resolver knows no function.
typedef i32 (*AsmResolveFn)(void *user, const char *name, u32 len);

// Assembles fn for the ABI mode. On success copies the code into the arena at
// 16-byte alignment (when arena, out_code and out_len are all given) and the
// relocations (when out_relocs and out_reloc_count are given and there is at
// least one). The outputs are cleared first. False after an assembler error
// (reported) or when the encoder or an arena copy cannot be allocated.
bool asm_x64_encode(ZirkArena *arena, const AstFn *fn, u32 mode, AsmResolveFn resolve,
                    void *resolve_user, u8 **out_code, u32 *out_len, AsmReloc **out_relocs,
                    u32 *out_reloc_count, DiagFn diag, void *user);

// True when fn assembles cleanly for Windows and then (only then) for System V.
bool asm_x64_check(const AstFn *fn, AsmResolveFn resolve, void *resolve_user, DiagFn diag,
                   void *user);

// Assembles a code blob in mode 0 without a resolver; true when it assembles.
// *out_offset is the byte offset of the label from the start of the code (the
// @org address not added), or -1 when the blob has no such label.
bool asm_x64_blob_label_offset(const AstFn *fn, const char *name, u32 len, i64 *out_offset,
                               DiagFn diag, void *user);

// ---------------------------------------------------------------------------
// Internal to the assembler: what asm_x64.cpp (driver, operands, directives)
// and asm_x64_insn.cpp (the mnemonics) share. No other module uses it.
// ---------------------------------------------------------------------------

namespace zasm {

enum : u32 {
    MAX_LABELS = 256,
    MAX_FIXUPS = 1024,
    MAX_RELOCS = 1024,
    NO_REG = 0xFF,
};

enum EncKind : u8 {
    EK_REG,    // general register, parameter or arg0-arg3
    EK_CR,     // control register
    EK_SEG,    // segment register
    EK_IMM,
    EK_MEM,
    EK_LABEL,
    EK_FN,     // a function of the program
};

// One resolved operand.
struct EncOperand {
    u8 kind;          // EncKind
    u8 reg;           // register number (EK_REG, EK_CR, EK_SEG); memory base or NO_REG
    u8 size;          // EK_REG: bytes; 0 for a parameter or argN, sized by use
    u8 is_param;      // named by a parameter's name (register or memory base)
    u8 is_arg;        // arg0-arg3 (register or memory base)
    u8 param_index;
    u8 low_byte;      // spl, bpl, sil or dil: needs a REX prefix
    u8 base_size;     // EK_MEM with a base: the base register's size (8 for a parameter)
    u8 addr_bits;     // EK_MEM: 16, 32 or 64, or 0 (fs/gs outside 16-bit code)
    u8 is_label;      // EK_MEM: [label]
    u8 seg_prefix;    // EK_MEM: 0x64 (fs) or 0x65 (gs) for an absolute [fs + d] / [gs + d]
    u32 label;        // EK_LABEL, [label]: label index
    u32 fn_index;     // EK_FN
    i64 value;        // EK_IMM: the value; EK_MEM: the displacement
    const char *name; // the written name (registers, labels, functions, bases)
    u32 name_len;
    SrcLoc loc;
};

struct AsmLabel {
    const char *name;
    u32 name_len;
    i64 offset;       // -1 until defined
};

struct AsmFixup {
    u8 absolute;      // else relative to the end of the field
    u8 width;         // 1, 2, 4 or 8 bytes
    u32 offset;       // code offset of the field
    u32 label;
    i64 addend;
    SrcLoc loc;
};

// The state of one run; allocated zeroed, freed at the end of the entry point.
struct AsmEncoder {
    const AstFn *fn;
    u32 mode;         // ASM_ABI_*
    u32 bits;         // current processor mode: 16, 32 or 64
    bool blob;        // the function has @bits
    i64 origin;       // @org, 0 without one
    u8 *code;         // malloc'd; first 256 bytes, doubling
    u32 len;
    u32 cap;
    bool oom;         // growth failed: no more bytes are written
    AsmLabel labels[MAX_LABELS];
    u32 label_count;
    AsmFixup fixups[MAX_FIXUPS];
    u32 fixup_count;
    AsmReloc relocs[MAX_RELOCS];
    u32 reloc_count;
    u8 written[16];   // registers an instruction above wrote
    AsmResolveFn resolve;
    void *resolve_user;
    DiagFn diag;
    void *diag_user;
    bool error;       // the first error ends the run
    // The instruction being encoded and its resolved operands.
    const AsmInstr *ins;
    EncOperand ops[AST_MAX_ASM_OPERANDS];
    u32 nops;
};

bool name_is(const char *text, u32 len, const char *name);

// Reports one error (message formatted into a local 300-byte buffer) and
// sets the error flag; nothing once the flag is set.
void aerr(AsmEncoder *e, SrcLoc loc, const char *fmt, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;
// "'<mnemonic>' does not take these operands" at the instruction.
void bad_operands(AsmEncoder *e);
// False (reported) when two register operands have different sizes.
bool same_size(AsmEncoder *e, const EncOperand *a, const EncOperand *b);

void put(AsmEncoder *e, u32 byte);
void put16(AsmEncoder *e, u64 v);
void put32(AsmEncoder *e, u64 v);
void put64(AsmEncoder *e, u64 v);
// 1, 2 or 4 bytes by operand size (4 for 8-byte operands).
void imm_of_size(AsmEncoder *e, u32 size, i64 v);
// Records an AsmFixup and writes `width` zero bytes.
void fixup(AsmEncoder *e, bool absolute, u32 label, u32 width, i64 addend, SrcLoc loc);
// Records an AsmReloc and writes four zero bytes.
void rel32_fn(AsmEncoder *e, u32 fn_index, SrcLoc loc);

// The size a register operand is used at: its own, or 8 for a parameter.
u32 reg_size(const EncOperand *op);
// True when the operand-size prefix 0x66 is due for an operation of `size`
// bytes in the current mode.
bool needs_66(const AsmEncoder *e, u32 size);
// The segment and address-size prefixes of a memory operand.
void mem_prefixes(AsmEncoder *e, const EncOperand *mem);
// A REX prefix when a bit is set or `force` is (spl, bpl, sil, dil).
void rex(AsmEncoder *e, bool w, u32 reg_field, const EncOperand *rm, bool force);
// ModRM (and SIB, displacement, [label] fixup) of the r/m operand.
void emit_modrm(AsmEncoder *e, u32 reg_field, const EncOperand *rm);
// Whether a byte-sized use of the register needs a REX prefix (spl-dil by
// name, or a parameter or argN arriving in rsp-rdi).
bool byte_rex(const EncOperand *op);
// Prefixes, REX, optional 0x0F, the opcode (byte form for size 1) and ModRM.
void enc_rm(AsmEncoder *e, u32 size, u32 byte_op, u32 op, u32 reg_field, bool force_rex,
            const EncOperand *rm, bool two_byte);

// Encodes the current instruction when its mnemonic is one of the machine
// instructions; false when the mnemonic is unknown (nothing reported).
bool encode_insn(AsmEncoder *e);

}  // namespace zasm
