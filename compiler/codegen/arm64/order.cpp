// The order planned blocks are laid out in: the blocks the entry reaches in
// reverse postorder of a depth-first walk that takes a branch's else target
// before its then target (so the then target follows the branch when the
// walk reached it from there), every edge resolved past empty and jump-only
// blocks; then the rare blocks (a test for equality's unlikely arm, and
// what they reach that the first walk did not, placed by walks of their
// own), out of the way; then every block no walk placed, in block order,
// marked unreachable. Last, a loop whose head tests for the exit has the
// head moved below its last back edge: the loop then tests at its bottom,
// one conditional branch back, and is entered by a jump to the test or
// by a copy of it.
#include <cstdlib>
#include <cstring>

#include "../../tac/opt_inline.h"
#include "../chunk.h"
#include "a64.h"

// Successors from b's first live terminator: 0 the then target, the jump's
// or the next block, 1 the else target; TAC_NONE none. Returns the
// terminator's op, TAC_NONE when the block falls through.
static u32 block_succ(const A64Plan *plan, u32 b, u32 s[2]) {
    s[0] = b + 1 < plan->block_count ? b + 1 : TAC_NONE;
    s[1] = TAC_NONE;
    for (u32 k = plan->block_start[b]; k < plan->block_start[b + 1]; k++) {
        const A64PlanIns *p = &plan->ins[k];
        if (p->dead) continue;
        const TacInstr *in = &p->in;
        if (in->op == TAC_BRANCH) {
            s[0] = static_cast<u32>(in->b.value), s[1] = in->extra;
        } else if (in->op == TAC_JUMP) {
            s[0] = static_cast<u32>(in->a.value);
        } else if (in->op == TAC_RET) {
            s[0] = TAC_NONE;
        } else {
            continue;
        }
        return in->op;
    }
    return TAC_NONE;
}

// Moves each loop head that branches out of the loop to just after the
// block at the highest position among the first hot ones that goes back
// to it. The entry block, a self-loop, a head whose arms meet or lead back
// to itself, a head whose body does not follow it and one whose other arm
// stays inside the loop (an if, not the exit test) stay where they are.
static void plan_rotate(A64Plan *plan, u32 hot) {
    u32 B = plan->block_count;
    if (hot > B) hot = B;
    if (!plan->order || hot < 3) return;
    u32 *pos = static_cast<u32 *>(codegen_malloc(sizeof(u32) * B));
    u32 *latch = static_cast<u32 *>(codegen_malloc(sizeof(u32) * B));
    u32 *heads = static_cast<u32 *>(codegen_malloc(sizeof(u32) * hot));
    if (pos && latch && heads) {
        for (u32 b = 0; b < B; b++) pos[b] = TAC_NONE, latch[b] = TAC_NONE;
        for (u32 m = 0; m < hot; m++) pos[plan->order[m]] = m;
        for (u32 m = 0; m < hot; m++) {
            u32 b = plan->order[m], s[2];
            block_succ(plan, b, s);
            for (u32 q = 0; q < 2; q++) {
                u32 h = s[q] < B ? a_thread(plan, s[q]) : TAC_NONE;
                if (h >= B || pos[h] == TAC_NONE || pos[h] < 1 || pos[h] > m) continue;
                if (latch[h] == TAC_NONE || pos[latch[h]] < m) latch[h] = b;
            }
        }
        // The heads in their positions before any move.
        u32 nh = 0;
        for (u32 m = 0; m < hot; m++)
            if (latch[plan->order[m]] != TAC_NONE) heads[nh++] = plan->order[m];
        for (u32 k = 0; k < nh; k++) {
            u32 h = heads[k], s[2];
            // An if-converted branch is no exit test.
            if (block_succ(plan, h, s) != TAC_BRANCH || plan->csel[h]) continue;
            u32 i = pos[h];
            if (i + 1 >= hot || latch[h] == h || pos[latch[h]] <= i) continue;
            u32 e = pos[latch[h]];
            u32 v = a_thread(plan, s[0]), w = a_thread(plan, s[1]);
            if (v == h || w == h || v == w) continue;
            if (v != plan->order[i + 1] && w != plan->order[i + 1]) continue;
            // The arm that does not follow must leave the span of the loop:
            // a head whose branch is an if inside the body tests no exit,
            // and moving it would put the real test's exit inside the loop.
            u32 out = v == plan->order[i + 1] ? w : v;
            if (out < B && pos[out] != TAC_NONE && pos[out] >= i && pos[out] <= e) continue;
            for (u32 m = i; m < e; m++) plan->order[m] = plan->order[m + 1], pos[plan->order[m]] = m;
            plan->order[e] = h;
            pos[h] = e;
            if (!plan->rotated) plan->rotated = static_cast<u8 *>(codegen_calloc(B + 1, 1));
            if (plan->rotated) plan->rotated[h] = 1;
        }
    }
    free(pos), free(latch), free(heads);
}

bool a_plan_order(const A64GenContext *ctx, A64Plan *plan) {
    u32 B = plan->block_count;
    plan->order = static_cast<u32 *>(codegen_malloc(sizeof(u32) * (B + 1)));
    plan->order_pos = static_cast<u32 *>(codegen_malloc(sizeof(u32) * (B + 1)));
    u32 *stack = static_cast<u32 *>(codegen_malloc(sizeof(u32) * (B + 1)));
    u32 *post = static_cast<u32 *>(codegen_malloc(sizeof(u32) * (B + 1)));
    u8 *state = static_cast<u8 *>(codegen_calloc(B + 1, 1));
    u8 *next = static_cast<u8 *>(codegen_calloc(B + 1, 1));
    u8 *rare = static_cast<u8 *>(codegen_calloc(B + 1, 1));
    bool ok = plan->order && plan->order_pos && stack && post && state && next && rare;
    if (ok) {
        if (!tac_rare_blocks(ctx->fn, rare)) memset(rare, 0, B);
        // Each walk's postorder goes into post from its end, so that it reads
        // as the reverse postorder; the walks' blocks follow each other.
        u32 n = 0;
        auto walk = [&](u32 root, bool rare_ok) {
            u32 sp = 0, placed = B;
            stack[sp++] = root;
            state[root] = 1;
            while (sp) {
                u32 t = stack[sp - 1];
                if (next[t] == 2) {
                    state[t] = 2;
                    post[--placed] = t;
                    sp--;
                    continue;
                }
                u32 s[2];
                block_succ(plan, t, s);
                u32 x = s[next[t] == 0 ? 1 : 0];
                next[t]++;
                if (x >= B) continue;
                x = a_thread(plan, x);
                if (x < B && state[x] == 0 && (rare_ok || !rare[x])) state[x] = 1, stack[sp++] = x;
            }
            for (u32 q = placed; q < B; q++) plan->order[n++] = post[q];
        };
        walk(0, false);
        u32 hot = n;
        // The rare blocks, with what they alone reach; one that only leads
        // on (empty, or a jump) is no edge's target once edges are resolved.
        for (u32 r = 0; r < B; r++)
            if (state[r] == 0 && rare[r] && a_thread(plan, r) == r) walk(r, true);
        // A block no walk placed is one no resolved edge reaches (an empty
        // or jump-only one): it is not emitted.
        for (u32 r = 0; r < B; r++)
            if (state[r] == 0) state[r] = 2, plan->order[n++] = r, plan->unreachable[r] = 1;
        plan_rotate(plan, hot);
        for (u32 i = 0; i < B; i++) plan->order_pos[plan->order[i]] = i;
    }
    free(stack), free(post), free(state), free(next), free(rare);
    return ok;
}
