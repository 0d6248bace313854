// ELF64 executable for Linux: a non-relocatable, dynamically linked program
// whose imports are bound eagerly into a GOT (DT_BIND_NOW, the GOT and the
// dynamic section under PT_GNU_RELRO), entered through a stub that runs the
// module initialisers and main. When the program links the C library, the
// stub ends through its `exit`, so that atexit handlers run and standard I/O
// buffers are flushed; otherwise through the exit_group system call.
#include <cstdlib>
#include <initializer_list>

#include "writers.h"

// Bounds the libs array. The refusal texts in elf_imports spell the number out, so a change here
// must reach them too.
enum : u32 { ELF_MAX_LIBS = 64 };

// One imported function. The slot and symbol numbers are given after all imports are entered. The
// two writers count `got` differently: the executable starts at 3, the shared object at 0.
struct ElfImportSymbol {
    u32 key;  // function index; TAC_NONE for the writer's own `exit`
    // Borrowed from the codegen result or a literal and not NUL-terminated by contract, hence the
    // separate length.
    const char *name;
    u32 name_len;
    u32 got;
    u32 dynsym;
    u32 name_off;
};

// `syms` moves when lit_add_sym grows it, so a symbol pointer taken before an addition may point
// into the old array. A pointer to the library itself stays good, because libs is a fixed array.
struct ElfImportLibrary {
    const char *name;
    u32 name_len;
    u32 name_off;
    ElfImportSymbol *syms;
    u32 count, cap;
};

// All imports grouped by library. The order of libraries, then of symbols within each, fixes the
// numbering of symbols, GOT slots and relocations, so every walk over the table must use that same
// order.
struct ElfImportTable {
    ElfImportLibrary libs[ELF_MAX_LIBS];
    u32 lib_count;
    u32 sym_count;
    ZirkArena *arena;
};

// Returns the index of the library of that name, entering it when it is new, or -1 when the table
// is full. A library thus gets one entry however many imports name it.
static i32 lit_find_lib(ElfImportTable *t, const char *name, u32 len) {
    for (u32 i = 0; i < t->lib_count; i++)
        if (zirk_same_bytes(t->libs[i].name, t->libs[i].name_len, name, len)) return static_cast<i32>(i);
    // Tested after the search, so a library already entered is still found when the table is full.
    if (t->lib_count == ELF_MAX_LIBS) return -1;
    ElfImportLibrary *l = &t->libs[t->lib_count];
    // Leaves syms null and cap 0, which makes the first lit_add_sym allocate.
    memset(l, 0, sizeof *l);
    l->name = name;
    l->name_len = len;
    return static_cast<i32>(t->lib_count++);
}

// Appends without looking for duplicates; false means the arena is out of memory. Capacity goes
// 64, 128, 256 and so on, and outgrown arrays are left to the arena.
static bool lit_add_sym(ElfImportTable *t, u32 lib, u32 key, const char *name, u32 name_len) {
    ElfImportLibrary *l = &t->libs[lib];
    if (l->count == l->cap) {
        u32 nc = l->cap ? l->cap * 2 : 64;
        ElfImportSymbol *p = zirk_arena_array<ElfImportSymbol>(t->arena, nc);
        if (!p) return false;
        if (l->count) memcpy(p, l->syms, l->count * sizeof *p);
        l->syms = p;
        l->cap = nc;
    }
    ElfImportSymbol *s = &l->syms[l->count++];
    memset(s, 0, sizeof *s);
    s->key = key;
    s->name = name;
    s->name_len = name_len;
    // The total over all libraries, from which the symbol table, the GOT and the relocations are
    // sized.
    t->sym_count++;
    return true;
}

// Reads little-endian whatever the host's byte order. The top byte is widened to u32 before its
// shift, since shifting it as an int could reach the sign bit.
static u32 get32(const u8 *p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<u32>(p[3]) << 24; }
static void put32(u8 *p, u32 w) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<u8>(w >> (8 * i));
}

// An ARM64 adrp at `at` (run-time address pc) and the add after it made to
// give `target`: the page distance into the adrp, the low 12 bits into the
// add. False when the pair is not there or the page lies beyond +-4 GiB.
bool elf_patch_adrp_add(u8 *code, u32 code_len, u32 at, u64 pc, u64 target) {
    // The sum is taken in 64 bits, so an offset near the u32 limit cannot wrap round and pass.
    if (static_cast<u64>(at) + 8 > code_len) return false;
    u32 adrp = get32(code + at), add = get32(code + at + 4);
    // Checks the opcode bits and leaves the registers free. The add must be the 64-bit immediate
    // form with an unshifted immediate, because the low 12 bits go in as they are.
    if ((adrp & 0x9F000000u) != 0x90000000u || (add & 0xFFC00000u) != 0x91000000u) return false;
    // adrp works from the page of pc, not from pc itself, so the pages are subtracted, not the
    // addresses. With pc 0x401FFC and target 0x402010 the distance is 0x14 bytes but pages is 1,
    // and the add supplies 0x010.
    i64 pages = static_cast<i64>(target >> 12) - static_cast<i64>(pc >> 12);
    // The field holds 21 signed bits: 2^20 pages of 4 KiB are the 4 GiB of reach each way.
    if (pages < -(1ll << 20) || pages >= (1ll << 20)) return false;
    u32 imm = static_cast<u32>(pages) & 0x1FFFFF;
    // adrp splits its immediate: the low 2 bits go to bits 29-30, the other 19 to bits 5-23. For 5
    // pages (binary 101) that sets bit 29 and bit 5. The mask keeps the opcode and the destination
    // register.
    put32(code + at, (adrp & 0x9F00001Fu) | (imm & 3) << 29 | (imm >> 2) << 5);
    put32(code + at + 4, (add & 0xFFC003FFu) | static_cast<u32>(target & 0xFFF) << 10);
    return true;
}

