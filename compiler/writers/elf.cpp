// ELF64 executable for Linux: a non-relocatable, dynamically linked program
// whose imports are bound eagerly into a GOT (DT_BIND_NOW, the GOT and the
// dynamic section under PT_GNU_RELRO), entered through a stub that runs the
// module initialisers and main. When the program links the C library, the
// stub ends through its `exit`, so that atexit handlers run and standard I/O
// buffers are flushed; otherwise through the exit_group system call.
#include <cstdlib>
#include <initializer_list>

#include "writers.h"

enum : u32 { ELF_MAX_LIBS = 64 };

struct ElfImportSymbol {
    u32 key;  // function index; TAC_NONE for the writer's own `exit`
    const char *name;
    u32 name_len;
    u32 got;
    u32 dynsym;
    u32 name_off;
};

struct ElfImportLibrary {
    const char *name;
    u32 name_len;
    u32 name_off;
    ElfImportSymbol *syms;
    u32 count, cap;
};

struct ElfImportTable {
    ElfImportLibrary libs[ELF_MAX_LIBS];
    u32 lib_count;
    u32 sym_count;
    ZirkArena *arena;
};

static i32 lit_find_lib(ElfImportTable *t, const char *name, u32 len) {
    for (u32 i = 0; i < t->lib_count; i++)
        if (zirk_same_bytes(t->libs[i].name, t->libs[i].name_len, name, len)) return static_cast<i32>(i);
    if (t->lib_count == ELF_MAX_LIBS) return -1;
    ElfImportLibrary *l = &t->libs[t->lib_count];
    memset(l, 0, sizeof *l);
    l->name = name;
    l->name_len = len;
    return static_cast<i32>(t->lib_count++);
}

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
    t->sym_count++;
    return true;
}

static const char k_interp[] = "/lib64/ld-linux-x86-64.so.2";
static const char k_runpath[] = "$ORIGIN:/usr/lib/zirk";

static bool fn_named(const CodegenFunction *f, const char *s) {
    return f->code_size && zirk_same_bytes(f->name, f->name_len, s, static_cast<u32>(strlen(s)));
}

static ImageBuffer *fail(ImageBuffer *out, const char *why) {
    free(out->bytes);
    memset(out, 0, sizeof *out);
    out->error = why;
    return out;
}

