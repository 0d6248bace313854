// Merging modules: each module is lowered alone, its functions, strings,
// globals and C signatures numbered from 0 and what it imports held as stubs.
// The merge gives every module a base for each table, renumbers every
// reference, points the calls of import stubs at the real functions and the
// uses of stub globals at the real globals.
//
// The first functions of a module's TAC are those of its declarations, one
// each in order (zirk_lower_makes_fn says which declarations have one), so
// merged function fn_base + j of a module is its j-th such declaration.
#include <cstdlib>
#include <cstring>

#include "../lower/lower.h"
#include "module.h"

struct DeclSlot {
    const AstFn *decl;
    i32 fn;
};

static bool same(const char *a, u32 al, const char *b, u32 bl) { return al == bl && (al == 0 || memcmp(a, b, al) == 0); }

static const char *copy_name(ZirkArena *a, const char *s, u32 len) {
    if (!s) return s;
    char *n = zirk_arena_strndup(a, s, len);
    return n ? n : s;
}

// The module's file stem: the text after the last '/' or '\', without a
// trailing ".zirk" when more than 5 bytes remain.
static void path_stem(const char *path, u32 len, const char **out, u32 *out_len) {
    u32 i = len;
    while (i > 0 && path[i - 1] != '/' && path[i - 1] != '\\') i--;
    u32 n = len - i;
    if (n > 5 && memcmp(path + len - 5, ".zirk", 5) == 0) n -= 5;
    *out = path + i;
    *out_len = n;
}

// ---------------------------------------------------------------------------
// Declarations and functions
// ---------------------------------------------------------------------------

static void build_fn_decls(CompileState *st, ModuleEntry *e) {
    if (e->fn_decls_built) return;
    e->fn_decls_built = 1;
    u32 n = 0;
    for (AstFn *d = e->ast ? e->ast->fns : nullptr; d; d = d->next) n += zirk_lower_makes_fn(d);
    e->fn_decls = (AstFn **)zirk_arena_alloc(st->arena, sizeof(AstFn *) * (n ? n : 1), 8);
    if (!e->fn_decls) return;
    for (AstFn *d = e->ast ? e->ast->fns : nullptr; d; d = d->next)
        if (zirk_lower_makes_fn(d)) e->fn_decls[e->fn_decls_count++] = d;
}

static u32 decl_hash(const void *p, u32 mask) {
    u64 h = (u64)(uintptr_t)p;
    h = (h ^ (h >> 33)) * 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return (u32)h & mask;
}

i32 decl_fn_index(CompileState *st, const AstFn *decl) {
    if (!decl) return -1;
    if (!st->decl_index) {
        u64 total = 0;
        for (u32 i = 0; i < st->entry_count; i++)
            if (st->merge_member[i]) total += st->entries[i].fn_count;
        u32 cap = 64;
        while (cap < 2 * total + 2 && cap < (1u << 30)) cap *= 2;
        st->decl_index = (DeclSlot *)zirk_arena_zalloc(st->arena, sizeof(DeclSlot) * cap, 8);
        if (!st->decl_index) return -2;
        st->decl_index_capacity = cap;
        for (u32 i = 0; i < st->entry_count; i++) {
            ModuleEntry *e = &st->entries[i];
            if (!st->merge_member[i]) continue;
            build_fn_decls(st, e);
            for (u32 j = 0; j < e->fn_decls_count && j < e->fn_count; j++) {
                u32 k = decl_hash(e->fn_decls[j], cap - 1);
                while (st->decl_index[k].decl) k = (k + 1) & (cap - 1);
                st->decl_index[k] = DeclSlot{e->fn_decls[j], (i32)(e->fn_base + j)};
            }
        }
    }
    u32 mask = st->decl_index_capacity - 1;
    for (u32 k = decl_hash(decl, mask); st->decl_index[k].decl; k = (k + 1) & mask)
        if (st->decl_index[k].decl == decl) return st->decl_index[k].fn;
    return -1;
}

i32 module_of_fn(CompileState *st, u32 index) {
    for (u32 i = 0; i < st->entry_count; i++) {
        ModuleEntry *e = &st->entries[i];
        if (st->merge_member[i] && index >= e->fn_base && index < e->fn_base + e->fn_count) return (i32)i;
    }
    return -1;
}

