// POSIX side of the machine's platform layer: dlopen, pthreads and the
// System V AMD64 twins of the C-boundary routines.
#include <dirent.h>
#include <dlfcn.h>
#include <link.h>
#include <malloc.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <new>

#include "vm_sys.h"

CabiKind vm_sys_cabi(void) { return CABI_SYSV; }
const char *vm_sys_lib_suffix(void) { return ".so"; }
char vm_sys_path_sep(void) { return '/'; }

void *vm_sys_lib_open(const char *path) { return path ? dlopen(path, RTLD_NOW | RTLD_LOCAL) : nullptr; }
u32 vm_sys_lib_files(const char *name, char files[2][300]) {
    snprintf(files[0], 300, "lib%s.so", name);
    snprintf(files[1], 300, "%s.so", name);
    return 2;
}

// "lib<name>.so.<major>" with digits only after the last dot of the stem,
// or a longer version "lib<name>.so.<major>.<minor>..."; the major number
// (the rank: a bare major beats a longer version of the same major) or -1.
static long versioned_rank(const char *entry, const char *stem, size_t stem_len) {
    if (strncmp(entry, stem, stem_len) != 0) return -1;
    const char *v = entry + stem_len;
    if (*v < '0' || *v > '9') return -1;
    long major = 0;
    while (*v >= '0' && *v <= '9' && major < 100000) major = major * 10 + (*v++ - '0');
    if (*v == 0) return major * 2 + 1;
    if (*v != '.') return -1;
    for (v++; *v; v++)
        if ((*v < '0' || *v > '9') && *v != '.') return -1;
    return major * 2;
}

// The best versioned file of a stem among the objects the process has
// loaded already (the C library, the math library, ...), by the rank
// versioned_rank gives its file name.
struct LoadedPick {
    const char *stem;
    size_t stem_len;
    long rank;
    char path[1024];
};

static int pick_loaded(struct dl_phdr_info *info, size_t, void *user) {
    LoadedPick *p = static_cast<LoadedPick *>(user);
    const char *path = info->dlpi_name;
    if (!path || !*path) return 0;
    const char *base = strrchr(path, '/');
    base = base ? base + 1 : path;
    long r = versioned_rank(base, p->stem, p->stem_len);
    if (r > p->rank && strlen(path) < sizeof p->path) {
        p->rank = r;
        snprintf(p->path, sizeof p->path, "%s", path);
    }
    return 0;
}

void *vm_sys_lib_open_versioned(const char *name) {
    char stem[300];
    int sl = snprintf(stem, sizeof stem, "lib%s.so.", name);
    if (sl <= 0 || sl >= 256) return nullptr;
    // A library the process has loaded already is the one its loader gives
    // for the name: opening it again by its path reads no directory (the
    // system's library directory holds some thousand and a half entries).
    LoadedPick pick = {stem, static_cast<size_t>(sl), -1, ""};
    dl_iterate_phdr(pick_loaded, &pick);
    if (pick.rank >= 0) {
        void *h = dlopen(pick.path, RTLD_NOW | RTLD_LOCAL);
        if (h) return h;
    }
    // The directories the dynamic linker searches: LD_LIBRARY_PATH, then the
    // system's own (the multiarch one first).
    char dirs[2048];
    const char *env = getenv("LD_LIBRARY_PATH");
    snprintf(dirs, sizeof dirs, "%s%s"
#if defined(__x86_64__)
             "/lib/x86_64-linux-gnu:/usr/lib/x86_64-linux-gnu:"
#elif defined(__aarch64__)
             "/lib/aarch64-linux-gnu:/usr/lib/aarch64-linux-gnu:"
#endif
             "/lib64:/usr/lib64:/lib:/usr/lib:/usr/local/lib",
             env ? env : "", env && *env ? ":" : "");
    for (char *d = dirs; *d;) {
        char *end = strchr(d, ':');
        if (end) *end = 0;
        char best[300] = "";
        long best_rank = -1;
        DIR *dir = *d ? opendir(d) : nullptr;
        if (dir) {
            for (struct dirent *e; (e = readdir(dir));) {
                long r = versioned_rank(e->d_name, stem, static_cast<size_t>(sl));
                if (r > best_rank && strlen(e->d_name) < sizeof best) {
                    best_rank = r;
                    snprintf(best, sizeof best, "%s", e->d_name);
                }
            }
            closedir(dir);
        }
        if (best_rank >= 0) {
            // By its name first, so a library already loaded is the one given.
            void *h = dlopen(best, RTLD_NOW | RTLD_LOCAL);
            if (!h) {
                char path[2400];
                snprintf(path, sizeof path, "%s/%s", d, best);
                h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
            }
            if (h) return h;
        }
        if (!end) break;
        d = end + 1;
    }
    return nullptr;
}

