// Coroutines: `yield` statements and the transform that turns a coroutine's
// lowered body (the `__body` method of its frame) into a state machine over
// the frame.
//
// The body is lowered as an ordinary function whose register 0 is the frame
// pointer; each `yield` ends its block with a provisional `yield k` and opens
// a drop path (the cleanups pending there, then `ret`) and a resume path.
// The transform then finds what is live across each suspend point, gives it
// an 8-byte save slot in the frame's `__w` words, moves every piece of
// activation storage a suspended coroutine could still reach into frame
// areas behind the slots, rewrites `yield` and `ret`, and puts a dispatch on
// `__state` in block 0.
//
// Storage that must outlive an activation lives in the frame: stack slots,
// string and struct results of calls, and every local whose address is
// taken (a pointer to an activation's local would dangle after a resume).
// When a frame has moved, restore relocates exactly the values the transform
// knows are pointers: saved values of pointer and by-address kinds, and the
// pointer words of frame areas that hold slices or structs with pointer
// fields. Integers are restored as they were, whatever they hold.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../tac/tac_emit.h"
#include "lower_ctx.h"

// ---- suspend points

static bool grow_points(LowerContext *c) {
    u32 n = c->yield_cap ? c->yield_cap * 2 : 8;
    YieldPoint *p = zirk_arena_array<YieldPoint>(c->arena, n);
    u32 *r = zirk_arena_array<u32>(c->arena, n);
    u32 *d = zirk_arena_array<u32>(c->arena, n);
    if (!p || !r || !d) return false;
    if (c->yield_count) {
        memcpy(p, c->yield_points, sizeof(YieldPoint) * c->yield_count);
        memcpy(r, c->yield_resume_blocks, 4ull * c->yield_count);
        memcpy(d, c->yield_drop_blocks, 4ull * c->yield_count);
    }
    c->yield_points = p;
    c->yield_resume_blocks = r;
    c->yield_drop_blocks = d;
    c->yield_cap = n;
    return true;
}

static bool snapshot_named(const LowerLocal *l) {
    if (!l->name || l->name_len == 0) return false;
    if (l->name_len == 1) return true;
    if (l->name_len == 6 && memcmp(l->name, "__self", 6) == 0) return true;
    return !(l->name[0] == '_' && l->name[1] == '_');
}

void lwr_lower_yield(LowerContext *c, AstStmt *s) {
    if (!c->in_coroutine) return;
    if (c->yield_count == c->yield_cap && !grow_points(c)) return;
    u32 k = c->yield_count++;
    YieldPoint *p = &c->yield_points[k];
    memset(p, 0, sizeof *p);
    if (s->label && s->label_len) {
        p->label = s->label;
        p->label_len = s->label_len;
    }
    p->loc = s->loc;
    if (c->local_count) {
        p->locals = zirk_arena_array<YieldLocal>(c->arena, c->local_count);
        for (u32 i = 0; p->locals && i < c->local_count; i++) {
            const LowerLocal *l = &c->locals[i];
            if (!snapshot_named(l)) continue;
            p->locals[p->local_count++] = YieldLocal{l->name, l->name_len, l->tac_local, l->type, l->rtype};
        }
    }
    lwr_emit(c, TAC_YIELD, TAC_NONE, tac_imm(k), k_tac_none, 0, s->loc);
    // The drop path: what a drop request runs when the coroutine is here. A
    // cleanup cannot suspend, so yields inside it are not points.
    u32 drop = lwr_new_block(c);
    lwr_set_block(c, drop);
    c->in_coroutine = 0;
    lwr_emit_cleanup(c, -1, false, s->loc);
    c->in_coroutine = 1;
    lwr_emit(c, TAC_RET, TAC_NONE, k_tac_none, k_tac_none, 0, s->loc);
    u32 resume = lwr_new_block(c);
    lwr_set_block(c, resume);
    c->yield_resume_blocks[k] = resume;
    c->yield_drop_blocks[k] = drop;
}

// ---- the transform

