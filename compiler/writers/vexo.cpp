// vexo freestanding image: one ELF64 executable loaded at 0x100000000000 with
// no interpreter, dynamic section or section headers. The entry stub runs the
// module initialisers and main and ends the program through vexo system call
// 0 with main's result; calls into vexo shared objects go through the code's
// own link thunks, so the file needs no import table.
#include <cstdio>
#include <cstdlib>

#include "writers.h"



ImageBuffer *elf64_emit(ImageBuffer *out, ZirkArena *arena, CodegenResult *r) {
    memset(out, 0, sizeof *out);
    if (!r || !r->fn_count) return w_fail(out, "error: the program has no functions");
    const u64 base = 0x100000000000ull;
    i32 main_fn = -1;
    u32 ninit = 0;
    for (u32 i = 0; i < r->fn_count; i++) {
        if (main_fn < 0 && w_fn_named(&r->fns[i], "main")) main_fn = static_cast<i32>(i);
        if (w_fn_named(&r->fns[i], "__zirk_init")) ninit++;
    }
    if (main_fn < 0) return w_fail(out, "error: the program has no function 'main'");
    u64 S = (5ull * ninit + 47) & ~15ull, L = r->code_len;
    u64 E = w_align(176 + S + L, 16);
    u64 *soff = static_cast<u64 *>(calloc(r->string_count + 1, sizeof(u64)));
    u8 *code = static_cast<u8 *>(malloc(L ? L : 1));
    u8 *stub = static_cast<u8 *>(zirk_arena_alloc(arena, S, 16));
    if (!soff || !code || !stub) return free(soff), free(code), w_fail(out, "error: out of memory");
    u64 B = E + w_layout_strings(r, soff);
    u64 h, g, galign;
    w_layout_globals(r, &h, &g, &galign);
    bool data = g != 0;
    u64 D = data ? w_align(B, 4096) : B;
    if (D + g > 0x7FFFFFFFull) return free(soff), free(code), w_fail(out, "error: the program is too large for one image");
    memset(stub, 0xCC, S);
    u32 p = 0;
    auto call_at = [&](u64 target) {
        stub[p] = 0xE8;
        u32 d = static_cast<u32>(target - (176 + p + 5));
        memcpy(stub + p + 1, &d, 4);
        p += 5;
    };
    for (u32 i = 0; i < r->fn_count; i++)
        if (w_fn_named(&r->fns[i], "__zirk_init")) call_at(176 + S + r->fns[i].code_offset);
    call_at(176 + S + r->fns[main_fn].code_offset);
    static const u8 k_exit[] = {0x48, 0x89, 0xC7, 0x48, 0xC7, 0xC0, 0x00, 0x00, 0x00, 0x00};
    memcpy(stub + p, k_exit, sizeof k_exit);
    p += sizeof k_exit;
    x64_vexo_trap_bytes(stub + p);
    if (L) memcpy(code, r->code, L);
    for (u32 i = 0; i < r->fixup_count; i++) {
        const CodegenFixup *fx = &r->fixups[i];
        u64 t;
        if (fx->kind == FIXUP_GLOBAL && fx->target < r->global_count && data) t = D + r->globals[fx->target].offset;
        else if (fx->kind == FIXUP_STRING && fx->target < r->string_count) t = E + soff[fx->target];
        else if (fx->kind == FIXUP_GLOBAL || fx->kind == FIXUP_STRING || fx->kind == FIXUP_IMPORT_SLOT) {
            free(soff), free(code);
            return w_fail(out, w_error_fn(arena, r, "error: a reference of the image cannot be resolved in", fx->target));
        } else continue;
        u32 d = static_cast<u32>(t - (176 + S + fx->offset + 4));
        memcpy(code + fx->offset, &d, 4);
    }
    WBuf b;
    if (!wb_init(&b, D + h + 256)) return free(soff), free(code), w_fail(out, "error: out of memory");
    static const u8 k_ident[16] = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0};
    wb_put(&b, k_ident, 16);
    wb_u16(&b, 2), wb_u16(&b, 62), wb_u32(&b, 1), wb_u64(&b, base + 176), wb_u64(&b, 64), wb_u64(&b, 0);
    wb_u32(&b, 0), wb_u16(&b, 64), wb_u16(&b, 56), wb_u16(&b, data ? 2 : 1), wb_u16(&b, 0), wb_u16(&b, 0), wb_u16(&b, 0);
    wb_u32(&b, 1), wb_u32(&b, 5), wb_u64(&b, 0), wb_u64(&b, base), wb_u64(&b, base), wb_u64(&b, B), wb_u64(&b, B), wb_u64(&b, 4096);
    if (data) {
        wb_u32(&b, 1), wb_u32(&b, 6), wb_u64(&b, D), wb_u64(&b, base + D), wb_u64(&b, base + D);
        wb_u64(&b, h), wb_u64(&b, g), wb_u64(&b, 4096);
    }
    wb_pad_to(&b, 176);
    wb_put(&b, stub, S);
    wb_put(&b, code, L);
    free(code);
    wb_pad_to(&b, E);
    w_write_strings(&b, r, soff, E, base + E);
    wb_pad_to(&b, B);
    free(soff);
    if (data) wb_pad_to(&b, D), w_write_globals(&b, r, D, h);
    if (b.failed) return free(b.bytes), w_fail(out, "error: out of memory");
    out->bytes = b.bytes;
    out->size = static_cast<u32>(b.len);
    out->code_addr = base + 176 + S;
    return out;
}