static i32 entry_of_ast(CompileState *st, const AstModule *m) {
    for (u32 i = 0; i < st->entry_count; i++)
        if (st->entries[i].ast == m) return (i32)i;
    return -1;
}

// A function of a chosen entry found by its name (and, for a method, by its
// receiver's last '.'-part); -1 when it has none.
static i32 fn_by_name(CompileState *st, TacModule *merged, i32 entry, const char *name, u32 len, const AstFn *like) {
    if (entry < 0 || !st->merge_member[entry]) return -1;
    ModuleEntry *e = &st->entries[entry];
    build_fn_decls(st, e);
    for (u32 j = 0; j < e->fn_count; j++) {
        const TacFn *f = &merged->fns[e->fn_base + j];
        if (!same(f->name, f->name_len, name, len)) continue;
        const AstFn *d = j < e->fn_decls_count ? e->fn_decls[j] : nullptr;
        if (like && d && (like->receiver != nullptr) != (d->receiver != nullptr)) continue;
        return (i32)(e->fn_base + j);
    }
    return -1;
}

i32 resolve_stub_target(CompileState *st, TacModule *merged, u32 index, u32 depth) {
    while (depth <= 16 && index < merged->fn_count) {
        const TacFn *f = &merged->fns[index];
        if (!f->stub) return (i32)index;
        depth++;
        if (f->twin_source) {
            i32 o = resolve_stub_target(st, merged, f->twin_source - 1, depth);
            if (o < 0 || !merged->fns[o].part_twin) return -1;
            return (i32)merged->fns[o].part_twin - 1;
        }
        i32 owner = module_of_fn(st, index);
        if (owner < 0) return -1;
        ModuleEntry *e = &st->entries[owner];
        build_fn_decls(st, e);
        u32 j = index - e->fn_base;
        const AstFn *d = j < e->fn_decls_count ? e->fn_decls[j] : nullptr;
        if (!d) return -1;
        i32 next = -1;
        if (d->stub_target && d->stub_target_name) {
            // An enum helper: made by the lowering of the module that declares the enum.
            next = fn_by_name(st, merged, entry_of_ast(st, d->stub_target), d->stub_target_name, d->stub_target_name_len,
                              nullptr);
        } else if (d->stub_origin) {
            next = decl_fn_index(st, d->stub_origin);
            if (next == -2) return -1;
        }
        if (next < 0) return -1;
        index = (u32)next;
    }
    return -1;
}

// ---------------------------------------------------------------------------
// Globals
// ---------------------------------------------------------------------------

static i32 global_by_name(const TacModule *m, u32 base, const char *name, u32 len) {
    for (u32 g = 0; g < m->global_count; g++)
        if (same(m->globals[g].name, m->globals[g].name_len, name, len)) return (i32)(base + g);
    return -1;
}

static const AstVar *var_named(const AstModule *m, const char *name, u32 len) {
    for (const AstVar *v = m ? m->vars : nullptr; v; v = v->next)
        if (same(v->name, v->name_len, name, len)) return v;
    return nullptr;
}

// The entry that declares `origin`, searched among the imports of `entry`.
static i32 owner_of_var(CompileState *st, u32 entry, const AstVar *origin) {
    for (AstImport *im = st->entries[entry].ast->imports; im; im = im->next) {
        if (!im->resolved) continue;
        for (const AstVar *v = im->resolved->vars; v; v = v->next)
            if (v == origin) return entry_of_ast(st, im->resolved);
    }
    return -1;
}

// The merged global a stub global of `entry` stands for; -1 when not found.
static i32 resolve_stub_global(CompileState *st, TacModule *merged, u32 entry, u32 g) {
    for (u32 depth = 0; depth < 16; depth++) {
        const TacGlobal *G = &merged->globals[g];
        if (!G->stub) return (i32)g;
        const AstVar *stub = var_named(st->entries[entry].ast, G->name, G->name_len);
        if (!stub || !stub->stub_origin) return -1;
        i32 t = owner_of_var(st, entry, stub->stub_origin);
        if (t < 0 || !st->merge_member[t]) return -1;
        ModuleEntry *T = &st->entries[t];
        i32 r = global_by_name(st->merge_tac_of[t], T->global_base, stub->stub_origin->name, stub->stub_origin->name_len);
        if (r < 0) return -1;
        entry = (u32)t;
        g = (u32)r;
    }
    return -1;
}

// ---------------------------------------------------------------------------
// The merge
// ---------------------------------------------------------------------------

