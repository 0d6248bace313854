// local_value_numbering: one open-addressing table per block run.
#include "opt_lvn.h"
#include "opt_mem.h"

#include <cstdlib>
#include <cstring>

// A value already computed in the current block, as local_value_numbering remembers it. The
// operation, dkind, both operands and extra form the key, and dst is the register that holds the
// result. A zeroed entry is an empty slot, so clearing the table with memset is enough to start a
// new block.
struct LvnEntry {
    u8 used;
    u32 op;
    u32 dst;
    u32 dkind;
    u32 akind;
    i64 aval;
    u32 bkind;
    i64 bval;
    u32 extra;
};

// An operand of no kind matches another whatever its value field holds, since that field then
// means nothing.
static bool same_opnd(u32 k1, i64 v1, u32 k2, i64 v2) {
    if (k1 != k2) return false;
    if (k1 == TAC_OPND_NONE) return true;
    return v1 == v2;
}

static bool arith_op(u32 op) {
    switch (op) {
    case TAC_ADD: case TAC_SUB: case TAC_MUL: case TAC_AND: case TAC_OR: case TAC_XOR: case TAC_SHL: case TAC_SHR:
        return true;
    default:
        return false;
    }
}

// Subtraction and the shifts stay out: swapping their operands changes the result.
static bool commutative(u32 op) {
    return op == TAC_ADD || op == TAC_MUL || op == TAC_AND || op == TAC_OR || op == TAC_XOR;
}

// The key of a candidate of local_value_numbering, hashed: equal keys give
// equal hashes (an operand of no kind counts by its kind alone, a load by
// its local, the operands of a commutative operation in order).
static u64 lvn_key_hash(const TacInstr *in) {
    u64 ak = in->a_kind, bk = in->b_kind;
    i64 av = ak == TAC_OPND_NONE ? 0 : in->a.value, bv = bk == TAC_OPND_NONE ? 0 : in->b.value;
    if (in->op == TAC_LOAD) bk = 0, bv = 0;  // the pass keys a load by the stores before it instead
    if (commutative(in->op) && ak == TAC_OPND_REG && bk == TAC_OPND_REG && bv < av) {
        i64 t = av;
        av = bv;
        bv = t;
    }
    u64 h = 0x9E3779B97F4A7C15ull;
    const u64 parts[6] = {in->op, ak, static_cast<u64>(av), bk, static_cast<u64>(bv), in->extra};
    for (u64 x : parts) {
        h ^= x + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
        h *= 0xFF51AFD7ED558CCDull;
    }
    return h;
}

// The pass deletes only an instruction whose key it met before in the
// block, and until the first deletion nothing is renamed: the first one is
// a pair of the blocks as they stand, which this looks for.
bool opt_lvn_may_merge(const OptWork *w) {
    // Bounds the pairwise comparison below: a block's 65th candidate answers true without being
    // compared.
    enum : u32 { KEEP = 64 };  // candidates compared per block
    u32 n = w->reg_count;
    if (!n || !w->block_count) return false;
    u64 seen[KEEP];
    for (u32 b = 0; b < w->block_count; b++) {
        const OptList *l = &w->blocks[b];
        u32 c = 0;
        for (u32 i = 0; i < l->n; i++) {
            const TacInstr *in = &l->v[i];
            u32 d = opt_def(in, n);
            // A register with several definitions may hold another value by the time a later use
            // reads it, so it can neither be dropped nor stand in for another.
            if (d == TAC_NONE || d < w->f->param_count || opt_defs(w, d) != 1) continue;
            if (in->op == TAC_LOAD) {
                // The pass sees a local change only through TAC_STORE, so a local whose address is
                // taken could change unnoticed between two loads.
                if (in->a.value < 0 || in->a.value >= w->local_count || w->addr_taken[in->a.value]) continue;
            } else if (in->op != TAC_CONST_INT) {
                bool shape = in->a_kind == TAC_OPND_REG &&
                             ((arith_op(in->op) && (in->b_kind == TAC_OPND_REG || in->b_kind == TAC_OPND_IMM)) || in->op == TAC_CAST);
                const TacOperand ops[2] = {tac_a(in), tac_b(in)};
                // Keys name registers, not values. If an operand could be redefined between two
                // instructions, equal keys might stand for different results.
                for (const TacOperand &o : ops)
                    if (shape && o.kind == TAC_OPND_REG && (o.value < 0 || o.value >= n || opt_defs(w, static_cast<u32>(o.value)) != 1))
                        shape = false;
                if (!shape) continue;
            }
            if (c == KEEP) return true;
            u64 h = lvn_key_hash(in);
            // Only hashes are compared, and they leave out the register kind and the stores
            // between loads. Either can give a needless true, but equal keys never give a false.
            for (u32 j = 0; j < c; j++)
                if (seen[j] == h) return true;
            seen[c++] = h;
        }
    }
    return false;
}

