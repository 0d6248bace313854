// Block order of the planned path: a depth-first walk lays each block's
// likely successor right after it, blocks that call the trap routine go to
// the end, a loop's test moves below its body, and jumps to blocks that only
// jump on go straight to the final target.
#include <cstdlib>
#include <cstring>

#include "../chunk.h"
#include "x64.h"

// The first entry of block b that emits code, or null.
static const PlanInstr *first_live(const CodegenPlan *plan, u32 b) {
    for (u32 k = plan->block_start[b]; k < plan->block_start[b + 1]; k++)
        if (!plan->instrs[k].dead && !plan->instrs[k].emitted_elsewhere) return &plan->instrs[k];
    return nullptr;
}

// The first RET, JUMP or BRANCH decides how b ends. Null means that b has none and runs on into
// block b + 1, which is how x_plan_rotate reads it.
static const TacInstr *terminator(const CodegenPlan *plan, u32 b) {
    for (u32 k = plan->block_start[b]; k < plan->block_start[b + 1]; k++) {
        u32 op = plan->instrs[k].instr.op;
        if (op == TAC_RET || op == TAC_JUMP || op == TAC_BRANCH) return &plan->instrs[k].instr;
    }
    return nullptr;
}

// Follows blocks whose first live entry is a jump and returns where control really ends up. It
// stops at a block that has moves to make, at its start or on its way out (edge 2 * b), because
// skipping that block would lose them. The limit of 8 hops also ends rings of empty jumps such as
// 3 to 5 to 3. The result can be block_count or more if a target is, so callers check it.
u32 x_thread(const CodegenPlan *plan, u32 b) {
    for (int hop = 0; hop < 8 && b < plan->block_count; hop++) {
        if (x_start_edge(plan, b) != TAC_NONE) break;
        const PlanInstr *e = first_live(plan, b);
        if (!e || e->instr.op != TAC_JUMP) break;
        u32 t = static_cast<u32>(e->instr.a.value);
        if (t == b || x_edge_has_moves(plan, 2 * b)) break;
        b = t;
    }
    return b;
}

// Edge 2 * b is the first way out of block b and 2 * b + 1 the second. The moves of an edge run
// from its start up to the next edge's start; without the table no edge has any.
bool x_edge_has_moves(const CodegenPlan *plan, u32 edge) {
    return plan->edge_moves_start && edge < 2 * plan->block_count &&
           plan->edge_moves_start[edge] < plan->edge_moves_start[edge + 1];
}

// A block entered by one edge alone can make that edge's moves at its own start, since no other
// path would run them. Block 0 counts the function entry as an edge, so a loop back to it makes
// two and rules this out.
u32 x_start_edge(const CodegenPlan *plan, u32 b) {
    if (!plan->pred_count || b >= plan->block_count || plan->pred_count[b] != 1) return TAC_NONE;
    u32 e = plan->in_edge[b];
    return e != TAC_NONE && x_edge_has_moves(plan, e) ? e : TAC_NONE;
}

// The rest of the edges with moves: their target has other ways in, so the moves must run before
// control reaches it.
bool x_edge_moves_at_source(const CodegenPlan *plan, u32 edge) {
    if (!x_edge_has_moves(plan, edge)) return false;
    u32 t = x_edge_target(plan, edge);
    return x_start_edge(plan, t) != edge;
}

u32 x_edge_target(const CodegenPlan *plan, u32 edge) {
    u32 b = edge / 2;
    for (u32 k = plan->block_start[b]; k < plan->block_start[b + 1]; k++) {
        const TacInstr *in = &plan->instrs[k].instr;
        if (in->op == TAC_BRANCH) return edge & 1 ? in->extra : static_cast<u32>(in->b.value);
        if (in->op == TAC_JUMP) return static_cast<u32>(in->a.value);
        if (in->op == TAC_RET) break;
    }
    return b + 1;
}

// Labels below block_count are blocks, those from it on are edge stubs: with 10 blocks, edge 7
// (the second of block 3) gets label 17. Asking for a stub label also marks the stub as needed.
u32 x_edge_label(const CodegenPlan *plan, u32 edge, u32 target) {
    if (!x_edge_moves_at_source(plan, edge)) return x_thread(plan, target);
    plan->edge_stub_needed[edge] = 1;
    return plan->block_count + edge;
}

