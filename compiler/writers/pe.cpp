// PE32+ images: Windows executables (console or windowed, with an optional
// icon) and UEFI applications. Layout: headers; .text with the entry stub
// before the code; .rdata with the import table, the strings, the unwind
// records and the base relocations of pointers inside strings; .pdata; .data
// with the globals; .rsrc with the icon.
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "writers.h"

// Turns a CodegenResult into one PE image in memory. pe64_emit_image first gathers imports,
// exports and the icon, then computes the size, RVA and file offset of each part, patches the
// references in the code and finally writes the bytes front to back. The size formulas and the
// later writes describe the same layout twice, so a change to one needs the same change in the
// other. The public functions at the end differ just in the options they pass: resources, UEFI or
// a DLL name.
enum : u32 { PE_MAX_LIBS = 64 };
// Pointers inside strings are written as if the image were loaded here; the relocation blocks let
// the loader correct them when it is not.
static const u64 k_image_base = 0x140000000ull;

// The name is borrowed and has an explicit length. fn_index is -1 for an import the writer adds
// itself. slot and hint_off stay 0 until pe64_emit_image lays out .rdata.
struct PeImportFunction {
    const char *name;
    u32 name_len;
    i32 fn_index;
    u32 slot;  // RVA of its IAT slot
    u32 hint_off;  // offset of its hint/name entry in .rdata
};

struct PeImportLibrary {
    const char *name;
    u32 name_len;
    PeImportFunction *fns;
    u32 count, cap;
    // One offset serves both tables because they have the same shape and lie exactly one table
    // size apart.
    u32 ilt_off;  // offset of its ILT and IAT part within one table
    u32 name_off;
};

struct PeImportTable {
    PeImportLibrary libs[PE_MAX_LIBS];
    u32 lib_count;
    u32 fn_count;
    ZirkArena *arena;
};

// 0 added or found, 1 a 65th library, 2 out of memory.
static int it_add(PeImportTable *t, const char *lib, u32 lib_len, const char *name, u32 name_len, i32 index) {
    PeImportLibrary *l = nullptr;
    for (u32 i = 0; i < t->lib_count && !l; i++)
        if (zirk_same_bytes(t->libs[i].name, t->libs[i].name_len, lib, lib_len)) l = &t->libs[i];
    if (!l) {
        if (t->lib_count == PE_MAX_LIBS) return 1;
        l = &t->libs[t->lib_count++];
        memset(l, 0, sizeof *l);
        l->name = lib;
        l->name_len = lib_len;
    }
    for (u32 i = 0; i < l->count; i++)
        if (zirk_same_bytes(l->fns[i].name, l->fns[i].name_len, name, name_len)) {
            // A symbol is kept once per library. An entry added with -1 takes over the first real
            // index; a further index for the same symbol is dropped, and the fixup loop finds such
            // an import by name.
            if (index != -1 && l->fns[i].fn_index == -1) l->fns[i].fn_index = index;
            return 0;
        }
    if (l->count == l->cap) {
        // Capacity goes 32, 64, 128 and so on. The old array is left to the arena, so nothing is
        // freed here.
        u32 nc = l->cap ? l->cap * 2 : 32;
        PeImportFunction *p = zirk_arena_array<PeImportFunction>(t->arena, nc);
        if (!p) return 2;
        if (l->count) memcpy(p, l->fns, l->count * sizeof *p);
        l->fns = p;
        l->cap = nc;
    }
    PeImportFunction *f = &l->fns[l->count++];
    memset(f, 0, sizeof *f);
    f->name = name;
    f->name_len = name_len;
    f->fn_index = index;
    t->fn_count++;
    return 0;
}



static u32 rd16(const u8 *p) { return static_cast<u32>(p[0] | (p[1] << 8)); }
static u32 rd32(const u8 *p) { return rd16(p) | (rd16(p + 2) << 16); }

// The generated unwind record of the standard prologue (push rbp; mov
// rbp,rsp; sub rsp,f): 12 bytes for frames up to 524,280 bytes, 16 above;
// a frame of 0 gets no allocation code at all.
static void pe_write_unwind(WBuf *b, const CodegenFunction *f) {
    // A record supplied by the generator is copied unchanged; the forms below are just for
    // functions without one.
    if (f->unwind_len) {
        wb_put(b, f->unwind, f->unwind_len);
        return;
    }
    u32 fr = f->frame_size & ~7u;
    if (fr == 0) {
        static const u8 k0[8] = {0x01, 0x0B, 0x02, 0x05, 0x04, 0x03, 0x01, 0x50};
        wb_put(b, k0, 8);
        // Fills the 8-byte record up to the 12 bytes that unwind_size reports for this case.
        wb_u32(b, 0);
    } else if (fr <= 128) {
        // The allocation is stored as fr / 8 - 1 in four bits: 8 gives 0 and 128 gives 15, the
        // largest value that fits.
        const u8 k[12] = {0x01, 0x0B, 0x03, 0x05, 0x0B, static_cast<u8>(0x02 | ((fr / 8 - 1) << 4)), 0x04, 0x03, 0x01, 0x50, 0, 0};
        wb_put(b, k, 12);
    } else if (fr <= 524280) {
        // The allocation is stored as fr / 8 in 16 bits, low byte first; 524280 / 8 = 65535 is the
        // limit.
        const u8 k[12] = {0x01, 0x0B, 0x04, 0x05, 0x0B, 0x01, static_cast<u8>(fr >> 3), static_cast<u8>(fr >> 11), 0x04, 0x03, 0x01, 0x50};
        wb_put(b, k, 12);
    } else {
        // Above that limit the size goes in unscaled, as 32 bits.
        const u8 k[16] = {0x01, 0x0B, 0x05, 0x05, 0x0B, 0x11, static_cast<u8>(fr), static_cast<u8>(fr >> 8), static_cast<u8>(fr >> 16),
                          static_cast<u8>(fr >> 24), 0x04, 0x03, 0x01, 0x50, 0, 0};
        wb_put(b, k, 16);
    }
}

