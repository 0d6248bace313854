// Win32 side of the machine's platform layer: LoadLibraryW, CreateThread, an
// SRW lock and the Windows x64 forms of the C-boundary routines.
#include <windows.h>

#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "front/sys.h"
#include "vm_sys.h"

CabiKind vm_sys_cabi(void) { return CABI_WIN64; }
const char *vm_sys_lib_suffix(void) { return ".dll"; }
char vm_sys_path_sep(void) { return '\\'; }

void *vm_sys_lib_open(const char *path) {
    ZirkWChar *w = zirk_utf8_to_wide(path);
    if (!w) return nullptr;
    HMODULE h = LoadLibraryW(reinterpret_cast<LPCWSTR>(w));
    free(w);
    return reinterpret_cast<void *>(h);
}
// The C library and its mathematics, named bare as every target names them,
// are the system's C runtime.
u32 vm_sys_lib_files(const char *name, char files[2][300]) {
    if (strcmp(name, "c") == 0 || strcmp(name, "m") == 0) snprintf(files[0], 300, "msvcrt.dll");
    else snprintf(files[0], 300, "%s.dll", name);
    return 1;
}

void *vm_sys_lib_open_versioned(const char *) { return nullptr; }

void *vm_sys_lib_sym(void *lib, const char *name) {
    if (!lib) return nullptr;
    return reinterpret_cast<void *>(GetProcAddress(static_cast<HMODULE>(lib), name));
}
void vm_sys_lib_close(void *lib) {
    if (lib) FreeLibrary(static_cast<HMODULE>(lib));
}

static_assert(sizeof(SRWLOCK) <= sizeof(VmLock), "VmLock holds an SRW lock");
// SRWLOCK_INIT is all zeros.
void vm_lock(VmLock *l) { AcquireSRWLockExclusive(reinterpret_cast<SRWLOCK *>(l->raw)); }
void vm_unlock(VmLock *l) { ReleaseSRWLockExclusive(reinterpret_cast<SRWLOCK *>(l->raw)); }

struct ThreadStart {
    u32 (*fn)(void *);
    void *arg;
};

static DWORD WINAPI thread_main(LPVOID p) {
    ThreadStart s = *static_cast<ThreadStart *>(p);
    free(p);
    return s.fn(s.arg);
}

bool vm_sys_thread_start(u32 (*fn)(void *), void *arg, u64 stack) {
    ThreadStart *s = static_cast<ThreadStart *>(malloc(sizeof(ThreadStart)));
    if (!s) return false;
    s->fn = fn;
    s->arg = arg;
    HANDLE h = CreateThread(nullptr, static_cast<SIZE_T>(stack), thread_main, s,
                            STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!h) {
        free(s);
        return false;
    }
    CloseHandle(h);
    return true;
}

void vm_sys_thread_exit(void) { ExitThread(0); }
void vm_sys_process_exit(int code) { ExitProcess(static_cast<UINT>(code)); }
void vm_sys_sleep_ms(u32 ms) { Sleep(ms); }

static void write_all(DWORD which, const char *text, u64 len) {
    HANDLE h = GetStdHandle(which);
    while (len > 0) {
        DWORD n = 0;
        DWORD want = len > 0x40000000 ? 0x40000000 : static_cast<DWORD>(len);
        if (!WriteFile(h, text, want, &n, nullptr) || n == 0) return;
        text += n;
        len -= n;
    }
}
void vm_sys_write_out(const char *text, u64 len) { write_all(STD_OUTPUT_HANDLE, text, len); }
void vm_sys_write_err(const char *text, u64 len) { write_all(STD_ERROR_HANDLE, text, len); }

u64 vm_sys_block_size(void *p) { return p ? _msize(p) : 0; }

bool vm_sys_read_word(const void *p, u64 *out) {
    SIZE_T got = 0;
    return ReadProcessMemory(GetCurrentProcess(), p, out, sizeof *out, &got) && got == sizeof *out;
}

