// Test helpers of the register allocator: a builder for problems, a random
// function generator (loops, ordinary and rare calls, copies), and a checker
// that replays a result against the function. The checker has its own
// liveness and follows the contents of every register and memory slot
// through instructions, calls (with their save masks), location changes
// inside blocks and edge moves, so it judges a result without trusting any
// of the allocator's analysis.
#pragma once

#include "codegen/ra/ra.h"
#include "../tac/test_rng.h"

#include <stdio.h>
#include <string>
#include <vector>

namespace {

// Builds register allocation problems as flat arrays, by hand or at random, and judges an
// allocator's answer by simulating it. An RaFn gathers the function, problem() lends its arrays as
// an RaProblem, and ra_check and ra_dump take that problem together with the result. Each block is
// built as block(), its instr() calls, then end_block(), because the start arrays hold running
// offsets and each new offset closes the item before it. In the checker, instruction i reads at
// position 2*i and writes at 2*i+1.
struct RaFn {
    std::vector<u32> block_start{0}, succ, use_start{0}, use_vreg, def_start{0}, def_vreg, copy_src, alt_hint;
    std::vector<u8> instr_flags, vreg_flags, reg_preserved;
    std::vector<u32> pref_reg;
    u32 vreg_count = 0;
    u8 loop_promotion = 1, caller_saved_ok = 0;
    bool with_copies = true;

