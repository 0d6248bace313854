// ELF64 relocatable object for x86-64 and ARM64: the code as .text, the strings as
// .rodata (.data.rel.ro when strings hold pointers to strings), the globals
// as .data, with RELA relocations against three section symbols and the
// imports as undefined symbols, for a system linker to finish. An import
// call that matches no import fails the object, naming the function.
#include <cstdlib>

#include "writers.h"


// All sizes and file offsets are fixed before a byte is written, since the ELF header points
// forward to the section headers; the parts then go out in file order: header, code, strings,
// relocations, symbols, string table, globals, section headers. On success the caller owns
// out->bytes. A null r gives a zeroed result without an error text, and every other failure goes
// through w_fail.
ImageBuffer *elf64_emit_obj(ImageBuffer *out, ZirkArena *arena, CodegenResult *r) {
    memset(out, 0, sizeof *out);
    if (!r) return out;
    bool arm64 = r->target == ZIRK_TARGET_LINUX_ARM64;
    bool relro = r->str_reloc_count > 0;
    // q is the offset of ".rela.data.rel.ro" in the string table: 1 for the leading zero byte, 6
    // for ".text" and 8 or 13 for the next name give 15 or 20. The headers below find later names
    // at q + 18, q + 29 and so on, so a changed name or order here must change those sums too.
    u64 q = relro ? 20 : 15;
    WBuf st;
    if (!wb_init(&st, 4096)) return w_fail(out, "error: out of memory");
    wb_u8(&st, 0);
    wb_put(&st, ".text", 6);
    if (relro) wb_put(&st, ".data.rel.ro", 13);
    else wb_put(&st, ".rodata", 8);
    wb_put(&st, ".rela.data.rel.ro", 18);
    wb_put(&st, ".rela.text", 11);
    wb_put(&st, ".symtab", 8);
    wb_put(&st, ".strtab", 8);
    wb_put(&st, ".note.GNU-stack", 16);
    wb_put(&st, ".data", 6);
    u32 *name_off = static_cast<u32 *>(calloc(r->fn_count + r->import_count + 1, sizeof(u32)));
    i32 *imp_sym = static_cast<i32 *>(calloc(r->fn_count + 1, sizeof(i32)));
    u64 *soff = static_cast<u64 *>(calloc(r->string_count + 1, sizeof(u64)));
    u8 *code = static_cast<u8 *>(malloc(r->code_len ? r->code_len : 1));
    auto release = [&]() { free(st.bytes), free(name_off), free(imp_sym), free(soff), free(code); };
    if (!name_off || !imp_sym || !soff || !code) return release(), w_fail(out, "error: out of memory");
    // b counts the local functions and c the exported ones. Both skip functions without code, by
    // the same tests as the symbol loop further down, because symbol indexes are computed from
    // these counts.
    u32 b = 0, c = 0;
    for (u32 i = 0; i < r->fn_count; i++) {
        const CodegenFunction *f = &r->fns[i];
        if (!f->code_size || !f->exported) continue;
        name_off[i] = static_cast<u32>(st.len);
        if (f->link_name) wb_put(&st, f->link_name, f->link_name_len);
        else wb_put(&st, f->name, f->name_len);
        wb_u8(&st, 0);
        c++;
    }
    for (u32 i = 0; i < r->fn_count; i++) {
        const CodegenFunction *f = &r->fns[i];
        if (!f->code_size || f->exported) continue;
        name_off[i] = static_cast<u32>(st.len);
        wb_put(&st, f->name, f->name_len);
        wb_u8(&st, 0);
        b++;
    }
    for (u32 k = 0; k < r->import_count; k++) {
        name_off[r->fn_count + k] = static_cast<u32>(st.len);
        wb_put(&st, r->imports[k].symbol, r->imports[k].symbol_len);
        wb_u8(&st, 0);
    }
    for (u32 i = 0; i < r->fn_count; i++) imp_sym[i] = -1;
    // Walking backwards lets the first import of a function win. Its symbol index follows the null
    // symbol, three section symbols, b locals and c exports: with b = 2 and c = 1, import 0 is
    // symbol 7.
    for (u32 k = r->import_count; k-- > 0;)
        if (r->imports[k].fn_index < r->fn_count) imp_sym[r->imports[k].fn_index] = static_cast<i32>(4 + b + c + k);
    if (st.failed) return release(), w_fail(out, "error: out of memory");
    u64 x = w_layout_strings(r, soff);
    u64 gi, gt, galign;
    // Only the total is used: .data carries all globals in the file, as this object has no .bss.
    w_layout_globals(r, &gi, &gt, &galign);
    (void)gi;
    u64 nrel = 0;
    for (u32 i = 0; i < r->fixup_count; i++) {
        const CodegenFixup *fx = &r->fixups[i];
        if (fx->kind == FIXUP_IMPORT_SLOT) {
            if (fx->target >= r->fn_count || imp_sym[fx->target] < 0 || (arm64 ? fx->offset + 16ull > r->code_len : fx->offset < 2)) {
                const char *why = w_error_fn(arena, r, "error: no import binds the external function", fx->target);
                return release(), w_fail(out, why);
            }
            nrel++;
        } else if (fx->kind == FIXUP_STRING) {
            if (fx->target >= r->string_count) return release(), w_fail(out, "error: a reference names a string the module does not have");
            // ARM64 needs one record for the adrp and one for the add. This count sizes the table,
            // so it must match what the relocation loops write.
            nrel += arm64 ? 2 : 1;
        } else if (fx->kind == FIXUP_GLOBAL) {
            if (fx->target >= r->global_count) return release(), w_fail(out, "error: a reference names a global the module does not have");
            nrel += arm64 ? 2 : 1;
        }
        if (arm64 && fx->kind != FIXUP_IMPORT_SLOT && fx->offset + 8ull > r->code_len)
            return release(), w_fail(out, "error: a code reference lies outside the code");
    }
    u64 K = r->code_len;
    if (K) memcpy(code, r->code, K);
    u64 s = r->str_reloc_count;
    // With K = 100, x = 10 and two code relocations, the strings start at 176, the relocations at
    // 192 and the symbols at 240. The string-pointer relocations sit straight after those of the
    // code.
    u64 ob = w_align(64 + K, 16), fr = w_align(ob + x, 8), sy = fr + 24 * nrel + 24 * s;
    u64 nsym = 4 + b + c + r->import_count;
    u64 stt = sy + 24 * nsym, dt = w_align(stt + st.len, galign), sh = w_align(dt + gt, 8);
    WBuf o;
    if (!wb_init(&o, sh + 64 * 9)) return release(), w_fail(out, "error: out of memory");
    // Code changes: an import call through its slot becomes a direct call
    // that the linker points at the function (or its PLT entry), then a nop.
    // On ARM64 the adrp/add/ldr/blr of an import call becomes bl and three nops.
    for (u32 i = 0; i < r->fixup_count && arm64; i++) {
        const CodegenFixup *fx = &r->fixups[i];
        if (fx->kind != FIXUP_IMPORT_SLOT) continue;
        static const u8 k_bl_nops[16] = {0x00, 0x00, 0x00, 0x94, 0x1F, 0x20, 0x03, 0xD5,
                                         0x1F, 0x20, 0x03, 0xD5, 0x1F, 0x20, 0x03, 0xD5};
        memcpy(code + fx->offset, k_bl_nops, 16);
    }
    for (u32 i = 0; i < r->fixup_count && !arm64; i++) {
        const CodegenFixup *fx = &r->fixups[i];
        if (fx->kind == FIXUP_IMPORT_SLOT) {
            // The call through the slot takes six bytes from offset - 2. For offset 10 the E8
            // lands at 8, its displacement at 9 to 12 and the nop at 13, so the code after it
            // keeps its place.
            code[fx->offset - 2] = 0xE8;
            u32 m4 = 0xFFFFFFFCu;
            memcpy(code + fx->offset - 1, &m4, 4);
            code[fx->offset + 3] = 0x90;
        } else if (fx->kind == FIXUP_STRING) {
            u32 d = static_cast<u32>(soff[fx->target] - fx->offset - 4);
            memcpy(code + fx->offset, &d, 4);
        }
    }
    static const u8 k_ident[16] = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0};
    wb_put(&o, k_ident, 16);
    wb_u16(&o, 1), wb_u16(&o, arm64 ? 183 : 62), wb_u32(&o, 1), wb_u64(&o, 0), wb_u64(&o, 0), wb_u64(&o, sh);
    // Section 5, .strtab, also serves as the table of section names, which is why both kinds of
    // name share st.
    wb_u32(&o, 0), wb_u16(&o, 64), wb_u16(&o, 0), wb_u16(&o, 0), wb_u16(&o, 64), wb_u16(&o, relro ? 9 : 8), wb_u16(&o, 5);
    wb_put(&o, code, K);
    wb_pad_to(&o, ob);
    w_write_strings(&o, r, soff, ob, 0);
    wb_pad_to(&o, ob + x);
    wb_pad_to(&o, fr);
    // ARM64: the page of the adrp and the low 12 bits of the add after it
    // (ADR_PREL_PG_HI21, ADD_ABS_LO12_NC); an import call by CALL26.
    for (u32 i = 0; i < r->fixup_count && arm64; i++) {
        const CodegenFixup *fx = &r->fixups[i];
        // This is a symbol index, not a section index: symbol 3 stands for .data, which is section
        // 7.
        u64 sec = fx->kind == FIXUP_GLOBAL ? 3 : 2;
        u64 add = fx->kind == FIXUP_GLOBAL ? r->globals[fx->target].offset : fx->kind == FIXUP_STRING ? soff[fx->target] : 0;
        if (fx->kind == FIXUP_GLOBAL || fx->kind == FIXUP_STRING) {
            wb_u64(&o, fx->offset), wb_u64(&o, (sec << 32) | 275), wb_u64(&o, add);
            wb_u64(&o, fx->offset + 4ull), wb_u64(&o, (sec << 32) | 277), wb_u64(&o, add);
        } else if (fx->kind == FIXUP_IMPORT_SLOT) {
            wb_u64(&o, fx->offset), wb_u64(&o, (static_cast<u64>(imp_sym[fx->target]) << 32) | 283), wb_u64(&o, 0);
        }
    }
    for (u32 i = 0; i < r->fixup_count && !arm64; i++) {
        const CodegenFixup *fx = &r->fixups[i];
        if (fx->kind == FIXUP_GLOBAL) {
            // The displacement counts from the end of its 4-byte field, hence the -4 in the
            // addend: a global at offset 16 gets 12. At offset 0 the unsigned subtraction wraps to
            // the bits of -4, which RELA reads as signed.
            wb_u64(&o, fx->offset), wb_u64(&o, (3ull << 32) | 2), wb_u64(&o, r->globals[fx->target].offset - 4ull);
        } else if (fx->kind == FIXUP_STRING) {
            wb_u64(&o, fx->offset), wb_u64(&o, (2ull << 32) | 2), wb_u64(&o, soff[fx->target] - 4);
        } else if (fx->kind == FIXUP_IMPORT_SLOT) {
            // The opcode of the rewritten call is one byte shorter, so its displacement starts one
            // byte before the old fixup offset.
            wb_u64(&o, fx->offset - 1ull), wb_u64(&o, (static_cast<u64>(imp_sym[fx->target]) << 32) | 4);
            wb_u64(&o, static_cast<u64>(-4ll));
        }
    }
    for (u32 i = 0; i < r->str_reloc_count; i++) {
        const StrReloc *sr = &r->str_relocs[i];
        u64 h = sr->holder < r->string_count ? soff[sr->holder] : 0, t = sr->target < r->string_count ? soff[sr->target] : 0;
        wb_u64(&o, h + sr->offset), wb_u64(&o, (2ull << 32) | (arm64 ? 257 : 1)), wb_u64(&o, t);
    }
    auto sym = [&](u32 name, u32 info, u32 shndx, u64 value, u64 size) {
        wb_u32(&o, name), wb_u8(&o, info), wb_u8(&o, 0), wb_u16(&o, shndx), wb_u64(&o, value), wb_u64(&o, size);
    };
    sym(0, 0, 0, 0, 0);
    sym(1, 3, 1, 0, 0);
    sym(7, 3, 2, 0, 0);
    sym(static_cast<u32>(q + 61), 3, 7, 0, 0);
    // ELF wants the local symbols before the global ones, so pass 0 writes locals and pass 1
    // exports; the header of .symtab gives 4 + b as the first global.
    for (u32 pass = 0; pass < 2; pass++)
        for (u32 i = 0; i < r->fn_count; i++) {
            const CodegenFunction *f = &r->fns[i];
            if (!f->code_size || (f->exported != 0) != (pass == 1)) continue;
            sym(name_off[i], pass ? 0x12 : 0x02, 1, f->code_offset, f->code_size);
        }
    for (u32 k = 0; k < r->import_count; k++) sym(name_off[r->fn_count + k], 0x10, 0, 0, 0);
    wb_put(&o, st.bytes, st.len);
    wb_pad_to(&o, dt);
    w_write_globals(&o, r, dt, gt);
    wb_pad_to(&o, sh);
    auto shdr = [&](u64 name, u32 type, u64 flags, u64 off, u64 size, u32 link, u32 info, u64 align, u64 ent) {
        wb_u32(&o, static_cast<u32>(name)), wb_u32(&o, type), wb_u64(&o, flags), wb_u64(&o, 0), wb_u64(&o, off);
        wb_u64(&o, size), wb_u32(&o, link), wb_u32(&o, info), wb_u64(&o, align), wb_u64(&o, ent);
    };
    shdr(0, 0, 0, 0, 0, 0, 0, 0, 0);
    shdr(1, 1, 6, 64, K, 0, 0, 16, 0);
    shdr(7, 1, relro ? 3 : 2, ob, x, 0, 0, 16, 0);
    // Link 4 names .symtab and info 1 the section being patched, .text. The order of these calls
    // fixes the section numbers used here and in the symbols.
    shdr(q + 18, 4, 0x40, fr, 24 * nrel, 4, 1, 8, 24);
    shdr(q + 29, 2, 0, sy, 24 * nsym, 5, 4 + b, 8, 24);
    shdr(q + 37, 3, 0, stt, st.len, 0, 0, 1, 0);
    // An empty section of this name tells the linker that the code needs no executable stack.
    shdr(q + 45, 1, 0, stt, 0, 0, 0, 1, 0);
    shdr(q + 61, 1, 3, dt, gt, 0, 0, galign, 0);
    if (relro) shdr(q, 4, 0x40, fr + 24 * nrel, 24 * s, 4, 2, 8, 24);
    release();
    // Write failures are collected in o.failed and tested once here, before the bytes pass to the
    // caller.
    if (o.failed) return free(o.bytes), w_fail(out, "error: out of memory");
    out->bytes = o.bytes;
    out->size = static_cast<u32>(o.len);
    return out;
}