// A process heap may be of the kind that keeps no header in front of its
// small blocks, and nothing here tells which: every such read is probed.
bool vm_sys_heap_keeps_headers(void) { return false; }

// The stack's reservation starts at the allocation base of the region the
// caller's frame lies in; read once per thread.
static thread_local u8 *g_stack_low;
static thread_local bool g_stack_known;

u64 vm_sys_stack_left(void) {
    u8 *here = static_cast<u8 *>(__builtin_frame_address(0));
    if (!g_stack_known) {
        g_stack_known = true;
        MEMORY_BASIC_INFORMATION mbi;
        if (VirtualQuery(here, &mbi, sizeof mbi) == sizeof mbi) g_stack_low = static_cast<u8 *>(mbi.AllocationBase);
    }
    if (!g_stack_low || here < g_stack_low) return UINT64_MAX;
    return static_cast<u64>(here - g_stack_low);
}

// zirk_ffi_invoke(fn = rcx, block = rdx): copies the stack area (home area
// included), loads rcx rdx r8 r9 and xmm0-3, calls, stores rax, rdx, xmm0,
// xmm1. Four pushes and 8 bytes of padding keep rsp 16-aligned at the call.
//
// zirk_vm_cb_common: entered by a jump from slot N with N in r10d; the
// FfiBlock lies at rsp+32 above the home area of the dispatcher call;
// stack_args is rbp+16, the caller's home area.
asm(R"(
    .intel_syntax noprefix
    .text
    .globl zirk_ffi_invoke
    .p2align 4
zirk_ffi_invoke:
    push rbp
    mov rbp, rsp
    push rsi
    push rdi
    push rbx
    sub rsp, 8
    mov rbx, rdx
    mov r11, rcx
    mov rcx, [rbx+128]
    sub rsp, rcx
    mov rsi, [rbx+136]
    mov rdi, rsp
    test rcx, rcx
    jz 1f
    rep movsb
1:
    movq xmm0, [rbx+64]
    movq xmm1, [rbx+72]
    movq xmm2, [rbx+80]
    movq xmm3, [rbx+88]
    mov rcx, [rbx]
    mov rdx, [rbx+8]
    mov r8, [rbx+16]
    mov r9, [rbx+24]
    call r11
    mov [rbx+160], rax
    mov [rbx+168], rdx
    movq [rbx+176], xmm0
    movq [rbx+184], xmm1
    lea rsp, [rbp-24]
    pop rbx
    pop rdi
    pop rsi
    pop rbp
    ret

    .globl zirk_vm_cb_common
    .p2align 4
zirk_vm_cb_common:
    push rbp
    mov rbp, rsp
    sub rsp, 256
    mov [rsp+32], rcx
    mov [rsp+40], rdx
    mov [rsp+48], r8
    mov [rsp+56], r9
    movq [rsp+96], xmm0
    movq [rsp+104], xmm1
    movq [rsp+112], xmm2
    movq [rsp+120], xmm3
    lea rax, [rbp+16]
    mov [rsp+168], rax
    mov ecx, r10d
    lea rdx, [rsp+32]
    call zirk_vm_callback_dispatch
    mov rax, [rsp+192]
    mov rdx, [rsp+200]
    movq xmm0, [rsp+208]
    movq xmm1, [rsp+216]
    mov rsp, rbp
    pop rbp
    ret

    .globl zirk_vm_cb_stubs
    .p2align 4
zirk_vm_cb_stubs:
    .set zirk_cb_n, 0
    .rept 4096
    .byte 0x41, 0xBA
    .long zirk_cb_n
    .byte 0xE9
    .long zirk_vm_cb_common - (. + 4)
    .byte 0x0F, 0x1F, 0x44, 0x00, 0x00
    .set zirk_cb_n, zirk_cb_n + 1
    .endr
    .att_syntax prefix
)");