// Resolves the fixups on the code copy: globals at data_addr + offset,
// strings at str_addr + offset, imports at their GOT slot; the code's first
// byte lies at code_addr. A reference nothing can resolve is refused by name.
static const char *elf_patch(ZirkArena *arena, const CodegenResult *r, u8 *code, const ElfImportTable *t, u64 code_addr,
                             u64 data_addr, u64 str_addr, const u64 *soff, u64 got_addr) {
    // Selects how a reference is encoded: an adrp/add pair on ARM64, a 32-bit pc-relative
    // displacement otherwise.
    bool arm64 = r->target == ZIRK_TARGET_LINUX_ARM64;
    for (u32 i = 0; i < r->fixup_count; i++) {
        const CodegenFixup *fx = &r->fixups[i];
        u64 target = 0;
        if (fx->kind == FIXUP_GLOBAL) {
            if (fx->target >= r->global_count) return "error: a reference names a global the module does not have";
            target = data_addr + r->globals[fx->target].offset;
        } else if (fx->kind == FIXUP_STRING) {
            if (fx->target >= r->string_count) return "error: a reference names a string the module does not have";
            target = str_addr + soff[fx->target];
        } else if (fx->kind == FIXUP_IMPORT_SLOT) {
            // Searches all libraries for the function index. The symbol the writer adds for its
            // own `exit` carries TAC_NONE, so it does not answer for a program function.
            const ElfImportSymbol *hit = nullptr;
            for (u32 l = 0; l < t->lib_count && !hit; l++)
                for (u32 k = 0; k < t->libs[l].count && !hit; k++)
                    if (t->libs[l].syms[k].key == fx->target) hit = &t->libs[l].syms[k];
            if (!hit) return w_error_fn(arena, r, "error: no import binds the external function", fx->target);
            // The reference gets the address of the slot, not of the function; the code loads the
            // function's address from there at run time.
            target = got_addr + 8ull * hit->got;
        } else {
            // Other kinds of fixup are not this writer's to resolve and leave the code as it is.
            continue;
        }
        if (arm64) {
            if (!elf_patch_adrp_add(code, r->code_len, fx->offset, code_addr + fx->offset, target))
                return "error: a code reference is not an adrp/add pair or lies beyond its reach (+-4 GiB)";
            continue;
        }
        // The offset names the 4-byte displacement field, and the processor counts from the
        // field's end. A field at 0x401050 aimed at 0x403000 gets 0x403000 - 0x401054 = 0x1FAC.
        u32 disp = static_cast<u32>(target - (code_addr + fx->offset + 4));
        memcpy(code + fx->offset, &disp, 4);
    }
    return nullptr;
}

// Enters every import and link-only library; the refusal text, or null.
static const char *elf_imports(ElfImportTable *t, const CodegenResult *r) {
    // Libraries are numbered by first mention, imports before link-only ones. The DT_NEEDED
    // entries come out in this order, which is the order the loader searches them in.
    for (u32 i = 0; i < r->import_count; i++) {
        const CodegenImport *im = &r->imports[i];
        i32 l = lit_find_lib(t, im->library, im->library_len);
        if (l < 0) return "error: the program imports from more than 64 libraries";
        if (!lit_add_sym(t, static_cast<u32>(l), im->fn_index, im->symbol, im->symbol_len)) return "error: out of memory";
    }
    // A link-only library gets an entry without symbols, so it is loaded but binds nothing. One
    // that an import already named is found again and not doubled.
    for (u32 i = 0; i < r->link_only_count; i++)
        if (lit_find_lib(t, r->link_only[i].library, r->link_only[i].library_len) < 0)
            return "error: the program imports from more than 64 libraries";
    return nullptr;
}

static const char k_interp[] = "/lib64/ld-linux-x86-64.so.2";
static const char k_interp_arm64[] = "/lib/ld-linux-aarch64.so.1";

// The target's machine number and its dynamic relocation types.
struct ElfArch {
    u16 machine;
    u32 jump_slot, glob_dat, relative;
};

// Any target other than Linux on ARM64 is treated as x86-64. Both writers compare `machine` with
// 183 to recognise ARM64, so that number must stay in step with their tests.
static ElfArch elf_arch(const CodegenResult *r) {
    if (r->target == ZIRK_TARGET_LINUX_ARM64) return ElfArch{183, 1026, 1025, 1027};
    return ElfArch{62, 7, 6, 8};
}
// The loader replaces $ORIGIN with the directory of the file that holds this entry, so libraries
// beside the program are found first. It is written with sizeof, which includes the terminating
// NUL.
static const char k_runpath[] = "$ORIGIN:/usr/lib/zirk";



