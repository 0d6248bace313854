// private_frames, frame scalarisation and 64-bit local pointer stores.
#include "opt_frames.h"
#include "opt_mem.h"

#include <cstdlib>
#include <cstring>

// Turns stack frames into plain locals and direct stores, working on an OptWork copy that is
// committed to the arena at the end. private_frames maps registers to the alloca whose frame they
// point to, following pointers through locals, and drops a frame whose pointer is used in other
// ways. opt_scalarise_frames takes that map, gives each field of an eligible frame its own local
// and rewrites the field accesses as loads and stores of it. opt_local_ptr_stores separately turns
// stores through a local's address into stores to the local. Both passes return f itself when
// there is nothing to do or an allocation fails.
static bool reg_in(const TacOperand &o, u32 n) { return o.kind == TAC_OPND_REG && o.value >= 0 && o.value < n; }

// The frame each local holds: -1 none or mixed, -2 never stored. Answers
// whether some local holds one.
static bool local_frames(const OptWork *w, const i32 *map, i32 *lf) {
    for (u32 l = 0; l < w->local_count; l++) lf[l] = -2;
    for (u32 b = 0; b < w->block_count; b++)
        for (u32 i = 0; i < w->blocks[b].n; i++) {
            const TacInstr *in = &w->blocks[b].v[i];
            // In a TAC_STORE, operand a is the index of the local, not a register, hence the check
            // against local_count.
            if (in->op != TAC_STORE || in->a.value < 0 || in->a.value >= w->local_count) continue;
            u32 l = static_cast<u32>(in->a.value);
            i32 v = reg_in(tac_b(in), w->reg_count) ? map[in->b.value] : -1;
            // Once -1, a local stays -1, since a later frame differs from it. With map[3] = 3 and
            // map[7] = 3, storing r3 and then r7 keeps 3; a further store of a register mapped to
            // -1 makes it -1.
            if (lf[l] == -2) lf[l] = v;
            else if (lf[l] != v) lf[l] = -1;
        }
    bool held = false;
    for (u32 l = 0; l < w->local_count; l++) {
        // A local whose address is taken can be written without a TAC_STORE, so its stores do not
        // tell what it holds.
        if (lf[l] == -2 || w->addr_taken[l]) lf[l] = -1;
        held |= lf[l] >= 0;
    }
    return held;
}

// Sets map[r] to the alloca register whose frame r points to, or to -1; a root maps to itself. For
// r3 = alloca, store of r3 to local 0, r7 = load of local 0, both map[3] and map[7] become 3. If
// r7 is then used as something other than an address or a store to such a local, both go back to
// -1. map needs reg_count entries; false means memory ran out and map must not be used.
bool private_frames(const OptWork *w, i32 *map) {
    u32 n = w->reg_count;
    i32 *lf = static_cast<i32 *>(opt_malloc((w->local_count + 1) * sizeof(i32)));
    u8 *esc = static_cast<u8 *>(opt_calloc(n + 1, 1));
    if (!lf || !esc) {
        opt_free(lf), opt_free(esc);
        return false;
    }
    for (u32 r = 0; r < n; r++) map[r] = -1;
    bool any = false;
    for (u32 b = 0; b < w->block_count; b++)
        for (u32 i = 0; i < w->blocks[b].n; i++) {
            const TacInstr *in = &w->blocks[b].v[i];
            // A register defined more than once may hold something else at a use, so it cannot
            // stand for one frame.
            if (in->op == TAC_ALLOCA && in->dst < n && opt_defs(w, in->dst) == 1)
                map[in->dst] = static_cast<i32>(in->dst), any = true;
        }
    // Without a frame no register can point into one.
    if (!any) {
        opt_free(lf), opt_free(esc);
        return true;
    }
    // Rounds until no load takes a frame from a local; the last round's
    // local frames are then those of the final map. Without a local that
    // holds a frame, no load takes one.
    for (bool changed = true; changed;) {
        // A load found in one round can make a local uniform in the next, when that register is
        // itself stored to a local. The loop ends because a round that maps no new register is the
        // last.
        changed = false;
        if (!local_frames(w, map, lf)) break;
        for (u32 b = 0; b < w->block_count; b++)
            for (u32 i = 0; i < w->blocks[b].n; i++) {
                const TacInstr *in = &w->blocks[b].v[i];
                if (in->op != TAC_LOAD || in->a.value < 0 || in->a.value >= w->local_count) continue;
                i32 f = lf[in->a.value];
                if (f < 0 || in->dst >= n || opt_defs(w, in->dst) != 1 || map[in->dst] == f) continue;
                map[in->dst] = f;
                changed = true;
            }
    }
    // The map is complete here, so uses can be judged. An escape is marked on the root, not on the
    // register used, because all aliases reach the same memory.
    for (u32 b = 0; b < w->block_count; b++)
        for (u32 i = 0; i < w->blocks[b].n; i++) {
            const TacInstr *in = &w->blocks[b].v[i];
            // As operand a, a frame pointer may be the address of a field or pointer access; any
            // other instruction lets it out.
            if (reg_in(tac_a(in), n) && map[in->a.value] >= 0 && in->op != TAC_LOAD_FIELD && in->op != TAC_STORE_FIELD &&
                in->op != TAC_LOAD_PTR && in->op != TAC_STORE_PTR)
                esc[map[in->a.value]] = 1;
            if (reg_in(tac_b(in), n) && map[in->b.value] >= 0) {
                // Operand b is the value being stored, so a frame pointer there escapes unless it
                // goes to a local that holds this same frame in all its stores. Storing it into a
                // field or through a pointer counts as an escape.
                bool own = in->op == TAC_STORE && in->a.value >= 0 && in->a.value < w->local_count &&
                           lf[in->a.value] == map[in->b.value];
                if (!own) esc[map[in->b.value]] = 1;
            }
            // These instructions have a register operand in dst, and the two below have one in
            // extra_reg, which the checks of a and b do not see.
            if ((in->op == TAC_VEC || in->op == TAC_MOVE_BYTES || in->op == TAC_FILL_BYTES) && in->dst < n && map[in->dst] >= 0)
                esc[map[in->dst]] = 1;
            if ((in->op == TAC_ADDC || in->op == TAC_ATOMIC_CAS) && in->extra_reg < n && map[in->extra_reg] >= 0)
                esc[map[in->extra_reg]] = 1;
        }
    for (u32 r = 0; r < n; r++)
        if (map[r] >= 0 && esc[map[r]]) map[r] = -1;
    opt_free(lf), opt_free(esc);
    return true;
}

