// Mach-O 64-bit executables (MH_EXECUTE) and dynamic libraries (MH_DYLIB) for
// macos (x86-64) and macos-arm64: dyld binds the imports and rebases the
// string pointers through chained fixups (DYLD_CHAINED_PTR_64_OFFSET), the
// exports are in an export trie and the symbol table, and the file ends in an
// ad-hoc code signature, so it runs without a linking or signing step.
//
// The file's size and every offset are computed first; the file is then
// written into one zeroed buffer of its final size. Where the format cannot
// say what the module needs, the writer refuses with a message: a 65th
// library, a 65,536th symbol of one library, a string pointer slot that
// cannot sit in a chain (holders that carry pointers are 8-aligned, so only
// a slot at an odd offset in its holder is refused), an import call that no
// import binds.
#include <cstdlib>

#include "macho_sign.h"
#include "writers.h"

enum : u32 { MACHO_MAX_LIBS = 64, MACHO_MAX_SYMS = 65535 };
static const u64 k_exe_base = 0x100000000ull;

// name points at the text of the import and is not copied. slot and bind stay 0 until number_slots
// runs. fn_index is that of the import that added the symbol first, or TAC_NONE when the writer
// itself added exit.
struct MachoImportSymbol {
    u32 fn_index;
    u32 slot;
    u32 bind;
    const char *name;
    u32 name_len;
};

// syms lives in the arena and moves when it grows, so other tables refer to a symbol by its index;
// a pointer into it is good only until the next symbol is added to this library.
struct MachoImportLibrary {
    const char *name;
    u32 name_len;
    u32 ordinal;
    MachoImportSymbol *syms;
    u32 count, cap;
};

// Imports and link-only libraries are merged here, so each library gets one load command and each
// symbol of a library one __got slot. The hash value keeps symbol + 1 so that library 0, symbol 0
// is stored as 1 and differs from an empty entry.
struct MachoImportTable {
    MachoImportLibrary libs[MACHO_MAX_LIBS];
    u32 lib_count;
    u32 sym_count;
    ZirkArena *arena;
    u32 *imp_lib, *imp_sym;  // per import of the result: its library and symbol
    u32 *fn_import;          // per function of the result: its first import, or TAC_NONE
    u64 *hash;               // open addressing: lib << 32 | symbol + 1, 0 when empty
    u32 hash_mask;
};

static u32 name_hash(u32 lib, const char *s, u32 n) {
    u32 h = 2166136261u ^ lib;
    for (u32 i = 0; i < n; i++) h = (h ^ static_cast<u8>(s[i])) * 16777619u;
    return h;
}



static u32 uleb_len(u64 v) {
    u32 n = 1;
    while (v >= 0x80) v >>= 7, n++;
    return n;
}
// Writes seven bits per byte, low bits first, with the top bit set on all but the last: 300
// becomes AC 02. It writes exactly uleb_len(v) bytes, 1 for zero, which the trie sizes depend on.
static u32 put_uleb(u8 *p, u64 v) {
    u32 n = 0;
    do {
        u8 b = v & 0x7F;
        v >>= 7;
        p[n++] = static_cast<u8>(b | (v ? 0x80 : 0));
    } while (v);
    return n;
}

// Index of the import's library, added when new; -1 for a 65th. Every bare
// "libSystem..." name is the one system library.
static i32 macho_it_lib(MachoImportTable *t, const CodegenImport *im) {
    const char *name = im->library;
    u32 len = im->library_len;
    // The full path chosen here is also the one macho_write compares when it looks for the C
    // library to add exit. A name with a slash is left alone.
    if (len > 8 && memcmp(name, "libSystem", 9) == 0 && !memchr(name, '/', len)) {
        name = "/usr/lib/libSystem.B.dylib";
        len = 26;
    }
    for (u32 i = 0; i < t->lib_count; i++)
        if (zirk_same_bytes(t->libs[i].name, t->libs[i].name_len, name, len)) return static_cast<i32>(i);
    if (t->lib_count == MACHO_MAX_LIBS) return -1;
    MachoImportLibrary *l = &t->libs[t->lib_count];
    memset(l, 0, sizeof *l);
    l->name = name;
    l->name_len = len;
    // Library ordinals in Mach-O count from 1 in the order of the load commands, so the commands
    // must later be written in table order.
    l->ordinal = t->lib_count + 1;
    return static_cast<i32>(t->lib_count++);
}

// The symbol of this name in library l, added when new; null with *why set
// when the library would get a 65,536th symbol or memory runs out.
static MachoImportSymbol *it_sym(MachoImportTable *t, u32 l, u32 fn_index, const char *name, u32 len, const char **why) {
    MachoImportLibrary *lib = &t->libs[l];
    u32 at = name_hash(l, name, len) & t->hash_mask;
    // Linear probing stops at a zero entry. The table has at least twice as many entries as
    // symbols can be added and nothing is removed, so a free one is met; 40 imports give 128
    // entries.
    for (; t->hash[at]; at = (at + 1) & t->hash_mask) {
        u64 e = t->hash[at];
        if ((e >> 32) != l) continue;
        MachoImportSymbol *s = &lib->syms[(e & 0xFFFFFFFFu) - 1];
        if (zirk_same_bytes(s->name, s->name_len, name, len)) return s;
    }
    if (lib->count == MACHO_MAX_SYMS) {
        *why = "error: a library would be asked for more than 65,535 symbols";
        return nullptr;
    }
    if (lib->count == lib->cap) {
        u32 nc = lib->cap ? lib->cap * 2 : 64;
        MachoImportSymbol *p = zirk_arena_array<MachoImportSymbol>(t->arena, nc);
        if (!p) {
            *why = "error: out of memory";
            return nullptr;
        }
        if (lib->count) memcpy(p, lib->syms, lib->count * sizeof *p);
        lib->syms = p;
        lib->cap = nc;
    }
    MachoImportSymbol *s = &lib->syms[lib->count++];
    *s = MachoImportSymbol{fn_index, 0, 0, name, len};
    // count has just been raised, so it equals the symbol's index + 1, the form the lookup
    // expects; at is still the empty entry where probing ended.
    t->hash[at] = static_cast<u64>(l) << 32 | lib->count;
    t->sym_count++;
    return s;
}