namespace {

enum : u64 {
    CO_DONE = 0xFFFFFFFFull,
    CO_DROP_BIT = 0x100000000ull,
};

struct InstrList {
    TacInstr *items;
    u32 count;
    u32 cap;
    bool oom;
};

// Pointer words inside one frame area: offsets from the area's start.
struct AreaPtrs {
    i32 area;      // offset of the area in the frame
    u32 *offs;
    u32 count;
};

struct Co {
    LowerContext *c;
    TacFn *f;          // re-fetched after every block creation
    const CoFrameInfo *fi;
    u32 R, L, V, W;
    u32 points;
    u64 *addr_taken;   // W words
    u64 *live;         // W words per point
    i32 *slot;         // per variable, -1 none
    u32 slot_count;
    i32 *reg_area;     // per register: frame area offset, -1 none
    u32 *reg_area_size;
    i32 *local_area;   // per address-taken local: its frame cell; -2 for the other locals
    u32 *cell_slot;    // per address-taken local: the slot that holds its cell's address
    u32 cell_count;
    u32 *local_reg;    // per local: the one register stored into it; TAC_NONE none, TAC_NONE-1 several
    u64 *gen, *kill, *livein;  // W words per block
    u32 used;          // bytes of __w used: slots, then areas
    AreaPtrs *aptrs;   // areas holding pointers, from the locals that address them
    u32 aptr_count;
    InstrList list;
};

bool bit(const u64 *s, u32 v) { return (s[v >> 6] >> (v & 63)) & 1; }
void set_bit(u64 *s, u32 v) { s[v >> 6] |= 1ull << (v & 63); }

bool terminator(u32 op) { return op == TAC_RET || op == TAC_JUMP || op == TAC_BRANCH || op == TAC_TRAP || op == TAC_YIELD; }

bool defines_nothing(u32 op) {
    switch (op) {
    case TAC_ARG: case TAC_STORE_FIELD: case TAC_STORE_PTR: case TAC_STORE_GLOBAL: case TAC_STRING_DROP:
    case TAC_HEAP_FREE: case TAC_VEC: case TAC_STORE_VOLATILE: case TAC_MOVE_BYTES: case TAC_FILL_BYTES:
    case TAC_ATOMIC_STORE: case TAC_STORE:
        return true;
    default:
        return false;
    }
}

// The kinds whose saved values are addresses: relocated when the frame moved.
bool relocated_kind(u32 k) {
    return k == RK_PTR || k == RK_STRUCT || k == RK_STRING || k == RK_SLICE || k == RK_ARRAY || k == RK_OPTIONAL ||
           k == RK_TAGGED || k == RK_FALLIBLE || k == RK_VECTOR;
}

u32 reg_kind(const TacFn *f, u32 r) { return f->reg_kinds && r < f->reg_kind_cap ? f->reg_kinds[r] : 0; }
u32 local_kind(const TacFn *f, u32 l) { return f->local_kinds && l < f->local_kind_cap ? f->local_kinds[l] : 0; }
u32 var_kind(const Co *k, u32 v) { return v < k->R ? reg_kind(k->f, v) : local_kind(k->f, v - k->R); }

// The local an instruction names in its first operand, or -1.
i32 local_of(const Co *k, const TacInstr *in) {
    if (in->op != TAC_LOAD && in->op != TAC_STORE && in->op != TAC_LOCAL_ADDR) return -1;
    if (in->a_kind != TAC_OPND_IMM || in->a.value < 0 || static_cast<u64>(in->a.value) >= k->L) return -1;
    return static_cast<i32>(in->a.value);
}

bool moved_local(const Co *k, i32 l) { return l >= 0 && k->local_area[l] != -2; }

void use(Co *k, u32 b, TacOperand o) {
    if (o.kind != TAC_OPND_REG || o.value < 0 || static_cast<u64>(o.value) >= k->R) return;
    u32 v = static_cast<u32>(o.value);
    if (!bit(k->kill + b * k->W, v)) set_bit(k->gen + b * k->W, v);
}

void use_var(Co *k, u32 b, u32 v) {
    if (!bit(k->kill + b * k->W, v)) set_bit(k->gen + b * k->W, v);
}

void summarise(Co *k, u32 b) {
    const TacBlock *blk = &k->f->blocks[b];
    for (u32 i = 0; i < blk->instr_count; i++) {
        const TacInstr *in = &blk->instrs[i];
        k->c->work++;
        i32 l = local_of(k, in);
        if (moved_local(k, l)) l = -1;  // lives in the frame: memory, not a variable
        else if (l >= 0 && in->op == TAC_LOCAL_ADDR) set_bit(k->addr_taken, k->R + l);
        use(k, b, tac_a(in));  // a local access names its local by an immediate: no use
        use(k, b, tac_b(in));
        if ((in->op == TAC_VEC || in->op == TAC_MOVE_BYTES || in->op == TAC_FILL_BYTES) && in->dst < k->R)
            use_var(k, b, in->dst);
        if ((in->op == TAC_ADDC || in->op == TAC_ATOMIC_CAS) && in->extra_reg < k->R) use_var(k, b, in->extra_reg);
        if (in->op == TAC_LOAD && l >= 0) use_var(k, b, k->R + static_cast<u32>(l));
        if (in->op == TAC_STORE && l >= 0) set_bit(k->kill + b * k->W, k->R + static_cast<u32>(l));
        if (!defines_nothing(in->op) && in->dst != TAC_NONE && in->dst < k->R) set_bit(k->kill + b * k->W, in->dst);
        if (terminator(in->op)) break;
    }
}

// The successors of block b: up to two, from its first terminator.
u32 successors(const Co *k, u32 b, u32 out[2]) {
    const TacBlock *blk = &k->f->blocks[b];
    for (u32 i = 0; i < blk->instr_count; i++) {
        const TacInstr *in = &blk->instrs[i];
        switch (in->op) {
        case TAC_RET: case TAC_TRAP: return 0;
        case TAC_JUMP: out[0] = static_cast<u32>(in->a.value); return 1;
        case TAC_BRANCH: out[0] = static_cast<u32>(in->b.value); out[1] = in->extra; return 2;
        case TAC_YIELD: {
            u64 p = static_cast<u64>(in->a.value);
            if (p >= k->points) return 0;
            out[0] = k->c->yield_resume_blocks[p];
            out[1] = k->c->yield_drop_blocks[p];
            return 2;
        }
        default: break;
        }
    }
    return 0;
}

void liveness(Co *k) {
    u32 nb = k->f->block_count;
    u64 *out = static_cast<u64 *>(calloc(k->W, 8));
    if (!out) return;
    for (bool changed = true; changed;) {
        changed = false;
        for (u32 b = nb; b-- > 0;) {
            memset(out, 0, 8ull * k->W);
            u32 s[2];
            u32 n = successors(k, b, s);
            for (u32 j = 0; j < n; j++)
                if (s[j] < nb)
                    for (u32 w = 0; w < k->W; w++) out[w] |= k->livein[s[j] * k->W + w];
            u64 *in = k->livein + b * k->W;
            for (u32 w = 0; w < k->W; w++) {
                k->c->work++;
                u64 nv = k->gen[b * k->W + w] | (out[w] & ~k->kill[b * k->W + w]);
                if (nv != in[w]) {
                    in[w] = nv;
                    changed = true;
                }
            }
        }
    }
    free(out);
}

// ---- building instruction lists

void put(Co *k, const TacInstr &in) {
    InstrList *l = &k->list;
    if (l->oom) return;
    if (l->count == l->cap) {
        u32 n = l->cap ? l->cap * 2 : 32;
        TacInstr *g = static_cast<TacInstr *>(realloc(l->items, sizeof(TacInstr) * n));
        if (!g) {
            l->oom = true;
            return;
        }
        l->items = g;
        l->cap = n;
    }
    l->items[l->count++] = in;
}

u32 new_reg(Co *k, u32 kind) {
    u32 r = tac_fn_alloc_reg(k->f);
    tac_fn_set_reg_type(k->f, r, kind ? kind : RK_I64);
    return r;
}

u32 put_const(Co *k, i64 v, SourcePos pos) {
    u32 r = new_reg(k, RK_I64);
    put(k, tac_make(TAC_CONST_INT, r, tac_imm(v), k_tac_none, 0, pos));
    return r;
}

void put_store_field(Co *k, u32 base, u32 off, u32 width, u32 val, SourcePos pos) {
    put(k, tac_make(TAC_STORE_FIELD, TAC_NONE, tac_reg(base), tac_reg(val), (width << TAC_STORE_FIELD_WIDTH_SHIFT) | (off & TAC_STORE_FIELD_OFFSET_MASK), pos));
}

u32 put_load_field(Co *k, u32 dst, u32 base, u32 off, u32 width, SourcePos pos) {
    put(k, tac_make(TAC_LOAD_FIELD, dst, tac_reg(base), tac_imm(off), width, pos));
    return dst;
}

// dst = register 0 + offset: the address of a place in the frame.
void put_frame_addr(Co *k, u32 dst, u32 off, SourcePos pos) {
    u32 c = put_const(k, off, pos);
    put(k, tac_make(TAC_ADD, dst, tac_reg(0), tac_reg(c), 0, pos));
}

// Places a frame area of n bytes behind the slots and the areas before it.
u32 place_area(Co *k, u32 n) {
    u32 w = static_cast<u32>(k->fi->w_off);
    u32 o = (k->used + w + 15u) & ~15u;
    k->used = o - w + n;
    return o;
}

// Replaces block b's instructions with the list (emptied for the next block).
bool commit(Co *k, u32 b) {
    if (k->list.oom) return false;
    TacBlock *blk = &k->f->blocks[b];
    u32 n = k->list.count;
    TacInstr *a = static_cast<TacInstr *>(zirk_arena_alloc(k->f->arena, sizeof(TacInstr) * (n ? n : 1), 8));
    if (!a) return false;
    if (n) memcpy(a, k->list.items, sizeof(TacInstr) * n);
    blk->instrs = a;
    blk->instr_count = n;
    blk->instr_cap = n ? n : 1;
    k->list.count = 0;
    return true;
}

// The byte size of a struct result the call returns through its C
// signature, or of a string result; 0 when the result lives in a register.
u32 result_area(const Co *k, const TacInstr *in) {
    const TacModule *m = k->c->module;
    u32 dk = reg_kind(k->f, in->dst);
    switch (in->op) {
    case TAC_STRING_COPY: case TAC_STRING_CONCAT: case TAC_INT_TO_STR: return 24;
    case TAC_CALL:
        if (in->a_kind == TAC_OPND_IMM && in->a.value >= 0 && static_cast<u64>(in->a.value) < m->fn_count) {
            const TacFn *g = &m->fns[in->a.value];
            if (g->cabi_sig && g->cabi_sig->result.kind == RK_STRUCT) return g->cabi_sig->result.size;
            return g->ret_kind == RK_STRING ? 24 : 0;
        }
        return dk == RK_STRING ? 24 : 0;
    case TAC_CALL_IND:
        if (in->b_kind == TAC_OPND_IMM && in->b.value >= 1 && static_cast<u64>(in->b.value) <= m->cabi_sig_count) {
            const TacCabiSig *s = m->cabi_sigs[in->b.value - 1];
            if (s && s->result.kind == RK_STRUCT) return s->result.size;
        }
        return dk == RK_STRING ? 24 : 0;
    default: return 0;
    }
}

u32 field_width(u32 kind) {
    u32 w = kind >= RK_BOOL && kind <= RK_F64 ? lwr_rtype_field_size(kind) : 8;
    return w ? w : 8;
}

bool signed_kind(u32 k) { return k >= RK_I8 && k <= RK_I64; }

// Step 6: one block rewritten.
bool rewrite_block(Co *k, u32 b) {
    const CoFrameInfo *fi = k->fi;
    u32 w = static_cast<u32>(fi->w_off);
    TacBlock *blk = &k->f->blocks[b];
    u32 n = blk->instr_count;
    const TacInstr *src = blk->instrs;
    for (u32 i = 0; i < n; i++) {
        TacInstr in = src[i];
        SourcePos pos = in.pos;
        k->c->work++;
        i32 l = local_of(k, &in);
        if (moved_local(k, l)) {
            // A local whose address is taken lives in a frame cell.
            u32 o = static_cast<u32>(k->local_area[l]);
            u32 lk = local_kind(k->f, static_cast<u32>(l));
            u32 wd = field_width(lk);
            if (in.op == TAC_LOCAL_ADDR) {
                if (in.dst != TAC_NONE) put_frame_addr(k, in.dst, o, pos);
            } else if (in.op == TAC_LOAD) {
                if (in.dst != TAC_NONE)
                    put_load_field(k, in.dst, 0, o, (wd == 8 ? 0 : wd) | (signed_kind(lk) && wd < 8 ? TAC_LOAD_FIELD_SIGNED : 0u), pos);
            } else if (in.b_kind == TAC_OPND_REG) {
                put_store_field(k, 0, o, wd, static_cast<u32>(in.b.value), pos);
            } else {
                u32 c = put_const(k, in.b.value, pos);
                put_store_field(k, 0, o, wd, c, pos);
            }
            continue;
        }
        if (in.op == TAC_ALLOCA) {
            u32 sz = in.a_kind == TAC_OPND_IMM && in.a.value > 0 ? static_cast<u32>(in.a.value) : 8;
            u32 o = place_area(k, sz);
            if (in.dst < k->R) {
                k->reg_area[in.dst] = static_cast<i32>(o);
                k->reg_area_size[in.dst] = sz;
            }
            if (in.dst != TAC_NONE) put_frame_addr(k, in.dst, o, pos);
            continue;
        }
        if (in.op == TAC_RET) {
            u32 a = put_const(k, static_cast<i64>(CO_DONE), pos);
            put_store_field(k, 0, static_cast<u32>(fi->state_off), 8, a, pos);
            u32 z = put_const(k, 0, pos);
            put(k, tac_make(TAC_RET, TAC_NONE, tac_reg(z), k_tac_none, 0, pos));
            return commit(k, b);
        }
        if (in.op == TAC_YIELD) {
            u32 p = static_cast<u32>(in.a.value);
            const u64 *lv = p < k->points ? k->live + static_cast<u64>(p) * k->W : nullptr;
            for (u32 v = 1; lv && v < k->V; v++) {
                if (!bit(lv, v)) continue;
                u32 val = v;
                if (v >= k->R) {
                    val = new_reg(k, local_kind(k->f, v - k->R));
                    put(k, tac_make(TAC_LOAD, val, tac_imm(v - k->R), k_tac_none, 0, pos));
                }
                put_store_field(k, 0, w + 8u * static_cast<u32>(k->slot[v]), 8, val, pos);
            }
            for (u32 l = 0; l < k->L; l++) {
                if (k->local_area[l] < 0) continue;
                u32 a = new_reg(k, RK_PTR);
                put_frame_addr(k, a, static_cast<u32>(k->local_area[l]), pos);
                put_store_field(k, 0, w + 8u * k->cell_slot[l], 8, a, pos);
            }
            put_store_field(k, 0, static_cast<u32>(fi->base_off), 8, 0, pos);
            u32 s = put_const(k, static_cast<i64>(p) + 2, pos);
            put_store_field(k, 0, static_cast<u32>(fi->state_off), 8, s, pos);
            u32 t = put_const(k, 1, pos);
            put(k, tac_make(TAC_RET, TAC_NONE, tac_reg(t), k_tac_none, 0, pos));
            return commit(k, b);
        }
        u32 area = in.dst != TAC_NONE ? result_area(k, &in) : 0;
        if (area) {
            // The result's storage would die with the activation: copy it
            // into a frame area at once and use that.
            u32 d = in.dst;
            u32 dk = reg_kind(k->f, d);
            u32 d2 = new_reg(k, dk ? dk : RK_PTR);
            in.dst = d2;
            put(k, in);
            u32 o = place_area(k, area);
            if (d < k->R) {
                k->reg_area[d] = static_cast<i32>(o);
                k->reg_area_size[d] = area;
            }
            put_frame_addr(k, d, o, pos);
            for (u32 p = 0; p < area;) {
                u32 wd = area - p >= 8 ? 8 : area - p >= 4 ? 4 : area - p >= 2 ? 2 : 1;
                u32 t = new_reg(k, RK_I64);
                put_load_field(k, t, d2, p, wd == 8 ? 0 : wd, pos);
                put_store_field(k, d, p, wd, t, pos);
                p += wd;
            }
            continue;
        }
        put(k, in);
        if (in.op == TAC_JUMP || in.op == TAC_BRANCH || in.op == TAC_TRAP) break;
    }
    return commit(k, b);
}

// Relocates register x (of kind t) into register dst when it pointed into
// the old frame [old, end): dst = x + (x in range) * delta.
void put_relocate(Co *k, u32 dst, u32 x, u32 old, u32 end, u32 delta, SourcePos pos) {
    u32 a = new_reg(k, RK_BOOL), b = new_reg(k, RK_BOOL), m = new_reg(k, RK_BOOL), adj = new_reg(k, RK_I64);
    put(k, tac_make(TAC_CMP_GE, a, tac_reg(x), tac_reg(old), 0, pos));
    put(k, tac_make(TAC_CMP_LT, b, tac_reg(x), tac_reg(end), 0, pos));
    put(k, tac_make(TAC_AND, m, tac_reg(a), tac_reg(b), 0, pos));
    put(k, tac_make(TAC_MUL, adj, tac_reg(m), tac_reg(delta), 0, pos));
    put(k, tac_make(TAC_ADD, dst, tac_reg(x), tac_reg(adj), 0, pos));
}

// Step 8: the restore of point p's live values, then a jump to `target`.
void emit_restore(Co *k, u32 p, u32 target, SourcePos pos) {
    const CoFrameInfo *fi = k->fi;
    u32 w = static_cast<u32>(fi->w_off);
    u32 old = new_reg(k, RK_PTR);
    put_load_field(k, old, 0, static_cast<u32>(fi->base_off), 0, pos);
    u32 delta = new_reg(k, RK_I64);
    put(k, tac_make(TAC_SUB, delta, tac_reg(0), tac_reg(old), 0, pos));
    u32 size = put_const(k, fi->frame_size, pos);
    u32 end = new_reg(k, RK_PTR);
    put(k, tac_make(TAC_ADD, end, tac_reg(old), tac_reg(size), 0, pos));
    // Pointer words held in frame areas (views and pointers kept in frame
    // storage) follow the frame; they were moved with it.
    for (u32 a = 0; a < k->aptr_count; a++) {
        const AreaPtrs *ap = &k->aptrs[a];
        for (u32 j = 0; j < ap->count; j++) {
            u32 off = static_cast<u32>(ap->area) + ap->offs[j];
            u32 x = new_reg(k, RK_PTR), y = new_reg(k, RK_PTR);
            put_load_field(k, x, 0, off, 0, pos);
            put_relocate(k, y, x, old, end, delta, pos);
            put_store_field(k, 0, off, 8, y, pos);
        }
    }
    const u64 *lv = k->live + static_cast<u64>(p) * k->W;
    for (u32 v = 1; v < k->V; v++) {
        if (!bit(lv, v)) continue;
        u32 t = var_kind(k, v);
        u32 soff = w + 8u * static_cast<u32>(k->slot[v]);
        bool reloc = relocated_kind(t);
        u32 dst = v < k->R && !reloc ? v : new_reg(k, t);
        put_load_field(k, dst, 0, soff, 0, pos);
        u32 val = dst;
        if (reloc) {
            val = v < k->R ? v : new_reg(k, t);
            put_relocate(k, val, dst, old, end, delta, pos);
        }
        if (v >= k->R) put(k, tac_make(TAC_STORE, TAC_NONE, tac_imm(v - k->R), tac_reg(val), 0, pos));
    }
    put(k, tac_make(TAC_JUMP, TAC_NONE, tac_imm(target), k_tac_none, 0, pos));
}

u32 new_block(Co *k) {
    TacBlock *b = tac_block_create(k->f);
    return b ? tac_block_index(k->f, b) : 0;
}

// The pointer words of a value of type t laid out at offset `at`, appended.
void pointer_words(LowerContext *c, AstTypeRef *t, u32 at, u32 depth, u32 **offs, u32 *n, u32 *cap) {
    t = lwr_resolve_alias(c, t);
    if (!t || depth > 8) return;
    auto add = [&](u32 o) {
        if (*n == *cap) {
            u32 nc = *cap ? *cap * 2 : 4;
            u32 *g = static_cast<u32 *>(realloc(*offs, 4ull * nc));
            if (!g) return;
            *offs = g;
            *cap = nc;
        }
        (*offs)[(*n)++] = o;
    };
    if (t->kind == TREF_POINTER || t->kind == TREF_SLICE) {
        add(at);
        return;
    }
    ValueKind vk = lwr_vkind_of_type(c, t);
    if (vk.kind == RK_STRUCT && vk.struct_index >= 0 && vk.tagged_index < 0) {
        const StructLayout *S = &c->structs[vk.struct_index];
        if (S->is_union) return;  // which member is live is not known: leave it as it is
        for (u32 f = 0; f < S->field_count && S->fields; f++)
            pointer_words(c, S->fields[f].type, at + lwr_sl_offsets(S)[f], depth + 1, offs, n, cap);
    }
}

// Records the pointer words of the frame areas that wide locals address:
// a local of slice or struct type whose one stored register is a stack slot.
void collect_area_pointers(Co *k) {
    LowerContext *c = k->c;
    if (!k->points) return;
    k->aptrs = static_cast<AreaPtrs *>(calloc(k->L ? k->L : 1, sizeof(AreaPtrs)));
    if (!k->aptrs) return;
    // The declared types of locals, from the snapshots of all points.
    for (u32 p = 0; p < k->points; p++) {
        const YieldPoint *yp = &c->yield_points[p];
        for (u32 j = 0; j < yp->local_count; j++) {
            const YieldLocal *yl = &yp->locals[j];
            if (yl->tac_local >= k->L || !yl->type) continue;
            u32 r = k->local_reg[yl->tac_local];
            if (r >= k->R || k->reg_area[r] < 0) continue;
            bool seen = false;
            for (u32 a = 0; a < k->aptr_count && !seen; a++) seen = k->aptrs[a].area == k->reg_area[r];
            if (seen) continue;
            u32 *offs = nullptr, cnt = 0, cap = 0;
            pointer_words(c, yl->type, 0, 0, &offs, &cnt, &cap);
            u32 keep = 0;
            for (u32 q = 0; q < cnt; q++)
                if (offs[q] + 8 <= k->reg_area_size[r]) offs[keep++] = offs[q];
            if (!keep) {
                free(offs);
                continue;
            }
            k->aptrs[k->aptr_count++] = AreaPtrs{k->reg_area[r], offs, keep};
        }
    }
}

void hash_u32(u64 *h, u32 v) {
    u8 b[4] = {static_cast<u8>(v), static_cast<u8>(v >> 8), static_cast<u8>(v >> 16), static_cast<u8>(v >> 24)};
    *h = lwr_hash_bytes(*h, b, 4);
}

// The name and declared type of local li at a point: its last snapshot entry.
void name_from_snapshot(const YieldPoint *yp, u32 li, TacCoSaved *sv) {
    for (u32 j = yp->local_count; j-- > 0;) {
        const YieldLocal *yl = &yp->locals[j];
        if (yl->tac_local != li) continue;
        sv->name = yl->name;
        sv->name_len = yl->name_len;
        sv->type = yl->type;
        return;
    }
}

void build_points(Co *k, i32 *load_area);

// A named local held by address that several values were stored into (so
// its storage is not one known frame area) still has its bytes in the frame; a
// frame record reads them through the saved pointer and loads them into an
// area of their own, kept for that, so the value survives a record.
void reserve_load_area(Co *k, u32 li, TacCoSaved *sv, i32 *load_area) {
    LowerContext *c = k->c;
    AstTypeRef *t = sv->type ? sv->type : sv->rtype == RK_STRING ? lwr_prim_ref(c, TOK_STRING) : nullptr;
    if (!t) return;
    ValueKind vk = lwr_vkind_of_type(c, t);
    if (!lwr_vkind_by_address(vk) && vk.kind != RK_STRING) return;
    u32 size = 0, align = 0;
    if (!lwr_type_layout(c, t, &size, &align) || size == 0) return;
    if (load_area[li] < 0) load_area[li] = static_cast<i32>(place_area(k, size));
    sv->area_offset = load_area[li];
    sv->area_size = size;
}

// Step 10: the point table, in the module arena.
void build_table(Co *k) {
    i32 *load_area = static_cast<i32 *>(malloc(4ull * (k->L + 1)));
    for (u32 l = 0; load_area && l <= k->L; l++) load_area[l] = -1;
    build_points(k, load_area);
    free(load_area);
}

void build_points(Co *k, i32 *load_area) {
    LowerContext *c = k->c;
    const CoFrameInfo *fi = k->fi;
    // Areas through appends: an appended string keeps its area.
    for (bool changed = true; changed;) {
        changed = false;
        for (u32 b = 0; b < k->f->block_count; b++) {
            const TacBlock *blk = &k->f->blocks[b];
            for (u32 i = 0; i < blk->instr_count; i++) {
                const TacInstr *in = &blk->instrs[i];
                if (in->op != TAC_STRING_APPEND || in->a_kind != TAC_OPND_REG || in->dst >= k->R) continue;
                u32 a = static_cast<u32>(in->a.value);
                if (a >= k->R || k->reg_area[a] < 0 || k->reg_area[in->dst] >= 0) continue;
                k->reg_area[in->dst] = k->reg_area[a];
                k->reg_area_size[in->dst] = k->reg_area_size[a];
                changed = true;
            }
        }
    }
    TacCoPointTable *t = zirk_arena_array<TacCoPointTable>(c->arena, 1);
    TacCoPoint *pts = k->points ? zirk_arena_array<TacCoPoint>(c->arena, k->points) : nullptr;
    if (!t || (k->points && !pts)) {
        *fi->table = nullptr;
        return;
    }
    t->points = pts;
    t->count = k->points;
    u64 h = 0xcbf29ce484222325ull;
    hash_u32(&h, k->points);
    for (u32 p = 0; p < k->points; p++) {
        const YieldPoint *yp = &c->yield_points[p];
        TacCoPoint *d = &pts[p];
        memset(d, 0, sizeof *d);
        d->label = yp->label;
        d->label_len = yp->label_len;
        d->loc = yp->loc;
        const u64 *lv = k->live + static_cast<u64>(p) * k->W;
        u32 n = k->cell_count;
        for (u32 v = 1; v < k->V; v++) n += bit(lv, v) ? 1 : 0;
        if (n) {
            d->values = zirk_arena_array<TacCoSaved>(c->arena, n);
            if (!d->values) {
                *fi->table = nullptr;
                return;
            }
        }
        for (u32 v = 1; v < k->V; v++) {
            if (!bit(lv, v)) continue;
            TacCoSaved *sv = &d->values[d->value_count++];
            memset(sv, 0, sizeof *sv);
            sv->rtype = static_cast<u8>(var_kind(k, v));
            sv->slot = static_cast<u32>(k->slot[v]);
            sv->area_offset = -1;
            if (v < k->R) continue;
            u32 li = v - k->R;
            u32 r = k->local_reg[li];
            if (r < k->R && k->reg_area[r] >= 0) {
                sv->area_offset = k->reg_area[r];
                sv->area_size = k->reg_area_size[r];
            }
            name_from_snapshot(yp, li, sv);
            if (sv->area_offset < 0 && sv->name && r == TAC_NONE - 1 && load_area) reserve_load_area(k, li, sv, load_area);
        }
        for (u32 l = 0; l < k->L; l++) {
            if (k->local_area[l] < 0) continue;
            TacCoSaved *sv = &d->values[d->value_count++];
            memset(sv, 0, sizeof *sv);
            sv->rtype = static_cast<u8>(local_kind(k->f, l));
            sv->slot = k->cell_slot[l];
            sv->area_offset = k->local_area[l];
            sv->area_size = 8;
            name_from_snapshot(yp, l, sv);
        }
        if (d->label) {
            hash_u32(&h, 1);
            h = lwr_hash_bytes(h, d->label, d->label_len);
        } else {
            hash_u32(&h, 2);
            hash_u32(&h, p);
        }
        hash_u32(&h, d->value_count);
        for (u32 j = 0; j < d->value_count; j++) {
            const TacCoSaved *sv = &d->values[j];
            if (sv->name) {
                hash_u32(&h, 3);
                h = lwr_hash_bytes(h, sv->name, sv->name_len);
            } else {
                hash_u32(&h, 4);
            }
            hash_u32(&h, sv->slot);
            hash_u32(&h, static_cast<u32>(sv->area_offset));
            if (sv->type) {
                h = lwr_hash_type(h, sv->type);
            } else {
                hash_u32(&h, 5);
                hash_u32(&h, sv->rtype);
            }
        }
    }
    t->hash = h;
    *fi->table = t;
}

void free_co(Co *k) {
    free(k->addr_taken);
    free(k->live);
    free(k->slot);
    free(k->reg_area);
    free(k->reg_area_size);
    free(k->local_area);
    free(k->local_reg);
    free(k->cell_slot);
    free(k->gen);
    free(k->kill);
    free(k->livein);
    for (u32 a = 0; a < k->aptr_count; a++) free(k->aptrs[a].offs);
    free(k->aptrs);
    free(k->list.items);
}

}  // namespace

