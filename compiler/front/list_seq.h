// A walk of a module's function or struct list along the order the parse
// recorded (AstModule::fn_seq, struct_seq): while each link is the one the
// order holds next, the nodes a few places on are fetched ahead, so that a
// long list costs a few waits for memory in flight at once instead of one
// per node; from where the list differs (a node added or taken out after
// the parse) it goes on link by link. The order's first node must be the
// head and each node visited is the one the last one linked to, so the walk
// visits the list exactly.
#pragma once

#include "base.h"

// Calls visit(node) for each node from head on, in order, until it returns
// true; true when it did.
template <typename T, typename Visit>
inline bool zirk_list_walk(T *head, T *const *seq, u32 seq_count, Visit visit) {
    T *at = head;
    if (seq_count && seq[0] == head) {
        for (u32 i = 0;; i++) {
            if (i + 8 < seq_count) {
                __builtin_prefetch(seq[i + 8]);
                __builtin_prefetch(&seq[i + 8]->next);
            }
            T *x = seq[i];
            if (visit(x)) return true;
            at = x->next;
            if (i + 1 == seq_count || at != seq[i + 1]) break;
        }
    }
    for (; at; at = at->next)
        if (visit(at)) return true;
    return false;
}