void *vm_sys_lib_sym(void *lib, const char *name) { return lib ? dlsym(lib, name) : nullptr; }
void vm_sys_lib_close(void *lib) {
    if (lib) dlclose(lib);
}

static_assert(sizeof(pthread_mutex_t) <= sizeof(VmLock), "VmLock holds a mutex");
// glibc's PTHREAD_MUTEX_INITIALIZER is all zeros, so a zeroed VmLock is ready.
void vm_lock(VmLock *l) { pthread_mutex_lock(reinterpret_cast<pthread_mutex_t *>(l->raw)); }
void vm_unlock(VmLock *l) { pthread_mutex_unlock(reinterpret_cast<pthread_mutex_t *>(l->raw)); }

struct ThreadStart {
    u32 (*fn)(void *);
    void *arg;
};

static void *thread_main(void *p) {
    ThreadStart s = *static_cast<ThreadStart *>(p);
    free(p);
    s.fn(s.arg);
    return nullptr;
}

bool vm_sys_thread_start(u32 (*fn)(void *), void *arg, u64 stack) {
    ThreadStart *s = static_cast<ThreadStart *>(malloc(sizeof(ThreadStart)));
    if (!s) return false;
    s->fn = fn;
    s->arg = arg;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, static_cast<size_t>(stack));
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t t;
    int rc = pthread_create(&t, &attr, thread_main, s);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        free(s);
        return false;
    }
    return true;
}

void vm_sys_thread_exit(void) { pthread_exit(nullptr); }
void vm_sys_process_exit(int code) { _exit(code); }

void vm_sys_sleep_ms(u32 ms) {
    struct timespec ts = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

static void write_all(int fd, const char *text, u64 len) {
    while (len > 0) {
        ssize_t n = write(fd, text, static_cast<size_t>(len));
        if (n <= 0) return;
        text += n;
        len -= static_cast<u64>(n);
    }
}
void vm_sys_write_out(const char *text, u64 len) { write_all(1, text, len); }
void vm_sys_write_err(const char *text, u64 len) { write_all(2, text, len); }

// The thread's stack bounds are read once per thread.
static thread_local u8 *g_stack_low;
static thread_local bool g_stack_known;

u64 vm_sys_stack_left(void) {
    if (!g_stack_known) {
        g_stack_known = true;
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
            void *addr = nullptr;
            size_t size = 0;
            if (pthread_attr_getstack(&attr, &addr, &size) == 0) g_stack_low = static_cast<u8 *>(addr);
            pthread_attr_destroy(&attr);
        }
    }
    u8 *here = static_cast<u8 *>(__builtin_frame_address(0));
    if (!g_stack_low || here < g_stack_low) return UINT64_MAX;
    return static_cast<u64>(here - g_stack_low);
}

u64 vm_sys_block_size(void *p) { return p ? malloc_usable_size(p) : 0; }

bool vm_sys_read_word(const void *p, u64 *out) {
    // The kernel copies from this process's own memory and answers EFAULT
    // for a page that cannot be read.
    struct iovec local = {out, sizeof *out};
    struct iovec remote = {const_cast<void *>(p), sizeof *out};
    return process_vm_readv(getpid(), &local, 1, &remote, 1, 0) == static_cast<ssize_t>(sizeof *out);
}

// glibc's allocator puts its 16-byte chunk header in front of every block
// (mapped chunks too). Any other malloc (a sanitizer's, one a host preloads)
// may not: the answer is yes only when malloc resolves into glibc itself.
#if defined(__GLIBC__)
struct HolderPick {
    uintptr_t addr;
    const char *name;
};

static int find_holder(struct dl_phdr_info *info, size_t, void *user) {
    HolderPick *h = static_cast<HolderPick *>(user);
    for (unsigned i = 0; i < info->dlpi_phnum; i++) {
        const ElfW(Phdr) *ph = &info->dlpi_phdr[i];
        if (ph->p_type != PT_LOAD) continue;
        uintptr_t lo = info->dlpi_addr + ph->p_vaddr;
        if (h->addr >= lo && h->addr - lo < ph->p_memsz) {
            h->name = info->dlpi_name;
            return 1;
        }
    }
    return 0;
}
#endif