ImageBuffer *elf64_emit_linux(ImageBuffer *out, ZirkArena *arena, CodegenResult *r) {
    memset(out, 0, sizeof *out);
    if (!r) return out;
    i32 main_fn = -1;
    u32 ninit = 0;
    for (u32 i = 0; i < r->fn_count; i++) {
        if (main_fn < 0 && fn_named(&r->fns[i], "main")) main_fn = static_cast<i32>(i);
        if (fn_named(&r->fns[i], "__zirk_init")) ninit++;
    }
    if (main_fn < 0) return fail(out, "error: the program has no function 'main'");
    ElfImportTable *t = zirk_arena_new<ElfImportTable>(arena);
    if (!t) return fail(out, "error: out of memory");
    t->arena = arena;
    for (u32 i = 0; i < r->import_count; i++) {
        const CodegenImport *im = &r->imports[i];
        i32 l = lit_find_lib(t, im->library, im->library_len);
        if (l < 0) return fail(out, "error: the program imports from more than 64 libraries");
        if (!lit_add_sym(t, static_cast<u32>(l), im->fn_index, im->symbol, im->symbol_len))
            return fail(out, "error: out of memory");
    }
    for (u32 i = 0; i < r->link_only_count; i++)
        if (lit_find_lib(t, r->link_only[i].library, r->link_only[i].library_len) < 0)
            return fail(out, "error: the program imports from more than 64 libraries");
    // The C library's exit, when the program links the C library.
    ElfImportSymbol *exit_sym = nullptr;
    for (u32 l = 0; l < t->lib_count && !exit_sym; l++) {
        ElfImportLibrary *lib = &t->libs[l];
        if (lib->name_len < 7 || memcmp(lib->name, "libc.so", 7) != 0) continue;
        for (u32 s = 0; s < lib->count && !exit_sym; s++)
            if (zirk_same_bytes(lib->syms[s].name, lib->syms[s].name_len, "exit", 4)) exit_sym = &lib->syms[s];
        if (!exit_sym) {
            if (!lit_add_sym(t, l, TAC_NONE, "exit", 4)) return fail(out, "error: out of memory");
            exit_sym = &lib->syms[lib->count - 1];
        }
    }

    // Numbering and the dynamic string table.
    u32 n = t->sym_count, L = t->lib_count;
    WBuf dynstr;
    if (!wb_init(&dynstr, 1024)) return fail(out, "error: out of memory");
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
    if (dynstr.failed) return free(dynstr.bytes), fail(out, "error: out of memory");
    u64 z = dynstr.len;

    u64 *soff = static_cast<u64 *>(calloc(r->string_count + 1, sizeof(u64)));
    if (!soff) return free(dynstr.bytes), fail(out, "error: out of memory");
    u64 x = w_layout_strings(r, soff);
    u64 gi, gt, galign;
    w_layout_globals(r, &gi, &gt, &galign);

    const u64 P = 4096, base = 0x400000, text = 0x401000;
    u64 S = (5ull * ninit + 47) & ~15ull;
    u64 K = r->code_len;
    u64 T = w_align(S + K, 16);
    u64 D = w_align(T + x, 8);
    u64 A = w_align(D + 24 * (n + 1) + z, 8);
    u64 H = A + 28ull * n + 16;
    u64 J = sizeof k_interp;
    u64 W = w_align(4096 + H + J, P);
    u64 E = 11 + L + (L ? 1 : 0);
    // The GOT and the dynamic section fill whole pages, so that the
    // loader can make them read-only once bound; the globals follow.
    u64 M = w_align(8 * (n + 3) + 16 * E, galign > P ? galign : P);
    u64 got_addr = base + W, dyn_addr = got_addr + 8 * (n + 3), data_addr = base + W + M;
    if (W + M + gt > 0xFFFFFFFFull) return free(dynstr.bytes), free(soff), fail(out, "error: the program is too large for one ELF image");

    // Patched copy of the code.
    u8 *code = static_cast<u8 *>(malloc(K ? K : 1));
    if (!code) return free(dynstr.bytes), free(soff), fail(out, "error: out of memory");
    if (K) memcpy(code, r->code, K);
    const char *why = nullptr;
    for (u32 i = 0; i < r->fixup_count && !why; i++) {
        const CodegenFixup *fx = &r->fixups[i];
        u64 target = 0;
        if (fx->kind == FIXUP_GLOBAL) {
            if (fx->target >= r->global_count) { why = "error: a reference names a global the module does not have"; break; }
            target = data_addr + r->globals[fx->target].offset;
        } else if (fx->kind == FIXUP_STRING) {
            if (fx->target >= r->string_count) { why = "error: a reference names a string the module does not have"; break; }
            target = text + T + soff[fx->target];
        } else if (fx->kind == FIXUP_IMPORT_SLOT) {
            const ElfImportSymbol *hit = nullptr;
            for (u32 l = 0; l < L && !hit; l++)
                for (u32 s = 0; s < t->libs[l].count && !hit; s++)
                    if (t->libs[l].syms[s].key == fx->target) hit = &t->libs[l].syms[s];
            if (!hit) { why = w_error_fn(arena, r, "error: no import binds the external function", fx->target); break; }
            target = got_addr + 8ull * hit->got;
        } else {
            continue;
        }
        u64 at = text + S + fx->offset + 4;
        u32 disp = static_cast<u32>(target - at);
        memcpy(code + fx->offset, &disp, 4);
    }
    if (why) return free(code), free(dynstr.bytes), free(soff), fail(out, why);

    // Entry stub: the initialisers, main, then the exit.
    u8 *sp = static_cast<u8 *>(zirk_arena_alloc(arena, S, 16));
    if (!sp) return free(code), free(dynstr.bytes), free(soff), fail(out, "error: out of memory");
    memset(sp, 0xCC, S);
    u32 p = 0;
    auto put = [&](std::initializer_list<u8> bs) { for (u8 v : bs) sp[p++] = v; };
    auto call_at = [&](u64 dest) {
        sp[p] = 0xE8;
        u32 d = static_cast<u32>(dest - (text + p + 5));
        memcpy(sp + p + 1, &d, 4);
        p += 5;
    };
    put({0x31, 0xED});  // xor ebp,ebp
    for (u32 i = 0; i < r->fn_count; i++)
        if (fn_named(&r->fns[i], "__zirk_init")) call_at(text + S + r->fns[i].code_offset);
    call_at(text + S + r->fns[main_fn].code_offset);
    put({0x89, 0xC7});  // mov edi,eax
    if (exit_sym) {
        put({0xFF, 0x15});
        u32 d = static_cast<u32>(got_addr + 8ull * exit_sym->got - (text + p + 4));
        memcpy(sp + p, &d, 4);
        p += 4;
    }
    put({0xB8, 0xE7, 0x00, 0x00, 0x00, 0x0F, 0x05});

    WBuf b;
    if (!wb_init(&b, W + M + gi + 256)) return free(code), free(dynstr.bytes), free(soff), fail(out, "error: out of memory");
    // ELF header.
    static const u8 k_ident[16] = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0};
    wb_put(&b, k_ident, 16);
    wb_u16(&b, 2), wb_u16(&b, 62), wb_u32(&b, 1);
    wb_u64(&b, text), wb_u64(&b, 64), wb_u64(&b, 0);
    wb_u32(&b, 0), wb_u16(&b, 64), wb_u16(&b, 56), wb_u16(&b, 7), wb_u16(&b, 0), wb_u16(&b, 0), wb_u16(&b, 0);
    auto phdr = [&](u32 type, u32 flags, u64 off, u64 va, u64 fsz, u64 msz, u64 al) {
        wb_u32(&b, type), wb_u32(&b, flags), wb_u64(&b, off), wb_u64(&b, va), wb_u64(&b, va);
        wb_u64(&b, fsz), wb_u64(&b, msz), wb_u64(&b, al);
    };
    phdr(6, 4, 64, base + 64, 56 * 7, 56 * 7, 8);
    phdr(3, 4, 4096 + H, text + H, J, J, 1);
    phdr(1, 5, 0, base, W, W, P);
    phdr(1, 6, W, base + W, M + gi, M + gt, P);
    phdr(2, 6, W + 8 * (n + 3), dyn_addr, 16 * E, 16 * E, 8);
    phdr(0x6474E551, 6, 0, 0, 0, 0, 16);
    phdr(0x6474E552, 4, W, base + W, M, M, 1);  // PT_GNU_RELRO
    wb_pad_to(&b, 4096);
    wb_put(&b, sp, S);
    wb_put(&b, code, K);
    free(code);
    wb_pad_to(&b, 4096 + T);
    u64 rodata = b.len;
    for (u32 i = 0; i < r->string_count; i++) {
        wb_pad_to(&b, rodata + soff[i]);
        wb_put(&b, r->strings[i].bytes, r->strings[i].len);
        wb_u8(&b, 0);
    }
    if (!b.failed)
        for (u32 i = 0; i < r->str_reloc_count; i++) {
            const StrReloc *sr = &r->str_relocs[i];
            if (sr->holder >= r->string_count || sr->target >= r->string_count ||
                static_cast<u64>(sr->offset) + 8 > r->strings[sr->holder].len)
                continue;
            u64 v = text + T + soff[sr->target];
            memcpy(b.bytes + rodata + soff[sr->holder] + sr->offset, &v, 8);
        }
    free(soff);
    wb_pad_to(&b, 4096 + D);
    for (int i = 0; i < 24; i++) wb_u8(&b, 0);
    for (u32 l = 0; l < L; l++)
        for (u32 s = 0; s < t->libs[l].count; s++) {
            wb_u32(&b, t->libs[l].syms[s].name_off);
            wb_u8(&b, 0x12), wb_u8(&b, 0), wb_u16(&b, 0), wb_u64(&b, 0), wb_u64(&b, 0);
        }
    u64 dynstr_addr = base + b.len;
    wb_put(&b, dynstr.bytes, z);
    free(dynstr.bytes);
    wb_pad_to(&b, 4096 + A);
    for (u32 l = 0; l < L; l++)
        for (u32 s = 0; s < t->libs[l].count; s++) {
            const ElfImportSymbol *sym = &t->libs[l].syms[s];
            wb_u64(&b, got_addr + 8ull * sym->got);
            wb_u64(&b, (static_cast<u64>(sym->dynsym) << 32) | 7);
            wb_u64(&b, 0);
        }
    u64 hash_addr = base + b.len;
    wb_u32(&b, 1), wb_u32(&b, n + 1), wb_u32(&b, n ? 1 : 0), wb_u32(&b, 0);
    for (u32 i = 1; i <= n; i++) wb_u32(&b, i < n ? i + 1 : 0);
    wb_put(&b, k_interp, J);
    wb_pad_to(&b, W);
    wb_u64(&b, dyn_addr), wb_u64(&b, 0), wb_u64(&b, 0);
    for (u32 i = 0; i < n; i++) wb_u64(&b, 0);
    for (u32 l = 0; l < L; l++) wb_u64(&b, 1), wb_u64(&b, t->libs[l].name_off);
    if (L) wb_u64(&b, 29), wb_u64(&b, runpath_off);
    wb_u64(&b, 4), wb_u64(&b, hash_addr);
    wb_u64(&b, 5), wb_u64(&b, dynstr_addr);
    wb_u64(&b, 10), wb_u64(&b, z);
    wb_u64(&b, 6), wb_u64(&b, base + 4096 + D);
    wb_u64(&b, 11), wb_u64(&b, 24);
    wb_u64(&b, 3), wb_u64(&b, got_addr);
    wb_u64(&b, 2), wb_u64(&b, 24ull * n);
    wb_u64(&b, 20), wb_u64(&b, 7);
    wb_u64(&b, 23), wb_u64(&b, base + 4096 + A);
    wb_u64(&b, 30), wb_u64(&b, 8);
    wb_u64(&b, 0), wb_u64(&b, 0);
    wb_pad_to(&b, W + M);
    for (u32 i = 0; i < r->global_count; i++) {
        const CodegenGlobal *gl = &r->globals[i];
        if (gl->block_size) continue;
        wb_pad_to(&b, W + M + gl->offset);
        wb_u64(&b, gl->init);
    }
    wb_pad_to(&b, W + M + gi);
    if (b.failed) return free(b.bytes), fail(out, "error: out of memory");
    out->bytes = b.bytes;
    out->size = static_cast<u32>(b.len);
    out->code_addr = text + S;
    return out;
}
