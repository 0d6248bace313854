// The machine's platform layer: shared libraries, threads, a lock, the raw
// output handles, block sizes of the process heap, and the two assembly
// routines of the C boundary (zirk_ffi_invoke for calls into C,
// zirk_vm_cb_common behind the 4,096 callback slots). The Win32 side
// (vm_sys_win32.cpp) follows the Windows x64 convention, the POSIX side
// (vm_sys_posix.cpp) the System V AMD64 one.
#pragma once

#include "front/base.h"
#include "tac/cabi.h"

// Register image exchanged with the assembly routines (fixed offsets).
struct FfiBlock {
    u64 int_regs[8];    // 0: Win64 rcx rdx r8 r9; System V rdi rsi rdx rcx r8 r9
    u64 float_regs[8];  // 64: xmm0..xmm7 (Win64 uses 0-3)
    u64 stack_size;     // 128
    u64 stack_args;     // 136
    u64 vec_count;      // 144: System V: AL for a variadic callee
    u64 reserved0;      // 152
    u64 ret_int[2];     // 160: rax rdx
    u64 ret_float[2];   // 176: xmm0 xmm1
    u64 reserved1[2];   // 192
};
static_assert(sizeof(FfiBlock) == 208, "FfiBlock layout is fixed");

extern "C" void zirk_ffi_invoke(u64 fn, FfiBlock *block);
extern "C" void zirk_vm_callback_dispatch(u64 slot, FfiBlock *block);
extern "C" u8 zirk_vm_cb_stubs[];  // 4,096 slots of 16 bytes

// The C convention of the platform the machine runs on.
CabiKind vm_sys_cabi(void);
// Suffix added to a library name without it (".dll" or ".so") and the path separator.
const char *vm_sys_lib_suffix(void);
char vm_sys_path_sep(void);

void *vm_sys_lib_open(const char *utf8_path);
// The file names a library name without an extension stands for, in the
// order they are tried: "x.dll" on Windows; "libx.so", then "x.so" on POSIX.
// Each fits 300 bytes; the count is returned.
u32 vm_sys_lib_files(const char *name, char files[2][300]);
// POSIX: opens the versioned file the system has for "lib<name>.so" (the
// libc.so.6 of "c") from the system's library directories; null elsewhere.
void *vm_sys_lib_open_versioned(const char *name);
void *vm_sys_lib_sym(void *lib, const char *name);
void vm_sys_lib_close(void *lib);

// A plain exclusive lock; an all-zero VmLock is unlocked and ready.
struct VmLock {
    alignas(8) u8 raw[64];
};
void vm_lock(VmLock *l);
void vm_unlock(VmLock *l);

// Starts a detached thread with a reserved stack of `stack` bytes.
bool vm_sys_thread_start(u32 (*fn)(void *), void *arg, u64 stack);
[[noreturn]] void vm_sys_thread_exit(void);
[[noreturn]] void vm_sys_process_exit(int code);
void vm_sys_sleep_ms(u32 ms);

// Writes straight to the process's standard output or error handle.
void vm_sys_write_out(const char *text, u64 len);
void vm_sys_write_err(const char *text, u64 len);

// Bytes of stack left below the caller on this thread; UINT64_MAX when the
// bounds are not known.
u64 vm_sys_stack_left(void);

// Usable size the process heap records for a block of malloc.
u64 vm_sys_block_size(void *p);
// Reads the 8 bytes at p without a fault where they are not readable
// (false then): for words in front of a block that may have nothing there.
bool vm_sys_read_word(const void *p, u64 *out);
// True when the process heap's allocator keeps a header of at least 16
// bytes in front of every block it hands out, so the word 16 bytes before
// any of its blocks is readable memory. Decided once per process.
bool vm_sys_heap_keeps_headers(void);
