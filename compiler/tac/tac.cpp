// TAC builders: growable arrays in the module's arena, string table with
// alignments and relocations, and the index rebasing of merged modules.
#include "tac.h"

#include <cstdlib>
#include <cstring>

enum : u32 {
    FN_CAP_FIRST = 8,
    STR_CAP_FIRST = 16,
    RELOC_CAP_FIRST = 16,
    GLOBAL_CAP_FIRST = 8,
    SIG_CAP_FIRST = 8,
    BLOCK_CAP_FIRST = 4,
    INSTR_CAP_FIRST = 8,
    KIND_CAP_FIRST = 32,
    MAX_ALIGN = 16,
};

// Next capacity of an array that grows x2 from `first`; 0 when it would no
// longer fit a u32 index (TAC_NONE must stay free as the failure value).
static u32 grown_cap(u32 cap, u32 first) {
    if (cap == 0) return first;
    u64 n = static_cast<u64>(cap) * 2;
    return n >= TAC_NONE ? 0 : static_cast<u32>(n);
}

// Fresh arena array of `n` records with the first `count` copied from `old`.
static void *copy_grow(ZirkArena *a, const void *old, u64 count, u64 n, u64 size, u64 align) {
    if (n != 0 && n > UINT64_MAX / size) return nullptr;
    void *p = zirk_arena_alloc(a, n * size, align);
    if (p && old && count) memcpy(p, old, static_cast<size_t>(count * size));
    return p;
}

TacModule *tac_module_create(ZirkArena *arena) {
    TacModule *m = zirk_arena_new<TacModule>(arena);
    if (m) m->arena = arena;
    return m;
}

// ---- strings ---------------------------------------------------------------

static u32 raw_len(const TacModule *m, u32 i) {
    if (m->str_lens) return m->str_lens[i];
    const char *s = m->strings ? m->strings[i] : nullptr;
    return s ? static_cast<u32>(strlen(s)) : 0;
}

u32 tac_module_string_len(const TacModule *m, u32 index) {
    if (!m || index >= m->str_count) return 0;
    return raw_len(m, index);
}

u32 tac_module_string_align(const TacModule *m, u32 index) {
    if (!m || !m->str_aligns || index >= m->str_align_count || index >= m->str_count) return 1;
    u32 al = m->str_aligns[index];
    return al == 0 ? 1 : al;
}

// Replaces the pointer and length arrays by ones of capacity `cap`; the old
// arrays stay in place when either allocation fails. A module that came
// without a length array gets one, its lengths taken up to each NUL.
static bool str_arrays_resize(TacModule *m, u32 cap) {
    char **s = static_cast<char **>(copy_grow(m->arena, m->strings, m->str_count, cap, sizeof(char *), alignof(char *)));
    if (!s) return false;
    u32 *l = static_cast<u32 *>(zirk_arena_alloc(m->arena, static_cast<u64>(cap) * sizeof(u32), alignof(u32)));
    if (!l) return false;
    for (u32 i = 0; i < m->str_count; i++) l[i] = raw_len(m, i);
    m->strings = s;
    m->str_lens = l;
    m->str_cap = cap;
    return true;
}

u32 tac_module_add_string(TacModule *m, const char *bytes, u32 len) {
    if (!m || (!bytes && len)) return TAC_NONE;
    if (m->str_count >= m->str_cap || !m->str_lens) {
        u32 cap = m->str_count >= m->str_cap ? grown_cap(m->str_cap, STR_CAP_FIRST) : m->str_cap;
        if (cap == 0 || !str_arrays_resize(m, cap)) return TAC_NONE;
    }
    char *copy = static_cast<char *>(zirk_arena_alloc(m->arena, static_cast<u64>(len) + 1, 8));
    if (!copy) return TAC_NONE;
    if (len) memcpy(copy, bytes, len);
    copy[len] = 0;
    u32 i = m->str_count++;
    m->strings[i] = copy;
    m->str_lens[i] = len;
    return i;
}

// Records an alignment above 1 for string i; the alignment array is (re)made
// at the string capacity, filled with 1. Silently records nothing on failure.
static void record_align(TacModule *m, u32 i, u32 align) {
    if (!m->str_aligns || m->str_align_count < m->str_cap) {
        u8 *al = static_cast<u8 *>(zirk_arena_alloc(m->arena, m->str_cap, 1));
        if (!al) return;
        memset(al, 1, m->str_cap);
        if (m->str_aligns) memcpy(al, m->str_aligns, m->str_align_count);
        m->str_aligns = al;
        m->str_align_count = m->str_cap;
    }
    m->str_aligns[i] = static_cast<u8>(align < MAX_ALIGN ? align : MAX_ALIGN);
}

