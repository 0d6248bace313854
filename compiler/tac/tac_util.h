// Small services of the native back end over a TacModule: folding equal
// constant strings, the names a symbol map shows, and the magic numbers that
// turn an integer division by a constant into a multiply-high and shifts.
#pragma once

#include "tac.h"

// Folds every plain constant string into the first equal one: const_str and
// trap operands naming a folded string are pointed at the kept copy, and the
// folded string becomes empty (its index stays valid). Strings that a string
// relocation holds or targets, and blobs (alignment 2 or more), are kept and
// never serve as a kept copy. Does nothing for null or when memory runs out.
void tac_dedupe_strings(TacModule *m);

// Name under which a symbol map shows function `fn`: "module.name" for a
// function outside the root module, "Qualifier.name" for a method, else the
// function's own name. A qualified name is written into `buf` (no NUL) only
// when it is shorter than `size`; `*out` points at the bytes of the result.
// An index out of range gives the empty name.
u32 tac_fn_display_name(const TacModule *m, u32 fn, char *buf, u32 size, const char **out);

// Multiplier, shift and add flag for dividing 64-bit values by the constant
// `d`. False, with the outputs untouched, for divisors needing no magic: 0, 1,
// 2, powers of two, and for signed division those with bit 63 set.
//   unsigned: t = mulhi(n, magic); q = add ? (((n - t) >> 1) + t) >> shift
//                                          : t >> shift
//   signed:   t = mulhi_signed(n, magic) (+ n when add); t >>= shift
//             (arithmetic); q = t + 1 when t < 0, else t
bool tac_div_magic(u64 d, bool is_unsigned, u64 *magic, u32 *shift, u8 *add);
