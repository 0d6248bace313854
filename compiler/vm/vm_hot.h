// Records the two halves of hot reload share: the machine's hot-reload
// state with its lists of live component instances (vm_hot.cpp keeps the
// functions, vm_hot_comp.cpp the instances and their re-laying).
#pragma once

#include "vm_internal.h"

struct HotInstance {
    void *block;
    u32 size;  // bytes allocated: the instance and its spare room
};

struct HotInstanceList {
    HotInstance *entries;
    u32 count;
    u32 capacity;
};

struct HotReloadState {
    VmHotOps *ops;
    u32 *fn_comp;  // per function: component number + 1, 0 = none
    u8 *fn_role;   // per function: 1 = some component's $alloc, 2 = its $free_block
    u32 fn_count;
    HotInstanceList *instances;  // per component of the running module
    u32 comp_count;
    u8 *retired;  // per slot: 1 = a copy keeping the old code of a call in progress
    u32 retired_len;
};

// One live instance of a re-laid component: its block and a copy of its
// members as the old layout had them.
struct HotSaved {
    u8 *block;
    u8 *bytes;
};

struct HotCarryRecord {
    u32 old_comp;
    TacComponentDesc old_desc;
    TacComponentDesc new_desc;
    HotSaved *saved;
    u32 saved_count;
    u8 *carried;  // per saved instance and old member: 1 when its coroutine frame is carried
};

inline bool hot_same_text(const char *a, u32 an, const char *b, u32 bn) {
    return an == bn && (an == 0 || (a && b && memcmp(a, b, an) == 0));
}

// The instance list of running component c, or null.
HotInstanceList *hot_comp_list(HotReloadState *st, i32 c);

// Re-laying a component whose vars changed, around the patching of the
// module: hot_carry_save with the old code (members the new layout cannot
// take released, the rest copied aside), hot_carry_relay with the new
// descriptor in place. False when memory runs out or generated code trapped.
bool hot_carry_save(VmState *vm, HotCarryRecord *r);
bool hot_carry_relay(VmState *vm, HotCarryRecord *r, const TacComponentDesc *nd);
void hot_carry_free(HotCarryRecord *r);
// A changed component of the patched module: vtable filled again, on_reload
// called on each instance, each marked entirely dirty.
bool hot_refresh_comp(VmState *vm, u32 comp);
void hot_mark_dirty(HotInstanceList *l);