// What is known of one frame: its distinct field offsets, the register kind of each and the new
// local that replaces it. ok goes to 0 at the first access that rules the frame out and is not set
// again. At most 64 fields are kept.
struct Frame {
    u8 ok;
    u32 count;
    u32 off[64];
    u32 kind[64];
    u32 local[64];
};

static i32 field_of(const Frame *fr, u32 off) {
    for (u32 k = 0; k < fr->count; k++)
        if (fr->off[k] == off) return static_cast<i32>(k);
    return -1;
}

// Whether scalarisation could change f: some alloca register defined once
// and read only as the address of field loads and stores (at least one),
// as a private frame must be to be scalarised; or one stored into a local,
// through whose loads private_frames follows frames (left to the full walk).
static bool frames_may_scalarise(const TacFn *f) {
    enum : u8 { ROOT = 1, NOT_PRIVATE = 2, FIELD = 4 };
    u32 n = f->reg_count;
    if (!n) return false;
    u8 *st = static_cast<u8 *>(opt_calloc(n, 1));
    // Without memory for the quick test the answer is yes, which costs the full walk but loses
    // nothing.
    if (!st) return true;
    for (u32 b = 0; b < f->block_count; b++)
        for (u32 i = 0; i < f->blocks[b].instr_count; i++) {
            const TacInstr *in = &f->blocks[b].instrs[i];
            // A second alloca into the same register sets NOT_PRIVATE. Roots are gathered in a
            // walk of their own, so that the next walk knows them whatever the block order.
            if (in->op == TAC_ALLOCA && in->dst < n) st[in->dst] |= (st[in->dst] & ROOT) ? NOT_PRIVATE : ROOT;
        }
    bool may = false;
    for (u32 b = 0; b < f->block_count && !may; b++)
        for (u32 i = 0; i < f->blocks[b].instr_count && !may; i++) {
            const TacInstr *in = &f->blocks[b].instrs[i];
            u32 op = in->op;
            if (op != TAC_ALLOCA && opt_defines(op) && in->dst < n) st[in->dst] |= NOT_PRIVATE;
            // LOAD_PTR and STORE_PTR count as NOT_PRIVATE here, though private_frames allows them,
            // because such an access rules out scalarising anyway.
            if (reg_in(tac_a(in), n) && (st[in->a.value] & ROOT))
                st[in->a.value] |= op == TAC_LOAD_FIELD || op == TAC_STORE_FIELD ? FIELD : NOT_PRIVATE;
            if (reg_in(tac_b(in), n) && (st[in->b.value] & ROOT)) {
                if (op == TAC_STORE) may = true;
                st[in->b.value] |= NOT_PRIVATE;
            }
            if ((op == TAC_VEC || op == TAC_MOVE_BYTES || op == TAC_FILL_BYTES) && in->dst < n) st[in->dst] |= NOT_PRIVATE;
            if ((op == TAC_ADDC || op == TAC_ATOMIC_CAS) && in->extra_reg < n) st[in->extra_reg] |= NOT_PRIVATE;
        }
    for (u32 r = 0; r < n && !may; r++) may = (st[r] & (ROOT | NOT_PRIVATE | FIELD)) == (ROOT | FIELD);
    opt_free(st);
    return may;
}