// vexo shared object: position independent (load base 0, every stored
// address has a RELATIVE relocation), its only interface the export table:
// format word 3, the export count, the initialisation state, the address of
// the initialisation routine, the ABI number, then per export the FNV-1a hash
// of its name, the name's length and the function's address.
ImageBuffer *elf64_emit_vxo(ImageBuffer *out, ZirkArena *arena, CodegenResult *r, const char *lib_name) {
    static char dup_text[300];
    memset(out, 0, sizeof *out);
    if (!r) return out;
    const char *name = lib_name ? lib_name : "";
    u64 m = strlen(name);
    u32 *exp = static_cast<u32 *>(calloc(r->fn_count + 1, sizeof(u32)));
    u64 *hash = static_cast<u64 *>(calloc(r->fn_count + 1, sizeof(u64)));
    u64 *soff = static_cast<u64 *>(calloc(r->string_count + 1, sizeof(u64)));
    u8 *code = static_cast<u8 *>(malloc(r->code_len ? r->code_len : 1));
    auto release = [&]() { free(exp), free(hash), free(soff), free(code); };
    if (!exp || !hash || !soff || !code) return release(), w_fail(out, "error: out of memory");
    u32 K = 0, n = 0;
    u32 first = r->root_fn_first, count = r->root_fn_count ? r->root_fn_count : r->fn_count;
    if (!r->root_fn_count) first = 0;
    auto ename = [&](u32 i, u32 *len) {
        const CodegenFunction *f = &r->fns[i];
        *len = f->link_name ? f->link_name_len : f->name_len;
        return f->link_name ? f->link_name : f->name;
    };
    for (u32 i = 0; i < r->fn_count; i++) {
        const CodegenFunction *f = &r->fns[i];
        if (!f->code_size) continue;
        if (w_fn_named(f, "__zirk_init")) n++;
        bool x = r->library ? f->lib_export != 0 : (f->exported || (f->pub && i >= first && i < first + count));
        if (!x) continue;
        u32 nl;
        const char *nm = ename(i, &nl);
        u64 h = 0xCBF29CE484222325ull;
        for (u32 k = 0; k < nl; k++) h = (h ^ static_cast<u8>(nm[k])) * 0x100000001B3ull;
        for (u32 k = 0; k < K; k++) {
            u32 ol;
            const char *on = ename(exp[k], &ol);
            if (hash[k] == h && ol == nl) {
                snprintf(dup_text, sizeof dup_text, "exports '%.*s' and '%.*s' have the same name hash: rename one",
                         static_cast<int>(ol), on, static_cast<int>(nl), nm);
                return release(), w_fail(out, dup_text);
            }
        }
        exp[K] = i;
        hash[K++] = h;
    }
    if (!K)
        return release(), w_fail(out, "a library exports its root module's pub functions and the @export functions of its modules, and this one has none");
    u64 L = r->code_len, T = L + (n ? 5ull * n + 9 : 0);
    u64 E = w_align(232 + T, 16);
    u64 s = w_layout_strings(r, soff);
    u64 Y = w_align(E + s, 8), Z = w_align(Y + 50 + m, 8);
    u64 rcount = r->str_reloc_count, R = K + rcount + (n ? 1 : 0);
    u64 P = w_align(Z + 24 * R, 4096), X = P + 40 + 24ull * K;
    u64 h, g, galign;
    w_layout_globals(r, &h, &g, &galign);
    bool globals = g != 0;
    u64 G0 = globals ? w_align(X + 112, galign) : X + 112;
    u64 Q = globals ? G0 + h : X + 112, H = w_align(Q + 66, 8);
    if (H + 576 > 0x7FFFFFFFull) return release(), w_fail(out, "error: the library is too large for one file");
    if (L) memcpy(code, r->code, L);
    for (u32 i = 0; i < r->fixup_count; i++) {
        const CodegenFixup *fx = &r->fixups[i];
        u64 t;
        if (fx->kind == FIXUP_GLOBAL && globals && fx->target < r->global_count) t = G0 + r->globals[fx->target].offset;
        else if (fx->kind == FIXUP_STRING && fx->target < r->string_count) t = E + soff[fx->target];
        else if (fx->kind == FIXUP_GLOBAL || fx->kind == FIXUP_STRING || fx->kind == FIXUP_IMPORT_SLOT) {
            const char *why = w_error_fn(arena, r, "error: a reference of the library cannot be resolved in", fx->target);
            return release(), w_fail(out, why);
        } else continue;
        u32 d = static_cast<u32>(t - (232 + fx->offset + 4));
        memcpy(code + fx->offset, &d, 4);
    }
    WBuf b;
    if (!wb_init(&b, H + 576 + 256)) return release(), w_fail(out, "error: out of memory");
    static const u8 k_ident[16] = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0};
    wb_put(&b, k_ident, 16);
    wb_u16(&b, 3), wb_u16(&b, 62), wb_u32(&b, 1), wb_u64(&b, 0), wb_u64(&b, 64), wb_u64(&b, H);
    wb_u32(&b, 0), wb_u16(&b, 64), wb_u16(&b, 56), wb_u16(&b, 3), wb_u16(&b, 64), wb_u16(&b, 9), wb_u16(&b, 8);
    auto ph = [&](u32 type, u32 flags, u64 off, u64 fsz, u64 msz, u64 al) {
        wb_u32(&b, type), wb_u32(&b, flags), wb_u64(&b, off), wb_u64(&b, off), wb_u64(&b, off);
        wb_u64(&b, fsz), wb_u64(&b, msz), wb_u64(&b, al);
    };
    ph(1, 5, 0, P, P, 4096);
    ph(1, 6, P, Q - P, globals ? G0 + g - P : X + 112 - P, 4096);
    ph(2, 6, X, 112, 112, 8);
    wb_put(&b, code, L);
    u64 init_at = 232 + L;
    if (n) {
        wb_u8(&b, 0x48), wb_u8(&b, 0x83), wb_u8(&b, 0xEC), wb_u8(&b, 0x08);
        for (u32 i = 0; i < r->fn_count; i++)
            if (w_fn_named(&r->fns[i], "__zirk_init")) {
                u64 next = b.len + 5;
                wb_u8(&b, 0xE8);
                wb_u32(&b, static_cast<u32>(232 + r->fns[i].code_offset - next));
            }
        wb_u8(&b, 0x48), wb_u8(&b, 0x83), wb_u8(&b, 0xC4), wb_u8(&b, 0x08), wb_u8(&b, 0xC3);
    }
    wb_pad_to(&b, E);
    w_write_strings(&b, r, soff, E, E);
    wb_pad_to(&b, Y);
    for (int i = 0; i < 24; i++) wb_u8(&b, 0);
    wb_u32(&b, 1), wb_u8(&b, 0x11), wb_u8(&b, 0), wb_u16(&b, 6), wb_u64(&b, P), wb_u64(&b, 40 + 24ull * K);
    wb_u8(&b, 0), wb_put(&b, name, m), wb_u8(&b, 0);
    wb_pad_to(&b, Z);
    if (n) wb_u64(&b, P + 24), wb_u64(&b, 8), wb_u64(&b, init_at);
    for (u32 k = 0; k < K; k++) wb_u64(&b, P + 56 + 24ull * k), wb_u64(&b, 8), wb_u64(&b, 232 + r->fns[exp[k]].code_offset);
    for (u32 i = 0; i < r->str_reloc_count; i++) {
        const StrReloc *sr = &r->str_relocs[i];
        u64 hh = sr->holder < r->string_count ? soff[sr->holder] : 0, tt = sr->target < r->string_count ? soff[sr->target] : 0;
        wb_u64(&b, E + hh + sr->offset), wb_u64(&b, 8), wb_u64(&b, E + tt);
    }
    wb_pad_to(&b, P);
    wb_u64(&b, 3), wb_u64(&b, K), wb_u64(&b, 0), wb_u64(&b, n ? init_at : 0), wb_u64(&b, r->library ? 1 : 0);
    for (u32 k = 0; k < K; k++) {
        u32 nl;
        ename(exp[k], &nl);
        wb_u64(&b, hash[k]), wb_u64(&b, nl), wb_u64(&b, 232 + r->fns[exp[k]].code_offset);
    }
    wb_u64(&b, 7), wb_u64(&b, Z);
    wb_u64(&b, 8), wb_u64(&b, 24 * R);
    wb_u64(&b, 9), wb_u64(&b, 24);
    wb_u64(&b, 0x6FFFFFF9), wb_u64(&b, R);
    wb_u64(&b, 30), wb_u64(&b, 8);
    wb_u64(&b, 0x6FFFFFFB), wb_u64(&b, 1);
    wb_u64(&b, 0), wb_u64(&b, 0);
    if (globals) wb_pad_to(&b, G0), w_write_globals(&b, r, G0, h);
    static const char k_names[] = "\0.text\0.rodata\0.dynsym\0.dynstr\0.rela.dyn\0.data\0.dynamic\0.shstrtab";
    wb_put(&b, k_names, 66);
    wb_pad_to(&b, H);
    auto sh = [&](u32 nm, u32 type, u64 flags, u64 addr, u64 off, u64 size, u32 link, u32 info, u64 al, u64 ent) {
        wb_u32(&b, nm), wb_u32(&b, type), wb_u64(&b, flags), wb_u64(&b, addr), wb_u64(&b, off), wb_u64(&b, size);
        wb_u32(&b, link), wb_u32(&b, info), wb_u64(&b, al), wb_u64(&b, ent);
    };
    sh(0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    sh(1, 1, 6, 232, 232, T, 0, 0, 16, 0);
    sh(7, 1, 2, E, E, s, 0, 0, 16, 0);
    sh(15, 11, 2, Y, Y, 48, 4, 1, 8, 24);
    sh(23, 3, 2, Y + 48, Y + 48, m + 2, 0, 0, 1, 0);
    sh(31, 4, 2, Z, Z, 24 * R, 3, 0, 8, 24);
    sh(41, 1, 3, P, P, 40 + 24ull * K, 0, 0, 8, 0);
    sh(47, 6, 3, X, X, 112, 4, 0, 8, 16);
    sh(56, 3, 0, 0, Q, 66, 0, 0, 1, 0);
    release();
    if (b.failed) return free(b.bytes), w_fail(out, "error: out of memory");
    out->bytes = b.bytes;
    out->size = static_cast<u32>(b.len);
    return out;
}
