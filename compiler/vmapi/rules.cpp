// The program check of a context's rules, on the compiled program: a script
// without recursion must have no cycle among its own functions' calls (an
// indirect call may reach any of its functions whose address is taken), and
// a script without allocation builds no string and allocates nothing.
#include <stdlib.h>
#include <string.h>

#include "vmapi_int.h"

// A function counts as the script's own by the first of its instructions that has a file: if that
// file is one of the script's paths the answer is yes, otherwise no, whatever comes later. A
// function without any such instruction is not its own.
static bool own_fn(const ZirkvmInstance *in, const TacFn *f) {
    for (u32 b = 0; b < f->block_count; b++)
        for (u32 i = 0; i < f->blocks[b].instr_count; i++) {
            const char *file = zirk_loc_file(f->blocks[b].instrs[i].pos);
            if (!file) continue;
            for (u32 k = 0; k < in->script_path_count; k++)
                if (strcmp(file, in->script_paths[k]) == 0) return true;
            return false;
        }
    return false;
}

static void refuse_at(ZirkvmInstance *in, const TacInstr *at, const char *msg) {
    vmapi_store_text(in, DIAG_ERROR, 3, zirk_loc_file(at->pos), at->pos.line, at->pos.col, msg);
}

// Depth-first search with an explicit stack: 1 on the current path, 2 done.
struct Walk {
    // Where to go on in this function once the callee above it on the stack is done.
    u32 fn, block, instr;
    bool indirect;  // walking the address-taken functions of a call_ind
    u32 next_taken;
};

// Walks the calls reachable from `root` and returns true at the first cycle, which it reports at
// the call closing it. It also returns true when the stack cannot be allocated, so a program that
// could not be checked is refused.
static bool find_cycle(ZirkvmInstance *in, const TacModule *m, const u8 *own, const u8 *taken, u8 *state, u32 root) {
    u32 n = m->fn_count;
    // Large enough without growing: a function is pushed only as its state goes from 0 to 1, so at
    // most once.
    Walk *stack = static_cast<Walk *>(malloc((n + 1) * sizeof(Walk)));
    if (!stack) return true;
    u32 depth = 0;
    stack[depth++] = Walk{root, 0, 0, false, 0};
    state[root] = 1;
    bool found = false;
    while (depth && !found) {
        Walk *w = &stack[depth - 1];
        const TacFn *f = &m->fns[w->fn];
        if (w->block >= f->block_count) {
            // States are shared by the walks from all roots, so a finished function is not entered
            // again from a later one.
            state[w->fn] = 2;
            depth--;
            continue;
        }
        const TacBlock *bl = &f->blocks[w->block];
        if (w->instr >= bl->instr_count) {
            w->block++;
            w->instr = 0;
            continue;
        }
        const TacInstr *in_ = &bl->instrs[w->instr];
        u32 callee = TAC_NONE;
        // Only a call whose target is a constant index inside the module gives an edge; a target
        // held in a register is passed over.
        if (in_->op == TAC_CALL && in_->a_kind != TAC_OPND_REG && in_->a.value >= 0 && static_cast<u64>(in_->a.value) < n) {
            callee = static_cast<u32>(in_->a.value);
            w->instr++;
        } else if (in_->op == TAC_CALL_IND) {
            while (w->next_taken < n && !(taken[w->next_taken] && own[w->next_taken])) w->next_taken++;
            // The position stays on the indirect call while candidates remain, so each return to
            // this frame tries the next own function whose address is taken. Once they run out,
            // next_taken goes back to 0 for the following indirect call.
            if (w->next_taken < n) callee = w->next_taken++;
            else {
                w->next_taken = 0;
                w->instr++;
            }
        } else {
            w->instr++;
        }
        // Calls to functions outside the script are not followed.
        if (callee == TAC_NONE || !own[callee]) continue;
        // The callee is still on the path: if a calls b and b calls a, both have state 1 when b's
        // call is read. A function calling itself is caught the same way.
        if (state[callee] == 1) {
            refuse_at(in, in_, "recursion is not available in this context");
            found = true;
        } else if (state[callee] == 0) {
            state[callee] = 1;
            stack[depth++] = Walk{callee, 0, 0, false, 0};
        }
    }
    free(stack);
    return found;
}

bool vmapi_program_check(ZirkvmInstance *in, TacModule *m) {
    u32 flags = in->context->flags;
    // Nothing is left to check when both are allowed.
    if ((flags & ZIRKVM_ALLOW_RECURSION) && (flags & ZIRKVM_ALLOW_ALLOCATION)) return true;
    u32 n = m->fn_count;
    u8 *own = static_cast<u8 *>(calloc(n + 1, 1));
    u8 *taken = static_cast<u8 *>(calloc(n + 1, 1));
    u8 *state = static_cast<u8 *>(calloc(n + 1, 1));
    // Running out of memory fails the check.
    bool pass = own && taken && state;
    for (u32 i = 0; pass && i < n; i++) own[i] = own_fn(in, &m->fns[i]);
    for (u32 i = 0; pass && i < n; i++) {
        const TacFn *f = &m->fns[i];
        for (u32 b = 0; b < f->block_count; b++)
            for (u32 k = 0; k < f->blocks[b].instr_count; k++) {
                const TacInstr *t = &f->blocks[b].instrs[k];
                // This pass covers the whole module before the first walk, because an indirect
                // call may reach a function whose address is taken much later.
                if (t->op == TAC_FN_ADDR && t->a.value >= 0 && static_cast<u64>(t->a.value) < n) taken[t->a.value] = 1;
            }
    }
    if (pass && !(flags & ZIRKVM_ALLOW_RECURSION))
        for (u32 i = 0; i < n && pass; i++)
            if (own[i] && state[i] == 0 && find_cycle(in, m, own, taken, state, i)) pass = false;
    // Tests the arrays and not `pass`, so a script refused for recursion still gets its allocation
    // errors reported in the same check.
    if (own && taken && state && !(flags & ZIRKVM_ALLOW_ALLOCATION)) {
        for (u32 i = 0; i < n; i++) {
            if (!own[i]) continue;
            const TacFn *f = &m->fns[i];
            const char *last_file = nullptr;
            u32 last_line = 0;
            for (u32 b = 0; b < f->block_count; b++)
                for (u32 k = 0; k < f->blocks[b].instr_count; k++) {
                    const TacInstr *t = &f->blocks[b].instrs[k];
                    const char *msg = nullptr;
                    // An integer turned into text is refused only without the inline flag.
                    if (t->op == TAC_STRING_CONCAT || t->op == TAC_STRING_APPEND ||
                        (t->op == TAC_INT_TO_STR && !(t->extra & TAC_INT_TO_STR_INLINE)))
                        msg = "building a string (concatenation, interpolation) is not available in this context";
                    else if (t->op == TAC_HEAP_ALLOC)
                        msg = "allocating memory is not available in this context";
                    if (!msg) {
                        // An instruction that is allowed breaks the run, so a later offence on the
                        // same line is reported again.
                        last_file = nullptr;
                        continue;
                    }
                    pass = false;
                    // Consecutive offending instructions of one line report once.
                    if (last_file && zirk_loc_file(t->pos) && strcmp(last_file, zirk_loc_file(t->pos)) == 0 && last_line == t->pos.line) continue;
                    refuse_at(in, t, msg);
                    // The empty text stands for a missing file; such instructions are reported one
                    // by one, as the test above needs a file.
                    last_file = zirk_loc_file(t->pos) ? zirk_loc_file(t->pos) : "";
                    last_line = t->pos.line;
                }
        }
    }
    free(own);
    free(taken);
    free(state);
    return pass;
}