static bool is_imm(const TacOperand &o) { return o.kind == TAC_OPND_IMM; }

// The merged module's own copies of a descriptor's name and members (the
// coroutine frames they point to are read-only and shared).
static bool copy_comp_names(ZirkArena *arena, TacComponentDesc *d) {
    d->name = copy_name(arena, d->name, d->name_len);
    if (!d->members || !d->member_count) return true;
    TacComponentMember *m = (TacComponentMember *)zirk_arena_alloc(arena, sizeof(TacComponentMember) * d->member_count, 8);
    if (!m) return false;
    for (u32 i = 0; i < d->member_count; i++) {
        m[i] = d->members[i];
        m[i].name = copy_name(arena, m[i].name, m[i].name_len);
    }
    d->members = m;
    return true;
}

static void renumber(TacInstr *in, u32 fn_base, u32 string_base, u32 global_base, u32 sig_base) {
    switch (in->op) {
    case TAC_CALL:
    case TAC_FN_ADDR:
        if (is_imm(tac_a(in))) in->a.value += fn_base;
        break;
    case TAC_CONST_STR:
    case TAC_TRAP:
        if (is_imm(tac_a(in))) in->a.value += string_base;
        break;
    case TAC_LOAD_GLOBAL:
    case TAC_STORE_GLOBAL:
    case TAC_GLOBAL_ADDR:
        if (is_imm(tac_a(in))) in->a.value += global_base;
        break;
    case TAC_CALL_IND:
        if (is_imm(tac_b(in)) && in->b.value >= 1) in->b.value += sig_base;
        break;
    default: break;
    }
}

// The merged name of a function: `main` of any module but the root becomes
// the module's file name up to its first '.' and ".main".
static const char *merged_fn_name(ZirkArena *a, const ModuleEntry *e, bool root, const TacFn *f, u32 *len) {
    *len = f->name_len;
    if (!root && f->block_count && !f->stub && same(f->name, f->name_len, "main", 4)) {
        const char *stem = "module";
        u32 sl = 6;
        if (e->path) {
            const char *s;
            u32 n;
            path_stem(e->path, e->path_len, &s, &n);
            const char *dot = (const char *)memchr(s, '.', n);
            stem = s;
            sl = dot ? (u32)(dot - s) : n;
        }
        char *n = (char *)zirk_arena_alloc(a, sl + 6, 1);
        if (!n) return f->name;
        memcpy(n, stem, sl);
        memcpy(n + sl, ".main", 6);
        *len = sl + 5;
        return n;
    }
    return copy_name(a, f->name, f->name_len);
}

// Function src appended to out under `name`, every reference renumbered by
// the bases. With `take`, src's blocks become the new function's own,
// renumbered where they are (src is not read again, and its arena is
// out's): a merged program then holds one copy of its instructions.
// fill_fn writes that function into the record f (made for it in out, or
// src's own record when the merged module took over src's array: src is
// then that record itself when its blocks stay where they are, else a copy
// of what the record held).
static TacFn *fill_fn(ZirkArena *a, TacFn *f, TacFn *src, const char *name, u32 name_len, u32 module_index,
                      const MergeBases *b, bool take) {
    ZirkArena *fa = f->arena;
    if (f != src) *f = *src;
    f->arena = fa;
    f->name = name;
    f->name_len = name_len;
    f->module_index = module_index;
    if (src->part_twin) f->part_twin += b->fn;
    if (src->twin_source) f->twin_source += b->fn;
    if (src->ret_form) f->ret_form += b->fn;
    if (src->ret_of) f->ret_of += b->fn;
    if (src->asm_code) f->asm_code = tac_asm_code_offset(a, src->asm_code, b->fn);
    if (take && src->arena == a) {
        // Bases all 0 (the first module merged) leave every reference as it is.
        if (!b->fn && !b->string && !b->global && !b->sig) return f;
        for (u32 k = 0; k < src->block_count; k++) {
            TacBlock *bl = &src->blocks[k];
            for (u32 i = 0; i < bl->instr_count; i++) renumber(&bl->instrs[i], b->fn, b->string, b->global, b->sig);
        }
        return f;
    }
    f->blocks = nullptr;
    f->block_count = f->block_cap = 0;
    if (!src->block_count) return f;
    f->blocks = (TacBlock *)zirk_arena_alloc(a, sizeof(TacBlock) * src->block_count, 8);
    if (!f->blocks) return nullptr;
    f->block_count = f->block_cap = src->block_count;
    for (u32 k = 0; k < src->block_count; k++) {
        const TacBlock *sb = &src->blocks[k];
        TacBlock *db = &f->blocks[k];
        *db = *sb;
        db->arena = a;
        db->instrs = sb->instr_count ? (TacInstr *)zirk_arena_alloc(a, sizeof(TacInstr) * sb->instr_count, 8) : nullptr;
        if (sb->instr_count && !db->instrs) return nullptr;
        db->instr_cap = sb->instr_count;
        if (sb->instr_count) memcpy(db->instrs, sb->instrs, sizeof(TacInstr) * sb->instr_count);
        for (u32 i = 0; i < sb->instr_count; i++) renumber(&db->instrs[i], b->fn, b->string, b->global, b->sig);
    }
    return f;
}