u32 tac_module_add_blob(TacModule *m, const void *bytes, u32 len, u32 align) {
    u32 i = tac_module_add_string(m, static_cast<const char *>(bytes), len);
    if (i == TAC_NONE || align <= 1) return i;
    record_align(m, i, align);
    return i;
}

bool tac_module_add_str_reloc(TacModule *m, u32 holder, u32 offset, u32 target) {
    if (!m || holder >= m->str_count || target >= m->str_count) return false;
    if (static_cast<u64>(raw_len(m, holder)) < static_cast<u64>(offset) + 8) return false;
    if (m->reloc_count >= m->reloc_cap) {
        u32 cap = grown_cap(m->reloc_cap, RELOC_CAP_FIRST);
        if (cap == 0) return false;
        StrReloc *r = static_cast<StrReloc *>(copy_grow(m->arena, m->relocs, m->reloc_count, cap, sizeof(StrReloc), alignof(StrReloc)));
        if (!r) return false;
        m->relocs = r;
        m->reloc_cap = cap;
    }
    m->relocs[m->reloc_count++] = StrReloc{holder, offset, target};
    return true;
}

u32 tac_module_append_strings(TacModule *dst, const TacModule *src) {
    if (!dst) return 0;
    u32 n = dst->str_count;
    if (!src) return n;
    // Counts are taken first so that appending a module onto itself terminates.
    u32 count = src->str_count, relocs = src->reloc_count;
    for (u32 i = 0; i < count; i++) {
        u32 len = raw_len(src, i);
        u32 align = tac_module_string_align(src, i);
        const char *bytes = src->strings ? src->strings[i] : nullptr;
        u32 j = tac_module_add_string(dst, bytes ? bytes : "", bytes ? len : 0);
        if (j != TAC_NONE && align >= 2) record_align(dst, j, align);
    }
    for (u32 i = 0; i < relocs && src->relocs; i++) {
        StrReloc r = src->relocs[i];
        tac_module_add_str_reloc(dst, n + r.holder, r.offset, n + r.target);
    }
    return n;
}

void tac_module_apply_str_relocs(TacModule *m) {
    if (!m || m->relocs_applied) return;
    m->relocs_applied = 1;
    for (u32 i = 0; i < m->reloc_count; i++) {
        StrReloc r = m->relocs[i];
        // Entries are checked when added; this guards records built by hand.
        if (r.holder >= m->str_count || r.target >= m->str_count) continue;
        if (static_cast<u64>(raw_len(m, r.holder)) < static_cast<u64>(r.offset) + 8) continue;
        u64 addr = static_cast<u64>(reinterpret_cast<uintptr_t>(m->strings[r.target]));
        u8 *slot = reinterpret_cast<u8 *>(m->strings[r.holder]) + r.offset;
        for (int k = 0; k < 8; k++) slot[k] = static_cast<u8>(addr >> (8 * k));
    }
}

// ---- globals, signatures, machine code ---------------------------------------

u32 tac_module_add_global(TacModule *m, const char *name, u32 len, u32 kind) {
    if (!m) return TAC_NONE;
    if (m->global_count >= m->global_cap) {
        u32 cap = grown_cap(m->global_cap, GLOBAL_CAP_FIRST);
        if (cap == 0) return TAC_NONE;
        TacGlobal *g = static_cast<TacGlobal *>(copy_grow(m->arena, m->globals, m->global_count, cap, sizeof(TacGlobal), alignof(TacGlobal)));
        if (!g) return TAC_NONE;
        m->globals = g;
        m->global_cap = cap;
    }
    u32 i = m->global_count++;
    TacGlobal *g = &m->globals[i];
    memset(g, 0, sizeof *g);
    g->name = name;
    g->name_len = len;
    g->kind = kind;
    return i;
}