// With `parts`, the code is not copied: the image takes r's code bytes and
// what follows them goes into a buffer of its own (see ImageBuffer).
static ImageBuffer *emit_linux(ImageBuffer *out, ZirkArena *arena, CodegenResult *r, bool parts) {
    // Zeroed first, so that the failure paths can free out->code before it was ever set. A null r
    // yields this empty result without an error text.
    memset(out, 0, sizeof *out);
    if (!r) return out;
    i32 main_fn = -1;
    u32 ninit = 0;
    // The first `main` wins. Every `__zirk_init` is counted, because the stub's size is fixed from
    // ninit before the stub is written; the loops that emit the calls must use the same test.
    for (u32 i = 0; i < r->fn_count; i++) {
        if (main_fn < 0 && w_fn_named(&r->fns[i], "main")) main_fn = static_cast<i32>(i);
        if (w_fn_named(&r->fns[i], "__zirk_init")) ninit++;
    }
    if (main_fn < 0) return w_fail(out, "error: the program has no function 'main'");
    ElfImportTable *t = zirk_arena_new<ElfImportTable>(arena);
    if (!t) return w_fail(out, "error: out of memory");
    t->arena = arena;
    if (const char *why = elf_imports(t, r)) return w_fail(out, why);
    // The C library's exit, when the program links the C library.
    ElfImportSymbol *exit_sym = nullptr;
    for (u32 l = 0; l < t->lib_count && !exit_sym; l++) {
        ElfImportLibrary *lib = &t->libs[l];
        // Matches by prefix, so `libc.so.6` counts as the C library and `libcrypto.so` does not.
        if (lib->name_len < 7 || memcmp(lib->name, "libc.so", 7) != 0) continue;
        for (u32 s = 0; s < lib->count && !exit_sym; s++)
            if (zirk_same_bytes(lib->syms[s].name, lib->syms[s].name_len, "exit", 4)) exit_sym = &lib->syms[s];
        if (!exit_sym) {
            // Raises sym_count, so it has to come before n is read below. An `exit` the program
            // imports itself is reused instead.
            if (!lit_add_sym(t, l, TAC_NONE, "exit", 4)) return w_fail(out, "error: out of memory");
            // Read back through lib->syms, since the addition may have moved the array.
            exit_sym = &lib->syms[lib->count - 1];
        }
    }

    // Numbering and the dynamic string table.
    u32 n = t->sym_count, L = t->lib_count;
    WBuf dynstr;
    if (!wb_init(&dynstr, 1024)) return w_fail(out, "error: out of memory");
    // Offset 0 of an ELF string table is the empty string, which the null symbol's name refers to.
    wb_u8(&dynstr, 0);
    for (u32 l = 0; l < L; l++) {
        t->libs[l].name_off = static_cast<u32>(dynstr.len);
        wb_put(&dynstr, t->libs[l].name, t->libs[l].name_len);
        wb_u8(&dynstr, 0);
    }
    u32 runpath_off = 0;
    if (L) {
        runpath_off = static_cast<u32>(dynstr.len);
        wb_put(&dynstr, k_runpath, sizeof k_runpath);
    }
    // Symbol 0 is the null symbol and the first three GOT words are reserved, so the second import
    // (g = 1) gets symbol 2 and slot 4, at got_addr + 32.
    u32 g = 0;
    for (u32 l = 0; l < L; l++)
        for (u32 s = 0; s < t->libs[l].count; s++, g++) {
            ElfImportSymbol *sym = &t->libs[l].syms[s];
            sym->dynsym = g + 1;
            sym->got = g + 3;
            sym->name_off = static_cast<u32>(dynstr.len);
            wb_put(&dynstr, sym->name, sym->name_len);
            wb_u8(&dynstr, 0);
        }
    // A failed write is remembered in the buffer, so one test after all the writes is enough.
    if (dynstr.failed) return free(dynstr.bytes), w_fail(out, "error: out of memory");
    u64 z = dynstr.len;

    // One element more than needed, because calloc of zero elements may return null and look like
    // a lack of memory.
    u64 *soff = static_cast<u64 *>(calloc(r->string_count + 1, sizeof(u64)));
    if (!soff) return free(dynstr.bytes), w_fail(out, "error: out of memory");
    u64 x = w_layout_strings(r, soff);
    u64 gi, gt, galign;
    // gi is the size of the globals' initialised part, which goes into the file; gt is the whole
    // size in memory, with the zeroed rest.
    w_layout_globals(r, &gi, &gt, &galign);

    const ElfArch arch = elf_arch(r);
    const bool arm64 = arch.machine == 183;
    const char *interp = arm64 ? k_interp_arm64 : k_interp;
    // The file is mapped from offset 0 at base, so an address is base plus file offset. The stub
    // starts the second page, and the offsets T, D, A and H below count from there.
    const u64 P = 4096, base = 0x400000, text = 0x401000;
    // Room for the stub, rounded up to 16. x86-64 needs 22 bytes and 5 per initialiser: two
    // initialisers use 32 bytes of S = 48. ARM64 needs 32 bytes and 4 per initialiser. An
    // instruction added to the stub must still fit here.
    u64 S = arm64 ? (4ull * ninit + 36 + 15) & ~15ull : (5ull * ninit + 47) & ~15ull;
    u64 K = r->code_len;
    u64 T = w_align(S + K, 16);
    u64 D = w_align(T + x, 8);
    u64 A = w_align(D + 24 * (n + 1) + z, 8);
    // Past the relocations and the hash table: 24 bytes per import for the first, 4 per import and
    // 16 fixed for the second.
    u64 H = A + 28ull * n + 16;
    u64 J = strlen(interp) + 1;
    // Segments start on a boundary of the largest page the target's kernels
    // use: 64 KiB on ARM64 (its kernels may run with 64 KiB pages, which
    // map nothing of a segment aligned below them), 4 KiB on x86-64.
    const u64 SEG = arm64 ? 0x10000 : P;
    u64 W = w_align(4096 + H + J, SEG);
    // Number of dynamic entries: 11 fixed ones, one per library, and the run path when there is
    // any library. It must equal what is written below, since M and the PT_DYNAMIC size follow
    // from it.
    u64 E = 11 + L + (L ? 1 : 0);
    // The GOT and the dynamic section fill whole pages, so that the
    // loader can make them read-only once bound; the globals follow.
    u64 M = w_align(8 * (n + 3) + 16 * E, galign > P ? galign : P);
    u64 got_addr = base + W, dyn_addr = got_addr + 8 * (n + 3), data_addr = base + W + M;
    // The image sizes are handed out as u32. Checking before anything is patched or written keeps
    // the casts below from cutting them.
    if (W + M + gt > 0xFFFFFFFFull) return free(dynstr.bytes), free(soff), w_fail(out, "error: the program is too large for one ELF image");

    // The references are resolved in the generator's own code bytes, which
    // go once they are in the file: no second copy of the code is held.
    u8 *code = r->code;
    // Writes into r->code itself, so from here on those bytes fit this image's addresses and no
    // other.
    const char *why = elf_patch(arena, r, code, t, text + S, data_addr, text + T, soff, got_addr);
    if (why) return free(dynstr.bytes), free(soff), w_fail(out, why);

    // Entry stub: the initialisers, main, then the exit.
    u8 *sp = static_cast<u8 *>(zirk_arena_alloc(arena, S, 16));
    if (!sp) return free(dynstr.bytes), free(soff), w_fail(out, "error: out of memory");
    // 0xCC is the x86 breakpoint instruction, so running past the end of the stub traps there. The
    // ARM64 branch overwrites its remainder with nops.
    memset(sp, 0xCC, S);
    u32 p = 0;
    if (arm64) {
        // mov x29, xzr; bl each initialiser; bl main; exit(x0) through the
        // C library when linked; exit_group(x0).
        auto word = [&](u32 w) {
            for (int k = 0; k < 4; k++) sp[p++] = static_cast<u8>(w >> (8 * k));
        };
        // The bl distance counts 4-byte words from the bl itself. At text + 4, a call to text +
        // 0x40 encodes 0x3C / 4 = 15.
        auto bl_at = [&](u64 dest) { word(0x94000000u | (static_cast<u32>((dest - (text + p)) >> 2) & 0x3FFFFFF)); };
        // A zero frame pointer marks the outermost frame, where a walk up the stack ends.
        word(0xaa1f03fd);
        // Initialisers run in the order of r->fns, all before main.
        for (u32 i = 0; i < r->fn_count; i++)
            if (w_fn_named(&r->fns[i], "__zirk_init")) bl_at(text + S + r->fns[i].code_offset);
        bl_at(text + S + r->fns[main_fn].code_offset);
        if (exit_sym) {
            // word() advances p, so the place of the adrp is kept for the patch that follows.
            u32 at = p;
            // Loads the GOT slot into x16 and calls through it. x0 is left alone, so main's result
            // is already the argument of `exit`.
            word(0x90000010), word(0x91000210), word(0xf9400210), word(0xd63f0200);
            elf_patch_adrp_add(sp, static_cast<u32>(S), at, text + at, got_addr + 8ull * exit_sym->got);
        }
        word(0xd2800bc8);  // mov x8, #94 (exit_group)
        word(0xd4000001);  // svc #0
        while (p < S) word(0xd503201f);
    }
    auto put = [&](std::initializer_list<u8> bs) { for (u8 v : bs) sp[p++] = v; };
    // The displacement counts from the end of the 5-byte call, hence p + 5.
    auto call_at = [&](u64 dest) {
        sp[p] = 0xE8;
        u32 d = static_cast<u32>(dest - (text + p + 5));
        memcpy(sp + p + 1, &d, 4);
        p += 5;
    };
    if (!arm64) {
        // Clears the frame pointer for the outermost frame. The stub pushes nothing, so the stack
        // keeps the 16-byte alignment it has at process entry, which the ABI requires at each
        // call.
        put({0x31, 0xED});  // xor ebp,ebp
        for (u32 i = 0; i < r->fn_count; i++)
            if (w_fn_named(&r->fns[i], "__zirk_init")) call_at(text + S + r->fns[i].code_offset);
        call_at(text + S + r->fns[main_fn].code_offset);
        put({0x89, 0xC7});  // mov edi,eax
        if (exit_sym) {
            // An indirect call through the GOT slot, addressed relative to the end of the 4-byte
            // displacement that follows.
            put({0xFF, 0x15});
            u32 d = static_cast<u32>(got_addr + 8ull * exit_sym->got - (text + p + 4));
            memcpy(sp + p, &d, 4);
            p += 4;
        }
        // mov eax, 231 (exit_group) and syscall; edi still holds main's result. With the C library
        // linked, `exit` does not return and this is not reached.
        put({0xB8, 0xE7, 0x00, 0x00, 0x00, 0x0F, 0x05});
    }

    WBuf b;
    // In parts mode the first buffer holds just the headers and the stub; otherwise it is sized
    // for the whole file.
    if (!wb_init(&b, parts ? 4096 + S : W + M + gi + 256)) return free(dynstr.bytes), free(soff), w_fail(out, "error: out of memory");
    // ELF header.
    static const u8 k_ident[16] = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0};
    wb_put(&b, k_ident, 16);
    // Type 2 is an executable at fixed addresses, entered at text, where the stub lies. The header
    // count 7 must match the phdr calls below; there are no section headers.
    wb_u16(&b, 2), wb_u16(&b, arch.machine), wb_u32(&b, 1);
    wb_u64(&b, text), wb_u64(&b, 64), wb_u64(&b, 0);
    wb_u32(&b, 0), wb_u16(&b, 64), wb_u16(&b, 56), wb_u16(&b, 7), wb_u16(&b, 0), wb_u16(&b, 0), wb_u16(&b, 0);
    auto phdr = [&](u32 type, u32 flags, u64 off, u64 va, u64 fsz, u64 msz, u64 al) {
        wb_u32(&b, type), wb_u32(&b, flags), wb_u64(&b, off), wb_u64(&b, va), wb_u64(&b, va);
        wb_u64(&b, fsz), wb_u64(&b, msz), wb_u64(&b, al);
    };
    // PT_PHDR has to stand before the loadable segments.
    phdr(6, 4, 64, base + 64, 56 * 7, 56 * 7, 8);
    phdr(3, 4, 4096 + H, text + H, J, J, 1);
    // The read-only, executable segment starts at file offset 0, so the headers, strings, symbols
    // and relocations are mapped with the code.
    phdr(1, 5, 0, base, W, W, SEG);
    // The memory size exceeds the file size by gt - gi; the system supplies that remainder as
    // zeros.
    phdr(1, 6, W, base + W, M + gi, M + gt, SEG);
    phdr(2, 6, W + 8 * (n + 3), dyn_addr, 16 * E, 16 * E, 8);
    // PT_GNU_STACK without the execute flag asks for a non-executable stack.
    phdr(0x6474E551, 6, 0, 0, 0, 0, 16);
    phdr(0x6474E552, 4, W, base + W, M, M, 1);  // PT_GNU_RELRO
    wb_pad_to(&b, 4096);
    wb_put(&b, sp, S);
    WBuf head;
    // Without parts, head stays empty, so the shared failure path below can test and free it.
    memset(&head, 0, sizeof head);
    if (parts) {
        // The code bytes become the file's middle part as they are.
        out->code = r->code;
        out->code_size = static_cast<u32>(K);
        // Ownership of the code passes to out. Clearing r's pointer keeps the same bytes from
        // being freed twice.
        r->code = nullptr;
        r->code_len = r->code_cap = 0;
        head = b;
        if (!wb_init(&b, W + M + gi + 256 - (4096 + S + K))) {
            free(head.bytes);
            free(out->code);
            return free(dynstr.bytes), free(soff), w_fail(out, "error: out of memory");
        }
        // The tail buffer starts in the middle of the file. With its origin set, the padding and
        // wb_pos below go on working in file offsets, the same in both modes.
        b.origin = 4096 + S + K;
    } else {
        if (K) wb_put(&b, code, K);
        codegen_result_free_code(r);
    }
    wb_pad_to(&b, 4096 + T);
    w_write_strings(&b, r, soff, 4096 + T, text + T);
    free(soff);
    wb_pad_to(&b, 4096 + D);
    // The null symbol: 24 zero bytes.
    for (int i = 0; i < 24; i++) wb_u8(&b, 0);
    for (u32 l = 0; l < L; l++)
        for (u32 s = 0; s < t->libs[l].count; s++) {
            wb_u32(&b, t->libs[l].syms[s].name_off);
            // 0x12 is a global function; section index 0 marks it undefined, to be found in one of
            // the libraries.
            wb_u8(&b, 0x12), wb_u8(&b, 0), wb_u16(&b, 0), wb_u64(&b, 0), wb_u64(&b, 0);
        }
    u64 dynstr_addr = base + wb_pos(&b);
    wb_put(&b, dynstr.bytes, z);
    free(dynstr.bytes);
    wb_pad_to(&b, 4096 + A);
    for (u32 l = 0; l < L; l++)
        for (u32 s = 0; s < t->libs[l].count; s++) {
            const ElfImportSymbol *sym = &t->libs[l].syms[s];
            wb_u64(&b, got_addr + 8ull * sym->got);
            // The upper half of the info word is the symbol number, the lower half the relocation
            // type.
            wb_u64(&b, (static_cast<u64>(sym->dynsym) << 32) | arch.jump_slot);
            wb_u64(&b, 0);
        }
    u64 hash_addr = base + wb_pos(&b);
    // A hash table of one bucket that chains all symbols in order. For n = 3 the words are 1, 4,
    // 1, 0, 2, 3, 0: bucket 0 starts at symbol 1, then 2, 3, end.
    wb_u32(&b, 1), wb_u32(&b, n + 1), wb_u32(&b, n ? 1 : 0), wb_u32(&b, 0);
    for (u32 i = 1; i <= n; i++) wb_u32(&b, i < n ? i + 1 : 0);
    wb_put(&b, interp, J);
    wb_pad_to(&b, W);
    // The reserved words: the address of the dynamic section, then two for the loader. The import
    // slots after them start at zero and are filled before the entry stub runs.
    wb_u64(&b, dyn_addr), wb_u64(&b, 0), wb_u64(&b, 0);
    for (u32 i = 0; i < n; i++) wb_u64(&b, 0);
    // From here E entries of a tag and a value: a DT_NEEDED per library, then the run path and the
    // tables' addresses and sizes.
    for (u32 l = 0; l < L; l++) wb_u64(&b, 1), wb_u64(&b, t->libs[l].name_off);
    if (L) wb_u64(&b, 29), wb_u64(&b, runpath_off);
    wb_u64(&b, 4), wb_u64(&b, hash_addr);
    wb_u64(&b, 5), wb_u64(&b, dynstr_addr);
    wb_u64(&b, 10), wb_u64(&b, z);
    wb_u64(&b, 6), wb_u64(&b, base + 4096 + D);
    wb_u64(&b, 11), wb_u64(&b, 24);
    wb_u64(&b, 3), wb_u64(&b, got_addr);
    wb_u64(&b, 2), wb_u64(&b, 24ull * n);
    // DT_PLTREL: the relocations at DT_JMPREL are of the kind with an addend (DT_RELA, 7).
    wb_u64(&b, 20), wb_u64(&b, 7);
    wb_u64(&b, 23), wb_u64(&b, base + 4096 + A);
    // DF_BIND_NOW. Lazy binding could not work here: the slots hold no address to start from and
    // are read-only once the program runs.
    wb_u64(&b, 30), wb_u64(&b, 8);
    wb_u64(&b, 0), wb_u64(&b, 0);
    wb_pad_to(&b, W + M);
    w_write_globals(&b, r, W + M, gi);
    // Write failures of both buffers show here. Without parts, head.bytes and out->code are null
    // and freeing them does nothing.
    if (b.failed || head.failed) {
        free(head.bytes);
        free(out->code);
        return free(b.bytes), w_fail(out, "error: out of memory");
    }
    if (parts) {
        out->bytes = head.bytes;
        out->tail = b.bytes;
        out->tail_size = static_cast<u32>(b.len);
        out->size = static_cast<u32>(head.len + K + b.len);
    } else {
        out->bytes = b.bytes;
        out->size = static_cast<u32>(b.len);
    }
    // The run-time address of the module's own first code byte, past the stub.
    out->code_addr = text + S;
    return out;
}