static TacFn *append_fn(ZirkArena *a, TacModule *out, TacFn *src, const char *name, u32 name_len, u32 module_index,
                        const MergeBases *b, bool take) {
    TacFn *f = tac_fn_create(out, name, name_len, src->param_count);
    return f ? fill_fn(a, f, src, name, name_len, module_index, b, take) : nullptr;
}

TacFn *append_fn_copy(ZirkArena *a, TacModule *out, const TacFn *src, const char *name, u32 name_len, u32 module_index,
                      const MergeBases *b) {
    return append_fn(a, out, const_cast<TacFn *>(src), name, name_len, module_index, b, false);
}

// With `in_place`, src is the record out->fns[out->fn_count] itself (out
// took over the array src lies in): it is rewritten where it is, as
// tac_fn_create and append_fn would have made it.
static bool copy_fn(ZirkArena *a, TacModule *out, const ModuleEntry *e, u32 entry, TacFn *src, u32 sig_base, bool take,
                    bool in_place) {
    u32 nl;
    const char *name = merged_fn_name(a, e, entry == 0, src, &nl);
    MergeBases b = {e->fn_base, e->string_base, e->global_base, sig_base};
    TacFn *f;
    if (in_place && take && src->arena == a && a == out->arena) {
        f = &out->fns[out->fn_count++];
        f = fill_fn(a, f, f, name, nl, entry, &b, take);
    } else if (in_place) {
        TacFn was = *src;
        f = &out->fns[out->fn_count++];
        f->arena = out->arena;
        f = fill_fn(a, f, &was, name, nl, entry, &b, take);
        src = f;
    } else {
        f = append_fn(a, out, src, name, nl, entry, &b, take);
    }
    if (!f) return false;
    f->lib_name = copy_name(a, src->lib_name, src->lib_name_len);
    f->link_name = copy_name(a, src->link_name, src->link_name_len);
    f->owner = copy_name(a, src->owner, src->owner_len);
    return true;
}

static bool is_global_op(const TacInstr *in, const TacModule *m) {
    bool op = in->op == TAC_LOAD_GLOBAL || in->op == TAC_STORE_GLOBAL || in->op == TAC_GLOBAL_ADDR;
    return op && is_imm(tac_a(in)) && in->a.value >= 0 && in->a.value < m->global_count;
}

// One instruction of entry e that names a stub function or global of its own.
static void point_stub(CompileState *st, TacModule *out, const ModuleEntry *e, u32 entry, TacInstr *in) {
    if ((in->op == TAC_CALL || in->op == TAC_FN_ADDR) && is_imm(tac_a(in))) {
        i64 t = in->a.value;
        if (t < e->fn_base || t >= e->fn_base + e->fn_count) return;
        if (out->fns[t].ret_of) {
            // The importer's copying form of a function of another module:
            // its target's own body writing into the caller's slot, if any.
            i32 r = resolve_stub_target(st, out, out->fns[t].ret_of - 1, 0);
            if (r >= 0 && out->fns[r].ret_form) in->a.value = out->fns[r].ret_form - 1;
            return;
        }
        if (!out->fns[t].stub) return;
        i32 r = resolve_stub_target(st, out, (u32)t, 0);
        if (r >= 0) in->a.value = r;
    } else if (is_global_op(in, out) && out->globals[in->a.value].stub) {
        i32 r = resolve_stub_global(st, out, entry, (u32)in->a.value);
        if (r >= 0) in->a.value = r;
    }
}