u32 tac_module_add_cabi_sig(TacModule *m, TacCabiSig *sig) {
    if (!m) return TAC_NONE;
    if (m->cabi_sig_count >= m->cabi_sig_cap) {
        u32 cap = grown_cap(m->cabi_sig_cap, SIG_CAP_FIRST);
        if (cap == 0) return TAC_NONE;
        TacCabiSig **s = static_cast<TacCabiSig **>(copy_grow(m->arena, m->cabi_sigs, m->cabi_sig_count, cap, sizeof(TacCabiSig *), alignof(TacCabiSig *)));
        if (!s) return TAC_NONE;
        m->cabi_sigs = s;
        m->cabi_sig_cap = cap;
    }
    u32 i = m->cabi_sig_count++;
    m->cabi_sigs[i] = sig;
    return i;
}

// Copy of a relocation list with every function index raised by `base`.
static TacAsmReloc *relocs_offset(ZirkArena *a, const TacAsmReloc *r, u32 count, u32 base) {
    TacAsmReloc *out = zirk_arena_array<TacAsmReloc>(a, count);
    if (!out) return nullptr;
    for (u32 i = 0; i < count; i++) out[i] = TacAsmReloc{r[i].offset, r[i].fn_index + base};
    return out;
}

TacAsmCode *tac_asm_code_offset(ZirkArena *arena, TacAsmCode *code, u32 fn_base) {
    if (!code) return code;
    bool win = code->reloc_count_win64 && code->relocs_win64;
    bool sysv = code->reloc_count_sysv && code->relocs_sysv;
    if (!win && !sysv) return code;
    TacAsmCode *c = zirk_arena_new<TacAsmCode>(arena);
    if (!c) return code;
    *c = *code;
    if (win) {
        c->relocs_win64 = relocs_offset(arena, code->relocs_win64, code->reloc_count_win64, fn_base);
        if (!c->relocs_win64) return code;
    }
    if (sysv) {
        c->relocs_sysv = relocs_offset(arena, code->relocs_sysv, code->reloc_count_sysv, fn_base);
        if (!c->relocs_sysv) return code;
    }
    return c;
}

// ---- functions -------------------------------------------------------------

// The function array moves on every growth: earlier TacFn pointers go stale.
static bool fns_resize(TacModule *m, u32 cap) {
    TacFn *f = static_cast<TacFn *>(copy_grow(m->arena, m->fns, m->fn_count, cap, sizeof(TacFn), alignof(TacFn)));
    if (!f) return false;
    m->fns = f;
    m->fn_cap = cap;
    return true;
}

TacFn *tac_fn_create(TacModule *m, const char *name, u32 len, u32 param_count) {
    if (!m) return nullptr;
    if (m->fn_count >= m->fn_cap) {
        u32 cap = grown_cap(m->fn_cap, FN_CAP_FIRST);
        if (cap == 0 || !fns_resize(m, cap)) return nullptr;
    }
    TacFn *f = &m->fns[m->fn_count++];
    memset(f, 0, sizeof *f);
    f->name = name;
    f->name_len = len;
    f->param_count = param_count;
    f->reg_count = param_count;
    f->arena = m->arena;
    return f;
}

bool tac_module_reserve_fns(TacModule *m, u32 n) {
    if (!m) return false;
    if (m->fn_cap >= n) return true;
    if (n >= TAC_NONE) return false;
    return fns_resize(m, n);
}

u32 tac_fn_alloc_reg(TacFn *f) { return f ? f->reg_count++ : 0; }

u32 tac_fn_add_local(TacFn *f) { return f ? f->local_count++ : 0; }

// ---- blocks and instructions ---------------------------------------------

// The side arena's span opened by tac_instrs_mark: where it starts in the
// tail block, and how many blocks hold an array made in it.
struct InstrSpan {
    ZirkArena *side;  // null: no span open
    ArenaBlock *tail;
    u64 used;
    u64 live;
};

static thread_local InstrSpan g_span;

// In the span: past its start in the tail block of the mark, or in a block
// the side arena chained after that one while the span was open (a block
// of instructions too large for what was left of the tail).
static bool in_span(const void *p) {
    if (!g_span.side || !p) return false;
    const u8 *d = zirk_arena_block_data(g_span.tail);
    const u8 *q = static_cast<const u8 *>(p);
    if (q >= d + g_span.used && q < d + g_span.tail->capacity) return true;
    for (ArenaBlock *b = g_span.tail->next; b; b = b->next) {
        d = zirk_arena_block_data(b);
        if (q >= d && q < d + b->capacity) return true;
    }
    return false;
}