bool lwr_co_transform(LowerContext *c, const CoFrameInfo *fi, u32 first_block) {
    Co k;
    memset(&k, 0, sizeof k);
    k.c = c;
    k.fi = fi;
    k.f = lwr_fn(c);
    TacFn *f = k.f;
    if (!f || !f->block_count || !f->reg_count) return false;
    k.R = f->reg_count;
    k.L = f->local_count;
    k.V = k.R + k.L;
    k.W = (k.V + 63) / 64;
    if (k.W == 0) k.W = 1;
    k.points = c->yield_count;
    u32 nb = f->block_count;
    u64 pw = static_cast<u64>(k.W) * (k.points ? k.points : 1);
    k.addr_taken = static_cast<u64 *>(calloc(k.W, 8));
    k.live = static_cast<u64 *>(calloc(pw, 8));
    k.slot = static_cast<i32 *>(malloc(4ull * (k.V + 1)));
    k.reg_area = static_cast<i32 *>(malloc(4ull * (k.R + 1)));
    k.reg_area_size = static_cast<u32 *>(calloc(k.R + 1, 4));
    k.local_area = static_cast<i32 *>(malloc(4ull * (k.L + 1)));
    k.local_reg = static_cast<u32 *>(malloc(4ull * (k.L + 1)));
    k.cell_slot = static_cast<u32 *>(calloc(k.L + 1, 4));
    k.gen = static_cast<u64 *>(calloc(static_cast<u64>(k.W) * nb, 8));
    k.kill = static_cast<u64 *>(calloc(static_cast<u64>(k.W) * nb, 8));
    k.livein = static_cast<u64 *>(calloc(static_cast<u64>(k.W) * nb, 8));
    if (!k.addr_taken || !k.live || !k.slot || !k.reg_area || !k.local_area || !k.local_reg || !k.gen || !k.kill ||
        !k.livein || !k.reg_area_size || !k.cell_slot) {
        free_co(&k);
        return false;
    }
    for (u32 v = 0; v <= k.V; v++) k.slot[v] = -1;
    for (u32 r = 0; r <= k.R; r++) k.reg_area[r] = -1;
    // Locals whose address is taken move into frame cells (-1: cell not
    // placed yet); the others stay variables (-2).
    for (u32 l = 0; l <= k.L; l++) {
        k.local_area[l] = -2;
        k.local_reg[l] = TAC_NONE;
    }
    for (u32 b = 0; b < nb; b++) {
        const TacBlock *blk = &f->blocks[b];
        for (u32 i = 0; i < blk->instr_count; i++) {
            const TacInstr *in = &blk->instrs[i];
            i32 l = local_of(&k, in);
            if (l >= 0 && in->op == TAC_LOCAL_ADDR) k.local_area[l] = -1;
            // Step 4: the one register stored into each local.
            if (l >= 0 && in->op == TAC_STORE && in->b_kind == TAC_OPND_REG) {
                u32 r = static_cast<u32>(in->b.value);
                u32 &s = k.local_reg[l];
                s = s == TAC_NONE ? r : s == r ? r : TAC_NONE - 1;
            }
        }
    }
    for (u32 b = 0; b < nb; b++) summarise(&k, b);
    liveness(&k);
    // Step 5: live sets and slots, by first point, then variable number.
    for (u32 p = 0; p < k.points; p++) {
        u64 *lv = k.live + static_cast<u64>(p) * k.W;
        u32 rb = c->yield_resume_blocks[p], db = c->yield_drop_blocks[p];
        for (u32 w = 0; w < k.W; w++) {
            lv[w] = k.addr_taken[w];
            if (rb < nb) lv[w] |= k.livein[rb * k.W + w];
            if (db < nb) lv[w] |= k.livein[db * k.W + w];
        }
        lv[0] &= ~1ull;
        for (u32 v = 1; v < k.V; v++)
            if (bit(lv, v) && k.slot[v] < 0) k.slot[v] = static_cast<i32>(k.slot_count++);
    }
    // Each cell of an address-taken local is a saved value of every point:
    // its slot holds the cell's address, and its bytes are the frame's.
    for (u32 l = 0; l < k.L; l++)
        if (k.local_area[l] != -2) k.cell_slot[l] = k.slot_count + k.cell_count++;
    k.used = 8 * (k.slot_count + k.cell_count);
    for (u32 l = 0; l < k.L; l++)
        if (k.local_area[l] != -2) k.local_area[l] = static_cast<i32>(place_area(&k, 8));
    bool ok = true;
    for (u32 b = 0; b < nb && ok; b++) {
        k.f = lwr_fn(c);
        ok = rewrite_block(&k, b);
    }
    if (!ok) {
        free_co(&k);
        return false;
    }
    collect_area_pointers(&k);

    // Step 7: the dispatch on __state in block 0.
    SourcePos pos = lwr_pos(fi->loc);
    u32 drop_start = new_block(&k);
    u32 trap = new_block(&k);
    u32 *restore = static_cast<u32 *>(malloc(8ull * (k.points ? k.points : 1)));
    if (!restore) {
        free_co(&k);
        return false;
    }
    for (u32 p = 0; p < k.points; p++) {
        restore[2 * p] = new_block(&k);
        restore[2 * p + 1] = new_block(&k);
    }
    k.f = lwr_fn(c);
    {
        const TacBlock *b0 = &k.f->blocks[0];
        for (u32 i = 0; i < b0->instr_count; i++) put(&k, b0->instrs[i]);
    }
    u32 st = new_reg(&k, RK_I64);
    put_load_field(&k, st, 0, static_cast<u32>(fi->state_off), 0, pos);
    u32 ncase = 2 + 2 * k.points;
    u32 cur = 0;
    for (u32 j = 0; j < ncase && ok; j++) {
        u64 value;
        u32 target;
        if (j == 0) value = 1, target = first_block;
        else if (j == 1) value = 1 + CO_DROP_BIT, target = drop_start;
        else {
            u32 p = (j - 2) / 2;
            bool drop = (j - 2) % 2;
            value = p + 2 + (drop ? static_cast<u64>(CO_DROP_BIT) : 0ull);
            target = restore[2 * p + (drop ? 1 : 0)];
        }
        u32 cv = put_const(&k, static_cast<i64>(value), pos);
        u32 eq = new_reg(&k, RK_BOOL);
        put(&k, tac_make(TAC_CMP_EQ, eq, tac_reg(st), tac_reg(cv), 0, pos));
        u32 next = j + 1 < ncase ? new_block(&k) : trap;
        k.f = lwr_fn(c);
        put(&k, tac_make(TAC_BRANCH, TAC_NONE, tac_reg(eq), tac_imm(target), next, pos));
        ok = commit(&k, cur);
        cur = next;
    }
    // Step 8: restores; step 9: the drop before start and the trap.
    for (u32 p = 0; p < k.points && ok; p++) {
        for (u32 d = 0; d < 2 && ok; d++) {
            emit_restore(&k, p, d ? c->yield_drop_blocks[p] : c->yield_resume_blocks[p], pos);
            ok = commit(&k, restore[2 * p + d]);
        }
    }
    if (ok) {
        u32 a = put_const(&k, static_cast<i64>(CO_DONE), pos);
        put_store_field(&k, 0, static_cast<u32>(fi->state_off), 8, a, pos);
        u32 z = put_const(&k, 0, pos);
        put(&k, tac_make(TAC_RET, TAC_NONE, tac_reg(z), k_tac_none, 0, pos));
        ok = commit(&k, drop_start);
    }
    free(restore);
    if (ok) {
        u32 keep = c->block;
        lwr_set_block(c, trap);
        lwr_emit_trap(c, "resume of a coroutine that is not running", fi->loc);
        c->block = keep;
    }
    k.f = lwr_fn(c);
    if (ok && fi->table) build_table(&k);
    // Step 11: the frame's word count for the next run.
    if (ok && fi->words) {
        u64 words = (k.used + 7u) / 8u;
        if (words < 1) words = 1;
        if (static_cast<u64>(fi->words->int_value) != words) {
            fi->words->int_value = static_cast<i64>(words);
            c->co_frame_changed = 1;
            c->co_changed_pos = fi->loc;
        }
    }
    free_co(&k);
    return ok;
}