// Runs in three steps: mark address registers (addr) and scaled pointer arithmetic (scaled), then
// walk each block with a hash table, deleting repeats and noting the replacement in map, and last
// rename the uses that remain. When the tables cannot be allocated it returns false with the
// blocks untouched.
bool local_value_numbering(OptWork *w, const u8 *early) {
    u32 n = w->reg_count;
    if (!n || !w->block_count) return false;
    const TacInstr **def = static_cast<const TacInstr **>(opt_calloc(n, sizeof(*def)));
    u8 *addr = static_cast<u8 *>(opt_calloc(n, 1));
    u8 *scaled = static_cast<u8 *>(opt_calloc(n, 1));
    u32 *map = static_cast<u32 *>(opt_malloc(n * sizeof(u32)));
    // Stores met so far per local. It is not reset between blocks, because keys are only compared
    // within one block.
    u32 *gen = static_cast<u32 *>(opt_calloc(w->local_count + 1, sizeof(u32)));
    if (!def || !addr || !scaled || !map || !gen) {
        opt_free(def), opt_free(addr), opt_free(scaled), opt_free(map), opt_free(gen);
        return false;
    }
    for (u32 r = 0; r < n; r++) map[r] = TAC_NONE;
    for (u32 b = 0; b < w->block_count; b++)
        for (u32 i = 0; i < w->blocks[b].n; i++) {
            const TacInstr *in = &w->blocks[b].v[i];
            u32 d = opt_def(in, n);
            // A register with several definitions keeps a null def, which stops both marking walks
            // at it.
            if (d != TAC_NONE && opt_defs(w, d) == 1) def[d] = in;
            if ((in->op == TAC_LOAD_PTR || in->op == TAC_STORE_PTR) && in->a_kind == TAC_OPND_REG && in->a.value >= 0 &&
                in->a.value < n)
                addr[in->a.value] = 1;
        }
    // Address registers: through the single definitions that are add, mul, shl.
    for (bool more = true; more;) {
        more = false;
        for (u32 r = 0; r < n; r++) {
            if (!addr[r] || !def[r]) continue;
            const TacInstr *d = def[r];
            if (d->op != TAC_ADD && d->op != TAC_MUL && d->op != TAC_SHL) continue;
            const TacOperand ops[2] = {tac_a(d), tac_b(d)};
            for (const TacOperand &o : ops)
                if (o.kind == TAC_OPND_REG && o.value >= 0 && o.value < n && !addr[o.value]) {
                    addr[o.value] = 1;
                    more = true;
                }
        }
    }
    // Scaled-address registers, three backward walks; a walk that marks
    // nothing new leaves the next one the same marks to start from, so the
    // walks stop there.
    bool grew = true;
    // Walking backwards meets a use before its definition in the same block, so a chain of
    // multiplies is marked in one walk; chains across blocks may need another. Stopping after
    // three only leaves some arithmetic unnumbered, as scaled does nothing but admit candidates.
    for (int round = 0; round < 3 && grew; round++) {
        grew = false;
        for (u32 b = 0; b < w->block_count; b++)
            for (u32 i = w->blocks[b].n; i-- > 0;) {
                const TacInstr *in = &w->blocks[b].v[i];
                u32 d = opt_def(in, n);
                if (d == TAC_NONE) continue;
                bool mark_ops = false;
                if ((in->op == TAC_ADD || in->op == TAC_SUB) && opt_reg_kind(w, d) == RK_PTR) {
                    grew |= !scaled[d];
                    scaled[d] = 1;
                    // A pointer subtraction is marked itself but does not pass the mark on to its
                    // operands.
                    mark_ops = in->op == TAC_ADD;
                } else if ((in->op == TAC_MUL || in->op == TAC_SHL) && scaled[d]) {
                    mark_ops = true;
                }
                if (!mark_ops) continue;
                const TacOperand ops[2] = {tac_a(in), tac_b(in)};
                for (const TacOperand &o : ops)
                    if (o.kind == TAC_OPND_REG && o.value >= 0 && o.value < n && def[o.value] &&
                        (def[o.value]->op == TAC_MUL || def[o.value]->op == TAC_SHL)) {
                        grew |= !scaled[o.value];
                        scaled[o.value] = 1;
                    }
            }
    }
    // Freed before the rewriting starts: its pointers lead into the blocks' instruction arrays,
    // whose entries are about to move.
    opt_free(def);
    LvnEntry *tab = nullptr;
    u32 tab_size = 0;
    bool changed = false;
    for (u32 b = 0; b < w->block_count; b++) {
        OptList *l = &w->blocks[b];
        // A power of two, so that the mask can wrap the probe, and over twice the instruction
        // count, so that an empty slot always remains. 7 instructions need 16 slots, 8 need 32.
        u32 need = 16;
        while (need < 2 * l->n + 2) need *= 2;
        if (need > tab_size) {
            LvnEntry *t = static_cast<LvnEntry *>(opt_realloc(tab, need * sizeof(LvnEntry)));
            // Stopping here is still consistent: finished blocks are compacted, this one is
            // untouched, and the final renaming covers them all.
            if (!t) break;
            tab = t;
            tab_size = need;
        }
        // The block's own share of the table: a key is found wherever it
        // lands, so the table's size changes no answer.
        memset(tab, 0, need * sizeof(LvnEntry));
        u32 mask = need - 1;
        u32 out = 0;
        for (u32 i = 0; i < l->n; i++) {
            // Until the first instruction goes, the map is empty and every
            // instruction stays where it is: nothing to rename or move.
            if (changed) {
                TacInstr moved = l->v[i];
                // Renaming comes before the key is built, so one merge can expose another: once r7
                // is replaced by r4, r2 * r7 gets the same key as an earlier r2 * r4.
                opt_subst(&moved, map, n);
                l->v[out] = moved;
            }
            const TacInstr &in = l->v[out++];
            if (in.op == TAC_STORE && in.a.value >= 0 && in.a.value < w->local_count) gen[in.a.value]++;
            u32 d = opt_def(&in, n);
            if (d == TAC_NONE || d < w->f->param_count || opt_defs(w, d) != 1 || addr[d] || early[d]) continue;
            bool cand = false;
            if (in.op == TAC_CONST_INT) cand = true;
            else if (in.op == TAC_LOAD && in.a.value >= 0 && in.a.value < w->local_count && !w->addr_taken[in.a.value])
                cand = true;
            else if (scaled[d] && in.a_kind == TAC_OPND_REG &&
                     ((arith_op(in.op) && (in.b_kind == TAC_OPND_REG || in.b_kind == TAC_OPND_IMM)) || in.op == TAC_CAST)) {
                cand = true;
                const TacOperand ops[2] = {tac_a(&in), tac_b(&in)};
                for (const TacOperand &o : ops)
                    if (o.kind == TAC_OPND_REG && (o.value < 0 || o.value >= n || opt_defs(w, static_cast<u32>(o.value)) != 1)) cand = false;
            }
            if (!cand) continue;
            LvnEntry key;
            memset(&key, 0, sizeof key);
            key.op = in.op;
            key.dst = d;
            // Equal values in registers of different kinds stay apart, so a register is only
            // replaced by one of its own kind.
            key.dkind = opt_reg_kind(w, d);
            key.akind = in.a_kind;
            key.aval = in.a.value;
            key.bkind = in.b_kind;
            key.bval = in.b.value;
            key.extra = in.extra;
            if (in.op == TAC_LOAD) {
                key.bkind = TAC_OPND_IMM;
                // The store count takes the place of the second operand. A load before any store
                // to its local has count 0 and one after a store has 1, so the two do not match.
                key.bval = gen[in.a.value];
            }
            if (commutative(in.op) && key.akind == TAC_OPND_REG && key.bkind == TAC_OPND_REG && key.bval < key.aval) {
                i64 t = key.aval;
                key.aval = key.bval;
                key.bval = t;
            }
            // Only the low 32 bits of each value are mixed in and the kind of b is left out; the
            // full comparison below settles any collision.
            u32 h = (in.op ^ 0x739D0383u) * 435u;
            h = (h ^ key.dkind) * 435u;
            h = (h ^ key.akind) * 435u;
            h = (h ^ static_cast<u32>(key.aval)) * 435u;
            h = (h ^ static_cast<u32>(key.bval)) * 435u;
            h = (h ^ key.extra) * 435u;
            u32 slot = h & mask;
            bool hit = false;
            for (u32 probe = 0; probe < need && tab[slot].used; probe++, slot = (slot + 1) & mask) {
                const LvnEntry &e = tab[slot];
                if (e.op == key.op && e.dkind == key.dkind && same_opnd(e.akind, e.aval, key.akind, key.aval) &&
                    same_opnd(e.bkind, e.bval, key.bkind, key.bval) && e.extra == key.extra) {
                    // Only registers whose instruction stayed enter the table, so e.dst is never
                    // itself replaced and one lookup in map gives the final register.
                    map[d] = e.dst;
                    // Steps back over the slot just written, so the next instruction kept
                    // overwrites it, or the new length cuts it off.
                    out--;  // the instruction goes
                    changed = true;
                    hit = true;
                    break;
                }
            }
            if (!hit && !tab[slot].used) {
                key.used = 1;
                tab[slot] = key;
            }
        }
        l->n = out;
    }
    // A use may sit in a block that was passed before its register was replaced, such as a
    // lower-numbered block that runs later. Without this walk it would read a register that
    // nothing defines any more.
    if (changed)
        for (u32 b = 0; b < w->block_count; b++)
            for (u32 i = 0; i < w->blocks[b].n; i++) opt_subst(&w->blocks[b].v[i], map, n);
    opt_free(tab), opt_free(addr), opt_free(scaled), opt_free(map), opt_free(gen);
    return changed;
}
