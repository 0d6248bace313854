// Two promotion passes that run on their own: a jump into a block entered
// from nowhere else takes that block's code, and field addresses folded
// into the loads and stores that read them.
#include <cstdint>
#include <cstring>

#include "lower_ctx.h"
#include "promote.h"
#include "tac/tac_emit.h"

// A jump into a later block that no other jump or branch enters (the rest
// of a statement past an index check that proved needless, the join of an
// if with one way in) is that block's code itself: the machine takes one
// dispatch less. The block left behind, entered from nowhere, only returns.
// A block without an end of its own runs on into the next one and stays.
static void merge_single_entries(LowerContext *c, TacFn *f) {
    if (!f || f->asm_code || f->block_count < 2) return;
    BlockLinks *links = lwr_block_links(c, f);
    if (!links) return;
    for (u32 bi = 0; bi < f->block_count; bi++) {
        for (;;) {
            TacBlock *b = &f->blocks[bi];
            c->work++;
            if (!b->arena || links[bi].term >= b->instr_count) break;
            const TacInstr *j = &b->instrs[links[bi].term];
            if (j->op != TAC_JUMP || j->a.value <= static_cast<i64>(bi) || static_cast<u64>(j->a.value) >= f->block_count)
                break;
            u32 t = static_cast<u32>(j->a.value);
            TacBlock *tb = &f->blocks[t];
            if (links[t].preds != 1 || !tb->arena || links[t].term >= tb->instr_count) break;
            // The step block of a loop whose body calls stays its own: the
            // call is where an inlined body is joined again, and the
            // machine's optimiser keeps such a loop's step apart.
            const TacInstr *e = &tb->instrs[links[t].term];
            bool calls = false;
            for (u32 k = 0; k < links[bi].term && !calls; k++) calls = b->instrs[k].op == TAC_CALL || b->instrs[k].op == TAC_CALL_IND;
            if (calls && ((e->op == TAC_JUMP && e->a.value <= static_cast<i64>(t)) ||
                          (e->op == TAC_BRANCH && (e->b.value <= static_cast<i64>(t) || e->extra <= t))))
                break;
            u32 n = links[t].term + 1, at = links[bi].term;
            if (!tac_block_reserve(b, at + n)) break;
            for (u32 k = 0; k < n; k++) b->instrs[at + k] = tb->instrs[k];
            b->instr_count = at + n;
            c->work += n;
            links[bi].term = at + links[t].term;
            links[bi].nn = links[t].nn;
            links[bi].next[0] = links[t].next[0];
            links[bi].next[1] = links[t].next[1];
            TacInstr r = tb->instrs[links[t].term];
            r.op = TAC_RET;
            r.dst = TAC_NONE;
            tac_set_a(&r, k_tac_none);
            tac_set_b(&r, k_tac_none);
            r.extra = 0;
            tb->instrs[0] = r;
            tb->instr_count = 1;
            links[t].term = 0;
            links[t].nn = 0;
            links[t].preds = 0;
        }
    }
}

