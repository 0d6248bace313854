// vexo-run IMAGE: a stand-in loader for vexo images on Linux x86-64, for the
// tests. It maps the image's PT_LOAD segments at their addresses, starts the
// program in a traced child on a stack of its own, and serves the vexo
// system calls the generated code makes (int 0x80 or syscall, number in rax,
// arguments in rdi, rsi, rdx, r10, r8, r9): 0 exit, 5 write; 23 (load a
// shared object) answers "not found", so a library import traps as it does
// on vexo when the library is missing, unless VEXO_LIB_DIR names a directory
// holding the .vxo file: "/lib/NAME.vxo" is then read from there, placed in
// the program's library area with its relocations applied, and the export
// table's address returned at offset 48 of the result area (a path loaded
// before gives the same table). Every other call
// gets -ENOSYS.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

static int die(const char *what) {
    fprintf(stderr, "vexo-run: %s\n", what);
    return 2;
}

static bool map_image(const unsigned char *f, size_t n, unsigned long *entry) {
    if (n < sizeof(Elf64_Ehdr)) return false;
    const Elf64_Ehdr *eh = reinterpret_cast<const Elf64_Ehdr *>(f);
    if (memcmp(eh->e_ident, ELFMAG, SELFMAG) != 0 || eh->e_machine != EM_X86_64) return false;
    if (eh->e_phoff + static_cast<size_t>(eh->e_phnum) * sizeof(Elf64_Phdr) > n) return false;
    for (int i = 0; i < eh->e_phnum; i++) {
        const Elf64_Phdr *ph = reinterpret_cast<const Elf64_Phdr *>(f + eh->e_phoff) + i;
        if (ph->p_type != PT_LOAD) continue;
        if (ph->p_offset + ph->p_filesz > n || ph->p_filesz > ph->p_memsz) return false;
        unsigned long start = ph->p_vaddr & ~4095ul, end = (ph->p_vaddr + ph->p_memsz + 4095) & ~4095ul;
        void *m = mmap(reinterpret_cast<void *>(start), end - start, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
        if (m == MAP_FAILED) return false;
        memcpy(reinterpret_cast<void *>(ph->p_vaddr), f + ph->p_offset, ph->p_filesz);
        int prot = ((ph->p_flags & PF_R) ? PROT_READ : 0) | ((ph->p_flags & PF_W) ? PROT_WRITE : 0) |
                   ((ph->p_flags & PF_X) ? PROT_EXEC : 0);
        if (mprotect(m, end - start, prot) != 0) return false;
    }
    *entry = eh->e_entry;
    return true;
}

static const unsigned long k_lib_area = 0x200000000000ul, k_lib_size = 64ul << 20;
static unsigned long g_lib_next = k_lib_area;

// Libraries already loaded: a second load of one path answers with the same
// export table, as the kernel does, so its initialisation state is shared.
struct Loaded {
    char path[256];
    unsigned long table;
};
static Loaded g_loaded[64];
static int g_loaded_count;

static long answer_table(pid_t pid, unsigned long result_addr, unsigned long table) {
    unsigned long area[9] = {0};
    area[6] = table;
    struct iovec la = {area, sizeof area}, ra = {reinterpret_cast<void *>(result_addr), sizeof area};
    if (process_vm_writev(pid, &la, 1, &ra, 1, 0) != static_cast<ssize_t>(sizeof area)) return -EFAULT;
    return 0;
}

// System call 23: 0, or a negative error.
static long load_vxo(pid_t pid, unsigned long path_addr, unsigned long result_addr) {
    char path[4096] = {0};
    struct iovec local = {path, sizeof path - 1}, remote = {reinterpret_cast<void *>(path_addr), sizeof path - 1};
    if (process_vm_readv(pid, &local, 1, &remote, 1, 0) <= 0) return -EFAULT;
    const char *dir = getenv("VEXO_LIB_DIR");
    if (!dir || strncmp(path, "/lib/", 5) != 0) return -ENOENT;
    for (int i = 0; i < g_loaded_count; i++)
        if (strcmp(g_loaded[i].path, path) == 0) return answer_table(pid, result_addr, g_loaded[i].table);
    char file[8192];
    snprintf(file, sizeof file, "%s/%s", dir, path + 5);
    int fd = open(file, O_RDONLY);
    if (fd < 0) return -ENOENT;
    struct stat sb;
    if (fstat(fd, &sb) != 0 || sb.st_size < static_cast<off_t>(sizeof(Elf64_Ehdr))) return close(fd), -ENOEXEC;
    unsigned char *f = static_cast<unsigned char *>(malloc(sb.st_size));
    bool ok = f && read(fd, f, sb.st_size) == sb.st_size;
    close(fd);
    const Elf64_Ehdr *eh = reinterpret_cast<const Elf64_Ehdr *>(f);
    if (!ok || memcmp(eh->e_ident, ELFMAG, SELFMAG) != 0 || eh->e_type != ET_DYN ||
        eh->e_phoff + eh->e_phnum * sizeof(Elf64_Phdr) > static_cast<size_t>(sb.st_size) ||
        eh->e_shoff + eh->e_shnum * sizeof(Elf64_Shdr) > static_cast<size_t>(sb.st_size))
        return free(f), -ENOEXEC;
    const Elf64_Phdr *ph = reinterpret_cast<const Elf64_Phdr *>(f + eh->e_phoff);
    unsigned long size = 0;
    for (int i = 0; i < eh->e_phnum; i++)
        if (ph[i].p_type == PT_LOAD && ph[i].p_vaddr + ph[i].p_memsz > size) size = ph[i].p_vaddr + ph[i].p_memsz;
    size = (size + 4095) & ~4095ul;
    unsigned long base = g_lib_next;
    if (base + size > k_lib_area + k_lib_size) return free(f), -ENOMEM;
    unsigned char *img = static_cast<unsigned char *>(calloc(1, size));
    if (!img) return free(f), -ENOMEM;
    for (int i = 0; i < eh->e_phnum; i++)
        if (ph[i].p_type == PT_LOAD && ph[i].p_offset + ph[i].p_filesz <= static_cast<size_t>(sb.st_size))
            memcpy(img + ph[i].p_vaddr, f + ph[i].p_offset, ph[i].p_filesz);
    unsigned long table = 0;
    const Elf64_Shdr *sh = reinterpret_cast<const Elf64_Shdr *>(f + eh->e_shoff);
    for (int i = 0; i < eh->e_shnum; i++) {
        if (sh[i].sh_type == SHT_RELA)
            for (unsigned long k = 0; k + sizeof(Elf64_Rela) <= sh[i].sh_size; k += sizeof(Elf64_Rela)) {
                const Elf64_Rela *rl = reinterpret_cast<const Elf64_Rela *>(f + sh[i].sh_offset + k);
                if (ELF64_R_TYPE(rl->r_info) == R_X86_64_RELATIVE && rl->r_offset + 8 <= size) {
                    unsigned long v = base + rl->r_addend;
                    memcpy(img + rl->r_offset, &v, 8);
                }
            }
        if (sh[i].sh_type == SHT_DYNSYM && sh[i].sh_size >= 48)
            table = base + reinterpret_cast<const Elf64_Sym *>(f + sh[i].sh_offset)[1].st_value;
    }
    free(f);
    struct iovec li = {img, size}, ri = {reinterpret_cast<void *>(base), size};
    bool written = process_vm_writev(pid, &li, 1, &ri, 1, 0) == static_cast<ssize_t>(size);
    free(img);
    if (!written || !table) return -ENOEXEC;
    g_lib_next = base + size;
    size_t len = strlen(path);
    if (g_loaded_count < 64 && len < sizeof g_loaded[0].path) {
        memcpy(g_loaded[g_loaded_count].path, path, len + 1);
        g_loaded[g_loaded_count++].table = table;
    }
    return answer_table(pid, result_addr, table);
}

int main(int argc, char **argv) {
    if (argc != 2) return die("usage: vexo-run IMAGE");
    int fd = open(argv[1], O_RDONLY);
    if (fd < 0) return die("cannot open the image");
    struct stat sb;
    if (fstat(fd, &sb) != 0) return die("cannot read the image");
    unsigned char *f = static_cast<unsigned char *>(malloc(sb.st_size ? sb.st_size : 1));
    if (!f || read(fd, f, sb.st_size) != sb.st_size) return die("cannot read the image");
    close(fd);
    fflush(stdout);
    pid_t pid = fork();
    if (pid < 0) return die("cannot fork");
    if (pid == 0) {
        unsigned long entry = 0;
        if (!map_image(f, sb.st_size, &entry)) _exit(125);
        // The area the shared objects are placed in (read, write, execute:
        // a stand-in loader).
        if (mmap(reinterpret_cast<void *>(k_lib_area), k_lib_size, PROT_READ | PROT_WRITE | PROT_EXEC,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0) == MAP_FAILED)
            _exit(125);
        const size_t stack_size = 8u << 20;
        char *stack = static_cast<char *>(mmap(nullptr, stack_size, PROT_READ | PROT_WRITE,
                                               MAP_PRIVATE | MAP_ANONYMOUS | MAP_GROWSDOWN, -1, 0));
        if (stack == MAP_FAILED) _exit(125);
        unsigned long top = (reinterpret_cast<unsigned long>(stack) + stack_size) & ~15ul;
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        raise(SIGSTOP);
        // The entry is reached by a jump on a 16-byte aligned stack, as at a
        // process entry.
        __asm__ volatile("mov %0, %%rsp\n\txor %%ebp, %%ebp\n\tjmp *%%rax" : : "r"(top), "a"(entry) : "memory");
        _exit(125);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) < 0 || !WIFSTOPPED(status)) return die("the program did not start");
    ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void *>(PTRACE_O_EXITKILL));
    for (;;) {
        if (ptrace(PTRACE_SYSEMU, pid, nullptr, nullptr) != 0) return die("cannot trace the program");
        if (waitpid(pid, &status, 0) < 0) return die("lost the program");
        if (WIFEXITED(status)) return WEXITSTATUS(status) == 125 ? die("cannot map the image") : WEXITSTATUS(status);
        if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
        if (!WIFSTOPPED(status)) continue;
        int sig = WSTOPSIG(status);
        if (sig != SIGTRAP) {
            // A fault of the program ends it as the signal would.
            struct user_regs_struct at;
            ptrace(PTRACE_GETREGS, pid, nullptr, &at);
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            fprintf(stderr, "vexo-run: the program stopped with signal %d at %#llx\n", sig, at.rip);
            return 128 + sig;
        }
        struct user_regs_struct regs;
        if (ptrace(PTRACE_GETREGS, pid, nullptr, &regs) != 0) return die("cannot read the registers");
        long result = -ENOSYS;
        switch (regs.orig_rax) {
        case 0:
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            fflush(stdout);
            return static_cast<int>(regs.rdi & 255);
        case 5: {
            size_t len = regs.rdx;
            char *buf = static_cast<char *>(malloc(len ? len : 1));
            struct iovec local = {buf, len}, remote = {reinterpret_cast<void *>(regs.rsi), len};
            ssize_t got = buf ? process_vm_readv(pid, &local, 1, &remote, 1, 0) : -1;
            if (got < 0) result = -EFAULT;
            else result = write(static_cast<int>(regs.rdi), buf, static_cast<size_t>(got));
            free(buf);
            break;
        }
        case 23:
            result = load_vxo(pid, regs.rdi, regs.rsi);
            break;
        default:
            break;
        }
        regs.rax = static_cast<unsigned long long>(result);
        if (ptrace(PTRACE_SETREGS, pid, nullptr, &regs) != 0) return die("cannot set the registers");
    }
}
