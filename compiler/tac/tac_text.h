// TAC text: a readable and writable form of a whole TacModule (`.tac` files).
//
// The form is the text dump (tac_dump.h) with the records the dump leaves
// out: module flags, strings with escapes and alignments, string relocations,
// globals, C signatures, module names, components, and per function its
// result kind, register and local kinds, flags, link names, C signature and
// machine code; per instruction the fields the dump does not show, and the
// source position. One line per record; docs/tac-text.md describes it.
//
// tac_text_write followed by tac_text_read gives back a module whose records
// equal the original's (and so dumps the same), for every well-formed module.
#pragma once

#include <cstdio>

#include "tac.h"

struct TacTextError {
    u32 line;  // 1-based; 0 when the error has no place (out of memory)
    u32 col;   // 1-based, in bytes
    char message[160];
};

// Reads a module into `arena` from `len` bytes (no NUL needed). On the first
// error returns null and fills *err; never reads outside the text. The module
// is checked as it is read: register, local, block, function, string, global
// and signature numbers must lie inside what the module declares.
TacModule *tac_text_read(ZirkArena *arena, const char *text, u64 len, TacTextError *err);

// The same with flags: TAC_TEXT_UNCHECKED skips the checks of numbers
// against what the module declares (registers, locals, blocks, functions,
// strings, globals, signatures), so that a module built with numbers out of
// range (a test of how consumers cope with it) reads back as written.
enum : u32 { TAC_TEXT_UNCHECKED = 1 };
TacModule *tac_text_read_flags(ZirkArena *arena, const char *text, u64 len, u32 flags, TacTextError *err);

// Writes the module; false when the stream fails, memory runs out or an
// operand names a register no text can (outside 0 to 4294967295): what it
// writes then does not read back. A jump or branch target no block number
// can name (an unchecked module's -1) is written as a plain number, which
// the unchecked reader takes back.
bool tac_text_write(const TacModule *m, FILE *out);

// Name of an RtypeKind as the text writes it ("i64", "ptr" ...); null when
// the kind has no name (the text then writes its number).
const char *tac_text_kind_name(u32 kind);

// The operands of opcode `op` that name a register in every consumer, so that
// a number there (`add %r4, 1`) has no meaning and the checked reader refuses
// it: bit 0 for operand A, bit 1 for operand B.
u32 tac_text_register_operands(u32 op);
