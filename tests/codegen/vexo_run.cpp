// vexo-run IMAGE: a stand-in loader for vexo images on Linux x86-64, for the
// tests. It maps the image's PT_LOAD segments at their addresses, starts the
// program in a traced child on a stack of its own, and serves the vexo
// system calls the generated code makes (int 0x80 or syscall, number in rax,
// arguments in rdi, rsi, rdx, r10, r8, r9): 0 exit, 5 write; 23 (load a
// shared object) answers "not found", so a library import traps as it does
// on vexo when the library is missing. Every other call gets -ENOSYS.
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
            result = -ENOENT;
            break;
        default:
            break;
        }
        regs.rax = static_cast<unsigned long long>(result);
        if (ptrace(PTRACE_SETREGS, pid, nullptr, &regs) != 0) return die("cannot set the registers");
    }
}