// Must agree with what pe_write_unwind puts out: the layout and the record addresses in .pdata are
// summed from these sizes, and one wrong size shifts the records after it.
static u32 unwind_size(const CodegenFunction *f) {
    if (f->unwind_len) return f->unwind_len;
    return (f->frame_size & ~7u) > 524280 ? 16 : 12;
}

// An icon's images: the directory entries that lie whole inside the file,
// at most 16, each image refused unless it lies inside the file too.
struct PeIcon {
    u32 count;
    // These point into the icon file's own bytes, which must stay alive until write_rsrc has run.
    const u8 *entry[16];
    u32 size[16];
    u32 offset[16];
    u64 total;
};

// Having no icon is a success with count 0; false means that an icon was given but cannot be used.
// Just the first icon of the resources is read.
static bool read_icon(const EmitResources *res, PeIcon *ico) {
    memset(ico, 0, sizeof *ico);
    if (!res || !res->icon_count || !res->icons || !res->icons[0].bytes) return true;
    const u8 *p = res->icons[0].bytes;
    u64 n = res->icons[0].size;
    if (n < 6) return false;
    u32 c = rd16(p + 4);
    if (c > 16) c = 16;
    // A directory cut short ends the loop instead of failing: a file of 40 bytes has room for 6 +
    // 2 * 16 = 38, so at most two entries are taken.
    for (u32 k = 0; k < c && 6 + 16ull * (k + 1) <= n; k++) {
        const u8 *e = p + 6 + 16 * k;
        // Held in 64 bits so that off + sz cannot wrap and slip past the bounds test.
        u64 sz = rd32(e + 8), off = rd32(e + 12);
        if (sz == 0 || off + sz > n) return false;
        ico->entry[k] = e;
        ico->size[k] = static_cast<u32>(sz);
        ico->offset[k] = static_cast<u32>(off);
        ico->total += sz;
        ico->count = k + 1;
    }
    return ico->count > 0;
}

// Writes a three-level tree (type, id, language), then the data entries, then the images and the
// group record. Offsets in the tree count from the section start, and the top bit marks a
// subdirectory; data entries hold RVAs instead, which is why q is needed. For one image the parts
// start at 0, 32, 56, 80, 104, 128, 144 and 160.
static void write_rsrc(WBuf *b, const PeIcon *ico, const u8 *file, u32 q) {
    u32 u = ico->count;
    auto dir = [&](u32 ids) { wb_u32(b, 0), wb_u32(b, 0), wb_u16(b, 0), wb_u16(b, 0), wb_u16(b, 0), wb_u16(b, ids); };
    dir(2);
    // Type 3 holds the single images and type 14 the group that lists them; ids in a directory
    // must ascend.
    wb_u32(b, 3), wb_u32(b, 0x80000000u + 32);
    wb_u32(b, 14), wb_u32(b, 0x80000000u + 48 + 8 * u);
    dir(u);
    for (u32 k = 0; k < u; k++) wb_u32(b, k + 1), wb_u32(b, 0x80000000u + 72 + 8 * u + 24 * k);
    dir(1);
    wb_u32(b, 1), wb_u32(b, 0x80000000u + 72 + 32 * u);
    for (u32 k = 0; k < u; k++) dir(1), wb_u32(b, 1033), wb_u32(b, 96 + 32 * u + 16 * k);
    dir(1), wb_u32(b, 1033), wb_u32(b, 96 + 48 * u);
    // The data follows the tree and the u + 1 data entries. This running RVA must advance in the
    // order in which the images are written below.
    u32 at = q + 112 + 48 * u;
    for (u32 k = 0; k < u; k++) wb_u32(b, at), wb_u32(b, ico->size[k]), wb_u32(b, 0), wb_u32(b, 0), at += ico->size[k];
    wb_u32(b, at), wb_u32(b, 6 + 14 * u), wb_u32(b, 0), wb_u32(b, 0);
    for (u32 k = 0; k < u; k++) wb_put(b, file + ico->offset[k], ico->size[k]);
    wb_u16(b, 0), wb_u16(b, 1), wb_u16(b, u);
    for (u32 k = 0; k < u; k++) {
        const u8 *e = ico->entry[k];
        wb_u8(b, e[0]), wb_u8(b, e[1]), wb_u8(b, e[2]), wb_u8(b, 0);
        // A group entry is 14 bytes, not the file's 16: the 4-byte file offset is replaced by the
        // 2-byte id k + 1, which matches the image ids in the tree.
        wb_u16(b, rd16(e + 4)), wb_u16(b, rd16(e + 6)), wb_u32(b, ico->size[k]), wb_u16(b, k + 1);
    }
}

static int cmp_u32(const void *a, const void *b) {
    u32 x = *static_cast<const u32 *>(a), y = *static_cast<const u32 *>(b);
    // Compared rather than subtracted, since an unsigned difference would wrap and give the wrong
    // sign.
    return x < y ? -1 : x > y ? 1 : 0;
}