// Fills the table from the result's imports and link-only libraries and
// numbers the __got slots by library; the refusal, or null.
static const char *macho_it_build(MachoImportTable *t, const CodegenResult *r, ZirkArena *arena) {
    memset(t, 0, sizeof *t);
    t->arena = arena;
    t->imp_lib = zirk_arena_array<u32>(arena, r->import_count + 1ull);
    t->imp_sym = zirk_arena_array<u32>(arena, r->import_count + 1ull);
    u32 cap = 64;
    while (cap < 2ull * (r->import_count + 2)) cap *= 2;  // room for the writer's own exit too
    t->hash = zirk_arena_array<u64>(arena, cap);
    t->hash_mask = cap - 1;
    t->fn_import = zirk_arena_array<u32>(arena, r->fn_count + 1ull);
    if (!t->imp_lib || !t->imp_sym || !t->hash || !t->fn_import) return "error: out of memory";
    for (u32 i = 0; i < r->fn_count; i++) t->fn_import[i] = TAC_NONE;
    for (u32 i = r->import_count; i-- > 0;)
        if (r->imports[i].fn_index < r->fn_count) t->fn_import[r->imports[i].fn_index] = i;
    const char *why = nullptr;
    for (u32 i = 0; i < r->import_count; i++) {
        const CodegenImport *im = &r->imports[i];
        i32 l = macho_it_lib(t, im);
        if (l < 0) return "error: the program imports from more than 64 libraries";
        const MachoImportSymbol *s = it_sym(t, static_cast<u32>(l), im->fn_index, im->symbol, im->symbol_len, &why);
        if (!s) return why;
        t->imp_lib[i] = static_cast<u32>(l);
        t->imp_sym[i] = static_cast<u32>(s - t->libs[l].syms);
    }
    for (u32 i = 0; i < r->link_only_count; i++)
        if (macho_it_lib(t, &r->link_only[i]) < 0) return "error: the program imports from more than 64 libraries";
    return nullptr;
}

// Runs once the last symbol, exit included, is in the table. Numbers run on across libraries: with
// 3 and 2 symbols the second library gets 3 and 4. One number serves as both the __got index and
// the index in the chained import list.
static void number_slots(MachoImportTable *t) {
    u32 n = 0;
    for (u32 l = 0; l < t->lib_count; l++)
        for (u32 s = 0; s < t->libs[l].count; s++, n++) t->libs[l].syms[s].slot = t->libs[l].syms[s].bind = n;
}

// The symbol of the first import of function fn, or null.
static const MachoImportSymbol *sym_of_fn(const MachoImportTable *t, const CodegenResult *r, u32 fn) {
    u32 i = fn < r->fn_count ? t->fn_import[fn] : TAC_NONE;
    return i == TAC_NONE ? nullptr : &t->libs[t->imp_lib[i]].syms[t->imp_sym[i]];
}

// The function index survives the sort with its name. macho_write then replaces it by the offset
// of the code, which must happen before the trie is laid out, as the value's length affects node
// sizes.
struct MachoExport {
    const char *name;  // "_" + export name
    u32 len;
    u64 value;  // function index, then the address
};

// Orders by bytes and puts a prefix first, _foo before _foobar. mo_trie_build depends on it: equal
// beginnings must be adjacent, and a name that ends at a node must head its range.
static int mo_export_cmp(const void *a, const void *b) {
    const MachoExport *x = static_cast<const MachoExport *>(a), *y = static_cast<const MachoExport *>(b);
    u32 n = x->len < y->len ? x->len : y->len;
    int c = memcmp(x->name, y->name, n);
    if (c) return c;
    return x->len < y->len ? -1 : x->len > y->len ? 1 : 0;
}

// terminal is the index of the export that ends here, or -1. The edges of a node lie side by side
// in the shared edge array.
struct MachoTrieNode {
    i32 terminal;
    u32 first_edge, edge_count;
    u32 offset;
};
struct MachoTrieEdge {
    const char *label;
    u32 len;
    u32 child;
};
struct MachoTrie {
    MachoTrieNode *nodes;
    u32 node_count;
    MachoTrieEdge *edges;
    u32 edge_count;
};

// The node of exports [first, end), which share their first `pos` bytes.
static u32 mo_trie_build(MachoTrie *t, const MachoExport *ex, u32 first, u32 end, u32 pos) {
    // Nodes are numbered parent first, so the root is node 0 and lands at offset 0, where dyld
    // starts reading.
    u32 me = t->node_count++;
    t->nodes[me] = MachoTrieNode{-1, 0, 0, 0};
    // With duplicates removed beforehand, at most one name ends here; all names left in the range
    // then have a byte at pos.
    if (first < end && ex[first].len == pos) t->nodes[me].terminal = static_cast<i32>(first++);
    u32 runs = 0;
    // Counts the distinct next bytes first, so that this node's edges are reserved as one block
    // before the recursion claims edges for the children.
    for (u32 i = first; i < end; i++)
        if (i == first || ex[i].name[pos] != ex[i - 1].name[pos]) runs++;
    u32 e0 = t->edge_count;
    t->edge_count += runs;
    t->nodes[me].first_edge = e0;
    t->nodes[me].edge_count = runs;
    u32 i = first, k = 0;
    while (i < end) {
        u32 j = i + 1;
        while (j < end && ex[j].name[pos] == ex[i].name[pos]) j++;
        u32 l = 1;
        // Stretches the label as long as the whole group agrees. For _foo, _foobar and _fox the
        // root has one edge _fo, then come edges o and x; the o node ends _foo and has an edge
        // bar.
        for (;;) {
            if (pos + l >= ex[i].len) break;
            bool same = true;
            for (u32 q = i + 1; q < j && same; q++) same = ex[q].len > pos + l && ex[q].name[pos + l] == ex[i].name[pos + l];
            if (!same) break;
            l++;
        }
        u32 child = mo_trie_build(t, ex, i, j, pos + l);
        t->edges[e0 + k++] = MachoTrieEdge{ex[i].name + pos, l, child};
        i = j;
    }
    return me;
}