// The side arena of f's arena while the calling thread's span of it is open.
static ZirkArena *span_of(const TacFn *f) {
    return g_span.side && f->arena && f->arena->side == g_span.side ? g_span.side : nullptr;
}

// Entry `i` of one of f's kind arrays, growing it x2 from 32 in place where
// the arena allows; new entries read 0. While the calling thread's span of
// f's side arena is open it grows there, as the block array does.
static bool kinds_set(TacFn *f, u8 **arr, u32 *cap, u32 i, u32 kind) {
    if (kind > 0xFF) return false;
    if (i >= *cap) {
        u64 n = *cap ? *cap : KIND_CAP_FIRST;
        while (n <= i) n *= 2;
        if (n > 0xFFFFFFFFull) return false;
        ZirkArena *span = span_of(f);
        bool was_in_span = span && *cap && in_span(*arr);
        u8 *p = static_cast<u8 *>(zirk_arena_realloc(span ? span : f->arena, *arr, *cap, n, 1));
        if (!p) return false;
        if (span && !was_in_span) g_span.live++;
        memset(p + *cap, 0, static_cast<size_t>(n - *cap));
        *arr = p;
        *cap = static_cast<u32>(n);
    }
    (*arr)[i] = static_cast<u8>(kind);
    return true;
}

u32 tac_fn_set_reg_type(TacFn *f, u32 reg, u32 kind) {
    if (!f || !kinds_set(f, &f->reg_kinds, &f->reg_kind_cap, reg, kind)) return 0;
    return reg;
}

u32 tac_fn_set_local_type(TacFn *f, u32 local, u32 kind) {
    if (!f || !kinds_set(f, &f->local_kinds, &f->local_kind_cap, local, kind)) return 0;
    return local;
}

// While the calling thread's span of f's side arena is open, the block
// array grows there too: its outgrown copies go back with the span, and
// settling leaves it at its exact size in f's arena.
static bool blocks_resize(TacFn *f, u32 cap) {
    ZirkArena *span = span_of(f);
    bool was_in_span = span && f->block_cap && in_span(f->blocks);
    TacBlock *b = static_cast<TacBlock *>(zirk_arena_realloc(span ? span : f->arena, f->blocks, static_cast<u64>(f->block_cap) * sizeof(TacBlock), static_cast<u64>(cap) * sizeof(TacBlock), alignof(TacBlock)));
    if (!b) return false;
    if (span && !was_in_span) g_span.live++;
    f->blocks = b;
    f->block_cap = cap;
    return true;
}

TacBlock *tac_sink_block() {
    static thread_local TacBlock sink;
    memset(&sink, 0, sizeof sink);
    return &sink;
}

TacBlock *tac_block_create(TacFn *f) {
    if (!f) return nullptr;
    if (f->block_count >= f->block_cap) {
        u32 cap = grown_cap(f->block_cap, BLOCK_CAP_FIRST);
        if (cap == 0 || !blocks_resize(f, cap)) {
            return tac_sink_block();
        }
    }
    u32 i = f->block_count++;
    TacBlock *b = &f->blocks[i];
    memset(b, 0, sizeof *b);
    b->arena = f->arena;
    return b;
}

bool tac_fn_reserve_blocks(TacFn *f, u32 n) {
    if (!f) return false;
    if (f->block_cap >= n) return true;
    return blocks_resize(f, n);
}

// Instructions grow in the side arena, where the block being emitted is
// the last array and grows in place.
static bool instrs_resize(TacBlock *b, u32 cap) {
    ZirkArena *side = zirk_arena_side(b->arena);
    if (!side) return false;
    bool was_in_span = b->instr_cap && in_span(b->instrs);
    TacInstr *p = static_cast<TacInstr *>(zirk_arena_realloc(side, b->instrs, static_cast<u64>(b->instr_cap) * sizeof(TacInstr), static_cast<u64>(cap) * sizeof(TacInstr), alignof(TacInstr)));
    if (!p) return false;
    if (g_span.side == side && !was_in_span) g_span.live++;
    b->instrs = p;
    b->instr_cap = cap;
    return true;
}

void tac_instrs_mark(ZirkArena *arena) {
    ZirkArena *side = arena ? zirk_arena_side(arena) : nullptr;
    g_span = InstrSpan{side, side ? side->tail : nullptr, side ? side->tail->used : 0, 0};
}