// Base relocation blocks (DIR64) for the pointers inside strings, at RVAs
// `rvas` (sorted here); written to `out` when given. Returns the size.
static u32 pe_reloc_blocks(u32 *rvas, u32 n, WBuf *out) {
    // Called twice with the same list, first without out to learn the size for the layout, then to
    // write. Both passes must see the same rvas.
    if (!n) return 0;
    qsort(rvas, n, sizeof *rvas, cmp_u32);
    u32 size = 0;
    for (u32 i = 0; i < n;) {
        // Sorting has put the addresses of one page next to each other, so one run becomes one
        // block.
        u32 page = rvas[i] & ~0xFFFu, j = i;
        while (j < n && (rvas[j] & ~0xFFFu) == page) j++;
        // A block must be a multiple of 4 bytes, so an odd count gets a padding entry: 3 entries
        // take 8 + 6 + 2 = 16 bytes.
        u32 c = j - i, bs = 8 + 2 * c + ((c & 1) ? 2 : 0);
        if (out) {
            wb_u32(out, page), wb_u32(out, bs);
            // The top four bits are the relocation type and the low twelve the offset in the page:
            // RVA 0x5238 becomes 0xA238 in the block for 0x5000.
            for (u32 k = i; k < j; k++) wb_u16(out, 0xA000 | (rvas[k] & 0xFFF));
            if (c & 1) wb_u16(out, 0);
        }
        size += bs;
        i = j;
    }
    return size;
}

// Calls the initialisers in list order, then main, and passes main's result to ExitProcess through
// its IAT slot. Execution does not come back from that last call.
static void build_entry_stub(u8 *s, u32 main_rva, const u32 *inits, u32 n, u32 exit_slot) {
    u32 p = 0;
    s[p++] = 0x48, s[p++] = 0x83, s[p++] = 0xEC, s[p++] = 0x28;
    auto rel = [&](u32 target, u32 end) {
        // Displacements count from the end of the instruction, and the stub starts at RVA 0x1000.
        // For a first call whose end is 9 and a target of 0x1100, d = 0x1100 - 0x1009 = 0xF7. A
        // backward target wraps to the right negative value.
        u32 d = target - (0x1000 + end);
        memcpy(s + p, &d, 4);
        p += 4;
    };
    for (u32 k = 0; k < n; k++) s[p++] = 0xE8, rel(inits[k], p + 4);
    s[p++] = 0xE8, rel(main_rva, p + 4);
    s[p++] = 0x89, s[p++] = 0xC1;
    s[p++] = 0xFF, s[p++] = 0x15, rel(exit_slot, p + 4);
    s[p++] = 0xCC;
}

// UEFI firmware calls this stub and gets control back from it, so the registers a Microsoft x64
// callee must preserve are saved first and restored before the return. The fixed instructions add
// up to 272 bytes and each initialiser adds 5, which is the room pe64_emit_image computes; a
// change here must change that figure too.
static void build_efi_stub(u8 *s, u32 main_rva, const u32 *inits, u32 n) {
    u32 p = 0;
    auto put = [&](std::initializer_list<u8> bs) { for (u8 v : bs) s[p++] = v; };
    auto rel = [&](u32 target) {
        // Here p already stands on the displacement field, so the instruction ends 4 bytes further
        // on.
        u32 d = target - (0x1000 + p + 4);
        memcpy(s + p, &d, 4);
        p += 4;
    };
    put({0x53, 0x55, 0x57, 0x56, 0x41, 0x54, 0x41, 0x55, 0x41, 0x56, 0x41, 0x57, 0x48, 0x81, 0xEC, 0xD8, 0, 0, 0});
    put({0xF3, 0x0F, 0x7F, 0xB4, 0x24, 0x30, 0, 0, 0, 0xF3, 0x0F, 0x7F, 0xBC, 0x24, 0x40, 0, 0, 0});
    // The eight stores differ in the register field, which grows by 8 per register, and in the
    // stack slot, 16 bytes apart from 0x50 to 0xC0. The restore loop must use the same slots.
    for (u32 i = 0; i < 8; i++) put({0xF3, 0x44, 0x0F, 0x7F, static_cast<u8>(0x84 + 8 * i), 0x24, static_cast<u8>(0x50 + 16 * i), 0, 0, 0});
    // The two entry arguments are parked on the stack because the initialisers may overwrite their
    // registers; they are reloaded just before efi_main.
    put({0x48, 0x89, 0x8C, 0x24, 0x20, 0, 0, 0, 0x48, 0x89, 0x94, 0x24, 0x28, 0, 0, 0});
    for (u32 k = 0; k < n; k++) s[p++] = 0xE8, rel(inits[k]);
    put({0x48, 0x8B, 0x8C, 0x24, 0x20, 0, 0, 0, 0x48, 0x8B, 0x94, 0x24, 0x28, 0, 0, 0});
    s[p++] = 0xE8, rel(main_rva);
    put({0xF3, 0x0F, 0x6F, 0xB4, 0x24, 0x30, 0, 0, 0, 0xF3, 0x0F, 0x6F, 0xBC, 0x24, 0x40, 0, 0, 0});
    for (u32 i = 0; i < 8; i++) put({0xF3, 0x44, 0x0F, 0x6F, static_cast<u8>(0x84 + 8 * i), 0x24, static_cast<u8>(0x50 + 16 * i), 0, 0, 0});
    put({0x48, 0x81, 0xC4, 0xD8, 0, 0, 0, 0x41, 0x5F, 0x41, 0x5E, 0x41, 0x5D, 0x41, 0x5C, 0x5E, 0x5F, 0x5D, 0x5B, 0xC3});
}

