// Stack guard: a native executable that runs out of stack stops with
// "trap: stack overflow\n" and exit code 101. Adds, in plain TAC, a fault
// handler that recognises an overflow of the main thread's stack and an extra
// `__zirk_init` that installs it (a vectored exception handler on win64; an
// alternate signal stack and SIGSEGV/SIGBUS handlers on the POSIX targets).
#pragma once

#include "../front/target.h"
#include "tac.h"

// Adds the guard to a module that defines `main`, for win64, linux, macos,
// macos-arm64 and linux-arm64; leaves t0 modules, other targets and modules
// already guarded unchanged. The POSIX handler calls only async-signal-safe
// functions (write, _exit, signal): it never runs the trap routine, whose
// hook is program code and whose exit runs atexit handlers.
void tac_add_stack_guard(TacModule *m, TargetId target);