    // Two entries are pushed per block, so the successors of block b sit at succ[2*b] and
    // succ[2*b+1].
    void block(u32 s0 = RA_NONE, u32 s1 = RA_NONE) {
        succ.push_back(s0);
        succ.push_back(s1);
    }
    // Closes the current block: blocks are opened by block(), filled by instr().
    void end_block() { block_start.push_back((u32)instr_flags.size()); }
    // Operands go into shared flat arrays; the new size ends this instruction and starts the next.
    // Uses {4, 7} and then {2} give use_start 0, 2, 3 and use_vreg 4, 7, 2. Copy and hint get an
    // entry even when absent, which keeps their index equal to the instruction number.
    void instr(std::vector<u32> uses, std::vector<u32> defs, u8 flags = 0, u32 copy = RA_NONE, u32 hint = RA_NONE) {
        for (u32 u : uses) use_vreg.push_back(u);
        for (u32 d : defs) def_vreg.push_back(d);
        use_start.push_back((u32)use_vreg.size());
        def_start.push_back((u32)def_vreg.size());
        instr_flags.push_back(flags);
        copy_src.push_back(copy);
        alt_hint.push_back(hint);
    }
    // The pointers lead straight into the vectors, so the problem is valid only while this RaFn
    // lives and is not added to: a push may reallocate an array.
    RaProblem problem() const {
        RaProblem p = {};
        p.vreg_count = vreg_count;
        p.instr_count = (u32)instr_flags.size();
        p.block_count = (u32)block_start.size() - 1;
        p.block_start = block_start.data();
        p.succ = succ.data();
        p.use_start = use_start.data();
        p.use_vreg = use_vreg.data();
        p.def_start = def_start.data();
        p.def_vreg = def_vreg.data();
        p.instr_flags = instr_flags.data();
        p.copy_src = with_copies ? copy_src.data() : nullptr;
        p.alt_hint = alt_hint.data();
        // An empty array is passed as null, which the checker reads as flags of 0 for every value.
        p.vreg_flags = vreg_flags.empty() ? nullptr : vreg_flags.data();
        p.pref_reg = pref_reg.empty() ? nullptr : pref_reg.data();
        p.reg_count = (u32)reg_preserved.size();
        p.reg_preserved = reg_preserved.data();
        p.loop_promotion = loop_promotion;
        p.caller_saved_ok = caller_saved_ok;
        return p;
    }
};

// A random function of at most 64 values: blocks fall through or branch
// anywhere (back edges make loops, some nested), instructions compute,
// copy, and call (some calls flagged rare); flags and preferences are
// sprinkled over values.
inline RaFn ra_random_fn(SplitMix64 &rng) {
    // All choices draw from one generator, so adding, dropping or reordering a draw changes every
    // function that follows for the same seed.
    RaFn fn;
    u32 nb = 1 + (u32)rng.below(12);
    fn.vreg_count = 1 + (u32)rng.below(rng.below(4) == 0 ? 64 : 24);
    u32 nregs = 1 + (u32)rng.below(8);
    for (u32 r = 0; r < nregs; r++) fn.reg_preserved.push_back(rng.below(2));
    fn.loop_promotion = rng.below(5) != 0;
    fn.caller_saved_ok = rng.below(4) == 0;
    fn.with_copies = rng.below(6) != 0;
    for (u32 v = 0; v < fn.vreg_count; v++) {
        u32 k = (u32)rng.below(24);
        fn.vreg_flags.push_back(k == 0 ? RA_VREG_IGNORE : k == 1 ? RA_VREG_MEMORY : k < 5 ? RA_VREG_NEEDS_PRESERVED : 0);
        // The draw can give nregs or nregs + 1, registers outside the pool, so the allocator also
        // meets preferences it cannot grant.
        fn.pref_reg.push_back(rng.below(6) == 0 ? (u32)rng.below(nregs + 2) : RA_NONE);
    }
    // Clearing the filled array makes problem() pass null, which covers runs without any flags.
    if (rng.below(3) == 0) fn.vreg_flags.clear();
    if (rng.below(3) == 0) fn.pref_reg.clear();
    // About one operand in 40 gets an id from vreg_count to vreg_count + 2, which names no value;
    // uses() and defs() in the checker drop such ids.
    auto val = [&]() { return rng.below(40) == 0 ? fn.vreg_count + (u32)rng.below(3) : (u32)rng.below(fn.vreg_count); };
    for (u32 b = 0; b < nb; b++) {
        u32 s0 = b + 1 < nb ? b + 1 : RA_NONE, s1 = RA_NONE;
        // Shapes 0 to 2 can pick b itself, a loop of one block. Shapes 3 and 4 can draw nb, one
        // past the last block, which the checker takes as no edge. Shape 5 may leave the next
        // block unreachable.
        u32 shape = (u32)rng.below(8);
        if (shape < 3) s1 = (u32)rng.below(b + 1);  // back edge: a loop
        else if (shape < 5) s1 = (u32)rng.below(nb + 1);
        else if (shape == 5) s0 = (u32)rng.below(nb);
        else if (shape == 6 && b + 1 == nb) s0 = RA_NONE;
        // Both slots can name the same block, a case for which the checker's edge step has its own
        // rule.
        if (rng.below(10) == 0) s1 = s0;
        fn.block(s0, s1);
        // Zero is possible, so empty blocks occur and edges meet without an instruction between
        // them.
        u32 ni = (u32)rng.below(7);
        for (u32 i = 0; i < ni; i++) {
            u32 kind = (u32)rng.below(10);
            std::vector<u32> uses, defs;
            u8 flags = 0;
            u32 copy = RA_NONE, hint = RA_NONE;
            if (kind < 3) {  // copy
                u32 s = val();
                uses.push_back(s);
                defs.push_back(val());
                // The source is also listed as a use, because liveness looks only at uses;
                // copy_src merely tells that the contents pass on.
                copy = s;
            } else if (kind < 5) {  // call
                flags = RA_INSTR_CALL | (rng.below(2) ? RA_INSTR_RARE_CALL : 0);
                for (u32 k = (u32)rng.below(3); k-- > 0;) uses.push_back(val());
                if (rng.below(2)) defs.push_back(val());
            } else {
                for (u32 k = 1 + (u32)rng.below(2); k-- > 0;) uses.push_back(val());
                for (u32 k = (u32)rng.below(3); k-- > 0;) defs.push_back(val());
                if (rng.below(4) == 0) flags |= RA_INSTR_EARLY_DEF;
                if (rng.below(4) == 0) hint = val();
            }
            fn.instr(uses, defs, flags, copy, hint);
        }
        fn.end_block();
    }
    return fn;
}

// Replays result r against problem p; answers an empty string when the
// result is sound, else what is wrong and where.
inline std::string ra_check(const RaProblem &p, const RaResult &r) {
    char msg[256];
    msg[0] = 0;
    u32 vc = p.vreg_count, nb = p.block_count, ic = p.instr_count;
    if (!r.reg) return "no reg array";
    if (vc == 0) return "";
    // A result without ranges is accepted only if it puts no value in a register.
    if (!r.range_start) {
        for (u32 v = 0; v < vc; v++)
            if (r.reg[v] != -1) return "value in a register without ranges";
        return "";
    }
    // Sets of values are bits of one u64, so value 63 is the last that fits.
    if (vc > 64) return "checker takes at most 64 values";
    auto flags = [&](u32 v) -> u8 { return p.vreg_flags ? p.vreg_flags[v] : 0; };
    auto rep = [&](u32 v) { return r.rep ? r.rep[v] : v; };
    // Numbers all places in one index: registers below 32, memory slots from 32 on. A value 5 with
    // representative 3 and no register is at 35, the slot shared by everything that representative
    // 3 stands for.
    auto loc = [&](u32 v, u32 pos) -> u32 {
        i32 g = ra_reg_at(&r, v, pos);
        return g >= 0 ? (u32)g : 32 + rep(v);
    };
    auto uses = [&](u32 i) {
        u64 s = 0;
        for (u32 k = p.use_start[i]; k < p.use_start[i + 1]; k++)
            if (p.use_vreg[k] < vc) s |= 1ull << p.use_vreg[k];
        return s;
    };
    auto defs = [&](u32 i) {
        u64 s = 0;
        for (u32 k = p.def_start[i]; k < p.def_start[i + 1]; k++)
            if (p.def_vreg[k] < vc) s |= 1ull << p.def_vreg[k];
        return s;
    };
    for (u32 v = 0; v < vc; v++) {
        // The range test must come first, as the second test uses rep(v) as an index.
        if (rep(v) >= vc || rep(rep(v)) != rep(v)) return "representative is not its own";
        for (u32 k = r.range_start[v]; k < r.range_start[v + 1]; k++) {
            i32 g = r.range_reg[k];
            if (g < -1 || g >= (i32)p.reg_count) return "register out of the pool";
            if (g >= 0 && !((r.used_regs >> g) & 1)) return "used_regs misses a register";
            if ((flags(v) & (RA_VREG_IGNORE | RA_VREG_MEMORY)) && g != -1) return "memory value in a register";
            // With caller_saved_ok set, this demand is waived and the call step of the simulation
            // alone judges such registers.
            if ((flags(v) & RA_VREG_NEEDS_PRESERVED) && !p.caller_saved_ok && g >= 0 && !p.reg_preserved[g])
                return "a value that needs a preserved register holds one that is not";
        }
        if (r.range_start[v + 1] <= r.range_start[v] || r.range_pos[r.range_start[v]] != 0) return "ranges do not start at 0";
        // Only even positions may bring a new location. A range starting at 7, the write of
        // instruction 3, must name the same register as position 6.
        for (u32 k = r.range_start[v]; k < r.range_start[v + 1]; k++)
            if (r.range_pos[k] % 2 && ra_reg_at(&r, v, r.range_pos[k]) != ra_reg_at(&r, v, r.range_pos[k] - 1))
                return "a location changes between an instruction's reads and its writes";
    }
    // Own liveness: per block, values read before written and live-out.
    std::vector<u64> in(nb, 0), out(nb, 0), gen(nb, 0), kill(nb, 0);
    for (u32 b = 0; b < nb; b++)
        for (u32 i = p.block_start[b]; i < p.block_start[b + 1]; i++) {
            // Uses are taken before this instruction's writes enter kill, because an instruction
            // reads first: v1 = v1 + 1 makes v1 live into the block.
            gen[b] |= uses(i) & ~kill[b];
            kill[b] |= defs(i);
        }
    // Live sets start empty and only grow, so the loop ends; loops in the function may need
    // several rounds.
    for (bool again = true; again;) {
        again = false;
        for (u32 b = 0; b < nb; b++) {
            u64 o = 0;
            for (u32 k = 0; k < 2; k++)
                if (p.succ[2 * b + k] < nb) o |= in[p.succ[2 * b + k]];
            u64 n = gen[b] | (o & ~kill[b]);
            if (n != in[b] || o != out[b]) again = true;
            in[b] = n;
            out[b] = o;
        }
    }
    if (r.call_save)
        for (u32 i = 0; i < ic; i++) {
            // Both bits are required: the rare flag without the call flag does not permit a save
            // mask.
            bool rare = (p.instr_flags[i] & (RA_INSTR_CALL | RA_INSTR_RARE_CALL)) == (RA_INSTR_CALL | RA_INSTR_RARE_CALL);
            if (!rare && (r.call_save[i] || r.call_restore[i])) return "save mask at an instruction that is no rare call";
            if (r.call_restore[i] & ~r.call_save[i]) return "restore without save";
        }
    u32 nloc = 32 + vc;
    typedef std::vector<u64> State;  // per location: the values whose current contents it holds
    std::vector<State> entry(nb);
    std::vector<bool> seen(nb, false);
    State s0(nloc, 0);
    // Values live into block 0 have no write before their first read, so they are taken as already
    // present at their position 0 location.
    for (u32 v = 0; v < vc; v++)
        if ((in[0] >> v) & 1) s0[loc(v, 0)] |= 1ull << v;
    entry[0] = s0;
    seen[0] = true;
    auto block_first = [&](u32 b) { return 2 * p.block_start[b]; };
    // For instructions 3 and 4 the block spans positions 6 to 9; an empty block has its first
    // position as its last. Used for messages only.
    auto block_last = [&](u32 b) {
        return p.block_start[b + 1] == p.block_start[b] ? 2 * p.block_start[b] : 2 * p.block_start[b + 1] - 1;
    };

    // Runs block b from st; with check set, reports the first fault in msg.
    auto run = [&](u32 b, State st, bool check) -> State {
        std::vector<u64> after(p.block_start[b + 1] - p.block_start[b] + 1, 0);
        // Walks backwards from the live-out set, so that after[] holds what is live just behind
        // each instruction.
        u64 live = out[b];
        for (u32 i = p.block_start[b + 1]; i-- > p.block_start[b];) {
            after[i - p.block_start[b]] = live;
            live = (live & ~defs(i)) | uses(i);
        }
        // Demands that each value of the set is current in its location at pos. Once msg is filled
        // it does nothing, so the first fault is kept.
        auto verify = [&](u64 set, u32 pos, const char *what, u32 i) {
            if (!check || msg[0]) return;
            for (u32 v = 0; v < vc; v++) {
                if (!((set >> v) & 1)) continue;
                u32 l = loc(v, pos);
                if (!((st[l] >> v) & 1)) {
                    snprintf(msg, sizeof msg, "%s: value %u lost from location %u at position %u (instruction %u)", what, v, l, pos, i);
                    return;
                }
                // Two needed values may share a register only under one representative, even if
                // they happen to hold equal contents. Memory slots need no such test, as their
                // number comes from the representative.
                for (u32 w = v + 1; w < vc; w++)
                    if (((set >> w) & 1) && l < 32 && loc(w, pos) == l && rep(w) != rep(v)) {
                        snprintf(msg, sizeof msg, "values %u and %u share register %u at position %u", v, w, l, pos);
                        return;
                    }
            }
        };
        if (check) verify(in[b], block_first(b), "block entry", RA_NONE);
        // The first instruction is left out of the location change below, since a change at a
        // block boundary is the job of the edge moves.
        for (u32 i = p.block_start[b]; i < p.block_start[b + 1]; i++) {
            // A location change inside the block moves the value's contents
            // before the instruction reads, all of them at once.
            if (i > p.block_start[b]) {
                // Reading from st and writing to nw lets two values swap registers without losing
                // either. A representative that is no longer live moves too, and can overwrite a
                // live value, which the next verify then reports.
                State nw = st;
                for (u32 v = 0; v < vc; v++) {
                    u32 from = loc(v, 2 * i - 1), to = loc(v, 2 * i);
                    if (rep(v) == v && from != to) nw[to] = st[from];
                }
                st = nw;
            }
            u64 a = after[i - p.block_start[b]], d = defs(i), u = uses(i);
            bool early = p.instr_flags[i] & RA_INSTR_EARLY_DEF;
            // Covers the values read here and those that live on past the instruction without
            // being rewritten by it.
            verify(u | (a & ~d), 2 * i, "read", i);
            u64 copied = 0;
            // Taken before the call and the write change st, because the target may be the
            // source's own location.
            if (p.copy_src && p.copy_src[i] < vc) copied = st[loc(p.copy_src[i], 2 * i)];
            auto write = [&](u32 pos) {
                for (u32 v = 0; v < vc; v++) {
                    if (!((d >> v) & 1)) continue;
                    // A new definition makes old contents stale everywhere; without this, a
                    // leftover copy in another location would still pass as current.
                    for (u64 &x : st) x &= ~(1ull << v);
                }
                for (u32 v = 0; v < vc; v++) {
                    if (!((d >> v) & 1)) continue;
                    u32 l = loc(v, pos);
                    // A copy v2 = v1 from a register holding {v1} leaves {v1, v2} in the target,
                    // so both can share it afterwards. Any other instruction leaves just its
                    // result.
                    st[l] = (p.copy_src && p.copy_src[i] < vc ? copied & ~d : 0) | (1ull << v);
                }
                // Two results of one instruction in one location: only the last survives.
            };
            // Early results land while the operands are still needed, so all of them must fit side
            // by side at the read position.
            if (early) {
                write(2 * i);
                verify(u | (a & ~d) | d, 2 * i, "early write", i);
            }
            if (p.instr_flags[i] & RA_INSTR_CALL) {
                // Only restored registers keep their contents over the call; a save without a
                // restore does not.
                u32 keep = r.call_restore ? r.call_restore[i] : 0;
                u64 across = a & ~d;
                for (u32 v = 0; v < vc && check && !msg[0]; v++) {
                    if (!((across >> v) & 1)) continue;
                    i32 g = ra_reg_at(&r, v, 2 * i);
                    if (g >= 0 && !p.reg_preserved[g] && !((keep >> g) & 1))
                        snprintf(msg, sizeof msg, "value %u crosses call %u in clobbered register %d", v, i, g);
                }
                // Clearing comes before the normal write, so a result may be placed in a register
                // that the call destroys. Memory slots are untouched.
                for (u32 g = 0; g < p.reg_count; g++)
                    if (!p.reg_preserved[g] && !((keep >> g) & 1)) st[g] = 0;
            }
            if (!early) write(2 * i + 1);
            // Results are checked even if nobody reads them later, so a dead result may not land
            // on a live value.
            verify(a | d, 2 * i + 1, "write", i);
        }
        return st;
    };
    // Applies the moves of slot k of block b to the state that leaves the block.
    auto edge = [&](u32 b, u32 k, State st, bool check) -> State {
        if (!r.edge_move_start) return st;
        u32 e = 2 * b + k;
        // When both slots lead to the same block, the moves must stand on the first slot, and the
        // second slot replays them so that both paths arrive in the same state.
        if (k == 1 && p.succ[2 * b] == p.succ[2 * b + 1]) {
            if (check && r.edge_move_start[e] != r.edge_move_start[e + 1] && !msg[0])
                snprintf(msg, sizeof msg, "moves on the second slot of block %u to the same successor", b);
            e = 2 * b;
        }
        // All moves of an edge happen at once, each reading the state before any of them, so the
        // allocator's list may contain cycles.
        State nw = st;
        for (u32 m = r.edge_move_start[e]; m < r.edge_move_start[e + 1]; m++) {
            u32 v = r.move_vreg[m];
            if (v >= vc || rep(v) != v) {
                if (check && !msg[0]) snprintf(msg, sizeof msg, "move of a value that is no representative");
                continue;
            }
            // A negative register means the slot of v: a move of v4 from -1 to 2 copies location
            // 36 into register 2.
            u32 from = r.move_from[m] >= 0 ? (u32)r.move_from[m] : 32 + v;
            u32 to = r.move_to[m] >= 0 ? (u32)r.move_to[m] : 32 + v;
            if (from >= nloc || to >= nloc) continue;
            nw[to] = st[from];
        }
        return nw;
    };
    // Contents only shrink as paths meet, so iterate to the fixed point, then check once.
    std::vector<u32> work{0};
    // The first arrival at a block sets its entry state, later ones are intersected with it. If
    // one path brings {v1, v2} in a register and another {v1}, only v1 remains. A block is run
    // again only when its entry lost something, so the work ends.
    while (!work.empty()) {
        u32 b = work.back();
        work.pop_back();
        State x = run(b, entry[b], false);
        for (u32 k = 0; k < 2; k++) {
            u32 s = p.succ[2 * b + k];
            if (s >= nb) continue;
            State y = edge(b, k, x, false);
            if (!seen[s]) {
                seen[s] = true;
                entry[s] = y;
                work.push_back(s);
                continue;
            }
            bool changed = false;
            for (u32 l = 0; l < nloc; l++) {
                u64 m = entry[s][l] & y[l];
                if (m != entry[s][l]) changed = true;
                entry[s][l] = m;
            }
            if (changed) work.push_back(s);
        }
    }
    msg[0] = 0;
    // Reporting waits for the final entry states, because an earlier one may still claim contents
    // that another path does not bring.
    for (u32 b = 0; b < nb && !msg[0]; b++) {
        if (!seen[b]) continue;
        State x = run(b, entry[b], true);
        for (u32 k = 0; k < 2 && !msg[0]; k++) {
            u32 s = p.succ[2 * b + k];
            if (s >= nb) continue;
            State y = edge(b, k, x, true);
            // Tests the arriving state of this one edge, before merging, so the message can name
            // the edge that failed to deliver a live value.
            for (u32 v = 0; v < vc && !msg[0]; v++)
                if (((in[s] >> v) & 1) && !((y[loc(v, block_first(s))] >> v) & 1))
                    snprintf(msg, sizeof msg, "edge %u->%u: value %u not at its location %u (last position %u)", b, s, v,
                             loc(v, block_first(s)), block_last(b));
        }
    }
    return msg;
}

// The function and result as text, for the message of a failed check.
inline std::string ra_dump(const RaProblem &p, const RaResult &r) {
    std::string out;
    char line[256];
    for (u32 b = 0; b < p.block_count; b++) {
        snprintf(line, sizeof line, "block %u -> %d %d\n", b, (int)p.succ[2 * b], (int)p.succ[2 * b + 1]);
        out += line;
        for (u32 i = p.block_start[b]; i < p.block_start[b + 1]; i++) {
            snprintf(line, sizeof line, "  %u flags %u copy %d:", i, p.instr_flags[i], p.copy_src ? (int)p.copy_src[i] : -1);
            out += line;
            for (u32 k = p.use_start[i]; k < p.use_start[i + 1]; k++) out += " u" + std::to_string(p.use_vreg[k]);
            for (u32 k = p.def_start[i]; k < p.def_start[i + 1]; k++) out += " d" + std::to_string(p.def_vreg[k]);
            // The masks print as decimal numbers: save 5 means registers 0 and 2.
            if (r.call_save && (r.call_save[i] || r.call_restore[i]))
                out += " save " + std::to_string(r.call_save[i]) + " restore " + std::to_string(r.call_restore[i]);
            out += "\n";
        }
        if (r.edge_move_start)
            for (u32 k = 0; k < 2; k++)
                for (u32 m = r.edge_move_start[2 * b + k]; m < r.edge_move_start[2 * b + k + 1]; m++) {
                    snprintf(line, sizeof line, "  slot %u move v%u %d -> %d\n", k, r.move_vreg[m], r.move_from[m], r.move_to[m]);
                    out += line;
                }
    }
    out += "preserved:";
    for (u32 g = 0; g < p.reg_count; g++) out += " " + std::to_string(p.reg_preserved[g]);
    out += "\n";
    // Ranges print as position:register, so "0:2 6:-1" is register 2 from position 0 and memory
    // from position 6, the read of instruction 3.
    for (u32 v = 0; v < p.vreg_count && r.range_start; v++) {
        snprintf(line, sizeof line, "v%u flags %u rep %u:", v, p.vreg_flags ? p.vreg_flags[v] : 0, r.rep ? r.rep[v] : v);
        out += line;
        for (u32 k = r.range_start[v]; k < r.range_start[v + 1]; k++)
            out += " " + std::to_string(r.range_pos[k]) + ":" + std::to_string(r.range_reg[k]);
        out += "\n";
    }
    return out;
}

}  // namespace