// DllMain: on process attach the initialisers run; every call returns TRUE.
static void build_dll_stub(u8 *s, const u32 *inits, u32 n) {
    u32 p = 0;
    static const u8 k_head[] = {0x48, 0x83, 0xEC, 0x28, 0x83, 0xFA, 0x01, 0x0F, 0x85};
    memcpy(s, k_head, sizeof k_head);
    p = sizeof k_head;
    // Distance of the conditional jump over the initialiser calls when the reason is not process
    // attach. A call takes 5 bytes, so two initialisers give 10.
    u32 skip = 5 * n;
    memcpy(s + p, &skip, 4);
    p += 4;
    for (u32 k = 0; k < n; k++) {
        s[p] = 0xE8;
        u32 d = inits[k] - (0x1000 + p + 5);
        memcpy(s + p + 1, &d, 4);
        p += 5;
    }
    static const u8 k_tail[] = {0xB8, 0x01, 0x00, 0x00, 0x00, 0x48, 0x83, 0xC4, 0x28, 0xC3};
    memcpy(s + p, k_tail, sizeof k_tail);
}

// Byte order, with the shorter name first when one is a prefix of the other: foo comes before
// foobar. The loader's binary search of export names relies on this order. The link name, if there
// is one, takes the place of the function name.
static bool name_before(const CodegenFunction *a, const CodegenFunction *b) {
    const char *an = a->link_name ? a->link_name : a->name, *bn = b->link_name ? b->link_name : b->name;
    u32 al = a->link_name ? a->link_name_len : a->name_len, bl = b->link_name ? b->link_name_len : b->name_len;
    int c = memcmp(an, bn, al < bl ? al : bl);
    return c < 0 || (c == 0 && al < bl);
}