TacFn *opt_scalarise_frames(ZirkArena *arena, TacFn *f) {
    if (!frames_may_scalarise(f)) return f;
    OptWork w;
    if (!opt_work_init(&w, f)) return f;
    u32 n = w.reg_count;
    i32 *map = static_cast<i32 *>(opt_malloc((n + 1) * sizeof(i32)));
    i32 *rec = static_cast<i32 *>(opt_malloc((n + 1) * sizeof(i32)));  // root -> frame record
    Frame *frames = nullptr;
    u32 nf = 0;
    TacFn *result = f;
    bool any_field = false;
    if (!map || !rec || !private_frames(&w, map)) goto out;
    // First count the roots to size the array, then number them: rec[root] is the index of the
    // frame's record.
    for (u32 r = 0; r < n; r++) {
        rec[r] = -1;
        if (map[r] == static_cast<i32>(r)) nf++;
    }
    if (!nf) goto out;
    frames = static_cast<Frame *>(opt_calloc(nf, sizeof(Frame)));
    if (!frames) goto out;
    nf = 0;
    for (u32 r = 0; r < n; r++)
        if (map[r] == static_cast<i32>(r)) {
            rec[r] = static_cast<i32>(nf);
            frames[nf++].ok = 1;
        }
    for (u32 b = 0; b < w.block_count; b++)
        for (u32 i = 0; i < w.blocks[b].n; i++) {
            const TacInstr *in = &w.blocks[b].v[i];
            if (!reg_in(tac_a(in), n) || map[in->a.value] < 0) continue;
            Frame *fr = &frames[rec[map[in->a.value]]];
            u32 width, kind, off;
            // An access through a plain pointer is not tracked as a field, so the frame must stay
            // in memory.
            if (in->op == TAC_LOAD_PTR || in->op == TAC_STORE_PTR) {
                fr->ok = 0;
                continue;
            }
            if (in->op == TAC_LOAD_FIELD) {
                width = in->extra & 0xFF;
                // A width other than 1, 2 or 4 is taken as 8, for loads and stores alike.
                if (width != 1 && width != 2 && width != 4) width = 8;
                kind = in->dst < n ? opt_reg_kind(&w, in->dst) : 0;
                // The offset must be a constant in range, or the field it touches is unknown.
                if (in->b_kind != TAC_OPND_IMM || in->b.value < 0 || in->b.value > 0x0FFFFFFF) {
                    fr->ok = 0;
                    continue;
                }
                off = static_cast<u32>(in->b.value);
            } else if (in->op == TAC_STORE_FIELD) {
                width = in->extra >> TAC_STORE_FIELD_WIDTH_SHIFT;
                if (width != 1 && width != 2 && width != 4) width = 8;
                off = in->extra & TAC_STORE_FIELD_OFFSET_MASK;
                kind = reg_in(tac_b(in), n) ? opt_reg_kind(&w, static_cast<u32>(in->b.value)) : 0;
            } else {
                continue;
            }
            // A new local replaces a whole 8-byte scalar; a narrower access would touch part of
            // one.
            if (width != 8 || !opt_scalar_kind(kind)) {
                fr->ok = 0;
                continue;
            }
            i32 k = field_of(fr, off);
            if (k >= 0) {
                // One local has one kind, so reading an offset as a kind other than the one it was
                // first seen with keeps the frame in memory.
                if (fr->kind[k] != kind) fr->ok = 0;
            } else if (fr->count == 64) {
                fr->ok = 0;
            } else {
                fr->off[fr->count] = off;
                fr->kind[fr->count++] = kind;
            }
        }
    for (u32 b = 0; b < w.block_count; b++)
        for (u32 i = 0; i < w.blocks[b].n; i++) {
            const TacInstr *in = &w.blocks[b].v[i];
            if (in->op != TAC_ALLOCA || in->dst >= n || rec[in->dst] < 0) continue;
            Frame *fr = &frames[rec[in->dst]];
            // A size that is not an immediate becomes -1, which fails the bounds test for any
            // field. With size 16, offset 8 passes (8 + 8 = 16) and offset 12 does not.
            i64 size = in->a_kind == TAC_OPND_IMM ? in->a.value : -1;
            for (u32 x = 0; x < fr->count && fr->ok; x++) {
                if (static_cast<i64>(fr->off[x]) + 8 > size) fr->ok = 0;
                for (u32 y = x + 1; y < fr->count; y++) {
                    // Fields must not overlap, as separate locals share no bytes: offsets 0 and 8
                    // are 8 apart and pass, 0 and 4 are 4 apart and fail.
                    u32 d = fr->off[x] > fr->off[y] ? fr->off[x] - fr->off[y] : fr->off[y] - fr->off[x];
                    if (d < 8) fr->ok = 0;
                }
            }
        }
    for (u32 k = 0; k < nf; k++)
        if (frames[k].ok && frames[k].count) any_field = true;
    if (!any_field) goto out;
    for (u32 k = 0; k < nf; k++)
        if (frames[k].ok)
            for (u32 x = 0; x < frames[k].count; x++) frames[k].local[x] = opt_new_local(&w, frames[k].kind[x]);
    if (w.failed) goto out;
    for (u32 b = 0; b < w.block_count && !w.failed; b++) {
        OptList *l = &w.blocks[b];
        // The block is rebuilt in a new list because it can grow: an alloca with three fields
        // becomes six instructions, a constant and a store for each.
        OptList out = {nullptr, 0, 0, 0, 0};
        for (u32 i = 0; i < l->n && !w.failed; i++) {
            TacInstr in = l->v[i];
            auto frame_of = [&](const TacOperand &o) -> Frame * {
                if (!reg_in(o, n) || map[o.value] < 0) return nullptr;
                Frame *fr = &frames[rec[map[o.value]]];
                return fr->ok ? fr : nullptr;
            };
            // The zeroing stands where the alloca stood, so an alloca in a loop clears its fields
            // on each pass. A frame without field accesses just loses its alloca.
            if (in.op == TAC_ALLOCA && in.dst < n && rec[in.dst] >= 0 && frames[rec[in.dst]].ok) {
                // The frame was zero-filled each time the alloca ran: so are its fields.
                Frame *fr = &frames[rec[in.dst]];
                for (u32 x = 0; x < fr->count; x++) {
                    u32 z = opt_new_reg(&w, fr->kind[x]);
                    if (z == TAC_NONE) break;
                    TacInstr c = opt_instr(TAC_CONST_INT, z, in.pos);
                    tac_set_a(&c, {0, TAC_OPND_IMM});
                    TacInstr s = opt_instr(TAC_STORE, TAC_NONE, in.pos);
                    tac_set_a(&s, {static_cast<i64>(fr->local[x]), TAC_OPND_IMM});
                    tac_set_b(&s, {z, TAC_OPND_REG});
                    if (!iv_push(&out, &c) || !iv_push(&out, &s)) w.failed = true;
                }
                continue;
            }
            // Loads and stores that carry the frame pointer through a local go too: the accesses
            // that used the pointer now name the new locals, and the alloca that defined it is
            // gone.
            if (in.op == TAC_LOAD && in.dst < n && map[in.dst] >= 0 && frames[rec[map[in.dst]]].ok) continue;
            if (in.op == TAC_STORE && frame_of(tac_b(&in))) continue;
            if (in.op == TAC_LOAD_FIELD && frame_of(tac_a(&in))) {
                Frame *fr = frame_of(tac_a(&in));
                in.op = TAC_LOAD;
                // field_of cannot give -1 here, since the earlier walk recorded each offset of a
                // frame that is still ok. Operand b is read for the offset before it is cleared.
                tac_set_a(&in, {static_cast<i64>(fr->local[field_of(fr, static_cast<u32>(in.b.value))]), TAC_OPND_IMM});
                tac_set_b(&in, {0, TAC_OPND_NONE});
                in.extra = 0;
            } else if (in.op == TAC_STORE_FIELD && frame_of(tac_a(&in))) {
                Frame *fr = frame_of(tac_a(&in));
                in.op = TAC_STORE;
                in.dst = TAC_NONE;
                // Operand b, the value to store, stays as it is; the offset came from extra, which
                // is cleared after use.
                tac_set_a(&in, {static_cast<i64>(fr->local[field_of(fr, in.extra & TAC_STORE_FIELD_OFFSET_MASK)]), TAC_OPND_IMM});
                in.extra = 0;
            }
            if (!iv_push(&out, &in)) w.failed = true;
        }
        // The new list replaces the old one even after a failure, so that opt_work_free has one
        // list per block to release.
        iv_free(l);
        *l = out;
    }
    if (!w.failed) {
        TacFn *c = opt_work_commit(&w, arena);
        if (c) result = c;
    }
out:
    opt_free(map), opt_free(rec), opt_free(frames);
    opt_work_free(&w);
    return result;
}

