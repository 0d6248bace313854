// Mach-O 64-bit relocatable object (MH_OBJECT) for x86-64 and arm64: one
// unnamed segment with the code, the strings (__TEXT,__const, or
// __DATA,__const when strings hold pointers) and the globals (__DATA,__data),
// relocation entries for every reference to them and to imported functions,
// which become undefined external symbols, for a platform linker to finish.
// An import call that matches no import fails the object, naming the function.
#include <cstdlib>

#include "writers.h"


// One planned entry of the symbol table. Records are collected in memory first because their
// order, and so every index a relocation uses, must be final before any of the file is written.
struct MoSym {
    const char *name;  // without the '_'; null for an unnamed local
    u32 len;
    u8 type, sect;
    u64 value;
};

// Works in two stages: it lays out sections, collects symbols, checks every reference and sizes
// the file, then allocates once and writes. Error returns all come before or at the allocation, so
// no half-built buffer has to be freed. On success the calloc'd buffer is handed over in
// out->bytes; a null r returns out zeroed.
ImageBuffer *macho64_emit_obj(ImageBuffer *out, ZirkArena *arena, CodegenResult *r) {
    memset(out, 0, sizeof *out);
    if (!r) return out;
    bool arm64 = r->target == ZIRK_TARGET_MACOS_ARM64;
    u64 M = r->code_len;
    u64 *soff = zirk_arena_array<u64>(arena, r->string_count + 1ull);
    i32 *fsym = zirk_arena_array<i32>(arena, r->fn_count + 1ull);
    i32 *isym = zirk_arena_array<i32>(arena, r->fn_count + 1ull);  // by TAC function index
    // Upper bound: at most one symbol per function, string, global and import. The extra 1 keeps
    // the request above zero for an empty module.
    MoSym *syms = zirk_arena_array<MoSym>(arena, 2ull * r->fn_count + r->string_count + r->global_count + r->import_count + 1);
    if (!soff || !fsym || !isym || !syms) return w_fail(out, "error: out of memory");
    u64 Gs = w_layout_strings(r, soff);
    u64 Gd, Gi, F;
    w_layout_globals(r, &Gi, &Gd, &F);
    if (!r->global_count) Gd = 0;
    // Addresses count from the start of the code. With M = 100, Gs = 10, F = 16 and Gd = 8: A =
    // 112, W = 128 and V = 136.
    u64 A = Gs ? w_align(M, 16) : M;
    u64 W = w_align(A + Gs, F);
    u64 V = Gd ? W + Gd : A + Gs;
    u32 nsects = 1 + (Gs ? 1 : 0) + (Gd ? 1 : 0);
    // Section numbers start at 1 with the code, so the globals are section 3 after strings and
    // section 2 without them.
    u32 data_sect = Gs ? 3 : 2;
    bool relro = r->str_reloc_count > 0;

    // Symbols: locals, unnamed string and global locals (arm64), externals, undefined.
    u32 ns = 0;
    for (u32 i = 0; i < r->fn_count; i++) fsym[i] = isym[i] = -1;
    // Pass 0 takes the unexported functions (0x0E, defined local), pass 1 the exported ones (0x0F,
    // defined external). Mach-O's dynamic symbol table command describes locals, defined externals
    // and undefined symbols as contiguous runs, so this order must hold.
    for (u32 pass = 0; pass < 2; pass++)
        for (u32 i = 0; i < r->fn_count; i++) {
            const CodegenFunction *f = &r->fns[i];
            if (!f->code_size || (f->exported != 0) != (pass == 1)) continue;
            const char *nm = pass && f->link_name ? f->link_name : f->name;
            u32 nl = pass && f->link_name ? f->link_name_len : f->name_len;
            i32 same = -1;
            for (u32 k = 0; k < ns && same < 0; k++)
                if (syms[k].name && syms[k].type == (pass ? 0x0F : 0x0E) && zirk_same_bytes(syms[k].name, syms[k].len, nm, nl))
                    same = static_cast<i32>(k);
            // A name already entered with the same type is reused and keeps the first offset. A
            // local and an external of the same name stay separate.
            if (same >= 0) {
                fsym[i] = same;
                continue;
            }
            fsym[i] = static_cast<i32>(ns);
            syms[ns++] = MoSym{nm, nl, static_cast<u8>(pass ? 0x0F : 0x0E), 1, f->code_offset};
        }
    // The arm64 unnamed locals go between the named locals and the externals.
    u32 nl_named = 0;
    while (nl_named < ns && syms[nl_named].type == 0x0E) nl_named++;
    u32 n_ext = ns - nl_named;
    u32 str0 = 0, glob0 = 0;
    // arm64 page relocations name their target by symbol, so each string and global needs one.
    // With 2 named locals, 3 strings and 1 global, str0 = 2, glob0 = 5 and the externals move from
    // index 2 to 6. The ranges can overlap, hence memmove.
    if (arm64) {
        u32 extra = r->string_count + (Gd ? r->global_count : 0);
        memmove(syms + nl_named + extra, syms + nl_named, n_ext * sizeof(MoSym));
        for (u32 i = 0; i < r->fn_count; i++)
            if (fsym[i] >= static_cast<i32>(nl_named)) fsym[i] += static_cast<i32>(extra);
        str0 = nl_named;
        for (u32 i = 0; i < r->string_count; i++) syms[nl_named + i] = MoSym{nullptr, 0, 0x0E, 2, A + soff[i]};
        glob0 = nl_named + r->string_count;
        if (Gd)
            for (u32 i = 0; i < r->global_count; i++)
                syms[glob0 + i] = MoSym{nullptr, 0, 0x0E, static_cast<u8>(data_sect), W + r->globals[i].offset};
        ns += extra;
    }
    // Must be taken before the imports are appended, while the table ends with the defined
    // externals.
    u32 nlocal = ns - n_ext;
    u32 nundef = 0;
    for (u32 k = 0; k < r->import_count; k++) {
        const CodegenImport *im = &r->imports[k];
        i32 same = -1;
        // Searches just the undefined tail, so imports of one symbol share an entry and a defined
        // function of that name is not matched.
        for (u32 q = ns - nundef; q < ns && same < 0; q++)
            if (zirk_same_bytes(syms[q].name, syms[q].len, im->symbol, im->symbol_len)) same = static_cast<i32>(q);
        if (same < 0) {
            same = static_cast<i32>(ns);
            syms[ns++] = MoSym{im->symbol, im->symbol_len, 0x01, 0, 0};
            nundef++;
        }
        // The first import listed for a function wins; -1 still means unbound.
        if (im->fn_index < r->fn_count && isym[im->fn_index] < 0) isym[im->fn_index] = same;
    }

    // Text relocations.
    u32 ntr = 0;
    // Validates and counts in one go. The writing loop below repeats no checks and must emit
    // exactly ntr entries, since the string relocations are placed right after them.
    for (u32 i = 0; i < r->fixup_count; i++) {
        const CodegenFixup *fx = &r->fixups[i];
        if (fx->kind == FIXUP_IMPORT_SLOT) {
            if (fx->target >= r->fn_count || isym[fx->target] < 0)
                return w_fail(out, w_error_fn(arena, r, "error: no import binds the external function", fx->target));
            // arm64 touches three instructions from the offset on; x86-64 also rewrites the two
            // bytes before it. The ull constants widen the sum so a large offset can't wrap.
            if (arm64 ? fx->offset + 12ull > M : fx->offset < 2 || fx->offset + 4ull > M)
                return w_fail(out, "error: a code reference lies outside the code");
            ntr += arm64 ? 2 : 1;
        } else if (fx->kind == FIXUP_STRING || fx->kind == FIXUP_GLOBAL) {
            bool str = fx->kind == FIXUP_STRING;
            if (str ? fx->target >= r->string_count : fx->target >= r->global_count)
                return w_fail(out, str ? "error: a reference names a string the module does not have"
                                       : "error: a reference names a global the module does not have");
            if (fx->offset + (arm64 ? 8ull : 4ull) > M) return w_fail(out, "error: a code reference lies outside the code");
            ntr += arm64 ? 2 : 1;
        }
    }
    for (u32 i = 0; i < r->str_reloc_count; i++)
        if (!w_str_reloc_ok(r, &r->str_relocs[i])) return w_fail(out, "error: a string pointer names a string the module does not have");

    // Segment command with its section headers, then the symbol table command (24) and the dynamic
    // symbol table command (80). Three sections give L = 416 and Bo = 448; Bo is a multiple of 16
    // for any section count.
    u64 L = 72 + 80ull * nsects + 24 + 80;
    u64 Bo = 32 + L;
    u64 R = w_align(Bo + V, 4);
    u64 symoff = R + 8ull * ntr + 8ull * r->str_reloc_count;
    u64 stroff = symoff + 16ull * ns;
    // Starts at 1 because name offset 0 means no name. Each name adds an underscore and a NUL:
    // "main" takes 6 bytes.
    u64 strsize = 1;
    for (u32 k = 0; k < ns; k++)
        if (syms[k].name) strsize += syms[k].len + 2;
    u64 size = stroff + strsize;
    // Also keeps the later casts of file offsets to 32 bits lossless.
    if (size > 0x7FFFFFFFull) return w_fail(out, "error: the object is too large for one Mach-O file");
    // Zero fill is relied on for padding, NUL terminators, unset command fields and unnamed
    // symbols.
    u8 *f = static_cast<u8 *>(calloc(size + 256, 1));
    if (!f) return w_fail(out, "error: out of memory");

    w_le32(f, 0xFEEDFACF), w_le32(f + 4, arm64 ? 0x0100000C : 0x01000007), w_le32(f + 8, arm64 ? 0 : 3);
    w_le32(f + 12, 1), w_le32(f + 16, 3), w_le32(f + 20, static_cast<u32>(L)), w_le32(f + 24, 0x00200000);
    u8 *c = f + 32;
    w_le32(c, 0x19), w_le32(c + 4, 72 + 80 * nsects);
    w_le64(c + 32, V), w_le64(c + 40, Bo), w_le64(c + 48, V), w_le32(c + 56, 7), w_le32(c + 60, 7), w_le32(c + 64, nsects);
    // File position is always Bo plus address. align is a power-of-two exponent, so 4 means 16
    // bytes.
    auto sect = [&](u8 *s, const char *sn, const char *sg, u64 addr, u64 sz, u32 align, u64 reloff, u32 nreloc, u32 flags) {
        memcpy(s, sn, strlen(sn)), memcpy(s + 16, sg, strlen(sg));
        w_le64(s + 32, addr), w_le64(s + 40, sz), w_le32(s + 48, static_cast<u32>(Bo + addr)), w_le32(s + 52, align);
        w_le32(s + 56, static_cast<u32>(reloff)), w_le32(s + 60, nreloc), w_le32(s + 64, flags);
    };
    u8 *s = c + 72;
    sect(s, "__text", "__TEXT", 0, M, 4, R, ntr, 0x80000400), s += 80;
    if (Gs) {
        // Plain read-only data, not __cstring: a linker splits and merges
        // C string literals at their NULs, and strings here may hold any byte.
        sect(s, "__const", relro ? "__DATA" : "__TEXT", A, Gs, 4, relro ? R + 8ull * ntr : 0,
             r->str_reloc_count, 0);
        s += 80;
    }
    u32 falign = 0;
    while ((1ull << falign) < F) falign++;
    if (Gd) sect(s, "__data", "__DATA", W, Gd, falign, 0, 0, 0), s += 80;
    w_le32(s, 0x2), w_le32(s + 4, 24), w_le32(s + 8, static_cast<u32>(symoff)), w_le32(s + 12, ns);
    w_le32(s + 16, static_cast<u32>(stroff)), w_le32(s + 20, static_cast<u32>(strsize));
    s += 24;
    // The three runs as start and count; the locals' start stays 0.
    w_le32(s, 0xB), w_le32(s + 4, 80), w_le32(s + 12, nlocal), w_le32(s + 16, nlocal), w_le32(s + 20, n_ext);
    w_le32(s + 24, nlocal + n_ext), w_le32(s + 28, nundef);

    // Code, strings, globals.
    u8 *code = f + Bo;
    if (M) memcpy(code, r->code, M);
    for (u32 i = 0; i < r->string_count; i++)
        if (r->strings[i].len) memcpy(f + Bo + A + soff[i], r->strings[i].bytes, r->strings[i].len);
    for (u32 i = 0; i < r->str_reloc_count; i++) {
        const StrReloc *sr = &r->str_relocs[i];
        // On x86-64 the relocation names a section, so the field must hold the target's address.
        // On arm64 the symbol supplies it and the addend is 0.
        w_le64(f + Bo + A + soff[sr->holder] + sr->offset, arm64 ? 0 : A + soff[sr->target]);
    }
    if (Gd)
        for (u32 i = 0; i < r->global_count; i++)
            if (!r->globals[i].block_size) w_le64(f + Bo + W + r->globals[i].offset, r->globals[i].init);

    // Relocations of __text in fixup order, then of the string section.
    u8 *rl = f + R;
    auto rel = [&](u64 addr, u32 word) { w_le32(rl, static_cast<u32>(addr)), w_le32(rl + 4, word), rl += 8; };
    for (u32 i = 0; i < r->fixup_count; i++) {
        const CodegenFixup *fx = &r->fixups[i];
        u32 o = fx->offset;
        if (fx->kind == FIXUP_IMPORT_SLOT) {
            u32 sym = static_cast<u32>(isym[fx->target]);
            if (arm64) {
                rel(o, 0x5D000000 | sym);  // GOT_LOAD_PAGE21
                w_le32(code + o + 4, 0xD503201F);
                rel(o + 8, 0x6C000000 | sym);  // GOT_LOAD_PAGEOFF12
            } else {
                // Turns the six-byte indirect call through a slot into a direct five-byte call
                // plus a nop, keeping later offsets unchanged. The displacement now starts one
                // byte earlier, hence o - 1.
                static const u8 k_call[6] = {0xE8, 0, 0, 0, 0, 0x90};
                memcpy(code + o - 2, k_call, 6);
                rel(o - 1, 0x2D000000 | sym);  // BRANCH
            }
        } else if (fx->kind == FIXUP_STRING || fx->kind == FIXUP_GLOBAL) {
            bool str = fx->kind == FIXUP_STRING;
            if (arm64) {
                u32 sym = str ? str0 + fx->target : glob0 + fx->target;
                rel(o, 0x3D000000 | sym);      // PAGE21
                rel(o + 4, 0x4C000000 | sym);  // PAGEOFF12
            } else {
                u64 addr = str ? A + soff[fx->target] : W + r->globals[fx->target].offset;
                // Displacements count from the end of the four-byte field: address 0x40 referenced
                // at 0x13 stores 0x29.
                w_le32(code + o, static_cast<u32>(addr - o - 4));
                rel(o, 0x15000000 | (str ? 2u : data_sect));  // SIGNED, by section
            }
        }
    }
    for (u32 i = 0; i < r->str_reloc_count; i++) {
        const StrReloc *sr = &r->str_relocs[i];
        // Relocation addresses are relative to their section, so A is left out here.
        u64 at = soff[sr->holder] + sr->offset;
        rel(at, arm64 ? 0x0E000000 | (str0 + sr->target) : 0x06000002);
    }

    // Symbols and names.
    u8 *sy = f + symoff, *st = f + stroff;
    u32 so = 1;
    for (u32 k = 0; k < ns; k++, sy += 16) {
        const MoSym *m = &syms[k];
        if (m->name) {
            w_le32(sy, so);
            st[so] = '_';
            memcpy(st + so + 1, m->name, m->len);
            so += m->len + 2;
        }
        sy[4] = m->type, sy[5] = m->sect;
        w_le16(sy + 6, 0);
        w_le64(sy + 8, m->value);
    }
    out->bytes = f;
    out->size = static_cast<u32>(size);
    return out;
}