static ImageBuffer *pe64_emit_image(ImageBuffer *out, ZirkArena *arena, CodegenResult *r, const EmitResources *res, bool efi,
                                    const char *dll_name = nullptr) {
    // Cleared first, so a failure leaves no stale image in out. A dll_name that is not null
    // selects the DLL layout, which needs no main. A run that gets as far as writing uses up r:
    // its code is patched in place and then freed, so the same result cannot be emitted again.
    memset(out, 0, sizeof *out);
    bool dll = dll_name != nullptr;
    if (!r || !r->fn_count) return w_fail(out, "error: the program has no functions");
    const char *entry_name = efi ? "efi_main" : "main";
    i32 entry = -1;
    for (u32 i = 0; i < r->fn_count && entry < 0; i++)
        if (w_fn_named(&r->fns[i], entry_name)) entry = static_cast<i32>(i);
    if (entry < 0 && !dll) return w_fail(out, efi ? "error: the program has no function 'efi_main'" : "error: the program has no function 'main'");
    u32 ninit = 0, subsystem = efi ? 10 : 3;
    u32 *init_fn = zirk_arena_array<u32>(arena, r->fn_count + 1);
    if (!init_fn) return w_fail(out, "error: out of memory");
    if (!efi && res && res->windowed) {
        // Subsystem 2 is a windowed program, 3 a console program and 10 a UEFI application. The
        // windowed initialiser goes into the list first and therefore runs before the others.
        subsystem = 2;
        for (u32 i = 0; i < r->fn_count; i++)
            if (w_fn_named(&r->fns[i], "__zirk_windowed_init")) {
                init_fn[ninit++] = i;
                break;
            }
    }
    for (u32 i = 0; i < r->fn_count; i++)
        if (w_fn_named(&r->fns[i], "__zirk_init")) init_fn[ninit++] = i;

    PeImportTable *it = zirk_arena_new<PeImportTable>(arena);
    if (!it) return w_fail(out, "error: out of memory");
    it->arena = arena;
    if (efi && r->import_count) return w_fail(out, "error: a UEFI application cannot import functions");
    // The entry stub needs ExitProcess even when the program does not import it. If the program
    // does import it from kernel32.dll, it_add joins the two into one slot. The UEFI and DLL stubs
    // return to their caller and need no such import.
    if (!efi && !dll && it_add(it, "kernel32.dll", 12, "ExitProcess", 11, -1)) return w_fail(out, "error: out of memory");
    // Exports of a DLL, sorted by name (stable).
    u32 ne = 0;
    u32 *exp = dll ? zirk_arena_array<u32>(arena, r->fn_count + 1) : nullptr;
    if (dll && !exp) return w_fail(out, "error: out of memory");
    for (u32 i = 0; dll && i < r->fn_count; i++) {
        if (!r->fns[i].exported || !r->fns[i].code_size) continue;
        // An insertion sort that moves past strictly greater names, so equal names keep their
        // function order.
        u32 k = ne++;
        while (k > 0 && name_before(&r->fns[i], &r->fns[exp[k - 1]])) exp[k] = exp[k - 1], k--;
        exp[k] = i;
    }
    u64 exp_names = dll ? strlen(dll_name) + 1 : 0;
    for (u32 k = 0; k < ne; k++) {
        const CodegenFunction *f = &r->fns[exp[k]];
        exp_names += (f->link_name ? f->link_name_len : f->name_len) + 1;
    }
    // Size of the export block: a 40-byte directory, then 4 bytes of address, 4 of name pointer
    // and 2 of ordinal per export, then the names. For a.dll with add and sub that is 40 + 20 + 14
    // = 74, rounded to 76. The import descriptors start right behind it.
    u64 V = dll ? w_align(40 + 10ull * ne + exp_names, 4) : 0;
    for (u32 i = 0; i < r->import_count; i++) {
        const CodegenImport *im = &r->imports[i];
        int e = it_add(it, im->library, im->library_len, im->symbol, im->symbol_len, static_cast<i32>(im->fn_index));
        if (e == 1) return w_fail(out, "error: the program imports from more than 64 libraries");
        if (e) return w_fail(out, "error: out of memory");
    }

    PeIcon ico;
    bool want_icon = !efi && res && res->icon_count;
    if (!read_icon(want_icon ? res : nullptr, &ico)) return w_fail(out, "error: the icon file is not a usable ICO file");
    bool has_rsrc = ico.count > 0;

    u32 m = 0;
    // The first 8 bytes are the stub's own unwind record.
    u64 unwind_total = 8;
    for (u32 i = 0; i < r->fn_count; i++)
        if (r->fns[i].code_size) m++, unwind_total += unwind_size(&r->fns[i]);

    // Room for the stub, not its exact length. Rounding to 16 keeps the generated code aligned
    // behind it: one initialiser in a console program gives 69, so 80.
    u64 S = w_align(5ull * ninit + (efi ? 272 : dll ? 32 : 64), 16);
    u64 K = r->code_len, A = 0x1000 + S;
    u32 L = it->lib_count;
    u64 F = 0;
    // F becomes the size of one whole table: 8 bytes per import and a zero entry that ends each
    // library's part.
    for (u32 l = 0; l < L; l++) it->libs[l].ilt_off = static_cast<u32>(F), F += 8ull * (it->libs[l].count + 1);
    // The extra descriptor is the zero one that ends the list; a DLL without imports gets no list
    // at all.
    u64 desc = (dll && !L) ? 0 : 20ull * (L + 1);
    u64 cur = V + desc + 2 * F;
    for (u32 l = 0; l < L; l++)
        for (u32 j = 0; j < it->libs[l].count; j++) {
            PeImportFunction *f = &it->libs[l].fns[j];
            f->hint_off = static_cast<u32>(cur);
            // A 2-byte hint, the name, its NUL and a pad byte if needed to stay even: ExitProcess
            // takes 2 + 11 + 1 = 14, a 4-letter name 2 + 4 + 1 + 1 = 8.
            cur += 2 + f->name_len + 1 + ((f->name_len % 2 == 0) ? 1 : 0);
        }
    for (u32 l = 0; l < L; l++) it->libs[l].name_off = static_cast<u32>(cur), cur += it->libs[l].name_len + 1;
    u64 Z = w_align(cur, 16);
    // The + 1 avoids a request for 0 bytes, for which calloc may return null and look like a
    // failure.
    u64 *soff = static_cast<u64 *>(calloc(r->string_count + 1, sizeof(u64)));
    u32 *rvas = static_cast<u32 *>(calloc(r->str_reloc_count + 1, sizeof(u32)));
    if (!soff || !rvas) return free(soff), free(rvas), w_fail(out, "error: out of memory");
    u64 X = w_align(Z + w_layout_strings(r, soff), 4);
    u64 B = w_align(X + unwind_total, 4);
    u64 R = 0x1000 + w_align(S + K, 4096);
    u32 nrel = 0;
    for (u32 i = 0; i < r->str_reloc_count; i++) {
        const StrReloc *sr = &r->str_relocs[i];
        // References that fail the check get no relocation.
        if (!w_str_reloc_ok(r, sr)) continue;
        rvas[nrel++] = static_cast<u32>(R + Z + soff[sr->holder] + sr->offset);
    }
    u64 Rb = pe_reloc_blocks(rvas, nrel, nullptr);
    // A UEFI image without such pointers still gets an empty block, a bare 8-byte header, so that
    // its relocation directory is not empty.
    if (efi && !Rb) Rb = 8;
    // Slots lie in the second table, hence the + F: the loader overwrites that one with function
    // addresses, and the code calls through it.
    for (u32 l = 0; l < L; l++)
        for (u32 j = 0; j < it->libs[l].count; j++)
            it->libs[l].fns[j].slot = static_cast<u32>(R + V + desc + F + it->libs[l].ilt_off + 8ull * j);
    u32 exit_slot = 0;
    for (u32 l = 0; l < L; l++)
        for (u32 j = 0; j < it->libs[l].count; j++)
            if (zirk_same_bytes(it->libs[l].fns[j].name, it->libs[l].fns[j].name_len, "ExitProcess", 11)) exit_slot = it->libs[l].fns[j].slot;

    u64 gi, gt, galign;
    w_layout_globals(r, &gi, &gt, &galign);
    bool has_data = r->global_count > 0;
    // The headers before the section table take 128 + 4 + 20 + 240 = 392 bytes and a section
    // header takes 40. Three sections end exactly at 512, so a fourth needs 1024.
    u64 H = (has_data || has_rsrc) ? 1024 : 512;
    u64 text_raw = w_align(S + K, 512), rdata_v = B + Rb, rdata_raw = w_align(rdata_v, 512);
    u64 pdata_v = 12ull * (m + 1), pdata_raw = w_align(pdata_v, 512);
    u64 data_raw = has_data ? w_align(gi, 512) : 0;
    u64 P, D, Q, f_text = H, f_rdata = f_text + text_raw, f_pdata, f_data, f_rsrc, f_end, image_end;
    // The tree and data entries take 112 + 48 * count bytes and the group record 6 + 14 * count,
    // as write_rsrc puts them out.
    u64 rsrc_v = has_rsrc ? 118 + 62ull * ico.count + ico.total : 0, rsrc_raw = w_align(rsrc_v, 512);
    if (dll) {  // .data before .pdata
        D = R + w_align(rdata_v, 4096);
        // Without globals D and P are the same address, since no .data section takes up space.
        P = has_data ? D + w_align(gt, 4096) : D;
        Q = P;
        f_data = f_rdata + rdata_raw;
        f_pdata = f_data + data_raw;
        f_rsrc = f_end = f_pdata + pdata_raw;
        image_end = P + w_align(pdata_v, 4096);
    } else {
        P = R + w_align(rdata_v, 4096);
        D = P + w_align(pdata_v, 4096);
        Q = has_data ? D + w_align(gt, 4096) : D;
        f_pdata = f_rdata + rdata_raw;
        f_data = f_pdata + pdata_raw;
        f_rsrc = f_data + data_raw;
        f_end = f_rsrc + rsrc_raw;
        image_end = has_rsrc ? Q + w_align(rsrc_v, 4096) : has_data ? D + w_align(gt, 4096) : P + w_align(pdata_v, 4096);
    }
    // Below 2 GiB the u32 casts and the signed 32-bit displacements that follow lose no bits.
    if (image_end > 0x7FFFFFFFull || f_end > 0x7FFFFFFFull)
        return free(soff), free(rvas), w_fail(out, "error: the program is too large for one PE image");

    // The references are resolved in the generator's own code bytes, which
    // go once they are in the file: no second copy of the code is held.
    u8 *code = r->code;
    const char *why = nullptr;
    for (u32 i = 0; i < r->fixup_count && !why; i++) {
        const CodegenFixup *fx = &r->fixups[i];
        u64 t = 0;
        if (fx->kind == FIXUP_GLOBAL) {
            if (fx->target >= r->global_count) { why = "error: a reference names a global the module does not have"; break; }
            // A global is addressed by its offset from the start of .data, a string by its place
            // behind Z in .rdata.
            t = D + r->globals[fx->target].offset;
        } else if (fx->kind == FIXUP_STRING) {
            if (fx->target >= r->string_count) { why = "error: a reference names a string the module does not have"; break; }
            t = R + Z + soff[fx->target];
        } else if (fx->kind == FIXUP_IMPORT_SLOT) {
            const PeImportFunction *hit = nullptr;
            for (u32 l = 0; l < L && !hit; l++)
                for (u32 j = 0; j < it->libs[l].count && !hit; j++)
                    if (it->libs[l].fns[j].fn_index == static_cast<i32>(fx->target)) hit = &it->libs[l].fns[j];
            // Second try by symbol name, for an import whose index it_add dropped because the
            // symbol already had another one.
            for (u32 k = 0; k < r->import_count && !hit; k++) {
                const CodegenImport *im = &r->imports[k];
                if (im->fn_index != fx->target || !im->symbol) continue;
                for (u32 l = 0; l < L && !hit; l++)
                    for (u32 j = 0; j < it->libs[l].count && !hit; j++)
                        if (zirk_same_bytes(it->libs[l].fns[j].name, it->libs[l].fns[j].name_len, im->symbol, im->symbol_len))
                            hit = &it->libs[l].fns[j];
            }
            if (!hit) { why = w_error_fn(arena, r, "error: no import binds the external function", fx->target); break; }
            t = hit->slot;
        } else {
            // Other kinds of fixup are left as they are in the code.
            continue;
        }
        // The processor adds the displacement to the address after the 4-byte field. With A =
        // 0x1040, offset 0x10 and target 0x3000, d = 0x3000 - 0x1054 = 0x1FAC. Whatever the field
        // held before is overwritten.
        u32 d = static_cast<u32>(t - (A + fx->offset + 4));
        memcpy(code + fx->offset, &d, 4);
    }
    if (why) return free(soff), free(rvas), w_fail(out, why);

    u8 *stub = static_cast<u8 *>(zirk_arena_alloc(arena, S, 16));
    u32 *init_rva = zirk_arena_array<u32>(arena, ninit + 1);
    if (!stub || !init_rva) return free(soff), free(rvas), w_fail(out, "error: out of memory");
    // The unused end of the stub's room stays filled with breakpoint instructions, so a stray jump
    // into it traps.
    memset(stub, 0xCC, S);
    for (u32 k = 0; k < ninit; k++) init_rva[k] = static_cast<u32>(A + r->fns[init_fn[k]].code_offset);
    u32 main_rva = entry >= 0 ? static_cast<u32>(A + r->fns[entry].code_offset) : 0;
    if (dll) build_dll_stub(stub, init_rva, ninit);
    else if (efi) build_efi_stub(stub, main_rva, init_rva, ninit);
    else build_entry_stub(stub, main_rva, init_rva, ninit, exit_slot);

    WBuf b;
    if (!wb_init(&b, f_end + 256)) return free(soff), free(rvas), w_fail(out, "error: out of memory");
    u32 nsec = 3 + (has_data ? 1 : 0) + (has_rsrc ? 1 : 0);
    wb_u8(&b, 'M'), wb_u8(&b, 'Z');
    wb_pad_to(&b, 60);
    // The word at offset 60 tells the loader where the PE signature is.
    wb_u32(&b, 0x80);
    wb_pad_to(&b, 0x80);
    wb_u8(&b, 'P'), wb_u8(&b, 'E'), wb_u16(&b, 0);
    // The optional header's 240 bytes are 112 of fixed fields and 16 directories of 8. The DLL
    // value adds the 0x2000 bit.
    wb_u16(&b, 0x8664), wb_u16(&b, nsec), wb_u32(&b, 0), wb_u32(&b, 0), wb_u32(&b, 0), wb_u16(&b, 240), wb_u16(&b, dll ? 0x2022 : 0x0022);
    wb_u16(&b, 0x20B), wb_u8(&b, 1), wb_u8(&b, 0);
    wb_u32(&b, static_cast<u32>(text_raw));
    wb_u32(&b, static_cast<u32>(rdata_raw + pdata_raw + data_raw));
    wb_u32(&b, static_cast<u32>(gt - gi));
    // The entry point is 0x1000, because the stub is the first thing in .text.
    wb_u32(&b, 0x1000), wb_u32(&b, 0x1000);
    wb_u64(&b, k_image_base);
    // Section and file alignment; the layout above rounds RVAs to the first and file sizes to the
    // second.
    wb_u32(&b, 0x1000), wb_u32(&b, 0x200);
    wb_u16(&b, 6), wb_u16(&b, 0), wb_u16(&b, 0), wb_u16(&b, 0), wb_u16(&b, 6), wb_u16(&b, 0);
    wb_u32(&b, 0);
    wb_u32(&b, static_cast<u32>(image_end));
    wb_u32(&b, static_cast<u32>(H));
    wb_u32(&b, 0);
    wb_u16(&b, subsystem);
    // Both values include the dynamic-base bit 0x40, so the image may be moved and depends on its
    // relocation blocks.
    wb_u16(&b, efi ? 0x0140 : 0x8160);
    wb_u64(&b, dll ? 0x100000 : 0x800000), wb_u64(&b, 0x1000), wb_u64(&b, 0x100000), wb_u64(&b, 0x1000);
    wb_u32(&b, 0), wb_u32(&b, 16);
    // The position of an entry is its meaning, so an absent table must still be written as a pair
    // of zeros.
    auto dirent = [&](u64 rva, u64 size) { wb_u32(&b, static_cast<u32>(rva)), wb_u32(&b, static_cast<u32>(size)); };
    if (dll) dirent(R, 40 + 10ull * ne + exp_names); else dirent(0, 0);
    if (L) dirent(R + V, 20ull * (L + 1)); else dirent(0, 0);
    if (has_rsrc) dirent(Q, rsrc_v); else dirent(0, 0);
    dirent(P, pdata_v);
    dirent(0, 0);
    if (Rb) dirent(R + B, Rb); else dirent(0, 0);
    for (int i = 6; i < 12; i++) dirent(0, 0);
    if (L) dirent(R + V + desc, F); else dirent(0, 0);
    for (int i = 13; i < 16; i++) dirent(0, 0);
    auto section = [&](const char *name, u64 vsize, u64 rva, u64 raw, u64 foff, u32 ch) {
        u8 nm[8] = {0};
        memcpy(nm, name, strlen(name));
        wb_put(&b, nm, 8);
        wb_u32(&b, static_cast<u32>(vsize)), wb_u32(&b, static_cast<u32>(rva)), wb_u32(&b, static_cast<u32>(raw));
        // A section without file bytes, such as .data with nothing but zeroed globals, gets file
        // offset 0.
        wb_u32(&b, raw ? static_cast<u32>(foff) : 0), wb_u32(&b, 0), wb_u32(&b, 0), wb_u16(&b, 0), wb_u16(&b, 0), wb_u32(&b, ch);
    };
    section(".text", S + K, 0x1000, text_raw, f_text, 0x60000020);
    section(".rdata", rdata_v, R, rdata_raw, f_rdata, 0x40000040);
    // Section headers must follow ascending RVAs, so .data stands before .pdata in a DLL and after
    // it otherwise.
    if (dll && has_data) section(".data", gt, D, data_raw, f_data, 0xC0000040);
    section(".pdata", pdata_v, P, pdata_raw, f_pdata, 0x40000040);
    if (!dll && has_data) section(".data", gt, D, data_raw, f_data, 0xC0000040);
    if (has_rsrc) section(".rsrc", rsrc_v, Q, rsrc_raw, f_rsrc, 0x40000040);
    wb_pad_to(&b, H);
    wb_put(&b, stub, S);
    if (K) wb_put(&b, code, K);
    // The code can go only now that it has been copied. The offsets and sizes in r->fns are still
    // read below.
    codegen_result_free_code(r);
    wb_pad_to(&b, f_rdata);
    // .rdata: a DLL's exports first.
    if (dll) {
        u64 names_at = R + 40 + 10ull * ne;
        wb_u32(&b, 0), wb_u32(&b, 0), wb_u16(&b, 0), wb_u16(&b, 0);
        wb_u32(&b, static_cast<u32>(names_at)), wb_u32(&b, 1), wb_u32(&b, ne), wb_u32(&b, ne);
        wb_u32(&b, static_cast<u32>(R + 40)), wb_u32(&b, static_cast<u32>(R + 40 + 4ull * ne)), wb_u32(&b, static_cast<u32>(R + 40 + 8ull * ne));
        // Addresses are in name order too, so the ordinal table further down is simply 0, 1, 2 and
        // so on.
        for (u32 k = 0; k < ne; k++) wb_u32(&b, static_cast<u32>(A + r->fns[exp[k]].code_offset));
        // The pointers are computed before the strings exist; the strings must then follow in this
        // order, after the DLL's own name.
        u64 at = names_at + strlen(dll_name) + 1;
        for (u32 k = 0; k < ne; k++) {
            const CodegenFunction *f = &r->fns[exp[k]];
            wb_u32(&b, static_cast<u32>(at));
            at += (f->link_name ? f->link_name_len : f->name_len) + 1;
        }
        for (u32 k = 0; k < ne; k++) wb_u16(&b, k);
        wb_put(&b, dll_name, strlen(dll_name) + 1);
        for (u32 k = 0; k < ne; k++) {
            const CodegenFunction *f = &r->fns[exp[k]];
            if (f->link_name) wb_put(&b, f->link_name, f->link_name_len);
            else wb_put(&b, f->name, f->name_len);
            wb_u8(&b, 0);
        }
        wb_pad_to(&b, f_rdata + V);
    }
    for (u32 l = 0; l < L; l++) {
        u64 ilt = R + V + desc + it->libs[l].ilt_off;
        // The first address is the lookup table and the last the IAT, one table size later.
        wb_u32(&b, static_cast<u32>(ilt)), wb_u32(&b, 0), wb_u32(&b, 0);
        wb_u32(&b, static_cast<u32>(R + it->libs[l].name_off)), wb_u32(&b, static_cast<u32>(ilt + F));
    }
    if (desc)
        for (int i = 0; i < 5; i++) wb_u32(&b, 0);
    // Both tables start with the same contents: RVAs of the hint and name entries.
    for (int table = 0; table < 2; table++)
        for (u32 l = 0; l < L; l++) {
            for (u32 j = 0; j < it->libs[l].count; j++) wb_u64(&b, R + it->libs[l].fns[j].hint_off);
            wb_u64(&b, 0);
        }
    for (u32 l = 0; l < L; l++)
        for (u32 j = 0; j < it->libs[l].count; j++) {
            const PeImportFunction *f = &it->libs[l].fns[j];
            // A hint of 0 is enough, since the loader searches by name when the hint does not
            // match.
            wb_u16(&b, 0);
            wb_put(&b, f->name, f->name_len);
            wb_u8(&b, 0);
            if (f->name_len % 2 == 0) wb_u8(&b, 0);
        }
    for (u32 l = 0; l < L; l++) wb_put(&b, it->libs[l].name, it->libs[l].name_len), wb_u8(&b, 0);
    wb_pad_to(&b, f_rdata + Z);
    w_write_strings(&b, r, soff, f_rdata + Z, k_image_base + R + Z);
    wb_pad_to(&b, f_rdata + X);
    static const u8 k_stub_unwind[8] = {0x01, 0x04, 0x01, 0x00, 0x04, 0x42, 0x00, 0x00};
    wb_put(&b, k_stub_unwind, 8);
    // Same order and same filter as the .pdata loop, which recomputes the record addresses from
    // the sizes.
    for (u32 i = 0; i < r->fn_count; i++)
        if (r->fns[i].code_size) pe_write_unwind(&b, &r->fns[i]);
    wb_pad_to(&b, f_rdata + B);
    if (nrel) pe_reloc_blocks(rvas, nrel, &b);
    else if (efi) wb_u32(&b, 0x1000), wb_u32(&b, 8);
    free(rvas);
    // Called at one of two places, because the buffer is filled front to back and .data comes
    // before .pdata only in a DLL.
    auto write_data = [&]() {
        wb_pad_to(&b, f_data);
        if (has_data && gi) w_write_globals(&b, r, f_data, data_raw);
    };
    if (dll) write_data();
    wb_pad_to(&b, f_pdata);
    u64 xr = R + X;
    // The first entry covers the stub. The table is searched by start address, so r->fns must be
    // in ascending code_offset order.
    wb_u32(&b, 0x1000), wb_u32(&b, static_cast<u32>(A)), wb_u32(&b, static_cast<u32>(xr));
    u64 uoff = 8;
    for (u32 i = 0; i < r->fn_count; i++) {
        const CodegenFunction *f = &r->fns[i];
        if (!f->code_size) continue;
        wb_u32(&b, static_cast<u32>(A + f->code_offset)), wb_u32(&b, static_cast<u32>(A + f->code_offset + f->code_size));
        wb_u32(&b, static_cast<u32>(xr + uoff));
        uoff += unwind_size(f);
    }
    if (dll) wb_pad_to(&b, f_end);
    else write_data();
    if (has_rsrc) {
        write_rsrc(&b, &ico, res->icons[0].bytes, static_cast<u32>(Q));
        wb_pad_to(&b, f_end);
    }
    free(soff);
    // Write failures are collected in b.failed and tested once here; the partial buffer is freed.
    if (b.failed) return free(b.bytes), w_fail(out, "error: out of memory");
    // The buffer now belongs to out.
    out->bytes = b.bytes;
    out->size = static_cast<u32>(b.len);
    // Address of the first generated instruction, behind the stub, not the entry point.
    out->code_addr = k_image_base + A;
    return out;
}

ImageBuffer *pe64_emit(ImageBuffer *out, ZirkArena *arena, CodegenResult *r) { return pe64_emit_image(out, arena, r, nullptr, false); }

ImageBuffer *pe64_emit_with_resources(ImageBuffer *out, ZirkArena *arena, CodegenResult *r, const EmitResources *res) {
    return pe64_emit_image(out, arena, r, res, false);
}

ImageBuffer *pe64_emit_efi(ImageBuffer *out, ZirkArena *arena, CodegenResult *r) { return pe64_emit_image(out, arena, r, nullptr, true); }


ImageBuffer *pe64_emit_dll(ImageBuffer *out, ZirkArena *arena, CodegenResult *r, const char *lib_name) {
    // A null or empty name becomes zirk.dll. The loop then drops the directories, so out/foo.dll
    // is recorded in the export table as foo.dll.
    const char *name = lib_name && *lib_name ? lib_name : "zirk.dll";
    for (const char *p = name; *p; p++)
        if (*p == '/' || *p == '\\') name = p + 1;
    return pe64_emit_image(out, arena, r, nullptr, false, name);
}
