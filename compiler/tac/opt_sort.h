// Ascending sorts of the optimiser's and the register allocator's small
// arrays, without the comparison callback per step the C library's sort
// makes. Short arrays are sorted by insertion, longer ones by heap sort
// (no recursion, no extra memory). Neither keeps the order of equal
// elements: the callers' orders are total (a pair's second word is an index
// that tells equal keys apart), so the result is the one any sort gives.
#pragma once

#include "../front/base.h"

void opt_sort_u32(u32 *v, u32 n);
void opt_sort_u64(u64 *v, u32 n);
// n pairs of words (key, then tie-break), by key and then tie-break.
void opt_sort_pairs(u64 *v, u32 n);