// The function a C-entry wrapper calls: the target of the first call with
// an immediate target that is directly followed by `ret`; -1 when a call
// names something outside the module or there is none.
static i32 wrapped_target(const TacFn *f, u32 fn_count) {
    for (u32 b = 0; b < f->block_count; b++) {
        const TacBlock *bl = &f->blocks[b];
        for (u32 i = 0; i < bl->instr_count; i++) {
            const TacInstr *in = &bl->instrs[i];
            if (in->op != TAC_CALL || !is_imm(tac_a(in))) continue;
            if (in->a.value < 0 || in->a.value >= fn_count) return -1;
            if (i + 1 < bl->instr_count && bl->instrs[i + 1].op == TAC_RET) return (i32)in->a.value;
        }
    }
    return -1;
}

// Each module made its own C-entry wrapper of a function it calls through C;
// once stubs point at the real functions, wrappers of one target are the
// same, and every address taken of a later one is pointed at the first, so
// C sees one address per function.
static void collapse_c_entries(TacModule *out) {
    u32 n = out->fn_count;
    if (!n) return;
    i32 *first = (i32 *)malloc(sizeof(i32) * n);   // per target: its first wrapper
    i32 *same_as = (i32 *)malloc(sizeof(i32) * n);  // per wrapper: the one kept
    if (!first || !same_as) {
        free(first);
        free(same_as);
        return;
    }
    bool any = false;
    for (u32 f = 0; f < n; f++) first[f] = same_as[f] = -1;
    for (u32 f = 0; f < n; f++) {
        const TacFn *w = &out->fns[f];
        if (!w->c_entry || w->exported || (w->block_count != 1 && w->block_count != 3)) continue;
        i32 t = wrapped_target(w, n);
        if (t < 0) continue;
        if (first[t] < 0) first[t] = (i32)f;
        else same_as[f] = first[t], any = true;
    }
    for (u32 f = 0; any && f < n; f++)
        for (u32 b = 0; b < out->fns[f].block_count; b++) {
            TacBlock *bl = &out->fns[f].blocks[b];
            for (u32 i = 0; i < bl->instr_count; i++) {
                TacInstr *in = &bl->instrs[i];
                if (in->op == TAC_FN_ADDR && is_imm(tac_a(in)) && in->a.value >= 0 && in->a.value < n && same_as[in->a.value] >= 0)
                    in->a.value = same_as[in->a.value];
            }
        }
    free(first);
    free(same_as);
}