// A kind array made in the span moves to f's arena, as long as the entries
// up to `count` or the last kind set, whichever is further: the entries
// past it read 0 either way.
static void settle_kinds(TacFn *f, u8 **arr, u32 *cap, u32 count) {
    if (!*cap || !in_span(*arr)) return;
    u32 n = *cap;
    if (count < n) {
        // Mostly nothing is set past `count`: one pass that folds the rest
        // (eight kinds a word) tells, and only otherwise is the last kind
        // set looked for.
        u64 any = 0;
        u32 i = count;
        for (; i + 8 <= n; i += 8) {
            u64 w;
            memcpy(&w, *arr + i, 8);
            any |= w;
        }
        for (; i < n; i++) any |= (*arr)[i];
        if (!any) n = count;
        while (n > count && (*arr)[n - 1] == 0) n--;
    }
    u8 *p = static_cast<u8 *>(zirk_arena_alloc(f->arena, n ? n : 1, 1));
    if (!p) return;  // stays where it is; the span is then kept
    memcpy(p, *arr, n);
    *arr = p;
    *cap = n;
    g_span.live--;
}

u32 tac_fn_mark_reached(const TacFn *f, u8 *reach, u32 *stack, TacInstr **xfer) {
    const u32 B = f->block_count;
    u32 top = 0, nx = 0;
    auto push = [&](u64 t) {
        if (t < B && !reach[t]) reach[t] = 1, stack[top++] = static_cast<u32>(t);
    };
    push(0);
    while (top) {
        u32 b = stack[--top];
        TacInstr *ins = f->blocks[b].instrs;
        const u32 n = f->blocks[b].instr_count;
        for (u32 k = 0; k < n; k++) {
            // jump and branch are neighbours: one test passes the rest.
            if (ins[k].op - TAC_JUMP > TAC_BRANCH - TAC_JUMP) continue;
            if (ins[k].op == TAC_JUMP) push(static_cast<u64>(ins[k].a.value));
            else push(static_cast<u64>(ins[k].b.value)), push(ins[k].extra);
            if (!xfer) continue;
            if (nx < B) xfer[nx++] = &ins[k];
            else nx = TAC_NONE;
        }
        u32 last = n ? static_cast<u32>(ins[n - 1].op) : TAC_NONE;
        if (last != TAC_JUMP && last != TAC_BRANCH && last != TAC_RET) push(static_cast<u64>(b) + 1);
    }
    return nx;
}

// Points a jump or branch at the new indexes of its targets (one out of
// range stays out of range).
static void retarget(TacInstr *in, const u32 *map, u32 B) {
    if (in->op == TAC_JUMP) {
        if (static_cast<u64>(in->a.value) < B) in->a.value = map[in->a.value];
    } else if (in->op == TAC_BRANCH) {
        if (static_cast<u64>(in->b.value) < B) in->b.value = map[in->b.value];
        if (in->extra < B) in->extra = map[in->extra];
    }
}

u32 tac_fn_keep_reached(TacFn *f) {
    if (!f || f->block_count < 2) return 0;
    const u32 B = f->block_count;
    // Per block a transfer's address, its new index, a word of stack and a
    // mark. Most functions have a few blocks: theirs fit on the stack.
    enum : u32 { LOCAL_BLOCKS = 128, PER_BLOCK = 17 };
    u64 local[(PER_BLOCK * LOCAL_BLOCKS + 7) / 8];
    void *mem = B <= LOCAL_BLOCKS ? static_cast<void *>(local) : malloc(PER_BLOCK * static_cast<u64>(B));
    if (!mem) return 0;  // all kept: the function is as it was
    TacInstr **xfer = static_cast<TacInstr **>(mem);
    u32 *map = reinterpret_cast<u32 *>(xfer + B);
    u8 *reach = reinterpret_cast<u8 *>(map + 2 * static_cast<u64>(B));
    memset(reach, 0, B);
    u32 nx = tac_fn_mark_reached(f, reach, map + B, xfer);
    u32 kept = 0;
    for (u32 b = 0; b < B; b++) map[b] = reach[b] ? kept++ : TAC_NONE;
    if (kept < B) {
        // The kept blocks move down in their order; every target names the
        // new index.
        if (nx != TAC_NONE)
            for (u32 i = 0; i < nx; i++) retarget(xfer[i], map, B);
        bool span = g_span.side && zirk_arena_side(f->arena) == g_span.side;
        for (u32 b = 0; b < B; b++) {
            TacBlock *blk = &f->blocks[b];
            if (map[b] == TAC_NONE) {
                // Its instructions made in the span go back with it.
                if (span && blk->instr_cap && in_span(blk->instrs)) g_span.live--;
                continue;
            }
            if (nx == TAC_NONE)
                for (u32 k = 0; k < blk->instr_count; k++) retarget(&blk->instrs[k], map, B);
            if (map[b] != b) f->blocks[map[b]] = *blk;
        }
        f->block_count = kept;
    }
    if (mem != local) free(mem);
    return B - kept;
}