// Rewrites an 8-byte store through the address of a 64-bit integer local as a TAC_STORE to that
// local, and removes the instruction that took the address. A local qualifies if the address
// registers recorded for it are each defined once and used once, as the address of such a store.
TacFn *opt_local_ptr_stores(ZirkArena *arena, TacFn *f) {
    OptWork w;
    if (!opt_work_init(&w, f)) return f;
    u32 n = w.reg_count;
    u32 *uses = opt_use_counts(&w, nullptr);
    u32 *as_addr = static_cast<u32 *>(opt_calloc(n + 1, sizeof(u32)));
    u32 *local_of = static_cast<u32 *>(opt_malloc((n + 1) * sizeof(u32)));
    u8 *cand = static_cast<u8 *>(opt_calloc(w.local_count + 1, 1));
    TacFn *result = f;
    bool any = false;
    if (!uses || !as_addr || !local_of || !cand) goto out;
    for (u32 r = 0; r < n; r++) local_of[r] = TAC_NONE;
    for (u32 l = 0; l < w.local_count; l++) {
        u32 k = opt_local_kind(&w, l);
        cand[l] = k == RK_I64 || k == RK_U64;
    }
    for (u32 b = 0; b < w.block_count; b++)
        for (u32 i = 0; i < w.blocks[b].n; i++) {
            const TacInstr *in = &w.blocks[b].v[i];
            // A store of the register through itself is not counted, since there the address is
            // also the stored value and would still be needed.
            if (in->op == TAC_STORE_PTR && (in->extra == 0 || in->extra == 8) && reg_in(tac_a(in), n) &&
                !(in->b_kind == TAC_OPND_REG && in->b.value == in->a.value))
                as_addr[in->a.value]++;
            if (in->op == TAC_LOCAL_ADDR && in->dst < n && in->a.value >= 0 && in->a.value < w.local_count)
                local_of[in->dst] = static_cast<u32>(in->a.value);
        }
    for (u32 r = 0; r < n; r++) {
        if (local_of[r] == TAC_NONE) continue;
        // One unsuitable address register rules out the local for all its addresses, not just for
        // that register.
        if (opt_defs(&w, r) != 1 || uses[r] != 1 || as_addr[r] != 1) cand[local_of[r]] = 0;
    }
    for (u32 r = 0; r < n; r++)
        if (local_of[r] != TAC_NONE && cand[local_of[r]]) any = true;
    if (!any) goto out;
    for (u32 b = 0; b < w.block_count; b++) {
        OptList *l = &w.blocks[b];
        u32 o = 0;
        for (u32 i = 0; i < l->n; i++) {
            TacInstr in = l->v[i];
            if (in.op == TAC_LOCAL_ADDR && in.dst < n && local_of[in.dst] != TAC_NONE && cand[local_of[in.dst]]) continue;
            // The width needs no second check: the register's single use was counted above as an
            // 8-byte store.
            if (in.op == TAC_STORE_PTR && reg_in(tac_a(&in), n) && local_of[in.a.value] != TAC_NONE && cand[local_of[in.a.value]]) {
                u32 loc = local_of[in.a.value];
                in.op = TAC_STORE;
                in.dst = TAC_NONE;
                tac_set_a(&in, {static_cast<i64>(loc), TAC_OPND_IMM});
                in.extra = 0;
            }
            // Compacting in place is sound because instructions are dropped or replaced one for
            // one, so o never passes i.
            l->v[o++] = in;
        }
        l->n = o;
    }
    {
        TacFn *c = opt_work_commit(&w, arena);
        if (c) result = c;
    }
out:
    opt_free(uses), opt_free(as_addr), opt_free(local_of), opt_free(cand);
    opt_work_free(&w);
    return result;
}