// Must count exactly the bytes trie_write puts out. A terminal with value 16384 takes 5 before its
// edge count: one for the size, one for the flags, three for the value. Any other node takes a
// single 0 there.
static u32 trie_node_size(const MachoTrie *t, const MachoExport *ex, u32 n) {
    const MachoTrieNode *nd = &t->nodes[n];
    u32 s = 1;
    if (nd->terminal >= 0) {
        u32 ts = 1 + uleb_len(ex[nd->terminal].value);
        s = uleb_len(ts) + ts;
    }
    s += 1;
    for (u32 e = 0; e < nd->edge_count; e++) {
        const MachoTrieEdge *ed = &t->edges[nd->first_edge + e];
        s += ed->len + 1 + uleb_len(t->nodes[ed->child].offset);
    }
    return s;
}

// Node offsets until they settle; returns the trie's size before padding.
static u32 trie_layout(MachoTrie *t, const MachoExport *ex) {
    // An edge stores its child's offset with a variable length, so offsets depend on sizes and
    // sizes on offsets. Starting from 0 they can only grow from pass to pass, so the loop ends,
    // and a pass without change proves the two agree.
    for (;;) {
        bool changed = false;
        u32 off = 0;
        for (u32 n = 0; n < t->node_count; n++) {
            if (t->nodes[n].offset != off) t->nodes[n].offset = off, changed = true;
            off += trie_node_size(t, ex, n);
        }
        if (!changed) return off;
    }
}

static void trie_write(const MachoTrie *t, const MachoExport *ex, u8 *p) {
    for (u32 n = 0; n < t->node_count; n++) {
        const MachoTrieNode *nd = &t->nodes[n];
        u8 *q = p + nd->offset;
        if (nd->terminal >= 0) {
            u64 v = ex[nd->terminal].value;
            q += put_uleb(q, 1 + uleb_len(v));
            *q++ = 0;
            q += put_uleb(q, v);
        } else {
            *q++ = 0;
        }
        *q++ = static_cast<u8>(nd->edge_count);
        for (u32 e = 0; e < nd->edge_count; e++) {
            const MachoTrieEdge *ed = &t->edges[nd->first_edge + e];
            memcpy(q, ed->label, ed->len);
            q += ed->len;
            *q++ = 0;
            q += put_uleb(q, t->nodes[ed->child].offset);
        }
    }
}

// value is a chained pointer as stored in the file: bit 63 marks a bind whose low bits are an
// import index, otherwise the low bits are a target offset from the image base. The distance to
// the next pointer is added later from bit 51 up.
struct ChainFix {
    u64 off;  // from the start of __DATA_CONST
    u64 value;
};

// One load command's name field: a NUL-terminated text at `at`.
static void put_text(u8 *p, const char *s, u32 n) { memcpy(p, s, n); }

// The name's padding is left to the zeroed buffer. The command size already counts the nsects
// section records, which the caller must write directly behind it at 80 bytes each.
static void segment(u8 *p, const char *name, u64 vmaddr, u64 vmsize, u64 fileoff, u64 filesize, u32 prot, u32 nsects, u32 flags) {
    w_le32(p, 0x19), w_le32(p + 4, 72 + 80 * nsects);
    put_text(p + 8, name, static_cast<u32>(strlen(name)));
    w_le64(p + 24, vmaddr), w_le64(p + 32, vmsize), w_le64(p + 40, fileoff), w_le64(p + 48, filesize);
    w_le32(p + 56, prot), w_le32(p + 60, prot), w_le32(p + 64, nsects), w_le32(p + 68, flags);
}

// align is a power-of-two exponent, so 4 means 16 bytes. Fields not set here rely on the zeroed
// buffer.
static void section(u8 *p, const char *sect, const char *seg, u64 addr, u64 size, u32 offset, u32 align, u32 flags) {
    put_text(p, sect, static_cast<u32>(strlen(sect)));
    put_text(p + 16, seg, static_cast<u32>(strlen(seg)));
    w_le64(p + 32, addr), w_le64(p + 40, size), w_le32(p + 48, offset), w_le32(p + 52, align), w_le32(p + 64, flags);
}