bool vm_sys_heap_keeps_headers(void) {
#if defined(__GLIBC__)
    static int known;  // 0 not yet, 1 yes, 2 no; a race computes the same answer
    int k = __atomic_load_n(&known, __ATOMIC_RELAXED);
    if (k == 0) {
        // The loaded object whose segments hold malloc, found from the
        // loader's list of objects (a symbol lookup by address would walk
        // their symbol tables).
        HolderPick h = {reinterpret_cast<uintptr_t>(dlsym(RTLD_DEFAULT, "malloc")), nullptr};
        k = 2;
        if (h.addr) dl_iterate_phdr(find_holder, &h);
        if (h.name) {
            const char *base = strrchr(h.name, '/');
            base = base ? base + 1 : h.name;
            if (strncmp(base, "libc.so", 7) == 0) k = 1;
        }
        __atomic_store_n(&known, k, __ATOMIC_RELAXED);
    }
    return k == 1;
#else
    return false;
#endif
}

#if defined(__x86_64__)
// zirk_ffi_invoke(fn = rdi, block = rsi): copies the stack area, loads rdi..r9
// and xmm0..7 from the block, AL with the vector count, calls, stores rax, rdx,
// xmm0, xmm1. Three pushes after the return address leave rsp 16-aligned, and
// stack_size is a multiple of 16, so the call is aligned.
//
// zirk_vm_cb_common: entered by a jump from slot N with N in r10d. Saves the
// argument registers into an FfiBlock at rsp+32 and the address of the
// caller's first stack argument (rbp+16) as stack_args, calls
// zirk_vm_callback_dispatch(N, block) and returns rax, rdx, xmm0, xmm1.
//
// The slots: mov r10d, N (41 BA imm32); jmp rel32 (E9) to the common entry;
// a 5-byte no-op; 16 bytes each.
asm(R"(
    .intel_syntax noprefix
    .text
    .globl zirk_ffi_invoke
    .type zirk_ffi_invoke,@function
    .p2align 4
zirk_ffi_invoke:
    push rbp
    mov rbp, rsp
    push rbx
    push r12
    mov rbx, rsi
    mov r11, rdi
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
    movq xmm4, [rbx+96]
    movq xmm5, [rbx+104]
    movq xmm6, [rbx+112]
    movq xmm7, [rbx+120]
    mov rdi, [rbx]
    mov rsi, [rbx+8]
    mov rdx, [rbx+16]
    mov rcx, [rbx+24]
    mov r8, [rbx+32]
    mov r9, [rbx+40]
    mov rax, [rbx+144]
    call r11
    mov [rbx+160], rax
    mov [rbx+168], rdx
    movq [rbx+176], xmm0
    movq [rbx+184], xmm1
    lea rsp, [rbp-16]
    pop r12
    pop rbx
    pop rbp
    ret
    .size zirk_ffi_invoke, .-zirk_ffi_invoke

    .globl zirk_vm_cb_common
    .type zirk_vm_cb_common,@function
    .p2align 4
zirk_vm_cb_common:
    push rbp
    mov rbp, rsp
    sub rsp, 256
    mov [rsp+32], rdi
    mov [rsp+40], rsi
    mov [rsp+48], rdx
    mov [rsp+56], rcx
    mov [rsp+64], r8
    mov [rsp+72], r9
    movq [rsp+96], xmm0
    movq [rsp+104], xmm1
    movq [rsp+112], xmm2
    movq [rsp+120], xmm3
    movq [rsp+128], xmm4
    movq [rsp+136], xmm5
    movq [rsp+144], xmm6
    movq [rsp+152], xmm7
    lea rax, [rbp+16]
    mov [rsp+168], rax
    mov edi, r10d
    lea rsi, [rsp+32]
    call zirk_vm_callback_dispatch@PLT
    mov rax, [rsp+192]
    mov rdx, [rsp+200]
    movq xmm0, [rsp+208]
    movq xmm1, [rsp+216]
    leave
    ret
    .size zirk_vm_cb_common, .-zirk_vm_cb_common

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
#endif