// Gives the whole file in one buffer. On success r's code has been freed.
ImageBuffer *elf64_emit_linux(ImageBuffer *out, ZirkArena *arena, CodegenResult *r) {
    return emit_linux(out, arena, r, false);
}

// Gives the file in three pieces, to be written in the order bytes, code, tail; `size` is their
// sum. On success r's code belongs to out.
ImageBuffer *elf64_emit_linux_parts(ImageBuffer *out, ZirkArena *arena, CodegenResult *r) {
    return emit_linux(out, arena, r, true);
}

// The standard ELF hash of a symbol name.
static u32 elf_hash(const char *s, u32 n) {
    u32 h = 0;
    for (u32 i = 0; i < n; i++) {
        // The cast matters for bytes from 0x80 up, which a signed char would make negative and so
        // change the hash. "ab" gives 0x61 * 16 + 0x62 = 0x672.
        h = (h << 4) + static_cast<u8>(s[i]);
        // The top four bits are folded into bits 4-7 and cleared, so h stays below 2^28 and the
        // next shift loses nothing.
        u32 g = h & 0xF0000000u;
        if (g) h ^= g >> 24;
        h &= ~g;
    }
    return h;
}

// ELF64 shared object: position independent, linked at 0 (every address is
// its file offset), exports in a dynamic symbol table with a System V hash,
// imports bound eagerly through GLOB_DAT slots, the initialisers run from
// .init_array; the GOT and the dynamic section are under PT_GNU_RELRO.
ImageBuffer *elf64_emit_linux_shared(ImageBuffer *out, ZirkArena *arena, CodegenResult *r, const char *lib_name) {
    memset(out, 0, sizeof *out);
    if (!r) return out;
    const char *soname = lib_name ? lib_name : "";
    ElfImportTable *t = zirk_arena_new<ElfImportTable>(arena);
    if (!t) return w_fail(out, "error: out of memory");
    t->arena = arena;
    if (const char *why = elf_imports(t, r)) return w_fail(out, why);
    u32 n = t->sym_count, L = t->lib_count;
    // Exports, duplicates by name dropped; initialisers.
    u32 *exp = static_cast<u32 *>(calloc(r->fn_count + 1, sizeof(u32)));
    u32 *inits = static_cast<u32 *>(calloc(r->fn_count + 1, sizeof(u32)));
    if (!exp || !inits) return free(exp), free(inits), w_fail(out, "error: out of memory");
    u32 x = 0, ni = 0;
    // The name a function is exported under: its link name if it has one, else its own. The
    // duplicate test and the symbol table both go through here, so they agree.
    auto ename = [&](u32 i, u32 *len) {
        const CodegenFunction *f = &r->fns[i];
        *len = f->link_name ? f->link_name_len : f->name_len;
        return f->link_name ? f->link_name : f->name;
    };
    for (u32 i = 0; i < r->fn_count; i++) {
        const CodegenFunction *f = &r->fns[i];
        // Noted before the export test, because an initialiser must run whether or not it is
        // exported.
        if (w_fn_named(f, "__zirk_init")) inits[ni++] = i;
        if (!f->exported || !f->code_size) continue;
        u32 nl;
        const char *nm = ename(i, &nl);
        bool dup = false;
        for (u32 k = 0; k < x && !dup; k++) {
            u32 ol;
            const char *on = ename(exp[k], &ol);
            // The first function of a name is kept and later ones are left out of the symbol
            // table.
            dup = zirk_same_bytes(on, ol, nm, nl);
        }
        if (!dup) exp[x++] = i;
    }
    // The null symbol, then imports 1 to n, then the exports. With n = 2 and x = 3, N is 6 and the
    // exports are symbols 3 to 5.
    u32 N = n + x + 1;
    WBuf dynstr;
    u32 *sym_name = static_cast<u32 *>(calloc(N, sizeof(u32)));
    u32 *sym_hash = static_cast<u32 *>(calloc(N, sizeof(u32)));
    u32 nbucket = N / 2 + 1;
    u32 *bucket = static_cast<u32 *>(calloc(nbucket, sizeof(u32)));
    u32 *chain = static_cast<u32 *>(calloc(N, sizeof(u32)));
    u64 *soff = static_cast<u64 *>(calloc(r->string_count + 1, sizeof(u64)));
    // The code is patched in a copy here, so r->code stays unchanged, unlike in the executable
    // writer.
    u8 *code = static_cast<u8 *>(malloc(r->code_len ? r->code_len : 1));
    auto release = [&]() {
        free(exp), free(inits), free(sym_name), free(sym_hash), free(bucket), free(chain), free(soff), free(code);
        free(dynstr.bytes);
    };
    // wb_init stands first in the chain, so it has run before release can touch dynstr.bytes.
    if (!wb_init(&dynstr, 1024) || !sym_name || !sym_hash || !bucket || !chain || !soff || !code)
        return release(), w_fail(out, "error: out of memory");
    wb_u8(&dynstr, 0);
    for (u32 l = 0; l < L; l++) {
        t->libs[l].name_off = static_cast<u32>(dynstr.len);
        wb_put(&dynstr, t->libs[l].name, t->libs[l].name_len);
        wb_u8(&dynstr, 0);
    }
    u32 soname_off = static_cast<u32>(dynstr.len);
    wb_put(&dynstr, soname, strlen(soname) + 1);
    u32 runpath_off = static_cast<u32>(dynstr.len);
    wb_put(&dynstr, k_runpath, sizeof k_runpath);
    u32 g = 0;
    for (u32 l = 0; l < L; l++)
        for (u32 s = 0; s < t->libs[l].count; s++, g++) {
            ElfImportSymbol *sym = &t->libs[l].syms[s];
            // Slots count from 0: this GOT has no reserved words.
            sym->got = g;
            sym->dynsym = g + 1;
            sym_name[g + 1] = static_cast<u32>(dynstr.len);
            sym_hash[g + 1] = elf_hash(sym->name, sym->name_len);
            wb_put(&dynstr, sym->name, sym->name_len);
            wb_u8(&dynstr, 0);
        }
    for (u32 k = 0; k < x; k++) {
        u32 nl;
        const char *nm = ename(exp[k], &nl);
        sym_name[n + 1 + k] = static_cast<u32>(dynstr.len);
        sym_hash[n + 1 + k] = elf_hash(nm, nl);
        wb_put(&dynstr, nm, nl);
        wb_u8(&dynstr, 0);
    }
    if (dynstr.failed) return release(), w_fail(out, "error: out of memory");
    // Each symbol goes to the front of its bucket's chain. If symbols 1 and 3 share a bucket, the
    // bucket holds 3, chain[3] is 1 and chain[1] is 0, which ends the chain.
    for (u32 i = 1; i < N; i++) {
        u32 bk = sym_hash[i] % nbucket;
        chain[i] = bucket[bk];
        bucket[bk] = i;
    }
    u64 X = w_layout_strings(r, soff);
    u64 gi, gb, galign;
    w_layout_globals(r, &gi, &gb, &galign);
    const ElfArch arch = elf_arch(r);
    // Strings that hold addresses need relocating once the load address is known, so they lie in
    // the writable segment under RELRO. Without such addresses they stay in the read-only segment.
    bool relro_str = r->string_count && r->str_reloc_count;
    bool rodata = r->string_count && !r->str_reloc_count;
    // Segments on the largest page the target's kernels use (64 KiB on ARM64).
    const u64 P = arch.machine == 183 ? 0x10000 : 4096;
    // m counts all relocations: those inside strings, one per initialiser and one per import.
    u64 K = r->code_len, s = relro_str ? r->str_reloc_count : 0, m = s + ni + n, Z = dynstr.len;
    // Must equal the number of dynamic entries written below: 10 fixed, one per library, 4 when
    // there are relocations, 2 when there are initialisers.
    u64 E = 10 + L + (m ? 4 : 0) + (ni ? 2 : 0);
    // The code starts at 352: the 64-byte header and five program headers of 56 bytes make 344,
    // rounded up to 16.
    u64 R0 = w_align(352 + K, 16);
    u64 Y = w_align(rodata ? R0 + X : 352 + K, 8);
    u64 Hs = w_align(Y + 24ull * N + Z, 8);
    u64 Rl = w_align(Hs + 8 + 4ull * (nbucket + N), 8);
    u64 Ws = w_align(Rl + 24 * m, P);
    u64 In = w_align(Ws + (relro_str ? X : 0), 8);
    u64 Dy = In + 8ull * ni, Go = Dy + 16 * E, Ge = Go + 8ull * n;
    bool globals = r->global_count > 0;
    // Globals start on a page of their own, so that making everything up to Ge read-only does not
    // catch them. With 4 KiB pages, Ge = 0x3120 puts them at 0x4000.
    u64 Da = globals ? w_align(w_align(Ge, P), galign) : Ge;
    // Without initialised globals the loaded file content ends at Ge, even though memory reaches
    // on to mem_end.
    u64 Fe = gi ? Da + gi : Ge;
    u64 mem_end = globals ? Da + gb : Ge;
    u64 sbase = relro_str ? Ws : R0;
    // Addresses start at 0, so below this limit any two are less than 2 GiB apart and every x86-64
    // displacement fits its signed 32 bits.
    if (mem_end > 0x7FFFFFFFull) return release(), w_fail(out, "error: the library is too large for one ELF image");
    if (K) memcpy(code, r->code, K);
    const char *why = elf_patch(arena, r, code, t, 352, Da, sbase, soff, Go);
    if (why) return release(), w_fail(out, why);

    // Sections.
    struct Sec { const char *name; u32 type; u64 flags, addr, off, size; u32 link, info; u64 align, ent; } sec[16];
    u32 ns = 0;
    auto add = [&](const char *nm, u32 type, u64 flags, u64 off, u64 size, u32 link, u32 info, u64 align, u64 ent) {
        // Flag 2 marks a section that is loaded; its address equals its file offset. Others get
        // address 0.
        sec[ns++] = Sec{nm, type, flags, (flags & 2) ? off : 0, off, size, link, info, align, ent};
        return ns - 1;
    };
    add("", 0, 0, 0, 0, 0, 0, 0, 0);
    // This must stay section 1, the index the exported symbols give as their section.
    add(".text", 1, 6, 352, K, 0, 0, 16, 0);
    if (rodata) add(".rodata", 1, 2, R0, X, 0, 0, 16, 0);
    // .dynstr must follow .dynsym directly, since i_dynsym + 1 is used as its index here and for
    // .dynamic.
    u32 i_dynsym = ns;
    add(".dynsym", 11, 2, Y, 24ull * N, i_dynsym + 1, 1, 8, 24);
    add(".dynstr", 3, 2, Y + 24ull * N, Z, 0, 0, 1, 0);
    add(".hash", 5, 2, Hs, 8 + 4ull * (nbucket + N), i_dynsym, 0, 8, 4);
    if (m) add(".rela.dyn", 4, 2, Rl, 24 * m, i_dynsym, 0, 8, 24);
    if (relro_str) add(".data.rel.ro", 1, 3, Ws, X, 0, 0, 16, 0);
    if (ni) add(".init_array", 14, 3, In, 8ull * ni, 0, 0, 8, 8);
    add(".dynamic", 6, 3, Dy, 16 * E, i_dynsym + 1, 0, 8, 16);
    if (n) add(".got", 1, 3, Go, 8ull * n, 0, 0, 8, 8);
    if (gi) add(".data", 1, 3, Da, gi, 0, 0, galign, 0);
    if (gb > gi) {
        u32 k = add(".bss", 8, 3, Fe, gb - gi, 0, 0, 8, 0);
        // .bss has no bytes in the file, so its address is set apart from its offset: with gi = 0
        // the offset is Ge but the address is Da.
        sec[k].addr = Da + gi;
    }
    u32 i_shstr = add(".shstrtab", 3, 0, Fe, 0, 0, 0, 1, 0);
    WBuf names;
    if (!wb_init(&names, 256)) return release(), w_fail(out, "error: out of memory");
    u32 name_at[16];
    wb_u8(&names, 0);
    for (u32 k = 1; k < ns; k++) name_at[k] = static_cast<u32>(names.len), wb_put(&names, sec[k].name, strlen(sec[k].name) + 1);
    name_at[0] = 0;
    // Known once all names are collected, as the table holds its own name too.
    sec[i_shstr].size = names.len;
    u64 Sh = w_align(Fe + names.len, 8);

    WBuf b;
    if (!wb_init(&b, Sh + 64ull * ns + 256)) return free(names.bytes), release(), w_fail(out, "error: out of memory");
    static const u8 k_ident[16] = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0};
    wb_put(&b, k_ident, 16);
    // Type 3 is a shared object; it has no entry point.
    wb_u16(&b, 3), wb_u16(&b, arch.machine), wb_u32(&b, 1), wb_u64(&b, 0), wb_u64(&b, 64), wb_u64(&b, Sh);
    wb_u32(&b, 0), wb_u16(&b, 64), wb_u16(&b, 56), wb_u16(&b, 5), wb_u16(&b, 64), wb_u16(&b, ns), wb_u16(&b, i_shstr);
    auto phdr = [&](u32 type, u32 flags, u64 off, u64 fsz, u64 msz, u64 al) {
        wb_u32(&b, type), wb_u32(&b, flags), wb_u64(&b, off), wb_u64(&b, off), wb_u64(&b, off);
        wb_u64(&b, fsz), wb_u64(&b, msz), wb_u64(&b, al);
    };
    phdr(1, 5, 0, Rl + 24 * m, Rl + 24 * m, P);
    phdr(1, 6, Ws, Fe - Ws, mem_end - Ws, P);
    phdr(2, 6, Dy, 16 * E, 16 * E, 8);
    phdr(0x6474E552, 4, Ws, Ge - Ws, Ge - Ws, 1);
    phdr(0x6474E551, 6, 0, 0, 0, 16);
    wb_pad_to(&b, 352);
    wb_put(&b, code, K);
    if (rodata) wb_pad_to(&b, R0), w_write_strings(&b, r, soff, R0, 0);
    wb_pad_to(&b, Y);
    for (int i = 0; i < 24; i++) wb_u8(&b, 0);
    for (u32 k = 1; k <= n; k++) wb_u32(&b, sym_name[k]), wb_u8(&b, 0x12), wb_u8(&b, 0), wb_u16(&b, 0), wb_u64(&b, 0), wb_u64(&b, 0);
    for (u32 k = 0; k < x; k++) {
        const CodegenFunction *f = &r->fns[exp[k]];
        wb_u32(&b, sym_name[n + 1 + k]), wb_u8(&b, 0x12), wb_u8(&b, 0), wb_u16(&b, 1);
        wb_u64(&b, 352 + f->code_offset), wb_u64(&b, f->code_size);
    }
    wb_put(&b, dynstr.bytes, Z);
    wb_pad_to(&b, Hs);
    wb_u32(&b, nbucket), wb_u32(&b, N);
    for (u32 k = 0; k < nbucket; k++) wb_u32(&b, bucket[k]);
    for (u32 k = 0; k < N; k++) wb_u32(&b, chain[k]);
    wb_pad_to(&b, Rl);
    // The relative relocations come first, strings then initialisers, because DT_RELACOUNT below
    // promises that the first s + ni are of that type. The loader adds the load address to each
    // addend.
    for (u32 i = 0; i < s; i++) {
        const StrReloc *sr = &r->str_relocs[i];
        u64 h = sr->holder < r->string_count ? soff[sr->holder] : 0, tg = sr->target < r->string_count ? soff[sr->target] : 0;
        wb_u64(&b, Ws + h + sr->offset), wb_u64(&b, arch.relative), wb_u64(&b, Ws + tg);
    }
    for (u32 k = 0; k < ni; k++)
        wb_u64(&b, In + 8ull * k), wb_u64(&b, arch.relative), wb_u64(&b, 352 + r->fns[inits[k]].code_offset);
    // Each import's slot receives the address of its symbol, whose number is the slot's plus one.
    for (u32 gg = 0; gg < n; gg++)
        wb_u64(&b, Go + 8ull * gg), wb_u64(&b, (static_cast<u64>(gg + 1) << 32) | arch.glob_dat), wb_u64(&b, 0);
    wb_pad_to(&b, Ws);
    if (relro_str) w_write_strings(&b, r, soff, Ws, Ws);
    wb_pad_to(&b, In);
    // Offsets from the start of the library; the relocations above turn them into addresses before
    // the loader calls them, in the order of r->fns.
    for (u32 k = 0; k < ni; k++) wb_u64(&b, 352 + r->fns[inits[k]].code_offset);
    for (u32 l = 0; l < L; l++) wb_u64(&b, 1), wb_u64(&b, t->libs[l].name_off);
    wb_u64(&b, 14), wb_u64(&b, soname_off);
    wb_u64(&b, 29), wb_u64(&b, runpath_off);
    wb_u64(&b, 4), wb_u64(&b, Hs);
    wb_u64(&b, 5), wb_u64(&b, Y + 24ull * N);
    wb_u64(&b, 6), wb_u64(&b, Y);
    wb_u64(&b, 10), wb_u64(&b, Z);
    wb_u64(&b, 11), wb_u64(&b, 24);
    if (m) {
        wb_u64(&b, 7), wb_u64(&b, Rl);
        wb_u64(&b, 8), wb_u64(&b, 24 * m);
        wb_u64(&b, 9), wb_u64(&b, 24);
        wb_u64(&b, 0x6FFFFFF9), wb_u64(&b, s + ni);
    }
    if (ni) {
        wb_u64(&b, 25), wb_u64(&b, In);
        wb_u64(&b, 27), wb_u64(&b, 8ull * ni);
    }
    wb_u64(&b, 30), wb_u64(&b, 8);
    wb_u64(&b, 0x6FFFFFFB), wb_u64(&b, 1);
    wb_u64(&b, 0), wb_u64(&b, 0);
    // Covers the GOT, whose slots the loader fills through the GLOB_DAT relocations.
    wb_pad_to(&b, Ge);
    if (gi) w_write_globals(&b, r, Da, gi);
    wb_pad_to(&b, Fe);
    wb_put(&b, names.bytes, names.len);
    free(names.bytes);
    wb_pad_to(&b, Sh);
    for (u32 k = 0; k < ns; k++) {
        const Sec &sc = sec[k];
        wb_u32(&b, name_at[k]), wb_u32(&b, sc.type), wb_u64(&b, sc.flags), wb_u64(&b, sc.addr), wb_u64(&b, sc.off);
        wb_u64(&b, sc.size), wb_u32(&b, sc.link), wb_u32(&b, sc.info), wb_u64(&b, sc.align), wb_u64(&b, sc.ent);
    }
    release();
    if (b.failed) return free(b.bytes), w_fail(out, "error: out of memory");
    out->bytes = b.bytes;
    out->size = static_cast<u32>(b.len);
    out->code_addr = 352;
    return out;
}
