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
// already guarded unchanged. The POSIX handler calls no library function but
// the async-signal-safe write, _exit and signal: it does not run the trap
// routine (whose exit runs atexit handlers) but writes the message itself,
// calls the program's trap hook when it is set, as every trap does, and
// ends with _exit(101). False when the module's arena ran out while the guard
// was made (the module is then left incomplete and must not be built).
bool tac_add_stack_guard(TacModule *m, TargetId target);
