// Dead-function elimination: finds the functions and read-only strings a
// program can reach from its entry points (following calls only from
// reachable blocks, and folding branches on parameters that every caller
// passes as one constant), gives every other function a body that traps with
// "trap: unreachable function\n", empties the strings nothing reachable uses
// and drops the string relocations they hold. Runs at most once per module.
#pragma once

#include <cstdio>

#include "tac.h"

struct TacDceOptions {
    u8 library;             // library mode: no entry point needed, pub functions are roots
    const char *drop_name;  // functions of exactly this name count as unreachable; null or "" none
    FILE *report;           // where the per-module report goes; null for none
};

// The process-wide switch (on at start).
void zirk_set_dce(bool on);
bool zirk_dce_enabled(void);

// True when the pass ran to the end. False when it did nothing (null module,
// switched off, already run, no entry point outside library mode, working
// memory exhausted) or failed part way through rewriting (the module is then
// marked as done). A null options pointer means all zero.
bool tac_dce(TacModule *m, const TacDceOptions *opts);
// The same with up to `threads` threads of the worker pool (1: only the
// caller): the bodies are read side by side before the walks. The result
// is the same for every count.
bool tac_dce_on_threads(TacModule *m, const TacDceOptions *opts, u32 threads);

// Whether f is a root of the pass outside library mode: an entry point, an
// export, or a function generated code or the writers call by name.
bool tac_dce_is_root(const TacFn *f);

// Units of work (instructions, blocks, calls and relocations visited) of the
// last tac_dce call: the pass is linear in the module's size.
u64 tac_dce_work(void);
