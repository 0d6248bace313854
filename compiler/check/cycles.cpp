// Declarations that stand on themselves: a struct or union that holds itself
// by value (directly, through an array or an optional, or through other
// structs held by value), and module constants whose values name each other
// in a cycle. Both walks keep their own stacks, so a long chain of
// declarations costs no native stack.
#include "checker.h"
#include "../front/name_index.h"

namespace tc {

// ---------------------------------------------------------------------------
// Values that contain themselves

// The struct a field holds by value (through arrays and optionals), or -1.
static i32 held_struct(const CheckState *s, Rtype t) {
    for (u32 guard = 0; guard < 64; guard++) {
        if (t.kind == RK_STRUCT) return t.index < s->struct_count ? (i32)t.index : -1;
        if ((t.kind == RK_ARRAY || t.kind == RK_OPTIONAL) && t.inner) {
            t = *t.inner;
            continue;
        }
        return -1;
    }
    return -1;
}

bool holds_struct_by_value(Rtype t) {
    for (u32 guard = 0; guard < 64; guard++) {
        if (t.kind == RK_STRUCT) return true;
        if ((t.kind == RK_ARRAY || t.kind == RK_OPTIONAL) && t.inner) {
            t = *t.inner;
            continue;
        }
        return false;
    }
    return false;
}

struct HoldFrame {
    u32 st;
    u32 field;  // the next field to look at
};

void check_value_cycles(CheckState *s) {
    u32 n = s->struct_count;
    if (!n || !s->held_structs_seen) return;  // no field holds one: no path to follow
    u8 *color = zirk_arena_array<u8>(s->arena, n);  // 0 unseen, 1 on the path, 2 done
    HoldFrame *stack = zirk_arena_array<HoldFrame>(s->arena, n);
    if (!color || !stack) {
        check_oom(s, SrcLoc{});
        return;
    }
    for (u32 root = 0; root < n; root++) {
        if (color[root]) continue;
        u32 top = 0;
        stack[top++] = HoldFrame{root, 0};
        color[root] = 1;
        while (top) {
            HoldFrame *f = &stack[top - 1];
            TcStruct *st = &s->structs[f->st];
            if (f->field >= st->field_count) {
                color[f->st] = 2;
                top--;
                continue;
            }
            u32 k = f->field++;
            zirk_work_add(1);
            i32 held = held_struct(s, st->field_types[k]);
            if (held < 0) continue;
            if (color[held] == 1) {
                // The path from the held struct back to this field closes
                // the cycle: reported at the held struct, once.
                TcStruct *h = &s->structs[held];
                SrcLoc at = h->decl ? h->decl->loc : h->udecl ? h->udecl->loc : SrcLoc{};
                if (!(h->decl && h->decl->stub_origin))
                    tc_errorf(s, at,
                              "%s '%.*s' holds itself by value (through '%.*s.%.*s'): a value cannot contain itself; "
                              "hold it through a pointer or a slice",
                              h->is_union ? "union" : "struct", (int)(h->name_len > 100 ? 100 : h->name_len), h->name,
                              (int)(st->name_len > 100 ? 100 : st->name_len), st->name,
                              (int)(st->field_name_lens[k] > 100 ? 100 : st->field_name_lens[k]), st->field_names[k]);
                color[held] = 3;  // reported: met again, it says nothing more
                continue;
            }
            if (color[held]) continue;
            color[held] = 1;
            stack[top++] = HoldFrame{(u32)held, 0};
        }
    }
}

// ---------------------------------------------------------------------------
// Constants defined through each other

enum : u32 { CYCLE_EXPR_DEPTH = 256 };

// Calls fn for every identifier of e that names a module constant (at most
// CYCLE_EXPR_DEPTH levels deep; deeper parts the depth guard reports).
template <typename Fn>
static void each_const_name(CheckState *s, AstExpr *e, u32 depth, Fn fn) {
    if (!e || depth >= CYCLE_EXPR_DEPTH) return;
    zirk_work_add(1);
    switch (e->kind) {
    case EXPR_IDENT: {
        AstConst *c = module_const_named(s, e->name, e->name_len);
        if (c) fn(c);
        return;
    }
    case EXPR_BINARY: case EXPR_PIPE:
        each_const_name(s, e->lhs, depth + 1, fn);
        each_const_name(s, e->rhs, depth + 1, fn);
        return;
    case EXPR_UNARY: each_const_name(s, e->operand, depth + 1, fn); return;
    case EXPR_AS: case EXPR_IS: case EXPR_UNWRAP: each_const_name(s, e->expr, depth + 1, fn); return;
    case EXPR_INDEX:
        each_const_name(s, e->base, depth + 1, fn);
        each_const_name(s, e->index, depth + 1, fn);
        return;
    case EXPR_FIELD: each_const_name(s, e->base, depth + 1, fn); return;
    case EXPR_CALL:
        each_const_name(s, e->callee, depth + 1, fn);
        for (u32 i = 0; i < e->arg_count; i++) each_const_name(s, e->args[i], depth + 1, fn);
        return;
    case EXPR_BUILTIN:
        for (u32 i = 0; i < e->arg_count; i++) each_const_name(s, e->args[i], depth + 1, fn);
        return;
    case EXPR_ARRAY_LIT:
        for (u32 i = 0; i < e->elem_count; i++) each_const_name(s, e->elems[i], depth + 1, fn);
        return;
    case EXPR_INTERP:
        for (u32 i = 1; i < e->part_count; i += 2) each_const_name(s, e->parts[i], depth + 1, fn);
        return;
    case EXPR_STRUCT_LIT:
        for (u32 i = 0; i < e->field_count; i++) each_const_name(s, e->fields[i].value, depth + 1, fn);
        return;
    case EXPR_IF:
        each_const_name(s, e->cond, depth + 1, fn);
        each_const_name(s, e->then, depth + 1, fn);
        each_const_name(s, e->else_, depth + 1, fn);
        return;
    default: return;
    }
}

struct ConstFrame {
    AstConst *c;
    u32 next;  // the next of its names to follow
};

// The constants a constant's value names, in order (arena array).
static AstConst **names_of(CheckState *s, AstConst *c, u32 *count) {
    u32 n = 0;
    each_const_name(s, c->value, 0, [&](AstConst *) { n++; });
    *count = 0;
    if (!n) return nullptr;
    AstConst **list = zirk_arena_array<AstConst *>(s->arena, n);
    if (!list) return nullptr;
    each_const_name(s, c->value, 0, [&](AstConst *d) { list[(*count)++] = d; });
    return list;
}

void check_const_cycles(CheckState *s) {
    u32 n = 0;
    for (AstConst *c = s->module->consts; c; c = c->next) n++;
    if (!n) return;
    PtrIndex pos = {nullptr, nullptr, 0, 0};
    u8 *color = zirk_arena_array<u8>(s->arena, n);
    ConstFrame *stack = zirk_arena_array<ConstFrame>(s->arena, n);
    AstConst ***names = zirk_arena_array<AstConst **>(s->arena, n);
    u32 *name_counts = zirk_arena_array<u32>(s->arena, n);
    AstConst **order = zirk_arena_array<AstConst *>(s->arena, n);  // each after the ones it names
    u32 ordered = 0;
    s->const_cyclic = zirk_arena_array<u8>(s->arena, n);
    s->const_types = zirk_arena_array<Rtype>(s->arena, n);
    s->const_typed = zirk_arena_array<u8>(s->arena, n);
    if (!color || !stack || !names || !name_counts || !order || !s->const_cyclic || !s->const_types ||
        !s->const_typed) {
        s->const_typed = nullptr;
        s->const_cyclic = nullptr;
        check_oom(s, SrcLoc{});
        return;
    }
    u32 i = 0;
    for (AstConst *c = s->module->consts; c; c = c->next, i++)
        if (!px_set(s, &pos, c, i + 1)) {
            check_oom(s, c->loc);
            return;
        }
    s->const_pos = pos;
    i = 0;
    for (AstConst *root = s->module->consts; root; root = root->next, i++) {
        if (color[i]) continue;
        u32 top = 0;
        stack[top++] = ConstFrame{root, 0};
        color[i] = 1;
        names[i] = names_of(s, root, &name_counts[i]);
        while (top) {
            ConstFrame *f = &stack[top - 1];
            u32 fi = px_find(&pos, f->c) - 1;
            if (f->next >= name_counts[fi]) {
                color[fi] = 2;
                order[ordered++] = f->c;
                top--;
                continue;
            }
            AstConst *d = names[fi][f->next++];
            u32 di = px_find(&pos, d) - 1;
            if (color[di] == 1) {
                // Every constant on the path from d to here is in the cycle.
                bool already = s->const_cyclic[di];
                for (u32 k = top; k > 0; k--) {
                    u32 ki = px_find(&pos, stack[k - 1].c) - 1;
                    s->const_cyclic[ki] = 1;
                    if (stack[k - 1].c == d) break;
                }
                if (!already && !d->is_stub)
                    tc_errorf(s, d->loc,
                              "'%.*s' is defined through itself (through '%.*s'): a constant needs a value",
                              (int)(d->name_len > 100 ? 100 : d->name_len), d->name,
                              (int)(f->c->name_len > 100 ? 100 : f->c->name_len), f->c->name);
                continue;
            }
            if (color[di]) continue;
            color[di] = 1;
            names[di] = names_of(s, d, &name_counts[di]);
            stack[top++] = ConstFrame{d, 0};
        }
    }
    // The untyped constants' types, each after those it names, so that a use
    // takes the type without walking the chain of constants behind it. Quiet:
    // check_consts reports what their values hold.
    for (u32 k = 0; k < ordered; k++) {
        AstConst *c = order[k];
        if (c->type || !c->value || const_in_cycle(s, c)) continue;
        Rtype t;
        ProbeSave save;
        probe_begin(s, &save);
        check_expr(&t, s, c->value);
        probe_end(s, &save);
        if (t.kind == RK_ERROR) continue;
        u32 at = px_find(&s->const_pos, c) - 1;
        s->const_types[at] = t;
        s->const_typed[at] = 1;
    }
}

const Rtype *const_known_type(CheckState *s, AstConst *c) {
    if (!s->const_typed) return nullptr;
    u32 k = px_find(&s->const_pos, c);
    return k && s->const_typed[k - 1] ? &s->const_types[k - 1] : nullptr;
}

bool const_in_cycle(CheckState *s, AstConst *c) {
    if (!s->const_cyclic) return false;
    u32 k = px_find(&s->const_pos, c);
    return k && s->const_cyclic[k - 1];
}

}  // namespace tc