// Writes an executable (lib_name null) or a dynamic library.
static ImageBuffer *macho_write(ImageBuffer *out, ZirkArena *arena, CodegenResult *r, const char *name, bool dylib) {
    memset(out, 0, sizeof *out);
    if (!r) return out;
    bool arm64 = r->target == ZIRK_TARGET_MACOS_ARM64;
    const u64 P = arm64 ? 16384 : 4096;
    const u64 base = dylib ? 0 : k_exe_base;
    // Identifier of the signature: the file part of the name.
    const char *ident = name && *name ? name : (dylib ? "" : "a.out");
    for (const char *p = ident; *p; p++)
        if (*p == '/' || *p == '\\') ident = p + 1;
    u32 idlen = static_cast<u32>(strlen(ident));

    i32 main_fn = -1;
    u32 ninit = 0;
    // There can be several initialisers. They keep function order, and run from the entry stub
    // before main in an executable or through __mod_init_func in a library.
    u32 *inits = zirk_arena_array<u32>(arena, r->fn_count + 1);
    if (!inits) return w_fail(out, "error: out of memory");
    for (u32 i = 0; i < r->fn_count; i++) {
        if (main_fn < 0 && w_fn_named(&r->fns[i], "main")) main_fn = static_cast<i32>(i);
        if (w_fn_named(&r->fns[i], "__zirk_init")) inits[ninit++] = i;
    }
    if (!dylib && main_fn < 0) return w_fail(out, "error: the program has no function 'main'");

    MachoImportTable *t = zirk_arena_new<MachoImportTable>(arena);
    if (!t) return w_fail(out, "error: out of memory");
    if (const char *why = macho_it_build(t, r, arena)) return w_fail(out, why);
    // A program that links the C library ends through its exit, so that
    // atexit handlers run and standard I/O buffers are flushed.
    const MachoImportSymbol *exit_sym = nullptr;
    // Only an executable that already links the system library gets exit. If the program imports
    // exit itself, it_sym returns that symbol. No symbol is added afterwards, so the pointer stays
    // valid.
    if (!dylib)
        for (u32 l = 0; l < t->lib_count && !exit_sym; l++) {
            if (!zirk_same_bytes(t->libs[l].name, t->libs[l].name_len, "/usr/lib/libSystem.B.dylib", 26)) continue;
            const char *why = nullptr;
            exit_sym = it_sym(t, l, TAC_NONE, "exit", 4, &why);
            if (!exit_sym) return w_fail(out, why);
        }
    number_slots(t);
    bool rpath = false;
    for (u32 l = 0; l < t->lib_count; l++) {
        MachoImportLibrary *lib = &t->libs[l];
        // libfoo.dylib becomes @rpath/libfoo.dylib; names with a slash or a leading @ stay. This
        // has to wait until all lookups by library name are done, as it changes the names in the
        // table.
        if (memchr(lib->name, '/', lib->name_len) || lib->name[0] == '@') continue;
        char *p = static_cast<char *>(zirk_arena_alloc(arena, lib->name_len + 8, 1));
        if (!p) return w_fail(out, "error: out of memory");
        memcpy(p, "@rpath/", 7);
        memcpy(p + 7, lib->name, lib->name_len);
        p[lib->name_len + 7] = 0;
        lib->name = p;
        lib->name_len += 7;
        rpath = true;
    }
    u32 N = t->sym_count;

    // Exports of a library, sorted by name.
    MachoExport *ex = nullptr;
    u32 e = 0;
    if (dylib) {
        ex = zirk_arena_array<MachoExport>(arena, r->fn_count + 1);
        if (!ex) return w_fail(out, "error: out of memory");
        for (u32 i = 0; i < r->fn_count; i++) {
            const CodegenFunction *f = &r->fns[i];
            if (!f->exported || !f->code_size) continue;
            const char *nm = f->link_name ? f->link_name : f->name;
            u32 nl = f->link_name ? f->link_name_len : f->name_len;
            char *p = static_cast<char *>(zirk_arena_alloc(arena, nl + 2, 1));
            if (!p) return w_fail(out, "error: out of memory");
            p[0] = '_';
            memcpy(p + 1, nm, nl);
            p[nl + 1] = 0;
            bool dup = false;
            // The first export of a name wins. Two equal names would break the trie, which has
            // room for one export per node.
            for (u32 k = 0; k < e && !dup; k++) dup = zirk_same_bytes(ex[k].name, ex[k].len, p, nl + 1);
            if (!dup) ex[e++] = MachoExport{p, nl + 1, i};
        }
        qsort(ex, e, sizeof *ex, mo_export_cmp);
    }

    // Strings: holders (strings that hold pointers) in __DATA_CONST,__const,
    // 8-aligned so that their slots can sit in a chain; the rest in __cstring.
    u8 *holder = zirk_arena_array<u8>(arena, r->string_count + 1);
    u64 *soff = zirk_arena_array<u64>(arena, r->string_count + 1);
    if (!holder || !soff) return w_fail(out, "error: out of memory");
    for (u32 i = 0; i < r->str_reloc_count; i++) {
        const StrReloc *sr = &r->str_relocs[i];
        if (!w_str_reloc_ok(r, sr)) return w_fail(out, "error: a string pointer names a string the module does not have");
        holder[sr->holder] = 1;
        // The link to the next pointer counts in 4-byte steps, so an offset of 6 is refused as
        // well as 5.
        if (sr->offset % 4) return w_fail(out, "error: a string pointer slot at an odd offset of its string cannot be chained");
    }
    u64 Gc = 0, Gk = 0;
    for (u32 i = 0; i < r->string_count; i++) {
        u64 a = r->strings[i].align > 1 ? r->strings[i].align : 1;
        // Each string is added to one of two running sizes. Its extra byte is the terminating
        // zero, supplied by the zeroed file buffer: two plain strings of 5 and 3 bytes with
        // alignment 1 sit at 0 and 6 and make Gc 10.
        u64 &run = holder[i] ? Gk : Gc;
        if (holder[i] && a < 8) a = 8;
        soff[i] = w_align(run, a);
        run = soff[i] + r->strings[i].len + 1;
    }
    u64 De, Dt, galign;
    w_layout_globals(r, &De, &Dt, &galign);

    // Load commands.
    u32 nt = Gc ? 2 : 1;
    // __DATA_CONST exists only if something needs it. The tests for its sections must agree with
    // those at the point where their records are written, or the load commands no longer add up.
    bool dc = N > 0 || Gk > 0 || (dylib && ninit > 0);
    u32 nc = (N ? 1 : 0) + (Gk ? 1 : 0) + (dylib && ninit ? 1 : 0);
    bool data = Dt > 0;
    u32 nd = (De ? 1 : 0) + (Dt > De ? 1 : 0);
    u32 fname_len = idlen;
    // Size of the load commands, needed first because the code starts after them. The constants at
    // the end cover __LINKEDIT, UUID, fixups, trie, symbol table, dynamic symbol table, build
    // version and signature. The sum is checked after writing.
    u64 L = (72 + 80 * nt) + (dc ? 72 + 80 * nc : 0) + (data ? 72 + 80 * nd : 0) + 72 + 24 + 16 + 16 + 24 + 80 + 24 + 16;
    u32 ncmds = 9 + (dc ? 1 : 0) + (data ? 1 : 0) + t->lib_count;
    // 24 bytes of command, the name and a zero, rounded up to 8: a 26-byte name gives 24 + 32 =
    // 56.
    for (u32 l = 0; l < t->lib_count; l++) L += (t->libs[l].name_len & ~7u) + 32;
    if (dylib) {
        L += w_align(fname_len + 32, 8) + 32;  // LC_ID_DYLIB, LC_RPATH @loader_path
        ncmds += 2;
    } else {
        L += 72 + 24 + 32 + (rpath ? 88 : 0);  // __PAGEZERO, LC_MAIN, LC_LOAD_DYLINKER
        ncmds += 3 + (rpath ? 3 : 0);
    }
    u64 H = dylib ? w_align(32 + L, 16) : w_align(32 + L + 32, 16);
    u64 S = 0;
    // Room for the entry stub, which must cover what is written below. On x86-64 with one
    // initialiser and exit: 4 + 5 + 5 + 2 + 6 + 7 = 29, rounded to 32. A library has no stub.
    if (!dylib) S = arm64 ? w_align(4ull * ninit + 4 + (exit_sym ? 16 : 0) + 8, 16) : w_align(4 + 5ull * ninit + 5 + 2 + (exit_sym ? 6 : 0) + 7, 16);
    u64 M = r->code_len;
    u64 X = base + H + S;
    u64 cstr = w_align(H + S + M, 16);
    // T is the size of __TEXT and also the file offset of __DATA_CONST, whose parts are the __got
    // at T, pointer-holding strings at B and initialiser pointers at F. Up to the end of that
    // segment an address is base plus the file offset.
    u64 T = w_align(cstr + Gc, P);
    u64 B = T + w_align(8ull * N, 16);
    u64 F = w_align(B + Gk, 8);
    u32 ni_dc = dylib ? ninit : 0;
    u64 K = dc ? w_align(F + 8ull * ni_dc - T, P) : 0;
    // Zeroed globals take memory beyond the file's share. With De = 100, Dt = 5000 and 4 KiB
    // pages, __DATA is 8192 bytes in memory and 4096 in the file, so the address and file offset
    // of __LINKEDIT can drift apart.
    u64 Dv = data ? w_align(Dt, P) : 0, Df = data ? w_align(De, P) : 0;
    u64 E = T + K + Df;
    u64 pages = K / P;

    // Chained fixups of __DATA_CONST.
    u32 nfix = N + r->str_reloc_count + ni_dc;
    ChainFix *fix = zirk_arena_array<ChainFix>(arena, nfix + 1);
    u16 *page_start = zirk_arena_array<u16>(arena, pages + 1);
    if (!fix || !page_start) return w_fail(out, "error: out of memory");
    u32 nf = 0;
    for (u32 l = 0; l < t->lib_count; l++)
        for (u32 s = 0; s < t->libs[l].count; s++) fix[nf++] = ChainFix{8ull * t->libs[l].syms[s].slot, 1ull << 63 | t->libs[l].syms[s].bind};
    auto str_addr = [&](u32 i) { return base + (holder[i] ? B + soff[i] : cstr + soff[i]); };
    for (u32 i = 0; i < r->str_reloc_count; i++) {
        const StrReloc *sr = &r->str_relocs[i];
        fix[nf++] = ChainFix{B - T + soff[sr->holder] + sr->offset, str_addr(sr->target) - base};
    }
    for (u32 k = 0; k < ni_dc; k++) fix[nf++] = ChainFix{F - T + 8ull * k, H + r->fns[inits[k]].code_offset};
    // Chains run upwards in address. Slots and initialisers are already in order, so only string
    // pointers may have to move.
    for (u32 i = 1; i < nf; i++)
        for (u32 j = i; j > 0 && fix[j - 1].off > fix[j].off; j--) {
            ChainFix tmp = fix[j];
            fix[j] = fix[j - 1];
            fix[j - 1] = tmp;
        }
    for (u64 p = 0; p < pages; p++) page_start[p] = 0xFFFF;
    for (u32 i = 0; i < nf; i++) {
        u64 pg = fix[i].off / P;
        // Each page has its own chain: page_start gives the first pointer, and 0xFFFF marks a page
        // without one. Neighbouring slots at 0 and 8 get a link of 2; the last pointer of a page
        // keeps 0, which ends the chain.
        if (i == 0 || fix[i - 1].off / P != pg) page_start[pg] = static_cast<u16>(fix[i].off % P);
        if (i + 1 < nf && fix[i + 1].off / P == pg) fix[i].value |= ((fix[i + 1].off - fix[i].off) / 4) << 51;
    }

    // The chained-fixup blob.
    u32 segs = dylib ? 2 + (dc ? 1 : 0) + (data ? 1 : 0) : 3 + (dc ? 1 : 0) + (data ? 1 : 0);
    u32 dc_index = dylib ? 1 : 2;
    u64 info_len = dylib ? w_align(4 + 4ull * segs, 8) : 4 + 4ull * segs;
    u64 seg_size = 22 + 2 * pages;
    u64 seg_room = dc ? (dylib ? w_align(seg_size, 8) : w_align(seg_size, 4)) : 0;
    u64 I = 32 + info_len + seg_room;
    u64 pool = dylib ? 1 : 0;
    // Each name takes an underscore in front and a zero behind, so name_len + 2; the loop that
    // writes the names must advance the same way.
    for (u32 l = 0; l < t->lib_count; l++)
        for (u32 s = 0; s < t->libs[l].count; s++) pool += t->libs[l].syms[s].name_len + 2;
    u64 CF = w_align(I + 4ull * N + pool, dylib ? 8 : 4);

    // The export trie.
    MachoTrie trie = {nullptr, 0, nullptr, 0};
    u64 TR, main_off = 0;
    if (dylib) {
        for (u32 k = 0; k < e; k++) ex[k].value = H + r->fns[ex[k].value].code_offset;
        // Every node but the root ends an export or has at least two edges, so 2e + 2 nodes are
        // enough. Unlike the arena arrays, these must be freed on each way out.
        trie.nodes = static_cast<MachoTrieNode *>(calloc(2ull * e + 2, sizeof(MachoTrieNode)));
        trie.edges = static_cast<MachoTrieEdge *>(calloc(2ull * e + 2, sizeof(MachoTrieEdge)));
        if (!trie.nodes || !trie.edges) return free(trie.nodes), free(trie.edges), w_fail(out, "error: out of memory");
        mo_trie_build(&trie, ex, 0, e, 0);
        TR = w_align(trie_layout(&trie, ex), 8);
    } else {
        main_off = H + S + r->fns[main_fn].code_offset;
        TR = w_align(16 + uleb_len(main_off), 4);
    }
    u64 nsyms = dylib ? e + N : 1;
    u64 Y = E + CF + TR, W = Y + 16 * nsyms;
    u64 SZ = 8;
    if (dylib) {
        SZ = 2;
        for (u32 k = 0; k < e; k++) SZ += ex[k].len + 1;
        for (u32 l = 0; l < t->lib_count; l++)
            for (u32 s = 0; s < t->libs[l].count; s++) SZ += t->libs[l].syms[s].name_len + 2;
        SZ = w_align(SZ, 8);
    }
    // Q is where the signature begins and where the bytes hashed for the UUID end. The limit below
    // keeps offsets inside the 32-bit fields.
    u64 Q = w_align(W + SZ, 16);
    if (Q > 0x7FFFFFFFull) return free(trie.nodes), free(trie.edges), w_fail(out, "error: the image is too large for one Mach-O file");
    u64 Z = mo_codesig_reserve(static_cast<u32>(Q), idlen);
    // The zeroed buffer matters: padding, name terminators and header fields that are never set
    // all count on it.
    u8 *f = static_cast<u8 *>(calloc(Q + Z + 256, 1));
    if (!f) return free(trie.nodes), free(trie.edges), w_fail(out, "error: out of memory");

    // Header and load commands.
    w_le32(f, 0xFEEDFACF);
    w_le32(f + 4, arm64 ? 0x0100000C : 0x01000007);
    w_le32(f + 8, arm64 ? 0 : 3);
    w_le32(f + 12, dylib ? 6 : 2);
    w_le32(f + 16, ncmds);
    w_le32(f + 20, static_cast<u32>(L));
    w_le32(f + 24, dylib ? 0x00100085 : 0x00200085);
    u8 *c = f + 32;
    if (!dylib) segment(c, "__PAGEZERO", 0, k_exe_base, 0, 0, 0, 0, 0), c += 72;
    segment(c, "__TEXT", base, T, 0, T, 5, nt, 0);
    section(c + 72, "__text", "__TEXT", base + H, S + M, static_cast<u32>(H), arm64 ? 2 : 4, 0x80000400);
    if (Gc) section(c + 152, "__cstring", "__TEXT", base + cstr, Gc, static_cast<u32>(cstr), 4, 2);
    c += 72 + 80 * nt;
    if (dc) {
        // Flag 0x10 lets dyld make the segment read-only after it has written the bound pointers,
        // so it starts out writable.
        segment(c, "__DATA_CONST", base + T, K, T, K, 3, nc, 0x10);
        u8 *s = c + 72;
        if (N) section(s, "__got", "__DATA_CONST", base + T, 8ull * N, static_cast<u32>(T), 3, 6), s += 80;
        if (Gk) section(s, "__const", "__DATA_CONST", base + B, Gk, static_cast<u32>(B), 4, 0), s += 80;
        if (dylib && ninit) section(s, "__mod_init_func", "__DATA_CONST", base + F, 8ull * ninit, static_cast<u32>(F), 3, 9);
        c += 72 + 80 * nc;
    }
    if (data) {
        segment(c, "__DATA", base + T + K, Dv, T + K, Df, 3, nd, 0);
        u8 *s = c + 72;
        if (De) section(s, "__data", "__DATA", base + T + K, De, static_cast<u32>(T + K), 3, 0), s += 80;
        if (Dt > De) section(s, "__bss", "__DATA", base + T + K + De, Dt - De, 0, 3, 1);
        c += 72 + 80 * nd;
    }
    segment(c, "__LINKEDIT", base + T + K + Dv, w_align(Q + Z - E, P), E, Q + Z - E, 1, 0, 0), c += 72;
    u8 *uuid = nullptr;
    auto dylib_cmd = [&](u32 cmd, const char *nm, u32 len, u32 size, u32 stamp) {
        w_le32(c, cmd), w_le32(c + 4, size), w_le32(c + 8, 24), w_le32(c + 12, stamp);
        w_le32(c + 16, 0x00010000), w_le32(c + 20, 0x00010000);
        memcpy(c + 24, nm, len);
        c += size;
    };
    auto rpath_cmd = [&](const char *path, u32 size) {
        w_le32(c, 0x8000001C), w_le32(c + 4, size), w_le32(c + 8, 12);
        memcpy(c + 12, path, strlen(path));
        c += size;
    };
    if (dylib) {
        u32 size = static_cast<u32>(w_align(fname_len + 32, 8));
        w_le32(c, 0xD), w_le32(c + 4, size), w_le32(c + 8, 24), w_le32(c + 12, 1);
        w_le32(c + 16, 0x00010000), w_le32(c + 20, 0x00010000);
        memcpy(c + 24, "@rpath/", 7);
        memcpy(c + 31, ident, fname_len);
        c += size;
        w_le32(c, 0x1B), w_le32(c + 4, 24), uuid = c + 8, c += 24;
        for (u32 l = 0; l < t->lib_count; l++)
            dylib_cmd(0xC, t->libs[l].name, t->libs[l].name_len, (t->libs[l].name_len & ~7u) + 32, 2);
        rpath_cmd("@loader_path", 32);
        w_le32(c, 0x80000034), w_le32(c + 4, 16), w_le32(c + 8, static_cast<u32>(E)), w_le32(c + 12, static_cast<u32>(CF)), c += 16;
        w_le32(c, 0x80000033), w_le32(c + 4, 16), w_le32(c + 8, static_cast<u32>(E + CF)), w_le32(c + 12, static_cast<u32>(TR)), c += 16;
        w_le32(c, 0x2), w_le32(c + 4, 24), w_le32(c + 8, static_cast<u32>(Y)), w_le32(c + 12, static_cast<u32>(nsyms));
        w_le32(c + 16, static_cast<u32>(W)), w_le32(c + 20, static_cast<u32>(SZ)), c += 24;
        // Lists e defined symbols from index 0 and N undefined ones from index e, so the symbol
        // table must hold exports first, then imports.
        w_le32(c, 0xB), w_le32(c + 4, 80), w_le32(c + 20, e), w_le32(c + 24, e), w_le32(c + 28, N), c += 80;
    } else {
        w_le32(c, 0x80000028), w_le32(c + 4, 24), w_le64(c + 8, H), c += 24;
        w_le32(c, 0xE), w_le32(c + 4, 32), w_le32(c + 8, 12), memcpy(c + 12, "/usr/lib/dyld", 13), c += 32;
        w_le32(c, 0x1B), w_le32(c + 4, 24), uuid = c + 8, c += 24;
        for (u32 l = 0; l < t->lib_count; l++)
            dylib_cmd(0xC, t->libs[l].name, t->libs[l].name_len, (t->libs[l].name_len & ~7u) + 32, 2);
        if (rpath) rpath_cmd("@executable_path", 32), rpath_cmd("/usr/local/lib", 32), rpath_cmd("/usr/lib", 24);
        w_le32(c, 0x2), w_le32(c + 4, 24), w_le32(c + 8, static_cast<u32>(Y)), w_le32(c + 12, 1);
        w_le32(c + 16, static_cast<u32>(W)), w_le32(c + 20, 8), c += 24;
        w_le32(c, 0xB), w_le32(c + 4, 80), w_le32(c + 20, 1), w_le32(c + 24, 1), c += 80;
        w_le32(c, 0x80000034), w_le32(c + 4, 16), w_le32(c + 8, static_cast<u32>(E)), w_le32(c + 12, static_cast<u32>(CF)), c += 16;
        w_le32(c, 0x80000033), w_le32(c + 4, 16), w_le32(c + 8, static_cast<u32>(E + CF)), w_le32(c + 12, static_cast<u32>(TR)), c += 16;
    }
    w_le32(c, 0x32), w_le32(c + 4, 24), w_le32(c + 8, 1), w_le32(c + 12, 0x000B0000), w_le32(c + 16, 0x000E0000), c += 24;
    w_le32(c, 0x1D), w_le32(c + 4, 16), w_le32(c + 8, static_cast<u32>(Q)), w_le32(c + 12, static_cast<u32>(Z)), c += 16;
    // A wrong sum would put the commands out of step with the computed code offset. why then skips
    // the patching and is reported at the common error exit, which frees the file.
    const char *why = static_cast<u64>(c - f) == 32 + L ? nullptr : "error: the load commands do not add up";

    // Entry stub: the initialisers, main, then exit.
    if (!dylib && !why) {
        u8 *sp = f + H;
        u32 p = 0;
        u64 got_exit = exit_sym ? base + T + 8ull * exit_sym->slot : 0;
        if (arm64) {
            // The code begins S bytes after the stub. With S = 32, a call at p = 4 to code offset
            // 0 reaches 28 bytes, or 7 instructions, ahead: 0x94000007.
            auto bl_to = [&](u64 code_off) { w_le32(sp + p, 0x94000000u | (static_cast<u32>((S + code_off - p) / 4) & 0x3FFFFFF)), p += 4; };
            for (u32 k = 0; k < ninit; k++) bl_to(r->fns[inits[k]].code_offset);
            bl_to(r->fns[main_fn].code_offset);
            if (exit_sym) {
                // Loads the address of exit from its __got slot into x16 and calls it; the patch
                // supplies the page and the low bits. main's result is still in w0 as the
                // argument.
                w_le32(sp + p, 0x90000010), w_le32(sp + p + 4, 0x91000210), w_le32(sp + p + 8, 0xf9400210), w_le32(sp + p + 12, 0xd63f0200);
                elf_patch_adrp_add(sp, static_cast<u32>(S), p, base + H + p, got_exit);
                p += 16;
            }
            // The direct exit system call, reached only when the stub has no call to the C
            // library's exit, since that does not return.
            w_le32(sp + p, 0xD2800030), w_le32(sp + p + 4, 0xD4001001);
        } else {
            auto call_to = [&](u64 code_off) {
                sp[p] = 0xE8;
                w_le32(sp + p + 1, static_cast<u32>(S + code_off - (p + 5)));
                p += 5;
            };
            // Realigns the stack to 16 bytes for the calls, as the call into the stub left a
            // return address of 8 bytes on it.
            sp[p++] = 0x48, sp[p++] = 0x83, sp[p++] = 0xEC, sp[p++] = 0x08;
            for (u32 k = 0; k < ninit; k++) call_to(r->fns[inits[k]].code_offset);
            call_to(r->fns[main_fn].code_offset);
            sp[p++] = 0x89, sp[p++] = 0xC7;
            if (exit_sym) {
                sp[p] = 0xFF, sp[p + 1] = 0x15;
                w_le32(sp + p + 2, static_cast<u32>(got_exit - (base + H + p + 6)));
                p += 6;
            }
            static const u8 k_exit[7] = {0xB8, 0x01, 0x00, 0x00, 0x02, 0x0F, 0x05};
            memcpy(sp + p, k_exit, 7);
        }
    }

    // The code, patched: import slots, strings and globals.
    u8 *code = f + H + S;
    if (M) memcpy(code, r->code, M);
    for (u32 i = 0; i < r->fixup_count && !why; i++) {
        const CodegenFixup *fx = &r->fixups[i];
        u64 V;
        if (fx->kind == FIXUP_IMPORT_SLOT) {
            const MachoImportSymbol *s = sym_of_fn(t, r, fx->target);
            if (!s) {
                why = w_error_fn(arena, r, "error: no import binds the external function", fx->target);
                break;
            }
            // The code keeps its call through the slot, so the address wanted is that of the __got
            // entry, which dyld fills.
            V = base + T + 8ull * s->slot;
        } else if (fx->kind == FIXUP_STRING) {
            if (fx->target >= r->string_count) {
                why = "error: a reference names a string the module does not have";
                break;
            }
            V = str_addr(fx->target);
        } else if (fx->kind == FIXUP_GLOBAL) {
            if (fx->target >= r->global_count) {
                why = "error: a reference names a global the module does not have";
                break;
            }
            V = base + T + K + r->globals[fx->target].offset;
        } else {
            continue;
        }
        if (arm64) {
            if (!elf_patch_adrp_add(code, static_cast<u32>(M), fx->offset, X + fx->offset, V))
                why = "error: a code reference is not an adrp/add pair or lies beyond its reach (+-4 GiB)";
        } else if (static_cast<u64>(fx->offset) + 4 > M) {
            why = "error: a code reference lies outside the code";
        } else {
            w_le32(code + fx->offset, static_cast<u32>(V - (X + fx->offset + 4)));
        }
    }
    if (why) return free(trie.nodes), free(trie.edges), free(f), w_fail(out, why);

    // Strings, chained pointers, globals.
    for (u32 i = 0; i < r->string_count; i++) {
        u64 at = holder[i] ? B + soff[i] : cstr + soff[i];
        if (r->strings[i].len) memcpy(f + at, r->strings[i].bytes, r->strings[i].len);
    }
    // Comes after the strings, as the string pointer slots lie inside the holder bytes just copied
    // and must overwrite them.
    for (u32 i = 0; i < nf; i++) w_le64(f + T + fix[i].off, fix[i].value);
    for (u32 i = 0; i < r->global_count; i++) {
        const CodegenGlobal *g = &r->globals[i];
        if (!g->block_size) w_le64(f + T + K + g->offset, g->init);
    }

    // __LINKEDIT: the chained-fixup blob, the export trie, symbols and names.
    u8 *cf = f + E;
    w_le32(cf + 4, 32), w_le32(cf + 8, static_cast<u32>(I)), w_le32(cf + 12, static_cast<u32>(I + 4ull * N));
    w_le32(cf + 16, N), w_le32(cf + 20, 1);
    w_le32(cf + 32, segs);
    if (dc) {
        // Offset 0 in this list means a segment without fixups, so only __DATA_CONST gets one.
        w_le32(cf + 36 + 4 * dc_index, static_cast<u32>(info_len));
        u8 *ss = cf + 32 + info_len;
        w_le32(ss, static_cast<u32>(dylib ? seg_size : w_align(seg_size, 4)));
        w_le16(ss + 4, static_cast<u32>(P)), w_le16(ss + 6, 6), w_le64(ss + 8, T), w_le32(ss + 16, 0);
        w_le16(ss + 20, static_cast<u32>(pages));
        for (u64 p = 0; p < pages; p++) w_le16(ss + 22 + 2 * p, page_start[p]);
    }
    u64 po = dylib ? 1 : 0;
    for (u32 l = 0; l < t->lib_count; l++)
        for (u32 s = 0; s < t->libs[l].count; s++) {
            const MachoImportSymbol *sym = &t->libs[l].syms[s];
            // The ordinal is in the low 8 bits and the name's offset starts at bit 9: ordinal 1
            // with offset 1 gives 0x201.
            w_le32(cf + I + 4ull * sym->slot, t->libs[l].ordinal | static_cast<u32>(po) << 9);
            cf[I + 4ull * N + po] = '_';
            memcpy(cf + I + 4ull * N + po + 1, sym->name, sym->name_len);
            po += sym->name_len + 2;
        }
    u8 *tr = f + E + CF;
    if (dylib) {
        trie_write(&trie, ex, tr);
    } else {
        static const u8 k_trie[13] = {0x00, 0x01, 0x5F, 0x00, 0x05, 0x00, 0x01, 0x6D, 0x61, 0x69, 0x6E, 0x00, 0x0D};
        memcpy(tr, k_trie, 13);
        // The size covers the flags byte and the value. The zero byte after the value, the node's
        // edge count, is already in the buffer and counted in TR.
        tr[13] = static_cast<u8>(1 + uleb_len(main_off));
        tr[14] = 0;
        put_uleb(tr + 15, main_off);
    }
    free(trie.nodes);
    free(trie.edges);
    u8 *sy = f + Y, *st = f + W;
    if (dylib) {
        u32 so = 2;
        st[0] = ' ';
        for (u32 k = 0; k < e; k++, sy += 16) {
            w_le32(sy, so), sy[4] = 0x0F, sy[5] = 1, w_le64(sy + 8, ex[k].value);
            memcpy(st + so, ex[k].name, ex[k].len);
            so += ex[k].len + 1;
        }
        for (u32 l = 0; l < t->lib_count; l++)
            for (u32 s = 0; s < t->libs[l].count; s++, sy += 16) {
                const MachoImportSymbol *sym = &t->libs[l].syms[s];
                w_le32(sy, so), sy[4] = 0x01, w_le16(sy + 6, t->libs[l].ordinal << 8);
                st[so] = '_';
                memcpy(st + so + 1, sym->name, sym->name_len);
                so += sym->name_len + 2;
            }
    } else {
        w_le32(sy, 1), sy[4] = 0x0F, sy[5] = 1, w_le64(sy + 8, base + main_off);
        memcpy(st + 1, "_main", 5);
    }

    // The UUID from the file's own bytes, then the signature over it.
    u8 h[32];
    // The UUID field is still zero while it is hashed, so equal file contents give an equal UUID.
    // The next two lines set the version and variant bits. The signature has to come last because
    // it covers the UUID as well.
    macho64_sha256(f, static_cast<u32>(Q), h);
    h[6] = static_cast<u8>((h[6] & 0x0F) | 0x30);
    h[8] = static_cast<u8>((h[8] & 0x3F) | 0x80);
    memcpy(uuid, h, 16);
    mo_codesig_write(f, static_cast<u32>(Q), ident, static_cast<u32>(T), dylib ? 0 : 1);
    out->bytes = f;
    out->size = static_cast<u32>(Q + Z);
    // The symbol map adds each function's code offset to this, so it must be the address of the
    // code, past the entry stub.
    out->code_addr = dylib ? H : X;
    return out;
}

ImageBuffer *macho64_emit(ImageBuffer *out, ZirkArena *arena, CodegenResult *r, const char *output_name) {
    return macho_write(out, arena, r, output_name, false);
}

ImageBuffer *macho64_emit_dylib(ImageBuffer *out, ZirkArena *arena, CodegenResult *r, const char *lib_name) {
    memset(out, 0, sizeof *out);
    if (!lib_name) return out;
    return macho_write(out, arena, r, lib_name, true);
}