// With `take`, the modules' functions hand their instructions over to the
// merged module (see append_fn) instead of copying them.
static TacModule *merge(CompileState *st, ZirkArena *arena, const u32 *entries, u32 count, TacModule *const *tacs, bool take) {
    TacModule *out = tac_module_create(arena);
    if (!out) return nullptr;
    st->merge_member = (u8 *)zirk_arena_zalloc(st->arena, st->entry_count ? st->entry_count : 1, 1);
    st->merge_tac_of = (TacModule **)zirk_arena_zalloc(st->arena, sizeof(TacModule *) * (st->entry_count ? st->entry_count : 1), 8);
    if (!st->merge_member || !st->merge_tac_of) return nullptr;
    st->decl_index = nullptr;
    st->decl_index_capacity = 0;
    u64 total = 0;
    for (u32 k = 0; k < count; k++) {
        ModuleEntry *e = &st->entries[entries[k]];
        st->merge_member[entries[k]] = 1;
        st->merge_tac_of[entries[k]] = tacs[k];
        e->fn_decls = nullptr;
        e->fn_decls_count = 0;
        e->fn_decls_built = 0;
        e->fn_base = (u32)total;
        e->fn_count = tacs[k]->fn_count;
        total += tacs[k]->fn_count;
    }
    if (total > 0xFFFFFFF0u) return nullptr;
    // With `take`, a first module whose function array (in the merged
    // module's arena) has room for every merged function hands that array
    // over: its records are rewritten in place instead of copied (a
    // program of one module is merged without a second array of them).
    // Its bases are all 0, so its records still read as they did but for
    // their names' copies and module index.
    bool adopt = take && count && tacs[0]->arena == arena && tacs[0]->fns && tacs[0]->fn_cap >= total &&
                 st->entries[entries[0]].fn_base == 0;
    if (adopt) {
        out->fns = tacs[0]->fns;
        out->fn_cap = tacs[0]->fn_cap;
    } else if (!tac_module_reserve_fns(out, (u32)total)) {
        return nullptr;
    }

    // The module tables: every entry of the registry.
    u32 n = st->entry_count;
    out->module_names = (const char **)zirk_arena_alloc(arena, sizeof(char *) * (n ? n : 1), 8);
    out->module_name_lens = (u32 *)zirk_arena_alloc(arena, sizeof(u32) * (n ? n : 1), 4);
    out->module_paths = (const char **)zirk_arena_alloc(arena, sizeof(char *) * (n ? n : 1), 8);
    if (out->module_names && out->module_name_lens && out->module_paths) {
        for (u32 i = 0; i < n; i++) {
            const ModuleEntry *e = &st->entries[i];
            const char *s = "";
            u32 sl = 0;
            if (e->path) path_stem(e->path, e->path_len, &s, &sl);
            out->module_names[i] = copy_name(arena, s, sl);
            out->module_name_lens[i] = sl;
            out->module_paths[i] = e->path ? copy_name(arena, e->path, e->path_len) : "";
        }
        out->module_count = n;
    }

    for (u32 k = 0; k < count; k++) st->entries[entries[k]].string_base = tac_module_append_strings(out, tacs[k]);

    for (u32 k = 0; k < count; k++) {
        ModuleEntry *e = &st->entries[entries[k]];
        e->global_base = out->global_count;
        for (u32 g = 0; g < tacs[k]->global_count; g++) {
            const TacGlobal *s = &tacs[k]->globals[g];
            const char *name = copy_name(arena, s->name, s->name_len);
            u32 gi = tac_module_add_global(out, name, s->name_len, s->kind);
            if (gi == TAC_NONE) return nullptr;
            out->globals[gi] = *s;  // every field, the name in this arena
            out->globals[gi].name = name;
        }
    }

    for (u32 k = 0; k < count; k++) {
        const ModuleEntry *e = &st->entries[entries[k]];
        u32 sig_base = out->cabi_sig_count;
        for (u32 s = 0; s < tacs[k]->cabi_sig_count; s++) tac_module_add_cabi_sig(out, tacs[k]->cabi_sigs[s]);
        bool in_place = adopt && k == 0;
        for (u32 f = 0; f < tacs[k]->fn_count; f++)
            if (!copy_fn(arena, out, e, entries[k], &tacs[k]->fns[f], sig_base, take, in_place)) return nullptr;

    }

    // Component descriptors, concatenated.
    u32 comps = 0;
    for (u32 k = 0; k < count; k++) comps += tacs[k]->component_count;
    if (comps) {
        out->components = (TacComponentDesc *)zirk_arena_alloc(arena, sizeof(TacComponentDesc) * comps, 8);
        if (!out->components) return nullptr;
        for (u32 k = 0; k < count; k++) {
            const ModuleEntry *e = &st->entries[entries[k]];
            for (u32 c = 0; c < tacs[k]->component_count; c++) {
                TacComponentDesc d = tacs[k]->components[c];
                for (u32 i = 0; i < TAC_COMP_FN_COUNT; i++)
                    if (d.fns[i] >= 0) d.fns[i] += (i32)e->fn_base;
                if (d.vt_global >= 0) d.vt_global += (i32)e->global_base;
                if (!copy_comp_names(arena, &d)) return nullptr;
                out->components[out->component_count++] = d;
            }
        }
    }

    // Calls and addresses of import stubs go to the functions they stand
    // for, uses of stub globals to the globals they stand for.
    for (u32 k = 0; k < count; k++) {
        u32 ei = entries[k];
        const ModuleEntry *e = &st->entries[ei];
        if (!e->ast || !e->ast->imports) continue;
        for (u32 f = e->fn_base; f < e->fn_base + e->fn_count; f++)
            for (u32 b = 0; b < out->fns[f].block_count; b++) {
                TacBlock *bl = &out->fns[f].blocks[b];
                for (u32 i = 0; i < bl->instr_count; i++) point_stub(st, out, e, ei, &bl->instrs[i]);
            }
    }

    collapse_c_entries(out);

    // Stub globals nothing names any more take no storage (the instructions
    // are read only when some stub global could lose it).
    bool stub_globals = false;
    for (u32 g = 0; g < out->global_count && !stub_globals; g++)
        stub_globals = out->globals[g].stub && !out->globals[g].has_init;
    u8 *used = stub_globals ? (u8 *)calloc(out->global_count, 1) : nullptr;
    if (used) {
        for (u32 f = 0; f < out->fn_count; f++)
            for (u32 b = 0; b < out->fns[f].block_count; b++) {
                const TacBlock *bl = &out->fns[f].blocks[b];
                for (u32 i = 0; i < bl->instr_count; i++) {
                    const TacInstr *in = &bl->instrs[i];
                    if (is_global_op(in, out)) used[in->a.value] = 1;
                }
            }
        for (u32 g = 0; g < out->global_count; g++)
            if (out->globals[g].stub && !used[g] && !out->globals[g].has_init) out->globals[g].storage_size = 0, out->globals[g].align = 0;
        free(used);
    }
    out->root_fn_first = 0;
    out->root_fn_count = out->fn_count;
    return out;
}