// ---- the driver's part

i32 lwr_co_args_struct(LowerContext *c, i32 frame) {
    const StructLayout *S = &c->structs[frame];
    char name[520];
    int n = snprintf(name, sizeof name, "%.*s__args", static_cast<int>(S->name_len), S->name);
    return n > 0 && n < static_cast<int>(sizeof name) ? lwr_find_struct(c, name, static_cast<u32>(n)) : -1;
}

i32 lwr_field_offset(LowerContext *c, i32 s, const char *name) {
    i32 f = lwr_struct_field_index(c, s, name, static_cast<u32>(strlen(name)));
    return f < 0 ? -1 : static_cast<i32>(lwr_sl_offsets(&c->structs[s])[f]);
}

void lwr_lower_co_body(LowerContext *c, u32 fi, AstFn *d) {
    AstFn *co = d->co_origin;
    i32 frame = lwr_find_struct(c, d->receiver, d->receiver_len);
    c->cur_fn = co;
    c->comptime_fn = 0;
    c->ret_type = nullptr;
    lwr_begin_fn(c, fi);
    c->yield_count = 0;
    if (frame < 0 || !co) {
        lwr_error(c, d->loc, "internal error: a coroutine's frame is missing");
        c->cur_fn = nullptr;
        return;
    }
    CoFrameInfo info;
    memset(&info, 0, sizeof info);
    info.state_off = lwr_field_offset(c, frame, "__state");
    info.base_off = lwr_field_offset(c, frame, "__base");
    info.w_off = lwr_field_offset(c, frame, "__w");
    i32 args_off = lwr_field_offset(c, frame, "__args");
    i32 self_off = lwr_field_offset(c, frame, "__self");
    info.frame_size = static_cast<i32>(c->structs[frame].size);
    info.words = d->frame_words && d->frame_words->kind == EXPR_INT ? d->frame_words : nullptr;
    info.loc = co->loc;
    info.table = &co->co_points;
    if (info.state_off < 0 || info.base_off < 0 || info.w_off < 0 || args_off < 0) {
        lwr_error(c, d->loc, "internal error: a coroutine's frame lacks its fields");
        c->cur_fn = nullptr;
        return;
    }
    TacFn *f = lwr_fn(c);
    tac_fn_set_reg_type(f, 0, RK_PTR);
    // Block 0 stays empty for the dispatch; the body starts in its own block,
    // which takes the arguments (and the instance) out of the frame.
    u32 first = lwr_new_block(c);
    lwr_set_block(c, first);
    SrcLoc at = co->loc;
    i32 args = lwr_co_args_struct(c, frame);
    for (u32 i = 0; args >= 0 && i < co->param_count; i++) {
        const AstParam *pa = &co->params[i];
        i32 fld = lwr_struct_field_index(c, args, pa->name, pa->name_len);
        i32 l = lwr_add_local(c, pa->name, pa->name_len, pa->type, true);
        if (fld < 0 || l < 0) continue;
        LowerLocal *L = &c->locals[l];
        u32 addr = lwr_emit_ptr_add(c, 0, static_cast<u32>(args_off) + lwr_sl_offsets(&c->structs[args])[fld], at);
        u32 v = lwr_load_value(c, addr, L->vk, at);
        lwr_emit(c, TAC_STORE, TAC_NONE, tac_imm(L->tac_local), tac_reg(v), 0, at);
    }
    // A component's coroutine runs for the instance in `__self`: its members
    // and `self` lower as in the component's other methods.
    ComponentLayout *comp = d->owner_component ? lwr_find_comp(c, d->owner_component->name, d->owner_component->name_len) : nullptr;
    if (d->owner_component && self_off >= 0) {
        i32 l = lwr_add_local(c, "__self", 6, comp ? lwr_comp_tref(c, comp) : nullptr, true);
        if (l >= 0) {
            tac_fn_set_local_type(f, c->locals[l].tac_local, RK_PTR);
            c->locals[l].rtype = RK_PTR;
            u32 v = lwr_load_field(c, 0, static_cast<u32>(self_off), 0, RK_PTR, at);
            lwr_emit(c, TAC_STORE, TAC_NONE, tac_imm(c->locals[l].tac_local), tac_reg(v), 0, at);
            if (comp) {
                c->cur_comp = comp;
                c->self_local = l;
            }
        }
    }
    c->in_coroutine = 1;
    lwr_lower_block_stmts(c, co->body ? co->body->stmts : nullptr);
    if (!lwr_block_ended(c)) {
        c->in_coroutine = 0;
        lwr_emit_cleanup(c, -1, false, at);
        lwr_emit(c, TAC_RET, TAC_NONE, k_tac_none, k_tac_none, 0, at);
    }
    c->in_coroutine = 0;
    c->cur_comp = nullptr;
    c->self_local = -1;
    lwr_co_transform(c, &info, first);
    lwr_promote_locals(c, lwr_fn(c));
    tac_fn_keep_reached(lwr_fn(c));
    c->cur_fn = nullptr;
}