// An address made of a register and a constant offset, read only by whole
// word loads and stores through it, is the field form of those loads and
// stores: the machine runs one instruction where it ran two (or three with
// the constant). The register must hold the same value at every such read:
// a parameter the body never writes, or a register written once in the
// entry block (which no jump enters); otherwise every read is in the
// address's own block after it, with the register not written between, or
// the register is written once, in a block no way leads back into, before
// the address is made (in a block that runs before the address's on every
// way in, or earlier in the same block), and every read of the address is
// after it in its block or in a block the address's own runs before on
// every way in: the read sees the value the address was made of. Inside a
// loop the machine runs the add and the access as one group already, and
// the field form there costs it more. Runs last, and only where lowering
// took a field's address through a pointer or of a global's element: the
// passes before it follow loads and stores by their address.
void lwr_fold_field_addresses(LowerContext *c, TacFn *f, const u8 *is_local, const BlockLinks *links) {
    const u32 nr = f->reg_count, nb = f->block_count;
    if (!nr || !nb) return;
    u32 *defs = static_cast<u32 *>(zirk_arena_alloc(c->arena, 4ull * nr, 4));
    u32 *reads = static_cast<u32 *>(zirk_arena_alloc(c->arena, 4ull * nr, 4));
    u32 *uses = static_cast<u32 *>(zirk_arena_alloc(c->arena, 4ull * nr, 4));
    TacInstr **def = static_cast<TacInstr **>(zirk_arena_alloc(c->arena, sizeof(TacInstr *) * nr, 8));
    u32 *home = static_cast<u32 *>(zirk_arena_alloc(c->arena, 4ull * nr, 4));  // the block of a register's last write
    if (!defs || !reads || !uses || !def || !home) return;
    memset(defs, 0, 4ull * nr);
    memset(reads, 0, 4ull * nr);
    memset(uses, 0, 4ull * nr);
    bool entered = false;  // a jump or branch goes to the entry block
    u32 entry_end = f->blocks[0].instr_count;
    for (u32 bi = 0; bi < nb; bi++)
        for (u32 i = 0; i < f->blocks[bi].instr_count; i++) {
            TacInstr *in = &f->blocks[bi].instrs[i];
            c->work++;
            if (in->op == TAC_VEC || in->op == TAC_VEC_GET || in->op == TAC_ASM || in->op == TAC_YIELD) return;
            if (in->op == TAC_JUMP && in->a.value == 0) entered = true;
            if (in->op == TAC_BRANCH && (in->b.value == 0 || in->extra == 0)) entered = true;
            if (in->dst < nr) {
                defs[in->dst]++;
                def[in->dst] = in;
                home[in->dst] = bi;
            }
            if (in->a_kind == TAC_OPND_REG && in->a.value >= 0 && in->a.value < nr) {
                reads[in->a.value]++;
                // (A store of the address through itself keeps it.)
                bool word = (in->op == TAC_LOAD_PTR || in->op == TAC_STORE_PTR) && in->extra == 8;
                if (word && !(in->op == TAC_STORE_PTR && in->b_kind == TAC_OPND_REG && in->b.value == in->a.value)) uses[in->a.value]++;
            }
            if (in->b_kind == TAC_OPND_REG && in->b.value >= 0 && in->b.value < nr) reads[in->b.value]++;
            if (in->extra_reg < nr) reads[in->extra_reg]++;
        }
    const TacInstr *entry = f->blocks[0].instrs;
    u32 *fold = nullptr;  // 1 + the base of each address folded, 0: none
    u32 *at = nullptr;    // and its offset
    // Addresses of the last kind above (a base written once, reads in
    // other blocks), kept for the look at their reads once every block is
    // known. Without memory for the tables an address keeps its add.
    const u32 *idom = nullptr;
    u8 *looped = nullptr;  // by block: 0 not yet known, 1 no way leads back into it, 2 one does
    u32 *seen = nullptr, *stack = nullptr;
    TacInstr **later = nullptr;  // the adds of those addresses, by address register
    u32 nlater = 0;
    for (u32 bi = 0; bi < nb; bi++) {
        TacBlock *b = &f->blocks[bi];
        for (u32 i = 0; i < b->instr_count; i++) {
            TacInstr *in = &b->instrs[i];
            if (in->op != TAC_ADD || in->dst >= nr || in->dst < f->param_count || is_local[in->dst] || defs[in->dst] != 1) continue;
            u32 d = in->dst;
            if (!reads[d] || uses[d] != reads[d] || in->a_kind != TAC_OPND_REG || in->a.value < 0 || in->a.value >= nr) continue;
            u32 base = static_cast<u32>(in->a.value);
            if (base == d || reg_kind_of(f, base) != RK_PTR) continue;
            i64 off = -1;
            if (in->b_kind == TAC_OPND_IMM) {
                off = in->b.value;
            } else if (in->b_kind == TAC_OPND_REG && in->b.value >= 0 && in->b.value < nr && defs[in->b.value] == 1 &&
                       def[in->b.value]->op == TAC_CONST_INT && def[in->b.value]->a_kind == TAC_OPND_IMM) {
                off = def[in->b.value]->a.value;
            }
            if (off <= 0 || off >= 4096 || off % 8 != 0) continue;
            const TacInstr *bd = defs[base] == 1 ? def[base] : nullptr;
            bool fixed = (base < f->param_count && defs[base] == 0) || (bd && !entered && bd >= entry && bd < entry + entry_end);
            if (!fixed) {
                u32 found = 0;
                for (u32 k = i + 1; k < b->instr_count && k < i + 64; k++) {
                    const TacInstr *q = &b->instrs[k];
                    c->work++;
                    found += q->a_kind == TAC_OPND_REG && q->a.value == d;
                    if (q->dst == base) break;
                }
                if (found != reads[d]) {
                    if (!bd || defs[d] != 1) continue;
                    const u32 a = home[base];
                    if (a == bi && bd >= in) continue;
                    if (a != bi) {
                        if (!idom) idom = lwr_dominators(c, f, links);
                        if (!idom || !runs_before(idom, a, bi)) continue;
                    }
                    if (!later) {
                        later = static_cast<TacInstr **>(zirk_arena_alloc(c->arena, sizeof(TacInstr *) * nr, 8));
                        looped = static_cast<u8 *>(zirk_arena_alloc(c->arena, nb + 1ull, 1));
                        seen = static_cast<u32 *>(zirk_arena_alloc(c->arena, 4ull * nb + 4, 4));
                        stack = static_cast<u32 *>(zirk_arena_alloc(c->arena, 4ull * nb + 4, 4));
                        if (!later || !looped || !seen || !stack) {
                            later = nullptr;
                            continue;
                        }
                        memset(later, 0, sizeof(TacInstr *) * nr);
                        memset(looped, 0, nb + 1ull);
                        memset(seen, 0, 4ull * nb + 4);
                    }
                    if (!looped[a]) {
                        // Whether a way out of block a leads back into it.
                        u32 depth = 0;
                        bool back = false;
                        stack[depth++] = a;
                        while (depth && !back) {
                            u32 s[2], term;
                            u32 n = block_succs(f, stack[--depth], s, &term);
                            c->work++;
                            for (u32 k = 0; k < n && !back; k++) {
                                back = s[k] == a;
                                if (seen[s[k]] == a + 1) continue;
                                seen[s[k]] = a + 1;
                                stack[depth++] = s[k];
                            }
                        }
                        looped[a] = back ? 2 : 1;
                    }
                    if (looped[a] != 1) continue;
                    later[d] = in;
                    nlater++;
                    continue;
                }
            }
            if (!fold) {
                fold = static_cast<u32 *>(zirk_arena_alloc(c->arena, 4ull * nr, 4));
                at = static_cast<u32 *>(zirk_arena_alloc(c->arena, 4ull * nr, 4));
                if (!fold || !at) return;
                memset(fold, 0, 4ull * nr);
            }
            fold[d] = base + 1;
            at[d] = static_cast<u32>(off);
            if (in->b_kind == TAC_OPND_REG) reads[in->b.value]--;
            in->op = PROMOTE_DEAD;
        }
    }
    if (nlater && !idom) idom = lwr_dominators(c, f, links);
    if (nlater && idom) {
        // Each read of such an address must come after its add in the add's
        // block, or in a block the add's runs before on every way in.
        for (u32 bi = 0; bi < nb; bi++) {
            const TacBlock *b = &f->blocks[bi];
            for (u32 i = 0; i < b->instr_count; i++) {
                const TacInstr *q = &b->instrs[i];
                c->work++;
                const i64 rr[3] = {q->a_kind == TAC_OPND_REG ? q->a.value : -1, q->b_kind == TAC_OPND_REG ? q->b.value : -1,
                                   q->extra_reg < nr ? static_cast<i64>(q->extra_reg) : -1};
                for (u32 k = 0; k < 3; k++) {
                    if (rr[k] < 0 || rr[k] >= nr || !later[rr[k]]) continue;
                    const u32 d = static_cast<u32>(rr[k]), db = home[d];
                    if (db == bi ? q <= later[d] : !runs_before(idom, db, bi)) later[d] = nullptr;
                }
            }
        }
        for (u32 d = 0; d < nr; d++) {
            TacInstr *in = later[d];
            if (!in) continue;
            if (!fold) {
                fold = static_cast<u32 *>(zirk_arena_alloc(c->arena, 4ull * nr, 4));
                at = static_cast<u32 *>(zirk_arena_alloc(c->arena, 4ull * nr, 4));
                if (!fold || !at) return;
                memset(fold, 0, 4ull * nr);
            }
            fold[d] = static_cast<u32>(in->a.value) + 1;
            at[d] = static_cast<u32>(in->b_kind == TAC_OPND_IMM ? in->b.value : def[in->b.value]->a.value);
            if (in->b_kind == TAC_OPND_REG) reads[in->b.value]--;
            in->op = PROMOTE_DEAD;
        }
    }
    if (!fold) return;
    for (u32 bi = 0; bi < nb; bi++) {
        TacBlock *b = &f->blocks[bi];
        u32 w = 0;
        for (u32 i = 0; i < b->instr_count; i++) {
            TacInstr *in = &b->instrs[i];
            c->work++;
            if (in->op == PROMOTE_DEAD) continue;
            if (in->op == TAC_CONST_INT && in->dst < nr && in->dst >= f->param_count && !reads[in->dst] && defs[in->dst] == 1 &&
                !is_local[in->dst])
                continue;
            if ((in->op == TAC_LOAD_PTR || in->op == TAC_STORE_PTR) && in->a_kind == TAC_OPND_REG && in->a.value >= 0 &&
                in->a.value < nr && fold[in->a.value]) {
                u32 d = static_cast<u32>(in->a.value);
                in->a.value = fold[d] - 1;
                if (in->op == TAC_LOAD_PTR) {
                    in->op = TAC_LOAD_FIELD;
                    tac_set_b(in, tac_imm(at[d]));
                    in->extra = 8;
                } else {
                    in->op = TAC_STORE_FIELD;
                    in->extra = (8u << TAC_STORE_FIELD_WIDTH_SHIFT) | at[d];
                }
            }
            if (w != i) b->instrs[w] = *in;
            w++;
        }
        b->instr_count = w;
    }
}

void lwr_merge_single_entries(LowerContext *c, TacFn *f) { lwr_in_scratch(c, f, merge_single_entries); }