TacModule *merge_tacs(CompileState *st, ZirkArena *arena, const u32 *entries, u32 count, TacModule *const *tacs) {
    return merge(st, arena, entries, count, tacs, false);
}

// The modules' own TACs are not read again after these merges (only their
// module-wide settings), so their instructions are taken over.
TacModule *merge_modules(CompileState *st) {
    u32 *idx = (u32 *)zirk_arena_alloc(st->arena, sizeof(u32) * (st->order_count ? st->order_count : 1), 4);
    TacModule **tacs = (TacModule **)zirk_arena_alloc(st->arena, sizeof(TacModule *) * (st->order_count ? st->order_count : 1), 8);
    if (!idx || !tacs) return nullptr;
    for (u32 p = 0; p < st->order_count; p++) {
        idx[p] = st->order[p];
        tacs[p] = st->entries[st->order[p]].tac;
        if (!tacs[p]) return nullptr;
    }
    TacModule *m = merge(st, st->arena, idx, st->order_count, tacs, true);
    if (!m) return nullptr;
    const ModuleEntry *root = &st->entries[0];
    m->root_fn_first = root->fn_base;
    m->root_fn_count = root->fn_count;
    if (root->tac) {
        m->t0 = root->tac->t0;
        m->lib_name = root->tac->lib_name;
        m->lib_name_len = root->tac->lib_name_len;
    }
    return m;
}

// Only the modules whose file stems the subset lists are merged.
TacModule *merge_subset(CompileState *st) {
    u32 *idx = (u32 *)zirk_arena_alloc(st->arena, sizeof(u32) * (st->order_count ? st->order_count : 1), 4);
    TacModule **tacs = (TacModule **)zirk_arena_alloc(st->arena, sizeof(TacModule *) * (st->order_count ? st->order_count : 1), 8);
    if (!idx || !tacs) return nullptr;
    u32 n = 0;
    for (u32 p = 0; p < st->order_count; p++) {
        const ModuleEntry *e = &st->entries[st->order[p]];
        const char *stem = "";
        u32 sl = 0;
        if (e->path) import_stem(e->path, e->path_len, &stem, &sl);
        for (u32 k = 0; k < st->subset_count; k++) {
            u32 kl = (u32)strlen(st->subset[k]);
            if (kl == sl && memcmp(st->subset[k], stem, sl) == 0) {
                idx[n] = st->order[p], tacs[n++] = e->tac;
                break;
            }
        }
    }
    return n ? merge(st, st->arena, idx, n, tacs, true) : nullptr;
}

void own_tac_names(ZirkArena *arena, TacModule *tac) {
    if (!tac) return;
    for (u32 f = 0; f < tac->fn_count; f++) {
        TacFn *fn = &tac->fns[f];
        fn->name = copy_name(arena, fn->name, fn->name_len);
        fn->lib_name = copy_name(arena, fn->lib_name, fn->lib_name_len);
        fn->link_name = copy_name(arena, fn->link_name, fn->link_name_len);
        fn->owner = copy_name(arena, fn->owner, fn->owner_len);
    }
    for (u32 g = 0; g < tac->global_count; g++)
        tac->globals[g].name = copy_name(arena, tac->globals[g].name, tac->globals[g].name_len);
    for (u32 c = 0; c < tac->component_count && tac->components; c++) {
        TacComponentDesc *d = &tac->components[c];
        d->name = copy_name(arena, d->name, d->name_len);
        for (u32 i = 0; i < d->member_count && d->members; i++)
            d->members[i].name = copy_name(arena, d->members[i].name, d->members[i].name_len);
    }
}