void tac_fn_settle_instrs(TacFn *f) {
    if (!f) return;
    tac_fn_keep_reached(f);
    tac_fn_settle_reached(f);
}

void tac_fn_settle_reached(TacFn *f) {
    if (!f || !g_span.side || zirk_arena_side(f->arena) != g_span.side) return;
    for (u32 i = 0; i < f->block_count; i++) {
        TacBlock *b = &f->blocks[i];
        if (!b->instr_cap || !in_span(b->instrs)) continue;
        TacInstr *p = nullptr;
        if (b->instr_count) {
            p = static_cast<TacInstr *>(zirk_arena_alloc(f->arena, static_cast<u64>(b->instr_count) * sizeof(TacInstr), alignof(TacInstr)));
            if (!p) continue;  // stays where it is; the span is then kept
            memcpy(p, b->instrs, static_cast<size_t>(b->instr_count) * sizeof(TacInstr));
        }
        b->instrs = p;
        b->instr_cap = b->instr_count;
        g_span.live--;
    }
    if (f->block_cap && in_span(f->blocks)) {
        u32 n = f->block_count ? f->block_count : 1;
        TacBlock *p = static_cast<TacBlock *>(zirk_arena_alloc(f->arena, static_cast<u64>(n) * sizeof(TacBlock), alignof(TacBlock)));
        if (!p) return;  // stays where it is; the span is then kept
        memcpy(static_cast<void *>(p), f->blocks, static_cast<size_t>(f->block_count) * sizeof(TacBlock));
        f->blocks = p;
        f->block_cap = n;
        g_span.live--;
    }
    settle_kinds(f, &f->reg_kinds, &f->reg_kind_cap, f->reg_count);
    settle_kinds(f, &f->local_kinds, &f->local_kind_cap, f->local_count);
}

bool tac_instrs_release(void) {
    InstrSpan s = g_span;
    g_span = InstrSpan{};
    // Only when every array the span holds has moved; blocks the span ran on
    // into are freed.
    if (!s.side || s.live != 0) return false;
    zirk_arena_rewind(s.side, s.tail, s.used);
    return true;
}

TacInstr *tac_block_emit(TacBlock *b, const TacInstr *ins) {
    if (!b || !b->arena || !ins) return nullptr;
    if (b->instr_count >= b->instr_cap) {
        u32 cap = grown_cap(b->instr_cap, INSTR_CAP_FIRST);
        if (cap == 0 || !instrs_resize(b, cap)) return nullptr;
    }
    b->instrs[b->instr_count++] = *ins;
    return b->instrs;
}

bool tac_block_reserve(TacBlock *b, u32 n) {
    if (!b) return false;
    if (!b->arena || b->instr_cap >= n) return true;
    return instrs_resize(b, n);
}

// ---- merging ---------------------------------------------------------------

void tac_instr_rebase(TacInstr *ins, u32 fn_base, u32 str_base, u32 global_base, u32 sig_base) {
    if (!ins) return;
    bool a_imm = ins->a_kind == TAC_OPND_IMM;
    switch (ins->op) {
    case TAC_CALL:
    case TAC_FN_ADDR:
        if (a_imm) ins->a.value += fn_base;
        break;
    case TAC_CONST_STR:
    case TAC_TRAP:
        if (a_imm) ins->a.value += str_base;
        break;
    case TAC_LOAD_GLOBAL:
    case TAC_STORE_GLOBAL:
    case TAC_GLOBAL_ADDR:
        if (a_imm) ins->a.value += global_base;
        break;
    case TAC_CALL_IND:
        if (ins->b_kind == TAC_OPND_IMM && ins->b.value >= 1) ins->b.value += sig_base;
        break;
    default:
        break;
    }
}