AstFn *lwr_co_of_frame(LowerContext *c, i32 frame_struct, const TacCoPointTable **points) {
    if (points) *points = nullptr;
    if (frame_struct < 0 || static_cast<u32>(frame_struct) >= c->struct_count) return nullptr;
    const StructLayout *S = &c->structs[frame_struct];
    for (AstFn *f = c->ast->fns; f; f = f->next) {
        c->work++;
        if (!f->co_origin || !f->receiver || f->is_stub) continue;
        if (f->receiver_len != S->name_len || memcmp(f->receiver, S->name, S->name_len) != 0) continue;
        if (points) *points = f->co_origin->co_points;
        return f->co_origin;
    }
    return nullptr;
}

AstFn *lwr_co_of_frame_type(LowerContext *c, AstTypeRef *t, i32 *frame_struct, const TacCoPointTable **points) {
    ValueKind vk = lwr_vkind_of_type(c, t);
    i32 s = vk.kind == RK_STRUCT && vk.tagged_index < 0 ? vk.struct_index : -1;
    AstFn *co = lwr_co_of_frame(c, s, points);
    if (frame_struct) *frame_struct = co ? s : -1;
    return co;
}

bool lwr_module_has_coroutines(const AstModule *m) {
    for (const AstFn *f = m ? m->fns : nullptr; f; f = f->next)
        if (lwr_fn_of_coroutine(f)) return true;
    return false;
}