void x_plan_order(CodegenPlan *plan, const u32 *succ, const u8 *noreturn) {
    u32 B = plan->block_count;
    if (!plan->order) return;
    u32 *stack = static_cast<u32 *>(codegen_malloc(sizeof(u32) * B));
    u32 *post = static_cast<u32 *>(codegen_malloc(sizeof(u32) * B));
    u8 *seen = static_cast<u8 *>(codegen_calloc(B, 1));
    u8 *tried = static_cast<u8 *>(codegen_calloc(B, 1));
    // Zero stays in place when memory runs out below; x_plan_rotate then leaves the plain block
    // order alone.
    plan->ordered_count = 0;
    if (!stack || !post || !seen || !tried) {
        for (u32 b = 0; b < B; b++) plan->order[b] = b;
        free(stack), free(post), free(seen), free(tried);
        return;
    }
    u32 sp = 0, np = 0;
    stack[sp++] = 0;
    seen[0] = 1;
    while (sp) {
        u32 b = stack[sp - 1];
        if (tried[b] == 2) {
            post[np++] = b;
            sp--;
            continue;
        }
        // The second successor first: the first, tried last, lands right after b.
        u32 s = succ[2 * b + (tried[b] == 0 ? 1 : 0)];
        // Counts the try before any skip, so each visit moves on: 0 takes the second successor, 1
        // the first, and at 2 the block is finished.
        tried[b]++;
        if (s >= B) continue;
        s = x_thread(plan, s);
        // Trap blocks stay unseen here so that the later loop can collect them. Marking a block
        // seen before its push keeps it from entering the stack twice, so B slots are enough.
        if (s >= B || seen[s] || (noreturn && noreturn[s])) continue;
        seen[s] = 1;
        stack[sp++] = s;
    }
    u32 n = 0;
    // Blocks finish after what they lead to, so reading the list backwards puts block 0 first.
    for (u32 i = np; i-- > 0;) plan->order[n++] = post[i];
    plan->ordered_count = n;
    for (u32 b = 0; b < B; b++)
        if (!seen[b] && noreturn && noreturn[b]) plan->order[n++] = b, seen[b] = 1;
    // Blocks that threading skipped or no path reaches still get a place, so order names every
    // block once.
    for (u32 b = 0; b < B; b++)
        if (!seen[b]) plan->order[n++] = b;
    free(stack), free(post), free(seen), free(tried);
}

void x_plan_rotate(CodegenPlan *plan) {
    u32 B = plan->block_count;
    u32 n = plan->ordered_count < B ? plan->ordered_count : B;
    if (!plan->order || n <= 2) return;
    u32 *pos = static_cast<u32 *>(codegen_malloc(sizeof(u32) * B));
    u32 *latch = static_cast<u32 *>(codegen_malloc(sizeof(u32) * B));
    u32 *headers = static_cast<u32 *>(codegen_malloc(sizeof(u32) * n));
    plan->rotated = static_cast<u8 *>(codegen_calloc(B, 1));
    if (!pos || !latch || !headers || !plan->rotated) {
        free(pos), free(latch), free(headers), free(plan->rotated);
        plan->rotated = nullptr;
        return;
    }
    for (u32 b = 0; b < B; b++) pos[b] = TAC_NONE, latch[b] = TAC_NONE;
    for (u32 j = 0; j < n; j++) pos[plan->order[j]] = j;
    // The latch of a header: the block with the highest position that goes
    // back to it.
    for (u32 j = 0; j < n; j++) {
        u32 x = plan->order[j], edges[2], ne = 0;
        const TacInstr *t = terminator(plan, x);
        if (t && t->op == TAC_BRANCH) {
            edges[ne++] = x_thread(plan, static_cast<u32>(t->b.value));
            edges[ne++] = x_thread(plan, t->extra);
        } else if (t && t->op == TAC_JUMP) {
            edges[ne++] = x_thread(plan, static_cast<u32>(t->a.value));
        } else if (!t && x + 1 < B) {
            edges[ne++] = x_thread(plan, x + 1);
        }
        for (u32 q = 0; q < ne; q++) {
            u32 h = edges[q];
            // Only an edge going back, or to the block itself, makes a header. Position 0 is
            // excluded because the entry block must stay first.
            if (h >= B || pos[h] == TAC_NONE || pos[h] < 1 || pos[h] > j) continue;
            if (latch[h] == TAC_NONE || pos[latch[h]] < j) latch[h] = x;
        }
    }
    // Headers in the order of their positions before any rotation.
    u32 nh = 0;
    for (u32 j = 0; j < n; j++)
        if (latch[plan->order[j]] != TAC_NONE) headers[nh++] = plan->order[j];
    for (u32 i = 0; i < nh; i++) {
        // Earlier rotations may have shifted both blocks, so their positions are read afresh.
        u32 h = headers[i], p = pos[h], q = pos[latch[h]];
        const TacInstr *t = terminator(plan, h);
        if (!t || t->op != TAC_BRANCH || p + 1 >= n || latch[h] == h || p >= q) continue;
        u32 tb = x_thread(plan, static_cast<u32>(t->b.value)), eb = x_thread(plan, t->extra);
        if (h == tb || h == eb || tb == eb) continue;
        u32 after = plan->order[p + 1];
        if (tb != after && eb != after) continue;
        // Closes the gap the header leaves: with order 0 1 2 3 4, header 1 and latch 3, the result
        // is 0 2 3 1 4. pos follows each step because later headers rely on it.
        for (u32 k = p; k < q; k++) {
            plan->order[k] = plan->order[k + 1];
            pos[plan->order[k]] = k;
        }
        plan->order[q] = h;
        pos[h] = q;
        plan->rotated[h] = 1;
    }
    free(pos), free(latch), free(headers);
}
