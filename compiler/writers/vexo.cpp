// vexo freestanding image: one ELF64 executable loaded at 0x100000000000 with
// no interpreter, dynamic section or section headers. The entry stub runs the
// module initialisers and main and ends the program through vexo system call
// 0 with main's result; calls into vexo shared objects go through the code's
// own link thunks, so the file needs no import table.
#include <cstdlib>

#include "writers.h"

static ImageBuffer *fail(ImageBuffer *out, const char *why) {
    free(out->bytes);
    memset(out, 0, sizeof *out);
    out->error = why;
    return out;
}

static bool fn_named(const CodegenFunction *f, const char *s) {
    return f->code_size && zirk_same_bytes(f->name, f->name_len, s, static_cast<u32>(strlen(s)));
}

ImageBuffer *elf64_emit(ImageBuffer *out, ZirkArena *arena, CodegenResult *r) {
    memset(out, 0, sizeof *out);
    if (!r || !r->fn_count) return fail(out, "error: the program has no functions");
    const u64 base = 0x100000000000ull;
    i32 main_fn = -1;
    u32 ninit = 0;
    for (u32 i = 0; i < r->fn_count; i++) {
        if (main_fn < 0 && fn_named(&r->fns[i], "main")) main_fn = static_cast<i32>(i);
        if (fn_named(&r->fns[i], "__zirk_init")) ninit++;
    }
    if (main_fn < 0) return fail(out, "error: the program has no function 'main'");
    u64 S = (5ull * ninit + 47) & ~15ull, L = r->code_len;
    u64 E = w_align(176 + S + L, 16);
    u64 *soff = static_cast<u64 *>(calloc(r->string_count + 1, sizeof(u64)));
    u8 *code = static_cast<u8 *>(malloc(L ? L : 1));
    u8 *stub = static_cast<u8 *>(zirk_arena_alloc(arena, S, 16));
    if (!soff || !code || !stub) return free(soff), free(code), fail(out, "error: out of memory");
    u64 B = E + w_layout_strings(r, soff);
    u64 h, g, galign;
    w_layout_globals(r, &h, &g, &galign);
    bool data = g != 0;
    u64 D = data ? w_align(B, 4096) : B;
    if (D + g > 0x7FFFFFFFull) return free(soff), free(code), fail(out, "error: the program is too large for one image");
    memset(stub, 0xCC, S);
    u32 p = 0;
    auto call_at = [&](u64 target) {
        stub[p] = 0xE8;
        u32 d = static_cast<u32>(target - (176 + p + 5));
        memcpy(stub + p + 1, &d, 4);
        p += 5;
    };
    for (u32 i = 0; i < r->fn_count; i++)
        if (fn_named(&r->fns[i], "__zirk_init")) call_at(176 + S + r->fns[i].code_offset);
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
            return fail(out, w_error_fn(arena, r, "error: a reference of the image cannot be resolved in", fx->target));
        } else continue;
        u32 d = static_cast<u32>(t - (176 + S + fx->offset + 4));
        memcpy(code + fx->offset, &d, 4);
    }
    WBuf b;
    if (!wb_init(&b, D + h + 256)) return free(soff), free(code), fail(out, "error: out of memory");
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
    for (u32 i = 0; i < r->string_count; i++) {
        wb_pad_to(&b, E + soff[i]);
        wb_put(&b, r->strings[i].bytes, r->strings[i].len);
        wb_u8(&b, 0);
    }
    wb_pad_to(&b, B);
    if (!b.failed)
        for (u32 i = 0; i < r->str_reloc_count; i++) {
            const StrReloc *sr = &r->str_relocs[i];
            if (sr->holder >= r->string_count || sr->target >= r->string_count ||
                static_cast<u64>(sr->offset) + 8 > r->strings[sr->holder].len)
                continue;
            u64 v = base + E + soff[sr->target];
            memcpy(b.bytes + E + soff[sr->holder] + sr->offset, &v, 8);
        }
    free(soff);
    if (data) {
        wb_pad_to(&b, D);
        for (u32 i = 0; i < r->global_count; i++) {
            const CodegenGlobal *gl = &r->globals[i];
            if (gl->block_size) continue;
            wb_pad_to(&b, D + gl->offset);
            wb_u64(&b, gl->init);
        }
        wb_pad_to(&b, D + h);
    }
    if (b.failed) return free(b.bytes), fail(out, "error: out of memory");
    out->bytes = b.bytes;
    out->size = static_cast<u32>(b.len);
    out->code_addr = base + 176 + S;
    return out;
}
